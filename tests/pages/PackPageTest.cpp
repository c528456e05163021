// Pack item and collage pages over a job made in code: which picture each hole of the layout and
// of the plates gets (fill, poses, plates shared per image, a plate naming itself), the fields
// the pages answer, base-32 collage numbers and the holes' "index" against the running counter.
#include "FakeInfoSource.h"
#include "PackFixtures.h"
#include "TestFields.h"

#include "details/DetailsDefinitions.h"
#include "document/Document.h"
#include "document/DocumentLookups.h"
#include "imaging/model/Fill.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/text/Text.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "orders/PrintQueues.h"
#include "pages/DesignFileAnswers.h"
#include "pages/PackCollagePage.h"
#include "pages/PackItemPage.h"
#include "pages/PackPage.h"
#include "pages/PageKinds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>

using namespace vekImage;
using namespace pagestest;
using com::Variant;

namespace {

// Images of the job by number, keyed "img<number>".
class FakeImages : public JobNeighbours {
public:
    // Being in this map is what makes an image exist for the fake. The value is the name that
    // GetImageName answers, and a test can change the job's images by assigning a new map.
    std::map<std::int32_t, QString> tags;

    // The key "img12" gives 12. A key without the prefix, or with no number after it, gives 0,
    // which counts as no image as long as no test puts a 0 into tags.
    static std::int32_t numberOf(const QString& key)
    {
        return key.startsWith(QLatin1String("img")) ? key.mid(3).toInt() : 0;
    }
    bool ImageExists(const QString& key) const override { return tags.count(numberOf(key)) != 0; }
    std::int32_t GetImageNumber(const QString& key) const override { return ImageExists(key) ? numberOf(key) : 0; }
    // Checks ImageExists first, because tags.at would throw for a number the map lacks. An unknown
    // key gets an empty name.
    QString GetImageName(const QString& key, bool) const override
    {
        return ImageExists(key) ? tags.at(numberOf(key)) : QString();
    }
    // Turns a number back into the key that numberOf reads, not into the name held in tags. An
    // unknown number gives an empty key.
    QString GetImageNameByNumber(std::int32_t number, std::int32_t) const override
    {
        return tags.count(number) ? QStringLiteral("img%1").arg(number) : QString();
    }
    int GetImageCount() const override { return int(tags.size()); }
};

// Pictures by image key, counting how often a page asked for one.
struct Pictures {
    std::map<QString, ImagePtr> byKey;
    // Tests read this before and after a request, to see whether the page built pictures again or
    // answered from what it had.
    int builds = 0;

    // The count goes up before the lookup, so asking for an unknown key counts too, and gets a
    // null picture.
    ImagePtr build(const QString& key)
    {
        ++builds;
        const auto it = byKey.find(key);
        return it == byKey.end() ? nullptr : it->second;
    }
};

// Takes its pictures from the test's map through BuildPicture, so no image file is needed. The
// using line below lets a test set the queue line on the page directly, without making a print
// queue entry.
class ItemPage : public CPackPageItem {
public:
    ItemPage(CTheDocument* document, Pictures& pictures)
        : CPackPageItem(document, true, EmptyPage()), m_pictures(pictures)
    {
    }
    using CPackPageItem::SetQueueLine;

protected:
    ImagePtr BuildPicture(const QString& key, const Slot&) override { return m_pictures.build(key); }

private:
    // Held by reference, so the Pictures must outlive the page. Pictures put into the map later
    // still count for slots not built yet.
    Pictures& m_pictures;
};

// The collage counterpart of ItemPage. The order of the keys matters, since holes without an
// "index" take the images in that order. The customer text is fixed and the plate record empty, so
// these tests see bare images.
class CollagePage : public CPacksPageCollage {
public:
    CollagePage(CTheDocument* document, std::vector<QString> keys, std::int32_t number, const PackRecord& pack,
                Pictures& pictures)
        : CPacksPageCollage(document, std::move(keys), number, QStringLiteral("customer"), pack, PlateRecord(), true),
          m_pictures(pictures)
    {
    }

protected:
    ImagePtr BuildPicture(const QString& key, const Slot&) override { return m_pictures.build(key); }

private:
    Pictures& m_pictures;
};

// Makes a hole with just the attributes a test gives it. Values keep the type they are passed with
// (I2, I4 or text), which lets a test check that the page reads a number in more than one type.
std::shared_ptr<ImageHole> holeWith(Composite& composite, const QString& name, const TVekFrame& frame,
                                    std::initializer_list<std::pair<const char*, Variant>> attributes)
{
    auto hole = std::make_shared<ImageHole>();
    for (const auto& [attribute, value] : attributes)
        hole->setAttribute(QLatin1String(attribute), value);
    composite.Add(Variant(), name, frame, {}, hole);
    return hole;
}

// Gives null when there is no item of that name, when the item is no hole, and when the hole is
// empty. A misspelt name therefore passes a check for null. The composite itself must not be null,
// hence the ASSERT_TRUE before each first use.
ImagePtr imageOf(const CompositePtr& composite, const char* name)
{
    const auto hole = std::dynamic_pointer_cast<IImageHole>(composite->GetItem(Variant(QLatin1String(name))));
    return hole ? hole->image() : nullptr;
}

// A null picture, or one that is no composite, gives null, so the result of imageOf or
// GetPageImage can be passed in directly and checked once afterwards.
CompositePtr compositeOf(const ImagePtr& image)
{
    return std::dynamic_pointer_cast<IComposite>(image);
}

// Gives each test a new document with four subjects, two match rows, three pictures and two
// plates. Tests add their own layouts and then make the pages. The pages are locals of the test
// and point to doc and pictures, which outlive them as members of the fixture.
class PackPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DetailsDefinitions definitions;
        definitions.Items.Add(field("LN", "Lastname", FieldTypeText, SpecialLastName));
        definitions.Items.Add(field("FN", "Firstname", FieldTypeText, SpecialFirstName));
        doc.SetDetailsDefinitions(definitions);
        // Subjects 3 and 4 share the label "Sis", so a field asked for by that label has two
        // candidates, while "Bro" has one.
        addSubject("1", "Ann", "Lee", "Lee", "Ann");
        addSubject("2", "Bro", "Lee", "Lee", "Bob");
        addSubject("3", "Sis", "Lee", "Lee", "Cat");
        addSubject("4", "Sis", "Lee", "Lee", "Dot");
        // Subject 1: image 12 (portrait) for the poses 007 and front, image 5 (landscape) for smile.
        addMatch("r1", 12, "1", "007\tfront");
        // Subject 1 has two match rows, so a page has to choose: without a pose it shows image 5,
        // with the pose "front" image 12. Subjects 2 to 4 have no match row at all.
        addMatch("r2", 5, "1", "smile");
        // Image 3 is in the job but matched to no subject; the collage tests use it.
        images->tags = {{3, "three.jpg"}, {5, "five.jpg"}, {12, "twelve.jpg"}};
        doc.SetJobNeighbours(images);
        // Image 5 is the one matched to subject 1.
        pictures.byKey = {{QStringLiteral("img12"), shapedPicture(2, 3)},
                          {QStringLiteral("img5"), shapedPicture(3, 2)},
                          {QStringLiteral("img3"), shapedPicture(2, 2)}};

