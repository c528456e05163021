/*
 * Tests CVintrel, the controller that works out which pack items, composites and groups print for
 * each subject and walks them in output order. Most tests fill a FakeVintrelJob, fire a
 * FileOpenEvent so that the controller reads it, and compare its map or a recorded walk with an
 * answer built in a plainer way. Others write a sample job to disk, open it in a CTheDocument and
 * compare the document's own job with the document's answers. Print options are static and shared
 * by all controllers, so the fixture resets them around each test, while the selection, sort and
 * queue belong to one controller. Queue and file events sent through documentEvents drive the
 * rebuilds.
 */
#include "FakeVintrelJob.h"
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "joblists/CompositesList.h"
#include "joblists/GroupsList.h"
#include "document/DocumentEvents.h"
#include "orders/PrintQueues.h"
#include "platform/ui/UserPrompt.h"
#include "orders/QueueEvents.h"
#include "foundation/Archive.h"
#include "platform/settings/Settings.h"
#include "vintrel/Vintrel.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <typeinfo>

namespace {

// Puts back the order, the included kinds, and the strip and header options. The default subjects
// sort and the stored profile values are not among them: a test that changes those has to restore
// them itself.
void resetOptions()
{
    CVintrel::SetPackageOrder({0, 1, 2});
    CVintrel::SetPackageInclude(true, true, true);
    CVintrel::SetSubjectStripInclude(false, false);
    CVintrel::SetSubjectStripOrder(false);
    CVintrel::SetSubjectStrip(QString());
    CVintrel::SetFolderHeaderInclude(false, false);
    CVintrel::SetFolderHeaderOrder(false);
    CVintrel::SetFolderHeader(QString());
}

class EventLog : public EventSink {
public:
    int OnEvent(EventSource*, Event* event) override
    {
        // With the Itanium C++ ABI the name of a type outside any namespace is its length followed
        // by its text, as in 18VintrelChangeEvent. The leading digits are removed so that only the
        // text is compared.
        QString name = QString::fromLatin1(typeid(*event).name());
        name.remove(QRegularExpression(QStringLiteral("^[0-9]+")));
        names << name;
        return 0;
    }
    QStringList names;
};

// Records the walk as text: "F:<folder>", "S:<subject>", "P<kind>:<key>x<copies>v<variant>".
class WalkLog : public CVintrel::SUBJECT_STREAM, public CVintrel::PACKAGE_STREAM {
public:
    // A negative stopAt records the whole walk; otherwise the walk is refused when that many calls
    // have been recorded.
    explicit WalkLog(const CVintrel& vintrel, int stopAt = -1) : m_vintrel(vintrel), m_stopAt(stopAt) {}
    bool FolderChange(const QString& folder) override { return add(QStringLiteral("F:") + folder); }
    bool Subject(const QString& subject) override
    {
        if (!add(QStringLiteral("S:") + subject))
            return false;
        // Walks the subject's entries from inside the subject's own call, so their P lines come
        // straight after its S line, and a stop among the entries also ends the outer walk.
        return m_vintrel.StreamSubjectPages(subject, *this);
    }
    bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant) override
    {
        return add(QStringLiteral("P%1:%2x%3v%4").arg(kind).arg(key).arg(copies).arg(variant));
    }
    QStringList calls;

private:
    bool add(const QString& call)
    {
        // The call is recorded before the limit is checked, so with stopAt 4 the fourth call is in
        // the log and is the one that returns false.
        calls << call;
        return m_stopAt < 0 || calls.size() < m_stopAt;
    }
    const CVintrel& m_vintrel;
    int m_stopAt;
};

class VintrelTest : public ::testing::Test {
protected:
    void SetUp() override { resetOptions(); }
    void TearDown() override { resetOptions(); }

    // The controller reads the job when this event arrives, so a test fills the job and makes the
    // controller before calling it. What is added to the job later needs an event of its own.
    void start()
    {
        FileOpenEvent open;
        documentEvents.Fire(&open);
    }

    EventSource documentEvents;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
};

TEST_F(VintrelTest, PackageOrderLoadsOnlyAPermutationOfTheThreeKinds)
{
    // A character that is not a digit, or is missing, leaves its position at the default 0, 1 or
    // 2, and characters after the third are ignored. So x21 reads as 0, 2, 1, which is accepted,
    // while 12 reads as 1, 2, 2, which repeats a kind and gives way to the default order.
    struct Case {
        const char* stored;
        std::array<std::int32_t, 3> expected;
    } cases[] = {
        {"", {0, 1, 2}},
        {"210", {2, 1, 0}},
        {"120abc", {1, 2, 0}},
        {"000", {0, 1, 2}}, // would print every pack item three times and nothing else
        {"2x", {0, 1, 2}},  // 2, 1, 2: groups twice, pack items never
        {"12", {0, 1, 2}},
        {"x21", {0, 2, 1}},
    };
    for (const Case& c : cases) {
        // Each case starts from the default order, so the order loaded by the case before cannot
        // pass for this one's result.
        CVintrel::SetPackageOrder({0, 1, 2});
        settings::writeProfileString(QStringLiteral("Vintrel"), QStringLiteral("PackageOrder"), QLatin1String(c.stored));
        CVintrel::LoadSettings();
        EXPECT_EQ(CVintrel::GetOptions().packageOrder, c.expected) << c.stored;
    }
    CVintrel::SetPackageOrder({2, 0, 1});
    CVintrel::SaveSettings();
    EXPECT_EQ(settings::getProfileString(QStringLiteral("Vintrel"), QStringLiteral("PackageOrder")), QStringLiteral("201"));
    // The setter refuses a repeated kind as well, and the order set before stays in force.
    CVintrel::SetPackageOrder({0, 0, 0});
    EXPECT_EQ(CVintrel::GetOptions().packageOrder, (std::array<std::int32_t, 3>{2, 0, 1}));
}

TEST_F(VintrelTest, TheSavedDefaultSortIsWhereEveryControllerStarts)
{
    // The sort is stored as the bytes its own Write gives. LoadSettings turns them into the
    // default, and a controller made after that starts with it; the test therefore makes its
    // controller last.
    CItemsSort saved;
    saved.keys[0] = {CItemsSort::SubjectKey, 0, QStringLiteral("LN"), 0};
    saved.keys[1] = {};
    vek::ArchiveMemory archive;
    saved.Write(archive);
    settings::writeProfileBinary(QStringLiteral("General"), QStringLiteral("DefaultItemsSort"), archive.ToByteArray());
    CVintrel::LoadSettings();
    CVintrel vintrel(&documentEvents, job);
    EXPECT_EQ(vintrel.GetSubjectsSort().keys, saved.keys);
    // The default sort is shared by all controllers and resetOptions leaves it alone, so both the
    // value in memory and the stored one are put back here for the tests that follow.
    CVintrel::SetDefaultSubjectsSort(CItemsSort());
    settings::writeProfileBinary(QStringLiteral("General"), QStringLiteral("DefaultItemsSort"), QByteArray());
}

TEST_F(VintrelTest, SettersFireTheirEventThenTheChangeOnEveryLiveController)
{
    CVintrel first(&documentEvents, job);
    CVintrel second(&documentEvents, job);
    EventLog log1, log2;
    first.Subscribe(&log1);
    second.Subscribe(&log2);

    // The cases run in order on the same two controllers, each on the state the last one left: the
    // strip design is new as Strip and changed again as STRIP. Setting the package order fires
    // even when the values are the same, while the included kinds, the strip design and the queue
    // fire only on a change. Static options reach both controllers; selections, sort and queue
    // reach only the one they are called on.
    struct Case {
        const char* name;
        std::function<void()> action;
        QStringList first;  // events on the first controller
        bool both;          // the second sees the same
    } cases[] = {
        {"order, same values", [] { CVintrel::SetPackageOrder({0, 1, 2}); }, {"24VintrelPackageOrderEvent", "18VintrelChangeEvent"}, true},
        {"include unchanged", [] { CVintrel::SetPackageInclude(true, true, true); }, {}, true},
        {"include changed", [] { CVintrel::SetPackageInclude(true, false, true); }, {"26VintrelPackageIncludeEvent", "18VintrelChangeEvent"}, true},
        {"strip design same", [] { CVintrel::SetSubjectStrip(QString()); }, {}, true},
        {"strip design case", [] { CVintrel::SetSubjectStrip(QStringLiteral("Strip")); }, {"25VintrelSubjectStripEvent", "18VintrelChangeEvent"}, true},
        {"strip design other case", [] { CVintrel::SetSubjectStrip(QStringLiteral("STRIP")); }, {"25VintrelSubjectStripEvent", "18VintrelChangeEvent"}, true},
        {"header order", [] { CVintrel::SetFolderHeaderOrder(true); }, {"29VintrelFolderHeaderOrderEvent", "18VintrelChangeEvent"}, true},
        {"header include all only", [] { CVintrel::SetFolderHeaderInclude(false, true); }, {"32VintrelIncludeFolderHeadersEvent", "18VintrelChangeEvent"}, true},
        {"select all folders", [&] { first.SelectAllFolders(); }, {"27VintrelFoldersSelectedEvent", "18VintrelChangeEvent"}, false},
        {"select subjects", [&] { first.SelectSubjects({QStringLiteral("1")}); }, {"28VintrelSubjectsSelectedEvent", "18VintrelChangeEvent"}, false},
        {"sort", [&] { first.SetSubjectsSort(CItemsSort()); }, {"24VintrelSubjectsSortEvent", "18VintrelChangeEvent"}, false},
        {"queue same", [&] { first.SelectQueue(first.GetQueueId()); }, {}, false},
        {"queue other", [&] { first.SelectQueue(QStringLiteral("other")); }, {"29VintrelPackQueueSelectedEvent", "18VintrelChangeEvent"}, false},
    };
    for (const Case& c : cases) {
        log1.names.clear();
        log2.names.clear();
        c.action();
        QStringList expected;
        for (const QString& name : c.first)
            expected << QString(name).remove(QRegularExpression(QStringLiteral("^[0-9]+")));
        EXPECT_EQ(log1.names, expected) << c.name;
        // For a selection made on the first controller the second must have heard nothing at all.
        EXPECT_EQ(log2.names, c.both ? expected : QStringList()) << c.name;
    }
}

