// The designer view's commands and the designer frame on the real engine and real designs, with
// the dialogs scripted through the dialog factory and the message boxes through the prompt
// layer: alignment and sizing of rotated items, stacking in both click orders, Delete against
// Shift+Delete, the effects dialog as one step, the frame's give-up table and the orientation
// commands.
#include "designer/DesignFrame.h"
#include "designer/DesignImageView.h"

#include "designer/DesignCommands.h"
#include "designer/DesignEvents.h"
#include "designer/DesignObjectInsertion.h"
#include "designer/DesignUser.h"
#include "designer/DesignerSettings.h"
#include "designer/ScriptedDesignerDialogs.h"
#include "designs/DesignCollection.h"
#include "foundation/ApplicationEvents.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include "PalettePictureExpect.h"
#include "../controls/ControlWaits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <stdexcept>

using namespace designer;
using namespace designer::designcmd;
using com::Variant;
using vekImage::TVekFrame;

namespace {

constexpr int kModeTestKind = 5;   // a composite page: holes, cut marks, two orientation versions

// Both colours of the fill get the same value, so the item shows one flat colour whichever of the
// two is drawn at a given point.
std::shared_ptr<vekImage::Fill> modeTestFill(QColor colour)
{
    auto fill = std::make_shared<vekImage::Fill>();
    fill->setColors(vekImage::colorRefFromColour(colour), vekImage::colorRefFromColour(colour));
    return fill;
}

// The fixture builds a 10 x 8 inch page and a view that has no design yet. A test first fills the
// page with add(), then calls attach() to show it and select() to choose items, and drives
// commands through run(). Dialog and message box answers come from the scripted members, so
// nothing waits for a user.
class DesignViewCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // current() hands out the shared settings object itself, and the next line writes to it.
        // This copy is what TearDown puts back, so that tests run later in the process do not
        // inherit the hidden rulers.
        m_savedSettings = DesignerSettings::current();
        DesignerSettings::current().showRulers = false;
        design = CreateNewDesign(kModeTestKind);
        ASSERT_TRUE(design);
        composite = design->GetImage(true);
        composite->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 10.0, 8.0));
        view = std::make_unique<CDesignImageView>(dialogs);
        // 800 x 640 has the same 5 to 4 proportions as the 10 x 8 inch page set above.
        view->resize(800, 640);
    }
    void TearDown() override
    {
        // The view was given a bare pointer to the design by attach(), so it has to go before the
        // design that pointer refers to.
        view.reset();
        design.reset();
        DesignerSettings::current() = m_savedSettings;
    }

    // Adds a one-colour fill as a page item and returns the object itself. The other helpers find
    // the item again through this pointer, so it serves as the test's handle. A frame's x and y
    // are the item's centre, not its corner.
    vekImage::ImagePtr add(const TVekFrame& frame, QColor colour = Qt::red)
    {
        auto fill = modeTestFill(colour);
        composite->Add(Variant(), QString(), frame, vekImage::ContentPlacement::fillsItem(), fill);
        return fill;
    }
    // The view receives a bare pointer and the fixture stays the owner. A test that replaces the
    // design has to take the old one out of the view first.
    void attach() { view->SetDesign(design.get()); }
    // Selects canvas items by the identity of their objects, in the order given, which stands for
    // the order of clicks. Commands that depend on the last selected item rely on that order. An
    // empty list clears the selection.
    void select(const std::vector<vekImage::ImagePtr>& objects)
    {
        ParseItemArray selection;
        for (const vekImage::ImagePtr& object : objects)
            for (const vekImage::ParseItemPtr& item : view->Canvas().canvasItems())
                if (item->object() == object)
                    selection.Add(item);
        // An object without a canvas item would otherwise shorten the selection unnoticed. A
        // failed ASSERT leaves just this helper, and the test body carries on after the call.
        ASSERT_EQ(selection.GetCount(), objects.size());
        view->Canvas().SetSelection(&selection);
    }
    // Passing a state object makes OnCmdMsg a query, while a null pointer in its place runs the
    // command. The result is false both for a command the view does not handle and for one it
    // handles but has disabled.
    bool enabled(int id)
    {
        CCmdUI state(id);
        return view->OnCmdMsg(id, &state) && state.isEnabled();
    }
    // Checks the state first, so that a command disabled in the current situation fails with its
    // id instead of showing up later as a puzzling missing effect.
    void run(int id)
    {
        ASSERT_TRUE(enabled(id)) << id;
        view->OnCmdMsg(id, nullptr);
    }
    TVekFrame frameOf(const vekImage::ImagePtr& object) { return composite->GetItemFrame(Variant::fromUnknown(object)); }
    vekImage::ContentPlacement placementOf(const vekImage::ImagePtr& object)
    {
        return composite->GetItemPlacement(Variant::fromUnknown(object));
    }
    // Index 0 is the bottom of the stack and the highest index is the top.
    int indexOf(const vekImage::ImagePtr& object) { return composite->IndexOf(Variant::fromUnknown(object)); }
    // A left-button press, move or release on the canvas.
    void mouse(QEvent::Type type, QPoint p)
    {
        // Qt tells the button that caused an event from the buttons held during it. A move has no
        // causing button but the left one is held, and a release is caused by the left button,
        // which is then no longer held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(p), QPointF(view->Canvas().mapToGlobal(p)), button, buttons, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so a test can look at the result on the
        // next line.
        QApplication::sendEvent(&view->Canvas(), &event);
    }

    ui::ScriptedPrompt prompt;
    CScriptedDesignerDialogs dialogs;
    DesignTemplatePtr design;
    CompositePtr composite;
    std::unique_ptr<CDesignImageView> view;

private:
    DesignerSettings m_savedSettings;
};

} // namespace

