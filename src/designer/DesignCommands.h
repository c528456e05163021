// The designer's commands: their ids, and their states (enabled, checked) as one pure function
// of what the designer knows at the moment: the design's traits, the selection, the insert
// tool, the clipboard, the undo ring and the view settings. The view and the frame answer the
// command routing from it, and tests read it without a window.
#pragma once

#include <vector>

namespace designer {

namespace designcmd {
enum : int {
    // The frame's.
    ID_DESIGN_NEW = 33605,
    ID_DESIGN_OPEN = 33606,
    ID_DESIGN_SAVE = 33607,
    ID_DESIGN_SAVE_AS = 33608,
    ID_DESIGN_VERSIONS_DIFFERENT = 33619,
    ID_DESIGN_VERSIONS_SAME = 33620,
    ID_DESIGN_VERSION_HORIZONTAL = 33621,
    ID_DESIGN_VERSION_VERTICAL = 33622,
    ID_DESIGN_PROPERTIES = 33623,
    ID_DESIGN_OPTIONS = 33645,
    // The view's.
    ID_EDIT_CLEAR = 57632,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_SELECT_ALL = 57642,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_TOOL_GRAPHIC = 33609,
    ID_TOOL_TEXT = 33610,
    ID_TOOL_BARCODE = 33611,
    ID_TOOL_HOLE = 33612,
    ID_TOOL_LABELED = 33613,
    ID_TOOL_CURVED_TEXT = 33652,
    ID_TOOL_FILL = 33653,
    ID_MOVE_TO_BOTTOM = 33614,
    ID_MOVE_TO_TOP = 33615,
    ID_MOVE_DOWN = 33616,
    ID_MOVE_UP = 33617,
    ID_FIT_FILL = 33628,
    ID_FIT_FIT = 33629,
    ID_FIT_STRETCH = 33630,
    ID_CUT_MARKS = 33631,
    ID_SET_MASK = 33633,
    ID_OBJECT_ATTRIBUTES = 33636,
    ID_SHOW_GRID = 33641,
    ID_SNAP_TO_GRID = 33642,
    ID_SHOW_RULERS = 33643,
    ID_SHOW_CUT_MARKS = 33644,
    ID_ALIGN_LEFT = 33664,
    ID_ALIGN_RIGHT = 33665,
    ID_ALIGN_TOP = 33666,
    ID_ALIGN_BOTTOM = 33667,
    ID_ALIGN_CENTER_V = 33668,
    ID_ALIGN_CENTER_H = 33669,
    ID_SAME_WIDTH = 33670,
    ID_SAME_HEIGHT = 33671,
    ID_SAME_SIZE = 33672,
    ID_SAME_ANGLE = 33673,
    ID_EFFECTS_SET = 34720,
    ID_EFFECTS_COPY = 34721,
    ID_EFFECTS_PASTE = 34722,
    // The text dialog's toolbar: its own commands, pictured like the bars'.
    ID_TEXT_ALIGN_LEFT = 33301,
    ID_TEXT_ALIGN_RIGHT = 33302,
    ID_TEXT_ALIGN_CENTRE = 33303,
    ID_TEXT_BOLD = 33304,
    ID_TEXT_ITALIC = 33305,
    ID_TEXT_UNDERLINE = 33306,
    ID_TEXT_FIT = 33312,
    ID_TEXT_WRAP = 33315,
    ID_TEXT_TOP = 33316,
    ID_TEXT_BOTTOM = 33317,
    ID_TEXT_MIDDLE = 33318,
};
} // namespace designcmd

// What a selected object is, tested in this order (a labeled image is also an image hole).
enum class DesignObjectKind { None, RasterGraphic, VectorGraphic, Text, CurvedText, Barcode, LabeledImage, Fill, ImageHole, Other };

struct DesignTraits {
    bool present = false;          // the view follows a design
    bool open = false;             // ... and its file is open (new or opened)
    bool acceptsEdits = false;
    bool forbidsBarcodes = false;
    bool holdsImageHoles = false;
    bool hasCutMarks = false;
    bool canHaveVersions = false;
    bool hasVersions = false;
    bool firstVersionShown = false;
    bool secondVersionShown = false;
    bool compositeShown = false;   // the canvas shows a composite
};

struct SelectionSummary {
    int count = 0;
    bool compositeSelected = false;   // the page is among the selected items
    bool deletable = false;           // the canvas may delete the selection
    // Of the single selected item (count 1).
    DesignObjectKind kind = DesignObjectKind::None;
    bool maskHolder = false;
    int fitMode = 0;                  // 1 fit, 2 fill, 3 stretch; 0 none
};

struct DesignEditState {
    int tool = 0;   // the armed insert tool (DesignInsertTool)
    int clipboardObjects = 0;
    bool canUndo = false;
    bool canRedo = false;
    bool showRulers = false;
    bool showCutMarks = false;
    bool showGrid = false;
    bool snapToGrid = false;
};

struct DesignCommandInputs {
    DesignTraits design;
    SelectionSummary selection;
    DesignEditState edit;
};

struct DesignCommandState {
    bool handled = false;   // false: the id is no designer command
    bool enabled = false;
    bool checked = false;
};

DesignCommandState DesignCommandStateOf(int id, const DesignCommandInputs& in);

// Every command the view handles, in the order of the designcmd list.
const std::vector<int>& DesignViewCommandIds();

// Which side handles a command: the frame (file, orientation, properties, options) or the view.
bool IsDesignFrameCommand(int id);

} // namespace designer
