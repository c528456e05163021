/*
 * The windows of a print run and the host that opens them: the choice of what to print, the setup
 * of target, paper and file names, and the progress shown while pages go out. The Print and Print
 * setup dialogs load their fields from the shared print settings and store them in accept().
 * Questions to the print server run away from the dialog's thread and are answered later, when
 * list and choice may have changed, so records are found again by printer name. The progress
 * window collects what the run reports and shows it at limited intervals, unless the bar is full
 * or UpdateNow() asks for it.
 */
#include "print/ui/PrintDialogs.h"
#include "print/ui/BuddyLabel.h"

#include "controls/shell/ElidedLabel.h"
#include "controls/shell/TabOrder.h"
#include "designs/DesignCollection.h"
#include "foundation/ApplicationEvents.h"

#include "colour/IcmSettings.h"
#include "colour/ui/ColorManagementDialog.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintStrings.h"
#include "print/PrintTo.h"
#include "print/printers/PageContexts.h"
#include "print/printers/PrintServer.h"
#include "print/ui/DeviceSetupDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <QtMath>

#include <algorithm>
#include <map>
#include <utility>

namespace {

// The width the printer's, the page's and the file's lines ask for, in average characters: a
// subject's name or a file's longer than that is cut to what the line holds, and the window keeps
// its width.
constexpr int kNameChars = 48;
// The widest the queue list in Print setup may grow, in average characters.
constexpr int kQueueNameChars = 28;

// The name of the current target as the dialogs show it. A bitmap dump server without a name goes
// by its progId, and a target not named in the switch shows the printer's name.
QString targetText()
{
    RegisterPrintStrings();
    const CPrintSettings& s = GetPrintSettings();
    switch (s.target) {
    case CPrintSettings::ToPrintJobFile: return ui::loadString(kStringPrintJobFile);
    case CPrintSettings::ToBitmapFiles: return ui::loadString(kStringBitmapFile);
    case CPrintSettings::ToBmpDump: return s.bmpDump.name.isEmpty() ? s.bmpDump.progId : s.bmpDump.name;
    case CPrintSettings::ToPdf: return ui::loadString(kStringPdfFile);
    default: return s.printer.name;
    }
}

// One small icon per entry kind: pack item, composite, group.
QIcon kindIcon(int kind)
{
    // The clamp keeps the index inside the array: a kind below 0 or above 2 takes the nearest
    // colour.
    static const QColor colours[3] = {QColor(60, 120, 200), QColor(200, 120, 40), QColor(60, 160, 80)};
    QPixmap pixmap(18, 13);
    pixmap.fill(QColor(204, 255, 204));
    QPainter painter(&pixmap);
    painter.fillRect(QRect(2, 1, 14, 11), colours[std::clamp(kind, 0, 2)]);
    return QIcon(pixmap);
}

// The words of a wait, wrapped over as many lines as they take, a name with no room broken
// anywhere: the folder or server they name is what tells which share is away, and cut at the
// line's end they lost it. As wide as the names' lines, so that no wait widens the window.
class WaitingLabel final : public QLabel {
public:
    explicit WaitingLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // Layouts ask an item for its height at a given width when it says it has one; the policy
        // and the override below both say so.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Lays the text out between the side margins and adds the upper and lower ones. Rounding up
    // keeps the last line whole: three lines of 15.5 pixels make 46.5, so 47 are asked for.
    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        QTextLayout layout;
        return qCeil(layOut(layout, width - margins.left() - margins.right())) + margins.top() + margins.bottom();
    }
    // The width does not depend on the text, so longer words ask for more height and not for a
    // wider window.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().averageCharWidth() * kNameChars + margins.left() + margins.right();
        return QSize(width, heightForWidth(width));
    }
    // One character by one line, so the label does not keep the window from being made narrower.
    QSize minimumSizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return QSize(fontMetrics().averageCharWidth() + margins.left() + margins.right(),
                     fontMetrics().height() + margins.top() + margins.bottom());
    }

protected:
    // Draws with the same layOut() that heightForWidth() measures with, so the lines break here
    // where the reserved height expects them to. A change to font or wrapping belongs in layOut(),
    // where it reaches both.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        QTextLayout layout;
        layOut(layout, contentsRect().width());
        layout.draw(&painter, contentsRect().topLeft());
    }

private:
    // The lines' height.
    qreal layOut(QTextLayout& layout, int width) const
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setText(text());
        layout.setFont(font());
        layout.setTextOption(option);
        qreal height = 0;
        layout.beginLayout();
        // Lines are created until the text is used up, and each is placed at the summed height of
        // those before it, such as 0, 15 and 30. The width is at least 1, as margins wider than
        // the label would otherwise give zero or less.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return height;
    }
};

// Receives a subject's pages one at a time and appends a table row for each one it knows. Rows
// keep the order of arrival, and accept() uses the row number as the page number, so nothing may
// sort or skip rows here. It holds references and must not outlive the job or the table.
class GridStream final : public CVintrel::PACKAGE_STREAM {
public:
    GridStream(IVintrelJob& job, QTableWidget& grid) : m_job(job), m_grid(grid) {}
    bool Package(std::int32_t kind, const QString& key, std::int32_t copies, std::int32_t) override
    {
        QString name;
        switch (kind) {
        case CVintrel::PackItemKind: name = m_job.GetQueueEntryPackName(key); break;
        case CVintrel::CompositeKind: name = m_job.GetCompositeName(key); break;
        case CVintrel::GroupKind: name = m_job.GetGroupFolderName(key); break;
        // An unknown kind adds no row and answers false.
        default: return false;
        }
        const int row = m_grid.rowCount();
        m_grid.insertRow(row);
        auto* item = new QTableWidgetItem(kindIcon(kind), name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
        // Kind and key together identify the row, for example "2:X7"; FillGrid() uses this string
        // to give a row its tick and copies back after a refill.
        item->setData(Qt::UserRole, QStringLiteral("%1:%2").arg(kind).arg(key));
        m_grid.setItem(row, 0, item);
        // The table's itemChanged signal does not report changes in a cell widget, so FillGrid()
        // connects each of these boxes separately.
        auto* spin = new QSpinBox(&m_grid);
        spin->setRange(0, 9999);
        spin->setValue(std::clamp(copies, 0, 9999));
        spin->setAlignment(Qt::AlignCenter);
        m_grid.setCellWidget(row, 1, spin);
        return true;
    }

private:
    IVintrelJob& m_job;
    QTableWidget& m_grid;
};

} // namespace

// ---- Print ----

