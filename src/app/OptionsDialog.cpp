/*
 * Runs the options sheet and puts its values into effect. OnOptions fills a COptionsDlg from the
 * options and the shared search paths, and the pages then work on their own widgets. On OK,
 * accept() lets the General page check and store its values before the folder lists are gathered
 * into the sheet's public fields. OnOptions copies those fields out after an accepted run, so
 * Cancel changes nothing. Sizes are held in inches throughout; millimetres exist as text in the
 * fields.
 */
#include "app/OptionsDialog.h"

#include "designs/DesignCollection.h"
#include "foundation/ApplicationEvents.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A function-local static is built at the first call, so a runner can be set at any point of
// program start.
OptionsDialogRunner& dialogRunner()
{
    static OptionsDialogRunner runner;
    return runner;
}

} // namespace

// An empty function brings back the normal modal run, as OnOptions tests the runner before it
// calls it.
void SetOptionsDialogRunner(OptionsDialogRunner runner)
{
    dialogRunner() = std::move(runner);
}

// ---- General page ----

QString COptionsGeneralPpg::SizeText(float inches, bool metric)
{
    // Whole millimetres, rounded by adding a half and cutting: 8.5 inches is 215.9 mm, plus 0.5 is
    // 216.4, shown as "216". The text is coarser than the value, which is why readSizes() does not
    // parse a text nobody has changed.
    if (metric)
        return QString::number(int(inches * 25.4 + 0.5));
    return QString::asprintf("%.1f", double(inches));
}

// Leaves *inches alone when it returns false. Zero and negative numbers are read like others;
// readSizes() is what refuses them.
bool COptionsGeneralPpg::ReadSize(const QString& text, bool metric, float* inches)
{
    bool ok = false;
    // Decimals are sizes in either unit: "210.5" mm was refused without a word.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return false;
    // 210.5 mm times 3.937 is 828.74, plus 0.5 and cut gives 829, stored as 8.29 inches. A tiny
    // size such as 0.1 mm comes out as 0 and is then refused by readSizes().
    if (metric) {
        // Millimetres to hundredths of an inch, rounded.
        *inches = float(std::trunc(value * 3.937007874015748 + 0.5) * 0.01);
        return true;
    }
    *inches = float(value);
    return true;
}

