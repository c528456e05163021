// The canvas on the real engine, offscreen at an injected 96 dpi: selection by click, Shift,
// Ctrl, Tab and band; moves, resizes and nudges with their frames checked against values worked
// by hand; the callbacks and their order; a failure in the middle of a resize; and what is
// painted against the engine's own drawing of the page.
#include "designer/ImageCompositeCtrl.h"

#include "colour/IcmSettings.h"
#include "designer/DesignUndo.h"
#include "designer/DesignerSettings.h"

#include "CanvasFrameExpect.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace designer;
using com::Variant;
using vekImage::Composite;
using vekImage::TVekFrame;
using designer::test::expectFrame;

namespace {

// Stands in for the window that owns the canvas and logs each callback by name in the order it
// arrives, so the tests can compare whole sequences as well as counts.
class RecordingCanvasUser : public CImageCompositeCtrlUser {
public:
    void OnActivate() override { calls.push_back("OnActivate"); }
    void OnEditObject() override { calls.push_back("OnEditObject"); }
    void OnPlaceBegin() override { calls.push_back("OnPlaceBegin"); }
    void OnPlaceMove() override { calls.push_back("OnPlaceMove"); }
    void OnPlaceEnd() override { calls.push_back("OnPlaceEnd"); }
    void OnSelectionChange() override { calls.push_back("OnSelectionChange"); }
    // Answers the proposed frame moved right by adjustX. With the default of 0 the frame comes
    // back unchanged, so the geometry in most tests is the canvas's own; a non-zero value shows
    // whether the canvas uses the answer.
    TVekFrame AdjustFrame(const TVekFrame& frame, std::int16_t code) override
    {
        calls.push_back("AdjustFrame");
        codes.push_back(code);
        TVekFrame out = frame;
        out.x += adjustX;
        return out;
    }
    void OnChange() override { calls.push_back("OnChange"); }
    void OnChangeBegin() override { calls.push_back("OnChangeBegin"); }
    void OnChangeEnd() override { calls.push_back("OnChangeEnd"); }

    int count(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }
    // Hands over the log and leaves it empty, so the next check sees only later calls. The codes
    // kept by AdjustFrame are not touched and have to be cleared separately.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::vector<std::int16_t> codes;
    double adjustX = 0.0;
};

// A composite that refuses to move one object, to fail in the middle of an edit.
class RefusingComposite final : public Composite {
public:
    // Throws before the base class is reached, so the refused object keeps its old frame while
    // objects written earlier in the same edit keep their new ones. The match is on the object
    // carried by the key, and both sides are compared as IUnknown pointers.
    void SetItemFrame(const Variant& key, const TVekFrame& frame) override
    {
        if (refused && key.unknown() == std::static_pointer_cast<com::IUnknown>(refused))
            throw vekImage::EngineError(E_FAIL, vekImage::iid::Composite, QStringLiteral("refused"));
        Composite::SetItemFrame(key, frame);
    }
    // Null lets every object move; a test sets it to make one object fail and resets it to end the
    // failure.
    vekImage::ImagePtr refused;
};

// The same colour is given for both ends of the fill, so an object is one flat colour.
std::shared_ptr<vekImage::Fill> canvasFill(QColor colour)
{
    auto fill = std::make_shared<vekImage::Fill>();
    fill->setColors(vekImage::colorRefFromColour(colour), vekImage::colorRefFromColour(colour));
    return fill;
}

// A 10 x 5 inch design on a 996 x 516 canvas at 96 dpi without rulers: the page is
// (18, 18, 960, 480), 96 pixels an inch, the snapping grid an inch with four sub-steps.
class CanvasTest : public ::testing::Test {
protected:
    // The settings record is shared by the whole process, so it is saved here and put back in
    // TearDown. Starting again from the defaults and then fixing the switches and nudges keeps the
    // worked numbers independent of what other tests left in it. Rulers have to be off, or the
    // page would not start at (18, 18).
    void SetUp() override
    {
        m_saved = DesignerSettings::current();
        DesignerSettings& s = DesignerSettings::current();
        s = DesignerSettings();
        s.showRulers = false;
        s.showCutMarks = false;
        s.showGrid = false;
        s.snapToGrid = true;
        s.nudgeAbsoluteUnits = 0;
        s.nudgeAbsoluteX = 0.1;
        s.nudgeAbsoluteY = 0.1;
    }
    // The canvas goes first, so it never lives on under settings other than those it was tested
    // with.
    void TearDown() override
    {
        canvas.reset();
        DesignerSettings::current() = m_saved;
    }

    // Uses the composite that add() has already filled, or makes an empty one, so objects can be
    // added before the canvas exists. The canvas size follows from the page: 960 + 2 * 18 = 996
    // wide and 480 + 2 * 18 = 516 high.
    void makeCanvas(std::int32_t units = vekImage::VekUnitInch, double w = 10.0, double h = 5.0)
    {
        if (!composite)
            composite = std::make_shared<RefusingComposite>();
        composite->setSize(vekImage::TVekSize(units, w, h));
        canvas = std::make_unique<CImageCompositeCtrl>(&user);
        canvas->resize(996, 516);
        canvas->setDisplayDpi(96, 96);
        canvas->SetImage(composite);
        // Only the standard 10 x 5 inch design is held to the worked rectangle; any other size
        // compares the layout with itself and passes, since those tests do not depend on pixel
        // positions. A failure here returns from this helper only, not from the test that called
        // it.
        ASSERT_EQ(canvas->canvasLayout().pageRect, units == vekImage::VekUnitInch && w == 10.0 && h == 5.0
                                                       ? QRect(18, 18, 960, 480)
                                                       : canvas->canvasLayout().pageRect);
    }
    // Objects stack in the order they are added, the last on top. A frame is given by unit, centre
    // x, centre y, width, height and turns, so (3, 2.0, 1.5, 2.0, 1.0) reaches from 1 to 3 inches
    // across and 1 to 2 inches down.
    std::shared_ptr<vekImage::Fill> add(const TVekFrame& frame, QColor colour = Qt::red,
                                        const vekImage::ContentPlacement& placement = {})
    {
        if (!composite)
            composite = std::make_shared<RefusingComposite>();
        auto fill = canvasFill(colour);
        composite->Add(Variant(), QString(), frame, placement, fill);
        return fill;
    }
    // Reads the frame from the composite, not from the canvas, so the tests check what was written
    // to the design.
    TVekFrame frameOf(const vekImage::ImagePtr& object) const { return composite->GetItemFrame(Variant::fromUnknown(object)); }
    // Gives each selected item's place in the canvas's list, in the order of selection. Place 0 is
    // the base item, so the first object added is 1, one more than its index in the composite. An
    // item missing from the list would show as the list's length.
    std::vector<int> selectedIndexes() const
    {
        std::vector<int> out;
        for (const auto& item : canvas->GetSelection()) {
            const auto& items = canvas->canvasItems();
            out.push_back(int(std::find(items.begin(), items.end(), item) - items.begin()));
        }
        return out;
    }

