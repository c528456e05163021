// The grid's in-place editors: short-lived widgets placed over a cell while it is edited. The grid
// fills a GridEditStart, asks CreateGridEditor for the editor its cell type wants and forgets it:
// an editor ends exactly once, when it loses the focus, reports its result to the grid through
// GridEditorHost::EditorEnded and then deletes itself (deleteLater). The grid never deletes one.
//
// Editors: CGridTextEdit (any text, integer or decimal characters, multi-line text with line
// breaks shown as pilcrows), CGridCurrencyEdit and CGridDateEdit (locale text of the value), all
// on QLineEdit; CGridListEdit, a pop-up CPickListCtl under the cell offering the column's pick
// list as texts (a text list) or as values (a value list).
#pragma once

#include "controls/grid/GridModel.h"

#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

// Keys that start or end an edit, with the values the grid's notifications carry.
enum GridEditKey : int {
    GEK_PROGRAM = 0,  // started by the program (EditFocusCell); as an ending key: the focus moved away
    GEK_MOUSE = 1,    // started by a click
    GEK_BACKSPACE = 8,
    GEK_TAB = 9,
    GEK_LINEFEED = 10, // Ctrl+Enter
    GEK_ENTER = 13,
    GEK_ESCAPE = 27,
    GEK_SPACE = 32,    // also F2
    GEK_PAGEUP = 33,
    GEK_PAGEDOWN = 34,
    GEK_END = 35,
    GEK_HOME = 36,
    GEK_LEFT = 37,
    GEK_UP = 38,
    GEK_RIGHT = 39,
    GEK_DOWN = 40,
    // A typed character started the edit: the character is GridEditStart::typedText.
    GEK_CHARACTER = 0x10000,
};

// The control id the grid gives its editor and the end-edit report carries.
constexpr int kGridEditorId = 8;

// Everything an editor needs from the edit start.
struct GridEditStart {
    QRect cellRect;                          // the edit rectangle, in the grid viewport's coordinates
    Qt::Alignment alignment = Qt::AlignLeft; // AlignRight, AlignHCenter or AlignLeft, from the cell format
    int row = -1;
    int col = -1;
    int startKey = GEK_PROGRAM;              // a GridEditKey
    QString typedText;                       // the typed character when startKey is GEK_CHARACTER
    int cellType = GCT_TEXT;
    int typeParam = 0;
    QString text;                            // the cell text, line breaks as carriage returns (GetItemText)
    com::Variant value;                      // the cell value
    GridPickList pickList;                   // the column's pick list
    bool ctrlHeld = false;                   // Ctrl was held when the edit started
    QFont font;                              // the grid font
};

// The end-edit report: the grid's item record of code -106. item.mask says what it carries
// (GVIF_TEXT, GVIF_VALUE, with GVIF_PARAM for the list editors), item.row and item.col are always
// filled and item.userValue holds the ending key (a GridEditKey, GEK_PROGRAM when the focus simply
// moved away). modifiers are the keyboard modifiers held with the ending key, so Shift+Tab moves back.
struct GridEditEnd {
    int code = GVN_ENDLABELEDIT;
    int controlId = kGridEditorId;
    GridItem item;
    Qt::KeyboardModifiers modifiers;
};

// What the grid offers its editor. The grid may start the next edit inside EditorEnded.
class GridEditorHost {
public:
    virtual ~GridEditorHost();
    // The widget the editors are children of and whose coordinates GridEditStart::cellRect uses
    // (the grid's viewport); its width bounds a growing text editor.
    virtual QWidget* EditorParent() = 0;
    // The widget that takes the focus when a key ends editing (the grid).
    virtual QWidget* EditorFocusTarget() { return EditorParent(); }
    // The report, sent exactly once per editor, before it deletes itself.
    virtual void EditorEnded(const GridEditEnd& report) = 0;
    // A rejected character or a text that is no value. Replaceable so tests and a silent grid can
    // take it; QApplication::beep() by default.
    virtual void EditorBeep();
};

// Creates and shows the editor the cell type asks for, focused, or nullptr when the cell type and
// starting key start none (a value list for a key other than a click or Space, check boxes,
// buttons and plus/minus cells, which the grid toggles itself). Types 0, 2, 3 and 4 with a
// non-empty pick list, a click or Space and Ctrl held open the text list instead.
QWidget* CreateGridEditor(GridEditorHost& host, const GridEditStart& start);
