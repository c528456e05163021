// CVintrel: the controller of the main mode. It keeps what the user chose to output and in which
// order (ticked folders, selected subjects, the subjects' sort, the print queue, the class-wide
// entry kinds, folder headers and subject strips), a map of what prints for each subject, and hands
// the output order out through two walks.
#pragma once

#include "_common/include/ObjectID.h"
#include "foundation/Events.h"
#include "joblists/ItemsSort.h"
#include "vintrel/VintrelJob.h"

#include <QString>

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class VintrelChangeEvent : public Event {};
class VintrelPackageOrderEvent : public Event {};
class VintrelPackageIncludeEvent : public Event {};
class VintrelIncludeSubjectStripsEvent : public Event {};
class VintrelSubjectStripOrderEvent : public Event {};
class VintrelSubjectStripEvent : public Event {};
class VintrelIncludeFolderHeadersEvent : public Event {};
class VintrelFolderHeaderOrderEvent : public Event {};
class VintrelFolderHeaderEvent : public Event {};
class VintrelSubjectsSortEvent : public Event {};
class VintrelFoldersSelectedEvent : public Event {};
class VintrelSubjectsSelectedEvent : public Event {};
class VintrelPackQueueSelectedEvent : public Event {};
// The pack items were rebuilt after the current queue changed (an import, an edited entry).
class VintrelPackItemsEvent : public Event {};
class VintrelStartEvent : public Event {};
class VintrelStopEvent : public Event {};

class CVintrel : public EventSource, public EventSink {
public:
    static constexpr std::uint32_t kNoRecord = UINT32_MAX;

    enum PackageKind : std::int32_t { PackItemKind = 0, CompositeKind = 1, GroupKind = 2 };

    struct SUBJECT_ENTRY {
        QString key;
        std::int32_t copies = 0;
        std::int32_t variant = -1;
        friend bool operator==(const SUBJECT_ENTRY&, const SUBJECT_ENTRY&) = default;
    };
    struct SUBJECT_RECORD {
        std::array<std::vector<SUBJECT_ENTRY>, 3> lists; // by PackageKind
    };
    // What prints for each subject, as GetSubjectMap hands it out.
    using SubjectMap = std::map<CObjectID, SUBJECT_RECORD>;
    // The same as the controller holds it (defined with the controller's code): a map of one
    // node and three lists per subject cost 14 MB for a job of 50,000 subjects.
    struct SubjectTable;

