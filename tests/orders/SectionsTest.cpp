// Reading the job-file sections of the ordering and pack programs from a compound file laid out
// as those programs write it: present, absent, newer, damaged.
#include "JobFileBytes.h"

#include "foundation/Events.h"
#include "orders/Order.h"
#include "orders/OrdersSections.h"
#include "orders/Packages.h"
#include "orders/Payments.h"
#include "orders/PrintQueues.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace jobbytes;

namespace {

// One order for S1, naming its package "GOLD" while packagesTable calls it "Gold". Tests that join
// the two therefore rely on names matching without regard to case. The section word is a parameter
// so that versions can be tried without touching the body.
QByteArray ordersTable(std::uint16_t sectionWord = 0x0100)
{
    Bytes b;
    b.word(sectionWord).word(0x0100).int32(1).id(QStringLiteral("S1"));
    b.word(0x0100).int32(1).str(QStringLiteral("GOLD")).int32(0);
    return b;
}

// The count has to agree with the packages that follow, so it rises to 2 along with the duplicate.
// Prices are raw units of 1/10000: 100000 is the "10.00" that ReadsAllThreeTables expects.
QByteArray packagesTable(bool caseDuplicate = false)
{
    Bytes b;
    b.word(0x0100).word(0x0100).int32(caseDuplicate ? 2 : 1);
    b.str(QStringLiteral("Gold")).str(QStringLiteral("Gold package")).price(100000);
    if (caseDuplicate)
        b.str(QStringLiteral("GOLD")).str(QStringLiteral("Other")).price(1);
    b.int32(0).nullPrice().nullPrice();
    return b;
}

// Lists S1 alone, with the byte 1 that makes IsPaid return 1. Subjects that are not listed, such
// as S2, get 0.
QByteArray paymentsTable()
{
    Bytes b;
    b.word(0x0100).word(0x0100).byte(0).int32(1).id(QStringLiteral("S1")).byte(1).int32(0);
    return b;
}

struct Collections {
    COrders orders;
    CPackages packages;
    CPayments payments;
    QStringList load(const MemoryJob& job) { return LoadOrdersSections(job.root(), orders, packages, payments); }
};

// A job with subjects S1, S2 and images "@3" and IMG7.
QueueKeyCheck jobKeys()
{
    // These two functions decide which queue entries survive loading. An id known to neither, such
    // as X9, counts as vanished, and its entries are dropped.
    QueueKeyCheck check;
    check.subjectExists = [](const QString& id) { return id == QLatin1String("S1") || id == QLatin1String("S2"); };
    check.imageExists = [](const QString& id) { return id == QLatin1String("@3") || id == QLatin1String("IMG7"); };
    return check;
}

// events comes first because queues is constructed from it.
struct Queues {
    EventSource events;
    CPrintQueues queues{events};
};

} // namespace

TEST(OrdersSections, ReadsAllThreeTables)
{
    MemoryJob job;
    // 0x0105 is read like 0x0100, while the damage test expects 0x0200 to be refused: the high
    // byte decides whether a section is too new.
    job.put(QStringLiteral("@Orders/@Table"), ordersTable(0x0105));
    job.put(QStringLiteral("@Packages/@Table"), packagesTable());
    job.put(QStringLiteral("@Payments/@Table"), paymentsTable());
    Collections c;
    EXPECT_TRUE(c.load(job).isEmpty());
    EXPECT_EQ(OrderDecoded(c.orders.GetOrder(QStringLiteral("S1")), c.packages), QStringLiteral("Gold package"));
    EXPECT_EQ(OrderCost(c.orders.GetOrder(QStringLiteral("S1")), c.packages).toText(), QStringLiteral("10.00"));
    EXPECT_EQ(c.payments.IsPaid(QStringLiteral("S1")), 1);
    EXPECT_EQ(c.payments.IsPaid(QStringLiteral("S2")), 0);
}

TEST(OrdersSections, MissingStoragesOrStreamsLeaveTheCollectionsEmpty)
{
    MemoryJob job;
    job.makeStorage(QStringLiteral("@Orders")); // a storage without "@Table"
    Collections c;
    // Empties the payments first, so that the default of 0 checked below does not depend on how
    // the collection was constructed.
    c.payments.RemoveAll();
    EXPECT_NO_THROW(c.load(job));
    EXPECT_EQ(c.orders.GetCount(), 0);
    EXPECT_TRUE(c.packages.GetPackages().empty());
    EXPECT_EQ(c.payments.GetDefaultPaid(), 0);
}

