/*
 * Works out the pop-up's geometry once, in the constructor, from the margin, the texts and their
 * size; the other methods only read it. Cells are numbered 0 to 39 row by row and the two boxes
 * have negative indexes, so a single int carries a position from a mouse point or arrow key to a
 * rectangle or a colour. indexAt reduces a point to a row and column and leaves the range check to
 * indexOf, which nextIndex also uses for vertical moves. The index of a box that does not exist
 * counts as no index, except in colourOf, which is static and cannot know.
 */
#include "controls/ColourPopupLayout.h"

#include <algorithm>

const std::array<NamedColour, ColourPopupLayout::kColours>& ColourPopupLayout::colours()
{
    // An entry's position is its cell index: Orange, at 9, lies in row 9 / 8 = 1, column 9 % 8 =
    // 1. Reordering entries moves cells, and an entry short of kColours would leave a black cell
    // with a null name at the end.
    static const std::array<NamedColour, kColours> table = {{
        {colourRef(0, 0, 0), "Black"},
        {colourRef(165, 42, 0), "Brown"},
        {colourRef(0, 64, 64), "Dark Olive Green"},
        {colourRef(0, 85, 0), "Dark Green"},
        {colourRef(0, 0, 94), "Dark Teal"},
        {colourRef(0, 0, 139), "Dark blue"},
        {colourRef(75, 0, 130), "Indigo"},
        {colourRef(40, 40, 40), "Dark grey"},
        {colourRef(139, 0, 0), "Dark red"},
        {colourRef(255, 104, 32), "Orange"},
        {colourRef(139, 139, 0), "Dark yellow"},
        {colourRef(0, 147, 0), "Green"},
        {colourRef(56, 142, 142), "Teal"},
        {colourRef(0, 0, 255), "Blue"},
        {colourRef(123, 123, 192), "Blue-grey"},
        {colourRef(102, 102, 102), "Grey - 40"},
        {colourRef(255, 0, 0), "Red"},
        {colourRef(255, 173, 91), "Light orange"},
        {colourRef(50, 205, 50), "Lime"},
        {colourRef(60, 179, 113), "Sea green"},
        {colourRef(127, 255, 212), "Aqua"},
        {colourRef(125, 158, 192), "Light blue"},
        {colourRef(128, 0, 128), "Violet"},
        {colourRef(127, 127, 127), "Grey - 50"},
        {colourRef(255, 192, 203), "Pink"},
        {colourRef(255, 215, 0), "Gold"},
        {colourRef(255, 255, 0), "Yellow"},
        {colourRef(0, 255, 0), "Bright green"},
        {colourRef(64, 224, 208), "Turquoise"},
        {colourRef(192, 255, 255), "Skyblue"},
        {colourRef(72, 0, 72), "Plum"},
        {colourRef(192, 192, 192), "Light grey"},
        {colourRef(255, 228, 225), "Rose"},
        {colourRef(210, 180, 140), "Tan"},
        {colourRef(255, 255, 224), "Light yellow"},
        {colourRef(152, 251, 152), "Pale green "}, // the blank is the name's own
        {colourRef(175, 238, 238), "Pale turquoise"},
        {colourRef(104, 131, 139), "Pale blue"},
        {colourRef(230, 230, 250), "Lavender"},
        {colourRef(255, 255, 255), "White"},
    }};
    return table;
}

ColourPopupLayout::ColourPopupLayout(int margin, const QString& defaultText, const QString& customText, QSize textSize)
    : m_margin(margin), m_hasDefault(!defaultText.isEmpty()), m_hasCustom(!customText.isEmpty())
{
    // A wide edge would leave no colour inside a cell.
    if (m_box - 2 * m_margin - 2 < 5)
        m_box = 2 * m_margin + 7;
    // With margin 2 and no boxes the window is 8 * 18 + 4 = 148 wide and 5 * 18 + 4 = 94 high.
    int width = kColumns * m_box + 2 * m_margin;
    int height = kRows * m_box + 2 * m_margin;
    const int textWidth = textSize.width() + 2 * m_margin;
    const int textHeight = textSize.height() + 4 * m_margin + 2;
    if (m_hasDefault) {
        width = std::max(width, textWidth);
        // QRect takes both corners as inside the rectangle, hence the - 1. With margin 2 and text
        // 13 high, textHeight is 23 and the box covers y 2 to 26, a height of 25.
        m_defaultBox = QRect(QPoint(m_margin, m_margin), QPoint(width - m_margin - 1, 2 * m_margin + textHeight - 1));
        height += 2 * m_margin + m_defaultBox.height();
    }
    if (m_hasCustom) {
        width = std::max(width, textWidth);
        // Starts at the height reached so far, so the default box must already be counted in.
        m_customBox = QRect(QPoint(m_margin, height), QPoint(width - m_margin - 1, height + m_margin + textHeight - 1));
        height += 2 * m_margin + m_customBox.height();
    }
    m_size = QSize(width, height);
}

