// The print queues of the open job as the document holds them: the queue records, one entry list
// per queue, which queue holds each entry, the current queue and pack set, and the queue sort;
// adding entries, looking them up and ordering them. The queues are read from the job file and
// never written back: what is added lasts for the session and does not mark the job modified.
#pragma once

#include "orders/QueueList.h"
#include "orders/QueueSort.h"
#include "orders/Queues.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class CPacks;
class EventSource;

// An entry as the output walk sees it: kind 0 a pack item, 1 an image set (a collage).
struct QueueOutputRecord {
    enum Kind : std::int32_t { PackItem = 0, ImageSet = 1 };
    std::int32_t kind = PackItem;
    QString itemId;
    CObjectIDList linkedIds;
    std::uint64_t stamp = 0;
    QString customer;
    QString pose;
    PackCopies packCopies;
};

// What the queue order needs of the rest of the program.
class QueueCompareContext {
public:
    virtual ~QueueCompareContext() = default;
    // The document's item compare over the sort's keys; extra answers keys of kind 256 and above.
    virtual int CompareItems(const QString& a, const QString& b, const CItemsSort& sort, CItemsSort::ExtraCmp* extra) = 0;
    // The description, size code or price code (CQueueSort::DescriptionKey, SizeCodeKey,
    // PriceCodeKey) of a pack layout design; empty when there is no such layout.
    virtual QString LayoutText(const QString& layoutId, int queueKey) = 0;
};

// How an add treats the copies of an entry that is already there.
enum class QueueCopies { Replace, Add };

class CPrintQueues {
public:
    // Events are fired on the document's source.
    explicit CPrintQueues(EventSource& events) : m_events(events) {}
    CPrintQueues(const CPrintQueues&) = delete;
    CPrintQueues& operator=(const CPrintQueues&) = delete;

    CQueues& GetQueues() { return m_queues; }
    const CQueues& GetQueues() const { return m_queues; }
    // The list of the queue, created empty when the id has none.
    CQueueList& GetQueueList(const QString& queueId);
    // CMyException E_INVALIDARG when the id is no queue.
    const QueueRecord& FindQueue(const QString& queueId) const { return m_queues.Find(queueId); }

    const QString& GetCurrentQueueId() const { return m_currentQueueId; }
    void SetCurrentQueueId(const QString& id) { m_currentQueueId = id; }
    const QString& GetCurrentPackSetId() const { return m_currentPackSetId; }
    void SetCurrentPackSetId(const QString& id) { m_currentPackSetId = id; }
    CQueueSort& GetQueueSort() { return m_sort; }
    const CQueueSort& GetQueueSort() const { return m_sort; }
    // The flag byte of the queue section; kept, not interpreted.
    std::uint8_t GetListFlag() const { return m_listFlag; }
    void SetListFlag(std::uint8_t flag) { m_listFlag = flag; }

    // Adds the copies to (or sets them on) every entry of the item with the same customer, pose,
    // layout and plate; when there is none, appends a new pack entry. Returns the keys touched.
    std::vector<QString> AddQueueEntry(const QString& queueId, const QString& itemId, const QString& customer,
                                       const QString& pose, const QString& layoutId, const QString& plateId,
                                       std::int32_t copies, QueueCopies mode);
    // Always appends a new image-set entry; returns its key.
    QString AddQueueImagesEntry(const QString& queueId, const CObjectIDList& imageIds, const QString& customer,
                                const QString& pose, const QString& layoutId, const QString& plateId,
                                std::int32_t copies);

    std::vector<QueueEntry> GetQueueEntries(const QString& queueId);
    // CMyException E_INVALIDARG when the key is in no list.
    QueueOutputRecord GetQueueEntry(const QString& key);
    // Empty when the key is in no list. A key in the lists of two queues is the one filed last.
    QString GetQueueOfEntry(const QString& key) const;
    bool IsQueueEntryFlag0(const QString& key);
    bool IsQueueEntryFlag1(const QString& key);
    // The description of the entry's layout in the catalog, else "unknown layout".
    QString GetQueueEntryPackName(const QString& key, const CPacks& packs);

    // -1, 0 or 1: the queue order under the queue sort.
    int CompareQueueEntries(const QString& a, const QString& b, QueueCompareContext& context);

    // Appends {new id, "[default]", no pack set}; returns the new id.
    QString AddDefaultQueue();
    // After a job was created or opened: a job without queues gets the default queue; a current
    // queue id that names no queue falls back to the first queue. The current pack set becomes
    // the current queue's default pack set.
    void SelectCurrentQueue();

    // Records which queue holds every entry of the queue's list.
    void RegisterEntries(const QString& queueId);

    void FireQueueKeyEvent(int character, std::uint8_t shiftDown, int flag);
    // The document's event source, on which every queue event is fired.
    EventSource& Events() { return m_events; }

    // True when entries were added or changed in this session: the job file does not keep them.
    bool HasSessionChanges() const { return m_sessionChanges; }
    // Tells the user that the session's queue changes are not saved with the job, when there
    // are any, and asks whether the job may close; the document asks it before anything of the
    // job closes. False when the user cancelled.
    bool ConfirmUnsavedQueueChanges() const;

    // Empties the queue state: records, lists, owners, sort order, current queue and pack set.
    // The section's flag byte stays.
    void Clear();

private:
    QueueOutputRecord OutputRecord(const QueueEntry& entry) const;
    const QueueEntry& EntryOf(const QString& key);

    EventSource& m_events;
    CQueues m_queues;
    std::map<QString, CQueueList> m_lists;
    // The queues whose entries are filed, the last filed last: which queue holds an entry is
    // asked of their lists from the end, instead of a table of every entry's key (3 MB for a
    // 50,000-entry queue).
    std::vector<QString> m_filedQueues;
    void fileQueue(const QString& queueId, bool again);
    QString m_currentQueueId;
    QString m_currentPackSetId;
    CQueueSort m_sort;
    std::uint8_t m_listFlag = 0;
    bool m_sessionChanges = false;
};

// The message shown when the session's queue changes are about to be lost.
QString UnsavedQueueChangesText();

// Adds the queue texts to the string table ("unknown layout", "[default]", ...).
void RegisterQueueStrings();
