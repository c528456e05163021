/*
 * Tests the lookups that a document answers about its subjects, folders, images and match rows:
 * sorting, name keys, display texts, matched images, pose keys, relations and links. A fixture
 * fills a real document with a few folders, subjects and match rows and plugs in a fake image
 * list, and the tests then change that data and compare whole result lists. Sorting is checked
 * twice over: small lists against orders written out by hand, and lists of thousands of ids
 * against a stable sort by the document's own pairwise comparison. The last of these sorts also
 * runs while threads of the global pool are held by other work. Folded text is tested without a
 * document, against Qt's case-insensitive comparison.
 */
#include "TestFields.h"
#include "document/Document.h"
#include "document/DocumentLookups.h"

#include "foundation/Exceptions.h"
#include "joblists/ItemsSort.h"
#include "details/DetailsDefinitions.h"
#include "details/DetailsValues.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Images of a job, by number: key "img<number>".
class FakeImages : public JobNeighbours {
public:
    // The key number is the image number, so adding an entry here is what makes "img<number>"
    // exist.
    std::map<std::int32_t, QString> tags; // number -> tag
    int count = -1;                       // -1: the number of tags

    // Reads both spellings of a reference: "@12" and "img12" give 12. Other text, or digits that
    // do not parse, gives 0, which no test uses as an image number, so such keys count as missing.
    static std::int32_t numberOf(const QString& key)
    {
        if (key.startsWith(QLatin1String("@")))
            return key.mid(1).toInt();
        return key.startsWith(QLatin1String("img")) ? key.mid(3).toInt() : 0;
    }
    bool ImageExists(const QString& key) const override { return tags.count(numberOf(key)) != 0; }
    std::int32_t GetImageNumber(const QString& key) const override { return ImageExists(key) ? numberOf(key) : 0; }
    QString GetImageName(const QString& key, bool) const override
    {
        return ImageExists(key) ? tags.at(numberOf(key)) : QString();
    }
    // The document is expected to ask with list id -2 in these tests; another id is reported as a
    // failure, but the lookup still answers.
    QString GetImageNameByNumber(std::int32_t number, std::int32_t listId) const override
    {
        EXPECT_EQ(listId, -2);
        return tags.count(number) ? QStringLiteral("img%1").arg(number) : QString();
    }
    int GetImageCount() const override { return count < 0 ? int(tags.size()) : count; }
};

struct Subject {
    const char* id;
    const char* label;
    const char* last;
    const char* first;
    int grade;
    const char* home; // folder id or nullptr
    int image;        // 0: none
};

// Five subjects in two folders of one school (and one without a folder), three with images.
const Subject kSubjects[] = {
    {"1", "Zed", "Smith", "Anna", 3, "F1", 12},  {"2", "alpha", "de-Vries", "Bob", 1, "F2", 3},
    {"3", "Mid", "Smith", "anna", 3, "F1", 5},   {"4", "beta", "Devries", "Bo.b", 1, "F1", 0},
    {"10", "gamma", "Adams", "Carl", 5, nullptr, 0},
};

// Each test gets a freshly filled document, so a test may clear the match table or relink subjects
// without touching the others.
class LookupsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests reach these fields both by id ("LN") and by name in any case ("grade",
        // "ROOM"), so changing either breaks them. The order counts too: the default display text
        // lists last name, first name, then grade.
        DetailsDefinitions definitions;
        definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
        definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
        definitions.Items.Add(field("GR", "Grade", FieldTypeInteger));
        definitions.Folders.Add(field("RM", "Room", FieldTypeInteger));
        definitions.Folders.Add(field("TE", "Teacher", FieldTypeText));
        doc.SetDetailsDefinitions(definitions);

        addFolder("F0", "School", 0);
        addFolder("F1", "Class B", 20);
        addFolder("F2", "class a", 10);
        // The child comes first, then its parent.
        doc.FolderTree().Link("F1", "F0");
        doc.FolderTree().Link("F2", "F0");

        // Only subjects with an image use up a row id, so subjects 1, 2 and 3 get rows 100, 101
        // and 102. The non-subject test relies on "99" and "100" not being subject ids, which
        // these row ids do not change.
        int row = 100;
        for (const Subject& s : kSubjects) {
            ItemRecord record;
            record.id = CObjectID(s.id);
            record.label = QString::fromLatin1(s.label);
            record.values.SetValue("LN", QString::fromLatin1(s.last));
            record.values.SetValue("FN", QString::fromLatin1(s.first));
            record.values.SetValue("GR", std::int32_t(s.grade));
            doc.Items().Add(record);
            // Subject 10 gets no home link at all, which is the "no folder" case of the sort
            // tests.
            if (s.home)
                doc.SubjectsHome().Link(s.id, s.home);
            if (s.image)
                addMatch(QString::number(row++), s.image, s.id, 0, QString());
        }
        images->tags = {{3, "Cat"}, {5, "apple"}, {12, "Bear"}};
        doc.SetJobNeighbours(images);
    }

    void addFolder(const char* id, const char* name, int room)
    {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = QString::fromLatin1(name);
        // Room 0 leaves the value unset rather than storing a zero.
        if (room)
            folder.values.SetValue("RM", std::int32_t(room));
        doc.Folders().Add(folder);
    }
    void addMatch(const QString& rowId, int number, const QString& subject, std::uint32_t flags, const QString& poses)
    {
        MatchRow row;
        row.id = CObjectID(rowId);
        row.number = number;
        // The same kind is used for every row; the tests vary only number, subject, flags and
        // poses.
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID(subject);
        row.flags = flags;
        row.poses = poses;
        doc.MatchTable().AddRow(row);
    }

    // Copies the list into a vector, so that it can be compared with a braced list of ids and
    // printed when they differ.
    static std::vector<QString> vec(const CObjectIDList& list) { return {list.begin(), list.end()}; }

    CTheDocument doc;
    // The document is handed this same object, so a test can still change the tags after SetUp and
    // the document sees the change.
    std::shared_ptr<FakeImages> images = std::make_shared<FakeImages>();
};

