// Filling design instances made in code through a fake info source: every kind of element, the
// label cache, the quarter-turn rule of holes, fill colour fields and the layout walk.
#include "FakeInfoSource.h"

#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"
#include "pages/RenderItems.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace vekImage;
using com::Variant;
using pagestest::FakeInfoSource;

namespace {

// A picture of a given shape: any engine object will do, its size is what the holes look at.
ImagePtr picture(double width, double height)
{
    auto image = std::make_shared<Fill>();
    image->setSize(TVekSize(VekUnitInch, width, height, 0.0));
    return image;
}

// The centre is always (2, 2) inches and rotation counts whole turns, so 0.25 is a quarter turn.
TVekFrame frame(double width, double height, double rotation = 0.0)
{
    return TVekFrame(VekUnitInch, 2.0, 2.0, width, height, rotation);
}

// The fake source logs each request as text: a field by its bare name, a picture as "picture "
// followed by the label's name. The match is exact, case included.
int countAsked(const FakeInfoSource& source, const QString& what)
{
    return int(std::count(source.asked.begin(), source.asked.end(), what));
}

} // namespace

TEST(RenderItems, FillsEveryKindOfElementAtAnyDepth)
{
    const ImagePtr photo = picture(2.0, 3.0);
    const ImagePtr groupPhoto = picture(3.0, 2.0);
    FakeInfoSource source;
    // Answers are keyed by the field name without its @ sign; a folder and a field are joined by a
    // colon.
    source.answers = {{QStringLiteral("name"), Variant("Ann")},
                      {QStringLiteral("id"), Variant("S-0042")},
                      {QStringLiteral("folder:tint"), Variant("/C 10 20 30")}};
    // The first entry is what plain holes receive, the second what the label @group resolves to.
    source.pictures = {{QString(), Variant::fromUnknown(photo)},
                       {QStringLiteral("group"), Variant::fromUnknown(groupPhoto)}};

    auto page = Composite::create();
    auto text = std::make_shared<TextObject>();
    text->setText(QStringLiteral("Hello @name"));
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setData(QStringLiteral("@id"));
    auto plainBarcode = std::make_shared<BarcodeObject>();
    // A doubled @ stands for a literal one, so this text asks for no field and comes out as
    // "no@codes".
    plainBarcode->setData(QStringLiteral("no@@codes"));
    auto labeled = std::make_shared<LabeledImage>();
    labeled->setLabel(Variant("@group"));
    auto labeledAgain = std::make_shared<LabeledImage>();
    // Same label as above in capitals, to check that both elements share one cache entry.
    labeledAgain->setLabel(Variant("@GROUP"));
    auto hole = std::make_shared<ImageHole>();
    hole->setAttribute(QStringLiteral("Fill"), Variant::fromI4(2));
    auto fill = std::make_shared<Fill>();
    fill->setColors(0x111111, 0x222222);
    // Only the first colour has a field, so the second must still be 0x222222 after filling.
    fill->setAttribute(QStringLiteral("color1field"), Variant("folder:tint"));
    auto inner = Composite::create();
    auto innerHole = std::make_shared<ImageHole>();
    // This hole sits one composite deeper than the others and is reached only if the walk descends
    // into containers.
    inner->Add(Variant(), QStringLiteral("deep"), frame(1, 1), {}, innerHole);

    page->Add(Variant(), QStringLiteral("text"), frame(4, 1), {}, text);
    page->Add(Variant(), QStringLiteral("code"), frame(4, 1), {}, barcode);
    page->Add(Variant(), QStringLiteral("plain"), frame(4, 1), {}, plainBarcode);
    page->Add(Variant(), QStringLiteral("label"), frame(3, 2), {}, labeled);
    page->Add(Variant(), QStringLiteral("label2"), frame(3, 2), {}, labeledAgain);
    page->Add(Variant(), QStringLiteral("hole"), frame(2, 3), {}, hole);
    page->Add(Variant(), QStringLiteral("fill"), frame(8, 10), {}, fill);
    page->Add(Variant(), QStringLiteral("inner"), frame(2, 2), {}, inner);
    // Counted before filling, to compare with the count afterwards.
    const int items = page->Count();

    // The third argument reaches the source as the argument of each picture request, checked below
    // as 1; the last one leaves holes unturned.
    RenderPageItems(page, source, true, false);

    EXPECT_EQ(text->text(), QStringLiteral("Hello Ann"));
    EXPECT_EQ(barcode->data(), QStringLiteral("S-0042"));
    EXPECT_EQ(plainBarcode->data(), QStringLiteral("no@codes"));
    EXPECT_EQ(labeled->image(), groupPhoto);
    EXPECT_EQ(labeledAgain->image(), groupPhoto);
    // Two labelled elements but one request: the second took its picture from the cache of this
    // fill.
    EXPECT_EQ(countAsked(source, QStringLiteral("picture group")), 1) << "labels differing in case resolve once";
    EXPECT_EQ(hole->image(), photo);
    EXPECT_EQ(innerHole->image(), photo);
    // The first number goes into the lowest byte: 10, 20, 30 are 0x0A, 0x14, 0x1E, which gives
    // 0x1E140A.
    EXPECT_EQ(fill->color1(), 0x1E140Au);
    EXPECT_EQ(fill->color2(), 0x222222u);
    EXPECT_EQ(page->Count(), items) << "elements are found in place, nothing is added";
    // all_of also holds for an empty list, but the count of "picture group" above has already
    // shown that pictures were requested.
    EXPECT_TRUE(std::all_of(source.pictureArgs.begin(), source.pictureArgs.end(), [](int arg) { return arg == 1; }));
    // The hole's own attributes are the context of its picture request.
    bool sawHoleContext = false;
    // One request that carries the name is enough, since labels and other elements ask without the
    // hole's attributes.
    for (const QStringList& names : source.contextNames)
        sawHoleContext = sawHoleContext || names.contains(QStringLiteral("Fill"));
    EXPECT_TRUE(sawHoleContext);
}

