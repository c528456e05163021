// The engine's text, curved text and barcode objects: their interfaces, drawing through the
// engine's entry point, clone and persistence.
#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

using namespace vekImage;
using vekImage::test::Page;

namespace {

QRect inkOf(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QImage drawOnPage(IImage& object, double widthInches, double heightInches, double dpi)
{
    Page page(widthInches, heightInches, dpi);
    QPainter painter(&page.image);
    DrawImage(object, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0);
    painter.end();
    return page.image;
}

template <class T>
std::shared_ptr<T> roundTrip(const T& object)
{
    ByteArrayStream out;
    saveObject(out, &object);
    ByteArrayStream in(out.data());
    auto loaded = std::dynamic_pointer_cast<T>(loadObject(in));
    EXPECT_EQ(in.position(), std::uint64_t(out.data().size()));
    return loaded;
}

std::shared_ptr<TextObject> newText(const QString& content)
{
    auto text = std::make_shared<TextObject>();
    // As the designer makes a new text: the font record and the ratio 0.85.
    text->setFont(0, -1, LogFontRecord{});
    text->setSizeRatio(0.85);
    text->setText(content);
    text->setSize(TVekSize(VekUnitInch, 3.0, 1.0));
    return text;
}

} // namespace

TEST(TextObject, AnswersItsInterfacesAndTheFactoryMakesIt)
{
    registerTypeClasses();
    struct Case {
        QUuid clsid;
        std::vector<QUuid> interfaces;
    };
    const Case cases[] = {
        {clsid::Text, {iid::Text, iid::TextLayout, iid::VerticalAlignment, iid::LayerEffects}},
        {clsid::CurvedText, {iid::CurvedText, iid::CurvedTextFont, iid::LayerEffects}},
        {clsid::Barcode, {iid::Barcode, iid::LayerEffects}},
    };
    for (const auto& c : cases) {
        com::UnknownPtr object;
        ASSERT_EQ(com::ClassFactory::instance().create(c.clsid, &object), S_OK);
        auto image = std::dynamic_pointer_cast<IImage>(object);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->classId(), c.clsid);
        for (const auto& id : c.interfaces)
            EXPECT_TRUE(answersTypeInterface(object.get(), id)) << com::guidToText(id).toStdString();
        EXPECT_FALSE(answersTypeInterface(object.get(), iid::Fill));
    }
    // A text is classified as a text before anything else: it is no barcode.
    EXPECT_FALSE(answersTypeInterface(std::make_shared<TextObject>().get(), iid::Barcode));
}

TEST(TextObject, FontRecordFormatsAndTheirErrors)
{
    auto text = newText(QStringLiteral("Class of 2026"));
    const CharFormat format = text->charFormat(0, -1, CfmAll);
    EXPECT_EQ(format.face, QStringLiteral("Times New Roman"));
    EXPECT_DOUBLE_EQ(format.size, 1.0) << "lfHeight 256 is a size of 1";
    EXPECT_FALSE(format.bold());

    LogFontRecord heavy;
    heavy.faceName = QStringLiteral("Arial");
    heavy.weight = 700;
    heavy.italic = 1;
    heavy.height = -128;
    text->setFont(0, 5, heavy);
    const CharFormat first = text->charFormat(0, 5, CfmAll);
    EXPECT_TRUE(first.bold());
    EXPECT_TRUE(first.italic());
    EXPECT_DOUBLE_EQ(first.size, 0.5);
    EXPECT_FALSE(text->charFormat(0, 13, CfmAll).mask & CfmFace) << "mixed faces";

    vekImage::test::ChangeCounter changes(*text);
    text->setWrap(true);
    text->setFitToFrame(true);
    text->setVerticalAlignment(2);
    text->setVerticalAlignment(2);
    EXPECT_EQ(changes.take(), 3);
    EXPECT_THROW(text->setVerticalAlignment(3), EngineError);
    EXPECT_THROW(text->setScale(0.0), EngineError);
    EXPECT_THROW(text->setSizeRatio(std::numeric_limits<double>::quiet_NaN()), EngineError);
    EXPECT_THROW(text->setParagraphFormat(0, 1, ParagraphFormat{1, ParagraphAlignment(7)}), EngineError);
    EXPECT_THROW(text->fittedSize(QRect()), EngineError);
    EXPECT_EQ(text->verticalAlignment(), VerticalAlignment::Bottom);

    // A bulk insert is one change; a bad alignment refuses it whole.
    const QString before = text->text();
    EXPECT_THROW(text->insertRuns(0, QStringLiteral("x"), {}, {}, {ParagraphAlignment(7)}), EngineError);
    EXPECT_EQ(text->text(), before);
    text->insertRuns(0, QStringLiteral("ab\rc"), {first}, {FormatSpan{2, 0}}, {ParagraphAlignment::Right});
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(text->paragraphFormat(0, 0).alignment, ParagraphAlignment::Right);
    EXPECT_EQ(text->paragraphAlignments(), text->richText().paragraphAlignments());
}