TEST(OrdersSections, DamagedTablesThrowWithTheSectionsLocation)
{
    // The single byte is too short for a section word, and the payments table with only a section
    // word ends before its own version. Cutting the orders table to 12 bytes leaves its count of
    // one but not the whole order. Failures at the end of the data have an empty location; the
    // version failures name one.
    struct Case {
        const char* path;
        QByteArray bytes;
        int code;
        const char* location;
    } const cases[] = {
        {"@Orders/@Table", ordersTable(0x0200), vek::ArchiveBadSchema, "DocumentOrders.cpp(38)"},
        {"@Orders/@Table", QByteArray(1, '\x01'), vek::ArchiveEndOfFile, ""},
        {"@Packages/@Table", Bytes().word(0x0000).data(), vek::ArchiveBadSchema, "DocumentPackages.cpp(68)"},
        {"@Payments/@Table", Bytes().word(0x0300).data(), vek::ArchiveBadSchema, "DocumentPayments.cpp(37)"},
        {"@Payments/@Table", Bytes().word(0x0100).data(), vek::ArchiveEndOfFile, ""},
        {"@Orders/@Table", ordersTable().left(12), vek::ArchiveEndOfFile, ""},
    };
    for (const Case& c : cases) {
        MemoryJob job;
        // Only the section under test is stored. Absent sections read as empty, so the exception
        // can come from this one alone.
        job.put(QString::fromLatin1(c.path), c.bytes);
        Collections collections;
        EXPECT_ARCHIVE_FAILURE(archiveFailure([&] { collections.load(job); }), c.code, c.location);
    }
}

TEST(OrdersSections, PackageNamesDifferingInCaseKeepTheFirstAndWarn)
{
    MemoryJob job;
    job.put(QStringLiteral("@Packages/@Table"), packagesTable(true));
    // The prompt must exist before the load, which shows its warning while it runs.
    ui::ScriptedPrompt prompt;
    Collections c;
    const QStringList warnings = c.load(job);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("GOLD")));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages().front().icon, ui::Icon::Warning);
    // The lookup ignores case and finds the first package. Had the later "GOLD" replaced it, the
    // text would be "Other".
    EXPECT_EQ(c.packages.GetPackageText(QStringLiteral("gold")), QStringLiteral("Gold package"));
}

TEST(PackQueues, ReadsQueuesSortAndListsAndDropsEntriesOfVanishedItems)
{
    MemoryJob job;
    QByteArray sort = defaultSortBytes();
    job.put(QStringLiteral("#Packs*/@List"),
            listStream(QStringLiteral("Q2"), {{"Q1", "Morning", "SET1"}, {"Q2", "Evening", ""}}, sort));
    // E3 and E4 name the unknown X9 and are dropped. E5 has no item of its own and is kept for its
    // linked images, both of which exist. SHARED also stands in Q2, to test which queue owns a
    // repeated key.
    job.put(QStringLiteral("#Packs*/-Q1"),
            queueStream({{.key = "E1", .item = "S1"},
                         {.key = "E2", .item = "@3", .layout = "L2"},
                         {.key = "E3", .item = "X9"},
                         {.key = "E4", .item = "X9", .layout = "L9"},
                         {.key = "E5", .kind = 2, .item = "", .linked = {"IMG7", "@3"}},
                         {.key = "SHARED", .item = "S2"}}));
    job.put(QStringLiteral("#Packs*/-Q2"), queueStream({{.schema = 0x0105, .key = "SHARED", .item = "S2"}}));
    Queues q;
    const PackQueuesLoad load = LoadPackQueues(job.root(), q.queues, false, jobKeys());
    EXPECT_TRUE(load.found);
    // Losing entries to vanished items does not count as an emptied queue; that list is for
    // streams that were missing or could not be read.
    EXPECT_TRUE(load.emptiedQueues.isEmpty());
    EXPECT_EQ(q.queues.GetListFlag(), 7);
    EXPECT_EQ(q.queues.GetCurrentQueueId(), QStringLiteral("Q2"));
    ASSERT_EQ(q.queues.GetQueues().GetCount(), 2);
    EXPECT_EQ(q.queues.GetQueues().GetAt(0).defaultPackSet.text(), QStringLiteral("SET1"));
    EXPECT_EQ(q.queues.GetQueueSort().keys[0].kind, CItemsSort::FolderKey);

    const std::vector<QString> keys = q.queues.GetQueueList(QStringLiteral("Q1")).GetKeys();
    EXPECT_EQ(keys, (std::vector<QString>{"E1", "E2", "E5", "SHARED"}));
    EXPECT_EQ(q.queues.GetQueueOfEntry(QStringLiteral("E1")), QStringLiteral("Q1"));
    EXPECT_EQ(q.queues.GetQueueOfEntry(QStringLiteral("E3")), QString());
    // The same key in two queues: the later queue owns it, and an entry added to the earlier
    // one later changes nothing of that.
    EXPECT_EQ(q.queues.GetQueueOfEntry(QStringLiteral("SHARED")), QStringLiteral("Q2"));
    // S9 is not among the known subjects, and still the entry is added. The key check applies when
    // queues are loaded, not when entries are added.
    const std::vector<QString> added = q.queues.AddQueueEntry(QStringLiteral("Q1"), QStringLiteral("S9"), QString(),
                                                              QString(), QStringLiteral("L1"), QString(), 1,
                                                              QueueCopies::Add);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(q.queues.GetQueueOfEntry(added.front()), QStringLiteral("Q1"));
    EXPECT_EQ(q.queues.GetQueueOfEntry(QStringLiteral("SHARED")), QStringLiteral("Q2"));
    EXPECT_EQ(q.queues.GetQueueEntry(QStringLiteral("SHARED")).itemId, QStringLiteral("S2"));
    EXPECT_THROW(q.queues.GetQueueEntry(QStringLiteral("E3")), CMyException);
    // Read entries carry their stream position as added order.
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q1")).GetEntry(QStringLiteral("E5")).stamp, 5u);

    // The current queue is Q2, which has no default pack set. Q1 has SET1, so choosing the wrong
    // queue would show here.
    q.queues.SelectCurrentQueue();
    EXPECT_EQ(q.queues.GetCurrentPackSetId(), QString());
}

