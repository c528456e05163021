// The page preview of the main mode without its window: the row of pages that one selected
// subject prints, its layout, the composite pages kept across displays, and the order in which
// pages are fetched, drawn whole and built step by step. The window only feeds it turns of the
// event loop and idle notifications and copies what is drawn, so no page is built inside a paint.
#pragma once

#include "_common/include/LruCache.h"
#include "foundation/VekFrame.h"
#include "pages/Page.h"

#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class CVintrel;
class DesignFileException;

// The row of pages in client pixels: pages left to right with a quarter inch between them and
// half an inch at each end, centred on the client's middle line, scaled to fit the client width
// and at most `viewSizeHeight` inches to the client height (a taller page overflows and is
// clipped). Nothing (no value) for a client of zero area.
std::optional<std::vector<QRect>> LayoutPreviewRow(const std::vector<QSizeF>& pageInches, QSize client,
                                                   double viewSizeHeight);

// "ViewSizeHeight" as the layout uses it: 11 inches when it is not a positive number.
double PreviewViewSizeHeight(double stored);

// Builds the preview's pages.
class IPreviewPageFactory {
public:
    virtual ~IPreviewPageFactory() = default;
    // A new page of the kind (0 pack item, 1 composite, 2 group) for the key; null for another
    // kind. May throw: the entry then stays a blank sheet.
    virtual CPagePtr MakePage(std::int32_t kind, const QString& key) = 0;
};

class CPreviewPages {
public:
    enum State : std::int32_t { Unfetched = 0, Waiting = 1, Ready = 2, Complete = 3 };
    // What a page that met a photo still being read needs once it is read: its empty cells
    // filled by more steps (a composite's), or the page made again (the photo decided its shape or
    // is part of its picture).
    enum class PhotoWait : std::int32_t { None, Cells, Page };

    struct Entry {
        std::int32_t kind = 0;
        QString key;
        std::int32_t variant = -1; // -1: the page keeps its variant
        vekImage::TVekSize frame{vekImage::VekUnitInch, 1.0, 1.0, 0.0};
        QRect rect;
        State state = Unfetched;
        CPagePtr page;
        bool failed = false;       // building, sizing or drawing threw: a blank sheet stays
        bool imageValid = false;   // the window holds a picture of the page at `rect`
        bool stepsStarted = false; // step 0 drew the page: later steps draw over it
        PhotoWait photos = PhotoWait::None;
    };

    // What one idle step asks the window to draw: item `item` of entry `entry` (0: the whole
    // page, over a fresh picture), or, with `finished`, the entry's last picture is stale.
    struct Step {
        int entry = -1;
        int item = 0;
        bool finished = false;
    };

    explicit CPreviewPages(IPreviewPageFactory& factory);
    ~CPreviewPages();
    CPreviewPages(const CPreviewPages&) = delete;
    CPreviewPages& operator=(const CPreviewPages&) = delete;

    // True while nothing may run (a print run, a disabled window).
    void SetBlockedCheck(std::function<bool()> blocked) { m_blocked = std::move(blocked); }
    bool IsBlocked() const { return m_blocked && m_blocked(); }
    // Called when a composite's arrangement finished and steps may start (queued, on this thread).
    void SetReadyNotice(std::function<void()> notice) { m_readyNotice = std::move(notice); }
    // Handed the texts of the picture files a fetch or a step found missing or unreadable (the
    // pages show them as missing and never ask); without one they are told at once, each once a
    // session.
    void SetImageFileNotice(std::function<void(const QStringList&)> notice) { m_imageFileNotice = std::move(notice); }

    // The selected subject's entries in walk order; false (and no entries) unless exactly one
    // subject is selected. The empty key is a subject like any other: it stands for the job-level
    // entries. Composite pages not used since the previous rebuild are let go.
    bool Rebuild(const CVintrel& controller);
    // No entries, no composite pages, no subject.
    void Clear();
    // The pages shown and kept are built again at the next rebuild (their templates changed).
    void DropPages();

    // Whether a subject is shown; its key may be empty (the job-level entries).
    bool HasSubject() const { return m_hasSubject; }
    const QString& SubjectKey() const { return m_subject; }
    const std::vector<Entry>& Entries() const { return m_entries; }
    const LruCache<QString, CPagePtr>& Cache() const { return m_cache; }

