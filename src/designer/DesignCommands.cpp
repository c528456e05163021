/*
 * Decides which designer commands are enabled and checked, from a snapshot of the design, the
 * selection and the edit state that the caller fills in. The state function keeps nothing between
 * calls and touches no window, so the same inputs give the same answer. Two further functions sort
 * the ids: one lists those of the view, the other recognises those of the frame. A new command
 * needs its case in the state function and a place in one of these two.
 */
#include "designer/DesignCommands.h"

#include "designer/DesignObjectInsertion.h"

namespace designer {

using namespace designcmd;

namespace {

// Sets handled to true, so a state made here always marks a known command, even a greyed one; the
// default branch below answers an empty state instead.
DesignCommandState designCmdState(bool enabled, bool checked = false)
{
    return {true, enabled, checked};
}

// The kinds that take a fit mode; the three fit commands are greyed for the others.
bool designCmdGraphicOrHole(DesignObjectKind kind)
{
    return kind == DesignObjectKind::RasterGraphic || kind == DesignObjectKind::VectorGraphic
        || kind == DesignObjectKind::ImageHole;
}

} // namespace

const std::vector<int>& DesignViewCommandIds()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The frame's ids and those of the text dialog's toolbar are left out.
    static const std::vector<int> ids = {
        ID_EDIT_CLEAR, ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE, ID_EDIT_SELECT_ALL, ID_EDIT_UNDO, ID_EDIT_REDO,
        ID_TOOL_GRAPHIC, ID_TOOL_TEXT, ID_TOOL_BARCODE, ID_TOOL_HOLE, ID_TOOL_LABELED, ID_TOOL_CURVED_TEXT,
        ID_TOOL_FILL, ID_MOVE_TO_BOTTOM, ID_MOVE_TO_TOP, ID_MOVE_DOWN, ID_MOVE_UP, ID_FIT_FILL, ID_FIT_FIT,
        ID_FIT_STRETCH, ID_CUT_MARKS, ID_SET_MASK, ID_OBJECT_ATTRIBUTES, ID_SHOW_GRID, ID_SNAP_TO_GRID,
        ID_SHOW_RULERS, ID_SHOW_CUT_MARKS, ID_ALIGN_LEFT, ID_ALIGN_RIGHT, ID_ALIGN_TOP, ID_ALIGN_BOTTOM,
        ID_ALIGN_CENTER_V, ID_ALIGN_CENTER_H, ID_SAME_WIDTH, ID_SAME_HEIGHT, ID_SAME_SIZE, ID_SAME_ANGLE,
        ID_EFFECTS_SET, ID_EFFECTS_COPY, ID_EFFECTS_PASTE,
    };
    return ids;
}

bool IsDesignFrameCommand(int id)
{
    // False does not prove that the view handles the id: the text toolbar's ids and unknown
    // numbers end here too.
    switch (id) {
    case ID_DESIGN_NEW: case ID_DESIGN_OPEN: case ID_DESIGN_SAVE: case ID_DESIGN_SAVE_AS:
    case ID_DESIGN_VERSIONS_DIFFERENT: case ID_DESIGN_VERSIONS_SAME: case ID_DESIGN_VERSION_HORIZONTAL:
    case ID_DESIGN_VERSION_VERTICAL: case ID_DESIGN_PROPERTIES: case ID_DESIGN_OPTIONS:
        return true;
    default:
        return false;
    }
}