        // Both versions hold the same four items and differ in sheet size, 6 by 4 against 4 by 6.
        // Tests tell from a width of 6 or 4 which version the page chose.
        for (auto [name, landscape] : {std::pair{"horizontal", true}, std::pair{"vertical", false}}) {
            auto version = landscape ? sheet(6, 4) : sheet(4, 6);
            addHole(*version, QStringLiteral("photo"), inches(3, 2, 2, 3));
            // A plate that asks for itself, by a hole's "item" and by a label.
            holeWith(*version, QStringLiteral("self"), inches(1, 1, 1, 1),
                     {{"fill", Variant::fromI2(2)}, {"item", Variant("PackPageP")}});
            // A hole asking for the background while the plate is that background.
            holeWith(*version, QStringLiteral("again"), inches(1, 3, 1, 1), {{"fill", Variant::fromI2(3)}});
            auto label = std::make_shared<LabeledImage>();
            label->setLabel(Variant("PackPageP"));
            version->Add(Variant(), QStringLiteral("label"), inches(5, 1, 1, 1), {}, label);
            // A reference, so the assignment below stores the sheet in the registered plate
            // itself. The landscape version goes into first, the portrait one into second.
            auto& plate = landscape ? plateP->first : plateP->second;
            plate = version;
            (void)name;
        }
        // This plate has a single version for either orientation. Its hole has the extra argument
        // 1, unlike the photo hole of the other plate; inside a plate both get the subject's
        // picture.
        auto q = sheet(5, 5);
        addHole(*q, QStringLiteral("photo"), inches(2.5, 2.5, 2, 3), 1);
        plateQ->single = q;
    }

    // The id is what queue lines and match rows refer to, while the label is what a field's scope
    // is looked up by.
    void addSubject(const char* id, const char* label, const char* text, const char* last, const char* first)
    {
        ItemRecord record;
        record.id = CObjectID(id);
        record.label = QString::fromLatin1(label);
        record.values.SetValue("LN", QString::fromLatin1(last));
        record.values.SetValue("FN", QString::fromLatin1(first));
        (void)text;
        doc.Items().Add(record);
    }
    // The poses are one string with tabs between the names, so "007\tfront" is two poses for the
    // same image.
    void addMatch(const char* row, int number, const char* subject, const char* poses)
    {
        MatchRow match;
        match.id = CObjectID(row);
        match.number = number;
        match.entry.kind = 1;
        match.entry.subjectId = CObjectID(subject);
        match.poses = QString::fromLatin1(poses);
        doc.MatchTable().AddRow(match);
    }

    // The name is what the layout design is found by, so it must match the one given to
    // designs.add. The description is what titles and text fields show.
    PackRecord pack(const char* name, const char* description) const
    {
        PackRecord record;
        record.name = QString::fromLatin1(name);
        record.description = QString::fromLatin1(description);
        return record;
    }
    // Works as pack() does, with the name looked up among the plate designs. A test that wants no
    // plate passes an empty record instead.
    PlateRecord plate(const char* name, const char* description) const
    {
        PlateRecord record;
        record.name = QString::fromLatin1(name);
        record.description = QString::fromLatin1(description);
        return record;
    }

    CTheDocument doc;
    std::shared_ptr<FakeImages> images = std::make_shared<FakeImages>();
    Pictures pictures;
    // Must stay above plateP and plateQ: members are initialised in the order they are declared,
    // and both of those call designs.add.
    DesignRegistration designs;
    // Registered here without a sheet; SetUp fills in the versions before the test body runs.
    std::shared_ptr<CodeDesign> plateP = designs.add(GetPackPlateDesigns(), QStringLiteral("PackPageP"));
    std::shared_ptr<CodeDesign> plateQ = designs.add(GetPackPlateDesigns(), QStringLiteral("PackPageQ"));
};

} // namespace

