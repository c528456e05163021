/*
 * Finds, composes and stores the pictures of a page, and settles what happens when a picture's
 * file cannot be read. CPage::BuildImageObject picks a bitmap by mode, dresses it with crop, mask
 * and background, shares cached results between pages and hands the bitmap to the page's output
 * storage or image folder. File errors pass through AskImageFileError, which consults the preview
 * scope, then the answers kept for the run, and then the user. Both scopes are objects on a chain
 * of global pointers, so they must end in the reverse order of their start. The composed images
 * and their remembered geometry are cleared together by ClearPageImageCache.
 */
#include "pages/PageImages.h"

#include "_common/include/ImageCorrections.h"
#include "_common/include/ObjectID.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "pages/Page.h"
#include "pages/PageImageHolder.h"
#include "platform/storage/Storage.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace {

// The geometry every cached build of an image shows during one print run.
std::map<CObjectID, std::array<std::int32_t, 4>>& RememberedGeometry()
{
    static std::map<CObjectID, std::array<std::int32_t, 4>> geometry;
    return geometry;
}

JobImageExtrasLookup& ExtrasLookup()
{
    // Empty until SetJobImageExtrasLookup fills it; while empty, GetJobImageExtras asks the
    // document itself.
    static JobImageExtrasLookup lookup;
    return lookup;
}

void RegisterPageStrings()
{
    // The initializer of a local static runs once, so repeated calls from ImageFileErrorText add
    // the strings a single time.
    static const bool registered = [] {
        ui::addStrings({
            {912, "Cannot find bitmap image file %1!s!"},
            {913, "Cannot open bitmap image file %1!s!"},
        });
        return true;
    }();
    (void)registered;
}

// What a key may never hold, in a stream name or a file name: it must stay one plain element.
void CheckKeyIsOneElement(const QString& key, bool stream)
{
    // Throws, so the first rule a key breaks is the one named, and the checks below can rely on
    // those above.
    auto refuse = [&](const char* why) {
        throw CMyException(E_INVALIDARG,
                           QStringLiteral("The image \"%1\" cannot be stored with the page: its key %2.")
                               .arg(key, QString::fromUtf8(why)));
    };
    if (key.isEmpty())
        refuse("is empty");
    // Two dots are refused anywhere in the key, a single dot only as the whole key: "a..b" and "."
    // fail, "a.b" passes.
    if (key.contains(QStringLiteral("..")) || key == QStringLiteral("."))
        refuse("holds \"..\"");
    for (const QChar c : key) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            refuse("holds a control character");
        if (c == u'/' || c == u'\\')
            refuse("holds a path separator");
        // Compound files refuse these in element names.
        if (stream && (c == u':' || c == u'!'))
            refuse("holds a character a stream name cannot");
    }
    // A key of exactly the greatest length still passes. File names have no length check here.
    if (stream && key.size() > storage::maxElementNameLength)
        refuse("is longer than a stream name may be (31 characters)");
}

// True when the bitmap went in now; false when the key's stream was there already.
bool StoreBitmapInStorage(storage::Storage& storage, const QString& key, vekImage::IBitmap& bitmap)
{
    const QString name = ImageStreamName(key);
    storage::StreamPtr stream;
    // Opening comes first because createStream is called with STGM_CREATE, which would replace a
    // stream already there. Only "not found" leads on to creating; a stream that is locked or
    // otherwise fails to open is reported as an error.
    HRESULT hr = storage.openStream(name, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream);
    if (SUCCEEDED(hr))
        return false; // each image once per storage
    if (hr != STG_E_FILENOTFOUND)
        throw ComError(hr, QStringLiteral("The stream of image \"%1\" cannot be opened.").arg(key));
    hr = storage.createStream(name, storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE,
                              &stream);
    if (FAILED(hr))
        throw ComError(hr, QStringLiteral("The stream of image \"%1\" cannot be created.").arg(key));
    vekImage::checkEngineResult(bitmap.saveToStream(*stream), vekImage::IBitmap::kIid);
    return true;
}

} // namespace

