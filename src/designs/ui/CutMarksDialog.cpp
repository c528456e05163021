/*
 * Edits a private copy of a set of cut marks in a table of offsets and check boxes. The
 * constructor copies the marks in and fills the grid; from then on the grid's cells are the
 * working data, and m_marks changes again only when OK succeeds. Both OK and a change of units
 * read the cells back through readGrid, so one offset that does not parse stops either of them.
 * m_shownUnits is the unit the grid's numbers are in, which differs from the list's choice while a
 * change of units is being handled.
 */
#include "designs/ui/CutMarksDialog.h"

#include "platform/ui/UserPrompt.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kInch = 3;
constexpr int kMillimetre = 4;
// 1 / 25.4. The way back, from inches to millimetres, multiplies by 25.4 itself.
constexpr double kInchesPerMillimetre = 0.03937007874015748;

QString offsetText(double value)
{
    // Twelve significant digits hide the rounding of a unit change and back: 10 mm is shown as
    // 0.393700787402 inch, which times 25.4 is 10.0000000000108 and is shown as 10 again.
    return QLocale().toString(value, 'g', 12);
}

// Offsets typed in the user's locale, or with a point whatever the locale.
bool parseOffset(const QString& text, double* value)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    // The locale's reading goes first and wins where both would work. With a decimal comma and a
    // grouping point, "1.500" is 1500, while "12,5" is 12.5; the second reading is tried only for
    // text the locale refuses.
    bool ok = false;
    *value = QLocale().toDouble(trimmed, &ok);
    if (!ok)
        *value = QLocale::c().toDouble(trimmed, &ok);
    // Qt also parses "inf" and "nan", which are no offsets. When this gives false, the value must
    // not be used.
    return ok && std::isfinite(*value);
}

} // namespace

