/*
 * Edits the text of a text object, or the inner text of a curved one, with a formatting toolbar
 * above the editing control. The caller sets the object and its placed frame before the dialog is
 * first shown, because the first show hands the object to the control. Toolbar handlers change the
 * shared object, refresh the control and read the selection's format back into the buttons. A
 * plain text is edited in place and put back on Cancel; a curved text is edited as a copy and
 * written back on OK. Either way the scale is 1 while editing and is restored at the end.
 */
#include "designer/DesignEditTextDlg.h"

#include "controls/ColourPicker.h"
#include "controls/HandlerGuard.h"
#include "designer/DesignCommandIcons.h"
#include "designer/DesignCommands.h"
#include "designer/VekTextImageCtl.h"
#include "imaging/model/ClassIds.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace vekImage;
using namespace designer::designcmd;

namespace {

// The leading decimal number of an entry (its unit text ignored).
std::optional<double> textDlgLeadingNumber(const QString& text)
{
    // Anchored at the start, so "12.5mm" gives 12.5 and ".5" gives 0.5, while "mm" gives nothing.
    // The decimal sign is a point whatever the locale: "12,5" is read as 12.
    static const QRegularExpression number(QStringLiteral(R"(^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?))"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern also lets through numbers too large for a double, such as 1e999; they are
    // refused here.
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// %g keeps six significant digits: 0.125 becomes "12.5%", but 1/3 becomes "33.3333%". The text can
// therefore be less exact than the value, which accept() allows for.
QString textDlgPercent(double fraction)
{
    return QString::asprintf("%g%%", fraction * 100.0);
}

ColourRef textDlgColourRef(const QColor& colour)
{
    return colourRef(colour.red(), colour.green(), colour.blue());
}

} // namespace

// ---- CTriStateToolButton ---------------------------------------------------------------------

CTriStateToolButton::CTriStateToolButton(QWidget* parent) : QToolButton(parent)
{
    setCheckable(true);
    setAutoRaise(true);
    // Qt calls nextCheckState() before it emits clicked, so m_state is already the new state when
    // it is passed on.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT stateClicked(m_state); });
}

// Setting the state from code does not emit stateClicked, so the toolbar can be brought up to date
// without formatting the text. The explicit update() is needed between Off and Mixed: both are
// unchecked, so setChecked() sees no change and would not repaint.
void CTriStateToolButton::setState(State state)
{
    m_state = state;
    setChecked(state == State::On);
    update();
}

void CTriStateToolButton::nextCheckState()
{
    // A click on a mixed button turns the effect on for the whole selection; Mixed itself is set
    // from code, never by a click.
    setState(m_state == State::On ? State::Off : State::On);
}

void CTriStateToolButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (m_state != State::Mixed)
        return;
    // Mixed: a half-pressed look, the face shaded with a fine check pattern.
    QPainter painter(this);
    QColor shade = palette().color(QPalette::Dark);
    shade.setAlpha(150);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), QBrush(shade, Qt::Dense6Pattern));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
    // A one pixel outline reaches one pixel beyond the rectangle's right and bottom edge, so the
    // rectangle is made smaller to keep it inside the button.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- CTextDlgSpinField -----------------------------------------------------------------------

CTextDlgSpinField::CTextDlgSpinField(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAccelerated(false);
    setKeyboardTracking(true);
    // textEdited reports the user's typing and not setText(), which is what keeps setTextQuietly()
    // quiet.
    connect(lineEdit(), &QLineEdit::textEdited, this, &CTextDlgSpinField::textTyped);
}

// The field holds text and no number of its own: it passes the steps on, and the dialog works out
// the new value and writes it back.
void CTextDlgSpinField::stepBy(int steps)
{
    Q_EMIT stepped(steps);
}

void CTextDlgSpinField::setTextQuietly(const QString& text)
{
    lineEdit()->setText(text);
    // A long number shows its start, as a field the user has not touched does.
    lineEdit()->setCursorPosition(0);
}

// ---- CDesignEditTextDlg ----------------------------------------------------------------------

CDesignEditTextDlg::CDesignEditTextDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Text"));
    // The status bar below brings its own size grip, so the dialog's is switched off.
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_toolBar = new QToolBar(this);
    // The desktop's small pictures: the bar holds fields and lists besides its buttons.
    const int pictureSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    m_toolBar->setIconSize(QSize(pictureSize, pictureSize));
    layout->addWidget(m_toolBar);

