/*
 * Runs the main window: it holds one frame for each of the two modes, builds the menus of the mode
 * shown, and carries commands, printing and closing. A menu action or shortcut goes through
 * triggered to RunCommand, which asks whether the command is enabled and then sends its id along
 * OnCmdMsg; the same route with a CCmdUI only asks for the state. CreateMainWindow has to run
 * before modes are switched, since it makes the frames and their stack. The m_disabled flag, set
 * by busy messages and print runs, blocks commands and closing alike.
 */
#include "app/MainFrame.h"

#include "app/OptionsDialog.h"
#include "app/Splash.h"
#include "app/TolviApp.h"
#include "app/WindowState.h"
#include "colour/ui/ColorManagementDialog.h"
#include "designer/DesignFrame.h"
#include "foundation/ApplicationEvents.h"
#include "foundation/Exceptions.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintRun.h"
#include "print/PrintTo.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"
#include "vintrel/ui/VintrelFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

using namespace shellcmd;

namespace {

// One factory for the process. It has to be set before CreateMainWindow, which asks it for the
// frames once.
ModeFrameFactory& frameFactory()
{
    static ModeFrameFactory factory;
    return factory;
}

std::shared_ptr<IPrintPageFactory>& printPages()
{
    static std::shared_ptr<IPrintPageFactory> pages;
    return pages;
}

// The print run's windows in the shell. A run disables the frame the shell's way as well as the
// window (menus, shortcuts, mode frames, the window manager's close): that is the state the
// command routing, the close and the idle pass check.
class CShellPrintHost : public QtPrintHost {
public:
    explicit CShellPrintHost(CMainFrame_Vintrel* frame) : QtPrintHost(frame), m_frame(frame) {}
    bool IsMainWindowEnabled() override { return !m_frame->IsFrameDisabled() && QtPrintHost::IsMainWindowEnabled(); }
    void SetMainWindowEnabled(bool enabled) override
    {
        // EnableFrame takes a disable flag, hence the negation.
        m_frame->EnableFrame(!enabled);
        QtPrintHost::SetMainWindowEnabled(enabled);
    }

private:
    CMainFrame_Vintrel* m_frame;
};

std::function<bool(const QString&)>& urlOpener()
{
    static std::function<bool(const QString&)> opener = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

// Only the first line of a prompt belongs in the status bar: "Opens a job\nOpen" gives "Opens a
// job".
QString statusTipOf(const QString& prompt)
{
    return prompt.section(QLatin1Char('\n'), 0, 0);
}

void setTitleFromDocument(CTheDocument* document)
{
    QString title = ui::loadString(101);
    const QString path = document ? document->GetDisplayPathName() : QString();
    if (!path.isEmpty())
        title += QStringLiteral(" - ") + path;
    ui::userPrompt().setMainWindowTitle(title);
}

} // namespace

// ---- placeholder frames ----

CPlaceholderFrame::CPlaceholderFrame(int mode, CTheDocument* document, QWidget* parent)
    : CChildFrame(parent), CTheDocumentUser(document), m_mode(mode)
{
    auto* label = new QLabel(mode == 1 ? QStringLiteral("Vintrel: the main views come here.")
                                       : QStringLiteral("Template designer: the designer comes here."),
                             this);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(mode == 1 ? QStringLiteral("mainModePlaceholder") : QStringLiteral("designerPlaceholder"));
    setCentralWidget(label);
}

bool CPlaceholderFrame::OnCmdMsg(int id, CCmdUI* update)
{
    // The placeholder has no commands of its own; passing the document's on keeps the job's file
    // commands working without real views.
    return RouteToDocument(GetDocument(), id, update);
}

void CPlaceholderFrame::OnActivateMode()
{
    ++m_activations;
    // The main mode shows the job in the title; the designer, without a design, the name alone.
    if (m_mode == 1)
        setTitleFromDocument(GetDocument());
    else
        ui::userPrompt().setMainWindowTitle(ui::loadString(101));
    // The frame itself takes the focus, so that typed characters become queue keys: a label given
    // the focus would build a text document for nothing.
    setFocus();
}

// True means that the id is the document's, even if it is disabled or was only asked about; false
// lets the routing go on. With an update object the state is filled in and nothing runs.
bool RouteToDocument(CTheDocument* document, int id, CCmdUI* update)
{
    if (!document)
        return false;
    switch (id) {
    case ID_FILE_NEW: case ID_FILE_NEW_FROM_FILE: case ID_FILE_OPEN: case ID_FILE_SAVE: case ID_FILE_SAVE_AS:
    case ID_FILE_CLOSE: case ID_FILE_CLOSE_COMPACT: case ID_FILE_NOTES: case ID_QUEUE_IMPORT:
        break;
    default:
        return false;
    }
    if (update)
        update->Enable(document->IsCommandEnabled(id));
    else
        document->OnCommand(id);
    return true;
}

// ---- the main frame ----

CMainFrame_Vintrel::CMainFrame_Vintrel(CTheDocument* document, CTolviEXE* application)
    : CTheDocumentUser(document), m_app(application)
{
    // The frame hears its own closing this way: closeEvent fires the exiting event and OnEvent
    // answers with the save prompt.
    GetApplicationEventSource().Subscribe(this);
    const QFileInfo program(QCoreApplication::applicationFilePath());
    m_programFolder = program.absolutePath() + QLatin1Char('/');
    // The platform's help files cannot be shown here: a page of the same name stands in.
    m_helpPath = m_programFolder + program.completeBaseName() + QStringLiteral("QuickStart.html");
    // Looked up once. The answer decides both whether the menu has the item and whether ownCommand
    // claims the id, so the two agree for the life of the window.
    m_helpExists = QFileInfo::exists(m_helpPath);
    m_manualPath = m_programFolder + QStringLiteral("Manual") + program.completeBaseName() + QStringLiteral(".pdf");
    m_idleTimer.setInterval(100);
    setWindowTitle(ui::loadString(101));
    // Without a document there is no m_vintrel: printing stays disabled and the main mode cannot
    // get its views from it.
    if (document)
        m_vintrel = std::make_unique<CVintrel>(document, MakeDocumentVintrelJob(*document));
    m_printHost = std::make_unique<CShellPrintHost>(this);
}

CMainFrame_Vintrel::~CMainFrame_Vintrel() = default;

void CMainFrame_Vintrel::SetModeFrameFactory(ModeFrameFactory factory)
{
    frameFactory() = std::move(factory);
}

const ModeFrameFactory& CMainFrame_Vintrel::GetModeFrameFactory()
{
    return frameFactory();
}

void CMainFrame_Vintrel::SetPrintPageFactory(std::shared_ptr<IPrintPageFactory> pages)
{
    printPages() = std::move(pages);
}

IPrintHost& CMainFrame_Vintrel::PrintHost()
{
    return m_testPrintHost ? *m_testPrintHost : *m_printHost;
}

void CMainFrame_Vintrel::SetUrlOpener(std::function<bool(const QString&)> opener)
{
    urlOpener() = std::move(opener);
}

bool CMainFrame_Vintrel::CreateMainWindow()
{
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);
    for (int mode : {1, 2}) {
        CChildFrame* frame = nullptr;
        // The factory is asked first for each mode and may answer null; the main mode then gets
        // the job's views, if there is a job.
        if (frameFactory())
            frame = frameFactory()(mode, GetDocument(), m_stack);
        if (!frame && mode == 1 && m_vintrel) {
            auto* vintrel = new CVintrelFrame(GetDocument(), *m_vintrel, printPages(), m_stack);
            CTheDocument* document = GetDocument();
            vintrel->SetFallbackRoute([document](int id, CCmdUI* update) { return RouteToDocument(document, id, update); });
            vintrel->SetCommandRunner([this](int id) { RunCommand(id); });
            // The views see a command as unavailable while the frame is disabled, just as
            // RunCommand would refuse it.
            vintrel->SetCommandState([this](int id) { return !m_disabled && UpdateCommand(id).isEnabled(); });
            frame = vintrel;
        }
        // Only a shell given no frame factory (and no main-mode views) gets here: a plain frame
        // keeps its mode switchable.
        if (!frame)
            frame = new CPlaceholderFrame(mode, GetDocument(), m_stack);
        frame->setObjectName(mode == 1 ? QStringLiteral("mainModeFrame") : QStringLiteral("designerFrame"));
        (mode == 1 ? m_mainFrame : m_designFrame) = frame;
    }

