/*
 * Builds menus and keyboard shortcut tables as plain data, looked up by numeric id.
 * LoadMenuResource and LoadAcceleratorResource are separate lookups that share the ids 112 for the
 * main mode and 512 for the designer; 501 and 502 give the mode and help popups and have no key
 * table. Menu entries and key rows are tied together by the command id alone, so a shortcut shown
 * in a menu text and the key row behind it must be changed together. Each lookup builds a new
 * value, so a caller can cut its File popup down with TrimFilePopup without touching later
 * lookups.
 */
#include "app/MenuModel.h"

#include <algorithm>

using namespace shellcmd;

// Both strings are read as UTF-8 and copied into the item, so the pointers need not outlive the
// call. The text carries "&" before its mnemonic letter and, after a tab, the shortcut as the user
// sees it; the tab part stays plain text here and creates no key. The prompt packs a full sentence
// and a short name around a newline, so new entries need both halves.
MenuItemDef MenuItemDef::command(int id, const char* text, const char* prompt)
{
    MenuItemDef item;
    item.id = id;
    item.text = QString::fromUtf8(text);
    item.prompt = QString::fromUtf8(prompt);
    return item;
}

// Takes the list by value and moves it into the item, so a list built in place by the caller is
// not copied again at this step. The id is not set, since a popup is not a command of its own.
MenuItemDef MenuItemDef::submenu(const char* text, std::vector<MenuItemDef> items)
{
    MenuItemDef item;
    item.text = QString::fromUtf8(text);
    item.items = std::move(items);
    // The flag, not the presence of children, marks a popup: a submenu given an empty list still
    // counts as one, and TrimFilePopup passes over it whatever its id holds.
    item.popup = true;
    return item;
}