// Kind 1 addresses a subject field or a pseudo key such as "{label}", kind 2 a folder field; an
// empty name means the person name or the folder name. Kind 0 is an unused key.
CItemsSort::SortKey key(std::int32_t kind, const char* name, bool ascending = true)
{
    CItemsSort::SortKey k;
    k.kind = kind;
    k.field = QString::fromLatin1(name);
    k.ascending = ascending ? 1 : 0;
    return k;
}

// A sort by the keys given, the rest of its keys unused.
CItemsSort sortBy(const std::vector<CItemsSort::SortKey>& keys)
{
    // A new sort already carries the default order, so its keys are blanked first; otherwise those
    // left over would take part after the given ones. The keys given must not outnumber the slots
    // in sort.keys, since nothing here checks the index.
    CItemsSort sort;
    for (auto& k : sort.keys)
        k = CItemsSort::SortKey();
    for (std::size_t i = 0; i < keys.size(); ++i)
        sort.keys[i] = keys[i];
    return sort;
}

// Orders ids by their text backwards and records what it was asked.
class ReverseText : public CItemsSort::ExtraCmp {
public:
    // The arguments are swapped to reverse the order: for "1" and "2" it compares "2" with "1" and
    // returns a positive value, so "2" sorts first.
    int Compare(const QString& a, const QString& b, std::int32_t group, const QString& name) override
    {
        lastGroup = group;
        lastName = name;
        return QString::compare(b, a);
    }
    // Starts at a value the test does not expect, so that a comparison that was never called shows
    // up.
    std::int32_t lastGroup = -1;
    QString lastName;
};

} // namespace

// When the given keys tie, the person name, the display text and then the image number decide,
// ascending even after a descending key. With grade descending, 3 and 1 both have grade 3 and the
// same name without case, so image 5 puts 3 before 1. Subjects 2 and 4 share a name once hyphen
// and point are dropped, and their display texts put "de-Vries" before "Devries".
TEST_F(LookupsTest, SortsByUpToFourKeysAndThePseudoKeys)
{
    const CItemsSort defaults;
    struct Case {
        const char* what;
        std::vector<CItemsSort::SortKey> keys;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        // Folder name ("class a" before "Class B"; no folder last), then the name without regard
        // to case, blanks, points and hyphens; equal names by display text, then image number.
        {"default order", {defaults.keys.begin(), defaults.keys.end()}, {"2", "4", "3", "1", "10"}},
        {"subject field descending", {key(1, "grade", false)}, {"10", "3", "1", "2", "4"}},
        {"label", {key(1, "{label}")}, {"2", "4", "10", "3", "1"}},
        // Not the pseudo key: it names no field, so it is the person name.
        {"label in capitals", {key(1, "{LABEL}")}, {"10", "2", "4", "3", "1"}},
        {"image number descending puts no image first", {key(1, "{image:no}", false)}, {"10", "4", "1", "3", "2"}},
        {"image tag", {key(1, "{image:tag}")}, {"3", "1", "2", "10", "4"}},
        {"folder field", {key(2, "Room")}, {"2", "4", "3", "1", "10"}},
        {"four keys",
         {key(2, "ROOM", false), key(1, "Grade"), key(1, "{label}", false), key(0, "")},
         {"10", "4", "1", "3", "2"}},
        {"unknown folder field sorts by folder name", {key(2, "Nothing")}, {"2", "4", "3", "1", "10"}},
    };
    // The input differs from each expected order, so a sort that returned its input unchanged
    // would fail every case.
    const CObjectIDList ids{"3", "10", "1", "4", "2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CItemsSort sort = sortBy(c.keys);
        EXPECT_EQ(vec(doc.SortItems(ids, sort, nullptr)), c.expected);
        // The pairwise comparison agrees with the order, both ways.
        for (std::size_t i = 0; i + 1 < c.expected.size(); ++i) {
            // Neighbours alone are enough here, because the complete order has already been
            // checked. The result must be exactly -1 or 1, not merely negative or positive, and
            // swapping the arguments must flip it.
            EXPECT_EQ(doc.CompareItemsBySort(c.expected[i], c.expected[i + 1], sort, nullptr), -1);
            EXPECT_EQ(doc.CompareItemsBySort(c.expected[i + 1], c.expected[i], sort, nullptr), 1);
        }
    }
}