    // ---- the event-loop turns: one page fetch, the layout, or one whole-page draw each ----
    enum class Work { None, Fetch, Layout, Draw };
    Work NextWork() const;
    // Fetches the first entry without its page; false when there is none.
    bool FetchNext();
    bool NeedsLayout() const { return m_layoutNeeded; }
    bool AllFetched() const;
    void InvalidateLayout() { m_layoutNeeded = true; }
    // Lays the row out once every page is fetched, in the client below `top` (a note above the
    // row); false (nothing changed) for a zero client.
    bool Layout(QSize client, double viewSizeHeight, int top = 0);
    // The first entry whose picture is to be drawn whole now, -1 when none.
    int NextWholeDraw() const;
    // The window drew the entry's picture (or failed to: the blank sheet stays).
    void MarkDrawn(int entry);
    void MarkFailed(int entry);
    // Drawing the entry met a design file that cannot be read: the sheet stays blank and the note
    // names the file, as it does for a page left out when fetched.
    void MarkLeftOut(int entry, const DesignFileException& error);
    // Drawing the entry met a design still being read (its folder does not answer): the sheet
    // stays blank, the note says why, and the row waits for designs.
    void MarkWaitingForDesign(int entry, const QString& note);
    // A page drew without photos still being read (its folder perhaps on a share that does not
    // answer): the note says so until the pages are told they are read (ImageFilesRead).
    void NotePhotosBeingRead(const QString& folder);
    // The entry's page met a photo still being read: it waits for the photos as `wait` says.
    void NotePhotosAwaited(int entry, PhotoWait wait);
    // The photos asked for were read (ImageFilesRead): the pages that waited for them, shown or
    // kept, fill their empty cells or are made again; every other page stays as it is drawn. True
    // when an entry of the row changed.
    bool PhotosRead();
    // That note said again as the reads get on: a folder whose calls return, if slowly, is said to
    // answer slowly. True when it changed (the row is laid out again below it).
    bool NotePhotosProgress();
    // Pictures are stale (the colour settings changed): each is drawn again.
    void DropImages();

    // ---- pictures drawn missing ----
    // The entry's page drew without these pictures (by key, with their files' state then).
    void NoteMissedImages(int entry, std::map<QString, QString> missed);
    // Lets go of the pages, shown or kept, that drew without a picture whose file has come back or
    // changed since: the next rebuild builds them again. True when a page of the row shown is
    // one of them (the row is to be built again).
    bool DropPagesOfReturnedFiles();
    bool HasMissedImages() const { return !m_missed.empty(); }

    // Why pages of the row are left out (a template not found, unreadable or of no size), one
    // sentence each, in row order.
    const QStringList& PageNotes() const { return m_pageNotes; }
    // Whether a page of the row was left out for its template: the design folders are worth
    // another look (a share mounted since, a file put right).
    bool WaitsForDesigns() const { return m_designsMissing; }

    // ---- idle notifications: one composite step each ----
    bool HasStepsPending() const { return m_stepsPending; }
    // One step of one composite, starting at the rotating cursor; nothing while blocked.
    std::optional<Step> IdleStep();

private:
    CPagePtr fetch(Entry& entry);
    bool fetchNext();
    std::optional<Step> idleStep();
    void tellImageFiles();
    // Runs work on the entry's page, noting the pictures it met missing.
    template <class F>
    auto onPage(Entry& entry, F&& work) -> decltype(work());
    void noteMissed(const CPage* page, std::map<QString, QString> missed);
    void watchArrangement(const CPagePtr& page);
    void markFailed(Entry& entry);
    // A page left out for a design: the note, logged once until the designs change.
    void noteLeftOut(const QString& note, const QString& logged);
    void forgetNotices();
    bool sayPhotos();
    void awaitPhotos(Entry& entry, PhotoWait wait);
    // Lets go of a composite kept in the cache.
    void dropCached(const QString& key, const CPagePtr& page);

    IPreviewPageFactory& m_factory;
    std::function<bool()> m_blocked;
    std::function<void()> m_readyNotice;
    std::function<void(const QStringList&)> m_imageFileNotice;
    // Composite pages only: ids come from the job file and repeat across kinds.
    LruCache<QString, CPagePtr> m_cache{LruCache<QString, CPagePtr>::unlimited};
    std::set<QString> m_usedSinceRebuild;
    // What the composites kept but not shown wait for, by key (see PhotoWait).
    std::map<QString, PhotoWait> m_keptPhotoWaits;
    QString m_subject;
    bool m_hasSubject = false;
    std::vector<Entry> m_entries;
    bool m_layoutNeeded = true;
    bool m_stepsPending = false;
    std::uint32_t m_cursor = 0;
    // Pages that drew without some pictures, with the state of those pictures' files then.
    struct Missed {
        CTheDocument* document = nullptr;
        std::map<QString, QString> files;
    };
    std::map<const CPage*, Missed> m_missed;
    QStringList m_imageTexts; // met by the work under way, told at its end
    QStringList m_pageNotes;
    std::set<QString> m_leftOutLogged; // the pages left out that the log named
    QString m_photosFolder, m_photosNote; // the note on photos being read, among m_pageNotes
    bool m_designsMissing = false;
};
