/*
 * Shows print counts in a grid and writes the same counts to a text file. The radio button
 * handlers store their choice in the shared options and call Refresh, which reads the options
 * back, rebuilds m_table from the source and fills the grid from it. OnExport hands that stored
 * table to the writer without querying again, so the export holds what the last refresh showed.
 */
#include "vintrel/ui/QueueStatisticsDlg.h"

#include "controls/grid/GridCtrl.h"
#include "controls/shell/DialogUnits.h"
#include "foundation/Options.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/ui/NameListGridCtrl.h"
#include "vintrel/ui/VintrelWaitCursor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int kStatisticsNoneText = 1360;
constexpr int kStatisticsExportTitle = 659;
constexpr int kStatisticsAllFiles = 576;
constexpr int kStatisticsTextFiles = 577;

// The group-by buttons in the order of their choice values 0..3.
constexpr int kStatisticsGroupIds[] = {CQueueStatisticsDlg::IDC_DESCRIPTION, CQueueStatisticsDlg::IDC_PRICE_CODE,
                                       CQueueStatisticsDlg::IDC_SIZE_CODE, CQueueStatisticsDlg::IDC_UNIT};

} // namespace

// The dialog owns the source but keeps only a pointer to the queue id, so the string behind it
// must outlive the dialog. A null pointer is allowed and read as an empty id.
CQueueStatisticsDlg::CQueueStatisticsDlg(std::unique_ptr<QueueStatisticsSource> source, const QString* queueId,
                                         QWidget* parent)
    : QDialog(parent), m_source(std::move(source)), m_queueId(queueId), m_grid(new CNameListGridCtrl(this)),
      m_groupBy(new QButtonGroup(this)), m_queues(new QButtonGroup(this)),
      m_export(new QPushButton(QStringLiteral("&Export ..."), this))
{
    setWindowTitle(QStringLiteral("Queue Statistics"));
    setObjectName(QStringLiteral("queueStatistics"));
    const QSize base = DialogBaseUnits();
    // Dialog units turned into pixels. With a base of 8 by 16 this gives 8 * 247 / 4 = 494 by 16 *
    // 183 / 8 = 366; multiplying before dividing keeps the integer rounding loss below one pixel.
    resize(base.width() * 247 / 4, base.height() * 183 / 8);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(QStringLiteral("Queues:"), this), 0, 0);
    const std::pair<int, const char*> queueButtons[] = {{IDC_SELECTED_QUEUE, "se&lected queue"},
                                                         {IDC_ALL_QUEUES, "&all queues"}};
    int column = 1;
    for (const auto& [id, text] : queueButtons) {
        auto* button = new QRadioButton(QString::fromUtf8(text), this);
        button->setObjectName(QStringLiteral("radio%1").arg(id));
        m_queues->addButton(button, id);
        top->addWidget(button, 0, column++);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Column 5 lies to the right of the four group buttons, which fill columns 1 to 4 of the next
    // row.
    top->addWidget(ok, 0, 5);
    top->addWidget(new QLabel(QStringLiteral("Group by:"), this), 1, 0);
    const char* groupTexts[] = {"&description", "&price code", "&size code", "&unit"};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QRadioButton(QString::fromUtf8(groupTexts[i]), this);
        button->setObjectName(QStringLiteral("radio%1").arg(kStatisticsGroupIds[i]));
        m_groupBy->addButton(button, kStatisticsGroupIds[i]);
        top->addWidget(button, 1, 1 + i);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    m_grid->SetControlId(IDC_GRID);
    m_grid->setObjectName(QStringLiteral("grid2700"));
    layout->addWidget(m_grid, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_export);
    bottom->addStretch(1);
    layout->addLayout(bottom);

    // idClicked is emitted for clicks, not for setChecked, so setting the initial button states
    // below neither stores an option nor triggers a second Refresh.
    connect(m_groupBy, &QButtonGroup::idClicked, this, &CQueueStatisticsDlg::onGroupBy);
    connect(m_queues, &QButtonGroup::idClicked, this, &CQueueStatisticsDlg::onQueues);
    connect(m_export, &QPushButton::clicked, this, &CQueueStatisticsDlg::OnExport);

    setUpGrid();
    Refresh();
    // A stored value outside 0..3 groups by description and leaves every group button clear.
    const COptions& options = GetOptions();
    const int groupBy = options.QueueStatsGroupBy;
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
    // states are set one by one.
    m_groupBy->setExclusive(false);
    for (int i = 0; i < 4; ++i)
        m_groupBy->button(kStatisticsGroupIds[i])->setChecked(i == groupBy);
    m_groupBy->setExclusive(true);
    m_queues->button(options.QueueStatsAll ? IDC_ALL_QUEUES : IDC_SELECTED_QUEUE)->setChecked(true);
}

CQueueStatisticsDlg::~CQueueStatisticsDlg() = default;

// The ids of the two groups don't overlap, so the order of the lookups doesn't matter. An id that
// belongs to no button, such as IDC_GRID, yields null.
QAbstractButton* CQueueStatisticsDlg::Button(int id) const
{
    if (id == IDC_EXPORT)
        return m_export;
    if (QAbstractButton* button = m_groupBy->button(id))
        return button;
    return m_queues->button(id);
}