// One layout holds a hole for each way of asking for a picture, and one GetPageImage call fills
// them together. That is what lets the test compare instances between holes.
TEST_F(PackPageTest, EveryHoleOfLayoutAndPlateGetsThePictureItsFillAndPosesAskFor)
{
    auto layout = sheet(8, 10);
    // No fill is set, so this hole gets the page's plate with the subject inside. The next hole,
    // with the extra argument 1, gets the subject's picture without a plate.
    addHole(*layout, QStringLiteral("main"), inches(2, 2, 2, 3));
    addHole(*layout, QStringLiteral("bare"), inches(6, 2, 2, 3), 1);
    // This hole and the next ask for the same plate, but with the name in different case and the
    // fill as I2 and then I4. Both must end up with the same instance.
    holeWith(*layout, QStringLiteral("q1"), inches(2, 5, 2, 2),
             {{"fill", Variant::fromI2(2)}, {"item", Variant("PackPageQ")}});
    holeWith(*layout, QStringLiteral("q2"), inches(6, 5, 2, 2),
             {{"fill", Variant::fromI4(2)}, {"item", Variant("packpageq")}});
    holeWith(*layout, QStringLiteral("three"), inches(7, 1, 1, 1), {{"fill", Variant::fromI2(3)}});
    // Asks for a plate by fill 2 but names none, so it stays empty and does not fall back to the
    // page's plate.
    holeWith(*layout, QStringLiteral("noitem"), inches(4, 5, 1, 1), {{"fill", Variant::fromI2(2)}});
    holeWith(*layout, QStringLiteral("smile"), inches(2, 8, 2, 3), {{"poses", Variant("smile")}});
    // Subject 1 has no pose "frown", so the search goes on to "smile" and ends at the same image
    // as the hole before.
    holeWith(*layout, QStringLiteral("smile2"), inches(4, 8, 2, 3), {{"poses", Variant("frown\tsmile")}});
    holeWith(*layout, QStringLiteral("front"), inches(6, 8, 2, 3), {{"poses", Variant("front")}});
    holeWith(*layout, QStringLiteral("frown"), inches(7, 9, 1, 1), {{"poses", Variant("frown")}});
    auto text = std::make_shared<TextObject>();
    text->setText(QStringLiteral("@customer|@pose|@layout|@design|@pack:packlayout|@image:no"));
    layout->Add(Variant(), QStringLiteral("text"), inches(4, 9.5, 8, 1), {}, text);
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackPageL"))->single = layout;

    ItemPage page(&doc, pictures);
    // The second argument answers @customer. The third, the pose, is empty, so the page uses image
    // 5. The line has to be set before a page image is asked for.
    page.SetQueueLine(QStringLiteral("1"), QStringLiteral("Mrs Lee"), QString(), pack("PackPageL", "Pack A"),
                      plate("PackPageP", "Plate P"));
    // Asked for before any other page image, while the build count is still 0.
    EXPECT_EQ(page.GetPageImage(3), nullptr);
    EXPECT_EQ(pictures.builds, 0) << "an index without a slot builds nothing";

    const auto filled = compositeOf(page.GetPageImage(0));
    ASSERT_TRUE(filled);
    const ImagePtr subject = pictures.byKey[QStringLiteral("img5")];
    const ImagePtr front = pictures.byKey[QStringLiteral("img12")];

    // The page's plate, in its horizontal version for the landscape subject, around the subject.
    const auto platePicture = compositeOf(imageOf(filled, "main"));
    ASSERT_TRUE(platePicture);
    // A width of 6 means the 6 by 4 version, chosen because image 5 is 3 by 2.
    EXPECT_EQ(platePicture->size().width, 6.0);
    EXPECT_EQ(imageOf(platePicture, "photo"), subject);
    // The plate named inside itself is not built there (it nested without end).
    EXPECT_EQ(imageOf(platePicture, "self"), nullptr);
    EXPECT_EQ(imageOf(platePicture, "label"), nullptr);
    EXPECT_EQ(imageOf(platePicture, "again"), nullptr) << "a plate never shows itself";

    EXPECT_EQ(imageOf(filled, "bare"), subject);
    EXPECT_EQ(imageOf(filled, "three"), platePicture) << "any other fill is the background";
    // The hole was laid out 2 wide and 3 high. For the 3 by 2 picture its sides swap, so the width
    // becomes 3, and the turn is recorded as rotation 0.25.
    const TVekFrame bareFrame = filled->GetItemFrame(Variant(QStringLiteral("bare")));
    EXPECT_EQ(bareFrame.width, 3.0) << "the bare hole turned to the landscape subject";
    EXPECT_EQ(bareFrame.rotation, 0.25);
    // Turned toward portrait for the plate, then by the fill to the landscape plate itself.
    const TVekFrame mainFrame = filled->GetItemFrame(Variant(QStringLiteral("main")));
    EXPECT_EQ(mainFrame.width, 3.0);
    EXPECT_EQ(mainFrame.rotation, 0.25);

    // One plate instance per name and image in a slot, whatever case the name is written in.
    const auto q = compositeOf(imageOf(filled, "q1"));
    ASSERT_TRUE(q);
    EXPECT_EQ(imageOf(filled, "q2"), q);
    EXPECT_EQ(imageOf(q, "photo"), subject);
    EXPECT_EQ(imageOf(filled, "noitem"), nullptr);

    // A pose picture goes into the page's plate, in the version of its own orientation; one
    // instance per pose image, shared by the holes that find the same pose.
    const auto smilePlate = compositeOf(imageOf(filled, "smile"));
    ASSERT_TRUE(smilePlate);
    // Holds the same image 5 as the page's plate, yet is an instance of its own, because it was
    // reached through a pose.
    EXPECT_NE(smilePlate, platePicture);
    EXPECT_EQ(smilePlate->size().width, 6.0);
    EXPECT_EQ(imageOf(smilePlate, "photo"), subject);
    EXPECT_EQ(imageOf(filled, "smile2"), smilePlate);
    const auto frontPlate = compositeOf(imageOf(filled, "front"));
    ASSERT_TRUE(frontPlate);
    // Image 12 is 2 by 3, so its plate is the portrait version, 4 wide, although the page itself
    // uses the landscape one.
    EXPECT_EQ(frontPlate->size().width, 4.0);
    EXPECT_EQ(imageOf(frontPlate, "photo"), front);
    // No pose picture: the hole falls back to the plate of the page.
    EXPECT_EQ(imageOf(filled, "frown"), platePicture);

    const auto filledText = std::dynamic_pointer_cast<ITextObject>(filled->GetItem(Variant(QStringLiteral("text"))));
    ASSERT_TRUE(filledText);
    // In order: the customer text, an empty pose, the pack's description, the plate's description,
    // the pack's again through its scope, and 0 because the document's images list has no entry
    // for the picture.
    EXPECT_EQ(filledText->text().toStdString(), "Mrs Lee||Pack A|Plate P|Pack A|0");
    EXPECT_EQ(page.GetImageKey(), QStringLiteral("img5")) << "every answer puts the image key back";
    EXPECT_EQ(page.GetTitle(), doc.GetItemText(QStringLiteral("1")) + QStringLiteral(": Pack A / Plate P"));

    // Taken after the first fill. A second request for image 0 must return the same instance and
    // leave this count alone.
    const int builds = pictures.builds;
    EXPECT_EQ(page.GetPageImage(0), filled);
    EXPECT_EQ(pictures.builds, builds) << "a slot is built and filled once";
    const auto print = compositeOf(page.GetPageImage(2));
    ASSERT_TRUE(print);
    EXPECT_NE(print, filled) << "each page image has its own instance";
}