    WindowState& state = GetWindowState();
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens << screen->geometry();
    // Without a primary screen a rectangle of 1024 by 768 stands in, so that the placement still
    // has something to fit into.
    const QRect primary = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                           : QRect(0, 0, 1024, 768);
    setGeometry(PlacementGeometry(state.placement, screens, primary));
    // On a start without a stored placement the chosen geometry is recorded at once, not only when
    // the window closes.
    if (!state.placement.isKnown())
        StorePlacement();
    SwitchMode(1);
    return true;
}

void CMainFrame_Vintrel::StorePlacement()
{
    WindowPlacement& placement = GetWindowState().placement;
    placement.length = WindowPlacement::kBytes;
    placement.flags = 0;
    placement.showCmd = isMaximized() ? 3 : isMinimized() ? 2 : 1;
    // A maximized or minimized window's own geometry is not the one to return to, so the normal
    // rectangle is stored, provided Qt knows one.
    const QRect normal = (isMaximized() || isMinimized()) && normalGeometry().isValid() ? normalGeometry() : geometry();
    placement.setNormalRect(normal);
}

void CMainFrame_Vintrel::SwitchMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (mode != 1 && mode != 2)
        return;
    CChildFrame* next = ModeFrame(mode);
    // The old frame is deactivated while its menus still stand; the bar is rebuilt only
    // afterwards.
    if (m_active)
        m_active->DeactivateMode();
    buildMenuBar(next->GetModeMenuId());
    // Set before ActivateMode, so that commands asked for while the frame comes up reach it first.
    m_active = next;
    // Both frames exist from the start (commands reach the other mode's too), but a frame joins
    // the stack when its mode is first shown: until then the window's layout, first sizing and
    // first paint leave it out.
    if (m_stack->indexOf(next) < 0)
        m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    next->ActivateMode();
}

