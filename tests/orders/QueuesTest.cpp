// Queue lists, the queues collection and the document's queue state: entry schemas, the item
// index, adding with copies, the session-only changes, and the queue order.
#include "JobFileBytes.h"

#include "foundation/Events.h"
#include "orders/Packs.h"
#include "orders/PrintQueues.h"
#include "orders/QueueEvents.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <string>

using namespace jobbytes;

namespace {

// Builds the list through CQueueList::Read and not Add, so a test that gets its list here also
// depends on the reading code. Entries keep the order given, and what comes back is only what the
// stored schema lets through.
CQueueList listOf(const std::vector<EntryFields>& entries)
{
    CQueueList list;
    // queueStream starts with the section word, which the list body does not have.
    readAll(queueStream(entries).mid(2), [&](vek::Archive& a) { list.Read(a); });
    return list;
}

// Counts the queue events by kind.
class QueueSink : public EventSink {
public:
    // An event raises at most one counter, that of the first type that matches. If one of these
    // types came to derive from another, the derived one would have to be tested first. Events of
    // other kinds are ignored.
    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<QueueChangeEvent*>(event))
            ++changes;
        else if (dynamic_cast<QueueAddEvent*>(event))
            ++adds;
        else if (dynamic_cast<QueueMultipleBeginEvent*>(event))
            ++begins;
        else if (dynamic_cast<QueueMultipleEndEvent*>(event))
            ++ends;
        return 0;
    }
    int changes = 0, adds = 0, begins = 0, ends = 0;
};

// Member order matters: queues is constructed from events, so events has to be declared first. The
// sink subscribes in the constructor body, when the members already exist.
struct Fixture {
    EventSource events;
    QueueSink sink;
    CPrintQueues queues{events};
    Fixture() { events.Subscribe(&sink); }
};

} // namespace

TEST(QueueList, EntrySchemasFromOneToFive)
{
    // The entry written is the same in each case apart from its schema, and the expected columns
    // show what survives reading. Pose appears from 0x0200, customer from 0x0300 and linked ids
    // from 0x0400. 0x05FF shows that the low byte does not make a schema too new.
    struct Case {
        std::uint16_t schema;
        const char* pose;
        const char* customer;
        std::size_t linked;
    } const cases[] = {
        {0x0100, "", "", 0}, {0x0200, "P", "", 0}, {0x0300, "P", "C", 0}, {0x0400, "P", "C", 2}, {0x05FF, "P", "C", 2},
    };
    for (const Case& c : cases) {
        const CQueueList list = listOf({{.schema = c.schema, .key = "K", .item = "S1", .pose = "P", .customer = "C",
                                         .linked = {"A", "B"}, .plate = "PL", .copies = 3, .status = 0x12}});
        const QueueEntry& e = list.GetEntry(QStringLiteral("K"));
        EXPECT_EQ(e.pose, QString::fromLatin1(c.pose)) << c.schema;
        EXPECT_EQ(e.customer, QString::fromLatin1(c.customer)) << c.schema;
        EXPECT_EQ(e.linkedIds.size(), c.linked) << c.schema;
        EXPECT_EQ(e.packCopies.plateId.text(), QStringLiteral("PL"));
        EXPECT_EQ(e.packCopies.copies, 3);
        // 0x12 is 0x10 with 0x02. QueueOrder marks its printed entry with 2 alone, so 0x10 is the
        // extra bit, which must come through reading unchanged.
        EXPECT_TRUE(e.IsPrinted());
        EXPECT_FALSE(e.IsLeftOut());
        EXPECT_EQ(e.status, 0x12u); // other bits kept
    }
}