    m_control = new CVekTextImageCtl(this);
    m_control->setStatusTip(tr("Type the text; select characters to format them"));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(m_control, 1);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    body->addWidget(m_buttons);
    layout->addLayout(body, 1);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(true);
    layout->addWidget(m_statusBar);

    buildToolBar();
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CDesignEditTextDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CDesignEditTextDlg::reject);
    connect(m_control, &CVekTextImageCtl::selectionChanged, this, &CDesignEditTextDlg::OnSelectionChange);
    connect(m_control, &CVekTextImageCtl::keyPress, this, &CDesignEditTextDlg::OnKeyPress);
    resize(560, 260);
}

CDesignEditTextDlg::~CDesignEditTextDlg() = default;

// Creates all tools, whatever kind of text will be edited: the flags are not known yet in the
// constructor, so initialise() hides what does not apply.
void CDesignEditTextDlg::buildToolBar()
{
    auto addTri = [this](int command, const QString& tip) {
        auto* button = new CTriStateToolButton(m_toolBar);
        button->setIcon(DesignCommandIcon(command));
        button->setIconSize(m_toolBar->iconSize());
        button->setText(tip);
        button->setToolTip(tip);
        button->setStatusTip(tip);
        m_toolBar->addWidget(button);
        return button;
    };

    m_fontList = new QComboBox(m_toolBar);
    m_fontList->setEditable(false);
    // A fixed minimum width keeps long font names from widening the toolbar.
    m_fontList->setMinimumContentsLength(14);
    m_fontList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_fontList->setStatusTip(tr("Choose the font of the selected text"));
    m_toolBar->addWidget(m_fontList);

    m_fit = m_toolBar->addAction(DesignCommandIcon(ID_TEXT_FIT), tr("Fit"));
    m_fit->setCheckable(true);
    m_fit->setStatusTip(tr("Shrink the text until it fits its frame"));

    m_size = new CTextDlgSpinField(m_toolBar);
    m_size->setMinimumWidth(84);
    m_size->setStatusTip(tr("Size of the selected text"));
    m_toolBar->addWidget(m_size);

    m_kerningLabel = new QLabel(tr(" Kerning "), m_toolBar);
    m_kerning = new CTextDlgSpinField(m_toolBar);
    m_kerning->setMinimumWidth(64);
    m_kerning->setStatusTip(tr("Extra space between the characters of the curved text"));
    // A widget in a toolbar is shown and hidden through the action that addWidget() returns, so
    // both actions are kept for initialise().
    m_kerningActions[0] = m_toolBar->addWidget(m_kerningLabel);
    m_kerningActions[1] = m_toolBar->addWidget(m_kerning);

    m_wrap = m_toolBar->addAction(DesignCommandIcon(ID_TEXT_WRAP), tr("Wrap"));
    m_wrap->setCheckable(true);
    m_wrap->setStatusTip(tr("Break lines at the frame's width"));

    m_toolBar->addSeparator();
    m_bold = addTri(ID_TEXT_BOLD, tr("Bold"));
    m_italic = addTri(ID_TEXT_ITALIC, tr("Italic"));
    m_underline = addTri(ID_TEXT_UNDERLINE, tr("Underline"));

    m_colour = new CColourPicker(m_toolBar);
    m_colour->setStatusTip(tr("Colour of the selected text"));
    m_toolBar->addWidget(m_colour);

    m_toolBar->addSeparator();
    // The position in this array is cast to ParagraphAlignment below, and UpdateToolbar() compares
    // it with the object's alignment, so the order must follow the values of that enum.
    const int horizontal[] = {ID_TEXT_ALIGN_LEFT, ID_TEXT_ALIGN_CENTRE, ID_TEXT_ALIGN_RIGHT};
    const QString horizontalTips[] = {tr("Align the paragraphs left"), tr("Centre the paragraphs"),
                                      tr("Align the paragraphs right")};
    for (int i = 0; i < 3; ++i) {
        m_align[i] = addTri(horizontal[i], horizontalTips[i]);
        connect(m_align[i], &CTriStateToolButton::stateClicked, this,
                [this, i] { runGuarded([&] { OnAlignment(ParagraphAlignment(i)); }); });
    }

    m_verticalSeparator = m_toolBar->addSeparator();
    // The same holds here for VerticalAlignment: the index is the value stored.
    const int vertical[] = {ID_TEXT_TOP, ID_TEXT_MIDDLE, ID_TEXT_BOTTOM};
    const QString verticalTips[] = {tr("Put the text at the top of its frame"), tr("Centre the text in its frame"),
                                    tr("Put the text at the bottom of its frame")};
    for (int i = 0; i < 3; ++i) {
        m_vertical[i] = m_toolBar->addAction(DesignCommandIcon(vertical[i]), verticalTips[i]);
        m_vertical[i]->setCheckable(true);
        m_vertical[i]->setStatusTip(verticalTips[i]);
        connect(m_vertical[i], &QAction::triggered, this,
                [this, i] { runGuarded([&] { OnVerticalAlignment(VerticalAlignment(i)); }); });
    }

    // activated and triggered fire on the user's action, not on setCurrentIndex() or setChecked().
    // UpdateToolbar() can thus set these controls without its changes coming back as commands.
    connect(m_fontList, &QComboBox::activated, this, [this](int index) { runGuarded([&] { OnFont(index); }); });
    connect(m_fit, &QAction::triggered, this, [this](bool on) { runGuarded([&] { OnFit(on); }); });
    connect(m_wrap, &QAction::triggered, this, [this](bool on) { runGuarded([&] { OnWrap(on); }); });
    connect(m_size, &CTextDlgSpinField::textTyped, this,
            [this](const QString& text) { runGuarded([&] { OnSizeTyped(text); }); });
    connect(m_size, &CTextDlgSpinField::stepped, this, [this](int steps) { runGuarded([&] { OnSizeSpin(steps); }); });
    // Just the steps are connected: a typed kerning stays in the field until accept() reads it.
    connect(m_kerning, &CTextDlgSpinField::stepped, this, [this](int steps) { OnKerningSpin(steps); });
    const std::pair<CTriStateToolButton*, CharEffect> effects[] = {
        {m_bold, CfeBold}, {m_italic, CfeItalic}, {m_underline, CfeUnderline}};
    for (const auto& [button, effect] : effects) {
        connect(button, &CTriStateToolButton::stateClicked, this,
                [this, effect](CTriStateToolButton::State state) { runGuarded([&] { OnEffect(effect, state); }); });
    }
    connect(m_colour, &CColourPicker::selectionChanged, this,
            [this](ColourRef colour) { runGuarded([&] { OnColour(colour); }); });
}

