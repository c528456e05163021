#include "controls/grid/GridClipboard.h"

#include "controls/LocaleText.h"
#include "controls/grid/GridEditors.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QObject>

#include <map>
#include <optional>
#include <utility>

namespace {

// The carried cells: a version, the range's size, then per cell whether it was selected and, for a
// selected one, its type, text (line breaks as carriage returns), null-text flag and value.
constexpr quint32 kGridCellsVersion = 1;

// Values of the scalar types travel exactly; anything else (arrays, objects) goes as its text.
void writeGridVariant(QDataStream& out, const com::Variant& value)
{
    using namespace com;
    const VARTYPE vt = value.vt();
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        out << quint16(vt);
        return;
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_BOOL: case VT_ERROR: case VT_CY:
        out << quint16(vt) << qint64(value.llVal());
        return;
    case VT_R4: case VT_R8: case VT_DATE:
        out << quint16(vt) << value.dblVal();
        return;
    case VT_BSTR:
        out << quint16(vt) << value.bstrVal();
        return;
    default:
        out << quint16(VT_EMPTY);
        return;
    }
}

com::Variant readGridVariant(QDataStream& in)
{
    using namespace com;
    quint16 vt = 0;
    in >> vt;
    qint64 number = 0;
    double real = 0;
    QString text;
    switch (vt) {
    case VT_NULL: return Variant::null();
    case VT_I1: in >> number; return Variant::fromI1(std::int8_t(number));
    case VT_I2: in >> number; return Variant::fromI2(std::int16_t(number));
    case VT_I4: in >> number; return Variant::fromI4(std::int32_t(number));
    case VT_I8: in >> number; return Variant::fromI8(number);
    case VT_INT: in >> number; return Variant::fromInt(std::int32_t(number));
    case VT_UI1: in >> number; return Variant::fromUI1(std::uint8_t(number));
    case VT_UI2: in >> number; return Variant::fromUI2(std::uint16_t(number));
    case VT_UI4: in >> number; return Variant::fromUI4(std::uint32_t(number));
    case VT_UI8: in >> number; return Variant::fromUI8(std::uint64_t(number));
    case VT_UINT: in >> number; return Variant::fromUInt(std::uint32_t(number));
    case VT_BOOL: in >> number; return Variant::fromBool(number != 0);
    case VT_ERROR: in >> number; return Variant::fromError(std::int32_t(number));
    case VT_CY: in >> number; return Variant::fromCurrency(Currency{number});
    case VT_R4: in >> real; return Variant::fromR4(float(real));
    case VT_R8: in >> real; return Variant::fromR8(real);
    case VT_DATE: in >> real; return Variant::fromDate(real);
    case VT_BSTR: in >> text; return Variant::fromBstr(text);
    default: return Variant();
    }
}

struct GridCarriedCell {
    bool present = false;
    int type = 0;
    QString text;
    bool textIsNull = true;
    com::Variant value;
};

struct GridCarriedCells {
    int rows = 0;
    int cols = 0;
    // Only the cells that were selected and land inside the target, in row order, with their
    // place: what is kept grows with what the payload really holds, not with what its header
    // claims.
    std::vector<std::pair<GridCellId, GridCarriedCell>> cells;
};

QByteArray encodeGridCells(const GridModel& model, const GridCellRange& range)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kGridCellsVersion << qint32(range.maxRow - range.minRow + 1) << qint32(range.maxCol - range.minCol + 1);
    for (int row = range.minRow; row <= range.maxRow; ++row)
        for (int col = range.minCol; col <= range.maxCol; ++col) {
            const bool present = model.IsValid(row, col) && model.IsCellSelected(row, col);
            out << present;
            if (!present)
                continue;
            out << qint32(model.GetItemType(row, col)) << model.GetItemText(row, col)
                << model.IsItemTextNull(row, col);
            writeGridVariant(out, model.GetItemValue(row, col));
        }
    return bytes;
}

// The header's three numbers.
constexpr qint64 kGridCellsHeaderBytes = 12;

// Reads the carried cells; room is how many rows and columns the target has from the paste's
// first cell on. False for a damaged payload, one whose header claims more cells than its bytes
// can hold (each cell takes at least its one-byte flag).
bool decodeGridCells(const QByteArray& bytes, GridCellId room, GridCarriedCells* carried)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 version = 0;
    qint32 rows = 0, cols = 0;
    in >> version >> rows >> cols;
    if (in.status() != QDataStream::Ok || version != kGridCellsVersion || rows <= 0 || cols <= 0 ||
        qint64(rows) * cols > qint64(bytes.size()) - kGridCellsHeaderBytes)
        return false;
    carried->rows = rows;
    carried->cols = cols;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            bool present = false;
            in >> present;
            if (in.status() != QDataStream::Ok)
                return false;
            if (!present)
                continue;
            GridCarriedCell cell;
            cell.present = true;
            qint32 type = 0;
            in >> type >> cell.text >> cell.textIsNull;
            cell.type = type;
            cell.value = readGridVariant(in);
            if (in.status() != QDataStream::Ok)
                return false;
            if (row < room.row && col < room.col)
                carried->cells.emplace_back(GridCellId{row, col}, std::move(cell));
        }
    return true;
}

