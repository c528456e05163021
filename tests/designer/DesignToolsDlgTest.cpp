/*
 * Types into the tools bar as a user would and checks what reaches the design. A fixture puts one
 * object into a design, shows it in the bar and counts refusals and the begin and end calls around
 * a change. Apply turns the typed fields into a new item frame, which the tests read back from the
 * design and not from the bar. Frames store the centre, while the bar shows the left and top
 * edges, so a new width also moves the stored x. Nudge distances bypass Apply and go to the shared
 * designer settings.
 */
#include "designer/DesignToolsDlg.h"

#include "controls/MenuListCtl.h"
#include "controls/SliderButton.h"
#include "designer/DesignerSettings.h"
#include "imaging/model/Fill.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vekImage;
using com::Variant;

namespace {

// The callbacks capture the fixture's address, so it has to stay where it was built for as long as
// the bar is used.
struct ToolsBarFixture {
    std::shared_ptr<Composite> design = Composite::create();
    ImagePtr object = std::make_shared<Fill>();
    CDesignToolsDlg bar;
    QStringList refusals;
    int begins = 0;
    int ends = 0;

    // The object must be in the design before ShowObject, because the bar fills its fields from
    // the item's frame. The callbacks are in place by then too.
    explicit ToolsBarFixture(const TVekFrame& frame)
    {
        design->setSize(TVekSize(VekUnitInch, 10.0, 8.0, 0.0));
        design->Add(Variant(), QString(), frame, ContentPlacement::at(frame), object);
        bar.onError = [this](const QString& text) { refusals << text; };
        bar.onMultipleBegin = [this] { ++begins; };
        bar.onMultipleEnd = [this] { ++ends; };
        bar.ShowObject(design, object);
    }

    TVekFrame frame() const { return design->GetItemFrame(Variant(0)); }

    // Sends real key presses because setText would not emit textEdited, the signal that tells
    // typing from a change made by code. An empty text sends only the Delete and leaves the field
    // empty.
    static void retype(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    // The signal is emitted by hand so that the bar handles the new selection as if the user had
    // made it.
    void switchUnits(int units)
    {
        bar.unitsList()->SetCurSel(units);
        Q_EMIT bar.unitsList()->selectionChanged();
    }
};

} // namespace

TEST(DesignToolsDlg, FieldFormats)
{
    // The value is already in the unit shown; formatting only rounds it and does not convert.
    struct LengthRow {
        double value;
        int units;
        const char* text;
    };
    // Inches and abstract units get two decimals, millimetres one, and the unit number 5 none, so
    // 12.7 becomes 13. A negative value that rounds to zero loses its sign.
    const LengthRow lengths[] = {
        {1.005, CDesignToolsDlg::UnitsInch, "1.00"},   // binary 1.005 is below the half
        {2.345678, CDesignToolsDlg::UnitsAbstract, "2.35"},
        {25.44, CDesignToolsDlg::UnitsMillimetre, "25.4"},
        {-0.001, CDesignToolsDlg::UnitsInch, "0.00"},   // never "-0.00"
        {-0.04, CDesignToolsDlg::UnitsMillimetre, "0.0"},
        {-1.25, CDesignToolsDlg::UnitsInch, "-1.25"},
        {12.7, 5, "13"},
    };
    for (const LengthRow& row : lengths)
        EXPECT_EQ(CDesignToolsDlg::FormatLength(row.value, row.units), QString::fromLatin1(row.text)) << row.value;

    struct AngleRow {
        double turns;
        int degrees;
    };
    // Angles run from -180 up to 179, so half a turn shows as -180, and 1.25 turns wraps to 90.
    // The result is rounded to whole degrees with halves going away from zero: 1/720 of a turn is
    // 0.5 degrees and shows 1, its negative shows -1. 0.9986 turns is 359.496 degrees, or -0.504
    // after wrapping, and shows -1.
    const AngleRow angles[] = {
        {0.0, 0}, {0.25, 90}, {0.5, -180}, {0.75, -90}, {-0.125, -45}, {0.125, 45},
        {-0.25, -90}, {0.9986, -1}, {0.4986, 179}, {1.25, 90}, {-1.0 / 720.0, -1}, {1.0 / 720.0, 1},
    };
    for (const AngleRow& row : angles)
        EXPECT_EQ(CDesignToolsDlg::TurnsToShownDegrees(row.turns), row.degrees) << row.turns;
}

// A width or height that is no positive number never reaches the design.
TEST(DesignToolsDlg, ApplyRefusesABadSize)
{
    // Zero, a negative, a word, an empty field, and a number written correctly but with an
    // exponent far too small for a double to hold.
    const char* bad[] = {"0", "-2", "abc", "", "0.0001e-9999"};
    for (const char* text : bad) {
        for (bool width : {true, false}) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" as " << (width ? "width" : "height"));
            ToolsBarFixture fixture(TVekFrame(VekUnitInch, 2.0, 2.0, 1.0, 1.0, 0.0));
            const TVekFrame before = fixture.frame();
            ToolsBarFixture::retype(width ? fixture.bar.widthEdit() : fixture.bar.heightEdit(), QString::fromLatin1(text));
            // The refusal has to come before the change starts: one message, the same frame, and
            // no begin that would need an end.
            EXPECT_FALSE(fixture.bar.Apply());
            EXPECT_EQ(fixture.refusals.size(), 1);
            EXPECT_EQ(fixture.frame(), before);
            EXPECT_EQ(fixture.begins, 0);
        }
    }
}