TEST(RenderItems, TopLevelElementsAndUnansweredFieldsKeepTheDesign)
{
    FakeInfoSource source;
    const ImagePtr before = picture(1, 1);

    auto hole = std::make_shared<ImageHole>();
    hole->setImage(before);
    // The hole itself is the root here, without a composite around it, and the source has no
    // picture yet, so the hole must keep the one it had.
    RenderPageItems(hole, source, false, true);
    EXPECT_EQ(hole->image(), before);

    // A labeled image is never taken for a plain hole (it would ask for the hole's picture).
    source.pictures = {{QString(), Variant::fromUnknown(picture(2, 2))}};
    auto labeled = std::make_shared<LabeledImage>();
    // No picture is registered under this name, so the look-up fails for both labelled elements of
    // the page.
    labeled->setLabel(Variant("@missing"));
    labeled->setImage(before);
    auto page = Composite::create();
    page->Add(Variant(), QStringLiteral("a"), frame(1, 1), {}, labeled);
    auto second = std::make_shared<LabeledImage>();
    second->setLabel(Variant("@missing"));
    page->Add(Variant(), QStringLiteral("b"), frame(1, 1), {}, second);
    RenderPageItems(page, source, false, true);
    EXPECT_EQ(labeled->image(), before);
    // This element had no picture before, and a failed look-up gives it none; in particular it
    // must not receive the one meant for plain holes.
    EXPECT_EQ(second->image(), nullptr);
    // A miss is not cached: the two elements make four requests together, whereas a remembered
    // miss would spare the second element its own.
    EXPECT_EQ(countAsked(source, QStringLiteral("picture missing")), 4) << "a failed label is asked again each time";

    // A label that is no field token is expanded as a pattern and asked for as it reads then.
    source.answers = {{QStringLiteral("pose"), Variant("2")}};
    const ImagePtr posed = picture(1, 2);
    // The key is the label after expansion: "pose @pose" with the answer "2" reads "pose 2".
    source.pictures.emplace(QStringLiteral("pose 2"), Variant::fromUnknown(posed));
    auto byPattern = std::make_shared<LabeledImage>();
    byPattern->setLabel(Variant("pose @pose"));
    RenderPageItems(byPattern, source, false, false);
    EXPECT_EQ(byPattern->image(), posed);
}

