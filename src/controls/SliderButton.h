// wcSliderButton: an integer field with a drop-down arrow at one end; the arrow (or Ctrl+.)
// opens wcSliderPopup, a small slider under the field with which the value is dragged within
// its range. The field's kinds (degrees, percent, plain lengths) differ only in the unit
// written after the number.
#pragma once

#include "controls/SliderRange.h"
#include "controls/UpDownEdit.h"

#include <QPointer>
#include <QWidget>

class wcSliderPopup;

class wcSliderButton : public CUpDownEdit {
    Q_OBJECT
public:
    static inline const QString kDegrees = QStringLiteral("\u00B0");
    static inline const QString kPercent = QStringLiteral("%");

    enum class ButtonSide { Right, Left };
    enum class Look { Normal = 0, Pushed = 1, Inactive = 2 };

    explicit wcSliderButton(QWidget* parent = nullptr, const QString& unit = {});
    ~wcSliderButton() override;

    void SetRange(int minimum, int maximum);
    void SetWrap(bool wrap) { CUpDownEdit::SetWrap(wrap); }
    void SetUnit(const QString& unit);
    QString GetUnit() const { return m_unit; }
    void SetButtonSide(ButtonSide side);
    ButtonSide GetButtonSide() const { return m_left ? ButtonSide::Left : ButtonSide::Right; }
    void ShowButton(bool shown);

    // The dialogs' exchange: the value's text without notification, and the text's number.
    void SetValueText(int value);
    int GetValue() const { return ParseValue(text()); }
    // 0 within the range, 1 outside, 2 not a plain number, 3 a lone sign.
    virtual int Check() const;
    virtual void OnOutOfRange() {}

    QString FormatValue(int value) const override;

    // The arrow's rectangle (widget coordinates) and how it is drawn.
    QRect ButtonRect() const { return m_buttonRect; }
    Look ButtonLook() const;
    // The open pop-up, if any.
    wcSliderPopup* Popup() const { return m_popup; }
    // Opens the pop-up with the thumb under the global x; false when the button is hidden.
    bool OpenPopup(int globalX, bool keyboard);

Q_SIGNALS:
    // 0x08B1: the value changed by typing or through the pop-up.
    void valueChanged(int value);
    // 0x08B2: the pop-up closed, with the value it ended with.
    void popupClosed(int value);

protected:
    void OnTextUpdate() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class wcSliderPopup;
    void OnPopupValue(int value);
    void OnPopupClosed(int value);
    void Recompute();
    void SetLook(bool pushed);

    QString m_unit;
    bool m_shown = true;
    bool m_left = false;
    bool m_pressed = false; // the arrow is held by the mouse
    bool m_pushedLook = false;
    QRect m_buttonRect;
    int m_value = 0;
    int m_min = 0;
    int m_max = 100;
    QPointer<wcSliderPopup> m_popup;
};

// The pop-up slider: a raised box with a groove and a triangular thumb. It tracks the mouse
// from the press on the arrow, or takes the arrow keys when opened from the keyboard; it closes
// on a release after a drag, a click outside, a double click, Enter, Escape or Space, and when the
// application loses the activation. It deletes itself when closed.
class wcSliderPopup : public QWidget {
    Q_OBJECT
public:
    // Placed so that the thumb lies under globalX, its top at `top`.
    wcSliderPopup(wcSliderButton* button, int globalX, int top, int value, int minimum, int maximum, bool keyboard);
    ~wcSliderPopup() override;

    int Value() const { return m_value; }
    int Thumb() const { return m_thumb; }
    bool KeyboardMode() const { return m_keyboard; }
    const SliderPopupGeometry& Geometry() const { return m_geometry; }
    // The value under a client x.
    int ValueAt(int x) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class wcSliderButton;
    void ChangeValue(int value);
    void Finish();

    QPointer<wcSliderButton> m_button;
    SliderPopupGeometry m_geometry;
    int m_openX = 0; // the global x at which it opened
    int m_value = 0;
    int m_thumb = 0;
    int m_min = 0;
    int m_max = 100;
    int m_step = 1;
    bool m_moved = false;   // the mouse has left the x it opened at
    bool m_changed = false;
    bool m_inside = false;  // the pointer has been inside while the button was down
    bool m_keyboard = false;
    bool m_finished = false;
};
