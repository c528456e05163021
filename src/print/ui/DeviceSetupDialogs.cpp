/*
 * Three modal dialogs that edit the settings of the index line, the SCR cutter and bitmap output.
 * A constructor fills the fields from a settings struct, accept() checks the ranges and keeps the
 * dialog open when a field fails, and settings() or values() reads the fields into a new struct.
 * The getters convert text without checking it, so their result counts once accept() has let the
 * dialog close. The run functions and the installed cutter callback write that struct back after
 * OK, so Cancel leaves the edited values as they were.
 */
#include "print/ui/DeviceSetupDialogs.h"
#include "print/ui/BuddyLabel.h"

#include "colour/ui/LutsDialog.h"
#include "foundation/PathHelpers.h"
#include "platform/ui/UserPrompt.h"
#include "print/PrintSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Both buttons are connected to the dialog's virtual slots, so OK runs the accept() override of
// the dialog that uses it, and a failed check there keeps the window open.
QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// An integer field's value; false when the text is no integer within [low, high].
bool IntegerIn(const QLineEdit* edit, int low, int high, int* value)
{
    bool ok = false;
    // toInt() reports failure for empty text, for text such as "12a" and for a number too large
    // for an int; in those cases, as for a value out of range, *value keeps what it had.
    const int v = edit->text().trimmed().toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Selecting the whole text lets the next key typed replace the refused value. A field that is not
// a QLineEdit gets the focus and the beep without a selection.
bool Refuse(QWidget* field)
{
    field->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    QApplication::beep();
    return false;
}

// One entry of the "@" menu: the text with its "&" letter, and the code that is put into the index
// line's text.
struct CodeItem {
    const char* text;
    const char* code;
};
// The menu and codes() both walk this table, so its order is the order of both. Codes differ by
// case: "@F" is the path with the filename, "@f" the filename alone. The menu letters are all
// different, so a new entry needs a free one, and both strings must stay Latin-1 because they are
// read as such.
constexpr CodeItem kCodeItems[] = {
    {"&Path+Filename", "@F"}, {"&Filename", "@f"},          {"&Date", "@D"}, {"&Time", "@T"},  {"Image &number", "@n"},
    {"Image ta&g", "@t"},     {"Image &corrections", "@c"}, {"Pac&k", "@p"}, {"&Queue", "@q"},
};

} // namespace

// --- Index line ------------------------------------------------------------------------------