TEST(RenderItems, HolesTurnAQuarterToTheirPicturesOrientation)
{
    // One picture and one hole, with the frame the hole must have after filling. The centre is the
    // same in both frames, so a turn must not move the hole.
    struct Case {
        double imageWidth, imageHeight;
        TVekFrame hole;
        bool rotateHoles;
        TVekFrame expected;
    };
    // When the orientations differ, width and height are swapped and the rotation becomes 0.25 if
    // it was 0 or 0.5, and 0 if it was 0.25 or 0.75. Swap and quarter turn cancel out on the page:
    // 2 × 3 at 0 covers the same area as 3 × 2 at 0.25. Only the stored width and height are
    // compared, so a 2 × 3 hole at 0.25 still counts as portrait although it lies on its side.
    const Case cases[] = {
        {3, 2, frame(2, 3), true, frame(3, 2, 0.25)},          // landscape picture, portrait hole
        {3, 2, frame(2, 3, 0.5), true, frame(3, 2, 0.25)},
        {3, 2, frame(2, 3, 0.25), true, frame(3, 2, 0.0)},     // any other rotation turns back
        {3, 2, frame(2, 3, 0.75), true, frame(3, 2, 0.0)},
        {2, 3, frame(3, 2), true, frame(2, 3, 0.25)},          // portrait picture, landscape hole
        {3, 2, frame(3, 2), true, frame(3, 2)},                // same orientation
        {2, 2, frame(3, 2), true, frame(2, 3, 0.25)},          // a square picture counts as upright
        {2, 2, frame(2, 3), true, frame(2, 3)},
        {3, 2, frame(2, 2), true, frame(2, 2)},                // a square hole never turns
        {3, 2, frame(2, 3), false, frame(2, 3)},               // not asked to
    };
    for (const Case& c : cases) {
        FakeInfoSource source;
        source.pictures = {{QString(), Variant::fromUnknown(picture(c.imageWidth, c.imageHeight))}};
        // Each case gets a page and source of its own, so a frame turned by one case cannot carry
        // over to the next.
        auto page = Composite::create();
        auto hole = std::make_shared<ImageHole>();
        page->Add(Variant(), QStringLiteral("hole"), c.hole, {}, hole);
        RenderPageItems(page, source, false, c.rotateHoles);
        // The turn is stored in the composite's frame for the item, not in the hole, so it is read
        // back through the page by the item's key.
        EXPECT_EQ(page->GetItemFrame(Variant(QStringLiteral("hole"))), c.expected)
            << c.imageWidth << "x" << c.imageHeight << " in " << c.hole.width << "x" << c.hole.height << " @"
            << c.hole.rotation;
    }
}

TEST(RenderItems, FillColourFields)
{
    // The field names set on the fill, the name the source must be asked for first, and both
    // colours expected afterwards. A null field name means that the attribute is not set at all.
    struct Case {
        const char* color1field;
        const char* color2field;
        const char* asked;
        std::uint32_t first, second;
    };
    // Empty parts around colons are dropped, so "tint:" asks for "tint" and "folder::tint" for
    // "folder:tint". Saturation is traced by "256 0 999": it becomes 255, 0, 255 and so 0xFF00FF,
    // instead of wrapping round.
    const Case cases[] = {
        {"folder:tint", nullptr, "folder:tint", 0x030201, 0x0000AA},
        {"tint", nullptr, "tint", 0x060504, 0x0000AA},
        {"tint:", nullptr, "tint", 0x060504, 0x0000AA},
        {"folder::tint", nullptr, "folder:tint", 0x030201, 0x0000AA},
        {nullptr, "tint", "tint", 0x000055, 0x060504},
        {"word", nullptr, "word", 0x000055, 0x0000AA},          // no colour in the answer: kept
        {"big", "tint", "big", 0xFF00FF, 0x060504},              // numbers saturate
        {"missing", nullptr, "missing", 0x000055, 0x0000AA},
    };
    for (const Case& c : cases) {
        FakeInfoSource source;
        // The numbers may follow a /C or stand alone, and may be separated by spaces or commas:
        // "/C 4,5,6" gives 0x060504.
        source.answers = {{QStringLiteral("folder:tint"), Variant("1 2 3")},
                          {QStringLiteral("tint"), Variant("/C 4,5,6")},
                          {QStringLiteral("word"), Variant("blue")},
                          {QStringLiteral("big"), Variant("256 0 999")}};
        auto fill = std::make_shared<Fill>();
        // The starting colours match none of the answers, so a colour that was kept can be told
        // from one that was read.
        fill->setColors(0x000055, 0x0000AA);
        if (c.color1field)
            fill->setAttribute(QStringLiteral("color1field"), Variant(c.color1field));
        if (c.color2field)
            fill->setAttribute(QStringLiteral("color2field"), Variant(c.color2field));
        // An unrelated attribute, and a number rather than a name, must not be taken for a colour
        // field.
        fill->setAttribute(QStringLiteral("other"), Variant::fromI4(3));
        RenderPageItems(fill, source, false, false);
        EXPECT_EQ(fill->color1(), c.first) << c.color1field;
        EXPECT_EQ(fill->color2(), c.second) << c.color1field;
        // front() on an empty list is undefined behaviour, so the test stops here if nothing was
        // asked.
        ASSERT_FALSE(source.asked.empty());
        // Only the first request is compared. In the "big" case both colours have a field, and
        // this shows that the first colour's is asked first.
        EXPECT_EQ(source.asked.front(), QString::fromLatin1(c.asked));
    }
}