vekImage::ImagePtr CreateRasterGraphic(const vekImage::BitmapPtr& bitmap, const vekImage::BitmapPtr& mask,
                                       const com::UnknownPtr& background, const CropScale& cropScale)
{
    std::shared_ptr<vekImage::IRasterGraphic> graphic;
    try {
        graphic = vekImage::createObjectAs<vekImage::IRasterGraphic>(vekImage::clsid::RasterGraphic,
                                                                     vekImage::iid::RasterGraphic);
    } catch (const ComError&) {
        // The creation error is replaced by E_NOINTERFACE with a location, the same as
        // CPage::ReloadPageImage reports.
        ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", "Render", 81);
    }
    graphic->setBitmap(bitmap);
    ApplyCropScale(graphic, bitmap.get(), cropScale);
    // Mask and background are optional twice over: a null one is skipped, and so is a graphic that
    // does not offer the interface.
    if (mask)
        if (const auto maskable = std::dynamic_pointer_cast<vekImage::IMaskable>(graphic))
            maskable->setMask(mask);
    if (background)
        if (const auto backgroundable = std::dynamic_pointer_cast<vekImage::IBackgroundable>(graphic))
            backgroundable->setBackground(background);
    return graphic;
}

void ApplyCropScale(const vekImage::ImagePtr& graphic, const vekImage::IBitmap* bitmap, const CropScale& cropScale)
{
    // The record's values go by meaning, not by the order of the setters.
    if (const auto crop = std::dynamic_pointer_cast<vekImage::ICropScale>(graphic)) {
        crop->setCropScale(cropScale.scale);
        crop->setCropOffsetX(cropScale.x);
        crop->setCropOffsetY(cropScale.y);
    }
    // Crop and scale are set in any case; the size limit needs both the flag and a bitmap, whose
    // shape decides the orientation.
    if (!cropScale.flag || !bitmap)
        return;
    if (const auto limit = std::dynamic_pointer_cast<vekImage::ISizeLimit>(graphic)) {
        // The two limits are turned to suit the bitmap, whatever order the record has them in.
        // With 3000 and 2000, a bitmap of 800 by 1200 gets width 2000 and height 3000, and one of
        // 1200 by 800 gets the reverse. A square bitmap counts as not wide, so its height gets the
        // larger limit.
        const auto a = std::uint32_t(cropScale.across), b = std::uint32_t(cropScale.down);
        const std::uint32_t larger = std::max(a, b), smaller = std::min(a, b);
        const bool wide = bitmap->width() > bitmap->height();
        limit->setLimitWidth(wide ? larger : smaller);
        limit->setLimitHeight(wide ? smaller : larger);
        limit->setLimitOn(1);
    }
}

// Marks the picture with its key and, outside draft mode, with the path of its file if there is
// one. The result is the document's flag alone, also in draft mode or without a path;
// StoreImageBitmap uses it to decide whether a copy goes into the image folder.
bool NameJobPicture(vekImage::IImage& picture, const CTheDocument& document, const QString& key)
{
    picture.setAttribute(QStringLiteral("id"), com::Variant(key));
    const bool byFileName = document.GetImageFlag(key);
    if (byFileName && !CPage::s_bUseDrafts) {
        const QString path = document.GetImageFilePath(key);
        if (!path.isEmpty())
            picture.setAttribute(QStringLiteral("reference"), com::Variant(path));
    }
    return byFileName;
}

// Returns the key unchanged, or throws E_INVALIDARG when it cannot serve as a single stream name.
QString ImageStreamName(const QString& key)
{
    CheckKeyIsOneElement(key, true);
    return key;
}

// The check runs on the bare key, so the name stays directly inside the folder it is joined to:
// "P12" becomes "P12.jpg", while "a/b" throws.
QString ImageFileName(const QString& key)
{
    CheckKeyIsOneElement(key, false);
    return key + QStringLiteral(".jpg");
}

void SetJobImageExtrasLookup(JobImageExtrasLookup lookup)
{
    ExtrasLookup() = std::move(lookup);
}

JobImageExtras GetJobImageExtras(CTheDocument& document, const QString& key, const QString& backgroundName, bool cached)
{
    // An installed lookup replaces the document's answers entirely; mask and background are not
    // mixed from both sources.
    if (ExtrasLookup())
        return ExtrasLookup()(document, key, backgroundName, cached);
    JobImageExtras extras;
    extras.mask = document.GetImageMaskName(key, cached);
    // Without a background name the image's own background is used. A named one is looked up when
    // `cached` is set and fetched otherwise.
    if (backgroundName.isEmpty())
        extras.background = document.GetImageBackground(key, cached);
    else if (cached)
        extras.background = document.FindBackgroundObject(backgroundName);
    else
        extras.background = document.GetBackgroundObject(backgroundName, 2);
    return extras;
}

