// CGridCtrl: the spreadsheet-like grid every list of the application shows. A widget of its own
// on QAbstractScrollArea over GridModel (which holds the table, the selections, sorting and the
// geometry): this class paints the visible cells, scrolls, takes keys and the mouse, runs the edit
// protocol with the in-place editors, offers the clipboard and drag-and-drop events, prints onto
// any QPagedPaintDevice and shows the title tip. Its overridable operations keep the grid's own
// names; each notification is one synchronous signal, asked of NotifyFilter first.
#pragma once

#include "controls/grid/GridClipboard.h"
#include "controls/grid/GridEditors.h"
#include "controls/grid/GridModel.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class CGridTitleTip;
class QMimeData;
class QPagedPaintDevice;
class QPainter;

// What the grid answers the shell's key hook (the flags of a dialog's key query).
enum GridDialogCode : int {
    GDLGC_WANTARROWS = 0x0001,
    GDLGC_WANTTAB = 0x0002,
    GDLGC_WANTCHARS = 0x0080,
};

// The grid's mouse operations.
enum GridMouseMode : int {
    GMM_NONE = 0,
    GMM_SELECT_ALL = 1,
    GMM_SELECT_COLUMNS = 2,
    GMM_SELECT_ROWS = 3,
    GMM_SELECT_CELLS = 4,
    GMM_OVER_ROW_DIVIDER = 6,
    GMM_SIZING_ROW = 7,
    GMM_OVER_COLUMN_DIVIDER = 8,
    GMM_SIZING_COLUMN = 9,
    GMM_PREPARE_EDIT = 10,
    GMM_PREPARE_DRAG = 11,
    GMM_DROPPING = 12,
};

// A print run: the pages and the layout computed by OnBeginPrinting, in the grid's logical units
// (its own pixels), mapped onto the device's page by the painter's window and viewport.
struct GridPrintInfo {
    int currentPage = 1;
    int lastPage = 0;
    int charWidth = 0;       // average character width of the print font
    int charHeight = 0;
    int usableHeight = 0;    // room for rows on a page
    int pageWidth = 0;       // logical page
    int pageHeight = 0;
    QRect printable;         // the device's page, in device pixels
    std::vector<int> pageFirstRows;
};

class CGridCtrl : public QAbstractScrollArea, public GridModel, private GridEditorHost {
    Q_OBJECT
public:
    explicit CGridCtrl(QWidget* parent = nullptr);
    ~CGridCtrl() override;

    // The window the notifications are meant for: the owner when set, else the parent. Its
    // connection to `notified` does the receiving; the owner is only tracked so that the
    // teardown's row notifications never reach one that is going away.
    void SetOwner(QObject* owner);
    QObject* GetOwner() const;
    void SetControlId(int id) { m_controlId = id; }
    int GetControlId() const { return m_controlId; }

    // Settings.
    void SetGridLines(int lines);
    int GetGridLines() const { return m_gridLines; }
    void SetDragAndDrop(bool on) { m_dragAndDrop = on; }
    bool GetDragAndDrop() const { return m_dragAndDrop; }
    void SetHeadingClicks(bool on) { m_headingClicks = on; }
    void SetWantsTab(bool on) { m_wantsTab = on; }
    void SetDoubleBuffering(bool on) { m_doubleBuffering = on; }
    void EnableTitleTips(bool on);
    bool GetTitleTips() const { return m_titleTips; }
    void SetTypingEdits(bool on) { m_typingEdits = on; }
    void SetEditOnClick(bool on) { m_editOnClick = on; }
    void SetHideFocusFrame(bool on);
    void SetHideSelection(bool on);
    void SetRowResize(bool on) { m_rowResize = on; }
    void SetColumnResize(bool on) { m_columnResize = on; }
    // Lines per wheel notch; a negative count scrolls a page per notch.
    void SetWheelScrollLines(int lines) { m_wheelLines = lines; }
    void SetImageList(const QList<QPixmap>& images);
    // The colours of the table, from the palette unless set.
    void RefreshColours();

    // Layout (column fit, automatic sizes).
    bool SetFillColumn(int col);
    void ExpandColumnsToFit();
    void AutoSizeColumn(int col, int minimumWidth = 0);
    void AutoSizeRow(int row, int minimumHeight = 0);
    int GetColumnFitMode() const { return m_fitMode; }
    void ApplyColumnFit();
    void SetFont(const QFont& font);