    // Follows Qt's rules for mouse events: a move names no button but reports the left one as
    // held, and a release no longer counts the button just let go. Every move sent here is thus
    // part of a drag. sendEvent delivers at once, so the canvas has handled the event when this
    // returns.
    void mouse(QEvent::Type type, QPoint p, Qt::KeyboardModifiers modifiers = {})
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(p), QPointF(canvas->mapToGlobal(p)), button, buttons, modifiers);
        QApplication::sendEvent(canvas.get(), &event);
    }
    void click(QPoint p, Qt::KeyboardModifiers modifiers = {})
    {
        mouse(QEvent::MouseButtonPress, p, modifiers);
        mouse(QEvent::MouseButtonRelease, p, modifiers);
    }
    // The release comes at the last point of the path, so it adds no movement of its own. An empty
    // path amounts to a click.
    void drag(QPoint from, const std::vector<QPoint>& path, Qt::KeyboardModifiers modifiers = {})
    {
        mouse(QEvent::MouseButtonPress, from, modifiers);
        for (const QPoint& p : path)
            mouse(QEvent::MouseMove, p, modifiers);
        mouse(QEvent::MouseButtonRelease, path.empty() ? from : path.back(), modifiers);
    }
    void key(int k, Qt::KeyboardModifiers modifiers = {})
    {
        QKeyEvent event(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(canvas.get(), &event);
    }
    // The pixels of the whole canvas, the band around the page included, that differ from a
    // fresh canvas of the same design; neither shows a selection.
    int pixelsUnlikeAFreshCanvas()
    {
        // The outline is inverted over the page and would count as a difference. Callers lose
        // their selection here and must select again before the next edit.
        canvas->SetSelection(nullptr);
        // A canvas on the screen shows what its repaints drew; a grab paints all of it anew.
        QImage shown;
        if (canvas->isVisible()) {
            // Repaints asked for by the last edit are still waiting in the event queue; they must
            // run before the screen is read, or the picture would be the one from before the edit.
            QApplication::processEvents();
            shown = canvas->screen()->grabWindow(canvas->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        } else {
            shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
        RecordingCanvasUser freshUser;
        CImageCompositeCtrl fresh(&freshUser);
        fresh.resize(canvas->size());
        fresh.setDisplayDpi(96, 96);
        // The fresh canvas gets its own copy of the design, so it starts with nothing cached and
        // shares no objects with the canvas under test.
        fresh.SetImage(composite->clone());
        const QImage expected = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Pictures of different sizes cannot be compared row by row, so the whole area is reported
        // as different.
        if (shown.size() != expected.size())
            return shown.width() * shown.height();
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y) {
            // Both pictures were converted to RGB32, which keeps one 32-bit value per pixel;
            // without that the cast to QRgb would read the rows wrongly.
            const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                differing += a[x] != b[x] ? 1 : 0;
        }
        return differing;
    }

    // The edits a user makes to the one object selected, whose frame holds `inside`, each
    // pushed as an undo step.
    struct ObjectEdit {
        // An edit with a name for the failure trace. The name is also compared by the tests, which
        // treat "an undo of a drag" differently because that edit ends where it began.
        const char* what;
        std::function<void(CDesignUndo&)> edit;
    };
    // Returns functions that run later, against whatever canvas and composite the fixture holds at
    // that time. Before one is called, the object must be selected and the undo history reset to
    // the present design, or an undo would have no starting state to return to.
    std::vector<ObjectEdit> editsOfTheSelectedObject(QPoint inside)
    {
        const auto dragDown = [this, inside](CDesignUndo& undo) {
            drag(inside, {inside + QPoint(0, 40), inside + QPoint(0, 80)});
            undo.Push(composite.get());
        };
        return {
            {"a drag 80 pixels down", dragDown},
            {"the top handle dragged down: smaller characters",
             [this, inside](CDesignUndo& undo) {
                 // Handle 2 is the middle of the top edge. Dragging it to a point inside the frame
                 // lowers the top while the bottom stays, so the object gets less high.
                 drag(canvas->dragOutline().GetHandlePoint(2), {inside});
                 undo.Push(composite.get());
             }},
            {"three nudges",
             [this](CDesignUndo& undo) {
                 for (int i = 0; i < 3; ++i)
                     key(Qt::Key_Down);
                 // One push after three key presses makes them a single undo step.
                 undo.Push(composite.get());
             }},
            {"a delete",
             [this](CDesignUndo& undo) {
                 canvas->DeleteSelection();
                 undo.Push(composite.get());
             }},
            {"an undo of a drag",
             [this, dragDown](CDesignUndo& undo) {
                 dragDown(undo);
                 ASSERT_TRUE(undo.Undo(composite.get()));
             }},
            {"a redo of it",
             [this, dragDown](CDesignUndo& undo) {
                 dragDown(undo);
                 ASSERT_TRUE(undo.Undo(composite.get()));
                 (void)canvas->grab();
                 // The grab before this makes the canvas paint the undone state. Without it the
                 // redo could be judged on a canvas that never drew the state in between, and
                 // anything that state left behind would go unseen.
                 ASSERT_TRUE(undo.Redo(composite.get()));
             }},
        };
    }

    // The canvas keeps a pointer to this user, so the user is declared first: members are
    // destroyed in reverse order, and the canvas is gone before it.
    RecordingCanvasUser user;
    std::shared_ptr<RefusingComposite> composite;
    std::unique_ptr<CImageCompositeCtrl> canvas;

private:
    DesignerSettings m_saved;
};

// A text as the designer makes one, its paragraphs aligned as asked.
std::shared_ptr<vekImage::TextObject> canvasText(const QString& words,
                                                 vekImage::ParagraphAlignment alignment = vekImage::ParagraphAlignment::Left)
{
    auto text = std::make_shared<vekImage::TextObject>();
    text->setFont(0, -1, vekImage::LogFontRecord{});
    text->setSizeRatio(0.85);
    text->setText(words);
    vekImage::ParagraphFormat format;
    format.mask = 0x1;
    format.alignment = alignment;
    text->setParagraphFormat(0, -1, format);
    return text;
}

// The page as the engine draws it by itself, white underneath.
QImage engineDrawOfPage(vekImage::IImage& image, const CanvasLayout& layout)
{
    // Draws straight through the engine into an image of the page's pixel size, with no canvas and
    // no cache involved. The mapping takes the layout's page frame to that image, so a pixel here
    // corresponds to the pixel at the same offset from the page's corner on the canvas.
    QImage page(layout.pageRect.size(), QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    const vekImage::TVekRect rect(0, 0, page.width(), page.height());
    vekImage::TVekMapping mapping(rect);
    mapping.ToPixels(layout.pageFrame, rect);
    vekImage::TVekRenderRecord record;
    record.kind = 0;
    record.frame = TVekFrame(vekImage::VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0);
    vekImage::DrawImage(image, painter, mapping, layout.pageFrame, record, 2, nullptr);
    return page;
}

// Drops the outermost pixel on each side, so 960 x 480 becomes 958 x 478 and the page's edge does
// not enter the comparison. Both sides end in the same format, so only the pixels decide whether
// they are equal.
QImage pageInterior(const QImage& image, const QRect& where)
{
    return image.copy(where.adjusted(1, 1, -1, -1)).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(CanvasTest, ClickShiftAndCtrlThroughThreeStackedObjects)
{
    // Pixels follow from inches by 18 + 96 * inches: centre 2.0 and width 2.0 give 1 to 3 inches,
    // hence 114 to 306. All three objects cover x = 250, but only the first covers x = 130.
    auto a = add(TVekFrame(3, 2.0, 1.5, 2.0, 1.0));   // pixels 114..306 x 114..210
    auto b = add(TVekFrame(3, 2.5, 1.5, 2.0, 1.0));   // 162..354
    auto c = add(TVekFrame(3, 3.0, 1.5, 2.0, 1.0));   // 210..402
    makeCanvas();
    const QPoint stack(250, 150);

    click(stack);
    EXPECT_EQ(selectedIndexes(), std::vector<int>{3}) << "the top object";
    // A press on an object grabs it at once: a drag that changes nothing yet.
    EXPECT_EQ(user.take(), (std::vector<std::string>{"OnActivate", "OnSelectionChange", "OnChangeBegin", "OnChangeEnd"}));
    struct Step {
        Qt::KeyboardModifiers modifiers;
        QPoint at;
        std::vector<int> selection;
        int state;
    };
    // Each step starts from the selection the one before it left. Ctrl at the same point goes one
    // object down, reaches the base item after the lowest object and then starts again at the top.
    // Shift at x = 130 adds the first object and, clicked again, takes it out. The state is 2 for
    // the base item and 1 for objects.
    const Step steps[] = {
        {Qt::ControlModifier, stack, {2}, 1},  {Qt::ControlModifier, stack, {1}, 1},
        {Qt::ControlModifier, stack, {0}, 2},  {Qt::ControlModifier, stack, {3}, 1},
        {Qt::ShiftModifier, QPoint(130, 150), {3, 1}, 1}, {Qt::ShiftModifier, QPoint(130, 150), {3}, 1},
    };
    for (const Step& s : steps) {
        click(s.at, s.modifiers);
        EXPECT_EQ(selectedIndexes(), s.selection);
        EXPECT_EQ(canvas->selectionState(), s.state);
        EXPECT_EQ(user.count("OnSelectionChange"), 1);
        user.take();
    }
    click(QPoint(130, 150), Qt::ShiftModifier);
    // The two selected objects reach from 1 to 3 and from 2 to 4 inches, so the frame around both
    // runs from 1 to 4: centre 2.5, width 3.
    expectFrame(canvas->selectionFrames().enclosing(), TVekFrame(3, 2.5, 1.5, 3.0, 1.0));
    user.take();
    click(QPoint(5, 5), Qt::ShiftModifier);
    EXPECT_EQ(selectedIndexes(), (std::vector<int>{3, 1})) << "Shift on nothing changes nothing";
    EXPECT_EQ(user.take(), std::vector<std::string>{"OnActivate"});
    (void)a, (void)b, (void)c;
}

TEST_F(CanvasTest, ABandSelectsEveryObjectButTheBaseItem)
{
    add(TVekFrame(3, 2.0, 1.5, 2.0, 1.0));
    add(TVekFrame(3, 5.0, 3.0, 1.0, 1.0));
    add(TVekFrame(3, 8.0, 4.0, 1.0, 1.0));
    makeCanvas();
    // The press lands at (5, 5), outside the page and clear of every object, so it opens a band
    // instead of grabbing something. The band ends up around the whole page and still leaves out
    // the base item, place 0.
    drag(QPoint(5, 5), {QPoint(500, 300), QPoint(990, 510)});
    EXPECT_EQ(selectedIndexes(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(canvas->selectionState(), 1);
    EXPECT_TRUE(canvas->SelectionDeletable());
    // Shift keeps what is selected; the band around one more object adds only it.
    click(QPoint(200, 160));
    // The plain click before this left only the first object selected. The band from y = 505 up to
    // y = 200 holds the other two entirely and crosses the first one's lowest pixels, which end at
    // 210; the first object must stay selected all the same.
    drag(QPoint(5, 505), {QPoint(990, 200)}, Qt::ShiftModifier);
    EXPECT_EQ(selectedIndexes(), (std::vector<int>{1, 2, 3}));
}

TEST_F(CanvasTest, TabAndCtrlTabCycleThroughTheObjects)
{
    add(TVekFrame(3, 2.0, 1.5, 2.0, 1.0));
    add(TVekFrame(3, 5.0, 3.0, 1.0, 1.0));
    add(TVekFrame(3, 8.0, 4.0, 1.0, 1.0));
    makeCanvas();
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int selected;
    };
    // The rows form one walk and cannot be reordered. Starting from no selection, Tab picks the
    // base item, then wraps to the top object and goes down; Backtab goes the other way. With Ctrl
    // the walk stays among the objects 1 to 3 and skips place 0 in both directions.
    const Step steps[] = {
        {Qt::Key_Tab, {}, 0},   {Qt::Key_Tab, {}, 3},  {Qt::Key_Tab, {}, 2},
        {Qt::Key_Backtab, Qt::ShiftModifier, 3}, {Qt::Key_Backtab, Qt::ShiftModifier, 0},
        {Qt::Key_Tab, Qt::ControlModifier, 0},     // Ctrl leaves the base item alone
        {Qt::Key_Tab, {}, 3},   {Qt::Key_Tab, Qt::ControlModifier, 2}, {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_Tab, Qt::ControlModifier, 3},     // from 1 to the top, never 0
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
    };
    for (const Step& s : steps) {
        key(s.key, s.modifiers);
        EXPECT_EQ(selectedIndexes(), std::vector<int>{s.selected});
    }
}

TEST_F(CanvasTest, AMoveGrabbedInTheTopLeftThirdPutsThatCornerOnTheGrid)
{
    auto c = add(TVekFrame(3, 3.0, 1.5, 2.0, 1.0));   // 210..402 x 114..210
    makeCanvas();
    // Selecting with a separate click keeps OnSelectionChange out of the log of the drag that
    // follows.
    click(QPoint(380, 150));
    user.take();
    // Grabbed 10, 6 pixels from the corner; moved so the corner would be at 2.833, 1.833 in,
    // which snaps to the quarter-inch sub-steps at 2.75, 1.75.
    drag(QPoint(220, 120), {QPoint(300, 200), QPoint(300, 200), QPoint(301, 200), QPoint(310, 200)});
    // The moves to x = 300 and x = 301 snap to the same place, yet each counts as a change; only
    // the repeated point is ignored.
    EXPECT_EQ(user.calls, (std::vector<std::string>{"OnActivate", "OnChangeBegin", "OnChange", "OnChange", "OnChange",
                                                    "OnChangeEnd"}))
        << "one change per mouse move to a new point";
    // The last point decides. At (310, 200) the corner would be at pixel (300, 194), or 2.9375 and
    // 1.833 inches, which snaps to 3.0 and 1.75. Half the size added gives the centre (4.0, 2.25).
    expectFrame(frameOf(c), TVekFrame(3, 4.0, 2.25, 2.0, 1.0));
    EXPECT_EQ(canvas->dragMode(), 0);
    EXPECT_FALSE(canvas->changesSuppressed());
}

TEST_F(CanvasTest, GroupAndShiftResizesOfTwoSideBySideObjects)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        TVekFrame left, right;
    };
    // Without Shift the pair scales as a group: its bounds grow from 1..6 to 1..7 inches, a factor
    // of 1.2. The first object becomes 1..3.4, centre 2.2 and width 2.4; the second 4.6..7, centre
    // 5.8. With Shift each object's own right edge moves by an inch, giving 1..4 and 4..7.
    const Case cases[] = {
        {{}, TVekFrame(3, 2.2, 3.5, 2.4, 1.0), TVekFrame(3, 5.8, 3.5, 2.4, 1.0)},
        {Qt::ShiftModifier, TVekFrame(3, 2.5, 3.5, 3.0, 1.0), TVekFrame(3, 5.5, 3.5, 3.0, 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.modifiers));
        // Makes add() start a new design, so the second case does not begin with the frames the
        // first one resized.
        composite.reset();
        auto d = add(TVekFrame(3, 2.0, 3.5, 2.0, 1.0));   // 114..306 x 306..402
        auto e = add(TVekFrame(3, 5.0, 3.5, 2.0, 1.0));   // 402..594
        makeCanvas();
        click(QPoint(210, 354));
        click(QPoint(498, 354), Qt::ShiftModifier);
        ASSERT_EQ(selectedIndexes(), (std::vector<int>{1, 2}));
        // The right handle, one pixel inside the right edge; one inch to the right.
        drag(QPoint(593, 354), {QPoint(689, 354)}, c.modifiers);
        expectFrame(frameOf(d), c.left);
        expectFrame(frameOf(e), c.right);
    }
}

TEST_F(CanvasTest, AHandleDraggedPastTheOppositeEdgeChangesNothingUntilTheSizeIsPositive)
{
    auto d = add(TVekFrame(3, 2.0, 3.5, 2.0, 1.0));
    makeCanvas();
    click(QPoint(210, 354));
    user.take();
    // The events are sent one by one because the design has to be checked while the button is
    // still down.
    mouse(QEvent::MouseButtonPress, QPoint(305, 354));
    // The right edge would land at about x = 51, left of the object's left edge at 114. The
    // negative width is neither written nor reported, and the drag stays alive.
    mouse(QEvent::MouseMove, QPoint(50, 354));
    expectFrame(frameOf(d), TVekFrame(3, 2.0, 3.5, 2.0, 1.0));
    EXPECT_EQ(user.count("OnChange"), 0);
    // Now the right edge comes to x = 161, or 1.49 inches, and snaps to 1.5. From the fixed left
    // edge at 1 inch that is a width of 0.5 and a centre of 1.25.
    mouse(QEvent::MouseMove, QPoint(160, 354));
    mouse(QEvent::MouseButtonRelease, QPoint(160, 354));
    expectFrame(frameOf(d), TVekFrame(3, 1.25, 3.5, 0.5, 1.0));
    EXPECT_EQ(user.count("OnChange"), 1);
}

TEST_F(CanvasTest, NudgesPerUnitAndModifier)
{
    struct Case {
        std::int32_t units;
        double w, h;
        TVekFrame start;
        int key;
        Qt::KeyboardModifiers modifiers;
        TVekFrame expected;
        bool changes;
    };
    // Plain arrows move by the 0.1 inch nudge, Ctrl by a whole inch. Shift resizes with the
    // opposite edge fixed: the right edge going from 2.5 to 2.6 gives width 1.1 and centre 2.05.
    // In the design with units 4 the same nudge is 2.54. For units 5 and 2 nothing moves, and the
    // user is not even asked to adjust a frame.
    const Case cases[] = {
        {3, 10, 5, TVekFrame(3, 2, 2, 1, 1), Qt::Key_Right, {}, TVekFrame(3, 2.1, 2, 1, 1), true},
        {3, 10, 5, TVekFrame(3, 2, 2, 1, 1), Qt::Key_Right, Qt::ControlModifier, TVekFrame(3, 3, 2, 1, 1), true},
        {3, 10, 5, TVekFrame(3, 2, 2, 1, 1), Qt::Key_Up, {}, TVekFrame(3, 2, 1.9, 1, 1), true},
        {3, 10, 5, TVekFrame(3, 2, 2, 1, 1), Qt::Key_Right, Qt::ShiftModifier, TVekFrame(3, 2.05, 2, 1.1, 1), true},
        {3, 10, 5, TVekFrame(3, 2, 2, 1, 1), Qt::Key_Left, Qt::ShiftModifier, TVekFrame(3, 1.95, 2, 0.9, 1), true},
        {3, 10, 5, TVekFrame(3, 2, 2, 1, 1), Qt::Key_Down, Qt::ShiftModifier | Qt::ControlModifier,
         TVekFrame(3, 2, 2.5, 1, 2), true},
        {4, 254, 127, TVekFrame(4, 50, 50, 20, 20), Qt::Key_Right, {}, TVekFrame(4, 52.54, 50, 20, 20), true},
        {5, 14400, 7200, TVekFrame(5, 2000, 2000, 500, 500), Qt::Key_Right, {}, TVekFrame(5, 2000, 2000, 500, 500), false},
        {2, 1, 1, TVekFrame(2, 0.5, 0.5, 0.2, 0.2), Qt::Key_Right, {}, TVekFrame(2, 0.5, 0.5, 0.2, 0.2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " key " + std::to_string(c.key));
        composite.reset();
        auto object = add(c.start);
        makeCanvas(c.units, c.w, c.h);
        canvas->SelectObject(object);
        ASSERT_EQ(canvas->GetSelection().GetCount(), 1u);
        user.take();
        key(c.key, c.modifiers);
        expectFrame(frameOf(object), c.expected);
        EXPECT_EQ(user.count("OnChange"), c.changes ? 1 : 0);
        EXPECT_EQ(user.count("AdjustFrame"), c.changes ? 1 : 0);
    }
    // The frame the user answers is the one written.
    composite.reset();
    auto object = add(TVekFrame(3, 2, 2, 1, 1));
    makeCanvas();
    canvas->SelectObject(object);
    user.adjustX = 0.5;
    // take() empties only the names, so the codes gathered by the cases above have to be dropped
    // here.
    user.codes.clear();
    key(Qt::Key_Right);
    // The nudge gives 2.1 and the user adds 0.5. The sum of 2.6 shows that the user is asked after
    // the nudge is worked out and that its answer is what gets stored.
    expectFrame(frameOf(object), TVekFrame(3, 2.6, 2, 1, 1));
    EXPECT_EQ(user.codes, std::vector<std::int16_t>{9});
}

TEST_F(CanvasTest, AFailureInTheMiddleOfAResizeLeavesNotificationsOn)
{
    auto d = add(TVekFrame(3, 2.0, 3.5, 2.0, 1.0));
    auto e = add(TVekFrame(3, 5.0, 3.5, 2.0, 1.0));
    makeCanvas();
    click(QPoint(210, 354));
    click(QPoint(498, 354), Qt::ShiftModifier);
    // The resize writes the first object and then fails on this one, halfway through. The error
    // must also stay inside the canvas's event handling, since the test goes on after the drag.
    composite->refused = e;
    user.take();
    drag(QPoint(593, 354), {QPoint(689, 354)});
    expectFrame(frameOf(d), TVekFrame(3, 2.2, 3.5, 2.4, 1.0));   // what was written stays
    expectFrame(frameOf(e), TVekFrame(3, 5.0, 3.5, 2.0, 1.0));
    EXPECT_EQ(user.count("OnChange"), 1) << "the part that changed is reacted to once";
    EXPECT_FALSE(canvas->changesSuppressed());
    user.take();
    composite->refused.reset();
    // Changes the composite directly, not through the canvas. Had the failed resize left
    // notifications suppressed, this change would go unreported.
    composite->SetItemFrame(Variant::fromUnknown(d), TVekFrame(3, 2.0, 3.5, 2.0, 1.0));
    EXPECT_EQ(user.count("OnChange"), 1) << "a later change is heard";

    // Deleting two objects is one change.
    canvas->SetSelection(nullptr);
    click(QPoint(210, 354));
    click(QPoint(498, 354), Qt::ShiftModifier);
    user.take();
    canvas->DeleteSelection();
    // The composite does not count the base item, so deleting both objects leaves 0.
    EXPECT_EQ(composite->Count(), 0);
    EXPECT_EQ(user.count("OnChange"), 1) << "one change for the whole deletion";
    EXPECT_TRUE(canvas->GetSelection().IsEmpty());
    EXPECT_FALSE(canvas->changesSuppressed());
}

TEST_F(CanvasTest, DoubleClickAsksToEditWithoutPressingAgain)
{
    add(TVekFrame(3, 2.0, 1.5, 2.0, 1.0));
    makeCanvas();
    mouse(QEvent::MouseButtonPress, QPoint(200, 150));
    mouse(QEvent::MouseButtonRelease, QPoint(200, 150));
    // Qt replaces the second press of a double click by this event and still sends a release after
    // it. Neither may begin or end another change: the log holds a single OnChangeBegin and
    // OnChangeEnd pair, from the first click.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(200, 150), QPointF(canvas->mapToGlobal(QPoint(200, 150))),
                      Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas.get(), &twice);
    mouse(QEvent::MouseButtonRelease, QPoint(200, 150));
    EXPECT_EQ(user.calls, (std::vector<std::string>{"OnActivate", "OnSelectionChange", "OnChangeBegin", "OnChangeEnd",
                                                    "OnEditObject"}));
}

TEST_F(CanvasTest, PaintingShowsTheEnginesPageAndOverlaysChangeOnlyTheirPixels)
{
    add(TVekFrame(3, 2.0, 1.5, 2.0, 1.0), Qt::red);
    auto shadowed = add(TVekFrame(3, 5.0, 2.5, 1.5, 1.5), Qt::blue);
    vekImage::DropShadowSettings shadow = vekImage::DropShadowSettings::defaults(vekImage::EffectUnitsInch);
    shadowed->addEffect(vekImage::createEffect(shadow));
    auto c = add(TVekFrame(3, 8.0, 4.0, 1.0, 1.0, 0.125), Qt::green);
    makeCanvas();
    const QRect page = canvas->canvasLayout().pageRect;

    const QImage plain = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The first comparison is made with nothing selected, so it covers just the page: a plain
    // object, one with a shadow and one turned by an eighth.
    EXPECT_EQ(pageInterior(plain, page), pageInterior(engineDrawOfPage(*composite, canvas->canvasLayout()), QRect(QPoint(0, 0), page.size())));
    EXPECT_EQ(plain.pixel(5, 5), QColor(194, 194, 194).rgb()) << "the band around the page";

    canvas->SelectObject(c);
    const QImage selected = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect outline = canvas->dragOutline().drawnArea();
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (plain.pixel(x, y) == selected.pixel(x, y))
                continue;
            ++changed;
            ASSERT_TRUE(outline.contains(x, y)) << x << "," << y;
            // Inverting a pixel also turns its opaque alpha of 0xFF into 0, so the alpha is set
            // again before comparing.
            ASSERT_EQ(selected.pixel(x, y), ~plain.pixel(x, y) | 0xFF000000u) << "inverted at " << x << "," << y;
        }
    }
    // The loop checks only pixels that changed, so it would pass on an outline that draws nothing.
    // This makes sure a good part of the outline was really seen.
    EXPECT_GT(changed, 4 * 100);
    const vekImage::TVekRect b = canvas->dragOutline().bounds();
    // Twenty pixels right of the top edge's middle is clear of the handle there, so this point
    // tests the line itself.
    EXPECT_NE(plain.pixel((b.left + b.right) / 2 + 20, b.top), selected.pixel((b.left + b.right) / 2 + 20, b.top));

    // A nudge redraws only part of the cache; the page still equals the engine's own drawing.
    const int before = canvas->cacheRedraws();
    key(Qt::Key_Left, Qt::ControlModifier);
    canvas->SetSelection(nullptr);
    const QImage moved = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(pageInterior(moved, page), pageInterior(engineDrawOfPage(*composite, canvas->canvasLayout()), QRect(QPoint(0, 0), page.size())));
    // The nudge, the cleared selection and the grab together cost a single redraw: the outline is
    // not part of the cache, so selecting and deselecting leave it valid.
    EXPECT_EQ(canvas->cacheRedraws(), before + 1);

    // The same page again uses the cache; a change of the colour settings draws it anew.
    (void)canvas->grab();
    EXPECT_EQ(canvas->cacheRedraws(), before + 1);
    colour::IcmManager::Instance().ApplySettings();
    (void)canvas->grab();
    EXPECT_EQ(canvas->cacheRedraws(), before + 2);
}