namespace {

using M = MenuItemDef;

// Menu for id 112. A doubled "&&" in a text gives a literal ampersand, while a single one marks
// the mnemonic, so "Close && Co&mpact" reads "Close & Compact" with m as its letter. Recent files
// have one entry here, ID_FILE_MRU_FIRST, between two separators.
MenuDef mainModeMenu()
{
    return {
        M::submenu("&File",
                   {M::command(57600, "&New\tCtrl+N", "Create a new job\nNew"),
                    M::command(32820, "New From &File ...\tCtrl+Shift+N", "Create a new job from an existing job file\nNew From File"),
                    M::command(57601, "&Open ...\tCtrl+O", "Open an existing job file\nOpen"),
                    M::command(57603, "&Save\tCtrl+S", "Save the job file\nSave"),
                    M::command(57604, "Save &As ...\tCtrl+Shift+S", "Save the job file under a new name\nSave As"),
                    M::command(57602, "&Close", "Close the job file\nClose"),
                    M::command(32821, "Close && Co&mpact", "Close the job file and compact it\nClose and Compact"),
                    M::separator(),
                    M::command(33100, "Impo&rt Queue File...", "Form queue from imported text file\nImport Queue File"),
                    M::command(33116, "&Queue Statistics...", "View queue statistics\nQueue Statistics"),
                    M::separator(),
                    M::command(32823, "Print set&up ...", "Change the printer and printing options\nPrint Setup"),
                    M::command(32822, "&Print\tCtrl+P", "Print the queue\nPrint"),
                    M::separator(),
                    M::command(32832, "No&tes ...", "Edit the notes of the job\nNotes"),
                    M::command(ID_OPTIONS, "Opt&ions ...", "Change the program options\nOptions"),
                    M::command(ID_COLOR_MANAGEMENT, "Co&lor management ...", "Set up colour management\nColor Management"),
                    M::separator(),
                    M::command(ID_FILE_MRU_FIRST, "Recent File", "Open this job file"),
                    M::separator(),
                    M::command(ID_APP_EXIT, "E&xit", "Quit the application; prompts to save the job\nExit")}),
        M::submenu("&Edit",
                   {M::command(35243, "Set &output order ...\tShift+Ctrl+O", "Set the output order\nOutput Order"),
                    M::command(35244, "Set subject &sort order ...", "Set the subject sort order\nSort Order")}),
    };
}

// Menu for id 512. Its New, Open and Save have ids of their own (33605 to 33607), apart from the
// main mode's 57600, 57601 and 57603, so the same key reaches a different command in each mode.
// Exit and colour management keep the same id in both menus. Move, Align and Resize are popups
// nested inside Layout, so code that walks this menu has to recurse.
MenuDef designerMenu()
{
    return {
        M::submenu("&File",
                   {M::command(33605, "&New\tCtrl+N", "Create new file\nNew File"),
                    M::command(33606, "&Open\tCtrl+O", "Open existing file\nOpen File"),
                    M::command(33607, "&Save\tCtrl+S", "Save file\nSave File"),
                    M::command(33608, "Save &as ...", "Save file as\nSave File As"),
                    M::separator(),
                    M::command(33623, "&Properties ...", "Edit file properties\nFile Properties"),
                    M::command(33645, "Designer Opt&ions ...", "Setup designer options\nDesigner Options"),
                    M::command(ID_COLOR_MANAGEMENT, "Co&lor management ...", "Set up colour management\nColor Management"),
                    M::separator(),
                    M::command(ID_APP_EXIT, "E&xit", "Quit the application; prompts to save the job\nExit")}),
        M::submenu("&Edit",
                   {M::command(57643, "&Undo\tCtrl+Z", "Undo the last action\nUndo"),
                    M::command(57644, "&Redo\tCtrl+Y", "Redo the previously undone action\nRedo"),
                    M::command(57635, "Cu&t\tCtrl+X", "Cut the selection and put it on the Clipboard\nCut"),
                    M::command(57634, "&Copy\tCtrl+C", "Copy the selection and put it on the Clipboard\nCopy"),
                    M::command(57637, "&Paste\tCtrl+V", "Insert Clipboard contents\nPaste"),
                    M::command(57632, "&Delete\tDel", "Erase the selection\nErase"),
                    M::command(57642, "Select &all\tCtrl+A", "Select every object of the design\nSelect All"),
                    M::separator(),
                    M::command(34720, "Set &effects ...", "Set the effects of the selected object\nSet Effects"),
                    M::command(34721, "C&opy effects", "Copy the effects of the selected object\nCopy Effects"),
                    M::command(34722, "Paste e&ffects", "Give the selected objects the copied effects\nPaste Effects")}),
        M::submenu("&Insert object",
                   {M::command(33612, "&Image (hole)", "Add a hole object\nAdd Hole"),
                    M::command(33609, "&Graphic", "Add a graphic object\nAdd Graphic"),
                    M::command(33653, "&Fill", "Add a fill object\nAdd Fill"),
                    M::command(33610, "&Text", "Add a text object\nAdd Text"),
                    M::command(33652, "&Curved text", "Add a curved text object\nAdd Curved Text"),
                    M::command(33611, "&Barcode", "Add a barcode object\nAdd Barcode"),
                    M::command(33613, "&Labeled image", "Add a labeled image object\nAdd Labeled Image"),
                    M::separator(),
                    M::command(33636, "Object &attributes ...", "Edit object attributes\nObject Attributes"),
                    M::command(33631, "Cut &marks ...", "Edit layout cut marks\nEdit Cut Marks")}),
        M::submenu("&Layout",
                   {M::command(33643, "Show &Rulers", "Show the layout rulers\nShow Rulers"),
                    M::command(33644, "Show &Cut Marks", "Show the layout's cut marks\nShow Cut Marks"),
                    M::command(33641, "Show &Grid", "Show the layout grid\nShow Grid"),
                    M::command(33642, "&Snap to Grid", "Snap to grid\nSnap to Grid"),
                    M::separator(),
                    M::submenu("&Move",
                               {M::command(33617, "&Up\tShift+Ctrl+PgUp", "Move selected object(s) up one\nMove Up"),
                                M::command(33616, "&Down\tShift+Ctrl+PgDn", "Move selected object(s) down one\nMove Down"),
                                M::command(33615, "To &Top\tShift+Ctrl+Home", "Move selected object(s) to top\nMove to Top"),
                                M::command(33614, "To &Bottom\tShift+Ctrl+End", "Move selected object(s) to bottom\nMove to Bottom")}),
                    M::submenu("&Align",
                               {M::command(33664, "&Left\tShift+Ctrl+L", "Left align selected objects\nAlign Left"),
                                M::command(33665, "&Right\tShift+Ctrl+R", "Right align selected objects\nAlign Right"),
                                M::command(33666, "&Top\tShift+Ctrl+T", "Top align selected objects\nAlign Top"),
                                M::command(33667, "&Bottom\tShift+Ctrl+B", "Bottom align selected objects\nAlign Bottom"),
                                M::command(33668, "Centered &vertically\tShift+Ctrl+Y", "Center align selected objects vertically\nAlign Vertically"),
                                M::command(33669, "Centered &horizontally\tShift+Ctrl+X", "Center align selected objects horizontally\nAlign Horizontally")}),
                    M::submenu("Resi&ze",
                               {M::command(33670, "Same &width\tShift+Ctrl+W", "Set the same width for all selected objects\nSame Width"),
                                M::command(33671, "Same &height\tShift+Ctrl+H", "Set the same height for all selected objects\nSame Height"),
                                M::command(33672, "Same &size\tShift+Ctrl+S", "Set the same size for all selected objects\nSame Size"),
                                M::command(33673, "Same &angle\tShift+Ctrl+A", "Set the same angle for all selected objects\nSame Angle")})}),
        M::submenu("Im&age",
                   {M::command(33633, "Set &Mask", "Set mask for selected object\nSet Mask"),
                    M::command(33628, "Fil&l", "Set image fill to fill the area\nSet Image Fill"),
                    M::command(33629, "Fi&t", "Set image fill to fit in area\nSet Image Fit"),
                    M::command(33630, "&Stretch", "Set image fill to stretch in area\nSet Image Stretch")}),
        M::submenu("&Orientation",
                   {M::command(33619, "Set &different versions depending on orientation",
                               "Set different versions depending on the orientation of the source image\nDifferent Orientation Versions"),
                    M::command(33620, "Set &same version regardless of orientation",
                               "Discard the different versions depending on the orientation of the source image\nSame Orientation Version"),
                    M::command(33621, "&Horizontal version", "Open the version for horizontal source images\nHorizontal Version"),
                    M::command(33622, "&Vertical version", "Open the version for vertical source images\nVertical Version")}),
    };
}

// Turns key names into QKeySequence rows and keeps the order of the list. Neither keys nor ids are
// checked for repeats: one command may have several keys, as 57643 has Ctrl+Z and Alt+Backspace,
// but a key should appear once in a table.
std::vector<AccelDef> accelerators(std::initializer_list<std::pair<const char*, int>> list)
{
    std::vector<AccelDef> table;
    for (const auto& [key, id] : list)
        table.push_back({QKeySequence(QString::fromLatin1(key)), id});
    return table;
}

} // namespace