TEST_F(PackPageTest, PosesAreTabSeparatedTrimmedAndTakenOnlyFromThePoseList)
{
    // Each case becomes one hole. The page has no plate, so a hole holds the image itself and can
    // be compared directly, and a pose that is not found leaves it empty.
    struct Case {
        const char* poses;
        const char* image; // nullptr: no picture
    } cases[] = {
        {"smile", "img5"},         {" SMILE ", "img5"}, // trimmed, without regard to case
        {"frown\tsmile", "img5"},                       // the first pose of the list that the subject has
        {"front\tsmile", "img12"}, {"7", "img12"},      // "007" by its number
        {"\"front\"", "img12"},                         // a quoted field
        {"smile; front", nullptr},                      // only a tab separates
        {"frown", nullptr},        {"\t\t", nullptr},
    };
    auto layout = sheet(8, 10);
    int n = 0;
    for (const Case& c : cases) {
        // Six holes to a row: hole 7 lands at x = 1 + 7 % 6 = 2 and y = 1 + 7 / 6 = 2. The number
        // in the name ties the hole to its case.
        holeWith(*layout, QStringLiteral("h%1").arg(n), inches(1 + n % 6, 1 + n / 6, 1, 1),
                 {{"poses", Variant(c.poses)}});
        ++n;
    }
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackPagePoses"))->single = layout;

    ItemPage page(&doc, pictures);
    page.SetQueueLine(QStringLiteral("1"), QString(), QStringLiteral("front"), pack("PackPagePoses", "Poses"), {});
    const auto filled = compositeOf(page.GetPageImage(1));
    ASSERT_TRUE(filled);
    // The second loop counts from 0 again and walks the cases in the same order, so h0, h1 and so
    // on meet the cases they were made from.
    n = 0;
    for (const Case& c : cases) {
        const ImagePtr expected = c.image ? pictures.byKey[QLatin1String(c.image)] : nullptr;
        EXPECT_EQ(imageOf(filled, QStringLiteral("h%1").arg(n++).toLatin1().constData()), expected) << c.poses;
    }
    com::Variant pose;
    // A null scope asks the page itself. The answer is the third argument of SetQueueLine, not one
    // of the poses in the layout.
    ASSERT_TRUE(page.GetInfo(nullptr, QStringLiteral("pose"), 0, &pose, CInfoSource::TextMode, 0));
    EXPECT_EQ(pose.bstrVal().toStdString(), "front") << "a queue-import page knows its line's pose";
}

