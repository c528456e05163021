#include "print/PrintRun.h"

#include "designs/DesignCollection.h"
#include "details/ImageCaches.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/pixels/DecodeAhead.h"
#include "imaging/pixels/JpegCheckAhead.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageImages.h"
#include "print/OutputFolderCalls.h"
#include "print/PrintProgress.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"
#include "platform/storage/RegularFile.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <functional>
#include <new>

int CVintrelPrint::s_previewIntervalMs = 250;

namespace {

// The picture files read ahead and held at once: a class of camera-size photos is read in parts,
// not all at once.
constexpr int kPicturesReadAhead = 32;

// What the Printing dialog says while the run waits for a thread that reads the photo at `path`:
// made once the wait is long enough to be named (it reads the mount table), not for every photo.
std::function<QString()> photoWaitText(const QString& path)
{
    return [path, text = QString()]() mutable {
        if (text.isEmpty()) {
            const QFileInfo photo(path);
            text = WaitingForPhotoFolderText(photo.absolutePath(), photo.fileName());
        }
        return text;
    };
}

} // namespace

CVintrelPrint::CVintrelPrint(CTheDocument* document, CVintrel& controller, const PrintSelection* selection,
                             IPrintProgress* progress, CPrintTo& target, IPrintPageFactory& pages)
    : m_document(document), m_controller(controller), m_selection(selection), m_progress(progress), m_target(target),
      m_pages(pages), m_cache(std::size_t(kDefaultCacheLimit))
{
    // Made before the back-end opens, so that it is the look-ahead the loads take from.
    m_pictureReader = std::make_unique<vekImage::JpegCheckAhead>(std::max(2, QThread::idealThreadCount() - 1),
                                                                 kPicturesReadAhead);
    // ReadyPictures waits for all it gave: it goes on as the last is read, not at its next poll.
    m_pictureReader->setOnFileRead([](int, int toRead) {
        if (toRead == 0)
            CPrintTo::WakePump();
    });
    m_pictureDecoder = std::make_unique<vekImage::DecodeAhead>();
    m_pictureDecoder->setOnDecoded([] { CPrintTo::WakePump(); });
}

CVintrelPrint::~CVintrelPrint() = default;

void CVintrelPrint::SetCacheLimit(int limit)
{
    m_cache.setLimits(limit < 0 ? LruCache<QString, CPagePtr>::unlimited : std::size_t(limit));
}

int CVintrelPrint::CountPages()
{
    m_pageCount = 0;
    m_planned.clear();
    m_counting = true;
    const bool ok = Walk();
    m_counting = false;
    return ok ? m_pageCount : -1;
}

bool CVintrelPrint::PrintPages()
{
    m_counting = false;
    m_printedEntries = 0;
    return Walk();
}

bool CVintrelPrint::Walk()
{
    bool ok = false;
    switch (GetPrintSettings().printWhat) {
    case 0:
        if (!m_subjectOrder)
            m_subjectOrder = m_controller.CollectSubjects();
        ok = m_controller.StreamSubjects(*m_subjectOrder, m_subjectStream);
        break;
    case 2:
        ok = true;
        for (const QString& subject : m_controller.GetSelectedSubjects())
            if (!(ok = OnSubject(subject, nullptr)))
                break;
        break;
    case 3:
        if (m_controller.GetSelectedSubjects().empty())
            return false;
        m_selectionMode = true;
        ok = OnSubject(m_controller.GetSelectedSubjects().front(), nullptr);
        if (ok)
            m_selectionMode = false;
        break;
    default:
        return false;
    }
    if (!ok)
        return false;
    // A header still due after the last folder comes now.
    return OnFolderChange(QString());
}