TEST_F(CanvasTest, ADragOfObjectsFarApartRedrawsThePageAsTheEngineDrawsIt)
{
    // Two selected objects in opposite corners, shadows on one of them and on an object between
    // them that the drag does not touch: each step redraws only around the dragged objects.
    vekImage::DropShadowSettings shadow = vekImage::DropShadowSettings::defaults(vekImage::EffectUnitsInch);
    add(TVekFrame(3, 1.5, 1.0, 1.0, 0.6), Qt::red)->addEffect(vekImage::createEffect(shadow));
    const auto untouched = add(TVekFrame(3, 5.0, 2.5, 1.2, 1.2), Qt::blue);
    const vekImage::EffectPtr untouchedShadow = vekImage::createEffect(shadow);
    untouched->addEffect(untouchedShadow);
    add(TVekFrame(3, 8.5, 4.0, 1.0, 0.6, 0.125), Qt::green);
    makeCanvas();
    const QRect page = canvas->canvasLayout().pageRect;
    // Both clicks hit object centres: 18 + 96 * 1.5 = 162 and 18 + 96 * 1.0 = 114 for the first,
    // (834, 402) for the third.
    click(QPoint(162, 114));
    click(QPoint(834, 402), Qt::ShiftModifier);
    ASSERT_EQ(canvas->GetSelection().GetCount(), 2u);
    (void)canvas->grab();
    // Counted after a grab, so the cache is up to date and later redraws come from the drag alone.
    const int before = canvas->cacheRedraws();

    mouse(QEvent::MouseButtonPress, QPoint(162, 114));
    // A grab after each move makes the canvas paint every step. Without it several steps could be
    // painted as one, and the partial redraws between them would not be tested.
    for (const QPoint& p : {QPoint(175, 120), QPoint(190, 131), QPoint(203, 137)}) {
        mouse(QEvent::MouseMove, p);
        (void)canvas->grab();
    }
    mouse(QEvent::MouseButtonRelease, QPoint(203, 137));
    EXPECT_EQ(canvas->cacheRedraws(), before + 3) << "one redraw of the cache per step";
    canvas->SetSelection(nullptr);
    // Reads the layout again after each grab instead of using the page rectangle from the start,
    // because the last check runs after the canvas was resized.
    const auto expectEnginesPage = [&](const char* after) {
        SCOPED_TRACE(after);
        const QImage drawn = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect shown = canvas->canvasLayout().pageRect;   // a hidden canvas lays out anew at the grab
        EXPECT_EQ(pageInterior(drawn, shown),
                  pageInterior(engineDrawOfPage(*composite, canvas->canvasLayout()), QRect(QPoint(0, 0), shown.size())));
    };
    expectEnginesPage("the drag");
    EXPECT_GT(canvas->effectsCache().reused(), 0) << "the shadows the drag passed over were drawn again from kept layers";

    // What the kept shadow was composed from changes: it is composed anew.
    const int composed = canvas->effectsCache().composed();
    // The three changes below each alter something different: the object's colours, its shadow's
    // settings and the page's scale. After each one the page must match the engine's drawing,
    // which a shadow kept from before would spoil.
    untouched->setColors(vekImage::colorRefFromColour(Qt::yellow), vekImage::colorRefFromColour(Qt::yellow));
    expectEnginesPage("a change of the object");
    shadow.distance *= 2.0f;
    untouchedShadow->setSettings(shadow);
    expectEnginesPage("a change of its shadow");
    canvas->resize(1200, 640);
    expectEnginesPage("a change of the page's scale");
    // Confirms that the resize did change the page's size in pixels; otherwise the check before it
    // would say nothing about scale.
    EXPECT_NE(canvas->canvasLayout().pageRect.size(), page.size());
    // At least one new composition for each of the three changes. More are allowed, as other
    // shadows may be composed anew too.
    EXPECT_GE(canvas->effectsCache().composed(), composed + 3);
}

