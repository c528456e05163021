/*
 * Hosts the design view and its bars, owns the open template and carries out the commands for its
 * file and versions. A bar button goes through runOwnCommand to OnCmdMsg, which offers the command
 * to the view first and then to frameCommand; the same path answers whether a command is enabled
 * or checked. New and open ask CanGiveUpDesign before ReplaceDesign swaps the template in the
 * frame, the tools bar and the view. OnEvent follows the design's selection for the tools bar and
 * the application's events for exit and idle time.
 */
#include "designer/DesignFrame.h"

#include "designer/DesignCommandIcons.h"
#include "designer/DesignCommands.h"
#include "designer/DesignEvents.h"
#include "designer/DesignImageView.h"
#include "designer/DesignToolsDlg.h"
#include "designer/DesignerDialogs.h"
#include "foundation/ApplicationEvents.h"
#include "designs/DesignCollection.h"
#include "designs/DesignSizes.h"
#include "foundation/Exceptions.h"
#include "platform/settings/Settings.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QAction>
#include <QToolBar>

using namespace designer;
using namespace designer::designcmd;

// The constructor reads the bars' state under this section and SaveBarState writes it there, so a
// changed name would lose the users' saved layouts.
const QString CDesignFrame::kBarsSection = QStringLiteral("Design Frame\\Bars\\");

namespace {

const QString kDesignFrameBarsEntry = QStringLiteral("State");
constexpr int kDesignSavePrompt = 1072;
constexpr int kDesignUntitled = 1391;

// The tip serves as the button's text, tool tip and status tip, and is read as Latin-1.
struct DesignBarButton {
    int id;   // 0: separator
    const char* tip;
};

// Qt's saved window state finds a bar again by its objectName, so these names have to stay unique
// and unchanged.
struct DesignBarDef {
    const char* name;
    const char* objectName;
    std::vector<DesignBarButton> buttons;
};

// Built on the first call and shared by later frames. A button whose command neither the view nor
// frameCommand handles stays disabled, because updateBars enables handled ones only.
const std::vector<DesignBarDef>& designFrameBars()
{
    static const std::vector<DesignBarDef> bars = {
        {"Main", "bar581", {{ID_DESIGN_NEW, "New File"}, {ID_DESIGN_OPEN, "Open File"}, {ID_DESIGN_SAVE, "Save File"}}},
        {"Components", "bar521",
         {{ID_TOOL_HOLE, "Add Hole"}, {0, ""}, {ID_TOOL_GRAPHIC, "Add Graphic"}, {ID_TOOL_FILL, "Add Fill"},
          {ID_TOOL_TEXT, "Add Text"}, {ID_TOOL_CURVED_TEXT, "Add Curved Text"}, {ID_TOOL_BARCODE, "Add Barcode"},
          {0, ""}, {ID_TOOL_LABELED, "Add Labeled Image"}}},
        {"Tools", "bar520",
         {{ID_SHOW_RULERS, "Show Rulers"}, {ID_SHOW_CUT_MARKS, "Show Cut Marks"}, {ID_SHOW_GRID, "Show Grid"},
          {ID_SNAP_TO_GRID, "Snap to Grid"}, {0, ""}, {ID_MOVE_UP, "Move Up"}, {ID_MOVE_DOWN, "Move Down"},
          {ID_MOVE_TO_TOP, "Move to Top"}, {ID_MOVE_TO_BOTTOM, "Move to Bottom"}, {0, ""},
          {ID_ALIGN_LEFT, "Align Left"}, {ID_ALIGN_CENTER_V, "Align Vertically"}, {ID_ALIGN_RIGHT, "Align Right"},
          {0, ""}, {ID_ALIGN_TOP, "Align Top"}, {ID_ALIGN_CENTER_H, "Align Horizontally"},
          {ID_ALIGN_BOTTOM, "Align Bottom"}, {0, ""}, {ID_SAME_WIDTH, "Same Width"}, {ID_SAME_HEIGHT, "Same Height"},
          {ID_SAME_SIZE, "Same Size"}, {ID_SAME_ANGLE, "Same Angle"}}},
        {"Layout", "bar619",
         {{ID_SET_MASK, "Set Mask"}, {0, ""}, {ID_FIT_FILL, "Set Image Fill"}, {ID_FIT_FIT, "Set Image Fit"},
          {ID_FIT_STRETCH, "Set Image Stretch"}, {0, ""}, {ID_EFFECTS_SET, "Set Effects"},
          {ID_EFFECTS_COPY, "Copy Effects"}, {ID_EFFECTS_PASTE, "Paste Effects"}}},
    };
    return bars;
}

// The saver a frame starts with. It tells whether the design was written, and the callers act on
// that result.
bool designFrameSave(CDesignTemplate& design, bool saveAs)
{
    return saveAs ? design.SaveAs() : design.Save();
}

} // namespace