TEST(QueueList, DamagedListsFailWithTheirLocations)
{
    // Two entries are used so that cuts also fall between entries and inside the second one. A
    // shortened stream has to fail and must not pass for a shorter list.
    const QByteArray good = queueStream({{.key = "E1", .item = "S1"}, {.key = "E2", .item = "S2"}}).mid(2);
    expectEveryTruncationFails(good, [](vek::Archive& a) { CQueueList().Read(a); });
    // Entry schemas fail on both sides of the accepted range, 0x0000 and 0x0600. The third case
    // puts a bad version on the list itself, ahead of a zero count, so no entry is involved. The
    // location strings are part of what is checked, so changing them in the reader breaks this
    // table.
    struct Case {
        QByteArray bytes;
        int code;
        const char* location;
    } const cases[] = {
        {queueStream({{.schema = 0x0600, .key = "E"}}).mid(2), vek::ArchiveBadSchema, "QueueList.cpp(256)"},
        {queueStream({{.schema = 0x0000, .key = "E"}}).mid(2), vek::ArchiveBadSchema, "QueueList.cpp(256)"},
        {Bytes().word(0x0200).int32(0), vek::ArchiveBadSchema, "QueueList.cpp(294)"},
        {queueStream({{.key = "E", .kind = 3}}).mid(2), vek::ArchiveBadClass, "QueueList.cpp(272)"},
    };
    for (const Case& c : cases)
        EXPECT_ARCHIVE_FAILURE(readFailure(c.bytes, [](vek::Archive& a) { CQueueList().Read(a); }), c.code, c.location);

    // What was read before the failure stays.
    QByteArray partial = queueStream({{.key = "E1", .item = "S1"}, {.key = "E2", .kind = 3}}).mid(2);
    // Read fills the list as it goes, and the bad kind of E2 stops it after E1 is already in. A
    // caller that wants all or nothing must therefore drop what is left over, as LoadPackQueues is
    // expected to do for a damaged queue.
    CQueueList list;
    readFailure(partial, [&](vek::Archive& a) { list.Read(a); });
    EXPECT_EQ(list.GetKeys(), (std::vector<QString>{"E1"}));
}

TEST(QueueList, ItemIndexFindsImageSetsUnderEveryIdAndRemoveTakesThemAll)
{
    CQueueList list = listOf({{.key = "P1", .item = "S1"},
                              {.key = "SET", .kind = 2, .item = "", .linked = {"I1", "I2", "I3"}},
                              {.key = "P2", .item = "I2"},
                              {.key = "P3", .item = "S1", .layout = "L2"}});
    // An image set is indexed under its own item id, which is empty here, as well as under its
    // linked ids. The test looks for SET among the results because I2 also finds P2.
    for (const char* id : {"I1", "I2", "I3", ""}) {
        const std::vector<QString> keys = list.FindByItem(QString::fromLatin1(id));
        EXPECT_NE(std::ranges::find(keys, QStringLiteral("SET")), keys.end()) << id;
    }
    // Keys found for one item come in list order, and P3 still matches though its layout differs.
    EXPECT_EQ(list.FindByItem(QStringLiteral("S1")), (std::vector<QString>{"P1", "P3"}));
    // Item ids come sorted and once each, although both I2 and S1 belong to two entries. The empty
    // id of the image set counts as an id and sorts first.
    EXPECT_EQ(list.GetItemIds(), (std::vector<QString>{"", "I1", "I2", "I3", "S1"}));

    CQueueList copy = list; // shares, then detaches on the first change
    // I2 is the item of P2 and a linked id of SET, so both go. SET must also vanish from the index
    // under I1 and I3, or a later search would lead to an entry that is no longer there.
    copy.Remove(QStringLiteral("I2"));
    EXPECT_EQ(copy.GetKeys(), (std::vector<QString>{"P1", "P3"}));
    EXPECT_TRUE(copy.FindByItem(QStringLiteral("I1")).empty());
    EXPECT_FALSE(copy.HasEntry(QStringLiteral("SET")));
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_THROW(copy.GetEntry(QStringLiteral("SET")), CMyException);
}