// Runs ten layout commands over the same five items and one reference. The table holds, per
// command, what must be true of an item's new frame compared with its old one and the reference.
// The loop below resets the frames, runs the command and checks the units, placement and undo
// steps that all the commands have in common.
TEST_F(DesignViewCommands, AlignAndSameSizeOnRotatedItemsWorkOnTheVisibleBoxes)
{
    // A quarter turn, an eighth of a turn (text turned 45 degrees), a half turn and a
    // sixteenth; the reference itself is turned. Mixed units: a relative item (fractions of the
    // 10 x 8 inch page, turned) and one in millimetres are aligned to the reference in inches,
    // and keep their own units.
    const TVekFrame items[] = {{vekImage::VekUnitInch, 2.0, 2.0, 2.0, 1.0, 0.25},
                               {vekImage::VekUnitInch, 3.0, 6.0, 1.5, 0.5, 0.0625},
                               {vekImage::VekUnitInch, 8.0, 6.5, 1.2, 0.6, 0.5},
                               {vekImage::VekUnitRelative, 0.3, 0.4, 0.12, 0.08, 0.25},
                               {vekImage::VekUnitMillimetre, 60.0, 150.0, 30.0, 12.0, 0.0}};
    // Rotation is counted in whole turns, so 0.1 is 36 degrees. The reference's visible box is
    // therefore larger than its own 3 x 2 inches: about 3 cos 36 + 2 sin 36 = 3.60 wide and 3 sin
    // 36 + 2 cos 36 = 3.38 high.
    const TVekFrame reference(vekImage::VekUnitInch, 6.0, 4.0, 3.0, 2.0, 0.1);
    const auto box = [](const TVekFrame& f) { return vekImage::GetBoundingFrame(f); };
    // The box, like the frame, is positioned by its centre, so an edge lies half a side away from
    // x or y. Top is the smaller y.
    const auto left = [&](const TVekFrame& f) { return box(f).x - box(f).width / 2; };
    const auto right = [&](const TVekFrame& f) { return box(f).x + box(f).width / 2; };
    const auto top = [&](const TVekFrame& f) { return box(f).y - box(f).height / 2; };
    const auto bottom = [&](const TVekFrame& f) { return box(f).y + box(f).height / 2; };
    // True when the item's sides are parallel to the page: 0.25 * 4 = 1 and 0.5 * 4 = 2 leave no
    // remainder, but 0.0625 * 4 = 0.25 does.
    const auto quarterTurns = [](const TVekFrame& f) { return std::fmod(f.rotation * 4.0, 1.0) == 0.0; };
    struct Row {
        int id;
        // What must hold between an aligned item's new frame and the reference's.
        std::function<void(const TVekFrame& item, const TVekFrame& before, const TVekFrame& ref)> check;
    };
    const Row rows[] = {
        {ID_ALIGN_LEFT, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             // An edge is worked out from the bounding box of a turned frame and is allowed 1e-4
             // inch. The coordinate across the direction of alignment must not move at all, hence
             // the much tighter 1e-9 on the next line.
             EXPECT_NEAR(left(f), left(r), 1e-4);
             EXPECT_NEAR(f.y, b.y, 1e-9);
         }},
        {ID_ALIGN_RIGHT, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             EXPECT_NEAR(right(f), right(r), 1e-4);
             EXPECT_NEAR(f.y, b.y, 1e-9);
         }},
        {ID_ALIGN_TOP, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             EXPECT_NEAR(top(f), top(r), 1e-4);
             EXPECT_NEAR(f.x, b.x, 1e-9);
         }},
        {ID_ALIGN_BOTTOM, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             EXPECT_NEAR(bottom(f), bottom(r), 1e-4);
             EXPECT_NEAR(f.x, b.x, 1e-9);
         }},
        {ID_ALIGN_CENTER_V, [](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             // Here the centres come to share an x, that is, they line up on a vertical line.
             // Turning an item about its centre does not move the centre, so the frames can be
             // compared without their boxes.
             EXPECT_NEAR(f.x, r.x, 1e-9);
             EXPECT_NEAR(f.y, b.y, 1e-9);
         }},
        {ID_ALIGN_CENTER_H, [](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             EXPECT_NEAR(f.y, r.y, 1e-9);
             EXPECT_NEAR(f.x, b.x, 1e-9);
         }},
        {ID_SAME_WIDTH, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             EXPECT_NEAR(box(f).width, box(r).width, 1e-4);
             if (quarterTurns(b)) {   // a tilted item's box cannot always keep its other side
                 EXPECT_NEAR(box(f).height, box(b).height, 1e-4);
             }
             // Keeping the visible corner means that the centre has to move. The first item, 2 x 1
             // at a quarter turn, shows a box 1 wide from x = 1.5. Widened to the reference's 3.60
             // it still starts at 1.5, so its centre goes from 2 to about 3.30.
             EXPECT_NEAR(left(f), left(b), 1e-4) << "the visible left edge stays";
             EXPECT_NEAR(top(f), top(b), 1e-4);
             EXPECT_DOUBLE_EQ(f.rotation, b.rotation);
         }},
        {ID_SAME_HEIGHT, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             EXPECT_NEAR(box(f).height, box(r).height, 1e-4);
             if (quarterTurns(b)) {
                 EXPECT_NEAR(box(f).width, box(b).width, 1e-4);
             }
             EXPECT_NEAR(left(f), left(b), 1e-4);
             EXPECT_NEAR(top(f), top(b), 1e-4) << "the visible top edge stays";
         }},
        {ID_SAME_SIZE, [&](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             // Both sides of the box are matched here, for tilted items too, while the item keeps
             // its own angle.
             EXPECT_NEAR(box(f).width, box(r).width, 1e-4);
             EXPECT_NEAR(box(f).height, box(r).height, 1e-4);
             EXPECT_DOUBLE_EQ(f.rotation, b.rotation);
         }},
        {ID_SAME_ANGLE, [](const TVekFrame& f, const TVekFrame& b, const TVekFrame& r) {
             // The angle is copied rather than calculated, so it has to match exactly. Size and
             // position are compared with the old frame to show that nothing else was taken from
             // the reference.
             EXPECT_DOUBLE_EQ(f.rotation, r.rotation);
             EXPECT_NEAR(f.width, b.width, 1e-9);
             EXPECT_NEAR(f.x, b.x, 1e-9);
         }},
    };
    std::vector<vekImage::ImagePtr> objects;
    for (const TVekFrame& frame : items)
        objects.push_back(add(frame, Qt::green));
    const auto ref = add(reference, Qt::blue);
    attach();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Each command starts from the same frames. The placement is reset as well, because an
            // earlier command has already turned it from fillsItem into one made from the frame,
            // and the check below would then prove nothing.
            composite->SetItemFrame(Variant::fromUnknown(objects[i]), items[i]);
            composite->SetItemPlacement(Variant::fromUnknown(objects[i]), vekImage::ContentPlacement::fillsItem());
        }
        composite->SetItemPlacement(Variant::fromUnknown(ref), vekImage::ContentPlacement::fillsItem());
        std::vector<vekImage::ImagePtr> selection = objects;
        // The reference goes in last, since the last selected item is the one the others are
        // aligned to.
        selection.push_back(ref);
        select(selection);
        // Read after the resets above, so that any steps those writes may record are not counted
        // for the command.
        const int stepBefore = view->Undo().Current();
        run(row.id);
        // Compared in the design's unit, the one the user sees them in.
        const auto inches = [&](const TVekFrame& f) { return composite->MapFrameToUnits(f, vekImage::VekUnitInch); };
        for (std::size_t i = 0; i < objects.size(); ++i) {
            SCOPED_TRACE(i);
            // The relative item's centre of 0.3, 0.4 becomes 3 and 3.2 inches on the 10 x 8 page,
            // and the 60 mm of the last item becomes about 2.36. Old and new frames go through the
            // same conversion before they meet the reference, which is in inches already.
            row.check(inches(frameOf(objects[i])), inches(items[i]), reference);
            EXPECT_EQ(frameOf(objects[i]).units, items[i].units) << "each item keeps its unit";
            // An aligned item no longer has the fillsItem placement it started with; its placement
            // now has to agree with the frame the command wrote.
            EXPECT_EQ(placementOf(objects[i]), vekImage::ContentPlacement::at(frameOf(objects[i])));
        }
        // The comparison is exact, so even writing the reference back with a rounding difference
        // would fail.
        EXPECT_EQ(frameOf(ref), reference) << "the last selected item is the reference and stays";
        EXPECT_EQ(placementOf(ref), vekImage::ContentPlacement::fillsItem());
        // Undo positions run from 0 to 31 and then start over, so the step after 31 is 0.
        EXPECT_EQ(view->Undo().Current(), (stepBefore + 1) % 32) << "one undo step for the whole command";
    }
}

// Moving items one by one in click order would depend on that order. With a, b, c from the bottom
// and a clicked before b, a goes above b to give b, a, c, and then b goes above a, which restores
// a, b, c and moves nothing. The table demands the same result from both click orders.
TEST_F(DesignViewCommands, UpAndDownMoveAdjacentItemsTogetherInEitherClickOrder)
{
    const auto a = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 1, 1));
    const auto b = add(TVekFrame(vekImage::VekUnitInch, 4, 2, 1, 1), Qt::green);
    const auto c = add(TVekFrame(vekImage::VekUnitInch, 6, 2, 1, 1), Qt::blue);
    attach();
    struct Row {
        int id;
        std::vector<int> clicked;        // indexes into {a, b, c}
        // These are positions by object, not a list of objects. {1, 2, 0} says that a is at 1, b
        // at 2 and c at 0, so c has ended up below the pair and a is still directly under b.
        std::vector<int> expectedOrder;  // stack index of a, b, c afterwards
    };
    const Row rows[] = {
        {ID_MOVE_UP, {0, 1}, {1, 2, 0}},
        {ID_MOVE_UP, {1, 0}, {1, 2, 0}},
        {ID_MOVE_DOWN, {1, 2}, {2, 0, 1}},
        {ID_MOVE_DOWN, {2, 1}, {2, 0, 1}},
    };
    const vekImage::ImagePtr objects[] = {a, b, c};
    // Raising a, b and c to the top in turn leaves them at 0, 1 and 2, whatever order the previous
    // row left behind.
    for (const Row& row : rows) {
        // Back to a, b, c from the bottom.
        for (const auto& object : objects)
            composite->MoveToTop(Variant::fromUnknown(object));
        std::vector<vekImage::ImagePtr> clicked;
        for (int i : row.clicked)
            clicked.push_back(objects[i]);
        select(clicked);
        run(row.id);
        // The extra parentheses keep the commas of the braced list from being read as separate
        // macro arguments.
        EXPECT_EQ((std::vector<int>{indexOf(a), indexOf(b), indexOf(c)}), row.expectedOrder)
            << row.id << " clicked " << row.clicked[0] << "," << row.clicked[1];
    }
}

