/*
 * Hands ui::addStrings all the texts in one call, each paired with the number that identifies it
 * in the string table.
 */
#include "vintrel/ui/VintrelUiStrings.h"

#include "platform/ui/StringTable.h"

void RegisterVintrelUiStrings()
{
    ui::addStrings({
        {659, "Text file to export queue statistics"},
        {1360, "[none]"},
        {1363, "[unknown]"},
        {1375, "(no home folder)"},
        {1376, "All"},
        {1383, "Subject"},
        {1401, "Extra"},
        {1664, "Composite Group"},
        {1665, "Traditional Group"},
        {1666, "Package"},
        {1667, "Portrait Pack"},
    });
}
