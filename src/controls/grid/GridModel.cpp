/*
 * Holds a grid's data apart from its drawing: a row-major store of cells, the row and column
 * records, the focus and anchor cells, the selection, the geometry and the sort. Cells carry an
 * index into a shared table of styles, so changing a cell's look means finding or adding a style
 * and storing its index. Whatever adds, removes or moves rows must keep five things in step: the
 * cells, the row records, the focus and anchor, the current and saved selections, and the dirty
 * flags of the cached offsets. Changes reach the outside through Notify and the Invalidate and
 * LayoutChanged hooks, which stay quiet while redraw is off.
 */
#include "controls/grid/GridModel.h"

#include "controls/LocaleText.h"

#include <QHashFunctions>
#include <QTime>

#include <algorithm>
#include <climits>
#include <numeric>

// Key hash for m_styleIndex. Two styles that compare equal must hash equal, so a field mixed in
// here has to count in the equality of GridCellStyle as well, or internStyle would store the same
// style twice.
size_t qHash(const GridCellStyle& style, size_t seed)
{
    return qHashMulti(seed, style.format, style.ellipsis, style.image, style.bkColour, style.fgColour, style.font);
}

namespace {

// A carriage return becomes a pilcrow, one character for one, so the length stays the same; a line
// feed is left as it is. Text without a carriage return comes back as the same shared string.
QString storedFromText(const QString& text)
{
    if (!text.contains(u'\r'))
        return text;
    return QString(text).replace(u'\r', kGridPilcrow);
}

QString textFromStored(const QString& stored)
{
    if (!stored.contains(kGridPilcrow))
        return stored;
    return QString(stored).replace(kGridPilcrow, u'\r');
}

// A sign and decimal digits only, within the 32-bit range.
int plainInteger(const QString& text, bool* ok)
{
    *ok = false;
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+'))
        ++i;
    // Refuses an empty text, a lone sign and more than ten digits, leading zeros included. With
    // ten digits at most the sum stays below 10,000,000,000, so the 64-bit value cannot overflow
    // in the loop and one range check at the end is enough.
    if (i == text.size() || text.size() - i > 10)
        return 0;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c - u'0');
    }
    // The sign is applied in 64 bits before the range check: "-2147483648" is valid, while its
    // digits alone are one past INT_MAX.
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return 0;
    *ok = true;
    return int(value);
}

// Tells the types whose value is parsed from the text and turned back into it. The test is a
// range, so the types from GCT_STRING to GCT_CURRENCY must stay next to each other, and a type
// added between them counts as typed and needs its case in valueTypeOf, valueFromText and
// textFromValue.
bool isTypedCell(int type)
{
    return type >= GCT_STRING && type <= GCT_CURRENCY;
}

// The variant type in which a typed cell keeps its value. SetItemValue converts to it, and
// textFromValue reads the converted value through the accessor of that same type, so the two
// switches have to agree.
com::VARTYPE valueTypeOf(int type)
{
    switch (type) {
    case GCT_STRING: return com::VT_BSTR;
    case GCT_INTEGER: return com::VT_I4;
    case GCT_DECIMAL: return com::VT_R8;
    case GCT_DATE: return com::VT_DATE;
    case GCT_CURRENCY: return com::VT_CY;
    default: return com::VT_EMPTY;
    }
}

} // namespace

// A sort key, parsed once per row: kind 0 is an empty value (before any other), 1 a text,
// 2 an integer, 3 a real; kind -1 never compares (buttons, plus/minus boxes).
struct GridModel::SortKey {
    int kind = 0;
    QString text;
    std::int64_t integer = 0;
    double real = 0.0;
};

GridModel::GridModel()
{
    // Style 0 is the default style. CreateCell gives index 0 without a lookup and GetItemStyle
    // falls back on it for a cell outside the grid, so it has to be the first entry before any
    // cell is made.
    m_styles.push_back(GridCellStyle{kGridDefaultFormat, 1, -1, kGridDefaultColour, kGridDefaultColour, m_gridFont});
    m_styleIndex.insert(m_styles.front(), 0);
}

GridModel::~GridModel() = default;

// ---- notifications and repaint hooks ----------------------------------------------------

void GridModel::Notify(int code, int row, int col, int row2, int col2)
{
    GridNotify notify;
    notify.code = code;
    notify.row = row;
    notify.column = col;
    notify.row2 = row2;
    notify.column2 = col2;
    if (NotifyFilter(notify))
        OnNotify(notify);
}

bool GridModel::NotifyFilter(const GridNotify&)
{
    return true;
}

void GridModel::OnNotify(const GridNotify&) {}
void GridModel::InvalidateCell(int, int) {}
void GridModel::InvalidateRange(const GridCellRange&) {}
void GridModel::BeforeRowDestroyed(int) {}

// A repaint asked for while redraw is off is dropped, not queued. SetRedraw makes up for the lost
// ones with a single LayoutChanged when redraw comes back on.
void GridModel::redrawCell(int row, int col)
{
    if (m_redraw)
        InvalidateCell(row, col);
}

void GridModel::redrawRange(const GridCellRange& range)
{
    if (m_redraw && range.isValid())
        InvalidateRange(range);
}

void GridModel::redrawLayout()
{
    if (m_redraw)
        LayoutChanged();
}

// Returns the former setting so that callers can nest: each one switches redraw off, does its work
// and puts back what it found. LayoutChanged is called just on the change from off to on, so an
// inner caller that restores "off" causes no repaint.
bool GridModel::SetRedraw(bool on)
{
    const bool previous = m_redraw;
    m_redraw = on;
    if (on && !previous)
        LayoutChanged();
    return previous;
}

// ---- cell store -------------------------------------------------------------------------

void GridCellStore::resize(std::size_t size)
{
    if (size < m_size) {
        // The cells that go are made fresh in their blocks, which a later growth hands out again;
        // whole blocks past the end are freed.
        const std::size_t blocks = (size + kBlockCells - 1) / kBlockCells;
        // With blocks of 4 cells, for example, going from 10 cells to 5 keeps two blocks, resets
        // cells 5, 6 and 7 and frees the third block. Without the reset, old texts and values
        // would show up again in cells handed out later.
        for (std::size_t i = size; i < std::min(m_size, blocks * kBlockCells); ++i)
            (*this)[i] = GridCellData();
        m_blocks.resize(blocks);
    } else {
        const std::size_t blocks = (size + kBlockCells - 1) / kBlockCells;
        // Reserving exactly the number needed would reallocate the block table at each growth; at
        // least doubling the capacity keeps appending cheap. Just the pointers move then, not the
        // cells.
        if (m_blocks.capacity() < blocks)
            m_blocks.reserve(std::max(blocks, m_blocks.capacity() * 2));
        // Each cell made by its constructor alone: every member has its initial value there, and
        // the block is not cleared first.
        while (m_blocks.size() < blocks)
            m_blocks.push_back(std::make_unique_for_overwrite<GridCellData[]>(kBlockCells));
    }
    m_size = size;
}

// Opens a gap of count initial cells at index at. The cells behind it move towards the end, so a
// pointer or reference to one of them no longer names the same cell afterwards.
void GridCellStore::insert(std::size_t at, std::size_t count)
{
    const std::size_t held = m_size;
    resize(held + count);
    // Runs from the last cell down because source and target may overlap; going upwards would
    // overwrite cells not yet moved. The test comes before the decrement, so the loop also ends
    // properly when at is 0.
    for (std::size_t i = held; i-- > at;)
        (*this)[i + count] = std::move((*this)[i]);
    // Just the part of the gap that held cells before needs a reset, since the rest is fresh from
    // resize. With 5 cells held and 4 inserted at 3, cells 3 and 4 are reset, while 5 and 6 are
    // new.
    for (std::size_t i = at; i < std::min(at + count, held); ++i)
        (*this)[i] = GridCellData();
}

// Closes the gap from first to last (exclusive) by moving the later cells down in ascending order,
// which is what an overlap in this direction needs. The moved-from cells at the end are then reset
// or freed by resize.
void GridCellStore::erase(std::size_t first, std::size_t last)
{
    const std::size_t count = last - first;
    for (std::size_t i = last; i < m_size; ++i)
        (*this)[i - count] = std::move((*this)[i]);
    resize(m_size - count);
}

// ---- cells ------------------------------------------------------------------------------

bool GridModel::IsValid(int row, int col) const
{
    return row >= 0 && col >= 0 && row < int(m_rows.size()) && col < int(m_columns.size());
}

// Null for a position outside the grid, which is how the setters and getters below detect one. The
// pointer is good until rows or columns are added, removed or moved.
GridCellData* GridModel::cellAt(int row, int col)
{
    return IsValid(row, col) ? &m_cells[cellIndex(row, col)] : nullptr;
}

const GridCellData* GridModel::cellAt(int row, int col) const
{
    return IsValid(row, col) ? &m_cells[cellIndex(row, col)] : nullptr;
}

// The reader to use wherever the text of a cell matters. It asks m_textSupplier for a pending text
// on the first read and stores the answer, so later reads find a normal cell; cellAt alone would
// show a pending cell as empty.
const GridCellData* GridModel::textCellAt(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    if (!cell || !cell->textPending)
        return cell;
    // Reading a pending text makes it: the model is never a const object, only its readers are.
    GridCellData& made = const_cast<GridCellData&>(*cell);
    made.textPending = false; // a supplier that throws leaves the text empty, not pending forever
    // Since the flag is already cleared, a supplier that reads this same cell gets the empty text
    // instead of calling itself again. It must not add or remove rows or columns, as the cell is
    // still written through a reference after the call. With no supplier the text becomes null.
    const QString text = m_textSupplier ? m_textSupplier(row, col) : QString();
    made.text = storedFromText(text);
    made.textIsNull = text.isNull();
    return cell;
}

// Throws the stored text away and leaves the new one to be fetched on the next read through
// textCellAt. The cell's value, type and style stay as they are. SetItemText, SetItemValue on a
// list or typed cell, and SetItem with GVIF_TEXT cancel the wait by storing a text themselves.
bool GridModel::SetItemTextPending(int row, int col)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return false;
    cell->text.clear();
    cell->textIsNull = true;
    cell->textPending = true;
    redrawCell(row, col);
    return true;
}

bool GridModel::IsItemTextPending(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell && cell->textPending;
}

