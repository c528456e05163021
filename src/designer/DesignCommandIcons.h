// The pictures of the designer's commands, shared by its bars, its menus and the text dialog's
// toolbar: each command has one picture of our own, drawn in the desktop's size and palette.
#pragma once

#include <QIcon>

// The command's picture; a null icon for a command that has none.
QIcon DesignCommandIcon(int commandId);
