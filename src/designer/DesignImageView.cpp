/*
 * Shows the current design on a canvas that fills the view and carries out the commands that work
 * on its objects. Design events make the view hand the right composite to the canvas and restart
 * the undo steps. The canvas reports back through callbacks, and these feed the undo steps, the
 * design's dirty flag and the selection events fired from the design. Commands arrive through
 * OnCmdMsg, the context menu or the Delete key, are judged enabled from the same set of inputs,
 * and reach execute with failures reported. While m_batch is set, change reports only raise
 * m_changedInBatch, so a command that touches many objects can end as one undo step.
 */
#include "designer/DesignImageView.h"

#include "designer/CanvasEditing.h"
#include "designer/DesignCommandIcons.h"
#include "designer/DesignEvents.h"
#include "designer/DesignObjectInsertion.h"
#include "designer/DesignerDialogs.h"
#include "designer/DesignerSettings.h"
#include "foundation/Exceptions.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/text/Text.h"
#include "platform/com/ComObject.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <exception>

using namespace designer;
using namespace designer::designcmd;
using com::Variant;
using vekImage::ImagePtr;
using vekImage::TVekFrame;

namespace {

// Composite calls here name an item by its object, not by its position, so a key stays good while
// items are moved up and down around it.
Variant viewKeyOf(const ImagePtr& object)
{
    return Variant::fromUnknown(object);
}

// Sorts an object by the interfaces it answers to. The order of the tests decides for an object
// with more than one of them: one that offers both the curved text and the text interface counts
// as curved text, because that is asked first. OnEditObject picks its dialog by the result, and
// CommandInputs passes it on to the command states.
DesignObjectKind viewObjectKind(const ImagePtr& object)
{
    if (!object)
        return DesignObjectKind::None;
    if (com::queryInterface<vekImage::IRasterGraphic>(object))
        return DesignObjectKind::RasterGraphic;
    if (com::queryInterface<vekImage::IVectorGraphic>(object))
        return DesignObjectKind::VectorGraphic;
    if (com::queryInterface<vekImage::ICurvedText>(object))
        return DesignObjectKind::CurvedText;
    if (com::queryInterface<vekImage::ITextObject>(object))
        return DesignObjectKind::Text;
    if (com::queryInterface<vekImage::IBarcode>(object))
        return DesignObjectKind::Barcode;
    if (com::queryInterface<vekImage::ILabeledImage>(object))
        return DesignObjectKind::LabeledImage;
    if (com::queryInterface<vekImage::IFill>(object))
        return DesignObjectKind::Fill;
    if (com::queryInterface<vekImage::IImageHole>(object))
        return DesignObjectKind::ImageHole;
    return DesignObjectKind::Other;
}

// In the text, the ampersand marks the access key, and Qt draws what follows the tab in the
// shortcut column. That part is display only and binds no key.
struct ViewMenuItem {
    int id;   // 0: separator
    const char* text;
    const char* tip;
};

// The right-click menu: what a user expects to do to the objects under the pointer.
const ViewMenuItem kViewContextMenu[] = {
    {ID_EDIT_CUT, "Cu&t\tCtrl+X", "Cut the selection and put it on the Clipboard"},
    {ID_EDIT_COPY, "&Copy\tCtrl+C", "Copy the selection and put it on the Clipboard"},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V", "Insert Clipboard contents"},
    {ID_EDIT_CLEAR, "&Delete\tDel", "Erase the selection"},
    {0, "", ""},
    {ID_OBJECT_ATTRIBUTES, "Object &attributes ...", "Edit object attributes"},
    {ID_EFFECTS_SET, "Set &effects ...", "Set the effects of the selected object"},
    {ID_EFFECTS_COPY, "C&opy effects", "Copy the effects of the selected object"},
    {ID_EFFECTS_PASTE, "Paste e&ffects", "Give the selected objects the copied effects"},
    {ID_SET_MASK, "Set &Mask", "Set mask for selected object"},
    {0, "", ""},
    {ID_MOVE_UP, "Move &up\tShift+Ctrl+PgUp", "Move selected object(s) up one"},
    {ID_MOVE_DOWN, "Move do&wn\tShift+Ctrl+PgDn", "Move selected object(s) down one"},
    {ID_MOVE_TO_TOP, "Move to &top\tShift+Ctrl+Home", "Move selected object(s) to top"},
    {ID_MOVE_TO_BOTTOM, "Move to &bottom\tShift+Ctrl+End", "Move selected object(s) to bottom"},
};

// The size both effect stores start with, before anything has been copied into them.
const vekImage::TVekSize kViewRelativeUnitSize(vekImage::VekUnitRelative, 1.0, 1.0, 0.0);

} // namespace

