/*
 * Answers the engine's notifications about the image holes a page shows: when a hole is about to
 * be drawn its picture is loaded or exchanged for the print pixels, and when the drawing ends the
 * earlier pixels return. A notification looks up the hole's entry and does its work under guarded,
 * which counts the nesting and turns an exception into a failure value. Loading runs from reload
 * to CPage::ReloadPageImage, which fills the hole's raster graphic. A successful print access has
 * to be followed by imageAccessEnded, because that is where the pixels saved before it are put
 * back.
 */
#include "pages/PageImageHolder.h"

#include "_common/include/ObjectID.h"
#include "details/ImageCaches.h"
#include "details/ImagesList.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "pages/Page.h"
#include "pages/PageImages.h"

namespace {

constexpr const char* kUnit = "PageImageHolder";

std::shared_ptr<vekImage::IRasterGraphic> GraphicOf(const vekImage::IImageHole& hole)
{
    return std::dynamic_pointer_cast<vekImage::IRasterGraphic>(hole.image());
}

} // namespace

// Each entry shares ownership of its hole, so the holes still exist here even if everyone else has
// released them.
PageImageHolder::~PageImageHolder()
{
    for (auto& [pointer, entry] : m_entries)
        entry.hole->unadviseAccess(this);
}

void PageImageHolder::Advise(const std::shared_ptr<vekImage::IImageHole>& hole, int mode, const QString& key)
{
    if (!hole)
        ThrowLocated(E_POINTER, "E_POINTER", kUnit, 104);
    if (m_entries.count(hole.get()) != 0)
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 108);
    Entry entry;
    entry.hole = hole;
    entry.mode = mode;
    entry.key = key;
    entry.advised = ++m_advised;
    // The entry is in the map before the hole learns of the listener, so a notification raised
    // from within adviseAccess would already find it.
    m_entries.emplace(hole.get(), std::move(entry));
    hole->adviseAccess(this);
}

std::vector<QString> PageImageHolder::AdvisedKeys(int mode) const
{
    // The map is ordered by hole address, which says nothing about the page, so the entries are
    // sorted by their advice number first. Holes advised with the keys B, A, B give B, A.
    std::vector<const Entry*> entries;
    for (const auto& [hole, entry] : m_entries)
        if (entry.mode == mode && !entry.key.isEmpty())
            entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->advised < b->advised; });
    std::vector<QString> keys;
    for (const Entry* entry : entries)
        if (std::find(keys.begin(), keys.end(), entry->key) == keys.end())
            keys.push_back(entry->key);
    return keys;
}

void PageImageHolder::Unadvise(const std::shared_ptr<vekImage::IImageHole>& hole)
{
    if (!hole)
        return;
    const auto it = m_entries.find(hole.get());
    if (it == m_entries.end())
        return;
    // With the entry gone first, a notification that still arrives for this hole finds nothing in
    // find and changes nothing.
    m_entries.erase(it);
    hole->unadviseAccess(this);
}

PageImageHolder::Entry* PageImageHolder::find(const vekImage::IImageHole& hole)
{
    const auto it = m_entries.find(&hole);
    return it == m_entries.end() ? nullptr : &it->second;
}

// Runs the body of a notification and returns `failed` if it throws. The count goes back down
// through the destructor of Leave, so it is right after a throw too. It is a counter and not a
// flag because one notification may set off another, and IsInsideAccess must stay true until the
// outermost has ended.
template <class F>
auto PageImageHolder::guarded(F&& f, decltype(f()) failed) noexcept -> decltype(f())
{
    ++m_insideAccess;
    struct Leave {
        int& count;
        ~Leave() { --count; }
    } leave{m_insideAccess};
    try {
        return f();
    } catch (...) {
        return failed;
    }
}

bool PageImageHolder::reload(vekImage::IImageHole& hole)
{
    Entry* entry = find(hole);
    // Refused before anything is touched: the hole keeps the picture it had.
    if (!entry || !CPage::PictureLoadGoesOn())
        return false;
    // The entry's own reference keeps the hole alive while the page works on it.
    const std::shared_ptr<vekImage::IImageHole> keep = entry->hole;
    const QString key = entry->key;
    // The load below changes the graphic, so what was remembered of the last print access no
    // longer holds. imageRequestedForPrint sets this again after a full load that succeeded.
    entry->printGraphic.reset();
    try {
        m_page.ReloadPageImage(keep, key, entry->mode);
        return true;
    } catch (const CMyException& error) {
        // Other errors go on to guarded, which makes them a plain false; they are not kept for the
        // page.
        if (!IsImageFileError(error))
            throw;
        // What was in the hole is not the picture asked for: printing it would pass a stale or
        // draft picture off as the real one.
        keep->setImage(nullptr);
        m_fileErrors.push_back({key, error});
        return false;
    }
}