TEST_F(DesignViewCommands, DeleteRemovesButShiftDeleteIsLeftForCut)
{
    const auto a = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 1, 1));
    const auto b = add(TVekFrame(vekImage::VekUnitInch, 4, 2, 1, 1), Qt::green);
    attach();
    select({a, b});

    // Shift+Delete is the frame's shortcut for Cut: the view's key handling must leave the
    // selection for it.
    QKeyEvent shiftDelete(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier);
    QApplication::sendEvent(&view->Canvas(), &shiftDelete);
    // Both objects are still there after the key press, so the Cut that follows has a selection to
    // work on.
    EXPECT_EQ(composite->Count(), 2);
    run(ID_EDIT_CUT);
    EXPECT_EQ(composite->Count(), 0);
    EXPECT_EQ(view->Clipboard().ObjectCount(), 2) << "Cut copied what it removed";

    // A plain Delete deletes and leaves the clipboard alone.
    run(ID_EDIT_PASTE);
    ASSERT_EQ(composite->Count(), 2);
    // The objects on the page are now pasted ones, so the test picks one by its place in the stack
    // instead of using a or b.
    select({composite->GetItem(Variant(0))});
    QKeyEvent plainDelete(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&view->Canvas(), &plainDelete);
    EXPECT_EQ(composite->Count(), 1);
    // Had Delete gone through the same path as Cut, the clipboard would now hold one object
    // instead of two.
    EXPECT_EQ(view->Clipboard().ObjectCount(), 2);
    // The deleted item must not linger in the selection, where the next command would act on an
    // object that has left the page.
    EXPECT_EQ(view->Canvas().GetSelection().GetCount(), 0u);
}

TEST_F(DesignViewCommands, SelectAllTakesEveryObjectButThePage)
{
    add(TVekFrame(vekImage::VekUnitInch, 2, 2, 1, 1));
    add(TVekFrame(vekImage::VekUnitInch, 4, 2, 1, 1));
    attach();
    run(ID_EDIT_SELECT_ALL);
    // A count of three would mean that the page itself had been selected along with its two
    // objects.
    EXPECT_EQ(view->Canvas().GetSelection().GetCount(), 2u);
    EXPECT_TRUE(enabled(ID_EDIT_CUT)) << "the page is not among the selected items";
    EXPECT_TRUE(enabled(ID_ALIGN_LEFT));
}

TEST_F(DesignViewCommands, EffectsDialogIsOneStepOnOkAndNoneOnCancel)
{
    const auto a = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2));
    attach();
    select({a});
    // This is another interface of the selected object itself, so loading from it after the dialog
    // shows what the design now holds, not what the dialog's records held.
    const auto effects = com::queryInterface<vekImage::ILayerEffects>(a);
    ASSERT_TRUE(effects);
    // The dialog previews three changes before it ends.
    dialogs.effectsEdit = [](CDesignEffects& records, CDesignEffects::ChangeCallback callback, void* context) {
        for (int i = 0; i < 3; ++i) {
            records.dropShadow.on = i % 2 == 0;
            records.outline.on = true;
            callback(context);
        }
    };
    struct Row {
        bool ok;
        int steps;
        bool outlineKept;
    };
    // Cancel has to come first. It must leave the outline off, which can be seen only while the
    // object has no outline yet; after the OK row the outline would be on already.
    for (const Row row : {Row{false, 0, false}, Row{true, 1, true}}) {
        const int before = view->Undo().Current();
        dialogs.effectsAnswer = row.ok;
        run(ID_EFFECTS_SET);
        // Adding 32 before taking the remainder keeps the difference right when the position
        // wraps: from 31 to 0 it gives (0 - 31 + 32) % 32 = 1.
        EXPECT_EQ((view->Undo().Current() - before + 32) % 32, row.steps) << (row.ok ? "OK" : "Cancel");
        CDesignEffects now(vekImage::TVekSize(vekImage::VekUnitInch, 2, 2));
        now.Load(effects);
        EXPECT_EQ(now.outline.on, row.outlineKept);
        // The previews run inside a batch, which has to be closed after Cancel as well as after
        // OK, or later changes would be gathered into it.
        EXPECT_FALSE(view->InBatch());
    }
}

TEST_F(DesignViewCommands, ACommandThatFailsIsShownAndTheViewGoesOn)
{
    const auto a = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2));
    attach();
    select({a});
    dialogs.effectsAnswer = true;
    // The exception leaves from inside the dialog, in the middle of the command. It is a plain
    // standard exception, so the command handling has to catch more than the program's own
    // exception type.
    dialogs.effectsEdit = [](CDesignEffects&, CDesignEffects::ChangeCallback, void*) {
        throw std::runtime_error("the effects broke");
    };
    view->OnCmdMsg(ID_EFFECTS_SET, nullptr);
    // Stops the test here when no message came, since the next line reads the first one.
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.contains("the effects broke"));
    EXPECT_FALSE(view->InBatch()) << "a failed command leaves no batch open";
}

// ---- the frame ----

namespace {

// The three ways in which the frame has to part with its current design. Each has to ask about
// unsaved changes first.
enum class GiveUpAction { New, Open, Exit };

// The fixture holds a designer frame with scripted dialogs and prompts, and a temporary folder
// with one stored design for Open to load. The folder and the file are removed when the fixture
// goes.
class DesignFrameGiveUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A stored design to open.
        DesignTemplatePtr stored = CreateNewDesign(kModeTestKind);
        ASSERT_TRUE(stored);
        openPath = m_dir.filePath("stored.vdt");
        ASSERT_TRUE(stored->SaveAsPath(openPath));
        frame = std::make_unique<CDesignFrame>(nullptr, -1, dialogs);
        // The kind that the scripted dialog answers with when New asks for one.
        dialogs.newDesignKind = kModeTestKind;
    }
    void TearDown() override { frame.reset(); }

    // Runs the action; true when it went through (a new design in place, or no veto).
    bool act(GiveUpAction action)
    {
        // Kept just to be compared as an address. The design behind it may be gone once the
        // command has run, so it must not be dereferenced afterwards.
        const CDesignTemplate* before = frame->Design();
        switch (action) {
        case GiveUpAction::New:
            frame->OnCmdMsg(ID_DESIGN_NEW, nullptr);
            return frame->Design() != before;
        case GiveUpAction::Open:
            // The file prompt opens inside the command, so its answer has to be waiting before the
            // command is sent.
            prompt.queueFile(openPath);
            frame->OnCmdMsg(ID_DESIGN_OPEN, nullptr);
            return frame->Design() != before;
        case GiveUpAction::Exit:
            // Leaving is not a frame command. It is announced through the application's event, and
            // the frame can veto it there.
            return FireExitingEvent();
        }
        return false;
    }

    QTemporaryDir m_dir;
    QString openPath;
    ui::ScriptedPrompt prompt;
    CScriptedDesignerDialogs dialogs;
    std::unique_ptr<CDesignFrame> frame;
};

} // namespace