TEST_F(LookupsTest, ExtraKeysGoToTheCallersComparisonOrAreSkipped)
{
    CItemsSort sort;
    // The key of kind 257 reaches the extra comparison as group 1, along with its name unchanged.
    sort.keys = {key(257, "Printed"), CItemsSort::SortKey(), CItemsSort::SortKey(), CItemsSort::SortKey()};
    ReverseText extra;
    const CObjectIDList ids{"1", "2", "3", "4"};
    EXPECT_EQ(vec(doc.SortItems(ids, sort, &extra)), (std::vector<QString>{"4", "3", "2", "1"}));
    EXPECT_EQ(extra.lastGroup, 1);
    EXPECT_EQ(extra.lastName, "Printed");
    // Through the base class pointer the queue sort holds.
    CItemsSort::ExtraCmp* base = &extra;
    EXPECT_EQ(doc.CompareItemsBySort("1", "2", sort, base), 1);
    // Without one the key is skipped and the name decides.
    EXPECT_EQ(vec(doc.SortItems(ids, sort, nullptr)), (std::vector<QString>{"2", "4", "3", "1"}));
}

TEST_F(LookupsTest, NonSubjectsSortFirstInIdentifierOrder)
{
    // "99" and "100" are no subjects of the document. They come before the real ones and are
    // ordered by number, since plain text order would put "100" first. The doubled "1" must be
    // kept twice, not merged.
    const CItemsSort sort;
    const CObjectIDList ids{"1", "100", "2", "99", "1"};
    EXPECT_EQ(vec(doc.SortItems(ids, sort, nullptr)), (std::vector<QString>{"99", "100", "2", "1", "1"}));
    EXPECT_EQ(doc.CompareItemsBySort("1", "1", sort, nullptr), 0);
    EXPECT_EQ(vec(doc.SortItems(CObjectIDList(), sort, nullptr)), std::vector<QString>());
    // A home link to a folder that is gone counts as no folder.
    doc.SubjectsHome().Link("2", "F9");
    // With its folder gone, 2 falls in with 10 behind the subject in F1, and those two are then
    // ordered by name: Adams before de Vries.
    EXPECT_EQ(vec(doc.SortItems(CObjectIDList{"2", "1", "10"}, sort, nullptr)), (std::vector<QString>{"1", "10", "2"}));
}

TEST_F(LookupsTest, SubjectsThatCompareEqualKeepTheOrderTheyCameIn)
{
    // Same name and display text, no image, and folders whose names differ only in case: nothing
    // tells them apart.
    addFolder("F3", "CLASS A", 0);
    for (const char* id : {"20", "21", "22"}) {
        ItemRecord record;
        record.id = CObjectID(id);
        record.values.SetValue("LN", QStringLiteral("Twin"));
        record.values.SetValue("FN", QStringLiteral("Sam"));
        doc.Items().Add(record);
        // Comparing with QLatin1String looks at the characters; two plain char pointers would
        // compare addresses. Only 21 goes to F3, so the tie spans two different folders whose
        // names are equal without case.
        doc.SubjectsHome().Link(id, id == QLatin1String("21") ? "F3" : "F2");
    }
    const CItemsSort sort;
    // Subject 2 is in the same folder but has a smaller name, so it moves to the front while the
    // three twins stay in input order. The second call feeds them in another order, to show that
    // it is the input, not the id, that decides.
    EXPECT_EQ(vec(doc.SortItems(CObjectIDList{"22", "2", "20", "21"}, sort, nullptr)),
              (std::vector<QString>{"2", "22", "20", "21"}));
    EXPECT_EQ(vec(doc.SortItems(CObjectIDList{"21", "20", "22", "2"}, sort, nullptr)),
              (std::vector<QString>{"2", "21", "20", "22"}));
}

