// What the output-order controller reads of the open job, as one interface: the document answers
// it in the program, and tests answer it with a job made in code. Composite members come from the
// composite page, which arranges them.
#pragma once

#include "_common/include/ObjectID.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CItemsSort;
class CTheDocument;

class IVintrelJob {
public:
    struct CompositeCopies {
        bool orderDriven = false;  // each member prints as many as its order holds composites
        std::int32_t jobCopies = 0; // copies for the job as a whole
    };
    struct CompositeMembers {
        std::vector<QString> members; // in arrangement order
        bool laidOut = false;
        // A design of the composite is still being read (its folder may be on a share that does
        // not answer): the members are not known yet.
        bool waiting = false;
        // laidOut was decided without a design the composite names (not found or not readable):
        // it is decided again when the designs change.
        bool withoutDesigns = false;
    };
    struct GroupMembers {
        std::vector<std::pair<QString, std::int32_t>> subjects; // subject, copies
        std::int32_t jobCopies = 0;
    };
    struct QueueEntry {
        QString subjectId;
        std::int32_t copies = 0;
    };

    virtual ~IVintrelJob() = default;

    virtual QString GetCurrentQueueId() = 0;
    virtual CObjectIDList GetItemIds() = 0;
    virtual CObjectIDList GetSubjectLinks(const QString& folderId) = 0;
    virtual QString FindSubjectHome(const QString& subjectId) = 0;
    virtual CObjectIDList SortItems(const CObjectIDList& ids, const CItemsSort& sort) = 0;
    // SortItems, with the sorted subjects' home folders (FindSubjectHome of each) in homes: the
    // job's sort may have found them already.
    virtual CObjectIDList SortItemsWithHomes(const CObjectIDList& ids, const CItemsSort& sort,
                                             std::vector<QString>& homes)
    {
        CObjectIDList sorted = SortItems(ids, sort);
        homes.clear();
        homes.reserve(sorted.size());
        for (const QString& subject : sorted)
            homes.push_back(FindSubjectHome(subject));
        return sorted;
    }
    virtual bool HasItem(const QString& subjectId) = 0;

    virtual std::vector<QString> GetCompositeIds() = 0;
    virtual CompositeCopies GetCompositeCopies(const QString& compositeId) = 0;
    virtual CompositeMembers GetCompositeMembers(const QString& compositeId) = 0;
    // The subjects GetCompositeMembers names, in any order: who a composite prints for, without
    // the arrangement order that only its variants need (and whose sort costs the most at a
    // job's open).
    virtual std::vector<QString> GetCompositeMemberSet(const QString& compositeId)
    {
        return GetCompositeMembers(compositeId).members;
    }
    virtual std::int32_t GetOrderedQuantity(const QString& subjectId) = 0;
    virtual CObjectIDList GetGroupIds() = 0;
    virtual GroupMembers CollectGroupMembers(const QString& groupId) = 0;

    // One entry of a queue with what the pack items read of it.
    struct QueueEntryRecord {
        QString entryId;
        QString subjectId; // empty for an image-set entry
        std::int32_t copies = 0;
        bool flag0 = false; // IsQueueEntryFlag0
    };

    // The queue's entries in its order (an unknown queue is created empty).
    virtual std::vector<QString> GetQueueEntries(const QString& queueId) = 0;
    // GetQueueEntries with IsQueueEntryFlag0 and GetQueueEntry of each, every entry looked up by
    // its id: what ViewQueueEntryRecords reads unless the job hands out the texts it holds.
    virtual std::vector<QueueEntryRecord> GetQueueEntryRecords(const QString& queueId)
    {
        std::vector<QueueEntryRecord> records;
        for (QString& entry : GetQueueEntries(queueId)) {
            const QueueEntry read = GetQueueEntry(entry);
            const bool flag0 = IsQueueEntryFlag0(entry);
            records.push_back({std::move(entry), read.subjectId, read.copies, flag0});
        }
        return records;
    }
    // An entry as GetQueueEntryRecords reads it, its texts where they are held.
    struct QueueEntryView {
        const QString* entryId;
        const QString* subjectId;
        std::int32_t copies;
        bool flag0;
    };
    // GetQueueEntryRecords without copying the entries' texts: a job that holds its queues hands
    // out where the texts are, valid until the queue changes; by default the records are read
    // into `held`, which must outlive the views.
    virtual std::vector<QueueEntryView> ViewQueueEntryRecords(const QString& queueId, std::vector<QueueEntryRecord>& held)
    {
        held = GetQueueEntryRecords(queueId);
        std::vector<QueueEntryView> views;
        views.reserve(held.size());
        for (const QueueEntryRecord& record : held)
            views.push_back({&record.entryId, &record.subjectId, record.copies, record.flag0});
        return views;
    }
    virtual bool IsQueueEntryFlag0(const QString& entryId) = 0;
    virtual QueueEntry GetQueueEntry(const QString& entryId) = 0;
    virtual int CompareQueueEntries(const QString& a, const QString& b) = 0;

    // Names the Print dialog lists the entries by.
    virtual QString GetQueueEntryPackName(const QString& entryId) = 0;
    virtual QString GetCompositeName(const QString& compositeId) = 0;
    virtual QString GetGroupFolderName(const QString& groupId) = 0;
};

// The members of a composite as its page arranges them.
using CompositeMembersSource = std::function<IVintrelJob::CompositeMembers(const QString& compositeId)>;

// Each composite's members as a composite page of it arranges them: the page's subjects in
// arrangement order, laid out when it has one variant per subject. A page that cannot be built
// (a design missing) still names its subjects; it is then not laid out.
CompositeMembersSource CompositePageMembers(CTheDocument& document);

// The job of the document as the program reads it: composite members from the composite pages.
std::shared_ptr<IVintrelJob> MakeDocumentVintrelJob(CTheDocument& document);
// The same with composite members from elsewhere (none when `members` is empty).
std::shared_ptr<IVintrelJob> MakeDocumentVintrelJob(CTheDocument& document, CompositeMembersSource members);