CPrintVintrelDlg::CPrintVintrelDlg(CTheDocument* document, CVintrel& controller, QWidget* parent)
    : QDialog(parent), m_document(document), m_controller(controller)
{
    RegisterPrintStrings();
    setWindowTitle(QStringLiteral("Print"));
    auto* layout = new QVBoxLayout(this);

    auto* printer = new QGroupBox(QStringLiteral("Printer"), this);
    auto* printerLayout = new QHBoxLayout(printer);
    m_target = new CElidedLabel(kNameChars, CElidedLabel::Cut::End, printer);
    auto* setup = new QPushButton(QStringLiteral("&Setup"), printer);
    printerLayout->addWidget(m_target, 1);
    printerLayout->addWidget(setup);
    layout->addWidget(printer);

    auto* what = new QGroupBox(QStringLiteral("Print what"), this);
    auto* whatLayout = new QVBoxLayout(what);
    // The button ids 0, 1 and 2 are turned into PrintWhat by checked(), so the order of the labels
    // has to follow that enum.
    m_group = new QButtonGroup(this);
    const char* labels[3] = {"&All", "Se&lected subjects", "Spe&cific page(s)"};
    for (int i = 0; i < 3; ++i) {
        m_radios[i] = new QRadioButton(QLatin1String(labels[i]), what);
        m_group->addButton(m_radios[i], i);
        whatLayout->addWidget(m_radios[i]);
    }
    m_pages = new QTableWidget(0, 2, what);
    m_pages->setHorizontalHeaderLabels({QStringLiteral("Pages (select to print)"), QStringLiteral("Copies")});
    m_pages->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pages->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignCenter);
    m_pages->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_pages->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_pages->verticalHeader()->hide();
    // Tab goes on to the next control; the arrows move between the pages.
    m_pages->setTabKeyNavigation(false);
    whatLayout->addWidget(m_pages);
    m_pagesNote = new QLabel(what);
    m_pagesNote->setWordWrap(true);
    m_pagesNote->hide();
    whatLayout->addWidget(m_pagesNote);
    layout->addWidget(what);

    auto* files = new QGroupBox(QStringLiteral("Output to file options"), this);
    auto* filesLayout = new QGridLayout(files);
    m_path = new QLineEdit(files);
    m_browse = new QPushButton(QStringLiteral("&Browse"), files);
    m_number = new QSpinBox(files);
    m_number->setRange(0, CPrintSettings::kLargestNextNumber);
    m_pathLabel = buddyLabel(QStringLiteral("&Path:"), m_path, files);
    m_numberLabel = buddyLabel(QStringLiteral("Next sequential &number:"), m_number, files);
    filesLayout->addWidget(m_pathLabel, 0, 0);
    filesLayout->addWidget(m_path, 0, 1);
    filesLayout->addWidget(m_browse, 0, 2);
    filesLayout->addWidget(m_numberLabel, 1, 0);
    filesLayout->addWidget(m_number, 1, 1);
    layout->addWidget(files);

    auto* drafts = new QGroupBox(QStringLiteral("Use internal (thumbnail) images for"), this);
    auto* draftsLayout = new QHBoxLayout(drafts);
    // Their letters are their own: P is the path's, C the specific pages'.
    const char* draftLabels[3] = {"po&rtrait packs", "c&omposite groups", "&traditional groups"};
    for (int i = 0; i < 3; ++i) {
        m_drafts[i] = new QCheckBox(QLatin1String(draftLabels[i]), drafts);
        draftsLayout->addWidget(m_drafts[i]);
    }
    layout->addWidget(drafts);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Whichever way the setup dialog ends, target name, file fields and folder are read from the
    // settings again.
    connect(setup, &QPushButton::clicked, this, [this] {
        CPrintSetupDlg dialog(this);
        dialog.exec();
        UpdateTarget();
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString chosen = ui::userPrompt().browseForFolder(ui::loadString(kStringPathToPrintTo), m_path->text());
        if (!chosen.isEmpty())
            showPath(chosen);
    });
    connect(m_group, &QButtonGroup::idClicked, this, [this](int) { UpdateRadios(); });
    // Reports ticks set or removed in the first column; the copies report through their own
    // connections.
    connect(m_pages, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) { UpdateOk(); });

    // What the dialog starts with.
    const CPrintSettings& s = GetPrintSettings();
    UpdateTarget();
    FillGrid();
    const std::size_t selected = m_controller.GetSelectedSubjects().size();
    // The last choice is taken up as far as the selection allows. A stored 3 gives Specific with
    // one subject, Selected with several and All with none; a stored 2 gives Selected as soon as
    // one subject is selected.
    PrintWhat initial = All;
    if (s.printWhat == 3 && selected == 1)
        initial = Specific;
    else if ((s.printWhat == 2 || s.printWhat == 3) && selected >= 1)
        initial = Selected;
    m_radios[initial]->setChecked(true);
    m_number->setValue(s.filenameNextNo);
    m_drafts[0]->setChecked(s.useDraftsPacks);
    m_drafts[1]->setChecked(s.useDraftsComposites);
    m_drafts[2]->setChecked(s.useDraftsGroups);
    // These limits match the starting choice above, so the button checked at the start is not a
    // greyed one.
    m_radios[Specific]->setEnabled(selected == 1);
    m_radios[Selected]->setEnabled(selected != 0);
    // setChecked() does not send idClicked, so table and OK button get their first state from this
    // call, after the rows have been filled.
    UpdateRadios();
    FollowLayoutTabOrder(*this);
    // Comes last because an event refills the table and updates OK, which needs all the widgets in
    // place.
    GetApplicationEventSource().Subscribe(this);
}

int CPrintVintrelDlg::OnEvent(EventSource*, Event* event)
{
    // A design that arrives may complete the page list. The table is filled first, since
    // UpdateOk() depends on its rows and on whether pages are still coming.
    if (dynamic_cast<DesignsChange*>(event)) {
        FillGrid();
        UpdateOk();
    }
    return 0;
}

QLabel* CPrintVintrelDlg::targetLabel() const { return m_target; }

// Brings the printer line and the file fields in line with the settings. A printer counts as a
// file target when its output goes to a file.
void CPrintVintrelDlg::UpdateTarget()
{
    const CPrintSettings& s = GetPrintSettings();
    m_target->setFullText(targetText());
    const bool toFile = s.target == CPrintSettings::ToPrintJobFile || s.target == CPrintSettings::ToBitmapFiles ||
                        s.target == CPrintSettings::ToPdf || (s.target == CPrintSettings::ToPrinter && s.toFile != 0);
    m_path->setEnabled(toFile);
    m_browse->setEnabled(toFile);
    // A PDF named after the job title uses no number; its own naming says, not "for # use".
    const bool numbered = s.target == CPrintSettings::ToPdf
                              ? s.pdfNaming == CPrintSettings::PdfBySequentialNumber
                              : (s.target == CPrintSettings::ToBitmapFiles ||
                                 (s.target == CPrintSettings::ToPrinter && s.toFile != 0)) &&
                                    s.filenameUse == 2;
    // For bitmaps and printer files the number counts when filenameUse is 2, the "Sequential
    // number" entry of Print setup; for a PDF its naming decides. A print job file has a path but
    // no number.
    m_number->setEnabled(numbered);
    m_numberLabel->setEnabled(numbered);
    m_pathLabel->setEnabled(toFile);
    showPath(s.GetOutputFolder());
}

void CPrintVintrelDlg::showPath(const QString& path)
{
    // A long path shows its start (the drive or share the user recognises), the whole on hover.
    m_path->setText(path);
    m_path->setCursorPosition(0);
    m_path->setToolTip(path);
}

void CPrintVintrelDlg::FillGrid()
{
    // Filled again when a design arrives: the rows chosen keep their tick and copies. A row's
    // number is the page the run prints, so the rows are always the subject's pages as they stand.
    std::map<QString, std::pair<Qt::CheckState, int>> chosen;
    // Ticks and copies are saved under the row's "kind:key" string before the rows are removed,
    // because row numbers may shift when a page joins the list.
    for (int row = 0; row < m_pages->rowCount(); ++row) {
        const auto* spin = qobject_cast<QSpinBox*>(m_pages->cellWidget(row, 1));
        chosen[m_pages->item(row, 0)->data(Qt::UserRole).toString()] = {m_pages->item(row, 0)->checkState(),
                                                                        spin ? spin->value() : 0};
    }
    m_pages->setRowCount(0);
    // Cleared before the early return below, so no older wait keeps OK grey when there is no
    // single subject.
    m_pagesComing = false;
    // Pages are listed for exactly one subject; with none or several the table stays empty.
    if (m_controller.GetSelectedSubjects().size() != 1)
        return;
    // A composite's members need its designs: one not read yet is read on a thread of its own (its
    // folder may be on a share that does not answer), not here; its row comes once it is read.
    const DesignLoadWait brief;
    GridStream stream(m_controller.GetJob(), *m_pages);
    const CVintrel::SubjectPages pages = m_controller.FindSubjectPages(m_controller.GetSelectedSubjects().front());
    pages.Stream(stream);
    // Until it comes, the rows after its place are not the pages the run counts: no row is printed.
    m_pagesComing = pages.Coming();
    for (int row = 0; row < m_pages->rowCount(); ++row) {
        auto* spin = qobject_cast<QSpinBox*>(m_pages->cellWidget(row, 1));
        const auto kept = chosen.find(m_pages->item(row, 0)->data(Qt::UserRole).toString());
        if (kept != chosen.end()) {
            m_pages->item(row, 0)->setCheckState(kept->second.first);
            if (spin)
                spin->setValue(kept->second.second);
        }
        // Connected after the kept number has been set, so restoring it does not run UpdateOk()
        // through this connection.
        if (spin)
            connect(spin, &QSpinBox::valueChanged, this, [this](int) { UpdateOk(); });
    }
}

