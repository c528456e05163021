/*
 * Checks compound layouts, XML files that set several pack layouts side by side on one sheet, from
 * reading the file to drawing the sheet. The fixture writes real design files and layout files
 * into a temporary folder, and the tests load a layout from there, which finds its members by file
 * name. From the loaded layout they take cut marks, placements and an image, and compare these
 * with offsets and pixels worked out by hand. A fault in the XML shows when the file is read, a
 * fault in a member only when the layout is asked for something that needs it.
 */
#include "designs/CompoundLayout.h"

#include "foundation/Exceptions.h"
#include "imaging/model/Fill.h"
#include "imaging/model/Render.h"
#include "platform/ui/UserPrompt.h"

#include <QFile>
#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vekImage;

namespace {

// Rows of the reader table mostly leave this declaration out, so both forms are shown to load.
const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class CompoundLayoutTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Truncating lets a name be used again, as the reader table does with case.xml. The file is
    // closed when the function returns, so its bytes are on disk before a caller loads it.
    QString write(const QString& name, const QByteArray& text)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return file.fileName();
    }

    // A pack layout of the size in inches, filled with one colour, with optional cut marks.
    QString member(const QString& name, double w, double h, QColor colour, const CCutMarks* marks = nullptr, int kind = 0)
    {
        // The default kind 0 is accepted as a member of a layout; MemberFaultsNameMemberAndLayout
        // passes another kind to get a file that is refused.
        const DesignTemplatePtr design = CreateNewDesign(kind);
        const CompositePtr image = design->GetImage(true);
        image->setSize(TVekSize(VekUnitInch, w, h));
        auto fill = std::make_shared<Fill>();
        // Both colours are the same, so every pixel of a member can be compared with one exact
        // colour.
        fill->setColors(colorRefFromColour(colour), colorRefFromColour(colour));
        // A frame is given by its centre, hence the halves: a 1 x 2 member has its fill centred at
        // 0.5, 1 and covered from edge to edge.
        image->Add(com::Variant(), QStringLiteral("fill"), TVekFrame(VekUnitInch, w / 2, h / 2, w, h, 0.0),
                   ContentPlacement::fillsItem(), fill);
        if (marks)
            design->SetCutMarks(*marks);
        EXPECT_TRUE(design->SaveAsPath(dir.filePath(name)));
        return dir.filePath(name);
    }

    // Attributes and entries go into the XML as they are, unescaped, so callers write the quotes
    // themselves, as in File="a.des" CutAfter="0". No attributes at all still gives a well-formed
    // element.
    QString layout(const QString& name, const QString& attributes, const QStringList& entries)
    {
        QByteArray text = kHead;
        text += "<BrackmoorDesign Type=\"CompoundLayout\">\n  <CompoundLayout " + attributes.toUtf8() + ">\n";
        for (const QString& entry : entries)
            text += "    <Layout " + entry.toUtf8() + "/>\n";
        text += "  </CompoundLayout>\n</BrackmoorDesign>\n";
        return write(name, text);
    }

    // Each test has a fixture object and so a folder of its own; names such as b.des can be used
    // in several tests with different sizes.
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
};

} // namespace

