// One undo step for one edit, through the designer frame, its view and its tools bar on the
// real engine: a drag of many mouse moves, an Apply of the tools bar.
#include "designer/DesignCommands.h"
#include "designer/DesignFrame.h"
#include "designer/DesignImageView.h"
#include "designer/DesignToolsDlg.h"
#include "designer/DesignUndo.h"
#include "designer/DesignerSettings.h"
#include "designer/ScriptedDesignerDialogs.h"
#include "imaging/model/Fill.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace designer;
using namespace designer::designcmd;
using com::Variant;
using vekImage::TVekFrame;

namespace {

// Works through a whole designer frame, which owns the design, while the fixture keeps the
// composite and its single object to look at them directly.
class DesignUndoSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = DesignerSettings::current();
        DesignerSettings::current().showRulers = false;
        DesignerSettings::current().snapToGrid = false;
        DesignTemplatePtr design = CreateNewDesign(5);
        ASSERT_TRUE(design);
        // Taken before the design is moved into the frame, since the local pointer is empty
        // afterwards.
        composite = design->GetImage(true);
        composite->setSize(vekImage::TVekSize(vekImage::VekUnitInch, 10.0, 8.0));
        object = std::make_shared<vekImage::Fill>();
        // Added before the frame gets the design, so the object belongs to the starting state and
        // the ring has nothing to undo when a test begins.
        composite->Add(Variant(), QString(), start, vekImage::ContentPlacement::fillsItem(), object);
        frame = std::make_unique<CDesignFrame>(nullptr, -1, dialogs);
        frame->ReplaceDesign(std::move(design));
        frame->View()->resize(800, 640);
        frame->View()->Canvas().resize(800, 640);
    }
    void TearDown() override
    {
        frame.reset();
        DesignerSettings::current() = m_saved;
    }

    CImageCompositeCtrl& canvas() { return frame->View()->Canvas(); }
    CDesignUndo& ring() { return frame->View()->Undo(); }
    TVekFrame frameNow() { return composite->GetItemFrame(Variant(0)); }
    QPoint objectCentre()
    {
        // Computed from the starting frame, not the current one, so it hits the object only while
        // that has not been moved.
        const QPointF p = canvas().canvasLayout().toPixel(start.x, start.y);
        return p.toPoint();
    }
    void mouse(QEvent::Type type, QPoint p)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(p), QPointF(canvas().mapToGlobal(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&canvas(), &event);
    }
    void selectObject()
    {
        canvas().SelectObject(object);
        ASSERT_EQ(canvas().GetSelection().GetCount(), 1u);
    }

    // Serves both as the object's first placement and as the value an undo has to bring back.
    const TVekFrame start{vekImage::VekUnitInch, 3.0, 3.0, 2.0, 1.0, 0.0};
    ui::ScriptedPrompt prompt;
    CScriptedDesignerDialogs dialogs;
    CompositePtr composite;
    vekImage::ImagePtr object;
    std::unique_ptr<CDesignFrame> frame;

private:
    DesignerSettings m_saved;
};

} // namespace

TEST_F(DesignUndoSteps, ADragOfManyMovesIsOneStep)
{
    selectObject();
    ASSERT_FALSE(ring().CanUndo());
    const QPoint from = objectCentre();
    mouse(QEvent::MouseButtonPress, from);
    // Twelve moves of (5,3) end at (60,36), exactly where the button is released, so the release
    // itself adds no distance.
    for (int step = 1; step <= 12; ++step)
        mouse(QEvent::MouseMove, from + QPoint(step * 5, step * 3));
    mouse(QEvent::MouseButtonRelease, from + QPoint(60, 36));
    const TVekFrame dragged = frameNow();
    ASSERT_NE(dragged, start) << "the drag moved nothing";

    // The ring starts at 0 and one drag takes it to 1; a step for each mouse move would have taken
    // it to 12.
    EXPECT_EQ(ring().Current(), 1);
    frame->View()->OnCmdMsg(ID_EDIT_UNDO, nullptr);
    EXPECT_EQ(frameNow(), start);
    EXPECT_FALSE(ring().CanUndo());
    // Compares pointers: undoing a move has to set the frame back on the live object and not swap
    // in a copy, or pointers held elsewhere, like the fixture's own, would name an object no
    // longer in the design.
    EXPECT_EQ(composite->GetItem(Variant(0)), object) << "an unchanged object stays the same object";
    frame->View()->OnCmdMsg(ID_EDIT_REDO, nullptr);
    EXPECT_EQ(frameNow(), dragged);
    ASSERT_EQ(canvas().GetSelection().GetCount(), 1u) << "the step's selection comes back";
}

TEST_F(DesignUndoSteps, AToolsBarApplyIsOneStep)
{
    selectObject();
    CDesignToolsDlg* tools = frame->Tools();
    // The object has to be selected first, as the size fields are meant to act on it and not on
    // the whole design.
    ASSERT_EQ(tools->mode(), CDesignToolsDlg::ModeObject);
    // Selecting the old text makes the typed digit replace it; otherwise the 4 would be added to
    // what is already there.
    tools->widthEdit()->selectAll();
    QTest::keyClicks(tools->widthEdit(), QStringLiteral("4"));
    tools->heightEdit()->selectAll();
    QTest::keyClicks(tools->heightEdit(), QStringLiteral("2"));
    QTest::keyClicks(tools->leftEdit(), QString());
    // Width goes from 2 to 4 and height from 1 to 2 in one call, and both changes must share a
    // step.
    ASSERT_TRUE(tools->Apply());
    EXPECT_DOUBLE_EQ(frameNow().width, 4.0);
    EXPECT_DOUBLE_EQ(frameNow().height, 2.0);

    EXPECT_EQ(ring().Current(), 1);
    frame->View()->OnCmdMsg(ID_EDIT_UNDO, nullptr);
    EXPECT_EQ(frameNow(), start);
    // The single undo above restored both sizes and used up the ring, so no second step for the
    // height is left behind.
    EXPECT_FALSE(ring().CanUndo());
}