TEST(TextObject, DrawsTheSameLinesAt96And600Dpi)
{
    auto text = newText(QStringLiteral("Portrait day for the whole school, with the names of every pupil"));
    text->setCharFormat(0, -1, [] {
        CharFormat f;
        f.mask = CfmSize;
        f.size = 0.3;
        return f;
    }());
    text->setWrap(true);
    const QStringList lines = text->layoutLines();
    ASSERT_GE(lines.size(), 2);
    QRectF relative[2];
    int i = 0;
    for (const double dpi : {96.0, 600.0}) {
        const QImage image = drawOnPage(*text, 3.0, 1.0, dpi);
        const QRect ink = inkOf(image);
        ASSERT_FALSE(ink.isEmpty()) << dpi;
        relative[i++] = QRectF(ink.x() / dpi, ink.y() / dpi, ink.width() / dpi, ink.height() / dpi);
    }
    // The same lines, so the ink covers the same part of the page in inches.
    EXPECT_NEAR(relative[0].width(), relative[1].width(), 0.05);
    EXPECT_NEAR(relative[0].height(), relative[1].height(), 0.05);
    EXPECT_NEAR(relative[0].left(), relative[1].left(), 0.03);
}

// A text drawn again unchanged draws its kept layout; any change that moves a glyph (the
// characters, a format, an option, the frame's shape) lays it out anew: every draw matches what
// a new object of that state draws. A copy (a page's copy of its design's text) draws with the
// layout the original made of the same text in the same shape.
TEST(TextObject, DrawsAgainWithItsLayoutUntilSomethingChanges)
{
    auto text = newText(QStringLiteral("Pupil 12"));
    const auto fresh = [&](double width, double height, double dpi = 150) {
        const auto copy = std::dynamic_pointer_cast<TextObject>(text->clone());
        EXPECT_EQ(copy->drawnLayoutsMade(), 0); // a copy starts without the layout
        const QImage drawn = drawOnPage(*copy, width, height, dpi);
        EXPECT_EQ(copy->drawnLayoutsMade(), 0) << "the copy lays the text out again";
        return drawn;
    };
    const QImage first = drawOnPage(*text, 2.0, 0.5, 150);
    EXPECT_EQ(drawOnPage(*text, 2.0, 0.5, 150), first);
    EXPECT_EQ(text->drawnLayoutsMade(), 1);
    EXPECT_EQ(first, fresh(2.0, 0.5));

    struct Change {
        const char* name;
        std::function<void()> apply;
        double width, height;
    };
    const Change changes[] = {
        {"characters", [&] { text->setText(QStringLiteral("Pupil 13")); }, 2.0, 0.5},
        {"colour",
         [&] {
             CharFormat f;
             f.mask = CfmColour;
             f.colour = 0x0000FF;
             text->setCharFormat(0, 5, f);
         },
         2.0, 0.5},
        {"size",
         [&] {
             CharFormat f;
             f.mask = CfmSize;
             f.size = 1.5; // taller than the frame: fitting shrinks it
             text->setCharFormat(0, -1, f);
         },
         2.0, 0.5},
        {"fit to the frame", [&] { text->setFitToFrame(true); }, 2.0, 0.5},
        {"the frame's shape", [] {}, 1.0, 0.5},
    };
    int made = text->drawnLayoutsMade();
    QImage before = first;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        const QImage drawn = drawOnPage(*text, change.width, change.height, 150);
        EXPECT_EQ(text->drawnLayoutsMade(), ++made);
        EXPECT_EQ(drawn, fresh(change.width, change.height));
        if (drawn.size() == before.size()) {
            EXPECT_NE(drawn, before);
        }
        before = drawn;
    }
    // The same shape at another resolution keeps the layout.
    EXPECT_EQ(drawOnPage(*text, 1.0, 0.5, 300), fresh(1.0, 0.5, 300));
    EXPECT_EQ(text->drawnLayoutsMade(), made);
}