// How a pasted text falls into cells; the copy below writes to the same rule.
//
// Lines end at line ends (LF, CR LF or CR) and fields at tabs. A field is quoted only when its
// opening quote starts the field and its closing quote ends it (followed by a tab, a line end or
// the end of the text), every quote between them doubled: it holds the text between, a doubled
// quote as one, its tabs, and its line breaks as the cell's own. Anything else is text as it
// stands, quotes and all: a quote inside a field, one never closed, a lone quote (a ditto mark).
//
// A quote with a blank, a tab or a line end on its inner side is lone: a ditto mark (`"` down a
// column, `" + retouch`), not a quote a spreadsheet puts round a cell's text. A quoted field that
// would take in a tab or a line end with a lone quote at either end is text, so marks on lines of
// their own do not run together with the rows between them. Where the rows show how many fields
// a row has (the number most rows with no such field have, two or more), that number settles a
// field that would take in a tab or a line end whenever exactly one reading keeps it: quoted when
// the quoted field leaves its row that many fields and its lines read as text would not (a
// spreadsheet's cell that begins or ends with a line break), text when its lines keep that many
// and the quoted field would not (inch marks in a roster's first column closing a quote opened in
// the last column of the row above). A single column keeps the first two rules.
//
// The text is not all a spreadsheet puts on the clipboard: LibreOffice, Excel, Google Sheets and
// Gnumeric put an HTML table beside it, and where a field could be read across a tab or a line
// end that table settles what the text cannot (in one column a sheet writes `"`, a line break and
// `foo"` both for a cell beginning with a line break and for a ditto mark above `foo"`). When the
// reading by the rules above has not the table's rows, each with the table's number of cells, the
// text is read again, each field across a line end quoted where the table's cell in its place
// holds a line break and as text where it holds none (one across tabs alone as in a single
// column), and that reading is taken when it has the table's rows and cells; failing that it is
// read with every such field quoted and with every one as text, and the one of the two that has
// them is taken. The reading by the rules stands where there is no table, more than one, or a
// cell spanning rows or columns, and where no reading has the table's rows and cells. The HTML is
// taken only for a text with such a field, and of it only the table's tags are read (rows, cells
// and the line breaks in them), never its cells' text.
//
// An empty field stays a field, so every later value keeps its column; the line end after the
// last line adds no line, and one empty line at the very end is dropped too (some programs end a
// copy with two line ends, which would otherwise empty the cell below the block).
struct GridTextReading {
    std::vector<QStringList> lines;
    int rowWidth = 0;       // the fields most rows without a field across tabs or lines have
    bool undecided = false; // a field could be read across tabs or lines, so the width may settle it
};

// The one table of the HTML a spreadsheet puts on the clipboard beside the text: its cells row by
// row, and whether each holds a line break.
struct GridHtmlTable {
    std::vector<std::size_t> rowStarts; // each row's first cell in breaks
    std::vector<bool> breaks;           // cell by cell, in rows

    std::size_t rowCount() const { return rowStarts.size(); }
    std::size_t cellCount(std::size_t row) const
    {
        return (row + 1 < rowStarts.size() ? rowStarts[row + 1] : breaks.size()) - rowStarts[row];
    }
    // Whether the cell holds a line break; none where the table has no such cell.
    std::optional<bool> holdsBreak(std::size_t row, std::size_t col) const
    {
        if (row >= rowCount() || col >= cellCount(row))
            return std::nullopt;
        return bool(breaks[rowStarts[row] + col]);
    }
};

// How a field that could be read across tabs or lines is read: by the rule above; by the HTML
// table beside the text, one across a line end quoted where the table's cell in its place holds
// a line break; or every one quoted (as a spreadsheet writes a cell holding a tab or a line
// break), or every one as text.
enum class GridSpanReading { ByRule, ByTable, Quoted, AsText };

