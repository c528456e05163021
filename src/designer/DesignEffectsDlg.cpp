/*
 * Builds the pages that edit effect records in place and the property sheet that holds them. A
 * page's constructor calls BeginControls, then AddLength for its lengths, then FinishControls,
 * which fills the fields from the record before it connects them. After that an edit runs Store,
 * which writes back what differs and emits stored, and the sheet passes this on to its caller's
 * callback. Lengths are floats in the record but whole numbers of m_unit on screen, so loading,
 * comparing and writing go through the same pair of conversions. m_filling keeps Store quiet while
 * the page itself sets its controls.
 */
#include "designer/DesignEffectsDlg.h"

#include "controls/ColourPicker.h"
#include "controls/HandlerGuard.h"
#include "controls/MenuListCtl.h"
#include "designer/DisplayUnits.h"
#include "platform/ui/StringTable.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

using namespace designer;
using vekImage::EffectUnitsRelative;
using vekImage::EffectUnitsRelativeLegacy;

void AddDesignEffectsStrings()
{
    ui::addStrings({{1402, "Effects"}});
}

// ---------------------------------------------------------------------------------------------
// The page base

CDesignEffectPpg::CDesignEffectPpg(const QString& caption, CDesignEffects::Effect* record,
                                   const CDesignEffects* effects, QWidget* parent)
    : CPropertyPage(caption, parent), m_record(record), m_effects(effects)
{
}

// The "&On" box already holds row 0, so rowCount() is 1 for the first call and rows follow on from
// there. Column 2 stays free for the units list. Label and control both join m_children, so that
// they are greyed together.
void CDesignEffectPpg::AddRow(const QString& label, QWidget* control)
{
    const int row = m_grid->rowCount();
    if (!label.isEmpty()) {
        auto* text = new QLabel(label, this);
        text->setBuddy(control);
        m_grid->addWidget(text, row, 0);
        m_children.append(text);
    }
    m_grid->addWidget(control, row, 1);
    m_children.append(control);
}

// The pointers are kept, not the values, so they must stay valid as long as the page. A null angle
// means the effect has none: m_angle.edit then stays null, which the later methods test. Opacity
// and colour are dereferenced without a test and must not be null.
void CDesignEffectPpg::BeginControls(float* opacity, float* angle, vekImage::ColorRef* colour)
{
    m_storedOpacity = opacity;
    m_storedAngle = angle;
    m_storedColour = colour;

    m_grid = new QGridLayout(this);
    m_on = new QCheckBox(QStringLiteral("&On"), this);
    m_on->setObjectName(QStringLiteral("on"));
    m_grid->addWidget(m_on, 0, 0, 1, 2, Qt::AlignLeft);
    // Qt emits clicked for the user's clicks but not for setChecked, so loading the record does
    // not come through here.
    connect(m_on, &QCheckBox::clicked, this, [this] { runGuarded([this] { OnOnClicked(); }); });

    m_opacity.edit = new wcSliderButton_Percent(this);
    m_opacity.edit->setObjectName(QStringLiteral("opacity"));
    AddRow(QStringLiteral("O&pacity"), m_opacity.edit);
    if (angle) {
        m_angle.edit = new wcSliderButton_Degrees(this);
        m_angle.edit->setObjectName(QStringLiteral("angle"));
        AddRow(QStringLiteral("&Angle"), m_angle.edit);
    }
    m_colour = new CColourPicker(this);
    m_colour->setObjectName(QStringLiteral("colour"));
    // An effect has no colour of its own to fall back on: no "Automatic" box.
    m_colour->SetDefaultText(QString());
    AddRow(QStringLiteral("&Color"), m_colour);
    // The lengths' unit stands beside the first length field.
    m_units = new CMenuListCtl(this);
    m_units->setObjectName(QStringLiteral("units"));
    // Wide enough for the longer unit name plus four average characters, and as high as the
    // opacity field so that it lines up with the number fields.
    const QFontMetrics metrics(m_units->font());
    m_units->setMinimumSize(metrics.horizontalAdvance(QStringLiteral("inch/100")) + 4 * metrics.averageCharWidth(),
                            m_opacity.edit->sizeHint().height());
    // The list is greyed with the rest from here on, but it has no place in the grid until
    // AddLength is first called.
    m_children.append(m_units);
}