// Returns the index of an equal style or appends a new one. Styles are not removed when the last
// cell leaves them, so an index stays valid until SetGridFont rebuilds the table. Appending may
// reallocate m_styles, which ends the life of references taken from it before.
std::uint32_t GridModel::internStyle(const GridCellStyle& style)
{
    auto it = m_styleIndex.constFind(style);
    if (it != m_styleIndex.constEnd())
        return it.value();
    const auto index = std::uint32_t(m_styles.size());
    m_styles.push_back(style);
    m_styleIndex.insert(style, index);
    return index;
}

template <class Change>
bool GridModel::changeStyle(int row, int col, Change change)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return false;
    // The change is made on a copy: the entry in m_styles is shared by all cells with that index,
    // and editing it in place would restyle them too and leave m_styleIndex with a stale key.
    GridCellStyle style = m_styles[cell->style];
    change(style);
    cell->style = internStyle(style);
    redrawCell(row, col);
    return true;
}

// Fills a cell that still has its initial values; what the column format's mask does not name is
// left alone. The text alignment comes from the cell above, the rest from the column format, and a
// format given by the column wins over the one from above. In row 0 there is no cell above, so the
// default is the start.
void GridModel::CreateCell(int row, int col, GridCellData& cell)
{
    const GridItem* format = GetColumnInfo(col);
    const GridCellData* above = cellAt(row - 1, col);
    // The usual cell: the default style, without copying it (and its font) to find that out.
    if (!format && (!above || m_styles[above->style].format == kGridDefaultFormat)) {
        cell.style = 0;
        return;
    }
    GridCellStyle style = m_styles.front();
    bool styled = false;
    if (above) {
        style.format = m_styles[above->style].format;
        styled = style.format != kGridDefaultFormat;
    }
    if (format) {
        const int mask = format->mask;
        // Text, value and type are copied as the column gives them, with no parsing or conversion
        // between them, so a column format that sets several of them must already have them agree.
        if (mask & GVIF_TEXT) {
            cell.text = storedFromText(format->text);
            cell.textIsNull = format->textIsNull;
        }
        if (mask & GVIF_VALUE)
            cell.setValue(format->value);
        if (mask & GVIF_TYPE) {
            cell.type = std::uint8_t(format->type);
            cell.typeParam = format->typeParam;
        }
        // Focus and selection bits are stripped, as in SetItemState: a stored one would outlive
        // the real focus or selection.
        if (mask & GVIF_STATE)
            cell.state = std::uint16_t(format->state & ~(GVIS_FOCUSED | GVIS_SELECTED));
        if (mask & GVIF_PARAM)
            cell.userValue = format->userValue;
        if (mask & GVIF_VALUE2)
            cell.setSecondValue(format->secondValue);
        if (mask & (GVIF_IMAGE | GVIF_BKCLR | GVIF_FGCLR | GVIF_FORMAT | GVIF_FONT | GVIF_ELLIPSIS)) {
            styled = true;
            if (mask & GVIF_IMAGE)
                style.image = format->image;
            if (mask & GVIF_BKCLR)
                style.bkColour = format->bkColour;
            if (mask & GVIF_FGCLR)
                style.fgColour = format->fgColour;
            if (mask & GVIF_FORMAT)
                style.format = format->format;
            if (mask & GVIF_FONT)
                style.font = format->font;
            if (mask & GVIF_ELLIPSIS)
                style.ellipsis = format->ellipsis;
        }
    }
    // A cell that ended with no special style gets index 0 directly, which spares hashing the
    // style and its font.
    cell.style = styled ? internStyle(style) : 0;
}

// The notification goes out first, while the cell can still be read with its text and state. The
// cell itself remains in the store; removing it is left to the caller.
void GridModel::DestroyCell(int row, int col)
{
    Notify(GVN_DELETEITEM, row, col);
    EmptyCell(row, col);
}

// Clears text and state but leaves value, type and style. Setting the state to 0 also takes the
// cell out of m_selectedCells, because SetItemState treats a missing GVIS_SELECTED as a request to
// deselect.
void GridModel::EmptyCell(int row, int col)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return;
    SetItemState(row, col, 0);
    cell->text.clear();
    cell->textPending = false;
}

// Announces a row that is about to go, in this order: the row's notification, the
// BeforeRowDestroyed hook, then its cells from left to right. It must run while the row's cells
// and record are still in place, and the caller erases both afterwards.
void GridModel::destroyRowCells(int row)
{
    Notify(GVN_DELETEROW, row, -1);
    BeforeRowDestroyed(row);
    for (int c = 0; c < GetColumnCount(); ++c)
        DestroyCell(row, c);
}

bool GridModel::IsCellEditable(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell && m_editingEnabled && !(cell->state & GVIS_READONLY);
}

// The text in its stored form, with pilcrows where GetItemText gives carriage returns. Both make a
// pending text; a position outside the grid gives a null string.
QString GridModel::GetStoredText(int row, int col) const
{
    const GridCellData* cell = textCellAt(row, col);
    return cell ? cell->text : QString();
}

bool GridModel::IsItemTextNull(int row, int col) const
{
    const GridCellData* cell = textCellAt(row, col);
    return cell ? cell->textIsNull : true;
}

QString GridModel::GetItemText(int row, int col) const
{
    const GridCellData* cell = textCellAt(row, col);
    return cell ? textFromStored(cell->text) : QString();
}

com::Variant GridModel::GetItemValue(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? cell->value() : com::Variant();
}

// Upper case makes the column sort ignore case: "apple" and "Apple" give the same sort text and so
// tie.
QString GridModel::GetItemSortText(int row, int col) const
{
    return GetItemText(row, col).toUpper();
}

// Turns typed text into the value for a cell type and returns false when it cannot be read. A
// blank text is not an error: outside GCT_STRING it succeeds with an empty variant. GCT_STRING
// takes the text untrimmed, so its spaces survive. SetItemText uses this to accept or refuse input
// and sortKey to get comparable numbers.
bool GridModel::valueFromText(int type, const QString& text, com::Variant* value) const
{
    const QString trimmed = text.trimmed();
    if (type == GCT_STRING) {
        *value = com::Variant::fromBstr(text);
        return true;
    }
    if (trimmed.isEmpty()) {
        *value = com::Variant();
        return true;
    }
    const QLocale& locale = GetLocaleTextPatterns().locale;
    bool ok = false;
    switch (type) {
    case GCT_INTEGER:
    case GCT_DECIMAL: {
        // Plain digits mean the same in every locale and need none of its (slow) lookups: a
        // sort parses every row.
        const int plain = plainInteger(trimmed, &ok);
        if (ok) {
            *value = type == GCT_INTEGER ? com::Variant::fromI4(plain) : com::Variant::fromR8(plain);
            return true;
        }
        if (type == GCT_INTEGER) {
            const int number = locale.toInt(trimmed, &ok);
            if (ok)
                *value = com::Variant::fromI4(number);
            return ok;
        }
        // The locale's own notation is tried first. A text it refuses gets a second chance in the
        // C notation, with a point as decimal mark, so "1.5" can still be read where the locale
        // writes a comma.
        double number = locale.toDouble(trimmed, &ok);
        if (!ok)
            number = trimmed.toDouble(&ok);
        if (ok)
            *value = com::Variant::fromR8(number);
        return ok;
    }
    case GCT_DATE: {
        const QDate date = ParseDateText(trimmed);
        if (!date.isValid())
            return false;
        *value = com::Variant::fromDate(com::oleDateFromDateTime(QDateTime(date, QTime(0, 0))));
        return true;
    }
    case GCT_CURRENCY: {
        const LocaleCurrency amount = ParseCurrencyText(trimmed);
        if (!amount.isValid())
            return false;
        *value = com::Variant::fromCurrency(amount.amount);
        return true;
    }
    default:
        return false;
    }
}

// The way back from a value to the text shown. An empty or null value gives no text and still
// counts as success; ok turns false just when the value cannot be converted to the cell's type.
QString GridModel::textFromValue(int col, int type, int typeParam, const com::Variant& value, bool* ok) const
{
    *ok = true;
    if (value.isEmpty() || value.isNull())
        return {};
    // A list cell shows the text of the pick list entry whose value equals its own. A value
    // missing from the list gives a blank text with ok still true, so SetItemValue stores it
    // nevertheless.
    if (type == GCT_LIST) {
        const GridPickList list = GetColumnPickList(col);
        for (const GridPickEntry& entry : list)
            if (entry.value == value)
                return entry.text;
        return {};
    }
    com::Variant converted;
    if (FAILED(value.changeType(valueTypeOf(type), &converted))) {
        *ok = false;
        return {};
    }
    const QLocale& locale = GetLocaleTextPatterns().locale;
    switch (type) {
    case GCT_STRING:
        return converted.bstrVal();
    case GCT_INTEGER:
        return QString::number(converted.lVal());
    case GCT_DECIMAL: {
        // Works on a copy so that the shared locale keeps its group separators. typeParam is the
        // number of decimals, held within 0 to 15: with 2, the value 1234.5 is written with two
        // decimals and no separator between 1 and 2.
        QLocale plain = locale;
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        return plain.toString(converted.dblVal(), 'f', std::clamp(typeParam, 0, 15));
    }
    case GCT_DATE:
        return FormatDateShort(com::dateTimeFromOleDate(converted.date()));
    case GCT_CURRENCY:
        return FormatCurrency(converted.cyVal());
    default:
        return {};
    }
}

// In a typed cell the text must parse, and it is parsed before anything is stored, so a refused
// text leaves both the old text and the old value. In the other types just the text changes and
// the value stays.
bool GridModel::SetItemText(int row, int col, const QString& text)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return false;
    if (isTypedCell(cell->type)) {
        com::Variant value;
        if (!valueFromText(cell->type, text, &value))
            return false;
        cell->setValue(std::move(value));
    }
    cell->text = storedFromText(text);
    cell->textIsNull = text.isNull();
    // Without this the next read would replace the text just set with the supplier's.
    cell->textPending = false;
    redrawCell(row, col);
    return true;
}

// The counterpart of SetItemText: list and typed cells get a new text made from the value, and a
// value that does not convert changes nothing. A cell of another type, such as a check box, takes
// the value alone and keeps its text.
bool GridModel::SetItemValue(int row, int col, const com::Variant& value)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return false;
    const int type = cell->type;
    if (type == GCT_LIST || isTypedCell(type)) {
        bool ok = true;
        const QString text = textFromValue(col, type, cell->typeParam, value, &ok);
        if (!ok)
            return false;
        // An empty or null value is stored unconverted, so the cell stays recognisably without a
        // value instead of becoming a 0 or an empty string of its type.
        if (isTypedCell(type) && !value.isEmpty() && !value.isNull())
            cell->setValue(value.converted(valueTypeOf(type)));
        else
            cell->setValue(value);
        cell->text = storedFromText(text);
        // A text made here counts as present even when it is blank, unlike a null text passed to
        // SetItemText.
        cell->textIsNull = false;
        cell->textPending = false;
    } else {
        cell->setValue(value);
    }
    redrawCell(row, col);
    return true;
}

