/*
 * Edits the stored queue import settings in one dialog and shows a running import in another. The
 * set-up fills its controls from a settings object and reads them back through the same table of
 * fields; they are saved after OK. For an import, the windows object disables the main frame,
 * shows the progress dialog and returns a wrapper that forwards calls to it. Each line shown
 * changes the texts and, where a page can be built, the picture. Abort sets a flag that the import
 * learns from Pump's result. Destroying the wrapper ends the dialog before the frame is enabled
 * again.
 */
#include "vintrel/ui/QueueImportDialogs.h"

#include "controls/MenuListCtl.h"
#include "controls/shell/DialogUnits.h"
#include "controls/shell/ElidedLabel.h"
#include "controls/shell/TextParsed.h"
#include "document/Document.h"
#include "orders/Packs.h"
#include "pages/PackCollagePage.h"
#include "pages/PackItemPage.h"
#include "platform/ui/StringTable.h"
#include "print/ui/PrintDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// String table id of the text for entry 0 in the list of identifying fields; entry 0 means that no
// field is chosen.
constexpr int kImportUnknownField = 1363;

// Member pointers let one loop serve all six fields when loading and when saving. The order must
// match kFieldIds and kImportFieldLabels, and copies must stay at index 3, the row treated apart
// because a check box switches it.
QueueImportSettings::FieldPlace QueueImportSettings::*const kImportFieldPlaces[6] = {
    &QueueImportSettings::item,   &QueueImportSettings::layout, &QueueImportSettings::plate,
    &QueueImportSettings::copies, &QueueImportSettings::pose,   &QueueImportSettings::customer,
};

// The width the file's, image's and pack's lines ask for, in average characters: a longer text
// (a line's item field runs to 4096 characters) is cut to what the line holds, and the window
// keeps its width.
constexpr int kImportTextChars = 30;

const char* const kImportFieldLabels[6] = {"Subject or images", "Pack layout", "Plate", "Copies", "Pose", "Customer"};

} // namespace

// ---- the set-up ----

