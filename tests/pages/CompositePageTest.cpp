// The composite page on a job and designs made in code: its subject lists by featured mode, its
// variants and title, the preview's step sequence, page sizes and cut marks for a page size text,
// the field look-up chain (a damaged folder tree included), element keys and value builders, and
// the two item info sources.
#include "DesignFixtures.h"
#include "JobImagesFixture.h"

#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/text/Text.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "pages/CompositePage.h"
#include "pages/PageDrawing.h"
#include "pages/PageImages.h"
#include "platform/storage/Storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

using namespace vekImage;
using com::Variant;
using pagestest::DesignScope;
using pagestest::MemoryDesign;
using pagestest::JobImagesFixture;
using pagestest::twoColours;

namespace {

// A page design of w × h inches with one block over most of it.
CompositePtr PageDesign(double w = 10.0, double h = 8.0)
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, w, h));
    design->Add(Variant(), QStringLiteral("block"), TVekFrame(VekUnitInch, w / 2, h / 2, w * 0.8, h * 0.8), {},
                std::make_shared<BlockArea>());
    return design;
}

// A block design: the subject's picture over its name.
CompositePtr BlockDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
    design->Add(Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 1.0), {},
                std::make_shared<LabeledImage>());
    auto text = std::make_shared<TextObject>();
    text->setText(QStringLiteral("@lastname"));
    design->Add(Variant(), QStringLiteral("name"), TVekFrame(VekUnitInch, 0.5, 1.125, 1.0, 0.25), {}, text);
    return design;
}

FieldDefinition Field(const char* id, const char* name, std::int32_t special = SpecialNone)
{
    FieldDefinition definition;
    definition.id = QString::fromLatin1(id);
    definition.name = QString::fromLatin1(name);
    definition.special = special;
    return definition;
}

QString Text(const char* text)
{
    return QString::fromLatin1(text);
}

std::vector<CObjectID> Ids(std::initializer_list<const char*> ids)
{
    std::vector<CObjectID> result;
    for (const char* id : ids)
        result.emplace_back(QString::fromLatin1(id));
    return result;
}

// A school with a class of four subjects (Adams, Berg, Cole, Dunn); the first three have
// pictures, Dunn has none. The class photo "C" takes the class.
class CompositePages : public JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        DetailsDefinitions definitions;
        definitions.Items.Add(Field("FN", "First Name", SpecialFirstName));
        definitions.Items.Add(Field("LN", "Last Name", SpecialLastName));
        definitions.Folders.Add(Field("TE", "Teacher"));
        definitions.Folders.Add(Field("RM", "Room"));
        definitions.File.Add(Field("JB", "Job Title"));
        doc.SetDetailsDefinitions(definitions);
        doc.FileValues().SetValue("JB", QStringLiteral("Spring 2026"));

        addFolder("F0", "School", {{"RM", "Main hall"}, {"TE", "Head"}});
        addFolder("F1", "Class 5A", {{"TE", "Mrs Grey"}});
        doc.FolderTree().Link("F1", "F0");
        addSubject("1", "Amy", "Adams");
        addSubject("2", "Ben", "Berg");
        addSubject("3", "Cat", "Cole");
        addSubject("4", "Dan", "Dunn");
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 1; i <= 3; ++i) {
            const QString image = QStringLiteral("I%1").arg(i);
            addStoredImage(image, i, twoColours(40, 50, colours[i - 1], Qt::white));
            MatchRow row;
            row.id = CObjectID(QStringLiteral("M%1").arg(i));
            row.number = i;
            row.entry.kind = 1;
            row.entry.subjectId = CObjectID(QString::number(i));
            doc.MatchTable().AddRow(row);
        }

        record.name = QStringLiteral("Class 5A photo");
        record.items.lists[0] = CObjectIDList{QStringLiteral("F1")};
        record.designs.designKey = CObjectID(QStringLiteral("page"));
        record.designs.key3 = CObjectID(QStringLiteral("block"));
        record.designs.key4 = CObjectID(QStringLiteral("block"));
        put();
    }

    void put() { doc.GetCompositesList().Put(QStringLiteral("C"), record); }

    void addFolder(const char* id, const char* name, std::map<const char*, const char*> values)
    {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = QString::fromLatin1(name);
        for (const auto& [key, value] : values)
            folder.values.SetValue(key, QString::fromLatin1(value));
        doc.Folders().Add(folder);
    }
    void addSubject(const char* id, const char* first, const char* last)
    {
        ItemRecord item;
        item.id = CObjectID(id);
        item.label = QStringLiteral("S") + QString::fromLatin1(id);
        item.values.SetValue("FN", QString::fromLatin1(first));
        item.values.SetValue("LN", QString::fromLatin1(last));
        doc.Items().Add(item);
        doc.SubjectsHome().Link(QString::fromLatin1(id), QStringLiteral("F1"));
        doc.FolderSubjects().Link(QStringLiteral("F1"), QString::fromLatin1(id));
    }

    // The page design is registered per test (its "separate versions" flag decides whether the
    // page has one variant per subject).
    void registerDesigns(bool perSubject, CompositePtr page = PageDesign())
    {
        pageDesign = std::make_shared<MemoryDesign>(std::move(page), perSubject, true);
        pageScope.emplace(GetCompositePageDesigns(), QStringLiteral("page"), pageDesign);
        blockScope.emplace(GetCompositeBlockDesigns(), QStringLiteral("block"),
                           std::make_shared<MemoryDesign>(BlockDesign(), false, true));
    }

    // Subjects 10 ... 25 with drafts in the job file: JPEG and PNG records, two turned (the
    // document makes their turned copy), one whose stream holds no picture. The job is saved and
    // opened again.
    static constexpr int kFirst = 10, kLast = 25;
    void openDraftsJob()
    {
        for (int i = kFirst; i <= kLast; ++i) {
            const QByteArray id = QByteArray::number(i);
            addSubject(id.constData(), "Pupil", id.constData());
            ImageRecord image;
            image.id = CObjectID(QStringLiteral("I%1").arg(i));
            image.number = i;
            image.name = QStringLiteral("stored I%1").arg(i);
            image.rotation = i % 7 == 0 ? 90 : 0;
            doc.FindImage(CTheDocument::kIndividualImages).Add(image);
            MatchRow row;
            row.id = CObjectID(QStringLiteral("M%1").arg(i));
            row.number = i;
            row.entry.kind = 1;
            row.entry.subjectId = CObjectID(QString::number(i));
            doc.MatchTable().AddRow(row);
        }
        const QString file = dir.filePath(QStringLiteral("drafts.qrx"));
        prompt.queueFile(file);
        ASSERT_TRUE(doc.SaveJob());
        doc.CloseJob();
        {
            constexpr std::uint32_t kWrite = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
            storage::StoragePtr root, section;
            ASSERT_EQ(storage::openStorage(file, kWrite | storage::STGM_TRANSACTED, &root), S_OK);
            ASSERT_EQ(root->openStorage(QStringLiteral("@Images-Individual"), kWrite, &section), S_OK);
            for (int i = kFirst; i <= kLast; ++i) {
                storage::StoragePtr own;
                storage::StreamPtr stream;
                ASSERT_EQ(section->createStorage(QStringLiteral("-I%1").arg(i), kWrite | storage::STGM_CREATE, &own), S_OK);
                ASSERT_EQ(own->createStream(QStringLiteral("@Bitmap-Draft"), kWrite | storage::STGM_CREATE, &stream), S_OK);
                vek::ArchiveStream archive(stream);
                archive.WriteBytes("<vek>\0", 6);
                archive.WriteWord(0x0100);
                if (i == 17) {
                    archive.WriteBytes("no picture", 10);
                    continue;
                }
                QImage pixels = twoColours(120 + i, 150, QColor::fromHsv(i * 23 % 360, 200, 220), Qt::white);
                QPainter(&pixels).fillRect(10, 10 + i, 30, 20, Qt::black);
                auto bitmap = Bitmap::create();
                ASSERT_EQ(bitmap->setPixels(pixels), S_OK);
                bitmap->setSaveFormat(i % 2 == 0 ? 2 : 0, 85);
                ASSERT_EQ(bitmap->saveToStream(*stream), S_OK);
            }
            ASSERT_EQ(root->commit(storage::STGC_DEFAULT), S_OK);
        }
        ASSERT_TRUE(doc.OpenJobFile(file, true));
    }

    CComposite record;
    std::shared_ptr<MemoryDesign> pageDesign;
    std::optional<DesignScope> pageScope;
    std::optional<DesignScope> blockScope;
};

} // namespace