// Writes the fields named in the mask exactly as given. Unlike SetItemText and SetItemValue it
// neither parses the text nor derives one from the value, so a caller that changes one of the two
// in a typed cell has to pass the other as well.
bool GridModel::SetItem(const GridItem& item)
{
    GridCellData* cell = cellAt(item.row, item.col);
    if (!cell)
        return false;
    const int mask = item.mask;
    if (mask & GVIF_TEXT) {
        cell->text = storedFromText(item.text);
        cell->textIsNull = item.textIsNull;
        cell->textPending = false;
    }
    if (mask & GVIF_VALUE)
        cell->setValue(item.value);
    if (mask & GVIF_TYPE) {
        cell->type = std::uint8_t(item.type);
        cell->typeParam = item.typeParam;
    }
    if (mask & GVIF_PARAM)
        cell->userValue = item.userValue;
    if (mask & GVIF_VALUE2)
        cell->setSecondValue(item.secondValue);
    if (mask & (GVIF_IMAGE | GVIF_BKCLR | GVIF_FGCLR | GVIF_FORMAT | GVIF_FONT | GVIF_ELLIPSIS)) {
        // The style fields are gathered in one copy and interned once. Going through the single
        // setters would add a table entry for every combination passed on the way.
        GridCellStyle style = m_styles[cell->style];
        if (mask & GVIF_IMAGE)
            style.image = item.image;
        if (mask & GVIF_BKCLR)
            style.bkColour = item.bkColour;
        if (mask & GVIF_FGCLR)
            style.fgColour = item.fgColour;
        if (mask & GVIF_FORMAT)
            style.format = item.format;
        if (mask & GVIF_FONT)
            style.font = item.font;
        if (mask & GVIF_ELLIPSIS)
            style.ellipsis = item.ellipsis;
        cell->style = internStyle(style);
    }
    // State goes through SetItemState so that the selection follows: an item.state without
    // GVIS_SELECTED deselects the cell.
    if (mask & GVIF_STATE)
        SetItemState(item.row, item.col, item.state);
    redrawCell(item.row, item.col);
    return true;
}

// Fills the fields named in item.mask for the cell at item.row and item.col. A pending text is
// made just when GVIF_TEXT is asked for, so reading colours or state does not call the supplier.
// The default text form is chosen by restoreLineBreaks: carriage returns when it is true, stored
// pilcrows when false.
bool GridModel::GetItem(GridItem& item, bool restoreLineBreaks)
{
    const GridCellData* cell = (item.mask & GVIF_TEXT) ? textCellAt(item.row, item.col) : cellAt(item.row, item.col);
    if (!cell)
        return false;
    const int mask = item.mask;
    if (mask & GVIF_TEXT) {
        item.text = restoreLineBreaks ? textFromStored(cell->text) : cell->text;
        item.textIsNull = cell->textIsNull;
    }
    if (mask & GVIF_TYPE) {
        item.type = cell->type;
        item.typeParam = cell->typeParam;
    }
    if (mask & GVIF_PARAM)
        item.userValue = cell->userValue;
    if (mask & GVIF_VALUE2)
        item.secondValue = cell->secondValue();
    const GridCellStyle& style = m_styles[cell->style];
    if (mask & GVIF_IMAGE)
        item.image = style.image;
    if (mask & GVIF_BKCLR)
        item.bkColour = style.bkColour;
    if (mask & GVIF_FGCLR)
        item.fgColour = style.fgColour;
    if (mask & GVIF_FORMAT)
        item.format = style.format;
    if (mask & GVIF_FONT)
        item.font = style.font;
    if (mask & GVIF_ELLIPSIS)
        item.ellipsis = style.ellipsis;
    if (mask & GVIF_STATE)
        item.state = GetItemState(item.row, item.col);
    if (mask & GVIF_VALUE) {
        item.value = cell->value();
        // A class that computes its values keeps its cells current. Values of different types
        // simply differ: no value type makes this throw.
        const com::Variant current = GetItemValue(item.row, item.col);
        if (current != item.value)
            SetItemValue(item.row, item.col, current);
    }
    return true;
}

// The type is kept in 8 bits, hence the limit of 255; a larger number would be cut to another
// type. Text and value are not converted, so set the type before filling the cell.
bool GridModel::SetItemType(int row, int col, int type, int typeParam)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell || type < 0 || type > 255)
        return false;
    cell->type = std::uint8_t(type);
    cell->typeParam = typeParam;
    return true;
}

// -1 stands for a position outside the grid; SetItemType refuses negative types, so it cannot be
// mistaken for one set there.
int GridModel::GetItemType(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? cell->type : -1;
}

int GridModel::GetItemTypeParam(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? cell->typeParam : 0;
}

// Like the other style setters below it, this goes through changeStyle, which copies the cell's
// shared style, changes one field and stores the index of the result.
bool GridModel::SetItemImage(int row, int col, int image)
{
    return changeStyle(row, col, [image](GridCellStyle& s) { s.image = image; });
}

int GridModel::GetItemImage(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? m_styles[cell->style].image : -1;
}

bool GridModel::SetItemFormat(int row, int col, int format)
{
    return changeStyle(row, col, [format](GridCellStyle& s) { s.format = format; });
}

int GridModel::GetItemFormat(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? m_styles[cell->style].format : 0;
}

bool GridModel::SetItemEllipsis(int row, int col, int mode)
{
    return changeStyle(row, col, [mode](GridCellStyle& s) { s.ellipsis = mode; });
}

int GridModel::GetItemEllipsis(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? m_styles[cell->style].ellipsis : 0;
}

bool GridModel::SetItemBkColour(int row, int col, QRgb colour)
{
    return changeStyle(row, col, [colour](GridCellStyle& s) { s.bkColour = colour; });
}

QRgb GridModel::GetItemBkColour(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? m_styles[cell->style].bkColour : kGridDefaultColour;
}

bool GridModel::SetItemFgColour(int row, int col, QRgb colour)
{
    return changeStyle(row, col, [colour](GridCellStyle& s) { s.fgColour = colour; });
}

QRgb GridModel::GetItemFgColour(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? m_styles[cell->style].fgColour : kGridDefaultColour;
}

bool GridModel::SetItemFont(int row, int col, const QFont& font)
{
    return changeStyle(row, col, [&font](GridCellStyle& s) { s.font = font; });
}

QFont GridModel::GetItemFont(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? m_styles[cell->style].font : m_gridFont;
}

// Outside the grid this gives the default style. The reference points into m_styles: do not hold
// it across a call that can add a style or replace the font.
const GridCellStyle& GridModel::GetItemStyle(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return m_styles[cell ? cell->style : 0];
}

// Puts the font into every style, including those that SetItemFont had given another one, and
// rebuilds the table. Styles that differed just in their font become equal and merge: if styles 0
// and 1 are such a pair, remap is {0, 0} and their cells all end with index 0. Column formats are
// not touched, so a font given there still applies to cells made later.
void GridModel::SetGridFont(const QFont& font)
{
    m_gridFont = font;
    std::vector<GridCellStyle> old;
    old.swap(m_styles);
    m_styleIndex.clear();
    std::vector<std::uint32_t> remap(old.size());
    // The old styles are interned in their order, so the default style comes first and keeps index
    // 0, on which CreateCell and GetItemStyle depend.
    for (std::size_t i = 0; i < old.size(); ++i) {
        old[i].font = font;
        remap[i] = internStyle(old[i]);
    }
    for (std::size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i].style = remap[m_cells[i].style];
    redrawLayout();
}

// Replaces the whole state, and the selection with it: leaving out GVIS_SELECTED deselects the
// cell. To change a single bit, start from GetItemState as SetItemReadOnly does.
bool GridModel::SetItemState(int row, int col, int state)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return false;
    // Focus is answered from the focus cell and selection from the ranges: neither is stored.
    cell->state = std::uint16_t(state & ~(GVIS_FOCUSED | GVIS_SELECTED));
    // The set is changed just when the cell's membership differs, so repeating a state adds no
    // second range for the same cell.
    const bool selected = m_selectedCells.contains(row, col);
    if ((state & GVIS_SELECTED) && !selected)
        m_selectedCells.add({row, col, row, col});
    else if (!(state & GVIS_SELECTED) && selected)
        m_selectedCells.remove({row, col, row, col});
    redrawCell(row, col);
    return true;
}

// Puts the state together from three places: the stored bits, the focus cell and the selection,
// where a selected row counts in list mode.
int GridModel::GetItemState(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    if (!cell)
        return 0;
    int state = cell->state;
    if (m_focus.row == row && m_focus.col == col)
        state |= GVIS_FOCUSED;
    if (IsCellSelected(row, col))
        state |= GVIS_SELECTED;
    return state;
}

bool GridModel::SetItemReadOnly(int row, int col, bool readOnly)
{
    const int state = GetItemState(row, col);
    return SetItemState(row, col, readOnly ? state | GVIS_READONLY : state & ~GVIS_READONLY);
}

bool GridModel::IsItemReadOnly(int row, int col) const
{
    return (GetItemState(row, col) & GVIS_READONLY) != 0;
}

bool GridModel::SetItemNoHighlight(int row, int col, bool on)
{
    const int state = GetItemState(row, col);
    return SetItemState(row, col, on ? state | GVIS_NOHILITE : state & ~GVIS_NOHILITE);
}

bool GridModel::SetItemUserValue(int row, int col, std::int32_t value)
{
    GridCellData* cell = cellAt(row, col);
    if (!cell)
        return false;
    cell->userValue = value;
    return true;
}

std::int32_t GridModel::GetItemUserValue(int row, int col) const
{
    const GridCellData* cell = cellAt(row, col);
    return cell ? cell->userValue : 0;
}

