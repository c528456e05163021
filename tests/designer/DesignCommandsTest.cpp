// The designer commands' states as one table: selections (none, one, two, the page among them)
// against design kinds, clipboard and undo ring, read from the pure state function.
#include "designer/DesignCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace designer;
using namespace designer::designcmd;

namespace {

DesignCommandInputs cmdTemplateDesign()
{
    DesignCommandInputs in;
    in.design.present = true;
    in.design.open = true;
    in.design.acceptsEdits = true;
    in.design.holdsImageHoles = true;
    in.design.hasCutMarks = true;
    in.design.compositeShown = true;
    return in;
}

SelectionSummary cmdSelection(int count, bool page = false, DesignObjectKind kind = DesignObjectKind::None)
{
    SelectionSummary s;
    s.count = count;
    s.compositeSelected = page;
    s.deletable = count > 0 && !page;
    s.kind = count == 1 ? kind : DesignObjectKind::None;
    return s;
}

struct CommandStateRow {
    const char* name;
    DesignCommandInputs in;
    // Command ids that must be enabled (true) or greyed (false).
    std::map<int, bool> enabled;
};

} // namespace

TEST(DesignCommandStates, TableOfSelectionsDesignsClipboardAndRing)
{
    std::vector<CommandStateRow> rows;

    {   // No design at all: only the frame's New, Open and Options.
        CommandStateRow r{"no design", {}, {}};
        r.enabled = {{ID_DESIGN_NEW, true}, {ID_DESIGN_OPEN, true}, {ID_DESIGN_OPTIONS, true},
                     {ID_DESIGN_SAVE, false}, {ID_DESIGN_SAVE_AS, false}, {ID_DESIGN_PROPERTIES, false},
                     {ID_DESIGN_VERSIONS_DIFFERENT, false}, {ID_DESIGN_VERSIONS_SAME, false},
                     {ID_DESIGN_VERSION_HORIZONTAL, false}, {ID_DESIGN_VERSION_VERTICAL, false},
                     {ID_TOOL_TEXT, false}, {ID_EDIT_PASTE, false}, {ID_EDIT_UNDO, false}, {ID_SHOW_GRID, false},
                     {ID_EDIT_SELECT_ALL, false}, {ID_CUT_MARKS, false}};
        rows.push_back(r);
    }
    {   // A design, nothing selected, empty clipboard, fresh ring.
        CommandStateRow r{"design, empty selection", cmdTemplateDesign(), {}};
        r.enabled = {{ID_DESIGN_SAVE, true}, {ID_DESIGN_PROPERTIES, true}, {ID_TOOL_TEXT, true},
                     {ID_TOOL_BARCODE, true}, {ID_TOOL_HOLE, true}, {ID_EDIT_CUT, false}, {ID_EDIT_COPY, false},
                     {ID_EDIT_CLEAR, false}, {ID_EDIT_PASTE, false}, {ID_EDIT_UNDO, false}, {ID_EDIT_REDO, false},
                     {ID_MOVE_UP, false}, {ID_ALIGN_LEFT, false}, {ID_SHOW_GRID, true}, {ID_EDIT_SELECT_ALL, true},
                     {ID_CUT_MARKS, true}, {ID_EFFECTS_PASTE, false}, {ID_OBJECT_ATTRIBUTES, false}};
        rows.push_back(r);
    }
    {   // One text selected, clipboard holding objects, a step to undo.
        CommandStateRow r{"one text, clipboard, undo", cmdTemplateDesign(), {}};
        r.in.selection = cmdSelection(1, false, DesignObjectKind::Text);
        r.in.edit.clipboardObjects = 2;
        r.in.edit.canUndo = true;
        r.enabled = {{ID_EDIT_CUT, true}, {ID_EDIT_COPY, true}, {ID_EDIT_CLEAR, true}, {ID_EDIT_PASTE, true},
                     {ID_EDIT_UNDO, true}, {ID_EDIT_REDO, false}, {ID_MOVE_UP, true}, {ID_MOVE_TO_BOTTOM, true},
                     {ID_ALIGN_LEFT, false}, {ID_SAME_SIZE, false}, {ID_OBJECT_ATTRIBUTES, true},
                     {ID_EFFECTS_SET, true}, {ID_EFFECTS_COPY, true}, {ID_EFFECTS_PASTE, true},
                     {ID_FIT_FILL, false}, {ID_SET_MASK, false}};
        rows.push_back(r);
    }
    {   // Two objects: alignment and sizing; single-object commands greyed; redo only.
        CommandStateRow r{"two objects, redo", cmdTemplateDesign(), {}};
        r.in.selection = cmdSelection(2);
        r.in.edit.canRedo = true;
        r.enabled = {{ID_ALIGN_LEFT, true}, {ID_ALIGN_CENTER_H, true}, {ID_SAME_WIDTH, true}, {ID_SAME_ANGLE, true},
                     {ID_EDIT_CUT, true}, {ID_MOVE_DOWN, true}, {ID_OBJECT_ATTRIBUTES, false},
                     {ID_EFFECTS_SET, false}, {ID_EFFECTS_COPY, false}, {ID_EFFECTS_PASTE, true},
                     {ID_EDIT_UNDO, false}, {ID_EDIT_REDO, true}, {ID_SET_MASK, false}};
        rows.push_back(r);
    }
    {   // The page among two selected items: nothing that would move or copy the page.
        CommandStateRow r{"page and an object", cmdTemplateDesign(), {}};
        r.in.selection = cmdSelection(2, true);
        r.in.edit.clipboardObjects = 1;
        r.enabled = {{ID_EDIT_CUT, false}, {ID_EDIT_COPY, false}, {ID_EDIT_CLEAR, false}, {ID_MOVE_UP, false},
                     {ID_MOVE_TO_TOP, false}, {ID_ALIGN_LEFT, false}, {ID_SAME_HEIGHT, false},
                     {ID_EDIT_PASTE, true}, {ID_EFFECTS_PASTE, true}};
        rows.push_back(r);
    }
    {   // A design that takes no edits: clipboard and delete greyed although something is selected.
        CommandStateRow r{"design without edits", cmdTemplateDesign(), {}};
        r.in.design.acceptsEdits = false;
        r.in.selection = cmdSelection(1, false, DesignObjectKind::Fill);
        r.in.edit.clipboardObjects = 1;
        r.enabled = {{ID_EDIT_CUT, false}, {ID_EDIT_COPY, false}, {ID_EDIT_PASTE, false}, {ID_EDIT_CLEAR, false},
                     {ID_MOVE_UP, true}};
        rows.push_back(r);
    }
    {   // Kind traits: barcodes forbidden, no holes, no cut marks.
        CommandStateRow r{"abstract kind without holes", cmdTemplateDesign(), {}};
        r.in.design.forbidsBarcodes = true;
        r.in.design.holdsImageHoles = false;
        r.in.design.hasCutMarks = false;
        r.enabled = {{ID_TOOL_BARCODE, false}, {ID_TOOL_HOLE, false}, {ID_CUT_MARKS, false}, {ID_TOOL_GRAPHIC, true},
                     {ID_TOOL_FILL, true}, {ID_TOOL_LABELED, true}, {ID_TOOL_CURVED_TEXT, true}};
        rows.push_back(r);
    }
    {   // A design whose file is not open: saving greyed, properties still there.
        CommandStateRow r{"design not open", cmdTemplateDesign(), {}};
        r.in.design.open = false;
        r.enabled = {{ID_DESIGN_SAVE, false}, {ID_DESIGN_SAVE_AS, false}, {ID_DESIGN_PROPERTIES, true}};
        rows.push_back(r);
    }
    {   // No composite shown (versions, none open): the view toggles and paste greyed.
        CommandStateRow r{"no composite shown", cmdTemplateDesign(), {}};
        r.in.design.compositeShown = false;
        r.in.edit.clipboardObjects = 1;
        r.enabled = {{ID_SHOW_RULERS, false}, {ID_SNAP_TO_GRID, false}, {ID_EDIT_PASTE, false},
                     {ID_EDIT_SELECT_ALL, false}, {ID_TOOL_TEXT, true}};
        rows.push_back(r);
    }

    // The single object's kind decides Object attributes, Set mask and the fit modes.
    struct KindRow {
        DesignObjectKind kind;
        bool maskHolder;
        bool attributes, mask, fit;
    };
    const KindRow kinds[] = {
        {DesignObjectKind::RasterGraphic, false, true, true, true},
        {DesignObjectKind::VectorGraphic, false, false, false, true},
        {DesignObjectKind::Text, false, true, false, false},
        {DesignObjectKind::CurvedText, false, false, false, false},
        {DesignObjectKind::Barcode, false, true, false, false},
        {DesignObjectKind::LabeledImage, false, true, false, false},
        {DesignObjectKind::Fill, false, false, false, false},
        // An image hole has no attribute edit: greyed, also in pack layouts.
        {DesignObjectKind::ImageHole, false, false, false, true},
        {DesignObjectKind::Other, true, false, true, false},
    };
    for (const KindRow& k : kinds) {
        CommandStateRow r{"single object kind", cmdTemplateDesign(), {}};
        r.in.selection = cmdSelection(1, false, k.kind);
        r.in.selection.maskHolder = k.maskHolder;
        r.enabled = {{ID_OBJECT_ATTRIBUTES, k.attributes}, {ID_SET_MASK, k.mask}, {ID_FIT_FILL, k.fit},
                     {ID_FIT_FIT, k.fit}, {ID_FIT_STRETCH, k.fit}};
        rows.push_back(r);
    }

    for (const CommandStateRow& row : rows) {
        for (const auto& [id, enabled] : row.enabled) {
            const DesignCommandState state = DesignCommandStateOf(id, row.in);
            EXPECT_TRUE(state.handled) << row.name << ": " << id;
            EXPECT_EQ(state.enabled, enabled) << row.name << ": command " << id;
        }
    }
}