void CMainFrame_Vintrel::buildMenuBar(int menuId)
{
    menuBar()->clear();
    // Emptied together with the bar, or an id would still lead to actions of the mode just left.
    m_actions.clear();
    // Shortcut actions belong to the window, not to the menu bar, so clearing the bar leaves them.
    // Left in place, a key used by both modes would have two actions and become ambiguous.
    for (QAction* action : std::as_const(m_accelerators)) {
        removeAction(action);
        delete action;
    }
    m_accelerators.clear();

    m_menuDef = LoadMenuResource(menuId);
    // The first popup is taken to be the File popup, so a mode's menu resource has to begin with
    // it.
    if (!m_menuDef.empty())
        TrimFilePopup(m_menuDef.front());
    // Both modes get these popups after their own. The order matters: the quick-start removal
    // below edits the last popup in the list.
    for (int extra : {501, 502}) {
        MenuDef popups = LoadMenuResource(extra);
        for (MenuItemDef& popup : popups)
            m_menuDef.push_back(std::move(popup));
    }
    // Without the quick-start page its command goes from the Help popup.
    if (!m_helpExists && !m_menuDef.empty())
        std::erase_if(m_menuDef.back().items, [](const MenuItemDef& item) { return item.id == ID_HELP_QUICKSTART; });

    for (const MenuItemDef& popup : m_menuDef) {
        QMenu* menu = menuBar()->addMenu(popup.text);
        addMenuItems(menu, popup.items);
    }
    for (const AccelDef& accel : LoadAcceleratorResource(menuId)) {
        auto* action = new QAction(this);
        action->setShortcut(accel.key);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setData(accel.id);
        // Only the frame's state is applied here. Whether the command itself is enabled is asked
        // in RunCommand when the key is pressed.
        action->setEnabled(!m_disabled);
        const int id = accel.id;
        connect(action, &QAction::triggered, this, [this, id] { triggered(id); });
        addAction(action);
        m_accelerators << action;
    }
    // A mode switched while the frame is disabled gets a fresh, enabled bar. EnableFrame would not
    // correct that, as it ignores a call that repeats the current state.
    if (m_disabled)
        for (QAction* action : menuBar()->actions())
            action->setEnabled(false);
}