bool PageImageHolder::imageRequested(vekImage::IImageHole& hole)
{
    return guarded([&] { return reload(hole); }, false);
}

void PageImageHolder::graphicRefreshRequested(vekImage::IImageHole& hole)
{
    guarded(
        [&] {
            if (Entry* entry = find(hole)) {
                // The refresh may change the graphic behind the remembered print picture. Without
                // its graphic putPrintPictureAgain refuses, and the next print access does a full
                // reload.
                entry->printGraphic.reset();
                m_page.RefreshHoleGraphic(entry->hole);
            }
            return true;
        },
        false);
}

bool PageImageHolder::imageAccessStarting(vekImage::IImageHole& hole)
{
    return guarded(
        [&] {
            // Pixels dropped after a print come back when the screen shows the hole again.
            Entry* entry = find(hole);
            if (entry && entry->dropped && !entry->printLoaded) {
                const auto graphic = GraphicOf(hole);
                if (graphic && !graphic->bitmap()) {
                    // Cleared before the reload, so a load that fails is not repeated on each
                    // later screen access.
                    entry->dropped = false;
                    reload(hole);
                }
            }
            return true;
        },
        true);
}

void PageImageHolder::imageAccessEnded(vekImage::IImageHole& hole)
{
    guarded(
        [&] {
            Entry* entry = find(hole);
            if (!entry || !entry->printLoaded)
                return true;
            entry->printLoaded = false;
            // A null beforePrint is set as well: that frees the print pixels, and `dropped` then
            // tells imageAccessStarting to reload. If the hole had a draft before, the draft is
            // set back and remembered in `restored` instead.
            if (const auto graphic = graphicOf(*entry)) {
                graphic->setBitmap(entry->beforePrint);
                entry->dropped = !entry->beforePrint;
                entry->restored = entry->beforePrint;
            }
            entry->beforePrint = nullptr;
            return true;
        },
        false);
}

bool PageImageHolder::imageRequestedForPrint(vekImage::IImageHole& hole)
{
    return guarded(
        [&] {
            Entry* entry = find(hole);
            if (!entry)
                return false;
            // Taken before any loading, since a reload puts the new bitmap into the same graphic
            // and the old pixels could not be found afterwards.
            const auto before = graphicOf(*entry);
            vekImage::BitmapPtr previous = before ? before->bitmap() : nullptr;
            if (!putPrintPictureAgain(*entry)) {
                if (!reload(hole))
                    return false;
                // The picture and its settings as the run gave them, for the next access.
                if (entry->mode == CPage::LoadPageChoice) {
                    const auto graphic = GraphicOf(hole);
                    entry->printGraphic = graphic;
                    entry->printImage = hole.image();
                    entry->printPicture = graphic ? graphic->bitmap() : nullptr;
                    // This access has put nothing back yet. Until it ends, a further print access
                    // therefore fails the test in putPrintPictureAgain and reloads in full.
                    entry->restored.reset();
                    entry->printFolder = m_page.GetImageFolder();
                }
            }
            // A second print access before the first ended keeps the first one's pixels to go
            // back to.
            if (!entry->printLoaded) {
                entry->beforePrint = std::move(previous);
                entry->printLoaded = true;
            }
            entry->dropped = false;
            return true;
        },
        false);
}

bool PageImageHolder::putPrintPictureAgain(Entry& entry)
{
    // Only the run's own pictures qualify: within a run the job cannot change, so a picture
    // still held for its key comes with the same crop, mask and background as last time. A page
    // that stores its pictures (print-job file) stores them on every access; one that writes
    // them into a folder wrote this one there already, unless the folder changed.
    if (entry.mode != CPage::LoadPageChoice || CPage::s_bUseDrafts || m_page.GetImageInterface()
        || m_page.GetImageFolder() != entry.printFolder)
        return false;
    PrintPictureCache& pictures = GetPrintPictureCache();
    const auto graphic = entry.printGraphic.lock();
    const vekImage::BitmapPtr picture = entry.printPicture.lock();
    // The hole must still hold the very image object of the last full print load; an equal picture
    // in another object does not count.
    if (!pictures.IsActive() || !graphic || !picture || entry.hole->image() != entry.printImage.lock())
        return false;
    // Nothing but the last access's end has set the graphic's pixels since. The rest of a reload
    // (the picture's look-up, crop, mask, background and attributes, the storing of its bitmap)
    // would only do again what the last full one did.
    const vekImage::BitmapPtr now = graphic->bitmap();
    const vekImage::BitmapPtr restored = entry.restored.lock();
    // The graphic must be as the last access's end left it. After a drop it has to be empty;
    // otherwise it has to hold the restored bitmap. With draft D put back, finding D passes, while
    // another bitmap, or none, asks for a full reload.
    if (entry.dropped ? now != nullptr : (!restored || now != restored))
        return false;
    // The cache may have let the picture go or taken in a newer one for the same key, so the
    // identity is compared, not just the presence.
    if (pictures.Find(entry.key) != picture)
        return false;
    graphic->setBitmap(picture);
    return true;
}

