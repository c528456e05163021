// The folder header, group and subject strip pages on designs made in code: page sizes in every
// unit, one design version for size and image, names tables, the field look-up chains (a damaged
// folder tree included), the strip's holes and image keys, and a group page drawn at 300 dpi
// against its golden image.
#include "DesignFixtures.h"
#include "JobImagesFixture.h"

#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/text/Text.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "pages/FolderHeaderPage.h"
#include "pages/GroupPage.h"
#include "pages/PageKinds.h"
#include "pages/PageDrawing.h"
#include "pages/SubjectStripPage.h"
#include "platform/storage/Storage.h"

#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace vekImage;
using com::Variant;
using pagestest::DesignScope;
using pagestest::JobImagesFixture;
using pagestest::twoColours;

namespace {

// A design held in memory: one version, or two (horizontal first).
class CodeDesign : public CDesign {
public:
    // A null second composite means a design with one version. The getters ignore their argument
    // and hand out the same composite each time, not a copy, so a page that wrote field values
    // into it would change the design for the pages after it.
    CodeDesign(CompositePtr first, CompositePtr second = nullptr)
        : m_first(std::move(first)), m_second(std::move(second))
    {
    }
    int GetKind() const override { return 0; }
    int UsesAbstractUnits() const override { return 0; }
    int KindConstantInt() const override { return 0; }
    bool KindConstantBool() const override { return false; }
    bool HasCutMarks() const override { return true; }
    bool HasVersions() const override { return m_second != nullptr; }
    CompositePtr GetImage(bool) override { return m_first; }
    CompositePtr GetFirstVersionImage(bool) override { return m_first; }
    CompositePtr GetSecondVersionImage(bool) override { return m_second; }
    const CCutMarks& GetCutMarks() const override { return marks; }
    CCutMarks marks;

private:
    CompositePtr m_first, m_second;
};

// A design of w × h in the units: a background, `holes` image holes side by side over the top
// two thirds, a names table (optional) and a text under them.
CompositePtr design(std::int32_t units, double w, double h, int holes = 1, bool names = true,
                    const QString& text = QStringLiteral("@name"))
{
    auto composite = Composite::create();
    // Frames below are given by centre, width, height and rotation, as fractions of the design.
    // The holes cover about 0.03 to 0.63 of the height, the names 0.70 to 0.86 and the text 0.88
    // to 0.98, so no two of these bands overlap.
    composite->setSize(TVekSize(units, w, h, 0));
    auto background = std::make_shared<Fill>();
    background->setColors(colorRefFromColour(QColor(250, 250, 250)), colorRefFromColour(QColor(250, 250, 250)));
    composite->Add(Variant(), QStringLiteral("background"), TVekFrame(units, w / 2, h / 2, w, h, 0), {}, background);
    // Each hole takes 0.9 of its cell. For two holes on a width of 3 the cells are 1.5 wide, the
    // centres lie at 0.75 and 2.25 and each hole is 1.35 wide. With zero holes the loop does not
    // run, so the division by holes is not reached.
    for (int i = 0; i < holes; ++i) {
        auto hole = std::make_shared<ImageHole>();
        // Stretching fills the whole hole whatever the picture's proportions, so the place of the
        // picture on the page follows from the frame alone.
        hole->setFitMode(FitModeStretch);
        const double cell = w / holes;
        composite->Add(Variant(), QStringLiteral("hole%1").arg(i),
                       TVekFrame(units, cell * (i + 0.5), h / 3, cell * 0.9, h * 0.6, 0), {}, hole);
    }
    if (names) {
        composite->Add(Variant(), QStringLiteral("names"), TVekFrame(units, w / 2, h * 0.78, w * 0.9, h * 0.16, 0), {},
                       std::make_shared<NamesTable>());
    }
    auto label = std::make_shared<TextObject>();
    label->setText(text);
    composite->Add(Variant(), QStringLiteral("text"), TVekFrame(units, w / 2, h * 0.93, w * 0.9, h * 0.1, 0), {},
                   label);
    return composite;
}

std::shared_ptr<IComposite> composite(const ImagePtr& image)
{
    // Gives null when the image is not a composite. The two helpers below use the result at once,
    // so they need a page image that has been checked.
    return std::dynamic_pointer_cast<IComposite>(image);
}

QString textOf(const ImagePtr& page)
{
    // An empty string can mean an empty text or a design without a "text" element.
    const auto text = std::dynamic_pointer_cast<ITextObject>(composite(page)->FindElement(QStringLiteral("text")));
    return text ? text->text() : QString();
}

std::shared_ptr<INamesTable> namesOf(const ImagePtr& page)
{
    // Null for a design made with names switched off; callers check before reading rows.
    return std::dynamic_pointer_cast<INamesTable>(composite(page)->FindElement(QStringLiteral("names")));
}

FieldDefinition field(const char* id, const char* name, std::int32_t special = SpecialNone)
{
    // Values are stored under the id, while look-ups and text codes use the name. With id "TE" and
    // name "Teacher", a folder keeps its value under TE and "@folders:Teacher" finds it.
    FieldDefinition definition;
    definition.id = QString::fromLatin1(id);
    definition.name = QString::fromLatin1(name);
    definition.special = special;
    return definition;
}

// A job of one school with a class (its group photo and names) and three subjects.
class PageKinds : public JobImagesFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since the steps that follow fill its doc.
        JobImagesFixture::SetUp();
        DetailsDefinitions definitions;
        definitions.Items.Add(field("NM", "Name", SpecialName));
        definitions.Items.Add(field("FN", "First Name", SpecialFirstName));
        definitions.Items.Add(field("LN", "Last Name", SpecialLastName));
        definitions.Folders.Add(field("TE", "Teacher"));
        definitions.Folders.Add(field("RM", "Room"));
        doc.SetDetailsDefinitions(definitions);