TEST_F(VintrelTest, RebuildMapsWhatPrintsForEachSubject)
{
    for (const char* s : {"1", "2", "3"})
        job->AddSubject(QLatin1String(s));
    // Order-driven and laid out: copies from the order, a subject without composites gets none.
    job->composites.push_back({QStringLiteral("C1"), {{true, 0}, {{"1", "2", "3"}, true}, "C1"}});
    // Not laid out: variant -1; job-level copies go to the empty subject.
    job->composites.push_back({QStringLiteral("C2"), {{false, 4}, {{"2", "1"}, false}, "C2"}});
    // Subject 2 is not among the ordered quantities, so the order-driven C1 has no entry for it.
    // Subjects 1 and 3 get 2 copies and 1 copy, with variants 0 and 2, their positions in C1's
    // list of members.
    job->ordered = {{QStringLiteral("1"), 2}, {QStringLiteral("3"), 1}};
    // A count of zero makes no entry, so subject 2 has nothing from G1; the 3 job-level copies go
    // to the empty subject.
    job->groups.push_back({QStringLiteral("G1"), {{{"1", 1}, {"2", 0}}, 3}});
    // The last number is the sort key: E2 with key 1 comes before E1 with key 5, though E1 was
    // added first.
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 2, 5);
    job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"), 1, 1);
    job->AddEntry(QStringLiteral("E3"), QStringLiteral("2"), 1, 0, true);   // held
    job->AddEntry(QStringLiteral("E4"), QStringLiteral("9"), 1, 0);         // unknown subject
    job->AddEntry(QStringLiteral("E5"), QStringLiteral("3"), 7, 3);

    CVintrel vintrel(&documentEvents, job);
    start();
    using E = CVintrel::SUBJECT_ENTRY;
    const auto& map = vintrel.GetSubjectMap();
    struct Expect {
        const char* subject;
        std::vector<E> packs, composites, groups;
    } expected[] = {
        {"", {}, {{"C2", 4, -1}}, {{"G1", 3, -1}}},
        {"1", {{"E2", 1, -1}, {"E1", 2, -1}}, {{"C1", 2, 0}, {"C2", 1, -1}}, {{"G1", 1, -1}}},
        {"2", {}, {{"C2", 1, -1}}, {}},
        {"3", {{"E5", 7, -1}}, {{"C1", 1, 2}}, {}},
    };
    // The records are the empty subject and subjects 1, 2 and 3. The entry of subject 9, which the
    // job does not have, brings in no record.
    ASSERT_EQ(map.size(), std::size(expected));
    for (const Expect& e : expected) {
        const auto found = map.find(CObjectID(QLatin1String(e.subject)));
        ASSERT_NE(found, map.end()) << e.subject;
        EXPECT_EQ(found->second.lists[0], e.packs) << e.subject;
        EXPECT_EQ(found->second.lists[1], e.composites) << e.subject;
        EXPECT_EQ(found->second.lists[2], e.groups) << e.subject;
    }

    // Closing the file drops the map but leaves the selected queue as it was.
    FileClosingEvent closing;
    documentEvents.Fire(&closing);
    EXPECT_TRUE(vintrel.GetSubjectMap().empty());
    EXPECT_EQ(vintrel.GetQueueId(), QStringLiteral("Q"));
}

// Each subject's pack items as "<entry>x<copies>", in the order the whole queue's own Shell sort
// gives them: the order the controller has always printed them in.
std::map<QString, QStringList> packItemsByTheWholeQueuesSort(IVintrelJob& job, const QString& queueId)
{
    std::vector<QString> entries;
    // Held entries and entries whose subject is not in the job are left out before the sort, since
    // their presence would change which entries are compared with each other.
    for (const QString& entry : job.GetQueueEntries(queueId))
        if (!job.IsQueueEntryFlag0(entry) && job.HasItem(job.GetQueueEntry(entry).subjectId))
            entries.push_back(entry);
    const std::ptrdiff_t count = std::ptrdiff_t(entries.size());
    // The gap starts at half the count and is halved down to 1; 5 entries are sorted with gaps 2
    // and 1. Such a sort can change the order of equal entries, so the expected order of ties
    // comes from these very steps and a stable sort could not replace them. The indexes are signed
    // because j runs below zero to end the inner loop.
    for (std::ptrdiff_t gap = count / 2; gap > 0; gap /= 2)
        for (std::ptrdiff_t i = gap; i < count; ++i)
            for (std::ptrdiff_t j = i - gap; j >= 0 && job.CompareQueueEntries(entries[std::size_t(j)], entries[std::size_t(j + gap)]) >= 1; j -= gap)
                std::swap(entries[std::size_t(j)], entries[std::size_t(j + gap)]);
    // Reading the sorted entries in turn gives each subject its own items in the order of the
    // whole queue.
    std::map<QString, QStringList> items;
    for (const QString& entry : entries) {
        const IVintrelJob::QueueEntry read = job.GetQueueEntry(entry);
        items[read.subjectId] << QStringLiteral("%1x%2").arg(entry).arg(read.copies);
    }
    return items;
}

// Puts the controller's pack items into the same form as the reference above. A subject without
// pack items gets no key at all, as it gets none there, so the two maps can be compared directly.
std::map<QString, QStringList> packItemsOf(const CVintrel& vintrel)
{
    std::map<QString, QStringList> items;
    for (const auto& [subject, record] : vintrel.GetSubjectMap())
        for (const CVintrel::SUBJECT_ENTRY& entry : record.lists[CVintrel::PackItemKind])
            items[subject.text()] << QStringLiteral("%1x%2").arg(entry.key).arg(entry.copies);
    return items;
}

// The job of the recipe written into the folder (its sub-folder "job").
void writeJob(const QTemporaryDir& dir, const samplejob::Recipe& recipe, samplejob::Written* written)
{
    // ASSERT returns from the function it stands in, which must return void; a constructor cannot
    // hold it, hence this separate function. The test itself goes on after a failure here, so
    // callers check HasFatalFailure before they use the job.
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("job")), recipe, written, &error))
        << error.toStdString();
}

// A studio job written from its recipe into a folder of its own, with nobody to answer the boxes
// of its open while it lives.
struct StudioJobFile {
    explicit StudioJobFile(const samplejob::Recipe& recipe) { writeJob(dir, recipe, &written); }
    // Puts the earlier prompt back while this object's own prompt still exists: members are
    // destroyed only after this body has run.
    ~StudioJobFile() { ui::setUserPrompt(previous); }
    // A copy would restore the earlier prompt a second time, and the installed prompt would still
    // be the first object's.
    StudioJobFile(const StudioJobFile&) = delete;
    StudioJobFile& operator=(const StudioJobFile&) = delete;

    QTemporaryDir dir;
    samplejob::Written written;
    ui::HeadlessPrompt prompt;
    // Installs the headless prompt while the members are being initialised. It must stay below
    // prompt, whose address it takes, and it takes effect before the constructor's body writes the
    // job.
    ui::UserPrompt* previous = ui::setUserPrompt(&prompt);
};