// Reading files the entries in the order they stand, whether or not their keys and items come
// in order; a key that comes again replaces the entry before it: the list is what adding the
// entries one by one makes.
TEST(QueueList, ReadingIndexesAsAddingOneByOne)
{
    // The third case shows the replacement rule: the second E1 removes the first and goes to the
    // end, so the keys become E2, E1 and the item ids S2, S3. S1 must leave the index with the
    // entry it belonged to. The last case repeats a key directly after itself, where the keys
    // never step backwards.
    const std::vector<std::vector<EntryFields>> cases = {
        {{.key = "E1", .item = "S1"}, {.key = "E2", .item = "S2"}, {.key = "E10", .item = "S10"}},
        {{.key = "E3", .item = "S9"}, {.key = "E1", .item = "S2"}, {.key = "E2", .item = "S2"}},
        {{.key = "E1", .item = "S1"}, {.key = "E2", .item = "S2"}, {.key = "E1", .item = "S3"}},
        {{.key = "E2", .item = "S1"}, {.key = "SET", .kind = 2, .item = "", .linked = {"I2", "I1", "S1"}},
         {.key = "E2", .item = "I1"}, {.key = "A", .item = "S1"}},
        // Keys in order, items in every order, under equal values and with linked ids.
        {{.key = "E1", .item = "S3"}, {.key = "E2", .item = "S2"}, {.key = "E3", .item = "S1"}},
        {{.key = "E1", .item = "S1"}, {.key = "E2", .item = "S1"}, {.key = "E3", .item = "S2"}},
        {{.key = "E1", .item = "007"}, {.key = "E2", .item = "7"}, {.key = "E3", .item = "07"}},
        {{.key = "E1", .item = "S1"}, {.key = "E2", .kind = 2, .item = "", .linked = {"S0"}}, {.key = "E3", .item = "S2"}},
        {{.key = "E1", .kind = 2, .item = "", .linked = {"S9"}}, {.key = "E2", .item = "S1"}, {.key = "E3", .item = "S2"}},
        {{.key = "E1", .item = "S1"}, {.key = "E2", .item = "S2"}, {.key = "E2", .item = "S0"}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const CQueueList read = listOf(cases[c]);
        // The reference list takes one entry at a time, each read from a stream of its own.
        // Reading several entries in one go therefore plays no part in it, and a difference points
        // to how Read builds its index.
        CQueueList added;
        for (const EntryFields& fields : cases[c])
            added.Add(listOf({fields}).GetEntry(fields.key));
        EXPECT_EQ(read.GetKeys(), added.GetKeys()) << c;
        EXPECT_EQ(read.GetItemIds(), added.GetItemIds()) << c;
        // The loops walk the ids and keys of the added list. Ids or keys found only in the read
        // list are caught by the two comparisons above.
        for (const QString& item : added.GetItemIds())
            EXPECT_EQ(read.FindByItem(item), added.FindByItem(item)) << c << " " << item.toStdString();
        for (const QString& key : added.GetKeys())
            EXPECT_EQ(read.GetEntry(key).itemId.text(), added.GetEntry(key).itemId.text()) << c;
    }
}

// The texts that entries repeat (their items, poses, customers, layouts and plates) read as
// each entry read alone reads them, whether they repeat the entry before, one read a few entries
// earlier or none, and whatever their bytes; one that repeats a text read lately shares it.
TEST(QueueList, EntriesReadTogetherAsEachReadAlone)
{
    std::vector<EntryFields> entries;
    // The two accented texts differ only in their last UTF-8 byte, and "A" is the beginning of
    // "AB". A comparison that looked at lengths or first bytes alone would mix them up. The empty
    // text is among them because it may also repeat.
    const QString texts[] = {QStringLiteral("A"), QStringLiteral("B"), QString(), QString::fromUtf8("Pr\xC3\xA9"),
                             QString::fromUtf8("Pr\xC3\xA8"), QStringLiteral("AB")};
    for (int i = 0; i < 40; ++i) {
        EntryFields e;
        // Items run in threes and then vary: i = 7, 8 and 9 give S1, while i = 10 gives texts[4].
        e.key = QStringLiteral("E%1").arg(i);
        // Runs, repeats a few entries apart, and repeats farther apart than any few.
        e.item = i % 7 < 3 ? QStringLiteral("S%1").arg(i / 7) : texts[std::size_t(i) % 6];
        // Poses come in pairs and return after twelve entries, as i / 2 steps through the six
        // texts.
        e.pose = texts[std::size_t(i / 2) % 6];
        // The text depends on i modulo 6 and the number on i modulo 11, a pair that returns only
        // after 66 entries. With 40 entries no customer repeats, which covers the case where
        // nothing can be shared.
        e.customer = texts[std::size_t(i * 5) % 6] + QString::number(i % 11);
        // Layouts return after 13 entries, farther apart than the plates, which return after 6.
        e.layout = QStringLiteral("L%1").arg(i % 13);
        e.plate = texts[std::size_t(i) % 6];
        e.linked = {texts[std::size_t(i) % 6]};
        entries.push_back(e);
    }
    const CQueueList list = listOf(entries);
    // Stops the test on a wrong count, because read[i] below is indexed by the position of the
    // source entry.
    ASSERT_EQ(list.GetCount(), int(entries.size()));
    const std::vector<QueueEntry> read = list.GetEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        // A list with this entry alone has no earlier text to share, so it gives the plain reading
        // to compare against.
        const QueueEntry alone = listOf({entries[i]}).GetEntry(entries[i].key);
        const QueueEntry& e = read[i];
        EXPECT_EQ(e.key.text(), alone.key.text());
        EXPECT_EQ(e.itemId.text(), alone.itemId.text());
        // An id has a value besides its text, and different texts such as "007" and "7" can have
        // equal values. Both parts are compared for that reason.
        EXPECT_EQ(e.itemId.value(), alone.itemId.value());
        EXPECT_EQ(e.pose, alone.pose);
        EXPECT_EQ(e.customer, alone.customer);
        EXPECT_EQ(e.packCopies.layoutId.text(), alone.packCopies.layoutId.text());
        EXPECT_EQ(e.packCopies.plateId.text(), alone.packCopies.plateId.text());
        EXPECT_EQ(std::vector<QString>(e.linkedIds.begin(), e.linkedIds.end()),
                  std::vector<QString>(alone.linkedIds.begin(), alone.linkedIds.end()));
        // The stamp is the position in the stream, counted from 1. It is not compared with the
        // entry read alone, which stood first in its own stream.
        EXPECT_EQ(e.stamp, i + 1);
        // Equal data pointers mean that the two strings use one buffer, which equal text alone
        // would not show. Only direct repeats are checked, such as i = 8 and 9 against the entry
        // before. Empty texts are left out, since they say nothing about sharing.
        if (i > 0 && entries[i].item == entries[i - 1].item && !entries[i].item.isEmpty()) {
            EXPECT_EQ(e.itemId.text().constData(), read[i - 1].itemId.text().constData());
        }
    }
}

