// The Print command: the Print dialog, then one run that counts the pages of the output order,
// opens the back-end, builds each page, shows it in the progress dialog and hands it over, and
// cleans up whatever happened. CVintrelPrint is the run; it keeps the last few composite and group
// pages, which are costly to build and often print for several subjects in a row.
#pragma once

#include "_common/include/LruCache.h"
#include "pages/Page.h"
#include "vintrel/Vintrel.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CPrintTo;
class CTheDocument;
class IPrintProgress;
namespace vekImage {
class DecodeAhead;
class JpegCheckAhead;
}

// The page kinds the run builds; the program gives the real ones, tests pages made in code.
class IPrintPageFactory {
public:
    virtual ~IPrintPageFactory() = default;
    virtual std::unique_ptr<CPage> MakePackItem(const QString& entryId) = 0;
    virtual std::shared_ptr<CPage> MakeComposite(const QString& compositeId) = 0;
    virtual std::shared_ptr<CPage> MakeGroup(const QString& groupId) = 0;
    virtual std::unique_ptr<CPage> MakeFolderHeader(const QString& folderId, const QString& design) = 0;
    virtual std::unique_ptr<CPage> MakeSubjectStrip(const QString& subjectId, const QString& design) = 0;
};

// The ordinal of an entry within the subject → its copies (the Print dialog's chosen pages).
using PrintSelection = std::map<std::int32_t, std::int32_t>;

// The windows a run reaches: the shell and the print dialogs implement it; tests script it.
class IPrintHost {
public:
    virtual ~IPrintHost() = default;
    virtual bool IsMainWindowEnabled() = 0;
    virtual void SetMainWindowEnabled(bool enabled) = 0;
    // The Print dialog: true when it ended with OK, the selection filled.
    virtual bool RunPrintDialog(CTheDocument* document, CVintrel& controller, PrintSelection& selection) = 0;
    // The progress dialog, shown and painted; destroyed with the pointer.
    virtual std::unique_ptr<IPrintProgress> CreateProgressDialog() = 0;
    virtual void RunPrintSetupDialog() = 0;
};

class CVintrelPrint {
public:
    static constexpr int kDefaultCacheLimit = 3;
    // The least time between two pages the progress shows and paints at once, the first always
    // shown: a preview and a repaint of every page would cost the run about as much as printing
    // it. Every page still names itself, painted when the run pumps.
    static int s_previewIntervalMs;

    CVintrelPrint(CTheDocument* document, CVintrel& controller, const PrintSelection* selection,
                  IPrintProgress* progress, CPrintTo& target, IPrintPageFactory& pages);
    ~CVintrelPrint();
    CVintrelPrint(const CVintrelPrint&) = delete;
    CVintrelPrint& operator=(const CVintrelPrint&) = delete;

    int CountPages();
    bool PrintPages();
    bool Walk();

