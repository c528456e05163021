// Pack layouts and plates readied for filling: sizes in every length unit, cut marks, the shared
// holes each plain hole shows, the quarter-turn rule, and the plate versions by orientation.
#include "PackFixtures.h"

#include "pages/PackLayout.h"
#include "pages/Plate.h"
#include "platform/com/HResult.h"

#include <gtest/gtest.h>

using namespace vekImage;
using namespace pagestest;
using com::Variant;

namespace {

// The description differs on purpose from the one the design is registered with, which is the bare
// name, so these records find their layout only while the lookup goes by name.
PackRecord packNamed(const QString& name)
{
    PackRecord pack;
    pack.name = name;
    pack.description = name + QStringLiteral(" pack");
    return pack;
}

// Every other field, the path included, keeps its default, so a plate made here is found by its
// name or not at all.
PlateRecord plateNamed(const QString& name)
{
    PlateRecord plate;
    plate.name = name;
    plate.description = name + QStringLiteral(" plate");
    return plate;
}

} // namespace

// A turn swaps width and height and adds a quarter to the rotation, which counts in whole turns. A
// 2 × 3 hole becomes 3 × 2 at 0.25 and so covers the same area of the sheet as before, while the
// picture in it lies along its longer side.
TEST(PackLayout, HolesTurnAQuarterOnlyWhenTheirShapeDisagreesWithThePicture)
{
    // Orientation is read from the frame's own width and height, whatever its rotation: 2 × 3 at
    // 0.25 lies on its side on the sheet, yet counts as portrait and stays as it is for a portrait
    // picture.
    struct Case {
        double width, height, rotation;
        bool wantLandscape;
        double expectWidth, expectHeight, expectRotation;
    } cases[] = {
        {2, 2, 0.0, true, 2, 2, 0.0},                                    // a square hole is never turned
        {2, 2, 0.5, false, 2, 2, 0.5},  {2, 3, 0.0, true, 3, 2, 0.25},   // portrait hole, landscape picture
        {2, 3, 0.75, true, 3, 2, 0.0},                                   // the sum wraps at one turn
        {2, 3, 0.5, true, 3, 2, 0.75},  {3, 2, 0.25, false, 2, 3, 0.5},  // landscape hole, portrait picture
        {3, 2, 0.8, false, 2, 3, 0.05}, {2, 3, 0.25, false, 2, 3, 0.25}, // the orientations agree: left alone
        {3, 2, 0.0, true, 3, 2, 0.0},
    };
    for (const Case& c : cases) {
        const TVekFrame turned = TurnFrameToOrientation(inches(1, 1, c.width, c.height, c.rotation), c.wantLandscape);
        EXPECT_EQ(turned.width, c.expectWidth) << c.width << "x" << c.height << " @" << c.rotation;
        EXPECT_EQ(turned.height, c.expectHeight) << c.width << "x" << c.height << " @" << c.rotation;
        // The sides are only swapped and can be compared exactly, but the rotation is a sum: 0.8 +
        // 0.25 less one turn is 0.05 only to within rounding.
        EXPECT_NEAR(turned.rotation, c.expectRotation, 1e-12) << c.width << "x" << c.height << " @" << c.rotation;
        // Position and units must survive the turn; a frame that moved would put the picture off
        // its place on the sheet.
        EXPECT_EQ(turned.x, 1.0);
        EXPECT_EQ(turned.units, VekUnitInch);
    }
}