CTriStateToolButton* CDesignEditTextDlg::effectButton(CharEffect effect) const
{
    switch (effect) {
    case CfeBold: return m_bold;
    case CfeItalic: return m_italic;
    case CfeUnderline: return m_underline;
    default: return nullptr;
    }
}

// Answers null for a value outside 0 to 2, so an unexpected alignment never indexes past the
// array.
CTriStateToolButton* CDesignEditTextDlg::alignmentButton(ParagraphAlignment alignment) const
{
    const int i = int(alignment);
    return i >= 0 && i < 3 ? m_align[i] : nullptr;
}

QAction* CDesignEditTextDlg::verticalAction(VerticalAlignment alignment) const
{
    const int i = int(alignment);
    return i >= 0 && i < 3 ? m_vertical[i] : nullptr;
}

// Takes the object for editing in place, and may be given null, which leaves the dialog without a
// text; the handlers test for that. What Cancel needs is saved first.
void CDesignEditTextDlg::SetTextObject(std::shared_ptr<TextObject> object, std::uint32_t flags)
{
    m_object = std::move(object);
    m_curved.reset();
    m_flags = flags;
    m_isCurved = false;
    if (!m_object)
        return;
    // Saved before setScale(1.0) below, since the options hold the scale as well.
    m_savedScale = m_object->scale();
    m_savedText = m_object->richText();
    m_savedOptions = m_object->options();
    m_savedMultiLine = m_object->multiLine();
    // The control shows the text unscaled, as its frame holds it.
    m_object->setScale(1.0);
}