// Reads its starting values from the sheet's fields, so the sheet must have set them before it
// makes this page.
COptionsGeneralPpg::COptionsGeneralPpg(COptionsDlg* sheet, QWidget* parent) : QWidget(parent), m_sheet(sheet)
{
    auto* units = new QGroupBox(QStringLiteral("Units"), this);
    m_imperial = new QRadioButton(QStringLiteral("&Imperial (inch)"), units);
    m_metric = new QRadioButton(QStringLiteral("&Metric (mm)"), units);
    auto* unitsLayout = new QVBoxLayout(units);
    unitsLayout->addWidget(m_imperial);
    unitsLayout->addWidget(m_metric);
    auto* group = new QButtonGroup(this);
    group->addButton(m_imperial, 0);
    group->addButton(m_metric, 1);

    auto* view = new QGroupBox(QStringLiteral("Page view size"), this);
    m_width = new QLineEdit(view);
    m_height = new QLineEdit(view);
    auto* viewLayout = new QFormLayout(view);
    viewLayout->addRow(QStringLiteral("&width"), m_width);
    viewLayout->addRow(QStringLiteral("&height"), m_height);

    auto* editor = new QGroupBox(QStringLiteral("Image editor"), this);
    m_program = new QLineEdit(editor);
    m_browse = new QPushButton(QStringLiteral("..."), editor);
    auto* editorLayout = new QHBoxLayout(editor);
    auto* exeLabel = new QLabel(QStringLiteral("E&XE filename"), editor);
    // The form layout above ties its labels to their fields by itself; in a plain box layout the
    // buddy must be set by hand for Alt+X to reach the field.
    exeLabel->setBuddy(m_program);
    editorLayout->addWidget(exeLabel);
    editorLayout->addWidget(m_program, 1);
    editorLayout->addWidget(m_browse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(units);
    layout->addWidget(view);
    layout->addWidget(editor);
    layout->addStretch(1);

    (sheet->useMetric ? m_metric : m_imperial)->setChecked(true);
    m_program->setText(sheet->editImageExe);
    showSizes(sheet->viewWidth, sheet->viewHeight, sheet->useMetric);

    // clicked comes from the user's action and not from setChecked(), and a change of unit gives
    // one call, where toggled would report both buttons.
    connect(m_imperial, &QRadioButton::clicked, this, [this] { unitsClicked(false); });
    connect(m_metric, &QRadioButton::clicked, this, [this] { unitsClicked(true); });
    connect(m_browse, &QPushButton::clicked, this, &COptionsGeneralPpg::browse);
}

// Sets the unit, the exact inches and the texts made from them together. readSizes() compares the
// fields with these texts, so filling the fields in another way would make untouched values look
// edited.
void COptionsGeneralPpg::showSizes(float width, float height, bool metric)
{
    m_shownMetric = metric;
    m_shownWidth = width;
    m_shownHeight = height;
    m_shownWidthText = SizeText(width, metric);
    m_shownHeightText = SizeText(height, metric);
    m_width->setText(m_shownWidthText);
    m_height->setText(m_shownHeightText);
}

// Gives both sizes in inches, or false with *bad at the first field that fails. *width may already
// be written when the height fails, so callers must not use the sizes after false.
bool COptionsGeneralPpg::readSizes(float* width, float* height, QLineEdit** bad) const
{
    const auto read = [&](QLineEdit* edit, const QString& shownText, float shown, float* out) {
        // An unchanged text stands for the exact value behind it. Without this, 11 inches shown as
        // "279" mm would be read back as 10.98.
        if (edit->text() == shownText) {
            *out = shown;
            return shown > 0;
        }
        // The text is in the unit last shown, which while a unit click is handled is no longer the
        // one the radio buttons mark.
        return ReadSize(edit->text(), m_shownMetric, out) && *out > 0;
    };
    if (!read(m_width, m_shownWidthText, m_shownWidth, width)) {
        *bad = m_width;
        return false;
    }
    if (!read(m_height, m_shownHeightText, m_shownHeight, height)) {
        *bad = m_height;
        return false;
    }
    return true;
}

void COptionsGeneralPpg::unitsClicked(bool metric)
{
    // A click on the unit already shown must not refill the fields, or a half-typed text would be
    // lost.
    if (metric == m_shownMetric)
        return;
    float width = m_shownWidth, height = m_shownHeight;
    QLineEdit* bad = nullptr;
    if (!readSizes(&width, &height, &bad)) {
        // A text that is no size yet is shown again as it was before.
        width = m_shownWidth;
        // Both go back, even if one of them read well, because readSizes() may have changed the
        // width before it failed on the height.
        height = m_shownHeight;
    }
    // The inches go through unrounded, so switching there and back without typing keeps 11 at 11.
    showSizes(width, height, metric);
}

void COptionsGeneralPpg::browse()
{
    ui::FileDialogRequest request;
    request.title = ui::loadString(849);
    request.filter = ui::loadString(578) + QStringLiteral(" (*)");
    request.fileName = m_program->text();
    request.folder = QFileInfo(m_program->text()).absolutePath();
    request.mustExist = true;
    const QString path = ui::userPrompt().chooseFile(request);
    // An empty path means no choice was made; the field keeps its text.
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // isFile() is needed as well, since folders can also carry the execute permission.
    if (!info.isFile() || !info.isExecutable()) {
        QApplication::beep();
        return;
    }
    m_program->setText(path);
}

// Reads both sizes before it writes any field of the sheet, so a refused page leaves the sheet as
// it was.
bool COptionsGeneralPpg::OnOK()
{
    float width = 0, height = 0;
    QLineEdit* bad = nullptr;
    if (!readSizes(&width, &height, &bad)) {
        ui::messageBox(QStringLiteral("Enter the view size as a number greater than 0 (%1).")
                           .arg(m_shownMetric ? QStringLiteral("millimetres") : QStringLiteral("inches")),
                       ui::Buttons::Ok, ui::Icon::Warning);
        bad->setFocus();
        bad->selectAll();
        return false;
    }
    m_sheet->useMetric = m_metric->isChecked();
    // Already inches, whichever unit is ticked.
    m_sheet->viewWidth = width;
    m_sheet->viewHeight = height;
    m_sheet->editImageExe = m_program->text();
    return true;
}

// ---- one list of folders ----

COptionsPathsPpgDlg::COptionsPathsPpgDlg(const PathList& list, const QString& hint, QWidget* parent) : QWidget(parent)
{
    m_grid = new QTableWidget(0, 1, this);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->horizontalHeader()->hide();
    // With one column and single selection, at most one item is selected. The handlers below rely
    // on this when they take selectedItems().first() as the chosen row.
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const QString& folder : list.folders) {
        const int row = m_grid->rowCount();
        m_grid->insertRow(row);
        m_grid->setItem(row, 0, new QTableWidgetItem(folder));
    }
    m_up = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), QString(), this);
    m_down = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown), QString(), this);
    m_new = new QPushButton(QStringLiteral("&New"), this);
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_hint = new QLabel(hint, this);
    m_hint->setWordWrap(true);
    // Push buttons in a dialog are auto-default by default: Enter could press one of these instead
    // of OK.
    for (QPushButton* button : {m_up, m_down, m_new, m_remove, m_browse})
        button->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_up, m_down, m_new, m_remove, m_browse})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_grid, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(m_hint);

    connect(m_grid, &QTableWidget::itemSelectionChanged, this, &COptionsPathsPpgDlg::UpdateButtons);
    // The row count matters as well as the selection: a row added below a selected last row makes
    // Down usable.
    connect(m_grid->model(), &QAbstractItemModel::rowsInserted, this, &COptionsPathsPpgDlg::UpdateButtons);
    connect(m_grid->model(), &QAbstractItemModel::rowsRemoved, this, &COptionsPathsPpgDlg::UpdateButtons);
    connect(m_up, &QPushButton::clicked, this, [this] { move(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { move(1); });
    connect(m_new, &QPushButton::clicked, this, &COptionsPathsPpgDlg::addRow);
    connect(m_remove, &QPushButton::clicked, this, &COptionsPathsPpgDlg::removeRow);
    connect(m_browse, &QPushButton::clicked, this, &COptionsPathsPpgDlg::browse);
    // The rows above were inserted before the signals were connected, so the first state has to be
    // set here.
    UpdateButtons();
}

// Gives one entry for each row in table order, which carries the user's ordering; a cell without
// an item counts as an empty text.
PathList COptionsPathsPpgDlg::Gather() const
{
    PathList list;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        const QTableWidgetItem* item = m_grid->item(row, 0);
        list.folders << (item ? item->text() : QString());
    }
    return list;
}