// Rendering copies the layout, adds two shared holes to the copy and makes each plain hole's
// source one of them. The caller then fills the whole pack by setting an image on the shared
// holes. Orientation comes in as flags, so the turning is done before any picture is set.
TEST(PackLayout, PlainHolesShowTheSharedHoleTheirFillChoosesTurnedToItsPicture)
{
    DesignRegistration designs;
    auto layout = sheet(8, 10);
    // No "fill" at all, 0 and 2 must all lead to the main picture; only the holes with 1 show the
    // bare one.
    const auto plain = addHole(*layout, QStringLiteral("plain"), inches(2, 2, 2, 3));
    // Starts at 0.75 so that its quarter turn wraps: 0.75 + 0.25 comes back as 0.0, not 1.0.
    const auto zero = addHole(*layout, QStringLiteral("zero"), inches(2, 6, 2, 3, 0.75), 0);
    const auto bare = addHole(*layout, QStringLiteral("bare"), inches(6, 2, 3, 2), 1);
    const auto two = addHole(*layout, QStringLiteral("two"), inches(6, 6, 2, 3), 2);
    const auto square = addHole(*layout, QStringLiteral("square"), inches(6, 9, 1, 1), 1);
    // A labeled image can also be reached as an image hole, so the linking has to leave it out
    // expressly. Its 1 × 2 frame is portrait against a landscape main picture, so a wrongful turn
    // would show as a width of 2.
    auto labeled = std::make_shared<LabeledImage>();
    labeled->setLabel(Variant("@logo"));
    layout->Add(Variant(), QStringLiteral("logo"), inches(1, 9, 1, 2), {}, labeled);
    auto inner = Composite::create();
    inner->setSize(TVekSize(VekUnitInch, 4, 4, 0));
    // Portrait like the bare picture it shows, so this hole tests linking inside a nested
    // composite without a turn.
    const auto nested = addHole(*inner, QStringLiteral("nested"), inches(2, 2, 2, 3), 1);
    layout->Add(Variant(), QStringLiteral("inner"), inches(4, 5, 4, 4), {}, inner);
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackLayoutTestA"))->single = layout;

    // The main picture (a plate, say) is landscape, the bare subject picture portrait.
    const CompositePtr instance = RenderPackLayout(packNamed(QStringLiteral("PackLayoutTestA")), true, false, false);
    ASSERT_TRUE(instance);
    EXPECT_NE(instance.get(), static_cast<IComposite*>(layout.get())) << "each call makes its own instance";
    // The shared holes are found in the instance under these two names, "default" for the main
    // picture and "bitmap" for the bare one; code that fills a pack depends on both.
    const auto sharedMain = std::dynamic_pointer_cast<IImageHole>(instance->GetNamedObject(QStringLiteral("default")));
    const auto sharedBare = std::dynamic_pointer_cast<IImageHole>(instance->GetNamedObject(QStringLiteral("bitmap")));
    ASSERT_TRUE(sharedMain);
    ASSERT_TRUE(sharedBare);
    EXPECT_NE(sharedMain, sharedBare);

    // Traced for "bare": fill 1 picks the portrait picture, the 3 × 2 hole is landscape, so it
    // becomes 2 × 3 at 0.25. "square" shows the same picture but keeps its frame, having no
    // orientation to disagree. The y values here are not compared.
    struct Expect {
        const char* name;
        bool showsBare;
        TVekFrame frame;
    } expects[] = {
        {"plain", false, inches(2, 2, 3, 2, 0.25)}, {"zero", false, inches(2, 6, 3, 2, 0.0)},
        {"bare", true, inches(6, 2, 2, 3, 0.25)},   {"two", false, inches(6, 6, 3, 2, 0.25)},
        {"square", true, inches(6, 9, 1, 1)},
    };
    for (const Expect& e : expects) {
        const QString name = QLatin1String(e.name);
        const auto hole = std::dynamic_pointer_cast<IImageHole>(instance->GetItem(Variant(name)));
        ASSERT_TRUE(hole) << e.name;
        // Compares pointers: each hole must refer to the very shared hole, since an equal copy
        // would not follow an image set later.
        EXPECT_EQ(hole->source(), e.showsBare ? sharedBare : sharedMain) << e.name;
        const TVekFrame frame = instance->GetItemFrame(Variant(name));
        EXPECT_EQ(frame.width, e.frame.width) << e.name;
        EXPECT_EQ(frame.height, e.frame.height) << e.name;
        EXPECT_DOUBLE_EQ(frame.rotation, e.frame.rotation) << e.name;
        EXPECT_EQ(frame.x, e.frame.x) << e.name;
    }
    const auto logo = std::dynamic_pointer_cast<ILabeledImage>(instance->GetItem(Variant(QStringLiteral("logo"))));
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->source(), nullptr) << "labeled images are neither linked";
    EXPECT_EQ(instance->GetItemFrame(Variant(QStringLiteral("logo"))).width, 1.0) << "nor turned";
    const auto innerCopy = std::dynamic_pointer_cast<IComposite>(instance->GetItem(Variant(QStringLiteral("inner"))));
    ASSERT_TRUE(innerCopy);
    const auto nestedCopy =
        std::dynamic_pointer_cast<IImageHole>(innerCopy->GetItem(Variant(QStringLiteral("nested"))));
    EXPECT_EQ(nestedCopy->source(), sharedBare) << "holes of nested composites are linked too";
    EXPECT_EQ(innerCopy->GetItemFrame(Variant(QStringLiteral("nested"))).width, 2.0) << "bare picture is portrait";

    // What the shared holes show is what the holes draw.
    const ImagePtr photo = shapedPicture(3, 2);
    // Set after the linking, and on the shared hole alone; "plain" must pick it up through its
    // source.
    sharedMain->setImage(photo);
    EXPECT_EQ(
        std::dynamic_pointer_cast<IImageHole>(instance->GetItem(Variant(QStringLiteral("plain"))))->effectiveImage(),
        photo);
    // The design itself is untouched.
    EXPECT_EQ(plain->source(), nullptr);
    // The copy of this hole stands at 0.25. If rendering turned the registered layout itself, the
    // next render would start from frames already changed.
    EXPECT_EQ(layout->GetItemFrame(Variant(QStringLiteral("plain"))).rotation, 0.0);
    (void)zero, (void)bare, (void)two, (void)square, (void)nested;

    EXPECT_EQ(RenderPackLayout(packNamed(QStringLiteral("PackLayoutTestMissing")), false, false, false), nullptr);

    // A "fill" that is no number is the engine's conversion error, not a silent default.
    layout->GetItem(Variant(QStringLiteral("two")))->setAttribute(QStringLiteral("fill"), Variant("two"));
    // The bad value went into the registered layout, which every later render of this name copies,
    // so this check has to stay last in the test.
    EXPECT_THROW(RenderPackLayout(packNamed(QStringLiteral("PackLayoutTestA")), true, false, false), ComError);
}