// A row or column below 1 addresses the mark of the whole grid instead of a cell. Marking a cell
// marks the grid too, while clearing one cell's mark leaves the grid's mark as it was, since other
// cells may still be modified.
void GridModel::SetItemMark(bool modified, int row, int col)
{
    if (row < 1 || col < 1) {
        m_modified = modified;
    } else if (GridCellData* cell = cellAt(row, col)) {
        cell->state = std::uint16_t(modified ? cell->state | GVIS_MODIFIED : cell->state & ~GVIS_MODIFIED);
        if (modified)
            m_modified = true;
    }
    // With the grid's mark off, the marks of the single cells are cleared as well, so that after a
    // save one call resets them together.
    if (!m_modified)
        for (std::size_t i = 0; i < m_cells.size(); ++i)
            m_cells[i].state &= std::uint16_t(~GVIS_MODIFIED);
}

bool GridModel::GetItemMark(int row, int col) const
{
    if (row < 1 || col < 1)
        return m_modified;
    const GridCellData* cell = cellAt(row, col);
    return cell && (cell->state & GVIS_MODIFIED);
}

// ---- table size and rows ----------------------------------------------------------------

int GridModel::GetRowCount(bool includeNewEntryRow) const
{
    const int rows = int(m_rows.size());
    return m_newEntryRow && !includeNewEntryRow ? rows - 1 : rows;
}

// The offsets are marked stale before the layout hook runs, because a handler of LayoutChanged may
// ask for row positions at once.
void GridModel::afterRowsChanged()
{
    m_rowTopsDirty = true;
    redrawLayout();
}

// count fresh rows at index, made row after row, so that each new cell sees the row above it
// where CreateCell looks for it.
void GridModel::insertRowsBefore(int index, int count)
{
    // The new rows' cells go into a gap opened at index, their records in at once: the vector
    // grows geometrically, so rows appended one at a time do not move every row held so far.
    const std::size_t stride = m_columns.size();
    const std::size_t at = std::size_t(index) * stride;
    m_cells.insert(at, std::size_t(count) * stride);
    RowRecord fresh;
    fresh.height = m_defaultRowHeight;
    // The records go in before the cells are filled because CreateCell finds the cell above
    // through IsValid, which counts m_rows. For the second new row that cell is one just made, and
    // this is how a format passes down through all of them.
    m_rows.insert(m_rows.begin() + index, std::size_t(count), fresh);
    for (int i = 0; i < count; ++i)
        for (std::size_t c = 0; c < stride; ++c)
            CreateCell(index + i, int(c), m_cells[at + std::size_t(i) * stride + c]);
}

// The cells of rows first to last (exclusive) go; the rows' records stay to the caller.
void GridModel::eraseRowCells(int first, int last)
{
    m_cells.erase(cellIndex(first, 0), cellIndex(last, 0));
}

// Sets the number of data rows; a new-entry row comes on top of it and stays last. Shrinking drops
// what pointed at the rows that go and then destroys them, growing inserts default rows behind the
// data.
bool GridModel::SetRowCount(int rows)
{
    if (rows < 0)
        return false;
    const int dataRows = GetRowCount(false);
    if (rows < dataRows) {
        // The new-entry row stays the empty last row: the data rows from rows on go.
        EndEditing();
        const int removed = dataRows - rows;
        m_fixedRows = std::min(m_fixedRows, rows + (m_newEntryRow ? 1 : 0));
        // With 10 data rows, a new-entry row at 10 and a new count of 7, a focus on row 8 is
        // dropped and a focus on row 10 moves to 7, where the new-entry row will be. The anchor is
        // simply dropped from row 7 on.
        if (m_focus.row >= rows && m_focus.row < dataRows)
            m_focus = GridCellId{};
        else if (m_focus.row >= dataRows)
            m_focus.row -= removed;
        if (m_anchor.row >= rows)
            m_anchor = GridCellId{};
        for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
            set->clip({0, 0, rows - 1, GetColumnCount() - 1});
        for (RowIntervalSet* set : {&m_selectedRows, &m_previousRows})
            set->clipTo(0, rows - 1);
        // Every row that goes is announced before the first is erased, so the row numbers in the
        // notifications are the ones the rows had before the call.
        for (int r = rows; r < dataRows; ++r)
            destroyRowCells(r);
        eraseRowCells(rows, dataRows);
        m_rows.erase(m_rows.begin() + rows, m_rows.begin() + dataRows);
    } else if (rows > dataRows) {
        const int added = rows - dataRows;
        // New rows go in above the new-entry row, which therefore moves down: from 10 data rows to
        // 12, a focus on row 10 goes to 12. Cell ranges are cut to the data rows, or they would
        // end up covering the first inserted row instead.
        if (m_newEntryRow) {
            if (m_focus.row >= dataRows)
                m_focus.row += added;
            if (m_anchor.row >= dataRows)
                m_anchor.row += added;
            for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
                set->clip({0, 0, dataRows - 1, GetColumnCount() - 1});
        }
        insertRowsBefore(dataRows, added);
    }
    afterRowsChanged();
    return true;
}

// The cells lie row after row, so another number of columns shifts almost all of them: they are
// moved into a second store of the right size. Destroyed cells are announced while the old layout
// still holds.
bool GridModel::SetColumnCount(int columns)
{
    if (columns < 0)
        return false;
    const int old = GetColumnCount();
    if (columns < old) {
        EndEditing();
        for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
            set->clip({0, 0, int(m_rows.size()) - 1, columns - 1});
        for (int r = 0; r < int(m_rows.size()); ++r)
            for (int c = columns; c < old; ++c)
                DestroyCell(r, c);
        // cellIndex works with the present number of columns, so cells must be read out of m_cells
        // before m_columns changes. The new position is worked out by hand: going from 4 columns
        // to 3, cell (2, 1) moves from index 9 to 7.
        GridCellStore kept;
        kept.resize(m_rows.size() * std::size_t(columns));
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            for (int c = 0; c < columns; ++c)
                kept[r * std::size_t(columns) + std::size_t(c)] = std::move(m_cells[cellIndex(int(r), c)]);
        m_cells.swap(kept);
        m_columns.erase(m_columns.begin() + columns, m_columns.end());
        m_fixedColumns = std::min(m_fixedColumns, columns);
        if (m_focus.col >= columns)
            m_focus = GridCellId{};
        if (m_anchor.col >= columns)
            m_anchor = GridCellId{};
        // Every sort column that no longer exists is forgotten, not moved onto another column.
        if (m_sortColumn >= columns)
            m_sortColumn = -1;
    } else if (columns > old) {
        // The rows are laid out again at the new length before any new cell is made: a new cell
        // reads the one above it.
        GridCellStore widened;
        widened.resize(m_rows.size() * std::size_t(columns));
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            for (int c = 0; c < old; ++c)
                widened[r * std::size_t(columns) + std::size_t(c)] = std::move(m_cells[cellIndex(int(r), c)]);
        // Store and column list change together, before CreateCell is called: in between,
        // cellIndex would point at the wrong cells.
        m_cells.swap(widened);
        m_columns.resize(std::size_t(columns));
        for (int c = old; c < columns; ++c)
            m_columns[std::size_t(c)].width = m_defaultColumnWidth;
        // Row by row from the top, so that the cell above a new cell is already finished when its
        // format is read.
        for (int r = 0; r < int(m_rows.size()); ++r)
            for (int c = old; c < columns; ++c)
                CreateCell(r, c, m_cells[cellIndex(r, c)]);
    }
    m_columnLeftsDirty = true;
    redrawLayout();
    return true;
}

// Adds rows when the grid has fewer than the fixed count asks for. A focus inside the area that
// becomes fixed is dropped through SetFocusCell, so its notifications go out while the cell is
// still there.
bool GridModel::SetFixedRowCount(int rows)
{
    if (rows < 0)
        return false;
    if (rows > GetRowCount(true))
        SetRowCount(rows);
    if (m_focus.row >= 0 && m_focus.row < rows)
        SetFocusCell(-1, -1);
    m_fixedRows = rows;
    afterRowsChanged();
    return true;
}

bool GridModel::SetFixedColumnCount(int columns)
{
    if (columns < 0)
        return false;
    if (columns > GetColumnCount())
        SetColumnCount(columns);
    if (m_focus.col >= 0 && m_focus.col < columns)
        SetFocusCell(-1, -1);
    m_fixedColumns = columns;
    m_columnLeftsDirty = true;
    redrawLayout();
    return true;
}

// Adds or removes the empty last row that GetRowCount(false) leaves out. Its number is last - 1,
// and data rows end at last - 2, which is where the cell ranges are cut when it goes.
void GridModel::SetNewEntryRow(bool on)
{
    if (on == m_newEntryRow)
        return;
    const int last = int(m_rows.size());
    if (on) {
        insertRowsBefore(last, 1);
        m_newEntryRow = true;
    } else {
        EndEditing();
        if (m_focus.row == last - 1)
            m_focus = GridCellId{};
        if (m_anchor.row == last - 1)
            m_anchor = GridCellId{};
        for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
            set->clip({0, 0, last - 2, GetColumnCount() - 1});
        destroyRowCells(last - 1);
        eraseRowCells(last - 1, last);
        m_rows.pop_back();
        m_fixedRows = std::min(m_fixedRows, last - 1);
        m_newEntryRow = false;
    }
    afterRowsChanged();
}

// The present new-entry row becomes a data row with what was typed into it, simply because another
// row is appended behind it: 4 data rows and the new-entry row become 5 and a new one. No row
// changes its number, so focus and selection need no change.
void GridModel::AcceptNewEntryRow()
{
    if (!m_newEntryRow)
        return;
    insertRowsBefore(int(m_rows.size()), 1);
    afterRowsChanged();
}

// Returns the index of the new row, or -1 for an index out of range. An index of -1 appends after
// the data rows, which is above the new-entry row if there is one.
int GridModel::InsertRow(const QString& text, int index)
{
    const int dataRows = GetRowCount(false);
    if (index > dataRows || index < -1)
        return -1;
    if (index == -1)
        index = dataRows;
    // The text goes into column 0, so a grid without columns gets one first; with no column there
    // would be no cell to hold it.
    if (m_columns.empty())
        SetColumnCount(1);
    insertRowsBefore(index, 1);
    // The saved selections move together with the current ones. Otherwise an extended selection
    // that is under way would bring back the old row numbers at its next step.
    for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
        set->insertRow(index);
    for (RowIntervalSet* set : {&m_selectedRows, &m_previousRows})
        set->insertRow(index);
    // The focus stays on its cell, which moved down with its row.
    if (m_focus.row >= index)
        ++m_focus.row;
    if (m_anchor.row >= index)
        ++m_anchor.row;
    // Set before SetItemText, whose repaint may already ask where the row lies.
    m_rowTopsDirty = true;
    SetItemText(index, 0, text);
    redrawLayout();
    return index;
}