// Makes its page from a print queue entry, where the other tests set a queue line directly. The
// pack and plate records therefore have to come from the catalog.
TEST_F(PackPageTest, FieldsOfTheSubjectRelatedSubjectsImageAndPack)
{
    CPacks& catalog = GetPackCatalog();
    // Nothing is written under this path. It marks the two catalog records so that RemoveByFile
    // can take them out again.
    const QString file = QStringLiteral("/PackPageTest/fields.des");
    catalog.AddPack(PackRecord(file, QStringLiteral("PackPageF"), QStringLiteral("Pack F"), {}, {}, {}));
    catalog.AddPlate(PlateRecord{file, QStringLiteral("PackPageP"), QStringLiteral("Plate P"), {}, {}, {}});
    // The call returns a list of entries; one copy is asked for and the first entry is used for
    // the page.
    const QString entry =
        doc.GetPrintQueues()
            .AddQueueEntry(QStringLiteral("Q"), QStringLiteral("1"), QStringLiteral("Mrs Lee"), QStringLiteral("front"),
                           QStringLiteral("PackPageF"), QStringLiteral("PackPageP"), 1, QueueCopies::Add)
            .front();
    CPackPageItem page(&doc, entry);
    // The records leave the catalog before any field is checked, so they do not reach other tests.
    // The page still answers "Pack F" and "Plate P" below, since it took what it needs when it was
    // made.
    catalog.RemoveByFile(file);

    struct Case {
        const char* scope;
        const char* key;
        const char* expected; // nullptr: not answered
    } cases[] = {
        {nullptr, "pose", ""}, // a page from a queue entry has no pose text
        {nullptr, "customer", "Mrs Lee"},
        {nullptr, "firstname", "Ann"}, // the page's own subject
        {"Bro", "firstname", "Bob"},   // the one subject labelled Bro
        {"Sis", "firstname", nullptr}, // two subjects: no related answer
        {nullptr, "layout", "Pack F"},
        {nullptr, "PackDesign", "Plate P"},
        {"pack", "packlayout", "Pack F"},
        {"image", "no", "0"}, // not in the job's images list
        {"customer", "customer", nullptr},
    };
    for (const Case& c : cases) {
        const QString scope = c.scope ? QLatin1String(c.scope) : QString();
        com::Variant value;
        // No scope is passed as a null pointer, not as a pointer to an empty string.
        const bool answered =
            page.GetInfo(c.scope ? &scope : nullptr, QLatin1String(c.key), 0, &value, CInfoSource::TextMode, 0);
        EXPECT_EQ(answered, c.expected != nullptr) << c.key;
        // Compared only when both sides have a value: a null expected text must not reach the
        // comparison with a std::string.
        if (answered && c.expected) {
            EXPECT_EQ(value.toString().toStdString(), c.expected) << c.key;
        }
    }
    EXPECT_EQ(page.GetImageKey(), QStringLiteral("img12")) << "the entry's pose chose the image";
    EXPECT_EQ(page.GetTitle(), doc.GetItemText(QStringLiteral("1")) + QStringLiteral(": Pack F / Plate P"));
    // A pack the catalog lacks: no page images, the title still names the subject.
    CPackPageItem lost(&doc,
                       doc.GetPrintQueues()
                           .AddQueueEntry(QStringLiteral("Q"), QStringLiteral("2"), {}, {},
                                          QStringLiteral("PackPageNone"), {}, 1, QueueCopies::Add)
                           .front());
    EXPECT_EQ(lost.GetPageImage(0), nullptr);
    // With no pack found and no plate named, nothing follows the colon, and the " / " between the
    // two descriptions is left out as well.
    EXPECT_EQ(lost.GetTitle(), doc.GetItemText(QStringLiteral("2")) + QStringLiteral(": "));
    // Subject 2 has no match row, so there is no image whose number could be shown.
    EXPECT_EQ(lost.GetImageNumberText(), QStringLiteral("0"));
}

TEST(PackPageTexts, AdjustmentsAndCollageNumbers)
{
    EXPECT_EQ(FormatCorrectionsText({0, -2, 5, 10, 0, 3}), QStringLiteral("I+10/C0/R0/G-2/B+5/S+3"));
    EXPECT_EQ(FormatCorrectionsText({}), QStringLiteral("I0/C0/R0/G0/B0/S0"));
    // The digits run from 0 to 9 and then A to V. 1000 is 31 * 32 + 8, so "V8". Zero gives an
    // empty text, not "0". A negative number is read as unsigned 32-bit: -1 has two top bits set,
    // a 3, and then six groups of five bits, each a V.
    struct Case {
        std::int32_t number;
        const char* text;
    } cases[] = {{0, ""},    {1, "1"},     {9, "9"},      {10, "A"},      {31, "V"},
                 {32, "10"}, {1000, "V8"}, {1024, "100"}, {-1, "3VVVVVV"}};
    for (const Case& c : cases)
        EXPECT_EQ(CollageNumberText(c.number), QLatin1String(c.text)) << c.number;
}