// Unlike SetTextObject(), this raises an error on null. No text or options are saved, as Cancel
// simply drops the copy.
void CDesignEditTextDlg::SetCurvedTextObject(std::shared_ptr<CurvedText> object, std::uint32_t flags)
{
    if (!object)
        throw EngineError(E_POINTER, iid::CurvedText, QStringLiteral("No curved text to edit"));
    m_curved = std::move(object);
    // The control edits a copy of the inner text: the curved text takes it only on OK.
    m_object = std::make_shared<TextObject>(*m_curved->textObject());
    // Whatever the caller passes, a curved text is a single line without fitting or vertical
    // alignment: the flags hide those tools and make OnKeyPress() swallow Enter.
    m_flags = flags | NoFit | SingleLine | NoVerticalAlign;
    m_isCurved = true;
    m_savedScale = m_curved->scale();
    m_curved->setScale(1.0);
}

// The dialog and the control must know the same frame, or the sizes in the field would not match
// the text as laid out.
void CDesignEditTextDlg::SetPlacedFrame(const TVekSize& frame)
{
    m_placedFrame = frame;
    m_control->SetPlacedFrame(frame);
}

// Uses the control's own rule for choosing the frame, so sizes are converted with the height that
// the control works with.
TVekSize CDesignEditTextDlg::sizeFrame() const
{
    return CVekTextImageCtl::layoutFrame(m_object->textFrame(), m_placedFrame);
}

QStringList CDesignEditTextDlg::FontFamilies()
{
    QStringList families;
    // Leaves Latin fonts that scale to any size; private families and those that also cover
    // symbols are dropped.
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
        if (QFontDatabase::isPrivateFamily(family) || !QFontDatabase::isScalable(family))
            continue;
        if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol))
            continue;
        families << family;
    }
    families.removeDuplicates();
    std::sort(families.begin(), families.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return families;
}

void CDesignEditTextDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, and a second pass would add every font again. The flag
    // is set before the call, so a failed set-up is not repeated either.
    if (!m_initialised) {
        m_initialised = true;
        runGuarded([&] { initialise(); });
    }
}

void CDesignEditTextDlg::initialise()
{
    // Visibility comes first: the toolbar's size hint, used for the width below, counts the
    // visible tools.
    m_fit->setVisible(!(m_flags & NoFit));
    m_wrap->setVisible(!(m_flags & SingleLine));
    for (QAction* action : m_vertical)
        action->setVisible(!(m_flags & NoVerticalAlign));
    m_verticalSeparator->setVisible(!m_isCurved);
    for (QAction* action : m_kerningActions)
        action->setVisible(m_isCurved);

    // Wide enough for the whole toolbar: no button ends up behind its overflow arrow.
    resize(std::max(width(), m_toolBar->sizeHint().width() + 12), height());
    m_fontList->addItems(FontFamilies());
    // Filling an empty list selects its first entry; clearing that avoids naming a font the text
    // may not have.
    m_fontList->setCurrentIndex(-1);
    m_control->SetObject(m_object);
    if (m_isCurved) {
        // Remembered so that accept() can tell an untouched field from an edited one.
        m_shownKerning = textDlgPercent(m_curved->kerning());
        m_kerning->setTextQuietly(m_shownKerning);
    }
    m_control->setFocus();
    // Last, because it reads the selection from the control, which has its object only now.
    UpdateToolbar();
}