// Loading the fonts ahead finds the texts inside composites at any depth, lays out one text of
// each set of faces, and leaves the texts as they were: they draw what untouched copies draw.
TEST(TextObject, LoadingTheFontsAheadFindsEachSetOfFacesOnce)
{
    const auto bold = [](std::shared_ptr<TextObject> text) {
        CharFormat f;
        f.mask = CfmBold;
        f.effects = CfeBold;
        text->setCharFormat(0, -1, f);
        return text;
    };
    const auto composite = [](const std::vector<ImagePtr>& items) {
        auto made = Composite::create();
        made->setSize(TVekSize(VekUnitInch, 3.0, 3.0));
        for (const ImagePtr& item : items)
            made->Add(com::Variant(), QString(), TVekFrame(VekUnitInch, 1.5, 1.5, 3.0, 1.0), {}, item);
        return made;
    };
    const auto first = newText(QStringLiteral("Pupil 1"));
    const auto same = newText(QStringLiteral("Pupil 2"));
    const auto strong = bold(newText(QStringLiteral("Pupil 3")));
    const ImagePtr cell = composite({first, composite({same, composite({strong})})});
    struct Case {
        const char* name;
        std::vector<ImagePtr> images;
        int laidOut;
    };
    const Case cases[] = {
        {"nested texts, two sets of faces", {cell}, 2},
        {"the same cell twice", {cell, cell}, 2},
        {"a lone text", {same}, 1},
        {"no text", {composite({}), nullptr}, 0},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadTextFonts(c.images), c.laidOut);
    }
    for (const auto& text : {first, same, strong}) {
        EXPECT_EQ(text->drawnLayoutsMade(), 0);
        const auto copy = std::dynamic_pointer_cast<TextObject>(text->clone());
        EXPECT_EQ(drawOnPage(*text, 2.0, 0.5, 150), drawOnPage(*copy, 2.0, 0.5, 150));
    }
}

TEST(TextObject, EqualisingAsTheCompositePageDoes)
{
    // Every subject's name text fitted into the element's rectangle (height scaled to 100000
    // units), the smallest size given to all of them.
    const QStringList names = {QStringLiteral("Ann"), QStringLiteral("Bartholomew Featherstonehaugh"),
                               QStringLiteral("Lee Chan")};
    std::vector<std::shared_ptr<TextObject>> texts;
    for (const auto& name : names)
        texts.push_back(newText(name));
    const QRect rect(0, 0, 300000, 100000);
    double smallest = std::numeric_limits<double>::max();
    for (const auto& text : texts)
        smallest = std::min(smallest, text->fittedSize(rect));
    EXPECT_NEAR(smallest, texts[1]->fittedSize(rect), 1e-12);
    EXPECT_LT(smallest, 0.5);
    for (const auto& text : texts)
        text->setUniformSize(smallest);
    for (const auto& text : texts) {
        EXPECT_DOUBLE_EQ(text->charFormat(0, -1, CfmSize).size, smallest);
        EXPECT_EQ(text->layoutLines().size(), 1);
    }
    // The same fit on a 96 dpi rectangle of the same proportions.
    EXPECT_NEAR(texts[1]->fittedSize(QRect(0, 0, 288, 96)), smallest, smallest * 1e-6);
}

