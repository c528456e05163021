#include "vintrel/VintrelPreview.h"

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "pages/CompositePage.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PageImages.h"
#include "vintrel/Vintrel.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <utility>

using vekImage::TVekSize;

namespace {

constexpr double kPreviewGapInches = 0.25;
constexpr double kPreviewMarginInches = 0.5;

class PreviewEntryStream : public CVintrel::PACKAGE_STREAM {
public:
    explicit PreviewEntryStream(std::vector<CPreviewPages::Entry>& entries) : m_entries(entries) {}
    bool Package(std::int32_t kind, const QString& key, std::int32_t, std::int32_t variant) override
    {
        CPreviewPages::Entry entry;
        entry.kind = kind;
        entry.key = key;
        entry.variant = variant;
        m_entries.push_back(std::move(entry));
        return true;
    }

private:
    std::vector<CPreviewPages::Entry>& m_entries;
};

} // namespace

double PreviewViewSizeHeight(double stored)
{
    return std::isfinite(stored) && stored > 0.0 ? stored : 11.0;
}

std::optional<std::vector<QRect>> LayoutPreviewRow(const std::vector<QSizeF>& pageInches, QSize client,
                                                   double viewSizeHeight)
{
    if (qint64(client.width()) * client.height() <= 0)
        return std::nullopt;
    const double viewHeight = PreviewViewSizeHeight(viewSizeHeight);
    double total = 2 * kPreviewMarginInches;
    for (const QSizeF& page : pageInches)
        total += page.width();
    if (!pageInches.empty())
        total += double(pageInches.size() - 1) * kPreviewGapInches;
    const double scale = std::min(client.height() / viewHeight, client.width() / total);
    const double middle = client.height() / scale * 0.5;

    std::vector<QRect> rects;
    rects.reserve(pageInches.size());
    double x = kPreviewMarginInches;
    for (const QSizeF& page : pageInches) {
        const int left = int(x * scale);
        const int top = int((middle - page.height() * 0.5) * scale);
        const int right = int(left + page.width() * scale);
        const int bottom = int(top + page.height() * scale);
        rects.emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
        x += kPreviewGapInches + page.width();
    }
    return rects;
}

CPreviewPages::CPreviewPages(IPreviewPageFactory& factory) : m_factory(factory) {}

CPreviewPages::~CPreviewPages()
{
    forgetNotices();
}

void CPreviewPages::forgetNotices()
{
    // A page may outlive the preview (another holder): its notice must not call into a gone one.
    m_cache.forEach([](const QString&, const CPagePtr& page) {
        if (auto* composite = dynamic_cast<CCompositePage*>(page.get()))
            composite->SetArrangementNotice(nullptr);
    });
}

bool CPreviewPages::Rebuild(const CVintrel& controller)
{
    // A composite kept for the next subject keeps waiting for the photos its cells missed.
    for (const Entry& entry : m_entries)
        if (entry.kind == CVintrel::CompositeKind && entry.page && entry.photos != PhotoWait::None) {
            PhotoWait& kept = m_keptPhotoWaits[entry.key];
            kept = std::max(kept, entry.photos);
        }
    m_entries.clear();
    m_pageNotes.clear();
    m_photosNote.clear();
    m_designsMissing = false;
    const std::vector<QString>& selected = controller.GetSelectedSubjects();
    if (selected.size() != 1) {
        m_subject.clear();
        m_hasSubject = false;
        m_stepsPending = false;
        return false;
    }
    m_subject = selected.front();
    m_hasSubject = true;
    // A picture put back since a page drew without it is drawn now.
    DropPagesOfReturnedFiles();

    // A composite survives as long as consecutive displays use it: the next subject of a class
    // finds its arrangement done.
    m_cache.removeIf([this](const QString& key, const CPagePtr& page) {
        if (m_usedSinceRebuild.count(key))
            return false;
        if (auto* composite = dynamic_cast<CCompositePage*>(page.get()))
            composite->SetArrangementNotice(nullptr);
        m_keptPhotoWaits.erase(key);
        return true;
    });
    m_usedSinceRebuild.clear();

    // What is known of pages let go goes with them.
    std::erase_if(m_missed, [this](const auto& missed) {
        bool kept = false;
        m_cache.forEach([&](const QString&, const CPagePtr& page) { kept = kept || page.get() == missed.first; });
        return !kept;
    });
    PreviewEntryStream stream(m_entries);
    {
        // A composite whose design is not read yet (its folder may be on a share that does not
        // answer) is left out until it is: the pages are told then (DesignsChange).
        const DesignLoadWait brief;
        const ImageFileReadWait photos;
        const std::uint64_t notReady = DesignCollection::instance().DesignOpensNotReady();
        controller.StreamSubjectPages(m_subject, stream);
        m_designsMissing = m_designsMissing || DesignCollection::instance().DesignOpensNotReady() != notReady;
    }
    m_stepsPending = true;
    m_cursor = 0;
    m_layoutNeeded = true;
    return true;
}