void CDesignEffectPpg::AddLength(const QString& label, const QString& name, float* stored, double share)
{
    LengthField length;
    length.field.edit = new wcSliderButton_Dimension(this);
    length.field.edit->setObjectName(name);
    length.stored = stored;
    length.share = share;
    AddRow(label, length.field.edit);
    // AddRow has just made the row, so rowCount() - 1 is this field's own. The test has to come
    // before the push_back below, or the first length would not be recognised.
    if (m_lengths.empty())
        m_grid->addWidget(m_units, m_grid->rowCount() - 1, 2, Qt::AlignLeft);
    m_lengths.push_back(length);
}

void CDesignEffectPpg::FinishControls()
{
    // The empty row after the last field and the empty column 3 take up the spare space, which
    // keeps the controls together at the top left.
    m_grid->setRowStretch(m_grid->rowCount(), 1);
    m_grid->setColumnStretch(3, 1);

    // A reference into the record: the legacy relative unit is replaced there at once, without a
    // stored signal. Store later finds the record's unit equal to m_unit and does not take it for
    // a change of unit.
    std::int32_t& units = m_record->Units();
    if (units == EffectUnitsRelativeLegacy)
        units = EffectUnitsRelative;
    m_unit = units;
    // A relative effect gets a single, disabled entry, while the other units can be exchanged for
    // each other.
    if (m_unit == kUnitRelative) {
        m_units->AddItem(kUnitRelative, QStringLiteral("relative"), true);
        m_units->setEnabled(false);
    } else {
        m_units->AddItem(kUnitInch, QStringLiteral("inch/100"), m_unit == kUnitInch);
        m_units->AddItem(kUnitMillimetre, QStringLiteral("mm/10"), m_unit == kUnitMillimetre);
    }
    m_opacity.edit->SetRange(0, 100);
    if (m_angle.edit) {
        // 360 whole degrees, each direction once: 180 is left out because it is the same direction
        // as -180.
        m_angle.edit->SetRange(-180, 179);
        m_angle.edit->SetWrap(true);
    }
    SetRanges();

    // The last valid numbers are set before anything is shown, because ShowValues takes its texts
    // from them and FieldValue falls back on them.
    m_opacity.lastValid = FractionToPercent(*m_storedOpacity);
    if (m_angle.edit)
        m_angle.lastValid = TurnsToDegrees(*m_storedAngle);
    for (LengthField& length : m_lengths)
        length.field.lastValid = ShownEffectLength(*length.stored, m_unit);
    m_filling = true;
    m_on->setChecked(m_record->on);
    m_colour->SetColour(*m_storedColour);
    m_filling = false;
    ShowValues();

    // Connected after the fields are filled, so that opening a page stores nothing. The angle's
    // entry may have no field.
    for (NumberField* field : {&m_opacity, &m_angle}) {
        if (field->edit) {
            connect(field->edit, &QLineEdit::textChanged, this, [this] { runGuarded([this] { Store(); }); });
        }
    }
    for (LengthField& length : m_lengths)
        connect(length.field.edit, &QLineEdit::textChanged, this, [this] { runGuarded([this] { Store(); }); });
    connect(m_colour, &CColourPicker::selectionChanged, this, [this] { runGuarded([this] { Store(); }); });
    // A new unit does not go straight to Store, since the shown lengths have to be converted
    // first.
    connect(m_units, &CMenuListCtl::selectionChanged, this, [this] { runGuarded([this] { OnUnitsChanged(); }); });
    EnableControls();
}

// The limit depends on m_unit, so this has to run again after a change of unit and before the new
// numbers are shown.
void CDesignEffectPpg::SetRanges()
{
    const vekImage::TVekSize& design = m_effects->Size();
    for (LengthField& length : m_lengths)
        length.field.edit->SetRange(0, EffectLengthLimit(design, m_unit, length.share));
}

// Setting a text can emit textChanged. Without m_filling, Store would run after the first field
// and read the old texts of the others over their new lastValid. The flag ends as false whatever
// it was before, so this must not be called inside another filling.
void CDesignEffectPpg::ShowValues()
{
    m_filling = true;
    m_opacity.edit->SetValueText(m_opacity.lastValid);
    if (m_angle.edit)
        m_angle.edit->SetValueText(m_angle.lastValid);
    for (LengthField& length : m_lengths)
        length.field.edit->SetValueText(length.field.lastValid);
    m_filling = false;
}

