// The program's string resources: one table, id -> text, with the ids the program has always used.
#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

namespace ui {

// The text of a string id, or an empty text when the table has none.
QString loadString(int id);

// Adds or replaces strings; subsystems with texts of their own add them at start-up.
void addStrings(std::initializer_list<std::pair<int, const char*>> strings);

} // namespace ui