TEST_F(DesignFrameGiveUp, TableOfAnswersAndSaveOutcomes)
{
    // What the scripted saver does: reports success, reports failure through its return value, or
    // throws.
    enum class Save { True, False, Throws };
    struct Row {
        bool dirty;
        ui::Answer answer;
        Save save;
        bool goesOn;
        bool asked;
        bool saved;
        bool errorShown;
    };
    // An unmodified design is given up without a question. No goes on without calling the saver,
    // which is why it passes even where saving would throw. Cancel stops. Yes goes on only when
    // the saver returns true: a false return stops with no further message, and an exception stops
    // with its text shown.
    const Row rows[] = {
        {false, ui::Answer::None, Save::True, true, false, false, false},
        {true, ui::Answer::No, Save::True, true, true, false, false},
        {true, ui::Answer::No, Save::Throws, true, true, false, false},
        {true, ui::Answer::Cancel, Save::True, false, true, false, false},
        {true, ui::Answer::Yes, Save::True, true, true, true, false},
        {true, ui::Answer::Yes, Save::False, false, true, true, false},
        {true, ui::Answer::Yes, Save::Throws, false, true, true, true},
    };
    for (GiveUpAction action : {GiveUpAction::New, GiveUpAction::Open, GiveUpAction::Exit}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "action " << int(action) << ", dirty " << row.dirty << ", answer "
                                            << int(row.answer) << ", save " << int(row.save));
            // Every combination starts with a fresh design, because a run that went on has
            // replaced the previous one.
            frame->ReplaceDesign(CreateNewDesign(kModeTestKind));
            frame->Design()->SetDirty(row.dirty);
            int saves = 0;
            // Takes the place of real saving, counts its calls and acts out the row's outcome, so
            // that a full disk can be played without one.
            frame->SetDesignSaver([&](CDesignTemplate&, bool) {
                ++saves;
                if (row.save == Save::Throws)
                    throw CMyException(E_FAIL, QStringLiteral("The disk is full."));
                return row.save == Save::True;
            });
            // Drops the messages of earlier runs, so that the counts below belong to this action
            // alone.
            prompt.clearRecords();
            if (row.dirty)
                prompt.queueAnswer(row.answer);
            EXPECT_EQ(act(action), row.goesOn);
            // Guards the read of the first message below. It fails only where a question was
            // expected and no message came.
            ASSERT_FALSE(prompt.messages().empty() && row.asked);
            if (row.asked) {
                // A design that has never been stored has no path, so the question names it with
                // this fixed text.
                EXPECT_EQ(prompt.messages()[0].text, "Template design has not been saved. Save?\n\n<untitled>");
            }
            EXPECT_EQ(saves, row.saved ? 1 : 0);
            // The two flags add up to the number of messages: 1 + 1 for a save that throws, where
            // the error follows the question, and 0 for an unmodified design.
            EXPECT_EQ(prompt.messages().size(), std::size_t(row.asked) + std::size_t(row.errorShown));
            if (row.errorShown) {
                EXPECT_TRUE(prompt.messages().back().text.contains("The disk is full."));
            }
        }
    }
    // A template with a file is named by it.
    frame->ReplaceDesign(LoadDesignFile(1, openPath, true));
    // The saver and the question deal with the frame's own design, so the file has to have loaded
    // before it can be marked as changed.
    ASSERT_NE(frame->Design(), nullptr);
    frame->Design()->SetDirty(true);
    prompt.clearRecords();
    prompt.queueAnswer(ui::Answer::Cancel);
    EXPECT_FALSE(act(GiveUpAction::Exit));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, "Template design has not been saved. Save?\n\n" + openPath);
}

// A template saved in the designer is what the next page built from it gets, at once and with
// the design folders unwatched: the process's collection takes the saved file and says so.
TEST_F(DesignFrameGiveUp, ASavedTemplateIsWhatTheNextPageGets)
{
    // Counts the announcements that the collection's designs changed. The cast gives null for
    // other kinds of event, and these pass uncounted.
    class Changes : public EventSink {
    public:
        int OnEvent(EventSource*, Event* event) override
        {
            count += dynamic_cast<DesignsChange*>(event) ? 1 : 0;
            return 0;
        }
        int count = 0;
    } changes;
    DesignCollection& designs = DesignCollection::instance();
    // Without watching, the new content cannot arrive by way of a noticed file change. If the page
    // gets it, the save itself has passed it on.
    designs.SetWatching(false);
    const QString folder = m_dir.filePath("designs");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/page.des";
    {
        // The first version is written and released inside this block, so the collection and the
        // frame both start from the file and not from this object.
        const DesignTemplatePtr design = CreateNewDesign(kModeTestKind);
        design->description = QStringLiteral("first");
        ASSERT_TRUE(design->SaveAsPath(path));
    }
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({folder});
    designs.Rescan(true);
    CDesigns& pages = designs.Family(kModeTestKind);
    // Fixes the starting point, so that the later values can have come only from the save. A
    // design is looked up by its file name without the extension: page.des is "page".
    ASSERT_EQ(pages.GetDescription("page"), "first");
    ASSERT_EQ(pages.GetDesign("page")->Count(), 0);

    // The frame loads its own design from the file. The changes made to it below stay out of the
    // collection until they are saved.
    frame->ReplaceDesign(LoadDesignFile(1, path, true));
    frame->Design()->description = QStringLiteral("second");
    frame->Design()->GetImage(true)->Add(Variant(), QString(), TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.5, 0.5, 0),
                                         vekImage::ContentPlacement::fillsItem(), std::make_shared<vekImage::Fill>());
    frame->Design()->SetDirty(true);
    // Subscribed after the first scan and right before the save, so that announcements made while
    // setting up are not counted.
    GetApplicationEventSource().Subscribe(&changes);
    frame->OnCmdMsg(ID_DESIGN_SAVE, nullptr);
    // Taken once a look found the folders answering.
    EXPECT_TRUE(QTest::qWaitFor([&designs] { return !designs.IsScanWaitingForLook(); }, 30000));
    // The counter is a local object, so it has to leave the event source before the test ends. No
    // fatal assertion stands between subscribing and this line that could skip it.
    GetApplicationEventSource().Unsubscribe(&changes);
    EXPECT_FALSE(frame->Design()->IsDirty());
    EXPECT_EQ(changes.count, 1) << "the pages shown hear of it";
    EXPECT_EQ(pages.GetDescription("page"), "second");
    // The object count shows that the content was read again, not just the description.
    EXPECT_EQ(pages.GetDesign("page")->Count(), 1);
    // The collection is shared by the whole process, and its search folder disappears with this
    // fixture. Emptying it keeps later tests from looking for designs there.
    designs.Clear();
    designs.SetSearchPaths({});
}

TEST_F(DesignFrameGiveUp, OrientationCommandsAndStatesWithoutADesign)
{
    // Asks the frame for a command's state as a pair of enabled and checked. The command must
    // count as handled even while disabled, which is a different answer from not knowing it.
    const auto state = [&](int id) {
        CCmdUI ui(id);
        EXPECT_TRUE(frame->OnCmdMsg(id, &ui)) << id;
        return std::make_pair(ui.isEnabled(), ui.isChecked());
    };
    // With no design, commands that act on one have to be disabled, while New, Open and the
    // options stay available as the way out of this state.
    frame->ReplaceDesign(nullptr);
    for (int id : {ID_DESIGN_SAVE, ID_DESIGN_SAVE_AS, ID_DESIGN_PROPERTIES, ID_DESIGN_VERSIONS_DIFFERENT,
                   ID_DESIGN_VERSIONS_SAME, ID_DESIGN_VERSION_HORIZONTAL, ID_DESIGN_VERSION_VERTICAL})
        EXPECT_FALSE(state(id).first) << id;
    for (int id : {ID_DESIGN_NEW, ID_DESIGN_OPEN, ID_DESIGN_OPTIONS})
        EXPECT_TRUE(state(id).first) << id;

    // A portrait design: different versions make two; "same" keeps whichever is shown.
    frame->ReplaceDesign(CreateNewDesign(kModeTestKind));
    // The frame owns this design and the commands below change it in place, so the pointer stays
    // good to the end of the test.
    CDesignTemplate* design = frame->Design();
    // 8 wide and 10 high makes the page portrait.
    design->GetImage(true)->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 8.0, 10.0));
    EXPECT_EQ(state(ID_DESIGN_VERSIONS_DIFFERENT), std::make_pair(true, false));
    // There is nothing to choose between while the design has a single version.
    EXPECT_EQ(state(ID_DESIGN_VERSION_HORIZONTAL).first, false);
    frame->OnCmdMsg(ID_DESIGN_VERSIONS_DIFFERENT, nullptr);
    ASSERT_TRUE(design->HasVersions());
    EXPECT_FALSE(state(ID_DESIGN_VERSIONS_DIFFERENT).first);
    EXPECT_TRUE(state(ID_DESIGN_VERSIONS_SAME).first);
    // Which version is shown after the split is read from the design instead of being assumed. The
    // check marks must agree with it, so exactly one of the two commands is checked.
    const bool verticalShown = design->IsSecondVersionSelected();
    EXPECT_EQ(state(ID_DESIGN_VERSION_VERTICAL), std::make_pair(true, verticalShown));
    EXPECT_EQ(state(ID_DESIGN_VERSION_HORIZONTAL), std::make_pair(true, !verticalShown));
    // The view follows the version shown.
    frame->OnCmdMsg(ID_DESIGN_VERSION_HORIZONTAL, nullptr);
    EXPECT_TRUE(design->IsFirstVersionSelected());
    // The pointers are compared, not the content: the canvas has to show the very image of the
    // horizontal version.
    EXPECT_EQ(frame->View()->Canvas().image(), vekImage::ImagePtr(design->GetFirstVersionImage(true)));
    // Noted down beforehand, because after the next command the design no longer has separate
    // versions to ask.
    const vekImage::TVekSize horizontalSize = design->GetFirstVersionImage(true)->size();
    frame->OnCmdMsg(ID_DESIGN_VERSIONS_SAME, nullptr);
    EXPECT_FALSE(design->HasVersions());
    // The page started out portrait, so this width shows that the horizontal version last chosen
    // was kept, not the original one.
    EXPECT_EQ(design->GetImage(true)->size().width, horizontalSize.width) << "the version shown is kept";
    // The view must move on to the image that remains and not keep one that the design has given
    // up.
    EXPECT_EQ(frame->View()->Canvas().image(), vekImage::ImagePtr(design->GetImage(true)));
}