TEST(DesignCommandStates, CheckMarksFollowToolSettingsFitModeAndVersion)
{
    DesignCommandInputs in = cmdTemplateDesign();
    in.edit.tool = 2;
    in.edit.showGrid = true;
    in.selection = cmdSelection(1, false, DesignObjectKind::ImageHole);
    in.selection.fitMode = 3;
    in.design.canHaveVersions = true;
    in.design.hasVersions = true;
    in.design.secondVersionShown = true;

    const std::pair<int, bool> checks[] = {
        {ID_TOOL_TEXT, true}, {ID_TOOL_GRAPHIC, false}, {ID_SHOW_GRID, true}, {ID_SHOW_RULERS, false},
        {ID_FIT_STRETCH, true}, {ID_FIT_FIT, false}, {ID_FIT_FILL, false},
        {ID_DESIGN_VERSION_VERTICAL, true}, {ID_DESIGN_VERSION_HORIZONTAL, false},
    };
    for (const auto& [id, checked] : checks)
        EXPECT_EQ(DesignCommandStateOf(id, in).checked, checked) << id;

    // Orientation enabling: different versions only without them; the rest only with them.
    EXPECT_FALSE(DesignCommandStateOf(ID_DESIGN_VERSIONS_DIFFERENT, in).enabled);
    EXPECT_TRUE(DesignCommandStateOf(ID_DESIGN_VERSIONS_SAME, in).enabled);
    in.design.hasVersions = false;
    EXPECT_TRUE(DesignCommandStateOf(ID_DESIGN_VERSIONS_DIFFERENT, in).enabled);
    EXPECT_FALSE(DesignCommandStateOf(ID_DESIGN_VERSIONS_SAME, in).enabled);
    EXPECT_FALSE(DesignCommandStateOf(ID_DESIGN_VERSION_HORIZONTAL, in).enabled);

    // A fit mode greyed for a second selected object loses its check mark too.
    in.selection = cmdSelection(2);
    in.selection.fitMode = 3;
    EXPECT_FALSE(DesignCommandStateOf(ID_FIT_STRETCH, in).checked);
    // An id that is no designer command is not handled.
    EXPECT_FALSE(DesignCommandStateOf(57600, in).handled);
}
