// The colour picker: the pop-up's keys, layout and initial mark without a window, then the
// picker's notifications, the colour dialog and the screen edges offscreen.
#include "controls/ColourPicker.h"

#include "ControlWaits.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>

#include <gtest/gtest.h>

#include <vector>

using ctlwait::waitUntil;

namespace {

using PopupKey = ColourPopupLayout::Key;
// The boxes and "no index" travel through the same int as the cells 0 to 39, so one table of moves
// can cover them together.
constexpr int kPopupDefaultBox = ColourPopupLayout::kDefaultBox;
constexpr int kPopupCustomBox = ColourPopupLayout::kCustomBox;
constexpr int kPopupNoIndex = ColourPopupLayout::kNone;

// An empty text leaves that box out. The 2 is the margin around the grid, and the text size
// decides how wide and high the boxes become.
ColourPopupLayout pickerTestLayout(bool withDefault, bool withCustom)
{
    return ColourPopupLayout(2, withDefault ? "Automatic" : "", withCustom ? "More Colors..." : "", QSize(70, 13));
}

} // namespace

// The grid has 8 columns, so Down adds 8 and Up takes 8 away: 3 goes to 11. A step off the grid
// does not keep its column: 35 + 8 = 43 is past cell 39, so a bare grid continues at cell 0, and 3
// - 8 is below 0, so it continues at 39. A box, where there is one, takes the place of that wrap.
TEST(ColourPopupLayoutTest, ArrowKeysFollowTheTableWithAndWithoutEachBox)
{
    struct Case {
        bool withDefault, withCustom;
        int from;
        PopupKey arrow;
        int to;
    } cases[] = {
        // Inside the grid, whatever the boxes.
        {true, true, 3, PopupKey::Down, 11},      {true, true, 11, PopupKey::Up, 3},
        {true, true, 7, PopupKey::Right, 8},      {false, false, 8, PopupKey::Left, 7},
        // The bare 8 x 5 grid wraps: past the last cell to cell 0 and back.
        {false, false, 39, PopupKey::Right, 0},   {false, false, 0, PopupKey::Left, 39},
        {false, false, 35, PopupKey::Down, 0},    {false, false, 3, PopupKey::Up, 39},
        {false, false, kPopupNoIndex, PopupKey::Down, 0}, {false, false, kPopupNoIndex, PopupKey::Up, 39},
        // Both boxes: the custom box below, the default box above.
        {true, true, 35, PopupKey::Down, kPopupCustomBox},   {true, true, 39, PopupKey::Right, kPopupCustomBox},
        {true, true, 3, PopupKey::Up, kPopupDefaultBox},      {true, true, 0, PopupKey::Left, kPopupDefaultBox},
        {true, true, kPopupDefaultBox, PopupKey::Down, 0},    {true, true, kPopupDefaultBox, PopupKey::Right, 0},
        {true, true, kPopupDefaultBox, PopupKey::Up, kPopupCustomBox},   {true, true, kPopupDefaultBox, PopupKey::Left, kPopupCustomBox},
        {true, true, kPopupCustomBox, PopupKey::Down, kPopupDefaultBox}, {true, true, kPopupCustomBox, PopupKey::Right, kPopupDefaultBox},
        {true, true, kPopupCustomBox, PopupKey::Up, 39},     {true, true, kPopupCustomBox, PopupKey::Left, 39},
        {true, true, kPopupNoIndex, PopupKey::Down, kPopupCustomBox}, {true, true, kPopupNoIndex, PopupKey::Right, kPopupCustomBox},
        {true, true, kPopupNoIndex, PopupKey::Up, kPopupDefaultBox},  {true, true, kPopupNoIndex, PopupKey::Left, kPopupDefaultBox},
        // The default box alone: it stands for the missing custom box both ways.
        {true, false, 35, PopupKey::Down, kPopupDefaultBox},  {true, false, 39, PopupKey::Right, kPopupDefaultBox},
        {true, false, kPopupDefaultBox, PopupKey::Up, 39},    {true, false, kPopupNoIndex, PopupKey::Down, kPopupDefaultBox},
        // The custom box alone.
        {false, true, 3, PopupKey::Up, kPopupCustomBox},     {false, true, 0, PopupKey::Left, kPopupCustomBox},
        {false, true, kPopupCustomBox, PopupKey::Down, 0},   {false, true, kPopupNoIndex, PopupKey::Up, kPopupCustomBox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "default " << c.withDefault << " custom " << c.withCustom << " from "
                                        << c.from << " key " << int(c.arrow));
        // The next index depends only on the boxes, the starting index and the key, so a fresh
        // layout serves for each case.
        EXPECT_EQ(pickerTestLayout(c.withDefault, c.withCustom).nextIndex(c.from, c.arrow), c.to);
    }
}