// A long list is sorted on threads: its order is still the stable sort by the pairwise
// comparison, ties (same name, same display text) in the order the ids came in, and the homes
// handed back are each subject's own.
TEST_F(LookupsTest, LongListsSortAsThePairwiseComparisonOrders)
{
    // Names that share their first units, short ones, and one outside the basic plane.
    const char* const lasts[] = {"Smith", "smith", "De Vries", "de-vries", "Ng", "O'Neil", "Zoë", "Adams",
                                 "Vandenberg", "VANDENBOSCH", "\xF0\x9D\x92\x9C" "dams", ""};
    const char* const firsts[] = {"Anna", "anna", "Bob", "Bo.b", "Li"};
    addFolder("F3", "CLASS A", 30);
    addFolder("F4", "Class C", 0);
    const char* const homes[] = {"F1", "F2", "F3", "F4", "F9" /* gone */, nullptr};
    std::uint32_t state = 7;
    // A small generator with a fixed start, so each run builds the same data. The multiplication
    // wraps at 32 bits by design; dividing by 65536 keeps the upper half, which is then reduced to
    // the range. From state 7 the first draw is 52332, so next(50) gives 32 and subject s0 gets
    // the label "L32". Adding, removing or reordering calls changes everything drawn after them.
    const auto next = [&state](std::uint32_t range) { return (state = state * 1103515245u + 12345u) / 65536u % range; };
    std::vector<QString> ids;
    for (int i = 0; i < 6000; ++i) {
        ItemRecord record;
        record.id = CObjectID(QStringLiteral("s%1").arg(i));
        record.label = QStringLiteral("L%1").arg(next(50));
        record.values.SetValue("LN", QString::fromUtf8(lasts[next(12)]));
        record.values.SetValue("FN", QString::fromLatin1(firsts[next(5)]));
        record.values.SetValue("GR", std::int32_t(next(4)));
        doc.Items().Add(record);
        if (const char* home = homes[next(6)])
            doc.SubjectsHome().Link(record.id.text(), home);
        ids.push_back(record.id.text());
    }
    // One id without a subject and one subject from the fixture, the only one in this list with a
    // matched image, join the generated ones.
    ids.push_back("no such subject");
    ids.push_back("1");
    // Shuffled, so that input order is not identifier order.
    for (std::size_t i = ids.size() - 1; i > 0; --i)
        std::swap(ids[i], ids[next(std::uint32_t(i + 1))]);
    std::vector<QString> repeated = ids;
    // The doubled id must come out twice, next to itself, since it compares equal to itself.
    repeated.push_back(ids[17]);
    // Only subjects of the job: the sort by folder names and names reads keys of its own.
    std::vector<QString> subjects;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(subjects),
                 [](const QString& id) { return id != "no such subject" && id != "1"; });

    const CItemsSort defaults;
    // Holds a pointer to one of the three id lists above rather than a copy, so those lists must
    // not change while the cases run.
    struct Case {
        const char* what;
        std::vector<CItemsSort::SortKey> keys;
        const std::vector<QString>* ids;
    };
    const Case cases[] = {
        {"default order", {defaults.keys.begin(), defaults.keys.end()}, &ids},
        {"name descending", {key(1, "", false)}, &ids},
        {"folder field, then grade descending", {key(2, "Room"), key(1, "Grade", false)}, &ids},
        {"folder name descending, then label", {key(2, "", false), key(1, "{label}")}, &ids},
        {"an id twice (sorted on one thread)", {defaults.keys.begin(), defaults.keys.end()}, &repeated},
        {"subjects only: default order", {defaults.keys.begin(), defaults.keys.end()}, &subjects},
        {"subjects only: name descending", {key(1, "", false)}, &subjects},
        {"subjects only: folder name descending, then name", {key(2, "", false), key(1, "")}, &subjects},
        {"subjects only: name, then folder name descending", {key(1, ""), key(2, "", false)}, &subjects},
        {"subjects only: folder name alone", {key(2, "")}, &subjects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CItemsSort sort = sortBy(c.keys);
        std::vector<QString> expected = *c.ids;
        // The reference order calls the pairwise comparison for each step, so it costs far more
        // than SortItems but has no threads or prepared keys in it. Being stable, it also fixes
        // where ties belong.
        std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
            return doc.CompareItemsBySort(a, b, sort, nullptr) < 0;
        });
        std::vector<QString> homesOut;
        // The last argument receives the homes in sorted order: homesOut[i] belongs to sorted[i],
        // not to the i-th input id. The loop below compares it with a separate lookup, which would
        // catch homes left in input order.
        const std::vector<QString> sorted = vec(doc.SortItems(CObjectIDList(std::vector<QString>(*c.ids)), sort, nullptr, &homesOut));
        ASSERT_EQ(sorted.size(), expected.size());
        EXPECT_TRUE(sorted == expected);
        ASSERT_EQ(homesOut.size(), sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(homesOut[i], doc.FindSubjectHome(sorted[i])) << sorted[i].toStdString();
    }
}

