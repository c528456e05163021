// CDesignImageView: the designer frame's view. It follows one design, shows the design's
// composite on the canvas, answers the canvas's callbacks, keeps the editing state (insert tool,
// change batch, private clipboard, undo ring, copied effects) and runs every editing command.
#pragma once

#include "controls/shell/CommandTarget.h"
#include "designer/DesignClipboard.h"
#include "designer/DesignCommands.h"
#include "designer/DesignEffects.h"
#include "designer/DesignUndo.h"
#include "designer/DesignUser.h"
#include "designer/ImageCompositeCtrl.h"
#include "designs/Design.h"

#include <QWidget>

#include <functional>
#include <memory>

class CDesignTemplate;
class CDesignObjectInsertion;
class IDesignerDialogs;
class QMenu;

class CDesignImageView : public QWidget, public CDesignUser, public designer::CImageCompositeCtrlUser, public CCmdTarget {
public:
    // The dialogs are reached only through `dialogs`, which outlives the view.
    CDesignImageView(IDesignerDialogs& dialogs, QWidget* parent = nullptr);
    ~CDesignImageView() override;

    // The composite the view shows: the design's single one, or the open version's; none
    // without a design or while no version is open.
    CompositePtr Composite() const;
    CDesignTemplate* Design() const;

    // After the designer options changed.
    void ReapplySettings();

    bool OnCmdMsg(int id, CCmdUI* update) override;
    // The canvas's right-click menu: the object commands, each enabled as its state says and
    // running the command when chosen. The caller owns the menu.
    QMenu* CreateContextMenu(QWidget* parent);
    // What the commands' states are computed from, as things stand.
    designer::DesignCommandInputs CommandInputs() const;

    designer::CImageCompositeCtrl& Canvas() { return *m_canvas; }
    CDesignUndo& Undo() { return *m_undo; }
    CDesignClipboard& Clipboard() { return m_clipboard; }
    int Tool() const { return m_tool; }
    bool InBatch() const { return m_batch; }
    // Whether Shift counts as held for the Shift edits (tests set it; null asks the keyboard).
    void SetShiftState(std::function<bool()> shiftHeld) { m_shiftHeld = std::move(shiftHeld); }

    // EventSink
    void OnSubscribe(EventSource* source) override;
    int OnEvent(EventSource* source, Event* event) override;

    // CImageCompositeCtrlUser
    void OnActivate() override {}
    void OnEditObject() override;
    void OnPlaceBegin() override {}
    void OnPlaceMove() override {}
    void OnPlaceEnd() override;
    void OnSelectionChange() override;
    vekImage::TVekFrame AdjustFrame(const vekImage::TVekFrame& frame, std::int16_t) override { return frame; }
    void OnChange() override;
    void OnChangeBegin() override;
    void OnChangeEnd() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The view's own batches: whatever changes `body` makes become one undo step.
    void runBatch(const std::function<void()>& body);
    // Pushes an undo step for the composite as it is now and marks the design modified; with
    // `onlyIfChanged`, neither happens when the composite is as the current step has it. True
    // when a step was recorded.
    bool recordChange(bool onlyIfChanged);
    // Runs a command; what it throws is shown, and the command ends there.
    void runCommand(int id);
    void execute(int id);
    void attachComposite();
    void attachCompositeShowingErrors();
    void toggleTool(int tool);
    void disarmTool();
    void selectAll();
    void cut();
    void paste();
    void deleteSelection();
    void undoRedo(bool redo);
    void restack(int id);
    void setFitMode(int mode);
    void editCutMarks();
    void setMask();
    void setEffects();
    void copyEffects();
    void pasteEffects();
    void align(int h, int v);
    void sameSize(bool width, bool height, bool angle);
    void toggleSetting(int id);
    bool shiftHeld() const;
    vekImage::ImagePtr singleSelectedObject() const;
    vekImage::IComposite& requireComposite() const;

    IDesignerDialogs& m_dialogs;
    CDesignClipboard m_clipboard;
    std::unique_ptr<CDesignUndo> m_undo;
    std::unique_ptr<CDesignObjectInsertion> m_insertion;
    std::unique_ptr<designer::CImageCompositeCtrl> m_canvas;
    int m_selectionCount = 0;
    bool m_compositeSelected = false;
    bool m_batch = false;
    bool m_changedInBatch = false;
    int m_tool = 0;
    // Effects copied from objects framed in abstract units (A) and from all others (B).
    CDesignEffects m_effectsA;
    CDesignEffects m_effectsB;
    std::function<bool()> m_shiftHeld;
};