bool GridModel::DeleteRow(int row)
{
    // The new-entry row is the grid's own: SetNewEntryRow(false) removes it.
    if (row < 0 || row >= GetRowCount(false))
        return false;
    EndEditing();
    // The row is announced while its cells, its record and the focus are still unchanged. The
    // numbers are corrected afterwards: with row 3 deleted, a focus on row 5 goes to 4 and a focus
    // on row 3 is dropped.
    destroyRowCells(row);
    eraseRowCells(row, row + 1);
    m_rows.erase(m_rows.begin() + row);
    if (row < m_fixedRows)
        --m_fixedRows;
    if (m_focus.row == row)
        m_focus = GridCellId{};
    else if (m_focus.row > row)
        --m_focus.row;
    if (m_anchor.row == row)
        m_anchor = GridCellId{};
    else if (m_anchor.row > row)
        --m_anchor.row;
    for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
        set->removeRow(row);
    for (RowIntervalSet* set : {&m_selectedRows, &m_previousRows})
        set->removeRow(row);
    afterRowsChanged();
    return true;
}

// Goes from the last data row up to the first non-fixed one, so that deleting one does not
// renumber those still to come. Redraw is off meanwhile, which turns a layout change per row into
// one at the end. The new-entry row stays.
void GridModel::DeleteNonFixedRows()
{
    m_previousCells.clear();
    m_previousRows.clear();
    EndEditing();
    ClearSelection();
    const bool redraw = SetRedraw(false);
    for (int row = GetRowCount(false) - 1; row >= m_fixedRows; --row)
        DeleteRow(row);
    // ClearSelection has already dropped the focus; this covers one set again by a handler while
    // rows were being deleted.
    SetFocusCell(-1, -1);
    SetRedraw(redraw);
}

// Exchanges the content of two rows along with everything that refers to it: the records with
// height and data, focus, anchor, and both current and saved selections. A selected row thus stays
// selected at its new place. The new-entry row counts as a valid row here.
bool GridModel::SwapRows(int row1, int row2)
{
    const int rows = GetRowCount(true);
    if (row1 < 0 || row2 < 0 || row1 >= rows || row2 >= rows)
        return false;
    if (row1 == row2)
        return true;
    for (int c = 0; c < GetColumnCount(); ++c)
        std::swap(m_cells[cellIndex(row1, c)], m_cells[cellIndex(row2, c)]);
    std::swap(m_rows[std::size_t(row1)], m_rows[std::size_t(row2)]);
    for (GridCellId* cell : {&m_focus, &m_anchor}) {
        if (cell->row == row1)
            cell->row = row2;
        else if (cell->row == row2)
            cell->row = row1;
    }
    for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
        set->swapRows(row1, row2);
    for (RowIntervalSet* set : {&m_selectedRows, &m_previousRows})
        set->swapRows(row1, row2);
    m_rowTopsDirty = true;
    redrawRange({row1, 0, row1, GetColumnCount() - 1});
    redrawRange({row2, 0, row2, GetColumnCount() - 1});
    return true;
}

// Announces every row while the whole table is still in place, then empties it in one go. Columns
// stay, but fixed rows and the new-entry row are gone afterwards and have to be set up again.
void GridModel::DestroyAllRows()
{
    EndEditing();
    const bool redraw = SetRedraw(false);
    for (int row = 0; row < int(m_rows.size()); ++row)
        destroyRowCells(row);
    m_cells.clear();
    m_rows.clear();
    m_selectedCells.clear();
    m_previousCells.clear();
    m_selectedRows.clear();
    m_previousRows.clear();
    m_focus = m_anchor = GridCellId{};
    m_fixedRows = 0;
    m_newEntryRow = false;
    m_rowTopsDirty = true;
    SetRedraw(redraw);
}

// ---- sizes and geometry -----------------------------------------------------------------

void GridModel::SetDefaultSizes(int rowHeight, int columnWidth)
{
    m_defaultRowHeight = std::max(0, rowHeight);
    m_defaultColumnWidth = std::max(0, columnWidth);
}

// A height of 0 is allowed: the row then takes no space, and RowAtY does not return it.
bool GridModel::SetRowHeight(int row, int height)
{
    if (row < 0 || row >= int(m_rows.size()) || height < 0)
        return false;
    m_rows[std::size_t(row)].height = height;
    afterRowsChanged();
    return true;
}

int GridModel::GetRowHeight(int row) const
{
    return row < 0 || row >= int(m_rows.size()) ? -1 : m_rows[std::size_t(row)].height;
}

bool GridModel::SetColumnWidth(int col, int width)
{
    if (col < 0 || col >= GetColumnCount() || width < 0)
        return false;
    m_columns[std::size_t(col)].width = width;
    m_columnLeftsDirty = true;
    redrawLayout();
    return true;
}

int GridModel::GetColumnWidth(int col) const
{
    return col < 0 || col >= GetColumnCount() ? -1 : m_columns[std::size_t(col)].width;
}

// Builds the running sums of the row heights when they are stale: heights 20, 0 and 30 give the
// tops 0, 20, 20 and 50. The extra last entry is the total height, so the end of row r can be read
// as entry r + 1 even for the last row. Code that changes a height or the order of rows must set
// m_rowTopsDirty.
void GridModel::ensureRowTops() const
{
    if (!m_rowTopsDirty)
        return;
    m_rowTops.resize(m_rows.size() + 1);
    std::int64_t top = 0;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        m_rowTops[r] = top;
        top += m_rows[r].height;
    }
    m_rowTops[m_rows.size()] = top;
    m_rowTopsDirty = false;
}

// The same sums for the column widths, renewed after m_columnLeftsDirty was set. The sums are
// 64-bit, so many wide columns do not overflow them.
void GridModel::ensureColumnLefts() const
{
    if (!m_columnLeftsDirty)
        return;
    m_columnLefts.resize(m_columns.size() + 1);
    std::int64_t left = 0;
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        m_columnLefts[c] = left;
        left += m_columns[c].width;
    }
    m_columnLefts[m_columns.size()] = left;
    m_columnLeftsDirty = false;
}

// Just keeps a number with the column; the layout uses width and is not affected.
bool GridModel::SetColumnBaseWidth(int col, int width)
{
    if (col < 0 || col >= GetColumnCount() || width < 0)
        return false;
    m_columns[std::size_t(col)].baseWidth = width;
    return true;
}

int GridModel::GetColumnBaseWidth(int col) const
{
    return col >= 0 && col < GetColumnCount() ? m_columns[std::size_t(col)].baseWidth : -1;
}

// A row past the end gives the total height and a negative one gives 0, so the row count can be
// passed to get the end of the last row.
std::int64_t GridModel::GetRowTop(int row) const
{
    ensureRowTops();
    return m_rowTops[std::size_t(std::clamp(row, 0, int(m_rows.size())))];
}

std::int64_t GridModel::GetColumnLeft(int col) const
{
    ensureColumnLefts();
    return m_columnLefts[std::size_t(std::clamp(col, 0, GetColumnCount()))];
}

namespace {

// The index i with sums[i] <= offset < sums[i + 1]: never an entry of size 0, whose start
// equals the next one's.
int indexAtOffset(const std::vector<std::int64_t>& sums, std::int64_t offset)
{
    // Fewer than two sums means there are no entries. With the sums 0, 20, 20, 50 and offset 20,
    // upper_bound finds the 50 at index 3 and the answer is 2, skipping the entry of size 0; an
    // offset of 50 lies past the end and gives -1.
    if (sums.size() < 2 || offset < 0 || offset >= sums.back())
        return -1;
    return int(std::upper_bound(sums.begin(), sums.end(), offset) - sums.begin()) - 1;
}

// The first index in [first, count) whose start is at or after target, moved past entries of
// size 0, never beyond count - 1; -1 when the range is empty.
int firstAtOrAfter(const std::vector<std::int64_t>& sums, int first, int count, std::int64_t target)
{
    if (first >= count)
        return -1;
    auto begin = sums.begin() + first;
    auto end = sums.begin() + count;
    // With the sums 0, 20, 20, 50, three entries and target 10, this finds index 1 and the step
    // past size 0 makes it 2. For target 40 no entry starts late enough, so the last one, 2, is
    // the answer.
    int index = int(std::lower_bound(begin, end, target) - sums.begin());
    if (index >= count)
        return count - 1;
    // Entries of size 0 share their start with the next: the last sharing it has a size.
    index = int(std::upper_bound(sums.begin() + index, end, sums[std::size_t(index)]) - sums.begin()) - 1;
    return index;
}

// Finds the scroll position that brings an entry into a page while moving as little as needed.
// Positions count from the first non-fixed entry. An entry before the page is put at its start,
// one wholly inside changes nothing, and one past the end is aligned so that some entry starts
// exactly at the page's edge.
std::int64_t scrollToShow(const std::vector<std::int64_t>& sums, int fixed, int index, std::int64_t page,
                          std::int64_t position)
{
    const std::int64_t origin = sums[std::size_t(fixed)];
    const std::int64_t start = sums[std::size_t(index)] - origin;
    const std::int64_t end = sums[std::size_t(index) + 1] - origin;
    if (start < position)
        return start;
    if (end <= position + page)
        return position;
    // The first entry whose start leaves room for the whole of this one below it.
    auto it = std::lower_bound(sums.begin() + fixed, sums.begin() + index, origin + end - page);
    const std::int64_t aligned = *it - origin;
    return std::min(aligned, start);
}

} // namespace

int GridModel::RowAtY(std::int64_t y) const
{
    ensureRowTops();
    return indexAtOffset(m_rowTops, y);
}

int GridModel::ColumnAtX(std::int64_t x) const
{
    ensureColumnLefts();
    return indexAtOffset(m_columnLefts, x);
}

// Row and column are found independently, so one can be found while the other is not. Scrolling
// counts just beyond the fixed area: with 20 pixels of fixed rows and a scroll of 100, y = 10 is
// looked up at 10 and y = 30 at 130. A negative coordinate leaves its part at the initial value.
GridCellId GridModel::CellFromPoint(QPoint point, QPoint scroll) const
{
    GridCellId cell;
    if (point.y() >= 0) {
        const std::int64_t fixedHeight = GetFixedRowHeight();
        cell.row = RowAtY(point.y() < fixedHeight ? point.y() : std::int64_t(point.y()) + scroll.y());
    }
    if (point.x() >= 0) {
        const std::int64_t fixedWidth = GetFixedColumnWidth();
        cell.col = ColumnAtX(point.x() < fixedWidth ? point.x() : std::int64_t(point.x()) + scroll.x());
    }
    return cell;
}