void CMainFrame_Vintrel::addMenuItems(QMenu* menu, const std::vector<MenuItemDef>& items)
{
    // States are not kept current in between: each popup asks for them just before it opens.
    // Submenus pass through here as well and get a connection of their own.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenu(menu); });
    for (const MenuItemDef& item : items) {
        if (item.popup) {
            addMenuItems(menu->addMenu(item.text), item.items);
        } else if (item.isSeparator()) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(item.text);
            action->setData(item.id);
            action->setStatusTip(statusTipOf(item.prompt));
            const int id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { triggered(id); });
            // The container allows several actions under one id, as a command may stand in more
            // than one popup.
            m_actions.emplace(id, action);
        }
    }
}

QList<QAction*> CMainFrame_Vintrel::ActionsOf(int id) const
{
    QList<QAction*> list;
    const auto [first, last] = m_actions.equal_range(id);
    // The map holds guarded pointers, so an action already deleted reads as null and is left out.
    for (auto it = first; it != last; ++it)
        if (it->second)
            list << it->second.data();
    return list;
}

void CMainFrame_Vintrel::fillRecentFiles(QMenu* menu, QAction* placeholder)
{
    // The recent-file entries take the place of the first one, as many as there are.
    const QList<QAction*> actions = menu->actions();
    QAction* before = nullptr;
    // Walks from the placeholder over the run of recent-file ids to the first action after it, the
    // point to insert before. If the run ends the menu, the pointer stays null and insertAction
    // appends.
    for (int i = int(actions.indexOf(placeholder)); i < actions.size(); ++i) {
        const int id = actions[i]->data().toInt();
        if (id < ID_FILE_MRU_FIRST || id > ID_FILE_MRU_LAST) {
            before = actions[i];
            break;
        }
    }
    // The entries of the last showing go first, the placeholder among them; otherwise the list
    // would grow each time the menu opens.
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        if (it->first >= ID_FILE_MRU_FIRST && it->first <= ID_FILE_MRU_LAST) {
            delete it->second.data();
            it = m_actions.erase(it);
        } else {
            ++it;
        }
    }
    const QStringList recent = m_app ? m_app->RecentFiles() : QStringList();
    const auto add = [&](int id, const QString& text) {
        auto* action = new QAction(text, menu);
        action->setData(id);
        action->setStatusTip(QStringLiteral("Open this job file"));
        connect(action, &QAction::triggered, this, [this, id] { triggered(id); });
        menu->insertAction(before, action);
        m_actions.emplace(id, action);
    };
    // With no recent files one entry remains, so that the next showing finds the place again. It
    // appears disabled, because index 0 is not below a count of 0.
    if (recent.isEmpty())
        add(ID_FILE_MRU_FIRST, QStringLiteral("Recent File"));
    // The digit becomes the access key, and an ampersand in the path is doubled so that it shows
    // as itself: the second file "/jobs/a&b" becomes "&2 /jobs/a&&b". The path is filled in last,
    // so a percent sign in it is not taken for a placeholder.
    for (int i = 0; i < recent.size(); ++i)
        add(ID_FILE_MRU_FIRST + i, QStringLiteral("&%1 %2").arg(i + 1).arg(QString(recent[i]).replace(QLatin1Char('&'), QStringLiteral("&&"))));
}

void CMainFrame_Vintrel::updateMenu(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        const int id = action->data().toInt();
        if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
            fillRecentFiles(menu, action);
            // The menu's actions have just been deleted and replaced, so this copy of the list
            // must not be followed further. The loop below fetches a new one.
            break;
        }
    }
    for (QAction* action : menu->actions()) {
        // These carry no command id; asking about them would disable them, and with them a whole
        // submenu.
        if (action->isSeparator() || action->menu())
            continue;
        const CCmdUI state = UpdateCommand(action->data().toInt());
        action->setEnabled(state.isEnabled());
        // Checkable only while checked, so that an ordinary command does not show an empty check
        // box.
        action->setCheckable(state.isChecked());
        action->setChecked(state.isChecked());
    }
}