    // The package walk's callback; an answer false stops the walk.
    class PACKAGE_STREAM {
    public:
        virtual ~PACKAGE_STREAM() = default;
        virtual bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant) = 0;
    };

    // One subject's entries as the map held them when they were looked up, for a consumer that
    // asks both how many there are and what they are (one look-up instead of two).
    class SubjectPages {
    public:
        // The Package calls Stream makes.
        std::int32_t Count() const;
        bool Stream(PACKAGE_STREAM& stream) const;
        // Whether Stream leaves an entry out for now: a composite whose design is still being
        // read. The design collection tells when it came (DesignsChange); a walk then has it.
        bool Coming() const;

    private:
        friend class CVintrel;
        // Null for the entries a SubjectOrder hands out: the order holds their table.
        std::shared_ptr<const SubjectTable> m_held;
        // The subject's place in its table; none: no entries.
        const SubjectTable* m_table = nullptr;
        std::uint32_t m_record = 0;
        // Set when the record's variants may still be unknown: who finds them.
        const CVintrel* m_resolver = nullptr;
    };

    // The subjects of one subject walk in output order, with the home folder of each when the
    // walk reports folder changes. A consumer that walks the same order twice (the print run
    // counts, then prints) collects it once.
    struct SubjectOrder {
        CObjectIDList subjects;
        std::vector<QString> homes; // empty when no folder changes are reported
        bool jobLevelTail = false;  // all folders: a closing empty folder and subject
        // Each subject's place in the table (kNoRecord: no entries), found while the subjects
        // were collected, and the table they are in.
        std::vector<std::uint32_t> records;
        std::shared_ptr<const SubjectTable> map;
    };

    // The subject walk's callbacks; any answer false stops the walk.
    class SUBJECT_STREAM {
    public:
        virtual ~SUBJECT_STREAM() = default;
        virtual bool FolderChange(const QString& folderId) = 0;
        virtual bool Subject(const QString& subjectId) = 0;
        // The subject with its entries as the walk found them; by default the call above.
        virtual bool SubjectWithPages(const QString& subjectId, const SubjectPages& pages)
        {
            (void)pages;
            return Subject(subjectId);
        }
    };

    // The class-wide output options (loaded at start, saved at exit).
    struct Options {
        std::array<std::int32_t, 3> packageOrder{0, 1, 2};
        bool includePacks = true;
        bool includeComposites = true;
        bool includeGroups = true;
        bool folderHeaderInclude = false;
        bool folderHeaderAll = false; // kept and edited; no output step reads it
        bool folderHeaderOrder = false; // true: after the folder's subjects
        QString folderHeader;
        bool subjectStripInclude = false;
        bool subjectStripAll = false;
        bool subjectStripOrder = false; // true: after the subject's pages
        QString subjectStrip;
    };

    // Subscribes to the document's events (FileOpenEvent starts, FileClosingEvent stops; queue
    // changes rebuild the pack items).
    CVintrel(EventSource* documentEvents, std::shared_ptr<IVintrelJob> job);
    ~CVintrel() override;
    CVintrel(const CVintrel&) = delete;
    CVintrel& operator=(const CVintrel&) = delete;

    int OnEvent(EventSource* source, Event* event) override;

    // ---- class-wide options ----
    static const Options& GetOptions();
    static void LoadSettings();
    static void SaveSettings();
    // Each changes the option, then fires its event and VintrelChangeEvent on every controller.
    static void SetPackageOrder(const std::array<std::int32_t, 3>& order);
    static void SetPackageInclude(bool packs, bool composites, bool groups);
    static void SetSubjectStripInclude(bool include, bool all);
    static void SetSubjectStripOrder(bool after);
    static void SetSubjectStrip(const QString& design);
    static void SetFolderHeaderInclude(bool include, bool all);
    static void SetFolderHeaderOrder(bool after);
    static void SetFolderHeader(const QString& design);
    static const CItemsSort& GetDefaultSubjectsSort();
    static void SetDefaultSubjectsSort(const CItemsSort& sort);

    // ---- this controller's choices ----
    void SetSubjectsSort(const CItemsSort& sort);
    void SelectAllFolders();
    using FolderSet = std::set<CObjectID>;
    void SelectFolders(const FolderSet& folders);
    void SelectSubjects(const std::vector<QString>& subjects);
    void SelectQueue(const QString& queueId);

    const QString& GetQueueId() const { return m_queueId; }
    const CItemsSort& GetSubjectsSort() const { return m_sort; }
    bool IsAllFolders() const { return m_allFolders; }
    const FolderSet& GetSelectedFolders() const { return m_folders; }
    const std::vector<QString>& GetSelectedSubjects() const { return m_subjects; }
    // A copy of what prints for each subject, every composite entry's variant found (see
    // ResolveVariants).
    SubjectMap GetSubjectMap() const;
    IVintrelJob& GetJob() const { return *m_job; }

    void Rebuild();
    void RebuildPackItems();
    // The composites whose subjects' variants were found without a design they name are found
    // again (the designs changed); the consumers are told (VintrelPackItemsEvent).
    void DecideCompositesAgain();

    // ---- the walks ----
    bool StreamSubjects(SUBJECT_STREAM& stream) const;
    // Without entries: the subjects and their homes alone, for a walk that never asks a
    // subject's entries (the records' look-up costs as much as the rest but the sort).
    SubjectOrder CollectSubjects(bool withEntries = true) const;
    bool StreamSubjects(const SubjectOrder& order, SUBJECT_STREAM& stream) const;
    bool StreamSubjectPages(const QString& subjectId, PACKAGE_STREAM& stream) const;
    bool SubjectHasPages(const QString& subjectId) const;

    SubjectPages FindSubjectPages(const QString& subjectId) const;

private:
    void StartVintrel();
    void StopVintrel();
    void FireWithChange(Event& event);
    // A composite entry's variant (its subject's place among the composite's members when the
    // composite is laid out per subject) needs the members' arrangement order, the one costly
    // part of a composite's members: the map is built from who the composite prints for, and
    // each composite's variants are filled in the first time an entry of it is handed out, for
    // all of its entries in that map at once.
    static constexpr std::int32_t kVariantUnknown = INT32_MIN;
    void ResolveVariants(const SubjectTable& table, std::uint32_t record) const;
    // False when the composite's members are not known yet (a design of it is still being read):
    // its entries stay unresolved for a later walk.
    bool ResolveComposite(const SubjectTable& table, std::uint32_t compositeKey) const;
    template <class E>
    static void FireAll();

    EventSource* m_documentEvents;
    std::shared_ptr<IVintrelJob> m_job;
    CItemsSort m_sort;
    bool m_allFolders = false;
    FolderSet m_folders;
    std::vector<QString> m_subjects;
    QString m_queueId;
    // Replaced, never changed, while a walk holds it: a callback may rebuild the map (a queue
    // edit while printing pumps messages) and the walk goes on over the records it started with.
    std::shared_ptr<SubjectTable> m_map;
    bool m_started = false;
    int m_queueBatch = 0;
};
