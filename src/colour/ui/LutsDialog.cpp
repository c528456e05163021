/*
 * Shows a list of LUTs in a table and lets the curves of the selected one be edited with the
 * mouse. The dialog works on copies in m_entries, and each row carries the index of its entry, so
 * moving or removing a row changes the table and not the vector. m_editorRow names the row whose
 * LUT the curve editor holds; saveEditor stores the LUT back there and loadEditor takes the one of
 * the current row. New, Up and Down save first and set m_editorRow to -1 before the selection
 * changes, so the selection handler cannot store a LUT under the wrong row. accept rebuilds the
 * caller's list in table order and saves it.
 */
#include "colour/ui/LutsDialog.h"

#include "platform/ui/UserPrompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace colour {

namespace {

// The item data that holds the row's index into m_entries.
constexpr int kIndexRole = Qt::UserRole + 1;
// Indexed by channel number, in the order of the dialog's channel box: master, red, green, blue.
const QColor kChannelColours[4] = {Qt::black, Qt::red, Qt::darkGreen, Qt::blue};

} // namespace

// --- LutCurveEditor ---

LutCurveEditor::LutCurveEditor(QWidget* parent) : QWidget(parent) { setMinimumSize(160, 160); }

void LutCurveEditor::setLut(std::shared_ptr<LutObject> lut)
{
    m_lut = std::move(lut);
    // The index refers to the points of the previous LUT, so a drag cannot carry over to the new
    // one.
    m_dragged = -1;
    update();
}

void LutCurveEditor::setChannel(int channel)
{
    // The channel indexes both the LUT's curves and kChannelColours, so it must stay within 0 to
    // 3.
    m_channel = std::clamp(channel, 0, 3);
    update();
}

// Maps pixels to the curve's unit square, with y pointing up. In a widget of 257 by 257 pixels,
// (64, 64) becomes (0.25, 0.75). Positions outside the widget are clamped to its edge, and the
// lower bound of 1 avoids a division by zero in a one-pixel widget.
QPointF LutCurveEditor::toCurve(const QPointF& position) const
{
    return {std::clamp(position.x() / std::max(1, width() - 1), 0.0, 1.0),
            std::clamp(1.0 - position.y() / std::max(1, height() - 1), 0.0, 1.0)};
}

// The inverse of toCurve, without the clamping: y = 1 is the top row of pixels.
QPointF LutCurveEditor::toWidget(const QPointF& point) const
{
    return {point.x() * (width() - 1), (1.0 - point.y()) * (height() - 1)};
}

// The distance is measured in pixels, so a point is as easy to hit at any widget size. Where two
// points are within reach, the one earlier in the list wins.
int LutCurveEditor::pointAt(const QPointF& position) const
{
    if (!m_lut)
        return -1;
    const auto& points = m_lut->curve(m_channel).points();
    for (int i = 0; i < int(points.size()); ++i)
        if (QLineF(toWidget(points[std::size_t(i)]), position).length() <= 5)
            return i;
    return -1;
}

void LutCurveEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), isEnabled() ? palette().base() : palette().window());
    painter.setPen(palette().mid().color());
    for (int i = 1; i < 4; ++i) {
        painter.drawLine(QPointF(width() * i / 4.0, 0), QPointF(width() * i / 4.0, height()));
        painter.drawLine(QPointF(0, height() * i / 4.0), QPointF(width(), height() * i / 4.0));
    }
    if (!m_lut)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < 4; ++c) {
        const LutCurve& curve = m_lut->curve(c);
        QPainterPath path;
        // The curve is sampled at 65 places through evaluate and joined by straight lines, so the
        // drawing shows the curve's computed values and not just its control points.
        for (int x = 0; x <= 64; ++x) {
            const QPointF p = toWidget({x / 64.0, curve.evaluate(x / 64.0)});
            x == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        QColor colour = kChannelColours[c];
        // The other channels stay visible but faint, for comparison.
        if (c != m_channel)
            colour.setAlpha(70);
        painter.setPen(QPen(colour, c == m_channel ? 2 : 1));
        painter.drawPath(path);
    }
    painter.setBrush(kChannelColours[m_channel]);
    // Handles are drawn for the chosen channel alone, as pointAt searches no other.
    for (const QPointF& point : m_lut->curve(m_channel).points())
        painter.drawEllipse(toWidget(point), 3.5, 3.5);
}

void LutCurveEditor::mousePressEvent(QMouseEvent* event)
{
    if (!m_lut || event->button() != Qt::LeftButton)
        return;
    m_dragged = pointAt(event->position());
    if (m_dragged >= 0)
        return;
    // The points are edited in a copy and handed back through setPoints, here as in the move and
    // double-click handlers.
    auto points = m_lut->curve(m_channel).points();
    // A curve without points first gets the two ends of the straight diagonal, so the added point
    // bends a line instead of standing alone.
    if (points.empty())
        points = {{0, 0}, {1, 1}};
    const QPointF added = toCurve(event->position());
    points.push_back(added);
    m_lut->curve(m_channel).setPoints(points);
    // The new point was appended at the end but may have another place after setPoints, so it is
    // looked up by value. The drag then goes on with that index, and one press both adds a point
    // and moves it.
    const auto& sorted = m_lut->curve(m_channel).points();
    for (int i = 0; i < int(sorted.size()); ++i)
        if (sorted[std::size_t(i)] == added)
            m_dragged = i;
    update();
}

void LutCurveEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_lut || m_dragged < 0)
        return;
    auto points = m_lut->curve(m_channel).points();
    if (m_dragged >= int(points.size()))
        return;
    // A point stays between its neighbours, so that dragging never reorders the curve.
    const double lower = m_dragged > 0 ? points[std::size_t(m_dragged) - 1].x() + 1e-3 : 0.0;
    // With neighbours at 0.2 and 0.6 the point can move from 0.201 to 0.599; the first and last
    // points can reach 0 and 1.
    const double upper = m_dragged + 1 < int(points.size()) ? points[std::size_t(m_dragged) + 1].x() - 1e-3 : 1.0;
    QPointF moved = toCurve(event->position());
    // Neighbours less than 0.002 apart make lower exceed upper, which std::clamp does not allow.
    // The upper bound is then raised to lower, and the point stays there.
    moved.setX(std::clamp(moved.x(), lower, std::max(lower, upper)));
    points[std::size_t(m_dragged)] = moved;
    m_lut->curve(m_channel).setPoints(points);
    update();
}

void LutCurveEditor::mouseReleaseEvent(QMouseEvent*) { m_dragged = -1; }

void LutCurveEditor::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int index = pointAt(event->position());
    if (!m_lut || index < 0)
        return;
    auto points = m_lut->curve(m_channel).points();
    points.erase(points.begin() + index);
    m_lut->curve(m_channel).setPoints(points);
    // Erasing shifts the indices of the later points, so no drag index may survive it.
    m_dragged = -1;
    update();
}

// --- CLUTsDlg ---

CLUTsDlg::CLUTsDlg(LutList& list, std::uint8_t mode, const QString& current, QWidget* parent)
    : QDialog(parent), m_list(list), m_mode(mode)
{
    setWindowTitle(QStringLiteral("Look Up Table (LUT) Editor"));
    m_table = new QTableWidget(0, 1, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Description")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_new = new QPushButton(QStringLiteral("&New"), this);
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_up = new QPushButton(QStringLiteral("Move &Up"), this);
    m_down = new QPushButton(QStringLiteral("Move &Down"), this);
    m_editor = new LutCurveEditor(this);
    auto* channel = new QComboBox(this);
    // The order matters: the box's index goes to setChannel unchanged, so Master is 0 and Blue is
    // 3.
    channel->addItems({QStringLiteral("Master"), QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")});
    QObject::connect(channel, &QComboBox::currentIndexChanged, m_editor, [this](int c) { m_editor->setChannel(c); });

    auto* values = new QGroupBox(QStringLiteral("Values"), this);
    auto* valuesLayout = new QVBoxLayout(values);
    valuesLayout->addWidget(channel);
    valuesLayout->addWidget(m_editor, 1);
    auto* buttonsRow = new QHBoxLayout;
    for (QPushButton* button : {m_new, m_remove, m_up, m_down})
        buttonsRow->addWidget(button);
    auto* left = new QVBoxLayout;
    left->addWidget(m_table, 1);
    left->addLayout(buttonsRow);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(values, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QObject::connect(m_new, &QPushButton::clicked, this, [this] { onNew(); });
    QObject::connect(m_remove, &QPushButton::clicked, this, [this] { onRemove(); });
    QObject::connect(m_up, &QPushButton::clicked, this, [this] { onMoveUp(); });
    QObject::connect(m_down, &QPushButton::clicked, this, [this] { onMoveDown(); });

    // Copies: Cancel must leave the list as it was, objects included.
    int currentRow = -1;
    m_table->blockSignals(true);
    for (int i = 0; i < list.GetCount(); ++i) {
        LutEntry entry = list.at(i);
        if (entry.object())
            entry.setObject(std::make_shared<LutObject>(*entry.object()));
        m_entries.push_back(entry);
        auto* item = new QTableWidgetItem(entry.description());
        // Row and index agree only at the start; after moves and removals the stored index is what
        // finds the entry.
        item->setData(kIndexRole, i);
        m_table->insertRow(i);
        m_table->setItem(i, 0, item);
        // If several entries have the wanted name, the first is selected.
        if (currentRow < 0 && entry.name() == current)
            currentRow = i;
    }
    m_table->blockSignals(false);
    // Connected only once the rows are in place, so the selectRow below is what first loads the
    // editor.
    QObject::connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] { onSelectionChanged(); });
    if (currentRow >= 0)
        m_table->selectRow(currentRow);
    // Without a matching row no selection signal comes, and the buttons still need their first
    // state.
    enableButtons();
}

// The row must exist and have its item, since the index is read from it. An index outside
// m_entries makes at() throw.
LutEntry& CLUTsDlg::entryOfRow(int row)
{
    return m_entries.at(std::size_t(m_table->item(row, 0)->data(kIndexRole).toInt()));
}

// Writes to the row the LUT was loaded from, not to the current one: when the selection signal
// arrives, the current row may already be the new one. With -1 there is nothing to store.
void CLUTsDlg::saveEditor()
{
    if (m_editorRow >= 0 && m_editorRow < m_table->rowCount())
        entryOfRow(m_editorRow).setObject(m_editor->lut());
}

void CLUTsDlg::loadEditor()
{
    const int row = m_table->currentRow();
    m_editorRow = row;
    if (row < 0) {
        m_editor->setLut(nullptr);
        return;
    }
    m_editor->setLut(entryOfRow(row).GetObject());
}

// In a table of three rows, row 0 cannot move up and row 2 cannot move down. Without a current row
// all four controls are off.
void CLUTsDlg::enableButtons()
{
    const int row = m_table->currentRow();
    m_remove->setEnabled(row >= 0);
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row + 1 < m_table->rowCount());
    m_editor->setEnabled(row >= 0);
}

void CLUTsDlg::onSelectionChanged()
{
    saveEditor();
    loadEditor();
    enableButtons();
}

void CLUTsDlg::onNew()
{
    saveEditor();
    // Appending keeps the indices stored in the other rows valid.
    m_entries.push_back(LutEntry::makeNew(m_mode));
    const int row = m_table->rowCount();
    auto* item = new QTableWidgetItem(QString());
    item->setData(kIndexRole, int(m_entries.size()) - 1);
    m_table->blockSignals(true);
    m_table->insertRow(row);
    m_table->setItem(row, 0, item);
    m_table->blockSignals(false);
    // The old row is already saved; -1 keeps the signal from selectRow from saving again.
    m_editorRow = -1;
    m_table->selectRow(row);
    // loadEditor goes by the current row, so the new row must be current and not just selected.
    m_table->setCurrentCell(row, 0);
    loadEditor();
    m_table->editItem(item);
    enableButtons();
}

// Takes the row out of the table but leaves its entry in m_entries, so the other rows' indices
// stay valid. accept goes through the rows and so drops the entry.
void CLUTsDlg::onRemove()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    // Emptied before the row goes: the next row takes over its number, and a later save would put
    // the removed LUT there.
    m_editorRow = -1;
    m_editor->setLut(nullptr);
    m_table->blockSignals(true);
    m_table->removeRow(row);
    m_table->blockSignals(false);
    // No neighbour is selected in its place; the editor stays empty until a row is picked.
    m_table->setCurrentCell(-1, -1);
    m_table->clearSelection();
    m_editorRow = -1;
    enableButtons();
}