// Separates the failures a user can answer or a preview can skip from all others, which callers
// rethrow.
bool IsImageFileError(const CMyException& error)
{
    return error.Error() == E_CANNOT_FIND_IMAGE_FILE || error.Error() == E_CANNOT_OPEN_IMAGE_FILE;
}

namespace {
ImageFileAnswers* g_runAnswers = nullptr;
} // namespace

// The new scope becomes the current one and remembers the one before. Answers are sought in the
// innermost scope alone, so those of an outer scope do not apply until this one ends.
ImageFileAnswers::ImageFileAnswers() : m_outer(g_runAnswers) { g_runAnswers = this; }

ImageFileAnswers::~ImageFileAnswers() { g_runAnswers = m_outer; }

// Null means no scope or no answer for the key. The pointer leads into the scope's own map, so it
// must not be used after that scope has ended.
const ImageFileChoice* ImageFileAnswers::Kept(const QString& key)
{
    if (!g_runAnswers)
        return nullptr;
    const auto found = g_runAnswers->m_answers.find(key);
    return found == g_runAnswers->m_answers.end() ? nullptr : &found->second;
}

void ImageFileAnswers::Keep(const QString& key, ImageFileChoice choice)
{
    // Retry asks again if the file is still not there; Abort ends the run.
    if (g_runAnswers && choice == ImageFileChoice::Ignore)
        g_runAnswers->m_answers[key] = choice;
}

QString ImageFileErrorText(CTheDocument* document, const QString& key, const CMyException& error)
{
    RegisterPageStrings();
    QString name = document ? document->GetImageFileText(key) : QString();
    // A file found but unreadable is named where it lies; one not found, as the job names it.
    // The preview's reads on a thread of their own name the path in their reason: the window's
    // thread does not look the file up again on a share that may not answer.
    const bool lookUp = !ImageFileReadWait::active() || QThread::currentThread() != qApp->thread();
    if (document && lookUp && error.Error() == E_CANNOT_OPEN_IMAGE_FILE && !name.isEmpty()) {
        const QString found = document->ResolveFilePath(name);
        if (!found.isEmpty())
            name = QDir::toNativeSeparators(found);
    }
    if (name.isEmpty())
        name = key;
    const int id = error.Error() == E_CANNOT_OPEN_IMAGE_FILE ? 913 : 912;
    // The first line of the text names the file and the reason follows after a blank line.
    // PreviewImageFiles::Keep and TellImageFileErrors compare that first line to recognize a file,
    // so it must not come to hold anything that varies between failures of the same file.
    QString text = ui::loadString(id).replace(QStringLiteral("%1!s!"), name);
    const QString why = error.message().trimmed();
    if (!why.isEmpty())
        text += QStringLiteral("\n\n") + why;
    return text;
}

namespace {

PreviewImageFiles* g_previewFiles = nullptr;

} // namespace

// Nests like ImageFileAnswers: errors are gathered by the innermost preview until it ends.
PreviewImageFiles::PreviewImageFiles() : m_outer(g_previewFiles) { g_previewFiles = this; }

PreviewImageFiles::~PreviewImageFiles() { g_previewFiles = m_outer; }

// True means the error has been taken over and the caller goes on without the picture; this holds
// for a repeated file too. False means no preview is running and the caller must deal with the
// error itself.
bool PreviewImageFiles::Keep(CTheDocument* document, const QString& key, const CMyException& error)
{
    if (!g_previewFiles)
        return false;
    // The file's state is recorded at the first miss of a key and not overwritten by later ones.
    // Testing first also spares asking for the state again.
    if (!g_previewFiles->m_missed.count(key))
        g_previewFiles->m_missed.emplace(key, ImageFileState(document, key));
    const QString text = ImageFileErrorText(document, key, error);
    // The draft and the full picture fail in words of their own: the file is told of once.
    const QString file = text.section(QLatin1Char('\n'), 0, 0);
    for (const QString& kept : g_previewFiles->m_texts)
        if (kept.section(QLatin1Char('\n'), 0, 0) == file)
            return true;
    g_previewFiles->m_texts.append(text);
    return true;
}

QString ImageFileState(CTheDocument* document, const QString& key)
{
    return document ? document->ImageFileState(key) : QString();
}