GridTextReading readGridText(const QString& text, int rowWidth, GridSpanReading spans = GridSpanReading::ByRule,
                             const GridHtmlTable* table = nullptr)
{
    GridTextReading reading;
    std::vector<QStringList>& lines = reading.lines;
    QStringList fields;
    QString field;
    const qsizetype size = text.size();
    const auto isLineEnd = [&](qsizetype at) { return text.at(at) == u'\n' || text.at(at) == u'\r'; };
    const auto endsField = [&](qsizetype at) { return at >= size || text.at(at) == u'\t' || isLineEnd(at); };
    // The tabs from each place to its line's end, where the rows' width is to settle fields.
    std::vector<int> tabsToLineEnd;
    if (rowWidth > 1) {
        tabsToLineEnd.assign(std::size_t(size) + 1, 0);
        for (qsizetype i = size - 1; i >= 0; --i)
            tabsToLineEnd[std::size_t(i)] =
                isLineEnd(i) ? 0 : tabsToLineEnd[std::size_t(i) + 1] + (text.at(i) == u'\t' ? 1 : 0);
    }
    // Once a quote finds no match up to the end, no later one can: reading on for each would take
    // the square of the text's length on a column of inch marks.
    bool unmatchedQuote = false;
    constexpr qsizetype kNotQuoted = -2, kUnmatched = -1;
    // Reads the field quoted from open: the index of its closing quote, kNotQuoted when a quote
    // between is neither doubled nor closing, or kUnmatched. Says whether it takes in a tab or a
    // line end, and a line end.
    const auto readQuoted = [&](qsizetype open, QString& out, bool& spansField, bool& spansLine) -> qsizetype {
        for (qsizetype i = open + 1; i < size; ++i) {
            const QChar c = text.at(i);
            if (c == u'"') {
                if (i + 1 < size && text.at(i + 1) == u'"') {
                    out += c;
                    ++i;
                } else {
                    return endsField(i + 1) ? i : kNotQuoted;
                }
            } else if (c == u'\r' || c == u'\n') {
                if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
                    ++i;
                out += u'\r';
                spansField = spansLine = true;
            } else {
                spansField = spansField || c == u'\t';
                out += c;
            }
        }
        return kUnmatched;
    };
    // Whether the quoted field from open to close is read so, given the fields its row has before it.
    const auto takeQuoted = [&](qsizetype open, qsizetype close, bool spansField, bool spansLine) {
        if (!spansField)
            return true;
        reading.undecided = true;
        if (spans == GridSpanReading::Quoted || spans == GridSpanReading::AsText)
            return spans == GridSpanReading::Quoted;
        const bool lone = close > open + 1 && (text.at(open + 1).isSpace() || text.at(close - 1).isSpace());
        if (spans == GridSpanReading::ByTable) {
            const std::optional<bool> holdsBreak =
                spansLine ? table->holdsBreak(lines.size(), std::size_t(fields.size())) : std::nullopt;
            return holdsBreak.value_or(!lone);
        }
        if (rowWidth <= 1)
            return !lone;
        const int before = int(fields.size());
        const bool quotedFits = before + 1 + tabsToLineEnd[std::size_t(close) + 1] == rowWidth;
        bool textFits = before + tabsToLineEnd[std::size_t(open)] + 1 == rowWidth;
        if (spansLine) {
            qsizetype last = close;
            while (!isLineEnd(last - 1))
                --last;
            textFits = textFits && tabsToLineEnd[std::size_t(last)] + 1 == rowWidth;
        }
        return quotedFits != textFits ? quotedFits : !lone;
    };
    // How many rows have each width, of those no field across tabs or lines could reach (read
    // quoted or as text).
    std::map<int, int> widths;
    bool rowSpans = false;
    qsizetype rowStart = 0, uncountedUntil = -1;
    const auto endLine = [&](qsizetype next) {
        if (!rowSpans && rowStart > uncountedUntil)
            ++widths[int(fields.size())];
        rowSpans = false;
        rowStart = next;
        lines.push_back(std::exchange(fields, QStringList()));
    };
    bool lineHasText = false; // the current line has a field or a character, so it is no empty line
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == u'"' && field.isEmpty() && !unmatchedQuote
            && (i == 0 || text.at(i - 1) == u'\t' || text.at(i - 1) == u'\n' || text.at(i - 1) == u'\r')) {
            QString quoted;
            bool spansField = false, spansLine = false;
            const qsizetype close = readQuoted(i, quoted, spansField, spansLine);
            rowSpans = rowSpans || (close >= 0 && spansField);
            if (close >= 0 && takeQuoted(i, close, spansField, spansLine)) {
                field = std::move(quoted);
                i = close;
                lineHasText = true;
                continue;
            }
            if (close >= 0 && spansField)
                uncountedUntil = close;
            unmatchedQuote = close == kUnmatched;
        }
        if (c == u'\t') {
            fields.push_back(std::exchange(field, QString()));
            lineHasText = true;
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
                ++i;
            fields.push_back(std::exchange(field, QString()));
            endLine(i + 1);
            // An empty line at the very end of the text is dropped.
            if (!lineHasText && i + 1 >= size && lines.size() > 1)
                lines.pop_back();
            lineHasText = false;
        } else {
            field += c;
            lineHasText = true;
        }
    }
    if (lineHasText) {
        fields.push_back(field);
        endLine(size);
    }
    int most = 0;
    for (const auto& [width, rows] : widths)
        if (rows > most)
            most = rows, reading.rowWidth = width;
    return reading;
}