std::shared_ptr<vekImage::IRasterGraphic> PageImageHolder::graphicOf(const Entry& entry) const
{
    const vekImage::ImagePtr image = entry.hole->image();
    // An empty hole must not match an expired printImage, whose lock is null too; hence the first
    // test.
    if (image && image == entry.printImage.lock()) {
        if (auto graphic = entry.printGraphic.lock())
            return graphic;
    }
    return std::dynamic_pointer_cast<vekImage::IRasterGraphic>(image);
}

void PageImageHolder::graphicRefreshRequestedForPrint(vekImage::IImageHole& hole)
{
    graphicRefreshRequested(hole);
}

// ---- the page's operations ----

void CPage::AdviseImage(const std::shared_ptr<vekImage::IImageHole>& hole, int mode, const QString& key)
{
    m_holder->Advise(hole, mode, key);
}

void CPage::UnadviseImage(const std::shared_ptr<vekImage::IImageHole>& hole)
{
    m_holder->Unadvise(hole);
}

void CPage::ReloadPageImage(const std::shared_ptr<vekImage::IImageHole>& hole, const QString& key, int mode)
{
    if (!hole)
        ThrowLocated(E_POINTER, "E_POINTER", kUnit, 180);
    // A hole without a key is emptied, which counts as a successful load.
    if (key.isEmpty()) {
        hole->setImage(nullptr);
        return;
    }
    CTheDocument* document = GetDocument();
    if (!document)
        ThrowLocated(E_FAIL, "E_FAIL", kUnit, 186);
    vekImage::BitmapPtr bitmap;
    switch (mode) {
    case LoadFinal:
        bitmap = document->GetImageBitmap(key, 4);
        break;
    case LoadDraft:
        bitmap = document->GetImageBitmap(key, 2);
        break;
    case LoadPageChoice:
        // Inside a notification this asks the user nothing and lets an image-file error through to
        // reload.
        bitmap = GetImageBitmapForKey(key);
        break;
    default:
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 199);
    }
    if (!bitmap)
        ThrowLocated(E_FAIL, "E_FAIL", kUnit, 202);

    // A raster graphic already in the hole is reused, so references to it elsewhere see the new
    // picture. Otherwise a new one replaces whatever the hole held.
    std::shared_ptr<vekImage::IRasterGraphic> graphic = GraphicOf(*hole);
    if (!graphic) {
        try {
            graphic = vekImage::createObjectAs<vekImage::IRasterGraphic>(vekImage::clsid::RasterGraphic,
                                                                         vekImage::iid::RasterGraphic);
        } catch (const ComError&) {
            ThrowLocated(E_NOINTERFACE, "E_NOINTERFACE", kUnit, 209);
        }
        hole->setImage(graphic);
    }

    ApplyCropScale(graphic, bitmap.get(), document->GetImageCropScale(key));
    const JobImageExtras extras = GetJobImageExtras(*document, key, QString(), mode == LoadPageChoice);
    // Mask and background are set even when null, because a reused graphic may carry those of an
    // earlier load. CreateRasterGraphic starts from a new graphic and can skip nulls.
    if (const auto maskable = std::dynamic_pointer_cast<vekImage::IMaskable>(graphic))
        maskable->setMask(extras.mask);
    if (const auto backgroundable = std::dynamic_pointer_cast<vekImage::IBackgroundable>(graphic))
        backgroundable->setBackground(extras.background);

    graphic->setAttribute(QStringLiteral("_Tolvi_IcmTransform"), com::Variant(document->FindImageList(key)));
    const bool byFileName = NameJobPicture(*graphic, *document, key);
    StoreImageBitmap(*graphic, key, bitmap, byFileName);
    // The pixels go in last, so a throw in the steps before leaves the graphic with its former
    // bitmap.
    graphic->setBitmap(bitmap);
}

void CPage::RefreshHoleGraphic(const std::shared_ptr<vekImage::IImageHole>& hole)
{
    if (!hole)
        return;
    if (const auto graphic = GraphicOf(*hole))
        vekImage::checkEngineResult(graphic->reload(0), vekImage::iid::RasterGraphic);
}