    // -1: no limit.
    void SetCacheLimit(int limit);
    const LruCache<QString, CPagePtr>& GetPageCache() const { return m_cache; }
    int GetPageCount() const { return m_pageCount; }

private:
    struct PRINT_SUBJECT_STM final : CVintrel::SUBJECT_STREAM {
        explicit PRINT_SUBJECT_STM(CVintrelPrint& run) : run(run) {}
        bool FolderChange(const QString& folderId) override { return run.OnFolderChange(folderId); }
        bool Subject(const QString& subjectId) override { return run.OnSubject(subjectId, nullptr); }
        bool SubjectWithPages(const QString& subjectId, const CVintrel::SubjectPages& pages) override
        {
            return run.OnSubject(subjectId, &pages);
        }
        CVintrelPrint& run;
    };
    struct PRINT_PACKAGE_STM final : CVintrel::PACKAGE_STREAM {
        explicit PRINT_PACKAGE_STM(CVintrelPrint& run) : run(run) {}
        bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant) override
        {
            return run.OnPackage(kind, key, copies, variant);
        }
        CVintrelPrint& run;
    };

    bool OnFolderChange(const QString& folderId);
    // `collected`: the subject's entries as the collected order found them; null to look them up.
    bool OnSubject(const QString& subjectId, const CVintrel::SubjectPages* collected);
    bool OnPackage(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant);
    bool PrintFolderHeader(const QString& folderId);
    bool PrintSubjectStrip(const QString& subjectId);
    // Names the page in the progress (showing it with `preview`), pumps, sets the draft switch
    // and hands the page over unless aborted.
    bool OutputPage(CPage& page, int copies, bool drafts, bool preview);
    // Whether the progress shows the next page: its last one is old enough.
    bool PreviewDue() const;
    // Reads what the page needs of its designs before it is shown or handed over.
    static void readyPage(CPage& page);
    // Before a page is shown and handed over: the pictures its print image loads are read and
    // checked on threads of their own, and the rest of its preview's parts (when `previewLeft`)
    // done one by one, while this thread keeps the windows answering; false when the user aborted
    // meanwhile. A class photo's camera-size photos took seconds here, the Printing dialog frozen.
    bool ReadyPictures(CPage& page, bool drafts, bool previewLeft);
    // The next part of the page's preparation, its draft decoded on a thread first when that part
    // would decode one from its file here (a camera's PNG: seconds with Abort unheard); `more`
    // tells whether parts remain. False when the user aborted meanwhile.
    bool PrepareNextPart(CPage& page, bool& more);
    // Before a page that loads its own picture as it is drawn (a pack's photo, a group's) is
    // shown (`drafts`: its preview's draft, or the draft a run of drafts prints) or handed over:
    // when that load would decode a photo whole (a draft made from its file, a PNG, a CMYK JPEG),
    // the photo is decoded on a thread while this thread keeps the windows answering, and the
    // load takes it. False when the user aborted meanwhile.
    bool DecodeDrawnPictureAhead(CPage& page, bool drafts);
    // Has the file decoded on the decoding thread with the options its load will use, the
    // windows answering meanwhile; false when the user aborted.
    bool DecodeOnThread(const QString& path, std::int64_t draftBytes);
    // Before the page of printed entry `ordinal` prints (`compositeKey` when it is a class
    // photo): the back-end starts what it can of the next entry's page, when that is another
    // class photo printed from drafts, while this one prints.
    void PrefetchAfter(std::int32_t ordinal, const QString& compositeKey);

    // An entry the counting pass met, for the printing pass to look one ahead.
    struct PlannedEntry {
        std::int32_t kind = 0;
        QString key;
        std::int32_t variant = 0;
    };

    CTheDocument* m_document;
    CVintrel& m_controller;
    const PrintSelection* m_selection;
    IPrintProgress* m_progress;
    // Since the progress last showed a page.
    QElapsedTimer m_sincePreview;
    CPrintTo& m_target;
    IPrintPageFactory& m_pages;
    // Reads the pages' picture files ahead for their loads; the process's one while the run lives.
    std::unique_ptr<vekImage::JpegCheckAhead> m_pictureReader;
    // Decodes, one at a time, the pictures whose loads would decode them whole (a PNG, a CMYK
    // JPEG) while this thread keeps the windows answering.
    std::unique_ptr<vekImage::DecodeAhead> m_pictureDecoder;
    bool m_selectionMode = false;
    bool m_counting = false;
    int m_pageCount = 0;
    int m_pageIndex = 0;
    int m_entryOrdinal = -1;
    LruCache<QString, CPagePtr> m_cache;
    // The entries of the counting pass that print, in order; m_planned[i] is the i-th printed.
    std::vector<PlannedEntry> m_planned;
    std::int32_t m_printedEntries = 0;
    QString m_currentFolder;
    // The subjects in output order with their entries, collected by the first pass and walked
    // again by the second, so that the pages printed are the pages counted (the order holds the
    // records it found, whatever the controller's map becomes meanwhile) and the job's sort and
    // the subjects' look-ups run once a run.
    std::optional<CVintrel::SubjectOrder> m_subjectOrder;
    PRINT_SUBJECT_STM m_subjectStream{*this};
    PRINT_PACKAGE_STM m_packageStream{*this};
};

// The result code a failure thrown into the run is kept with: a component's HRESULT, 14 when
// memory ran out, else E_FAIL.
HRESULT ExceptionCode(std::exception_ptr error);

// What the Printing dialog says while the run waits for a photo looked up or read in `folder`
// (`file`, when known, the photo's): on a share, that the run waits for it to answer; on a local
// disk, that the photo is being read.
QString WaitingForPhotoFolderText(const QString& folder, const QString& file);
// What it says while the run waits for a graphic (a logo, a signature) looked up or read there.
QString WaitingForGraphicFolderText(const QString& folder, const QString& file);
// What it says while the run waits for a picture the job file keeps (`file`, the job's), read there.
QString WaitingForJobFolderText(const QString& folder, const QString& file);

// The Print command (32822). True when every page was handed over and the job finished.
bool OnFilePrint(CTheDocument* document, CVintrel& controller, IPrintHost& host, IPrintPageFactory& pages);
// The Print setup command (32823).
void OnFilePrintSetup(IPrintHost& host);