        // The room is known only at the school and the teacher only at the class. A look-up of
        // Room that starts at the class therefore has to climb the tree, while Teacher is answered
        // at once.
        addFolder("F0", "School", {{"RM", "Main hall"}});
        addFolder("F1", "Class 5A", {{"TE", "Mrs Grey"}});
        // The child comes first and the parent second; the circular-tree test relies on this when
        // it adds the opposite link.
        doc.FolderTree().Link("F1", "F0");
        // Subjects 1 and 3 have no value for the full name, so theirs must be put together from
        // first and last name. Subject 2 has one, and "Bob Custom" must win over "Bob Cole".
        addSubject("1", {{"FN", "Anna"}, {"LN", "Berg"}}, "F1");
        addSubject("2", {{"NM", "Bob Custom"}, {"FN", "Bob"}, {"LN", "Cole"}}, "F1");
        addSubject("3", {{"FN", "Cleo"}, {"LN", "Dunn"}}, "F1");

        ImageRecord wide;
        wide.id = CObjectID("W");
        wide.number = 1;
        wide.name = QStringLiteral("W");
        wide.adjustments.values = {-3, 0, 0, 5, 0, 0};
        doc.FindImage(CTheDocument::kIndividualImages).Add(wide);
        putDraft(QStringLiteral("W"), twoColours(60, 40, QColor(200, 30, 30), QColor(30, 30, 200)));
        add(QStringLiteral("T"), 2, QStringLiteral("T"), 0);
        // W is 60 × 40 and T is 40 × 60. Tests tell the two apart by a bitmap width of 60 or 40,
        // and the choice of design version depends on their shapes.
        putDraft(QStringLiteral("T"), twoColours(40, 60, QColor(30, 160, 40), QColor(230, 210, 40)));
        // Ties image number 1, which is W, to subject 1. That is how a strip page for subject 1
        // comes to its picture; subjects 2 and 3 have none.
        match("100", 1, "1");

        GroupRecord group;
        // The name also selects the design: a group page is given only the group's key, and the
        // tests register its design under "Class photo". Changing the name here without changing
        // it there leaves the page without a design.
        group.name = QStringLiteral("Class photo");
        group.images.rows = {CGroupImages::Row{CObjectID("W"), {}, {}}};
        CGroupNames::Row front;
        front.label = QStringLiteral("Front");
        // One entry of each sort: a typed name, a subject that exists, a subject id that no record
        // has, and a place without a name. The last two must still take up a place in the row.
        front.entries = {entry(CGroupNames::Entry::Typed, "Mr Teacher"), entry(CGroupNames::Entry::Subject, "1"),
                         entry(CGroupNames::Entry::Subject, "99"), entry(CGroupNames::Entry::Unnamed, "")};
        CGroupNames::Row back;
        back.label = QStringLiteral("Back");
        back.entries = {entry(CGroupNames::Entry::Subject, "2"), entry(CGroupNames::Entry::Subject, "3")};
        group.names.rows = {front, back};
        doc.GetGroupsList().Add(QStringLiteral("G"), group);
        // The link to the class gives the group page its folder, from which the title and the
        // folder fields come.
        doc.GetGroupLinks().Link(QStringLiteral("G"), QStringLiteral("F1"));
    }

    static CGroupNames::Entry entry(std::uint32_t kind, const char* text)
    {
        CGroupNames::Entry e;
        e.kind = kind;
        // The kind decides where the text goes: for a subject it is an id to look up, for the
        // other kinds it is kept as written.
        if (kind == CGroupNames::Entry::Subject)
            e.subjectId = CObjectID(text);
        else
            e.text = QString::fromLatin1(text);
        return e;
    }
    void addFolder(const char* id, const char* name, std::map<const char*, const char*> values)
    {
        FolderRecord folder;
        folder.id = CObjectID(id);
        folder.name = QString::fromLatin1(name);
        // The map is keyed by pointers, so its order is that of addresses and not of the texts.
        // This does not matter, because each pass sets a field of its own.
        for (const auto& [key, value] : values)
            folder.values.SetValue(key, QString::fromLatin1(value));
        doc.Folders().Add(folder);
    }
    void addSubject(const char* id, std::map<const char*, const char*> values, const char* home)
    {
        ItemRecord record;
        record.id = CObjectID(id);
        // The label is the letter S and the id, so subject 2 is addressed as "S2" in the scoped
        // look-ups.
        record.label = QStringLiteral("S") + QString::fromLatin1(id);
        for (const auto& [key, value] : values)
            record.values.SetValue(key, QString::fromLatin1(value));
        doc.Items().Add(record);
        // The home link is what places the subject in the class; look-ups by label search among
        // the subjects of that folder.
        doc.SubjectsHome().Link(QString::fromLatin1(id), QString::fromLatin1(home));
    }
    void match(const char* row, int number, const char* subject)
    {
        // The row refers to the image by its number, not by its key, so the number has to be one
        // of those given to W and T in SetUp().
        MatchRow m;
        m.id = CObjectID(row);
        m.number = number;
        m.entry.kind = 1;
        m.entry.subjectId = CObjectID(subject);
        doc.MatchTable().AddRow(m);
    }
    void setGroupImage(const char* key)
    {
        auto editor = doc.GetGroupsList().Edit(QStringLiteral("G"));
        // Replaces the whole list of images. A null key leaves the group without any, which is the
        // state the versioned designs treat as horizontal.
        editor->images.rows = key ? SharedVector<CGroupImages::Row>{CGroupImages::Row{CObjectID(key), {}, {}}}
                                  : SharedVector<CGroupImages::Row>{};
    }
};

} // namespace