CPrintVintrelDlg::PrintWhat CPrintVintrelDlg::checked() const
{
    // checkedId() is -1 when no button is checked, and that counts as All.
    const int id = m_group->checkedId();
    return id < 0 ? All : PrintWhat(id);
}

void CPrintVintrelDlg::UpdateRadios()
{
    m_pages->setEnabled(checked() == Specific);
    UpdateOk();
}

// All and Selected need nothing more, so OK is open for them. Specific needs the complete page
// list and at least one row that is both ticked and has copies above 0.
void CPrintVintrelDlg::UpdateOk()
{
    // Emptied first, so a reason from an earlier wait does not stay on an enabled button.
    m_ok->setToolTip(QString());
    // A grey OK with its reason in a tooltip alone left the user guessing: the dialog says it.
    const bool waiting = checked() == Specific && m_pagesComing;
    const QString why = QStringLiteral("A page of this subject is still being read: its pages can be chosen once it is");
    m_pagesNote->setText(waiting ? why : QString());
    m_pagesNote->setVisible(waiting);
    if (checked() != Specific) {
        m_ok->setEnabled(true);
        return;
    }
    if (waiting) {
        m_ok->setEnabled(false);
        m_ok->setToolTip(why);
        return;
    }
    // A ticked row with 0 copies does not count, and neither does an unticked one with 5. The loop
    // ends at the first row that does.
    bool any = false;
    for (int row = 0; row < m_pages->rowCount() && !any; ++row) {
        const auto* spin = qobject_cast<QSpinBox*>(m_pages->cellWidget(row, 1));
        any = m_pages->item(row, 0)->checkState() == Qt::Checked && spin && spin->value() > 0;
    }
    m_ok->setEnabled(any);
}

// The row has to exist. Both changes send the signals a user's change would, so OK follows.
void CPrintVintrelDlg::setRow(int row, bool ticked, int copies)
{
    m_pages->item(row, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    if (auto* spin = qobject_cast<QSpinBox*>(m_pages->cellWidget(row, 1)))
        spin->setValue(copies);
}

// Collects the chosen pages and stores the options, so the settings stay as they were on Cancel.
// The selection is filled for Specific and is empty for All and Selected, where the stored
// printWhat tells the two apart.
void CPrintVintrelDlg::accept()
{
    m_selection.clear();
    const PrintWhat what = checked();
    if (what == Specific) {
        for (int row = 0; row < m_pages->rowCount(); ++row) {
            if (m_pages->item(row, 0)->checkState() != Qt::Checked)
                continue;
            const auto* spin = qobject_cast<QSpinBox*>(m_pages->cellWidget(row, 1));
            // The key is the row, counted from 0, and the value its copies. With row 0 ticked for
            // 2, row 1 unticked and row 2 ticked for 0, the selection holds 0 with 2 and 2 with 0.
            m_selection[row] = spin ? spin->value() : 0;
        }
    }
    CPrintSettings& s = GetPrintSettings();
    // The stored numbers are 0, 2 and 3, not the button ids; the constructor reads 2 and 3 back
    // when it picks the starting choice.
    s.printWhat = what == All ? 0 : what == Selected ? 2 : 3;
    s.SetOutputFolder(m_path->text());
    s.filenameNextNo = m_number->value();
    s.useDraftsPacks = m_drafts[0]->isChecked();
    s.useDraftsComposites = m_drafts[1]->isChecked();
    s.useDraftsGroups = m_drafts[2]->isChecked();
    QDialog::accept();
}

// ---- Printing ----

CImageCtl::CImageCtl(QWidget* parent) : QWidget(parent) { setMinimumSize(150, 150); }

void CImageCtl::setSnapshot(QImage image)
{
    m_snapshot = std::move(image);
    // Asks for a paint and returns; the picture appears with the next paint event, or earlier when
    // UpdateNow() repaints the dialog.
    update();
}

// The picture is drawn unscaled from the upper left corner. ShowPage() makes it as large as this
// widget, so after a resize it keeps its old size until the next page.
void CImageCtl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_snapshot.isNull())
        painter.drawImage(QPoint(0, 0), m_snapshot);
}

// The least time in milliseconds between two routine refreshes of texts and bar; a run that
// reports many small steps would otherwise spend its time on painting.
int CPrintingDlg::s_textIntervalMs = 100;

CPrintingDlg::CPrintingDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Printing"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_abort = new QPushButton(QStringLiteral("&Abort"), this);
    auto* to = new QGroupBox(QStringLiteral("To"), this);
    auto* form = new QFormLayout(to);
    m_target = new CElidedLabel(kNameChars, CElidedLabel::Cut::End, to);
    m_file = new CElidedLabel(kNameChars, CElidedLabel::Cut::Middle, to);
    form->addRow(QStringLiteral("Printer:"), m_target);
    form->addRow(QStringLiteral("File:"), m_file);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_page = new CElidedLabel(kNameChars, CElidedLabel::Cut::End, this);
    m_waiting = new WaitingLabel(this);
    m_waiting->hide();
    m_preview = new CImageCtl(this);
    layout->addWidget(m_abort, 0, Qt::AlignRight);
    layout->addWidget(to);
    layout->addWidget(m_progress);
    auto* pageRow = new QHBoxLayout;
    pageRow->addWidget(new QLabel(QStringLiteral("Page:"), this));
    pageRow->addWidget(m_page, 1);
    layout->addLayout(pageRow);
    layout->addWidget(m_waiting);
    layout->addWidget(m_preview, 1);
    connect(m_abort, &QPushButton::clicked, this, [this] { OnAbort(); });
    // One shot per wait: ShowTextsSoon() starts it for what is left of the interval, and
    // ShowTexts() stops it.
    m_textTimer.setSingleShot(true);
    connect(&m_textTimer, &QTimer::timeout, this, [this] { ShowTexts(); });
    m_target->setFullText(targetText());
    // The abort mark is kept outside the dialog, so it is cleared here; one left from an earlier
    // run would count for this one.
    SetPrintAborted(false);
}

QLabel* CPrintingDlg::targetLabel() const { return m_target; }
QLabel* CPrintingDlg::fileLabel() const { return m_file; }
QLabel* CPrintingDlg::pageLabel() const { return m_page; }

// Sets the mark and leaves the dialog open. The greyed button shows that the request was taken,
// and reject() reads the same state to avoid a second one.
void CPrintingDlg::OnAbort()
{
    SetPrintAborted(true);
    m_abort->setEnabled(false);
}

void CPrintingDlg::reject()
{
    // Hidden, the dialog would leave the main window disabled with nothing to stop the run.
    if (m_abort->isEnabled())
        OnAbort();
}

// A new page text means that the wait is over, so the waiting words are dropped with it.
void CPrintingDlg::SetProgressText(const QString& text)
{
    m_pageText = text;
    m_waitingText.clear();
    ShowTextsSoon();
}

void CPrintingDlg::SetWaitingText(const QString& text)
{
    m_waitingText = text;
    ShowTextsSoon();
}