// A kind of -1 means the frame is not tied to one kind of design, so new and open ask the user.
CDesignFrame::CDesignFrame(CTheDocument* document, int kind, IDesignerDialogs& dialogs, QWidget* parent)
    : CChildFrame(parent), m_document(document), m_kind(kind), m_dialogs(dialogs), m_saver(designFrameSave)
{
    ui::addStrings({{kDesignSavePrompt, "Template design has not been saved. Save?"}});
    m_view = new CDesignImageView(dialogs, this);
    setCentralWidget(m_view);
    // The bars have to exist, with their object names, before restoreState can put them in place.
    buildBars();
    QByteArray state;
    // A damaged state is ignored: the bars stay where they were put.
    if (settings::getProfileBinary(kBarsSection, kDesignFrameBarsEntry, &state) && !state.isEmpty())
        restoreState(state);
    // Subscribed last, so that an event meets a finished frame.
    GetApplicationEventSource().Subscribe(this);
}

// Unsubscribing comes first, so that no idle or exit event reaches a frame being taken apart.
// ReplaceDesign(nullptr) then detaches the tools bar and the view while both still exist. No save
// question is asked here; that happens before new, open and exit.
CDesignFrame::~CDesignFrame()
{
    GetApplicationEventSource().Unsubscribe(this);
    if (m_design)
        m_design->Close();
    ReplaceDesign(nullptr);
    SaveBarState();
}

void CDesignFrame::buildBars()
{
    for (const DesignBarDef& def : designFrameBars()) {
        auto* bar = new QToolBar(QString::fromLatin1(def.name), this);
        bar->setObjectName(QString::fromLatin1(def.objectName));
        for (const DesignBarButton& button : def.buttons) {
            if (!button.id) {
                bar->addSeparator();
                continue;
            }
            QAction* action = bar->addAction(DesignCommandIcon(button.id), QString::fromLatin1(button.tip));
            // updateBars reads the command back from here to ask for its state.
            action->setData(button.id);
            action->setToolTip(action->text());
            action->setStatusTip(action->text());
            const int id = button.id;
            connect(action, &QAction::triggered, this, [this, id] { runOwnCommand(id); });
        }
        addToolBar(Qt::TopToolBarArea, bar);
        m_toolbars.push_back(bar);
    }
    // Shares its title with one of the command bars but not its object name. It is left out of
    // m_toolbars because it holds a widget and no command actions.
    m_toolsBar = new QToolBar(QStringLiteral("Tools"), this);
    m_toolsBar->setObjectName(QStringLiteral("toolsBar101"));
    m_tools = new CDesignToolsDlg(m_toolsBar);
    m_tools->setObjectName(QStringLiteral("designTools"));
    m_toolsBar->addWidget(m_tools);
    // The bar's frame writes are one change for the view: one undo step per Apply.
    const auto fireOnDesign = [this](auto makeEvent) {
        // m_design is looked up when the event is fired, so the callbacks follow a replaced design
        // and do nothing while there is none. The event lives on the stack and is gone once
        // FireEvent returns.
        if (m_design) {
            auto event = makeEvent();
            m_design->FireEvent(&event);
        }
    };
    m_tools->onMultipleBegin = [fireOnDesign] { fireOnDesign([] { return DesignMultipleBegin(); }); };
    m_tools->onMultipleEnd = [fireOnDesign] { fireOnDesign([] { return DesignMultipleEnd(); }); };
    m_tools->onRememberSize = [this](const vekImage::TVekSize& size) {
        if (m_design)
            RememberDesignSize(m_design->GetKind(), size);
    };
    // The break puts the tools bar on a row of its own below the command bars.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_toolsBar);
}

void CDesignFrame::updateBars()
{
    for (QToolBar* bar : m_toolbars) {
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            CCmdUI state(action->data().toInt());
            const bool handled = OnCmdMsg(state.id(), &state);
            action->setEnabled(handled && state.isEnabled());
            // A check shows only on a checkable action, so this comes before setChecked. An action
            // becomes checkable the first time its command reports a check and stays so, while
            // plain buttons such as "New File" stay plain.
            action->setCheckable(state.isChecked() || action->isCheckable());
            action->setChecked(state.isChecked());
        }
    }
}

void CDesignFrame::runOwnCommand(int id)
{
    CCmdUI state(id);
    // The state is asked for again because the button may show an older one from the last refresh.
    if (OnCmdMsg(id, &state) && state.isEnabled())
        OnCmdMsg(id, nullptr);
    // Qt has already toggled a checkable action when it was clicked; the refresh sets it to the
    // command's real state, even if the command was not run.
    updateBars();
}

