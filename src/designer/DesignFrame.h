// CDesignFrame: the template designer's mode frame. It owns the design being edited and hands it
// to the view and the tools bar, carries the designer's bars, runs the file, properties, options
// and orientation commands, and keeps the program from quitting while the user declines to give
// up unsaved changes.
#pragma once

#include "controls/shell/ChildFrame.h"
#include "designer/DesignUser.h"
#include "designs/Design.h"

class ParseItemArray;

#include <functional>
#include <memory>
#include <vector>

class CTheDocument;
class CDesignImageView;
class CDesignToolsDlg;
class IDesignerDialogs;
class QToolBar;

class CDesignFrame : public CChildFrame, public CDesignUser {
    Q_OBJECT
public:
    static const QString kBarsSection;   // "Design Frame\Bars\"

    // `kind` is the design family New creates and Open accepts; -1: any.
    CDesignFrame(CTheDocument* document, int kind, IDesignerDialogs& dialogs, QWidget* parent = nullptr);
    ~CDesignFrame() override;

    int GetModeMenuId() const override { return 512; }
    // The view first, then the frame's own commands.
    bool OnCmdMsg(int id, CCmdUI* update) override;
    int OnEvent(EventSource* source, Event* event) override;

    CDesignTemplate* Design() const { return m_design.get(); }
    CDesignImageView* View() const { return m_view; }
    const std::vector<QToolBar*>& ToolBars() const { return m_toolbars; }
    // The bar that holds the designer tools bar.
    QToolBar* ToolsBar() const { return m_toolsBar; }
    CDesignToolsDlg* Tools() const { return m_tools; }

    // Whether the current design may go: asks to save a modified one. A save that fails or
    // throws keeps it (the error is shown).
    bool CanGiveUpDesign();
    // Gives the frame, the tools bar and the view the design, then lets the previous one go.
    void ReplaceDesign(DesignTemplatePtr design);
    // Saves the window's bars into the profile.
    void SaveBarState();

    // How a design is saved (Save as when `saveAs`); tests give their own.
    using DesignSaver = std::function<bool(CDesignTemplate& design, bool saveAs)>;
    void SetDesignSaver(DesignSaver saver) { m_saver = std::move(saver); }

protected:
    void OnActivateMode() override;

private:
    void buildBars();
    void updateBars();
    void runOwnCommand(int id);
    bool frameCommand(int id, CCmdUI* update);
    void newDesign();
    void openDesign();
    void saveDesign(bool saveAs);
    void setTitle();
    void showSelectionInTools(const ParseItemArray* selection);

    CTheDocument* m_document;
    int m_kind;
    IDesignerDialogs& m_dialogs;
    DesignTemplatePtr m_design;
    CDesignImageView* m_view = nullptr;
    std::vector<QToolBar*> m_toolbars;
    QToolBar* m_toolsBar = nullptr;
    CDesignToolsDlg* m_tools = nullptr;
    DesignSaver m_saver;
};