// A long sort takes what help the application's pool has free: with some or all of its threads
// held by other work it still ends, without waiting for them, in the pairwise comparison's order.
TEST_F(LookupsTest, LongListsSortWhileThePoolIsBusy)
{
    const char* const lasts[] = {"Smith", "smith", "De Vries", "Ng", "Adams", "Zoe", ""};
    const char* const homes[] = {"F1", "F2", nullptr};
    std::vector<QString> ids;
    for (int i = 0; i < 5000; ++i) {
        ItemRecord record;
        // 7919 shares no factor with 5000, so the 5000 ids are all different yet out of sequence:
        // b0, b2919, b838 and so on. Last name, first name and folder repeat together every 273
        // steps (7 x 13 x 3), so b0 and b1887 tie and must stay in that order.
        record.id = CObjectID(QStringLiteral("b%1").arg((i * 7919) % 5000));
        record.values.SetValue("LN", QString::fromLatin1(lasts[(i * 31) % 7]));
        record.values.SetValue("FN", QStringLiteral("F%1").arg(i % 13));
        doc.Items().Add(record);
        if (const char* home = homes[i % 3])
            doc.SubjectsHome().Link(record.id.text(), home);
        ids.push_back(record.id.text());
    }
    const CItemsSort sort;
    // Computed before any thread is held, so that the rounds below differ only in how busy the
    // pool is.
    std::vector<QString> expected = ids;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const QString& a, const QString& b) { return doc.CompareItemsBySort(a, b, sort, nullptr) < 0; });

    // The held threads' state outlives every round and is reached without captures: what the
    // pool hands its threads passes through locking a thread sanitizer does not see.
    struct Holders {
        // Guards the counters and the flag below; one condition variable serves both directions,
        // from holders to the test and back.
        std::mutex lock;
        std::condition_variable changed;
        int started = 0;
        int gaveUp = 0;
        bool sorted = false;
    };
    static Holders holders;
    QThreadPool* pool = QThreadPool::globalInstance();
    // One thread held, all but one, and all of them. On a pool of a single thread the middle round
    // holds none, and the wait for started == 0 then returns at once.
    for (const int held : {1, pool->maxThreadCount() - 1, pool->maxThreadCount()}) {
        SCOPED_TRACE(held);
        // Holders of the previous round must have left before the state is reset; one that was
        // still waiting would see sorted turn false again.
        ASSERT_TRUE(pool->waitForDone(30000));
        {
            const std::lock_guard<std::mutex> guard(holders.lock);
            holders.started = holders.gaveUp = 0;
            holders.sorted = false;
        }
        // held threads of the pool wait for the sort to end (or for a deadline, should it never).
        for (int i = 0; i < held; ++i)
            pool->start([] {
                std::unique_lock<std::mutex> guard(holders.lock);
                ++holders.started;
                holders.changed.notify_all();
                // Waiting releases the mutex, so the other holders can start and the test can set
                // the flag. The predicate is checked first, so a holder does not miss a flag set
                // before it began to wait. Running into the deadline is counted in gaveUp.
                if (!holders.changed.wait_for(guard, std::chrono::seconds(30), [] { return holders.sorted; }))
                    ++holders.gaveUp;
            });
        {
            std::unique_lock<std::mutex> guard(holders.lock);
            // Sorting starts only when the holders are really running; tasks still queued would
            // leave threads free and the round would prove nothing.
            ASSERT_TRUE(holders.changed.wait_for(guard, std::chrono::seconds(30), [&] { return holders.started == held; }));
        }
        const std::vector<QString> result = vec(doc.SortItems(CObjectIDList(std::vector<QString>(ids)), sort, nullptr));
        {
            const std::lock_guard<std::mutex> guard(holders.lock);
            holders.sorted = true;
        }
        holders.changed.notify_all();
        // Allows longer than the holders' own 30 seconds, so that even holders that gave up have
        // ended and gaveUp is final when it is read.
        ASSERT_TRUE(pool->waitForDone(60000));
        EXPECT_TRUE(result == expected);
        // The held threads were still held when the sort ended: it never waited for them.
        const std::lock_guard<std::mutex> guard(holders.lock);
        // A sort that waited for a held thread could finish only after the holders' deadline had
        // passed, and would then leave a count here.
        EXPECT_EQ(holders.gaveUp, 0);
    }
}