// With update the command is only asked for its state, with null it is carried out. True means
// that someone handled it, which ends the search.
bool CDesignFrame::OnCmdMsg(int id, CCmdUI* update)
{
    // A design handles no command of its own here: the view comes first, then the frame.
    if (m_view && m_view->OnCmdMsg(id, update))
        return true;
    return frameCommand(id, update);
}

bool CDesignFrame::frameCommand(int id, CCmdUI* update)
{
    if (!IsDesignFrameCommand(id))
        return false;
    // Without a design the inputs keep their defaults, and DesignCommandStateOf decides from those
    // what is still possible.
    DesignCommandInputs in;
    if (m_design) {
        in.design.present = true;
        in.design.open = m_design->IsFileOpen();
        in.design.canHaveVersions = m_design->CanHaveVersions();
        in.design.hasVersions = m_design->HasVersions();
        in.design.firstVersionShown = m_design->IsFirstVersionSelected();
        in.design.secondVersionShown = m_design->IsSecondVersionSelected();
    }
    const DesignCommandState state = DesignCommandStateOf(id, in);
    if (update) {
        update->Enable(state.enabled);
        update->SetCheck(state.checked);
        return true;
    }
    // A disabled command counts as handled although nothing is done. The cases below use m_design
    // without a test, so they rely on being enabled only when there is a design.
    if (!state.enabled)
        return true;
    switch (id) {
    case ID_DESIGN_NEW: newDesign(); break;
    case ID_DESIGN_OPEN: openDesign(); break;
    case ID_DESIGN_SAVE: saveDesign(false); break;
    case ID_DESIGN_SAVE_AS: saveDesign(true); break;
    case ID_DESIGN_VERSIONS_DIFFERENT:
        m_design->CreateOrientationTwin();
        break;
    case ID_DESIGN_VERSIONS_SAME:
        // The version on show is the one that is kept.
        if (m_design->IsFirstVersionSelected())
            m_design->KeepFirstVersion();
        else
            m_design->KeepSecondVersion();
        break;
    case ID_DESIGN_VERSION_HORIZONTAL:
        // Choosing the version already on show does nothing.
        if (!m_design->IsFirstVersionSelected())
            m_design->SelectFirstVersion();
        break;
    case ID_DESIGN_VERSION_VERTICAL:
        if (!m_design->IsSecondVersionSelected())
            m_design->SelectSecondVersion();
        break;
    case ID_DESIGN_PROPERTIES:
        m_dialogs.DesignProperties(this, m_design.get());
        break;
    case ID_DESIGN_OPTIONS:
        if (m_dialogs.Options(this) && m_view)
            m_view->ReapplySettings();
        break;
    default:
        break;
    }
    return true;
}