TEST_F(CanvasTest, ADamagedDesignSizeShowsAGreyPageAndEditsNothing)
{
    auto object = add(TVekFrame(3, 2.0, 1.5, 2.0, 1.0));
    // A width of 0 gives no scale between inches and pixels, so the layout reports the page as not
    // valid. The object's own frame is sound, which shows that the design size alone stops the
    // editing.
    makeCanvas(vekImage::VekUnitInch, 0.0, 5.0);
    EXPECT_FALSE(canvas->canvasLayout().pageValid);
    const QImage image = canvas->grab().toImage();
    // This point would lie on the white page of a sound design; here it has the same grey as the
    // band.
    EXPECT_EQ(QColor(image.pixel(400, 200)), QColor(194, 194, 194));
    // At the usual scale this point would hit the object. Click, nudge and drag are all tried, and
    // neither the frame nor the selection may change.
    click(QPoint(200, 150));
    key(Qt::Key_Right);
    drag(QPoint(200, 150), {QPoint(300, 200)});
    expectFrame(frameOf(object), TVekFrame(3, 2.0, 1.5, 2.0, 1.0));
    EXPECT_TRUE(canvas->GetSelection().IsEmpty());
}

// Inserted and pasted objects take their frame as their content's placement: a drag, a nudge and
// a frame typed into the tools bar must carry the content along, or the canvas (and every later
// draw of the saved design) shows the object where it was while its frame is elsewhere.
TEST_F(CanvasTest, ObjectsPlacedAtTheirFrameAreDrawnWhereTheirFrameGoes)
{
    vekImage::DropShadowSettings shadow = vekImage::DropShadowSettings::defaults(vekImage::EffectUnitsInch);
    const TVekFrame first(3, 1.5, 1.0, 1.0, 0.6);
    const TVekFrame second(3, 5.0, 2.5, 1.2, 1.2);
    add(first, Qt::red, vekImage::ContentPlacement::at(first))->addEffect(vekImage::createEffect(shadow));
    add(second, Qt::blue, vekImage::ContentPlacement::at(second));
    makeCanvas();
    const QRect page = canvas->canvasLayout().pageRect;
    (void)canvas->grab();

    // The grab is at the first object's centre and ends 100 pixels right and down, a little over
    // an inch each way before snapping.
    drag(QPoint(162, 114), {QPoint(200, 150), QPoint(262, 214)});
    click(QPoint(498, 258));
    // The two nudges take the second object 0.1 inch down and a whole inch right, from x = 5.0 to
    // 6.0.
    key(Qt::Key_Down);
    key(Qt::Key_Right, Qt::ControlModifier);
    canvas->SetSelection(nullptr);
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // The same objects drawn afresh at the frames they have now.
    auto fresh = Composite::create();
    fresh->setSize(composite->size());
    for (int i = 0; i < composite->Count(); ++i) {
        const TVekFrame frame = composite->GetItemFrame(Variant::fromI4(i));
        // The placement has to equal the frame after the edits as it did when the object was
        // added; moving the frame alone would leave the content behind.
        EXPECT_EQ(composite->GetItemPlacement(Variant::fromI4(i)), vekImage::ContentPlacement::at(frame));
        // Copies get the default placement instead of one of their own, so this drawing depends
        // only on the present frames. If a placement in the edited design had lagged behind, the
        // two pictures would differ.
        fresh->Add(Variant(), QString(), frame, {}, composite->GetItem(Variant::fromI4(i))->clone());
    }
    // These two checks rule out a pass in which nothing moved and both pictures show the starting
    // design.
    EXPECT_GT(composite->GetItemFrame(Variant::fromI4(0)).x, 2.0) << "the drag moved the first object";
    EXPECT_GT(composite->GetItemFrame(Variant::fromI4(1)).x, 5.5) << "the nudges moved the second";
    EXPECT_EQ(pageInterior(shown, page),
              pageInterior(engineDrawOfPage(*fresh, canvas->canvasLayout()), QRect(QPoint(0, 0), page.size())));
}