// The keys 0 … count-1 in a random order.
std::vector<int> shuffledKeys(int count, std::mt19937& random)
{
    // Each key occurs once, so no two entries tie and the sorted order does not depend on the
    // sort's method.
    std::vector<int> keys(std::size_t(count), 0);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

// 90 entries of random subjects, each subject's keys falling from 10: a subject's entries differ,
// and equal other subjects' entries.
void addEntriesEachSubjectsKeysFalling(FakeVintrelJob& job, std::mt19937& random)
{
    // Counts the entries each subject has had so far. A subject's first entry gets key 10, its
    // second 9, its third 8, so its sorted order is the reverse of the order they were added in.
    // Different subjects share these keys.
    std::map<QString, int> nth;
    for (int e = 0; e < 90; ++e) {
        const QString subject = QString::number(random() % 30);
        job.AddEntry(QStringLiteral("E%1").arg(e), subject, 1, 10 - nth[subject]++);
    }
}

// The controller sorts each subject's entries on their own, not the whole queue: a subject's
// pack items come out as the whole queue's sort put them, with entries of other subjects equal to
// them or not, and when two of one subject's entries are equal too.
TEST_F(VintrelTest, EachSubjectsPackItemsComeInTheOrderTheWholeQueuesSortGivesThem)
{
    // The fillers differ in where ties occur: nowhere, only between subjects, between two entries
    // of one subject, or throughout. The order of tied entries depends on the steps of the sort,
    // so these are the cases where sorting each subject alone could come out differently from
    // sorting the whole queue.
    struct Case {
        const char* name;
        std::function<void(FakeVintrelJob&, std::mt19937&)> fill;
    } cases[] = {
        {"one entry a subject, keys apart",
         [](FakeVintrelJob& job, std::mt19937& random) {
             const std::vector<int> keys = shuffledKeys(40, random);
             // 40 entries over 30 subjects: the first ten subjects get a second entry, the others
             // have one.
             for (int s = 0; s < 40; ++s)
                 job.AddEntry(QStringLiteral("E%1").arg(s), QString::number(s % 30), 1 + s % 3, keys[std::size_t(s)]);
         }},
        {"several a subject, keys apart",
         [](FakeVintrelJob& job, std::mt19937& random) {
             const std::vector<int> keys = shuffledKeys(90, random);
             for (int e = 0; e < 90; ++e)
                 job.AddEntry(QStringLiteral("E%1").arg(e), QString::number(random() % 30), 1, keys[std::size_t(e)]);
         }},
        {"equal only to other subjects' entries", addEntriesEachSubjectsKeysFalling},
        {"two equal entries of one subject",
         [](FakeVintrelJob& job, std::mt19937& random) {
             addEntriesEachSubjectsKeysFalling(job, random);
             // The twins share subject and key but differ in copies, 2 and 5, and in name, so an
             // exchange of the two would show in the compared texts.
             job.AddEntry(QStringLiteral("Twin1"), QStringLiteral("7"), 2, 3);
             job.AddEntry(QStringLiteral("Twin2"), QStringLiteral("7"), 5, 3);
         }},
        {"few keys, equal entries everywhere",
         [](FakeVintrelJob& job, std::mt19937& random) {
             // 120 entries share the keys 0, 1 and 2, so a subject with four or more entries is
             // certain to hold a tie.
             for (int e = 0; e < 120; ++e)
                 job.AddEntry(QStringLiteral("E%1").arg(e), QString::number(random() % 30), 1 + e % 4, int(random() % 3));
         }},
        {"held, unknown subjects and image sets left out",
         [](FakeVintrelJob& job, std::mt19937& random) {
             for (int e = 0; e < 60; ++e) {
                 // Kind 1 names a subject the job lacks, kind 2 none at all as an image set does,
                 // and kind 3 is held when its number is odd. The falling keys 100 - e are all
                 // different, so only the leaving out is tried here and not the ties.
                 const int kind = int(random() % 4);
                 const QString subject = kind == 1 ? QStringLiteral("99") : kind == 2 ? QString() : QString::number(random() % 30);
                 job.AddEntry(QStringLiteral("E%1").arg(e), subject, 1, 100 - e, kind == 3 && e % 2);
             }
         }},
        {"no entries", [](FakeVintrelJob&, std::mt19937&) {}},
    };
    for (const Case& c : cases) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            // A new job for each seed, filled before the controller is made and opened, so nothing
            // from an earlier round takes part. The seeds are fixed, so a failure comes back on
            // the next run.
            job = std::make_shared<FakeVintrelJob>();
            for (int s = 0; s < 30; ++s)
                job->AddSubject(QString::number(s));
            std::mt19937 random(seed);
            c.fill(*job, random);
            CVintrel vintrel(&documentEvents, job);
            start();
            // The reference sort reads the same job after the open, so the two sides differ only
            // in how they sort.
            EXPECT_EQ(packItemsOf(vintrel), packItemsByTheWholeQueuesSort(*job, job->currentQueue));
        }
    }
}

// The document's job reads a queue's entries in one pass as its look-ups by id read them, and the
// pack items of a studio's job (two entries a subject, an image set, an entry added twice over
// for one customer) come as the whole queue's sort gives them.
TEST_F(VintrelTest, TheDocumentsQueueEntriesReadInOnePassMakeThePackItemsOfTheWholeQueuesSort)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(12, 4);
    recipe.pictureFiles = false;
    // Two entries a subject give the sort something to order within each subject.
    recipe.entriesPerSubject = 2;
    const StudioJobFile file(recipe);
    ASSERT_FALSE(HasFatalFailure());
    const samplejob::Written& written = file.written;
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));
        CPrintQueues& queues = doc.GetPrintQueues();
        const QString queue = queues.GetCurrentQueueId();
        const std::vector<samplejob::Subject>& subjects = written.contents.subjects;
        ASSERT_GE(subjects.size(), 3u);
        // The third subject gets two more entries, for customer B and then A. With the image set
        // below, the queue holds twice the number of subjects plus 3 entries.
        for (const char* customer : {"B", "A"})
            queues.AddQueueEntry(queue, subjects[2].id, QLatin1String(customer), QString(), QString(), QString(), 1,
                                 QueueCopies::Add);
        queues.AddQueueImagesEntry(queue, {}, QString(), QString(), QString(), QString(), 1);

        const std::shared_ptr<IVintrelJob> job = MakeDocumentVintrelJob(doc, nullptr);
        // Both forms are written as the same text, entry, subject, copies and flag, so records and
        // views can be compared as lists, their order included.
        const auto texts = [](const std::vector<IVintrelJob::QueueEntryRecord>& records) {
            QStringList list;
            for (const IVintrelJob::QueueEntryRecord& r : records)
                list << QStringLiteral("%1 %2 x%3 %4").arg(r.entryId, r.subjectId).arg(r.copies).arg(r.flag0);
            return list;
        };
        const QStringList looked = texts(job->GetQueueEntryRecords(queue));
        EXPECT_EQ(looked.size(), qsizetype(subjects.size() * 2 + 3));
        // The same where the queue holds them, and where the records read are held.
        const auto viewed = [](const std::vector<IVintrelJob::QueueEntryView>& views) {
            QStringList list;
            for (const IVintrelJob::QueueEntryView& v : views)
                list << QStringLiteral("%1 %2 x%3 %4").arg(*v.entryId, *v.subjectId).arg(v.copies).arg(v.flag0);
            return list;
        };
        std::vector<IVintrelJob::QueueEntryRecord> held;
        // The views point at texts held elsewhere. The document's job points into its own queue
        // and leaves held empty, so such views last only as long as the queue is left unchanged.
        EXPECT_EQ(viewed(job->ViewQueueEntryRecords(queue, held)), looked);
        EXPECT_TRUE(held.empty()) << "the document's queue holds the texts";
        // The qualified call goes past the override to the base class's version, which reads the
        // records into held and points the views at them. There held must outlive the views.
        EXPECT_EQ(viewed(job->IVintrelJob::ViewQueueEntryRecords(queue, held)), looked);
        EXPECT_EQ(held.size(), std::size_t(looked.size()));

        CVintrel vintrel(&doc, job);
        FileOpenEvent opened;
        // The document was opened before this controller existed, so the open event is handed to
        // it directly.
        vintrel.OnEvent(&doc, &opened);
        const std::map<QString, QStringList> items = packItemsOf(vintrel);
        // Every subject has pack items, and the image set, which has no subject, adds no record.
        EXPECT_EQ(items.size(), subjects.size());
        EXPECT_EQ(items, packItemsByTheWholeQueuesSort(*job, queue));
        doc.CloseJob();
    }
}

// Each subject's composite entries as "<composite>x<copies>v<variant>", built as the controller
// built them at the open before: every composite's members read in arrangement order.
std::map<QString, QStringList> compositeEntriesReadAtOnce(IVintrelJob& job)
{
    // Reads copies and members of every composite at once and lays the entries out by subject, in
    // the order the job lists its composites. This is the plain answer that the controller's later
    // look-ups must match.
    std::map<QString, QStringList> lists;
    for (const QString& composite : job.GetCompositeIds()) {
        const IVintrelJob::CompositeCopies copies = job.GetCompositeCopies(composite);
        const IVintrelJob::CompositeMembers members = job.GetCompositeMembers(composite);
        for (std::size_t i = 0; i < members.members.size(); ++i) {
            // An order-driven composite takes each member's ordered quantity, and a member who
            // ordered none gets no entry. Any other composite counts one copy for each member.
            const std::int32_t count = copies.orderDriven ? job.GetOrderedQuantity(members.members[i]) : 1;
            if (count != 0)
                lists[members.members[i]] << QStringLiteral("%1x%2v%3").arg(composite).arg(count).arg(members.laidOut ? int(i) : -1);
        }
        // Job-level copies go under the empty subject and have no place in the arrangement, so
        // their variant is always -1.
        if (copies.jobCopies != 0)
            lists[QString()] << QStringLiteral("%1x%2v-1").arg(composite).arg(copies.jobCopies);
    }
    return lists;
}

