// The text-style syntax that style codes of page texts and the colour fields of fills share:
// "/B /I- /C 255,0,10 /F Arial", or a bare colour "12 200 30".
#pragma once

#include <QString>

#include <cstdint>

struct TextStyle {
    // +1 switches the effect on, -1 off, 0 leaves it as it is.
    int bold = 0;
    int italic = 0;
    int underline = 0;
    int strikeOut = 0;
    bool anyOption = false;
    bool colourGiven = false;
    bool fontGiven = false;
    std::uint32_t colour = 0; // Windows colour reference: red in the low byte
    QString face;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Colour numbers above 255 read as 255. A text with no option and no digit gives no colour, so a
// fill whose colour field holds a word keeps the colour its design gave it.
TextStyle ParseTextStyle(const QString& text);