// With three images the counter hands img3 to "first", img5 to "third" and img12 to "fourth", and
// has none left for "fifth". In between, "second" takes img5 by its index. The indexes 0, "two"
// and 4 find no image and do not use one up either.
TEST_F(PackPageTest, CollageHolesTakeTheImagesInOrderOrByTheirIndex)
{
    auto layout = sheet(8, 10);
    holeWith(*layout, QStringLiteral("first"), inches(2, 2, 2, 2), {});
    holeWith(*layout, QStringLiteral("second"), inches(6, 2, 2, 2), {{"index", Variant("2")}});
    holeWith(*layout, QStringLiteral("third"), inches(2, 5, 2, 2), {});
    holeWith(*layout, QStringLiteral("zero"), inches(6, 5, 1, 1), {{"index", Variant::fromI4(0)}});
    holeWith(*layout, QStringLiteral("word"), inches(6, 6, 1, 1), {{"index", Variant("two")}});
    holeWith(*layout, QStringLiteral("beyond"), inches(6, 7, 1, 1), {{"index", Variant("4")}});
    holeWith(*layout, QStringLiteral("fourth"), inches(2, 8, 2, 2), {});
    holeWith(*layout, QStringLiteral("fifth"), inches(6, 8, 2, 2), {});
    auto folder = std::make_shared<LabeledImage>();
    // This label asks for the picture of the folder shared by the collage's images, so it stays
    // empty when they come from different folders.
    folder->setLabel(Variant("@folder"));
    layout->Add(Variant(), QStringLiteral("folder"), inches(7, 9, 1, 1), {}, folder);
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackCollage"))->single = layout;

    // img3 and img5 lie in F1 and img12 in F2, so the first collage has no common folder and the
    // second one has F1. The picture of F1 is img12, which is not among the second collage's own
    // images, so the two cannot be confused.
    doc.ImagesFolder().Link(QStringLiteral("img3"), QStringLiteral("F1"));
    doc.ImagesFolder().Link(QStringLiteral("img5"), QStringLiteral("F1"));
    doc.ImagesFolder().Link(QStringLiteral("img12"), QStringLiteral("F2"));
    doc.FolderImage().Link(QStringLiteral("F1"), QStringLiteral("img12"));

    // Collage number 0 has an empty text, which is why the title below reads "Collage: " with no
    // number.
    CollagePage page(&doc, {QStringLiteral("img3"), QStringLiteral("img5"), QStringLiteral("img12")}, 0,
                     pack("PackCollage", "Collage pack"), pictures);
    EXPECT_EQ(page.GetCommonFolder(), QString()) << "images of two folders";
    EXPECT_EQ(page.GetTitle(), QStringLiteral("Collage: Collage pack"));
    EXPECT_EQ(page.GetExtraText(), QStringLiteral("Collage"));
    const auto filled = compositeOf(page.GetPageImage(0));
    ASSERT_TRUE(filled);
    struct Expect {
        const char* hole;
        const char* image;
    } expects[] = {
        {"first", "img3"},   {"second", "img5"}, {"third", "img5"}, // "index" does not move the counter
        {"zero", nullptr},   {"word", nullptr},  {"beyond", nullptr},
        {"fourth", "img12"}, {"fifth", nullptr}, // more holes than images
        {"folder", nullptr},
    };
    for (const Expect& e : expects)
        EXPECT_EQ(imageOf(filled, e.hole), e.image ? pictures.byKey[QLatin1String(e.image)] : nullptr) << e.hole;

    // 33 is 1 * 32 + 1, so the number reads "11" in base 32 and the title starts with "Collage11".
    CollagePage oneFolder(&doc, {QStringLiteral("img3"), QStringLiteral("img5")}, 33, pack("PackCollage", "C"),
                          pictures);
    EXPECT_EQ(oneFolder.GetCommonFolder(), QStringLiteral("F1"));
    EXPECT_EQ(oneFolder.GetImageNumberText(), QStringLiteral("11"));
    EXPECT_EQ(oneFolder.GetTitle(), QStringLiteral("Collage11: C"));
    const auto second = compositeOf(oneFolder.GetPageImage(1));
    ASSERT_TRUE(second);
    EXPECT_EQ(imageOf(second, "folder"), pictures.byKey[QStringLiteral("img12")]) << "the common folder's image";

    // No layout is registered under this name, so the slot cannot be filled. The second request
    // checks that the answer stays null.
    CollagePage missing(&doc, {}, 1, pack("PackCollageNone", "none"), pictures);
    EXPECT_EQ(missing.GetPageImage(0), nullptr);
    EXPECT_EQ(missing.GetPageImage(0), nullptr) << "a failed slot stays failed";
}

namespace {

// A landscape photo whose left half is red and right half blue, so that turns show.
ImagePtr halvesPicture()
{
    QImage pixels(60, 40, QImage::Format_RGB32);
    pixels.fill(QColor(200, 30, 30));
    QPainter painter(&pixels);
    painter.fillRect(30, 0, 30, 40, QColor(30, 30, 200));
    // Ends painting before the pixels are handed to the bitmap, so that they are complete and no
    // longer held by the painter.
    painter.end();
    auto bitmap = Bitmap::create();
    bitmap->setPixels(pixels);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(bitmap);
    // 0.6 by 0.4 inch has the same 3 to 2 shape as the 60 by 40 pixels.
    graphic->setSize(TVekSize(VekUnitInch, 0.6, 0.4, 0.0));
    return graphic;
}

// Both colours of the fill are the same, so the area comes out in one even colour.
std::shared_ptr<Fill> solid(std::uint32_t colour)
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(colour, colour);
    return fill;
}

} // namespace