TEST_F(DesignFrameGiveUp, TitleFollowsTheDesignPathAndBarsAreTheDesignersOwn)
{
    prompt.queueFile(openPath);
    frame->OnCmdMsg(ID_DESIGN_OPEN, nullptr);
    ASSERT_TRUE(frame->Design());
    EXPECT_EQ(prompt.mainWindowTitle(), ui::loadString(101) + " - " + openPath);
    frame->OnCmdMsg(ID_DESIGN_NEW, nullptr);
    // A new design has no path, so the title falls back to the bare string without the separator.
    EXPECT_EQ(prompt.mainWindowTitle(), ui::loadString(101));
    QStringList names;
    for (QToolBar* bar : frame->ToolBars())
        names << bar->windowTitle();
    // ToolsBar() is a bar apart from the list that ToolBars() returns, which is why "Tools" stands
    // twice in the expected names.
    names << frame->ToolsBar()->windowTitle();
    EXPECT_EQ(names, QStringList({"Main", "Components", "Tools", "Layout", "Tools"}));
    EXPECT_EQ(frame->GetModeMenuId(), 512);
}

// Every command of the designer's bars shows a drawn picture, never a letter, with its prompt as
// tooltip; the pictures take the bar's size and the desktop's palette.
TEST_F(DesignFrameGiveUp, BarCommandsShowPicturesInThePalettesColours)
{
    frame->show();
    int actions = 0;
    for (QToolBar* bar : frame->ToolBars()) {
        EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            ++actions;
            SCOPED_TRACE(action->text().toStdString());
            EXPECT_GT(action->text().size(), 1) << "a prompt, not a letter";
            // The bars show icons without text, so the tooltip is where a user reads what a button
            // does.
            EXPECT_EQ(action->toolTip(), action->text());
            designer::test::expectPalettePicture(action->icon(), bar->iconSize());
        }
    }
    // With no bars or no actions the loops above would check nothing and still pass.
    EXPECT_GT(actions, 0);
}

// On a narrow screen the bars share their row: every button stays on the screen or behind its
// bar's extension arrow, which opens the bar to show it; none is cut off out of reach.
TEST_F(DesignFrameGiveUp, EveryBarCommandIsReachableOnNarrowScreens)
{
    for (const int width : {1280, 1024, 800}) {
        SCOPED_TRACE(width);
        // A new frame for each width lays out its bars from the start, instead of inheriting what
        // a wider window had arranged.
        frame = std::make_unique<CDesignFrame>(nullptr, -1, dialogs);
        frame->resize(width, 600);
        frame->show();
        // Positions and visibility of the buttons mean something only once the window is really on
        // screen and its layout has run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        QCoreApplication::processEvents();
        const QRect window = frame->rect();
        for (QToolBar* bar : frame->ToolBars()) {
            SCOPED_TRACE(bar->windowTitle().toStdString());
            ASSERT_TRUE(bar->isVisible());
            // A bar's position is relative to its parent, so it is translated into the frame's
            // coordinates before it is compared with the frame's rectangle.
            EXPECT_TRUE(window.contains(QRect(bar->mapTo(frame.get(), QPoint()), bar->size())))
                << "the bar lies inside the window";
            // Qt gives its toolbar extension button this object name. The search may find nothing,
            // which matters only if some button turns out to be hidden.
            auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            // An action counts as shown when it has a widget on this bar, the widget is visible
            // and its whole rectangle lies in the window. A button that is half cut off is
            // therefore not shown.
            const auto shown = [&](QAction* action) {
                QWidget* button = bar->widgetForAction(action);
                return button && button->isVisible()
                       && window.contains(QRect(button->mapTo(frame.get(), QPoint()), button->size()));
            };
            // Collected before the bar is opened, so that exactly the buttons missing at first are
            // looked for afterwards.
            std::vector<QAction*> hidden;
            for (QAction* action : bar->actions())
                if (!action->isSeparator() && !shown(action))
                    hidden.push_back(action);
            if (hidden.empty())
                continue;
            ASSERT_TRUE(extension && extension->isVisible()) << "hidden buttons without an arrow to show them";
            // The window animates the opened bar into place.
            extension->click();
            EXPECT_TRUE(ctlwait::waitUntil([&] { return std::all_of(hidden.begin(), hidden.end(), shown); }, 30000));
            // The wait above reports only that something was missing. This loop names the buttons.
            for (QAction* action : hidden)
                EXPECT_TRUE(shown(action)) << action->text().toStdString();
            // Closes the opened bar again, so that the next one is examined in its ordinary
            // layout.
            extension->click();
        }
    }
}

TEST_F(DesignViewCommands, BracketsDragsAndUndoEachMakeOrRestoreOneStep)
{
    const auto a = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2));
    const auto b = add(TVekFrame(vekImage::VekUnitInch, 6, 5, 2, 2), Qt::green);
    attach();
    const auto steps = [&](int before) { return (view->Undo().Current() - before + 32) % 32; };

    // The tools bar's bracket around two frame writes: one step.
    int before = view->Undo().Current();
    DesignMultipleBegin begin;
    // The begin and end events are sent through the design, and the view, which listens to it,
    // gathers whatever happens between them into one undo step.
    design->FireEvent(&begin);
    composite->SetItemFrame(Variant::fromUnknown(a), TVekFrame(vekImage::VekUnitInch, 3, 2, 2, 2));
    composite->SetItemFrame(Variant::fromUnknown(b), TVekFrame(vekImage::VekUnitInch, 7, 5, 2, 2));
    DesignMultipleEnd end;
    design->FireEvent(&end);
    EXPECT_EQ(steps(before), 1);
    EXPECT_TRUE(design->IsDirty());

    // A mouse drag of the selected object, however many moves it takes: one step.
    select({b});
    const ParseItemArray selectedBefore = view->Canvas().GetSelection();
    const TVekFrame pixels = view->Canvas().GetSelection()[0]->pixelFrame();
    // A pixel frame is also positioned by its centre, so this point is the middle of the object
    // and the press is sure to hit it.
    const QPoint grab(int(pixels.x), int(pixels.y));
    before = view->Undo().Current();
    mouse(QEvent::MouseButtonPress, grab);
    // Six moves of 10 pixels reach 60, the same point at which the button is released. A step per
    // move would show up as six.
    for (int step = 1; step <= 6; ++step)
        mouse(QEvent::MouseMove, grab + QPoint(step * 10, 0));
    mouse(QEvent::MouseButtonRelease, grab + QPoint(60, 0));
    EXPECT_GT(frameOf(b).x, 7.0) << "the drag moved the object";
    EXPECT_EQ(steps(before), 1);

    // Undo brings the frame back and selects what was selected in the restored step.
    select({});
    // The selection was emptied just before, so whatever is selected after this command was put
    // there by the undo.
    run(ID_EDIT_UNDO);
    // Fetched by its place in the stack, so the check does not depend on b being the same object
    // after the undo.
    const vekImage::ImagePtr restoredB = composite->GetItem(Variant(1));
    // 7.0 is the position after the bracket and before the drag. Had the undo taken back both
    // steps, it would be 6.
    EXPECT_EQ(frameOf(restoredB).x, 7.0);
    ASSERT_EQ(view->Canvas().GetSelection().GetCount(), 1u);
    EXPECT_EQ(composite->IndexOf(Variant::fromUnknown(view->Canvas().GetSelection()[0]->object())), 1);
    EXPECT_TRUE(enabled(ID_EDIT_REDO));
    run(ID_EDIT_REDO);
    EXPECT_GT(frameOf(composite->GetItem(Variant(1))).x, 7.0);
    // The redo has reached the newest step, so there is nothing more to repeat.
    EXPECT_FALSE(enabled(ID_EDIT_REDO));
}