bool CDesignEditTextDlg::event(QEvent* event)
{
    // Tips of the child widgets travel up to the dialog as events. They are shown in its own
    // status bar and stop here; an empty tip clears the message.
    if (event->type() == QEvent::StatusTip) {
        m_statusBar->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QDialog::event(event);
}

// Called after the dialog has changed m_object directly. The property is set to -1 and then back,
// so the control gets a changed value twice and ends with the one it had.
void CDesignEditTextDlg::refreshControl()
{
    const std::int32_t revision = m_control->GetProperty2();
    m_control->SetProperty2(-1);
    m_control->SetProperty2(revision);
}

void CDesignEditTextDlg::returnFocus()
{
    m_control->setFocus();
}

void CDesignEditTextDlg::OnSelectionChange(int, int)
{
    if (!m_object)
        return;
    // A length of 0 or 1 counts as empty. The reset is queued, so the object is not changed while
    // the control is still reporting its selection.
    if (m_object->textLength() <= 1)
        QMetaObject::invokeMethod(this, [this] { runGuarded([&] { ResetEmptySize(); }); }, Qt::QueuedConnection);
    runGuarded([&] { UpdateToolbar(); });
}

void CDesignEditTextDlg::ResetEmptySize()
{
    // Tested again because typing may have come in between. The size test also ends the cycle: if
    // the refresh below reports a new selection, the next call finds 1.0 and returns.
    if (!m_object || m_object->textLength() > 1 || m_object->charFormat(0, 1, CfmSize).size == 1.0)
        return;
    CharFormat size;
    size.mask = CfmSize;
    // Sizes are fractions of the frame's height, so 1.0 makes new text as high as the frame.
    size.size = 1.0;
    m_object->setCharFormat(0, RichText::kToEnd, size);
    refreshControl();
    UpdateToolbar();
}

// Tells whether sizes can be shown in the frame's unit. The height must be finite and above zero,
// since ParseSize() divides by it; a fitted text has no fixed size in that unit and shows the bare
// number.
bool CDesignEditTextDlg::sizeInFrameUnits() const
{
    const TVekSize frame = sizeFrame();
    if (!std::isfinite(frame.height) || !(frame.height > 0.0))
        return false;
    return !(m_object->fitToFrame() && !(m_flags & NoFit));
}

// With a frame 40 mm high, a size of 0.25 reads "10mm"; with a relative height of 0.5 it reads
// "12.5%". Without frame units the stored number itself is shown, a whole one with ".0" added: 1
// becomes "1.0".
QString CDesignEditTextDlg::FormatSize(double size) const
{
    if (!m_object || !sizeInFrameUnits()) {
        QString text = QString::number(size, 'g', 7);
        if (!text.contains(u'.') && !text.contains(u'e'))
            text += QStringLiteral(".0");
        return text;
    }
    const TVekSize frame = sizeFrame();
    const double value = size * frame.height;
    switch (frame.units) {
    case VekUnitRelative: return QString::asprintf("%g%%", value * 100.0);
    case VekUnitInch: return QString::asprintf("%g\"", value);
    case VekUnitMillimetre: return QString::asprintf("%gmm", value);
    case VekUnitTwips: return QString::asprintf("%gtw", value);
    default: return QString::asprintf("%g", value);
    }
}

// The reverse of FormatSize(): "10mm" in a frame 40 mm high gives 0.25. The typed unit is not
// read, so the number counts in the frame's unit whatever follows it.
std::optional<double> CDesignEditTextDlg::ParseSize(const QString& text) const
{
    const std::optional<double> value = textDlgLeadingNumber(text);
    // The lower limit of 0.1 applies to the number as typed, before it is converted.
    if (!value || *value < 0.1 || !m_object)
        return std::nullopt;
    if (!sizeInFrameUnits())
        return value;
    const TVekSize frame = sizeFrame();
    double size = *value / frame.height;
    if (frame.units == VekUnitRelative)
        size /= 100.0;
    return size;
}

// Reads the format at the selection and shows it in every tool. A bit missing from the returned
// mask means the selection has no single value: the list and the size field go blank and the
// buttons turn Mixed.
void CDesignEditTextDlg::UpdateToolbar()
{
    if (!m_object)
        return;
    // Makes OnSizeTyped() ignore changes while the fields are being filled.
    m_updating = true;
    const int start = m_control->selectionStart();
    const int end = m_control->selectionEnd();
    const int length = m_object->textLength();
    const CharFormat format = m_object->charFormat(start, end, CfmSize | CfmBold | CfmItalic | CfmUnderline
                                                                   | CfmStrike | CfmColour | CfmFace);

    m_fontList->setCurrentIndex((format.mask & CfmFace) ? m_fontList->findText(format.face, Qt::MatchFixedString) : -1);
    m_size->setTextQuietly((format.mask & CfmSize) ? FormatSize(format.size) : QString());
    // The last position is not required: with a length of 6, a selection from 0 to 5 is the whole
    // text. When the whole of a fitted text is selected, fitting decides its size and the field is
    // disabled; a part can still be sized against the rest.
    const bool whole = length <= 1 || (start == 0 && end >= length - 1);
    const bool fitted = !(m_flags & NoFit) && m_object->fitToFrame();
    m_size->setEnabled(!(fitted && whole));

    const std::pair<CTriStateToolButton*, std::pair<CharFormatMask, CharEffect>> effects[] = {
        {m_bold, {CfmBold, CfeBold}}, {m_italic, {CfmItalic, CfeItalic}}, {m_underline, {CfmUnderline, CfeUnderline}}};
    for (const auto& [button, bits] : effects) {
        if (!(format.mask & bits.first))
            button->setState(CTriStateToolButton::State::Mixed);
        else
            button->setState((format.effects & bits.second) ? CTriStateToolButton::State::On
                                                            : CTriStateToolButton::State::Off);
    }

    // The picker repaints its window at once when told a colour: only when it changes.
    const ColourRef colour = (format.mask & CfmColour) ? format.colour
                                                      : textDlgColourRef(palette().color(QPalette::Button));
    if (m_colour->GetColour() != colour)
        m_colour->SetColour(colour);

    // A caret is widened to one position, so that the range always touches a paragraph.
    const ParagraphFormat paragraph = m_object->paragraphFormat(start, std::max(end, start + 1));
    for (int i = 0; i < 3; ++i) {
        if (!(paragraph.mask & 1))
            m_align[i]->setState(CTriStateToolButton::State::Mixed);
        else
            m_align[i]->setState(int(paragraph.alignment) == i ? CTriStateToolButton::State::On
                                                                : CTriStateToolButton::State::Off);
    }

    m_fit->setChecked(m_object->fitToFrame());
    m_wrap->setChecked(m_object->wrap());
    for (int i = 0; i < 3; ++i)
        m_vertical[i]->setChecked(int(m_object->verticalAlignment()) == i);
    m_updating = false;
}

// The common path of the format commands. The order matters: the toolbar reads the object after
// the change, and the focus returns last so that the user can go on typing.
void CDesignEditTextDlg::changeObject(const std::function<void(TextObject&)>& change)
{
    if (!m_object)
        return;
    change(*m_object);
    refreshControl();
    UpdateToolbar();
    returnFocus();
}

void CDesignEditTextDlg::setCharFormat(const CharFormat& format)
{
    changeObject([&](TextObject& text) {
        text.setCharFormat(m_control->selectionStart(), m_control->selectionEnd(), format);
    });
}

void CDesignEditTextDlg::OnSizeTyped(const QString& text)
{
    if (m_updating || !m_object || !m_size->isEnabled())
        return;
    // A half-typed entry, such as an empty field or a lone minus sign, is no size and leaves the
    // text as it is.
    const std::optional<double> size = ParseSize(text);
    if (!size)
        return;
    CharFormat format;
    format.mask = CfmSize;
    format.size = *size;
    // The field keeps the focus and its text while the user types.
    m_object->setCharFormat(m_control->selectionStart(), m_control->selectionEnd(), format);
    refreshControl();
}

// Makes the selected text larger or smaller while keeping differences in size: each run is stepped
// from its own size.
void CDesignEditTextDlg::OnSizeSpin(int steps)
{
    if (!m_object || steps == 0)
        return;
    // The step counts in stored size, not in the unit shown: in a frame 40 mm high, one step moves
    // the field by 4 mm, and the minimum of 0.1 is 4 mm too.
    const double step = 0.1 * steps;
    // Sizes move in tenths: rounding keeps 0.3 - 0.1 from becoming 0.19999999999999998.
    auto stepped = [step](double size) { return std::max(0.1, std::round((size + step) * 1e12) / 1e12); };
    const int start = m_control->selectionStart();
    const int end = m_control->selectionEnd();
    std::optional<double> uniform;
    bool mixed = false;
    if (start == end) {
        // A caret: the size of what is typed next.
        CharFormat format;
        format.mask = CfmSize;
        format.size = stepped(m_object->charFormat(start, start, CfmSize).size);
        m_object->setCharFormat(start, start, format);
        uniform = format.size;
    } else {
        // Every run of the selection in one pass over the runs, and one change of the object.
        RichText text = m_object->richText();
        // The runs come from the object, while the changes go into the copy, so the run limits
        // stay valid during the loop. Each run is cut to the selection: a run from 3 to 8 with 5
        // to 12 selected changes 5 to 8.
        for (const TextRun& run : m_object->textRuns()) {
            const int from = std::max(run.start, start);
            const int to = std::min(run.start + run.length, end);
            if (from >= to)
                continue;
            CharFormat format;
            format.mask = CfmSize;
            format.size = stepped(run.format.size);
            text.setCharFormat(from, to, format);
            // Compares the new sizes, not the old ones: 0.12 and 0.15 stepped down both end at 0.1
            // and are shown as one size.
            mixed = mixed || (uniform && *uniform != format.size);
            uniform = format.size;
        }
        m_object->setRichText(text);
    }
    refreshControl();
    // Only the sizes changed: the size field is the toolbar's one part to bring up to date, and
    // the runs just stepped say what it shows (a second pass over the selection would not).
    m_updating = true;
    m_size->setTextQuietly(uniform && !mixed ? FormatSize(*uniform) : QString());
    m_updating = false;
    returnFocus();
}

// The mask names the effect to change and the effects field its new value, so a mask bit with zero
// effects switches that effect off and leaves the others alone.
void CDesignEditTextDlg::OnEffect(CharEffect effect, CTriStateToolButton::State state)
{
    CharFormat format;
    format.mask = effect == CfeBold ? CfmBold : effect == CfeItalic ? CfmItalic : CfmUnderline;
    format.effects = state == CTriStateToolButton::State::On ? std::uint32_t(effect) : 0u;
    setCharFormat(format);
}

void CDesignEditTextDlg::OnFont(int index)
{
    if (index < 0) {
        returnFocus();
        return;
    }
    CharFormat format;
    format.mask = CfmFace;
    // The stored face name is at most 31 characters long.
    format.face = m_fontList->itemText(index).left(31);
    format.charSet = 0;
    setCharFormat(format);
}

void CDesignEditTextDlg::OnColour(ColourRef colour)
{
    CharFormat format;
    // Of the picked value, the three colour bytes are kept and the high byte is cleared.
    format.mask = CfmColour;
    // The picker's default colour is the text's black.
    format.colour = colour == CLR_DEFAULT ? 0u : (colour & 0x00FFFFFFu);
    setCharFormat(format);
}

void CDesignEditTextDlg::OnAlignment(ParagraphAlignment alignment)
{
    ParagraphFormat format;
    format.mask = 1;
    format.alignment = alignment;
    const int start = m_control->selectionStart();
    // Widened like the range in UpdateToolbar(), so a caret formats the very paragraph whose
    // alignment the buttons show.
    const int end = std::max(m_control->selectionEnd(), start + 1);
    changeObject([&](TextObject& text) { text.setParagraphFormat(start, end, format); });
}

// Vertical alignment, fit and wrap belong to the whole text, so these three handlers ignore the
// selection.
void CDesignEditTextDlg::OnVerticalAlignment(VerticalAlignment alignment)
{
    changeObject([&](TextObject& text) { text.setVerticalAlignment(std::int32_t(alignment)); });
}

void CDesignEditTextDlg::OnFit(bool checked)
{
    // Switching fit on or off also changes how the size reads, from the frame's unit to the bare
    // number or back; changeObject() updates the field afterwards.
    changeObject([&](TextObject& text) { text.setFitToFrame(checked); });
}

void CDesignEditTextDlg::OnWrap(bool checked)
{
    changeObject([&](TextObject& text) { text.setWrap(checked); });
}

// "25%" gives 0.25. An entry without a number counts as 0, and negative kerning is raised to 0.
double CDesignEditTextDlg::kerningValue() const
{
    const std::optional<double> value = textDlgLeadingNumber(m_kerning->text());
    return value ? std::max(0.0, *value * 0.01) : 0.0;
}

// One step is five percent: "10%" becomes "15%". The curved text is not touched until OK.
void CDesignEditTextDlg::OnKerningSpin(int steps)
{
    const double kerning = std::max(0.0, std::round((kerningValue() + 0.05 * steps) * 1e12) / 1e12);
    m_kerning->setTextQuietly(textDlgPercent(kerning));
}

void CDesignEditTextDlg::OnKeyPress(int& character)
{
    // 13 is the Enter key's carriage return. The character comes by reference, so the zero goes
    // back to the control in its place.
    if (character == 13 && (m_flags & SingleLine))
        character = 0;
}

void CDesignEditTextDlg::accept()
{
    bool done = false;
    runGuarded([&] {
        if (m_isCurved) {
            // Copies the edited inner text back; until this point the curved text has had just its
            // scale changed.
            m_curved->setTextFrom(*m_object);
            // A field left as shown keeps the stored value, not the rounding of its text.
            if (m_kerning->text() != m_shownKerning)
                m_curved->setKerning(kerningValue());
            m_curved->setScale(m_savedScale);
        } else if (m_object) {
            m_object->setScale(m_savedScale);
        }
        // Set last, so a failure in any step above leaves the dialog open with the user's text
        // still in it.
        done = true;
    });
    if (done)
        QDialog::accept();
}

// Escape and the window's close button come here too, as QDialog routes both through reject().
void CDesignEditTextDlg::reject()
{
    runGuarded([&] {
        if (m_isCurved) {
            m_curved->setScale(m_savedScale);
        } else if (m_object) {
            // The control edited the object in place: Cancel leaves it as it was given.
            if (!(m_object->richText() == m_savedText))
                m_object->setRichText(m_savedText);
            // Written back just when something differs, so that a Cancel without edits does not
            // change the text or options. The scale is not compared, since the dialog itself set
            // it to 1.
            const TextBoxOptions now = m_object->options();
            if (now.fit != m_savedOptions.fit || now.wrap != m_savedOptions.wrap
                || now.verticalAlignment != m_savedOptions.verticalAlignment
                || now.sizeRatio != m_savedOptions.sizeRatio || m_object->multiLine() != m_savedMultiLine) {
                // The saved options still hold the original scale. It is held at 1 here, and
                // setScale() below restores it in one place, whether or not the options had
                // changed.
                TextBoxOptions restored = m_savedOptions;
                restored.scale = 1.0;
                m_object->setOptions(restored, m_savedMultiLine);
            }
            m_object->setScale(m_savedScale);
        }
    });
    // Stands outside the guarded part and asks for no success flag, unlike accept().
    QDialog::reject();
}