void CPreviewPages::Clear()
{
    m_entries.clear();
    m_pageNotes.clear();
    m_photosNote.clear();
    m_designsMissing = false;
    m_missed.clear();
    forgetNotices();
    m_cache.clear();
    m_keptPhotoWaits.clear();
    m_leftOutLogged.clear();
    m_usedSinceRebuild.clear();
    m_subject.clear();
    m_hasSubject = false;
    m_layoutNeeded = false;
    m_stepsPending = false;
}

void CPreviewPages::DropPages()
{
    m_missed.clear();
    forgetNotices();
    m_cache.clear();
    m_keptPhotoWaits.clear();
    m_leftOutLogged.clear();
    m_usedSinceRebuild.clear();
    for (Entry& entry : m_entries) {
        entry.page.reset();
        entry.photos = PhotoWait::None;
    }
}

CPagePtr CPreviewPages::fetch(Entry& entry)
{
    if (entry.page)
        return entry.page;
    const bool composite = entry.kind == CVintrel::CompositeKind;
    if (composite) {
        if (CPagePtr* cached = m_cache.find(entry.key)) {
            entry.page = *cached;
            m_usedSinceRebuild.insert(entry.key);
            if (const auto waits = m_keptPhotoWaits.find(entry.key); waits != m_keptPhotoWaits.end()) {
                entry.photos = std::max(entry.photos, waits->second);
                m_keptPhotoWaits.erase(waits);
            }
        }
    }
    if (!entry.page) {
        entry.page = m_factory.MakePage(entry.kind, entry.key);
        if (entry.page && composite) {
            m_cache.put(entry.key, entry.page);
            m_usedSinceRebuild.insert(entry.key);
            watchArrangement(entry.page);
        }
    }
    if (!entry.page)
        return nullptr;
    if (entry.variant != -1)
        entry.page->SetVariant(entry.variant);
    entry.state = entry.page->HasPendingSteps() ? Waiting : Complete;
    return entry.page;
}

void CPreviewPages::watchArrangement(const CPagePtr& page)
{
    auto* composite = dynamic_cast<CCompositePage*>(page.get());
    if (!composite)
        return;
    // The page calls on this thread once its arrangement is done, so the steps start without
    // waiting for the next poll.
    composite->SetArrangementNotice([this, composite] {
        bool moved = false;
        for (Entry& entry : m_entries) {
            if (entry.page.get() != composite || entry.state != Waiting)
                continue;
            try {
                if (composite->CanStartSteps()) {
                    entry.state = Ready;
                    moved = true;
                }
            } catch (...) {
                entry.failed = true;
                entry.state = Complete;
            }
        }
        if (moved) {
            m_stepsPending = true;
            if (m_readyNotice)
                m_readyNotice();
        }
    });
}

bool CPreviewPages::AllFetched() const
{
    return std::none_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.state == Unfetched; });
}

CPreviewPages::Work CPreviewPages::NextWork() const
{
    if (IsBlocked())
        return Work::None;
    if (!AllFetched())
        return Work::Fetch;
    if (m_layoutNeeded && m_hasSubject)
        return Work::Layout;
    if (m_layoutNeeded)
        return Work::None;
    return NextWholeDraw() >= 0 ? Work::Draw : Work::None;
}

void CPreviewPages::tellImageFiles()
{
    const QStringList texts = std::exchange(m_imageTexts, {});
    if (texts.isEmpty())
        return;
    if (m_imageFileNotice)
        m_imageFileNotice(texts);
    else
        TellImageFileErrors(texts);
}

