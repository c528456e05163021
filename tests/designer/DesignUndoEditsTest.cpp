// The designer view's undo steps against what the user did, on the real engine: edits made in
// place on an object (fit modes, masks) each give back exactly their own state, a stacking
// command is one step whatever it moves, and a drag that ends where it began leaves no step and
// no modified flag behind.
#include "designer/DesignCommands.h"
#include "designer/DesignImageView.h"
#include "designer/DesignerSettings.h"
#include "designer/ScriptedDesignerDialogs.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace designer;
using namespace designer::designcmd;
using com::Variant;
using vekImage::ImagePtr;
using vekImage::TVekFrame;

namespace {

// Equality in these tests means equal saved bytes: a difference in anything the object writes to
// its stream shows up, without naming the property.
QByteArray undoEditsStreamOf(const vekImage::IImage& object)
{
    vekImage::ByteArrayStream stream;
    vekImage::saveObject(stream, &object);
    return stream.data();
}

// Every call makes a new 8 by 8 bitmap of one colour, so two masks differ in pixels as well as in
// identity.
vekImage::BitmapPtr undoEditsPicture(QRgb colour)
{
    auto picture = vekImage::Bitmap::create();
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(colour);
    picture->setPixels(pixels);
    return picture;
}

class DesignUndoEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are shared by the whole process, so the old ones are kept here and put back
        // in TearDown.
        m_saved = DesignerSettings::current();
        // The defaults, whatever an earlier test left behind.
        DesignerSettings::current() = DesignerSettings{};
        // Set before the view is built; a test that changes one later has to call ReapplySettings
        // on the view, as the drag test does.
        DesignerSettings::current().showRulers = false;
        DesignerSettings::current().snapToGrid = false;
        design = CreateNewDesign(5);
        // A fatal failure here skips the test body but not TearDown, which copes with a view and
        // design that are still null.
        ASSERT_TRUE(design);
        composite = design->GetImage(true);
        composite->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 10.0, 8.0));
        view = std::make_unique<CDesignImageView>(dialogs);
        view->resize(800, 640);
    }
    void TearDown() override
    {
        // The view goes first because attach() gave it a plain pointer to the design, which must
        // outlive it.
        view.reset();
        design.reset();
        DesignerSettings::current() = m_saved;
    }

    // The tests later address items by the order of these calls, the first one added being index
    // 0.
    ImagePtr add(const ImagePtr& object, const TVekFrame& frame)
    {
        composite->Add(Variant(), QString(), frame, vekImage::ContentPlacement::fillsItem(), object);
        return object;
    }
    // Comes after the add() calls, so that they are part of the starting design and no steps of
    // their own. The modified flag is cleared last, after whatever SetDesign does to it.
    void attach()
    {
        view->SetDesign(design.get());
        design->SetDirty(false);
    }
    // Finds the canvas item of each object by pointer. After an undo the composite may hold new
    // objects, so callers pass what GetItem returns now and not a pointer from before.
    void select(const std::vector<ImagePtr>& objects)
    {
        ParseItemArray selection;
        for (const ImagePtr& object : objects)
            for (const vekImage::ParseItemPtr& item : view->Canvas().canvasItems())
                if (item->object() == object)
                    selection.Add(item);
        // Catches an object without a canvas item. The assertion leaves only this helper: the test
        // runs on with its old selection, marked as failed.
        ASSERT_EQ(selection.GetCount(), objects.size());
        view->Canvas().SetSelection(&selection);
    }
    // Asks for the command's state first and carries it out with the second, null call. A disabled
    // command fails the test and is not sent.
    void run(int id)
    {
        CCmdUI state(id);
        ASSERT_TRUE(view->OnCmdMsg(id, &state) && state.isEnabled()) << id;
        view->OnCmdMsg(id, nullptr);
    }
    void nudge(const ImagePtr& object)
    {
        select({object});
        QTest::keyClick(&view->Canvas(), Qt::Key_Right);
    }
    // Follows Qt's convention: a move names no button of its own but has the left one held, and a
    // release names the left one with none held any more. The event is handled before sendEvent
    // returns, so state can be read straight after.
    void mouse(QEvent::Type type, QPoint p)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(p), QPointF(view->Canvas().mapToGlobal(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view->Canvas(), &event);
    }
    QByteArray state() const { return undoEditsStreamOf(*composite); }
    // Positions wrap in a ring of 32, so a plain difference could be negative: from 30 to 1 gives
    // (1 - 30 + 32) % 32 = 3. It can tell at most 31 steps apart.
    int stepsSince(int before) const { return (view->Undo().Current() - before + 32) % 32; }

    ui::ScriptedPrompt prompt;
    CScriptedDesignerDialogs dialogs;
    DesignTemplatePtr design;
    CompositePtr composite;
    std::unique_ptr<CDesignImageView> view;