// The same as a walk of each subject hands them out, or as the map holds them.
std::map<QString, QStringList> compositeEntriesOf(const CVintrel& vintrel, const std::vector<QString>& subjects)
{
    // Keeps only the composites of a walk; returning true for the other kinds lets the walk go on
    // past them.
    struct Entries : CVintrel::PACKAGE_STREAM {
        QStringList list;
        bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant) override
        {
            if (kind == CVintrel::CompositeKind)
                list << QStringLiteral("%1x%2v%3").arg(key).arg(copies).arg(variant);
            return true;
        }
    };
    std::map<QString, QStringList> lists;
    for (const QString& subject : subjects) {
        Entries entries;
        vintrel.StreamSubjectPages(subject, entries);
        // A subject without composites gets no key, as in the reference map, or the two would
        // differ by empty lists.
        if (!entries.list.isEmpty())
            lists[subject] = entries.list;
    }
    return lists;
}

// The same entries read from the map instead of a walk. The map holds every entry's variant, so
// asking for it makes the controller find all arrangements together.
std::map<QString, QStringList> compositeEntriesOf(const CVintrel& vintrel)
{
    std::map<QString, QStringList> lists;
    for (const auto& [subject, record] : vintrel.GetSubjectMap())
        for (const CVintrel::SUBJECT_ENTRY& entry : record.lists[CVintrel::CompositeKind])
            lists[subject.text()] << QStringLiteral("%1x%2v%3").arg(entry.key).arg(entry.copies).arg(entry.variant);
    return lists;
}

// The document's job reads who a composite prints for and a group's copies from the job's lists
// itself in the usual cases (folders and subjects linked; a copy a named place): the same
// subjects, each once, and the same copies as the document's own answers in every case.
TEST_F(VintrelTest, TheDocumentsJobReadsCompositeAndGroupMembersAsTheDocumentDoes)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(24, 4);
    recipe.pictureFiles = false;
    const StudioJobFile file(recipe);
    ASSERT_FALSE(HasFatalFailure());
    const samplejob::Written& written = file.written;
    {
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));
        const samplejob::Contents& contents = written.contents;
        ASSERT_GE(contents.folders.size(), 3u);
        const QString f1 = contents.folders[0].id, f2 = contents.folders[1].id, f3 = contents.folders[2].id;
        const QString inF1 = contents.subjects[0].id, alsoInF1 = contents.subjects[1].id;
        // folderEnds[1] is where the second folder's subjects end, so the subject at that index is
        // the first one of the third folder.
        const QString inF3 = contents.subjects[contents.folderEnds[1]].id;
        // A subject of F1 linked to F2 as well: two of a composite's folders name it.
        doc.FolderSubjects().Link(f2, inF1);

        // The first four lists of a case become the composite's lists 0 to 3, in this order:
        // folders and subjects taken in, then folders and subjects left out. The last one fills
        // the set of those named apart. An empty folder id stands for the whole job.
        struct CompositeCase {
            const char* name;
            std::vector<QString> folders, subjects, leftFolders, leftSubjects, namedApart;
        } composites[] = {
            {"one folder", {f1}, {}, {}, {}, {}},
            {"two folders sharing a subject, and a subject of a third", {f1, f2}, {inF3}, {}, {}, {}},
            {"a subject by its folder and by itself", {f1}, {inF1}, {}, {}, {}},
            {"a folder and a subject that are none", {f1, QStringLiteral("Fgone")}, {QStringLiteral("Sgone")}, {}, {}, {}},
            {"the whole job", {QString()}, {}, {}, {}, {}},
            {"a folder less a subject", {f1, f2}, {}, {}, {alsoInF1}, {}},
            {"a folder less a folder", {f1, f2}, {}, {f2}, {}, {}},
            {"subjects named apart", {f1, f3}, {}, {}, {}, {alsoInF1, f3}},
            {"nothing linked", {}, {}, {}, {}, {}},
        };
        QStringList compositeIds;
        for (const CompositeCase& c : composites) {
            CComposite composite;
            composite.name = QString::fromLatin1(c.name);
            // The position in this array is the index of the composite's list, so its order has to
            // match the one in which the composite keeps them.
            const std::vector<QString>* lists[] = {&c.folders, &c.subjects, &c.leftFolders, &c.leftSubjects};
            for (int list = 0; list < 4; ++list)
                for (const QString& id : *lists[list])
                    composite.items.lists[list].push_back(id);
            for (const QString& id : c.namedApart)
                composite.items.set2.GetForWrite().insert(id);
            // The id is made from the size before the append, so case i gets the id Xi, and the
            // loops below can use one index for both lists.
            compositeIds << QStringLiteral("X%1").arg(compositeIds.size());
            doc.GetCompositesList().Put(compositeIds.back(), composite);
        }

        const auto subjectNamed = [](const QString& id) {
            CGroupNames::Entry entry;
            entry.kind = CGroupNames::Entry::Subject;
            entry.subjectId = CObjectID(id);
            return entry;
        };
        CGroupNames::Entry typed;
        typed.kind = CGroupNames::Entry::Typed;
        typed.text = QStringLiteral("Guest");
        // A default entry is a place with neither a subject nor a typed text.
        const CGroupNames::Entry unnamed;
        // mode says how the copies are counted, fixed is the count for the mode that uses one, and
        // extra is added to the job-level copies and may be negative. The rows are the named
        // places; one subject may stand in several.
        struct GroupCase {
            const char* name;
            std::uint32_t mode;
            std::int16_t fixed, extra;
            std::vector<std::vector<CGroupNames::Entry>> rows;
        } groups[] = {
            {"a copy a named place", CGroupCopies::PerEntry, 0, 0, {{subjectNamed(inF1), typed}, {subjectNamed(alsoInF1), unnamed}}},
            {"a subject in two places, and extra copies", CGroupCopies::PerEntry, 0, 3,
             {{subjectNamed(inF1), subjectNamed(alsoInF1)}, {subjectNamed(inF1)}}},
            {"fewer extra copies than unnamed places", CGroupCopies::PerEntry, 0, -5, {{typed, unnamed, subjectNamed(inF3)}}},
            {"no places", CGroupCopies::PerEntry, 0, 0, {}},
            {"a copy a subject of the folder", CGroupCopies::PerFolderSubject, 0, 1, {{subjectNamed(inF3)}}},
            {"the ordered copies", CGroupCopies::PerOrderedQuantity, 0, 0, {{subjectNamed(inF1)}}},
            {"a fixed count", 7, 4, 2, {{subjectNamed(inF1)}}},
        };
        QStringList groupIds;
        for (const GroupCase& c : groups) {
            GroupRecord group;
            group.name = QString::fromLatin1(c.name);
            group.copies.mode = c.mode;
            group.copies.fixedCount = c.fixed;
            group.copies.extraCopies = c.extra;
            for (const std::vector<CGroupNames::Entry>& entries : c.rows) {
                CGroupNames::Row row;
                row.entries = entries;
                group.names.rows.push_back(row);
            }
            groupIds << QStringLiteral("Y%1").arg(groupIds.size());
            doc.GetGroupsList().Add(groupIds.back(), group);
            // Each group is linked to the first folder, which gives the mode that counts a
            // folder's subjects something to count.
            doc.GroupsFolder().Link(groupIds.back(), f1);
        }

        const std::shared_ptr<IVintrelJob> job = MakeDocumentVintrelJob(doc);
        // Sorts the ids because the set is handed out in no promised order. Duplicates are kept,
        // so a subject given twice makes the texts differ.
        const auto inOrder = [](std::vector<QString> ids) {
            std::sort(ids.begin(), ids.end(), ObjectIDLess());
            return QStringList(ids.begin(), ids.end()).join(QLatin1Char(' ')).toStdString();
        };
        for (qsizetype i = 0; i < compositeIds.size(); ++i) {
            SCOPED_TRACE(composites[i].name);
            // The document gives the members and those named apart as two lists; the expected set
            // is the first less the second.
            const CTheDocument::CompositeSubjects built = doc.BuildCompositeSubjects(compositeIds[i]);
            std::vector<QString> expected;
            for (const QString& subject : built.members)
                if (std::find(built.named.begin(), built.named.end(), subject) == built.named.end())
                    expected.push_back(subject);
            EXPECT_EQ(inOrder(job->GetCompositeMemberSet(compositeIds[i])), inOrder(expected));
        }
        for (qsizetype i = 0; i < groupIds.size(); ++i) {
            SCOPED_TRACE(groups[i].name);
            GroupCopyCount counts;
            // The document's own count is the expected answer: copies by subject, then the copies
            // that belong to no subject as the job's.
            doc.CollectGroupMembers(groupIds[i], &counts);
            QStringList expected;
            for (const auto& [subject, copies] : counts.subjects)
                expected << QStringLiteral("%1x%2").arg(subject.text()).arg(copies);
            expected << QStringLiteral("job x%1").arg(counts.withoutSubject);
            const IVintrelJob::GroupMembers members = job->CollectGroupMembers(groupIds[i]);
            std::vector<std::pair<QString, std::int32_t>> subjects = members.subjects;
            // The job may hand the subjects over in another order than the document's counts, so
            // they are put in identifier order before the texts are compared.
            std::sort(subjects.begin(), subjects.end(),
                      [](const auto& a, const auto& b) { return CObjectID::Compare(a.first, b.first) < 0; });
            QStringList read;
            for (const auto& [subject, copies] : subjects)
                read << QStringLiteral("%1x%2").arg(subject).arg(copies);
            read << QStringLiteral("job x%1").arg(members.jobCopies);
            EXPECT_EQ(read.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
        }
        // Neither a composite nor a group: the document's own error.
        EXPECT_ANY_THROW(job->GetCompositeMemberSet(QStringLiteral("none")));
        EXPECT_ANY_THROW(job->CollectGroupMembers(QStringLiteral("none")));
    }
}