// The one table an HTML text holds, as spreadsheets put one on the clipboard beside the text;
// none when it holds no table or more than one, a row outside the table, a cell outside a row, or
// a cell spanning rows or columns. A scan of the tags alone, not a document load (a paste may hold
// 50,000 rows): it steps over comments, declarations, the text of style and script, and quoted
// attribute values; of a cell's content it notes only a line break (<br>).
std::optional<GridHtmlTable> gridHtmlTable(QStringView html)
{
    const qsizetype size = html.size();
    const auto is = [](QStringView name, const char16_t* tag) {
        return name.compare(QStringView(tag), Qt::CaseInsensitive) == 0;
    };
    const auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':'; };
    GridHtmlTable table;
    int tables = 0;
    bool inTable = false, inCell = false;
    qsizetype i = 0;
    while (i < size) {
        const qsizetype open = html.indexOf(u'<', i);
        if (open < 0)
            break;
        i = open + 1;
        if (html.sliced(i).startsWith(u"!--")) {
            const qsizetype end = html.indexOf(u"-->", i + 3);
            if (end < 0)
                break;
            i = end + 3;
            continue;
        }
        if (i < size && (html.at(i) == u'!' || html.at(i) == u'?')) {
            const qsizetype end = html.indexOf(u'>', i);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        const bool closing = i < size && html.at(i) == u'/';
        const qsizetype nameStart = closing ? i + 1 : i;
        if (nameStart >= size || !html.at(nameStart).isLetter())
            continue; // a '<' of the text
        i = nameStart;
        while (i < size && isNameChar(html.at(i)))
            ++i;
        const QStringView name = html.sliced(nameStart, i - nameStart);
        // The attributes, to the tag's end; a quoted value may hold a '>'.
        bool spans = false;
        while (i < size && html.at(i) != u'>') {
            if (html.at(i).isSpace() || html.at(i) == u'/') {
                ++i;
                continue;
            }
            const qsizetype attributeStart = i;
            while (i < size && !html.at(i).isSpace() && html.at(i) != u'=' && html.at(i) != u'>' && html.at(i) != u'/')
                ++i;
            const QStringView attribute = html.sliced(attributeStart, i - attributeStart);
            while (i < size && html.at(i).isSpace())
                ++i;
            if (i >= size || html.at(i) != u'=')
                continue;
            ++i;
            while (i < size && html.at(i).isSpace())
                ++i;
            qsizetype valueStart = i, valueEnd = i;
            if (i < size && (html.at(i) == u'"' || html.at(i) == u'\'')) {
                const qsizetype close = html.indexOf(html.at(i), i + 1);
                if (close < 0)
                    return std::nullopt;
                valueStart = i + 1;
                valueEnd = close;
                i = close + 1;
            } else {
                while (i < size && !html.at(i).isSpace() && html.at(i) != u'>')
                    ++i;
                valueEnd = i;
            }
            if (is(attribute, u"rowspan") || is(attribute, u"colspan"))
                spans = spans || html.sliced(valueStart, valueEnd - valueStart).trimmed() != u"1";
        }
        ++i;
        if (closing) {
            if (is(name, u"table"))
                inTable = inCell = false;
            else if (is(name, u"td") || is(name, u"th") || is(name, u"tr"))
                inCell = false;
        } else if (is(name, u"style") || is(name, u"script")) {
            const qsizetype end = html.indexOf(is(name, u"style") ? u"</style" : u"</script", i, Qt::CaseInsensitive);
            if (end < 0)
                break;
            i = end;
        } else if (is(name, u"table")) {
            if (++tables > 1)
                return std::nullopt;
            inTable = true;
        } else if (is(name, u"tr")) {
            if (!inTable)
                return std::nullopt;
            table.rowStarts.push_back(table.breaks.size());
            inCell = false;
        } else if (is(name, u"td") || is(name, u"th")) {
            if (!inTable || table.rowStarts.empty() || spans)
                return std::nullopt;
            table.breaks.push_back(false);
            inCell = true;
        } else if (is(name, u"br") && inCell) {
            table.breaks.back() = true;
        }
    }
    if (tables != 1 || table.rowStarts.empty())
        return std::nullopt;
    return table;
}

// Whether a reading has the table's rows, each with the table's number of cells.
bool gridReadingHasShape(const std::vector<QStringList>& lines, const GridHtmlTable& table)
{
    if (lines.size() != table.rowCount())
        return false;
    for (std::size_t row = 0; row < lines.size(); ++row)
        if (std::size_t(lines[row].size()) != table.cellCount(row))
            return false;
    return true;
}