// Row -1 stands for no selection and disables all four. With three rows, row 0 allows Down but not
// Up, and row 2 allows Up but not Down, as 2 + 1 is not below 3.
void COptionsPathsPpgDlg::UpdateButtons()
{
    const QList<QTableWidgetItem*> selected = m_grid->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    m_remove->setEnabled(row >= 0);
    m_browse->setEnabled(row >= 0);
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row + 1 < m_grid->rowCount());
}

// Swaps the selected folder with its neighbour: -1 is up, 1 is down. A move past either end does
// nothing.
void COptionsPathsPpgDlg::move(int delta)
{
    const QList<QTableWidgetItem*> selected = m_grid->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.first()->row();
    const int other = row + delta;
    if (other < 0 || other >= m_grid->rowCount())
        return;
    // takeItem() passes ownership to this code and setItem() gives it back. Both must be taken out
    // first, because setItem() deletes an item still in the cell and refuses one that a table
    // still owns.
    QTableWidgetItem* a = m_grid->takeItem(row, 0);
    QTableWidgetItem* b = m_grid->takeItem(other, 0);
    m_grid->setItem(row, 0, b);
    m_grid->setItem(other, 0, a);
    // The selection follows the folder, so repeated clicks carry it further.
    m_grid->selectRow(other);
    UpdateButtons();
}

void COptionsPathsPpgDlg::addRow()
{
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    // insertRow() leaves the cell without an item; selectedItems() would not find the row and
    // editItem() would have nothing to edit.
    m_grid->setItem(row, 0, new QTableWidgetItem(QString()));
    m_grid->selectRow(row);
    m_grid->setCurrentCell(row, 0);
    m_grid->editItem(m_grid->item(row, 0));
}

void COptionsPathsPpgDlg::removeRow()
{
    const QList<QTableWidgetItem*> selected = m_grid->selectedItems();
    if (!selected.isEmpty())
        m_grid->removeRow(selected.first()->row());
    UpdateButtons();
}