// Refreshes the menu actions at once, without waiting for a popup to open. Shortcut actions are
// not in m_actions; their commands are checked when they fire.
void CMainFrame_Vintrel::UpdateAllCommands()
{
    for (auto& [id, action] : m_actions) {
        if (!action)
            continue;
        const CCmdUI state = UpdateCommand(id);
        action->setEnabled(state.isEnabled());
        action->setCheckable(state.isChecked());
        action->setChecked(state.isChecked());
    }
}

CCmdUI CMainFrame_Vintrel::UpdateCommand(int id)
{
    CCmdUI state(id);
    // An id that nobody claims comes back disabled, and RunCommand refuses it for that reason.
    if (!OnCmdMsg(id, &state))
        state.Enable(false);
    return state;
}

bool CMainFrame_Vintrel::RunCommand(int id)
{
    // The state is asked again at the moment of running, because a shortcut or a view can send an
    // id whose menu item was last updated long ago.
    if (m_disabled || !UpdateCommand(id).isEnabled())
        return false;
    return OnCmdMsg(id, nullptr);
}

void CMainFrame_Vintrel::triggered(int id)
{
    RunCommand(id);
}

// The first handler to return true ends the search: the window's own commands, then exit and the
// recent files, then the active mode's frame, then the other mode's. A null update means run the
// command; otherwise only its state is filled in.
bool CMainFrame_Vintrel::OnCmdMsg(int id, CCmdUI* update)
{
    if (ownCommand(id, update))
        return true;
    // The application's: exit and the recent files.
    if (id == ID_APP_EXIT) {
        if (update)
            update->Enable(!GetDocument() || !GetDocument()->IsCloseRefused());
        else
            close();
        return true;
    }
    if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
        // The ids are consecutive, so the distance from the first is the position in the recent
        // list.
        const int index = id - ID_FILE_MRU_FIRST;
        if (update)
            update->Enable(m_app && index < m_app->RecentFiles().size());
        else if (m_app)
            m_app->OpenRecentFile(index);
        return true;
    }
    if (m_active && m_active->OnCmdMsg(id, update))
        return true;
    // The hidden mode's frame is asked too, so its commands work without switching; the active one
    // has already declined.
    for (CChildFrame* frame : {m_mainFrame, m_designFrame})
        if (frame && frame != m_active && frame->OnCmdMsg(id, update))
            return true;
    return false;
}

bool CMainFrame_Vintrel::ownCommand(int id, CCmdUI* update)
{
    switch (id) {
    case ID_APP_ABOUT:
        if (!update) {
            ShowSplash(false, this);
            RunSplashLoop();
        }
        return true;
    case ID_HELP_QUICKSTART:
        if (!m_helpExists)
            return false;
        if (!update)
            urlOpener()(m_helpPath);
        return true;
    case ID_HELP_MANUAL:
        if (!update)
            showManual();
        return true;
    case ID_MODE_VINTREL:
    case ID_MODE_DESIGNER: {
        const int mode = id == ID_MODE_VINTREL ? 1 : 2;
        // Asked for its state, the item of the current mode shows a check mark; run, it switches.
        if (update)
            update->SetCheck(m_mode == mode);
        else
            SwitchMode(mode);
        return true;
    }
    case ID_OPTIONS:
        if (!update)
            OnOptions(GetOptions(), this, 0);
        return true;
    case ID_FILE_PRINT_SETUP:
        if (update) {
            update->Enable(!IsPrintRunActive());
        } else {
            OnFilePrintSetup(PrintHost());
            // The preview's pictures were drawn for the old printer's proof.
            if (auto* vintrel = qobject_cast<CVintrelFrame*>(m_mainFrame))
                vintrel->RefreshPictures();
        }
        return true;
    case ID_FILE_PRINT:
        if (update)
            update->Enable(GetDocument() && GetDocument()->IsCommandEnabled(ID_FILE_PRINT) && m_vintrel && printPages()
                           && !IsPrintRunActive());
        else
            print();
        return true;
    case ID_COLOR_MANAGEMENT:
        if (!update && colour::ShowColorManagementDialog(this)) {
            // Everything on screen is drawn again through the changed settings; the preview's
            // kept pictures too, or a repaint would show the old ones.
            if (auto* vintrel = qobject_cast<CVintrelFrame*>(m_mainFrame))
                vintrel->RefreshPictures();
            for (QWidget* widget : findChildren<QWidget*>())
                widget->update();
        }
        return true;
    default:
        return false;
    }
}