// True when the design may be dropped: there is none, it has no changes, the user answered No, or
// it was saved. Callers must leave the design alone on false.
bool CDesignFrame::CanGiveUpDesign()
{
    if (!m_design || !m_design->IsDirty())
        return true;
    // The question names the template, as the job's names the job: a user switching modes with
    // a template open for a while may not know which one is meant.
    const QString path = m_design->GetFileMember();
    const QString question = ui::loadString(kDesignSavePrompt) + QStringLiteral("\n\n")
                             + (path.isEmpty() ? ui::loadString(kDesignUntitled) : path);
    switch (ui::messageBox(question, ui::Buttons::YesNoCancel, ui::Icon::Question)) {
    case ui::Answer::No:
        return true;
    case ui::Answer::Yes:
        break;
    // Cancel, like anything else that is neither Yes nor No, keeps the design.
    default:
        return false;
    }
    // A save that throws or fails keeps the design: the user said it must not be lost.
    try {
        const bool saved = m_saver(*m_design, false);
        if (saved)
            DesignCollection::instance().OnDesignFileWritten();
        setTitle();
        return saved;
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

// The old design is held in previous until the frame, the tools bar and the view have let go of
// it, so none of them is left pointing at a released one. A null design empties all three.
void CDesignFrame::ReplaceDesign(DesignTemplatePtr design)
{
    DesignTemplatePtr previous = std::move(m_design);
    m_design = std::move(design);
    SetDesign(m_design.get());
    m_tools->ShowNothing();
    if (m_view)
        m_view->SetDesign(m_design.get());
    previous.reset();
}

void CDesignFrame::newDesign()
{
    try {
        if (!CanGiveUpDesign())
            return;
        int kind = m_kind;
        // In m_kind, -1 stands for no fixed kind; as the dialog's answer it means that nothing was
        // chosen. The current design is still in place then, since it is replaced only once the
        // new one exists.
        if (kind == -1) {
            kind = m_dialogs.NewDesign(this);
            if (kind == -1)
                return;
        }
        if (DesignTemplatePtr design = CreateNewDesign(kind)) {
            ReplaceDesign(std::move(design));
            // A new design has no file yet, so the title goes without a path.
            ui::userPrompt().setMainWindowTitle(ui::loadString(101));
        }
    } catch (...) {
        ReportCurrentException();
    }
}

void CDesignFrame::openDesign()
{
    try {
        if (!CanGiveUpDesign())
            return;
        // A null result leaves the current design and the title as they were.
        DesignTemplatePtr design = m_kind == -1 ? PromptOpenDesignFile(true) : OpenDesignFile(m_kind, true);
        if (design) {
            ReplaceDesign(std::move(design));
            setTitle();
        }
    } catch (...) {
        ReportCurrentException();
    }
}

// Needs a design, which the command's state has to ensure. The title is set again even if nothing
// was written, and an exception is reported here and goes no further.
void CDesignFrame::saveDesign(bool saveAs)
{
    try {
        // The pages built next (preview and print) use what was saved, watched folders or not.
        if (m_saver(*m_design, saveAs))
            DesignCollection::instance().OnDesignFileWritten();
        setTitle();
    } catch (...) {
        ReportCurrentException();
    }
}

// The title is the text 101 alone, or that text, " - " and the path once the design has a file.
void CDesignFrame::setTitle()
{
    QString title = ui::loadString(101);
    const QString path = m_design ? m_design->GetFileMember() : QString();
    if (!path.isEmpty())
        title += QStringLiteral(" - ") + path;
    ui::userPrompt().setMainWindowTitle(title);
}

void CDesignFrame::OnActivateMode()
{
    // The main window's title may have been set by another mode in the meantime.
    setTitle();
    if (m_view)
        m_view->setFocus();
    updateBars();
}

int CDesignFrame::OnEvent(EventSource* source, Event* event)
{
    if (m_design && source == static_cast<EventSource*>(m_design.get())) {
        // A new composite makes the object in the tools bar out of date, so the bar is emptied
        // until the next selection.
        if (dynamic_cast<ImageCtlSet*>(event))
            m_tools->ShowNothing();
        else if (auto* change = dynamic_cast<ImageCtlSelectionChange*>(event))
            showSelectionInTools(change->selection);
        return 0;
    }
    if (source != &GetApplicationEventSource())
        return 0;
    if (auto* exiting = dynamic_cast<ExitingEvent*>(event)) {
        // The source drops what a sink throws, so nothing may leave here: a failed question or
        // save keeps the program open.
        // An exit another sink cancelled (the job's save question) asks nothing more.
        if (exiting->veto)
            return 0;
        try {
            if (!CanGiveUpDesign())
                exiting->veto = true;
        } catch (...) {
            ReportCurrentException();
            exiting->veto = true;
        }
    } else if (dynamic_cast<IdleTimeEvent*>(event) && IsModeActive()) {
        // Idle time is where the buttons catch up with changes made elsewhere, and the frame skips
        // this work while its mode is not active.
        updateBars();
        m_tools->FollowObject();
    }
    return 0;
}

// The tools bar shows one object at a time: an empty or multiple selection, or a null item, clears
// it. If the selected object is the composite itself, the bar shows the design's own values,
// otherwise those of the object.
void CDesignFrame::showSelectionInTools(const ParseItemArray* selection)
{
    const CompositePtr composite = m_view ? m_view->Composite() : nullptr;
    if (!composite || !selection || selection->GetCount() != 1 || !selection->GetAt(0)) {
        m_tools->ShowNothing();
        return;
    }
    const vekImage::ImagePtr object = selection->GetAt(0)->object();
    if (!IsDifferentObject(object.get(), composite.get())) {
        // m_design is set here, because OnEvent calls this for events from the current design
        // only.
        CDesignToolsDlg::DesignTraits traits;
        traits.unitKind = m_design->UsesAbstractUnits();
        traits.sizeChangeable = m_design->IsTemplate();
        traits.keepsRecentSizes = m_design->KindConstantInt() != 0;
        m_tools->ShowDesign(composite, traits);
    } else {
        m_tools->ShowObject(composite, object);
    }
}

// Has to run while the bars still exist, which is why the destructor calls it in its own body.
void CDesignFrame::SaveBarState()
{
    settings::writeProfileBinary(kBarsSection, kDesignFrameBarsEntry, saveState());
}