TEST(RenderItems, PlacingItemsInRectanglesAndAttributes)
{
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 8.0, 10.0));
    auto hole = std::make_shared<ImageHole>();
    page->Add(Variant(), QStringLiteral("hole"), TVekFrame(VekUnitInch, 2.0, 2.5, 2.0, 3.0, 0.0), {}, hole);

    // The rectangle is 800 × 1000 pixels for 8 × 10 inches, which gives 100 pixels per inch in
    // both directions with the origin at (100, 200).
    const LayoutPtr placed = LayoutItemInRect(page, TVekRect(100, 200, 900, 1200));
    const ParseItemPtr item = placed->findItem(hole.get());
    ASSERT_TRUE(item);
    const TVekFrame pixels = item->pixelFrame();
    // x and y are the centre of the item, not a corner: 2 inches from the left is pixel 300, and
    // 2.5 inches from the top is pixel 450.
    EXPECT_DOUBLE_EQ(pixels.x, 100 + 2.0 * 100);
    EXPECT_DOUBLE_EQ(pixels.y, 200 + 2.5 * 100);
    EXPECT_DOUBLE_EQ(pixels.width, 200.0);
    EXPECT_DOUBLE_EQ(pixels.height, 300.0);

    const LayoutPtr own = LayoutItemInOwnFrame(page);
    // Laid out in its own frame, the page leaves the item's frame as it was added, still in
    // inches.
    EXPECT_EQ(own->findItem(hole.get())->frame(), TVekFrame(VekUnitInch, 2.0, 2.5, 2.0, 3.0, 0.0));

    auto turned = Composite::create();
    // A page whose own size carries a rotation is refused by both layout functions, even by a
    // quarter turn.
    turned->setSize(TVekSize(VekUnitInch, 8.0, 10.0, 0.25));
    EXPECT_THROW(LayoutItemInOwnFrame(turned), IllegalMappingParameter);
    EXPECT_THROW(LayoutItemInRect(turned, TVekRect(0, 0, 10, 10)), IllegalMappingParameter);
    // The two null cases differ: a missing composite throws, while a missing item gives back null.
    EXPECT_THROW(InsertIntoComposite(nullptr, hole), std::exception);
    EXPECT_EQ(InsertIntoComposite(page, nullptr), nullptr);

    hole->setAttribute(QStringLiteral("Usage"), Variant("x"));
    hole->setAttribute(QStringLiteral("fill"), Variant::fromI4(1));
    const ItemAttributes attributes = GetItemAttributes(hole.get());
    // This must be an ASSERT, because the next line dereferences the result of the same look-up.
    ASSERT_NE(attributes.find(QStringLiteral("usage")), nullptr);
    // Attributes are found whatever the case of the name: set as "Usage", found as "usage" and as
    // "USAGE".
    EXPECT_EQ(attributes.find(QStringLiteral("USAGE"))->bstrVal(), QStringLiteral("x"));
    // Exactly the two attributes set above are listed; properties such as the picture do not count
    // as attributes.
    EXPECT_EQ(attributes.values.size(), 2u);
    EXPECT_TRUE(GetItemAttributes(nullptr).empty());
}

