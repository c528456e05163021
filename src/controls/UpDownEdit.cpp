/*
 * Keeps an integer field's text, range and typing state in step. Keys and wheel notches become
 * steps, lone signs or plain typing; stepping and validating parse the text, fit the number into
 * the range and write it back formatted. Writes made by the control turn m_notify off, so
 * OnTextUpdate hears only of typing. The event handlers catch everything themselves, since
 * exceptions must not pass through Qt's event loop.
 */
#include "controls/UpDownEdit.h"

#include "foundation/Exceptions.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>

CUpDownEdit::CUpDownEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_notify)
            return;
        try {
            OnTextUpdate();
        } catch (...) {
            ReportCurrentException();
        }
    });
}

void CUpDownEdit::SetRange(int minimum, int maximum)
{
    m_range.setRange(minimum, maximum);
    // The step falls back to 1 with each new range, so a different step has to be set after this
    // call. The shown text is not refitted here.
    m_step = 1;
}

QString CUpDownEdit::FormatValue(int value) const
{
    return FormatSliderValue(value, m_range.minimum());
}

bool CUpDownEdit::SetValue(int value, SliderRange::OutOfRange outside)
{
    const std::optional<int> fitted = m_range.fit(value, outside);
    if (!fitted)
        return false;
    const QString text = FormatValue(*fitted);
    // Setting an equal text again would still move the caret and drop the selection and undo
    // history.
    if (text != this->text())
        SetTextQuietly(text);
    return true;
}

void CUpDownEdit::SetTextQuietly(const QString& text)
{
    // The former flag is restored rather than true, because SetText reaches this through SetValue
    // while already silent.
    const bool notify = m_notify;
    m_notify = false;
    setText(text);
    m_notify = notify;
}

void CUpDownEdit::SetText(const QString& text)
{
    const bool notify = m_notify;
    m_notify = false;
    // While a sign is being typed the field shows only that sign.
    switch (m_sign) {
    case PlusTyped: setText(QStringLiteral("+")); break;
    case MinusTyped: setText(QStringLiteral("-")); break;
    case Cleared: setText(QString()); break;
    case NoSign:
        setText(text);
        SetValue(ParseValue(text), SliderRange::OutOfRange::Refuse);
        break;
    }
    m_notify = notify;
}

void CUpDownEdit::Validate()
{
    m_sign = NoSign;
    SetValue(ParseValue(text()), SliderRange::OutOfRange::Clamp);
}

void CUpDownEdit::Step(int delta)
{
    m_sign = NoSign;
    // Without wrap-around, a step up from 100 in a range of 1 to 100 is refused and the text
    // stays.
    SetValue(ParseValue(text()) + delta, SliderRange::OutOfRange::Refuse);
}

void CUpDownEdit::TypeSign(SignState sign, const QString& text)
{
    // The sign's text is the user's edit: it is announced as typing is.
    m_sign = sign;
    setText(text);
    setCursorPosition(int(text.size()));
}

void CUpDownEdit::keyPressEvent(QKeyEvent* event)
{
    try {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Comes before the base class, which emits returnPressed, so listeners read the
            // clamped number.
            Validate();
            QLineEdit::keyPressEvent(event);
            return;
        case Qt::Key_Up:
            Step(m_step);
            return;
        case Qt::Key_Down:
            Step(-m_step);
            return;
        default: break;
        }
        const QString typed = event->text();
        const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (!plain || typed.size() != 1 || !typed[0].isPrint()) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        const QChar c = typed[0];
        if (c == u'*') {
            Step(m_step);
        } else if (c == u'/') {
            Step(-m_step);
        } else if (c == u'+') {
            if (m_range.maximum() > 0)
                TypeSign(PlusTyped, QStringLiteral("+"));
        } else if (c == u'-') {
            if (m_range.minimum() < 0)
                TypeSign(MinusTyped, QStringLiteral("-"));
        } else if (c == u'.') {
            TypeSign(Cleared, QString());
        } else if (c >= u'0' && c <= u'9') {
            // Ends the sign state before the digit goes in: after "-" the caret stands behind the
            // sign, so 5 gives "-5".
            m_sign = NoSign;
            QLineEdit::keyPressEvent(event);
        }
        // Every other character is dropped without a sound.
    } catch (...) {
        ReportCurrentException();
    }
}

void CUpDownEdit::wheelEvent(QWheelEvent* event)
{
    try {
        // High-resolution wheels and touchpads send parts of a notch: they add up to steps.
        m_wheelRemainder += event->angleDelta().y();
        // Two events of 80 make 160: one step, with 40 kept for the next event.
        const int steps = m_wheelRemainder / 120;
        m_wheelRemainder -= steps * 120;
        if (steps)
            Step(steps);
        event->accept();
    } catch (...) {
        ReportCurrentException();
    }
}

void CUpDownEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // After the base, which places the caret where the click fell.
    QTimer::singleShot(0, this, [this] { selectAll(); });
}

void CUpDownEdit::focusOutEvent(QFocusEvent* event)
{
    try {
        // The base class emits editingFinished, so the text must be clamped before it runs.
        Validate();
    } catch (...) {
        ReportCurrentException();
    }
    QLineEdit::focusOutEvent(event);
}