TEST(TextObject, CloneAndPersistenceKeepEverything)
{
    auto text = newText(QStringLiteral("Line one\rLine two"));
    text->setParagraphFormat(9, 10, ParagraphFormat{1, ParagraphAlignment::Right});
    CharFormat marked;
    marked.mask = CfmFlags | CfmColour;
    marked.flags = CharFlagMark;
    marked.colour = 0x123456;
    text->setCharFormat(3, 4, marked);
    text->setWrap(true);
    text->setVerticalAlignment(1);
    text->setScale(0.75);
    text->setMultiLine(true);
    text->setAttribute(QStringLiteral("usage"), com::Variant(QStringLiteral("1/1")));
    auto shadow = DropShadowSettings::defaults(EffectUnitsMillimetre);
    text->addEffect(createEffect(shadow));
    text->addEffect(createEffect(OutlineSettings::defaults(EffectUnitsInch)));

    auto clone = std::dynamic_pointer_cast<TextObject>(text->clone());
    ASSERT_TRUE(clone);
    clone->setText(QStringLiteral("changed"));
    DropShadowSettings changed = shadow;
    changed.opacity = 0.1f;
    clone->effectItem(0)->setSettings(changed);
    EXPECT_THROW(clone->effectItem(0)->setSettings(OuterGlowSettings()), EngineError);
    EXPECT_EQ(text->text(), QStringLiteral("Line one\rLine two"));
    EXPECT_FLOAT_EQ(std::get<DropShadowSettings>(text->effectItem(0)->settings()).opacity, 0.5f)
        << "the clone has its own effects";

    auto loaded = roundTrip(*text);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->richText(), text->richText());
    EXPECT_EQ(loaded->charFormat(3, 4, CfmAll).flags, CharFlagMark);
    EXPECT_EQ(loaded->paragraphFormat(9, 10).alignment, ParagraphAlignment::Right);
    EXPECT_TRUE(loaded->wrap());
    EXPECT_EQ(loaded->verticalAlignment(), VerticalAlignment::Middle);
    EXPECT_DOUBLE_EQ(loaded->scale(), 0.75);
    EXPECT_DOUBLE_EQ(loaded->sizeRatio(), 0.85);
    EXPECT_TRUE(loaded->multiLine());
    ASSERT_EQ(loaded->effectCount(), 2);
    EXPECT_EQ(loaded->effectItem(0)->effectKind(), EffectKind::DropShadow);
    EXPECT_TRUE(std::get<DropShadowSettings>(loaded->effectItem(0)->settings()) == shadow);
    EXPECT_EQ(loaded->attribute(QStringLiteral("USAGE")).toString(), QStringLiteral("1/1"));
}

TEST(TextObject, EffectsDrawAroundTheText)
{
    auto text = newText(QStringLiteral("Shadow"));
    text->setSize(TVekSize(VekUnitInch, 2.0, 1.0));
    const QImage plain = drawOnPage(*text, 2.0, 1.0, 150);
    DropShadowSettings shadow = DropShadowSettings::defaults(EffectUnitsInch);
    shadow.colour = 0x0000FF;
    shadow.opacity = 1.0f;
    shadow.size = 0.0f;
    shadow.distance = 0.05f;
    text->addEffect(createEffect(shadow));
    const QImage shaded = drawOnPage(*text, 2.0, 1.0, 150);
    int red = 0;
    for (int y = 0; y < shaded.height(); ++y)
        for (int x = 0; x < shaded.width(); ++x)
            red += qRed(shaded.pixel(x, y)) > 200 && qGreen(shaded.pixel(x, y)) < 60;
    EXPECT_GT(red, 200) << "the red shadow shows beside the text";
    EXPECT_EQ(inkOf(plain).topLeft(), inkOf(shaded).topLeft()) << "the text stays where it was";
}

TEST(TextObject, EffectsOfAHugeFrameOnlyTouchTheDevice)
{
    // A frame of 300 x 300 inches at 300 dpi would need a layer of 8 gigabytes: only the part
    // that can reach the 2 x 1 inch device is drawn.
    auto text = newText(QStringLiteral("Huge"));
    text->addEffect(createEffect(OuterGlowSettings::defaults(EffectUnitsInch)));
    Page page(2.0, 1.0, 300);
    QPainter painter(&page.image);
    DrawContext context{&painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0,
                        &IdentityColourCallback::instance()};
    text->draw(context, TVekFrame(VekUnitInch, 1.0, 0.5, 300.0, 300.0));
    painter.end();
    EXPECT_FALSE(inkOf(page.image).isEmpty());
}