// Although const, this updates the lastValid of the field passed in. With a range of 0 to 100 and
// the unit "%", the text "45%" is cut to "45" and gives 45; if the user then types "150", the
// check refuses it and the result stays 45.
int CDesignEffectPpg::FieldValue(NumberField& field) const
{
    // The field shows its unit after the number once it has formatted the value itself (a step,
    // the slider, leaving the field); typed text has none.
    QString text = field.edit->text().trimmed();
    const QString unit = field.edit->GetUnit();
    if (!unit.isEmpty() && text.endsWith(unit))
        text.chop(unit.size());
    if (CheckSliderText(text, field.edit->GetMin(), field.edit->GetMax()) == 0)
        field.lastValid = ParseLeadingInt(text);
    return field.lastValid;
}

void CDesignEffectPpg::EnableControls()
{
    // The "&On" box is not among the children, so it can still be clicked when the rest is grey.
    // The loop also enables the units list, which is why the relative case has to follow it.
    for (QWidget* child : m_children)
        child->setEnabled(m_on->isChecked());
    // The list of a relative effect has nothing to choose.
    if (m_unit == kUnitRelative)
        m_units->setEnabled(false);
}

void CDesignEffectPpg::OnOnClicked()
{
    EnableControls();
    Store();
}

void CDesignEffectPpg::OnUnitsChanged()
{
    const int unit = m_units->GetCurSelId();
    if (unit != m_unit && (unit == kUnitInch || unit == kUnitMillimetre)
        && (m_unit == kUnitInch || m_unit == kUnitMillimetre)) {
        // Carried over truncated, as the page always has: 16 hundredths of an inch show as 40
        // tenths of a millimetre (4.064 mm).
        for (LengthField& length : m_lengths) {
            // Read while m_unit and the ranges are still the old ones, because the text is a
            // number of the old unit and is checked against the old limits.
            length.field.lastValid = ConvertShownEffectLength(FieldValue(length.field), m_unit, unit);
        }
        m_unit = unit;
        SetRanges();
        ShowValues();
    }
    // After a switch the record's unit still differs from m_unit, which makes Store write the
    // lengths anew. If nothing was switched, it finds no difference and stays silent.
    Store();
}

void CDesignEffectPpg::Store()
{
    if (m_filling)
        return;
    bool changed = false;
    // Sets changed only on a real difference, so an edit that ends in the same values, such as
    // text that is not yet valid, causes no signal.
    const auto assign = [&changed](auto& target, auto value) {
        if (target == value)
            return;
        target = value;
        changed = true;
    };
    assign(m_record->on, m_on->isChecked());
    // A number is written only when its shown value changed, so that what the user left alone
    // keeps the exact value it was loaded with.
    const int percent = FieldValue(m_opacity);
    // Compared as shown: a stored opacity of 0.503 appears as 50, and as long as the field says 50
    // the record keeps 0.503 and not 0.5.
    if (percent != FractionToPercent(*m_storedOpacity))
        assign(*m_storedOpacity, float(PercentToFraction(percent)));
    if (m_angle.edit) {
        const int degrees = FieldValue(m_angle);
        if (degrees != TurnsToDegrees(*m_storedAngle))
            assign(*m_storedAngle, float(DegreesToTurns(degrees)));
    }
    // Has to be read before the next line makes the two units equal.
    const bool unitChanged = m_record->Units() != m_unit;
    assign(m_record->Units(), std::int32_t(m_unit));
    assign(*m_storedColour, m_colour->GetColour());
    for (LengthField& length : m_lengths) {
        const int shown = FieldValue(length.field);
        // A change of unit rewrites even a length whose shown number happens to match, so that the
        // unit and its lengths change together.
        if (unitChanged || shown != ShownEffectLength(*length.stored, m_unit))
            assign(*length.stored, StoredEffectLength(shown, m_unit));
    }
    // One signal for the whole pass, sent when the record is already complete.
    if (changed)
        Q_EMIT stored();
}

// ---------------------------------------------------------------------------------------------
// The four pages

