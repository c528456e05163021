// GridModel: everything of the grid control that needs no window. It holds the table (row and
// column records, cells with their text, typed value, cell type, state flags and an index into a
// shared table of formats, colours, fonts and images), the fixed rows and columns, the new-entry
// row, the focus, both selection models as ranges (cell rectangles, and the row intervals of list
// mode, from which flag 0x02 is answered), sorting, and the geometry: row tops and column lefts
// as prefix sums, searched in O(log n) for the cell under a point, the top-left visible cell and
// the scroll position that shows a cell.
//
// The grid widget (on QAbstractScrollArea) derives from this class, or holds a class derived
// from it, and adds painting, scroll bars, keyboard and mouse input, the in-place editors, the
// title tip, the clipboard, drag and drop and printing. The grid's overridable operations that
// concern the model are the virtual functions below under the grid's own names (item text and
// value, cell creation and destruction, the per-row hook, the notification filter); the widget
// routes notifications to its owner in OnNotify and repaints in the Invalidate hooks.
#pragma once

#include "_common/include/CowPtr.h"
#include "controls/grid/GridSelection.h"
#include "platform/com/Variant.h"

#include <QFont>
#include <QHash>
#include <QPoint>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Notification codes sent to the grid's owner.
enum GridNotifyCode : int {
    GVN_LBUTTONDOWN = -2,
    GVN_DBLCLK = -3,
    GVN_SELCHANGING = -100,   // the focus is about to leave a cell
    GVN_SELCHANGED = -101,    // the focus has moved
    GVN_DELETEITEM = -103,    // a cell is destroyed
    GVN_BEGINLABELEDIT = -105,
    GVN_ENDLABELEDIT = -106,
    GVN_BEGINDRAG = -109,
    GVN_KEYDOWN = -120,
    GVN_ROWSELCHANGING = -123,
    GVN_ROWSELCHANGED = -124,
    GVN_SELECTIONCHANGED = -126,
    GVN_DELETEROW = -128,
    GVN_CELLDRAW = -129,
    GVN_SORTBEGIN = -130,
    GVN_SORTEND = -131,
};

// One notification: the cell (and second cell) fields, or for GVN_KEYDOWN the key and its flags.
struct GridNotify {
    int code = 0;
    int row = -1;
    int column = -1;
    int row2 = -1;
    int column2 = -1;
    int key = 0;
    std::uint32_t keyFlags = 0;
};

struct GridCellId {
    int row = -1;
    int col = -1;
    friend bool operator==(GridCellId a, GridCellId b) { return a.row == b.row && a.col == b.col; }
    friend bool operator!=(GridCellId a, GridCellId b) { return !(a == b); }
};

// Cell types: how value and text convert and how the cell is edited.
enum GridCellType : int {
    GCT_TEXT = 0,
    GCT_LIST = 1,     // value from the column's pick list
    GCT_STRING = 2,
    GCT_INTEGER = 3,
    GCT_DECIMAL = 4,  // type parameter: decimals
    GCT_DATE = 5,
    GCT_CURRENCY = 6,
    GCT_CHECK = 7,
    GCT_BUTTON = 8,
    GCT_PLUSMINUS = 9,
};

// Cell state flags.
enum GridCellState : int {
    GVIS_FOCUSED = 0x01,
    GVIS_SELECTED = 0x02,
    GVIS_DROPHILITED = 0x04,
    GVIS_READONLY = 0x08,
    GVIS_MODIFIED = 0x20,
    GVIS_NOHILITE = 0x40,
    GVIS_EDITONPRESS = 0x100,
};

// Item record masks.
enum GridItemMask : int {
    GVIF_TEXT = 0x0001,
    GVIF_VALUE = 0x0002,
    GVIF_TYPE = 0x0004,
    GVIF_IMAGE = 0x0008,
    GVIF_STATE = 0x0010,
    GVIF_BKCLR = 0x0020,
    GVIF_FGCLR = 0x0040,
    GVIF_FORMAT = 0x0080,
    GVIF_FONT = 0x0100,
    GVIF_ELLIPSIS = 0x0200,
    GVIF_PARAM = 0x1000,
    GVIF_VALUE2 = 0x2000,
};