CDesignImageView::CDesignImageView(IDesignerDialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      m_dialogs(dialogs),
      m_undo(std::make_unique<CDesignUndo>(32)),
      m_insertion(std::make_unique<CDesignObjectInsertion>(dialogs)),
      m_effectsA(kViewRelativeUnitSize),
      m_effectsB(kViewRelativeUnitSize)
{
    setObjectName(QStringLiteral("designImageView"));
    setFocusPolicy(Qt::StrongFocus);
    // The canvas gets the view both as its parent and as the receiver of its callbacks.
    m_canvas = std::make_unique<CImageCompositeCtrl>(this, this);
    m_canvas->setObjectName(QStringLiteral("designCanvas"));
    // Context menu requests and key presses go to the canvas, which covers the view, so they are
    // caught there by eventFilter.
    m_canvas->installEventFilter(this);
    m_canvas->show();
}

CDesignImageView::~CDesignImageView()
{
    // The order matters: first no more events are filtered through a view that is being torn down,
    // then the design is let go while the canvas is still there for whatever that sets off, and
    // the canvas goes last.
    m_canvas->removeEventFilter(this);
    SetDesign(nullptr);
    m_canvas.reset();
}

CDesignTemplate* CDesignImageView::Design() const
{
    // Null both when there is no design and when the design held is an instance of another class
    // than the template.
    return dynamic_cast<CDesignTemplate*>(GetDesign());
}

// Picks the image to show: the plain one for a design without versions, else that of the selected
// version. With versions but neither selected the result is null, which attachComposite passes on
// as an empty canvas.
CompositePtr CDesignImageView::Composite() const
{
    CDesignInstance* design = GetDesign();
    if (!design)
        return nullptr;
    if (!design->HasVersions())
        return design->GetImage(true);
    if (design->IsFirstVersionSelected())
        return design->GetFirstVersionImage(true);
    if (design->IsSecondVersionSelected())
        return design->GetSecondVersionImage(true);
    return nullptr;
}

// The composite as the canvas holds it, for commands that cannot work without one. It throws
// instead of returning null, so callers use the reference unchecked; under runCommand the error
// ends up in ReportCurrentException.
vekImage::IComposite& CDesignImageView::requireComposite() const
{
    vekImage::IComposite* composite = m_canvas->image() ? dynamic_cast<vekImage::IComposite*>(m_canvas->image().get()) : nullptr;
    if (!composite)
        throw ComError(E_POINTER);
    return *composite;
}

void CDesignImageView::ReapplySettings()
{
    m_canvas->Relayout();
}

// ---- following the design ----

void CDesignImageView::attachComposite()
{
    const CompositePtr composite = Composite();
    // Sized first: a hidden canvas gets no resize event, and it lays the page out for the size it
    // has when it is given the composite.
    m_canvas->setGeometry(rect());
    // The canvas must hold the new composite before the steps below: the design's listeners are
    // told of it, and OnSelectionChange compares the selected items with the canvas's image.
    m_canvas->SetImage(composite);
    if (CDesignInstance* design = GetDesign())
        m_canvas->SetCutMarks(design->GetCutMarks());
    // Fired from the design and not from the view, so it reaches those who listen to the design,
    // with the composite that is now shown.
    if (CDesignInstance* design = GetDesign()) {
        ImageCtlSet event(composite);
        design->FireEvent(&event);
    }
    // The cached count and page flag still describe the previous composite until this recomputes
    // them.
    OnSelectionChange();
    // The attached state is the only step: nothing from before can be undone into it.
    if (composite)
        m_undo->Reset(composite.get());
    else
        m_undo = std::make_unique<CDesignUndo>(32);
}

// For the callers where a failure is to be shown to the user and not passed on to the code that
// opened or assigned the design.
void CDesignImageView::attachCompositeShowingErrors()
{
    try {
        attachComposite();
    } catch (...) {
        ReportCurrentException();
    }
}

// Runs when the view starts to listen to a source. Only its own design matters; the cast brings
// both pointers to the same base type, so that the same object compares equal.
void CDesignImageView::OnSubscribe(EventSource* source)
{
    if (GetDesign() && source == static_cast<EventSource*>(GetDesign()))
        attachCompositeShowingErrors();
}

// New and open attach with errors shown, while the size, twin and layer events let an exception go
// on to whoever fired them. All of these attach afresh, which also drops the undo steps collected
// so far. The multiple begin and end events bracket a batch just as the canvas's own callbacks do.
int CDesignImageView::OnEvent(EventSource*, Event* event)
{
    if (dynamic_cast<DesignFileNewEvent*>(event) || dynamic_cast<DesignFileOpenEvent*>(event))
        attachCompositeShowingErrors();
    else if (dynamic_cast<DesignFileCloseEvent*>(event))
        ;
    else if (dynamic_cast<DesignSizeChanged*>(event) || dynamic_cast<DesignTwinChanged*>(event)
             || dynamic_cast<DesignEditLayerChange*>(event) || dynamic_cast<DesignLayerOnChange*>(event))
        attachComposite();
    else if (dynamic_cast<DesignMultipleBegin*>(event))
        OnChangeBegin();
    else if (dynamic_cast<DesignMultipleEnd*>(event))
        OnChangeEnd();
    return 0;
}

// ---- the canvas's callbacks ----

void CDesignImageView::OnChange()
{
    // Inside a batch a report is only remembered. Without this, cutting three objects could leave
    // a step for each removal, and undo would bring them back one at a time.
    if (m_batch) {
        // The batch's end decides what the design records of it.
        m_changedInBatch = true;
        return;
    }
    recordChange(false);
}

// Offers the present composite to the undo steps and marks the design as changed. With
// onlyIfChanged, a state that Push does not record leaves the design unmarked, provided there are
// steps to compare with; without it the design is marked in either case. Returns whether a step
// was added.
bool CDesignImageView::recordChange(bool onlyIfChanged)
{
    CDesignInstance* design = GetDesign();
    bool recorded = false;
    try {
        recorded = m_undo->Push(&requireComposite());
    } catch (...) {
        // The change has been made even if no step could be kept for it, so the design must still
        // count as unsaved before the error goes on.
        if (design)
            design->SetDirty(true);
        throw;
    }
    // A ring without steps cannot tell whether anything changed.
    if (design && (recorded || !onlyIfChanged || !m_undo->HasEntries()))
        design->SetDirty(true);
    // The selection is kept with the step as indexes, so that undoRedo can select the same places
    // again among the restored items.
    if (recorded)
        m_undo->SetSelection(SelectionIndexes(m_canvas->GetSelection()));
    return recorded;
}

// The bracket is a flag and not a count: the first OnChangeEnd closes it, however many begins came
// before. Pairs are therefore not to be nested.
void CDesignImageView::OnChangeBegin()
{
    m_batch = true;
    m_changedInBatch = false;
}

void CDesignImageView::OnChangeEnd()
{
    // Cleared before recording, so that a report that arrives during the recording is handled as
    // an ordinary change.
    m_batch = false;
    if (m_changedInBatch) {
        m_changedInBatch = false;
        // A drag that ended where it began, or a bracket that wrote the frames back as they
        // were, leaves the design as its last step has it: nothing to undo, nothing to save.
        recordChange(true);
    }
}

// Runs the body with change reports held back and then records at most one step for all of them.
// Inside a batch that is already open it records nothing itself and leaves the flag set for the
// outer end to act on. An exception from the body is held until the step is recorded, then thrown
// on to the caller.
void CDesignImageView::runBatch(const std::function<void()>& body)
{
    const bool wasBatch = m_batch;
    m_batch = true;
    m_changedInBatch = false;
    // What was changed before a failure is still one step.
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before the OnChange below, which would otherwise only raise the flag again and
    // record nothing.
    m_batch = wasBatch;
    if (!wasBatch && m_changedInBatch) {
        m_changedInBatch = false;
        OnChange();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Refreshes what CommandInputs reads about the selection and tells the design's listeners. It is
// also called directly, by attachComposite, cut and deleteSelection, where the cached values would
// otherwise lag behind the canvas.
void CDesignImageView::OnSelectionChange()
{
    const ParseItemArray& selection = m_canvas->GetSelection();
    m_selectionCount = int(selection.GetCount());
    m_compositeSelected = false;
    const ImagePtr& page = m_canvas->image();
    for (const vekImage::ParseItemPtr& item : selection) {
        // True when the item's object is the page itself. One such item is enough to set the flag,
        // whatever else is selected.
        if (page && item && !IsDifferentObject(item->object().get(), page.get())) {
            m_compositeSelected = true;
            break;
        }
    }
    if (CDesignInstance* design = GetDesign()) {
        // The event carries a pointer to the canvas's own selection, not a copy; a listener that
        // wants it later has to copy it.
        ImageCtlSelectionChange event(&selection);
        design->FireEvent(&event);
    }
    // Outside a batch the current step takes the new selection, so undoing back to it restores
    // what was last selected. Within a batch this must wait: the selection left by a cut belongs
    // to the step not yet recorded, not to the one before it.
    if (!m_batch)
        m_undo->SetSelection(SelectionIndexes(selection));
}

// Called when the user has finished the placing band. The armed tool decides what m_insertion puts
// into the band's frame. The tool is then put away, unless the insertion asks to keep it, in which
// case the band stays active for another try.
void CDesignImageView::OnPlaceEnd()
{
    try {
        if (!m_tool)
            return;
        vekImage::IComposite& composite = requireComposite();
        const CDesignObjectInsertion::Placed placed =
            m_insertion->Place(this, composite, m_tool, m_canvas->PlacingBandFrame());
        if (placed.keepTool)
            return;
        // Placing mode ends before the new object is selected, so the canvas is back in its normal
        // mode when the selection changes.
        disarmTool();
        if (placed.object)
            m_canvas->SelectObject(placed.object);
    } catch (...) {
        // A file that cannot be read ends the placing as Cancel would: the tool is not left armed.
        disarmTool();
        ReportCurrentException();
    }
    m_canvas->setFocus();
}

void CDesignImageView::OnEditObject()
{
    const ImagePtr object = singleSelectedObject();
    if (!object)
        return;
    vekImage::IComposite& composite = requireComposite();
    const DesignObjectKind kind = viewObjectKind(object);
    // Edits a clone and swaps it in only when the dialog is accepted, so a cancelled dialog leaves
    // the design untouched. The original is out of the composite after Replace, hence the copy is
    // selected in its place.
    auto replaceByEditedCopy = [&](const std::function<bool(const ImagePtr&)>& edit) {
        const ImagePtr copy = object->clone();
        if (!edit(copy))
            return;
        composite.Replace(viewKeyOf(object), copy);
        m_canvas->SelectObject(copy);
    };
    // Texts and curved texts keep their characters in a relative frame of their own: the dialog
    // shows them in their item's proportions and unit.
    auto placedSize = [&] { return PlacedItemSize(composite, composite.GetItemFrame(viewKeyOf(object))); };
    switch (kind) {
    case DesignObjectKind::RasterGraphic:
        // With Shift held, a raster graphic has its own picture edited instead of being exchanged.
        // Without Shift it falls through and is treated like a vector graphic: a newly opened
        // graphic takes its place, and a null result from OpenGraphic changes nothing.
        if (shiftHeld()) {
            auto raster = com::queryInterface<vekImage::IRasterGraphic>(object);
            const vekImage::BitmapPtr picture = raster->bitmap();
            if (picture && m_dialogs.BitmapMask(this, picture)) {
                raster->setBitmap(picture);
                m_canvas->update();
            }
            break;
        }
        [[fallthrough]];
    case DesignObjectKind::VectorGraphic:
        if (const ImagePtr graphic = m_insertion->OpenGraphic(this))
            composite.Replace(viewKeyOf(object), graphic);
        break;
    case DesignObjectKind::Text:
        replaceByEditedCopy([&](const ImagePtr& copy) {
            auto text = std::dynamic_pointer_cast<vekImage::TextObject>(copy);
            return text && m_dialogs.EditText(this, text, 0, placedSize());
        });
        break;
    case DesignObjectKind::CurvedText:
        replaceByEditedCopy([&](const ImagePtr& copy) {
            auto text = std::dynamic_pointer_cast<vekImage::CurvedText>(copy);
            return text && m_dialogs.EditCurvedText(this, text, 0, placedSize());
        });
        break;
    case DesignObjectKind::Barcode:
        replaceByEditedCopy([&](const ImagePtr& copy) { return m_dialogs.EditBarcode(this, copy); });
        break;
    case DesignObjectKind::LabeledImage:
        replaceByEditedCopy([&](const ImagePtr& copy) { return m_dialogs.EditLabeledHolder(this, copy); });
        break;
    case DesignObjectKind::Fill:
        replaceByEditedCopy([&](const ImagePtr& copy) { return m_dialogs.EditFill(this, copy); });
        break;
    default:
        break;
    }
    m_canvas->setFocus();
}

// ---- commands ----

DesignCommandInputs CDesignImageView::CommandInputs() const
{
    // Gathers in one place all that the command states depend on. OnCmdMsg, the context menu and
    // the Delete key all use it, so a command cannot be enabled in one of them and disabled in
    // another at the same moment. Without a design, its fields keep their defaults.
    DesignCommandInputs in;
    if (CDesignInstance* design = GetDesign()) {
        in.design.present = true;
        // Only a template knows of an open file; for another kind of design the field keeps its
        // default.
        if (auto* tmpl = dynamic_cast<CDesignTemplate*>(design))
            in.design.open = tmpl->IsFileOpen();
        in.design.acceptsEdits = design->CanEditElements();
        // A design in abstract units has no physical size for a barcode to be printed at.
        in.design.forbidsBarcodes = design->UsesAbstractUnits() != 0;
        in.design.holdsImageHoles = design->CanHoldImageHoles();
        in.design.hasCutMarks = design->HasCutMarks();
        in.design.canHaveVersions = design->CanHaveVersions();
        in.design.hasVersions = design->HasVersions();
        in.design.firstVersionShown = design->IsFirstVersionSelected();
        in.design.secondVersionShown = design->IsSecondVersionSelected();
    }
    in.design.compositeShown = m_canvas->image() != nullptr;

    in.selection.count = m_selectionCount;
    in.selection.compositeSelected = m_compositeSelected;
    in.selection.deletable = m_canvas->SelectionDeletable();
    // Kind, mask and fit mode are filled in for exactly one selected object; for none or several
    // they keep their defaults.
    if (const ImagePtr object = singleSelectedObject()) {
        in.selection.kind = viewObjectKind(object);
        in.selection.maskHolder = com::queryInterface<vekImage::IMaskHolder>(object) != nullptr;
        // An image hole carries its fit mode in its record, so that is the one to read here, and
        // setFitMode writes it in the same place.
        if (auto hole = com::queryInterface<vekImage::IImageHole>(object))
            in.selection.fitMode = hole->holeRecord().fitMode();
        else
            in.selection.fitMode = object->fitMode();
    }

    in.edit.tool = m_tool;
    in.edit.clipboardObjects = m_clipboard.ObjectCount();
    in.edit.canUndo = m_undo->CanUndo();
    in.edit.canRedo = m_undo->CanRedo();
    const DesignerSettings& settings = DesignerSettings::current();
    in.edit.showRulers = settings.showRulers;
    in.edit.showCutMarks = settings.showCutMarks;
    in.edit.showGrid = settings.showGrid;
    in.edit.snapToGrid = settings.snapToGrid;
    return in;
}

// With an update object this only reports the command's state; without one it runs the command.
// The result says whether the view knows the command, not whether it ran: a disabled command still
// returns true, so it is not offered to the next receiver.
bool CDesignImageView::OnCmdMsg(int id, CCmdUI* update)
{
    // Left to the frame, which asks the view first and handles its own commands after a false.
    if (IsDesignFrameCommand(id))
        return false;
    const DesignCommandState state = DesignCommandStateOf(id, CommandInputs());
    if (!state.handled)
        return false;
    if (update) {
        update->Enable(state.enabled);
        update->SetCheck(state.checked);
    } else if (state.enabled) {
        runCommand(id);
    }
    return true;
}

QMenu* CDesignImageView::CreateContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("designContextMenu"));
    // Taken once for the whole menu. The states are those of the moment it is built; OnCmdMsg
    // checks again when an item is chosen.
    const DesignCommandInputs inputs = CommandInputs();
    for (const ViewMenuItem& item : kViewContextMenu) {
        if (!item.id) {
            menu->addSeparator();
            continue;
        }
        // The parent owns the menu and the menu owns its actions, so the caller has only the menu
        // to delete.
        QAction* action = menu->addAction(QCoreApplication::translate("CDesignImageView", item.text));
        action->setData(item.id);
        action->setIcon(DesignCommandIcon(item.id));
        action->setStatusTip(QCoreApplication::translate("CDesignImageView", item.tip));
        action->setEnabled(DesignCommandStateOf(item.id, inputs).enabled);
        const int id = item.id;
        // Queued: the command may open a dialog, which must not run inside the menu's own loop.
        connect(action, &QAction::triggered, this, [this, id] {
            QMetaObject::invokeMethod(this, [this, id] { OnCmdMsg(id, nullptr); }, Qt::QueuedConnection);
        });
    }
    return menu;
}

// The single place where command failures are caught. It is reached from Qt event handling,
// through which an exception must not pass.
void CDesignImageView::runCommand(int id)
{
    try {
        execute(id);
    } catch (...) {
        ReportCurrentException();
    }
}

void CDesignImageView::execute(int id)
{
    switch (id) {
    case ID_TOOL_GRAPHIC: toggleTool(InsertGraphic); break;
    case ID_TOOL_TEXT: toggleTool(InsertText); break;
    case ID_TOOL_CURVED_TEXT: toggleTool(InsertCurvedText); break;
    case ID_TOOL_BARCODE: toggleTool(InsertBarcode); break;
    case ID_TOOL_HOLE: toggleTool(InsertImageHole); break;
    case ID_TOOL_LABELED: toggleTool(InsertLabeledImage); break;
    case ID_TOOL_FILL: toggleTool(InsertFill); break;
    case ID_EDIT_COPY:
        m_clipboard.Copy(&requireComposite(), m_canvas->GetSelection());
        break;
    case ID_EDIT_CUT: cut(); break;
    case ID_EDIT_PASTE: paste(); break;
    case ID_EDIT_CLEAR: deleteSelection(); break;
    case ID_EDIT_SELECT_ALL: selectAll(); break;
    case ID_EDIT_UNDO: undoRedo(false); break;
    case ID_EDIT_REDO: undoRedo(true); break;
    case ID_MOVE_UP: case ID_MOVE_DOWN: case ID_MOVE_TO_TOP: case ID_MOVE_TO_BOTTOM: restack(id); break;
    case ID_FIT_FILL: setFitMode(vekImage::FitModeFill); break;
    case ID_FIT_FIT: setFitMode(vekImage::FitModeFit); break;
    case ID_FIT_STRETCH: setFitMode(vekImage::FitModeStretch); break;
    case ID_CUT_MARKS: editCutMarks(); break;
    case ID_SET_MASK: setMask(); break;
    case ID_OBJECT_ATTRIBUTES: OnEditObject(); break;
    case ID_EFFECTS_SET: setEffects(); break;
    case ID_EFFECTS_COPY: copyEffects(); break;
    case ID_EFFECTS_PASTE: pasteEffects(); break;
    // The two numbers are the horizontal and vertical mode of align: 0 leaves that direction
    // alone, 1 takes the left or top edge, 2 the right or bottom edge, 3 the centre.
    case ID_ALIGN_LEFT: align(1, 0); break;
    case ID_ALIGN_RIGHT: align(2, 0); break;
    case ID_ALIGN_TOP: align(0, 1); break;
    case ID_ALIGN_BOTTOM: align(0, 2); break;
    // This one brings the centres to the same x, so the items line up along a vertical line; the
    // next one brings them to the same y.
    case ID_ALIGN_CENTER_V: align(3, 0); break;
    case ID_ALIGN_CENTER_H: align(0, 3); break;
    case ID_SAME_WIDTH: sameSize(true, false, false); break;
    case ID_SAME_HEIGHT: sameSize(false, true, false); break;
    case ID_SAME_SIZE: sameSize(true, true, false); break;
    case ID_SAME_ANGLE: sameSize(false, false, true); break;
    case ID_SHOW_RULERS: case ID_SHOW_CUT_MARKS: case ID_SHOW_GRID: case ID_SNAP_TO_GRID: toggleSetting(id); break;
    default: break;
    }
}

// Choosing another tool switches to it directly, with the band started afresh; choosing the armed
// tool again puts it away. m_tool is 0 when none is armed.
void CDesignImageView::toggleTool(int tool)
{
    if (m_tool != tool) {
        m_canvas->SetPlacingMode(1);
        m_canvas->ResetPlacingBand();
        m_canvas->ShowPlacingBand(true);
        m_tool = tool;
    } else {
        disarmTool();
    }
}

void CDesignImageView::disarmTool()
{
    m_canvas->SetPlacingMode(0);
    m_canvas->ShowPlacingBand(false);
    m_tool = 0;
}

void CDesignImageView::selectAll()
{
    // Every object but the base item (the page itself).
    ParseItemArray all;
    // Relies on the page being the first canvas item. With just the page there, the loop does
    // nothing and the selection becomes empty.
    const auto& items = m_canvas->canvasItems();
    for (std::size_t i = 1; i < items.size(); ++i)
        all.Add(items[i]);
    m_canvas->SetSelection(&all);
}

void CDesignImageView::cut()
{
    vekImage::IComposite& composite = requireComposite();
    // The selection is copied before anything is removed, and taken as it stands now.
    const ParseItemArray selection = m_canvas->GetSelection();
    runBatch([&] {
        m_clipboard.Copy(&composite, selection);
        for (const vekImage::ParseItemPtr& item : selection)
            composite.Remove(viewKeyOf(item->object()));
        // Called inside the batch, so the emptied selection is announced to listeners but not
        // stored with the step before the cut.
        OnSelectionChange();
    });
}

void CDesignImageView::paste()
{
    vekImage::IComposite& composite = requireComposite();
    std::vector<ImagePtr> added;
    runBatch([&] { added = m_clipboard.Paste(&composite); });
    // With nothing pasted the present selection is kept.
    if (added.empty())
        return;
    // The pasted objects become the selection, so that they can be moved off their source.
    ParseItemArray selection;
    // The clipboard returns objects while the canvas selects items, so the items are found by
    // looking for those that hold one of the new objects.
    for (const vekImage::ParseItemPtr& item : m_canvas->canvasItems())
        if (item && std::find(added.begin(), added.end(), item->object()) != added.end())
            selection.Add(item);
    m_canvas->SetSelection(&selection);
}

void CDesignImageView::deleteSelection()
{
    m_canvas->DeleteSelection();
    OnSelectionChange();
}

// Moves the composite one step back or forward, then restores the selection kept with the step it
// arrives at. When there is no such step, neither the dirty flag nor the selection is touched.
void CDesignImageView::undoRedo(bool redo)
{
    vekImage::IComposite& composite = requireComposite();
    // The restore's own change reports record no step.
    bool moved = false;
    m_batch = true;
    try {
        moved = redo ? m_undo->Redo(&composite) : m_undo->Undo(&composite);
    } catch (...) {
        // Both flags must be cleared on failure too, or later changes would be held back as part
        // of a batch that never ends.
        m_batch = false;
        m_changedInBatch = false;
        throw;
    }
    m_batch = false;
    m_changedInBatch = false;
    if (!moved)
        return;
    // Going back counts as a change as well, even when it leads to the state that was last saved.
    if (CDesignInstance* design = GetDesign())
        design->SetDirty(true);
    // The step keeps indexes because the restored composite may show other items than before; they
    // are looked up among the present ones.
    const ParseItemArray selection = SelectionFromIndexes(m_canvas->canvasItems(), m_undo->CurrentSelection());
    m_canvas->SetSelection(&selection);
}

// Example for Move up with A, B, C from bottom to top and A and B selected: B goes first and gives
// A, C, B, then A gives C, A, B, so both rise by one. With A first, B would only swap back to the
// start. For top and bottom the selection order is kept, so the last selected object ends
// outermost.
void CDesignImageView::restack(int id)
{
    vekImage::IComposite& composite = requireComposite();
    std::vector<ImagePtr> objects;
    for (const vekImage::ParseItemPtr& item : m_canvas->GetSelection())
        objects.push_back(item->object());
    // One step up or down moves each item past a neighbour that is not itself selected: Up goes
    // from the top of the stack down and Down from the bottom up, else two adjacent selected
    // items would swap back and neither would move.
    if (id == ID_MOVE_UP || id == ID_MOVE_DOWN) {
        std::stable_sort(objects.begin(), objects.end(), [&](const ImagePtr& a, const ImagePtr& b) {
            const int ia = composite.IndexOf(viewKeyOf(a));
            const int ib = composite.IndexOf(viewKeyOf(b));
            return id == ID_MOVE_UP ? ia > ib : ia < ib;
        });
    }
    // Whatever the command moves is one step.
    runBatch([&] {
        for (const ImagePtr& object : objects) {
            const Variant key = viewKeyOf(object);
            switch (id) {
            case ID_MOVE_UP: composite.MoveUp(key); break;
            case ID_MOVE_DOWN: composite.MoveDown(key); break;
            case ID_MOVE_TO_TOP: composite.MoveToTop(key); break;
            default: composite.MoveToBottom(key); break;
            }
        }
    });
}

void CDesignImageView::setFitMode(int mode)
{
    const ImagePtr object = singleSelectedObject();
    if (!object)
        return;
    if (auto hole = com::queryInterface<vekImage::IImageHole>(object)) {
        // The record is a copy: changing it has no effect until it is written back to the hole.
        vekImage::HoleRecord record = hole->holeRecord();
        record.setFitMode(mode);
        hole->setHoleRecord(record);
    } else {
        object->setFitMode(vekImage::FitMode(mode));
    }
    m_canvas->update();
}

void CDesignImageView::editCutMarks()
{
    CDesignInstance* design = GetDesign();
    if (!design)
        return;
    // An empty result means that the dialog gave no new marks, and the design stays as it is.
    // Otherwise the canvas is given the marks as the design now holds them.
    if (const std::optional<CCutMarks> marks = m_dialogs.CutMarks(this, design->GetCutMarks())) {
        design->SetCutMarks(*marks);
        m_canvas->SetCutMarks(design->GetCutMarks());
    }
    m_canvas->setFocus();
}

void CDesignImageView::setMask()
{
    const ImagePtr object = singleSelectedObject();
    if (!object)
        return;
    auto raster = com::queryInterface<vekImage::IRasterGraphic>(object);
    // With Shift held, a raster graphic is always handled here, even if its picture is missing or
    // the dialog is cancelled; the mask dialog below is then not offered.
    if (raster && shiftHeld()) {
        const vekImage::BitmapPtr picture = raster->bitmap();
        if (picture && m_dialogs.BitmapMask(this, picture)) {
            raster->setBitmap(picture);
            m_canvas->update();
        }
    } else if (auto holder = com::queryInterface<vekImage::IMaskHolder>(object)) {
        // The outer optional tells whether there is an answer at all. A null mask inside it is an
        // answer too and is passed on to the object.
        if (const std::optional<vekImage::BitmapPtr> mask = m_dialogs.ImageMask(this, holder->mask())) {
            holder->setMask(*mask);
            m_canvas->update();
        }
    }
    m_canvas->setFocus();
}

// Lets the dialog preview on the object itself. The edited copy is what the dialog changes and
// each preview applies; the unchanged copy is there to put the effects back. On OK nothing more is
// applied here, so the object keeps what was last written to it.
void CDesignImageView::setEffects()
{
    const ImagePtr object = singleSelectedObject();
    if (!object)
        return;
    const auto collection = com::queryInterface<vekImage::ILayerEffects>(object);
    const TVekFrame frame = requireComposite().GetItemFrame(viewKeyOf(object));
    CDesignEffects edited(frame.GetSize());
    CDesignEffects unchanged(frame.GetSize());
    edited.Load(collection);
    unchanged.Load(collection);
    // Travels through the dialog as the untyped context pointer. It lives on this function's
    // stack, so it is good only until Effects returns.
    struct Preview {
        CDesignImageView* view;
        const CDesignEffects* effects;
        std::shared_ptr<vekImage::ILayerEffects> collection;
    } preview{this, &edited, collection};
    const auto callback = [](void* context) {
        auto* p = static_cast<Preview*>(context);
        p->effects->Apply(p->collection);
        p->view->m_canvas->update();
    };
    // The previews are one batch: OK keeps one step, Cancel puts the effects back and keeps none.
    bool accepted = false;
    // Handled by hand and not through runBatch, because a cancelled or failed dialog has to drop
    // its change reports, where runBatch would record them.
    const bool wasBatch = m_batch;
    m_batch = true;
    m_changedInBatch = false;
    try {
        accepted = m_dialogs.Effects(this, edited, callback, &preview);
        if (!accepted)
            unchanged.Apply(collection);
    } catch (...) {
        unchanged.Apply(collection);
        m_batch = wasBatch;
        m_changedInBatch = false;
        m_canvas->update();
        throw;
    }
    m_batch = wasBatch;
    // Read before the flag is cleared on the next line. The batch state is already restored, so
    // the OnChange below really records.
    const bool record = accepted && m_changedInBatch && !wasBatch;
    m_changedInBatch = false;
    m_canvas->update();
    if (record)
        OnChange();
    m_canvas->setFocus();
}

void CDesignImageView::copyEffects()
{
    const ImagePtr object = singleSelectedObject();
    if (!object)
        return;
    // There are two stores, one for items whose frame is in unit 1 and one for all other units. A
    // copy replaces only the store of its own group.
    const TVekFrame frame = requireComposite().GetItemFrame(viewKeyOf(object));
    (frame.units == 1 ? m_effectsA : m_effectsB).Load(com::queryInterface<vekImage::ILayerEffects>(object));
}

void CDesignImageView::pasteEffects()
{
    vekImage::IComposite& composite = requireComposite();
    const ParseItemArray selection = m_canvas->GetSelection();
    runBatch([&] {
        for (const vekImage::ParseItemPtr& item : selection) {
            const ImagePtr object = item->object();
            // Each item draws from the store that fits its own frame's unit, so one paste over a
            // mixed selection may apply both.
            const TVekFrame frame = composite.GetItemFrame(viewKeyOf(object));
            (frame.units == 1 ? m_effectsA : m_effectsB).Apply(com::queryInterface<vekImage::ILayerEffects>(object));
        }
    });
    m_canvas->update();
}

// Moves the other selected items to line up with the last selected one, which itself stays put.
// Frames hold their centre in x and y, so an edge is the centre less or plus half the size.
// Example for left: the reference box at x 5 with width 4 has its edge at 3, a box at x 10 with
// width 2 has it at 9, so dx is -6 and the box ends at x 4 with its edge at 3.
void CDesignImageView::align(int h, int v)
{
    vekImage::IComposite& composite = requireComposite();
    const ParseItemArray selection = m_canvas->GetSelection();
    if (selection.GetCount() < 2)
        return;
    // Items may keep their frames in different units (a relative item beside one in inches):
    // edges are compared in the design's unit, and each item keeps its own.
    const std::int32_t units = composite.size().units;
    runBatch([&] {
        const TVekFrame ref = composite.MapFrameToUnits(
            composite.GetItemFrame(viewKeyOf(selection[selection.GetCount() - 1]->object())), units);
        // Edges are those of the boxes the user sees: a rotated item's corner is not its edge.
        const TVekFrame refBox = vekImage::GetBoundingFrame(ref);
        for (std::size_t i = 0; i + 1 < selection.GetCount(); ++i) {
            const Variant key = viewKeyOf(selection[i]->object());
            const TVekFrame own = composite.GetItemFrame(key);
            const TVekFrame frame = composite.MapFrameToUnits(own, units);
            const TVekFrame box = vekImage::GetBoundingFrame(frame);
            double dx = 0.0, dy = 0.0;
            if (h == 1)
                dx = (refBox.x - refBox.width / 2) - (box.x - box.width / 2);
            else if (h == 2)
                dx = (refBox.x + refBox.width / 2) - (box.x + box.width / 2);
            else if (h == 3)
                dx = ref.x - frame.x;
            // Independent of the horizontal part: a mode of 0 leaves the shift at 0, and that side
            // is then skipped below.
            if (v == 1)
                dy = (refBox.y - refBox.height / 2) - (box.y - box.height / 2);
            else if (v == 2)
                dy = (refBox.y + refBox.height / 2) - (box.y + box.height / 2);
            else if (v == 3)
                dy = ref.y - frame.y;
            TVekFrame moved = frame;
            moved.x += dx;
            moved.y += dy;
            // Back in the item's unit; the side not aligned keeps its value exactly.
            const TVekFrame back = composite.MapFrameToUnits(moved, own.units);
            // Starts from the item's own frame, so size, rotation and unit come through without a
            // trip through the conversion.
            TVekFrame result = own;
            if (dx != 0.0)
                result.x = back.x;
            if (dy != 0.0)
                result.y = back.y;
            composite.SetItemFrame(key, result);
            // The placement is set from the same frame, so that the two do not drift apart.
            composite.SetItemPlacement(key, vekImage::ContentPlacement::at(result));
        }
    });
    m_canvas->update();
}

// Gives the other selected items the width, height or angle of the last selected one. Width and
// height are those of the bounding boxes, so a rotated item is matched by the extent it takes up
// on the page.
void CDesignImageView::sameSize(bool width, bool height, bool angle)
{
    vekImage::IComposite& composite = requireComposite();
    const ParseItemArray selection = m_canvas->GetSelection();
    if (selection.GetCount() < 2)
        return;
    // Sizes are compared in the design's unit, as Align compares edges.
    const std::int32_t units = composite.size().units;
    runBatch([&] {
        const TVekFrame ref = composite.MapFrameToUnits(
            composite.GetItemFrame(viewKeyOf(selection[selection.GetCount() - 1]->object())), units);
        const TVekFrame refBox = vekImage::GetBoundingFrame(ref);
        for (std::size_t i = 0; i + 1 < selection.GetCount(); ++i) {
            const Variant key = viewKeyOf(selection[i]->object());
            TVekFrame frame = composite.GetItemFrame(key);
            // For an angle alone the frame is not converted at all, so position and size keep
            // their exact values.
            if (width || height) {
                const std::int32_t own = frame.units;
                frame = composite.MapFrameToUnits(frame, units);
                const TVekFrame before = vekImage::GetBoundingFrame(frame);
                frame = WithVisibleExtent(frame, width ? std::optional(refBox.width) : std::nullopt,
                                          height ? std::optional(refBox.height) : std::nullopt);
                // The visible top-left corner stays where it was.
                const TVekFrame after = vekImage::GetBoundingFrame(frame);
                // Position is the centre, so growing would push the left edge out. Example: a box
                // at x 10 grows from width 2 to 6; its left edge was at 9, the shift of 2 moves
                // the centre to 12, and 12 less 3 is 9 again.
                frame.x += (after.width - before.width) * 0.5;
                frame.y += (after.height - before.height) * 0.5;
                frame = composite.MapFrameToUnits(frame, own);
            }
            if (angle)
                frame.rotation = ref.rotation;
            composite.SetItemFrame(key, frame);
            composite.SetItemPlacement(key, vekImage::ContentPlacement::at(frame));
        }
    });
    m_canvas->update();
}

// The settings object is the shared current one, the same that CommandInputs reads for the check
// marks, so a toggle is not limited to this view. The last case stands for snap to grid, the only
// other command that execute sends here.
void CDesignImageView::toggleSetting(int id)
{
    DesignerSettings& settings = DesignerSettings::current();
    switch (id) {
    case ID_SHOW_RULERS: settings.showRulers = !settings.showRulers; break;
    case ID_SHOW_CUT_MARKS: settings.showCutMarks = !settings.showCutMarks; break;
    case ID_SHOW_GRID: settings.showGrid = !settings.showGrid; break;
    default: settings.snapToGrid = !settings.snapToGrid; break;
    }
    m_canvas->Relayout();
}

bool CDesignImageView::shiftHeld() const
{
    // A function set in m_shiftHeld answers in place of the keyboard.
    if (m_shiftHeld)
        return m_shiftHeld();
    // Asks for the keys as they are now, not as of the last event delivered, since a command from
    // the menu runs queued, after its own event.
    return QApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

// Null when nothing or more than one item is selected. Commands for a single object use this as
// their check and do nothing on null.
ImagePtr CDesignImageView::singleSelectedObject() const
{
    const ParseItemArray& selection = m_canvas->GetSelection();
    if (selection.GetCount() != 1 || !selection[0])
        return nullptr;
    return selection[0]->object();
}

// ---- window ----

void CDesignImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The canvas is in no layout, so it follows the view's size only through this.
    m_canvas->setGeometry(rect());
}

void CDesignImageView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The view keeps no focus for itself: key presses must go to the canvas, where eventFilter
    // sees them.
    m_canvas->setFocus();
}

