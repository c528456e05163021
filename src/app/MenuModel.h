// The menus and accelerator tables of the shell, described as data: command ids, texts with
// "&" and "\t" key texts, prompts (the status-bar tip before "\n", the tool tip after it).
#pragma once

#include <QKeySequence>
#include <QString>

#include <vector>

struct MenuItemDef {
    int id = 0;                       // 0 for a separator or a popup
    QString text;                     // empty for a separator
    QString prompt;
    std::vector<MenuItemDef> items;   // a popup's items
    bool popup = false;

    bool isSeparator() const { return !popup && id == 0; }
    static MenuItemDef command(int id, const char* text, const char* prompt = "");
    static MenuItemDef separator() { return {}; }
    static MenuItemDef submenu(const char* text, std::vector<MenuItemDef> items);
};

using MenuDef = std::vector<MenuItemDef>; // the menu bar's popups

struct AccelDef {
    QKeySequence key;
    int id = 0;
};

namespace shellcmd {
enum : int {
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_QUICKSTART = 34702,
    ID_HELP_MANUAL = 34703,
    ID_MODE_VINTREL = 33200,
    ID_MODE_DESIGNER = 33201,
    ID_OPTIONS = 32824,
    ID_COLOR_MANAGEMENT = 32826,
    ID_FILE_MRU_FIRST = 57616,
    ID_FILE_MRU_LAST = 57619,
    ID_FILE_MERGE = 32828,
    ID_FILE_EXPORT = 32829,
    ID_FILE_SEND_TO_LAB = 32830,
};
}

// Menu resources 112 (main mode), 512 (designer), 501 ("&Mode") and 502 ("&Help"); an unknown
// id gives an empty menu.
MenuDef LoadMenuResource(int id);
// Accelerator tables 112 and 512.
std::vector<AccelDef> LoadAcceleratorResource(int id);

// The File popup's trimming: merge, export and send-to-lab go; when one of them went, each run
// of separators is reduced to one. Colour management always stays. True when anything went.
bool TrimFilePopup(MenuItemDef& file);