TEST(PackQueues, ImageKeysOnlyWithTheSelectorAndSortOnlyWithout)
{
    MemoryJob job;
    // "#Packs+" has no sort block after the queues.
    job.put(QStringLiteral("#Packs+/@List"), listStream(QStringLiteral("Q1"), {{"Q1", "", ""}}, QByteArray()));
    job.put(QStringLiteral("#Packs+/-Q1"),
            queueStream({{.key = "E1", .item = "S1"}, {.key = "E2", .item = "IMG7"}}));
    Queues q;
    // Without the selector the storage looked for is "#Packs*", which this job does not have, so
    // nothing is found and the same collection can be loaded again. With the selector, "#Packs+"
    // is read and only image keys count: E1 is dropped although S1 is an existing subject.
    EXPECT_FALSE(LoadPackQueues(job.root(), q.queues, false, jobKeys()).found);
    EXPECT_TRUE(LoadPackQueues(job.root(), q.queues, true, jobKeys()).found);
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q1")).GetKeys(), (std::vector<QString>{"E2"}));
}

TEST(PackQueues, AStorageWithoutListReadsNothingAndTheJobGetsADefaultQueue)
{
    MemoryJob job;
    job.makeStorage(QStringLiteral("#Packs*"));
    Queues q;
    // The storage exists, so found is true even with no list inside. Loading makes no queue for
    // it; the default queue comes only from SelectCurrentQueue, which callers therefore have to
    // call after loading.
    EXPECT_TRUE(LoadPackQueues(job.root(), q.queues, false, jobKeys()).found);
    EXPECT_EQ(q.queues.GetQueues().GetCount(), 0);
    q.queues.SelectCurrentQueue();
    ASSERT_EQ(q.queues.GetQueues().GetCount(), 1);
    EXPECT_EQ(q.queues.GetQueues().GetAt(0).description, QStringLiteral("[default]"));
    EXPECT_EQ(q.queues.GetCurrentQueueId(), q.queues.GetQueues().GetAt(0).id.text());
    EXPECT_EQ(q.queues.GetQueues().GetAt(0).id.text().size(), 25);
}