// The controller reads who each composite prints for at the open and each composite's
// arrangement only when an entry of it is handed out: the entries come out as reading every
// composite's members at once gave them, streamed subject by subject or read from the map, for a
// studio's class composites with their designs found or not, order-driven and for the job, and
// for a composite of every subject less one class named apart.
TEST_F(VintrelTest, CompositeEntriesFoundWhenHandedOutAreThoseOfReadingEveryCompositeAtOnce)
{
    samplejob::Recipe recipe = samplejob::Recipe::studio(24, 4);
    recipe.foldersPerComposite = 2;
    recipe.pictureFiles = false;
    const StudioJobFile file(recipe);
    ASSERT_FALSE(HasFatalFailure());
    const samplejob::Written& written = file.written;
    for (const bool designsFound : {false, true}) {
        SCOPED_TRACE(designsFound ? "designs found" : "no designs");
        // The design collection is one object for the whole program. Its paths are set and scanned
        // before the document is opened, and the loop clears it at its end so that no round
        // inherits designs from the one before.
        DesignCollection& designs = DesignCollection::instance();
        designs.SetSearchPathMode(1);
        designs.SetSearchPaths(designsFound ? QStringList{written.designFolder} : QStringList{});
        designs.Rescan(true);
        CTheDocument doc;
        ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));
        const std::vector<samplejob::Subject>& subjects = written.contents.subjects;
        // A composite over the whole job with one class named apart: every subject outside that
        // class gets an entry from it besides those of its own class composite.
        CComposite everyone;
        everyone.name = QStringLiteral("Everyone but one class");
        everyone.items.lists[0].push_back(QString()); // every subject of the job
        everyone.items.set2.GetForWrite().insert(subjects[5].folderId);
        everyone.items.value = 3;
        doc.GetCompositesList().Put(QStringLiteral("everyone"), everyone);
        const QString first = doc.GetCompositeIds().front();
        doc.GetCompositesList().Edit(first)->items.flag = true; // as many as each subject ordered

        // The empty id comes first so that the walks also cover the job-level entries, which the
        // reference keeps under the empty subject.
        std::vector<QString> ids{QString()};
        for (const samplejob::Subject& subject : subjects)
            ids.push_back(subject.id);
        const std::shared_ptr<IVintrelJob> job = MakeDocumentVintrelJob(doc);
        const std::map<QString, QStringList> expected = compositeEntriesReadAtOnce(*job);
        // The first class composite counts what its subjects ordered (none); one class is named apart.
        EXPECT_EQ(expected.at(subjects[0].id), QStringList{QStringLiteral("everyonex1v-1")});
        // Subject 5 has no composite at all: its class is named apart in the one composite, and
        // the other that could cover it counts ordered copies, of which there are none.
        EXPECT_EQ(expected.count(subjects[5].id), 0u);
        ASSERT_EQ(expected.at(subjects[10].id).size(), 2);
        // A composite is laid out only when its design is found. Its members then carry their
        // position as the variant, and without the design they carry -1.
        EXPECT_EQ(!expected.at(subjects[10].id).front().endsWith(QLatin1String("v-1")), designsFound) << "laid out";
        {
            // The walks and the map are read from two controllers, each opened afresh, so that
            // neither reading can use arrangements the other has already looked up.
            CVintrel vintrel(&doc, job);
            FileOpenEvent opened;
            vintrel.OnEvent(&doc, &opened);
            EXPECT_EQ(compositeEntriesOf(vintrel, ids), expected);
        }
        {
            CVintrel vintrel(&doc, job);
            FileOpenEvent opened;
            vintrel.OnEvent(&doc, &opened);
            EXPECT_EQ(compositeEntriesOf(vintrel), expected);
        }
        doc.CloseJob();
        designs.Clear();
    }
}

TEST_F(VintrelTest, QueueEditsRebuildThePackItemsAndTellTheViews)
{
    job->AddSubject(QStringLiteral("1"));
    CVintrel vintrel(&documentEvents, job);
    start();
    EventLog log;
    vintrel.Subscribe(&log);
    EXPECT_FALSE(vintrel.SubjectHasPages(QStringLiteral("1")));

    // Between the begin and end events of a multiple edit the controller lets single additions
    // pass without a rebuild; the end event makes the one rebuild that covers them all.
    QueueMultipleBeginEvent begin(QStringLiteral("Q"));
    documentEvents.Fire(&begin);
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
    QueueAddEvent added(QStringLiteral("Q"), QStringLiteral("E1"));
    documentEvents.Fire(&added);
    EXPECT_TRUE(log.names.isEmpty()) << "an import rebuilds once, at its end";
    QueueMultipleEndEvent end(QStringLiteral("Q"));
    documentEvents.Fire(&end);
    EXPECT_TRUE(vintrel.SubjectHasPages(QStringLiteral("1")));
    // The whole import told the views just once, with two events: what changed, and then the
    // general change.
    EXPECT_EQ(log.names.size(), 2);

    // The fake's data is altered in place. The controller learns of it from the event alone, which
    // carries ids and no copies, so it has to read the entry again.
    job->queues[QStringLiteral("Q")][0].second.copies = 5;
    QueueChangeEvent changed(QStringLiteral("Q"), QStringLiteral("E1"));
    documentEvents.Fire(&changed);
    EXPECT_EQ(vintrel.GetSubjectMap().at(CObjectID(QStringLiteral("1"))).lists[0][0].copies, 5);

    // A change in a queue that is not the selected one must neither rebuild nor tell the views.
    QueueChangeEvent otherQueue(QStringLiteral("other"), QStringLiteral("X"));
    log.names.clear();
    documentEvents.Fire(&otherQueue);
    EXPECT_TRUE(log.names.isEmpty());
}

TEST_F(VintrelTest, AnEditDuringAWalkRebuildsForTheNextWalkAndTheWalkGoesOnOverWhatItStartedWith)
{
    // The first entry's page pumps messages, and the queue is edited or the job reopened meanwhile.
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen);
        job = std::make_shared<FakeVintrelJob>();
        job->AddSubject(QStringLiteral("1"));
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
        job->AddEntry(QStringLiteral("E2"), QStringLiteral("1"));
        CVintrel vintrel(&documentEvents, job);
        start();

        // A stream that edits the job from inside its first Package call, which is when the
        // controller is in the middle of handing out the entries.
        struct Editing : CVintrel::PACKAGE_STREAM {
            std::function<void()> edit;
            QStringList keys;
            bool Package(std::int32_t, const QString& key, std::int32_t copies, std::int32_t) override
            {
                keys << QStringLiteral("%1x%2").arg(key).arg(copies);
                // exchange empties edit before the function it held is called, so the edit happens
                // once even if the call leads back here, and the function being run lives until it
                // returns.
                if (edit)
                    std::exchange(edit, nullptr)();
                return true;
            }
        } stream;
        stream.edit = [&] {
            // Takes E1 out and sets E2 to 4 copies. The old entries and the new ones therefore
            // differ in number and in copies, and the two walks below cannot be taken for each
            // other.
            auto& entries = job->queues[QStringLiteral("Q")];
            entries.erase(entries.begin());
            entries[0].second.copies = 4;
            if (reopen) {
                FileOpenEvent opened;
                documentEvents.Fire(&opened);
            } else {
                QueueChangeEvent changed(QStringLiteral("Q"), QStringLiteral("E2"));
                documentEvents.Fire(&changed);
            }
        };
        // The pages are found before the edit and hold on to the entries as they were: E1 and E2
        // with one copy each, even though the controller has rebuilt its table by the time E2 is
        // handed out.
        const CVintrel::SubjectPages pages = vintrel.FindSubjectPages(QStringLiteral("1"));
        EXPECT_EQ(pages.Count(), 2);
        EXPECT_TRUE(pages.Stream(stream));
        EXPECT_EQ(stream.keys, QStringList({"E1x1", "E2x1"})) << "the walk goes on over the entries it started with";
        stream.keys.clear();
        EXPECT_TRUE(vintrel.StreamSubjectPages(QStringLiteral("1"), stream));
        EXPECT_EQ(stream.keys, QStringList({"E2x4"})) << "the next walk sees the edit";
        EXPECT_EQ(vintrel.FindSubjectPages(QStringLiteral("1")).Count(), 1);
        EXPECT_EQ(vintrel.FindSubjectPages(QStringLiteral("2")).Count(), 0);
    }
}

