// The colour picker's pop-up without a window: its 40 named colours, where each cell and box lies,
// which index a point or an arrow key leads to, and which index a colour starts on.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>

// A colour as the program stores it: 0x00BBGGRR.
using ColourRef = std::uint32_t;
// The automatic colour of every colour field: the control's own default.
constexpr ColourRef CLR_DEFAULT = 0xFF000000u;

constexpr ColourRef colourRef(int red, int green, int blue)
{
    return ColourRef(red & 0xFF) | ColourRef(green & 0xFF) << 8 | ColourRef(blue & 0xFF) << 16;
}
inline QColor toQColor(ColourRef colour)
{
    return QColor(int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF));
}
inline ColourRef toColourRef(const QColor& colour)
{
    return colourRef(colour.red(), colour.green(), colour.blue());
}

struct NamedColour {
    ColourRef colour;
    const char* name;
};

class ColourPopupLayout {
public:
    static constexpr int kColours = 40;
    static constexpr int kColumns = 8;
    static constexpr int kRows = (kColours + kColumns - 1) / kColumns;
    // Indexes that are not cells.
    static constexpr int kNone = -1;
    static constexpr int kCustomBox = -2;
    static constexpr int kDefaultBox = -3;

    enum class Key { Up, Down, Left, Right };

    // The 40 colours in grid order, row by row; the names are the cells' tool tips.
    static const std::array<NamedColour, kColours>& colours();

    // textSize: the widest and the highest of the two texts in the pop-up's font (only the boxes
    // whose text is not empty exist).
    ColourPopupLayout(int margin, const QString& defaultText, const QString& customText, QSize textSize);

    bool hasDefaultBox() const { return m_hasDefault; }
    bool hasCustomBox() const { return m_hasCustom; }
    int boxSize() const { return m_box; }
    int margin() const { return m_margin; }
    // The window's size; the rectangles below are in its coordinates.
    QSize size() const { return m_size; }
    QRect defaultBox() const { return m_defaultBox; }
    QRect customBox() const { return m_customBox; }
    // A cell's rectangle, or a box's for kDefaultBox and kCustomBox; empty for anything else.
    QRect rectOf(int index) const;

    // The index of a row and column (a box's index in either stands for the box).
    int indexOf(int row, int column) const;
    // The index a mouse move at this point makes hot (kNone: nothing).
    int indexAt(QPoint point) const;
    // Where an arrow key leads from the hot index (kNone: nothing hot yet).
    int nextIndex(int hot, Key key) const;
    // The index the pop-up marks for the colour it opens with.
    int initialIndex(ColourRef colour) const;
    // The colour a hot index stands for: a cell's colour, CLR_DEFAULT for the default box, the
    // initial colour for the custom box.
    static ColourRef colourOf(int index, ColourRef initial);

private:
    int lastCell() const { return kColours - 1; }
    // The first box that exists of the two, in that order, else the cell.
    int firstOf(int a, int b, int cell) const;

    int m_margin;
    int m_box = 18;
    bool m_hasDefault;
    bool m_hasCustom;
    QSize m_size;
    QRect m_defaultBox;
    QRect m_customBox;
};
