/*
 * Holds the entry lists of a job's print queues, adds to them, finds entries by key and puts them
 * in order. A list comes into being when its queue id is first asked for, but look-ups by key
 * search just the queues that have been filed, newest filing first. A list that is filled directly
 * therefore has to be registered before its entries can be found. An add changes the list, files
 * the queue if the entry is new, raises the session flag and fires an event. The question asked
 * before a job closes depends on that flag.
 */
#include "orders/PrintQueues.h"

#include "details/DetailsFields.h"
#include "foundation/Events.h"
#include "orders/Packs.h"
#include "orders/QueueEvents.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <algorithm>

namespace {

constexpr int kUnknownLayoutString = 836;

// QString::compare promises only the sign of its result, so results are reduced to -1, 0 or 1
// before they are returned.
int sign(int value) { return (value > 0) - (value < 0); }

// Needs nothing but operator<, and avoids subtraction, which would wrap for the unsigned 64-bit
// stamps.
template <class T>
int compareValues(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareIds(const CObjectID& a, const CObjectID& b) { return sign(CObjectID::Compare(a.text(), b.text())); }

int compareBytes(const QString& a, const QString& b) { return sign(QString::compare(a, b, Qt::CaseSensitive)); }

// Answers the five queue keys for the two entries being compared.
class QueueCmp : public CItemsSort::ExtraCmp {
public:
    QueueCmp(const QueueOutputRecord& a, bool aPrinted, const QueueOutputRecord& b, bool bPrinted,
             QueueCompareContext& context)
        : m_a(a), m_b(b), m_aPrinted(aPrinted), m_bPrinted(bPrinted), m_context(context)
    {
    }

    // The two item texts are ignored: the answer comes from the records given to the constructor.
    // Two entries of one item can thus still differ by layout text, time or printed state. A key
    // that is none of these counts as equal and leaves the decision to the next key.
    int Compare(const QString&, const QString&, std::int32_t, const QString& key) override
    {
        switch (CQueueSort::FindFieldKey(key)) {
        case CQueueSort::DescriptionKey:
        case CQueueSort::SizeCodeKey:
        case CQueueSort::PriceCodeKey: {
            const int which = CQueueSort::FindFieldKey(key);
            // A layout that does not exist gives an empty text, which sorts before any other text.
            const QString a = m_context.LayoutText(m_a.packCopies.layoutId.text(), which);
            const QString b = m_context.LayoutText(m_b.packCopies.layoutId.text(), which);
            return sign(QString::compare(a, b, Qt::CaseInsensitive));
        }
        case CQueueSort::TimeKey:
            return compareValues(m_a.stamp, m_b.stamp);
        // As 0 and 1, so entries not yet printed come before printed ones.
        case CQueueSort::PrintedKey:
            return compareValues(int(m_aPrinted), int(m_bPrinted));
        default:
            return 0;
        }
    }

private:
    // References to the caller's records: the comparer may live no longer than the
    // CompareQueueEntries call that made it.
    const QueueOutputRecord& m_a;
    const QueueOutputRecord& m_b;
    bool m_aPrinted;
    bool m_bPrinted;
    QueueCompareContext& m_context;
};

} // namespace

void RegisterQueueStrings() { ui::addStrings({{kUnknownLayoutString, "unknown layout"}}); }

QString UnsavedQueueChangesText()
{
    return QStringLiteral("The print queues were changed in this session. Queue changes are not saved with the "
                          "job: they are lost when the job closes.");
}

// Creating a list here does not file the queue, so look-ups by key pass it over until then. The
// reference stays good while other queues are added, because std::map does not move its elements,
// but Clear ends it.
CQueueList& CPrintQueues::GetQueueList(const QString& queueId) { return m_lists[queueId]; }

std::vector<QString> CPrintQueues::AddQueueEntry(const QString& queueId, const QString& itemId,
                                                 const QString& customer, const QString& pose,
                                                 const QString& layoutId, const QString& plateId,
                                                 std::int32_t copies, QueueCopies mode)
{
    CQueueList& list = GetQueueList(queueId);
    std::vector<QString> touched;
    // Does not stop at the first match: if several entries agree in all fields compared below,
    // each gets the copies and its own event.
    for (const QString& key : list.FindByItem(itemId)) {
        const QueueEntry& entry = list.GetEntry(key);
        // Time and printed state play no part in the match.
        if (entry.kind != QueuePackEntry || entry.customer != customer || entry.pose != pose
            || entry.packCopies.layoutId.text() != layoutId || entry.packCopies.plateId.text() != plateId)
            continue;
        // In Replace mode the short-circuit skips the addition and this value stands. In Add mode
        // a sum that is too large is held at the top: 2,147,483,600 copies plus 100 become
        // 2,147,483,647.
        std::int32_t newCopies = copies;
        if (mode == QueueCopies::Add && __builtin_add_overflow(entry.packCopies.copies, copies, &newCopies))
            newCopies = INT32_MAX;
        list.SetCopies(key, newCopies);
        m_sessionChanges = true;
        touched.push_back(key);
        // Fired after the copies are set, so a handler that reads the entry finds the new number.
        QueueChangeEvent event(queueId, key);
        m_events.Fire(&event);
    }
    if (!touched.empty())
        return touched;

    QueueEntry entry;
    entry.key = CObjectID(NewGuidString());
    entry.kind = QueuePackEntry;
    entry.itemId = CObjectID(itemId);
    entry.stamp = NextQueueStamp();
    entry.customer = customer;
    entry.pose = pose;
    entry.packCopies.layoutId = CObjectID(layoutId);
    entry.packCopies.plateId = CObjectID(plateId);
    entry.packCopies.copies = copies;
    list.Add(entry);
    // The key is new: no other queue holds it, whatever their order.
    fileQueue(queueId, false);
    m_sessionChanges = true;
    // The entry is in its list and the queue is filed by now, so a handler can look the key up at
    // once.
    QueueAddEvent event(queueId, entry.key.text());
    m_events.Fire(&event);
    return {entry.key.text()};
}

QString CPrintQueues::AddQueueImagesEntry(const QString& queueId, const CObjectIDList& imageIds,
                                          const QString& customer, const QString& pose, const QString& layoutId,
                                          const QString& plateId, std::int32_t copies)
{
    QueueEntry entry;
    entry.key = CObjectID(NewGuidString());
    entry.kind = QueueImagesEntry;
    // No item id is set: an image set is known by its linked images. Nor is an equal entry
    // searched for, so adding the same images twice gives two entries.
    entry.linkedIds = imageIds;
    entry.stamp = NextQueueStamp();
    entry.customer = customer;
    entry.pose = pose;
    entry.packCopies.layoutId = CObjectID(layoutId);
    entry.packCopies.plateId = CObjectID(plateId);
    entry.packCopies.copies = copies;
    GetQueueList(queueId).Add(entry);
    // The key is new: no other queue holds it, whatever their order.
    fileQueue(queueId, false);
    m_sessionChanges = true;
    QueueAddEvent event(queueId, entry.key.text());
    m_events.Fire(&event);
    return entry.key.text();
}

std::vector<QueueEntry> CPrintQueues::GetQueueEntries(const QString& queueId)
{
    return GetQueueList(queueId).GetEntries();
}

const QueueEntry& CPrintQueues::EntryOf(const QString& key)
{
    // One look-up in the list that holds the key, as GetQueueOfEntry finds it.
    for (auto it = m_filedQueues.rbegin(); it != m_filedQueues.rend(); ++it) {
        const auto list = m_lists.find(*it);
        if (list == m_lists.end())
            continue;
        if (const QueueEntry* entry = list->second.FindEntry(key))
            return *entry;
    }
    // Reached when no filed list holds the key. The list of the empty queue id is asked last, and
    // created if need be, which is why this method is not const. The exception promised for a key
    // that is in no list has to come from this GetEntry.
    return GetQueueList(QString()).GetEntry(key);
}

// Fills just the fields that belong to the kind. An image set's record has no item id and its pose
// stays empty, even if the entry itself stores one.
QueueOutputRecord CPrintQueues::OutputRecord(const QueueEntry& entry) const
{
    QueueOutputRecord record;
    record.stamp = entry.stamp;
    record.customer = entry.customer;
    record.packCopies = entry.packCopies;
    if (entry.kind == QueueImagesEntry) {
        record.kind = QueueOutputRecord::ImageSet;
        record.linkedIds = entry.linkedIds;
    } else {
        record.kind = QueueOutputRecord::PackItem;
        record.itemId = entry.itemId.text();
        record.pose = entry.pose;
    }
    return record;
}

QueueOutputRecord CPrintQueues::GetQueueEntry(const QString& key) { return OutputRecord(EntryOf(key)); }

bool CPrintQueues::IsQueueEntryFlag0(const QString& key) { return EntryOf(key).IsLeftOut(); }

bool CPrintQueues::IsQueueEntryFlag1(const QString& key) { return EntryOf(key).IsPrinted(); }

QString CPrintQueues::GetQueueEntryPackName(const QString& key, const CPacks& packs)
{
    // An entry without a layout, or whose layout has left the catalog, falls through to the
    // replacement text.
    const QString layout = EntryOf(key).packCopies.layoutId.text();
    if (!layout.isEmpty() && packs.HasPack(PackKey(layout)))
        return packs.GetPack(PackKey(layout)).description;
    // The literal takes over when the string table yields nothing, so the caller gets a readable
    // name either way.
    const QString text = ui::loadString(kUnknownLayoutString);
    return text.isEmpty() ? QStringLiteral("unknown layout") : text;
}

int CPrintQueues::CompareQueueEntries(const QString& a, const QString& b, QueueCompareContext& context)
{
    if (a == b)
        return 0;
    const QueueEntry& entryA = EntryOf(a);
    const QueueEntry& entryB = EntryOf(b);
    const QueueOutputRecord recordA = OutputRecord(entryA);
    const QueueOutputRecord recordB = OutputRecord(entryB);
    const bool printedA = entryA.IsPrinted();
    const bool printedB = entryB.IsPrinted();

    // The first sort key is an item key. Image sets have no item to compare, so they go behind all
    // pack items and are ordered among themselves by time. With a queue key in first place both
    // kinds are mixed by that key instead.
    if (m_sort.keys[0].kind < CItemsSort::ExtraKeyBase) {
        const bool setA = recordA.kind == QueueOutputRecord::ImageSet;
        const bool setB = recordB.kind == QueueOutputRecord::ImageSet;
        if (setA != setB)
            return setA ? 1 : -1;
        if (setA) {
            if (const int byStamp = compareValues(recordA.stamp, recordB.stamp))
                return byStamp;
            // Image sets with the same stamp are told apart by their keys, which keeps their order
            // fixed.
            return compareIds(CObjectID(a), CObjectID(b));
        }
    }

    QueueCmp queueCmp(recordA, printedA, recordB, printedB, context);
    if (const int byItems = context.CompareItems(recordA.itemId, recordB.itemId, m_sort, &queueCmp))
        return sign(byItems);

    // From here on the sort keys have found no difference. Customer, layout, pose, plate and
    // finally time decide, in this fixed order.
    if (const int byCustomer = compareBytes(recordA.customer, recordB.customer))
        return byCustomer;
    if (const int byLayout = compareIds(recordA.packCopies.layoutId, recordB.packCopies.layoutId))
        return byLayout;
    if (const int byPose = compareBytes(recordA.pose, recordB.pose))
        return byPose;
    if (const int byPlate = compareIds(recordA.packCopies.plateId, recordB.packCopies.plateId))
        return byPlate;
    return compareValues(recordA.stamp, recordB.stamp);
}

// Adds the record alone: making the queue current is left to the caller, and its entry list
// appears on first use.
QString CPrintQueues::AddDefaultQueue()
{
    QueueRecord record;
    record.id = CObjectID(NewGuidString());
    record.description = QStringLiteral("[default]");
    m_queues.Add(record);
    return record.id.text();
}

void CPrintQueues::SelectCurrentQueue()
{
    // The current id has to be settled before the pack set is read, because Find throws for an id
    // that names no queue.
    if (m_queues.GetCount() == 0)
        m_currentQueueId = AddDefaultQueue();
    else if (!m_queues.Contains(m_currentQueueId))
        m_currentQueueId = m_queues.GetAt(0).id.text();
    m_currentPackSetId = m_queues.Find(m_currentQueueId).defaultPackSet.text();
}

void CPrintQueues::RegisterEntries(const QString& queueId) { fileQueue(queueId, true); }

// Keeps a queue id in the filing order at most once. With `again` the queue moves to the end: if A
// and B are filed, filing A again gives B, A, and A is now searched first. Without it, a queue
// already filed keeps its place.
void CPrintQueues::fileQueue(const QString& queueId, bool again)
{
    const auto filed = std::find(m_filedQueues.begin(), m_filedQueues.end(), queueId);
    if (filed != m_filedQueues.end()) {
        if (!again)
            return;
        m_filedQueues.erase(filed);
    }
    m_filedQueues.push_back(queueId);
}

QString CPrintQueues::GetQueueOfEntry(const QString& key) const
{
    for (auto it = m_filedQueues.rbegin(); it != m_filedQueues.rend(); ++it) {
        const auto list = m_lists.find(*it);
        if (list != m_lists.end() && list->second.HasEntry(key))
            return *it;
    }
    return {};
}

void CPrintQueues::FireQueueKeyEvent(int character, std::uint8_t shiftDown, int flag)
{
    QueueKeyEvent event(character, shiftDown, flag);
    m_events.Fire(&event);
}

bool CPrintQueues::ConfirmUnsavedQueueChanges() const
{
    // Nothing was added or changed, so the job may close without a question.
    if (!m_sessionChanges)
        return true;
    return ui::messageBox(UnsavedQueueChangesText() + QStringLiteral("\n\nClose the job anyway?"), ui::Buttons::OkCancel,
                          ui::Icon::Warning)
           == ui::Answer::Ok;
}

// Fires no event. The session flag is lowered too, so ConfirmUnsavedQueueChanges has to be asked
// before this runs.
void CPrintQueues::Clear()
{
    m_queues.RemoveAll();
    m_lists.clear();
    m_filedQueues.clear();
    m_sort.Reset();
    m_currentQueueId.clear();
    m_currentPackSetId.clear();
    m_sessionChanges = false;
}
