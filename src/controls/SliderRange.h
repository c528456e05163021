// The arithmetic of the slider edit button, apart from its windows: an integer range with or
// without wrap-around, the value texts and their check, and the pop-up's track (thumb position
// from value and back) with its geometry in dialog base units.
#pragma once

#include <QSize>
#include <QString>

#include <optional>

// `atoi`: leading blanks, a sign and the digits that follow; 0 when there are none. Out of the
// int range it saturates instead of running into undefined behaviour.
int ParseLeadingInt(const QString& text);

class SliderRange {
public:
    SliderRange() = default;
    SliderRange(int minimum, int maximum, bool wrap = false) : m_min(minimum), m_max(maximum), m_wrap(wrap) {}

    void setRange(int minimum, int maximum)
    {
        m_min = minimum;
        m_max = maximum;
    }
    void setWrap(bool wrap) { m_wrap = wrap; }
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    bool wraps() const { return m_wrap; }
    bool contains(int value) const { return value >= m_min && value <= m_max; }

    enum class OutOfRange { Refuse, Clamp };
    // The value a set lands on: wrapped round with wrap, else clamped to the range, or refused
    // (nothing) when clamping is not allowed.
    std::optional<int> fit(int value, OutOfRange outside) const;
    int clamp(int value) const;

private:
    int m_min = 1;
    int m_max = 100;
    bool m_wrap = false;
};

// The number as the field shows it: "+" before values of 1 and more when the minimum is
// negative (so that the sign of an angle is always seen), then the unit.
QString FormatSliderValue(int value, int minimum, const QString& unit = {});

// What a field's text holds: 0 a number within the range, 1 a number outside it, 2 anything
// else (a unit after the number included), 3 a lone sign.
int CheckSliderText(const QString& text, int minimum, int maximum);

// The pop-up's track: the thumb is pixels from the track's start. An empty range (min = max)
// puts the thumb at the start and gives back the minimum; nothing divides by zero.
int SliderThumbFromValue(int value, int minimum, int maximum, int trackLength);
int SliderValueFromThumb(int thumb, int minimum, int maximum, int trackLength);

// The pop-up's size from the dialog base units (every product truncated).
struct SliderPopupGeometry {
    int trackLength = 0; // dbuX × 42 / 4
    int width = 0;       // dbuX × 52 / 4
    int height = 0;      // dbuY × 11 / 8
    int trackStart = 0;  // (width - trackLength) / 2, from the left edge
    int gap = 0;         // dbuY / 8, between the field's bottom and the pop-up

    static SliderPopupGeometry fromBaseUnits(QSize dbu);
};