void TellImageFileErrors(const QStringList& texts)
{
    // A class's folder of photos gone is one fault the user mends once: it is one box, naming
    // the first few files and the reason for the first.
    constexpr int kNamed = 5;
    // Lives as long as the program, so a file told of once is not told of again by later calls,
    // even if its reason has changed.
    static std::set<QString> told;
    QStringList fresh;
    for (const QString& text : texts)
        if (told.insert(text.section(QLatin1Char('\n'), 0, 0)).second)
            fresh << text;
    if (fresh.isEmpty())
        return;
    if (fresh.size() == 1) {
        ui::messageBox(fresh.front(), ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    QString text = QStringLiteral("%1 picture files cannot be found or opened; the pages are shown without them:\n")
                       .arg(fresh.size());
    // With 7 fresh files, 5 are named and the line below says "and 2 more"; with 5 or fewer that
    // line is left out.
    for (qsizetype i = 0; i < std::min<qsizetype>(kNamed, fresh.size()); ++i)
        text += QLatin1Char('\n') + fresh[i].section(QLatin1Char('\n'), 0, 0);
    if (fresh.size() > kNamed)
        text += QStringLiteral("\nand %1 more.").arg(fresh.size() - kNamed);
    // Everything after the first line is the reason; it is empty when the error had no message.
    const QString why = fresh.front().section(QLatin1Char('\n'), 1).trimmed();
    if (!why.isEmpty())
        text += QStringLiteral("\n\n") + why;
    ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
}

namespace {

// The box itself.
ImageFileChoice AskImageFileErrorNow(CTheDocument* document, const QString& key, const CMyException& error)
{
    ui::MessageBoxRequest request;
    request.text = ImageFileErrorText(document, key, error);
    request.buttons = ui::Buttons::AbortRetryIgnore;
    request.icon = ui::Icon::Warning;
    request.flags = 0x32;
    switch (ui::userPrompt().messageBox(request)) {
    case ui::Answer::Retry:
        // The user may have put the file back: the run's remembered file stamps are read anew.
        FileStampSpan::Forget();
        return ImageFileChoice::Retry;
    case ui::Answer::Ignore:
        return ImageFileChoice::Ignore;
    // An answer other than Retry or Ignore ends the run, so an unforeseen one does not silently
    // drop a picture.
    default:
        return ImageFileChoice::Abort;
    }
}

} // namespace

// Decides what to do about a file error without troubling the user more than needed. The preview
// comes first because it must not open a box in the middle of its work; next comes the answer
// given earlier in the run for this key, and the box is last.
ImageFileChoice AskImageFileError(CTheDocument* document, const QString& key, const CMyException& error)
{
    if (PreviewImageFiles::Keep(document, key, error))
        return ImageFileChoice::Ignore;
    // Keep stores nothing but Ignore, so a kept answer cannot be a Retry that would send
    // GetImageBitmapForKey round its loop without end.
    if (const ImageFileChoice* kept = ImageFileAnswers::Kept(key))
        return *kept;
    const ImageFileChoice choice = AskImageFileErrorNow(document, key, error);
    ImageFileAnswers::Keep(key, choice);
    return choice;
}

// Both go together: geometry left behind would be forced on the images composed afterwards for the
// same keys.
void ClearPageImageCache()
{
    GetPageImageCache().Clear();
    RememberedGeometry().clear();
}

vekImage::BitmapPtr CPage::GetImageBitmapForKey(const QString& key, bool* ignored)
{
    // Lets the caller tell a null for a picture the user or preview chose to skip from a null for
    // an unknown key or an empty load.
    if (ignored)
        *ignored = false;
    CTheDocument* document = GetDocument();
    if (!document || !document->ImageExists(key))
        return nullptr;
    PrintPictureCache& pictures = GetPrintPictureCache();
    // Drafts neither come from the print cache nor go into it, so a print run cannot pick up a
    // draft from there.
    if (!s_bUseDrafts)
        if (vekImage::BitmapPtr kept = pictures.Find(key))
            return kept;
    for (;;) {
        try {
            // A draft made from a file that has gone is asked about as the full picture is.
            if (s_bUseDrafts)
                return document->GetImageBitmap(key, 2);
            // A photo that output places as its own file is never decoded; anything that draws
            // it or changes it decodes it then.
            vekImage::BitmapPtr bitmap = document->RefreshImage(key, true);
            if (bitmap) {
                // The save format is set before the bitmap is shared through the cache, so whoever
                // finds it there gets it ready for storing.
                bitmap->setSaveFormat(kPrintJobBitmapForm.format, kPrintJobBitmapForm.options);
                pictures.Put(key, bitmap);
            }
            return bitmap;
        } catch (const CMyException& error) {
            // Inside an engine drawing the hole's notification keeps the error for Draw.
            if (!IsImageFileError(error) || m_holder->IsInsideAccess())
                throw;
            switch (AskImageFileError(document, key, error)) {
            case ImageFileChoice::Abort:
                // Abort leaves by an exception of its own type, so callers can tell it from an
                // error the user has not yet been asked about.
                throw CReportedException(error);
            case ImageFileChoice::Retry:
                // Goes back to the load; if the file is still missing, the question comes again,
                // since Retry is not kept.
                continue;
            case ImageFileChoice::Ignore:
                if (ignored)
                    *ignored = true;
                return nullptr;
            }
        }
    }
}

std::vector<QString> CPage::PrintPictureFiles()
{
    std::vector<QString> files;
    for (PrintPictureFile& picture : PrintPicturesToRead())
        files.push_back(std::move(picture.path));
    return files;
}

std::vector<CPage::PrintPictureFile> CPage::PrintPicturesToRead()
{
    return PrintPicturesToRead(m_holder->AdvisedKeys(LoadPageChoice));
}

// Counts distinct keys, not holes: a picture shown in three holes and held in the cache adds one.
std::size_t CPage::PrintPicturesHeld()
{
    CTheDocument* document = GetDocument();
    if (!document || s_bUseDrafts)
        return 0;
    PrintPictureCache& pictures = GetPrintPictureCache();
    std::size_t held = 0;
    for (const QString& key : m_holder->AdvisedKeys(LoadPageChoice))
        if (document->ImageExists(key) && !document->IsImageExcluded(key) && pictures.Find(key))
            ++held;
    return held;
}

std::vector<CPage::PrintPictureFile> CPage::PrintPicturesToRead(const std::vector<QString>& keys)
{
    CTheDocument* document = GetDocument();
    if (!document || s_bUseDrafts)
        return {};
    PrintPictureCache& pictures = GetPrintPictureCache();
    std::vector<PrintPictureFile> files;
    // Left out are pictures that are unknown, excluded, already held or have corrections set, and
    // those without a file path. The others keep the order of the keys given.
    for (const QString& key : keys) {
        if (!document->ImageExists(key) || document->IsImageExcluded(key) || pictures.Find(key)
            || document->GetImageCorrections(key).IsSet())
            continue;
        QString path = document->GetImageFilePath(key);
        if (!path.isEmpty())
            files.push_back({key, std::move(path)});
    }
    return files;
}

bool CPage::ReadPrintPicture(const QString& key)
{
    CTheDocument* document = GetDocument();
    PrintPictureCache& pictures = GetPrintPictureCache();
    // Without an active cache there is nowhere to keep the picture for the page, so it is not read
    // at all.
    if (!document || s_bUseDrafts || !pictures.IsActive() || !document->ImageExists(key))
        return false;
    if (pictures.Find(key))
        return true;
    try {
        // As GetImageBitmapForKey loads it, without its question.
        const vekImage::BitmapPtr bitmap = document->RefreshImage(key, true);
        if (!bitmap)
            return false;
        bitmap->setSaveFormat(kPrintJobBitmapForm.format, kPrintJobBitmapForm.options);
        pictures.Put(key, bitmap);
        return true;
    } catch (const std::exception&) {
        // Nothing has entered the cache, so GetImageBitmapForKey will try the file again when the
        // page needs it, and can then ask the user.
        return false;
    }
}

// Builds the picture object for a key, or returns null when there is none to show. `final` and
// `cached` choose where the bitmap comes from, and `load` matters only with `final`: without it,
// just a bitmap the document already has is taken. An object built with `cached` is shared through
// the page image cache, named and stored with the output.
vekImage::ImagePtr CPage::BuildImageObject(const QString& key, const QString& backgroundName, bool final, bool cached,
                                           bool load)
{
    CTheDocument* document = GetDocument();
    if (!document || !document->ImageExists(key))
        return nullptr;

    vekImage::BitmapPtr bitmap;
    vekImage::ImagePtr object;
    PageImageCache& cache = GetPageImageCache();
    // The preview draws a page whose photo's file is missing or unreadable as a print run that
    // was told to go on without it does: the page whole, the picture left out. The file is told
    // of after the preview's work.
    const auto previewBitmap = [&](int mode) -> vekImage::BitmapPtr {
        // Outside a preview Keep returns false and the error goes on to the caller; inside one the
        // picture becomes null and is left out.
        try {
            return document->GetImageBitmap(key, mode);
        } catch (const CMyException& error) {
            if (!IsImageFileError(error) || !PreviewImageFiles::Keep(document, key, error))
                throw;
            return nullptr;
        }
    };
    if (final) {
        bitmap = load ? previewBitmap(4) : document->GetCachedImageObject(key, 4);
    } else if (!cached) {
        bitmap = previewBitmap(2);
    } else if (cache.Contains(key)) {
        object = std::dynamic_pointer_cast<vekImage::IImage>(cache.Find(key));
        // The key is in the cache with a null object: an earlier build had no picture. It is not
        // tried again, and the user not asked again, until the cache is cleared.
        if (!object)
            return nullptr;
        // The composed image is shared, but this page's output may not hold its bitmap yet (an
        // earlier run or another storage composed it).
        if (const auto graphic = std::dynamic_pointer_cast<vekImage::IRasterGraphic>(object))
            bitmap = graphic->bitmap();
    } else {
        bitmap = GetImageBitmapForKey(key);
    }

    if (!object) {
        if (!bitmap) {
            // Remembers the failure, so the other pages showing this key take the null above
            // instead of loading once more.
            if (cached)
                cache.Insert(key, nullptr);
            return nullptr;
        }
        const JobImageExtras extras = GetJobImageExtras(*document, key, backgroundName, cached);
        object = CreateRasterGraphic(bitmap, extras.mask, extras.background, document->GetImageCropScale(key));
        object->setAttribute(QStringLiteral("_Tolvi_IcmTransform"), com::Variant(document->FindImageList(key)));
        // An uncached object ends here: it enters no cache, gets no id or file attribute, and its
        // bitmap is not stored.
        if (!cached)
            return object;

        // The first build of a key sets the geometry, and each later build until
        // ClearPageImageCache takes it over. If the image cache lost an object in between, the
        // rebuilt one thus still matches the pages made before.
        if (const auto geometry = std::dynamic_pointer_cast<vekImage::IImageGeometry>(object)) {
            auto& remembered = RememberedGeometry();
            const CObjectID id(key);
            if (const auto it = remembered.find(id); it == remembered.end())
                remembered.emplace(id, geometry->geometry());
            else
                geometry->setGeometry(it->second);
        }
        cache.Insert(key, object);
    }

    // Runs for a shared object found in the cache as well, because this page may write to a
    // different storage or folder than the page that composed it.
    const bool byFileName = NameJobPicture(*object, *document, key);
    if (bitmap)
        StoreImageBitmap(*object, key, bitmap, byFileName);
    return object;
}

void CPage::StoreBitmapInOutput(const QString& key, const vekImage::BitmapPtr& bitmap)
{
    // The order of the tests matters: the store happens within the condition, and the sink hears
    // of a bitmap only when it was newly written, not when its stream was already there.
    if (m_outputStorage && bitmap && StoreBitmapInStorage(*m_outputStorage, key, *bitmap) && m_storedBitmapSink)
        m_storedBitmapSink(ImageStreamName(key), bitmap);
}

void CPage::StoreImageBitmap(vekImage::IImage& object, const QString& key, const vekImage::BitmapPtr& bitmap,
                             bool byFileName)
{
    // An output storage takes precedence over the image folder. The bitmap goes in even when the
    // picture is named by its file, and no "file" attribute is set.
    if (m_outputStorage) {
        StoreBitmapInOutput(key, bitmap);
        return;
    }
    // Beyond this point the bitmap is used without a test, so callers must pass one that is not
    // null when an image folder is set.
    if (m_imageFolder.isEmpty() || byFileName)
        return;
    const QString path = QDir(m_imageFolder).filePath(ImageFileName(key));
    // A file of that name is kept as it is, so each key is written once per folder. The attribute
    // is set either way, because a different object may be asking this time.
    if (!QFileInfo::exists(path)) {
        vekImage::FileSaveOptions options;
        options.format = vekImage::FileFormat::Jpeg;
        vekImage::checkEngineResult(bitmap->saveFile(path, options), vekImage::IBitmap::kIid);
    }
    object.setAttribute(QStringLiteral("file"), com::Variant(path));
}