// A design's Code 128 barcode of "@id", filled and drawn at 300 dpi, scans as the subject's id
// with zbarimg, a reader that shares nothing with our encoder.
TEST(RenderItems, FilledBarcodeScansAsTheSubjectsId)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    // The reader is an external program; without it the test is skipped rather than failed.
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg is not installed";
    FakeInfoSource source;
    source.answers = {{QStringLiteral("id"), Variant("S-2026/0042")}};

    const double dpi = 300.0;
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 4.5, 1.1));
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setKind(std::int32_t(BarcodeKind::Code128));
    barcode->setData(QStringLiteral("@id"));
    // The barcode is 4 inches wide and centred on a 4.5 inch page, which leaves 0.25 inch, or 75
    // pixels, of white at each end. Code 128 readers need such a quiet zone to find the start and
    // the end of the bars.
    design->Add(Variant(), QStringLiteral("code"), TVekFrame(VekUnitInch, 2.25, 0.55, 4.0, 0.6, 0.0), {}, barcode);
    // The design must be filled before it is drawn; otherwise the bars would encode the field
    // token instead of the id.
    RenderPageItems(design, source, false, false);

    // At 300 dpi this makes 1350 × 330 pixels.
    QImage image(int(4.5 * dpi), int(1.1 * dpi), QImage::Format_RGB32);
    // A new QImage has undefined contents, and the reader needs a light background, so the image
    // is painted white first.
    image.fill(Qt::white);
    const TVekRect rect(0, 0, image.width(), image.height());
    // The centre is half the size, 2.25 and 0.55 inches, so the page's top left corner falls on
    // pixel (0, 0).
    const TVekFrame page(VekUnitInch, 2.25, 0.55, 4.5, 1.1, 0.0);
    TVekMapping mapping(rect);
    mapping.ToPixels(page, rect);
    {
        // The inner block ends the painter before the image is saved, so all drawing has reached
        // the image by then.
        QPainter painter(&image);
        DrawImage(*design, painter, mapping, page, TVekRenderRecord{1, page}, 0);
    }
    // The directory is deleted with this object, so it has to live until the reader has finished
    // with the file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("design.png"));
    ASSERT_TRUE(image.save(path));
    QProcess zbar;
    // --raw prints the decoded text without the name of the barcode type in front, and -q leaves
    // out the statistics, so the output can be compared directly.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    // The reader ends its output with a line break, which trimmed() removes.
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), QStringLiteral("S-2026/0042"));
}