    // Geometry in viewport coordinates.
    QRect CellRect(int row, int col) const;
    GridCellId CellAtPoint(QPoint point) const;
    bool IsCellVisible(int row, int col) const;
    void EnsureVisible(int row, int col);
    QPoint ScrollPosition() const;

    // Focus and editing.
    void SetFocusRow(int row, bool forceSingle = false);
    bool EditFocusCell();
    int dialogCode(Qt::KeyboardModifiers modifiers) const;
    int GetMouseMode() const { return m_mouseMode; }
    void RedrawCell(int row, int col);

    // Slot 53 and the clipboard (slots 54-58).
    virtual void ClearSelectedCells();
    virtual QMimeData* CopyToDataSource();
    virtual bool PasteFromDataObject(int row, int col, const QMimeData* data);
    virtual void OnEditCut();
    virtual void OnEditCopy();
    virtual void OnEditPaste();

    // Printing (slots 60-62, 72-74). The owner opens the painter on its device and calls these;
    // PrintTo does the whole run.
    virtual void OnBeginPrinting(QPainter& painter, GridPrintInfo& info);
    virtual void OnPrint(QPainter& painter, GridPrintInfo& info);
    virtual void OnEndPrinting(QPainter& painter, GridPrintInfo& info);
    virtual void PrintColumnHeadings(QPainter& painter, GridPrintInfo& info);
    virtual void PrintHeader(QPainter& painter, GridPrintInfo& info);
    virtual void PrintFooter(QPainter& painter, GridPrintInfo& info);
    bool PrintTo(QPagedPaintDevice& device);

    // Editing state (slots 70, 71).
    virtual bool IsEditing() const;
    void EndEditing() override;

    // Slot 75: the cell as DrawCell paints it, for a drag's picture; null when it has no area.
    virtual QPixmap CreateDragImage(int row, int col);
    // Heading clicks (slots 76, 77).
    virtual void OnFixedColumnClick(int row, int col);
    virtual void OnFixedRowClick(int row, int col);
    // Slot 78: the room the cell's content needs.
    virtual QSize GetCellExtent(int row, int col);
    // Slots 79, 80: store an editor's result when it differs; true when it did.
    virtual bool CommitEditValue(int row, int col, const com::Variant& value);
    virtual bool CommitEditText(int row, int col, const QString& text);
    // Slot 81: starts editing a cell with a starting key (a GridEditKey; GEK_CHARACTER with the
    // typed text).
    virtual void OnEditCell(int row, int col, int startKey, const QString& typed = {});
    // The editor's end-of-edit report (text, value, ending key in userValue).
    void OnEndEdit(const GridItem& result, Qt::KeyboardModifiers modifiers = {});
    // The beep of a rejected key or text; QApplication::beep() unless replaced.
    void SetBeepHook(std::function<void()> beep) { m_beep = std::move(beep); }
    QWidget* Editor() const { return m_editor; }

    // Drawing (slots 82-84).
    virtual void OnDraw(QPainter& painter, const QRect& clip);
    virtual bool DrawFixedCell(QPainter& painter, int row, int col, QRect rect, bool eraseBackground = true);
    virtual bool DrawCell(QPainter& painter, int row, int col, QRect rect, bool eraseBackground = true);
    bool DrawCellContents(QPainter& painter, int row, int col, QRect rect, bool eraseBackground = true);

    // Drag and drop onto the grid, called from the widget's drag events.
    Qt::DropAction OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point);
    Qt::DropAction OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, QPoint point);
    void OnDragLeave();
    bool OnDrop(const QMimeData* data, Qt::DropAction action, QPoint point);
    GridCellId GetDropCell() const { return m_drops.DropPosition(); }

    // Table colours (the palette's; disabled ones while the widget is disabled).
    struct Colours {
        QColor text, background, disabledText, disabledBackground, fixedText, fixedBackground, empty, lines,
            highlight, highlightText, light, dark;
    };
    const Colours& GetColours() const { return m_colours; }

    CGridTitleTip* TitleTip() const;

Q_SIGNALS:
    // Every notification that passed NotifyFilter, delivered at once.
    void notified(const GridNotify& notify);
    // After a left-button release whose press was on a cell (queued, as a posted command).
    void clicked(int controlId);
    // A button cell (type 8) was drawn: the owner draws the button over it (not filtered).
    void cellDraw(QPainter* painter, int row, int col, QRect rect);