// A graphic file the engine fails to read is shown as an error and disarms the tool, as Cancel
// does; the next click on the page selects instead of asking for a file again.
TEST_F(DesignViewCommands, GraphicToolDisarmsAfterAnUnreadableFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString broken = folder.filePath(QStringLiteral("broken.png"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The data begins with the PNG signature, as the file name promises, but what follows is
        // no picture. The failure therefore comes from reading the content and not from a missing
        // file.
        file.write("\x89PNG\r\n\x1a\n not really a picture");
    }
    dialogs.graphicFile = broken;
    attach();
    run(ID_TOOL_GRAPHIC);
    ASSERT_EQ(view->Tool(), InsertGraphic);
    // The page has no objects, so this drag cannot grab one. It draws the 40 x 30 pixel area for
    // the graphic.
    const QPoint start = view->Canvas().rect().center();
    mouse(QEvent::MouseButtonPress, start);
    mouse(QEvent::MouseMove, start + QPoint(40, 30));
    mouse(QEvent::MouseButtonRelease, start + QPoint(40, 30));
    // One question for the whole gesture; the failed file must not make the tool ask again.
    EXPECT_EQ(dialogs.asked.count(QStringLiteral("graphic file")), 1);
    EXPECT_EQ(composite->Count(), 0);
    // Either channel will do, a message box or an error reported through the dialogs. The check
    // fails only if both stayed empty.
    EXPECT_FALSE(prompt.messages().empty() && dialogs.errors.isEmpty()) << "the failure is shown";
    EXPECT_EQ(view->Tool(), 0);
    // The button's state is asked for separately, because the bar shows that and not the view's
    // tool value.
    CCmdUI state(ID_TOOL_GRAPHIC);
    view->OnCmdMsg(ID_TOOL_GRAPHIC, &state);
    EXPECT_FALSE(state.isChecked());
}

// The right-click menu holds the object commands with their states, and its Set effects opens
// the effects dialog on the selected object.
TEST_F(DesignViewCommands, ContextMenuOffersTheObjectCommandsAndReachesTheEffects)
{
    const auto a = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2));
    attach();
    select({a});
    // The menu is made without a parent, so no widget deletes it and the test has to own it.
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
    // The menu's actions carry their command id as data, so they can be found by id whatever their
    // text or order.
    std::map<int, QAction*> actions;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            actions[action->data().toInt()] = action;
    for (int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_CLEAR, ID_OBJECT_ATTRIBUTES, ID_EFFECTS_SET,
                   ID_EFFECTS_COPY, ID_EFFECTS_PASTE, ID_SET_MASK, ID_MOVE_UP, ID_MOVE_DOWN, ID_MOVE_TO_TOP,
                   ID_MOVE_TO_BOTTOM}) {
        SCOPED_TRACE(id);
        // Comes before the lookups below, since indexing a map with a missing key would insert a
        // null pointer and the next line would then follow it.
        ASSERT_TRUE(actions.count(id));
        // The menu takes its states from the same place as the bars, so it is compared with the
        // view's own answer and not with a fixed list.
        EXPECT_EQ(actions[id]->isEnabled(), enabled(id));
        EXPECT_FALSE(actions[id]->statusTip().isEmpty());
    }
    // The object commands the bars show wear the bars' pictures here too.
    for (int id : {ID_EFFECTS_SET, ID_EFFECTS_COPY, ID_EFFECTS_PASTE, ID_SET_MASK, ID_MOVE_UP, ID_MOVE_DOWN,
                   ID_MOVE_TO_TOP, ID_MOVE_TO_BOTTOM}) {
        EXPECT_FALSE(actions[id]->icon().isNull()) << id;
    }
    EXPECT_TRUE(actions[ID_EFFECTS_SET]->isEnabled());
    EXPECT_FALSE(actions[ID_EDIT_PASTE]->isEnabled()) << "nothing copied yet";
    dialogs.effectsAnswer = true;
    dialogs.effectsEdit = [](CDesignEffects& records, CDesignEffects::ChangeCallback callback, void* context) {
        records.dropShadow.on = true;
        callback(context);
    };
    actions[ID_EFFECTS_SET]->trigger();
    // Lets anything that the action has queued run before the result is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.asked.count(QStringLiteral("effects")), 1);
    CDesignEffects now(TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2).GetSize());
    now.Load(com::queryInterface<vekImage::ILayerEffects>(a));
    EXPECT_TRUE(now.dropShadow.on);
}

// An empty image hole shows on the canvas as a placeholder, selected or not.
TEST_F(DesignViewCommands, ImageHolesShowAsPlaceholdersWhenNotSelected)
{
    auto hole = vekImage::createObjectAs<vekImage::IImage>(vekImage::clsid::ImageHole, vekImage::iid::Image);
    ASSERT_TRUE(hole);
    const TVekFrame frame(vekImage::VekUnitInch, 5, 4, 4, 3);
    composite->Add(Variant(), QString(), frame, vekImage::ContentPlacement::at(frame), hole);
    attach();
    // With nothing selected, no selection frame is drawn that could be mistaken for the
    // placeholder's own edge.
    select({});
    view->show();
    const QImage shot = view->Canvas().grab().toImage();
    TVekFrame pixels;
    for (const vekImage::ParseItemPtr& item : view->Canvas().canvasItems())
        if (item->object() == hole)
            pixels = item->pixelFrame();
    // Also catches a hole that was not found among the canvas items, and makes sure that the
    // points sampled below fall on different parts of the placeholder.
    ASSERT_GT(pixels.width, 20.0);
    // Off the cross and the edge: the light fill, not the white page.
    const QColor inside = shot.pixelColor(int(pixels.x + pixels.width / 4), int(pixels.y));
    EXPECT_NE(inside, QColor(Qt::white)) << inside.name().toStdString();
    // The middle of the left side, moved down by a quarter of the height. The x is the centre less
    // half the width, which lands on the outline itself.
    const QColor edge = shot.pixelColor(int(pixels.x - pixels.width / 2), int(pixels.y + pixels.height / 4));
    EXPECT_LT(edge.lightness(), 200) << edge.name().toStdString();
}

// Every hole and holder names itself on its placeholder: a labeled image by its label, a hole by
// its item's name, else by its kind. The label is drawn where the user sees it.
TEST_F(DesignViewCommands, HolesAndHoldersShowTheirLabels)
{
    const auto labeled = [](const QString& label) {
        auto holder = vekImage::createObjectAs<vekImage::ILabeledImage>(vekImage::clsid::LabeledImage,
                                                                         vekImage::iid::LabeledImage);
        holder->setLabel(Variant(label));
        return std::dynamic_pointer_cast<vekImage::IImage>(holder);
    };
    const auto hole = [] {
        return vekImage::createObjectAs<vekImage::IImage>(vekImage::clsid::ImageHole, vekImage::iid::Image);
    };
    // The rows cover the order of choice. A label wins over the item's name: "@Portrait" is shown,
    // not "holder1". With an empty label the name is used, and with neither the text for the kind
    // of object, which differs between a hole and a labeled image.
    const struct Row {
        const char* what;
        vekImage::ImagePtr object;
        QString itemName;
        QString label;
    } rows[] = {
        {"labeled image", labeled(QStringLiteral("@Portrait")), QStringLiteral("holder1"), QStringLiteral("@Portrait")},
        {"labeled image without a label", labeled(QString()), QStringLiteral("holder2"), QStringLiteral("holder2")},
        {"named hole", hole(), QStringLiteral("Class photo"), QStringLiteral("Class photo")},
        {"unnamed hole", hole(), QString(), QStringLiteral("Image")},
        {"unnamed holder", labeled(QString()), QString(), QStringLiteral("Labeled image")},
    };
    const TVekFrame frame(vekImage::VekUnitInch, 5, 4, 4, 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.object);
        composite->RemoveAll();
        composite->Add(Variant(), row.itemName, frame, vekImage::ContentPlacement::at(frame), row.object);
        // The page has just been refilled, so the design is handed to the view again before its
        // canvas items are read.
        attach();
        select({});
        view->show();
        vekImage::ParseItemPtr item;
        for (const vekImage::ParseItemPtr& each : view->Canvas().canvasItems())
            if (each->object() == row.object)
                item = each;
        ASSERT_TRUE(item);
        EXPECT_EQ(designer::CanvasPlaceholderLabel(item), row.label);
    }

    // On screen: another label changes the pixels inside the hole's top.
    const auto shot = [&](const QString& name) {
        composite->RemoveAll();
        const vekImage::ImagePtr object = hole();
        composite->Add(Variant(), name, frame, vekImage::ContentPlacement::at(frame), object);
        attach();
        view->Canvas().update();
        TVekFrame pixels;
        for (const vekImage::ParseItemPtr& item : view->Canvas().canvasItems())
            if (item->object() == object)
                pixels = item->pixelFrame();
        const QRect top(int(pixels.x - pixels.width / 2), int(pixels.y - pixels.height / 2), int(pixels.width),
                        int(pixels.height / 4));
        // Both pictures are brought to the same format without transparency, so that the
        // comparison is about colours alone.
        return view->Canvas().grab().toImage().convertToFormat(QImage::Format_RGB32).copy(top);
    };
    const QImage one = shot(QStringLiteral("i"));
    const QImage other = shot(QStringLiteral("WWW MMM WWW"));
    // A null image would differ from a drawn one and let the comparison below pass for the wrong
    // reason.
    ASSERT_FALSE(one.isNull());
    EXPECT_NE(one, other);
}