// takeItem passes ownership to this function and setItem gives it back to the table. The whole
// item moves, so the description and the entry index stay together.
void CLUTsDlg::swapRows(int a, int b)
{
    QTableWidgetItem* first = m_table->takeItem(a, 0);
    QTableWidgetItem* second = m_table->takeItem(b, 0);
    m_table->setItem(a, 0, second);
    m_table->setItem(b, 0, first);
}

void CLUTsDlg::onMoveUp()
{
    const int row = m_table->currentRow();
    if (row <= 0)
        return;
    // The save must come before the swap, after which m_editorRow would name the other entry.
    saveEditor();
    m_editorRow = -1;
    m_table->blockSignals(true);
    swapRows(row, row - 1);
    m_table->blockSignals(false);
    // The selection follows the moved row, so repeated clicks carry the same LUT further up.
    m_table->selectRow(row - 1);
    loadEditor();
    enableButtons();
}

void CLUTsDlg::onMoveDown()
{
    const int row = m_table->currentRow();
    if (row < 0 || row + 1 >= m_table->rowCount())
        return;
    // The same order as in onMoveUp: save, forget the row, swap, then select and load.
    saveEditor();
    m_editorRow = -1;
    m_table->blockSignals(true);
    swapRows(row, row + 1);
    m_table->blockSignals(false);
    m_table->selectRow(row + 1);
    loadEditor();
    enableButtons();
}

void CLUTsDlg::accept()
{
    saveEditor();
    // Stays empty when no LUT was in the editor.
    m_chosen = m_editorRow >= 0 ? entryOfRow(m_editorRow).name() : QString();
    LutList edited;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        LutEntry entry = entryOfRow(row);
        // Descriptions are edited in the table cells alone, so their text is collected here.
        entry.setDescription(m_table->item(row, 0)->text());
        edited.Append(entry);
    }
    // The new list knows nothing of how the old one was loaded, so the flag is carried over before
    // the assignment replaces m_list.
    edited.setLoadFailed(m_list.loadFailed());
    // Saved at once, so that the edits outlive the session; a list that failed to load is kept
    // in memory only (SaveLutList says so).
    m_list = edited;
    SaveLutList(QStringLiteral("Print"), m_list);
    QDialog::accept();
}

} // namespace colour