// The text's reading; beside, when given, the rest of the clipboard, whose HTML table settles a
// field the text leaves open.
std::vector<QStringList> splitGridPasteText(const QString& text, const QMimeData* beside = nullptr)
{
    GridTextReading reading = readGridText(text, 0);
    if (!reading.undecided)
        return std::move(reading.lines);
    if (reading.rowWidth > 1)
        reading = readGridText(text, reading.rowWidth);
    if (!beside || !beside->hasHtml())
        return std::move(reading.lines);
    const std::optional<GridHtmlTable> table = gridHtmlTable(beside->html());
    if (!table || gridReadingHasShape(reading.lines, *table))
        return std::move(reading.lines);
    GridTextReading byTable = readGridText(text, 0, GridSpanReading::ByTable, &*table);
    if (gridReadingHasShape(byTable.lines, *table))
        return std::move(byTable.lines);
    GridTextReading quoted = readGridText(text, 0, GridSpanReading::Quoted);
    GridTextReading asText = readGridText(text, 0, GridSpanReading::AsText);
    const bool quotedFits = gridReadingHasShape(quoted.lines, *table);
    if (quotedFits != gridReadingHasShape(asText.lines, *table))
        return std::move(quotedFits ? quoted.lines : asText.lines);
    return std::move(reading.lines);
}

