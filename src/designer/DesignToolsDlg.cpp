/*
 * Shows the frame of one object, or the size of the design, as editable text and writes the edits
 * back into the composite. A Show call sets the mode and fills the fields; typing marks single
 * fields as edited, and Apply combines those with the exact values of the rest, writes the result
 * and fills the fields again. The exact frame is kept beside the rounded text, always in the unit
 * shown, so neither a change of unit nor an Apply loses precision in untouched fields. Nudge
 * distances take a separate path: they go to the designer settings at each keystroke, without
 * Apply.
 */
#include "designer/DesignToolsDlg.h"

#include "controls/MenuListCtl.h"
#include "controls/SliderButton.h"
#include "designer/CanvasEditing.h"
#include "designer/DesignerSettings.h"
#include "designer/DisplayUnits.h"
#include "foundation/Exceptions.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

using namespace vekImage;

namespace {

constexpr double kToolsMmPerInch = 25.4;
constexpr double kToolsInchPerMm = 0.03937007874015748;
// The values index m_edited. The first four also give the order of the field arrays in the
// constructor, OnUnitsChange and applyObject, so all of these must change together.
enum ToolsField { ToolsLeft = 0, ToolsTop = 1, ToolsWidth = 2, ToolsHeight = 3, ToolsAngle = 4 };

QString toolsTr(const char* text)
{
    return QCoreApplication::translate("CDesignToolsDlg", text);
}

// The leading decimal number of a text; none when it does not start with one.
std::optional<double> toolsLeadingNumber(const QString& text)
{
    // Text after the number is ignored: "12.5 mm" gives 12.5 and ".5x" gives 0.5, while "mm 3"
    // gives none.
    static const QRegularExpression number(QStringLiteral(R"(^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(0).trimmed().toDouble(&ok);
    // A number too large for a double, such as 1e999, fits the pattern but still counts as none.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Two decimals round to hundredths, any other count to tenths: 0.03937 with 2 becomes 3.937 + 0.5,
// cut to 4, so 0.04.
double toolsRound(double value, int decimals)
{
    const double scale = decimals == 2 ? 100.0 : 10.0;
    return std::trunc(value * scale + 0.5) / scale;
}

// A length of one absolute unit in another (only inch and mm convert).
double toolsConvert(double value, int from, int to)
{
    if (from == CDesignToolsDlg::UnitsInch && to == CDesignToolsDlg::UnitsMillimetre)
        return value * kToolsMmPerInch;
    if (from == CDesignToolsDlg::UnitsMillimetre && to == CDesignToolsDlg::UnitsInch)
        return value / kToolsMmPerInch;
    return value;
}

TVekFrame toolsFrameIn(const TVekFrame& frame, int units)
{
    // Working on a copy carries the rotation over unchanged. A frame in neither inches nor
    // millimetres comes back as it was, with its own unit; one of 1 by 2 inches becomes 25.4 by
    // 50.8 mm.
    TVekFrame converted = frame;
    converted.x = toolsConvert(frame.x, frame.units, units);
    converted.y = toolsConvert(frame.y, frame.units, units);
    converted.width = toolsConvert(frame.width, frame.units, units);
    converted.height = toolsConvert(frame.height, frame.units, units);
    if (converted.units == CDesignToolsDlg::UnitsInch || converted.units == CDesignToolsDlg::UnitsMillimetre)
        converted.units = units;
    return converted;
}

} // namespace

CDesignToolsDlg::CDesignToolsDlg(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_unitsList = new CMenuListCtl(this);
    m_unitsList->setAccessibleName(toolsTr("units"));
    auto field = [this](int id) {
        auto* edit = new QLineEdit(this);
        // The control id becomes the object name, so a field can be looked up by its number.
        edit->setObjectName(QString::number(id));
        edit->setMaximumWidth(70);
        return edit;
    };
    m_left = field(IDC_LEFT);
    m_top = field(IDC_TOP);
    m_width = field(IDC_WIDTH);
    m_height = field(IDC_HEIGHT);
    m_angle = new wcSliderButton(this, wcSliderButton::kDegrees);
    // The same range that TurnsToShownDegrees returns, so every rotation has a value the slider
    // can show.
    m_angle->SetRange(-180, 179);
    m_angle->SetWrap(true);
    m_angle->setMaximumWidth(70);
    m_apply = new QPushButton(toolsTr("Apply"), this);
    m_nudgeX = field(IDC_NUDGE_X);
    m_nudgeY = field(IDC_NUDGE_Y);

    layout->addWidget(m_unitsList);
    layout->addWidget(new QLabel(toolsTr("Offset"), this));
    layout->addWidget(m_left);
    layout->addWidget(m_top);
    layout->addWidget(new QLabel(toolsTr("Size"), this));
    layout->addWidget(m_width);
    layout->addWidget(m_height);
    layout->addWidget(new QLabel(toolsTr("Angle"), this));
    layout->addWidget(m_angle);
    layout->addWidget(m_apply);
    layout->addWidget(new QLabel(toolsTr("Nudge"), this));
    layout->addWidget(m_nudgeX);
    layout->addWidget(m_nudgeY);
    layout->addStretch(1);

    const QLineEdit* fields[] = {m_left, m_top, m_width, m_height};
    for (int i = 0; i < 4; ++i) {
        // textEdited comes only from typing, not from setText, so filling the fields does not mark
        // them and needs no check of m_filling here.
        connect(fields[i], &QLineEdit::textEdited, this, [this, i] {
            m_edited[i] = true;
            m_dirty = true;
            updateEnabled();
        });
    }
    connect(m_angle, &wcSliderButton::valueChanged, this, [this] {
        // Unlike the text fields, the slider is guarded: a value set while the bar fills itself
        // must not count as an edit by the user.
        if (m_filling)
            return;
        m_edited[ToolsAngle] = true;
        m_dirty = true;
        updateEnabled();
    });
    // The slider applies once when it closes: a drag is one change, not one per position.
    connect(m_angle, &wcSliderButton::popupClosed, this, [this] {
        // Closing the slider with nothing changed writes nothing. Edits still pending in the other
        // fields are applied along with the angle.
        if (m_dirty)
            OnAngleChange();
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_unitsList, &CMenuListCtl::selectionChanged, this, [this] { OnUnitsChange(); });
    connect(m_nudgeX, &QLineEdit::textEdited, this, [this] { OnNudgeEdited(); });
    connect(m_nudgeY, &QLineEdit::textEdited, this, [this] { OnNudgeEdited(); });
    ShowNothing();
}

CDesignToolsDlg::~CDesignToolsDlg() = default;

QString CDesignToolsDlg::FormatLength(double value, int units)
{
    // Units other than the four named here are shown as whole numbers.
    const int decimals = units == UnitsAbstract || units == UnitsInch ? 2 : (units == 2 || units == UnitsMillimetre ? 1 : 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    QString text = QString::fromLatin1(buffer);
    // Rounding can leave a minus sign on zero: -0.004 inches prints as "-0.00", reads back as 0
    // and is replaced by "0.00".
    if (text.toDouble() == 0.0) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, 0.0);
        text = QString::fromLatin1(buffer);
    }
    return text;
}

// Drops whole turns, then folds the upper half of the circle to negative angles: 0.75 turns is 270
// and shows as -90, 1.25 shows as 90, and exactly half a turn shows as -180.
int CDesignToolsDlg::TurnsToShownDegrees(double turns)
{
    // Infinity and NaN have no angle, and lround gives no defined result for them.
    if (!std::isfinite(turns))
        return 0;
    // Half a degree rounds away from zero on both sides (the old "+ 0.5, truncate" showed
    // -0.125 turns as -44).
    long degrees = std::lround(std::fmod(turns, 1.0) * 360.0) % 360;
    // The remainder keeps the sign of the turns, so it is moved into 0 to 359 first; one
    // comparison then folds it: -0.75 turns is -270, then 90.
    if (degrees < 0)
        degrees += 360;
    return int(degrees >= 180 ? degrees - 360 : degrees);
}

void CDesignToolsDlg::ShowNothing()
{
    // Dropping both references keeps the bar from holding on to a design it no longer shows. Edits
    // not yet applied are discarded.
    m_object.reset();
    m_composite.reset();
    m_mode = ModeNone;
    m_units = UnitsNone;
    m_filling = true;
    m_unitsList->DeleteAllItems();
    for (QLineEdit* edit : {m_left, m_top, m_width, m_height, m_nudgeX, m_nudgeY})
        edit->clear();
    m_angle->SetValueText(0);
    m_angle->clear();
    m_filling = false;
    m_dirty = false;
    std::fill(std::begin(m_edited), std::end(m_edited), false);
    updateEnabled();
}

void CDesignToolsDlg::ShowObject(const std::shared_ptr<IComposite>& composite, const ImagePtr& object)
{
    if (!composite || !object) {
        ShowNothing();
        return;
    }
    m_composite = composite;
    m_object = object;
    m_mode = ModeObject;
    // UnitsNone makes the fields start in the composite's own unit, whatever unit was chosen for
    // the object before. The members above must be set first, because fillObject reads them.
    fillObject(UnitsNone);
}

void CDesignToolsDlg::ShowDesign(const std::shared_ptr<IComposite>& composite, const DesignTraits& traits)
{
    if (!composite) {
        ShowNothing();
        return;
    }
    m_composite = composite;
    m_object.reset();
    m_traits = traits;
    m_mode = ModeDesign;
    fillDesign();
}

// Reads the object's frame afresh and shows it, in keepUnits when that is inches or millimetres
// and otherwise in the composite's unit. Needs m_composite and m_object set. Every pending edit is
// lost, so callers must have applied or given up the edits before.
void CDesignToolsDlg::fillObject(int keepUnits)
{
    m_filling = true;
    const int compositeUnits = m_composite->size().units;
    m_unitsList->DeleteAllItems();
    // An abstract composite has a single entry, since its lengths do not convert to inches or
    // millimetres.
    if (compositeUnits == UnitsAbstract) {
        m_unitsList->AddItem(UnitsAbstract, ui::loadString(1414), true);
    } else {
        m_unitsList->AddItem(UnitsInch, toolsTr("inch"));
        m_unitsList->AddItem(UnitsMillimetre, toolsTr("mm"));
    }
    // An item's frame may be in another unit than its composite, so it is mapped before anything
    // is shown.
    m_shown = m_composite->MapFrameToUnits(m_composite->GetItemFrame(com::Variant::fromUnknown(m_object)),
                                           compositeUnits);
    // After an Apply the fields stay in the unit the user chose.
    if (keepUnits == UnitsInch || keepUnits == UnitsMillimetre)
        m_shown = toolsFrameIn(m_shown, keepUnits);
    // Taken from the frame, not from keepUnits, because a frame that could not be converted keeps
    // its own unit.
    m_units = m_shown.units;
    m_unitsList->SetCurSel(m_units);
    // x and y are the centre of the frame while the fields show its top left corner: with x 3 and
    // width 2, the left field shows 2.
    m_left->setText(FormatLength(m_shown.x - m_shown.width / 2, m_units));
    m_top->setText(FormatLength(m_shown.y - m_shown.height / 2, m_units));
    m_width->setText(FormatLength(m_shown.width, m_units));
    m_height->setText(FormatLength(m_shown.height, m_units));
    m_angle->SetValueText(TurnsToShownDegrees(m_shown.rotation));
    fillNudge(m_units);
    m_filling = false;
    m_dirty = false;
    std::fill(std::begin(m_edited), std::end(m_edited), false);
    updateEnabled();
}

void CDesignToolsDlg::fillDesign()
{
    m_filling = true;
    const TVekSize size = m_composite->size();
    m_unitsList->DeleteAllItems();
    if (m_traits.unitKind == 1) {
        m_unitsList->AddItem(UnitsAbstract, ui::loadString(1414));
    } else if (m_traits.unitKind == 0) {
        m_unitsList->AddItem(UnitsInch, toolsTr("inch"));
        m_unitsList->AddItem(UnitsMillimetre, toolsTr("mm"));
    }
    // The size is stored as a frame at the origin, so OnUnitsChange can convert it by the same
    // code as an object's frame.
    m_shown = TVekFrame(size.units, 0.0, 0.0, size.width, size.height, 0.0);
    m_units = size.units;
    m_unitsList->SetCurSel(m_units);
    // A design has no position. The empty fields also stay empty in OnUnitsChange, which skips
    // them.
    m_left->clear();
    m_top->clear();
    m_width->setText(FormatLength(size.width, m_units));
    m_height->setText(FormatLength(size.height, m_units));
    m_angle->SetValueText(0);
    fillNudge(m_units);
    m_filling = false;
    m_dirty = false;
    std::fill(std::begin(m_edited), std::end(m_edited), false);
    updateEnabled();
}

// Shows the stored distances in the given unit without changing the settings. Abstract distances
// are stored apart; the absolute pair has one stored unit and is converted only when the other is
// shown: 0.1 inch appears as 2.5 mm, and 1 mm as 0.04 inch. For any other unit both fields show 0.
void CDesignToolsDlg::fillNudge(int units)
{
    const designer::DesignerSettings& settings = designer::DesignerSettings::current();
    const bool storedInMm = settings.nudgeAbsoluteUnits == designer::DesignerSettings::NudgeMillimetres;
    double x = 0.0;
    double y = 0.0;
    if (units == UnitsAbstract) {
        x = settings.nudgeAbstractX;
        y = settings.nudgeAbstractY;
    } else if (units == UnitsInch) {
        x = storedInMm ? toolsRound(settings.nudgeAbsoluteX * kToolsInchPerMm, 2) : settings.nudgeAbsoluteX;
        y = storedInMm ? toolsRound(settings.nudgeAbsoluteY * kToolsInchPerMm, 2) : settings.nudgeAbsoluteY;
    } else if (units == UnitsMillimetre) {
        x = storedInMm ? settings.nudgeAbsoluteX : toolsRound(settings.nudgeAbsoluteX * kToolsMmPerInch, 1);
        y = storedInMm ? settings.nudgeAbsoluteY : toolsRound(settings.nudgeAbsoluteY * kToolsMmPerInch, 1);
    }
    // OnNudgeEdited needs to know which unit the texts are in, so this must change whenever the
    // texts do.
    m_nudgeUnits = units;
    // %g leaves out trailing zeros, so a nudge reads "0.1" and not "0.10".
    m_nudgeX->setText(QString::asprintf("%g", x));
    m_nudgeY->setText(QString::asprintf("%g", y));
}

void CDesignToolsDlg::updateEnabled()
{
    const bool object = m_mode == ModeObject;
    m_unitsList->setEnabled(m_mode != ModeNone);
    m_left->setEnabled(object);
    m_top->setEnabled(object);
    m_angle->setEnabled(object);
    // Position and angle belong to an object only; the size can also be edited for a design whose
    // traits allow it.
    const bool sized = object || (m_mode == ModeDesign && m_traits.sizeChangeable);
    m_width->setEnabled(sized);
    m_height->setEnabled(sized);
    // Only the button waits for an edit. Enter calls Apply directly, whether or not anything is
    // dirty.
    m_apply->setEnabled(m_mode != ModeNone && m_dirty);
    m_nudgeX->setEnabled(m_mode != ModeNone);
    m_nudgeY->setEnabled(m_mode != ModeNone);
}

void CDesignToolsDlg::OnUnitsChange()
{
    if (m_filling)
        return;
    const int to = m_unitsList->GetCurSelId();
    const int from = m_units;
    if (to == from)
        return;
    m_units = to;
    // Only a switch between inches and millimetres has texts to convert; for any other pair just
    // the new unit is recorded.
    if (!((from == UnitsInch && to == UnitsMillimetre) || (from == UnitsMillimetre && to == UnitsInch)))
        return;
    m_filling = true;
    // The exact frame moves to the new unit with the texts, so m_shown and m_units stay in step
    // and switching back and forth adds no rounding from the display.
    m_shown = toolsFrameIn(m_shown, to);
    const double exact[4] = {m_shown.x - m_shown.width / 2, m_shown.y - m_shown.height / 2, m_shown.width,
                             m_shown.height};
    QLineEdit* fields[4] = {m_left, m_top, m_width, m_height};
    for (int i = 0; i < 4; ++i) {
        // An empty field stays empty; a typed value converts from what was typed, an untouched
        // one from the exact value.
        if (fields[i]->text().isEmpty())
            continue;
        double value = exact[i];
        // "2" typed in inches becomes "50.8" in millimetres, and text without a number becomes 0.
        // The edited mark stays set, so a later Apply reads this converted text in the new unit.
        if (m_edited[i])
            value = toolsConvert(toolsLeadingNumber(fields[i]->text()).value_or(0.0), from, to);
        fields[i]->setText(FormatLength(value, to));
    }
    // The nudge texts are converted as shown, not read again from the settings, which stay
    // untouched until the user types in a nudge field.
    const double factor = to == UnitsMillimetre ? kToolsMmPerInch : kToolsInchPerMm;
    const int decimals = to == UnitsMillimetre ? 1 : 2;
    m_nudgeX->setText(QString::asprintf("%g", toolsRound(toolsLeadingNumber(m_nudgeX->text()).value_or(0.0) * factor, decimals)));
    m_nudgeY->setText(QString::asprintf("%g", toolsRound(toolsLeadingNumber(m_nudgeY->text()).value_or(0.0) * factor, decimals)));
    m_nudgeUnits = to;
    m_filling = false;
}

void CDesignToolsDlg::OnAngleChange()
{
    m_edited[ToolsAngle] = true;
    m_dirty = true;
    // Applies every edited field, not the angle alone.
    Apply();
}

void CDesignToolsDlg::OnNudgeEdited()
{
    if (m_filling)
        return;
    designer::DesignerSettings& settings = designer::DesignerSettings::current();
    // A nudge is a distance, so a typed sign is dropped: "-0.5" stores 0.5. An empty or unreadable
    // field stores 0.
    const double x = std::fabs(toolsLeadingNumber(m_nudgeX->text()).value_or(0.0));
    const double y = std::fabs(toolsLeadingNumber(m_nudgeY->text()).value_or(0.0));
    if (m_nudgeUnits == UnitsAbstract) {
        settings.nudgeAbstractX = x;
        settings.nudgeAbstractY = y;
    } else if (m_nudgeUnits == UnitsInch || m_nudgeUnits == UnitsMillimetre) {
        // Both distances share one stored unit, so they are written together. With 0.1 inch stored
        // and shown as 2.5 mm, typing in one field also stores the other as 2.5 mm.
        settings.nudgeAbsoluteX = x;
        settings.nudgeAbsoluteY = y;
        settings.nudgeAbsoluteUnits =
            m_nudgeUnits == UnitsInch ? designer::DesignerSettings::NudgeInches : designer::DesignerSettings::NudgeMillimetres;
    }
}

void CDesignToolsDlg::refuse(const QString& text)
{
    if (onError)
        onError(text);
    else
        ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
}

bool CDesignToolsDlg::Apply()
{
    try {
        if (m_mode == ModeObject)
            return applyObject();
        if (m_mode == ModeDesign)
            return applyDesign();
    } catch (...) {
        // Errors raised while writing are reported here and do not travel on into Qt's event
        // handling. ReportCurrentException works on the exception being handled, so it has to be
        // called inside the catch.
        ReportCurrentException();
        return false;
    }
    return true;
}

// Follows the same steps as fillObject, mapping and then converting to the shown unit, so that its
// result can be compared directly with m_shown.
TVekFrame CDesignToolsDlg::currentObjectFrame() const
{
    TVekFrame frame = m_composite->MapFrameToUnits(m_composite->GetItemFrame(com::Variant::fromUnknown(m_object)),
                                                   m_composite->size().units);
    if (m_units == UnitsInch || m_units == UnitsMillimetre)
        frame = toolsFrameIn(frame, m_units);
    return frame;
}

void CDesignToolsDlg::FollowObject()
{
    // Fields with pending edits are left alone, so a drag on the canvas cannot wipe out what the
    // user is typing.
    if (m_mode != ModeObject || m_dirty || !m_composite || !m_object)
        return;
    // The object may have been taken out of the composite since it was shown, and then it has no
    // frame to read.
    if (m_composite->IndexOf(com::Variant::fromUnknown(m_object)) < 0)
        return;
    if (!(currentObjectFrame() == m_shown))
        fillObject(m_units);
}

bool CDesignToolsDlg::applyObject()
{
    // The object may have been dragged or nudged since the fields were filled: the fields the
    // user left alone take its frame as it is now, not as it was shown.
    m_shown = currentObjectFrame();
    QLineEdit* fields[4] = {m_left, m_top, m_width, m_height};
    double values[4] = {m_shown.x - m_shown.width / 2, m_shown.y - m_shown.height / 2, m_shown.width, m_shown.height};
    // Edited fields replace the exact values one by one. Text without a number counts as 0, which
    // puts a position at 0 but makes a size fail the check below.
    for (int i = 0; i < 4; ++i) {
        if (m_edited[i])
            values[i] = toolsLeadingNumber(fields[i]->text()).value_or(0.0);
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(values[ToolsWidth] > 0.0) || !(values[ToolsHeight] > 0.0)) {
        refuse(toolsTr("The width and the height must be numbers greater than 0."));
        return false;
    }
    // Turns the corner back into the centre the frame stores: left 2 and width 2 give x 3.
    // Changing the width alone therefore keeps the left edge in place and moves the centre.
    TVekFrame frame(m_units, values[ToolsLeft] + values[ToolsWidth] * 0.5, values[ToolsTop] + values[ToolsHeight] * 0.5,
                    values[ToolsWidth], values[ToolsHeight], m_shown.rotation);
    // The slider holds whole degrees, so it is read only after an edit; otherwise an object at
    // 10.4 degrees would snap to 10.
    if (m_edited[ToolsAngle])
        frame.rotation = designer::DegreesToTurns(m_angle->GetValue());
    // Untouched fields keep their exact values, so the frame goes back in the units it came in.
    const TVekFrame original = m_composite->GetItemFrame(com::Variant::fromUnknown(m_object));
    if (!m_edited[ToolsLeft] && !m_edited[ToolsTop] && !m_edited[ToolsWidth] && !m_edited[ToolsHeight]) {
        frame = TVekFrame(original.units, original.x, original.y, original.width, original.height, frame.rotation);
    } else {
        // Once a length was edited, the whole frame is written in the composite's unit, even when
        // the item's own frame was in another.
        frame = toolsFrameIn(frame, m_composite->size().units);
    }
    // The destructor closes the step on every way out, also when the write throws. The scope opens
    // after the refusals, so a refused apply starts no step.
    struct MultipleScope {
        CDesignToolsDlg& bar;
        explicit MultipleScope(CDesignToolsDlg& b) : bar(b) { if (bar.onMultipleBegin) bar.onMultipleBegin(); }
        ~MultipleScope() { if (bar.onMultipleEnd) bar.onMultipleEnd(); }
    } scope(*this);
    designer::WriteItemFrame(*m_composite, com::Variant::fromUnknown(m_object), frame);
    // Shows what the composite now holds and clears the edited marks, in the unit the user was
    // working in.
    fillObject(m_units);
    return true;
}

bool CDesignToolsDlg::applyDesign()
{
    if (!m_traits.sizeChangeable)
        return true;
    // m_shown is kept in m_units, so an untouched side matches a typed one: a design 4 inches
    // wide, switched to millimetres, supplies 101.6 here.
    double width = m_shown.width;
    double height = m_shown.height;
    if (m_edited[ToolsWidth])
        width = toolsLeadingNumber(m_width->text()).value_or(0.0);
    if (m_edited[ToolsHeight])
        height = toolsLeadingNumber(m_height->text()).value_or(0.0);
    if (!(width > 0.0) || !(height > 0.0)) {
        refuse(toolsTr("The width and the height must be numbers greater than 0."));
        return false;
    }
    const TVekSize size(m_units, width, height, 0.0);
    m_composite->setSize(size);
    // Comes after setSize, so a size that raises an error there is not remembered.
    if (m_traits.keepsRecentSizes && onRememberSize)
        onRememberSize(size);
    fillDesign();
    return true;
}

void CDesignToolsDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Apply();
        // Accepted even when Apply refused, so that Enter does not go on to the parent widget and
        // set off something else there.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