TEST_F(VintrelTest, WalksFollowFoldersHomesAndTheSortsFirstKey)
{
    // Subject 1 has its home in A and is linked to B as well; subject 4 is linked to B and has no
    // home. A subject is put out once, under its home, and one without a home comes under the
    // empty folder.
    job->AddSubject(QStringLiteral("1"), QStringLiteral("A"));
    job->AddSubject(QStringLiteral("2"), QStringLiteral("A"));
    job->AddSubject(QStringLiteral("3"), QStringLiteral("B"));
    job->AddSubject(QStringLiteral("4"));                       // no home
    job->links[QStringLiteral("B")].push_back(QStringLiteral("1")); // linked twice
    job->links[QStringLiteral("B")].push_back(QStringLiteral("4"));
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
    job->composites.push_back({QStringLiteral("C1"), {{false, 2}, {{"3"}, true}, "C1"}});
    CVintrel vintrel(&documentEvents, job);
    start();

    CItemsSort bySubject;
    bySubject.keys[0].kind = CItemsSort::SubjectKey;

    // Each setup changes the same controller and the static options, so a case also stands on what
    // the earlier ones left: the case that sorts by subject still has all folders selected. The
    // order of ticking has no effect, as B and A ticked in that order still give A first. The
    // job-level tail, the empty folder and the empty subject, comes only with all folders
    // selected.
    struct Case {
        const char* name;
        std::function<void()> setup;
        int stopAt;
        QStringList expected;
        bool result;
    } cases[] = {
        {"ticked folders", [&] { vintrel.SelectFolders({CObjectID("B"), CObjectID("A")}); }, -1,
         {"F:A", "S:1", "P0:E1x1v-1", "S:2", "F:B", "S:3", "P1:C1x1v0", "F:", "S:4"}, true},
        {"all folders", [&] { vintrel.SelectAllFolders(); }, -1,
         {"F:A", "S:1", "P0:E1x1v-1", "S:2", "F:B", "S:3", "P1:C1x1v0", "F:", "S:4", "F:", "S:", "P1:C1x2v-1"}, true},
        {"subject key first", [&] { vintrel.SetSubjectsSort(bySubject); }, -1,
         {"S:1", "P0:E1x1v-1", "S:2", "S:3", "P1:C1x1v0", "S:4", "F:", "S:", "P1:C1x2v-1"}, true},
        {"groups before packs", [&] {
             vintrel.SetSubjectsSort(CItemsSort());
             vintrel.SelectFolders({CObjectID("A")});
             CVintrel::SetPackageOrder({2, 1, 0});
         }, -1, {"F:A", "S:1", "P0:E1x1v-1", "S:2"}, true},
        {"composites left out", [&] {
             // Ticking B also brings subject 1, which is linked there, and it still comes under
             // its home A. Subject 3 is put out without its entry, since a kind left out does not
             // remove the subject from the walk.
             vintrel.SelectFolders({CObjectID("B")});
             CVintrel::SetPackageInclude(true, false, true);
         }, -1, {"F:A", "S:1", "P0:E1x1v-1", "F:B", "S:3", "F:", "S:4"}, true},
        {"nothing ticked", [&] { vintrel.SelectFolders({}); }, -1, {}, true},
        {"stop on the second subject", [&] {
             CVintrel::SetPackageInclude(true, true, true);
             // With a limit of 4 the refusal falls on S:2, and StreamSubjects passes it on as its
             // own false.
             vintrel.SelectFolders({CObjectID("A")});
         }, 4, {"F:A", "S:1", "P0:E1x1v-1", "S:2"}, false},
    };
    for (const Case& c : cases) {
        c.setup();
        WalkLog log(vintrel, c.stopAt);
        EXPECT_EQ(vintrel.StreamSubjects(log), c.result) << c.name;
        QStringList expected;
        for (const QString& e : c.expected)
            expected << e;
        EXPECT_EQ(log.calls, expected) << c.name;
    }
    // Subject 3 has nothing but a composite, so with composites left out it has no pages, while
    // subject 1 keeps its pack item.
    CVintrel::SetPackageInclude(true, false, true);
    EXPECT_FALSE(vintrel.SubjectHasPages(QStringLiteral("3")));
    EXPECT_TRUE(vintrel.SubjectHasPages(QStringLiteral("1")));
}

} // namespace

// The walk hands each subject over with its entries, found while the subjects were collected:
// the entries a look-up by the subject finds, whether the job's sort passes its ids on or hands
// back copies of their texts.
TEST_F(VintrelTest, TheCollectedOrderHandsEachSubjectOverWithItsEntries)
{
    // A job whose sort can hand back ids equal in text but stored apart. A look-up that recognised
    // an id by its storage would then fail to find the subject's entries.
    class CopyingJob : public FakeVintrelJob {
    public:
        CObjectIDList SortItems(const CObjectIDList& ids, const CItemsSort& sort) override
        {
            CObjectIDList sorted = FakeVintrelJob::SortItems(ids, sort);
            if (!copyTexts)
                return sorted;
            CObjectIDList copies;
            // Building a QString from characters and a length copies the text, whereas a plain
            // copy would share the storage of the original.
            for (const QString& id : sorted)
                copies.push_back(QString(id.constData(), id.size()));
            return copies;
        }
        bool copyTexts = false;
    };
    class PagesLog : public CVintrel::SUBJECT_STREAM, public CVintrel::PACKAGE_STREAM {
    public:
        bool FolderChange(const QString& folder) override { return calls << QStringLiteral("F:") + folder, true; }
        // Marks a subject that came without its entries. In the expected walk only the job-level
        // tail does so; the other subjects must arrive through SubjectWithPages.
        bool Subject(const QString& subject) override { return calls << QStringLiteral("S:") + subject + QStringLiteral(" looked up"), true; }
        // Streams the entries from the pages it is handed and makes no look-up of its own, so what
        // it logs is what the walk itself found.
        bool SubjectWithPages(const QString& subject, const CVintrel::SubjectPages& pages) override
        {
            calls << QStringLiteral("S:%1 (%2)").arg(subject).arg(pages.Count());
            return pages.Stream(*this);
        }
        bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant) override
        {
            return calls << QStringLiteral("P%1:%2x%3v%4").arg(kind).arg(key).arg(copies).arg(variant), true;
        }
        QStringList calls;
    };
    auto copying = std::make_shared<CopyingJob>();
    // Output order 3, 10, 1, 2, 4 against the identifier order 1, 2, 3, 4, 10.
    for (const char* id : {"3", "10", "1", "2", "4"})
        copying->AddSubject(QLatin1String(id), QStringLiteral("A"));
    copying->AddEntry(QStringLiteral("E1"), QStringLiteral("1"));
    copying->AddEntry(QStringLiteral("E10"), QStringLiteral("10"), 2);
    copying->AddEntry(QStringLiteral("E10b"), QStringLiteral("10"));
    // Variants follow the order of the members, so subject 2 has variant 0 and subject 10 has
    // variant 1, whatever place they take in the output.
    copying->composites.push_back({QStringLiteral("C1"), {{false, 0}, {{"2", "10"}, true}, "C1"}});
    CVintrel vintrel(&documentEvents, copying);
    start();
    vintrel.SelectAllFolders();
    // Subject 10 counts 3 pages, two pack items and the composite, in the default order of kinds.
    // Subjects 3 and 4 have none and are still handed over, with a count of 0.
    const QStringList expected = {"F:A", "S:3 (0)", "S:10 (3)", "P0:E10x2v-1", "P0:E10bx1v-1", "P1:C1x1v1",
                                  "S:1 (1)", "P0:E1x1v-1", "S:2 (1)", "P1:C1x1v0", "S:4 (0)", "F:", "S: looked up"};
    for (bool copyTexts : {false, true}) {
        copying->copyTexts = copyTexts;
        PagesLog log;
        EXPECT_TRUE(vintrel.StreamSubjects(log)) << copyTexts;
        EXPECT_EQ(log.calls, expected) << (copyTexts ? "texts copied" : "texts passed on");
    }
}