IndexLineSetupDialog::IndexLineSetupDialog(const IndexLineSettings& settings, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Index Line"));
    m_height = new QLineEdit(QString::number(settings.height), this);
    m_gap = new QLineEdit(QString::number(settings.gap), this);
    m_position = new QComboBox(this);
    m_position->addItems(
        {QStringLiteral("anywhere"), QStringLiteral("right or left"), QStringLiteral("below or above")});
    // The clamp keeps a stored number outside the list from leaving the box without a choice: 7
    // shows as 2, "below or above", and -1 as 0, "anywhere".
    m_position->setCurrentIndex(std::clamp(settings.position, 0, 2));
    m_align = new QComboBox(this);
    m_align->addItems({QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("centered")});
    m_align->setCurrentIndex(std::clamp(settings.align, 0, 2));
    m_text = new QLineEdit(settings.text, this);
    m_codes = new QToolButton(this);
    m_codes->setText(QStringLiteral("@"));
    m_codes->setToolTip(QStringLiteral("Insert a code"));

    auto* menu = new QMenu(m_codes);
    for (const CodeItem& item : kCodeItems) {
        const QString code = QLatin1String(item.code);
        // The lambda takes its own copy of the code, as the loop's string is gone by the time the
        // menu is used. QMenu shows what follows the tab in its shortcut column, so the code
        // stands to the right of the name.
        menu->addAction(QLatin1String(item.text) + QLatin1Char('\t') + code, this, [this, code] { insertCode(code); });
    }
    m_codes->setMenu(menu);
    // A plain click has no action of its own here, so the menu opens at once instead of after a
    // held press.
    m_codes->setPopupMode(QToolButton::InstantPopup);

    auto* form = new QFormLayout;
    auto* heightRow = new QHBoxLayout;
    heightRow->addWidget(m_height);
    heightRow->addWidget(new QLabel(QStringLiteral("pts (height may reduce to fit)"), this));
    // A row whose field is a layout gets no buddy from QFormLayout, so the label is tied to the
    // edit by hand; the position and align rows below pass a widget, and there QFormLayout sets
    // the buddy itself.
    form->addRow(buddyLabel(QStringLiteral("Line &height is"), m_height, this), heightRow);
    auto* gapRow = new QHBoxLayout;
    gapRow->addWidget(m_gap);
    // A label without a buddy shows its text as it is: one "&" is one ampersand.
    gapRow->addWidget(new QLabel(QStringLiteral("% of line height between image & line"), this));
    form->addRow(buddyLabel(QStringLiteral("Leave a &gap of "), m_gap, this), gapRow);
    form->addRow(QStringLiteral("&Position"), m_position);
    form->addRow(QStringLiteral("and &align"), m_align);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(m_text);
    textRow->addWidget(m_codes);
    form->addRow(buddyLabel(QStringLiteral("&Text"), m_text, this), textRow);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

QStringList IndexLineSetupDialog::codes()
{
    QStringList result;
    for (const CodeItem& item : kCodeItems)
        result.append(QLatin1String(item.code));
    return result;
}

void IndexLineSetupDialog::insertCode(const QString& code)
{
    m_text->insert(code); // replaces the selection, undoable
    m_text->setFocus();
}

// Height and gap become 0 when their text is no number; after accept() has passed they are known
// to lie within their limits.
IndexLineSettings IndexLineSetupDialog::settings() const
{
    IndexLineSettings s;
    s.height = m_height->text().trimmed().toInt();
    s.gap = m_gap->text().trimmed().toInt();
    s.position = m_position->currentIndex();
    s.align = m_align->currentIndex();
    s.text = m_text->text();
    return s;
}

// Height is checked before gap, so with both wrong the height field gets the focus first. The
// value read here serves the check alone; settings() reads the fields again.
void IndexLineSetupDialog::accept()
{
    // The line's height and gap size paper and bitmaps: keep them to what a print can hold.
    int value = 0;
    if (!IntegerIn(m_height, kIndexLineMinHeight, kIndexLineMaxHeight, &value)) {
        Refuse(m_height);
        return;
    }
    if (!IntegerIn(m_gap, kIndexLineMinGap, kIndexLineMaxGap, &value)) {
        Refuse(m_gap);
        return;
    }
    QDialog::accept();
}

bool RunIndexLineSetup(QWidget* parent)
{
    IndexLineSetupDialog dialog(GetIndexLineSettings(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The function hands out a reference to the process-wide settings, so this assignment replaces
    // them as a whole.
    GetIndexLineSettings() = dialog.settings();
    return true;
}

// --- SCR cutter ------------------------------------------------------------------------------

ScrCutterSetupDialog::ScrCutterSetupDialog(const ScrCutterSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("SCR Cutter Setup"));
    m_path = new QLineEdit(settings.path, this);
    m_browse = new QPushButton(QStringLiteral("&Browse"), this);
    // Makes one batch number field. The validator's upper end is the largest int, so typing cannot
    // go past 2147483647, although the fields are read back as unsigned numbers. An emptied field
    // reads back as 0.
    const auto number = [this](std::uint32_t value) {
        auto* edit = new QLineEdit(QString::number(value), this);
        edit->setValidator(new QIntValidator(0, 2147483647, edit));
        return edit;
    };
    m_from = number(settings.batchFrom);
    m_to = number(settings.batchTo);
    m_next = number(settings.batchNext);
    m_otherSide = new QCheckBox(QStringLiteral("Print barcode on oppsosite side"), this);
    m_otherSide->setChecked(settings.otherSide);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path);
    pathRow->addWidget(m_browse);
    auto* batchRow = new QHBoxLayout;
    batchRow->addWidget(m_from);
    // Three numbers share this row, and the form's own label belongs to the first; "to" and "next"
    // need labels with buddies of their own for their letters to work.
    batchRow->addWidget(buddyLabel(QStringLiteral("&to:"), m_to, this));
    batchRow->addWidget(m_to);
    batchRow->addWidget(buddyLabel(QStringLiteral("&next:"), m_next, this));
    batchRow->addWidget(m_next);
    auto* form = new QFormLayout;
    form->addRow(buddyLabel(QStringLiteral("TXT file &path:"), m_path, this), pathRow);
    form->addRow(buddyLabel(QStringLiteral("Use batch numbers &from:"), m_from, this), batchRow);
    form->addRow(m_otherSide);
    auto* envelope = new QGroupBox(QStringLiteral("Envelope text"), this);
    auto* lines = new QFormLayout(envelope);
    for (int i = 0; i < 4; ++i) {
        m_lines[i] = new QLineEdit(settings.lines[std::size_t(i)], envelope);
        // The number lands right behind the "&", so "Line &1:" to "Line &4:" make the digits 1 to
        // 4 the keys for the four lines.
        lines->addRow(QStringLiteral("Line &%1:").arg(i + 1), m_lines[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(envelope);
    layout->addWidget(OkCancel(this));

    connect(m_browse, &QPushButton::clicked, this, [this] {
        // An empty answer means no folder was chosen, and the path in the field stays.
        const QString folder = BrowseForFolder(m_path->text(), QStringLiteral("Output path"));
        if (!folder.isEmpty())
            m_path->setText(folder);
    });
}

ScrCutterSettings ScrCutterSetupDialog::settings() const
{
    // Starting from the settings given to the constructor keeps the value of a member that has no
    // field in this dialog.
    ScrCutterSettings s = m_settings;
    s.path = m_path->text();
    s.batchFrom = m_from->text().toUInt();
    s.batchTo = m_to->text().toUInt();
    s.batchNext = m_next->text().toUInt();
    s.otherSide = m_otherSide->isChecked();
    for (int i = 0; i < 4; ++i)
        s.lines[std::size_t(i)] = m_lines[i]->text();
    return s;
}

// Checks the three batch numbers as settings() reads them. On a failure the message comes first,
// then the field it speaks of is focused and selected, ready for a new number, and the dialog
// stays open.
void ScrCutterSetupDialog::accept()
{
    const ScrCutterSettings s = settings();
    if (const auto failure = CheckScrBatchNumbers(s.batchFrom, s.batchTo, s.batchNext)) {
        ui::messageBox(failure->message, ui::Buttons::Ok, ui::Icon::Warning);
        // A failure that names neither "from" nor "to" sends the focus to the "next" field.
        QLineEdit* field = failure->field == ScrBatchCheck::From ? m_from
            : failure->field == ScrBatchCheck::To                ? m_to
                                                                 : m_next;
        field->setFocus();
        field->selectAll();
        return;
    }
    QDialog::accept();
}

void InstallScrCutterSetupDialog()
{
    // The cutter is given new settings after OK alone, and the returned bool tells it which way
    // the dialog ended. A parent that is no widget becomes null in the cast, and the dialog then
    // opens without a parent.
    CSCRCutter::SetSetupDialog([](CSCRCutter& cutter, QObject* parent) {
        ScrCutterSetupDialog dialog(cutter.Settings(), qobject_cast<QWidget*>(parent));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        cutter.SetSettings(dialog.settings());
        return true;
    });
}

// --- Bitmap files ----------------------------------------------------------------------------

BitmapSetupDialog::BitmapSetupDialog(const BitmapSetupValues& values, const QStringList& lutNames, LutEditor editLuts,
                                     QWidget* parent)
    : QDialog(parent), m_editLuts(std::move(editLuts))
{
    setWindowTitle(QStringLiteral("Print Bitmap Setup"));
    m_dpi = new QComboBox(this);
    m_dpi->setEditable(true);
    m_dpi->addItems({QStringLiteral("75"), QStringLiteral("100"), QStringLiteral("150"), QStringLiteral("200"),
                     QStringLiteral("300")});
    // The box is editable, so a stored resolution that is not in the list, 240 for example, still
    // shows as text.
    m_dpi->setCurrentText(QString::number(values.dpi));
    m_format = new QComboBox(this);
    // The numbers are what the settings store and travel as item data, so the order of the names
    // is free. BitmapFormatExtension() knows the same five numbers; a format added here needs a
    // case there.
    const std::pair<const char*, int> formats[] = {
        {"JPEG", 10}, {"TIFF", 3}, {"TARGA", 4}, {"PNG", 75}, {"Windows bitmap (BMP)", 6}};
    for (const auto& [name, type] : formats)
        m_format->addItem(QLatin1String(name), type);
    // findData() gives -1 for an unknown format, which becomes row 0: JPEG is shown, and OK then
    // stores 10.
    m_format->setCurrentIndex(std::max(0, m_format->findData(values.format)));

    auto* rotate = new QGroupBox(QStringLiteral("Rotate"), this);
    auto* rotateRow = new QHBoxLayout(rotate);
    const char* turns[] = {"&0\u00b0", "&90\u00b0", "&180\u00b0", "&270\u00b0"};
    for (int i = 0; i < 4; ++i) {
        // The degree sign takes two bytes in UTF-8; read as Latin-1 it would show as two
        // characters.
        m_rotate[i] = new QRadioButton(QString::fromUtf8(turns[i]), rotate);
        rotateRow->addWidget(m_rotate[i]);
    }
    // The mask keeps the index within the four buttons: 5 quarter turns give 5 & 3 = 1, the 90
    // degree button.
    m_rotate[values.rotate & 3]->setChecked(true);

    m_lut = new QComboBox(this);
    fillLuts(lutNames, values.lut);
    m_lutButton = new QToolButton(this);
    m_lutButton->setText(QStringLiteral("..."));
    m_lutButton->setEnabled(bool(m_editLuts));
    connect(m_lutButton, &QToolButton::clicked, this, [this] {
        // Row 0 is "[none]" and is handed to the editor as an empty name, the same form values()
        // uses. When the editor answers false, list and choice stay as they are.
        QString current = m_lut->currentIndex() > 0 ? m_lut->currentText() : QString();
        QStringList names;
        if (m_editLuts && m_editLuts(&current, &names))
            fillLuts(names, current);
    });

    m_sharpen = new QCheckBox(QStringLiteral("&Sharpen"), this);
    m_sharpen->setChecked(values.sharpen);
    m_kernel = new QComboBox(this);
    for (int k : {3, 5, 7})
        m_kernel->addItem(QString::number(k), k);
    // A kernel size that is not offered, such as 4, is not found and falls back to row 0, which is
    // 3.
    m_kernel->setCurrentIndex(std::max(0, m_kernel->findData(values.kernel)));
    m_strength = new QLineEdit(QString::number(values.strength), this);
    m_strength->setValidator(new QIntValidator(m_strength));
    connect(m_sharpen, &QCheckBox::toggled, this, &BitmapSetupDialog::updateSharpen);
    // The toggled signal comes with a change alone, so the first state of the kernel and strength
    // fields is set by this call.
    updateSharpen();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&DPI:"), m_dpi);
    form->addRow(QStringLiteral("&Format:"), m_format);
    form->addRow(rotate);
    auto* lutRow = new QHBoxLayout;
    lutRow->addWidget(m_lut);
    lutRow->addWidget(m_lutButton);
    form->addRow(buddyLabel(QStringLiteral("Apply &LUT"), m_lut, this), lutRow);
    form->addRow(m_sharpen);
    form->addRow(QStringLiteral("&Kernel"), m_kernel);
    form->addRow(QStringLiteral("S&trength"), m_strength);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

// Rebuilds the list and chooses the given name again. "[none]" takes row 0, so a name's row is its
// index plus one: with the names A and B, "B" has index 1 and row 2. An empty name, or one no
// longer in the list, ends on "[none]".
void BitmapSetupDialog::fillLuts(const QStringList& names, const QString& current)
{
    m_lut->clear();
    m_lut->addItem(QStringLiteral("[none]"));
    m_lut->addItems(names);
    const int at = current.isEmpty() ? -1 : int(names.indexOf(current));
    m_lut->setCurrentIndex(at < 0 ? 0 : at + 1);
}

void BitmapSetupDialog::updateSharpen()
{
    m_kernel->setEnabled(m_sharpen->isChecked());
    m_strength->setEnabled(m_sharpen->isChecked());
}

BitmapSetupValues BitmapSetupDialog::values() const
{
    BitmapSetupValues v;
    v.dpi = m_dpi->currentText().trimmed().toInt();
    v.format = m_format->currentData().toInt();
    // The buttons share one group box and exclude each other; the index of the checked one is the
    // number of quarter turns, so 2 stands for 180 degrees.
    for (int i = 0; i < 4; ++i)
        if (m_rotate[i]->isChecked())
            v.rotate = i;
    v.lut = m_lut->currentIndex() > 0 ? m_lut->currentText() : QString();
    v.sharpen = m_sharpen->isChecked();
    v.kernel = m_kernel->currentData().toInt();
    // An empty field gives 0, and the validator also lets negative numbers through;
    // RunPrintBitmapSetup() brings the value into range before it stores it.
    v.strength = m_strength->text().toInt();
    return v;
}

void BitmapSetupDialog::accept()
{
    // The resolution sizes every bitmap: beyond 2400 dpi a print would not fit in memory.
    int dpi = 0;
    if (!IntegerIn(m_dpi->lineEdit(), kMinBitmapDpi, kMaxBitmapDpi, &dpi)) {
        // Refuse() selects text in a line edit it is given directly; here the focus goes to the
        // combo box and the selection is made in its inner edit.
        m_dpi->setFocus();
        m_dpi->lineEdit()->selectAll();
        QApplication::beep();
        return;
    }
    QDialog::accept();
}

QString BitmapFormatExtension(int format)
{
    // These are the type numbers the format box carries as item data.
    switch (format) {
    case 3: return QStringLiteral("tif");
    case 4: return QStringLiteral("tga");
    case 6: return QStringLiteral("bmp");
    case 10: return QStringLiteral("jpg");
    case 75: return QStringLiteral("png");
    default: return QString();
    }
}

bool RunPrintBitmapSetup(QWidget* parent, bool* formatChanged)
{
    CPrintSettings& s = GetPrintSettings();
    // Reads the list anew at each call, so the names asked for after the LUT editor has run
    // include its changes.
    const auto lutNames = [&s] {
        QStringList names;
        for (int i = 0; i < s.lutList.GetCount(); ++i)
            names << s.lutList.at(i).name();
        return names;
    };
    BitmapSetupValues values;
    values.dpi = s.bitmapDPI;
    values.format = s.bitmapFormat;
    values.rotate = s.bitmapRotate;
    values.lut = s.lut;
    values.sharpen = s.sharpen.On;
    values.kernel = s.sharpen.Kernel;
    values.strength = s.sharpen.Strength;
    // New LUTs made here are for print output: mode 1.
    BitmapSetupDialog::LutEditor editLuts = [&s, &lutNames, parent](QString* current, QStringList* names) {
        // The editor works on the print settings' own list. What the lambda captures by reference
        // lives as long as the modal dialog that calls it, since both end with this function.
        colour::CLUTsDlg dialog(s.lutList, 1, *current, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *current = dialog.chosenName();
        *names = lutNames();
        return true;
    };
    BitmapSetupDialog dialog(values, lutNames(), editLuts, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const BitmapSetupValues chosen = dialog.values();
    // The comparison has to come before the new format is stored below. On Cancel the flag is not
    // written at all, so the caller sets its own starting value.
    if (formatChanged)
        *formatChanged = chosen.format != s.bitmapFormat;
    s.bitmapDPI = chosen.dpi;
    s.bitmapFormat = chosen.format;
    s.bitmapRotate = chosen.rotate;
    s.lut = chosen.lut;
    s.sharpen.On = chosen.sharpen;
    s.sharpen.Kernel = std::uint16_t(chosen.kernel);
    // Without the clamp the cast to 16 bits would wrap: 70000 would be stored as 4464 and not as
    // 65535. A negative strength becomes 0.
    s.sharpen.Strength = std::uint16_t(std::clamp(chosen.strength, 0, 65535));
    return true;
}