// Shows the name without its folder, cutting after the last backslash, slash or colon. In
// "C:\out\p1.jpg" the last separator is at 6, so the text from 7 on is "p1.jpg"; "C:x.tif" gives
// "x.tif". Without a separator the cut is -1 and the whole text stays.
void CPrintingDlg::SetFileName(const QString& path)
{
    const qsizetype cut = std::max({path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')),
                                    path.lastIndexOf(QLatin1Char(':'))});
    m_fileText = path.mid(cut + 1);
    ShowTextsSoon();
}

void CPrintingDlg::SetProgressPos(int percent)
{
    m_percent = percent;
    // A full bar shows at once: the dialog closes right after the last page.
    if (percent >= m_progress->maximum())
        ShowTexts();
    else
        ShowTextsSoon();
}

// Limits how often the texts change. With an interval of 100 ms and the last refresh 30 ms ago,
// the timer is started for the remaining 70 ms, and calls until then merely replace the stored
// values, so the latest ones are shown. Before the first refresh the clock is not valid, which
// counts as a full interval, and the texts show at once.
void CPrintingDlg::ShowTextsSoon()
{
    m_textsDue = true;
    const qint64 since = m_sinceTexts.isValid() ? m_sinceTexts.elapsed() : s_textIntervalMs;
    if (since >= s_textIntervalMs)
        ShowTexts();
    else if (!m_textTimer.isActive())
        m_textTimer.start(int(s_textIntervalMs - since));
}

// Stopping the timer keeps a refresh that was put off from following this one. The clock starts
// again even when nothing is due, so the next change waits out its interval from here.
void CPrintingDlg::ShowTexts()
{
    m_textTimer.stop();
    m_sinceTexts.start();
    if (!m_textsDue)
        return;
    m_textsDue = false;
    // QProgressBar repaints itself at once on a new value; the labels only ask for a paint.
    m_page->setFullText(m_pageText);
    m_file->setFullText(m_fileText);
    // A negative percentage leaves the bar as it is.
    if (m_percent >= 0)
        m_progress->setValue(m_percent);
    showWaiting();
}

// Shows or hides the waiting words and fits the dialog's height to them, remembering the height to
// go back to.
void CPrintingDlg::showWaiting()
{
    // Same words and right visibility: the layout work and a possible resize are skipped.
    if (m_waitingText == m_waiting->text() && m_waiting->isHidden() == m_waitingText.isEmpty())
        return;
    // The height the dialog has without words: the one it had before it grew for them, unless the
    // user resized it since.
    const bool grown = m_heightBeforeWait > 0 && height() == m_heightForWait;
    // At a height of 400, words that need 460 make the dialog 460 and store 400 as the height
    // before. When they go, the height is still 460, so it returns to 400. Had the user dragged it
    // to 500 meanwhile, 500 would count as its own height and stay.
    const int before = grown ? m_heightBeforeWait : height();
    m_waiting->setText(m_waitingText);
    m_waiting->setVisible(!m_waitingText.isEmpty());
    // The preview gives up no room below its least: the dialog grows down to hold every line, and
    // shrinks back once the words go or take fewer lines, where it kept an empty band below the
    // page's name for the rest of the run.
    layout()->activate();
    // Asked after the layout was activated, so the label's new text and visibility are counted.
    // The dialog's height for its present width includes the wrapped lines of the label.
    const int needed = m_waitingText.isEmpty() ? 0 : heightForWidth(width());
    const int wanted = std::max({before, needed, minimumHeight()});
    if (wanted != height())
        resize(width(), wanted);
    // Zero means that the dialog is not grown for words, so the next wait starts from the height
    // it then has. The height for the wait is read back from the window, because a resize may be
    // held to the window's limits.
    m_heightBeforeWait = wanted > before ? before : 0;
    m_heightForWait = height();
}

// Leaves a fifteenth of each dimension free on either side. QRect counts its second corner as
// inside, hence the -1: for 150 by 150 the corners are (10,10) and (139,139), which makes 130 by
// 130. Below 15 pixels the margin is 0.
QRect CPrintingDlg::PreviewInset(const QSize& size)
{
    const int dx = size.width() / 15, dy = size.height() / 15;
    return QRect(QPoint(dx, dy), QPoint(size.width() - dx - 1, size.height() - dy - 1));
}

QImage CPrintingDlg::PreviewPicture(CPage& page, QSize size, const QPalette& palette)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(palette.color(QPalette::Button));
    QPainter painter(&image);
    RenderPagePreview(painter, PreviewInset(size), page, vekImage::TVekSize(vekImage::VekUnitInch, 1, 1), 0,
                      FoldedCorner::Yes, 0);
    // Light lines above and on the left, dark ones below and on the right, give a raised frame.
    // They come after the page so that it cannot cover them, and the dark lines are last and take
    // the shared corners.
    painter.setPen(palette.color(QPalette::Light));
    painter.drawLine(0, 0, size.width() - 1, 0);
    painter.drawLine(0, 0, 0, size.height() - 1);
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawLine(0, size.height() - 1, size.width() - 1, size.height() - 1);
    painter.drawLine(size.width() - 1, 0, size.width() - 1, size.height() - 1);
    // The painter has to let go of the image before it is handed back.
    painter.end();
    return image;
}

void CPrintingDlg::ShowPage(CPage& page)
{
    // Before it has a size there is nothing to draw into, and the page is skipped.
    const QSize size = m_preview->size();
    if (size.isEmpty())
        return;
    // A page that fails to draw leaves the preview as it was; printing goes on.
    try {
        m_preview->setSnapshot(PreviewPicture(page, size, palette()));
    } catch (...) {
    }
}

// For moments when the run will not get back to the event loop soon: changes still held back are
// put into the widgets, and repaint() draws them before it returns, where update() would wait for
// the loop.
void CPrintingDlg::UpdateNow()
{
    ShowTexts();
    repaint();
}

// ---- Print setup ----

namespace {

// A label reads as greyed with the control it names: an enabled "prefix:" beside a disabled
// field looked like a choice the target takes.
void followBuddies(QWidget& dialog)
{
    // Labels without a buddy keep their state. The rule reads the state of the controls, so it has
    // to run after they were enabled or greyed.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->buddy())
            label->setEnabled(label->buddy()->isEnabled());
}

} // namespace

