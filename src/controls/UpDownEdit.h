// CUpDownEdit: an integer field with a range, optional wrap-around, step keys and the sign
// states of a number being typed. The slider edit button builds on it.
#pragma once

#include "controls/SliderRange.h"

#include <QLineEdit>

class CUpDownEdit : public QLineEdit {
    Q_OBJECT
public:
    // What the last typed character left in the field: a lone sign or an emptied field.
    enum SignState { NoSign = 0, PlusTyped = 1, MinusTyped = 2, Cleared = 3 };

    explicit CUpDownEdit(QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum);
    void SetWrap(bool wrap) { m_range.setWrap(wrap); }
    int GetMin() const { return m_range.minimum(); }
    int GetMax() const { return m_range.maximum(); }
    bool GetWrap() const { return m_range.wraps(); }
    int GetStep() const { return m_step; }
    SignState GetSignState() const { return m_sign; }

    // Sets the value (wrapped, or clamped when allowed) and shows it; false when refused.
    bool SetValue(int value, SliderRange::OutOfRange outside);
    // A text given from outside: kept as it is, then set again without clamping, so that an
    // out-of-range value stays as typed.
    void SetText(const QString& text);
    // Enter and losing the focus: the text's number, clamped into the range.
    void Validate();

    virtual QString FormatValue(int value) const;
    virtual int ParseValue(const QString& text) const { return ParseLeadingInt(text); }

protected:
    // A change of the text by the user (not by the control itself).
    virtual void OnTextUpdate() {}

    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // Shows a text without notifying (the control's own writes).
    void SetTextQuietly(const QString& text);
    void Step(int delta);

    SliderRange m_range{1, 100};
    int m_step = 1;
    int m_wheelRemainder = 0;
    bool m_notify = true;
    SignState m_sign = NoSign;

private:
    void TypeSign(SignState sign, const QString& text);
};