// A colour in the table marks its cell whatever the boxes. Other colours fall to the custom box,
// and the automatic colour to the default box or, without it, to the custom box; if neither
// applies, nothing is marked.
TEST(ColourPopupLayoutTest, TheInitialMarkFollowsTheColourAndTheBoxes)
{
    const ColourRef orange = colourRef(255, 104, 32);
    // A colour that is not in the table.
    const ColourRef other = colourRef(1, 2, 3);
    struct Case {
        bool withDefault, withCustom;
        ColourRef colour;
        int index;
    } cases[] = {
        {true, true, orange, 9},           {false, false, orange, 9},          {true, true, colourRef(0, 0, 0), 0},
        {true, true, other, kPopupCustomBox},         {true, false, other, kPopupNoIndex},        {false, false, other, kPopupNoIndex},
        {true, true, CLR_DEFAULT, kPopupDefaultBox},   {false, true, CLR_DEFAULT, kPopupCustomBox},   {false, false, CLR_DEFAULT, kPopupNoIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.withDefault << c.withCustom << " colour " << std::hex << c.colour);
        EXPECT_EQ(pickerTestLayout(c.withDefault, c.withCustom).initialIndex(c.colour), c.index);
    }
}

// The names are the cells' tool tips exactly, the blank after "Pale green" included.
TEST(ColourPopupLayoutTest, TheTableHoldsFortyNamedColoursInGridOrder)
{
    // Cells are numbered row by row, 8 to a row: index 9 is row 1, column 1, index 15 ends row 1,
    // and index 35 is row 4, column 3, counting from 0.
    const auto& table = ColourPopupLayout::colours();
    EXPECT_STREQ(table[0].name, "Black");
    EXPECT_STREQ(table[2].name, "Dark Olive Green");
    EXPECT_EQ(table[9].colour, colourRef(255, 104, 32));
    EXPECT_STREQ(table[15].name, "Grey - 40");
    EXPECT_STREQ(table[35].name, "Pale green ");
    EXPECT_EQ(table[35].colour, colourRef(152, 251, 152));
    EXPECT_STREQ(table[39].name, "White");
    EXPECT_EQ(toQColor(table[1].colour), QColor(165, 42, 0));
}

// Sizes and hit tests: the bare grid, then the boxes above and below it.
TEST(ColourPopupLayoutTest, TheBoxesWidenAndLengthenTheGrid)
{
    const ColourPopupLayout bare = pickerTestLayout(false, false);
    // Eight columns and five rows of 18 pixel cells with a margin of 2 on both sides: 148 x 94.
    EXPECT_EQ(bare.size(), QSize(8 * 18 + 4, 5 * 18 + 4));
    // Cell 9 lies one column across and one row down, so it starts at 18 + 2 = 20 both ways.
    EXPECT_EQ(bare.rectOf(9), QRect(18 + 2, 18 + 2, 18, 18));
    EXPECT_EQ(bare.indexAt(bare.rectOf(9).center()), 9);
    // The columns end at 2 + 8 * 18 = 146, so x = 147 is still inside the pop-up but in its
    // margin, where no cell is hit.
    EXPECT_EQ(bare.indexAt(QPoint(147, 50)), kPopupNoIndex) << "right of the last column";
    // A box that was left out has an empty rectangle.
    EXPECT_EQ(bare.rectOf(kPopupDefaultBox), QRect());

    // Text 200 x 13: th = 13 + 8 + 2 = 23; the default box is (2, 2)-(width - 2, 27).
    const ColourPopupLayout both(2, "Automatic", "More Colors...", QSize(200, 13));
    // The text plus margins, 200 + 4, is wider than the grid's 148 and so sets the width.
    EXPECT_EQ(both.size().width(), 204);
    // A QRect made from two points includes both corners, so the exclusive edge (202, 27) is
    // written as (201, 26).
    EXPECT_EQ(both.defaultBox(), QRect(QPoint(2, 2), QPoint(201, 26)));
    // With the default box the grid starts at y = 29; its columns still start at the left margin.
    EXPECT_EQ(both.rectOf(0), QRect(2, 2 + 25 + 2, 18, 18));
    // Comes to 123: the grid starts at 29, its five rows end at 119, and 4 more pixels separate it
    // from the custom box.
    const int gridBottom = 5 * 18 + 4 + 4 + 25;
    EXPECT_EQ(both.customBox(), QRect(QPoint(2, gridBottom), QPoint(201, gridBottom + 2 + 23 - 1)));
    // The custom box is 25 high and 4 pixels remain around it: 123 + 25 + 4 = 152.
    EXPECT_EQ(both.size().height(), gridBottom + 4 + 25);
    EXPECT_EQ(both.indexAt(both.defaultBox().center()), kPopupDefaultBox);
    EXPECT_EQ(both.indexAt(both.customBox().center()), kPopupCustomBox);
    EXPECT_EQ(both.indexAt(both.rectOf(20).center()), 20);
}