// Fields the user left alone apply their exact values; a typed one applies what was typed; one
// Apply writes the frame once, inside one begin and end.
TEST(DesignToolsDlg, UntouchedFieldsKeepTheirExactValues)
{
    // These values have more digits than the two decimals shown. Reading a field back would turn
    // 1.111111 into 1.11, and the comparisons below would notice.
    const TVekFrame start(VekUnitInch, 1.234567, 2.345678, 1.111111, 0.987654, 0.0);
    {
        ToolsBarFixture fixture(start);
        ToolsBarFixture::retype(fixture.bar.angleEdit(), QStringLiteral("30"));
        EXPECT_TRUE(fixture.bar.isDirty());
        EXPECT_TRUE(fixture.bar.Apply());
        TVekFrame expected = start;
        // Rotation is stored in turns, so the typed 30 degrees becomes 30 / 360, about 0.0833.
        expected.rotation = 30.0 / 360.0;
        EXPECT_EQ(fixture.frame(), expected);
        EXPECT_EQ(fixture.begins, 1);
        EXPECT_EQ(fixture.ends, 1);
        // A successful Apply takes the typed text as done, so nothing is left pending.
        EXPECT_FALSE(fixture.bar.isDirty());
    }
    {
        ToolsBarFixture fixture(start);
        ToolsBarFixture::retype(fixture.bar.widthEdit(), QStringLiteral("2"));
        EXPECT_TRUE(fixture.bar.applyButton()->isEnabled());
        // Uses the button here, where the block above calls Apply directly; both have to write the
        // frame the same way.
        QTest::mouseClick(fixture.bar.applyButton(), Qt::LeftButton);
        const TVekFrame frame = fixture.frame();
        // The left edge stays in place when the width changes. It lies at 1.234567 - 0.5555555 =
        // 0.6790115, so with a width of 2 the centre moves to 1.6790115.
        const double left = start.x - start.width / 2;
        EXPECT_DOUBLE_EQ(frame.width, 2.0);
        EXPECT_DOUBLE_EQ(frame.x, left + 1.0);
        EXPECT_EQ(frame.y, start.y);
        EXPECT_EQ(frame.height, start.height);
        EXPECT_EQ(fixture.begins, 1);
        // After the write the bar shows the value in its own format, no longer as it was typed.
        EXPECT_EQ(fixture.bar.widthEdit()->text(), QStringLiteral("2.00"));
    }
}

// The object moves on the canvas after the bar was filled (a drag, an arrow nudge, a Shift+arrow
// resize): the bar shows the new frame at the next idle time, and a width typed before it did
// still lands on the frame as it is now, never moving the object back.
TEST(DesignToolsDlg, MovesOnTheCanvasAreNeverWrittenBack)
{
    const TVekFrame start(VekUnitInch, 2.0, 2.0, 1.0, 1.0, 0.0);
    const TVekFrame moved(VekUnitInch, 5.5, 3.25, 1.5, 1.0, 0.0);
    // Covers both orders: the bar catches up before the user types, or the user types while it
    // still shows the old frame.
    for (const bool idleFirst : {true, false}) {
        SCOPED_TRACE(idleFirst ? "followed at idle" : "typed before the bar followed");
        ToolsBarFixture fixture(start);
        // Changes the design behind the bar's back, as nothing here tells the bar about it.
        fixture.design->SetItemFrame(Variant(0), moved);
        if (idleFirst) {
            fixture.bar.FollowObject();
            // The centre 5.5 less half of the width 1.5 gives 4.75.
            EXPECT_EQ(fixture.bar.leftEdit()->text(), QStringLiteral("4.75"));
            EXPECT_EQ(fixture.bar.widthEdit()->text(), QStringLiteral("1.50"));
        }
        ToolsBarFixture::retype(fixture.bar.widthEdit(), QStringLiteral("2"));
        fixture.bar.FollowObject();   // the user's typing is not overwritten
        EXPECT_EQ(fixture.bar.widthEdit()->text(), QStringLiteral("2"));
        // Must start from the current frame: left edge 4.75 plus half of the new width gives a
        // centre of 5.75. Using the old left edge of 1.5 would drag the object back to 2.5.
        ASSERT_TRUE(fixture.bar.Apply());
        const TVekFrame frame = fixture.frame();
        EXPECT_DOUBLE_EQ(frame.width, 2.0);
        EXPECT_DOUBLE_EQ(frame.x - frame.width / 2, moved.x - moved.width / 2) << "the moved left edge stays";
        EXPECT_DOUBLE_EQ(frame.y, moved.y);
        EXPECT_DOUBLE_EQ(frame.height, moved.height);
    }
}

