// The data side of the grid's clipboard and drops: cells to QMimeData and QMimeData into cells,
// with no widget. The grid widget puts the copy on QGuiApplication::clipboard(), feeds its drag
// events through a GridDropTracker, and repaints and notifies from what a paste reports.
//
// A copy offers text/plain (UTF-8; tab between cells, line feed between rows, a line break or a
// line feed inside a cell as the stored pilcrow, a check box as TRUE or FALSE, a text in quotes
// only where the paste would not read it back otherwise) and kGridCellsMimeType, which carries
// the cells exactly (text, null text, value and cell type) so a grid-to-grid paste loses nothing
// to commas, pilcrows or gaps. A paste reads ours first, else the text as spreadsheets and
// editors put it on the clipboard: lines at line ends, fields at tabs, a field quoted only as a
// whole (the rule is written out where the text is read; the HTML table a spreadsheet puts beside
// the text settles a field the text alone leaves open), an empty field an empty cell (commas
// belong to the values: "Meyer, Anna", "$1,234.50").
#pragma once

#include "controls/grid/GridModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMimeData;

inline constexpr char kGridCellsMimeType[] = "application/x-brackmoor-grid-cells";

// Which texts a copy's text puts in quotes.
enum class GridCopyQuoting {
    ReadBack,          // what the grid's paste would read otherwise, so that every cell comes back as it was
    LineBreaksAndTabs, // only a text holding a tab or a line break: a list copied out to mail or a sheet
};

// The cells of range that are selected (flag 0x02): each row of the range a line, each column a
// field; an unselected cell leaves its field empty, a selected empty one gives a single space.
// nullptr when the range is not valid.
std::unique_ptr<QMimeData> GridCopyRange(const GridModel& model, const GridCellRange& range,
                                         GridCopyQuoting quoting = GridCopyQuoting::ReadBack);
// GridCopyRange over the selection's bounding range; nullptr when nothing is selected.
std::unique_ptr<QMimeData> GridCopySelection(const GridModel& model, GridCopyQuoting quoting = GridCopyQuoting::ReadBack);
// The text/plain bytes of a copy, as GridCopyRange offers them.
QByteArray GridCopyText(const GridModel& model, const GridCellRange& range,
                        GridCopyQuoting quoting = GridCopyQuoting::ReadBack);

// Whether a paste or a drop can take the data: ours or text.
bool GridCanPaste(const QMimeData& data);

// What a paste wrote.
struct GridPasteResult {
    bool pasted = false;            // the target took the data (it was editable and text was offered)
    std::vector<GridCellId> cells;  // the cells written, in order
    GridCellRange bounds;           // their bounding range; invalid when none was written
    std::vector<GridCellId> refused; // cells that refused their value (read-only, or no value of their type)
    QString firstRefusedText;        // the value the first of them refused, its start as a message quotes it
    QString firstRefusedColumn;      // the heading over that cell's column; empty when it has none
    bool targetRefused = false;      // the target cell takes no paste (read-only, not editable)
    QString error;                   // why nothing was pasted (damaged cells of our own type)
};

// The message a paste's refusals and error give the user; empty when all went in.
QString GridPasteMessage(const GridPasteResult& result);

// Called around each write of a paste: GVN_BEGINLABELEDIT before, GVN_ENDLABELEDIT after.
using GridPasteNotify = std::function<void(int code, int row, int col)>;

// Pastes data with its first field at (row, col). Nothing is written while editing is disabled,
// when the target is not an editable cell (targetRefused), or when the data holds no text. Each
// field goes to the cell at its offset when that cell exists and is editable (read-only cells and
// cells beyond the table are skipped), trimmed, stored with SetItemText so typed cells parse it (a
// field that is no value of the cell's type leaves the cell alone and is listed in refused); a
// pick-list cell takes a field only when it equals one of its list's texts, with that entry's
// value; a check box takes only a word for its state (TRUE, 1, yes, x, a tick; FALSE, 0, no, an
// empty field), keeping its text beside it. A written cell gets its modified mark and loses its
// selection. Cells of our own type whose header claims more than the payload holds are refused
// whole, with error set.
GridPasteResult GridPaste(GridModel& model, int row, int col, const QMimeData& data,
                          const GridPasteNotify& notify = {});

// The drag-and-drop rules over one grid: the drop position (marked with GVIS_DROPHILITED) and the
// answer to each drag event. The widget maps the pointer to a non-fixed cell ({-1, -1} outside),
// repaints the cells the tracker reports changed and accepts the action it answers
// (Qt::IgnoreAction refuses).
class GridDropTracker {
public:
    explicit GridDropTracker(GridModel& model) : m_model(model) {}

    // Drag and drop is allowed on the grid (the owner's setting); off refuses every drag.
    void SetAllowed(bool allowed) { m_allowed = allowed; }
    bool IsAllowed() const { return m_allowed; }

    Qt::DropAction Enter(GridCellId cell, const QMimeData& data, Qt::KeyboardModifiers modifiers);
    Qt::DropAction Move(GridCellId cell, const QMimeData& data, Qt::KeyboardModifiers modifiers);
    void Leave();
    // Pastes at the drop position when it is editable; clears the highlight in every case.
    GridPasteResult Drop(const QMimeData& data, const GridPasteNotify& notify = {});

    GridCellId DropPosition() const { return m_position; }
    // The cells whose highlight changed since the last call (to repaint); cleared by the call.
    std::vector<GridCellId> TakeChangedCells();

private:
    void moveHighlight(GridCellId cell);

    GridModel& m_model;
    bool m_allowed = true;
    GridCellId m_position;
    std::vector<GridCellId> m_changed;
};