template <class F>
auto CPreviewPages::onPage(Entry& entry, F&& work) -> decltype(work())
{
    // What the page met missing is kept with the page, for its return to be noticed.
    PreviewImageFiles files;
    const auto keep = qScopeGuard([&] {
        noteMissed(entry.page.get(), files.TakeMissed());
        m_imageTexts.append(files.Take());
    });
    return work();
}

void CPreviewPages::noteMissed(const CPage* page, std::map<QString, QString> missed)
{
    if (!page || missed.empty())
        return;
    Missed& kept = m_missed[page];
    kept.document = page->GetDocument();
    // The state when first met stands: the file's return is a change from it.
    kept.files.merge(missed);
}

void CPreviewPages::NoteMissedImages(int entry, std::map<QString, QString> missed)
{
    noteMissed(m_entries.at(std::size_t(entry)).page.get(), std::move(missed));
}

bool CPreviewPages::DropPagesOfReturnedFiles()
{
    std::set<const CPage*> returned;
    for (auto it = m_missed.begin(); it != m_missed.end();) {
        const auto& [page, missed] = *it;
        const bool back = std::any_of(missed.files.begin(), missed.files.end(), [&](const auto& file) {
            return ImageFileState(missed.document, file.first) != file.second;
        });
        if (back) {
            if (missed.document)
                missed.document->ForgetFailedFileReads();
            returned.insert(page);
            it = m_missed.erase(it);
        } else {
            ++it;
        }
    }
    if (returned.empty())
        return false;
    // A composite keeps the pictures its cells were given: it is made again, not drawn again.
    m_cache.removeIf([&](const QString& key, const CPagePtr& page) {
        if (!returned.count(page.get()))
            return false;
        if (auto* composite = dynamic_cast<CCompositePage*>(page.get()))
            composite->SetArrangementNotice(nullptr);
        m_usedSinceRebuild.erase(key);
        m_keptPhotoWaits.erase(key);
        return true;
    });
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& entry) { return entry.page && returned.count(entry.page.get()); });
}

bool CPreviewPages::FetchNext()
{
    PreviewImageFiles files;
    const bool fetched = fetchNext();
    m_imageTexts.append(files.Take());
    tellImageFiles();
    return fetched;
}

bool CPreviewPages::fetchNext()
{
    for (Entry& entry : m_entries) {
        if (entry.state != Unfetched)
            continue;
        // A design not read yet is read on a thread of its own, its folder perhaps on a share that
        // does not answer: the page waits for it, and is made again once the pages are told it is
        // read (DesignsChange).
        const DesignLoadWait brief;
        // So is a photo the page's shape needs, its folder perhaps on such a share.
        const ImageFileReadWait photos;
        const std::uint64_t notReady = DesignCollection::instance().DesignOpensNotReady();
        const std::uint64_t photosNotRead = ImageFileReadWait::NotReady();
        const auto metDesignNotRead = [&] { return DesignCollection::instance().DesignOpensNotReady() != notReady; };
        const auto metPhotoNotRead = [&] { return ImageFileReadWait::NotReady() != photosNotRead; };
        try {
            if (onPage(entry, [&] { return fetch(entry); })) {
                TVekSize size;
                entry.page->GetPageSize(size);
                const TVekSize inches = size.ConvertUnits(vekImage::VekUnitInch);
                entry.frame = TVekSize(vekImage::VekUnitInch, inches.width, inches.height, size.rotation);
                // A page of no size has no place in the row: the preview says why it is missing,
                // and one whose template is not found names that cause.
                // A photo still being read may decide the page's shape: the page is made again
                // once it is read.
                if (metPhotoNotRead()) {
                    awaitPhotos(entry, PhotoWait::Page);
                    NotePhotosBeingRead(ImageFileReadWait::Folder());
                }
                if (const QString fault = PageSizeFault(*entry.page); !fault.isEmpty()) {
                    entry.failed = true;
                    entry.state = Complete;
                    if (!m_pageNotes.contains(fault))
                        m_pageNotes << fault;
                    // Its template may come with another look at the design folders (a share
                    // mounted since, a file put in a named pipe's place).
                    m_designsMissing =
                        m_designsMissing || entry.page->GetSizeDesign().designs != nullptr || metDesignNotRead();
                } else if (entry.state == Complete && !metDesignNotRead()) {
                    // A composite kept for the class keeps its failure and throws no more: it says
                    // why for every subject, as it did for the first.
                    if (auto* composite = dynamic_cast<CCompositePage*>(entry.page.get()))
                        if (const QString cause = composite->UnusableDesignCause(); !cause.isEmpty()) {
                            entry.failed = true;
                            noteLeftOut(cause, cause);
                        }
                }
            } else {
                entry.state = Complete;
            }
        } catch (const DesignFileException& error) {
            // The page keeps its blank sheet, and the user learns why, once for the file; the
            // note keeps it in view.
            entry.failed = true;
            entry.state = Complete;
            // The note says the cause in words; its code is for the log.
            noteLeftOut(DesignFileErrorInWords(error.message()), error.message());
            TellDesignFileError(error);
        } catch (const CMyException& error) {
            entry.failed = true;
            entry.state = Complete;
            // The note says why the page waits; nothing is told in a box. Photos not read have
            // the note that later says their folder does not answer, not one beside it.
            if (metPhotoNotRead()) {
                awaitPhotos(entry, PhotoWait::Page);
                NotePhotosBeingRead(ImageFileReadWait::Folder());
            } else if (metDesignNotRead() && !m_pageNotes.contains(error.message()))
                m_pageNotes << error.message();
            m_designsMissing = m_designsMissing || metDesignNotRead();
        } catch (...) {
            // The page keeps its blank sheet; nothing is reported.
            entry.failed = true;
            entry.state = Complete;
        }
        return true;
    }
    return false;
}