bool CVintrelPrint::OnFolderChange(const QString& folderId)
{
    const CVintrel::Options& options = CVintrel::GetOptions();
    if (!options.folderHeaderInclude)
        return true;
    if (options.folderHeaderOrder) {
        if (!m_currentFolder.isEmpty()) {
            const QString due = m_currentFolder;
            m_currentFolder = folderId;
            if (!PrintFolderHeader(due))
                return false;
        }
        m_currentFolder = folderId;
        return true;
    }
    if (folderId.isEmpty())
        return true;
    return PrintFolderHeader(folderId);
}

bool CVintrelPrint::OnSubject(const QString& subjectId, const CVintrel::SubjectPages* collected)
{
    const CVintrel::Options& options = CVintrel::GetOptions();
    const CVintrel::SubjectPages found = collected ? CVintrel::SubjectPages() : m_controller.FindSubjectPages(subjectId);
    const CVintrel::SubjectPages& entries = collected ? *collected : found;
    const std::int32_t pages = entries.Count();
    const bool hasPages = pages > 0;
    const bool strip = options.subjectStripInclude && (hasPages || options.subjectStripAll);
    {
        CItemInfoSource source(m_document ? &m_document->GetInfoJob() : nullptr, subjectId);
        if (!m_target.SetSubject(source, subjectId))
            return false;
    }
    if (strip && !options.subjectStripOrder && !PrintSubjectStrip(subjectId))
        return false;
    m_entryOrdinal = 0;
    if (hasPages) {
        // Printing class photos from drafts, the count walks the entries too: the printing pass
        // looks one entry ahead in what it found.
        if (m_counting && !m_selectionMode && !GetPrintSettings().useDraftsComposites) {
            // Counting outside the selection: one page for each entry the walk would give.
            m_pageCount += pages;
            m_entryOrdinal = pages;
        } else if (!entries.Stream(m_packageStream)) {
            return false;
        }
    }
    if (strip && options.subjectStripOrder)
        return PrintSubjectStrip(subjectId);
    return true;
}

bool CVintrelPrint::PrintFolderHeader(const QString& folderId)
{
    if (m_counting) {
        ++m_pageCount;
        return true;
    }
    std::unique_ptr<CPage> page = m_pages.MakeFolderHeader(folderId, CVintrel::GetOptions().folderHeader);
    if (!page)
        return false;
    if (!UsingDesignFiles([&] { readyPage(*page); }))
        return true;
    return OutputPage(*page, 1, false, PreviewDue());
}

bool CVintrelPrint::PrintSubjectStrip(const QString& subjectId)
{
    if (m_counting) {
        ++m_pageCount;
        return true;
    }
    std::unique_ptr<CPage> page = m_pages.MakeSubjectStrip(subjectId, CVintrel::GetOptions().subjectStrip);
    if (!page)
        return false;
    if (!UsingDesignFiles([&] { readyPage(*page); }))
        return true;
    return OutputPage(*page, 1, GetPrintSettings().useDraftsPacks, PreviewDue());
}

bool CVintrelPrint::PreviewDue() const
{
    return m_progress && (!m_sincePreview.isValid() || m_sincePreview.elapsed() >= s_previewIntervalMs);
}

bool CVintrelPrint::OutputPage(CPage& page, int copies, bool drafts, bool preview)
{
    if (m_progress) {
        m_progress->SetProgressText(page.GetTitle());
        // Painted at once with its preview; between previews the pumping paints the page's name.
        if (preview) {
            if (!DecodeDrawnPictureAhead(page, true))
                return false;
            m_progress->ShowPage(page);
            m_progress->UpdateNow();
            m_sincePreview.start();
        }
    }
    CPrintTo::PumpMessages();
    CPage::s_bUseDrafts = drafts;
    if (IsPrintAborted() || !DecodeDrawnPictureAhead(page, drafts))
        return false;
    const bool result = m_target.PrintPage(page, copies, m_pageIndex);
    ++m_pageIndex;
    // What the pages before it used and the run has moved past goes: a school's photos, class
    // after class, are not kept to the end of the run.
    GetPrintPictureCache().PageDone();
    // An abort during the page ends the walk here, before another subject is announced.
    return result && !IsPrintAborted();
}