// A caption far wider than its 1 x 0.3 inch frame: whatever edit moves or changes it, the canvas
// shows what a fresh canvas of the design shows, with nothing of the line left where it was. A
// second caption's line runs across the first one's frame from a frame clear of it: drawing
// again where the first one was draws that line too.
TEST_F(CanvasTest, AnOverflowingTextLeavesNothingBehindAfterAnyEdit)
{
    const QPoint inside(210, 162);   // the caption's frame is (162, 148) .. (258, 176)
    for (const ObjectEdit& c : editsOfTheSelectedObject(inside)) {
        SCOPED_TRACE(c.what);
        composite.reset();
        add(TVekFrame(3, 3.0, 2.0, 2.0, 0.5), Qt::blue);
        const TVekFrame start(3, 2.0, 1.5, 1.0, 0.3);
        const auto caption = canvasText(QStringLiteral("Westfield Primary, Class of Mrs Hallworth"));
        composite->Add(Variant(), QString(), start, {}, caption);
        composite->Add(Variant(), QString(), TVekFrame(3, 0.85, 1.6, 1.0, 0.3), {},
                       canvasText(QStringLiteral("Year 4 Portraits 2026, taken at the spring session")));
        makeCanvas();
        // A new canvas must match before any edit, or a difference found later could not be blamed
        // on the edit. The check also clears the selection, so the caption is selected only after
        // it.
        ASSERT_EQ(pixelsUnlikeAFreshCanvas(), 0) << "the fixture";
        CDesignUndo undo;
        // Records the design before the edit as the state that an undo returns to.
        undo.Reset(composite.get());
        canvas->SelectObject(caption);
        ASSERT_EQ(canvas->GetSelection().GetCount(), 1u);
        c.edit(undo);
        // Guards against an edit that does nothing, which would leave the canvas trivially right.
        // Deletion is tested first so that no frame is asked of an object that is gone, and the
        // undone drag is excused by its name because it ends at the starting frame.
        EXPECT_TRUE(composite->IndexOf(Variant::fromUnknown(caption)) < 0 || frameOf(caption) != start
                    || std::string(c.what) == "an undo of a drag")
            << "the edit changed the design";
        EXPECT_EQ(pixelsUnlikeAFreshCanvas(), 0);
    }
}