// What a copy of a check box says as text: the state, as a spreadsheet writes a boolean and reads
// it back. The box's own text beside it travels in our format alone.
QString gridBoxCopyText(bool ticked)
{
    return ticked ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// The state a check box takes from a pasted field; none for any other text. A spreadsheet copies
// a boolean as its word for it: TRUE or FALSE (what our own copy writes), or the words of the
// user's language; lists mark a box with 1 or 0, yes or no, Y or N, a tick or an x, and leave an
// empty cell for an empty box.
std::optional<bool> gridPasteBoolean(const QString& text)
{
    static const char16_t* const ticked[] = {u"1", u"YES", u"Y", u"X", u"\u2713", u"\u2714", u"\u2611"};
    static const char16_t* const empty[] = {u"", u"0", u"NO", u"N", u"\u2610"};
    for (const char16_t* word : ticked)
        if (text.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return true;
    for (const char16_t* word : empty)
        if (text.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return false;
    struct Words {
        QLocale::Language language;
        const char* yes;
        const char* no;
    };
    static const Words words[] = {
        {QLocale::German, "WAHR", "FALSCH"},       {QLocale::French, "VRAI", "FAUX"},
        {QLocale::Spanish, "VERDADERO", "FALSO"},  {QLocale::Italian, "VERO", "FALSO"},
        {QLocale::Portuguese, "VERDADEIRO", "FALSO"}, {QLocale::Dutch, "WAAR", "ONWAAR"},
        {QLocale::Swedish, "SANT", "FALSKT"},      {QLocale::Danish, "SAND", "FALSK"},
        {QLocale::NorwegianBokmal, "SANN", "USANN"}, {QLocale::Finnish, "TOSI", "EPÄTOSI"},
        {QLocale::Polish, "PRAWDA", "FAŁSZ"},
    };
    const auto is = [&](const char* word) {
        return text.compare(QString::fromUtf8(word), Qt::CaseInsensitive) == 0;
    };
    if (is("TRUE"))
        return true;
    if (is("FALSE"))
        return false;
    const QLocale::Language language = GetLocaleTextPatterns().locale.language();
    for (const Words& w : words)
        if (w.language == language) {
            if (is(w.yes))
                return true;
            if (is(w.no))
                return false;
        }
    return std::nullopt;
}

// Sets or clears one state flag. The selection is answered from ranges (list mode: rows), so the
// state written back carries the selected flag only where a cell range holds the cell.
void setGridCellFlag(GridModel& model, int row, int col, int flag, bool on)
{
    int state = model.GetItemState(row, col) & ~GVIS_SELECTED;
    if (model.SelectedCells().contains(row, col))
        state |= GVIS_SELECTED;
    state = on ? state | flag : state & ~flag;
    model.SetItemState(row, col, state);
}

// A value as a message quotes it: its first characters on one line, with an ellipsis when it
// goes on. A whole refused value (it may be a megabyte) would freeze the message's layout.
QString gridPasteQuote(const QString& text)
{
    constexpr qsizetype kQuoted = 40;
    QString head = text.left(kQuoted + 1);
    head.replace(u'\r', u' ').replace(u'\n', u' ').replace(u'\t', u' ');
    if (head.size() <= kQuoted)
        return head;
    head.truncate(kQuoted);
    // Not between the halves of a surrogate pair.
    if (head.back().isHighSurrogate())
        head.chop(1);
    return head + QChar(0x2026);
}

class GridPasteWriter {
public:
    GridPasteWriter(GridModel& model, const GridPasteNotify& notify) : m_model(model), m_notify(notify) {}

    // A text field: trimmed; a pick-list cell takes only one of its list's texts, a typed cell only
    // a value of its type.
    void writeText(int row, int col, const QString& field)
    {
        const QString text = field.trimmed();
        if (!m_model.IsCellEditable(row, col)) {
            // Nothing is lost where nothing was offered.
            if (!text.isEmpty())
                refuse(row, col, text);
            return;
        }
        if (m_model.GetItemType(row, col) == GCT_LIST) {
            if (text.isEmpty()) {
                write(row, col, [&] { return m_model.SetItemValue(row, col, com::Variant()); });
                return;
            }
            const GridPickEntry* entry = pickEntryByText(col, text);
            if (!entry) {
                refuse(row, col, text);
                return;
            }
            write(row, col, [&] { return m_model.SetItemValue(row, col, entry->value); });
            return;
        }
        // A box takes the state the word names and keeps its own text beside it; any other text
        // is no state, and is refused rather than put beside a box it leaves as it was.
        if (m_model.GetItemType(row, col) == GCT_CHECK && !m_model.GetItemValue(row, col).isEmpty()) {
            const std::optional<bool> state = gridPasteBoolean(text);
            if (!state) {
                refuse(row, col, text);
                return;
            }
            write(row, col, [&] { return m_model.SetItemValue(row, col, com::Variant::fromBool(*state)); });
            return;
        }
        if (!GridTextIsValueOf(m_model.GetItemType(row, col), text)) {
            refuse(row, col, text);
            return;
        }
        write(row, col, [&] { return m_model.SetItemText(row, col, text); });
    }

    // A carried cell: exactly, when the target has the cell's own type; else as its text.
    void writeCarried(int row, int col, const GridCarriedCell& cell)
    {
        // A box's text is its state, as our text copy gives it; its own text stays with the box.
        const bool carriedBox = cell.type == GCT_CHECK && !cell.value.isEmpty();
        const QString asText = carriedBox ? gridBoxCopyText(cell.value.toBool()) : cell.text;
        if (!m_model.IsCellEditable(row, col)) {
            writeText(row, col, asText);
            return;
        }
        const int type = m_model.GetItemType(row, col);
        if (type == cell.type && type == GCT_LIST) {
            if (!pickEntryByValue(col, cell.value)) {
                refuse(row, col, cell.text);
                return;
            }
            write(row, col, [&] { return m_model.SetItemValue(row, col, cell.value); });
            return;
        }
        if (type == cell.type && type >= GCT_INTEGER && type <= GCT_CURRENCY) {
            write(row, col, [&] { return m_model.SetItemValue(row, col, cell.value); });
            return;
        }
        // A box onto a box: its state and its own text, exactly, as a text cell's below.
        const bool boxOntoBox = carriedBox && type == GCT_CHECK && !m_model.GetItemValue(row, col).isEmpty();
        if (boxOntoBox || (type == cell.type && (type == GCT_TEXT || type == GCT_STRING))) {
            write(row, col, [&] {
                GridItem item;
                item.row = row;
                item.col = col;
                item.mask = GVIF_TEXT | GVIF_VALUE;
                item.text = cell.text;
                item.textIsNull = cell.textIsNull;
                item.value = cell.value;
                return m_model.SetItem(item);
            });
            return;
        }
        writeText(row, col, asText);
    }

    GridPasteResult result;

private:
    void refuse(int row, int col, const QString& text)
    {
        if (result.refused.empty()) {
            result.firstRefusedText = gridPasteQuote(text);
            // The heading the user reads over the column; its number where there is none.
            const QString heading = m_model.GetFixedRowCount() > 0 ? m_model.GetItemText(0, col).simplified() : QString();
            result.firstRefusedColumn = gridPasteQuote(heading);
        }
        result.refused.push_back({row, col});
    }

    const GridPickEntry* pickEntryByText(int col, const QString& text)
    {
        m_list = m_model.GetColumnPickList(col);
        for (const GridPickEntry& entry : m_list)
            if (!entry.text.isNull() && entry.text == text)
                return &entry;
        return nullptr;
    }

    const GridPickEntry* pickEntryByValue(int col, const com::Variant& value)
    {
        m_list = m_model.GetColumnPickList(col);
        for (const GridPickEntry& entry : m_list)
            if (!entry.text.isNull() && entry.value == value)
                return &entry;
        return nullptr;
    }

    template <class Store>
    void write(int row, int col, Store store)
    {
        if (m_notify)
            m_notify(GVN_BEGINLABELEDIT, row, col);
        const bool stored = store();
        if (stored) {
            m_model.SetItemMark(true, row, col);
            result.cells.push_back({row, col});
            GridCellRange& b = result.bounds;
            if (!b.isValid()) {
                b = {row, col, row, col};
            } else {
                b.minRow = std::min(b.minRow, row), b.maxRow = std::max(b.maxRow, row);
                b.minCol = std::min(b.minCol, col), b.maxCol = std::max(b.maxCol, col);
            }
        }
        if (m_notify)
            m_notify(GVN_ENDLABELEDIT, row, col);
        if (stored)
            setGridCellFlag(m_model, row, col, GVIS_SELECTED, false);
    }

    GridModel& m_model;
    const GridPasteNotify& m_notify;
    GridPickList m_list;
};

// A cell's text as a field of the copy, written to the paste's rule above. With ReadBack a line
// feed of the cell's own (CR LF as one) goes as the pilcrow its line breaks are stored as, which
// the paste reads back as a line break, so it needs no quotes; a text holding a tab goes in
// quotes, trimmed first as the paste trims every field (a blank or a tab beside a quote would
// make it a lone one); and a text that starts with a quote goes in quotes where the paste could
// take that quote for an opening one: always when allQuoteLed, else unless the text itself shows
// otherwise (a lone quote at its start: `"`, `" + retouch`; a quote inside that closes nothing:
// `"Bud" Smith`). LineBreaksAndTabs quotes a text holding a tab or a line break and nothing else.
// expected is what the paste reads back.
void appendGridCopyField(QString& text, QString field, GridCopyQuoting quoting, bool allQuoteLed, QString* expected)
{
    bool quote = false;
    if (quoting == GridCopyQuoting::ReadBack) {
        if (field.contains(u'\n'))
            field.replace(QString(kGridPilcrow) + u'\n', QString(kGridPilcrow)).replace(u'\n', kGridPilcrow);
        if (field.contains(u'\t')) {
            field = field.trimmed();
            quote = field.contains(u'\t');
        }
        if (!quote && field.startsWith(u'"')) {
            // The first quote after the opening one that is not doubled.
            qsizetype at = 1;
            while (at < field.size() && (field.at(at) != u'"' || (at + 1 < field.size() && field.at(at + 1) == u'"')))
                at += field.at(at) == u'"' ? 2 : 1;
            const bool closesInside = at + 1 < field.size();
            const bool lone = field.size() == 1 || field.at(1).isSpace();
            quote = !closesInside && (allQuoteLed || !lone || at < field.size());
        }
    } else {
        quote = field.contains(u'\t') || field.contains(u'\n') || field.contains(u'\r');
    }
    if (field.isEmpty())
        field = QStringLiteral(" ");
    *expected = field;
    if (!quote) {
        text += field;
        return;
    }
    text += u'"';
    text += field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    text += u'"';
}

// The copy's text, and what the paste reads from it.
QString gridCopyText(const GridModel& model, const GridCellRange& range, GridCopyQuoting quoting, bool allQuoteLed,
                     std::vector<QStringList>* expected)
{
    QString text;
    for (int row = range.minRow; row <= range.maxRow; ++row) {
        QStringList fields;
        for (int col = range.minCol; col <= range.maxCol; ++col) {
            QString field;
            if (model.IsValid(row, col) && model.IsCellSelected(row, col)) {
                const com::Variant box =
                    model.GetItemType(row, col) == GCT_CHECK ? model.GetItemValue(row, col) : com::Variant();
                const QString stored = box.isEmpty() ? model.GetStoredText(row, col) : gridBoxCopyText(box.toBool());
                appendGridCopyField(text, stored, quoting, allQuoteLed, &field);
            }
            fields.push_back(field);
            if (col < range.maxCol)
                text += QChar(u'\t');
        }
        expected->push_back(std::move(fields));
        if (row < range.maxRow)
            text += QChar(u'\n');
    }
    return text;
}

} // namespace

QByteArray GridCopyText(const GridModel& model, const GridCellRange& range, GridCopyQuoting quoting)
{
    if (!range.isValid())
        return {};
    std::vector<QStringList> expected;
    QString text = gridCopyText(model, range, quoting, false, &expected);
    // Lone quotes left as they are read back as marks in every text but a rare mix of marks and
    // quoted fields across tabs or lines; there every text starting with a quote goes in quotes.
    if (quoting == GridCopyQuoting::ReadBack && text.contains(u'"') && splitGridPasteText(text) != expected) {
        expected.clear();
        text = gridCopyText(model, range, quoting, true, &expected);
    }
    return text.toUtf8();
}

std::unique_ptr<QMimeData> GridCopyRange(const GridModel& model, const GridCellRange& range, GridCopyQuoting quoting)
{
    if (!range.isValid())
        return nullptr;
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("text/plain"), GridCopyText(model, range, quoting));
    data->setData(QString::fromLatin1(kGridCellsMimeType), encodeGridCells(model, range));
    return data;
}

std::unique_ptr<QMimeData> GridCopySelection(const GridModel& model, GridCopyQuoting quoting)
{
    return GridCopyRange(model, model.GetSelectedRange(), quoting);
}

bool GridCanPaste(const QMimeData& data)
{
    return data.hasFormat(QString::fromLatin1(kGridCellsMimeType)) || data.hasText();
}

QString GridPasteMessage(const GridPasteResult& result)
{
    if (!result.error.isEmpty())
        return result.error;
    if (result.targetRefused)
        return QObject::tr("This cell cannot be changed; nothing was pasted.");
    if (result.refused.empty())
        return {};
    const GridCellId first = result.refused.front();
    const QString column = result.firstRefusedColumn.isEmpty() ? QString::number(first.col + 1)
                                                               : QStringLiteral("\"%1\"").arg(result.firstRefusedColumn);
    // In one pass: the pasted value may hold a "%1" of its own.
    if (result.refused.size() == 1)
        return QObject::tr("\"%1\" was not pasted: the cell in row %2, column %3 does not take it.")
            .arg(result.firstRefusedText, QString::number(first.row), column);
    return QObject::tr("%1 values were not pasted: their cells do not take them (the first, \"%2\", in row %3, column %4).")
        .arg(QString::number(result.refused.size()), result.firstRefusedText, QString::number(first.row), column);
}

GridPasteResult GridPaste(GridModel& model, int row, int col, const QMimeData& data, const GridPasteNotify& notify)
{
    if (!GridCanPaste(data))
        return {};
    if (!model.IsCellEditable(row, col)) {
        GridPasteResult refused;
        refused.targetRefused = model.IsValid(row, col);
        return refused;
    }
    GridPasteWriter writer(model, notify);
    writer.result.pasted = true;
    const QString ours = QString::fromLatin1(kGridCellsMimeType);
    if (data.hasFormat(ours)) {
        GridCarriedCells carried;
        const GridCellId room{model.GetRowCount(true) - row, model.GetColumnCount() - col};
        if (!decodeGridCells(data.data(ours), room, &carried)) {
            GridPasteResult damaged;
            damaged.error = QObject::tr("The copied cells are damaged (they claim more than they hold); nothing was pasted.");
            return damaged;
        }
        for (const auto& [at, cell] : carried.cells)
            if (model.IsValid(row + at.row, col + at.col))
                writer.writeCarried(row + at.row, col + at.col, cell);
        return std::move(writer.result);
    }
    if (!data.hasText())
        return {};
    const std::vector<QStringList> lines = splitGridPasteText(data.text(), &data);
    for (size_t i = 0; i < lines.size(); ++i)
        for (qsizetype j = 0; j < lines[i].size(); ++j) {
            const int r = row + int(i), c = col + int(j);
            if (model.IsValid(r, c))
                writer.writeText(r, c, lines[i][j]);
        }
    return std::move(writer.result);
}

// ---- drops ----------------------------------------------------------------------------------------

Qt::DropAction GridDropTracker::Enter(GridCellId cell, const QMimeData& data, Qt::KeyboardModifiers modifiers)
{
    if (!m_allowed || !GridCanPaste(data) || !m_model.IsCellEditable(cell.row, cell.col)) {
        moveHighlight({});
        return Qt::IgnoreAction;
    }
    moveHighlight(cell);
    return (modifiers & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

Qt::DropAction GridDropTracker::Move(GridCellId cell, const QMimeData& data, Qt::KeyboardModifiers modifiers)
{
    // Over a cell that takes no drop the highlight goes too, so a drop there can never land in
    // the cell highlighted before.
    return Enter(cell, data, modifiers);
}

void GridDropTracker::Leave()
{
    moveHighlight({});
}

GridPasteResult GridDropTracker::Drop(const QMimeData& data, const GridPasteNotify& notify)
{
    const GridCellId target = m_position;
    moveHighlight({});
    if (!m_allowed || !m_model.IsCellEditable(target.row, target.col))
        return {};
    return GridPaste(m_model, target.row, target.col, data, notify);
}

std::vector<GridCellId> GridDropTracker::TakeChangedCells()
{
    return std::exchange(m_changed, {});
}

void GridDropTracker::moveHighlight(GridCellId cell)
{
    if (cell == m_position)
        return;
    if (m_model.IsValid(m_position.row, m_position.col)) {
        setGridCellFlag(m_model, m_position.row, m_position.col, GVIS_DROPHILITED, false);
        m_changed.push_back(m_position);
    }
    m_position = cell;
    if (m_model.IsValid(cell.row, cell.col)) {
        setGridCellFlag(m_model, cell.row, cell.col, GVIS_DROPHILITED, true);
        m_changed.push_back(cell);
    }
}