DesignCommandState DesignCommandStateOf(int id, const DesignCommandInputs& in)
{
    const DesignTraits& d = in.design;
    const SelectionSummary& s = in.selection;
    const DesignEditState& e = in.edit;
    // u1 and u2 ask for at least one or two selected objects, and both fail as soon as the page
    // itself is among them: the page cannot be copied, reordered or aligned.
    const bool u1 = s.count >= 1 && !s.compositeSelected;
    const bool u2 = s.count >= 2 && !s.compositeSelected;
    const bool one = s.count == 1;
    const bool versions = d.present && d.canHaveVersions && d.hasVersions;

    switch (id) {
    case ID_DESIGN_NEW: case ID_DESIGN_OPEN: case ID_DESIGN_OPTIONS:
        return designCmdState(true);
    case ID_DESIGN_SAVE: case ID_DESIGN_SAVE_AS:
        return designCmdState(d.present && d.open);
    case ID_DESIGN_PROPERTIES:
        return designCmdState(d.present);
    // The two version commands exclude each other: this one needs a design without versions, the
    // next one a design that has them.
    case ID_DESIGN_VERSIONS_DIFFERENT:
        return designCmdState(d.present && d.canHaveVersions && !d.hasVersions);
    case ID_DESIGN_VERSIONS_SAME:
        return designCmdState(versions);
    case ID_DESIGN_VERSION_HORIZONTAL:
        // The check mark does not depend on hasVersions: a design without separate versions still
        // shows which one is in view, on a greyed command.
        return designCmdState(versions, d.present && d.canHaveVersions && d.firstVersionShown);
    case ID_DESIGN_VERSION_VERTICAL:
        return designCmdState(versions, d.present && d.canHaveVersions && d.secondVersionShown);

    // Clipboard and delete do nothing in a design that takes no edits, so they are greyed there.
    case ID_EDIT_CUT: case ID_EDIT_COPY:
        return designCmdState(d.acceptsEdits && u1);
    case ID_EDIT_PASTE:
        return designCmdState(d.acceptsEdits && d.compositeShown && e.clipboardObjects > 0);
    case ID_EDIT_CLEAR:
        return designCmdState(d.acceptsEdits && s.deletable);
    case ID_EDIT_SELECT_ALL:
        return designCmdState(d.compositeShown);
    case ID_EDIT_UNDO:
        // Undo and redo depend on the edit state alone, not on the design's traits.
        return designCmdState(e.canUndo);
    case ID_EDIT_REDO:
        return designCmdState(e.canRedo);

    // Each tool is checked while it is the armed one, whether or not its command is enabled.
    case ID_TOOL_GRAPHIC: return designCmdState(d.present, e.tool == InsertGraphic);
    case ID_TOOL_TEXT: return designCmdState(d.present, e.tool == InsertText);
    case ID_TOOL_CURVED_TEXT: return designCmdState(d.present, e.tool == InsertCurvedText);
    case ID_TOOL_BARCODE: return designCmdState(d.present && !d.forbidsBarcodes, e.tool == InsertBarcode);
    case ID_TOOL_HOLE: return designCmdState(d.present && d.holdsImageHoles, e.tool == InsertImageHole);
    case ID_TOOL_LABELED: return designCmdState(d.present, e.tool == InsertLabeledImage);
    case ID_TOOL_FILL: return designCmdState(d.present, e.tool == InsertFill);

    // Without a composite on the canvas the view settings show unchecked, even when the stored
    // setting is on.
    case ID_SHOW_RULERS: return designCmdState(d.compositeShown, d.compositeShown && e.showRulers);
    case ID_SHOW_CUT_MARKS: return designCmdState(d.compositeShown, d.compositeShown && e.showCutMarks);
    case ID_SHOW_GRID: return designCmdState(d.compositeShown, d.compositeShown && e.showGrid);
    case ID_SNAP_TO_GRID: return designCmdState(d.compositeShown, d.compositeShown && e.snapToGrid);

    case ID_MOVE_UP: case ID_MOVE_DOWN: case ID_MOVE_TO_TOP: case ID_MOVE_TO_BOTTOM:
        return designCmdState(u1);

    case ID_FIT_FILL: case ID_FIT_FIT: case ID_FIT_STRETCH: {
        // Translates the id into the numbering of SelectionSummary::fitMode: with fitMode 2,
        // ID_FIT_FILL is checked and the other two are not.
        const int mode = id == ID_FIT_FILL ? 2 : id == ID_FIT_FIT ? 1 : 3;
        // The kind describes a single selected item, so it counts only together with one.
        const bool enabled = one && designCmdGraphicOrHole(s.kind);
        return designCmdState(enabled, enabled && s.fitMode == mode);
    }
    case ID_CUT_MARKS:
        return designCmdState(d.present && d.hasCutMarks);
    case ID_SET_MASK:
        // A raster graphic qualifies even when maskHolder is false.
        return designCmdState(one && (s.maskHolder || s.kind == DesignObjectKind::RasterGraphic));
    case ID_OBJECT_ATTRIBUTES: {
        // Image holes have no attribute edit, in pack layouts neither: the command stays greyed
        // for them rather than doing nothing.
        const bool editable = s.kind == DesignObjectKind::RasterGraphic || s.kind == DesignObjectKind::Text
                           || s.kind == DesignObjectKind::Barcode || s.kind == DesignObjectKind::LabeledImage;
        return designCmdState(d.present && one && editable);
    }
    case ID_EFFECTS_SET: case ID_EFFECTS_COPY:
        // Unlike u1, these tests do not exclude the page, so effects can be set, copied and pasted
        // with the page selected.
        return designCmdState(d.present && one);
    case ID_EFFECTS_PASTE:
        return designCmdState(d.present && s.count >= 1);

    case ID_ALIGN_LEFT: case ID_ALIGN_RIGHT: case ID_ALIGN_TOP: case ID_ALIGN_BOTTOM:
    case ID_ALIGN_CENTER_V: case ID_ALIGN_CENTER_H:
    case ID_SAME_WIDTH: case ID_SAME_HEIGHT: case ID_SAME_SIZE: case ID_SAME_ANGLE:
        // Aligning and equalising compare objects with each other, hence at least two.
        return designCmdState(u2);
    default:
        // Handled stays false here, so the caller can tell an id without a case from a command
        // that is merely greyed.
        return {};
    }
}

} // namespace designer