void CQueueStatisticsDlg::setUpGrid()
{
    CGridCtrl& grid = *m_grid;
    grid.SetEditable(false);
    grid.SetListMode(true);
    grid.SetSingleSelection(true);
    grid.SetHeadingClicks(false);
    grid.SetColumnResize(false);
    grid.SetColumnCount(5);
    grid.SetFixedRowCount(1);
    grid.SetFixedColumnCount(1);
    const QSize base = DialogBaseUnits();
    // The heading row is 18 pixels high at a base height of 16, and the fixed column 13 pixels
    // wide at a base width of 8.
    grid.SetRowHeight(0, int(base.height() * 9 * 0.125));
    grid.SetColumnWidth(0, int(base.width() * 6.5 * 0.25));
    const QStringList headings = QStringLiteral("Packs|Total|Unprinted|Held").split(QLatin1Char('|'));
    for (int col = 1; col <= 4; ++col) {
        GridItem item;
        item.row = 0;
        item.col = col;
        item.mask = GVIF_TEXT | GVIF_FORMAT;
        // Column 0 is the fixed column and gets no heading, so column 1 takes entry 0 of the list.
        item.text = headings.value(col - 1);
        item.textIsNull = false;
        item.format = col == 1 ? 0x24 : 0x25;
        grid.SetItem(item);
        if (col >= 2) {
            GridItem format;
            format.mask = GVIF_TYPE;
            format.type = GCT_INTEGER;
            grid.SetColumnInfo(col, format);
        }
    }
    // The pack text gets three parts against one for each count. These are proportions, not
    // pixels, so ExpandColumnsToFit has to come after all four are set.
    const int weights[] = {3, 1, 1, 1};
    for (int col = 1; col <= 4; ++col)
        grid.SetColumnWidth(col, weights[col - 1]);
    grid.ExpandColumnsToFit();
}

void CQueueStatisticsDlg::onGroupBy(int id)
{
    // The control ids are not consecutive, so the position in kStatisticsGroupIds is stored
    // instead: IDC_SIZE_CODE, 3378, is saved as 2. An unknown id leaves the option as it was.
    for (int i = 0; i < 4; ++i)
        if (kStatisticsGroupIds[i] == id)
            GetOptions().QueueStatsGroupBy = i;
    Refresh();
}

void CQueueStatisticsDlg::onQueues(int id)
{
    GetOptions().QueueStatsAll = id == IDC_ALL_QUEUES;
    Refresh();
}

void CQueueStatisticsDlg::Refresh()
{
    const COptions& options = GetOptions();
    m_grid->SetRedraw(false);
    // The heading row is fixed and survives this. Without the call, each refresh would append its
    // rows to the previous ones.
    m_grid->DeleteNonFixedRows();
    m_table = BuildQueueStatistics(*m_source, options.QueueStatsGroupBy, options.QueueStatsAll,
                                   m_queueId ? *m_queueId : QString(), options.UseMetricUnits);
    for (const auto& [text, counts] : m_table.rows) {
        const int row = m_grid->InsertRow(QString());
        // The substitute text goes into the grid only; m_table keeps the empty description, and
        // that is what the export receives.
        m_grid->SetItemText(row, 1, text.isEmpty() ? ui::loadString(kStatisticsNoneText) : text);
        // The order must match the headings: column 2 shows the total, column 3 the unprinted and
        // column 4 the held count.
        const std::int32_t values[] = {counts.total, counts.unprinted, counts.held};
        for (int col = 2; col <= 4; ++col) {
            m_grid->SetItemType(row, col, GCT_INTEGER);
            m_grid->SetItemValue(row, col, com::Variant::fromI4(values[col - 2]));
        }
    }
    m_grid->SetRedraw(true);
    m_grid->viewport()->update();
    // Reported last, when the grid is already drawing again, so the message does not stand over a
    // frozen grid. Rows that came back along with the error stay visible.
    if (!m_table.engineError.isEmpty())
        ui::messageBox(m_table.engineError, ui::Buttons::Ok, ui::Icon::Error);
}

void CQueueStatisticsDlg::OnExport()
{
    ui::FileDialogRequest request;
    request.save = true;
    request.title = ui::loadString(kStatisticsExportTitle);
    request.folder = GetOptions().QueueStatsExportPath;
    request.filter = ui::loadString(kStatisticsTextFiles) + QStringLiteral(" (*.txt);;")
                     + ui::loadString(kStatisticsAllFiles) + QStringLiteral(" (*)");
    request.defaultSuffix = QStringLiteral("txt");
    request.overwritePrompt = true;
    request.mustExist = false;
    const QString path = ui::userPrompt().chooseFile(request);
    if (path.isEmpty())
        return;
    // Cutting off the file name keeps the trailing separator: "/jobs/a/stats.txt" has 17
    // characters, the name 9, so the first 8, "/jobs/a/", are stored. This happens before the
    // write, so the folder is remembered even if the export fails.
    const QString name = QFileInfo(path).fileName();
    GetOptions().QueueStatsExportPath = path.left(path.size() - name.size());
    QString failure;
    {
        // The inner block ends the wait cursor's lifetime before a message box can open.
        const CVintrelWaitCursor wait;
        failure = WriteQueueStatistics(path, m_table);
    }
    // Telling nobody would let the user take a missing or stale file for the export.
    if (!failure.isEmpty())
        ui::messageBox(failure, ui::Buttons::Ok, ui::Icon::Error);
}