namespace {

// Engine objects that answer several kinds at once, as another engine's classes may: the first
// kind in the fixed order decides what is filled, and the other interfaces are left alone.
class BarcodeHole : public ImageHole, public IBarcode {
public:
    // Only the data is kept, since it alone shows whether this object was filled as a barcode; the
    // other setters drop their value.
    void setData(const QString& data) override { m_data = data; }
    QString data() const override { return m_data; }
    void setKind(std::int32_t) override {}
    std::int32_t kind() const override { return 0; }
    void setCharactersPerInch(std::int16_t) override {}
    std::int16_t charactersPerInch() const override { return 0; }
    void setBarColor(ColorRef) override {}
    ColorRef barColor() const override { return 0; }
    QString encodingError() const override { return {}; }

private:
    QString m_data;
};

// A text, a barcode and a hole at once; its text is a real text object's.
class TextBarcodeHole : public BarcodeHole, public ITextObject {
public:
    // The text methods forward to a real text object, so that filling this object as a text goes
    // through genuine editing and formatting.
    int textLength() const override { return m_text->textLength(); }
    QString text() const override { return m_text->text(); }
    QString characters(int start, int end) const override { return m_text->characters(start, end); }
    void setText(const QString& text) override { m_text->setText(text); }
    void insertText(int position, const QString& text) override { m_text->insertText(position, text); }
    void insertRuns(int position, const QString& text, const std::vector<CharFormat>& formats,
                    const std::vector<FormatSpan>& spans, const std::vector<ParagraphAlignment>& alignments) override
    {
        m_text->insertRuns(position, text, formats, spans, alignments);
    }
    void removeText(int start, int end) override { m_text->removeText(start, end); }
    CharFormat charFormat(int start, int end, std::uint32_t askMask) const override
    {
        return m_text->charFormat(start, end, askMask);
    }
    void setCharFormat(int start, int end, const CharFormat& format) override
    {
        m_text->setCharFormat(start, end, format);
    }
    ParagraphFormat paragraphFormat(int start, int end) const override { return m_text->paragraphFormat(start, end); }
    void setParagraphFormat(int start, int end, const ParagraphFormat& format) override
    {
        m_text->setParagraphFormat(start, end, format);
    }
    std::vector<ParagraphAlignment> paragraphAlignments() const override { return m_text->paragraphAlignments(); }
    void setInsertionFormat(const CharFormat& format) override { m_text->setInsertionFormat(format); }
    void setInsertionState(int state) override { m_text->setInsertionState(state); }
    void setFont(int start, int end, const LogFontRecord& font) override { m_text->setFont(start, end, font); }
    std::vector<TextRun> textRuns() const override { return m_text->textRuns(); }
    RichText richText() const override { return m_text->richText(); }
    void setRichText(const RichText& text) override { m_text->setRichText(text); }

private:
    // Created with the object and never replaced, so the forwarding methods need no null check.
    // Each hole has a text of its own.
    std::shared_ptr<TextObject> m_text = std::make_shared<TextObject>();
};

// A hole that also answers as a fill. Only the two colours are stored, because they show whether
// its colour fields were read; the other fill properties are fixed.
class FillHole : public ImageHole, public IFill {
public:
    float opacity() const override { return 1.0f; }
    void setOpacity(float) override {}
    FillKind kind() const override { return FillKind{}; }
    void setKind(FillKind) override {}
    float angle() const override { return 0.0f; }
    void setAngle(float) override {}
    void setColors(std::uint32_t first, std::uint32_t second) override
    {
        m_first = first;
        m_second = second;
    }
    std::uint32_t color1() const override { return m_first; }
    std::uint32_t color2() const override { return m_second; }

private:
    // These start values differ from the colour in the test's answer, so any change by filling is
    // visible.
    std::uint32_t m_first = 0x000055, m_second = 0x0000AA;
};

} // namespace