CQueueImportSetupDlg::CQueueImportSetupDlg(const QueueImportSettings& settings, const QStringList& fields,
                                           QWidget* parent)
    : QDialog(parent), m_settings(settings), m_format(new QButtonGroup(this)), m_separatorChoice(new QButtonGroup(this)),
      m_separator(new QLineEdit(this)), m_field4(new QCheckBox(this)),
      m_multiple(new QCheckBox(QStringLiteral("Several &layouts in a line, separated by any of:"), this)),
      m_multipleDelimiter(new QLineEdit(this)), m_unique(new CMenuListCtl(this))
{
    setWindowTitle(QStringLiteral("Queue Import Setup"));
    auto* layout = new QVBoxLayout(this);

    auto* format = new QGroupBox(QStringLiteral("Fields"), this);
    auto* formatLayout = new QGridLayout(format);
    // Each id serves twice: as the button's id in its group, so that checkedId() compares straight
    // with the enum, and as the number in the object name that Control looks for.
    const std::pair<int, const char*> formats[] = {{IDC_FIXED, "&Fixed columns"}, {IDC_DELIMITED, "&Delimited"}};
    for (const auto& [id, text] : formats) {
        auto* button = new QRadioButton(QString::fromUtf8(text), format);
        button->setObjectName(QStringLiteral("control%1").arg(id));
        m_format->addButton(button, id);
    }
    // These buttons share a parent with the format buttons, so it takes a group of their own to
    // let one button of each pair be checked at the same time.
    const std::pair<int, const char*> separators[] = {{IDC_BY_TAB, "by &TAB"}, {IDC_BY_CHARACTER, "by &character"}};
    for (const auto& [id, text] : separators) {
        auto* button = new QRadioButton(QString::fromUtf8(text), format);
        button->setObjectName(QStringLiteral("control%1").arg(id));
        m_separatorChoice->addButton(button, id);
    }
    m_separator->setObjectName(QStringLiteral("control%1").arg(IDC_SEPARATOR));
    // The settings hold the separator as a single QChar.
    m_separator->setMaxLength(1);
    m_separator->setMaximumWidth(DialogBaseUnits().width() * 4);
    formatLayout->addWidget(m_format->button(IDC_FIXED), 0, 0);
    formatLayout->addWidget(m_format->button(IDC_DELIMITED), 1, 0);
    formatLayout->addWidget(m_separatorChoice->button(IDC_BY_TAB), 1, 1);
    formatLayout->addWidget(m_separatorChoice->button(IDC_BY_CHARACTER), 1, 2);
    formatLayout->addWidget(m_separator, 1, 3);
    layout->addWidget(format);

    auto* places = new QGroupBox(QStringLiteral("Where each field stands"), this);
    auto* grid = new QGridLayout(places);
    const char* headings[] = {"From column", "To column", "Field number"};
    for (int c = 0; c < 3; ++c)
        grid->addWidget(new QLabel(QString::fromUtf8(headings[c]), places), 0, c + 1);
    for (int f = 0; f < 6; ++f) {
        // Copies can be switched off, so the check box stands in place of a label. Row 0 holds the
        // headings, hence f + 1.
        if (f == 3) {
            m_field4->setText(QString::fromUtf8(kImportFieldLabels[f]));
            m_field4->setObjectName(QStringLiteral("control%1").arg(IDC_FIELD4));
            grid->addWidget(m_field4, f + 1, 0);
        } else {
            grid->addWidget(new QLabel(QString::fromUtf8(kImportFieldLabels[f]), places), f + 1, 0);
        }
        for (int c = 0; c < 3; ++c) {
            auto* edit = new QLineEdit(places);
            edit->setObjectName(QStringLiteral("control%1").arg(kFieldIds[f][c]));
            m_edits[f][c] = edit;
            grid->addWidget(edit, f + 1, c + 1);
        }
    }
    layout->addWidget(places);

    auto* multiple = new QHBoxLayout;
    multiple->addWidget(m_multiple);
    // Without the "control" prefix this edit is not found by Control or Edit;
    // MultipleLayoutsDelimiter() gives it.
    m_multipleDelimiter->setObjectName(QStringLiteral("multipleLayoutsDelimiter"));
    multiple->addWidget(m_multipleDelimiter);
    layout->addLayout(multiple);

    auto* unique = new QHBoxLayout;
    auto* uniqueLabel = new QLabel(QStringLiteral("Subject &identified by:"), this);
    uniqueLabel->setBuddy(m_unique);
    unique->addWidget(uniqueLabel);
    m_unique->setObjectName(QStringLiteral("control%1").arg(IDC_UNIQUE_FIELD));
    unique->addWidget(m_unique, 1);
    layout->addLayout(unique);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK runs the override below, which takes over the controls' values
    // before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The controls from the settings.
    m_format->button(settings.delimited ? IDC_DELIMITED : IDC_FIXED)->setChecked(true);
    m_separatorChoice->button(settings.tabDelimiter ? IDC_BY_TAB : IDC_BY_CHARACTER)->setChecked(true);
    // A null separator shows as an empty edit, and Result turns an empty edit back into a null
    // character, so an unset separator survives opening the dialog and pressing OK.
    m_separator->setText(settings.delimiter.isNull() ? QString() : QString(settings.delimiter));
    for (int f = 0; f < 6; ++f) {
        // A copy, because the settings are const here and the same exchange call writes to its
        // argument when saving.
        QueueImportSettings::FieldPlace place = settings.*kImportFieldPlaces[f];
        DDX_TextParsed(DataExchange::Load, *m_edits[f][0], place.from, 0, false);
        DDX_TextParsed(DataExchange::Load, *m_edits[f][1], place.to, 0, false);
        DDX_TextParsed(DataExchange::Load, *m_edits[f][2], place.number, 0, false);
    }
    m_field4->setChecked(settings.copiesOn);
    m_multiple->setChecked(settings.multipleLayoutsOn);
    m_multipleDelimiter->setText(settings.multipleLayoutsDelimiter);
    // "[unknown]" stays current when the stored field is no longer among the job's fields, and
    // OK then clears it.
    m_unique->AddItem(0, ui::loadString(kImportUnknownField), true);
    // Names match without regard to case, and the first match wins, so at most one field is made
    // current. Ids are the index plus one, as 0 is taken: with the fields Name and ID and "id"
    // stored, i = 1 matches and entry 2 becomes current. OK then stores the job's spelling, "ID".
    bool found = false;
    for (int i = 0; i < fields.size(); ++i) {
        const bool current = !found && fields[i].compare(settings.uniqueField, Qt::CaseInsensitive) == 0;
        found = found || current;
        m_unique->AddItem(i + 1, fields[i], current);
    }

    connect(m_format, &QButtonGroup::idClicked, this, &CQueueImportSetupDlg::updateEnabling);
    connect(m_separatorChoice, &QButtonGroup::idClicked, this, &CQueueImportSetupDlg::updateEnabling);
    connect(m_field4, &QCheckBox::toggled, this, &CQueueImportSetupDlg::updateEnabling);
    connect(m_multiple, &QCheckBox::toggled, this, &CQueueImportSetupDlg::updateEnabling);
    // idClicked comes from a user's click and not from setChecked, so the first state has to be
    // set by hand.
    updateEnabling();
}