CPrintSetupDlg::CPrintSetupDlg(QWidget* parent) : QDialog(parent)
{
    RegisterPrintStrings();
    setWindowTitle(QStringLiteral("Print setup"));
    // Two columns: in one the dialog stood 867 pixels tall, its OK and Cancel below a laptop's
    // 768-pixel screen.
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* layout = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    // "layout" is the left column, with target and options; file names and PDF go into the right
    // one. Profile and buttons run below both.
    columns->addLayout(layout);
    columns->addLayout(right);
    outer->addLayout(columns);

    auto* to = new QGroupBox(QStringLiteral("Print To"), this);
    auto* toLayout = new QGridLayout(to);
    const char* radioLabels[4] = {"Brackmoor Print &Job file", "&Printer", "&Bitmap file", "PDF fi&le"};
    auto* group = new QButtonGroup(this);
    // The order has to match JobFileRadio, PrinterRadio, BitmapRadio and PdfRadio, which index
    // this array. The grid rows follow it too: the queue name stands in row 1 beside "Printer",
    // the bitmap setup in row 2 beside "Bitmap file".
    for (int i = 0; i < 4; ++i) {
        m_radios[i] = new QRadioButton(QLatin1String(radioLabels[i]), to);
        group->addButton(m_radios[i], i);
        toLayout->addWidget(m_radios[i], i, 0);
    }
    m_name = new QComboBox(to);
    // As wide as its names, up to a width of its own: a queue's name, or the wait it says, may
    // be long, and the dialog keeps to the screen.
    m_name->setMaximumWidth(m_name->fontMetrics().averageCharWidth() * kQueueNameChars);
    m_properties = new QPushButton(QStringLiteral("Pr&operties"), to);
    m_bitmapSetup = new QPushButton(QStringLiteral("Set&up"), to);
    toLayout->addWidget(buddyLabel(QStringLiteral("&Name:"), m_name, to), 1, 1);
    toLayout->addWidget(m_name, 1, 2);
    toLayout->addWidget(m_properties, 1, 3);
    m_serverState = new CElidedLabel(kNameChars, CElidedLabel::Cut::End, to);
    toLayout->addWidget(m_serverState, 2, 1, 1, 2);
    toLayout->addWidget(m_bitmapSetup, 2, 3);
    layout->addWidget(to);

    auto* options = new QGroupBox(QStringLiteral("Options"), this);
    auto* optionsLayout = new QGridLayout(options);
    m_toFile = new QCheckBox(QStringLiteral("Print to &file"), options);
    m_individual = new QCheckBox(QStringLiteral("&Individual file for each page"), options);
    m_separate = new QCheckBox(QStringLiteral("S&eparate pages (don't batch)"), options);
    const char* paperLabels[3] = {"Use &default size", "Pick the best from defined si&zes", "Cut to &size"};
    auto* paperGroup = new QButtonGroup(this);
    // The index is the stored pickBestSize: 0 for the default size, 1 for the best defined size, 2
    // for cutting.
    for (int i = 0; i < 3; ++i) {
        m_paper[i] = new QRadioButton(QLatin1String(paperLabels[i]), options);
        paperGroup->addButton(m_paper[i], i);
    }
    m_customOnly = new QCheckBox(QStringLiteral("Use custom paper sizes onl&y"), options);
    m_align = new QComboBox(options);
    // The settings count these from 1 and the box from 0, so a new entry belongs at the end or the
    // stored numbers change their meaning.
    m_align->addItems({QStringLiteral("centered"), QStringLiteral("top/left"), QStringLiteral("bottom/left"),
                       QStringLiteral("top/right"), QStringLiteral("bottom/right"), QStringLiteral("left centered"),
                       QStringLiteral("right centered"), QStringLiteral("top centered"), QStringLiteral("bottom centered")});
    m_mirror = new QCheckBox(QStringLiteral("Mirror"), options);
    m_cutMarks = new QCheckBox(QStringLiteral("Honor cut &marks (if defined)"), options);
    m_cutter = new QCheckBox(QStringLiteral("Output cutter information (SCR cutter)"), options);
    m_cutterSetup = new QPushButton(QStringLiteral("Setup"), options);
    m_indexLine = new QCheckBox(QStringLiteral("Prin&t index line"), options);
    m_indexSetup = new QPushButton(QStringLiteral("Index line setup"), options);
    // Two widgets that share a grid row use the same number; the increment stands with the last
    // one of the row.
    int row = 0;
    optionsLayout->addWidget(m_toFile, row, 0);
    optionsLayout->addWidget(m_individual, row++, 1);
    optionsLayout->addWidget(m_separate, row++, 0);
    auto* paperBox = new QGroupBox(QStringLiteral("Paper size selection"), options);
    auto* paperLayout = new QVBoxLayout(paperBox);
    for (QRadioButton* radio : m_paper)
        paperLayout->addWidget(radio);
    paperLayout->addWidget(m_customOnly);
    optionsLayout->addWidget(paperBox, row++, 0, 1, 2);
    optionsLayout->addWidget(buddyLabel(QStringLiteral("&Align"), m_align, options), row, 0);
    optionsLayout->addWidget(m_align, row++, 1);
    optionsLayout->addWidget(m_mirror, row, 0);
    optionsLayout->addWidget(m_cutMarks, row++, 1);
    optionsLayout->addWidget(m_cutter, row, 0);
    optionsLayout->addWidget(m_cutterSetup, row++, 1);
    optionsLayout->addWidget(m_indexLine, row, 0);
    optionsLayout->addWidget(m_indexSetup, row++, 1);
    layout->addWidget(options);

    auto* names = new QGroupBox(QStringLiteral("File names"), this);
    auto* namesLayout = new QGridLayout(names);
    m_format = new QLabel(QStringLiteral("Format: prefix#(copies).ext"), names);
    m_fileCopies = new QCheckBox(QStringLiteral("Make copies of file for multiple copies"), names);
    m_prefix = new QLineEdit(names);
    m_ext = new QLineEdit(names);
    m_use = new QComboBox(names);
    // The item carries the stored number 2, which the Print dialog tests to decide whether the
    // sequential number is used.
    m_use->addItem(QStringLiteral("Sequential number"), 2);
    namesLayout->addWidget(m_format, 0, 0, 1, 2);
    namesLayout->addWidget(m_fileCopies, 1, 0, 1, 2);
    namesLayout->addWidget(buddyLabel(QStringLiteral("p&refix:"), m_prefix, names), 2, 0);
    namesLayout->addWidget(m_prefix, 2, 1);
    namesLayout->addWidget(buddyLabel(QStringLiteral("e&xt:"), m_ext, names), 3, 0);
    namesLayout->addWidget(m_ext, 3, 1);
    namesLayout->addWidget(buddyLabel(QStringLiteral("for # use:"), m_use, names), 4, 0);
    namesLayout->addWidget(m_use, 4, 1);
    right->addWidget(names);

    // The PDF target's own folder and naming: without them here a PDF could only go to the
    // folder chosen in the Print dialog, named after the job with a random number.
    auto* pdf = new QGroupBox(QStringLiteral("PDF file"), this);
    auto* pdfLayout = new QGridLayout(pdf);
    m_pdfFolder = new QLineEdit(pdf);
    m_pdfBrowse = new QPushButton(QStringLiteral("Bro&wse ..."), pdf);
    m_pdfNaming = new QComboBox(pdf);
    // The naming value is stored as item data, and that is what gets compared and saved, not the
    // position in the list.
    m_pdfNaming->addItem(QStringLiteral("Job title and a number"), CPrintSettings::PdfByJobTitle);
    m_pdfNaming->addItem(QStringLiteral("Text and sequential number"), CPrintSettings::PdfBySequentialNumber);
    m_pdfPrefix = new QLineEdit(pdf);
    pdfLayout->addWidget(buddyLabel(QStringLiteral("Sa&ve in:"), m_pdfFolder, pdf), 0, 0);
    pdfLayout->addWidget(m_pdfFolder, 0, 1);
    pdfLayout->addWidget(m_pdfBrowse, 0, 2);
    pdfLayout->addWidget(buddyLabel(QStringLiteral("Namin&g:"), m_pdfNaming, pdf), 1, 0);
    pdfLayout->addWidget(m_pdfNaming, 1, 1, 1, 2);
    pdfLayout->addWidget(buddyLabel(QStringLiteral("Text before t&he number:"), m_pdfPrefix, pdf), 2, 0);
    pdfLayout->addWidget(m_pdfPrefix, 2, 1, 1, 2);
    right->addWidget(pdf);
    right->addStretch();
    layout->addStretch();

    auto* profileRow = new QHBoxLayout;
    m_profile = new QLineEdit(this);
    m_profileButton = new QPushButton(QStringLiteral("..."), this);
    profileRow->addWidget(buddyLabel(QStringLiteral("&Color Profile:"), m_profile, this));
    profileRow->addWidget(m_profile, 1);
    profileRow->addWidget(m_profileButton);
    outer->addLayout(profileRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // What the dialog starts with.
    const CPrintSettings& s = GetPrintSettings();
    // PDF is a target of its own whatever the profile says and whether or not a printer queue
    // exists: once another target was picked there was no way back to it.
    FillNameCombo();
    // A bitmap dump server has no button of its own: it is an entry of the queue list, so it falls
    // under Printer along with the printers.
    const int radio = s.target == CPrintSettings::ToPrintJobFile ? JobFileRadio
                      : s.target == CPrintSettings::ToBitmapFiles ? BitmapRadio
                      : s.target == CPrintSettings::ToPdf ? PdfRadio
                                                         : PrinterRadio;
    m_radios[radio]->setChecked(true);
    // Profiles for job files and bitmaps are edited as copies in this dialog and stored by
    // accept(). Without colour management the field says so and stays greyed, and ShowProfile()
    // leaves that text alone.
    if (IsColourManaged()) {
        m_profileKRW = s.profileKRW;
        m_profileBitmap = s.profileBitmap;
    } else {
        m_profile->setText(ui::loadString(kStringColourNotEnabled));
        m_profile->setEnabled(false);
        m_profileButton->setEnabled(false);
    }
    m_paper[std::clamp(s.pickBestSize, 0, 2)]->setChecked(true);
    m_customOnly->setChecked(s.customSizesOnly);
    m_separate->setChecked(s.separatePages);
    // Stored alignments run from 1 to 9 and list rows from 0 to 8. A stored 0 gives -1 and is
    // raised to row 0; a stored 12 is held at row 8.
    m_align->setCurrentIndex(std::clamp(s.align - 1, 0, 8));
    m_indexLine->setChecked(s.indexLineOn);
    m_cutMarks->setChecked(s.cutMarksOn);
    // One stored number feeds two boxes: 1 for printing to a file, 2 for a file per page, anything
    // else for neither.
    m_toFile->setChecked(s.toFile == 1);
    m_individual->setChecked(s.toFile == 2);
    m_fileCopies->setChecked(s.toFileCopies);
    m_prefix->setText(s.filenamePre);
    m_ext->setText(s.filenameExt);
    m_mirror->setChecked(s.mirror);
    m_cutter->setChecked(s.printCutter);
    showPdfFolder(s.folders[3]);
    // An unknown naming is not found, and the first entry is shown.
    m_pdfNaming->setCurrentIndex(std::max(0, m_pdfNaming->findData(s.pdfNaming)));
    m_pdfPrefix->setText(s.pdfPrefix);
    ShowProfile();
    UpdateTargetControls();
    UpdateFileNameControls();

    // These connections follow the first fill, so setting the fields did not start the updates one
    // by one; the three calls above bring everything in line once.
    connect(group, &QButtonGroup::idClicked, this, [this](int) { OnTargetChange(); });
    connect(m_name, &QComboBox::currentIndexChanged, this, [this](int) { OnTargetChange(); });
    // This box and the one for a file per page exclude each other, yet both may be off. Unticking
    // the other sends its own signal with false, which changes no box back, so the two do not call
    // each other in circles.
    connect(m_toFile, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_individual->setChecked(false);
        UpdateFileNameControls();
    });
    connect(m_individual, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_toFile->setChecked(false);
        UpdateFileNameControls();
    });
    // "Use custom paper sizes only" depends on which paper choice is made, hence the update on
    // every click.
    connect(paperGroup, &QButtonGroup::idClicked, this, [this](int) { UpdateTargetControls(); });
    connect(m_pdfNaming, &QComboBox::currentIndexChanged, this, [this](int) { UpdateFileNameControls(); });
    connect(m_pdfBrowse, &QPushButton::clicked, this, [this] {
        const QString chosen = ui::userPrompt().browseForFolder(ui::loadString(kStringPathToPrintTo), m_pdfFolder->text());
        if (!chosen.isEmpty())
            showPdfFolder(chosen);
    });
    connect(m_pdfFolder, &QLineEdit::textChanged, m_pdfFolder, &QWidget::setToolTip);
    connect(m_properties, &QPushButton::clicked, this, [this] { OnProperties(); });
    connect(m_profileButton, &QPushButton::clicked, this, [this] { OnColorProfile(); });
    connect(m_indexLine, &QCheckBox::toggled, m_indexSetup, &QWidget::setEnabled);
    // toggled reports changes from now on; the state at the start is set here.
    m_indexSetup->setEnabled(m_indexLine->isChecked());
    // This setup and the bitmap one store their values on their own OK, so cancelling Print setup
    // afterwards does not take them back.
    connect(m_indexSetup, &QPushButton::clicked, this, [this] { RunIndexLineSetup(this); });
    connect(m_bitmapSetup, &QPushButton::clicked, this, [this] {
        bool formatChanged = false;
        // The extension follows a changed format, but only in the field: it reaches the settings
        // with this dialog's OK, and the user can still alter it.
        if (RunPrintBitmapSetup(this, &formatChanged) && formatChanged)
            m_ext->setText(BitmapFormatExtension(GetPrintSettings().bitmapFormat));
    });
    connect(m_cutterSetup, &QPushButton::clicked, this, [this] {
        // The cutter writes its settings back when it goes.
        CSCRCutter cutter;
        cutter.Setup(this);
    });
    FollowLayoutTabOrder(*this);
}