// Each row is a whole document with what its reading must give; the defaults of the fields
// describe a valid file that states nothing.
TEST_F(CompoundLayoutTest, XmlReaderTable)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool valid;
        int layouts = 0;
        bool firstCutAfter = true;
        // 0 goes with inches and 1 with millimetres. A size that is zero or cannot be read is
        // expected with unit 0, so even "0 mm" does not give 1.
        int paperUnits = 0;
        float paperSize = 0;
        // 0 is also what an unknown word gives; 1 is top down, recognised by how the text begins
        // and in any case of letters.
        int orientation = 0;
    };
    const QByteArray open = "<BrackmoorDesign Type=\"CompoundLayout\">";
    const QByteArray close = "</BrackmoorDesign>";
    // The rows follow two rules. Wrong structure refuses the whole file: stray text, comments,
    // unknown attributes, a second element, or a CutAfter of 2. A PaperSize or Orientation that
    // makes no sense is accepted and reads as the default. In the UTF-8 row the byte C3 announces
    // a second byte that 28 cannot be.
    const std::vector<Case> cases = {
        {"no layouts", open + "<CompoundLayout/>" + close, true},
        {"file only means cut after", open + "<CompoundLayout><Layout File=\"a.des\"/></CompoundLayout>" + close, true, 1, true},
        {"cut after 0", open + "<CompoundLayout><Layout File=\"a\" CutAfter=\"0\"/></CompoundLayout>" + close, true, 1, false},
        {"cut after 2", open + "<CompoundLayout><Layout File=\"a\" CutAfter=\"2\"/></CompoundLayout>" + close, false},
        {"third attribute", open + "<CompoundLayout><Layout File=\"a\" CutAfter=\"1\" X=\"1\"/></CompoundLayout>" + close, false},
        {"lower-case names",
         "<brackmoordesign type=\"compoundlayout\"><compoundlayout papersize=\"8.5 inch\"/></brackmoordesign>", true, 0, true, 0, 8.5f},
        {"second root attribute", "<BrackmoorDesign Type=\"CompoundLayout\" V=\"1\"><CompoundLayout/>" + close, false},
        {"wrong type", "<BrackmoorDesign Type=\"Other\"><CompoundLayout/>" + close, false},
        {"unknown attribute", open + "<CompoundLayout Colour=\"red\"/>" + close, false},
        {"text in layout", open + "<CompoundLayout><Layout File=\"a\">x</Layout></CompoundLayout>" + close, false},
        {"text in compound layout", open + "<CompoundLayout>text</CompoundLayout>" + close, false},
        {"indentation", kHead + open + "\n\t<CompoundLayout>\n  <Layout File=\"a\"/>\n</CompoundLayout>\n" + close + "\n", true, 1},
        {"comment", open + "<!-- note --><CompoundLayout/>" + close, false},
        {"processing instruction", open + "<?tool run?><CompoundLayout/>" + close, false},
        {"CDATA", open + "<CompoundLayout><![CDATA[ ]]></CompoundLayout>" + close, false},
        {"entity declaration", "<!DOCTYPE d [<!ENTITY e \"x\">]>" + open + "<CompoundLayout/>" + close, false},
        {"bad UTF-8", open + "<CompoundLayout Description=\"\xC3\x28\"/>" + close, false},
        {"second compound layout", open + "<CompoundLayout/><CompoundLayout/>" + close, false},
        {"namespace", "<BrackmoorDesign xmlns=\"urn:x\" Type=\"CompoundLayout\"><CompoundLayout/>" + close, false},
        {"millimetres without a blank", open + "<CompoundLayout PaperSize=\"210.5MM\"/>" + close, true, 0, true, 1, 210.5f},
        {"inch without a blank", open + "<CompoundLayout PaperSize=\" 12inch\"/>" + close, true, 0, true, 0, 12.0f},
        {"zero paper", open + "<CompoundLayout PaperSize=\"0 mm\"/>" + close, true, 0, true, 0, 0.0f},
        {"unknown unit", open + "<CompoundLayout PaperSize=\"5 cm\"/>" + close, true, 0, true, 0, 0.0f},
        {"comma is no decimal point", open + "<CompoundLayout PaperSize=\"8,5 inch\"/>" + close, true, 0, true, 0, 0.0f},
        {"top down with more text", open + "<CompoundLayout Orientation=\"topdown please\"/>" + close, true, 0, true, 0, 0.0f, 1},
        {"unknown orientation", open + "<CompoundLayout Orientation=\"Diagonal\"/>" + close, true},
    };
    // A comma locale must not change how the paper size reads.
    QLocale::setDefault(QLocale(QLocale::German));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write("case.xml", c.text);
        CompoundLayoutInfo info;
        // Leftovers from an earlier load are put in on purpose: a load must clear them whether it
        // succeeds or fails, or the layout count would be one too high and the checks in the
        // handler would fail.
        info.description = QStringLiteral("stale");
        info.layouts.push_back({});
        try {
            LoadCompoundLayoutFile(file, info);
            // Together with the check in the handler this catches both mistakes, a bad file that
            // loads and a good one that throws.
            EXPECT_TRUE(c.valid);
            EXPECT_EQ(int(info.layouts.size()), c.layouts);
            if (c.layouts > 0) {
                EXPECT_EQ(info.layouts[0].cutAfter, c.firstCutAfter);
            }
            EXPECT_EQ(info.paperUnits, c.paperUnits);
            EXPECT_FLOAT_EQ(info.paperSize, c.paperSize);
            EXPECT_EQ(info.orientation, c.orientation);
            EXPECT_EQ(info.fileName, QStringLiteral("case.xml"));
            // The folder keeps its closing slash, so folder and file name joined give the full
            // path.
            EXPECT_EQ(info.folder, dir.path() + "/");
        } catch (const CMyException& error) {
            EXPECT_FALSE(c.valid) << error.what();
            EXPECT_EQ(error.Error(), E_FILE_INVALID);
            EXPECT_TRUE(error.message().contains("case.xml"));
            EXPECT_TRUE(info.layouts.empty());
            EXPECT_TRUE(info.description.isEmpty());
        }
    }
    // The default locale belongs to the whole process, so it must not stay German for the tests
    // that run after this one.
    QLocale::setDefault(QLocale::c());
    // The euro sign takes three bytes in UTF-8 and has no place in Latin-1, so it would be lost if
    // the texts went through an 8-bit encoding.
    const QString texts = write("texts.xml", open + "<CompoundLayout Description=\"Zw\xC3\xB6lf \xE2\x82\xAC\" Key=\"K\" PriceCode=\"P\" SizeCode=\"S\"/>" + close);
    CompoundLayoutInfo info;
    LoadCompoundLayoutFile(texts, info);
    EXPECT_EQ(info.description, QStringLiteral("Zw\u00F6lf \u20AC")) << "texts stay Unicode";
    EXPECT_EQ(info.sizeCode, QStringLiteral("S"));
}