// At the canvas's 96 pixels an inch a bar is never narrower than a pixel: a subject's
// twelve-digit ID is wider than a frame of one or two inches, and hangs out on both sides. A
// curved text in a flat frame sets its letters far above it. Whatever edit moves or changes such
// an object, nothing of it stays where it was and nothing of it shows cut where it is.
TEST_F(CanvasTest, BarsAndCurvedLettersPastTheirFrameLeaveNothingBehindAfterAnyEdit)
{
    struct Drawn {
        const char* what;
        // A function rather than an object, because the edits change or delete what they work on;
        // every pair of object and edit gets a new one.
        std::function<vekImage::ImagePtr()> make;
        TVekFrame start;
    };
    const auto barcode = [](vekImage::BarcodeKind kind) {
        auto object = std::make_shared<vekImage::BarcodeObject>();
        object->setKind(std::int32_t(kind));
        object->setData(QStringLiteral("202600048217"));
        return object;
    };
    const Drawn objects[] = {
        {"Code 39 in a frame of an inch", [&] { return barcode(vekImage::BarcodeKind::Code39); }, TVekFrame(3, 3.0, 1.5, 1.0, 0.4)},
        {"Code 128 in a frame of 0.8 inch", [&] { return barcode(vekImage::BarcodeKind::Code128); },
         TVekFrame(3, 3.0, 1.5, 0.8, 0.4)},
        {"a curved text in a frame 0.12 inch high",
         [] {
             auto curved = std::make_shared<vekImage::CurvedText>();
             vekImage::LogFontRecord font;
             font.height = 256 * 10;
             curved->setTextFrom(*canvasText(QStringLiteral("Westfield Primary")));
             curved->setFont(0, -1, font);
             return curved;
         },
         TVekFrame(3, 3.0, 1.5, 2.0, 0.12)},
    };
    // Centre (3.0, 1.5) inches is pixel (18 + 288, 18 + 144). All three objects share that centre,
    // so one point serves for them all.
    const QPoint inside(306, 162);   // the middle of each object's frame
    for (const Drawn& o : objects) {
        for (const ObjectEdit& c : editsOfTheSelectedObject(inside)) {
            SCOPED_TRACE(std::string(o.what) + ", " + c.what);
            composite.reset();
            add(TVekFrame(3, 3.5, 2.5, 2.0, 0.5), Qt::blue);
            const vekImage::ImagePtr object = o.make();
            composite->Add(Variant(), QString(), o.start, {}, object);
            // Canvas, design and history are set up anew for each pair, so nothing a former edit
            // left on a canvas can be carried into this one.
            makeCanvas();
            ASSERT_EQ(pixelsUnlikeAFreshCanvas(), 0) << "the fixture";
            CDesignUndo undo;
            undo.Reset(composite.get());
            canvas->SelectObject(object);
            ASSERT_EQ(canvas->GetSelection().GetCount(), 1u);
            c.edit(undo);
            EXPECT_TRUE(composite->IndexOf(Variant::fromUnknown(object)) < 0 || frameOf(object) != o.start
                        || std::string(c.what) == "an undo of a drag")
                << "the edit changed the design";
            EXPECT_EQ(pixelsUnlikeAFreshCanvas(), 0);
        }
    }
}