constexpr QRgb kGridDefaultColour = 0xFF000000u;
constexpr int kGridDefaultFormat = 0x24; // vertically centred, single line
constexpr QChar kGridPilcrow = QChar(0x00B6);

// The exchange record of SetItem and GetItem, the column formats and the editors.
struct GridItem {
    int row = 0;
    int col = 0;
    QString text;
    bool textIsNull = true;
    com::Variant value;
    int type = 0;
    int typeParam = 0;
    int mask = 0;
    int state = 0;
    int format = 0;
    int ellipsis = 0;
    int image = 0;
    QRgb bkColour = 0;
    QRgb fgColour = 0;
    std::int32_t userValue = 0; // the editors put the key that ended editing here
    com::Variant secondValue;
    QFont font;
};

struct GridPickEntry {
    com::Variant value;
    QString text;
};
using GridPickList = SharedVector<GridPickEntry>;

// Column flags.
enum GridColumnFlag : int {
    GCF_NOSORT = 0x1,      // a heading click does not sort
    GCF_NOTIEBREAK = 0x2,  // skipped when ties are broken
};

// What a cell draws with; cells share equal styles through an index.
struct GridCellStyle {
    int format = kGridDefaultFormat;
    int ellipsis = 1;
    int image = -1;
    QRgb bkColour = kGridDefaultColour;
    QRgb fgColour = kGridDefaultColour;
    QFont font;
    friend bool operator==(const GridCellStyle& a, const GridCellStyle& b)
    {
        return a.format == b.format && a.ellipsis == b.ellipsis && a.image == b.image && a.bkColour == b.bkColour &&
               a.fgColour == b.fgColour && a.font == b.font;
    }
};
size_t qHash(const GridCellStyle& style, size_t seed = 0);

struct GridCellData {
    QString text;               // carriage returns stored as pilcrows

private:
    // Most cells hold text alone: the value, and the rare second value after it, are kept out
    // of line in one array; a grid of fifty thousand rows of three columns is that much less
    // memory to hold and to fault in when it is first filled.
    std::unique_ptr<com::Variant[]> m_values;

public:
    std::uint32_t style = 0;    // index into the style table
    std::int32_t userValue = 0;
    std::int32_t typeParam = 0;
    std::uint16_t state = 0;    // flags other than focus and selection, which are answered
    std::uint8_t type = 0;
    bool textIsNull : 1 = true;
    bool textPending : 1 = false; // the text comes from the grid's text supplier when first read

private:
    bool m_hasSecond : 1 = false; // m_values holds two

public:

    GridCellData() = default;
    GridCellData(GridCellData&&) noexcept = default;
    GridCellData& operator=(GridCellData&&) noexcept = default;

    const com::Variant& value() const { return m_values ? m_values[0] : emptyValue(); }
    void setValue(com::Variant value)
    {
        if (m_values)
            m_values[0] = std::move(value);
        else if (!value.isEmpty()) {
            m_values = std::make_unique<com::Variant[]>(1);
            m_values[0] = std::move(value);
        }
    }
    const com::Variant& secondValue() const { return m_hasSecond ? m_values[1] : emptyValue(); }
    void setSecondValue(com::Variant value)
    {
        if (!m_hasSecond) {
            auto both = std::make_unique<com::Variant[]>(2);
            if (m_values)
                both[0] = std::move(m_values[0]);
            m_values = std::move(both);
            m_hasSecond = true;
        }
        m_values[1] = std::move(value);
    }

private:
    static const com::Variant& emptyValue()
    {
        static const com::Variant empty;
        return empty;
    }
};
static_assert(sizeof(GridCellData) <= 48, "a grid of many rows holds many cells");