bool CVintrelPrint::OnPackage(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant)
{
    const std::int32_t ordinal = m_entryOrdinal++;
    if (m_selectionMode) {
        const auto found = m_selection ? m_selection->find(ordinal) : PrintSelection::const_iterator();
        if (!m_selection || found == m_selection->end() || found->second == 0)
            return true;
        copies = found->second;
    }
    if (m_counting) {
        ++m_pageCount;
        m_planned.push_back({kind, key, variant});
        return true;
    }
    const std::int32_t printed = m_printedEntries++;

    const CPrintSettings& settings = GetPrintSettings();
    CPagePtr page;
    bool drafts = false;
    switch (kind) {
    case CVintrel::PackItemKind:
        page = m_pages.MakePackItem(key);
        drafts = settings.useDraftsPacks;
        break;
    case CVintrel::CompositeKind:
    case CVintrel::GroupKind:
        if (CPagePtr* cached = m_cache.find(key)) {
            page = *cached;
        } else {
            page = kind == CVintrel::CompositeKind ? m_pages.MakeComposite(key) : m_pages.MakeGroup(key);
            if (page)
                m_cache.put(key, page);
        }
        drafts = kind == CVintrel::CompositeKind ? settings.useDraftsComposites : settings.useDraftsGroups;
        break;
    default:
        return false;
    }
    if (!page)
        return false;
    // A class photo arranges its cells on threads of its own: the run waits for them here with
    // its windows answering (Abort heard), not inside the page's preparation below.
    if (!CPrintTo::PumpUntil([&] { return !page->IsPreparingAhead(); }))
        return false;
    // The preview's pictures are for the progress to show: a page it does not show leaves them.
    const bool preview = PreviewDue();
    bool aborted = false;
    const bool usable = UsingDesignFiles([&] {
        if (page->GetVariant() != variant)
            page->SetVariant(variant);
        // Shown, the page's first part readies what the unshown one would; its other parts
        // load the preview's pictures below.
        bool previewLeft = false;
        if (preview && !PrepareNextPart(*page, previewLeft)) {
            aborted = true;
            return;
        }
        if (!preview)
            page->PrepareForUnshownOutput();
        readyPage(*page);
        aborted = !ReadyPictures(*page, drafts, previewLeft);
    });
    if (aborted)
        return false;
    // A page whose design the user let go is left out, and the run goes on with the next.
    if (!usable)
        return true;
    PrefetchAfter(printed, kind == CVintrel::CompositeKind ? key : QString());
    return OutputPage(*page, copies, drafts, preview);
}

void CVintrelPrint::PrefetchAfter(std::int32_t ordinal, const QString& compositeKey)
{
    if (!GetPrintSettings().useDraftsComposites || ordinal < 0 || std::size_t(ordinal) + 1 >= m_planned.size())
        return;
    const PlannedEntry& next = m_planned[std::size_t(ordinal) + 1];
    // The page printing now is left as it is.
    if (next.kind != CVintrel::CompositeKind || next.key == compositeKey)
        return;
    try {
        CPagePtr page;
        if (CPagePtr* cached = m_cache.find(next.key)) {
            page = *cached;
        } else {
            page = m_pages.MakeComposite(next.key);
            if (!page)
                return;
            m_cache.put(next.key, page);
        }
        if (page->GetVariant() != next.variant)
            page->SetVariant(next.variant);
        m_target.PrefetchPage(*page);
    } catch (...) {
        // Nothing is lost: the page meets the failure again when its turn comes, where the user
        // is asked about it.
    }
}

