/*
 * Keeps one process-wide hash from id to text, which lookups read and additions change in place,
 * so an added text is what later lookups return.
 */
#include "platform/ui/StringTable.h"

#include <QHash>

namespace ui {

namespace {

QHash<int, QString>& table()
{
    // Filled on the first call, so even an addition made during static start-up finds the built-in
    // texts already there and replaces them.
    static QHash<int, QString> strings = [] {
        QHash<int, QString> s;
        const std::pair<int, const char*> builtIn[] = {
            {101, "Brackmoor"},
            {576, "All Files"},
            {577, "Text Files"},
            {579, "Graphic Files"},
            {580, "Bitmap Files"},
            {581, "Vector Files"},
            {899, "Compacting the job file..."},
            {900, "Saving the job file..."},
            {1282, "An unexpected error occurred"},
            {1391, "<untitled>"},
        };
        for (const auto& [id, text] : builtIn)
            s.insert(id, QString::fromUtf8(text));
        return s;
    }();
    return strings;
}

} // namespace

QString loadString(int id)
{
    return table().value(id);
}

void addStrings(std::initializer_list<std::pair<int, const char*>> strings)
{
    for (const auto& [id, text] : strings)
        table().insert(id, QString::fromUtf8(text));
}

} // namespace ui