// The cells of a grid, row after row, in blocks of a fixed number of cells: a grid of tens of
// thousands of rows is made with a few hundred allocations, not one per row, each small enough
// to come from (and go back to) the heap's free memory.
class GridCellStore {
public:
    std::size_t size() const { return m_size; }
    GridCellData& operator[](std::size_t i) { return m_blocks[i / kBlockCells][i % kBlockCells]; }
    const GridCellData& operator[](std::size_t i) const { return m_blocks[i / kBlockCells][i % kBlockCells]; }
    // Fresh cells at the end, or the last ones gone.
    void resize(std::size_t size);
    // count fresh cells at at, the cells from there on moved up.
    void insert(std::size_t at, std::size_t count);
    // The cells from first to last (exclusive) gone, the ones after them moved down.
    void erase(std::size_t first, std::size_t last);
    void clear() { resize(0); }
    void swap(GridCellStore& other) noexcept
    {
        m_blocks.swap(other.m_blocks);
        std::swap(m_size, other.m_size);
    }

private:
    static constexpr std::size_t kBlockCells = 256;
    std::vector<std::unique_ptr<GridCellData[]>> m_blocks;
    std::size_t m_size = 0;
};

class GridModel {
public:
    GridModel();
    virtual ~GridModel();
    GridModel(const GridModel&) = delete;
    GridModel& operator=(const GridModel&) = delete;

    // Table size.
    bool SetRowCount(int rows);
    int GetRowCount(bool includeNewEntryRow = false) const;
    bool SetColumnCount(int columns);
    int GetColumnCount() const { return int(m_columns.size()); }
    bool SetFixedRowCount(int rows);
    int GetFixedRowCount() const { return m_fixedRows; }
    bool SetFixedColumnCount(int columns);
    int GetFixedColumnCount() const { return m_fixedColumns; }
    void SetNewEntryRow(bool on);
    // The new-entry row becomes a data row and a fresh, empty one is added below it (after the
    // user typed into it).
    void AcceptNewEntryRow();
    bool HasNewEntryRow() const { return m_newEntryRow; }
    // The last row a user edits as data: the last row without the new-entry row.
    int LastDataRow() const { return GetRowCount(false) - 1; }

    int InsertRow(const QString& text, int index = -1);
    bool DeleteRow(int row);
    void DeleteNonFixedRows();
    bool SwapRows(int row1, int row2);
    // Destroys every row with its notifications, as the window's teardown does.
    void DestroyAllRows();

    // Sizes and geometry. Tops and lefts count from row 0 / column 0, fixed ones included.
    void SetDefaultSizes(int rowHeight, int columnWidth);
    int GetDefaultRowHeight() const { return m_defaultRowHeight; }
    int GetDefaultColumnWidth() const { return m_defaultColumnWidth; }
    bool SetRowHeight(int row, int height);
    int GetRowHeight(int row) const;
    bool SetColumnWidth(int col, int width);
    int GetColumnWidth(int col) const;
    // The width proportional fitting starts from.
    bool SetColumnBaseWidth(int col, int width);
    int GetColumnBaseWidth(int col) const;
    std::int64_t GetRowTop(int row) const;     // row count gives the total height
    std::int64_t GetColumnLeft(int col) const; // column count gives the total width
    std::int64_t GetFixedRowHeight() const { return GetRowTop(m_fixedRows); }
    std::int64_t GetFixedColumnWidth() const { return GetColumnLeft(m_fixedColumns); }
    std::int64_t GetVirtualHeight() const { return GetRowTop(GetRowCount(true)); }
    std::int64_t GetVirtualWidth() const { return GetColumnLeft(GetColumnCount()); }
    // The row or column covering a table coordinate (never one of size 0), -1 outside.
    int RowAtY(std::int64_t y) const;
    int ColumnAtX(std::int64_t x) const;
    // The cell under a client point, fixed cells included, with the non-fixed area scrolled by
    // scroll (pixels); each index -1 where the point is beyond the cells.
    GridCellId CellFromPoint(QPoint point, QPoint scroll) const;
    // The first non-fixed row (column) whose top (left) is at or after the scroll position,
    // past rows of size 0, never beyond the last one.
    GridCellId TopLeftNonFixedCell(QPoint scroll) const;
    int TopNonFixedRow(std::int64_t scrollY) const;
    int LeftNonFixedColumn(std::int64_t scrollX) const;
    // The scroll position that shows a row (column) whole in a page of the given height (width)
    // of the non-fixed area, starting from position: unchanged when it is shown; aligned to a row.
    std::int64_t ScrollToShowRow(int row, std::int64_t pageHeight, std::int64_t position) const;
    std::int64_t ScrollToShowColumn(int col, std::int64_t pageWidth, std::int64_t position) const;
    std::int64_t VerticalScrollLimit(std::int64_t pageHeight) const;
    std::int64_t HorizontalScrollLimit(std::int64_t pageWidth) const;