void CPreviewPages::noteLeftOut(const QString& note, const QString& logged)
{
    m_designsMissing = true;
    if (m_pageNotes.contains(note))
        return;
    // Logged once until the designs change: each subject shown meets it again.
    if (m_leftOutLogged.insert(note).second)
        qWarning("Preview page left out: %s", qPrintable(logged));
    m_pageNotes << note;
    // The note takes room above the row.
    m_layoutNeeded = true;
}

bool CPreviewPages::Layout(QSize client, double viewSizeHeight, int top)
{
    std::vector<QSizeF> sizes;
    sizes.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        sizes.emplace_back(entry.frame.width, entry.frame.height);
    top = std::clamp(top, 0, client.height());
    const std::optional<std::vector<QRect>> rects =
        LayoutPreviewRow(sizes, QSize(client.width(), client.height() - top), viewSizeHeight);
    if (!rects)
        return false;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        const QRect rect = (*rects)[i].translated(0, top);
        if (entry.rect != rect)
            entry.imageValid = false;
        entry.rect = rect;
    }
    m_layoutNeeded = false;
    m_stepsPending = true;
    return true;
}

int CPreviewPages::NextWholeDraw() const
{
    if (m_layoutNeeded)
        return -1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        if (entry.imageValid || entry.failed || !entry.page || entry.rect.isEmpty())
            continue;
        if (entry.state == Complete || (entry.state == Ready && entry.stepsStarted))
            return int(i);
    }
    return -1;
}

void CPreviewPages::MarkDrawn(int entry)
{
    m_entries.at(std::size_t(entry)).imageValid = true;
}

void CPreviewPages::markFailed(Entry& e)
{
    e.failed = true;
    e.imageValid = false;
    e.state = Complete;
}

void CPreviewPages::MarkFailed(int entry)
{
    Entry& e = m_entries.at(std::size_t(entry));
    markFailed(e);
    // A composite whose templates failed throws only the first time it is drawn: its note comes
    // from the page, for every subject that shows it.
    if (auto* composite = dynamic_cast<CCompositePage*>(e.page.get()))
        if (const QString cause = composite->UnusableDesignCause(); !cause.isEmpty())
            noteLeftOut(cause, cause);
}

void CPreviewPages::MarkLeftOut(int entry, const DesignFileException& error)
{
    markFailed(m_entries.at(std::size_t(entry)));
    noteLeftOut(DesignFileErrorInWords(error.message()), error.message());
}