// The layout's size is given in inches whatever units it was made in: 15120 twips at 1440 to the
// inch are 10.5. Relative units and pixels have no fixed length and give 0 × 0.
TEST(PackLayout, SizesConvertExactlyFromEveryLengthUnit)
{
    DesignRegistration designs;
    struct Case {
        const char* name;
        std::int32_t units;
        double width, height;
        double expectWidth, expectHeight;
    } cases[] = {
        {"PackSizeInch", VekUnitInch, 8, 10, 8, 10},
        // Cut to whole millimetres this was 5.0 × 7.007874: a page printed 0.3 % short.
        {"PackSizeMm", VekUnitMillimetre, 127, 178.6, 5.0, 178.6 / 25.4},
        {"PackSizeA4", VekUnitMillimetre, 210.9, 297, 210.9 / 25.4, 297 / 25.4},
        {"PackSizeInchInMm", VekUnitMillimetre, 25.4, 25.9, 1.0, 25.9 / 25.4},
        {"PackSizeTwips", VekUnitTwips, 1440 * 8, 1440 * 10.5, 8, 10.5},
        {"PackSizeRelative", VekUnitRelative, 1, 1, 0, 0},
        {"PackSizePixels", VekUnitPixel, 800, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        auto layout = sheet(1, 1);
        // The helper makes sheets in inches only, so the size is set again here in the unit under
        // test.
        layout->setSize(TVekSize(c.units, c.width, c.height, 0));
        designs.add(GetPackLayoutDesigns(), QLatin1String(c.name))->single = layout;
        const PackLayoutSize size = GetPackLayoutSize(packNamed(QLatin1String(c.name)));
        EXPECT_DOUBLE_EQ(size.width, c.expectWidth) << c.name;
        EXPECT_DOUBLE_EQ(size.height, c.expectHeight) << c.name;
    }
    // 210.9 mm comes back as 210.9 mm.
    const PackLayoutSize a4 = GetPackLayoutSize(packNamed(QStringLiteral("PackSizeA4")));
    EXPECT_NEAR(ConvertLengthUnits(a4.width, VekUnitInch, VekUnitMillimetre), 210.9, 1e-9);

    const PackLayoutSize missing = GetPackLayoutSize(packNamed(QStringLiteral("PackSizeMissing")));
    EXPECT_EQ(missing.width, 0.0);
    EXPECT_EQ(missing.height, 0.0);
    // A design that cannot give its composite is no size, not a failure.
    designs.add(GetPackLayoutDesigns(), QStringLiteral("PackSizeBroken"));
    // This design was registered but given no composite, so it hands out a null image. Callers see
    // the same zero size as for an unknown name and cannot tell the two apart.
    const PackLayoutSize broken = GetPackLayoutSize(packNamed(QStringLiteral("PackSizeBroken")));
    EXPECT_EQ(broken.width, 0.0);
}

// The marks come back by reference, either the design's own or one shared default.
TEST(PackLayout, CutMarksAreTheLayoutsOrTheDefaults)
{
    DesignRegistration designs;
    auto design = designs.add(GetPackLayoutDesigns(), QStringLiteral("PackMarks"));
    design->single = sheet(8, 10);
    design->marks.setMarks({CutMark{5.0, true, false}});
    EXPECT_EQ(GetPackLayoutCutMarks(packNamed(QStringLiteral("PackMarks"))), design->marks);
    EXPECT_EQ(GetPackLayoutCutMarks(packNamed(QStringLiteral("PackMarksMissing"))), CCutMarks());
    // Two different unknown names must yield the same address: the default has to outlive the
    // call, and a record built afresh for each call could not be returned by reference.
    EXPECT_EQ(&GetPackLayoutCutMarks(packNamed(QStringLiteral("PackMarksMissing"))),
              &GetPackLayoutCutMarks(packNamed(QStringLiteral("PackMarksOther"))))
        << "one default record";
}

// The landscape flag picks the first version, otherwise the second is used. Both versions link
// their plain holes to one shared hole named "image".
TEST(Plate, PlainHolesShowTheSharedImageInTheVersionOfThePicturesOrientation)
{
    DesignRegistration designs;
    auto horizontal = sheet(6, 4);
    // The hole's shape is opposite to its version's in both plates, 2 × 3 here and 3 × 2 in the
    // vertical one, so the pack layout's turning rule would change either frame. The "fill" is set
    // on this one only, and both must still link alike.
    addHole(*horizontal, QStringLiteral("photo"), inches(3, 2, 2, 3), 1);
    auto labeled = std::make_shared<LabeledImage>();
    labeled->setLabel(Variant("@crest"));
    horizontal->Add(Variant(), QStringLiteral("crest"), inches(5, 1, 1, 1), {}, labeled);
    auto vertical = sheet(4, 6);
    addHole(*vertical, QStringLiteral("photo"), inches(2, 3, 3, 2));
    auto design = designs.add(GetPackPlateDesigns(), QStringLiteral("PlateTest"));
    design->first = horizontal;
    design->second = vertical;

    for (const bool landscape : {true, false}) {
        const CompositePtr instance = RenderPlate(plateNamed(QStringLiteral("PlateTest")), landscape, false);
        ASSERT_TRUE(instance);
        // The width tells which version came back: 6 for the horizontal sheet, 4 for the vertical.
        EXPECT_EQ(instance->size().width, landscape ? 6.0 : 4.0);
        const auto shared = std::dynamic_pointer_cast<IImageHole>(instance->GetNamedObject(QStringLiteral("image")));
        ASSERT_TRUE(shared);
        const auto photo = std::dynamic_pointer_cast<IImageHole>(instance->GetItem(Variant(QStringLiteral("photo"))));
        EXPECT_EQ(photo->source(), shared);
        const TVekFrame frame = instance->GetItemFrame(Variant(QStringLiteral("photo")));
        EXPECT_EQ(frame.width, landscape ? 2.0 : 3.0) << "plates turn no hole, whatever the picture";
        EXPECT_EQ(frame.rotation, 0.0);
        // Only the horizontal version holds a crest.
        if (landscape) {
            const auto crest =
                std::dynamic_pointer_cast<IImageHole>(instance->GetItem(Variant(QStringLiteral("crest"))));
            EXPECT_EQ(crest->source(), nullptr) << "a labeled image is not linked";
        }
    }

    // Path and description are filled in to show that neither can stand in for the name.
    PlateRecord unnamed = plateNamed(QString());
    unnamed.path = QStringLiteral("/designs/PlateTest.des");
    unnamed.description = QStringLiteral("described");
    EXPECT_TRUE(unnamed.IsEmpty()) << "a plate without a name is no plate, whatever it describes";
    EXPECT_EQ(RenderPlate(unnamed, false, false), nullptr);
    EXPECT_FALSE(plateNamed(QStringLiteral("PlateTest")).IsEmpty());
    // A name nobody registered gives null as well, so callers must check the result even for a
    // plate that is not empty.
    EXPECT_EQ(RenderPlate(plateNamed(QStringLiteral("PlateMissing")), false, false), nullptr);
}