// A hole's placeholder hanging below the page shows on the grey band there; a change the canvas
// did not make itself (an undo, a redo) repaints the band with the page. The canvas is on the
// screen, where what a repaint leaves out stays as it was.
TEST_F(CanvasTest, AHolesPlaceholderOnTheBandBelowThePageFollowsUndoAndRedo)
{
    const auto hole = std::make_shared<vekImage::LabeledImage>();
    // Made here because the hole is added to the composite directly and not through add(), which
    // would otherwise create it.
    composite = std::make_shared<RefusingComposite>();
    composite->Add(Variant(), QString(), TVekFrame(3, 5.0, 4.9, 1.5, 1.0), {}, hole);   // 0.4 inch below the page
    makeCanvas();
    canvas->show();
    // The comparison reads a visible canvas from the screen, so the window has to be up before its
    // first picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    ASSERT_EQ(pixelsUnlikeAFreshCanvas(), 0) << "the fixture";
    CDesignUndo undo;
    undo.Reset(composite.get());
    canvas->SelectObject(hole);
    // Starts on the part of the hole that lies over the page and goes up 96 pixels, one inch. The
    // hole's lower edge moves from 5.4 to about 4.4 inches, so the band below the page must be
    // cleared of it.
    drag(QPoint(498, 460), {QPoint(498, 400), QPoint(498, 364)});
    undo.Push(composite.get());
    ASSERT_LT(frameOf(hole).y, 4.5) << "the drag moved the hole up";
    EXPECT_EQ(pixelsUnlikeAFreshCanvas(), 0) << "the drag";
    ASSERT_TRUE(undo.Undo(composite.get()));
    // The undo puts the hole back over the band, which has to be painted again although no drag
    // took place there; the redo must clear it once more.
    EXPECT_EQ(pixelsUnlikeAFreshCanvas(), 0) << "the undo";
    ASSERT_TRUE(undo.Redo(composite.get()));
    EXPECT_EQ(pixelsUnlikeAFreshCanvas(), 0) << "the redo";
}