void CPreviewPages::MarkWaitingForDesign(int entry, const QString& note)
{
    markFailed(m_entries.at(std::size_t(entry)));
    m_designsMissing = true;
    if (!m_pageNotes.contains(note)) {
        m_pageNotes << note;
        // The note takes room above the row.
        m_layoutNeeded = true;
    }
}

void CPreviewPages::NotePhotosBeingRead(const QString& folder)
{
    if (folder != std::exchange(m_photosFolder, folder))
        m_photosNote.clear();
    sayPhotos();
}

void CPreviewPages::NotePhotosAwaited(int entry, PhotoWait wait)
{
    awaitPhotos(m_entries.at(std::size_t(entry)), wait);
}

void CPreviewPages::awaitPhotos(Entry& entry, PhotoWait wait)
{
    entry.photos = std::max(entry.photos, wait);
}

bool CPreviewPages::PhotosRead()
{
    // Each read ends with this notice, and a class's photos come in several batches: a page that
    // started over for each would never end (a class larger than the job's picture cache read its
    // first photos again each time). Only what waited is filled or made again.
    for (const auto& [key, wait] : std::exchange(m_keptPhotoWaits, {})) {
        const CPagePtr* kept = m_cache.peek(key);
        if (!kept)
            continue;
        auto* composite = dynamic_cast<CCompositePage*>(kept->get());
        if (wait == PhotoWait::Cells && composite) {
            try {
                composite->ResumeSteps();
            } catch (...) {
                // Its next display meets whatever went wrong.
            }
            continue;
        }
        dropCached(key, *kept);
    }
    bool changed = false;
    for (Entry& entry : m_entries) {
        const PhotoWait wait = std::exchange(entry.photos, PhotoWait::None);
        if (wait == PhotoWait::None)
            continue;
        changed = true;
        auto* composite = dynamic_cast<CCompositePage*>(entry.page.get());
        if (wait == PhotoWait::Cells && composite && !entry.failed) {
            // Its cells filled so far and its picture stay: the steps fill the others, each drawn
            // over the picture, and the page is drawn whole once they end.
            bool resumed = false;
            try {
                resumed = composite->ResumeSteps() || composite->GetCurrentItem() == 0;
            } catch (...) {
                resumed = false;
            }
            if (resumed) {
                entry.state = Waiting;
                m_stepsPending = true;
            }
            continue;
        }
        if (composite)
            if (const CPagePtr* kept = m_cache.peek(entry.key); kept && kept->get() == composite)
                dropCached(entry.key, *kept);
        m_missed.erase(entry.page.get());
        entry.page.reset();
        entry.state = Unfetched;
        entry.failed = false;
        entry.imageValid = false;
        entry.stepsStarted = false;
        m_layoutNeeded = true;
    }
    // The note went with the reads it told of; a page that meets a photo still being read says
    // it again.
    if (!m_photosNote.isEmpty()) {
        m_pageNotes.removeAll(m_photosNote);
        m_photosNote.clear();
        m_layoutNeeded = m_layoutNeeded || m_hasSubject;
        changed = true;
    }
    return changed;
}

void CPreviewPages::dropCached(const QString& key, const CPagePtr& page)
{
    const CPagePtr held = page; // the cache's copy goes below
    if (auto* composite = dynamic_cast<CCompositePage*>(held.get()))
        composite->SetArrangementNotice(nullptr);
    m_missed.erase(held.get());
    m_usedSinceRebuild.erase(key);
    m_keptPhotoWaits.erase(key);
    m_cache.remove(key);
}

bool CPreviewPages::NotePhotosProgress()
{
    return !m_photosNote.isEmpty() && sayPhotos();
}