CQueueImportSetupDlg::~CQueueImportSetupDlg() = default;

QWidget* CQueueImportSetupDlg::Control(int id) const
{
    // The search goes through nested children too, since most of these controls sit inside the
    // group boxes. An id that no control is named for gives null.
    return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

QLineEdit* CQueueImportSetupDlg::Edit(int id) const
{
    // Null also when the id belongs to another kind of control, such as the radio button
    // IDC_FIXED.
    return qobject_cast<QLineEdit*>(Control(id));
}

void CQueueImportSetupDlg::updateEnabling()
{
    // checkedId() is -1 when no button is checked, so fixed is tested for itself and not taken as
    // the opposite of delimited.
    const bool delimited = m_format->checkedId() == IDC_DELIMITED;
    const bool fixed = m_format->checkedId() == IDC_FIXED;
    const bool field4 = m_field4->isChecked();
    m_separatorChoice->button(IDC_BY_TAB)->setEnabled(delimited);
    m_separatorChoice->button(IDC_BY_CHARACTER)->setEnabled(delimited);
    m_separator->setEnabled(delimited && m_separatorChoice->checkedId() == IDC_BY_CHARACTER);
    // Fixed columns use the from and to edits, delimited lines the field number. With Delimited
    // chosen and copies off, row 0 has just its field number enabled and row 3 has nothing.
    // Disabled edits keep their text, and Result still reads them, so changing the format back and
    // forth loses no entries.
    for (int f = 0; f < 6; ++f) {
        const bool on = f != 3 || field4;
        m_edits[f][0]->setEnabled(fixed && on);
        m_edits[f][1]->setEnabled(fixed && on);
        m_edits[f][2]->setEnabled(delimited && on);
    }
    m_multipleDelimiter->setEnabled(m_multiple->isChecked());
}

QueueImportSettings CQueueImportSetupDlg::Result() const
{
    // Starting from the kept settings carries over whatever the dialog has no control for.
    QueueImportSettings result = m_settings;
    result.delimited = m_format->checkedId() == IDC_DELIMITED; // no choice: fixed
    result.tabDelimiter = m_separatorChoice->checkedId() == IDC_BY_TAB;
    const QString separator = m_separator->text();
    // at(0) needs a character to be there, so the empty text is handled first.
    result.delimiter = separator.isEmpty() ? QChar(0) : separator.at(0);
    for (int f = 0; f < 6; ++f) {
        // A reference, unlike in the constructor: the exchange calls below write straight into the
        // result.
        QueueImportSettings::FieldPlace& place = result.*kImportFieldPlaces[f];
        DDX_TextParsed(DataExchange::Save, *m_edits[f][0], place.from, 0, false);
        DDX_TextParsed(DataExchange::Save, *m_edits[f][1], place.to, 0, false);
        DDX_TextParsed(DataExchange::Save, *m_edits[f][2], place.number, 0, false);
    }
    result.copiesOn = m_field4->isChecked();
    result.multipleLayoutsOn = m_multiple->isChecked();
    result.multipleLayoutsDelimiter = m_multipleDelimiter->text();
    // Entry 0 is the unknown field and is stored as an empty name, as is any id below it.
    const int unique = m_unique->GetCurSelId();
    result.uniqueField = unique > 0 ? m_unique->GetItemText(unique) : QString();
    return result;
}

void CQueueImportSetupDlg::accept()
{
    // Cancel does not come through here, so m_settings then stays as the constructor received it.
    m_settings = Result();
    QDialog::accept();
}

// ---- the progress window ----

CQueueImportingDlg::CQueueImportingDlg(PageBuilder pages, QWidget* parent)
    : QDialog(parent), m_pages(std::move(pages)), m_progress(new QProgressBar(this)),
      m_pack(new CElidedLabel(kImportTextChars, CElidedLabel::Cut::End, this)),
      m_image(new CElidedLabel(kImportTextChars, CElidedLabel::Cut::End, this)),
      m_file(new CElidedLabel(kImportTextChars, CElidedLabel::Cut::Middle, this)), m_preview(new CImageCtl(this)),
      m_abort(new QPushButton(QStringLiteral("&Abort"), this))
{
    setWindowTitle(QStringLiteral("Importing Queue"));
    setObjectName(QStringLiteral("importingQueue"));
    const QSize base = DialogBaseUnits();
    m_preview->setMinimumSize(0, 0);
    // Sizes are in dialog units, a quarter of the base width across and an eighth of the base
    // height down. With a base of 8 by 16 pixels the picture is 82 * 8 / 4 = 164 by 68 * 16 / 8 =
    // 136. Multiplying before dividing keeps the integer division from losing more than a pixel.
    m_preview->setFixedSize(base.width() * 82 / 4, base.height() * 68 / 8);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_file->setObjectName(QStringLiteral("text%1").arg(IDC_FILE));
    m_image->setObjectName(QStringLiteral("text%1").arg(IDC_IMAGE));
    m_pack->setObjectName(QStringLiteral("text%1").arg(IDC_PACK));

    auto* from = new QGroupBox(QStringLiteral("From"), this);
    auto* fromLayout = new QGridLayout(from);
    fromLayout->addWidget(new QLabel(QStringLiteral("File:"), from), 0, 0);
    fromLayout->addWidget(m_file, 0, 1);
    fromLayout->addWidget(new QLabel(QStringLiteral("Image:"), from), 1, 0);
    fromLayout->addWidget(m_image, 1, 1);
    fromLayout->addWidget(m_progress, 2, 0, 1, 2);
    fromLayout->addWidget(new QLabel(QStringLiteral("Pack:"), from), 3, 0);
    fromLayout->addWidget(m_pack, 3, 1);
    fromLayout->setColumnStretch(1, 1);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(from);
    left->addWidget(m_abort, 0, Qt::AlignLeft);
    layout->addLayout(left, 1);
    layout->addWidget(m_preview, 0, Qt::AlignCenter);
    // In the same units: 572 by 162 pixels for a base of 8 by 16.
    resize(base.width() * 286 / 4, base.height() * 81 / 8);
    connect(m_abort, &QPushButton::clicked, this, &CQueueImportingDlg::onAbort);
}

CQueueImportingDlg::~CQueueImportingDlg() = default;

QLabel* CQueueImportingDlg::Text(int id) const
{
    // Gives null for any id other than these three.
    return id == IDC_FILE ? m_file : id == IDC_IMAGE ? m_image : id == IDC_PACK ? m_pack : nullptr;
}

void CQueueImportingDlg::SetFileName(const QString& path)
{
    m_file->setFullText(path);
}

void CQueueImportingDlg::SetProgressText(const QString& text)
{
    m_image->setFullText(text);
}

void CQueueImportingDlg::SetPackText(const QString& text)
{
    m_pack->setFullText(text);
}

void CQueueImportingDlg::SetProgressPos(int percent)
{
    // QProgressBar ignores a value outside its range, so without the clamp 130 would leave the bar
    // where it stood instead of filling it.
    m_progress->setValue(std::clamp(percent, 0, 100));
}

void CQueueImportingDlg::Showing(const QueueImportShowing& showing)
{
    // The texts are set before the page is built, so they are right even when there is no builder
    // or it throws.
    SetProgressText(showing.itemText);
    SetPackText(showing.layoutName);
    if (!m_pages)
        return;
    try {
        // A builder may also return null; the picture then stays as it was.
        if (const std::shared_ptr<CPage> page = m_pages(showing))
            SetPreview(*page);
    } catch (...) {
        // A line whose page cannot be built is still imported; the preview keeps the last page.
    }
}

void CQueueImportingDlg::SetPreview(CPage& page)
{
    // The picture is made at the control's present size, and an empty one leaves nothing to draw.
    const QSize size = m_preview->size();
    if (size.isEmpty())
        return;
    try {
        // The picture is finished before setSnapshot receives it, so a throw while drawing leaves
        // the old one in place. Nothing escapes to the import.
        m_preview->setSnapshot(CPrintingDlg::PreviewPicture(page, size, palette()));
    } catch (...) {
    }
}

bool CQueueImportingDlg::Pump()
{
    // The import keeps control between calls, so clicks and repaints are handled here. An Abort
    // clicked during this call already counts in the value returned.
    QApplication::processEvents();
    return !m_aborted;
}

void CQueueImportingDlg::onAbort()
{
    // Nothing sets the flag back, so every later Pump returns false too. The disabled button shows
    // that the press was taken, and it makes reject do nothing from then on.
    m_aborted = true;
    m_abort->setEnabled(false);
}

void CQueueImportingDlg::reject()
{
    // Hidden, the dialog would leave the main window disabled while the import went on.
    if (m_abort->isEnabled())
        onAbort();
}

// ---- the windows the shell installs ----

namespace {

// The progress window of one import; the main window comes back when it goes, unless it was
// disabled before.
class VintrelImportProgress : public QueueImportProgressWindow {
public:
    // wasDisabled is the frame's state from before the import disabled it; asking at this point
    // would be too late.
    VintrelImportProgress(std::unique_ptr<CQueueImportingDlg> dialog, std::function<void(bool)> disableFrame,
                          bool wasDisabled)
        : m_dialog(std::move(dialog)), m_disableFrame(std::move(disableFrame)), m_wasDisabled(wasDisabled)
    {
    }
    ~VintrelImportProgress() override
    {
        // Members are destroyed after this body, so without the explicit reset the dialog would
        // still be open when the frame is enabled.
        m_dialog.reset();
        if (m_disableFrame && !m_wasDisabled)
            m_disableFrame(false);
    }
    void SetFileName(const QString& path) override { m_dialog->SetFileName(path); }
    void SetProgressPos(int percent) override { m_dialog->SetProgressPos(percent); }
    void Showing(const QueueImportShowing& showing) override { m_dialog->Showing(showing); }
    bool Pump() override { return m_dialog->Pump(); }

private:
    std::unique_ptr<CQueueImportingDlg> m_dialog;
    std::function<void(bool)> m_disableFrame;
    bool m_wasDisabled;
};

// Builds the page that the preview shows for one line: a pack item page when the line names a
// subject, otherwise a collage of its images. The pose matters for the subject alone.
std::shared_ptr<CPage> importLinePage(CTheDocument& document, const QueueImportShowing& line)
{
    // A layout missing from the catalog gives a record with just the key as its name, and a
    // missing or empty plate key leaves the plate record at its defaults, so both records exist in
    // every case.
    const CPacks& catalog = GetPackCatalog();
    PackRecord pack;
    if (catalog.HasPack(PackKey(line.layoutKey)))
        pack = catalog.GetPack(PackKey(line.layoutKey));
    else
        pack.name = line.layoutKey;
    PlateRecord plate;
    if (!line.plateKey.isEmpty() && catalog.HasPlate(PackKey(line.plateKey)))
        plate = catalog.GetPlate(PackKey(line.plateKey));
    if (!line.subjectId.isEmpty())
        return CPackPageItem::ConstructFromQueue(&document, line.subjectId, line.customer, line.pose, pack, plate, true);
    // The page takes over its own list of ids, so the line is left unchanged.
    std::vector<QString> images(line.imageIds.begin(), line.imageIds.end());
    return std::make_shared<CPacksPageCollage>(&document, std::move(images), 0, line.customer, pack, plate, true);
}

} // namespace

// The document is held by reference and must outlive this object and any progress window it opens.
CVintrelQueueImportWindows::CVintrelQueueImportWindows(CTheDocument& document, QWidget* mainWindow,
                                                       std::function<void(bool)> disableFrame,
                                                       std::function<bool()> frameDisabled)
    : m_document(document), m_mainWindow(mainWindow), m_disableFrame(std::move(disableFrame)),
      m_frameDisabled(std::move(frameDisabled))
{
}

void CVintrelQueueImportWindows::RunSetup()
{
    QStringList fields;
    const DetailsFields& items = m_document.GetItemFields();
    for (int i = 0; i < items.GetCount(); ++i)
        fields << items.GetAt(i).name;
    // Settings are loaded afresh each time. The parent is the modal dialog in front, if there is
    // one, so the set-up opens over it.
    CQueueImportSetupDlg dialog(QueueImportSettings::Load(), fields, QApplication::activeModalWidget());
    // exec has hidden the dialog but its controls still exist, so Result can read them.
    if (dialog.exec() == QDialog::Accepted)
        dialog.Result().Save();
}

std::unique_ptr<QueueImportProgressWindow> CVintrelQueueImportWindows::OpenProgress()
{
    // Must be asked before the frame is disabled below; afterwards the answer would be true each
    // time and the frame would stay disabled. Without a check the frame counts as enabled.
    const bool wasDisabled = m_frameDisabled && m_frameDisabled();
    if (m_disableFrame)
        m_disableFrame(true);
    // The lambda captures the document and not this object, so the builder does not depend on the
    // windows object staying alive.
    CTheDocument& document = m_document;
    auto dialog = std::make_unique<CQueueImportingDlg>(
        [&document](const QueueImportShowing& line) { return importLinePage(document, line); }, m_mainWindow);
    // show returns at once, unlike exec, so the import can go on and handle events through Pump.
    dialog->show();
    // m_disableFrame is copied, not moved, because the next import needs it again.
    return std::make_unique<VintrelImportProgress>(std::move(dialog), m_disableFrame, wasDisabled);
}