// The ids 112 and 512 are the values CPlaceholderFrame::GetModeMenuId returns for mode 1 and mode
// 2, so both places must change together. An unknown id gives an empty menu rather than an error.
MenuDef LoadMenuResource(int id)
{
    switch (id) {
    case 112:
        return mainModeMenu();
    case 512:
        return designerMenu();
    // The mode and help menus hold a single popup each and stand apart from the two mode menus, so
    // their entries are written once instead of being repeated in both.
    case 501:
        return {M::submenu("&Mode", {M::command(ID_MODE_VINTREL, "&Vintrel\tF4", "Switch to the main mode\nVintrel"),
                                     M::command(ID_MODE_DESIGNER, "&Template designer\tF8",
                                                "Switch to the template designer\nTemplate Designer")})};
    case 502:
        return {M::submenu("&Help", {M::command(ID_HELP_QUICKSTART, "&Quick start ...", "Show the quick start help\nQuick Start"),
                                     M::command(ID_HELP_MANUAL, "User &manual ...", "Open user manual\nManual"),
                                     M::separator(),
                                     M::command(ID_APP_ABOUT, "&About Vintrel ...",
                                                "Display program information, version number and copyright\nAbout")})};
    default:
        return {};
    }
}

// Only the two mode ids have a table; any other id, 501 and 502 included, gives an empty one. That
// is why F4 and F8, shown in the texts of menu 501, are listed in both mode tables: switching has
// to work from either side.
std::vector<AccelDef> LoadAcceleratorResource(int id)
{
    switch (id) {
    // A row does not need a menu entry in the same mode: 57642, 57637, 57643, 57635 and 57634 have
    // keys here but appear in the designer's menu, not in the main one.
    case 112:
        return accelerators({{"Ctrl+A", 57642}, {"Ctrl+N", 57600}, {"Ctrl+Shift+N", 32820}, {"Ctrl+O", 57601},
                             {"Ctrl+Shift+O", 35243}, {"Ctrl+P", 32822}, {"Ctrl+S", 57603}, {"Ctrl+Shift+S", 57604},
                             {"Ctrl+V", 57637}, {"Alt+Backspace", 57643}, {"Shift+Del", 57635}, {"F4", ID_MODE_VINTREL},
                             {"F8", ID_MODE_DESIGNER}, {"Ctrl+Ins", 57634}, {"Shift+Ins", 57637}, {"Ctrl+Z", 57643}});
    // The same keys can mean something else than in the main table: Ctrl+Shift+S is 33672 (same
    // size) here and 57604 (save as) there. The two tables must therefore not be active together.
    case 512:
        return accelerators({{"Ctrl+N", 33605}, {"Ctrl+O", 33606}, {"Ctrl+S", 33607},
                             {"Ctrl+Z", 57643}, {"Alt+Backspace", 57643}, {"Ctrl+Y", 57644}, {"Ctrl+Shift+Z", 57644},
                             {"Ctrl+X", 57635}, {"Shift+Del", 57635}, {"Ctrl+C", 57634}, {"Ctrl+Ins", 57634},
                             {"Ctrl+V", 57637}, {"Shift+Ins", 57637}, {"Ctrl+A", 57642},
                             {"Ctrl+Shift+PgUp", 33617}, {"Ctrl+Shift+PgDown", 33616}, {"Ctrl+Shift+Home", 33615},
                             {"Ctrl+Shift+End", 33614}, {"Ctrl+Shift+L", 33664}, {"Ctrl+Shift+R", 33665},
                             {"Ctrl+Shift+T", 33666}, {"Ctrl+Shift+B", 33667}, {"Ctrl+Shift+Y", 33668},
                             {"Ctrl+Shift+X", 33669}, {"Ctrl+Shift+W", 33670}, {"Ctrl+Shift+H", 33671},
                             {"Ctrl+Shift+S", 33672}, {"Ctrl+Shift+A", 33673},
                             {"F4", ID_MODE_VINTREL}, {"F8", ID_MODE_DESIGNER}});
    default:
        return {};
    }
}