void CMainFrame_Vintrel::print()
{
    // The factory is held for the run: a new one given meanwhile does not pull it away.
    const std::shared_ptr<IPrintPageFactory> pages = printPages();
    // Covers what the call below dereferences and keeps a second run from starting inside the
    // first. Whether the document allows printing was asked by RunCommand.
    if (!pages || !m_vintrel || IsPrintRunActive())
        return;
    try {
        OnFilePrint(GetDocument(), *m_vintrel, PrintHost(), *pages);
    } catch (...) {
        // Reported here because this runs from a Qt signal, and an exception must not pass through
        // Qt's event handling.
        ReportCurrentException();
    }
    // The menu actions are brought up to date after a failed run as well as a completed one.
    UpdateAllCommands();
}

void CMainFrame_Vintrel::showManual()
{
    if (!QFileInfo::exists(m_manualPath)) {
        // The whole path: the folder alone left the user guessing which file to copy there.
        ui::messageBox(ui::loadString(1792).replace(QStringLiteral("%1!s!"), QDir::toNativeSeparators(m_manualPath)), ui::Buttons::Ok,
                       ui::Icon::Warning);
        return;
    }
    urlOpener()(m_manualPath);
}

// True disables, despite the name. This is a flag and not a count: the first false enables the
// frame again however many times true was passed, so callers that nest have to count for
// themselves, as BusyStack does.
void CMainFrame_Vintrel::EnableFrame(bool disable)
{
    if (disable == m_disabled)
        return;
    m_disabled = disable;
    // Only the bar's top entries are switched; the items inside keep their states and are
    // refreshed when their popup opens.
    for (QAction* action : menuBar()->actions())
        action->setEnabled(!disable);
    for (QAction* action : std::as_const(m_accelerators))
        action->setEnabled(!disable);
    for (CChildFrame* frame : {m_mainFrame, m_designFrame})
        if (frame)
            frame->setEnabled(!disable);
}

void CMainFrame_Vintrel::StartIdleTimer()
{
    m_idleTimer.start();
}

int CMainFrame_Vintrel::OnEvent(EventSource* source, Event* event)
{
    // Other sources' events may arrive at the same sink; only the application's own broadcast is
    // answered.
    if (source != &GetApplicationEventSource())
        return 0;
    if (auto* exiting = dynamic_cast<ExitingEvent*>(event)) {
        // A save that fails while the user asked for it keeps the window open: the broadcast
        // would drop the exception and the job would be closed unsaved.
        try {
            if (!GetDocument() || !GetDocument()->PromptSaveModified())
                exiting->veto = true;
        } catch (...) {
            ReportCurrentException();
            exiting->veto = true;
        }
    }
    return 0;
}

void CMainFrame_Vintrel::closeEvent(QCloseEvent* event)
{
    // Refused first and accepted only at the very end, so every early return and every exception
    // leaves the window open.
    event->ignore();
    if (m_disabled || (GetDocument() && GetDocument()->IsCloseRefused()))
        return;
    try {
        // Raises the event that OnEvent answers with the save prompt; a veto from any listener
        // stops the close. The job is closed only after that, while the user can still keep the
        // window.
        if (!FireExitingEvent())
            return;
        if (GetDocument() && !GetDocument()->CloseJob())
            return;
    } catch (...) {
        ReportCurrentException();
        return;
    }
    // Placement, layout and bar state are stored only once the job has really closed, while the
    // window and its frames still exist.
    StorePlacement();
    if (auto* vintrel = qobject_cast<CVintrelFrame*>(m_mainFrame))
        vintrel->SaveLayout();
    if (auto* designer = qobject_cast<CDesignFrame*>(m_designFrame))
        designer->SaveBarState();
    event->accept();
    // Ends the loop when one runs (exit() would also stop every loop started after it).
    QCoreApplication::quit();
}

bool CMainFrame_Vintrel::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        // Menu tips go to the permanent label instead of the status bar's temporary message. The
        // empty tip sent when the pointer leaves an item clears it.
        m_status->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}