bool CVintrelPrint::ReadyPictures(CPage& page, bool drafts, bool previewLeft)
{
    std::vector<CPage::PrintPictureFile> files;
    if (!drafts && page.IsComposite()) {
        // The class photo's print image names its pictures without loading them (other pages
        // load theirs as their image is made, for the back-end's own output).
        CPage::s_bUseDrafts = false;
        page.GetPageImage(2);
        files = page.PrintPicturesToRead();
    }
    // The photos the run's pictures hold already (a subject's, read for its pack page just
    // before) are the class's too, and count as read: "k of 39" for a class of 40 left the
    // user wondering which photo was missing.
    const std::size_t held = files.size() < 2 ? 0 : page.PrintPicturesHeld();
    // A page of one picture loads it as it prints, as soon as a look-ahead would have it.
    if (files.size() < 2)
        files.clear();
    // The files in hand: at most what the look-ahead holds at once, each once.
    std::size_t next = 0;
    std::vector<QString> paths;
    const auto giveNext = [&] {
        paths.clear();
        for (; next < files.size() && paths.size() < std::size_t(kPicturesReadAhead); ++next)
            if (std::find(paths.begin(), paths.end(), files[next].path) == paths.end())
                paths.push_back(files[next].path);
        m_pictureReader->readAhead(paths);
    };
    std::size_t loaded = 0;
    // A class's camera-size photos take seconds: the Printing dialog says so, and its bar shows
    // how far the read is (a photo counts as read when held read ahead and again when the page
    // took it), instead of the last page's name over a still bar. The bar moves on through the
    // page's share of the run, where the back-end takes it on: it ran from the run's 79 % back to
    // 0 and up to 100 %, then back again.
    std::size_t shownRead = 0;
    int shownPos = -1;
    const std::int64_t pageTotal = m_target.GetPageTotal(), pagesDone = m_target.GetPagesDone();
    const auto showRead = [&] {
        if (!m_progress || files.empty())
            return;
        const std::size_t read = std::min(files.size(), std::max(shownRead, loaded + std::size_t(m_pictureReader->held())));
        const std::int64_t steps = std::int64_t(read + loaded), allSteps = 2 * std::int64_t(files.size());
        const int pos = pageTotal > 0 && pagesDone < pageTotal
                            ? int((pagesDone * allSteps + steps) * 100 / (pageTotal * allSteps))
                            : int(steps * 100 / allSteps);
        if (read == shownRead && pos == shownPos)
            return;
        if (read != shownRead || shownPos < 0)
            m_progress->SetProgressText(
                QStringLiteral("Reading the class's photos: %1 of %2").arg(held + read).arg(held + files.size()));
        shownRead = read;
        shownPos = pos;
        m_progress->SetProgressPos(pos);
    };
    if (!files.empty()) {
        giveNext();
        showRead();
    }

    // The preview's pictures meanwhile, one at a time.
    for (bool more = previewLeft; more;) {
        showRead();
        CPrintTo::PumpMessages();
        if (IsPrintAborted() || !PrepareNextPart(page, more))
            return false;
    }

    while (loaded < files.size()) {
        // Until the look-ahead holds every file given (or stops reading, or stops getting on:
        // the loads then read what is left themselves).
        QElapsedTimer still;
        still.start();
        int held = -1;
        // A photo whose folder does not answer holds a reader: the Printing dialog names it, the
        // next the look-ahead is to hold, rather than the page's title over a still bar.
        QString named, saying; // asked again only for another photo: the text reads the mount table
        const bool notAborted = PumpUntilNaming(
            m_progress,
            [&] {
                const QString& photo = paths[std::min(std::size_t(std::max(held, 0)), paths.size() - 1)];
                if (photo != named || saying.isEmpty()) {
                    named = photo;
                    saying = WaitingForPhotoFolderText(QFileInfo(photo).absolutePath(), QFileInfo(photo).fileName());
                }
                return saying;
            },
            [&] {
                const int now = m_pictureReader->held();
                if (now != held) {
                    held = now;
                    still.start();
                    showRead();
                }
                return now >= int(paths.size()) || !m_pictureReader->isReading() || still.elapsed() > 5000;
            });
        if (!notAborted)
            return false;
        for (; loaded < next; ++loaded) {
            showRead();
            // A picture its load would decode whole (a PNG, a CMYK JPEG: seconds for a camera's)
            // is decoded on a thread meanwhile, with the options the document's load uses, and
            // the load takes it; one at a time, so that the run holds no more pictures than before.
            if (m_pictureReader->holdsToDecode(files[loaded].path) && !DecodeOnThread(files[loaded].path, 0))
                return false;
            page.ReadPrintPicture(files[loaded].key);
            CPrintTo::PumpMessages();
            if (IsPrintAborted())
                return false;
        }
        showRead();
        if (next < files.size())
            giveNext();
    }
    return true;
}