// The first non-fixed row that starts at or after the scrolled edge. A row cut off by that edge is
// therefore passed over, unless it is the last one. The answer is -1 when every row is fixed.
int GridModel::TopNonFixedRow(std::int64_t scrollY) const
{
    ensureRowTops();
    return firstAtOrAfter(m_rowTops, m_fixedRows, int(m_rows.size()), m_rowTops[std::size_t(m_fixedRows)] + scrollY);
}

int GridModel::LeftNonFixedColumn(std::int64_t scrollX) const
{
    ensureColumnLefts();
    return firstAtOrAfter(m_columnLefts, m_fixedColumns, GetColumnCount(),
                          m_columnLefts[std::size_t(m_fixedColumns)] + scrollX);
}

GridCellId GridModel::TopLeftNonFixedCell(QPoint scroll) const
{
    return GridCellId{TopNonFixedRow(scroll.y()), LeftNonFixedColumn(scroll.x())};
}

// The largest useful scroll position, and 0 when the non-fixed rows fit on the page. The page
// height is that of the scrolled part, without the fixed rows.
std::int64_t GridModel::VerticalScrollLimit(std::int64_t pageHeight) const
{
    const std::int64_t content = GetVirtualHeight() - GetFixedRowHeight();
    return std::max<std::int64_t>(0, content - pageHeight);
}

std::int64_t GridModel::HorizontalScrollLimit(std::int64_t pageWidth) const
{
    const std::int64_t content = GetVirtualWidth() - GetFixedColumnWidth();
    return std::max<std::int64_t>(0, content - pageWidth);
}

// A fixed row or one outside the grid leaves the position as it is.
std::int64_t GridModel::ScrollToShowRow(int row, std::int64_t pageHeight, std::int64_t position) const
{
    if (row < m_fixedRows || row >= int(m_rows.size()))
        return position;
    ensureRowTops();
    // Aligning to a row's start can go beyond the end of the content: with 80 pixels of non-fixed
    // rows and a page of 50, an aligned 40 is cut to the limit of 30, where the row is still in
    // view.
    return std::min(scrollToShow(m_rowTops, m_fixedRows, row, pageHeight, position), VerticalScrollLimit(pageHeight));
}

std::int64_t GridModel::ScrollToShowColumn(int col, std::int64_t pageWidth, std::int64_t position) const
{
    if (col < m_fixedColumns || col >= GetColumnCount())
        return position;
    ensureColumnLefts();
    return std::min(scrollToShow(m_columnLefts, m_fixedColumns, col, pageWidth, position),
                    HorizontalScrollLimit(pageWidth));
}

// ---- row and column records -------------------------------------------------------------

bool GridModel::SetRowData(int row, const com::Variant& data)
{
    return SetRowData(row, com::Variant(data));
}

bool GridModel::SetRowData(int row, com::Variant&& data)
{
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    m_rows[std::size_t(row)].setData(std::move(data));
    return true;
}

com::Variant GridModel::GetRowData(int row) const
{
    return row < 0 || row >= int(m_rows.size()) ? com::Variant() : m_rows[std::size_t(row)].data();
}

// Rebuilds the variant from whichever form setData chose. A null text comes back as a null BSTR
// and not as an empty one, and a record with neither form gives an empty variant.
com::Variant GridModel::RowRecord::data() const
{
    if (m_textData)
        return m_text.isNull() ? com::Variant::nullBstr() : com::Variant::fromBstr(m_text);
    return m_other ? *m_other : com::Variant();
}

// Keeps row data in one of two forms: a plain text in m_text, other data in a variant on the heap,
// with nothing on the heap for texts and empty data. m_textData tells which form counts, so the
// two are set together and the unused one is cleared.
void GridModel::RowRecord::setData(com::Variant&& data)
{
    // A text variant is its type and text alone (its other members as a new variant has them):
    // held as the text, it comes back the same.
    const bool text = data.vt() == com::VT_BSTR && data.llVal() == 0 && data.dblVal() == 0.0 && !data.array()
                      && !data.unknown();
    m_textData = text;
    m_text = text ? data.bstrVal() : QString();
    if (text || data.isEmpty())
        m_other.reset();
    else if (m_other)
        *m_other = std::move(data);
    else
        m_other = std::make_unique<com::Variant>(std::move(data));
}

bool GridModel::SetColumnData(int col, const com::Variant& data)
{
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_columns[std::size_t(col)].data = data;
    return true;
}

com::Variant GridModel::GetColumnData(int col) const
{
    return col < 0 || col >= GetColumnCount() ? com::Variant() : m_columns[std::size_t(col)].data;
}

// Keeps its own copy and frees the former one, so a pointer from GetColumnInfo is not valid after
// this. The format works on cells made later and on the type used for sorting; cells already there
// are not restyled.
bool GridModel::SetColumnInfo(int col, const GridItem& format)
{
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_columns[std::size_t(col)].format = std::make_unique<GridItem>(format);
    return true;
}

const GridItem* GridModel::GetColumnInfo(int col) const
{
    return col < 0 || col >= GetColumnCount() ? nullptr : m_columns[std::size_t(col)].format.get();
}

// The type from the column format, or 0 if the format gives none. Sorting goes by this type for
// the whole column, whatever types its single cells have.
int GridModel::GetColumnType(int col) const
{
    const GridItem* format = GetColumnInfo(col);
    return format && (format->mask & GVIF_TYPE) ? format->type : 0;
}

// Texts already shown are not made again; the list counts when a value is next set or the column
// is sorted.
bool GridModel::SetColumnPickList(int col, const GridPickList& list)
{
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_columns[std::size_t(col)].pickList = list;
    return true;
}

GridPickList GridModel::GetColumnPickList(int col) const
{
    return col < 0 || col >= GetColumnCount() ? GridPickList() : m_columns[std::size_t(col)].pickList;
}

bool GridModel::SetColumnFlags(int col, int flags)
{
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_columns[std::size_t(col)].flags = flags;
    return true;
}

int GridModel::GetColumnFlags(int col) const
{
    return col < 0 || col >= GetColumnCount() ? 0 : m_columns[std::size_t(col)].flags;
}

// ---- focus ------------------------------------------------------------------------------

GridCellId GridModel::SetFocusCell(int row, int col)
{
    const GridCellId previous = m_focus;
    const GridCellId next{row, col};
    if (next == previous)
        return previous;
    if (IsValid(previous.row, previous.col)) {
        // Sent while m_focus is still the former cell, and GVN_SELCHANGED after the change, so a
        // handler reading the focus sees the old cell in the first and the new one in the second.
        Notify(GVN_SELCHANGING, previous.row, previous.col, row, col);
        redrawCell(previous.row, previous.col);
    }
    m_focus = next;
    if (IsValid(row, col)) {
        redrawCell(row, col);
        Notify(GVN_SELCHANGED, row, col, previous.row, previous.col);
    }
    return previous;
}

// ---- selection --------------------------------------------------------------------------

bool GridModel::IsCellSelected(int row, int col) const
{
    return (m_listMode && m_selectedRows.contains(row)) || m_selectedCells.contains(row, col);
}

// The smallest rectangle around the selection, which may also contain cells that are not selected:
// ranges in rows 2 to 3 and a selected row 8 in list mode give rows 2 to 8. Selected rows count
// from the first non-fixed column to the last column.
GridCellRange GridModel::GetSelectedRange() const
{
    GridCellRange range = m_selectedCells.bounds();
    if (m_listMode && !m_selectedRows.isEmpty()) {
        const GridCellRange rows{m_selectedRows.first(), m_fixedColumns, m_selectedRows.last(), GetColumnCount() - 1};
        if (!range.isValid())
            return rows;
        range.minRow = std::min(range.minRow, rows.minRow);
        range.maxRow = std::max(range.maxRow, rows.maxRow);
        range.minCol = std::min(range.minCol, rows.minCol);
        range.maxCol = std::max(range.maxCol, rows.maxCol);
    }
    return range;
}

// Counts rows in list mode and cells otherwise, so the two numbers cannot be compared.
std::int64_t GridModel::GetSelectedCount() const
{
    return m_listMode ? m_selectedRows.rowCount() : m_selectedCells.cellCount();
}

// Called after the selection has changed, with copies of the state before it. Repaints and
// notifies just when there is a real difference: cells are compared by what they cover, so the
// same area cut into other ranges counts as unchanged.
void GridModel::applySelectionChange(const CellRangeSet& before, const RowIntervalSet& rowsBefore)
{
    const bool rowsChanged = rowsBefore != m_selectedRows;
    const bool cellsChanged = !before.sameCells(m_selectedCells);
    if (!rowsChanged && !cellsChanged)
        return;
    if (m_redraw) {
        auto join = [](GridCellRange a, const GridCellRange& b) {
            if (!a.isValid())
                return b;
            if (b.isValid())
                a = {std::min(a.minRow, b.minRow), std::min(a.minCol, b.minCol), std::max(a.maxRow, b.maxRow),
                     std::max(a.maxCol, b.maxCol)};
            return a;
        };
        // The area to repaint spans the old and the new selection, since cells that lost their
        // highlight must be drawn too. Row 3 before and rows 5 to 6 after give rows 3 to 6.
        GridCellRange changed = join(before.bounds(), m_selectedCells.bounds());
        if (rowsChanged) {
            const int first = std::min(rowsBefore.isEmpty() ? INT_MAX : rowsBefore.first(),
                                       m_selectedRows.isEmpty() ? INT_MAX : m_selectedRows.first());
            const int last = std::max(rowsBefore.last(), m_selectedRows.last());
            if (first <= last)
                changed = join(changed, {first, 0, last, GetColumnCount() - 1});
        }
        redrawRange(changed);
    }
    Notify(GVN_SELECTIONCHANGED);
}