private:
    DesignerSettings m_saved;
};

} // namespace

// Two edits in place, then a nudge of another object: every undo and redo gives back the state of
// its own step, and a new change after undoing keeps the first edit.
TEST_F(DesignUndoEdits, InPlaceEditsAreRecordedInTheirOwnStep)
{
    auto hole = std::make_shared<vekImage::ImageHole>();
    auto raster = std::make_shared<vekImage::RasterGraphic>();
    raster->setBitmap(undoEditsPicture(qRgb(200, 10, 10)));
    auto holder = std::make_shared<vekImage::MaskHolder>();
    auto other = std::make_shared<vekImage::Fill>();
    add(hole, TVekFrame(vekImage::VekUnitInch, 2, 2, 2, 2));
    add(raster, TVekFrame(vekImage::VekUnitInch, 5, 2, 2, 2));
    add(holder, TVekFrame(vekImage::VekUnitInch, 8, 2, 2, 2));
    add(other, TVekFrame(vekImage::VekUnitInch, 5, 6, 2, 1));
    attach();
    const vekImage::BitmapPtr firstMask = undoEditsPicture(qRgb(255, 255, 255));
    const vekImage::BitmapPtr secondMask = undoEditsPicture(qRgb(0, 0, 0));

    struct Row {
        const char* name;
        int index;   // of the edited item
        std::function<void()> first, second;
    };
    const Row rows[] = {
        {"fit mode of a hole", 0, [&] { run(ID_FIT_FILL); }, [&] { run(ID_FIT_STRETCH); }},
        {"fit mode of a raster graphic", 1, [&] { run(ID_FIT_FILL); }, [&] { run(ID_FIT_STRETCH); }},
        {"mask of a mask holder", 2,
         [&] {
             dialogs.imageMaskAnswer = firstMask;
             run(ID_SET_MASK);
         },
         [&] {
             dialogs.imageMaskAnswer = secondMask;
             run(ID_SET_MASK);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Looks the item up by index on each call, since an undo may have put another object in
        // its place.
        const auto edited = [&] { return undoEditsStreamOf(*composite->GetItem(Variant(row.index))); };
        select({composite->GetItem(Variant(row.index))});
        // The rows share one ring, and each leaves it one step further on (three edits, three
        // undos, three redos, two undos, a nudge, its undo), so the count starts from here and not
        // from 0.
        const int base = view->Undo().Current();
        const QByteArray s0 = state();
        row.first();
        const QByteArray s1 = state();
        const QByteArray e1 = edited();
        select({composite->GetItem(Variant(row.index))});
        row.second();
        const QByteArray s2 = state();
        nudge(composite->GetItem(Variant(3)));
        const QByteArray s3 = state();
        // If two neighbouring states were equal, an undo that did nothing would pass the
        // comparisons below.
        ASSERT_NE(s0, s1);
        ASSERT_NE(s1, s2);
        ASSERT_NE(s2, s3);
        EXPECT_EQ(stepsSince(base), 3) << "one step per edit";

        // The design stands at s3, so the first undo has to land on s2. A step that recorded an
        // edit too late would show up here as a wrong neighbour.
        const QByteArray back[] = {s2, s1, s0};
        for (const QByteArray& expected : back) {
            run(ID_EDIT_UNDO);
            EXPECT_EQ(state(), expected) << "undo gives back the step before, not one step later";
        }
        const QByteArray forth[] = {s1, s2, s3};
        for (const QByteArray& expected : forth) {
            run(ID_EDIT_REDO);
            EXPECT_EQ(state(), expected);
        }

        // Back to the first edit, then a new change: the edit stays, for good.
        run(ID_EDIT_UNDO);
        // Two undos from s3 lead over s2 to s1, with the second edit and the nudge still ahead as
        // redo steps.
        run(ID_EDIT_UNDO);
        ASSERT_EQ(state(), s1);
        nudge(composite->GetItem(Variant(3)));
        // Only the edited item is compared, because the nudge has just moved the other one and the
        // whole design no longer equals s1.
        EXPECT_EQ(edited(), e1);
        run(ID_EDIT_UNDO);
        EXPECT_EQ(state(), s1);
        EXPECT_EQ(edited(), e1);
    }
}

TEST_F(DesignUndoEdits, AStackingCommandIsOneStep)
{
    std::vector<ImagePtr> objects;
    for (int i = 0; i < 4; ++i)
        objects.push_back(add(std::make_shared<vekImage::Fill>(), TVekFrame(vekImage::VekUnitInch, 2 + i, 2, 1, 1)));
    attach();
    // Items 1 and 2 of four have a neighbour below and above, so there is something to pass in
    // either direction. The closing redo leaves the new stacking in place, and the next command
    // starts from that with freshly looked up items.
    for (const int id : {ID_MOVE_UP, ID_MOVE_DOWN, ID_MOVE_TO_TOP, ID_MOVE_TO_BOTTOM}) {
        SCOPED_TRACE(id);
        // Two items apart from each other, so that each moves on its own.
        select({composite->GetItem(Variant(1)), composite->GetItem(Variant(2))});
        const QByteArray before = state();
        const int base = view->Undo().Current();
        run(id);
        ASSERT_NE(state(), before);
        EXPECT_EQ(stepsSince(base), 1);
        run(ID_EDIT_UNDO);
        EXPECT_EQ(state(), before) << "one undo gives back the stacking before the command";
        run(ID_EDIT_REDO);
    }
}

// A press and release on a selected object, with what the hand adds in between.
TEST_F(DesignUndoEdits, ADragThatChangesNothingRecordsNothing)
{
    const ImagePtr object = add(std::make_shared<vekImage::Fill>(), TVekFrame(vekImage::VekUnitInch, 4, 4, 2, 2));
    attach();
    struct Row {
        const char* name;
        bool snap;
        std::vector<QPoint> moves;   // from the grab point
        QPoint release;
        int steps;
    };
    // The jitter back to the start visits (1,0) and (0,1) but is released at (0,0), so what counts
    // is where the drag ends and not that the mouse moved. Only the last row, 40 pixels to the
    // right, ends somewhere else.
    const Row rows[] = {
        {"a plain click", false, {}, {0, 0}, 0},
        {"a one-pixel jitter on the grid", true, {{1, 0}, {1, 1}}, {1, 1}, 0},
        {"a jitter back to the start", false, {{1, 0}, {0, 1}, {0, 0}}, {0, 0}, 0},
        {"a drag", false, {{20, 0}, {40, 0}}, {40, 0}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DesignerSettings::current().snapToGrid = row.snap;
        view->ReapplySettings();
        select({object});
        design->SetDirty(false);
        const QByteArray before = state();
        const int base = view->Undo().Current();
        // Read again for every row from the current selection. The grab point is cut to whole
        // pixels, and all moves are offsets from it, so the cut doesn't add to the distance
        // dragged.
        const TVekFrame pixels = view->Canvas().GetSelection()[0]->pixelFrame();
        const QPoint grab(int(pixels.x), int(pixels.y));
        mouse(QEvent::MouseButtonPress, grab);
        for (const QPoint& move : row.moves)
            mouse(QEvent::MouseMove, grab + move);
        mouse(QEvent::MouseButtonRelease, grab + row.release);
        // Saved bytes, ring position and modified flag have to agree: all three change or none
        // does.
        EXPECT_EQ(state() != before, row.steps > 0);
        EXPECT_EQ(stepsSince(base), row.steps);
        EXPECT_EQ(design->IsDirty(), row.steps > 0);
        if (row.steps) {
            run(ID_EDIT_UNDO);
            EXPECT_EQ(state(), before);
        }
    }
}