TEST(FoldedText, OrdersAsTheComparisonWithoutCase)
{
    // Letters whose folding differs from lower-casing, signs that fold to letters, letters outside
    // the basic plane (which fold as one character) and a lone surrogate.
    const QString texts[] = {
        QString(), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("ab"), QStringLiteral("a\tb"),
        QStringLiteral("zz"), QString::fromUtf8("\xC3\xA4"), QString::fromUtf8("\xC3\x84"),
        QString::fromUtf8("\xC3\x9F"), QString::fromUtf8("\xE1\xBA\x9E"), QString::fromUtf8("\xC7\x85"),
        QString::fromUtf8("\xCE\xA3"), QString::fromUtf8("\xCF\x82"), QString::fromUtf8("\xCF\x83"),
        QString::fromUtf8("\xC4\xB0"), QString::fromUtf8("\xC4\xB1"), QStringLiteral("i"), QStringLiteral("I"),
        QString::fromUtf8("\xE2\x84\xAA"), QStringLiteral("k"), QString::fromUtf8("\xE2\x84\xAB"),
        QString::fromUtf8("\xC3\xA5"), QString::fromUtf8("\xF0\x9D\x92\x9C"), QString::fromUtf8("\xF0\x90\x90\x80"),
        QString::fromUtf8("\xF0\x90\x90\xA8"), QString::fromUtf8("a\xF0\x90\x90\x80"),
        QString::fromUtf8("A\xF0\x90\x90\xA8"), QString::fromUtf8("\xEF\xBF\xBD"), QString(QChar(0xD800)),
        QString(QChar(0xD800)) + QStringLiteral("x"), QString::fromUtf8("\xEF\xBC\xA1"), QString::fromUtf8("\xEF\xBD\x81"),
        // The first units that differ fold alike, and the text order of those units is the
        // opposite of the folded order of the next ones.
        QStringLiteral("Ac"), QStringLiteral("aB"), QString::fromUtf8("\xC3\x84" "z"), QString::fromUtf8("\xC3\xA4" "A"),
        QString::fromUtf8("\xC7\x85" "b"), QString::fromUtf8("\xC7\x86" "A"), QString::fromUtf8("\xCE\xA3" "a"),
        QString::fromUtf8("\xCF\x82" "B"),
    };
    // QString::compare promises only the sign of its result, while FoldedText::Compare is held to
    // exactly -1, 0 or 1, so Qt's value is reduced before comparing. Running over the full grid of
    // pairs also tests each text against itself and each pair both ways round.
    const auto sign = [](int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; };
    for (const QString& a : texts)
        for (const QString& b : texts)
            EXPECT_EQ(FoldedText::Compare(FoldedText(a), FoldedText(b)), sign(QString::compare(a, b, Qt::CaseInsensitive)))
                << a.toStdString() << " / " << b.toStdString();
    // Every basic Latin unit, the letters' neighbours (@ [ ` {) among them, against each other
    // and against the first units past them.
    std::vector<QString> units;
    for (char16_t u = 0; u < 0x82; ++u)
        units.push_back(QString(QChar(u)) + QStringLiteral("x"));
    for (const QString& a : units)
        for (const QString& b : units)
            ASSERT_EQ(FoldedText::Compare(FoldedText(a), FoldedText(b)), sign(QString::compare(a, b, Qt::CaseInsensitive)))
                << int(a[0].unicode()) << " / " << int(b[0].unicode());

    // Prefixes that differ order their texts as the comparison does; texts with characters
    // outside the basic plane have none.
    std::vector<QString> prefixed(std::begin(texts), std::end(texts));
    // Several of these share their first four characters and differ only later, in case, or in
    // length, and one has a tab inside, as the name keys do between last and first name.
    for (const char* text : {"abcd", "abcde", "abcD", "abce", "abc", "ab\tcd", "ABCDEF", "abcdef"})
        prefixed.push_back(QString::fromLatin1(text));
    for (const QString& a : prefixed) {
        std::uint64_t pa = 0;
        const bool hasA = FoldedText(a).Prefix(&pa);
        // The empty text has no surrogates and so must have a prefix too.
        EXPECT_EQ(hasA, std::none_of(a.begin(), a.end(), [](QChar c) { return c.isSurrogate(); })) << a.toStdString();
        for (const QString& b : prefixed) {
            std::uint64_t pb = 0;
            // Equal prefixes prove nothing, because 64 bits cannot tell all texts apart; the
            // caller must then compare in full. What must hold is one direction only: a smaller
            // prefix means a smaller text.
            if (!hasA || !FoldedText(b).Prefix(&pb) || pa == pb)
                continue;
            EXPECT_EQ(pa < pb ? -1 : 1, FoldedText::Compare(FoldedText(a), FoldedText(b)))
                << a.toStdString() << " / " << b.toStdString();
        }
    }
}

TEST_F(LookupsTest, NameKeyIsCachedUntilTheCachesAreCleared)
{
    // The key drops hyphens and points but keeps its case, hence toLower here: "de-Vries, Bob" and
    // "Devries, Bo.b" become the same key.
    EXPECT_EQ(doc.GetItemNameKey("2").toLower(), doc.GetItemNameKey("4").toLower());
    EXPECT_FALSE(doc.GetItemNameKey("2").contains(QLatin1Char('-')));
    EXPECT_EQ(doc.GetItemNameKey("10"), "Adams\tCarl\t");
    // Editing the record directly does not touch the cached key, which the call above has already
    // filled. Code that changes names this way must call ClearItemCaches before it relies on name
    // keys again.
    doc.Items().Edit("10")->values.SetValue("FN", QStringLiteral("Carla"));
    EXPECT_EQ(doc.GetItemNameKey("10"), "Adams\tCarl\t");
    doc.ClearItemCaches();
    EXPECT_EQ(doc.GetItemNameKey("10"), "Adams\tCarla\t");
}

