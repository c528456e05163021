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

#include "controls/PickListCtl.h"

#include <QFont>
#include <QLineEdit>
#include <QRect>
#include <QString>

class QFocusEvent;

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

// Ends the edit of an editor CreateGridEditor made as if the focus had moved away (ending key 0,
// the edited result committed): the grid's EndEditing, and its teardown before the host goes.
// False when the widget is no grid editor or has ended already.
bool EndGridEditor(QWidget* editor);

// Whether the grid model takes text as the text of a cell of the type (an integer, decimal, date or
// currency that parses, an empty text, any text of the untyped cells): the editors and a paste ask
// it first, so a text that is no value beeps or is skipped instead of reaching the cell.
bool GridTextIsValueOf(int cellType, const QString& text);

// Where a list editor of the size opens for the cell (both in screen pixels) on a screen whose
// usable area is `screen`: under the cell when it fits there, else above it when it fits there,
// else on the side with more room, cut to that room; moved left as far as needed to stay on the
// screen. An empty screen area leaves it under the cell.
QRect GridListPopupRect(const QRect& cell, const QSize& size, const QRect& screen);

// What every editor shares: the start, the ending key, the arrows-leave flag and the single end.
class GridEditorCore {
public:
    virtual ~GridEditorCore();
    bool HasEnded() const { return m_ended; }
    // Ends with the focus moving away (ending key 0), the result committed.
    void EndNow();

protected:
    GridEditorCore(QWidget& widget, GridEditorHost& host, const GridEditStart& start);
    // Fills the report's mask, text and value; row, column and ending key are filled already.
    virtual void FillReport(GridItem& item) = 0;
    // A key ends editing: the focus goes to the grid, whose focus change ends the edit.
    void LeaveWithKey(int key, Qt::KeyboardModifiers modifiers);
    // Builds and sends the report, hides the editor and deletes it later; only the first call acts.
    void Finish();
    // True when the focus left for a click on the grid, which ends the edit after reporting the
    // press; the end is then due later.
    bool DeferToHostPress(const QFocusEvent* event);

    QWidget& m_widget;
    GridEditorHost& m_host;
    GridEditStart m_start;
    int m_endingKey = GEK_PROGRAM;
    Qt::KeyboardModifiers m_endingModifiers;
    bool m_arrowsLeave = true; // Left and Right end editing until the user moves the caret
    bool m_ended = false;
};

// The one-line editors: the grid's keys, the starting key, the end on focus loss.
class CGridLineEdit : public QLineEdit, public GridEditorCore {
    Q_OBJECT
public:
    CGridLineEdit(GridEditorHost& host, const GridEditStart& start);

    // Shows the editor over the cell with the initial text, focused, the caret placed by the
    // starting key (a typed character goes through TakeCharacter).
    void Open(const QString& initialText);
    const QString& InitialText() const { return m_initialText; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // A typed character (code 32 or more): inserted, or refused with a beep. True when inserted.
    virtual bool TakeCharacter(const QString& character);
    // Multi-line text: Enter with Shift or on the keypad inserts a line break.
    virtual bool TakesLineBreaks() const { return false; }
    // After a character reached the text.
    virtual void AfterCharacter() {}
    // The report of a text: the cell's type with it, never a null text.
    void FillTextReport(GridItem& item, const QString& text) const;

    QString m_initialText;
};

// Text, integer or decimal text, or multi-line text with line breaks shown as pilcrows.
class CGridTextEdit : public CGridLineEdit {
    Q_OBJECT
public:
    enum Filter { AnyText = 0, Integer = 1, Decimal = 2 };
    CGridTextEdit(GridEditorHost& host, const GridEditStart& start, Filter filter, bool lineBreaks);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool TakeCharacter(const QString& character) override;
    bool TakesLineBreaks() const override { return m_lineBreaks; }
    void AfterCharacter() override;
    void FillReport(GridItem& item) override;

private:
    void Grow();

    Filter m_filter;
    bool m_lineBreaks;
    bool m_lineBreakPending = false;
};

// A currency amount in the locale's format.
class CGridCurrencyEdit : public CGridLineEdit {
    Q_OBJECT
public:
    CGridCurrencyEdit(GridEditorHost& host, const GridEditStart& start);

protected:
    void FillReport(GridItem& item) override;
};

// A date in the locale's short-date format.
class CGridDateEdit : public CGridLineEdit {
    Q_OBJECT
public:
    CGridDateEdit(GridEditorHost& host, const GridEditStart& start);

protected:
    void FillReport(GridItem& item) override;
};

// The column's pick list in a pop-up under the cell: its texts (a text list, reporting the chosen
// text) or its values (a value list, reporting the chosen value).
class CGridListEdit : public CPickListCtl, public GridEditorCore {
    Q_OBJECT
public:
    enum ListKind { TextList = 0, ValueList = 1 };
    CGridListEdit(GridEditorHost& host, const GridEditStart& start, ListKind kind);

    // Fills the list, places it under the cell, shows it and takes the focus.
    void Open();
    // The item that matched the cell at the start; -1 when none did.
    int InitialIndex() const { return m_initialIndex; }

    void ItemClicked(int index) override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void FillReport(GridItem& item) override;

private:
    ListKind m_kind;
    int m_initialIndex = -1;
    bool m_escaped = false;
};