TEST(PageSizes, DesignSizesBecomePageSizesInInchesExactly)
{
    struct Case {
        const char* name;
        TVekSize design;
        double width, height;
    };
    // A twip is 1/1440 inch, so 11520 × 14400 becomes 8 × 10, and 210.9 mm is divided by 25.4 with
    // its fraction kept. Units without a physical length give 0 × 0, not an error.
    const Case cases[] = {
        {"inches", TVekSize(VekUnitInch, 8.5, 11, 0), 8.5, 11},
        {"millimetres keep their fraction", TVekSize(VekUnitMillimetre, 210.9, 297.4, 0), 210.9 / 25.4, 297.4 / 25.4},
        {"a 25.4 mm square is one inch", TVekSize(VekUnitMillimetre, 25.4, 25.4, 0), 1, 1},
        {"twips", TVekSize(VekUnitTwips, 11520, 14400, 0), 8, 10},
        {"odd twips", TVekSize(VekUnitTwips, 100, 50, 0), 100.0 / 1440, 50.0 / 1440},
        {"pixels have no physical size", TVekSize(VekUnitPixel, 600, 400, 0), 0, 0},
        {"device pixels neither", TVekSize(VekUnitDevice, 600, 400, 0), 0, 0},
        {"relative neither", TVekSize(VekUnitRelative, 1, 1, 0), 0, 0},
        {"rotation is dropped", TVekSize(VekUnitInch, 4, 6, 0.25), 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TVekSize size = DesignPageSize(c.design);
        EXPECT_EQ(size.units, VekUnitInch);
        // The tolerance covers rounding in the division and nothing more. Cutting 210.9 mm to 210
        // would be off by about 0.035 inch and fail clearly.
        EXPECT_NEAR(size.width, c.width, 1e-12);
        EXPECT_NEAR(size.height, c.height, 1e-12);
        EXPECT_EQ(size.rotation, 0.0);
    }
}

// The text does not follow the order of the array. The values 1 to 6 come out as
// I+4/C+5/R+1/G+2/B+3/S+6, so the first three are R, G and B, then I, C and S. Zero has no sign,
// and a negative number brings its own minus.
TEST(PageSizes, CorrectionsTextsCarryASignOnlyAboveZero)
{
    struct Case {
        std::array<std::int32_t, 6> values;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, "I0/C0/R0/G0/B0/S0"},
        {{-3, 0, 0, 5, 0, 0}, "I+5/C0/R-3/G0/B0/S0"},
        {{1, 2, 3, 4, 5, 6}, "I+4/C+5/R+1/G+2/B+3/S+6"},
        {{-1, -2, -3, -4, -5, -6}, "I-4/C-5/R-1/G-2/B-3/S-6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatCorrectionsText(c.values), QString::fromLatin1(c.text));
}

TEST_F(PageKinds, EveryKindTakesItsSizeFromItsDesignInAnyUnit)
{
    struct Case {
        const char* name;
        std::int32_t units;
        double w, h;
        double inchesW, inchesH;
    };
    const Case cases[] = {
        {"millimetres", VekUnitMillimetre, 210.9, 297.4, 210.9 / 25.4, 297.4 / 25.4},
        {"twips", VekUnitTwips, 7200, 10080, 5, 7},
        {"inches", VekUnitInch, 4, 6, 4, 6},
        {"pixels", VekUnitPixel, 400, 600, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One design object serves three collections. The scopes end with each pass, so the next
        // unit starts with its own designs, and after the loop none of the three is registered any
        // more.
        const auto d = std::make_shared<CodeDesign>(design(c.units, c.w, c.h));
        DesignScope header(GetFolderHeaderDesigns(), QStringLiteral("header"), d);
        DesignScope group(GetGroupDesigns(), QStringLiteral("Class photo"), d);
        DesignScope strip(GetSubjectStripDesigns(), QStringLiteral("strip"), d);
        CFolderHeaderPage headerPage(&doc, QStringLiteral("F1"), QStringLiteral("header"));
        CGroupPage groupPage(&doc, QStringLiteral("G"));
        CSubjectStripPage stripPage(&doc, QStringLiteral("1"), QStringLiteral("strip"));
        // The element type is spelled out because the three pointers have different types, from
        // which a plain braced list could not deduce a common one.
        for (CPage* page : std::initializer_list<CPage*>{&headerPage, &groupPage, &stripPage}) {
            TVekSize size;
            page->GetPageSize(size);
            EXPECT_EQ(size.units, VekUnitInch);
            EXPECT_NEAR(size.width, c.inchesW, 1e-12);
            EXPECT_NEAR(size.height, c.inchesH, 1e-12);
        }
    }
    // Without their designs: 0 × 0, no page images, default cut marks.
    CFolderHeaderPage headerPage(&doc, QStringLiteral("F1"), QStringLiteral("none"));
    // Takes the same key as in the loop and still has no design, because the scope that registered
    // "Class photo" is gone.
    CGroupPage groupPage(&doc, QStringLiteral("G"));
    CSubjectStripPage stripPage(&doc, QStringLiteral("1"), QStringLiteral("none"));
    for (CPage* page : std::initializer_list<CPage*>{&headerPage, &groupPage, &stripPage}) {
        TVekSize size;
        page->GetPageSize(size);
        EXPECT_EQ(size.width, 0.0);
        EXPECT_EQ(size.height, 0.0);
        // Indexes 0 to 2 are valid even without a design and give null. Index 3 is out of range
        // and raises, so a caller can tell an empty page from a wrong index.
        for (int index : {0, 1, 2})
            EXPECT_FALSE(page->GetPageImage(index));
        EXPECT_THROW(page->GetPageImage(3), CMyException);
        CCutMarks marks;
        EXPECT_TRUE(page->GetCutMarks(marks).IsEmpty());
    }
}

TEST_F(PageKinds, GroupAndStripPagesAreSizedAndDrawnFromOneDesignVersion)
{
    // The horizontal version is 10 × 8 inches, the vertical one 8 × 10.
    const auto d = std::make_shared<CodeDesign>(design(VekUnitInch, 10, 8), design(VekUnitInch, 8, 10));
    // The strip chooses by its subject's matched image and the group page by the group's own
    // image. Both are set to the same picture in each case, so one expected width serves both
    // pages.
    DesignScope group(GetGroupDesigns(), QStringLiteral("Class photo"), d);
    DesignScope strip(GetSubjectStripDesigns(), QStringLiteral("strip"), d);
    struct Case {
        const char* name;
        const char* image; // group image, and the strip subject's matched image
        double width;
    };
    // The width shows which version was used: 10 is the horizontal one and 8 the vertical one.
    const Case cases[] = {
        {"a wide image", "W", 10},
        {"a tall image", "T", 8},
        {"no image: horizontal", nullptr, 10},
    };
    CPage::s_bUseDrafts = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setGroupImage(c.image);
        // SetUp() has already matched image 1 to the subject. Without clearing, the case with T
        // would leave two matches, and the case without an image would still have one.
        doc.MatchTable().Clear();
        if (c.image)
            match("100", std::strcmp(c.image, "W") == 0 ? 1 : 2, "1");
        // Fresh pages for each order. Whichever call comes first has to settle on the version, and
        // the other must agree; a size taken before the image is known must not fall back to the
        // horizontal version.
        for (bool sizeFirst : {true, false}) {
            CGroupPage groupPage(&doc, QStringLiteral("G"));
            CSubjectStripPage stripPage(&doc, QStringLiteral("1"), QStringLiteral("strip"));
            for (CPage* page : std::initializer_list<CPage*>{&groupPage, &stripPage}) {
                TVekSize size;
                ImagePtr image;
                if (sizeFirst) {
                    page->GetPageSize(size);
                    image = page->GetPageImage(2);
                } else {
                    image = page->GetPageImage(2);
                    page->GetPageSize(size);
                }
                ASSERT_TRUE(image);
                EXPECT_EQ(size.width, c.width);
                EXPECT_EQ(image->size().width, c.width) << "drawn from the version it is sized from";
            }
        }
    }
}

TEST_F(PageKinds, AGroupPageFillsItsHolesNamesTablesAndTexts)
{
    // The three codes reach different places: @name gives the class, Teacher is a field of the
    // class, and Room has to be found at the school above it.
    DesignScope scope(GetGroupDesigns(), QStringLiteral("Class photo"),
                      std::make_shared<CodeDesign>(design(VekUnitInch, 3, 2, 2, true,
                                                          QStringLiteral("@name / @folders:Teacher / @folders:Room"))));
    CGroupPage page(&doc, QStringLiteral("G"));
    EXPECT_EQ(page.GetTitle(), QStringLiteral("School, Class 5A"));
    EXPECT_EQ(page.GetImageNumberText(), QStringLiteral("1"));
    EXPECT_EQ(page.GetImageNameText(), QStringLiteral("W"));
    EXPECT_EQ(page.GetAdjustmentText(), QStringLiteral("I+5/C0/R-3/G0/B0/S0"));

    const ImagePtr image = page.GetPageImage(1);
    ASSERT_TRUE(image);
    EXPECT_EQ(page.GetPageImage(1), image) << "built once";
    // Built images are kept per index, so asking again for 1 gives the same object and 0 has one
    // of its own.
    EXPECT_NE(page.GetPageImage(0), image);
    EXPECT_EQ(textOf(image), QStringLiteral("Class 5A / Mrs Grey / Main hall"));
    // The group has one image and the design two holes; both holes must show it.
    for (const char* name : {"hole0", "hole1"}) {
        const auto hole =
            std::dynamic_pointer_cast<IImageHole>(composite(image)->FindElement(QString::fromLatin1(name)));
        ASSERT_TRUE(hole);
        const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(hole->image());
        ASSERT_TRUE(graphic) << name;
        // A width of 60 identifies W, since T is 40 wide.
        EXPECT_EQ(graphic->bitmap()->width(), 60);
        EXPECT_EQ(graphic->attribute(QStringLiteral("_Tolvi_IcmTransform")).toInt(), CTheDocument::kIndividualImages);
    }
    const auto names = namesOf(image);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->rowCount(), 2);
    EXPECT_EQ(names->rowLabel(0), QStringLiteral("Front"));
    // A typed name; "@name" empty, so first and last name; a subject gone and a place without a
    // name both keep their empty places.
    EXPECT_EQ(names->rowNames(0), (QStringList{"Mr Teacher", "Anna Berg", "", ""}));
    EXPECT_EQ(names->rowLabel(1), QStringLiteral("Back"));
    EXPECT_EQ(names->rowNames(1), (QStringList{"Bob Custom", "Cleo Dunn"}));

    // No rows of names: every table is emptied.
    doc.GetGroupsList().Edit(QStringLiteral("G"))->names.rows = SharedVector<CGroupNames::Row>{};
    // A new page is needed to see the change, because the first one keeps the images it has built.
    CGroupPage empty(&doc, QStringLiteral("G"));
    EXPECT_EQ(namesOf(empty.GetPageImage(0))->rowCount(), 0);
}

// For a print-job file the group page stores its printed picture by key in the output storage,
// once, and tells the output which bitmap went in, as the pages that build job images do.
TEST_F(PageKinds, AGroupPageStoresItsPrintedPictureInTheOutputOnce)
{
    DesignScope scope(GetGroupDesigns(), QStringLiteral("Class photo"),
                      std::make_shared<CodeDesign>(design(VekUnitInch, 3, 2, 2, true, QStringLiteral("@name"))));
    // Hides the fixture's directory of the same name for the rest of this test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    storage::StoragePtr root;
    constexpr std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
    ASSERT_EQ(storage::createDocfile(dir.filePath(QStringLiteral("out.cfb")), mode | storage::STGM_CREATE, 512, &root),
              S_OK);
    QStringList told;
    std::vector<BitmapPtr> bitmaps;
    // The fixture's images have drafts only.
    CPage::s_bUseDrafts = true;
    // The flag is a static, so it must be put back for the tests that follow, also when an ASSERT
    // leaves this one early.
    const auto finalsAgain = qScopeGuard([] { CPage::s_bUseDrafts = false; });
    // Each pass makes a new page on the same storage. The second has no memory of the first, so
    // only the stream found in the storage can keep it from writing again.
    for (int i = 0; i < 2; ++i) {
        CGroupPage page(&doc, QStringLiteral("G"));
        page.SetImageInterface(root);
        // The sink keeps references to the two lists above, which are declared before the page and
        // outlive it.
        page.SetStoredBitmapSink([&](const QString& stream, const BitmapPtr& bitmap) {
            told << stream;
            bitmaps.push_back(bitmap);
        });
        const ImagePtr image = page.GetPageImage(2);
        ASSERT_TRUE(image);
        const auto hole = std::dynamic_pointer_cast<IImageHole>(composite(image)->FindElement(QStringLiteral("hole0")));
        ASSERT_TRUE(hole);
        const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(hole->image());
        ASSERT_TRUE(graphic);
        if (i == 0) {
            // One bitmap is told although the design has two holes, because both show the same
            // group image. The check also guards the index below.
            ASSERT_EQ(bitmaps.size(), 1u);
            EXPECT_EQ(graphic->bitmap(), bitmaps[0]) << "the bitmap told is the one the page shows";
        }
        // Lets go of the storage before the page ends, so the next pass and the listing below find
        // it free.
        page.SetImageInterface(nullptr);
    }
    EXPECT_EQ(told.size(), 1) << "a second page finds the picture there already";
    std::vector<storage::StatInfo> elements;
    ASSERT_EQ(root->enumElements(&elements), S_OK);
    ASSERT_EQ(elements.size(), 1u);
    // value() gives an empty string if nothing was told, so a missing report shows as a failed
    // comparison and not as an access out of range.
    EXPECT_EQ(elements[0].name, told.value(0));
    EXPECT_GT(elements[0].size, 0u);
}

TEST_F(PageKinds, TheGroupPageLooksFieldsUpInItsChainAndSurvivesACircularFolderTree)
{
    // No design is registered in this test: the look-ups work from the job's lists and the folder
    // tree alone.
    CGroupPage page(&doc, QStringLiteral("G"));
    struct Case {
        const char* scope;
        const char* key;
        bool answered;
        const char* text;
    };
    // Without a scope, or with "folders", the search climbs from the class to the school. With
    // "folder" it stops at the class: Room is a known field there without a value, so the page
    // answers with nothing in it. An unknown scope is not answered at all.
    const Case cases[] = {
        {nullptr, "name", true, "Class 5A"},
        {nullptr, "group", true, "Class 5A"},
        {nullptr, "folder", true, "Class 5A"},
        {nullptr, "Teacher", true, "Mrs Grey"},
        {nullptr, "Room", true, "Main hall"}, // from the school above the class
        {"folders", "Room", true, "Main hall"},
        {"folder", "Teacher", true, "Mrs Grey"},
        {"folder", "Room", true, ""}, // the class's own field, without a value
        {"elsewhere", "Teacher", false, ""},
        {"S2", "Last Name", true, "Cole"}, // the one subject of the class labelled so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope ? c.scope : "") + ":" + c.key);
        const QString scope = c.scope ? QString::fromLatin1(c.scope) : QString();
        Variant out;
        // An unscoped look-up is a null pointer, not a pointer to an empty string.
        EXPECT_EQ(page.GetInfo(c.scope ? &scope : nullptr, QString::fromLatin1(c.key), 0, &out, 0, 0), c.answered);
        // For an answer without text only the return value is checked.
        if (c.answered && *c.text) {
            EXPECT_EQ(out.toString(), QString::fromLatin1(c.text));
        }
    }

    // Two subjects of the class under one label: neither answers, the look-up goes on.
    ItemRecord twin;
    // The twin differs in id but shares label and home with subject 2, so "S2" now fits two
    // subjects of the class.
    twin.id = CObjectID("4");
    twin.label = QStringLiteral("S2");
    twin.values.SetValue("LN", QStringLiteral("Other"));
    doc.Items().Add(twin);
    doc.SubjectsHome().Link(QStringLiteral("4"), QStringLiteral("F1"));
    CGroupPage twins(&doc, QStringLiteral("G"));
    const QString s2 = QStringLiteral("S2");
    Variant none;
    EXPECT_FALSE(twins.GetInfo(&s2, QStringLiteral("Last Name"), 0, &none, 0, 0));
    // The strip of another subject in the same class must refuse the label as well; the rule is
    // not the group page's alone.
    CSubjectStripPage strip(&doc, QStringLiteral("3"), QStringLiteral("strip"));
    EXPECT_FALSE(strip.GetInfo(&s2, QStringLiteral("Last Name"), 0, &none, 0, 0));

    // A damaged job whose folders are each other's parents: the walk ends, asking each once.
    doc.FolderTree().Link(QStringLiteral("F0"), QStringLiteral("F1"));
    // F1 already lies under F0, so the tree now runs F1, F0, F1 without end. A key that nobody
    // answers forces the walk over the whole chain, and the test finishing at all shows that it
    // stops. Room must still be found on the way.
    CGroupPage damaged(&doc, QStringLiteral("G"));
    const QString folders = QStringLiteral("folders");
    Variant out;
    EXPECT_FALSE(damaged.GetInfo(&folders, QStringLiteral("nothing"), 0, &out, 0, 0));
    EXPECT_TRUE(damaged.GetInfo(&folders, QStringLiteral("Room"), 0, &out, 0, 0));
    EXPECT_EQ(out.toString(), QStringLiteral("Main hall"));
}

TEST_F(PageKinds, AStripShowsTheMatchedImageInEveryHoleAndAnswersItsImageKeys)
{
    // The quotes are needed because the field name contains a space. The second code uses the
    // scope "image" and gives the number of the matched image, hence "Anna 1".
    DesignScope scope(
        GetSubjectStripDesigns(), QStringLiteral("strip"),
        std::make_shared<CodeDesign>(design(VekUnitInch, 6, 2, 3, false, QStringLiteral("@\"First Name\" @image:no"))));
    CSubjectStripPage page(&doc, QStringLiteral("1"), QStringLiteral("strip"));
    // Found through the match table: the row for subject 1 holds number 1, which belongs to W.
    EXPECT_EQ(page.GetImageKey(), QStringLiteral("W"));
    EXPECT_EQ(page.GetTitle(), doc.GetItemText(QStringLiteral("1")));
    const ImagePtr image = page.GetPageImage(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(textOf(image), QStringLiteral("Anna 1"));
    // A strip has one picture, and all three holes of the design show it.
    for (int i = 0; i < 3; ++i) {
        const auto hole =
            std::dynamic_pointer_cast<IImageHole>(composite(image)->FindElement(QStringLiteral("hole%1").arg(i)));
        ASSERT_TRUE(hole && hole->image()) << i;
        EXPECT_EQ(std::dynamic_pointer_cast<IRasterGraphic>(hole->image())->bitmap()->width(), 60);
    }

    struct Case {
        const char* scope;
        const char* key;
        std::int32_t mode;
        bool answered;
        const char* text;
    };
    // The image keys exist in two spellings, with the scope "image" or with "image" as a prefix of
    // the key: "image:no" and "imageno" both give 1. Mode 1 asks for a picture, so a text key is
    // not answered there. Keys that are not about the image go on to the subject's own fields.
    const Case cases[] = {
        {"image", "no", 0, true, "1"},
        {nullptr, "imageno", 0, true, "1"},
        {"image", "tag", 0, true, "W"},
        {nullptr, "imagefilename", 0, true, "W"},
        {nullptr, "imagecorrections", 0, true, "I+5/C0/R-3/G0/B0/S0"},
        {"image", "corrections", 0, true, "I+5/C0/R-3/G0/B0/S0"},
        {nullptr, "imageno", 1, false, ""},
        {"other", "no", 0, false, ""},
        {nullptr, "First Name", 0, true, "Anna"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope ? c.scope : "") + ":" + c.key);
        const QString scopeText = c.scope ? QString::fromLatin1(c.scope) : QString();
        Variant out;
        EXPECT_EQ(page.GetInfo(c.scope ? &scopeText : nullptr, QString::fromLatin1(c.key), 0, &out, c.mode, 0),
                  c.answered);
        if (c.answered) {
            EXPECT_EQ(out.toString(), QString::fromLatin1(c.text));
        }
    }

    // A subject without a matched image: empty holes, the number "0".
    CSubjectStripPage without(&doc, QStringLiteral("3"), QStringLiteral("strip"));
    // Without a match the page image is still built; only the holes stay empty.
    const ImagePtr bare = without.GetPageImage(2);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(std::dynamic_pointer_cast<IImageHole>(composite(bare)->FindElement(QStringLiteral("hole1")))->image());
    EXPECT_EQ(without.GetImageNumberText(), QStringLiteral("0"));
}

TEST_F(PageKinds, AStripAnswersForASubjectItsHomeRelatesToExactlyOnce)
{
    // Subject 3 lives in the class; the label "S2" names subject 2 there (and nobody else).
    CSubjectStripPage page(&doc, QStringLiteral("3"), QStringLiteral("strip"));
    // The label is used as the scope, so a strip made for subject 3 reads a field of subject 2. No
    // design is registered here, since the look-up does not need one.
    const QString two = QStringLiteral("S2");
    Variant out;
    ASSERT_TRUE(page.GetInfo(&two, QStringLiteral("Last Name"), 0, &out, 0, 0));
    EXPECT_EQ(out.toString(), QStringLiteral("Cole"));

    const QString one = QStringLiteral("S1");
    Variant picture;
    // In mode 1 the answer is a picture: the variant carries an object, which has to be cast
    // before use. Subject 1 is matched to W, hence the width of 60.
    ASSERT_TRUE(page.GetInfo(&one, QStringLiteral("image"), 0, &picture, 1, 0));
    const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(picture.unknown());
    ASSERT_TRUE(graphic);
    EXPECT_EQ(graphic->bitmap()->width(), 60);
    // The variant still holds the picture from the call above, so only the return value says
    // anything here.
    EXPECT_FALSE(page.GetInfo(&one, QStringLiteral("Last Name"), 0, &picture, 1, 0)) << "pictures only for \"image\"";
    EXPECT_FALSE(page.GetInfo(&two, QStringLiteral("image"), 0, &picture, 1, 0)) << "subject 2 has no image";
}

TEST_F(PageKinds, AFolderHeaderAnswersFromTheFolderThenOneRelatedObjectThenTheJob)
{
    // No holes and no names table: just the background and a text whose two fields come from the
    // class and from the school above it.
    DesignScope scope(
        GetFolderHeaderDesigns(), QStringLiteral("header"),
        std::make_shared<CodeDesign>(design(VekUnitInch, 8, 2, 0, false, QStringLiteral("@Teacher in @Room"))));
    CFolderHeaderPage page(&doc, QStringLiteral("F1"), QStringLiteral("header"));
    EXPECT_EQ(page.GetTitle(), QStringLiteral("Class 5A"));
    const ImagePtr image = page.GetPageImage(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(textOf(image), QStringLiteral("Mrs Grey in Main hall"));
    EXPECT_NE(page.GetPageImage(1), image) << "images 0 and 1 are built apart";
    EXPECT_EQ(textOf(page.GetPageImage(1)), textOf(image));

    Variant out;
    EXPECT_TRUE(page.GetInfo(nullptr, QStringLiteral("Teacher"), 0, &out, 0, 0));
    EXPECT_EQ(out.toString(), QStringLiteral("Mrs Grey"));

    // Other classes related to this one: one partner, two twins, and one related under the very
    // name of a field the class answers itself.
    addFolder("F2", "Class 5B", {{"TE", "Mr Brown"}});
    // None of the new classes is linked into the folder tree, so what they answer can only come
    // through the relationships added below.
    addFolder("F3", "Class 5C", {{"TE", "Ms Three"}});
    addFolder("F4", "Class 5D", {{"TE", "Ms Four"}});
    addFolder("F5", "Class 5E", {{"TE", "Mr Wrong"}, {"RM", "Annex"}});
    const QString partner = QStringLiteral("Partner"), twin = QStringLiteral("Twin"),
                  teacher = QStringLiteral("Teacher");
    // The third argument is the name by which F1 reaches the other folder. Two folders under
    // "Twin" make that name ambiguous, and F5 is related under "Teacher", which is also a field
    // name.
    doc.Relationships().Add("F2", "F1", &partner);
    doc.Relationships().Add("F3", "F1", &twin);
    doc.Relationships().Add("F4", "F1", &twin);
    doc.Relationships().Add("F5", "F1", &teacher);
    CFolderHeaderPage related(&doc, QStringLiteral("F1"), QStringLiteral("header"));
    struct Case {
        const char* scope;
        const char* key;
        bool answered;
        const char* text;
    };
    // The unscoped "Teacher" must stay Mrs Grey and not turn into F5's Mr Wrong, while the scope
    // "Teacher" does lead to F5 and its Annex. Case does not matter in scope or key. Partner has
    // no room, and the search does not go back to the school's Main hall for it.
    const Case cases[] = {
        {nullptr, "Teacher", true, "Mrs Grey"}, // the folder's own field is never looked up elsewhere
        {nullptr, "Room", true, "Main hall"},   // nor a field of the school above it
        {"Partner", "Teacher", true, "Mr Brown"},
        {"partner", "TEACHER", true, "Mr Brown"},
        {"Partner", "Room", false, ""},         // the one related object's answer is final
        {"Teacher", "Room", true, "Annex"},
        {"Twin", "Teacher", false, ""},         // two related objects: neither answers
        {"Nobody", "Teacher", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope ? c.scope : "") + ":" + c.key);
        const QString scopeText = c.scope ? QString::fromLatin1(c.scope) : QString();
        Variant value;
        EXPECT_EQ(related.GetInfo(c.scope ? &scopeText : nullptr, QString::fromLatin1(c.key), 0, &value, 0, 0),
                  c.answered);
        if (c.answered) {
            EXPECT_EQ(value.toString(), QString::fromLatin1(c.text));
        }
    }
}

TEST_F(PageKinds, AGroupPageWithANamesTableDrawsAsItsGoldenImageAt300Dpi)
{
    // 2 × 1.5 inches: the group photo over the upper part, two rows of names below.
    DesignScope scope(GetGroupDesigns(), QStringLiteral("Class photo"),
                      std::make_shared<CodeDesign>(design(VekUnitInch, 2, 1.5, 1, true, QString())));
    // The design has one hole, a names table and an empty text, so only the picture and the two
    // rows of names are drawn over the background.
    CGroupPage page(&doc, QStringLiteral("G"));
    TVekSize size;
    page.GetPageSize(size);
    // 2 × 1.5 inches at 300 dpi give 600 × 450 pixels. The same resolution per metre is 300 /
    // 0.0254, about 11811.
    QImage drawn(600, 450, QImage::Format_RGB32);
    drawn.setDotsPerMeterX(11811);
    drawn.setDotsPerMeterY(11811);
    // The design's background is nearly white, so any part of the page that is not painted stays
    // black and shows in the comparison.
    drawn.fill(Qt::black);
    {
        QPainter painter(&drawn);
        // The frame is given by its centre, so half the size puts the page's corner at the origin
        // of the image.
        const TVekFrame frame(VekUnitInch, size.width / 2, size.height / 2, size.width, size.height, 0);
        TVekMapping mapping(TVekRect(0, 0, 600, 450));
        mapping.ToPixels(frame, TVekRect(0, 0, 600, 450));
        page.Draw(painter, 0, mapping, frame, TVekRenderRecord{1, frame}, 0, 0);
    }
    const QString golden = QStringLiteral(BRACKMOOR_TEST_DATA "/pages/group-page-300dpi.png");
    // Writes the reference instead of comparing with it. The test is then reported as skipped, so
    // such a run cannot be mistaken for a passed comparison.
    if (qEnvironmentVariableIsSet("BRACKMOOR_WRITE_GOLDEN")) {
        drawn.save(golden);
        GTEST_SKIP() << "golden written";
    }
    QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << golden.toStdString();
    expected = expected.convertToFormat(QImage::Format_RGB32);
    // Must hold before the loop, which reads both images at the same coordinates.
    ASSERT_EQ(expected.size(), drawn.size());
    // Text rasterises a little differently between font builds: small differences are allowed,
    // a misplaced picture or a missing row is not.
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            // The differences of the three channels are added up. A shift of 32 in each gives 96
            // and is let pass; 33 in each gives 99 and counts.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 96)
                ++differing;
        }
    // One hundredth of 600 × 450 pixels is 2700, so at most 2699 may differ clearly.
    EXPECT_LT(differing, drawn.width() * drawn.height() / 100) << "pixels that differ clearly";
    // The picture's two halves where the hole puts them, and the names' ink below.
    EXPECT_GT(qRed(drawn.pixel(200, 150)), 150);
    // The hole is centred at pixel 300, 150 and is 540 wide and 270 high, so it spans 30 to 570
    // across and 15 to 285 down. The colours meet at 300, which puts 200 well inside the red half
    // and 400 well inside the blue one.
    EXPECT_GT(qBlue(drawn.pixel(400, 150)), 150);
}