TEST(CurvedText, EditsThroughItsTextAndDrawsAlongTheArc)
{
    auto curved = std::make_shared<CurvedText>();
    curved->setFont(0, -1, LogFontRecord{});
    curved->setSize(TVekSize(VekUnitInch, 3.0, 1.5));
    auto editor = newText(QStringLiteral("SPRING 2026"));
    curved->setTextFrom(*editor);
    EXPECT_EQ(curved->textObject()->text(), QStringLiteral("SPRING 2026"));
    curved->textObject()->setText(QStringLiteral("SUMMER CAMP 2026"));
    curved->setKerning(-0.5);
    EXPECT_DOUBLE_EQ(curved->kerning(), 0.0) << "negative kerning is taken as none";
    curved->setKerning(0.1);
    EXPECT_THROW(curved->setScale(-1.0), EngineError);

    const QImage image = drawOnPage(*curved, 3.0, 1.5, 100);
    const QRect ink = inkOf(image);
    ASSERT_FALSE(ink.isEmpty());
    // Letters at the ends of the arc stand lower than the one at its top.
    auto topOfColumn = [&](int x0, int x1) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (qGray(image.pixel(x, y)) < 160)
                    return y;
        return image.height();
    };
    const int left = topOfColumn(ink.left(), ink.left() + 15);
    const int middle = topOfColumn(ink.center().x() - 10, ink.center().x() + 10);
    EXPECT_GT(left, middle + 10);

    auto clone = std::dynamic_pointer_cast<CurvedText>(curved->clone());
    clone->textObject()->setText(QStringLiteral("other"));
    EXPECT_EQ(curved->textObject()->text(), QStringLiteral("SUMMER CAMP 2026")) << "the clone has its own text";
    auto loaded = roundTrip(*curved);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->textObject()->richText(), curved->textObject()->richText());
    EXPECT_DOUBLE_EQ(loaded->kerning(), 0.1);
}

TEST(BarcodeObject, PropertiesDrawingAndErrors)
{
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setKind(3);
    barcode->setData(QStringLiteral("0012345678"));
    barcode->setCharactersPerInch(8);
    barcode->setBarColor(0xFF000000);
    EXPECT_EQ(barcode->barColor(), 0u);
    EXPECT_THROW(barcode->setKind(5), EngineError);
    EXPECT_EQ(barcode->kind(), 3);
    EXPECT_TRUE(barcode->encodingError().isEmpty());
    barcode->setSize(TVekSize(VekUnitInch, 2.5, 0.6));
    const QImage image = drawOnPage(*barcode, 2.5, 0.6, 300);
    const QRect ink = inkOf(image);
    EXPECT_EQ(ink.top(), 0);
    EXPECT_EQ(ink.bottom(), image.height() - 1);

    // Data filled from a field that the symbology cannot carry: an error mark, not bars.
    barcode->setData(QStringLiteral("12-AB"));
    EXPECT_FALSE(barcode->encodingError().isEmpty());
    const QImage marked = drawOnPage(*barcode, 2.5, 0.6, 300);
    EXPECT_GT(qRed(marked.pixel(1, 1)), 150);
    EXPECT_LT(qGreen(marked.pixel(1, 1)), 80);

    auto loaded = roundTrip(*barcode);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->data(), QStringLiteral("12-AB"));
    EXPECT_EQ(loaded->kind(), 3);
    EXPECT_EQ(loaded->charactersPerInch(), 8);
}

TEST(BarcodeObject, ZbarReadsItThroughTheEngineAtEveryResolution)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setKind(int(BarcodeKind::Code128));
    barcode->setData(QStringLiteral("SUBJ-000482"));
    barcode->setCharactersPerInch(12);
    barcode->setSize(TVekSize(VekUnitInch, 2.0, 0.5));
    for (const double dpi : {150.0, 300.0, 600.0}) {
        // The barcode in the middle of a page, with white around it for the quiet zones.
        Page page(3.0, 1.0, dpi);
        QPainter painter(&page.image);
        DrawContext context{&painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0,
                            &IdentityColourCallback::instance()};
        barcode->draw(context, TVekFrame(VekUnitInch, 1.5, 0.5, 2.0, 0.5));
        painter.end();
        const QString path = dir.filePath(QStringLiteral("object%1.png").arg(int(dpi)));
        ASSERT_TRUE(page.image.save(path));
        QProcess zbar;
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        ASSERT_TRUE(zbar.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), QStringLiteral("SUBJ-000482")) << dpi;
    }
}

