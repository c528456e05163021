/*
 * Runs the three object dialogs through one shared sequence. exec calls OnInitDialog to load the
 * object into the controls and opens the window only if that succeeds; the OK button leads to
 * accept, which calls OnOK to write the controls back and closes only if that returns true. Each
 * dialog asks the held object for its interface again on reading and on writing, so the object
 * must stay set for the whole run. Fields that can be refused are checked before the first write.
 */
#include "designer/DesignObjectDlgs.h"

#include "controls/ColourPicker.h"
#include "controls/MenuListCtl.h"
#include "controls/SliderButton.h"
#include "controls/shell/TextParsed.h"
#include "designer/DisplayUnits.h"
#include "designer/FieldPrompt.h"
#include "foundation/Exceptions.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Each of these two texts serves both as the field's label and as the name given to the prompt for
// an invalid entry, so the two can't drift apart.
const QString kObjectDlgCpiLabel = QStringLiteral("&Characters/inch:");
const QString kObjectDlgOpacityLabel = QStringLiteral("&Opacity:");
// The attribute names under which a fill keeps its two field texts; reading and writing must use
// the same ones.
const QString kObjectDlgFirstField = QStringLiteral("color1field");
const QString kObjectDlgSecondField = QStringLiteral("color2field");
// The shown texts of an empty or unreadable opacity and angle field: what a stream read leaves.
constexpr int kObjectDlgDefaultOpacity = 100;
constexpr int kObjectDlgDefaultAngle = -45;

// accept is virtual, so OK reaches the override in CDesignObjectDlg and not just QDialog's own.
// The box is returned for callers that need one of its buttons.
QDialogButtonBox* addOkCancel(QDialog* dialog, QLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// --- The shared part ---

int CDesignObjectDlg::exec()
{
    // The object is read before the window is shown, so a dialog without an object never appears.
    // An exception from the reading leaves exec and reaches the caller.
    if (!OnInitDialog()) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void CDesignObjectDlg::accept()
{
    // This runs from a button's signal, and Qt doesn't support exceptions passing through signal
    // delivery, so whatever OnOK throws must be caught here.
    try {
        if (!OnOK())
            return;
    } catch (...) {
        ReportCurrentException();
        return;
    }
    QDialog::accept();
}

// --- Labeled holder ---

CDesignEditAttributeDlg::CDesignEditAttributeDlg(QWidget* parent) : CDesignObjectDlg(parent)
{
    setWindowTitle(tr("Labeled Holder"));
    m_label = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(buddyLabel(tr("&Label:"), m_label, this));
    row->addWidget(m_label, 1);
    layout->addLayout(row);
    m_ok = addOkCancel(this, layout)->button(QDialogButtonBox::Ok);
    // An empty label can't be confirmed: OK follows the text on each change.
    connect(m_label, &QLineEdit::textChanged, this, [this](const QString& text) { m_ok->setEnabled(!text.isEmpty()); });
}

bool CDesignEditAttributeDlg::OnInitDialog()
{
    if (!m_object)
        return false;
    const auto labeled = com::requireInterface<vekImage::ILabeledImage>(m_object);
    const com::Variant label = labeled->label();
    // A label that isn't a string is shown in its text form, and OK then stores it back as a
    // string.
    m_label->setText(label.vt() == com::VT_BSTR ? label.bstrVal() : label.toString());
    // Set directly as well, because setText emits no textChanged when the text stays the same: an
    // empty label in a new dialog would otherwise leave OK enabled.
    m_ok->setEnabled(!m_label->text().isEmpty());
    return true;
}

// Label and caption both receive the entered text, so a caption that differed from the label is
// replaced.
bool CDesignEditAttributeDlg::OnOK()
{
    const auto labeled = com::requireInterface<vekImage::ILabeledImage>(m_object);
    const QString text = m_label->text();
    labeled->setLabel(com::Variant(text));
    labeled->setCaption(text);
    return true;
}

// --- Barcode ---

CDesignEditBarcodeDlg::CDesignEditBarcodeDlg(QWidget* parent) : CDesignObjectDlg(parent)
{
    setWindowTitle(tr("Barcode"));
    m_kind = new CMenuListCtl(this);
    m_text = new QLineEdit(this);
    m_cpi = new QLineEdit(this);
    // Digits only, as typed; the range is checked on OK.
    m_cpi->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_cpi));
    m_colour = new CColourPicker(this);
    auto* grid = new QGridLayout;
    grid->addWidget(buddyLabel(tr("&Barcode type:"), m_kind, this), 0, 0);
    grid->addWidget(m_kind, 0, 1);
    grid->addWidget(buddyLabel(tr("&Text to encode:"), m_text, this), 1, 0);
    grid->addWidget(m_text, 1, 1);
    grid->addWidget(buddyLabel(kObjectDlgCpiLabel, m_cpi, this), 2, 0);
    grid->addWidget(m_cpi, 2, 1);
    grid->addWidget(buddyLabel(tr("Bar c&olor:"), m_colour, this), 3, 0);
    grid->addWidget(m_colour, 3, 1, Qt::AlignLeft);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    addOkCancel(this, layout);
}