QRect ColourPopupLayout::rectOf(int index) const
{
    if (index == kDefaultBox)
        return m_hasDefault ? m_defaultBox : QRect();
    if (index == kCustomBox)
        return m_hasCustom ? m_customBox : QRect();
    if (index < 0 || index >= kColours)
        return {};
    // With margin 2 and no default box, cell 10 is row 1, column 2, so its corner is at x 38, y
    // 20; a default box 25 high moves it down to 47.
    int top = index / kColumns * m_box + m_margin;
    if (m_hasDefault)
        top += m_defaultBox.height() + m_margin;
    return QRect(index % kColumns * m_box + m_margin, top, m_box, m_box);
}

int ColourPopupLayout::indexOf(int row, int column) const
{
    // The box indexes are negative, so they must be recognised before the range check below turns
    // them into kNone.
    if ((row == kCustomBox || column == kCustomBox) && m_hasCustom)
        return kCustomBox;
    if ((row == kDefaultBox || column == kDefaultBox) && m_hasDefault)
        return kDefaultBox;
    if (row < 0 || column < 0 || row >= kRows || column >= kColumns)
        return kNone;
    const int index = row * kColumns + column;
    return index < kColours ? index : kNone;
}

int ColourPopupLayout::indexAt(QPoint point) const
{
    // The boxes are tested a margin up and left of the point, as they always were.
    const QPoint shifted = point - QPoint(m_margin, m_margin);
    if (m_hasCustom && m_customBox.contains(shifted))
        return kCustomBox;
    if (m_hasDefault && m_defaultBox.contains(shifted))
        return kDefaultBox;
    int y = point.y() - m_margin;
    if (m_hasDefault)
        y -= m_defaultBox.height();
    // With margin 2 and no boxes, point (40, 21) gives column 38 / 18 = 2 and row 19 / 18 = 1,
    // which is cell 10.
    const int x = point.x() - m_margin;
    // A point left of or above the grid by less than a box truncates to row or column 0.
    return indexOf(y / m_box, x / m_box);
}

// Passing the same box twice asks for that box or else the cell.
int ColourPopupLayout::firstOf(int a, int b, int cell) const
{
    for (int box : {a, b})
        if ((box == kDefaultBox && m_hasDefault) || (box == kCustomBox && m_hasCustom))
            return box;
    return cell;
}

int ColourPopupLayout::nextIndex(int hot, Key key) const
{
    const bool forward = key == Key::Down || key == Key::Right;
    if (hot == kDefaultBox && m_hasDefault)
        return forward ? 0 : firstOf(kCustomBox, kCustomBox, lastCell());
    if (hot == kCustomBox && m_hasCustom)
        return forward ? firstOf(kDefaultBox, kDefaultBox, 0) : lastCell();
    // Nothing is hot, or the hot box does not exist: the key enters at an end of the cycle.
    if (hot < 0 || hot >= kColours)
        return forward ? firstOf(kCustomBox, kDefaultBox, 0) : firstOf(kDefaultBox, kCustomBox, lastCell());

    const int row = hot / kColumns;
    const int column = hot % kColumns;
    switch (key) {
    case Key::Down: {
        const int below = indexOf(row + 1, column);
        // Below the last row indexOf gives kNone, and the move goes on to a box or wraps to cell
        // 0. The column is not remembered: Down from cell 35 to the custom box, then Up, lands on
        // cell 39.
        return below >= 0 ? below : firstOf(kCustomBox, kDefaultBox, 0);
    }
    case Key::Up:
        return row > 0 ? indexOf(row - 1, column) : firstOf(kDefaultBox, kCustomBox, lastCell());
    case Key::Right:
        return hot < lastCell() ? hot + 1 : firstOf(kCustomBox, kDefaultBox, 0);
    case Key::Left:
        return hot > 0 ? hot - 1 : firstOf(kDefaultBox, kCustomBox, lastCell());
    }
    return hot;
}

int ColourPopupLayout::initialIndex(ColourRef colour) const
{
    // No table colour has the top byte set, so without a default box CLR_DEFAULT falls through to
    // the custom box or kNone.
    if (colour == CLR_DEFAULT && m_hasDefault)
        return kDefaultBox;
    const auto& table = colours();
    for (int i = 0; i < kColours; ++i)
        if (table[std::size_t(i)].colour == colour)
            return i;
    return m_hasCustom ? kCustomBox : kNone;
}

ColourRef ColourPopupLayout::colourOf(int index, ColourRef initial)
{
    if (index == kDefaultBox)
        return CLR_DEFAULT;
    if (index >= 0 && index < kColours)
        return colours()[std::size_t(index)].colour;
    // Reached for kNone as well as the custom box, so an index without a colour of its own keeps
    // the initial one.
    return initial;
}
