// The main window: the two mode frames in a stack, their menus and shortcuts, the status bar,
// command routing, the idle timer and the close that asks the job's users first.
#pragma once

#include "app/MenuModel.h"
#include "controls/shell/ChildFrame.h"
#include "document/Document.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class CTolviEXE;
class CVintrel;
class IPrintHost;
class IPrintPageFactory;

// Builds a mode frame (mode 1: the main mode, mode 2: the designer) for the document.
using ModeFrameFactory = std::function<CChildFrame*(int mode, CTheDocument* document, QWidget* parent)>;

// A mode frame that stands for one not built yet: its menu, its title rule and a label.
class CPlaceholderFrame : public CChildFrame, public CTheDocumentUser {
    Q_OBJECT
public:
    CPlaceholderFrame(int mode, CTheDocument* document, QWidget* parent);
    int GetModeMenuId() const override { return m_mode == 1 ? 112 : 512; }
    bool OnCmdMsg(int id, CCmdUI* update) override;
    int mode() const { return m_mode; }
    int activations() const { return m_activations; }

protected:
    void OnActivateMode() override;

private:
    int m_mode;
    int m_activations = 0;
};

// The document's File commands as a command target.
bool RouteToDocument(CTheDocument* document, int id, CCmdUI* update);

class CMainFrame_Vintrel : public QMainWindow, public CTheDocumentUser, public CCmdTarget {
    Q_OBJECT
public:
    CMainFrame_Vintrel(CTheDocument* document, CTolviEXE* application);
    ~CMainFrame_Vintrel() override;

    // Builds the frames and enters mode 1; false when a frame could not be made.
    bool CreateMainWindow();

    static void SetModeFrameFactory(ModeFrameFactory factory);
    static const ModeFrameFactory& GetModeFrameFactory();
    // The pages the Print command builds; Print is greyed while there is none.
    static void SetPrintPageFactory(std::shared_ptr<IPrintPageFactory> pages);

    // The output-order controller of the main mode, which the Print command walks.
    CVintrel* Vintrel() const { return m_vintrel.get(); }
    // The print run's windows: this frame and the print dialogs (tests give their own).
    IPrintHost& PrintHost();
    void SetPrintHostForTest(IPrintHost* host) { m_testPrintHost = host; }

    void SwitchMode(int mode);
    int CurrentMode() const { return m_mode; }
    CChildFrame* ModeFrame(int mode) const { return mode == 1 ? m_mainFrame : mode == 2 ? m_designFrame : nullptr; }
    CChildFrame* ActiveFrame() const { return m_active; }

    // Disables (true) or enables the menus, shortcuts, mode frames and the window's close.
    void EnableFrame(bool disable);
    bool IsFrameDisabled() const { return m_disabled; }

    // Runs a command through the routing when its update leaves it enabled; false otherwise.
    bool RunCommand(int id);
    // The command's state as the routing gives it (greyed when nothing handles it).
    CCmdUI UpdateCommand(int id);
    void UpdateAllCommands();
    bool OnCmdMsg(int id, CCmdUI* update) override;

    // The menu bar's popups as built for the mode, and the mode's accelerator actions.
    const MenuDef& CurrentMenu() const { return m_menuDef; }
    QList<QAction*> ActionsOf(int id) const;
    QList<QAction*> AcceleratorActions() const { return m_accelerators; }

    void StartIdleTimer();
    void StopIdleTimer() { m_idleTimer.stop(); }
    bool IsIdleTimerRunning() const { return m_idleTimer.isActive(); }
    QTimer& IdleTimer() { return m_idleTimer; }

    QString HelpFilePath() const { return m_helpPath; }
    QString ManualPath() const { return m_manualPath; }
    // Opens a document with the desktop's viewer; tests record instead.
    static void SetUrlOpener(std::function<bool(const QString&)> opener);

    // Copies the window's placement into the saved window state.
    void StorePlacement();

    int OnEvent(EventSource* source, Event* event) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildMenuBar(int menuId);
    void addMenuItems(QMenu* menu, const std::vector<MenuItemDef>& items);
    void fillRecentFiles(QMenu* menu, QAction* placeholder);
    void updateMenu(QMenu* menu);
    void triggered(int id);
    bool ownCommand(int id, CCmdUI* update);
    void showManual();
    void print();

    CTolviEXE* m_app;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_status = nullptr;
    CChildFrame* m_mainFrame = nullptr;
    CChildFrame* m_designFrame = nullptr;
    CChildFrame* m_active = nullptr;
    int m_mode = 0;
    bool m_disabled = false;
    MenuDef m_menuDef;
    std::multimap<int, QPointer<QAction>> m_actions;
    QList<QAction*> m_accelerators;
    QTimer m_idleTimer;
    QString m_programFolder;
    QString m_helpPath;
    bool m_helpExists = false;
    QString m_manualPath;
    std::unique_ptr<CVintrel> m_vintrel;
    std::unique_ptr<IPrintHost> m_printHost;
    IPrintHost* m_testPrintHost = nullptr;
};