TEST_F(CompositePages, SubjectListsFollowTheFeaturedMode)
{
    registerDesigns(true);
    // Cole gets no variant of his own; Dunn has no picture (an unfeatured candidate).
    record.items.set2 = CObjectIDSet(std::set<QString, ObjectIDLess>{QStringLiteral("3")});
    const struct {
        std::uint32_t mode;
        std::vector<CObjectID> arranged;
        std::vector<CObjectID> unfeatured;
        std::vector<CObjectID> variants;
        std::map<CObjectID, std::int32_t> positions;
    } cases[] = {
        {0,
         Ids({"1", "2", "3"}),
         Ids({"4"}),
         Ids({"1", "2", "4"}),
         {{CObjectID("1"), 0}, {CObjectID("2"), 1}, {CObjectID("4"), -1}}},
        {1,
         Ids({"1", "2", "3", "4"}),
         {},
         Ids({"1", "2", "4"}),
         {{CObjectID("1"), 0}, {CObjectID("2"), 1}, {CObjectID("4"), 3}}},
        {2,
         Ids({"1", "2", "3"}),
         {},
         Ids({"1", "2", "4"}),
         {{CObjectID("1"), 0}, {CObjectID("2"), 1}, {CObjectID("4"), -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        record.settings.settingValue = c.mode;
        put();
        CCompositePage page(&doc, QStringLiteral("C"));
        EXPECT_EQ(page.GetArrangedSubjects(), c.arranged);
        EXPECT_EQ(page.GetUnfeaturedSubjects(), c.unfeatured);
        EXPECT_EQ(page.GetSubjectList(), c.variants);
        EXPECT_EQ(page.GetVariantIndexMap(), c.positions);
        EXPECT_EQ(page.HasUnfeatured(), !c.unfeatured.empty());
        EXPECT_EQ(page.GetFolderKey(), QStringLiteral("F1"));
        // Every arranged subject is filed under its home folder's name.
        ASSERT_EQ(page.GetNameMap().size(), 1u);
        EXPECT_EQ(page.GetNameMap().at(QStringLiteral("Class 5A")).size(), c.arranged.size());
        EXPECT_TRUE(page.HasSubjectVariants());
        // Read without arranging, as the output order reads every composite of the job.
        const CCompositePage::Members read = CCompositePage::ReadMembers(&doc, QStringLiteral("C"));
        EXPECT_EQ(read.subjects, c.variants);
        EXPECT_TRUE(read.perSubject);
    }
}

// The output order reads each composite's members without arranging its page, and learns what
// the arranged page answers: one variant per subject with a design of separate versions or one
// that features a subject (a featured area, a plain image hole); not with labelled images alone,
// nor without the block design the arrangement needs.
TEST_F(CompositePages, MembersReadWithoutArrangingAnswerAsTheArrangedPage)
{
    const auto with = [](ImagePtr element) {
        CompositePtr design = PageDesign();
        design->Add(Variant(), QStringLiteral("extra"), TVekFrame(VekUnitInch, 9.5, 0.5, 0.8, 0.8), {}, std::move(element));
        return design;
    };
    const struct {
        const char* what;
        bool separateVersions;
        CompositePtr design;
        bool blockDesign;
        bool perSubject;
    } cases[] = {
        {"separate versions", true, PageDesign(), true, true},
        {"one version", false, PageDesign(), true, false},
        {"a featured area", false, with(std::make_shared<MainBlockArea>()), true, true},
        {"a plain image hole", false, with(std::make_shared<ImageHole>()), true, true},
        {"a labelled image", false, with(std::make_shared<LabeledImage>()), true, false},
        {"no block design", true, PageDesign(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registerDesigns(c.separateVersions, c.design);
        if (!c.blockDesign)
            blockScope.reset();
        CCompositePage page(&doc, QStringLiteral("C"));
        bool arranged = false;
        try {
            arranged = page.HasSubjectVariants();
        } catch (const std::exception&) {
            arranged = false; // the arrangement refused the page
        }
        EXPECT_EQ(arranged, c.perSubject);
        const CCompositePage::Members read = CCompositePage::ReadMembers(&doc, QStringLiteral("C"));
        EXPECT_EQ(read.perSubject, c.perSubject);
        EXPECT_EQ(read.subjects, page.GetSubjectList());
        EXPECT_FALSE(read.subjects.empty());
        pageScope.reset();
        blockScope.reset();
    }
}

TEST_F(CompositePages, VariantsAndTitle)
{
    const struct {
        bool perSubject;
        int setTo;
        int count;
        int variant;
    } cases[] = {
        {false, -1, 1, -1}, {false, 0, 1, -1}, // one variant: the current one stays -1 whatever was set
        {true, -1, 4, -1},  {true, 1, 4, 1},   {true, 3, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.perSubject) + " " + std::to_string(c.setTo));
        registerDesigns(c.perSubject);
        CCompositePage page(&doc, QStringLiteral("C"));
        EXPECT_EQ(page.HasSubjectVariants(), c.perSubject);
        EXPECT_EQ(CCompositePage::ReadMembers(&doc, QStringLiteral("C")).perSubject, c.perSubject);
        EXPECT_EQ(page.GetVariantCount(), c.count);
        EXPECT_EQ(page.SetVariant(c.setTo), -1);
        EXPECT_EQ(page.GetVariant(), c.variant);
        const QString title = page.GetTitle();
        EXPECT_TRUE(title.startsWith(QStringLiteral("Class 5A photo"))) << title.toStdString();
        if (c.variant >= 0) {
            const QString subject = page.GetSubjectList()[std::size_t(c.variant)];
            EXPECT_EQ(title, QStringLiteral("Class 5A photo - ") + doc.GetItemText(subject));
        } else {
            EXPECT_EQ(title, QStringLiteral("Class 5A photo"));
        }
        pageScope.reset();
        blockScope.reset();
    }
}

TEST_F(CompositePages, SetVariantRefusesAnIndexOutOfRangeAndChangesNothing)
{
    registerDesigns(true);
    CCompositePage page(&doc, QStringLiteral("C"));
    ASSERT_EQ(page.GetVariantCount(), 4);
    EXPECT_EQ(page.SetVariant(2), -1);
    for (int i = 0; i < 3; ++i)
        page.GetHolder(i).state = CCompositePage::HolderArranged;

    for (int bad : {-2, 4, 1000, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(bad);
        try {
            page.SetVariant(bad);
            ADD_FAILURE() << "accepted";
        } catch (const CMyException& error) {
            EXPECT_EQ(error.Error(), E_INVALIDARG);
        }
        EXPECT_EQ(page.GetVariant(), 2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(page.GetHolder(i).state, CCompositePage::HolderArranged);
    }

    // A valid index answers the previous one and lowers every applied holder to prepared.
    page.GetHolder(0).state = CCompositePage::HolderEmpty;
    EXPECT_EQ(page.SetVariant(-1), 2);
    EXPECT_EQ(page.GetHolder(0).state, CCompositePage::HolderEmpty);
    EXPECT_EQ(page.GetHolder(1).state, CCompositePage::HolderPrepared);
    EXPECT_EQ(page.GetHolder(2).state, CCompositePage::HolderPrepared);
    EXPECT_EQ(page.SetVariant(3), -1);
    EXPECT_EQ(page.GetVariant(), 3);
}

TEST_F(CompositePages, StepsYieldThePageThenEachSubjectWhosePictureTheyLoad)
{
    registerDesigns(false);
    record.settings.settingValue = 1; // Dunn, without a picture, is arranged too
    put();
    const struct {
        const char* preloaded; // a subject whose picture is already in the preview
        std::vector<int> steps;
    } cases[] = {
        {nullptr, {0, 1, 2, 3}},
        {"2", {0, 1, 3}},
        {"1", {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preloaded ? c.preloaded : "none");
        CCompositePage page(&doc, QStringLiteral("C"));
        ASSERT_EQ(page.GetArrangedSubjects(), Ids({"1", "2", "3", "4"}));
        if (c.preloaded) {
            const CObjectID subject(QString::fromLatin1(c.preloaded));
            ASSERT_TRUE(page.LoadNextSubjectBitmap(subject, -1));
            const ImagePtr loaded = page.GetSubjectPicture(page.GetHolder(0), subject).cellHole->image();
            // Loaded already: nothing more is loaded and the picture stays as it was.
            EXPECT_FALSE(page.LoadNextSubjectBitmap(subject, -1));
            EXPECT_EQ(page.GetSubjectPicture(page.GetHolder(0), subject).cellHole->image(), loaded);
        }
        page.WaitForArrangements();
        EXPECT_TRUE(page.CanStartSteps());
        EXPECT_TRUE(page.HasPendingSteps());
        std::vector<int> steps;
        int step = -99;
        while (page.DoNextStep(&step) && steps.size() < 10)
            steps.push_back(step);
        EXPECT_EQ(steps, c.steps);
        EXPECT_FALSE(page.DoNextStep(&step));
        EXPECT_EQ(page.GetCurrentItem(), 4);
        EXPECT_FALSE(page.HasPendingSteps());
        // Every subject with a picture has it in the preview now; Dunn's hole stays empty.
        for (const char* id : {"1", "2", "3"})
            EXPECT_TRUE(page.GetSubjectPicture(page.GetHolder(0), CObjectID(id)).cellHole->image()) << id;
        EXPECT_FALSE(page.GetSubjectPicture(page.GetHolder(0), CObjectID("4")).cellHole->image());
    }
}

// Handles the calls queued to this thread until done() or the limit, then a little longer, so
// that a notice that should not come has its chance to.
template <class Done>
void ProcessEventsUntil(const Done& done, qint64 limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 settle = timer.elapsed() + 100;
    while (timer.elapsed() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST_F(CompositePages, TheOwnerHearsOnItsOwnThreadOnceEveryJobOfAStartHasEnded)
{
    // Per subject: the main job and the second one run, each telling of its end.
    registerDesigns(true);
    CCompositePage page(&doc, QStringLiteral("C"));
    ASSERT_TRUE(page.IsPerSubject());
    int notices = 0;
    bool doneWhenHeard = false;
    QThread* heardOn = nullptr;
    page.SetArrangementNotice([&] {
        ++notices;
        heardOn = QThread::currentThread();
        doneWhenHeard = page.CanStartSteps();
    });
    page.WaitForArrangements();
    // The workers only post the notice: it comes when this thread handles its events.
    EXPECT_EQ(notices, 0);
    ProcessEventsUntil([&] { return notices > 0; });
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(heardOn, QThread::currentThread());
    EXPECT_TRUE(doneWhenHeard);

    // A new start is heard of once again; polling answers as before.
    page.StartArrangement(1);
    ProcessEventsUntil([&] { return notices > 1; });
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(page.CanStartSteps());

    // A page without subjects runs no job and still tells its owner.
    record.items.lists[0] = CObjectIDList{};
    put();
    CCompositePage empty(&doc, QStringLiteral("C"));
    int emptyNotices = 0;
    empty.SetArrangementNotice([&] { ++emptyNotices; });
    ProcessEventsUntil([&] { return emptyNotices > 0; });
    EXPECT_EQ(emptyNotices, 1);
}

TEST_F(CompositePages, ANoticeStillQueuedWhenThePageGoesIsDropped)
{
    registerDesigns(true);
    int notices = 0;
    for (int round = 0; round < 5; ++round) {
        auto page = std::make_unique<CCompositePage>(&doc, QStringLiteral("C"));
        page->SetArrangementNotice([&] { ++notices; });
        if (round % 2)
            page->WaitForArrangements(); // the notices are queued by now or on their way
        page.reset();
    }
    ProcessEventsUntil([] { return false; }, 200);
    EXPECT_EQ(notices, 0);
}

TEST_F(CompositePages, PageSizesComeFromTheSizeTextExactlyOrFromTheDesign)
{
    const struct {
        const char* sizeText;
        bool design;
        TVekSize size;
    } cases[] = {
        {"", true, TVekSize(VekUnitInch, 10.0, 8.0)},
        {"", false, TVekSize(VekUnitInch, 0.0, 0.0)},
        {"2540:2540:1", true, TVekSize(VekUnitInch, 1.0, 1.0)}, // not 25 whole mm (0.984 in)
        {"21000:29700:0", true, TVekSize(VekUnitInch, 210.0 / 25.4, 297.0 / 25.4)},
        {"20320:25400:2", false, TVekSize(VekUnitInch, 8.0, 10.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeText);
        if (c.design)
            registerDesigns(false);
        record.designs.secondKey = QString::fromLatin1(c.sizeText);
        put();
        CCompositePage page(&doc, QStringLiteral("C"));
        TVekSize size;
        page.GetPageSize(size);
        EXPECT_EQ(size.units, VekUnitInch);
        EXPECT_DOUBLE_EQ(size.width, c.size.width);
        EXPECT_DOUBLE_EQ(size.height, c.size.height);
        EXPECT_EQ(size.rotation, 0.0);
        pageScope.reset();
        blockScope.reset();
    }
}

TEST_F(CompositePages, CutMarksAreMappedOntoThePageSize)
{
    // A 4 × 2 in design; marks at 1 and 3 (along x) or at 0.5 and 1.5 (along y).
    const struct {
        const char* sizeText;
        bool alongX;
        std::vector<double> offsets;
    } cases[] = {
        {"", true, {1.0, 3.0}},                // no size text: as designed
        {"20320:5080:0", true, {2.0, 6.0}},    // 8 × 2 in, unfitted: x twice
        {"20320:5080:0", false, {0.5, 1.5}},   // ... y unchanged
        {"20320:5080:1", true, {1.0, 3.0}},    // fitted into the design: 4 × 1 in, centred
        {"20320:5080:1", false, {0.75, 1.25}}, // ... y halved about the centre
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sizeText) + (c.alongX ? " x" : " y"));
        registerDesigns(false, PageDesign(4.0, 2.0));
        CCutMarks marks;
        marks.setAlongX(c.alongX);
        marks.setMarks(c.alongX ? std::vector<CutMark>{{1.0, true, false}, {3.0, false, true}}
                                : std::vector<CutMark>{{0.5, true, false}, {1.5, false, true}});
        pageDesign->marks = marks;
        record.designs.secondKey = QString::fromLatin1(c.sizeText);
        put();
        CCompositePage page(&doc, QStringLiteral("C"));
        CCutMarks got;
        page.GetCutMarks(got);
        ASSERT_EQ(got.marks().size(), 2u);
        EXPECT_EQ(got.alongX(), c.alongX);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(got.marks()[i].offset, c.offsets[i], 1e-12) << i;
            EXPECT_EQ(got.marks()[i].hard, marks.marks()[i].hard);
        }
        // The design's own record is not changed.
        EXPECT_EQ(pageDesign->marks, marks);
        pageScope.reset();
        blockScope.reset();
    }

    // A page design the collection does not hold: the default record.
    CCompositePage page(&doc, QStringLiteral("C"));
    CCutMarks got;
    got.setMarks({{1.0, false, false}});
    page.GetCutMarks(got);
    EXPECT_EQ(got, CCutMarks());
}

TEST_F(CompositePages, FieldsAreLookedUpAlongTheChain)
{
    registerDesigns(false);
    record.items.SetName(QStringLiteral("3"), QStringLiteral("Captain"));
    put();
    CCompositePage page(&doc, QStringLiteral("C"));
    const struct {
        const char* scope;
        const char* key;
        bool answered;
        const char* text;
    } cases[] = {
        {nullptr, "name", true, "Class 5A photo"},
        {nullptr, "Composite", true, "Class 5A photo"},
        {nullptr, "folder", true, "Class 5A"},
        {nullptr, "Teacher", true, "Mrs Grey"},      // the class first
        {nullptr, "Room", true, "Main hall"},        // then the school above it
        {nullptr, "Job Title", true, "Spring 2026"}, // then the job
        {"folder", "Teacher", true, "Mrs Grey"},
        {"folder", "Room", true, ""}, // the class's own field, without a value
        {"folders", "Room", true, "Main hall"},
        {"folders", "Teacher", true, "Mrs Grey"},
        {"file", "Job Title", true, "Spring 2026"},
        {"elsewhere", "Teacher", false, ""},
        {"S2", "Last Name", true, "Berg"},      // a subject of the class by its label
        {"captain", "Last Name", true, "Cole"}, // a name in the composite's own item set
        {"S9", "Last Name", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scope ? c.scope : "") + ":" + c.key);
        const QString scope = c.scope ? QString::fromLatin1(c.scope) : QString();
        Variant out;
        EXPECT_EQ(page.GetInfo(c.scope ? &scope : nullptr, Text(c.key), 0, &out, CInfoSource::TextMode, 0), c.answered);
        if (c.answered && *c.text) {
            EXPECT_EQ(out.toString(), Text(c.text));
        }
    }

    // Pictures: a subject's matched image; none for a subject without one.
    const QString s1 = QStringLiteral("S1");
    const QString s4 = QStringLiteral("S4");
    Variant picture;
    EXPECT_TRUE(page.GetInfo(&s1, QStringLiteral("image"), 0, &picture, CInfoSource::ImageMode, 0));
    EXPECT_TRUE(std::dynamic_pointer_cast<IImage>(picture.unknown()));
    Variant none;
    EXPECT_FALSE(page.GetInfo(&s4, QString(), 0, &none, CInfoSource::ImageMode, 0));
    EXPECT_TRUE(none.isEmpty());

    // A damaged job whose folders are each other's parents: the walk ends at a folder seen.
    doc.FolderTree().Link(QStringLiteral("F0"), QStringLiteral("F1"));
    CCompositePage damaged(&doc, QStringLiteral("C"));
    const QString folders = QStringLiteral("folders");
    Variant out;
    EXPECT_FALSE(damaged.GetInfo(&folders, QStringLiteral("nothing"), 0, &out, CInfoSource::TextMode, 0));
    EXPECT_TRUE(damaged.GetInfo(&folders, QStringLiteral("Room"), 0, &out, CInfoSource::TextMode, 0));
    EXPECT_EQ(out.toString(), QStringLiteral("Main hall"));
}

TEST_F(CompositePages, ItemSourcesAnswerForTheirSubjectThenThePage)
{
    registerDesigns(false);
    CCompositePage page(&doc, QStringLiteral("C"));
    const auto ask = [](CInfoSource& source, const char* key) {
        Variant out;
        return source.GetInfo(nullptr, Text(key), 0, &out, CInfoSource::TextMode, 0) ? out.toString()
                                                                                     : QStringLiteral("<none>");
    };

    CCompositePage::CPageItemInfoSource one(page, CObjectID("2"));
    EXPECT_EQ(ask(one, "Last Name"), QStringLiteral("Berg"));
    EXPECT_EQ(ask(one, "composite"), QStringLiteral("Class 5A photo"));
    EXPECT_FALSE(one.IsMultiple());

    // Over three subjects: true three times, then false, and false again until MoveFirst (a
    // walk that wrapped round made a nested repeat loop for ever).
    const std::vector<CObjectID> three = Ids({"3", "1", "2"});
    CCompositePage::CMultipleItemsInfoSource many(page, three);
    EXPECT_TRUE(many.IsMultiple());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        many.MoveFirst();
        QStringList names;
        while (many.MoveNext() && names.size() < 10)
            names << ask(many, "Last Name");
        EXPECT_EQ(names, QStringList({QStringLiteral("Cole"), QStringLiteral("Adams"), QStringLiteral("Berg")}));
        EXPECT_FALSE(many.MoveNext());
        EXPECT_FALSE(many.MoveNext());
        EXPECT_EQ(ask(many, "Last Name"), QStringLiteral("<none>"));
        EXPECT_EQ(ask(many, "composite"), QStringLiteral("Class 5A photo"));
    }
    many.MoveFirst();
    ASSERT_TRUE(many.MoveNext());
    many.Close();
    EXPECT_EQ(ask(many, "name"), QStringLiteral("Class 5A photo"));

    const std::vector<CObjectID> empty;
    CCompositePage::CMultipleItemsInfoSource nobody(page, empty);
    nobody.MoveFirst();
    EXPECT_FALSE(nobody.MoveNext());
    EXPECT_FALSE(nobody.MoveNext());
    EXPECT_EQ(ask(nobody, "name"), QStringLiteral("Class 5A photo"));
}

TEST(CompositeKeys, ElementKeysAndValues)
{
    const struct {
        QString key;
        const char* text;
    } keys[] = {
        {FormatBlockKey(3, -1), "block/3"},
        {FormatBlockKey(3, 2), "block2/3"},
        {FormatBlockKeyOfPair({0, 7}), "block7/0"},
        {FormatBitmapKey(-1), "bitmap*"},
        {FormatBitmapKey(4), "bitmap/4"},
        {FormatMainBlockKey(0), "main-block/0"},
        {FormatBoardKey(12), "board/12"},
        {FormatUnfeaturedKey(1), "unfeatured/1"},
        {GuidToText(QUuid(0x305D0C52, 0xB6B2, 0x11D0, 0xB5, 0xD8, 0xA0, 0x33, 0x2E, 0x90, 0x21, 0x4F)),
         "305D0C52B6B211D0B5D8A0332E90214F"},
        {GuidToText(QUuid(0x1, 0x2, 0x3, 0, 0, 0, 0, 0, 0, 0x0a, 0xff)), "00000001000200030000000000000AFF"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(k.key, Text(k.text));

    EXPECT_EQ(VariantFromLong(5).vt(), com::VT_I4);
    EXPECT_EQ(VariantFromLong(5).toInt(), 5);
    EXPECT_EQ(VariantFromLong(E_FAIL, com::VT_ERROR).vt(), com::VT_ERROR);
    const Variant yes = VariantFromLong(7, com::VT_BOOL);
    EXPECT_EQ(yes.vt(), com::VT_BOOL);
    EXPECT_EQ(yes.toInt(), -1);
    EXPECT_EQ(VariantFromLong(0, com::VT_BOOL).toInt(), 0);
    try {
        VariantFromLong(1, com::VT_R8);
        ADD_FAILURE() << "accepted VT_R8";
    } catch (const ComError& error) {
        EXPECT_EQ(error.error(), E_INVALIDARG);
    }
    EXPECT_EQ(VariantFromBstr(QStringLiteral("x")).bstrVal(), QStringLiteral("x"));
    const auto object = std::make_shared<TextObject>();
    EXPECT_EQ(VariantFromUnknown(object).unknown(), object);
}

TEST_F(CompositePages, PaintingStepByStepEndsAsOneFullPaint)
{
    registerDesigns(false, PageDesign(4.0, 3.0));
    record.settings.settingValue = 1;
    put();
    CCompositePage page(&doc, QStringLiteral("C"));
    page.WaitForArrangements();
    ASSERT_TRUE(page.GetPageImage(0));
    TVekSize size;
    page.GetPageSize(size);
    const TVekFrame frame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
    TVekMapping mapping(TVekRect(0, 0, 400, 300));
    mapping.ToPixels(frame, TVekRect(0, 0, 400, 300));
    const auto paint = [&](QImage& target, std::uint32_t step) {
        QPainter painter(&target);
        page.Draw(painter, 0, mapping, frame, TVekRenderRecord{1, frame}, 0, step);
    };

    QImage stepped(400, 300, QImage::Format_RGB32);
    stepped.fill(Qt::black);
    const auto composite = std::dynamic_pointer_cast<IComposite>(page.GetPageImage(0));
    ASSERT_TRUE(composite);
    int step = -1;
    std::vector<int> steps;
    while (page.DoNextStep(&step)) {
        steps.push_back(step);
        const QImage before = stepped.copy();
        paint(stepped, std::uint32_t(step));
        if (step == 0)
            continue;
        // Only the cell of the subject just loaded changes.
        const TVekFrame cell = page.GetSubjectFrame(page.GetArrangedSubjects()[std::size_t(step - 1)]);
        const QRect rect = ComposeFrameTransform(composite->MapItemFrame(cell, frame), mapping).ToRect().ToQRect();
        ASSERT_TRUE(QRect(0, 0, 400, 300).contains(rect)) << step;
        int changedOutside = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                if (!rect.contains(x, y) && stepped.pixel(x, y) != before.pixel(x, y))
                    ++changedOutside;
        EXPECT_EQ(changedOutside, 0) << step;
        // The subject's colour shows in the left half of its picture.
        const QRgb colour = stepped.pixel(rect.left() + rect.width() * 3 / 10, rect.top() + rect.height() * 4 / 10);
        const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
        EXPECT_EQ(QColor(colour), expected[step - 1]) << step;
    }
    EXPECT_EQ(steps, std::vector<int>({0, 1, 2, 3}));

    QImage full(400, 300, QImage::Format_RGB32);
    full.fill(Qt::black);
    paint(full, 0);
    EXPECT_EQ(stepped, full);
}

TEST_F(CompositePages, APageWithoutItsDesignsAnswersButItsImagesFail)
{
    CCompositePage page(&doc, QStringLiteral("C"));
    EXPECT_EQ(page.GetTitle(), QStringLiteral("Class 5A photo"));
    EXPECT_TRUE(page.NeedsBuild());
    EXPECT_EQ(page.GetVariantCount(), 1);
    EXPECT_FALSE(page.GetPageImage(3));
    EXPECT_FALSE(page.GetPageImage(-1));
    page.PrepareImage(); // swallowed
    EXPECT_FALSE(page.HasPendingSteps());
    EXPECT_FALSE(page.CanStartSteps());
    int step = -1;
    EXPECT_FALSE(page.DoNextStep(&step) && step > 0);
    for (int index : {0, 2}) {
        SCOPED_TRACE(index);
        try {
            page.GetPageImage(index);
            ADD_FAILURE() << "an image without designs";
        } catch (const CMyException& error) {
            EXPECT_EQ(error.Error(), E_FAIL);
            EXPECT_TRUE(error.message().contains(QStringLiteral("Class 5A photo"))) << error.message().toStdString();
        }
    }
    EXPECT_TRUE(page.GetHolder(0).failed);

    // Once the designs are there, the next request builds the page and clears the failed flag.
    registerDesigns(false);
    page.WaitForArrangements();
    EXPECT_TRUE(page.GetPageImage(1));
    EXPECT_TRUE(page.GetPageImage(0));
    EXPECT_FALSE(page.GetHolder(0).failed);
    EXPECT_TRUE(page.HasPendingSteps());
}

// A composite page's print image (2) drawn whole into a black picture of the given size, and
// where a subject's cell lands in it.
class PrintedPage {
public:
    PrintedPage(CCompositePage& page, QSize pixels) : m_page(page), m_pixels(pixels)
    {
        TVekSize size;
        page.GetPageSize(size);
        m_frame = TVekFrame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
        const TVekRect device(0, 0, pixels.width(), pixels.height());
        m_mapping = TVekMapping(device);
        m_mapping.ToPixels(m_frame, device);
    }
    QImage print() const
    {
        QImage image(m_pixels, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        m_page.Draw(painter, 2, m_mapping, m_frame, TVekRenderRecord{1, m_frame}, DrawPrintTransform, 0);
        return image;
    }
    QRect cellOf(const CObjectID& subject) const
    {
        const auto composite = std::dynamic_pointer_cast<IComposite>(m_page.GetPageImage(0));
        return ComposeFrameTransform(composite->MapItemFrame(m_page.GetSubjectFrame(subject), m_frame), m_mapping)
            .ToRect()
            .ToQRect();
    }

private:
    CCompositePage& m_page;
    QSize m_pixels;
    TVekFrame m_frame;
    TVekMapping m_mapping;
};

// Printing from drafts, every cell keeps its subject's draft reduced to the cell's pixels, so that
// the next page printed reads no draft again; printing the final pictures lets them go, each
// picture then loaded as its cell is drawn.
TEST_F(CompositePages, PrintingFromDraftsKeepsCellSizedCopiesFromPageToPage)
{
    registerDesigns(false, PageDesign(4.0, 3.0));
    // Dunn's picture is in the job's list, but its draft cannot be read.
    addStoredImage(QStringLiteral("I4"), 4, QImage());
    MatchRow row;
    row.id = CObjectID(QStringLiteral("M4"));
    row.number = 4;
    row.entry.kind = 1;
    row.entry.subjectId = CObjectID(QStringLiteral("4"));
    doc.MatchTable().AddRow(row);
    put();
    // The job holds only the pictures' drafts: the run prints from drafts. The user lets Dunn's
    // picture go, once for the run.
    CPage::s_bUseDrafts = true;
    ImageFileAnswers run;
    prompt.queueAnswer(ui::Answer::Ignore);
    CCompositePage page(&doc, QStringLiteral("C"));
    const ImagePtr print = page.GetPageImage(2);
    ASSERT_TRUE(print);
    ASSERT_TRUE(page.GetPageImage(0));
    const CCompositePage::HOLDER& holder = page.GetHolder(2);
    ASSERT_EQ(holder.pictures.size(), 4u);
    // Nothing is loaded before the print draws.
    for (const auto& [subject, picture] : holder.pictures) {
        ASSERT_FALSE(picture.boundHoles.empty()) << subject.text().toStdString();
        for (const auto& bound : picture.boundHoles)
            EXPECT_FALSE(bound->effectiveImage()) << subject.text().toStdString();
    }

    const PrintedPage printing(page, QSize(400, 300));
    const auto printed = [&] { return printing.print(); };
    const QImage first = printed();
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const CObjectID subject = page.GetArrangedSubjects()[std::size_t(i)];
        const QRect rect = printing.cellOf(subject);
        const QColor colour(first.pixel(rect.left() + rect.width() * 3 / 10, rect.top() + rect.height() * 4 / 10));
        EXPECT_LT(std::abs(colour.red() - expected[i].red()) + std::abs(colour.green() - expected[i].green())
                      + std::abs(colour.blue() - expected[i].blue()),
                  60)
            << i;
        // The copy kept has no more pixels than the cell.
        const auto held = std::dynamic_pointer_cast<IRasterGraphic>(holder.pictures.at(subject).cellHole->image());
        ASSERT_TRUE(held && held->bitmap()) << i;
        EXPECT_LE(std::int64_t(held->bitmap()->width()) * held->bitmap()->height(),
                  std::int64_t(rect.width() + 1) * (rect.height() + 1))
            << i;
    }
    // Dunn's draft could not be read: nothing is held for him, and his cell is left to load as
    // it prints, as before.
    EXPECT_FALSE(holder.pictures.at(CObjectID("4")).cellHole->image());
    EXPECT_EQ(holder.pictures.at(CObjectID("4")).heldDraftBytes, 0);

    // The next page reads no draft: with the document's drafts gone it prints the same.
    doc.GetImageCache().Clear();
    EXPECT_EQ(printed(), first);
    // Dunn's cell is not left empty in silence.
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages().front().text.contains(QStringLiteral("stored I4")))
        << prompt.messages().front().text.toStdString();

    // An output that takes the image outside a draw (a PDF, a print-job file) gets the pictures
    // loaded as always: the copies go.
    ASSERT_TRUE(page.GetPageImage(2));
    for (const auto& [subject, picture] : holder.pictures) {
        EXPECT_FALSE(picture.cellHole->image()) << subject.text().toStdString();
        EXPECT_EQ(picture.heldDraftBytes, 0) << subject.text().toStdString();
    }
}

// Printing from drafts, a cell's copy is kept at the size its picture is drawn at (the draft fitted
// in the picture's frame), which the pages after draw pixel for pixel; the subject a page
// features keeps a copy of its cell's pixels, which its main block shows larger.
TEST_F(CompositePages, PrintingFromDraftsKeepsEachCopyAtTheSizeItsPictureIsDrawn)
{
    const auto featuredDesign = [] {
        CompositePtr design = PageDesign(4.0, 3.0);
        design->Add(Variant(), QStringLiteral("featured"), TVekFrame(VekUnitInch, 3.6, 0.4, 0.6, 0.6), {},
                    std::make_shared<MainBlockArea>());
        return design;
    };
    const struct {
        const char* name;
        CompositePtr design;
        bool perSubject;
        int variant;
    } cases[] = {
        // With every subject in the cells: the featured one in its cell as well.
        {"a page featuring a subject", featuredDesign(), true, 0},
        // Last: it lets the job's drafts go, which this fixture holds in memory only.
        {"a plain page", PageDesign(4.0, 3.0), false, -1},
    };
    CPage::s_bUseDrafts = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registerDesigns(c.perSubject, c.design);
        record.designs.designFlags = c.variant >= 0 ? 0x2 : 0;
        put();
        CCompositePage page(&doc, QStringLiteral("C"));
        page.WaitForArrangements();
        CObjectID featured;
        if (c.variant >= 0) {
            ASSERT_GT(page.GetSubjectList().size(), std::size_t(c.variant));
            featured = page.GetSubjectList()[std::size_t(c.variant)];
        }
        page.SetVariant(c.variant);
        ASSERT_TRUE(page.GetPageImage(0) && page.GetPageImage(2));
        // Small enough that every cell's picture is smaller than its 40 × 50 draft.
        const PrintedPage printing(page, QSize(120, 90));
        const auto printed = [&] { return printing.print(); };
        const QImage first = printed();
        ASSERT_TRUE(std::dynamic_pointer_cast<IComposite>(page.GetPageImage(0)));
        int boxed = 0;
        bool featuredHeld = false;
        for (const auto& [subject, picture] : page.GetHolder(2).pictures) {
            if (picture.heldDraftBytes == 0)
                continue;
            SCOPED_TRACE(subject.text().toStdString());
            const auto held = std::dynamic_pointer_cast<IRasterGraphic>(picture.cellHole->image());
            ASSERT_TRUE(held && held->bitmap());
            const QSize copy(held->bitmap()->width(), held->bitmap()->height());
            // The cell's picture is its upper 1 × 1 in of 1 × 1.25: the draft fitted inside it.
            const QRectF cell = printing.cellOf(subject);
            const double k = std::min(cell.width() / 40.0, cell.height() * 0.8 / 50.0);
            ASSERT_LT(k, 1.0);
            const QSize drawn(int(std::lround(40 * k)), int(std::lround(50 * k)));
            if (subject == featured) {
                EXPECT_GT(copy.height(), drawn.height() + 1);
                featuredHeld = true;
                continue;
            }
            EXPECT_LE(std::abs(copy.width() - drawn.width()), 1) << copy.width() << " for " << drawn.width();
            EXPECT_LE(std::abs(copy.height() - drawn.height()), 1) << copy.height() << " for " << drawn.height();
            ++boxed;
        }
        EXPECT_GE(boxed, 2);
        EXPECT_EQ(featuredHeld, c.variant >= 0);
        // The next page draws the copies it kept: the same page, no cell's draft read again (the
        // main block loads its own picture as it prints).
        if (featured.text().isEmpty())
            doc.GetImageCache().Clear();
        EXPECT_EQ(printed(), first);
    }
}

namespace {

// Whether the page's prefetch of drafts finishes within a generous deadline.
bool prefetchFinishes(const CCompositePage& page)
{
    QElapsedTimer waited;
    waited.start();
    while (!page.IsDraftPrefetchDone() && waited.elapsed() < 30000)
        QThread::yieldCurrentThread();
    return page.IsDraftPrefetchDone();
}

} // namespace

// The first page printed from drafts decodes the job's drafts on several threads, or takes the
// copies a prefetch made while the page before printed: it prints exactly what one thread
// decoding them in turn prints, turned and unreadable drafts included.
TEST_F(CompositePages, DraftsDecodedOnSeveralThreadsOrAheadPrintAsOneThreadPrintsThem)
{
    registerDesigns(false, PageDesign(6.0, 5.0));
    openDraftsJob();
    ASSERT_FALSE(HasFatalFailure());

    CPage::s_bUseDrafts = true;
    struct Restore {
        ~Restore() { CCompositePage::s_draftLoadThreads = 0; }
    } restore;
    // The pictures whose drafts cannot be read (17's, and those of the class's pupils the job
    // keeps none of) are let go once each, for every page of the run.
    struct IgnoringPrompt : ui::ScriptedPrompt {
        ui::Answer messageBox(const ui::MessageBoxRequest& request) override
        {
            ScriptedPrompt::messageBox(request);
            return ui::Answer::Ignore;
        }
    } ignoring;
    ImageFileAnswers run;
    // Ahead: the drafts prefetched before the draw, for the draw's own mapping or for another
    // device's (whose copies have other sizes and must not be used).
    enum class Ahead { None, ForThisDraw, ForOtherDevice };
    const auto printed = [&](int threads, Ahead ahead) {
        CCompositePage::s_draftLoadThreads = threads;
        doc.GetImageCache().Clear();
        CCompositePage page(&doc, QStringLiteral("C"));
        page.WaitForArrangements();
        EXPECT_TRUE(page.GetPageImage(0) && page.GetPageImage(2));
        TVekSize size;
        page.GetPageSize(size);
        const TVekFrame frame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
        TVekMapping mapping(TVekRect(0, 0, 600, 500));
        mapping.ToPixels(frame, TVekRect(0, 0, 600, 500));
        if (ahead != Ahead::None) {
            TVekMapping other(TVekRect(0, 0, 300, 250));
            other.ToPixels(frame, TVekRect(0, 0, 300, 250));
            page.PrefetchPrintDrafts(ahead == Ahead::ForThisDraw ? mapping : other, frame);
            EXPECT_TRUE(page.HasDraftPrefetch());
            // As the page before would have printed meanwhile.
            EXPECT_TRUE(prefetchFinishes(page));
        }
        QImage image(600, 500, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
        EXPECT_FALSE(page.HasDraftPrefetch());
        // A finished prefetch for this draw leaves it nothing to decode; any other draw decodes
        // the plain drafts itself.
        if (ahead == Ahead::ForThisDraw)
            EXPECT_EQ(page.GetDraftsDecodedByLastDraw(), 0);
        else
            EXPECT_GT(page.GetDraftsDecodedByLastDraw(), 0);
        std::vector<bool> held;
        for (int i = kFirst; i <= kLast; ++i)
            held.push_back(page.GetHolder(2).pictures.at(CObjectID(QString::number(i))).heldDraftBytes > 0);
        // Asked again before the next page of the class, the page keeps what it holds (only the
        // unreadable draft is tried again).
        page.PrefetchPrintDrafts(mapping, frame);
        for (int i = kFirst; i <= kLast; ++i)
            EXPECT_EQ(page.GetHolder(2).pictures.at(CObjectID(QString::number(i))).heldDraftBytes > 0,
                      held[std::size_t(i - kFirst)])
                << i;
        return std::make_pair(image, held);
    };
    const auto [alone, heldAlone] = printed(1, Ahead::None);
    // Decoded in turn, a plain draft is decoded from its record as on the workers, at the scale
    // its cell needs: it never went through the document's cache; a turned one did.
    EXPECT_FALSE(doc.GetImageCache().Contains(QStringLiteral("I24")));
    EXPECT_TRUE(doc.GetImageCache().Contains(QStringLiteral("I14")));
    for (int i = kFirst; i <= kLast; ++i)
        EXPECT_EQ(heldAlone[std::size_t(i - kFirst)], i != 17) << i;

    struct Case {
        const char* name;
        int threads;
        Ahead ahead;
    };
    const Case cases[] = {
        {"on four threads", 4, Ahead::None},
        {"prefetched for this draw", 1, Ahead::ForThisDraw},
        {"prefetched for another device", 1, Ahead::ForOtherDevice},
        {"prefetched, drawn on four threads", 4, Ahead::ForThisDraw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [image, held] = printed(c.threads, c.ahead);
        EXPECT_FALSE(doc.GetImageCache().Contains(QStringLiteral("I24")));
        // The turned drafts come from the document's turned copy whatever the path.
        EXPECT_TRUE(doc.GetImageCache().Contains(QStringLiteral("I14")));
        EXPECT_EQ(image, alone);
        EXPECT_EQ(held, heldAlone);
    }

    // Through the device drawing of the print back-ends: a prefetch for the same device rectangle
    // and sheet makes the copies that draw uses (none is decoded in turn).
    {
        CCompositePage::s_draftLoadThreads = 1;
        const auto onDevice = [&](bool ahead) {
            doc.GetImageCache().Clear();
            CCompositePage page(&doc, QStringLiteral("C"));
            page.WaitForArrangements();
            EXPECT_TRUE(page.GetPageImage(0) && page.GetPageImage(2));
            const QRect device(0, 0, 700, 600);
            const TVekSize sheet(VekUnitInch, 7.0, 6.0);
            if (ahead) {
                PrefetchPageOnDevice(device, page, sheet, 0);
                EXPECT_TRUE(prefetchFinishes(page));
            }
            QImage image(device.size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            DrawPageOnDevice(painter, device, page, sheet, PageMirror::No, 0);
            EXPECT_EQ(page.GetDraftsDecodedByLastDraw() == 0, ahead);
            return image;
        };
        const QImage plain = onDevice(false);
        EXPECT_EQ(onDevice(true), plain);
        EXPECT_FALSE(doc.GetImageCache().Contains(QStringLiteral("I24")));
    }
    QStringList asked;
    for (const ui::MessageBoxRequest& box : ignoring.messages())
        asked << box.text.section(u'\n', 0, 0);
    EXPECT_TRUE(asked.contains(QStringLiteral("Cannot find bitmap image file stored I17"))) << asked.join(u'|').toStdString();
    EXPECT_EQ(asked.removeDuplicates(), 0) << "each picture is asked about once a run";

    // A page that goes with its prefetch still running stops it first.
    {
        doc.GetImageCache().Clear();
        CCompositePage page(&doc, QStringLiteral("C"));
        page.WaitForArrangements();
        ASSERT_TRUE(page.GetPageImage(2));
        const TVekFrame frame(VekUnitInch, 3.0, 2.5, 6.0, 5.0, 0);
        TVekMapping mapping(TVekRect(0, 0, 600, 500));
        mapping.ToPixels(frame, TVekRect(0, 0, 600, 500));
        page.PrefetchPrintDrafts(mapping, frame);
        EXPECT_TRUE(page.HasDraftPrefetch());
    }
}

// Preparing a class page for output loads its preview's pictures with their drafts decoded a few
// at a time on several threads: the preview and the job's cache end as loads in turn leave them.
TEST_F(CompositePages, PreparingForOutputDecodesDraftsSideBySideAsLoadsInTurnWould)
{
    registerDesigns(false, PageDesign(6.0, 5.0));
    openDraftsJob();
    ASSERT_FALSE(HasFatalFailure());
    struct Restore {
        ~Restore() { CCompositePage::s_draftLoadThreads = 0; }
    } restore;

    struct Prepared {
        QImage preview;
        std::map<QString, QImage> cached; // the drafts the job's cache holds, by image key
        bool aborted = false;             // the user's Abort to the missing picture ended it
    };
    const auto prepare = [&](int threads) {
        CCompositePage::s_draftLoadThreads = threads;
        doc.GetImageCache().Clear();
        CCompositePage page(&doc, QStringLiteral("C"));
        Prepared prepared;
        try {
            page.PrepareForOutput();
        } catch (const CReportedException&) {
            prepared.aborted = true;
        }
        for (int i = 1; i <= kLast; ++i) {
            const QString key = QStringLiteral("I%1").arg(i);
            if (const BitmapPtr draft = doc.GetImageCache().GetObject(key))
                prepared.cached[key] = draft->pixels();
        }
        TVekSize size;
        page.GetPageSize(size);
        const TVekFrame frame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
        TVekMapping mapping(TVekRect(0, 0, 600, 500));
        mapping.ToPixels(frame, TVekRect(0, 0, 600, 500));
        prepared.preview = QImage(600, 500, QImage::Format_RGB32);
        prepared.preview.fill(Qt::black);
        QPainter painter(&prepared.preview);
        page.Draw(painter, 0, mapping, frame, TVekRenderRecord{1, frame}, 0, 0);
        return prepared;
    };
    const auto compare = [&](std::size_t loaded) -> Prepared {
        const Prepared inTurn = prepare(1);
        EXPECT_EQ(inTurn.cached.size(), loaded);
        for (const int threads : {2, 4}) {
            SCOPED_TRACE(threads);
            const Prepared sideBySide = prepare(threads);
            EXPECT_EQ(sideBySide.preview, inTurn.preview);
            EXPECT_EQ(sideBySide.aborted, inTurn.aborted);
            EXPECT_EQ(sideBySide.cached.size(), inTurn.cached.size());
            for (const auto& [key, pixels] : inTurn.cached) {
                const auto found = sideBySide.cached.find(key);
                EXPECT_TRUE(found != sideBySide.cached.end() && found->second == pixels) << key.toStdString();
            }
        }
        return inTurn;
    };
    {
        SCOPED_TRACE("stopped by the draft without a picture");
        // The class's pupils come first: 10 ... 16 load, then the preparation stops at 17's draft,
        // where the user answers Abort.
        EXPECT_TRUE(compare(7).aborted);
    }
    const Prepared inTurn = [&] {
        SCOPED_TRACE("every draft readable");
        // With 17's match pointing at no image, every other pupil's draft loads, over several
        // batches.
        doc.MatchTable().Edit(QStringLiteral("M17"))->number = 999;
        return compare(std::size_t(kLast - kFirst));
    }();

    // The job's side: only plain drafts not held yet are decoded and put, each once; the turned
    // ones and the one without a picture are left to the loads.
    doc.GetImageCache().Clear();
    QStringList keys;
    for (int i = kFirst; i <= kLast; ++i)
        keys << QStringLiteral("I%1").arg(i);
    keys << QStringLiteral("I12") << QStringLiteral("missing");
    EXPECT_EQ(doc.PreloadPlainDrafts(keys, 3), kLast - kFirst + 1 - 3);
    for (const char* left : {"I14", "I21", "I17"})
        EXPECT_FALSE(doc.GetImageCache().Contains(QString::fromLatin1(left))) << left;
    EXPECT_EQ(doc.GetImageCache().GetObject(QStringLiteral("I12"))->pixels(), inTurn.cached.at(QStringLiteral("I12")));
    EXPECT_EQ(doc.PreloadPlainDrafts(keys, 3), 0);
}

// The final pictures print one at a time: each is loaded as its cell is drawn and let go after.
TEST_F(CompositePages, PrintingLoadsEachFinalPictureAsItsCellIsDrawnAndLetsItGo)
{
    registerDesigns(false, PageDesign(4.0, 3.0));
    // The pictures kept by file name, their files beside the job.
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 1; i <= 3; ++i)
        addFileImage(QStringLiteral("P%1").arg(i), 10 + i, QStringLiteral("p%1.png").arg(i),
                     twoColours(40, 50, colours[i - 1], Qt::white));
    // Matched later than the stored pictures: the subjects' pictures now.
    for (int i = 1; i <= 3; ++i) {
        MatchRow row;
        row.id = CObjectID(QStringLiteral("N%1").arg(i));
        row.number = 10 + i;
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID(QString::number(i));
        doc.MatchTable().AddRow(row);
    }
    put();
    CCompositePage page(&doc, QStringLiteral("C"));
    const ImagePtr print = page.GetPageImage(2);
    ASSERT_TRUE(print);
    ASSERT_TRUE(page.GetPageImage(0));
    const CCompositePage::HOLDER& holder = page.GetHolder(2);
    ASSERT_EQ(holder.pictures.size(), 4u);
    // Nothing is loaded before the print draws.
    for (const auto& [subject, picture] : holder.pictures) {
        ASSERT_FALSE(picture.boundHoles.empty()) << subject.text().toStdString();
        for (const auto& bound : picture.boundHoles)
            EXPECT_FALSE(bound->effectiveImage()) << subject.text().toStdString();
    }

    TVekSize size;
    page.GetPageSize(size);
    const TVekFrame frame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
    TVekMapping mapping(TVekRect(0, 0, 400, 300));
    mapping.ToPixels(frame, TVekRect(0, 0, 400, 300));
    QImage printed(400, 300, QImage::Format_RGB32);
    printed.fill(Qt::black);
    {
        QPainter painter(&printed);
        page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
    }
    const auto composite = std::dynamic_pointer_cast<IComposite>(page.GetPageImage(0));
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const TVekFrame cell = page.GetSubjectFrame(page.GetArrangedSubjects()[std::size_t(i)]);
        const QRect rect = ComposeFrameTransform(composite->MapItemFrame(cell, frame), mapping).ToRect().ToQRect();
        const QColor colour(printed.pixel(rect.left() + rect.width() * 3 / 10, rect.top() + rect.height() * 4 / 10));
        EXPECT_LT(std::abs(colour.red() - expected[i].red()) + std::abs(colour.green() - expected[i].green())
                      + std::abs(colour.blue() - expected[i].blue()),
                  60)
            << i;
    }
    // Printed, each picture's pixels went again.
    for (const auto& [subject, picture] : holder.pictures)
        for (const auto& bound : picture.boundHoles) {
            const ImagePtr shown = bound->effectiveImage();
            const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(shown);
            EXPECT_TRUE(!graphic || !graphic->bitmap()) << subject.text().toStdString();
        }
}

// Readied for a run that shows no page, a class page leaves its preview: none of its drafts is
// made, its preview still has its steps to take, and it prints what it prints readied in full.
TEST_F(CompositePages, ReadiedForUnshownOutputAPageLeavesItsPreviewAndPrintsTheSame)
{
    registerDesigns(false, PageDesign(4.0, 3.0));
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 1; i <= 3; ++i)
        addFileImage(QStringLiteral("P%1").arg(i), 10 + i, QStringLiteral("p%1.png").arg(i),
                     twoColours(40, 50, colours[i - 1], Qt::white));
    for (int i = 1; i <= 3; ++i) {
        MatchRow row;
        row.id = CObjectID(QStringLiteral("N%1").arg(i));
        row.number = 10 + i;
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID(QString::number(i));
        doc.MatchTable().AddRow(row);
    }
    put();
    const auto printedPage = [](CCompositePage& page) {
        TVekSize size;
        page.GetPageSize(size);
        const TVekFrame frame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
        TVekMapping mapping(TVekRect(0, 0, 400, 300));
        mapping.ToPixels(frame, TVekRect(0, 0, 400, 300));
        QImage printed(400, 300, QImage::Format_RGB32);
        printed.fill(Qt::black);
        QPainter painter(&printed);
        page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
        return printed;
    };
    struct Case {
        const char* name;
        bool shown;
    } cases[] = {{"readied with its preview", true}, {"readied for a run that shows no page", false}};
    std::vector<QImage> printed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.GetImageCache().Clear();
        CCompositePage page(&doc, QStringLiteral("C"));
        if (c.shown)
            page.PrepareForOutput();
        else
            page.PrepareForUnshownOutput();
        int drafts = 0, filled = 0;
        for (int i = 1; i <= 3; ++i)
            drafts += doc.GetImageCache().Contains(QStringLiteral("P%1").arg(i)) ? 1 : 0;
        for (const auto& [subject, picture] : page.GetHolder(0).pictures)
            filled += picture.cellHole && picture.cellHole->image() ? 1 : 0;
        EXPECT_EQ(drafts, c.shown ? 3 : 0);
        EXPECT_EQ(filled, c.shown ? 3 : 0);
        EXPECT_EQ(page.HasPendingSteps(), !c.shown);
        printed.push_back(printedPage(page));
    }
    EXPECT_EQ(printed[0], printed[1]);
}
