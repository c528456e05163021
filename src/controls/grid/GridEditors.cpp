#include "controls/grid/GridEditors.h"

#include <QApplication>

GridEditorHost::~GridEditorHost() = default;

void GridEditorHost::EditorBeep()
{
    QApplication::beep();
}

QWidget* CreateGridEditor(GridEditorHost& host, const GridEditStart& start)
{
    (void)host;
    (void)start;
    return nullptr;
}