void CPrintSetupDlg::showPdfFolder(const QString& path)
{
    // A long path shows its start (the drive or share the user recognises), the whole on hover.
    m_pdfFolder->setText(path);
    m_pdfFolder->setCursorPosition(0);
    m_pdfFolder->setToolTip(path);
}

bool CPrintSetupDlg::IsColourManaged() const { return colour::GetColorManagementSettings().enabled; }

void CPrintSetupDlg::FillNameCombo()
{
    // Until the server lists its printers the saved one stands alone: OK keeps it, and a server
    // that does not answer holds no one but the list.
    const CPrintSettings& s = GetPrintSettings();
    ShowPrinters(s.printer.name.isEmpty() ? QStringList() : QStringList{s.printer.name});
    m_listState = QStringLiteral("Waiting for the print server %1 to list its printers").arg(PrintServerName());
    ShowServerState();
    // Shared by the call that fills it and the answer that reads it, so the list lives until the
    // last of them is done with it.
    auto names = std::make_shared<QStringList>();
    CallPrintServerLater(
        this, [names](ServerCallControl&) { *names = QPrinterInfo::availablePrinterNames(); },
        [this, names](ServerAnswer answer) {
            // Without an answer the saved printer stays in the list and the state line says why no
            // others came.
            if (answer != ServerAnswer::Answered) {
                m_listState = QStringLiteral("Print server %1: %2").arg(PrintServerName(), PrintServerSilence());
                ShowServerState();
                return;
            }
            m_listState.clear();
            ShowServerState();
            // ShowPrinters() sends no signals, so a changed row is looked for here. If the saved
            // printer moves from row 0 to row 3, or is not listed and the row becomes -1, profile
            // and controls are updated.
            const int before = m_name->currentIndex();
            ShowPrinters(*names);
            if (m_name->currentIndex() != before)
                OnTargetChange();
        });
}

// Rebuilds the combo box and m_entries together: row i of the one belongs to entry i of the other,
// and code elsewhere indexes by that. A printer's record comes from the list shown before, else
// from the settings if it is the saved one, else it starts with the name alone.
void CPrintSetupDlg::ShowPrinters(const QStringList& names)
{
    const CPrintSettings& s = GetPrintSettings();
    // What was done to a printer's record meanwhile (its properties, its profile) stays with it.
    std::vector<Entry> shown = std::move(m_entries);
    m_entries.clear();
    // With signals on, clearing and adding would run OnTargetChange() while the rows and the
    // entries do not match yet.
    m_name->blockSignals(true);
    m_name->clear();
    int selected = -1;
    for (const QString& name : names) {
        Entry entry;
        // Kind 0 is a printer; any other kind is treated as a bitmap dump server.
        entry.kind = 0;
        const auto kept = std::find_if(shown.begin(), shown.end(),
                                       [&](const Entry& e) { return e.kind == 0 && e.printer.name == name; });
        if (kept != shown.end())
            entry.printer = kept->printer;
        else if (name == s.printer.name)
            entry.printer = s.printer;
        else
            entry.printer.name = name;
        m_entries.push_back(entry);
        m_name->addItem(name);
        // When the saved printer is not in the list, or the target is a dump server, no row is
        // chosen and the box shows its placeholder text.
        if (name == s.printer.name && s.target != CPrintSettings::ToBmpDump)
            selected = m_name->count() - 1;
    }
    // Bitmap-dump servers join the list when their components are installed.
    m_name->setCurrentIndex(selected);
    m_name->blockSignals(false);
}