    // Row and column records.
    bool SetRowData(int row, const com::Variant& data);
    bool SetRowData(int row, com::Variant&& data);
    com::Variant GetRowData(int row) const;
    bool SetColumnData(int col, const com::Variant& data);
    com::Variant GetColumnData(int col) const;
    bool SetColumnInfo(int col, const GridItem& format);
    const GridItem* GetColumnInfo(int col) const;
    int GetColumnType(int col) const;
    bool SetColumnPickList(int col, const GridPickList& list);
    GridPickList GetColumnPickList(int col) const;
    bool SetColumnFlags(int col, int flags);
    int GetColumnFlags(int col) const;

    // Grid settings the model acts on.
    void SetListMode(bool on) { m_listMode = on; }
    bool GetListMode() const { return m_listMode; }
    void SetSingleSelection(bool on) { m_singleSelection = on; }
    bool GetSingleSelection() const { return m_singleSelection; }
    void EnableSelection(bool on) { m_selectionEnabled = on; }
    bool IsSelectionEnabled() const { return m_selectionEnabled; }
    void SetEditable(bool on) { m_editingEnabled = on; }
    bool IsEditable() const { return m_editingEnabled; }
    bool SetRedraw(bool on);
    bool GetRedraw() const { return m_redraw; }
    // The grid font: the font of every cell; new cells take it too.
    void SetGridFont(const QFont& font);
    const QFont& GetGridFont() const { return m_gridFont; }

    // Cells.
    bool IsValid(int row, int col) const;
    bool IsCellEditable(int row, int col) const;
    bool SetItem(const GridItem& item);
    bool GetItem(GridItem& item, bool restoreLineBreaks = false);
    // Slots 48-52.
    virtual QString GetItemText(int row, int col) const;
    virtual com::Variant GetItemValue(int row, int col) const;
    // The text a text column sorts by: the cell text in upper case. An override must depend on the
    // cell's text alone (cells of equal text sort alike): a sort asks once per distinct text.
    virtual QString GetItemSortText(int row, int col) const;
    // False, with nothing changed, for a bad cell or a typed cell whose text is no value of its
    // type: a typo never wipes a value.
    virtual bool SetItemText(int row, int col, const QString& text);
    virtual bool SetItemValue(int row, int col, const com::Variant& value);
    // Texts made when first read: a pending cell takes its text from the supplier the first time
    // anything reads it (painting, sizing, the title tip, copying, sorting), so that a view of
    // many rows makes the texts of the rows it shows only. Setting a text ends the wait.
    using TextSupplier = std::function<QString(int row, int col)>;
    void SetTextSupplier(TextSupplier supplier) { m_textSupplier = std::move(supplier); }
    bool SetItemTextPending(int row, int col);
    bool IsItemTextPending(int row, int col) const;
    // The stored text, pilcrows as stored.
    QString GetStoredText(int row, int col) const;
    bool IsItemTextNull(int row, int col) const;