// Removes the merge, export and send-to-lab commands from the given popup in place and returns
// whether it removed anything. It looks at the direct entries only and does not search nested
// popups.
bool TrimFilePopup(MenuItemDef& file)
{
    auto& items = file.items;
    const auto before = items.size();
    // Popups are kept before their id is even compared, because submenu() gives them no command id
    // to judge by.
    std::erase_if(items, [](const MenuItemDef& item) {
        return !item.popup && (item.id == shellcmd::ID_FILE_MERGE || item.id == ID_FILE_EXPORT || item.id == ID_FILE_SEND_TO_LAB);
    });
    // With nothing removed the popup is left exactly as it was, including any neighbouring
    // separators it already had.
    if (items.size() == before)
        return false;
    // Taking out a whole group leaves its two separators side by side. Save, separator, Merge,
    // Export, separator, Exit becomes Save, separator, separator, Exit; at i = 1 the entry at
    // index 2 is erased and three remain. The index stays put after an erase, so a run of three or
    // more also shrinks to one. Writing the test as i + 1 < size() keeps it right for an empty
    // list, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < items.size();) {
        if (items[i].isSeparator() && items[i + 1].isSeparator())
            items.erase(items.begin() + std::ptrdiff_t(i + 1));
        else
            ++i;
    }
    return true;
}