bool CDesignEditBarcodeDlg::OnInitDialog()
{
    if (!m_object)
        return false;
    const auto barcode = com::requireInterface<vekImage::IBarcode>(m_object);
    // Emptied first, so that running the same dialog again doesn't list the kinds twice.
    m_kind->DeleteAllItems();
    // Each item's id is the barcode kind itself, which lets OnOK pass the selected id straight to
    // setKind.
    for (int kind = 0; kind <= 4; ++kind)
        m_kind->AddItem(kind, vekImage::barcodeKindName(vekImage::BarcodeKind(kind)));
    m_kind->SetCurSel(barcode->kind());
    m_text->setText(barcode->data());
    m_cpi->setText(QString::number(barcode->charactersPerInch()));
    m_colour->SetColour(barcode->barColor());
    // Typing should start in the text to encode, although the type list comes first in the dialog.
    m_text->setFocus(Qt::OtherFocusReason);
    return true;
}

bool CDesignEditBarcodeDlg::OnOK()
{
    // The engine keeps characters per inch in 16 bits: a larger entry would have been cut
    // (70000 became 4464), so it is refused like an empty one.
    const auto cpi = designer::ParseFieldInteger(m_cpi->text(), 0, 32767);
    // Checked before the object is touched, so a refused entry leaves the barcode unchanged and
    // the dialog open.
    if (!cpi) {
        designer::PromptInvalidField(m_cpi, kObjectDlgCpiLabel, tr("an integer between 0 and 32767"));
        return false;
    }
    const auto barcode = com::requireInterface<vekImage::IBarcode>(m_object);
    barcode->setKind(m_kind->GetCurSelId());
    barcode->setData(m_text->text());
    // The cast loses nothing, since the check above stops at 32767, the largest 16-bit signed
    // value.
    barcode->setCharactersPerInch(std::int16_t(*cpi));
    const ColourRef colour = m_colour->GetColour();
    // CLR_DEFAULT marks the picker's default choice and is no real colour, so it is stored as 0,
    // which is black.
    barcode->setBarColor(colour == CLR_DEFAULT ? 0 : colour);
    return true;
}

// --- Fill ---

CDesignEditFillDlg::CDesignEditFillDlg(QWidget* parent) : CDesignObjectDlg(parent)
{
    setWindowTitle(tr("Fill"));
    m_kind = new CMenuListCtl(this);
    m_opacity = new wcSliderButton(this, wcSliderButton::kPercent);
    m_angle = new wcSliderButton(this, wcSliderButton::kDegrees);
    m_colour1 = new CColourPicker(this);
    m_colour2 = new CColourPicker(this);
    m_field1 = new QLineEdit(this);
    m_field2 = new QLineEdit(this);

    auto* angleLabel = buddyLabel(tr("&Angle:"), m_angle, this);
    auto* toLabel = buddyLabel(tr("Color &to:"), m_colour2, this);
    auto* orLabel2 = new QLabel(tr("or  ^"), this);
    auto* caretLabel2 = new QLabel(tr("^"), this);
    // The labels are listed with their controls so that updateFountainControls greys out whole
    // rows together.
    m_fountainOnly = {angleLabel, m_angle, toLabel, m_colour2, orLabel2, m_field2, caretLabel2};

    auto* grid = new QGridLayout;
    grid->addWidget(buddyLabel(tr("T&ype:"), m_kind, this), 0, 0);
    grid->addWidget(m_kind, 0, 1);
    grid->addWidget(buddyLabel(kObjectDlgOpacityLabel, m_opacity, this), 1, 0);
    grid->addWidget(m_opacity, 1, 1);
    grid->addWidget(angleLabel, 2, 0);
    grid->addWidget(m_angle, 2, 1);
    grid->addWidget(buddyLabel(tr("&Color (from):"), m_colour1, this), 3, 0);
    grid->addWidget(m_colour1, 3, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(tr("or  ^"), this), 3, 2);
    grid->addWidget(m_field1, 3, 3);
    grid->addWidget(new QLabel(tr("^"), this), 3, 4);
    grid->addWidget(toLabel, 4, 0);
    grid->addWidget(m_colour2, 4, 1, Qt::AlignLeft);
    grid->addWidget(orLabel2, 4, 2);
    grid->addWidget(m_field2, 4, 3);
    grid->addWidget(caretLabel2, 4, 4);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    addOkCancel(this, layout);
    connect(m_kind, &CMenuListCtl::selectionChanged, this, &CDesignEditFillDlg::updateFountainControls);
}