    bool SetItemType(int row, int col, int type, int typeParam = 0);
    int GetItemType(int row, int col) const;
    int GetItemTypeParam(int row, int col) const;
    bool SetItemImage(int row, int col, int image);
    int GetItemImage(int row, int col) const;
    bool SetItemFormat(int row, int col, int format);
    int GetItemFormat(int row, int col) const;
    bool SetItemEllipsis(int row, int col, int mode);
    int GetItemEllipsis(int row, int col) const;
    bool SetItemBkColour(int row, int col, QRgb colour);
    QRgb GetItemBkColour(int row, int col) const;
    bool SetItemFgColour(int row, int col, QRgb colour);
    QRgb GetItemFgColour(int row, int col) const;
    bool SetItemFont(int row, int col, const QFont& font);
    QFont GetItemFont(int row, int col) const;
    const GridCellStyle& GetItemStyle(int row, int col) const;
    bool SetItemState(int row, int col, int state);
    int GetItemState(int row, int col) const;
    bool SetItemReadOnly(int row, int col, bool readOnly);
    bool IsItemReadOnly(int row, int col) const;
    bool SetItemNoHighlight(int row, int col, bool on);
    bool SetItemUserValue(int row, int col, std::int32_t value);
    std::int32_t GetItemUserValue(int row, int col) const;
    void SetItemMark(bool modified, int row = -1, int col = -1);
    bool GetItemMark(int row = -1, int col = -1) const;
    std::size_t GetStyleCount() const { return m_styles.size(); }

    // Focus.
    GridCellId SetFocusCell(int row, int col);
    GridCellId GetFocusCell() const { return m_focus; }

    // Selection. The anchor is where a Shift selection starts.
    void SetSelectionAnchor(GridCellId cell) { m_anchor = cell; }
    GridCellId GetSelectionAnchor() const { return m_anchor; }
    bool SetSelectedRange(int minRow, int minCol, int maxRow, int maxCol);
    bool SelectRows(int firstRow, int lastRow);
    // Slot 59: every non-fixed cell; in list mode every row (without the new-entry row).
    virtual void SelectAll();
    void ClearSelection();
    // Ctrl extends: the current selection is kept while a range is added to it.
    void BeginExtendSelection();
    void EndExtendSelection();
    // Selection under a mouse mode: 1 all, 2 columns, 3 rows, 4 cells, from the anchor to the
    // cell; forceSingle selects one row alone in list mode.
    void SelectUnderMode(int mode, int row, int col, bool forceSingle = false);
    // List mode: a Ctrl+click on a selected row takes it out (-123, -124, -126).
    void DeselectRow(int row);
    bool IsCellSelected(int row, int col) const;
    bool IsRowSelected(int row) const { return m_selectedRows.contains(row); }
    int GetNextSelectedRow(int row) const { return m_selectedRows.nextAfter(row); }
    // The bounding range of the selected cells (list mode: the selected rows over the non-fixed
    // columns), invalid when nothing is selected.
    GridCellRange GetSelectedRange() const;
    std::int64_t GetSelectedCount() const;
    const CellRangeSet& SelectedCells() const { return m_selectedCells; }
    const RowIntervalSet& SelectedRows() const { return m_selectedRows; }

    // Sorting of the non-fixed rows (without the new-entry row) by a column.
    bool SortColumn(int col, bool ascending);
    int GetSortColumn() const { return m_sortColumn; }
    bool GetSortAscending() const { return m_sortAscending; }

protected:
    // Slot 85: fills a new cell (defaults, the format of the cell above, the grid font, then the
    // column format).
    virtual void CreateCell(int row, int col, GridCellData& cell);
    // Slot 86: -103, then EmptyCell.
    virtual void DestroyCell(int row, int col);
    // Slot 87: clears the state flags (so the selection follows) and the text.
    virtual void EmptyCell(int row, int col);
    // Slot 88: called before a row's cells are destroyed.
    virtual void BeforeRowDestroyed(int row);
    // Slot 89: whether a notification is sent.
    virtual bool NotifyFilter(const GridNotify& notify);
    // Delivers a notification that passed the filter (the widget sends it to its owner).
    virtual void OnNotify(const GridNotify& notify);
    // Slot 71: ends an edit in progress; the model calls it before rows go.
    virtual void EndEditing() {}
    // Repaint hooks, called only while redraw is on.
    virtual void InvalidateCell(int row, int col);
    virtual void InvalidateRange(const GridCellRange& range);
    virtual void LayoutChanged() {}