TEST(PackQueues, MissingOrDamagedQueueStreamsLeaveThatQueueEmpty)
{
    MemoryJob job;
    job.put(QStringLiteral("#Packs*/@List"),
            listStream(QStringLiteral("NOSUCH"), {{"Q1", "Good", ""}, {"Q2", "Broken", ""}, {"Q3", "Gone", ""}, {"Q4", "Kind3", ""}},
                       defaultSortBytes()));
    job.put(QStringLiteral("#Packs*/-Q1"), queueStream({{.key = "E1", .item = "S1"}}));
    // Cut to 40 bytes, the stream ends before its two entries are complete. Q3 gets no stream at
    // all, and Q4 fails on the kind of its second entry.
    job.put(QStringLiteral("#Packs*/-Q2"), queueStream({{.key = "E2", .item = "S1"}, {.key = "E3", .item = "S2"}}).left(40));
    job.put(QStringLiteral("#Packs*/-Q4"), queueStream({{.key = "E4", .item = "S1"}, {.key = "E5", .kind = 3, .item = "S2"}}));
    ui::ScriptedPrompt prompt;
    Queues q;
    const PackQueuesLoad load = LoadPackQueues(job.root(), q.queues, false, jobKeys());
    // Missing and damaged queues are both reported here, in list order, and loading goes on with
    // the next queue after each.
    EXPECT_EQ(load.emptiedQueues, (QStringList{"Q2", "Q3", "Q4"}));
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q1")).GetCount(), 1);
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q2")).GetCount(), 0);
    // E4 was read before E5 failed, yet it is not kept: a damaged queue is emptied as a whole. Its
    // key must not be registered either, or it would lead to an entry that does not exist.
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q4")).GetCount(), 0);
    EXPECT_EQ(q.queues.GetQueueOfEntry(QStringLiteral("E4")), QString());
    ASSERT_EQ(prompt.messages().size(), 1u); // damaged ones are named, a missing one is not
    EXPECT_TRUE(prompt.messages().front().text.contains(QStringLiteral("Broken")));
    EXPECT_TRUE(prompt.messages().front().text.contains(QStringLiteral("BadClass")));
    // A current queue that names no queue falls back to the first.
    q.queues.SelectCurrentQueue();
    EXPECT_EQ(q.queues.GetCurrentQueueId(), QStringLiteral("Q1"));
}