TEST(CompoundLayoutRules, TurnRule)
{
    struct Case {
        double w, h, paper;
        bool turned;
    };
    const double mm = 1.0 / 25.4;
    // Unturned, the height lies across the paper; turned, the width does. So 6 x 4 on 4.5 fits as
    // it is, while 4 x 6 has to turn. For 8 x 6 on 5, unturned keeps 8 x 5 = 40 and turned only 6
    // x 5 = 30. A square is not wider than high and stays.
    const std::vector<Case> cases = {
        {4, 6, 10, false},   // fits either way: turned exactly when wider than high
        {6, 4, 10, true},
        {5, 5, 10, false},
        {6, 4, 4.5, false},  // only unturned fits the paper across
        {4, 6, 4.5, true},   // only turned fits
        {8, 6, 5, false},    // fits neither way: the turn that keeps more, here unturned (B 30 < C 40)
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompoundMemberTurns(c.w, c.h, c.paper, mm), c.turned) << c.w << "x" << c.h << " on " << c.paper;
}

TEST_F(CompoundLayoutTest, CutAfterMarksAndPieceFlags)
{
    // The members are 1 inch wide and higher than wide, so none is turned and the joints fall at 1
    // and 2 inches.
    member("a.des", 1, 2, Qt::red);
    member("b.des", 1, 2, Qt::blue);
    CCutMarks hardMarks;
    hardMarks.setUnits(VekUnitInch);
    // The values are offset, hard and pieceFlag. The mark halves the member, so two of them in a
    // row give 0.5 and 1.5 beside the joint at 1.
    hardMarks.setMarks({{0.5, true, false}});
    member("h.des", 1, 2, Qt::green, &hardMarks);
    struct Case {
        const char* name;
        QStringList entries;
        std::vector<CutMark> marks;
    };
    // A joint gets a hard mark unless the member before it says CutAfter 0, and the end of the
    // last member gets none. The piece flag needs the same file on both sides, a next member that
    // is itself cut off, and no hard marks inside the member; the last three rows and the second
    // each break one condition or leave a mark out.
    const std::vector<Case> cases = {
        {"same file three times", {"File=\"a.des\"", "File=\"a.des\"", "File=\"a.des\""}, {{1, true, true}, {2, true, true}}},
        {"second is another file", {"File=\"a.des\"", "File=\"b.des\"", "File=\"a.des\""}, {{1, true, false}, {2, true, false}}},
        {"last never cuts", {"File=\"a.des\" CutAfter=\"0\"", "File=\"a.des\" CutAfter=\"1\""}, {}},
        {"next does not end the run",
         {"File=\"a.des\"", "File=\"a.des\" CutAfter=\"0\"", "File=\"a.des\""}, {{1, true, false}}},
        {"member with a hard mark", {"File=\"h.des\"", "File=\"h.des\""}, {{0.5, true, false}, {1, true, false}, {1.5, true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = layout("l.xml", "PaperSize=\"10 inch\"", c.entries);
        const auto design = CDesignCompoundLayout::Load(file);
        EXPECT_EQ(design->GetCutMarks().marks(), c.marks);
        EXPECT_EQ(design->GetCutMarks().units(), VekUnitInch);
        EXPECT_EQ(design->GetFiles().size(), c.entries.size());
    }
    // With no members there is nothing to measure, yet the units still come from the paper size.
    const auto empty = CDesignCompoundLayout::Load(layout("e.xml", "PaperSize=\"200 mm\"", {}));
    EXPECT_TRUE(empty->GetCutMarks().IsEmpty());
    EXPECT_EQ(empty->Units(), VekUnitMillimetre);
    const TVekSize size = empty->GetImage(false)->size();
    EXPECT_EQ(size.width, 0.0);
    EXPECT_EQ(size.height, 0.0);
}

TEST_F(CompoundLayoutTest, MemberFaultsNameMemberAndLayout)
{
    member("plate.des", 1, 1, Qt::red, nullptr, DesignKindSubjectStrip);
    // A folder with a design's file name exists but cannot be read as one; missing.des is never
    // made.
    QDir(dir.path()).mkdir("folder.des");
    for (const char* entry : {"plate.des", "folder.des", "missing.des"}) {
        SCOPED_TRACE(entry);
        // Loading stands outside the try because it must succeed: the members are not faulted
        // until the cut marks are asked for.
        const auto design = CDesignCompoundLayout::Load(layout("bad.xml", {}, {QStringLiteral("File=\"%1\"").arg(entry)}));
        try {
            design->GetCutMarks();
            ADD_FAILURE() << "loaded";
        } catch (const CMyException& error) {
            EXPECT_TRUE(error.message().contains(entry)) << error.what();
            EXPECT_TRUE(error.message().contains("bad.xml")) << error.what();
        }
    }
}

TEST_F(CompoundLayoutTest, SheetDrawnAt300DpiPutsMembersAtTheirPlacements)
{
    CCutMarks vertical;
    vertical.setAlongX(false);
    vertical.setUnits(VekUnitInch);
    vertical.setMarks({{0.25, false, false}});
    member("r.des", 1, 2, Qt::red);
    member("b.des", 1.5, 2, Qt::blue);
    member("g.des", 1, 0.5, Qt::green, &vertical);   // its marks run down it: turned
    const auto design = CDesignCompoundLayout::Load(
        layout("sheet.xml", "PaperSize=\"10 inch\" Orientation=\"LeftRight\"",
               {"File=\"r.des\"", "File=\"b.des\" CutAfter=\"0\"", "File=\"g.des\""}));
    const CompositePtr sheet = design->GetImage(false);
    const TVekSize size = sheet->size();
    ASSERT_EQ(size.units, VekUnitInch);
    // 1 + 1.5 + 0.5 inches: the turned green member, 1 x 0.5, takes only its height along the
    // sheet. The sheet is as high as its highest member, 2 inches.
    ASSERT_DOUBLE_EQ(size.width, 3.0);
    ASSERT_DOUBLE_EQ(size.height, 2.0);
    ASSERT_EQ(design->Placements().size(), 3u);
    EXPECT_FALSE(design->Placements()[0].rotated);
    EXPECT_TRUE(design->Placements()[2].rotated);

    // 3 x 2 inches at 300 dots per inch, so the joints at 1 and 2.5 inches fall exactly on columns
    // 300 and 750. The white ground shows where no member draws.
    QImage image(900, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    const TVekFrame page(VekUnitInch, 1.5, 1.0, 3.0, 2.0, 0.0);
    const TVekRect rect(0, 0, 900, 600);
    TVekMapping mapping(rect);
    mapping.ToPixels(page, rect);
    {
        // The painter has to end before the pixels are read, hence the inner scope.
        QPainter painter(&image);
        DrawImage(*sheet, painter, mapping, page, TVekRenderRecord{1, page}, 0);
    }
    const auto colourAt = [&](int x, int y) { return QColor(image.pixel(x, y)); };
    // Each member covers exactly its pixels: red 0-299, blue 300-749, green 750-899 over rows 150-449.
    for (int y : {0, 299, 599}) {
        EXPECT_EQ(colourAt(0, y), QColor(Qt::red)) << y;
        // Columns 299 and 300 touch at the joint, so a gap or overlap of one pixel would show.
        EXPECT_EQ(colourAt(299, y), QColor(Qt::red)) << y;
        EXPECT_EQ(colourAt(300, y), QColor(Qt::blue)) << y;
        EXPECT_EQ(colourAt(749, y), QColor(Qt::blue)) << y;
    }
    EXPECT_EQ(colourAt(750, 150), QColor(Qt::green));
    EXPECT_EQ(colourAt(899, 449), QColor(Qt::green));
    // The green member is 1 inch high once turned and centred on 2 inches, which leaves 150 white
    // rows above and below it.
    EXPECT_EQ(colourAt(750, 149), QColor(Qt::white));
    EXPECT_EQ(colourAt(899, 450), QColor(Qt::white));
    // The turned member's soft mark runs across the sheet: at 2.5 + 0.25 inches.
    ASSERT_EQ(design->GetCutMarks().marks().size(), 2u);
    EXPECT_DOUBLE_EQ(design->GetCutMarks().marks()[1].offset, 2.75);
    EXPECT_DOUBLE_EQ(design->GetCutMarks().marks()[0].offset, 1.0);

    // Two sheets are independent: the members' objects are clones.
    const CompositePtr other = design->GetImage(false);
    // Item 0 of a sheet is its first member, itself a composite. The pointers are compared: a
    // shared object would carry a change from one sheet into the other.
    auto first = std::dynamic_pointer_cast<IComposite>(sheet->GetItem(com::Variant::fromInt(0)));
    auto second = std::dynamic_pointer_cast<IComposite>(other->GetItem(com::Variant::fromInt(0)));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
}