// A paste is a visible copy that draws like its original: an SVG graphic, a PNG graphic and a
// fountain fill, through the view's Copy and Paste, on the page and after a save and reopen.
TEST_F(DesignViewCommands, PastedGraphicsAndFillsDrawLikeTheirOriginals)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString svgPath = dir.filePath("star.svg");
    {
        QFile svg(svgPath);
        ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
        // The rectangle covers the whole view box, and the PNG below is one solid colour. Drawn
        // properly, both leave almost no white inside their frames, which is what the ink measure
        // looks for.
        svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 20 20\">"
                  "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#c02020\"/></svg>");
    }
    const QString pngPath = dir.filePath("green.png");
    {
        QImage green(40, 30, QImage::Format_RGB32);
        green.fill(QColor(20, 160, 40));
        ASSERT_TRUE(green.save(pngPath));
    }
    // Loads a file through the same insertion class the designer uses, with the answers to its
    // dialogs set beforehand.
    const auto graphic = [&](const QString& path) {
        dialogs.graphicFile = path;
        dialogs.bitmapMaskAnswer = true;
        CDesignObjectInsertion insertion(dialogs);
        return insertion.OpenGraphic(nullptr);
    };
    const auto fountain = [] {
        auto fill = std::make_shared<vekImage::Fill>();
        fill->setKind(vekImage::FillKind::LinearFountain);
        // Neither end of the run of colour is white, so the fill counts as ink over its whole
        // area.
        fill->setColors(vekImage::colorRefFromColour(QColor(20, 40, 200)), vekImage::colorRefFromColour(Qt::yellow));
        return std::static_pointer_cast<vekImage::IImage>(fill);
    };
    const struct Row {
        const char* what;
        std::function<vekImage::ImagePtr()> make;
    } rows[] = {
        {"SVG graphic", [&] { return graphic(svgPath); }},
        {"PNG graphic", [&] { return graphic(pngPath); }},
        {"fountain fill", fountain},
    };
    // Returns the share of pixels that are not white inside a frame given in inches. At 500 x 400
    // for 10 x 8 inches there are 50 pixels to the inch. The frame at 2, 2 of 2 x 1.5 is measured
    // from about x = 55 and y = 67, over about 90 x 65 pixels. Leaving out 0.1 inch on every side
    // keeps blended edges from counting.
    const auto inkIn = [](const QImage& page, const TVekFrame& frame, const QSize& pageInches) {
        const double sx = page.width() / double(pageInches.width());
        const double sy = page.height() / double(pageInches.height());
        const QRect box(int((frame.x - frame.width / 2 + 0.1) * sx), int((frame.y - frame.height / 2 + 0.1) * sy),
                        int((frame.width - 0.2) * sx), int((frame.height - 0.2) * sy));
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ink += page.pixelColor(x, y) != QColor(Qt::white);
        return double(ink) / std::max(1, box.width() * box.height());
    };
    for (const Row& row : rows) {
      for (const bool stored : {false, true}) {
        SCOPED_TRACE(row.what);
        SCOPED_TRACE(stored ? "copied from a stored design" : "copied from a new one");
        // Assigning the new design below releases the old one, to which the view still holds a
        // bare pointer. It has to be detached first.
        view->SetDesign(nullptr);
        design = CreateNewDesign(kModeTestKind);
        composite = design->GetImage(true);
        composite->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 10.0, 8.0));
        vekImage::ImagePtr original = row.make();
        ASSERT_TRUE(original);
        const TVekFrame frame(vekImage::VekUnitInch, 2, 2, 2, 1.5);
        composite->Add(Variant(), QString(), frame, vekImage::ContentPlacement::at(frame), original);
        const double originalInk = inkIn(vekImage::drawnPicture(*composite, QSize(500, 400)), frame, QSize(10, 8));
        // Makes the later comparisons meaningful. If the original drew nothing, a blank copy would
        // match it perfectly.
        ASSERT_GT(originalInk, 0.5);
        if (stored) {
            // What a studio does: the design saved, opened again, and its objects copied.
            const QString first = dir.filePath(QStringLiteral("first-%1.vdt").arg(row.what));
            ASSERT_TRUE(design->SaveAsPath(first));
            design = LoadDesignFile(1, first, true);
            ASSERT_TRUE(design);
            // The page and the object noted so far belong to the design that was just replaced, so
            // both are fetched again from the loaded one.
            composite = design->GetImage(true);
            original = composite->GetItem(Variant(0));
        }
        attach();
        select({original});
        run(ID_EDIT_COPY);
        run(ID_EDIT_PASTE);
        ASSERT_EQ(composite->Count(), 2);
        // The copy is on top of its original, hence index 1.
        const vekImage::ImagePtr pasted = composite->GetItem(Variant(1));
        const TVekFrame pastedFrame = frameOf(pasted);
        EXPECT_NE(pastedFrame.x, frame.x) << "set off from its original";
        // On screen: the copy's placeholder-free pixels look as many as its original's.
        view->show();
        const QImage screen = view->Canvas().grab().toImage();
        const auto screenInk = [&](const vekImage::ImagePtr& object) {
            TVekFrame pixels;
            for (const vekImage::ParseItemPtr& item : view->Canvas().canvasItems())
                if (item->object() == object)
                    pixels = item->pixelFrame();
            // Three pixels are left out on every side, so that the selection frame drawn around
            // the pasted item has less chance to count as ink.
            const QRect box(int(pixels.x - pixels.width / 2 + 3), int(pixels.y - pixels.height / 2 + 3),
                            int(pixels.width - 6), int(pixels.height - 6));
            int ink = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    ink += screen.pixelColor(x, y) != QColor(Qt::white);
            return double(ink) / std::max(1, box.width() * box.height());
        };
        EXPECT_GT(screenInk(pasted), 0.5) << "on screen";
        // The pasted copy alone on the page, so that its own pixels are measured.
        composite->Remove(Variant(0));
        const QImage page = vekImage::drawnPicture(*composite, QSize(500, 400));
        EXPECT_NEAR(inkIn(page, composite->GetItemFrame(Variant(0)), QSize(10, 8)), originalInk, 0.02) << "on the page";

        // The name carries the kind of graphic and the stored flag, so that no run can read back a
        // file written by another.
        const QString path = dir.filePath(QStringLiteral("pasted-%1-%2.vdt").arg(row.what).arg(int(stored)));
        ASSERT_TRUE(design->SaveAsPath(path));
        const DesignTemplatePtr reopened = LoadDesignFileReadOnly(path);
        ASSERT_TRUE(reopened);
        const CompositePtr again = reopened->GetImage(false);
        ASSERT_EQ(again->Count(), 1);
        const QImage reread = vekImage::drawnPicture(*again, QSize(500, 400));
        EXPECT_NEAR(inkIn(reread, again->GetItemFrame(Variant(0)), QSize(10, 8)), originalInk, 0.02)
            << "after save and reopen";
      }
    }
}