bool CVintrelPrint::PrepareNextPart(CPage& page, bool& more)
{
    QString path;
    std::int64_t draftBytes = 0;
    if (page.NextPartDraftFile(&path, &draftBytes) && !DecodeOnThread(path, draftBytes))
        return false;
    more = page.PrepareNextPartForOutput();
    return !IsPrintAborted();
}

bool CVintrelPrint::DecodeDrawnPictureAhead(CPage& page, bool drafts)
{
    // A camera's PNG took the better part of a second here, twice a page (its preview's draft,
    // then the photo), with the Printing dialog frozen and Abort unheard.
    const QString key = page.DrawnImageKey();
    CTheDocument* document = page.GetDocument();
    if (key.isEmpty() || !document)
        return true;
    if (drafts) {
        QString path;
        std::int64_t draftBytes = 0;
        try {
            if (!document->DraftToMakeFromFile(key, &path, &draftBytes))
                return true;
        } catch (...) {
            // The load meets whatever went wrong, where the user can be asked about it.
            return true;
        }
        return DecodeOnThread(path, draftBytes);
    }
    std::vector<CPage::PrintPictureFile> files;
    try {
        files = page.PrintPicturesToRead({key});
    } catch (...) {
        return true;
    }
    if (files.empty())
        return true;
    // Read and checked on a reader thread first: only then is it known whether the load would
    // decode it whole or keep its JPEG bytes for the back-end (which it then takes as read).
    const QString path = files.front().path;
    m_pictureReader->readAhead({path});
    if (!PumpUntilNaming(m_progress, photoWaitText(path),
                         [&] { return m_pictureReader->held() > 0 || !m_pictureReader->isReading(); }))
        return false;
    return !m_pictureReader->holdsToDecode(path) || DecodeOnThread(path, 0);
}

bool CVintrelPrint::DecodeOnThread(const QString& path, std::int64_t draftBytes)
{
    m_pictureDecoder->decode(path, vekImage::DecodeAhead::loadOptions(draftBytes));
    return PumpUntilNaming(m_progress, photoWaitText(path), [&] { return m_pictureDecoder->isDecoded(); });
}

void CVintrelPrint::readyPage(CPage& page)
{
    // The page's size is the first thing that reads its design: a design file that cannot be
    // read is met here, where the user can be asked about it, rather than inside the back-end,
    // which could only end the run.
    // A page of no size failed later in every back-end for its own reason, most with no words:
    // the run stops here, naming the page and what gave it its size.
    if (const QString fault = PageSizeFault(page); !fault.isEmpty())
        throw CMyException(E_INVALIDARG, QStringLiteral("\"%1\": %2").arg(page.GetTitle(), fault));
}

HRESULT ExceptionCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ComError& e) {
        return FAILED(e.error()) ? e.error() : E_FAIL;
    } catch (const CMyException& e) {
        return FAILED(e.Error()) ? e.Error() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return 14; // ERROR_OUTOFMEMORY
    } catch (...) {
        return E_FAIL;
    }
}