// Switching inch and mm converts what shows; an empty field stays empty, and exact values stay
// exact through the switch.
TEST(DesignToolsDlg, UnitSwitchKeepsEmptyFieldsEmpty)
{
    // Set before the bar is built, so its nudge fields start from known values: 0.1 inch is 2.54
    // mm and later shows as 2.5.
    designer::DesignerSettings::current().nudgeAbsoluteUnits = designer::DesignerSettings::NudgeInches;
    designer::DesignerSettings::current().nudgeAbsoluteX = 0.1;
    designer::DesignerSettings::current().nudgeAbsoluteY = 0.2;
    ToolsBarFixture fixture(TVekFrame(VekUnitInch, 1.5, 1.5, 1.0, 1.0, 0.0));
    CDesignToolsDlg::DesignTraits traits;
    traits.sizeChangeable = true;
    // With a design shown instead of an object, width and height hold the design's own size, and
    // left and top have no value to show.
    fixture.bar.ShowDesign(fixture.design, traits);
    EXPECT_TRUE(fixture.bar.leftEdit()->text().isEmpty());
    fixture.switchUnits(CDesignToolsDlg::UnitsMillimetre);
    EXPECT_TRUE(fixture.bar.leftEdit()->text().isEmpty());
    EXPECT_TRUE(fixture.bar.topEdit()->text().isEmpty());
    // The design is 10 inches wide, which is 254 mm.
    EXPECT_EQ(fixture.bar.widthEdit()->text(), QStringLiteral("254.0"));
    EXPECT_EQ(fixture.bar.nudgeXEdit()->text(), QStringLiteral("2.5"));
    fixture.switchUnits(CDesignToolsDlg::UnitsInch);
    EXPECT_TRUE(fixture.bar.leftEdit()->text().isEmpty());
    // Coming back gives 10.00 again, as the exact width was kept through both switches.
    EXPECT_EQ(fixture.bar.widthEdit()->text(), QStringLiteral("10.00"));

    // An object whose left field the user emptied: it stays empty through a switch.
    fixture.bar.ShowObject(fixture.design, fixture.object);
    // Unlike the fields above, this one had a value until the user deleted it, and the switch must
    // not fill it in again.
    ToolsBarFixture::retype(fixture.bar.leftEdit(), QString());
    fixture.switchUnits(CDesignToolsDlg::UnitsMillimetre);
    EXPECT_TRUE(fixture.bar.leftEdit()->text().isEmpty());
    // The top edge is 1.5 - 0.5 = 1.0 inch, or 25.4 mm.
    EXPECT_EQ(fixture.bar.topEdit()->text(), QStringLiteral("25.4"));
    ToolsBarFixture::retype(fixture.bar.heightEdit(), QStringLiteral("50.8"));
    // An empty left field does not stop Apply, whereas an empty width or height is refused.
    ASSERT_TRUE(fixture.bar.Apply());
    const TVekFrame frame = fixture.frame();
    // The typed 50.8 mm arrives as 2.0 inches. The frame keeps its own unit, whatever unit the bar
    // shows.
    EXPECT_DOUBLE_EQ(frame.height, 2.0);
    EXPECT_DOUBLE_EQ(frame.width, 1.0);
    EXPECT_EQ(frame.units, VekUnitInch);

    // A negative nudge is stored as its size.
    ToolsBarFixture::retype(fixture.bar.nudgeXEdit(), QStringLiteral("-3"));
    // Stored while typing, without Apply. The 3 stays in millimetres, the unit now shown, and the
    // stored unit changes along with it.
    EXPECT_EQ(designer::DesignerSettings::current().nudgeAbsoluteX, 3.0);
    EXPECT_EQ(designer::DesignerSettings::current().nudgeAbsoluteUnits, designer::DesignerSettings::NudgeMillimetres);
}

TEST(DesignToolsDlg, TwoObjectsOrNoneDisableEveryField)
{
    ToolsBarFixture fixture(TVekFrame(VekUnitInch, 1.5, 1.5, 1.0, 1.0, 0.0));
    // Shows that the fields were usable at first, so the disabled state below comes from
    // ShowNothing.
    EXPECT_TRUE(fixture.bar.leftEdit()->isEnabled());
    fixture.bar.ShowNothing();
    // The list type is spelled out because the fields are of different widget classes, and no
    // common element type could be deduced.
    for (QWidget* field : std::initializer_list<QWidget*>{fixture.bar.leftEdit(), fixture.bar.widthEdit(),
                                                         fixture.bar.angleEdit(), fixture.bar.applyButton(),
                                                         fixture.bar.nudgeXEdit(), fixture.bar.unitsList()}) {
        EXPECT_FALSE(field->isEnabled());
    }
    EXPECT_TRUE(fixture.bar.widthEdit()->text().isEmpty());
    // With nothing shown there is nothing to refuse, so Apply reports success and opens no change.
    EXPECT_TRUE(fixture.bar.Apply());
    EXPECT_EQ(fixture.begins, 0);
}
