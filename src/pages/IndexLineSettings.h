// The "Index Line" settings as the drawing reads them: a plain record that the print side loads,
// saves and edits, and hands to the page drawing with each page.
#pragma once

#include <QString>

struct IndexLineSettings {
    int height = 12;                                    // "Height": points, 1..200
    int gap = 50;                                       // "Gap": per cent of the em height, 0..500
    int position = 0;                                   // "Position": 0 anywhere, 1 right or left, 2 below or above
    int align = 0;                                      // "Align": 0 from the start, 1 up to the end, 2 centred
    QString text = QStringLiteral("@f @D @T @n @q @p"); // "Text"
};

inline constexpr int kIndexLineMinHeight = 1;
inline constexpr int kIndexLineMaxHeight = 200;
inline constexpr int kIndexLineMinGap = 0;
inline constexpr int kIndexLineMaxGap = 500;