// Selects a range in addition to what BeginExtendSelection saved, or alone in single selection.
// Each call starts again from the saved set and not from the current one, so a range that shrinks
// while being dragged leaves nothing behind.
bool GridModel::SetSelectedRange(int minRow, int minCol, int maxRow, int maxCol)
{
    if (!m_selectionEnabled)
        return false;
    const CellRangeSet before = m_selectedCells;
    CellRangeSet next;
    if (!m_singleSelection)
        next = m_previousCells;
    const GridCellRange range{minRow, minCol, maxRow, maxCol};
    // An invalid or too large range is not added, yet the call goes on: the selection falls back
    // to the saved set, or to nothing.
    if (range.isValid() && maxRow < GetRowCount(true) && maxCol < GetColumnCount())
        next.add(range);
    m_selectedCells = std::move(next);
    applySelectionChange(before, m_selectedRows);
    return true;
}

// The row counterpart of SetSelectedRange, also built on the saved rows. The limits are cut to the
// non-fixed data rows, so neither fixed rows nor the new-entry row can be selected this way.
bool GridModel::SelectRows(int firstRow, int lastRow)
{
    if (!m_selectionEnabled)
        return false;
    const RowIntervalSet before = m_selectedRows;
    RowIntervalSet next;
    if (!m_singleSelection)
        next = m_previousRows;
    next.add(std::max(firstRow, m_fixedRows), std::min(lastRow, LastDataRow()));
    m_selectedRows = std::move(next);
    applySelectionChange(m_selectedCells, before);
    return true;
}

void GridModel::SelectAll()
{
    if (!m_selectionEnabled)
        return;
    const int last = LastDataRow();
    if (last < m_fixedRows)
        return;
    // Returns early when one interval already covers the lot, which spares building the same
    // selection again.
    if (m_listMode) {
        // List mode selects rows: a cell range here would be invisible to GetNextSelectedRow.
        if (m_selectedRows.intervals().size() == 1 && m_selectedRows.first() == m_fixedRows &&
            m_selectedRows.last() == last)
            return;
        SelectRows(m_fixedRows, last);
        return;
    }
    if (GetColumnCount() <= m_fixedColumns)
        return;
    const GridCellRange all{m_fixedRows, m_fixedColumns, last, GetColumnCount() - 1};
    if (m_selectedCells.ranges().size() == 1 && m_selectedCells.ranges().front() == all)
        return;
    SetSelectedRange(all.minRow, all.minCol, all.maxRow, all.maxCol);
}

// Also forgets the saved sets, as the next range would otherwise bring the old selection back, and
// drops the focus. The selection notification comes before those of the focus, and is left out if
// nothing was selected.
void GridModel::ClearSelection()
{
    const CellRangeSet before = m_selectedCells;
    const RowIntervalSet rowsBefore = m_selectedRows;
    m_selectedCells.clear();
    m_selectedRows.clear();
    m_previousCells.clear();
    m_previousRows.clear();
    applySelectionChange(before, rowsBefore);
    SetFocusCell(-1, -1);
}

// Saves the present selection as the base to which the following ranges are added. Pair it with
// EndExtendSelection, or later selections keep being added to this base.
void GridModel::BeginExtendSelection()
{
    m_previousCells = m_selectedCells;
    m_previousRows = m_selectedRows;
}

void GridModel::EndExtendSelection()
{
    m_previousCells.clear();
    m_previousRows.clear();
}

// Selects rows in list mode with notifications before and after. A call that would change nothing
// is recognised first and stays silent, which matters while a drag repeats the same row. The order
// is GVN_ROWSELCHANGING, then GVN_SELECTIONCHANGED, then GVN_ROWSELCHANGED.
void GridModel::selectRowsNotified(int anchorRow, int row, bool single)
{
    if (single) {
        if (m_selectedRows.intervals().size() == 1 && m_selectedRows.first() == row && m_selectedRows.last() == row)
            return;
    } else {
        RowIntervalSet next = m_previousRows;
        next.add(std::min(anchorRow, row), std::max(anchorRow, row));
        if (next == m_selectedRows)
            return;
    }
    Notify(GVN_ROWSELCHANGING, row, -1, anchorRow, -1);
    const RowIntervalSet before = m_selectedRows;
    if (single) {
        m_selectedRows.clear();
        m_selectedRows.add(row, row);
    } else {
        // Built again after the notification, so that a change its handler made to the saved rows
        // is taken into account.
        RowIntervalSet next = m_previousRows;
        next.add(std::min(anchorRow, row), std::max(anchorRow, row));
        m_selectedRows = std::move(next);
    }
    applySelectionChange(m_selectedCells, before);
    Notify(GVN_ROWSELCHANGED, row, -1, m_selectedRows.first(), -1);
}

// Turns a click or drag into a selection from the anchor to the given cell: mode 1 takes
// everything, 2 whole columns, 3 whole rows, 4 a block of cells. An anchor outside the selectable
// area is ignored and the selection starts at the cell itself. Fixed cells and the new-entry row
// are refused as targets.
void GridModel::SelectUnderMode(int mode, int row, int col, bool forceSingle)
{
    if (!m_selectionEnabled)
        return;
    const int last = LastDataRow();
    const int lastCol = GetColumnCount() - 1;
    const bool rowOk = row >= m_fixedRows && row <= last;
    const bool colOk = col >= m_fixedColumns && col <= lastCol;
    switch (mode) {
    case 1:
        SelectAll();
        break;
    case 2: {
        if (!colOk)
            return;
        const int from = m_anchor.col >= m_fixedColumns && m_anchor.col <= lastCol ? m_anchor.col : col;
        SetSelectedRange(m_fixedRows, std::min(from, col), last, std::max(from, col));
        break;
    }
    case 3: {
        if (!rowOk)
            return;
        const int from = m_anchor.row >= m_fixedRows && m_anchor.row <= last ? m_anchor.row : row;
        // Just this case heeds forceSingle; a cell range in the other modes follows
        // m_singleSelection through SetSelectedRange.
        if (m_listMode)
            selectRowsNotified(from, row, m_singleSelection || forceSingle);
        else if (lastCol >= m_fixedColumns)
            SetSelectedRange(std::min(from, row), m_fixedColumns, std::max(from, row), lastCol);
        break;
    }
    case 4: {
        if (!rowOk || !colOk)
            return;
        const bool anchorOk = m_anchor.row >= m_fixedRows && m_anchor.row <= last &&
                              m_anchor.col >= m_fixedColumns && m_anchor.col <= lastCol;
        const GridCellId from = anchorOk ? m_anchor : GridCellId{row, col};
        // The anchor may lie on any side of the cell: anchor (5, 3) and cell (2, 6) give rows 2 to
        // 5 and columns 3 to 6.
        SetSelectedRange(std::min(from.row, row), std::min(from.col, col), std::max(from.row, row),
                         std::max(from.col, col));
        break;
    }
    default:
        break;
    }
}

// Works in list mode on a row that is selected, so a change is certain and the comparison of
// applySelectionChange is not needed. A focus on that row goes too.
void GridModel::DeselectRow(int row)
{
    if (!m_listMode || !m_selectedRows.contains(row))
        return;
    Notify(GVN_ROWSELCHANGING, row, -1, m_anchor.row, -1);
    m_selectedRows.remove(row, row);
    // Taken out of the saved rows as well, or the next extension would select the row again.
    m_previousRows.remove(row, row);
    Notify(GVN_ROWSELCHANGED, row, -1, m_selectedRows.first(), -1);
    redrawRange({row, 0, row, GetColumnCount() - 1});
    Notify(GVN_SELECTIONCHANGED);
    if (m_focus.row == row)
        SetFocusCell(-1, -1);
}

// ---- sorting ----------------------------------------------------------------------------

GridModel::SortKey GridModel::sortKey(int row, int col, int type) const
{
    SortKey key;
    switch (type) {
    case GCT_TEXT:
    case GCT_STRING:
        key.kind = 1;
        key.text = GetItemSortText(row, col);
        break;
    case GCT_LIST: {
        key.kind = 1;
        const com::Variant value = GetItemValue(row, col);
        // List cells sort by the entry's text as written, case included. A value missing from the
        // list keeps an empty text and so comes first among the texts.
        for (const GridPickEntry& entry : GetColumnPickList(col))
            if (entry.value == value) {
                key.text = entry.text;
                break;
            }
        break;
    }
    case GCT_INTEGER:
    case GCT_DECIMAL:
    case GCT_DATE:
    case GCT_CURRENCY: {
        com::Variant value;
        if (!valueFromText(type, GetItemText(row, col), &value) || value.isEmpty())
            break;
        if (type == GCT_INTEGER)
            key.kind = 2, key.integer = value.lVal();
        else if (type == GCT_CURRENCY)
            key.kind = 2, key.integer = value.cyVal().value;
        else
            key.kind = 3, key.real = type == GCT_DATE ? value.date() : value.dblVal();
        break;
    }
    case GCT_CHECK: {
        // A check box has no text to parse: its value is what it shows.
        const com::Variant value = GetItemValue(row, col);
        com::Variant flag;
        if (!value.isEmpty() && !value.isNull() && SUCCEEDED(value.changeType(com::VT_BOOL, &flag)))
            key.kind = 2, key.integer = flag.boolVal();
        break;
    }
    default:
        key.kind = -1;
        break;
    }
    return key;
}

// The sort keys of a text column as ranks: rows are grouped by their text first, so the sort
// text (upper case) is made once per distinct text rather than once per row, and each distinct
// sort text is compared a handful of times instead of every row's at every step of the sort (a
// column of names repeats a few hundred texts over thousands of rows).
void GridModel::textSortKeys(int first, int col, std::vector<SortKey>& keys) const
{
    QHash<QString, int> distinct;
    // The cap keeps a long column from reserving a huge table when it may hold few different
    // texts; with more of them the hash grows by itself.
    distinct.reserve(qsizetype(std::min<std::size_t>(keys.size(), 4096)));
    std::vector<QString> sortTexts;
    std::vector<int> slot(keys.size());
    // Grouped by the stored text, which stands for the cell text one to one (line breaks as
    // pilcrows), without making the text of every row.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int row = first + int(i);
        const QString& stored = textCellAt(row, col)->text;
        auto it = distinct.constFind(stored);
        if (it == distinct.constEnd()) {
            it = distinct.insert(stored, int(sortTexts.size()));
            // New texts are numbered in the order in which they appear, and slot remembers the
            // number for each row. The rank found once per number can then be handed back to the
            // rows without another lookup.
            sortTexts.push_back(GetItemSortText(row, col));
        }
        slot[i] = it.value();
    }
    std::vector<int> order(sortTexts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return sortTexts[std::size_t(a)].compare(sortTexts[std::size_t(b)], Qt::CaseSensitive) < 0;
    });
    // Texts that differ only in case share a sort text, and so a rank: they tie.
    std::vector<std::int64_t> rank(sortTexts.size());
    std::int64_t r = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // The rank rises just where the sort text differs from the one before, so ranks have no
        // gaps and stay below the number of rows.
        if (k > 0 && sortTexts[std::size_t(order[k])] != sortTexts[std::size_t(order[k - 1])])
            ++r;
        rank[std::size_t(order[k])] = r;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i].kind = 2;
        keys[i].integer = rank[std::size_t(slot[i])];
    }
}