bool CPreviewPages::sayPhotos()
{
    // The folder the reads wait on now: their look-up goes from one folder to the next, and the
    // one that does not answer is the one to name.
    if (const QString now = ImageFileReadWait::Folder(); !now.isEmpty())
        m_photosFolder = now;
    const QString folder = QDir::toNativeSeparators(m_photosFolder);
    // Slow is not away: a read whose calls return, however slowly, answers; one that has not got
    // on for a while waits on a folder that does not.
    QString note;
    switch (ImageFileReadWait::Answer()) {
    case ShareAnswer::Slowly:
        note = QStringLiteral("The photo folder \"%1\" answers slowly: its photos are being read").arg(folder);
        break;
    case ShareAnswer::NotAnswering: {
        // Each folder the photos wait on that does not answer, the one their look-up is in first.
        const QStringList away = ImageFileReadWait::NotAnswering();
        if (away.size() < 2) {
            note = QStringLiteral("The photo folder \"%1\" does not answer: its photos are shown once it does")
                       .arg(away.isEmpty() ? folder : QDir::toNativeSeparators(away.front()));
            break;
        }
        QStringList named;
        for (const QString& waited : away)
            named << QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(waited));
        const QString last = named.takeLast();
        note = QStringLiteral("The photo folders %1 and %2 do not answer: their photos are shown once they do")
                   .arg(named.join(QStringLiteral(", ")), last);
        break;
    }
    case ShareAnswer::Answering:
        note = QStringLiteral("The photos in \"%1\" are being read").arg(folder);
        break;
    }
    if (note == m_photosNote)
        return false;
    const qsizetype at = m_photosNote.isEmpty() ? -1 : m_pageNotes.indexOf(m_photosNote);
    m_photosNote = note;
    if (m_pageNotes.contains(note)) {
        if (at >= 0)
            m_pageNotes.removeAt(at);
    } else if (at >= 0) {
        m_pageNotes[at] = note;
    } else {
        m_pageNotes << note;
    }
    // The note takes room above the row.
    m_layoutNeeded = true;
    return true;
}

void CPreviewPages::DropImages()
{
    for (Entry& entry : m_entries)
        entry.imageValid = false;
}

std::optional<CPreviewPages::Step> CPreviewPages::IdleStep()
{
    if (!m_stepsPending || IsBlocked() || m_layoutNeeded)
        return std::nullopt;
    // A step never asks the print run's question: a picture whose file is missing leaves its
    // cell empty, and is told of once the step is over.
    PreviewImageFiles files;
    // A photo whose file is read on a thread of its own leaves its cell empty meanwhile; the cell
    // is filled once the pages are told it is read (ImageFilesRead).
    const ImageFileReadWait photos;
    const std::uint64_t photosNotRead = ImageFileReadWait::NotReady();
    const std::optional<Step> step = idleStep();
    if (ImageFileReadWait::NotReady() != photosNotRead)
        NotePhotosBeingRead(ImageFileReadWait::Folder());
    m_imageTexts.append(files.Take());
    tellImageFiles();
    return step;
}

std::optional<CPreviewPages::Step> CPreviewPages::idleStep()
{
    bool waiting = false;
    for (Entry& entry : m_entries) {
        if (entry.state != Waiting)
            continue;
        const std::uint64_t photosNotRead = ImageFileReadWait::NotReady();
        const auto notePhotos = qScopeGuard([&] {
            if (ImageFileReadWait::NotReady() != photosNotRead)
                awaitPhotos(entry, PhotoWait::Page);
        });
        try {
            if (onPage(entry, [&] { return entry.page->CanStartSteps(); }))
                entry.state = Ready;
            else
                waiting = true;
        } catch (...) {
            entry.failed = true;
            entry.state = Complete;
        }
    }
    const std::size_t n = m_entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t index = (m_cursor + i) % n;
        Entry& entry = m_entries[index];
        if (entry.state != Ready)
            continue;
        int item = 0;
        bool stepped = false;
        const std::uint64_t photosNotRead = ImageFileReadWait::NotReady();
        try {
            stepped = onPage(entry, [&] { return entry.page->DoNextStep(&item); });
        } catch (...) {
            entry.failed = true;
        }
        if (ImageFileReadWait::NotReady() != photosNotRead)
            awaitPhotos(entry, PhotoWait::Cells);
        if (!stepped) {
            // Drawn whole once more, now as a finished page.
            entry.state = Complete;
            entry.imageValid = false;
            continue;
        }
        if (item == 0)
            entry.stepsStarted = true;
        // The next visit starts after this page, so pages with work take turns even when others
        // between them have none.
        m_cursor = std::uint32_t((index + 1) % n);
        return Step{int(index), item};
    }
    // An arrangement still running keeps the polling alive: clearing here would leave its page
    // blank until something else laid the row out again.
    m_stepsPending = waiting;
    return std::nullopt;
}