TEST(RenderItems, AnObjectOfSeveralKindsIsFilledAsTheFirstOfTextBarcodeLabelHoleFill)
{
    enum class Filled { Text, Barcode, Hole };
    struct Case {
        const char* what;
        // A factory instead of an object, because each case runs twice and needs an unfilled
        // object both times.
        std::function<ImagePtr()> make;
        Filled expected;
    };
    // Each object answers one kind fewer at the front of the order than the one before, so the
    // expected kind moves along with it.
    const Case cases[] = {
        {"text, barcode and hole", [] { return std::make_shared<TextBarcodeHole>(); }, Filled::Text},
        {"barcode and hole", [] { return std::make_shared<BarcodeHole>(); }, Filled::Barcode},
        {"hole and fill", [] { return std::make_shared<FillHole>(); }, Filled::Hole},
    };
    for (const Case& c : cases) {
        // The same rule must hold for an object that is the root itself and for one found inside a
        // composite.
        for (const bool nested : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (nested ? " in a container" : " at the top"));
            FakeInfoSource source;
            source.answers = {{QStringLiteral("id"), Variant("S-7")}, {QStringLiteral("tint"), Variant("1 2 3")}};
            const ImagePtr photo = picture(2, 3);
            source.pictures = {{QString(), Variant::fromUnknown(photo)}};

            const ImagePtr object = c.make();
            // Every interface that could be filled gets a token first; after filling, the one
            // chosen kind must have lost it and the others must still show "@id".
            if (const auto text = std::dynamic_pointer_cast<ITextObject>(object))
                text->setText(QStringLiteral("@id"));
            if (const auto barcode = std::dynamic_pointer_cast<IBarcode>(object))
                barcode->setData(QStringLiteral("@id"));
            // Set on all objects, whether they have a fill or not. If a hole's colours were read,
            // "1 2 3" would turn its first colour into 0x030201.
            object->setAttribute(QStringLiteral("color1field"), Variant("tint"));
            ImagePtr root = object;
            if (nested) {
                auto page = Composite::create();
                // The frame has the shape of the 2 × 3 picture, so although turning is switched on
                // below, this hole has no reason to turn.
                page->Add(Variant(), QStringLiteral("it"), frame(2, 3), {}, object);
                root = page;
            }
            RenderPageItems(root, source, false, true);

            const auto text = std::dynamic_pointer_cast<ITextObject>(object);
            const auto barcode = std::dynamic_pointer_cast<IBarcode>(object);
            const auto hole = std::dynamic_pointer_cast<IImageHole>(object);
            const auto fill = std::dynamic_pointer_cast<IFill>(object);
            if (text) {
                EXPECT_EQ(text->text(), c.expected == Filled::Text ? QStringLiteral("S-7") : QStringLiteral("@id"));
            }
            if (barcode) {
                EXPECT_EQ(barcode->data(),
                          c.expected == Filled::Barcode ? QStringLiteral("S-7") : QStringLiteral("@id"));
            }
            // No null check is needed, since all three classes derive from ImageHole. The hole
            // must stay empty when text or barcode came first.
            EXPECT_EQ(hole->image(), c.expected == Filled::Hole ? photo : nullptr);
            if (fill) {
                EXPECT_EQ(fill->color1(), 0x000055u) << "a hole's fill colours are not read";
            }
        }
    }
}

// The label cache of one fill folds case as Unicode does, beyond ASCII: labels that differ only
// in case share one look-up and one picture; any other difference is a label of its own.
TEST(RenderItems, TheLabelCacheFoldsCaseBeyondAscii)
{
    struct Case {
        const char* first;
        const char* second;
        bool shared;
    };
    // The accented French and the Greek pair need Unicode case folding, as an ASCII comparison
    // would keep them apart. The "klasse" pair shows that accents are not folded away.
    const Case cases[] = {
        {"@group", "@GROUP", true},
        {"@élève", "@ÉLÈVE", true},
        {"@Σοφία", "@ΣΟΦΊΑ", true},
        {"@klasse", "@klassé", false},
        {"@i", "@ı", false}, // the dotless i is a letter of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " / " << c.second);
        // The @ is cut off after decoding, so mid(1) removes one character whatever the byte
        // length of the rest. What remains is the name the source is asked for.
        const QString first = QString::fromUtf8(c.first).mid(1);
        const QString second = QString::fromUtf8(c.second).mid(1);
        const ImagePtr one = picture(1, 2);
        const ImagePtr other = picture(2, 1);
        FakeInfoSource source;
        // When the labels are to share, only the first spelling is registered, so the second
        // element depends on the entry made by the first.
        source.pictures = {{first, Variant::fromUnknown(one)}};
        // Labels that must stay apart get a second picture, so a wrong match would show up as the
        // wrong image and not just as a missing one.
        if (!c.shared)
            source.pictures.emplace(second, Variant::fromUnknown(other));
        auto page = Composite::create();
        auto a = std::make_shared<LabeledImage>();
        a->setLabel(Variant(QString::fromUtf8(c.first)));
        auto b = std::make_shared<LabeledImage>();
        b->setLabel(Variant(QString::fromUtf8(c.second)));
        // The order matters: the element with the first spelling comes first and fills the cache
        // for the other.
        page->Add(Variant(), QStringLiteral("a"), frame(1, 2), {}, a);
        page->Add(Variant(), QStringLiteral("b"), frame(1, 2), {}, b);
        RenderPageItems(page, source, false, false);
        EXPECT_EQ(a->image(), one);
        EXPECT_EQ(b->image(), c.shared ? one : other);
        // The pictures alone would not prove sharing; the number of requests does, one for a
        // shared label and two for separate ones.
        EXPECT_EQ(source.asked.size(), c.shared ? 1u : 2u);
    }
}