// Random sessions of edits on a design of texts (long lines, centred and right-aligned ones,
// turned ones, shadows), fills and a hole near the page's edges: after every edit the canvas
// equals a fresh canvas of the design.
TEST_F(CanvasTest, RandomEditSessionsOnTextsLeaveNoStaleCanvas)
{
    const QStringList words = QStringLiteral("Westfield Primary Class Hallworth portraits spring session year "
                                             "pupils group photograph Tuesday")
                                  .split(QLatin1Char(' '));
    // Fixed seeds make a failing session repeatable, and the trace names the seed. All choices
    // come from one generator, so adding or removing a single draw changes everything that follows
    // in the session.
    for (const unsigned seed : {11u, 23u, 37u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
        // Gives 0 to count - 1 and needs a count of at least 1, as an empty range is not allowed
        // by the distribution.
        const auto pick = [&](int count) { return int(std::uniform_int_distribution<int>(0, count - 1)(random)); };
        const auto newText = [&] {
            QStringList line;
            for (int n = 1 + pick(7); n > 0; --n)
                line << words[pick(int(words.size()))];
            auto text = canvasText(line.join(QLatin1Char(' ')), vekImage::ParagraphAlignment(pick(3)));
            if (pick(4) == 0) {
                vekImage::DropShadowSettings shadow = vekImage::DropShadowSettings::defaults(vekImage::EffectUnitsInch);
                text->addEffect(vekImage::createEffect(shadow));
            }
            return text;
        };
        const auto textFrame = [&] {
            // Centres may fall anywhere on the page, its edges included, so many texts hang over
            // the edge. One in five is turned by a quarter.
            return TVekFrame(3, uniform(0.0, 10.0), uniform(0.0, 5.0), uniform(0.5, 2.0), uniform(0.2, 0.5),
                             pick(5) == 0 ? 0.25 : 0.0);
        };
        composite = std::make_shared<RefusingComposite>();
        for (int i = 0; i < 2; ++i)
            add(TVekFrame(3, uniform(1.0, 9.0), uniform(1.0, 4.0), uniform(0.5, 2.0), uniform(0.5, 2.0)), Qt::blue);
        // Centred at 4.8 inches and 1 inch high, the hole reaches to 5.3, past the page's lower
        // edge at 5.0.
        composite->Add(Variant(), QString(), TVekFrame(3, uniform(1.0, 9.0), 4.8, 1.5, 1.0), {},
                       std::make_shared<vekImage::LabeledImage>());
        for (int i = 0; i < 6; ++i)
            composite->Add(Variant(), QString(), textFrame(), {}, newText());
        makeCanvas();
        CDesignUndo undo;
        undo.Reset(composite.get());
        int stale = 0;
        std::string first;
        for (int step = 0; step < 60; ++step) {
            const int count = composite->Count();
            const vekImage::ImagePtr object = composite->GetItem(Variant::fromI4(pick(count)));
            // Has to be repeated at every step, since the comparison at the end of the step before
            // cleared the selection.
            canvas->SelectObject(object);
            const vekImage::TVekRect b = canvas->dragOutline().bounds();
            const QPoint middle((b.left + b.right) / 2, (b.top + b.bottom) / 2);
            const QPoint offset(pick(301) - 150, pick(201) - 100);
            const int kind = pick(7);
            switch (kind) {
            case 0: drag(middle, {middle + offset / 2, middle + offset}); break;
            case 1: {
                // Handles 1 to 8 lie on the outline; 9, the middle, is left out because this case
                // is about resizing.
                QPoint handle = canvas->dragOutline().GetHandlePoint(1 + pick(8));
                // An anchor on the right or bottom edge is the first coordinate outside the
                // bounds. With a right edge at 41 the point moves to 40, where the handle is hit
                // and the press does not miss the object.
                handle.rx() = std::min(handle.x(), b.right - 1);
                handle.ry() = std::min(handle.y(), b.bottom - 1);
                drag(handle, {handle + offset / 3});
                break;
            }
            case 2: {
                static const int kArrows[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
                const Qt::KeyboardModifiers modifiers = (pick(2) ? Qt::ControlModifier : Qt::NoModifier)
                                                        | (pick(3) == 0 ? Qt::ShiftModifier : Qt::NoModifier);
                // One to three arrows with the same modifiers form one edit, pushed as one undo
                // step.
                for (int n = 1 + pick(3); n > 0; --n)
                    key(kArrows[pick(4)], modifiers);
                break;
            }
            case 3:
                // Deleting only above four objects always leaves something for pick(count) to
                // choose from. The session starts with nine.
                if (count > 4)
                    canvas->DeleteSelection();
                break;
            // Whether there was a step to undo or redo does not matter here; either way the canvas
            // must match the design afterwards.
            case 4: (void)undo.Undo(composite.get()); break;
            case 5: (void)undo.Redo(composite.get()); break;
            default: composite->Add(Variant(), QString(), textFrame(), {}, newText()); break;
            }
            // Undo and redo walk through the history. Pushing after them would record the restored
            // state as a new edit.
            if (kind != 4 && kind != 5)
                undo.Push(composite.get());
            // Compared after every step, not just at the end, because a later redraw could cover a
            // stale patch. The session goes on after a difference and keeps only the first one,
            // since later ones may be the same patch still showing.
            if (const int differing = pixelsUnlikeAFreshCanvas(); differing != 0) {
                ++stale;
                if (first.empty())
                    first = "step " + std::to_string(step) + ", edit " + std::to_string(kind) + ": "
                            + std::to_string(differing) + " pixels";
            }
        }
        EXPECT_EQ(stale, 0) << "the first: " << first;
    }
}