QString WaitingForPhotoFolderText(const QString& folder, const QString& file)
{
    // A photo on a local disk answers (the file asked about: it may be a link into a share): the
    // run waits for a decode (a camera's PNG or CMYK JPEG takes seconds), not for the folder.
    if (!storage::mayStopAnswering(file.isEmpty() ? folder : QDir(folder).filePath(file))) {
        if (file.isEmpty())
            return QStringLiteral("Reading the photos in \"%1\"").arg(QDir::toNativeSeparators(folder));
        return QStringLiteral("Reading the photo \"%2\" in \"%1\"")
            .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file));
    }
    if (file.isEmpty())
        return QStringLiteral("Waiting for the photos folder \"%1\" to answer").arg(QDir::toNativeSeparators(folder));
    return QStringLiteral("Waiting for the photos folder \"%1\" to answer: the photo \"%2\" is read from it")
        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file));
}

QString WaitingForGraphicFolderText(const QString& folder, const QString& file)
{
    if (file.isEmpty())
        return QStringLiteral("Waiting for the folder \"%1\" to answer").arg(QDir::toNativeSeparators(folder));
    return QStringLiteral("Waiting for the folder \"%1\" to answer: the graphic \"%2\" is read from it")
        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file));
}

QString WaitingForJobFolderText(const QString& folder, const QString& file)
{
    return QStringLiteral("Waiting for the job's folder \"%1\" to answer: the job \"%2\" is read from it")
        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file));
}

namespace {

// What the Printing dialog says while the run waits for one of the job's files read in `folder`.
QString waitingForFileText(ImageFileLoadWait::Kind kind, const QString& folder, const QString& file)
{
    switch (kind) {
    case ImageFileLoadWait::Kind::Graphic:
        return WaitingForGraphicFolderText(folder, file);
    case ImageFileLoadWait::Kind::Job:
        return WaitingForJobFolderText(folder, file);
    case ImageFileLoadWait::Kind::Photo:
        break;
    }
    return WaitingForPhotoFolderText(folder, file);
}

// Whatever a run ends with, the main window takes input again, the run flag drops, and the
// document hears that printing is over.
class RunCleanup {
public:
    RunCleanup(CTheDocument* document, IPrintHost& host) : m_document(document), m_host(host)
    {
        m_wasEnabled = m_host.IsMainWindowEnabled();
        m_host.SetMainWindowEnabled(false);
        SetPrintRunActive(true);
        GetPrintPictureCache().Begin(GetPrintSettings().pictureBudget);
    }
    ~RunCleanup()
    {
        if (m_wasEnabled)
            m_host.SetMainWindowEnabled(true);
        SetPrintRunActive(false);
        CPage::s_bUseDrafts = false;
        if (m_document && m_ran) {
            try {
                m_document->OnPostPrint();
            } catch (...) {
            }
        }
        ClearPageImageCache();
        // The layouts and outlines kept for texts drawn again stay for the next print as far as
        // they fit what is kept between prints: what an overlong name pushed past it is not held
        // once the print is over, and the next print does not lay out its captions again.
        vekImage::trimTextLayouts();
        vekImage::trimTextOutlineCache();
        GetPrintPictureCache().End();
    }
    RunCleanup(const RunCleanup&) = delete;
    RunCleanup& operator=(const RunCleanup&) = delete;

    // No back-end could be made: the document heard of no print, so it hears of no end of one.
    void NoRun() { m_ran = false; }

private:
    CTheDocument* m_document;
    IPrintHost& m_host;
    bool m_wasEnabled = true;
    bool m_ran = true;
    // The picture files and their folders are asked about once in the run, not on every page
    // that shows them; a file changed now is seen by the next run.
    FileStampSpan m_fileStamps;
    // A picture or design file the user let go is not asked about again on the run's later pages.
    ImageFileAnswers m_imageFileAnswers;
    DesignFileAnswers m_designFileAnswers;
};

// Runs one step; a failure thrown by it is kept by the back-end as the run's failure.
template <class Step>
bool guarded(CPrintTo& target, Step step)
{
    try {
        return step();
    } catch (...) {
        target.SetFailure(std::current_exception());
        return false;
    }
}

} // namespace