// The pack page with a plate and turned holes at 300 dpi, against its golden image. Compared
// with a small tolerance; rewrite the file with BRACKMOOR_WRITE_GOLDEN=1 after a deliberate
// change and look at it before keeping it.
TEST_F(PackPageTest, APackWithAPlateAndTurnedHolesDrawsAsItsGoldenImage)
{
    // Replaces the fixture's picture before the page is made. It is landscape like the one it
    // replaces, so the holes still turn.
    pictures.byKey[QStringLiteral("img5")] = halvesPicture();
    auto plateDesign = sheet(1.2, 0.8);
    // A relative frame of size 1 by 1 around the middle covers the whole plate, whatever its size
    // in inches.
    plateDesign->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0), {}, solid(0x00306030));
    // The photo hole leaves 0.15 inch of the plate's colour at the left and right, and 0.1 inch
    // above and below, so the plate can be seen around the photo.
    addHole(*plateDesign, QStringLiteral("photo"), inches(0.6, 0.4, 0.9, 0.6));
    designs.add(GetPackPlateDesigns(), QStringLiteral("PackGoldenPlate"))->single = plateDesign;

    auto layout = sheet(2.0, 1.5);
    layout->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0), {}, solid(0x00E0E0E0));
    addHole(*layout, QStringLiteral("main"), inches(0.6, 0.75, 0.9, 1.3));     // the plate, turned to it
    addHole(*layout, QStringLiteral("bare"), inches(1.5, 0.5, 0.6, 0.8), 1);   // the photo, turned to it
    addHole(*layout, QStringLiteral("square"), inches(1.5, 1.2, 0.4, 0.4), 1); // never turned
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackGolden"))->single = layout;

    ItemPage page(&doc, pictures);
    page.SetQueueLine(QStringLiteral("1"), QString(), QString(), pack("PackGolden", "Golden"),
                      plate("PackGoldenPlate", "Plate"));
    TVekSize size;
    page.GetPageSize(size);
    // The layout's 2.0 by 1.5 inches at 300 dpi make 600 by 450 pixels. A change to the sheet size
    // has to be made here and in the golden image too.
    QImage image(600, 450, QImage::Format_RGB32);
    // 300 dots per inch divided by 0.0254 metres per inch is 11811 dots per metre, rounded.
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    // Whatever the page leaves undrawn stays black and stands out against the light grey
    // background of the golden image.
    image.fill(Qt::black);
    const TVekFrame frame = FrameOfSize(size);
    // Maps the whole page frame onto the whole image, so one inch of the page becomes 300 pixels.
    TVekMapping mapping(TVekRect(0, 0, image.width(), image.height()));
    mapping.ToPixels(frame, TVekRect(0, 0, image.width(), image.height()));
    {
        // The inner block destroys the painter, and so ends painting, before the image is saved or
        // its pixels are read.
        QPainter painter(&image);
        page.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
    }

    // The macro has to be a string literal, since it is joined with the path at compile time.
    const QString path = QStringLiteral(BRACKMOOR_TEST_DATA "/pages/golden/pack-plate-turned.png");
    // In this mode the test writes the file and returns without comparing, so it passes whatever
    // was drawn.
    if (qEnvironmentVariableIsSet("BRACKMOOR_WRITE_GOLDEN")) {
        ASSERT_TRUE(image.save(path));
        return;
    }
    // A file that cannot be loaded gives an empty image of size 0 by 0, which the size check turns
    // into a failure. That check also keeps the pixel loop below inside both images.
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(golden.size(), image.size()) << "missing or resized golden image " << path.toStdString();
    int different = 0;
    for (int y = 0; y < golden.height(); ++y) {
        for (int x = 0; x < golden.width(); ++x) {
            // A pixel counts as different when red, green or blue is off by more than 24, so
            // slight differences in smoothing along edges do not count.
            const QColor a(image.pixel(x, y)), b(golden.pixel(x, y));
            if (std::abs(a.red() - b.red()) > 24 || std::abs(a.green() - b.green()) > 24
                || std::abs(a.blue() - b.blue()) > 24)
                ++different;
        }
    }
    // Allows one pixel in 500, which is 540 of the 270000 pixels here.
    EXPECT_LE(different, golden.width() * golden.height() / 500);
}

// A plate is otherwise read first when the page is drawn, inside the output's back-end. Made ready
// for output, the page reads it, so that a plate file that cannot be read is met where a print run
// asks about it (as about its pack layout) and the page is left out or the run ended cleanly.
TEST_F(PackPageTest, APlateThatCannotBeReadIsMetWhenThePageIsMadeReadyForOutput)
{
    // The layout is good, so the plate is the one thing that can stop the page from being made
    // ready.
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackReadyL"))->single = sheet(2.0, 1.5);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("Broken plate.des"));
    {
        // The block closes the file, so its 4096 bytes are on disk before the page tries to read
        // it as a design.
        QFile broken(file);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        ASSERT_EQ(broken.write(QByteArray(4096, 'x')), 4096);
    }
    designs.addFile(GetPackPlateDesigns(), QStringLiteral("PackReadyBroken"), file);

    ItemPage page(&doc, pictures);
    page.SetQueueLine(QStringLiteral("1"), QString(), QString(), pack("PackReadyL", "Pack"),
                      plate("PackReadyBroken", "Broken"));
    try {
        page.PrepareForOutput();
        // Reached only if nothing was thrown; without it the test would pass when the plate is
        // never read.
        ADD_FAILURE() << "the plate was not read";
    } catch (const DesignFileException& error) {
        EXPECT_EQ(error.path(), file);
        // Just the start of the message is compared, up to the colon; the reason that follows is
        // left open.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("The design file \"%1\" cannot be read: ").arg(file)))
            << error.message().toStdString();
    }

    // A good plate is read there without a word.
    designs.add(GetPackPlateDesigns(), QStringLiteral("PackReadyGood"))->single = sheet(1.2, 0.8);
    // The same page is used again. Setting a new queue line has to clear the earlier failure, or
    // the good plate would throw too.
    page.SetQueueLine(QStringLiteral("1"), QString(), QString(), pack("PackReadyL", "Pack"),
                      plate("PackReadyGood", "Good"));
    EXPECT_NO_THROW(page.PrepareForOutput());
}