TEST(PackQueues, DamagedListThrows)
{
    // Each level has its own version to fail on: the section, the current queue's id, the queue
    // collection and a single queue. A sort block cut to 11 bytes fails as well. Unlike a damaged
    // queue stream, a damaged list throws, since without it the queues are not known.
    struct Case {
        QByteArray list;
        int code;
        const char* location;
    } const cases[] = {
        {listStream("Q1", {}, defaultSortBytes(), 0x0200), vek::ArchiveBadSchema, "DocumentPacks.cpp(50)"},
        {Bytes().word(0x0100).byte(0).id("Q1", 0x0200), vek::ArchiveBadSchema, "ObjectID.cpp(74)"},
        {Bytes().word(0x0100).byte(0).id("Q1").word(0x0000), vek::ArchiveBadSchema, "Queues.cpp(145)"},
        {Bytes().word(0x0100).byte(0).id("Q1").word(0x0100).int32(1).word(0x0200).append(QByteArray(16, 0)), vek::ArchiveBadSchema,
         "Queues.cpp(125)"},
        {listStream("Q1", {}, defaultSortBytes().left(11)), vek::ArchiveEndOfFile, ""},
        {Bytes().word(0x0100), vek::ArchiveEndOfFile, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        MemoryJob job;
        job.put(QStringLiteral("#Packs*/@List"), c.list);
        Queues q;
        EXPECT_ARCHIVE_FAILURE(archiveFailure([&] { LoadPackQueues(job.root(), q.queues, false, jobKeys()); }), c.code,
                               c.location);
    }
}

TEST(PackProgramSections, OneThatCannotBeReadIsLeftEmptyAndTheOthersAreRead)
{
    struct Section {
        const char* path;
        std::function<bool(const Collections&, const Queues&)> read; // true when its data arrived
    } const sections[] = {
        {"@Orders/@Table", [](const Collections& c, const Queues&) { return c.orders.GetCount() == 1; }},
        {"@Packages/@Table", [](const Collections& c, const Queues&) { return c.packages.GetPackages().size() == 1; }},
        {"@Payments/@Table", [](const Collections& c, const Queues&) { return c.payments.IsPaid(QStringLiteral("S1")) == 1; }},
        {"#Packs*/@List", [](const Collections&, const Queues& q) { return q.queues.GetQueues().GetCount() == 2; }},
    };
    // Newer raises the section word, Garbled spoils what follows a good one, and ChainCut stores a
    // good stream and then breaks it in the compound file. Each must come back as its own kind of
    // fault.
    enum Damage { Newer, Garbled, ChainCut };
    struct Form {
        Damage damage;
        PackSectionFault::Kind kind;
    } const forms[] = {
        {Newer, PackSectionFault::Newer},
        {Garbled, PackSectionFault::Damaged},
        {ChainCut, PackSectionFault::Unreadable},
    };
    for (const Section& broken : sections) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(broken.path) + " " + std::to_string(form.damage));
            MemoryJob job;
            const QString brokenPath = QString::fromLatin1(broken.path);
            // Stores the good bytes unless this is the section to damage. ChainCut also stores
            // them here, because the stream must exist before it can be cut.
            auto put = [&](const QString& path, const QByteArray& good) {
                if (path != brokenPath || form.damage == ChainCut)
                    job.put(path, good);
                else if (form.damage == Newer)
                    job.put(path, Bytes().word(0x0200).append(good.mid(2)));
                else // a known section word, then a body whose own version is nonsense
                    job.put(path, Bytes().word(0x0100).byte(0).word(0x007F).append(good.mid(2)));
            };
            put(QStringLiteral("@Orders/@Table"), ordersTable());
            put(QStringLiteral("@Packages/@Table"), packagesTable());
            put(QStringLiteral("@Payments/@Table"), paymentsTable());
            put(QStringLiteral("#Packs*/@List"),
                listStream(QStringLiteral("Q1"), {{"Q1", "Morning", ""}, {"Q2", "Evening", ""}}, defaultSortBytes()));
            job.put(QStringLiteral("#Packs*/-Q1"), queueStream({{.key = "E1", .item = "S1"}}));
            job.put(QStringLiteral("#Packs*/-Q2"), queueStream({{.key = "E2", .item = "S2"}}));
            // Comes after the last put, so that nothing is written to the file once its chain is
            // broken. A failure inside the helper ends the test here, before it could be mistaken
            // for a wrong result of the load.
            if (form.damage == ChainCut) {
                ASSERT_NO_FATAL_FAILURE(job.cutChain(brokenPath));
            }

            ui::ScriptedPrompt prompt;
            Collections c;
            Queues q;
            const std::vector<PackSectionFault> faults =
                LoadPackProgramSections(job.root(), c.orders, c.packages, c.payments, q.queues, jobKeys());
            // One fault only, even when the queue list is the broken section: the streams of Q1
            // and Q2 are then not reported separately. The size is asserted first because
            // faults[0] is read next.
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_EQ(faults[0].section, brokenPath);
            EXPECT_EQ(faults[0].kind, form.kind);
            // Addresses tell the sections apart, as both loops refer to the same array. The
            // damaged one must have delivered nothing and the other three their data.
            for (const Section& other : sections)
                EXPECT_EQ(other.read(c, q), &other != &broken) << other.path;
            EXPECT_TRUE(prompt.messages().empty()); // the caller announces the fault
        }
    }
}

TEST(PackProgramSections, AQueueStreamThatCannotBeOpenedIsNamedNotTakenForMissing)
{
    MemoryJob job;
    job.put(QStringLiteral("#Packs*/@List"),
            listStream(QStringLiteral("Q1"), {{"Q1", "Morning", ""}, {"Q2", "Evening", ""}}, defaultSortBytes()));
    job.put(QStringLiteral("#Packs*/-Q1"), queueStream({{.key = "E1", .item = "S1"}}));
    job.put(QStringLiteral("#Packs*/-Q2"), queueStream({{.key = "E2", .item = "S2"}, {.key = "E3", .item = "S1"}}));
    // The stream is still there but its contents cannot be reached. Taking it for missing would
    // empty Q2 without a fault, so the result has to name its path.
    ASSERT_NO_FATAL_FAILURE(job.cutChain(QStringLiteral("#Packs*/-Q2")));
    Collections c;
    Queues q;
    const std::vector<PackSectionFault> faults =
        LoadPackProgramSections(job.root(), c.orders, c.packages, c.payments, q.queues, jobKeys());
    // The job has no orders, packages or payments, and their absence adds no fault to the one for
    // Q2.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].section, QStringLiteral("#Packs*/-Q2"));
    EXPECT_EQ(faults[0].kind, PackSectionFault::Unreadable);
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q1")).GetCount(), 1);
    EXPECT_EQ(q.queues.GetQueueList(QStringLiteral("Q2")).GetCount(), 0);
}