// An object that is not a fill ends the dialog with Cancel, just as a missing one does. An engine
// error during the reading is shown here instead of being raised, and the dialog still opens with
// what was read before it.
bool CDesignEditFillDlg::OnInitDialog()
{
    if (!m_object)
        return false;
    const auto fill = com::queryInterface<vekImage::IFill>(m_object);
    if (!fill)
        return false;
    try {
        m_opacity->SetRange(0, 100);
        m_angle->SetRange(-180, 179);
        // The range covers 360 whole degrees, each direction once, so stepping past 179 should
        // continue at -180.
        m_angle->SetWrap(true);
        m_kind->DeleteAllItems();
        m_kind->AddItem(0, tr("normal"));
        m_kind->AddItem(1, tr("fountain"));
        m_kind->SetCurSel(std::int32_t(fill->kind()));
        // The exact value is kept beside the whole number shown, because the display is coarser
        // than what the fill stores; OnOK needs both.
        m_openedOpacity = fill->opacity();
        m_shownOpacity = designer::FractionToPercent(m_openedOpacity);
        m_opacity->SetValueText(m_shownOpacity);
        m_openedAngle = fill->angle();
        m_shownAngle = designer::TurnsToDegrees(m_openedAngle);
        m_angle->SetValueText(m_shownAngle);
        m_colour1->SetColour(fill->color1());
        m_colour2->SetColour(fill->color2());
        const com::Variant first = fill->attribute(kObjectDlgFirstField);
        // Only a string attribute is shown; for anything else the edit is left as it is.
        if (first.vt() == com::VT_BSTR)
            m_field1->setText(first.bstrVal());
        const com::Variant second = fill->attribute(kObjectDlgSecondField);
        if (second.vt() == com::VT_BSTR)
            m_field2->setText(second.bstrVal());
    } catch (const ComError& error) {
        ShowComError(error);
    }
    // Called directly so that the enabled state matches the list even when the reading above
    // stopped early.
    updateFountainControls();
    return true;
}

void CDesignEditFillDlg::updateFountainControls()
{
    const bool fountain = m_kind->GetCurSelId() != 0;
    for (QWidget* widget : m_fountainOnly)
        widget->setEnabled(fountain);
}

bool CDesignEditFillDlg::OnOK()
{
    const int opacity = ParseTextInteger(m_opacity->text()).value_or(kObjectDlgDefaultOpacity);
    // The engine refuses an opacity outside 0..1 part-way through the writes: asked first.
    if (opacity < 0 || opacity > 100) {
        designer::PromptInvalidField(m_opacity, kObjectDlgOpacityLabel, tr("an integer between 0 and 100"));
        return false;
    }
    const int angle = ParseTextInteger(m_angle->text()).value_or(kObjectDlgDefaultAngle);
    const auto fill = com::requireInterface<vekImage::IFill>(m_object);
    try {
        fill->setKind(vekImage::FillKind(m_kind->GetCurSelId()));
        // Converting the shown number back would lose precision. A stored opacity of 0.333 is
        // shown as 33; if 33 is still there on OK, 0.333 is written again and not 0.33. The angle
        // is treated the same way.
        fill->setOpacity(opacity == m_shownOpacity ? m_openedOpacity : float(designer::PercentToFraction(opacity)));
        fill->setAngle(angle == m_shownAngle ? m_openedAngle : float(designer::DegreesToTurns(angle)));
        // The second colour and its field are written for a normal fill too. Their controls are
        // only disabled, so the values are still there when the kind is changed back to fountain.
        fill->setColors(m_colour1->GetColour(), m_colour2->GetColour());
        for (const auto& [name, edit] : {std::pair{kObjectDlgFirstField, m_field1}, std::pair{kObjectDlgSecondField, m_field2}}) {
            // An emptied edit removes the attribute instead of storing an empty string under its
            // name.
            if (edit->text().isEmpty())
                fill->removeAttribute(name);
            else
                fill->setAttribute(name, com::Variant(edit->text()));
        }
    } catch (const ComError& error) {
        ShowComError(error);
        return false;
    }
    return true;
}