// A pack layout the design files lack is most often a design folder gone or empty: the print run's
// message names the folder, whichever setting (the job's or the options') names it, and names no
// folder when every folder holds templates.
TEST_F(PackPageTest, AMissingPackLayoutNamesTheDesignFolderThatIsMissingOrEmpty)
{
    // The collection is shared by the whole process, so the search mode and folders are noted here
    // and put back at the end.
    DesignCollection& collection = DesignCollection::instance();
    const int mode = collection.SearchPathMode();
    const QStringList paths = collection.SearchFolders();
    // The destructor restores the settings even when an ASSERT leaves the test early. It holds
    // copies of the old values, since the loop below changes the collection's own.
    struct Restore {
        DesignCollection& collection;
        int mode;
        QStringList paths;
        ~Restore()
        {
            collection.SetSearchPathMode(mode);
            collection.SetSearchPaths(paths);
        }
    } restore{collection, mode, paths};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // This path is never created, while the next one is made as a folder and left without files.
    const QString gone = folder.filePath(QStringLiteral("designs gone"));
    const QString empty = folder.filePath(QStringLiteral("designs empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    struct Case {
        QString option;  // the options' design folder
        const char* says; // nullptr: no folder named
    };
    const Case cases[] = {
        {gone, "is missing"},
        {empty, "holds no templates"},
        {QString(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        collection.SetSearchPathMode(1);
        // An empty option becomes an empty list rather than a list with one empty path, so in that
        // case there is no folder to name.
        collection.SetSearchPaths(c.option.isEmpty() ? QStringList() : QStringList{c.option});
        // As the options do: the folders they name are scanned.
        collection.OnPathsChanged();
        // Once a look found them answering.
        for (QDeadlineTimer deadline(30000); collection.IsScanWaitingForLook() && !deadline.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(collection.IsScanWaitingForLook());
        ItemPage page(&doc, pictures);
        // The plate record is empty, so the layout is the one design the page can miss.
        page.SetQueueLine(QStringLiteral("1"), QString(), QString(), pack("NoSuchLayout", "Gone"), {});
        try {
            page.PrepareForOutput();
            ADD_FAILURE() << "a layout no design file holds was taken";
        } catch (const CMyException& error) {
            const QString text = error.message();
            EXPECT_TRUE(text.contains(QStringLiteral("no such pack layout"))) << text.toStdString();
            if (c.says) {
                // The message shows the path with the platform's own separators, so the expected
                // text is converted too. Passing both texts to one arg call keeps a percent sign
                // in the path from being taken for a place marker.
                EXPECT_TRUE(text.contains(QStringLiteral("The design folder \"%1\" %2")
                                              .arg(QDir::toNativeSeparators(c.option), QString::fromLatin1(c.says))))
                    << text.toStdString();
            } else {
                EXPECT_FALSE(text.contains(QStringLiteral("design folder"))) << text.toStdString();
            }
        }
    }
}

// A design folder missing at the scan and there later (a design share mounted late): the print
// run finds its layouts, rather than saying the folder holds no templates while it holds them.
TEST_F(PackPageTest, ADesignFolderThatComesAfterTheScanIsLookedInto)
{
    DesignCollection& collection = DesignCollection::instance();
    const int mode = collection.SearchPathMode();
    const QStringList paths = collection.SearchFolders();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Neither "share" nor "designs" exists yet; mkpath creates both after the scan.
    const QString late = folder.filePath(QStringLiteral("share/designs"));
    struct Restore {
        DesignCollection& collection;
        int mode;
        QStringList paths;
        // Runs before the temporary folder is deleted, as locals are destroyed in reverse order.
        // The settings go back first and the scan follows, so the collection reads the old folders
        // again and drops LateLayout.
        ~Restore()
        {
            collection.SetSearchPathMode(mode);
            collection.SetSearchPaths(paths);
            collection.Rescan(false);
        }
    } restore{collection, mode, paths};
    collection.SetSearchPathMode(1);
    collection.SetSearchPaths({late});
    collection.Rescan(false);
    // Makes sure that the layout is unknown at first; otherwise finding it later would prove
    // nothing.
    ASSERT_FALSE(GetPackLayoutDesigns().HasDesign(QStringLiteral("LateLayout")));

    ASSERT_TRUE(QDir().mkpath(late));
    const DesignTemplatePtr layout = CreateNewDesign(DesignKindPackLayout);
    layout->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 8, 10));
    // The file name is what gives the design the name the page asks for. No scan is started after
    // saving, so the page itself has to bring one about.
    ASSERT_TRUE(layout->SaveAsPath(late + QStringLiteral("/LateLayout.des")));

    // A page of the run that misses its layout waits for a look at the design folders, and the
    // scan it brings, with the run's windows answering.
    const DesignLoadWait runWait([](const QString&, const QString&, const std::function<bool()>& ready) {
        QDeadlineTimer deadline(30000);
        while (!ready() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return ready();
    });
    ItemPage page(&doc, pictures);
    page.SetQueueLine(QStringLiteral("1"), QString(), QString(), pack("LateLayout", "Late"), {});
    // Any other CMyException is let through; the two messages checked here are those that would
    // deny a layout that is there. Whether it was found is tested after the block.
    try {
        page.PrepareForOutput();
    } catch (const CMyException& error) {
        EXPECT_FALSE(error.message().contains(QStringLiteral("no such pack layout"))) << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(QStringLiteral("holds no templates"))) << error.message().toStdString();
    }
    EXPECT_TRUE(GetPackLayoutDesigns().HasDesign(QStringLiteral("LateLayout")));
    // The folder now exists and holds a template, so there is nothing left to say about it.
    EXPECT_EQ(DesignFolderNote(), QString());
}