namespace {

// A map of what prints for each subject as text, one line an entry.
QStringList describe(const CVintrel::SubjectMap& map)
{
    // A record without entries still gives its S line, so a comparison also notices a subject that
    // should be there with nothing to print, or should not be there.
    QStringList lines;
    for (const auto& [subject, record] : map) {
        lines << QStringLiteral("S:") + subject.text();
        for (int kind = 0; kind < 3; ++kind)
            for (const CVintrel::SUBJECT_ENTRY& e : record.lists[std::size_t(kind)])
                lines << QStringLiteral("P%1:%2x%3v%4").arg(kind).arg(e.key).arg(e.copies).arg(e.variant);
    }
    return lines;
}

// What prints for each subject built as a map of lists, entry by entry, in the order the job
// hands them out: the pack items of `kept` (when given) replaced by the queue's.
CVintrel::SubjectMap mapOfLists(FakeVintrelJob& job, const CVintrel::SubjectMap* kept)
{
    // Without kept, builds composites, groups and pack items from the job alone. With kept, takes
    // the composites and groups from that map and reads only the queue again, which is what a
    // queue edit rebuilds.
    CVintrel::SubjectMap map;
    if (kept) {
        map = *kept;
        // Only the lists are cleared and not the records, so a subject that loses its last pack
        // item stays in the map with empty lists, and the controller is expected to keep it too.
        for (auto& [subject, record] : map)
            record.lists[CVintrel::PackItemKind].clear();
    } else {
        for (const auto& [id, composite] : job.composites) {
            const std::vector<QString>& members = composite.members.members;
            for (std::size_t i = 0; i < members.size(); ++i) {
                // The same rule as in the controller: a quantity of zero makes no entry, and the
                // position counts all members, so the variant of those who follow does not shift.
                const std::int32_t count = composite.copies.orderDriven ? job.GetOrderedQuantity(members[i]) : 1;
                if (count != 0)
                    map[CObjectID(members[i])].lists[CVintrel::CompositeKind].push_back(
                        {id, count, composite.members.laidOut ? std::int32_t(i) : -1});
            }
            if (composite.copies.jobCopies != 0)
                map[CObjectID()].lists[CVintrel::CompositeKind].push_back({id, composite.copies.jobCopies, -1});
        }
        for (const auto& [id, members] : job.groups) {
            for (const auto& [subject, count] : members.subjects)
                if (count != 0)
                    map[CObjectID(subject)].lists[CVintrel::GroupKind].push_back({id, count, -1});
            if (members.jobCopies != 0)
                map[CObjectID()].lists[CVintrel::GroupKind].push_back({id, members.jobCopies, -1});
        }
    }
    std::vector<QString> entries;
    for (const QString& entry : job.GetQueueEntries(job.currentQueue))
        if (!job.IsQueueEntryFlag0(entry) && job.HasItem(job.GetQueueEntry(entry).subjectId))
            entries.push_back(entry);
    // Equal entries keep their order in the queue.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const QString& a, const QString& b) { return job.CompareQueueEntries(a, b) < 0; });
    for (const QString& entry : entries) {
        const IVintrelJob::QueueEntry read = job.GetQueueEntry(entry);
        map[CObjectID(read.subjectId)].lists[CVintrel::PackItemKind].push_back({entry, read.copies, -1});
    }
    return map;
}

// A walk that reads each subject's entries as the walk hands them over.
class PagesLog : public CVintrel::SUBJECT_STREAM, public CVintrel::PACKAGE_STREAM {
public:
    bool FolderChange(const QString&) override { return true; }
    // The job-level tail comes through this call and leaves no line, so the log holds the subjects
    // handed over with pages and nothing else.
    bool Subject(const QString&) override { return true; }
    bool SubjectWithPages(const QString& subject, const CVintrel::SubjectPages& pages) override
    {
        calls << QStringLiteral("S:%1 %2").arg(subject).arg(pages.Count());
        return pages.Stream(*this);
    }
    bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t variant) override
    {
        calls << QStringLiteral("P%1:%2x%3v%4").arg(kind).arg(key).arg(copies).arg(variant);
        return true;
    }
    QStringList calls;
};

} // namespace

// The controller holds what prints for each subject in a table of its own: every answer it gives
// is the one a map of lists per subject gives, through a rebuild of the pack items that leaves
// some subjects without any and brings others in.
TEST_F(VintrelTest, TheSubjectTableAnswersAsAMapOfListsPerSubject)
{
    // Identifiers whose values tie ("7", "007", "07a"), without digits, and past 32 bits.
    const QStringList ids = {QStringLiteral("7"),  QStringLiteral("007"), QStringLiteral("07a"), QStringLiteral("10"),
                             QStringLiteral("9"),  QStringLiteral("abc"), QStringLiteral("Abc"), QStringLiteral("99999999999"),
                             QStringLiteral("-3"), QStringLiteral("12"),  QStringLiteral("120"), QStringLiteral("x1")};
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The seed decides folders, members, quantities and entries, so each round tries another
        // mixture and each can be repeated exactly.
        std::mt19937 random(seed);
        job = std::make_shared<FakeVintrelJob>();
        for (const QString& id : ids)
            job->AddSubject(id, QStringLiteral("F%1").arg(random() % 3));
        // Picks each id with about the given chance, then shuffles the picked ones, so lists of
        // members come in an order unrelated to that of the identifiers.
        const auto some = [&](int percent) {
            std::vector<QString> chosen;
            for (const QString& id : ids)
                if (int(random() % 100) < percent)
                    chosen.push_back(id);
            std::shuffle(chosen.begin(), chosen.end(), random);
            return chosen;
        };
        for (int c = 0; c < 3; ++c) {
            FakeVintrelJob::Composite composite;
            // C0 counts one copy a member and 1 for the job, C1 goes by the ordered quantities and
            // has 2 for the job, and C2 has none for the job. Only C2 is not laid out, so its
            // variants are -1.
            composite.copies = {c == 1, c == 2 ? 0 : c + 1};
            composite.members = {some(60), c != 2};
            job->composites.push_back({QStringLiteral("C%1").arg(c), composite});
        }
        for (const QString& id : some(50))
            job->ordered[id] = std::int32_t(random() % 3);
        // Counts run from 0 to 2, so some named subjects get no entry. G0 has no job-level copies
        // and G1 has one.
        for (int g = 0; g < 2; ++g) {
            IVintrelJob::GroupMembers members;
            for (const QString& id : some(50))
                members.subjects.push_back({id, std::int32_t(random() % 3)});
            members.jobCopies = g;
            job->groups.push_back({QStringLiteral("G%1").arg(g), members});
        }
        // Entries 0, 7 and 14 are held and must appear nowhere; the rest have 1 to 4 copies.
        for (int e = 0; e < 20; ++e)
            job->AddEntry(QStringLiteral("E%1").arg(e), ids[int(random() % ids.size())], 1 + e % 4, int(random() % 50),
                          e % 7 == 0);
        job->AddEntry(QStringLiteral("Stranger"), QStringLiteral("404"));
        // A subject with pack items alone, which then go.
        job->AddSubject(QStringLiteral("55"));
        job->AddEntry(QStringLiteral("Only55"), QStringLiteral("55"), 1, 7);

        CVintrel vintrel(&documentEvents, job);
        start();
        vintrel.SelectAllFolders();
        const auto answersAsTheMap = [&](const CVintrel::SubjectMap& expected) {
            // Each subject's own answers, found by its text, before the whole map resolves
            // every variant.
            QStringList probes = ids;
            // Three probes are no subjects of the job: the empty id has the job-level entries, 404
            // is named by an entry that is left out, and 0007 has the value of 7 but a text of its
            // own, so it must find nothing.
            probes << QString() << QStringLiteral("404") << QStringLiteral("0007");
            for (const QString& subject : probes) {
                SCOPED_TRACE(subject.toStdString());
                const auto found = expected.find(CObjectID(subject));
                QStringList wanted;
                std::int32_t count = 0;
                bool hasPages = false;
                if (found != expected.end()) {
                    // Walks the kinds as 0, 1, 2, the default order the fixture sets, so the
                    // expected lines come in the order the controller streams them.
                    for (int kind = 0; kind < 3; ++kind) {
                        for (const CVintrel::SUBJECT_ENTRY& e : found->second.lists[std::size_t(kind)])
                            wanted << QStringLiteral("P%1:%2x%3v%4").arg(kind).arg(e.key).arg(e.copies).arg(e.variant);
                        count += std::int32_t(found->second.lists[std::size_t(kind)].size());
                        hasPages = hasPages || !found->second.lists[std::size_t(kind)].empty();
                    }
                }
                EXPECT_EQ(vintrel.SubjectHasPages(subject), hasPages);
                EXPECT_EQ(vintrel.FindSubjectPages(subject).Count(), count);
                PagesLog pages;
                vintrel.StreamSubjectPages(subject, pages);
                EXPECT_EQ(pages.calls.join(QLatin1Char(' ')).toStdString(), wanted.join(QLatin1Char(' ')).toStdString());
            }
            // The walk's own look-ups.
            PagesLog walk;
            vintrel.StreamSubjects(walk);
            QStringList wanted;
            // The walk is expected in the order in which the job lists its subjects, whatever
            // folders they were given, each subject followed by its entries.
            for (const QString& subject : job->subjects) {
                const auto found = expected.find(CObjectID(subject));
                std::int32_t count = 0;
                QStringList entries;
                if (found != expected.end())
                    for (int kind = 0; kind < 3; ++kind)
                        for (const CVintrel::SUBJECT_ENTRY& e : found->second.lists[std::size_t(kind)]) {
                            entries << QStringLiteral("P%1:%2x%3v%4").arg(kind).arg(e.key).arg(e.copies).arg(e.variant);
                            ++count;
                        }
                wanted << QStringLiteral("S:%1 %2").arg(subject).arg(count) << entries;
            }
            // The job-level tail goes to Subject, without its entries.
            EXPECT_EQ(walk.calls.join(QLatin1Char('\n')).toStdString(), wanted.join(QLatin1Char('\n')).toStdString());
            // Compared last because asking for the map resolves every variant; the checks above
            // have by then made the controller find the variants for one subject at a time.
            EXPECT_EQ(describe(vintrel.GetSubjectMap()).join(QLatin1Char('\n')).toStdString(), describe(expected).join(QLatin1Char('\n')).toStdString());
        };
        // Kept beyond this check: the map after the queue edit starts from it, since composites
        // and groups are not read again.
        const CVintrel::SubjectMap opened = mapOfLists(*job, nullptr);
        answersAsTheMap(opened);

        // The queue emptied of some subjects' entries and given others', one of them a subject
        // with nothing else to print.
        auto& entries = job->queues[job->currentQueue];
        // Takes all entries of one subject chosen by the seed, and the single entry of subject 55,
        // whose record then stays with empty lists.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const auto& e) {
                                         return e.second.subject == ids[int(seed) % ids.size()] || e.first == QStringLiteral("Only55");
                                     }),
                      entries.end());
        // Subject 8 joins the job only after the open, so the rebuild has to make room in the
        // table for a subject it did not hold.
        job->AddSubject(QStringLiteral("8"));
        job->AddEntry(QStringLiteral("Late1"), QStringLiteral("8"), 3, 25);
        // The other late entry goes to a subject the job already had, five places on from the one
        // just emptied, counted round the list.
        job->AddEntry(QStringLiteral("Late2"), ids[int(seed + 5) % ids.size()], 2, 25);
        QueueChangeEvent changed(job->currentQueue, QStringLiteral("Late1"));
        documentEvents.Fire(&changed);
        answersAsTheMap(mapOfLists(*job, &opened));
    }
}