void COptionsPathsPpgDlg::browse()
{
    const QList<QTableWidgetItem*> selected = m_grid->selectedItems();
    if (selected.isEmpty())
        return;
    QTableWidgetItem* item = selected.first();
    // The item's text is the starting folder. QtUserPrompt hands that same text back on Cancel, so
    // setting it again changes nothing; an empty result leaves the row as it is.
    const QString folder = ui::userPrompt().browseForFolder(QString(), item->text());
    if (!folder.isEmpty())
        item->setText(folder);
}

// ---- Paths page ----

COptionsPathsPpg::COptionsPathsPpg(const SearchPaths& paths, QWidget* parent) : QWidget(parent)
{
    m_tabs = new QTabWidget(this);
    // The indexes are fixed: 0 images, 1 graphics, 2 designs. COptionsDlg::accept() gathers the
    // lists by the same numbers.
    m_lists[0] = new COptionsPathsPpgDlg(paths.images, ui::loadString(1398), m_tabs);
    m_lists[1] = new COptionsPathsPpgDlg(paths.graphics, QString(), m_tabs);
    m_lists[2] = new COptionsPathsPpgDlg(paths.designs, QString(), m_tabs);
    m_tabs->addTab(m_lists[0], ui::loadString(1396));
    m_tabs->addTab(m_lists[1], ui::loadString(1403));
    m_tabs->addTab(m_lists[2], ui::loadString(1397));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
}

// ---- the sheet ----

COptionsDlg::COptionsDlg(const COptions& options, const SearchPaths& paths, int pageSelector, QWidget* parent)
    : QDialog(parent),
      useMetric(options.UseMetricUnits),
      viewWidth(options.ViewSizeWidth),
      viewHeight(options.ViewSizeHeight),
      editImageExe(options.EditImageEXE),
      images(paths.images),
      graphics(paths.graphics),
      designs(paths.designs)
{
    setWindowTitle(ui::loadString(1394));
    m_pages = new QTabWidget(this);
    // A page that is not wanted stays a null pointer, which accept() and OnOptions test. A
    // selector other than 0, 1 or 3 gives a sheet without pages.
    if (pageSelector == 0 || pageSelector == 1) {
        m_general = new COptionsGeneralPpg(this, m_pages);
        m_pages->addTab(m_general, QStringLiteral("General"));
    }
    if (pageSelector == 0 || pageSelector == 3) {
        m_paths = new COptionsPathsPpg(paths, m_pages);
        m_pages->addTab(m_paths, QStringLiteral("Paths"));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionsDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
}

void COptionsDlg::accept()
{
    // The General page can refuse, so it goes first: the sheet then stays open with its path lists
    // not yet gathered. Its tab is brought to the front to show the field at fault.
    if (m_general && !m_general->OnOK()) {
        m_pages->setCurrentWidget(m_general);
        return;
    }
    if (m_paths) {
        images = m_paths->list(0)->Gather();
        graphics = m_paths->list(1)->Gather();
        designs = m_paths->list(2)->Gather();
    }
    QDialog::accept();
}

bool OnOptions(COptions& options, QWidget* parent, int pageSelector)
{
    SearchPaths& paths = GetSearchPaths();
    // A copy, not a reference: paths is overwritten below, and the comparison needs the folders
    // from before.
    const PathList designsBefore = paths.designs;
    COptionsDlg sheet(options, paths, pageSelector, parent);
    // A runner takes the place of exec() and must return QDialog::Accepted for the values to be
    // used.
    const int result = dialogRunner() ? dialogRunner()(sheet) : sheet.exec();
    if (result != QDialog::Accepted)
        return false;
    options.UseMetricUnits = sheet.useMetric;
    options.ViewSizeWidth = sheet.viewWidth;
    options.ViewSizeHeight = sheet.viewHeight;
    options.EditImageEXE = sheet.editImageExe;
    if (sheet.pathsPage()) {
        paths.images = sheet.images;
        paths.graphics = sheet.graphics;
        paths.designs = sheet.designs;
    }
    if (!(paths.designs == designsBefore)) {
        DesignCollection& collection = DesignCollection::instance();
        // The new folders must be set before the rescan is asked for.
        collection.SetSearchPaths(paths.designs.folders);
        // Listed once a look found the new folders answering; the pages hear of the scan's designs
        // then, and of the new folders now.
        collection.RescanWhenAnswering(true);
        DesignsChange changed;
        GetApplicationEventSource().Fire(&changed);
    }
    OptionsChange changed;
    // Fired last, when the options and search paths already hold the new values, and on every OK,
    // even if nothing was changed.
    GetApplicationEventSource().Fire(&changed);
    return true;
}