TEST(DesignUser, FollowsOneDesignAtATime)
{
    CDesignTemplate first(kModeTestKind), second(kModeTestKind);
    // Counts how often a sink stands in a design's list, so that a double subscription is told
    // apart from a single one.
    const auto entries = [](const CDesignTemplate& design, const EventSink* sink) {
        return std::count(design.sinks().begin(), design.sinks().end(), sink);
    };
    {
        CDesignUser user;
        EXPECT_EQ(first.sinks().size(), 0u) << "made with none: subscribed nowhere";
        user.SetDesign(&first);
        user.SetDesign(&first);
        EXPECT_EQ(entries(first, &user), 1) << "the same design twice: one subscription";
        user.SetDesign(&second);
        EXPECT_EQ(entries(first, &user), 0);
        EXPECT_EQ(entries(second, &user), 1);
        user.SetDesign(nullptr);
        EXPECT_EQ(entries(second, &user), 0);
        // Leaves the user subscribed when its block ends, so that the check after it tests the
        // destructor. Both designs are declared outside the block and outlive the user.
        user.SetDesign(&second);
    }
    EXPECT_EQ(second.sinks().size(), 0u) << "a destroyed user leaves no entry";
}

// Which dialog runs depends on the object and the Shift key together. Shift with a raster graphic
// edits the mask of its bitmap, while a mask holder gets the image mask dialog with or without
// Shift.
TEST_F(DesignViewCommands, SetMaskGoesThroughThePictureDialogs)
{
    auto picture = vekImage::Bitmap::create();
    ASSERT_EQ(picture->create(8, 8, 24), S_OK);
    auto raster = std::make_shared<vekImage::RasterGraphic>();
    raster->setBitmap(picture);
    auto holder = std::make_shared<vekImage::MaskHolder>();
    composite->Add(Variant(), QString(), TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2),
                   vekImage::ContentPlacement::fillsItem(), raster);
    composite->Add(Variant(), QString(), TVekFrame(vekImage::VekUnitInch, 6, 2, 2, 2),
                   vekImage::ContentPlacement::fillsItem(), holder);
    attach();
    auto mask = vekImage::Bitmap::create();
    ASSERT_EQ(mask->create(8, 8, 24), S_OK);
    dialogs.imageMaskAnswer = vekImage::BitmapPtr(mask);

    struct Row {
        vekImage::ImagePtr object;
        bool shift;
        const char* dialog;   // null: none runs
    };
    const Row rows[] = {
        {raster, true, "bitmap mask"},
        {raster, false, nullptr},   // a raster graphic holds no mask of its own
        {holder, false, "image mask"},
        {holder, true, "image mask"},
    };
    for (const Row& row : rows) {
        dialogs.asked.clear();
        // Replaces the real keyboard state with the row's value, which the view asks for while the
        // command runs.
        view->SetShiftState([&] { return row.shift; });
        select({row.object});
        // run() insists that the command is enabled, so it stays available for a raster graphic
        // without Shift even though no dialog follows there.
        run(ID_SET_MASK);
        EXPECT_EQ(dialogs.asked, row.dialog ? QStringList{row.dialog} : QStringList{}) << row.shift;
    }
    EXPECT_EQ(holder->mask(), vekImage::BitmapPtr(mask)) << "the mask chosen with OK is the holder's";
}

TEST_F(DesignViewCommands, EditingAnObjectReplacesItByTheEditedCopyOnlyOnOk)
{
    const auto fill = add(TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2));
    attach();
    const std::uint64_t serial = fill->changeSerial();
    // Recolours whatever object the dialog is handed. If that were the design's own object and not
    // a copy, the serial check at the end would notice.
    dialogs.objectEdit = [](const com::UnknownPtr& object) {
        auto copy = com::queryInterface<vekImage::IFill>(object);
        copy->setColors(vekImage::colorRefFromColour(Qt::yellow), vekImage::colorRefFromColour(Qt::yellow));
    };
    // Cancel goes first, while the original fill is still on the page. The object is fetched again
    // in each round, because OK puts another in its place.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        select({composite->GetItem(Variant(0))});
        const vekImage::ImagePtr before = composite->GetItem(Variant(0));
        const int step = view->Undo().Current();
        dialogs.objectDialogAnswer = ok;
        dialogs.asked.clear();
        // A fill is edited by a double click, which reaches the view as OnEditObject.
        view->OnEditObject();
        EXPECT_EQ(dialogs.asked, QStringList{"fill"});
        const vekImage::ImagePtr after = composite->GetItem(Variant(0));
        EXPECT_EQ(after != before, ok) << "OK puts the edited copy in place; Cancel leaves the object";
        EXPECT_EQ(view->Undo().Current() != step, ok);
        if (ok) {
            ASSERT_EQ(view->Canvas().GetSelection().GetCount(), 1u);
            EXPECT_EQ(view->Canvas().GetSelection()[0]->object(), after) << "the copy is selected";
        }
    }
    // The test's own pointer keeps the first fill alive after it has been replaced, so its serial
    // can still be read here.
    EXPECT_EQ(fill->changeSerial(), serial) << "the dialogs edit copies, never the object in the design";
}

// A text placed in the designer is 1 x 1 of its item, and so is a curved text's inner text: the
// dialog is given the item's frame, in the design's unit, so that it shows the text in the
// proportions and sizes of print.
TEST_F(DesignViewCommands, TextIsEditedInItsItemsFrame)
{
    auto text = std::make_shared<vekImage::TextObject>();
    text->setText(QStringLiteral("Name"));
    auto curved = std::make_shared<vekImage::CurvedText>();
    curved->textObject()->setText(QStringLiteral("Class of 2026"));
    // A relative frame is measured against the page: 0.25 of 10 inches is 2.5 and 0.125 of 8
    // inches is 1.0, and for the curved text 0.4 and 0.25 give 4.0 and 2.0.
    const struct Row {
        const char* what;
        vekImage::ImagePtr object;
        const char* dialog;
        TVekFrame frame;
        vekImage::TVekSize expected;
    } rows[] = {
        {"text in inches", text, "text", TVekFrame(vekImage::VekUnitInch, 1, 1, 3, 0.5),
         vekImage::TVekSize(vekImage::VekUnitInch, 3, 0.5)},
        {"text relative to the 10 x 8 in design", text, "text",
         TVekFrame(vekImage::VekUnitRelative, 0.1, 0.1, 0.25, 0.125), vekImage::TVekSize(vekImage::VekUnitInch, 2.5, 1.0)},
        {"curved text in inches", curved, "curved text", TVekFrame(vekImage::VekUnitInch, 1, 1, 6, 1.5),
         vekImage::TVekSize(vekImage::VekUnitInch, 6, 1.5)},
        {"curved text relative to the 10 x 8 in design", curved, "curved text",
         TVekFrame(vekImage::VekUnitRelative, 0.5, 0.5, 0.4, 0.25), vekImage::TVekSize(vekImage::VekUnitInch, 4.0, 2.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        composite->RemoveAll();
        // Every row puts a clone on the page, so that the rows sharing a text do not share one
        // object.
        composite->Add(Variant(), QString(), row.frame, vekImage::ContentPlacement::fillsItem(), row.object->clone());
        attach();
        select({composite->GetItem(Variant(0))});
        // Cancel is enough here, since the dialog receives the frame when it opens, before any
        // answer.
        dialogs.objectDialogAnswer = false;
        // Emptied for every row, so that a dialog that is given no frame cannot pass with the one
        // from the row before.
        dialogs.lastTextFrame = {};
        dialogs.asked.clear();
        view->OnEditObject();
        EXPECT_EQ(dialogs.asked, QStringList{QString::fromLatin1(row.dialog)});
        EXPECT_EQ(dialogs.lastTextFrame.units, row.expected.units);
        EXPECT_NEAR(dialogs.lastTextFrame.width, row.expected.width, 1e-9);
        EXPECT_NEAR(dialogs.lastTextFrame.height, row.expected.height, 1e-9);
    }
}

TEST_F(DesignFrameGiveUp, BarPositionsAreKeptInTheProfile)
{
    // The last bar in the list is Layout. Its new place on the left differs from where the first
    // bar is expected, at the top.
    QToolBar* layout = frame->ToolBars().back();
    frame->addToolBar(Qt::LeftToolBarArea, layout);
    frame->SaveBarState();
    // The old frame is gone before the next one is made, so the new one can know the position only
    // from what was saved.
    frame.reset();
    frame = std::make_unique<CDesignFrame>(nullptr, -1, dialogs);
    EXPECT_EQ(frame->toolBarArea(frame->ToolBars().back()), Qt::LeftToolBarArea);
    // A bar that was not moved stays at the top, which shows that positions are restored bar by
    // bar.
    EXPECT_EQ(frame->toolBarArea(frame->ToolBars().front()), Qt::TopToolBarArea);
}