    void Notify(int code, int row = -1, int col = -1, int row2 = -1, int col2 = -1);
    GridCellData* cellAt(int row, int col);
    const GridCellData* cellAt(int row, int col) const;
    // cellAt, with a pending text made first: every reader of a cell's text goes through it.
    const GridCellData* textCellAt(int row, int col) const;

private:
    // A row's data is most often a text (an id the owner looks its row up by): such a row holds
    // the text alone, 40 bytes a row where a whole variant made it 88, and any other value out
    // of line.
    class RowRecord {
        QString m_text;
        std::unique_ptr<com::Variant> m_other;

    public:
        int height = 0;

        RowRecord() = default;
        RowRecord(const RowRecord& other)
            : m_text(other.m_text), m_other(other.m_other ? std::make_unique<com::Variant>(*other.m_other) : nullptr),
              height(other.height), m_textData(other.m_textData)
        {
        }
        RowRecord(RowRecord&&) noexcept = default;
        RowRecord& operator=(const RowRecord& other)
        {
            if (this != &other)
                *this = RowRecord(other);
            return *this;
        }
        RowRecord& operator=(RowRecord&&) noexcept = default;

        com::Variant data() const;
        void setData(com::Variant&& data);

    private:
        bool m_textData = false; // the data is a text: m_text (null: a null text)
    };
    static_assert(sizeof(RowRecord) <= 40, "a grid of many rows holds many row records");
    struct ColumnRecord {
        int width = 0;
        int baseWidth = 0;
        com::Variant data;
        std::unique_ptr<GridItem> format;
        GridPickList pickList;
        int flags = 0;
    };
    struct SortKey;

    std::uint32_t internStyle(const GridCellStyle& style);
    template <class Change>
    bool changeStyle(int row, int col, Change change);
    void destroyRowCells(int row);
    void afterRowsChanged();
    void redrawCell(int row, int col);
    void redrawRange(const GridCellRange& range);
    void redrawLayout();
    void insertRowsBefore(int index, int count);
    void eraseRowCells(int first, int last);
    std::size_t cellIndex(int row, int col) const { return std::size_t(row) * m_columns.size() + std::size_t(col); }
    void ensureRowTops() const;
    void ensureColumnLefts() const;
    QString textFromValue(int col, int type, int typeParam, const com::Variant& value, bool* ok) const;
    bool valueFromText(int type, const QString& text, com::Variant* value) const;
    void applySelectionChange(const CellRangeSet& before, const RowIntervalSet& rowsBefore);
    void selectRowsNotified(int anchorRow, int row, bool single);
    SortKey sortKey(int row, int col, int type) const;
    int compareKeys(const SortKey& a, const SortKey& b) const;
    static void rankTextKeys(std::vector<SortKey>& keys);
    void textSortKeys(int first, int col, std::vector<SortKey>& keys) const;

    GridCellStore m_cells; // a row as long as the column count

    std::vector<RowRecord> m_rows;
    std::vector<ColumnRecord> m_columns;
    mutable std::vector<std::int64_t> m_rowTops;
    mutable std::vector<std::int64_t> m_columnLefts;
    mutable bool m_rowTopsDirty = true;
    mutable bool m_columnLeftsDirty = true;

    std::vector<GridCellStyle> m_styles;
    QHash<GridCellStyle, std::uint32_t> m_styleIndex;
    QFont m_gridFont;
    TextSupplier m_textSupplier;

    int m_fixedRows = 0;
    int m_fixedColumns = 0;
    int m_defaultRowHeight = 20;
    int m_defaultColumnWidth = 80;
    bool m_newEntryRow = false;
    bool m_listMode = false;
    bool m_singleSelection = false;
    bool m_selectionEnabled = true;
    bool m_editingEnabled = true;
    bool m_redraw = true;
    bool m_modified = false;

    GridCellId m_focus;
    GridCellId m_anchor;
    CellRangeSet m_selectedCells;
    CellRangeSet m_previousCells;
    RowIntervalSet m_selectedRows;
    RowIntervalSet m_previousRows;

    int m_sortColumn = -1;
    bool m_sortAscending = true;
};