TEST_F(LookupsTest, MissingSubjectsAndFolders)
{
    // Yes-or-no questions, display texts and the home lookup answer false or empty for an unknown
    // id, while label, value, name key, last name and folder name throw. Callers of the second
    // group must check the id first.
    EXPECT_FALSE(doc.HasItem("77"));
    EXPECT_FALSE(doc.IsItemRetouch("77"));
    EXPECT_EQ(doc.GetItemText("77"), QString());
    EXPECT_EQ(doc.GetFolderText("77"), QString());
    // Passes only if the call throws CMyException with E_INVALIDARG. A call that returns is
    // reported by ADD_FAILURE, and an exception of another type leaves the helper and fails the
    // test.
    const auto expectInvalidArg = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const CMyException& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG);
        }
    };
    expectInvalidArg([&] { doc.GetItemLabel("77"); });
    expectInvalidArg([&] { doc.GetItemValue("77", "LN"); });
    expectInvalidArg([&] { doc.GetItemNameKey("77"); });
    expectInvalidArg([&] { doc.GetItemLastName("77"); });
    expectInvalidArg([&] { doc.GetFolderName("77"); });
    EXPECT_EQ(doc.FindSubjectHome("77"), QString());
    EXPECT_FALSE(doc.HasSubjectHome("10"));
    EXPECT_TRUE(doc.HasSubjectHome("1"));
    // An unknown field of a known subject is not an error: the value is just empty.
    EXPECT_TRUE(doc.GetItemValue("1", "nothing").isEmpty());
}

TEST_F(LookupsTest, DisplayTextsFollowTheTagPatterns)
{
    EXPECT_EQ(doc.GetItemText("1"), "Smith, Anna, 3");
    EXPECT_EQ(doc.GetFolderText("F1"), "Class B");
    DetailsDefinitions definitions = doc.GetDetailsDefinitions();
    // Tags match field names in any case. "@@" stands for a plain "@", so "@@@imageno" is read as
    // "@@" followed by "@imageno" and gives "@12".
    definitions.ItemTags.SetSlot(1, 0, QStringLiteral("@firstname @Lastname (@folder, @@@imageno)"));
    definitions.FolderTags.SetSlot(1, 0, QStringLiteral("Room @Room"));
    // Both texts were already asked for above, so the new patterns must also replace anything
    // remembered from the old definitions.
    doc.SetDetailsDefinitions(definitions);
    EXPECT_EQ(doc.GetItemText("1"), "Anna Smith (Class B, @12)");
    EXPECT_EQ(doc.GetFolderText("F1"), "Room 20");
}

TEST_F(LookupsTest, MatchedImageFollowsTheFlagAndTheMatchOrder)
{
    struct Case {
        std::uint32_t firstFlags, secondFlags;
        bool primaryIsFirst;
        const char* expected;
    };
    // A row flagged 0x8000 beats an unflagged one wherever it stands. With no flagged row,
    // primaryIsFirst chooses the first row and otherwise the last one wins. When both are flagged
    // and primaryIsFirst is false, the last wins again, giving img21.
    const Case cases[] = {
        {0x8000, 0, false, "img20"}, {0x8000, 0, true, "img20"}, {0, 0, false, "img21"},
        {0, 0, true, "img20"},       {0, 0x8000, true, "img21"}, {0x8000, 0x8000, false, "img21"},
    };
    images->tags[20] = "twenty";
    images->tags[21] = "twenty-one";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        doc.MatchTable().Clear();
        addMatch("r1", 20, "10", c.firstFlags, {});
        addMatch("r2", 21, "10", c.secondFlags, {});
        doc.m_primaryIsFirst = c.primaryIsFirst;
        EXPECT_EQ(doc.FindMatchedImage("10"), c.expected);
        EXPECT_EQ(doc.FindMatchedImageCopy("10"), c.expected);
    }
    EXPECT_EQ(vec(doc.GetSubjectMatches("10")), (std::vector<QString>{"r1", "r2"}));
    EXPECT_TRUE(doc.HasMatchedImage("10"));

    // A fallback row without an image gives none; a job without images answers none at all.
    doc.MatchTable().Clear();
    addMatch("r1", 0, "10", 0, {});
    EXPECT_FALSE(doc.HasMatchedImage("10"));
    EXPECT_EQ(doc.FindMatchedImage("10"), QString());
    addMatch("r2", 20, "10", 0, {});
    // The loop left m_primaryIsFirst false, so the last row, r2 with image 20, is the match.
    // HasMatchedImage can tell that from the rows alone, but turning the number into an image name
    // needs the job's images.
    doc.SetJobNeighbours(nullptr);
    EXPECT_TRUE(doc.HasMatchedImage("10"));
    EXPECT_EQ(doc.FindMatchedImage("10"), QString());
    EXPECT_EQ(vec(doc.GetMatchedImages("10")), std::vector<QString>());
}