void CPrintSetupDlg::ShowServerState()
{
    const QString text = serverState();
    m_serverState->setFullText(text);
    m_serverState->setToolTip(text);
    // With no printer chosen the combo itself says it.
    m_name->setPlaceholderText(m_listState);
}

QString CPrintSetupDlg::serverState() const
{
    // A search for one printer is what the user is waiting for, so its words go before those about
    // the list.
    return m_findState.isEmpty() ? m_listState : m_findState;
}

// The target that the controls stand for now, which may differ from the stored one until OK. With
// "Printer" checked the chosen entry decides between printer and dump server. With no row chosen
// the answer is -1, and callers have to allow for it.
int CPrintSetupDlg::EffectiveTarget() const
{
    if (m_radios[JobFileRadio]->isChecked())
        return CPrintSettings::ToPrintJobFile;
    if (m_radios[BitmapRadio]->isChecked())
        return CPrintSettings::ToBitmapFiles;
    if (m_radios[PdfRadio]->isChecked())
        return CPrintSettings::ToPdf;
    const int index = m_name->currentIndex();
    if (index < 0 || index >= int(m_entries.size()))
        return -1;
    return m_entries[std::size_t(index)].kind == 0 ? CPrintSettings::ToPrinter : CPrintSettings::ToBmpDump;
}

void CPrintSetupDlg::UpdateTargetControls()
{
    const int k = EffectiveTarget();
    const bool printerRadio = m_radios[PrinterRadio]->isChecked();
    m_name->setEnabled(printerRadio);
    // While a printer is being looked up m_findState holds text, and Properties stays grey so that
    // no second search starts.
    m_properties->setEnabled(printerRadio && m_name->currentIndex() >= 0 && m_findState.isEmpty());
    m_bitmapSetup->setEnabled(k == CPrintSettings::ToBitmapFiles);
    for (QRadioButton* radio : m_paper)
        radio->setEnabled(k == CPrintSettings::ToPrinter);
    m_toFile->setEnabled(k == CPrintSettings::ToPrinter);
    m_individual->setEnabled(k == CPrintSettings::ToPrinter);
    // Custom sizes matter when the best defined size is picked, so this needs the printer target
    // and the second paper choice.
    m_customOnly->setEnabled(k == CPrintSettings::ToPrinter && m_paper[1]->isChecked());
    m_cutMarks->setEnabled(k != CPrintSettings::ToPrintJobFile);
    m_format->setEnabled(k != CPrintSettings::ToPrintJobFile);
    m_mirror->setEnabled(k != CPrintSettings::ToPrintJobFile);
    m_align->setEnabled(k == CPrintSettings::ToPrinter || k == CPrintSettings::ToPrintJobFile ||
                        k == CPrintSettings::ToBmpDump);
    // Comes after the controls have their new state, since the labels copy it.
    followBuddies(*this);
}

void CPrintSetupDlg::UpdateFileNameControls()
{
    const int k = EffectiveTarget();
    const bool printer = k == CPrintSettings::ToPrinter;
    const bool bitmap = k == CPrintSettings::ToBitmapFiles;
    m_fileCopies->setEnabled(bitmap);
    // Prefix, extension and number use apply where several files are written: one per page from a
    // printer, or bitmaps. A single print file does not open them.
    const bool names = (printer && m_individual->isChecked()) || bitmap;
    m_prefix->setEnabled(names);
    m_ext->setEnabled(names);
    m_use->setEnabled(names);
    // Separate pages are offered for output that goes straight to the printer, so either file box
    // greys it.
    m_separate->setEnabled(printer && !m_toFile->isChecked() && !m_individual->isChecked());
    const bool pdf = k == CPrintSettings::ToPdf;
    m_pdfFolder->setEnabled(pdf);
    m_pdfBrowse->setEnabled(pdf);
    m_pdfNaming->setEnabled(pdf);
    // The text before the number has a use with sequential naming alone.
    m_pdfPrefix->setEnabled(pdf && m_pdfNaming->currentData().toInt() == CPrintSettings::PdfBySequentialNumber);
    followBuddies(*this);
}

void CPrintSetupDlg::OnTargetChange()
{
    ShowProfile();
    UpdateTargetControls();
    UpdateFileNameControls();
}

void CPrintSetupDlg::ShowProfile()
{
    if (!IsColourManaged())
        return;
    const int k = EffectiveTarget();
    const int index = m_name->currentIndex();
    switch (k) {
    case CPrintSettings::ToPrintJobFile: m_profile->setText(m_profileKRW); break;
    case CPrintSettings::ToBitmapFiles: m_profile->setText(m_profileBitmap); break;
    // The index needs no check here: EffectiveTarget() answers ToPrinter only when the row lies
    // within m_entries.
    case CPrintSettings::ToPrinter: m_profile->setText(m_entries[std::size_t(index)].printer.GetProfile()); break;
    case CPrintSettings::ToBmpDump: m_profile->setText(GetPrintSettings().serverProfile); break;
    default: m_profile->clear(); break;
    }
}

// Looks up the chosen printer without holding the dialog, then opens its properties when the
// answer comes. m_findState is set for the length of the search and marks it as running.
void CPrintSetupDlg::OnProperties()
{
    const int index = m_name->currentIndex();
    if (index < 0 || index >= int(m_entries.size()) || !m_findState.isEmpty())
        return;
    const Entry& entry = m_entries[std::size_t(index)];
    if (entry.kind != 0) {
        ui::messageBox(kStringCannotCreatePlugin, ui::Buttons::Ok, ui::Icon::Error);
        return;
    }
    // The queue and a printer made for it come from the server: off this thread, the dialog
    // answering meanwhile and Properties greyed.
    const QString name = entry.printer.name;
    // Filled by the search and read by the answer; shared ownership keeps the printer alive
    // through the properties dialog.
    auto found = std::make_shared<FoundPrinter>();
    m_findState = FindingPrinterText(name);
    ShowServerState();
    UpdateTargetControls();
    CallPrintServerLater(
        this, [found, name](ServerCallControl&) { FindPrinter(name, *found); },
        [this, found, name](ServerAnswer answer) {
            // Cleared before the outcomes are told apart, so Properties comes back after silence
            // and after a failed search as well.
            m_findState.clear();
            ShowServerState();
            UpdateTargetControls();
            if (answer != ServerAnswer::Answered) {
                ui::messageBox(ServerSilentText(name), ui::Buttons::Ok, ui::Icon::Error);
                return;
            }
            if (!found->printer) {
                ui::messageBox(CannotOpenPrinterText(name, found->queues, PrintServerSetElsewhere()), ui::Buttons::Ok,
                               ui::Icon::Error);
                return;
            }
            EditPrinterProperties(name, found->info, *found->printer);
        });
}

// Gives the chosen entry if it is still the printer of that name, else null. The pointer leads
// into m_entries and is good until ShowPrinters() rebuilds them, so it must not be kept across a
// dialog or a server call.
CPrintSetupDlg::Entry* CPrintSetupDlg::ChosenPrinter(const QString& name)
{
    const int index = m_name->currentIndex();
    if (index < 0 || index >= int(m_entries.size()))
        return nullptr;
    Entry& entry = m_entries[std::size_t(index)];
    return entry.kind == 0 && entry.printer.name == name ? &entry : nullptr;
}