namespace {

// Records the picker's notifications as "code colour".
struct PickerLog {
    // The codes are 1 changed, 2 opened, 3 closed, 4 ended and 5 cancelled. A log only hears what
    // happens after it is made, so one made after the pop-up opened has no code 2.
    explicit PickerLog(CColourPicker& picker)
    {
        // Builds one slot per code. The slots hold a pointer to this log, which therefore must
        // stay where it is while connected.
        auto add = [this](int code) { return [this, code](ColourRef c) { lines.push_back({code, c}); }; };
        QObject::connect(&picker, &CColourPicker::selectionChanged, &context, add(1));
        QObject::connect(&picker, &CColourPicker::dropDownOpened, &context, add(2));
        QObject::connect(&picker, &CColourPicker::popupClosed, &context, add(3));
        QObject::connect(&picker, &CColourPicker::selectionEnded, &context, add(4));
        QObject::connect(&picker, &CColourPicker::selectionCancelled, &context, add(5));
    }
    std::vector<std::pair<int, ColourRef>> lines;
    // Declared after the lines so that it is destroyed before them, and no slot can then write to
    // a vector that is gone.
    QObject context; // ends the connections with the log
};

using PickerNotes = std::vector<std::pair<int, ColourRef>>;

// Sends the event straight to the pop-up, so its effects are there when the function returns. The
// position is relative to the pop-up and may lie outside it.
void pickerMouseAt(QWidget* popup, QEvent::Type type, QPoint local)
{
    // A move is caused by no button, and the held buttons passed below are set only for a press,
    // since at a release the left button is already up, as Qt reports it.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(popup->mapToGlobal(local)), button,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(popup, &event);
}

// Sends only the press, which is what the pop-up acts on in these tests.
void pickerKey(QWidget* popup, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(popup, &press);
}

class ColourPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        // The window is the parent and deletes the picker, so the fixture does not.
        picker = new CColourPicker(&window);
        picker->setGeometry(20, 20, 80, picker->height());
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    }
    // The hook is global and may refer to a test's local variables, so it must not outlast the
    // test.
    void TearDown() override { setColourDialogHook({}); }
    // Sets the colour first, because the pop-up takes its initial mark from it when it opens. The
    // returned pointer is good only until the pop-up has closed and been deleted.
    CColourPickerPopup* open(ColourRef colour)
    {
        picker->SetColour(colour);
        picker->click();
        return picker->popup();
    }

    QWidget window;
    CColourPicker* picker = nullptr;
    const ColourRef orange = colourRef(255, 104, 32);
    // Cell 18 of the table, as orange is cell 9; the mouse tests rely on both.
    const ColourRef lime = colourRef(50, 205, 50);
};

} // namespace