TEST(TypeObjects, DamagedStreamsRaiseEngineErrors)
{
    std::vector<ImagePtr> objects = {newText(QStringLiteral("abc\rdef")), std::make_shared<CurvedText>(),
                                     std::make_shared<BarcodeObject>()};
    for (const auto& object : objects) {
        std::dynamic_pointer_cast<ILayerEffects>(object)->addEffect(createEffect(BevelEmbossSettings()));
        ByteArrayStream out;
        saveObject(out, object.get());
        const QByteArray bytes = out.data();
        for (int cut = 1; cut < bytes.size(); cut += std::max(1, int(bytes.size()) / 40)) {
            ByteArrayStream in(bytes.left(cut));
            EXPECT_THROW(loadObject(in), EngineError) << cut;
        }
        for (int flip = 0; flip < bytes.size(); flip += 7) {
            QByteArray damaged = bytes;
            damaged[flip] = char(damaged[flip] ^ 0x5A);
            ByteArrayStream in(damaged);
            try {
                (void)loadObject(in);
            } catch (const std::exception&) {
            }
        }
    }
}

// The layouts the application's thread keeps for texts drawn again hold no more than their bound
// in bytes, however many overlong texts are drawn, and none once let go of (a print's end).
TEST(TextObject, TheLayoutsKeptForTextsDrawnAgainStayWithinTheirBound)
{
    forgetTextLayouts();
    const QString word = QStringLiteral("Annabel Lee-Oberhauser ");
    // Fitted to a frame of 2,700 x 150 pixels at two pixels to the em, each keeps some 13,500
    // characters and lays out thousands: 32 of them would hold some 16 MB.
    for (int i = 0; i < 32; ++i) {
        auto text = newText(QString::number(i) + word.repeated(12'000));
        text->setSize(TVekSize(VekUnitInch, 9.0, 0.5));
        text->setFitToFrame(true);
        drawOnPage(*text, 9.0, 0.5, 300);
    }
    const KeptTextLayouts kept = keptTextLayouts();
    EXPECT_GT(kept.count, 0u);
    EXPECT_LE(kept.bytes, kKeptTextLayoutBytes) << kept.count;
    // A caption is still kept beside them: its copy on the next page draws with its layout.
    auto caption = newText(QStringLiteral("Pupil 12"));
    drawOnPage(*caption, 3.0, 1.0, 300);
    const auto copy = std::dynamic_pointer_cast<TextObject>(caption->clone());
    drawOnPage(*copy, 3.0, 1.0, 300);
    EXPECT_EQ(copy->drawnLayoutsMade(), 0);
    forgetTextLayouts();
    EXPECT_EQ(keptTextLayouts().count, 0u);
    EXPECT_EQ(keptTextLayouts().bytes, 0u);
}

// A print at its end keeps the layouts of its captions for the next print, and lets go of what
// overlong texts pushed past what is kept between prints, theirs first.
TEST(TextObject, TrimmedLayoutsKeepTheCaptionsAndLetGoOfTheOverlongTexts)
{
    forgetTextLayouts();
    std::vector<std::shared_ptr<TextObject>> captions;
    for (int i = 0; i < 60; ++i) {
        captions.push_back(newText(QStringLiteral("Pupil %1 Lee-Oberhauser").arg(i)));
        drawOnPage(*captions.back(), 3.0, 1.0, 300);
    }
    const KeptTextLayouts ordinary = keptTextLayouts();
    ASSERT_EQ(ordinary.count, captions.size());
    trimTextLayouts();
    EXPECT_EQ(keptTextLayouts().count, ordinary.count) << "what fits is kept";
    // Overlong names drawn after the captions, till they hold more than is kept between prints.
    const QString word = QStringLiteral("Annabel Lee-Oberhauser ");
    for (int i = 0; i < 32 && keptTextLayouts().bytes <= kTextLayoutBytesBetweenPrints; ++i) {
        auto name = newText(QString::number(i) + word.repeated(12'000));
        name->setSize(TVekSize(VekUnitInch, 9.0, 0.5));
        name->setFitToFrame(true);
        drawOnPage(*name, 9.0, 0.5, 300);
    }
    ASSERT_GT(keptTextLayouts().bytes, kTextLayoutBytesBetweenPrints);
    trimTextLayouts();
    const KeptTextLayouts trimmed = keptTextLayouts();
    EXPECT_LE(trimmed.bytes, kTextLayoutBytesBetweenPrints);
    // The next print's captions are new objects of the same texts: none is laid out again.
    for (const auto& caption : captions) {
        const auto copy = std::dynamic_pointer_cast<TextObject>(caption->clone());
        drawOnPage(*copy, 3.0, 1.0, 300);
        EXPECT_EQ(copy->drawnLayoutsMade(), 0);
    }
    EXPECT_EQ(keptTextLayouts().made, trimmed.made);
    forgetTextLayouts();
}