void CPrintSetupDlg::EditPrinterProperties(const QString& name, const QPrinterInfo& info, QPrinter& printer)
{
    // The user moved on to another printer while the server was asked.
    const Entry* entry = ChosenPrinter(name);
    if (!entry)
        return;
    // Properties changed earlier are put onto the fresh printer first, so the page setup opens
    // with them and not with the queue's defaults.
    if (entry->printer.devMode)
        ApplyDeviceMode(printer, info, *entry->printer.devMode);
    QPageSetupDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The page setup ran an event loop in which the printer list may have arrived and replaced the
    // entries. The pointer from above may then lead nowhere, so the entry is looked up again by
    // name.
    Entry* edited = ChosenPrinter(name);
    if (!edited)
        return;
    edited->printer.devMode = ReadDeviceMode(printer);
    // The profile set for the former properties is dropped, and the field is refreshed to show
    // what the record holds now.
    edited->printer.ClearProfile();
    ShowProfile();
}

// Runs the colour page in a sheet of its own and keeps the chosen profile with the target it was
// opened for. Without a target, or for PDF, there is no profile to choose.
void CPrintSetupDlg::OnColorProfile()
{
    const int k = EffectiveTarget();
    if (k < 0 || k == CPrintSettings::ToPdf)
        return;
    // The page is a local object that becomes a child of the sheet for the time it is shown.
    colour::CColorManagementPrinterPpg page;
    const int index = m_name->currentIndex();
    const QString name = k == CPrintSettings::ToPrinter ? m_entries[std::size_t(index)].printer.name : QString();
    page.SetPrinter(k, name, m_profile->text());
    page.fill();
    QDialog sheet(this);
    sheet.setWindowTitle(ui::loadString(kStringColourManagement));
    auto* layout = new QVBoxLayout(&sheet);
    page.setParent(&sheet);
    layout->addWidget(&page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    const bool ok = sheet.exec() == QDialog::Accepted;
    layout->removeWidget(&page);
    // A QDialog deletes its children when it goes, and the sheet goes before the page. Left as a
    // child, the page would be destroyed twice; this has to happen on Cancel too, so it stands
    // before the return.
    page.setParent(nullptr);
    if (!ok)
        return;
    const QString chosen = page.profile();
    switch (k) {
    case CPrintSettings::ToPrintJobFile: m_profileKRW = chosen; break;
    case CPrintSettings::ToBitmapFiles: m_profileBitmap = chosen; break;
    case CPrintSettings::ToPrinter:
        // The entries may have been rebuilt while the sheet was open, so the printer is found
        // again by its name.
        if (Entry* entry = ChosenPrinter(name))
            entry->printer.SetProfile(chosen);
        break;
    // What is left here is the bitmap dump server. Its profile goes into the settings at once and
    // does not wait for this dialog's OK.
    default: GetPrintSettings().serverProfile = chosen; break;
    }
    ShowProfile();
}

// Stores every field, after a check that can keep the dialog open. Nothing is written before that
// check, so a refused OK leaves the settings as they were.
void CPrintSetupDlg::accept()
{
    CPrintSettings& s = GetPrintSettings();
    const int k = EffectiveTarget();
    // With colour management on, a target needs a profile; PDF is excepted because it has none to
    // choose here.
    if (IsColourManaged() && k != CPrintSettings::ToPdf && m_profile->text().isEmpty()) {
        ui::messageBox(kStringProfileRequired, ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    // With no printer chosen k is -1, and the target stored before stays.
    if (k == CPrintSettings::ToPrintJobFile || k == CPrintSettings::ToBitmapFiles || k == CPrintSettings::ToPdf ||
        k == CPrintSettings::ToPrinter || k == CPrintSettings::ToBmpDump)
        s.target = k;
    const int index = m_name->currentIndex();
    // The chosen row is stored whichever button is checked, so picking PDF still keeps the printer
    // for later. A printer and a dump server exclude each other, so storing one empties the other.
    if (index >= 0 && index < int(m_entries.size())) {
        const Entry& entry = m_entries[std::size_t(index)];
        if (entry.kind == 0) {
            s.SetPrinter(entry.printer);
            s.SetBmpDumpServer(ComClassInfo());
        } else {
            s.SetBmpDumpServer(entry.server);
            s.SetPrinter(CPrinterSettings());
        }
    }
    if (IsColourManaged()) {
        s.profileKRW = m_profileKRW;
        s.profileBitmap = m_profileBitmap;
    }
    // The reverse of the constructor's mapping: the second button gives 1, the third 2, and
    // otherwise it is 0.
    s.pickBestSize = m_paper[1]->isChecked() ? 1 : m_paper[2]->isChecked() ? 2 : 0;
    s.customSizesOnly = m_customOnly->isChecked();
    s.separatePages = m_separate->isChecked();
    const int align = m_align->currentIndex() + 1;
    // Row 0 is stored as 1. With no row chosen the sum is 0, outside 1 to 9, and 1 is stored.
    s.align = align < 1 || align > 9 ? 1 : align;
    s.indexLineOn = m_indexLine->isChecked();
    s.cutMarksOn = m_cutMarks->isChecked();
    s.toFile = m_toFile->isChecked() ? 1 : m_individual->isChecked() ? 2 : 0;
    s.toFileCopies = m_fileCopies->isChecked();
    s.filenamePre = m_prefix->text();
    s.filenameExt = m_ext->text();
    const int use = m_use->currentData().toInt();
    // A number outside 0 to 4 is replaced by 2, the sequential number.
    s.filenameUse = use < 0 || use > 4 ? 2 : use;
    s.mirror = m_mirror->isChecked();
    s.printCutter = m_cutter->isChecked();
    s.folders[3] = m_pdfFolder->text();
    s.pdfNaming = m_pdfNaming->currentData().toInt();
    s.pdfPrefix = m_pdfPrefix->text();
    QDialog::accept();
}

// ---- host ----

bool QtPrintHost::IsMainWindowEnabled() { return !m_main || m_main->isEnabled(); }

void QtPrintHost::SetMainWindowEnabled(bool enabled)
{
    if (m_main)
        m_main->setEnabled(enabled);
}

// The selection is handed over after OK alone; on Cancel the caller's own stays untouched.
bool QtPrintHost::RunPrintDialog(CTheDocument* document, CVintrel& controller, PrintSelection& selection)
{
    CPrintVintrelDlg dialog(document, controller, m_main);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    selection = dialog.selection();
    return true;
}

// The caller owns the window through the returned pointer and ends it by letting go of it.
std::unique_ptr<IPrintProgress> QtPrintHost::CreateProgressDialog()
{
    auto dialog = std::make_unique<CPrintingDlg>(m_main);
    dialog->show();
    // show() leaves the painting to the event loop; drawing now fills the window even when the run
    // starts before the loop turns again.
    dialog->repaint();
    return dialog;
}

void QtPrintHost::RunPrintSetupDialog()
{
    CPrintSetupDlg dialog(m_main);
    if (dialog.exec() == QDialog::Accepted)
        RefreshAfterPrintSetup(m_main);
}

// Target, paper and profile can change what the pages on screen look like, so the main window and
// all the widgets below it, at any depth, are asked to repaint.
void RefreshAfterPrintSetup(QWidget* mainWindow)
{
    if (mainWindow) {
        mainWindow->update();
        for (QWidget* child : mainWindow->findChildren<QWidget*>())
            child->update();
    }
    // Runs even without a main window: profiles held for the former printer may no longer fit the
    // new settings.
    colour::IcmManager::Instance().InvalidatePrinterProfiles();
}