// What the parent hears for a choice, a cancel, the colour already set and a release before any
// cell was hot; the pop-up goes in each case and the picker no longer looks pressed.
TEST_F(ColourPickerTest, NotificationsOfAChoiceACancelAndNoChange)
{
    // The different ways a pop-up can end; the notes of a case are compared in order, not just as
    // a set.
    enum class Ending { ReleaseOnLime, ReleaseOnOrange, Escape, ReleaseOnMargin, ReleaseOutside, EnterOnLime };
    struct Case {
        const char* name;
        Ending ending;
        ColourRef after;
        PickerNotes notes;
    } cases[] = {
        {"a click on another cell", Ending::ReleaseOnLime, lime, {{2, orange}, {3, lime}, {4, lime}, {1, lime}}},
        {"Enter on another cell", Ending::EnterOnLime, lime, {{2, orange}, {3, lime}, {4, lime}, {1, lime}}},
        {"Escape", Ending::Escape, orange, {{2, orange}, {3, orange}, {5, orange}}},
        {"a release outside", Ending::ReleaseOutside, orange, {{2, orange}, {3, orange}, {5, orange}}},
        {"the colour already set", Ending::ReleaseOnOrange, orange, {{2, orange}}},
        {"a release before any cell was hot", Ending::ReleaseOnMargin, orange, {{2, orange}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CColourPickerPopup* popup = open(orange);
        ASSERT_NE(popup, nullptr);
        PickerLog log(*picker);
        log.lines.push_back({2, orange}); // opened before the log was connected
        EXPECT_TRUE(picker->isPopupOpen());
        EXPECT_EQ(popup->initialIndex(), 9);
        // Row 2, column 2.
        const QPoint limeCell = popup->layout().rectOf(18).center();
        switch (c.ending) {
        case Ending::ReleaseOnLime:
            pickerMouseAt(popup, QEvent::MouseMove, limeCell);
            pickerMouseAt(popup, QEvent::MouseButtonPress, limeCell);
            pickerMouseAt(popup, QEvent::MouseButtonRelease, limeCell);
            break;
        case Ending::EnterOnLime:
            pickerMouseAt(popup, QEvent::MouseMove, limeCell);
            pickerKey(popup, Qt::Key_Return);
            break;
        case Ending::ReleaseOnOrange:
            // There is no press here: a release over a hot cell is enough to end the selection.
            // Because the colour is the one already set, nothing beyond the opening is announced.
            pickerMouseAt(popup, QEvent::MouseMove, popup->layout().rectOf(9).center());
            pickerMouseAt(popup, QEvent::MouseButtonRelease, popup->layout().rectOf(9).center());
            break;
        case Ending::Escape:
            // Makes another cell hot first, to show that Escape drops it and reports the original
            // colour.
            pickerMouseAt(popup, QEvent::MouseMove, limeCell);
            pickerKey(popup, Qt::Key_Escape);
            break;
        case Ending::ReleaseOutside:
            pickerMouseAt(popup, QEvent::MouseMove, limeCell);
            pickerMouseAt(popup, QEvent::MouseButtonRelease, QPoint(-30, -30));
            break;
        case Ending::ReleaseOnMargin:
            // The corner pixel lies in the margin, on no cell or box, and no move came before it,
            // so nothing was ever hot.
            pickerMouseAt(popup, QEvent::MouseButtonRelease, QPoint(popup->width() - 1, popup->height() - 1));
            break;
        }
        // On a choice the order is closed, ended, changed, and the closing note already carries
        // the new colour. On a cancel closed and cancelled both carry the old one.
        EXPECT_EQ(log.lines, c.notes);
        EXPECT_EQ(picker->GetColour(), c.after);
        EXPECT_FALSE(picker->isPopupOpen());
        // The picker counts as closed at once, but the pop-up object goes later from the event
        // loop. Waiting here keeps the next case from meeting the old one.
        EXPECT_TRUE(waitUntil([&] { return picker->popup() == nullptr; })) << "the pop-up stayed";
    }
}

// With track selection each hot colour is applied and announced at once; a cancel restores.
TEST_F(ColourPickerTest, TrackSelectionAppliesTheHotColourAndACancelRestoresIt)
{
    picker->SetTrackSelection(true);
    CColourPickerPopup* popup = open(orange);
    PickerLog log(*picker);
    // The keys start from no index and not from the marked cell 9: Up from nothing gives the
    // default box, while from cell 9 it would give cell 1.
    pickerKey(popup, Qt::Key_Up);   // the default box: automatic
    pickerKey(popup, Qt::Key_Down); // cell 0: black
    EXPECT_EQ(picker->GetColour(), colourRef(0, 0, 0));
    pickerKey(popup, Qt::Key_Escape);
    // The restored colour is not announced as another change; it comes with the closing and
    // cancelling notes.
    EXPECT_EQ(log.lines, (PickerNotes{{1, CLR_DEFAULT}, {1, colourRef(0, 0, 0)}, {3, orange}, {5, orange}}));
    EXPECT_EQ(picker->GetColour(), orange);
}

// "More Colors..." opens the colour dialog with the initial colour; its colour is the choice, its
// Cancel cancels the whole selection.
TEST_F(ColourPickerTest, TheColourDialogChoosesOrCancelsTheSelection)
{
    const ColourRef custom = colourRef(12, 34, 56);
    struct Case {
        const char* name;
        // No value stands for the dialog's Cancel.
        std::optional<ColourRef> answer;
        ColourRef after;
        PickerNotes notes;
    } cases[] = {
        {"OK", custom, custom, {{3, custom}, {4, custom}, {1, custom}}},
        {"Cancel", std::nullopt, orange, {{3, orange}, {5, orange}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ColourRef> asked;
        // Takes the place of the real dialog, which would wait for a user. It refers to this
        // round's variables and is replaced in the next round.
        setColourDialogHook([&](ColourRef initial, QWidget*) -> std::optional<ColourRef> {
            asked.push_back(initial);
            return c.answer;
        });
        CColourPickerPopup* popup = open(orange);
        PickerLog log(*picker);
        EXPECT_EQ(popup->initialIndex(), 9);
        // A tracked cell first: the dialog still starts from the initial colour.
        pickerMouseAt(popup, QEvent::MouseMove, popup->layout().rectOf(18).center());
        pickerMouseAt(popup, QEvent::MouseMove, popup->layout().customBox().center());
        // Space acts on the hot index, so the dialog would not open unless the custom box was hot.
        ASSERT_EQ(popup->hotIndex(), kPopupCustomBox);
        pickerKey(popup, Qt::Key_Space);
        // Exactly one call, with orange and not the lime that was hot a moment before.
        EXPECT_EQ(asked, std::vector<ColourRef>{orange});
        EXPECT_EQ(log.lines, c.notes);
        EXPECT_EQ(picker->GetColour(), c.after);
        EXPECT_TRUE(waitUntil([&] { return picker->popup() == nullptr; }));
    }
}

// The automatic colour marks the default box; a colour not in the table marks the custom box.
TEST_F(ColourPickerTest, ThePopUpMarksTheInitialColour)
{
    CColourPickerPopup* popup = open(CLR_DEFAULT);
    EXPECT_EQ(popup->initialIndex(), kPopupDefaultBox);
    EXPECT_EQ(popup->chosenColour(), CLR_DEFAULT);
    pickerKey(popup, Qt::Key_Escape);
    // The pop-up must be gone before open() is called again, or the picker could still return the
    // old one.
    ASSERT_TRUE(waitUntil([&] { return picker->popup() == nullptr; }));
    popup = open(colourRef(1, 2, 3));
    EXPECT_EQ(popup->initialIndex(), kPopupCustomBox);
    pickerKey(popup, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return picker->popup() == nullptr; }));
    // Empty texts remove the boxes, so the unlisted colour has nothing left to mark and the size
    // falls back to the bare grid's.
    picker->SetDefaultText("");
    picker->SetCustomText("");
    popup = open(colourRef(1, 2, 3));
    EXPECT_EQ(popup->initialIndex(), kPopupNoIndex);
    EXPECT_EQ(popup->size(), QSize(8 * 18 + 4, 5 * 18 + 4));
    pickerKey(popup, Qt::Key_Escape);
}

// Asks for the tip as Qt does, with a help event carrying the same point in pop-up and screen
// coordinates.
TEST_F(ColourPickerTest, EachCellShowsItsNameAsToolTip)
{
    CColourPickerPopup* popup = open(orange);
    const QRect cell = popup->layout().rectOf(35);
    QHelpEvent help(QEvent::ToolTip, cell.center(), popup->mapToGlobal(cell.center()));
    QApplication::sendEvent(popup, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Pale green "));
    pickerKey(popup, Qt::Key_Escape);
    // The tool tip belongs to the application and would otherwise remain showing for later tests.
    QToolTip::hideText();
}

// At the bottom of the screen the pop-up opens above the picker; at the right edge it is shifted
// left to stay on the screen.
TEST_F(ColourPickerTest, ThePopUpStaysOnTheScreen)
{
    // The available area leaves out panels and docks, so the pop-up has to fit a smaller rectangle
    // than the full screen.
    const QRect screen = picker->screen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint windowAt;
    } cases[] = {
        {"bottom", QPoint(screen.left() + 100, screen.bottom() - 40)},
        {"right", QPoint(screen.right() - 110, screen.top() + 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a window frame the geometry set below is also the position of the contents, so
        // the distances to the screen edges are exact.
        QWidget frame(nullptr, Qt::FramelessWindowHint);
        auto* near = new CColourPicker(&frame);
        near->setGeometry(10, 10, 80, near->height());
        frame.setGeometry(QRect(c.windowAt, QSize(100, near->height() + 20)));
        frame.show();
        ASSERT_TRUE(waitUntil([&] { return frame.isVisible(); }));
        near->click();
        CColourPickerPopup* popup = near->popup();
        ASSERT_NE(popup, nullptr);
        // Brought to screen coordinates, the ones a top-level pop-up's geometry uses.
        const QRect button(near->mapToGlobal(QPoint(0, 0)), near->size());
        const QRect placed = popup->geometry();
        EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y();
        if (QLatin1String(c.name) == QLatin1String("bottom")) {
            EXPECT_EQ(placed.left(), button.left());
            // QRect's bottom is the last row inside it, so a difference of 1 means that the two
            // touch without overlapping.
            EXPECT_EQ(placed.bottom(), button.top() - 1) << "not right above the button";
        } else {
            EXPECT_EQ(placed.top(), button.bottom() + 1);
            // Shifted only as far as needed: the right edges coincide.
            EXPECT_EQ(placed.right(), screen.right());
            EXPECT_LT(placed.left(), button.left());
        }
        pickerKey(popup, Qt::Key_Escape);
    }
}

// The swatch shows the picker's colour; the automatic colour and a disabled picker show the
// button face. The pop-up's cells show their colours inside their frames.
TEST_F(ColourPickerTest, TheSwatchAndTheCellsShowTheirColours)
{
    // Taken from the picker's palette, as the button face depends on the style in use.
    const QColor face = picker->palette().color(QPalette::Button);
    struct Case {
        const char* name;
        ColourRef colour;
        bool enabled;
        QColor shown;
    } cases[] = {
        {"a colour", lime, true, QColor(50, 205, 50)},
        {"automatic", CLR_DEFAULT, true, face},
        {"disabled", lime, false, face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picker->SetBkColour(c.colour);
        picker->setEnabled(c.enabled);
        const QImage image = picker->grab().toImage();
        // Halfway between the left edge and the arrow, at mid height, which is inside the swatch
        // and away from its frame.
        const QPoint inSwatch(picker->arrowRect().left() / 2, picker->height() / 2);
        EXPECT_EQ(QColor(image.pixel(inSwatch)), c.shown);
        // Guards the sample itself: a point too close to the arrow could pick up the arrow's
        // pixels instead.
        EXPECT_LT(inSwatch.x() + 4, picker->arrowRect().left());
    }
    // The last case left the picker disabled, and open() needs one that answers a click.
    picker->setEnabled(true);

    CColourPickerPopup* popup = open(orange);
    const QImage image = popup->grab().toImage();
    // The first and last cells, the marked cell 9 and one from the middle; the mark must not cover
    // the colour at the cell's centre.
    for (int index : {0, 9, 26, 39}) {
        SCOPED_TRACE(index);
        const QRect cell = popup->layout().rectOf(index);
        EXPECT_EQ(QColor(image.pixel(cell.center())), toQColor(ColourPopupLayout::colours()[std::size_t(index)].colour));
    }
    pickerKey(popup, Qt::Key_Escape);
}
