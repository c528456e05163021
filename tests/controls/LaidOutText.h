// Counts the characters our controls hand to Qt's text layout to paint a text (the font metrics'
// elision and the painter's text in a box): the test executable's own definitions of those calls
// stand in for Qt's, count, and call Qt's.
#pragma once

#include <QtGlobal>

namespace laidout {

// The characters handed to either call since the last reset, and the longest text in one call.
struct Counts {
    qsizetype characters = 0;
    qsizetype longest = 0;
};
Counts counts();
void reset();

} // namespace laidout