namespace {

// The list as a linked list with a tree by key and a multimap by item, as it was kept before its
// arrays: the answers the arrays must give.
struct TreeList {
    // Holds the entries in added order. Both indexes keep iterators into it, which std::list
    // leaves valid while other entries come and go.
    std::list<QueueEntry> entries;
    std::map<CObjectID, std::list<QueueEntry>::iterator> byKey;
    // Equal ids stay in the order they were inserted, which is why findByItem returns keys in
    // added order. An id that stands twice in linkedIds would be indexed twice.
    std::multimap<CObjectID, std::list<QueueEntry>::iterator> byItem;

    // Adds at the end, after removing an entry with the same key. The old iterator is copied first
    // because erasing the key destroys the node that holds it. The item index is cleared before
    // the entry itself, since iterators to an erased entry may no longer be compared.
    void add(const QueueEntry& entry)
    {
        if (const auto old = byKey.find(entry.key); old != byKey.end()) {
            const auto oldEntry = old->second;
            std::erase_if(byItem, [&](const auto& indexed) { return indexed.second == oldEntry; });
            byKey.erase(old);
            entries.erase(oldEntry);
        }
        entries.push_back(entry);
        const auto it = std::prev(entries.end());
        byKey[it->key] = it;
        byItem.emplace(it->itemId, it);
        for (const QString& linked : it->linkedIds)
            byItem.emplace(CObjectID(linked), it);
    }
    // Collects the matching entries by address first, because an image set must also leave the
    // index under ids other than the one asked for. The index goes before the entries: its
    // predicate dereferences iterators that erasing the entries would invalidate.
    void remove(const QString& itemId)
    {
        std::set<const QueueEntry*> doomed;
        const auto range = byItem.equal_range(CObjectID(itemId));
        for (auto it = range.first; it != range.second; ++it)
            doomed.insert(&*it->second);
        std::erase_if(byItem, [&](const auto& indexed) { return doomed.count(&*indexed.second) != 0; });
        for (auto it = entries.begin(); it != entries.end();) {
            if (doomed.count(&*it)) {
                byKey.erase(it->key);
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<QString> keys() const
    {
        std::vector<QString> out;
        for (const QueueEntry& e : entries)
            out.push_back(e.key.text());
        return out;
    }
    // The multimap runs in id order, so equal ids are neighbours and comparing with the last text
    // is enough to list each once. The test for an empty result lets an empty first id through and
    // keeps back() off an empty vector.
    std::vector<QString> itemIds() const
    {
        std::vector<QString> out;
        for (const auto& [id, entry] : byItem)
            if (out.empty() || out.back() != id.text())
                out.push_back(id.text());
        return out;
    }
    std::vector<QString> findByItem(const QString& itemId) const
    {
        std::vector<QString> out;
        const auto range = byItem.equal_range(CObjectID(itemId));
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second->key.text());
        return out;
    }
};

} // namespace

// Adds (new keys, keys again, ids of every order of value and text, image sets under several
// ids), removes and copies: the list answers as the tree-kept list did, after each step.
TEST(QueueList, AnswersAsTheTreeKeptList)
{
    // Only 'a' uses fields and only 'c' uses copies. For 'R', id holds several item ids separated
    // by commas; for 'c' it is an entry key, not an item.
    struct Step {
        char op; // 'a' add, 'r' remove the item's entries, 'R' remove those of several items at once, 'c' set copies
        EntryFields fields;
        const char* id = "";
        std::int32_t copies = 0;
    };
    // In the first case, removing S10 takes E10 and E1 and leaves E2, x, y; adding E10 again puts
    // it last. In the second, replacing SET must drop its old ids, so removing I2 then takes SET
    // alone and P1 to P3 stay. Its last step removes the empty id, which takes SET2.
    const std::vector<std::vector<Step>> cases = {
        {{'a', {.key = "E10", .item = "S10"}}, {'a', {.key = "E2", .item = "S2"}}, {'a', {.key = "E1", .item = "S10"}},
         {'a', {.key = "x", .item = "007"}}, {'a', {.key = "y", .item = "7"}}, {'c', {}, "E2", 9},
         {'r', {}, "S10"}, {'a', {.key = "E10", .item = "S2"}}},
        {{'a', {.key = "SET", .kind = 2, .item = "", .linked = {"I3", "I1", "S1", "I1"}}},
         {'a', {.key = "P1", .item = "I1"}}, {'a', {.key = "P2", .item = "-5"}}, {'a', {.key = "P3", .item = "S1"}},
         {'a', {.key = "SET", .kind = 2, .item = "", .linked = {"I2"}}}, {'r', {}, "I2"}, {'r', {}, "absent"},
         {'a', {.key = "SET2", .kind = 2, .item = "", .linked = {"S1", "P"}}}, {'c', {}, "SET2", 4},
         {'c', {}, "gone", 3}, {'r', {}, ""}},
        {{'a', {.key = "1", .item = "b"}}, {'a', {.key = "01", .item = "a"}}, {'a', {.key = " 1", .item = "B"}},
         {'a', {.key = "1", .item = "a"}}, {'r', {}, "a"}, {'a', {.key = "2", .item = "a"}}},
        // The orphans of an open go in one pass: image sets linked to some of them, ids named
        // twice or absent, and entries left between them.
        {{'a', {.key = "SET", .kind = 2, .item = "", .linked = {"I3", "S1"}}}, {'a', {.key = "P1", .item = "S1"}},
         {'a', {.key = "P2", .item = "S2"}}, {'a', {.key = "P3", .item = "S3"}}, {'a', {.key = "P4", .item = "S1"}},
         {'a', {.key = "P5", .item = "I3"}}, {'R', {}, "S1,S3,absent,S1"}, {'R', {}, ""}, {'R', {}, "I3"},
         {'a', {.key = "P1", .item = "S3"}}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        CQueueList list;
        TreeList tree;
        for (std::size_t s = 0; s < cases[c].size(); ++s) {
            const Step& step = cases[c][s];
            const QString id = QString::fromLatin1(step.id);
            if (step.op == 'a') {
                // The entry is built once and given to both lists, so they start from identical
                // data, stamp included.
                const QueueEntry entry = listOf({step.fields}).GetEntry(step.fields.key);
                list.Add(entry);
                tree.add(entry);
            } else if (step.op == 'r') {
                list.Remove(id);
                tree.remove(id);
            } else if (step.op == 'R') {
                std::vector<QString> ids;
                // The tree removes one id at a time while the list gets the whole vector in one
                // call, so the bulk removal is judged by repeated single ones. Empty parts are
                // skipped: 'R' with "" passes no ids and removes nothing, whereas 'r' with ""
                // removes the entries of the empty id.
                for (const QString& one : id.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    ids.push_back(one);
                    tree.remove(one);
                }
                list.Remove(ids);
            } else {
                // SetCopies must report whether the key exists. The key "gone" was never added, so
                // false is expected and nothing may change.
                const bool there = tree.byKey.count(CObjectID(id)) != 0;
                if (there)
                    tree.byKey.at(CObjectID(id))->packCopies.copies = step.copies;
                EXPECT_EQ(list.SetCopies(id, step.copies), there) << c << " " << s;
            }
            const std::string at = std::to_string(c) + " step " + std::to_string(s);
            // Keys and count stop the test when they differ, because the lookups below would then
            // fail for the same reason and hide the step that caused it.
            ASSERT_EQ(list.GetKeys(), tree.keys()) << at;
            ASSERT_EQ(list.GetCount(), int(tree.entries.size())) << at;
            EXPECT_EQ(list.GetItemIds(), tree.itemIds()) << at;
            for (const QString& item : tree.itemIds())
                EXPECT_EQ(list.FindByItem(item), tree.findByItem(item)) << at << " " << item.toStdString();
            for (const QueueEntry& entry : tree.entries) {
                EXPECT_TRUE(list.HasEntry(entry.key.text())) << at;
                EXPECT_EQ(list.GetEntry(entry.key.text()).itemId.text(), entry.itemId.text()) << at;
                EXPECT_EQ(list.GetEntry(entry.key.text()).packCopies.copies, entry.packCopies.copies) << at;
            }
        }
    }
}

TEST(Queues, FindKeepsTextsApartAndGetAtChecksItsIndex)
{
    CQueues queues;
    // Both ids have the value 12 but different texts, and they stay two queues. "012" has that
    // value too, yet it matches neither text, so Find throws.
    queues.Add({CObjectID("00012"), "a", CObjectID()});
    queues.Add({CObjectID("12"), "b", CObjectID("SET")});
    EXPECT_EQ(queues.Find(QStringLiteral("12")).description, QStringLiteral("b"));
    EXPECT_EQ(queues.Find(QStringLiteral("00012")).description, QStringLiteral("a"));
    EXPECT_THROW(queues.Find(QStringLiteral("012")), CMyException);
    // Two queues allow the indexes 0 and 1. A bad index throws std::out_of_range, not the
    // CMyException of a failed Find.
    EXPECT_THROW(queues.GetAt(2), std::out_of_range);
    CQueues shared;
    shared.Assign(queues);
    EXPECT_TRUE(shared.SharesBodyWith(queues));
    // Assign only shares the body, so this Add has to detach first. Without that, the queue would
    // also turn up in the source collection.
    shared.Add({CObjectID("Q3"), "c", CObjectID()});
    EXPECT_EQ(queues.GetCount(), 2);
    EXPECT_EQ(shared.GetCount(), 3);
}

TEST(PrintQueues, AddingTheSameEntryAddsOrReplacesCopies)
{
    Fixture f;
    const QString q = QStringLiteral("Q");
    // The first call creates the entry with 2 copies, the second makes it 2 + 3 = 5, and Replace
    // then sets 4 whatever was there. That is one add event and two change events.
    f.queues.AddQueueEntry(q, "S1", "cust", "pose", "L1", "P1", 2, QueueCopies::Add);
    f.queues.AddQueueEntry(q, "S1", "cust", "pose", "L1", "P1", 3, QueueCopies::Add);
    ASSERT_EQ(f.queues.GetQueueEntries(q).size(), 1u);
    EXPECT_EQ(f.queues.GetQueueEntries(q)[0].packCopies.copies, 5);
    f.queues.AddQueueEntry(q, "S1", "cust", "pose", "L1", "P1", 4, QueueCopies::Replace);
    EXPECT_EQ(f.queues.GetQueueEntries(q)[0].packCopies.copies, 4);
    EXPECT_EQ(f.sink.adds, 1);
    EXPECT_EQ(f.sink.changes, 2);

    // Letter case of customer or pose, another layout or plate: a new entry.
    f.queues.AddQueueEntry(q, "S1", "CUST", "pose", "L1", "P1", 1, QueueCopies::Add);
    f.queues.AddQueueEntry(q, "S1", "cust", "Pose", "L1", "P1", 1, QueueCopies::Add);
    f.queues.AddQueueEntry(q, "S1", "cust", "pose", "L1", "", 1, QueueCopies::Add);
    // One merged entry from above and the three just added.
    EXPECT_EQ(f.queues.GetQueueEntries(q).size(), 4u);

    // Image sets are never merged.
    const CObjectIDList images{QStringLiteral("I1")};
    const QString a = f.queues.AddQueueImagesEntry(q, images, "c", "p", "L1", "P1", 1);
    const QString b = f.queues.AddQueueImagesEntry(q, images, "c", "p", "L1", "P1", 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(f.queues.GetQueueOfEntry(a), q);
    // The pose "p" passed in does not come back: the record of an image set has an empty pose. Its
    // one linked id does.
    const QueueOutputRecord record = f.queues.GetQueueEntry(a);
    EXPECT_EQ(record.kind, QueueOutputRecord::ImageSet);
    EXPECT_EQ(record.pose, QString());
    EXPECT_EQ(record.linkedIds.size(), 1u);
    EXPECT_THROW(f.queues.GetQueueEntry(QStringLiteral("nope")), CMyException);
}

TEST(PrintQueues, SessionChangesAreKeptApartFromTheJobAndTheUserIsTold)
{
    Fixture f;
    ui::ScriptedPrompt prompt;
    // With nothing changed the answer is yes, and the user is not asked.
    EXPECT_TRUE(f.queues.ConfirmUnsavedQueueChanges());
    EXPECT_TRUE(prompt.messages().empty());
    f.queues.AddQueueEntry("Q", "S1", "", "", "L1", "", 1, QueueCopies::Add);
    EXPECT_TRUE(f.queues.HasSessionChanges());
    EXPECT_TRUE(f.queues.ConfirmUnsavedQueueChanges());
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages().front().text.contains(QStringLiteral("not saved")));
    // The earlier yes did not settle the matter: the question is put again while the changes
    // exist, and this time Cancel makes the result false. Clear removes the changes and the reason
    // to ask.
    prompt.queueAnswer(ui::Answer::Cancel);
    EXPECT_FALSE(f.queues.ConfirmUnsavedQueueChanges());
    f.queues.Clear();
    EXPECT_FALSE(f.queues.HasSessionChanges());
}

TEST(PrintQueues, StampsIncreaseAndComeAfterReadPositions)
{
    std::uint64_t last = NextQueueStamp();
    // Read entries are stamped with their stream position, a small number counted from 1. Session
    // stamps begin above the 32-bit range, so sorting by stamp puts added entries after read ones.
    EXPECT_GT(last, std::uint64_t(UINT32_MAX));
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t next = NextQueueStamp();
        ASSERT_GT(next, last);
        last = next;
    }
}

TEST(PrintQueues, PackNamesComeFromTheCatalog)
{
    Fixture f;
    CPacks packs;
    packs.AddPack(PackRecord("a.sst", "L1", "Eight by ten", "K1", "P", "S"));
    const QString known = f.queues.AddQueueEntry("Q", "S1", "", "", "L1", "", 1, QueueCopies::Add).front();
    // The other layout keeps this from merging with the entry above, so it has a key of its own.
    // L9 is not in the catalog, which gives the fallback text and no exception.
    const QString unknown = f.queues.AddQueueEntry("Q", "S1", "", "", "L9", "", 1, QueueCopies::Add).front();
    EXPECT_EQ(f.queues.GetQueueEntryPackName(known, packs), QStringLiteral("Eight by ten"));
    EXPECT_EQ(f.queues.GetQueueEntryPackName(unknown, packs), QStringLiteral("unknown layout"));
}

namespace {

// Items compare by their id texts; layouts have descriptions "D-" + id.
class CompareContext : public QueueCompareContext {
public:
    // Goes through the sort keys until one decides. Kinds from ExtraKeyBase upwards are handed
    // back to extra with the base subtracted, so the queue's own keys take their place among the
    // item keys. A descending key flips the sign, other kinds are passed over, and 0 leaves the
    // tie to the caller.
    int CompareItems(const QString& a, const QString& b, const CItemsSort& sort, CItemsSort::ExtraCmp* extra) override
    {
        for (const CItemsSort::SortKey& key : sort.keys) {
            if (key.kind >= CItemsSort::ExtraKeyBase) {
                if (const int r = extra->Compare(a, b, key.kind - CItemsSort::ExtraKeyBase, key.field))
                    return key.ascending ? r : -r;
            } else if (key.kind == CItemsSort::SubjectKey) {
                if (const int r = QString::compare(a, b))
                    return key.ascending ? r : -r;
            }
        }
        return 0;
    }
    // For the layout "LB" the description is "d-LB"; for another key the result is the last
    // character, "B".
    QString LayoutText(const QString& layoutId, int queueKey) override
    {
        return queueKey == CQueueSort::DescriptionKey ? QStringLiteral("d-") + layoutId : layoutId.right(1);
    }
};

} // namespace

TEST(PrintQueues, QueueOrder)
{
    Fixture f;
    const QString q = QStringLiteral("Q");
    // Read entries (stamps 1..4) come before entries added in the session.
    f.queues.GetQueueList(q) = listOf({{.key = "R1", .item = "S2", .layout = "LB"},
                                       {.key = "R2", .item = "S1", .layout = "LA"},
                                       {.key = "SET1", .kind = 2, .item = "", .linked = {"I1"}},
                                       {.key = "R3", .item = "S1", .customer = "b", .layout = "LA", .status = 2}});
    // The list was assigned through the returned reference and not built by AddQueueEntry. Its
    // keys are registered here before CompareQueueEntries is asked about them by key alone, with
    // no queue named.
    f.queues.RegisterEntries(q);
    // The pose "p" is what keeps this entry apart from R2, which has the same item and layout.
    // Without it the copies would be added to R2.
    const QString added = f.queues.AddQueueEntry(q, "S1", "", "p", "LA", "", 1, QueueCopies::Add).front();
    const QString set2 = f.queues.AddQueueImagesEntry(q, CObjectIDList{QStringLiteral("I2")}, "", "", "LA", "", 1);
    CompareContext context;

    auto sorted = [&](std::vector<QString> keys) {
        std::ranges::sort(keys, [&](const QString& a, const QString& b) {
            return f.queues.CompareQueueEntries(a, b, context) < 0;
        });
        return keys;
    };
    const std::vector<QString> all = {"R1", "R2", "SET1", "R3", added, set2};

    CQueueSort& sort = f.queues.GetQueueSort();
    sort.keys = {};
    // S2 puts R1 behind the three S1 entries. Among those, R2 and the added one have no customer
    // and come before R3 with "b", and the empty pose of R2 comes before "p".
    sort.keys[0] = {CItemsSort::SubjectKey, 0, QString(), 1};
    // By subject; ties by customer, layout, pose, plate, then added order; image sets last.
    EXPECT_EQ(sorted(all), (std::vector<QString>{"R2", added, "R3", "R1", "SET1", set2}));

    // A queue key first: image sets are no longer put last; "{printed}" puts printed entries last.
    sort.keys[0] = {CItemsSort::ExtraKeyBase, 0, QStringLiteral("{printed}"), 1};
    // The time key is descending, so within the unprinted entries the latest stamp comes first:
    // the two session entries, then stamps 3, 2 and 1. R3 has stamp 4 but is printed, so it stays
    // last.
    sort.keys[1] = {CItemsSort::ExtraKeyBase, 0, QStringLiteral("{time}"), 0};
    EXPECT_EQ(sorted(all), (std::vector<QString>{set2, added, "SET1", "R2", "R1", "R3"}));

    sort.keys[0] = {CItemsSort::ExtraKeyBase, 0, QStringLiteral("{description}"), 0};
    sort.keys[1] = {};
    EXPECT_EQ(f.queues.CompareQueueEntries("R1", "R2", context), -1); // d-LB before d-LA, descending
    EXPECT_EQ(f.queues.CompareQueueEntries("R1", "R1", context), 0);
    // A name that is not known compares as equal and does not fail, so the tie rules decide. R2
    // and the added entry agree in customer and layout, and "" comes before "p". R3 follows R2
    // because "b" comes after the empty customer.
    sort.keys[0] = {CItemsSort::ExtraKeyBase, 0, QStringLiteral("{unknown}"), 1};
    EXPECT_EQ(f.queues.CompareQueueEntries("R2", added, context), -1); // the pose decides
    EXPECT_EQ(f.queues.CompareQueueEntries("R3", "R2", context), 1);   // the customer decides
}