// A strip design whose Code 128 barcode holds "@id": the page fills it with the subject's own
// "id" field and prints it at 300 dpi, and zbarimg, a reader that shares nothing with our
// encoder, reads the subject's id back.
TEST_F(PageKinds, AStripsBarcodeOfTheSubjectsIdScansAtThreeHundredDpi)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg is not installed";
    // The definitions are taken out, extended and set again as a whole, so the fields from SetUp()
    // remain.
    DetailsDefinitions definitions = doc.GetDetailsDefinitions();
    definitions.Items.Add(field("ID", "id"));
    doc.SetDetailsDefinitions(definitions);
    // The field's value differs on purpose from the subject's key "7": reading back "S-2026/0007"
    // shows that the code was filled from the field and not from the key.
    addSubject("7", {{"ID", "S-2026/0007"}, {"FN", "Gus"}}, "F1");

    auto strip = Composite::create();
    strip->setSize(TVekSize(VekUnitInch, 4.5, 1.1));
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setKind(std::int32_t(BarcodeKind::Code128));
    barcode->setData(QStringLiteral("@id"));
    // Centred on the strip, the frame leaves a quarter inch, 75 pixels, on each side. A Code 128
    // reader needs such a blank margin to find the start and the end of the bars.
    strip->Add(Variant(), QStringLiteral("code"), TVekFrame(VekUnitInch, 2.25, 0.55, 4.0, 0.6, 0.0), {}, barcode);
    DesignScope scope(GetSubjectStripDesigns(), QStringLiteral("coded"), std::make_shared<CodeDesign>(strip));

    CSubjectStripPage page(&doc, QStringLiteral("7"), QStringLiteral("coded"));
    // 4.5 × 1.1 inches at 300 dpi are 1350 × 330 pixels.
    QImage sheet(int(4.5 * 300), int(1.1 * 300), QImage::Format_RGB32);
    sheet.setDotsPerMeterX(int(std::lround(300 / 0.0254)));
    sheet.setDotsPerMeterY(int(std::lround(300 / 0.0254)));
    // This design has no background of its own, so the sheet supplies the white between and around
    // the bars.
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        DrawPageOnDevice(painter, sheet.rect(), page, TVekSize(VekUnitInch, 4.5, 1.1), PageMirror::No, 0);
    }
    // The variable still points to the design's own object. Its data being unchanged means that
    // the page filled in a copy, so the same design can serve the next subject.
    EXPECT_EQ(barcode->data(), QStringLiteral("@id")) << "the design itself keeps its field code";

    const QString path = dir.filePath(QStringLiteral("strip.png"));
    ASSERT_TRUE(sheet.save(path));
    QProcess zbar;
    // With --raw only the data is printed, without the name of the symbology in front; trimming
    // then removes the line break at the end.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), QStringLiteral("S-2026/0007"));
}