// Text keys turned into their ranks among the column's distinct texts: each distinct text is
// compared a handful of times instead of every row's text at every step of the sort (a column of
// names repeats a few hundred texts over thousands of rows).
void GridModel::rankTextKeys(std::vector<SortKey>& keys)
{
    QHash<QString, int> distinct;
    std::vector<QString> texts; // shared with the keys, not copied
    std::vector<int> slot(keys.size(), -1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].kind != 1)
            continue;
        auto it = distinct.find(keys[i].text);
        if (it == distinct.end()) {
            it = distinct.insert(keys[i].text, int(texts.size()));
            texts.push_back(keys[i].text);
        }
        slot[i] = it.value();
    }
    std::vector<int> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return texts[std::size_t(a)].compare(texts[std::size_t(b)], Qt::CaseSensitive) < 0; });
    std::vector<std::int64_t> rank(texts.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        rank[std::size_t(order[r])] = std::int64_t(r);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (slot[i] < 0)
            continue;
        keys[i].kind = 2;
        keys[i].integer = rank[std::size_t(slot[i])];
        keys[i].text = QString();
    }
}

// Negative, zero or positive as a comes before, with or after b. A key of kind -1 ties with
// anything, so the next column decides, and an empty key comes before one with a value. From there
// on both keys are taken to have the kind of a, which holds within one column.
int GridModel::compareKeys(const SortKey& a, const SortKey& b) const
{
    if (a.kind < 0 || b.kind < 0)
        return 0;
    if (a.kind == 0 || b.kind == 0)
        return (a.kind != 0) - (b.kind != 0);
    if (a.kind == 1)
        return a.text.compare(b.text, Qt::CaseSensitive);
    if (a.kind == 2)
        return (a.integer > b.integer) - (a.integer < b.integer);
    return (a.real > b.real) - (a.real < b.real);
}

// Sorts the non-fixed data rows; fixed rows and the new-entry row stay in place. It works in three
// steps: make the keys, find the order as a permutation, then move rows, focus, anchor and
// selections by it. Both notifications are sent even when there are too few rows to sort.
bool GridModel::SortColumn(int col, bool ascending)
{
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_sortColumn = col;
    m_sortAscending = ascending;
    Notify(GVN_SORTBEGIN, -1, col);
    // Read after GVN_SORTBEGIN, so that rows added or removed by its handler are counted.
    const int first = m_fixedRows;
    const int count = LastDataRow() - first + 1;
    if (count >= 2) {
        // Keys are made once per row and column; rows move once, by one permutation that the
        // focus and both selections follow.
        const int type = GetColumnType(col);
        std::vector<SortKey> keys(static_cast<std::size_t>(count));
        if (type == GCT_TEXT || type == GCT_STRING) {
            textSortKeys(first, col, keys);
        } else {
            for (int i = 0; i < count; ++i)
                keys[std::size_t(i)] = sortKey(first + i, col, type);
            rankTextKeys(keys);
        }
        // Rows that tie in the sorted column are compared by the other non-fixed columns from left
        // to right, leaving out buttons, plus/minus boxes and columns flagged GCF_NOTIEBREAK.
        std::vector<int> tieColumns;
        for (int c = m_fixedColumns; c < GetColumnCount(); ++c) {
            const int tieType = GetColumnType(c);
            if (c != col && !(GetColumnFlags(c) & GCF_NOTIEBREAK) && tieType != GCT_BUTTON && tieType != GCT_PLUSMINUS)
                tieColumns.push_back(c);
        }
        // Tie keys are made per row when a tie asks for them: most rows never tie.
        std::vector<std::vector<SortKey>> tieKeys(tieColumns.size());
        std::vector<std::vector<char>> tieMade(tieColumns.size());
        std::vector<int> tieTypes(tieColumns.size());
        for (std::size_t t = 0; t < tieColumns.size(); ++t)
            tieTypes[t] = GetColumnType(tieColumns[t]);
        // The column's keys get their full size on first use and do not grow later, so the
        // reference returned for one row stays valid while the key of the other row in the same
        // comparison is made. A separate flag tells which keys exist, because kind 0 is also a
        // finished key.
        auto tieKey = [&](std::size_t t, int i) -> const SortKey& {
            std::vector<SortKey>& column = tieKeys[t];
            if (column.empty()) {
                column.resize(static_cast<std::size_t>(count));
                tieMade[t].assign(static_cast<std::size_t>(count), 0);
            }
            if (!tieMade[t][std::size_t(i)]) {
                column[std::size_t(i)] = sortKey(first + i, tieColumns[t], tieTypes[t]);
                tieMade[t][std::size_t(i)] = 1;
            }
            return column[std::size_t(i)];
        };
        auto breakTie = [&](int a, int b) {
            for (std::size_t t = 0; t < tieColumns.size(); ++t)
                if (const int c = compareKeys(tieKey(t, a), tieKey(t, b)))
                    return c < 0;
            // The old position decides last. std::sort does not keep equal elements in order by
            // itself, and this makes the result the same each time.
            return a < b;
        };
        std::vector<int> order(static_cast<std::size_t>(count));
        if (type == GCT_TEXT || type == GCT_STRING) {
            // Text keys are ranks from 0 up: the rows go to their rank's run in one pass, in
            // index order, and only the rows of one run are compared, by the other columns.
            std::vector<int> runStart(std::size_t(count) + 1, 0);
            for (const SortKey& key : keys)
                ++runStart[std::size_t(key.integer) + 1];
            std::partial_sum(runStart.begin(), runStart.end(), runStart.begin());
            std::vector<int> next(runStart.begin(), runStart.end() - 1);
            for (int i = 0; i < count; ++i)
                order[std::size_t(next[std::size_t(keys[std::size_t(i)].integer)]++)] = i;
            for (std::size_t r = 0; r + 1 < runStart.size(); ++r) {
                // A run of one row has nothing to compare, and without tie columns the rows
                // already stand in their old order.
                if (runStart[r + 1] - runStart[r] < 2 || tieColumns.empty())
                    continue;
                // The first other column decides most ties: its keys side by side with the rows,
                // compared in place; the columns after it only where it ties too.
                std::vector<std::pair<SortKey, int>> run;
                run.reserve(std::size_t(runStart[r + 1] - runStart[r]));
                for (int k = runStart[r]; k < runStart[r + 1]; ++k)
                    run.emplace_back(tieKey(0, order[std::size_t(k)]), order[std::size_t(k)]);
                std::sort(run.begin(), run.end(), [&](const auto& a, const auto& b) {
                    if (const int c = compareKeys(a.first, b.first))
                        return c < 0;
                    for (std::size_t t = 1; t < tieColumns.size(); ++t)
                        if (const int c = compareKeys(tieKey(t, a.second), tieKey(t, b.second)))
                            return c < 0;
                    return a.second < b.second;
                });
                for (int k = runStart[r]; k < runStart[r + 1]; ++k)
                    order[std::size_t(k)] = run[std::size_t(k - runStart[r])].second;
            }
        } else {
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                if (const int c = compareKeys(keys[std::size_t(a)], keys[std::size_t(b)]))
                    return c < 0;
                return breakTie(a, b);
            });
        }
        // Descending order is the ascending one turned round as a whole, so tied rows are reversed
        // too, including those that just kept their old order.
        if (!ascending)
            std::reverse(order.begin(), order.end());

        // order tells which old row comes to a place, newRowOf the reverse, where an old row went.
        // With order 1, 2, 0 and first row 1, newRowOf is 3, 1, 2: the old row 1 is now row 3.
        // Focus and selections need this direction.
        std::vector<int> newRowOf(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k)
            newRowOf[std::size_t(order[std::size_t(k)])] = first + k;
        // The rows move in place, cycle by cycle: no second table of every row is made.
        std::vector<char> placed(static_cast<std::size_t>(count), 0);
        std::vector<GridCellData> cycleCells(m_columns.size()); // the row a cycle starts with
        // For order 1, 2, 0 the cycle from k = 0 sets row 0 aside, moves row 1 to 0 and row 2 to
        // 1, and puts the saved row at 2. Setting it aside first is what frees the place for the
        // first move. A row already in place makes a cycle of its own.
        for (int k = 0; k < count; ++k) {
            if (placed[std::size_t(k)])
                continue;
            const auto moveRow = [this](int from, int to) {
                for (int c = 0; c < GetColumnCount(); ++c)
                    m_cells[cellIndex(to, c)] = std::move(m_cells[cellIndex(from, c)]);
            };
            for (int c = 0; c < GetColumnCount(); ++c)
                cycleCells[std::size_t(c)] = std::move(m_cells[cellIndex(first + k, c)]);
            RowRecord record = std::move(m_rows[std::size_t(first + k)]);
            for (int at = k;;) {
                placed[std::size_t(at)] = 1;
                const int from = order[std::size_t(at)];
                if (from == k) {
                    for (int c = 0; c < GetColumnCount(); ++c)
                        m_cells[cellIndex(first + at, c)] = std::move(cycleCells[std::size_t(c)]);
                    m_rows[std::size_t(first + at)] = std::move(record);
                    break;
                }
                moveRow(first + from, first + at);
                m_rows[std::size_t(first + at)] = std::move(m_rows[std::size_t(first + from)]);
                at = from;
            }
        }
        for (GridCellId* cell : {&m_focus, &m_anchor})
            if (cell->row >= first && cell->row < first + count)
                cell->row = newRowOf[std::size_t(cell->row - first)];
        for (CellRangeSet* set : {&m_selectedCells, &m_previousCells})
            set->permuteRows(first, newRowOf);
        for (RowIntervalSet* set : {&m_selectedRows, &m_previousRows})
            set->permuteRows(first, newRowOf);
        // Heights moved along with their records, so the cached tops no longer fit.
        m_rowTopsDirty = true;
        redrawLayout();
    }
    Notify(GVN_SORTEND, -1, col);
    return true;
}