// The table finds each entry's subject among the job's subjects by its text, whatever order the
// job lists them in and however often, and keeps the subjects that are none of the job's (the
// job's own copies, a stranger a group names) in their places in identifier order among them.
TEST_F(VintrelTest, TheTableHoldsEachSubjectOnceInIdentifierOrderHoweverTheJobListsIt)
{
    struct Case {
        const char* name;
        std::vector<const char*> listed; // the job's subjects as it lists them
        std::vector<const char*> strangers; // named by a group, none of the job's
    } cases[] = {
        {"in identifier order", {"1", "2", "3", "4", "5"}, {}},
        {"backwards", {"5", "4", "3", "2", "1"}, {}},
        {"some listed twice", {"2", "1", "2", "3", "4", "1", "5"}, {}},
        {"values that tie and texts past them", {"x", "007", "7", "07a", "-3", "99999999999", "Ab", "ab"}, {}},
        {"strangers among them", {"2", "4", "6", "8"}, {"3", "-1", "9", "x", "44"}},
        {"none listed", {}, {"3", "1", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        job = std::make_shared<FakeVintrelJob>();
        // The listed ids without repeats, in the order of first appearance: 2, 1, 2, 3, 4, 1, 5
        // becomes 2, 1, 3, 4, 5. The walk below is expected to follow this order.
        std::vector<QString> subjects;
        for (const char* id : c.listed) {
            job->AddSubject(QLatin1String(id));
            if (std::find(subjects.begin(), subjects.end(), QLatin1String(id)) == subjects.end())
                subjects.push_back(QLatin1String(id));
        }
        // Texts of their own, not the job's list's: the table finds them by what they say.
        const auto apart = [](const QString& id) { return QString(id.constData(), id.size()); };
        std::vector<QString> members;
        // Every second subject is a member, so for 2, 1, 3, 4, 5 the members are 2, 3 and 5, with
        // variants 0, 1 and 2 in C1.
        for (std::size_t i = 0; i < subjects.size(); i += 2)
            members.push_back(apart(subjects[i]));
        job->composites.push_back({QStringLiteral("C1"), {{false, 2}, {members, true}, "C1"}});
        // C2 has the same members backwards and is not laid out, so its entries all have variant
        // -1. The table must place them properly even though they arrive in the opposite order to
        // C1's.
        std::reverse(members.begin(), members.end());
        job->composites.push_back({QStringLiteral("C2"), {{false, 0}, {members, false}, "C2"}});
        IVintrelJob::GroupMembers named;
        for (const QString& subject : subjects)
            named.subjects.push_back({apart(subject), 1});
        // A group may name a subject the job does not have, and that subject still gets a record
        // with its 2 copies.
        for (const char* stranger : c.strangers)
            named.subjects.push_back({QLatin1String(stranger), 2});
        named.jobCopies = 1;
        job->groups.push_back({QStringLiteral("G1"), named});
        // Entries are given out from the last subject to the first with keys 0 and 1 in turn, so
        // neither the queue's order nor the sorted one follows the list of subjects.
        for (std::size_t i = 0; i < subjects.size(); ++i)
            job->AddEntry(QStringLiteral("E%1").arg(i), apart(subjects[subjects.size() - 1 - i]), 1, int(i % 2));
        if (!c.strangers.empty())
            job->AddEntry(QStringLiteral("Stranger"), QLatin1String(c.strangers[0]));

        CVintrel vintrel(&documentEvents, job);
        start();
        const CVintrel::SubjectMap opened = mapOfLists(*job, nullptr);
        EXPECT_EQ(describe(vintrel.GetSubjectMap()).join(QLatin1Char('\n')).toStdString(),
                  describe(opened).join(QLatin1Char('\n')).toStdString());
        for (const char* stranger : c.strangers) {
            PagesLog pages;
            vintrel.StreamSubjectPages(QLatin1String(stranger), pages);
            // The group's entry is all a stranger has. The pack item added for the first of them
            // is left out because its subject is not in the job.
            EXPECT_EQ(pages.calls.join(QLatin1Char(' ')).toStdString(), "P2:G1x2v-1") << stranger;
        }
        // Each subject found by its text, as a look-up and as the walk finds them.
        vintrel.SelectAllFolders();
        PagesLog walk;
        vintrel.StreamSubjects(walk);
        QStringList counts;
        // Strangers have records but do not belong to the walk, which goes over the job's own
        // subjects, each once however often it was listed.
        for (const QString& subject : subjects) {
            const auto found = opened.find(CObjectID(subject));
            std::size_t count = 0;
            for (std::size_t kind = 0; kind < 3 && found != opened.end(); ++kind)
                count += found->second.lists[kind].size();
            EXPECT_EQ(vintrel.FindSubjectPages(subject).Count(), std::int32_t(count)) << subject.toStdString();
            counts << QStringLiteral("S:%1 %2").arg(subject).arg(count);
        }
        // The filter keeps the subject lines and drops the lines of the entries, leaving the order
        // of the subjects and their counts to compare.
        EXPECT_EQ(walk.calls.filter(QStringLiteral("S:")).join(QLatin1Char(' ')).toStdString(),
                  counts.join(QLatin1Char(' ')).toStdString());

        // The queue's entries rebuilt: every subject stays, the strangers too.
        if (!subjects.empty())
            job->AddEntry(QStringLiteral("Late"), subjects.front(), 3, 1);
        // Sent even when no entry was added, as with no subjects listed: a rebuild over an
        // unchanged queue must leave the same table.
        QueueChangeEvent changed(job->currentQueue, QStringLiteral("Late"));
        documentEvents.Fire(&changed);
        EXPECT_EQ(describe(vintrel.GetSubjectMap()).join(QLatin1Char('\n')).toStdString(),
                  describe(mapOfLists(*job, &opened)).join(QLatin1Char('\n')).toStdString());
    }
}