CDesignEffectDropShadowPpg::CDesignEffectDropShadowPpg(CDesignEffects::DropShadow* record,
                                                       const CDesignEffects* effects, QWidget* parent)
    : CDesignEffectPpg(QStringLiteral("Drop shadow"), record, effects, parent)
{
    // A reference, so the addresses handed on point into the record itself. The distance may span
    // the design's whole extent, size and spread a tenth of it.
    auto& v = record->values;
    BeginControls(&v.opacity, &v.angle, &v.colour);
    AddLength(QStringLiteral("&Distance"), QStringLiteral("distance"), &v.distance, 1.0);
    AddLength(QStringLiteral("&Size"), QStringLiteral("size"), &v.size, 0.1);
    AddLength(QStringLiteral("Sp&read"), QStringLiteral("spread"), &v.spread, 0.1);
    FinishControls();
}

CDesignEffectOuterGlowPpg::CDesignEffectOuterGlowPpg(CDesignEffects::OuterGlow* record, const CDesignEffects* effects,
                                                     QWidget* parent)
    : CDesignEffectPpg(QStringLiteral("Outer glow"), record, effects, parent)
{
    auto& v = record->values;
    // Without an angle the page shows no such field, and Store skips it.
    BeginControls(&v.opacity, nullptr, &v.colour);
    AddLength(QStringLiteral("&Size"), QStringLiteral("size"), &v.size, 0.1);
    AddLength(QStringLiteral("Sp&read"), QStringLiteral("spread"), &v.spread, 0.1);
    FinishControls();
}

CDesignEffectInnerGlowPpg::CDesignEffectInnerGlowPpg(CDesignEffects::InnerGlow* record, const CDesignEffects* effects,
                                                     QWidget* parent)
    : CDesignEffectPpg(QStringLiteral("Inner glow"), record, effects, parent)
{
    // Choke is limited by half the share that size has, 0.05 against 0.1.
    auto& v = record->values;
    BeginControls(&v.opacity, nullptr, &v.colour);
    AddLength(QStringLiteral("&Size"), QStringLiteral("size"), &v.size, 0.1);
    // C is the colour's letter.
    AddLength(QStringLiteral("C&hoke"), QStringLiteral("choke"), &v.choke, 0.05);
    FinishControls();
}

// Captioned "Outline" on screen; the page's old caption misspelt it, and nothing stores it.
CDesignEffectOutlinePpg::CDesignEffectOutlinePpg(CDesignEffects::Outline* record, const CDesignEffects* effects,
                                                 QWidget* parent)
    : CDesignEffectPpg(QStringLiteral("Outline"), record, effects, parent)
{
    auto& v = record->values;
    BeginControls(&v.opacity, nullptr, &v.colour);
    AddLength(QStringLiteral("&Size"), QStringLiteral("size"), &v.size, 0.1);
    FinishControls();
}

// ---------------------------------------------------------------------------------------------
// The dialog

namespace {

// Called from the constructor's initializer list, before its body runs, so the text has to be
// registered here for the base class to receive it.
QString DesignEffectsCaption()
{
    AddDesignEffectsStrings();
    return ui::loadString(1402);
}

} // namespace

CDesignEffectsDlg::CDesignEffectsDlg(CDesignEffects* effects, CDesignEffects::ChangeCallback callback, void* context,
                                     QWidget* parent)
    : CTreePropSheet(DesignEffectsCaption(), parent), m_effects(effects), m_callback(callback), m_context(context)
{
    SetTreeViewMode(true, true, false);
    // The pages keep pointers into effects, which therefore has to outlive the dialog.
    const std::vector<CDesignEffectPpg*> pages = {
        new CDesignEffectDropShadowPpg(&effects->dropShadow, effects),
        new CDesignEffectOuterGlowPpg(&effects->outerGlow, effects),
        new CDesignEffectInnerGlowPpg(&effects->innerGlow, effects),
        new CDesignEffectOutlinePpg(&effects->outline, effects),
    };
    for (CDesignEffectPpg* page : pages) {
        connect(page, &CDesignEffectPpg::stored, this, &CDesignEffectsDlg::OnPageStored);
        AddPage(page);
    }
}

CDesignEffectsDlg::~CDesignEffectsDlg()
{
    // A field that loses the focus while the pages go validates its text; what it would store
    // then reaches no one, and certainly not a caller whose dialog is half destroyed.
    for (int i = 0; i < GetPageCount(); ++i)
        disconnect(GetPage(i), nullptr, this, nullptr);
}

// The record already holds the new values when the callback runs, so the callback can read them
// directly.
void CDesignEffectsDlg::OnPageStored()
{
    if (m_callback)
        m_callback(m_context);
}