bool CDesignImageView::eventFilter(QObject* watched, QEvent* event)
{
    // Only a Delete without modifiers deletes: Shift+Delete is Cut (a shortcut of the frame),
    // which must find the selection still there to copy it.
    if (watched == m_canvas.get() && event->type() == QEvent::ContextMenu) {
        auto* request = static_cast<QContextMenuEvent*>(event);
        // A right click on an object the selection does not hold selects it first, as a left
        // click would, so that the menu acts on what is under the pointer.
        if (request->reason() == QContextMenuEvent::Mouse) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(request->pos()), QPointF(request->globalPos()),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(request->pos()), QPointF(request->globalPos()),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            // Sent only when no tool is armed, as the click would otherwise act on the placing,
            // and only with at most one item selected, so a right click leaves a multiple
            // selection whole. The events are handled before sendEvent returns, so the menu built
            // below already sees the new selection.
            if (!m_tool && m_canvas->GetSelection().GetCount() <= 1) {
                QApplication::sendEvent(m_canvas.get(), &press);
                QApplication::sendEvent(m_canvas.get(), &release);
            }
        }
        // The menu is deleted on leaving this block. A chosen command still runs, because it was
        // queued on the view and not on the menu.
        std::unique_ptr<QMenu> menu(CreateContextMenu(this));
        menu->exec(request->globalPos());
        return true;
    }
    if (watched == m_canvas.get() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            // A key press has no menu state to hold it back, so the same check is made here, for
            // instance when nothing that can be deleted is selected.
            const DesignCommandState state = DesignCommandStateOf(ID_EDIT_CLEAR, CommandInputs());
            if (state.enabled)
                runCommand(ID_EDIT_CLEAR);
        }
    }
    return QWidget::eventFilter(watched, event);
}