bool OnFilePrint(CTheDocument* document, CVintrel& controller, IPrintHost& host, IPrintPageFactory& pages)
{
    if (document)
        document->OnPrePrint();
    PrintSelection selection;
    if (!host.RunPrintDialog(document, controller, selection))
        return false;
    // Nothing silently: the user asked to print and nothing will come out.
    const auto noTarget = [] {
        ui::messageBox(CPrintTo::ErrorText(E_FAIL), ui::Buttons::Ok, ui::Icon::Error);
        return false;
    };
    // A printer's back-end is chosen by asking its print server: that waits inside the run, with
    // the Printing dialog naming the server and Abort heard, rather than with the window frozen.
    const bool asksServer = ChoosingPrintTargetAsksServer();
    std::unique_ptr<CPrintTo> target;
    if (!asksServer && !(target = CreatePrintTarget(document)))
        return noTarget();

    bool ok = false;
    {
        RunCleanup cleanup(document, host);
        std::unique_ptr<IPrintProgress> progress = host.CreateProgressDialog();
        SetPrintAborted(false);
        if (asksServer && !(target = CreatePrintTarget(document, progress.get()))) {
            cleanup.NoRun();
            progress.reset();
            return noTarget();
        }
        // A design the run's pages open is read on a thread of its own: a share that stops
        // answering is waited for with the Printing dialog up, never on the share itself, and
        // named; Abort ends the wait. A page that misses its design waits so for a look at the
        // folders (a share mounted since the last scan).
        const DesignLoadWait designWait(
            [shown = progress.get()](const QString& folder, const QString& file, const std::function<bool()>& ready) {
                if (!folder.isEmpty())
                    return PumpUntilNaming(shown, WaitingForDesignFolderText(folder, file), ready);
                // A look at the design folders: the one it is at is the share that holds it.
                return PumpUntilNaming(
                    shown, [] { return WaitingForDesignFolderText(DesignCollection::instance().FolderBeingLookedAt()); },
                    ready);
            },
            [] { CPrintTo::WakePump(); });
        // The job's photos and graphics are looked up and read so too: a job on a share that stops
        // answering holds a thread of the run's, the Printing dialog naming the folder.
        const ImageFileLoadWait photoWait(
            [shown = progress.get()](const QString& folder, const QString& file, ImageFileLoadWait::Kind kind,
                                     const std::function<bool()>& ready) {
                return PumpUntilNaming(shown, waitingForFileText(kind, folder, file), ready);
            },
            [] { CPrintTo::WakePump(); });
        // The designs already open are compared with their files first, no folder looked at: a
        // template copied over on a share, which no watch hears, is read again before it prints.
        DesignCollection::instance().CheckDesignFilesInUse(true, [] { CPrintTo::WakePump(); });
        QString checkedIn; // the folder the check was last found waiting on, said once in the log
        PumpUntilNaming(
            progress.get(),
            [&checkedIn] {
                const QString folder = DesignCollection::instance().FolderBeingChecked();
                if (!folder.isEmpty() && folder != std::exchange(checkedIn, folder))
                    qWarning("The print waits for the design folder %s: the designs in use are compared with their files",
                             qPrintable(QDir::toNativeSeparators(folder)));
                return WaitingForDesignFolderText(folder);
            },
            [] { return !DesignCollection::instance().IsCheckingDesignFiles(); });
        {
            CVintrelPrint run(document, controller, &selection, progress.get(), *target, pages);
            int count = -1;
            bool started = guarded(*target, [&] {
                count = run.CountPages();
                return true;
            });
            started = started && guarded(*target, [&] { return RunPrintJob(*target, progress.get(), count); });
            ok = started && guarded(*target, [&] { return run.PrintPages(); });
            const bool finished = guarded(*target, [&] { return FinishPrintJob(*target, ok && !IsPrintAborted()); });
            ok = ok && finished && !IsPrintAborted();
            if (!ok && !IsPrintAborted())
                target->ReportError();
        }
        target->SetProgress(nullptr);
        progress.reset();
        target.reset();
    }
    return ok;
}

void OnFilePrintSetup(IPrintHost& host) { host.RunPrintSetupDialog(); }