QPixmap CutMarksAxisIcon(bool alongX, const QSize& size)
{
    QSvgRenderer renderer(alongX ? QStringLiteral(":/designs/icons/cut-along-horizontal.svg")
                                 : QStringLiteral(":/designs/icons/cut-along-vertical.svg"));
    // An empty size gives a null pixmap too, since there would be nothing to paint on.
    if (!renderer.isValid() || size.isEmpty())
        return {};
    QPixmap pixmap(size);
    // A new pixmap's pixels are undefined; without the fill, the parts the drawing leaves open
    // would show garbage instead of the dialog behind it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

CDesignCutMarksDlg::CDesignCutMarksDlg(const CCutMarks& marks, QWidget* parent) : QDialog(parent)
{
    // Copied property by property into the dialog's own object. The caller's marks are never
    // written, so a change reaches the caller only through result().
    m_marks.setDirty(marks.dirty());
    m_marks.setAlongX(marks.alongX());
    m_marks.setUnits(marks.units());
    m_marks.setMarks(marks.marks());
    setWindowTitle(tr("Cut Marks"));

    auto* axisBox = new QGroupBox(tr("Cut along the "), this);
    m_horizontal = new QRadioButton(tr("&Horizontal axis"), axisBox);
    m_vertical = new QRadioButton(tr("&Vertical axis"), axisBox);
    m_horizontalIcon = new QLabel(axisBox);
    m_horizontalIcon->setPixmap(CutMarksAxisIcon(true, QSize(48, 32)));
    m_verticalIcon = new QLabel(axisBox);
    m_verticalIcon->setPixmap(CutMarksAxisIcon(false, QSize(32, 48)));
    auto* axisLayout = new QGridLayout(axisBox);
    axisLayout->addWidget(m_horizontal, 0, 0);
    axisLayout->addWidget(m_horizontalIcon, 0, 1, Qt::AlignCenter);
    axisLayout->addWidget(m_vertical, 1, 0);
    axisLayout->addWidget(m_verticalIcon, 1, 1, Qt::AlignCenter);
    axisLayout->setColumnStretch(0, 1);
    auto* axisGroup = new QButtonGroup(this);
    axisGroup->addButton(m_horizontal, 0);
    axisGroup->addButton(m_vertical, 1);

    m_grid = new QTableWidget(0, 2, this);
    m_grid->setHorizontalHeaderLabels({tr("Offset"), tr("Hard")});
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    auto* tableLabel = new QLabel(tr("&Table"), this);
    // Makes the label's mnemonic move the focus to the grid, which has no text of its own to carry
    // one.
    tableLabel->setBuddy(m_grid);

    m_units = new QComboBox(this);
    m_units->addItem(tr("inch"), kInch);
    m_units->addItem(tr("mm"), kMillimetre);

    m_new = new QPushButton(tr("&New"), this);
    m_remove = new QPushButton(tr("&Remove"), this);

    auto* notes = new QLabel(tr("Notes: Cut marks are not required for the start or end of a layout. By default cut "
                                "marks are 'Hard' and the layout will be printed as separate pages. To simply relay "
                                "the cut mark information to the printer (if supported) uncheck the Hard option."),
                             this);
    notes->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* side = new QVBoxLayout;
    side->addWidget(m_units);
    side->addWidget(m_new);
    side->addWidget(m_remove);
    side->addStretch();
    auto* table = new QHBoxLayout;
    table->addWidget(m_grid, 1);
    table->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(axisBox);
    layout->addWidget(tableLabel);
    layout->addLayout(table);
    layout->addWidget(notes);
    layout->addWidget(buttons);

    (m_marks.alongX() ? m_horizontal : m_vertical)->setChecked(true);
    // Any unit code but kMillimetre is shown as inches with the offsets unconverted, and OK then
    // stores the code chosen in the list.
    m_shownUnits = m_marks.units() == kMillimetre ? kMillimetre : kInch;
    m_units->setCurrentIndex(m_units->findData(m_shownUnits));
    fillGrid(m_marks.marks());
    enableButtons();

    // Connected after the first fill, so that setting the list and the rows above runs no handler;
    // that is why enableButtons is called by hand before this.
    connect(m_new, &QPushButton::clicked, this, [this] { addRow(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeRow(); });
    connect(m_units, &QComboBox::currentIndexChanged, this, [this] { unitsChanged(); });
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this] { enableButtons(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Replaces all rows, and the current row goes with the old ones, so callers refresh the buttons
// afterwards. The table owns the items set here and deletes them with their rows.
void CDesignCutMarksDlg::fillGrid(const std::vector<CutMark>& marks)
{
    m_grid->setRowCount(0);
    for (const CutMark& mark : marks) {
        const int row = m_grid->rowCount();
        m_grid->insertRow(row);
        m_grid->setItem(row, 0, new QTableWidgetItem(offsetText(mark.offset)));
        auto* hard = new QTableWidgetItem;
        // Without ItemIsEditable the cell is a check box only, and no text can be typed beside it.
        hard->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        hard->setCheckState(mark.hard ? Qt::Checked : Qt::Unchecked);
        // The grid has no column for the piece flag: the row carries it, so OK keeps it.
        hard->setData(Qt::UserRole, mark.pieceFlag);
        m_grid->setItem(row, 1, hard);
    }
}

bool CDesignCutMarksDlg::readGrid(std::vector<CutMark>* marks)
{
    // On failure the list holds just the rows before the bad one, so callers must use it only
    // after true.
    marks->clear();
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        const QTableWidgetItem* offset = m_grid->item(row, 0);
        const QTableWidgetItem* hard = m_grid->item(row, 1);
        CutMark mark;
        if (!parseOffset(offset ? offset->text() : QString(), &mark.offset)) {
            ui::messageBox(tr("The offset of row %1 is missing or is not a number.").arg(row + 1), ui::Buttons::Ok,
                           ui::Icon::Warning);
            // Puts the user on the offending cell once the message is closed. The message counts
            // rows from 1, the grid from 0.
            m_grid->setCurrentCell(row, 0);
            return false;
        }
        mark.hard = hard && hard->checkState() == Qt::Checked;
        // A row made by addRow carries no user data, and an invalid variant reads as false, so new
        // marks have no piece flag.
        mark.pieceFlag = hard && hard->data(Qt::UserRole).toBool();
        marks->push_back(mark);
    }
    return true;
}

void CDesignCutMarksDlg::addRow()
{
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    // The offset starts empty, and readGrid refuses it until a number is typed, so a forgotten row
    // cannot become a mark at 0.
    m_grid->setItem(row, 0, new QTableWidgetItem(QString()));
    auto* hard = new QTableWidgetItem;
    hard->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    hard->setCheckState(Qt::Checked);
    m_grid->setItem(row, 1, hard);
    m_grid->setCurrentCell(row, 0);
    m_grid->scrollToItem(m_grid->item(row, 0));
    enableButtons();
}

void CDesignCutMarksDlg::removeRow()
{
    const int row = m_grid->currentRow();
    // The current row is -1 when no cell is current, as in an empty grid.
    if (row < 0)
        return;
    m_grid->removeRow(row);
    enableButtons();
}

void CDesignCutMarksDlg::unitsChanged()
{
    const int units = m_units->currentData().toInt();
    // Nothing is converted when the list comes to rest on the unit already shown; scaling again
    // would spoil the offsets.
    if (units == m_shownUnits)
        return;
    std::vector<CutMark> marks;
    if (!readGrid(&marks)) {
        // The numbers are still in the old unit, so the list goes back to it. Its signals are
        // blocked to keep this from calling unitsChanged a second time.
        const QSignalBlocker block(m_units);
        m_units->setCurrentIndex(m_units->findData(m_shownUnits));
        return;
    }
    // With just two units the new one tells the old one: 2 inches become 50.8 mm, and 50.8 mm
    // become 2 inches.
    const double factor = units == kInch ? kInchesPerMillimetre : 25.4;
    for (CutMark& mark : marks)
        mark.offset *= factor;
    m_shownUnits = units;
    fillGrid(marks);
    enableButtons();
}

void CDesignCutMarksDlg::enableButtons()
{
    m_remove->setEnabled(m_grid->currentRow() >= 0 && m_grid->currentRow() < m_grid->rowCount());
}

void CDesignCutMarksDlg::accept()
{
    std::vector<CutMark> marks;
    // An empty or unreadable offset keeps the dialog open on its row rather than becoming 0.
    if (!readGrid(&marks))
        return;
    m_marks.setAlongX(m_horizontal->isChecked());
    // The list agrees with the grid's numbers here, because a failed change of units has put it
    // back. m_marks is written only now that every row has been read, so a refused OK leaves it
    // whole.
    m_marks.setUnits(m_units->currentData().toInt());
    m_marks.setMarks(std::move(marks));
    QDialog::accept();
}