TEST_F(LookupsTest, PoseKeysCompareNumbersByValueAndWordsWithoutCase)
{
    doc.MatchTable().Clear();
    images->tags = {{3, "a"}, {5, "b"}, {12, "c"}};
    // Pose keys are separated by tabs. The text of r3 must not turn up as a key, because r2
    // already stands for image 5.
    addMatch("r1", 12, "1", 0, "smile\t007\t10");
    addMatch("r2", 5, "1", 0, "2\tSmile");
    addMatch("r3", 5, "1", 0, "ignored: the number is taken once");
    // Images come in ascending number, each once, although the row for image 12 was added first.
    EXPECT_EQ(vec(doc.GetMatchedImages("1")), (std::vector<QString>{"img5", "img12"}));
    EXPECT_EQ(doc.ResolveImageReference("@12"), "r1");
    EXPECT_EQ(doc.ResolveImageReference("img5"), "r2");
    EXPECT_EQ(doc.ResolveImageReference("@99"), QString());
    EXPECT_EQ(SplitToKeySet(doc, "img12"), (std::vector<QString>{"007", "10", "smile"}));
    // Keys that begin with the same number are still two keys.
    addMatch("r4", 3, "2", 0, "12B\t12A\t12a");
    EXPECT_EQ(SplitToKeySet(doc, "img3"), (std::vector<QString>{"12A", "12B"}));
    // Numbers come first, ordered by value (2, 7, 10) but spelled as found, so "007" stays. Image
    // 5 is visited before image 12, so its spelling "Smile" is the one kept.
    EXPECT_EQ(vec(doc.GetPackItemList("1")), (std::vector<QString>{"2", "007", "10", "Smile"}));
    // "7" finds "007" because numbers match by value. "SMILE" fits both images and yields the
    // first in matched order.
    EXPECT_EQ(doc.GetPackItemImages("1", "7"), "img12");
    EXPECT_EQ(doc.GetPackItemImages("1", "SMILE"), "img5");
    EXPECT_EQ(doc.GetPackItemImages("1", "frown"), QString());
    EXPECT_TRUE(CompareKeysNumbersFirst("9", "10"));
    EXPECT_TRUE(CompareKeysNumbersFirst("99", "a"));
    // A strict "comes before" test: "b" is not before "A" without regard to case, though by
    // character code it would not be either way round for lower-case words.
    EXPECT_FALSE(CompareKeysNumbersFirst("b", "A"));
}

TEST_F(LookupsTest, RelatedSubjectsByRelationThenByLabelAndHome)
{
    const QString sibling = QStringLiteral("Sibling");
    doc.Relationships().Add("3", "1", &sibling);
    doc.Relationships().Add("4", "1", &sibling);
    const QString parent = QStringLiteral("parent");
    doc.Relationships().Add("2", "1", &parent);
    EXPECT_EQ(doc.GetRelationName("3", "1"), "Sibling");
    // Relations have a direction: the one stored for 3 towards 1 is not found when asked from 1
    // towards 3.
    EXPECT_EQ(doc.GetRelationName("1", "3"), QString());
    EXPECT_EQ(vec(doc.GetRelatedItems("1", "SIBLING")), (std::vector<QString>{"3", "4"}));

    // No relation of that name: the subjects labelled so whose home is the subject, else all of
    // them.
    doc.Items().Add(ItemRecord{CObjectID("20"), false, {}, "Mid", {}, {}, false});
    EXPECT_EQ(vec(doc.GetRelatedItems("1", "mid")), (std::vector<QString>{"3", "20"}));
    // A subject can itself be another subject's home. Until this link exists, no subject labelled
    // "Mid" has its home at 1 (3 lives in F1), so both are returned; afterwards only 20 is.
    doc.SubjectsHome().Link("20", "1");
    EXPECT_EQ(vec(doc.GetRelatedItems("1", "mid")), (std::vector<QString>{"20"}));
    EXPECT_EQ(vec(doc.GetRelatedItems("1", "nobody")), std::vector<QString>());
}

TEST_F(LookupsTest, LinksAndFolderTree)
{
    // Here the folder comes first and the subject second, unlike the home links, and these links
    // are kept apart from the homes: subject 1 still has its home in F1 alone.
    doc.FolderSubjects().Link("F1", "1");
    doc.FolderSubjects().Link("F2", "1");
    EXPECT_EQ(vec(doc.GetSubjectLinks("1")), (std::vector<QString>{"F1", "F2"}));
    EXPECT_EQ(doc.FindLinkedParent("F1"), "F0");
    EXPECT_EQ(doc.FindLinkedParent("F0"), QString());
    EXPECT_EQ(vec(doc.GetLinkedIds("F0")), (std::vector<QString>{"F1", "F2"}));
    EXPECT_EQ(doc.GetFolderValue("F1", "RM").toInt(), 20);
    EXPECT_EQ(doc.GetFolderValues("F2").GetValue("RM").toInt(), 10);
    // Finds subject 1 by its label "Zed", without regard to case.
    EXPECT_EQ(vec(doc.FindItemsByText("ZED")), (std::vector<QString>{"1"}));
    // Subject 10 comes after 4, so the ids are not in plain text order, which would put it right
    // after 1.
    EXPECT_EQ(vec(doc.GetItemIds()), (std::vector<QString>{"1", "2", "3", "4", "10"}));
}