protected:
    void OnNotify(const GridNotify& notify) override;
    void InvalidateCell(int row, int col) override;
    void InvalidateRange(const GridCellRange& range) override;
    void LayoutChanged() override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Creates the in-place editor for the cell (the editors' factory); null when there is none.
    virtual QWidget* CreateEditor(const GridEditStart& start);

private:
    QWidget* EditorParent() override;
    QWidget* EditorFocusTarget() override;
    void EditorEnded(const GridEditEnd& report) override;
    void EditorBeep() override;
    GridCellId dropCellAt(QPoint point) const;
    void repaintDropChanges();
    void afterPaste(const GridPasteResult& result);
    GridPasteNotify pasteNotify();
    void updateScrollBars();
    void onScrollAction(Qt::Orientation orientation, int action);
    int lineStep(Qt::Orientation orientation, bool forward) const;
    // `selects` false: the key moves the focus cell alone.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, bool selects = true);
    // A list's own keys: rows by the arrows, Home and End, Space and Ctrl+Space on the focus row.
    bool handleListKey(int key, Qt::KeyboardModifiers modifiers);
    GridCellId keyTarget(int key, Qt::KeyboardModifiers modifiers, GridCellId from, bool* scrolled);
    void moveFocusByKey(GridCellId target, int key, Qt::KeyboardModifiers modifiers, bool selects);
    // A list without a focus row takes the first selected row, else the first; true when it did.
    bool adoptListFocusRow();
    // Where a list's focus row shows its frame, in viewport coordinates; empty when nowhere.
    QRect listFocusRect(int focusRow) const;
    // Repaints the focus frame's place on the row (the focus row when none is given).
    void redrawListFocusRow(int row = -1);
    bool tabTargetExists(bool next) const;
    int firstNonFixedColumn() const { return GetFixedColumnCount(); }
    void selectUnderMouseMode(GridCellId cell);
    void focusOnCell(GridCellId cell);
    void askForDrag();
    bool onRowDivider(QPoint point) const;
    bool onColumnDivider(QPoint point) const;
    // The pointer's mode and cursor over the dividers, with no button held.
    void trackDividers(QPoint point);
    void drawSizingLine(QPoint point);
    void showTitleTip(QPoint point);
    void hideTitleTip();
    QRect textRect(int row, int col, QRect cellRect) const;
    void drawBox(QPainter& painter, int type, bool value, QRect rect, bool enabled, int* textLeft) const;
    void drawText(QPainter& painter, const QString& text, QRect rect, int format, int ellipsis, bool multiLine) const;
    void beginEditNotify(int row, int col);
    bool ownerAlive() const;
    void fillPrintPages(GridPrintInfo& info) const;
    QFont printFont() const;

    QPointer<QObject> m_owner;
    bool m_ownerSet = false;
    int m_controlId = 0;
    int m_gridLines = 3;
    bool m_dragAndDrop = false;
    bool m_headingClicks = true;
    bool m_wantsTab = true;
    bool m_doubleBuffering = true;
    bool m_titleTips = true;
    bool m_typingEdits = true;
    bool m_editOnClick = false;
    bool m_hideFocusFrame = false;
    bool m_hideSelection = false;
    bool m_rowResize = false;
    bool m_columnResize = false;
    bool m_printing = false;
    bool m_tearingDown = false;
    bool m_sizeGuard = false;
    int m_fitMode = 0;
    int m_fillColumn = -1;
    int m_margin = 0;
    int m_wheelLines = 3;
    int m_wheelRemainder = 0;
    QList<QPixmap> m_images;
    Colours m_colours;

    int m_mouseMode = GMM_NONE;
    QPoint m_pressPoint;
    QPoint m_lastPoint;
    GridCellId m_clickedCell;
    int m_sizingIndex = -1;
    QRect m_sizingLine;
    bool m_editJustEnded = false;
    bool m_hadFocusAtPress = false;
    QBasicTimer m_selectTimer;
    GridDropTracker m_drops{*this};
    std::function<void()> m_beep;
    QPointer<QWidget> m_editor;
    GridCellId m_editCell;
    std::unique_ptr<CGridTitleTip> m_titleTip;
    QFont m_printFont;
};
