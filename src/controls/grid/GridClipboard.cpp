#include "controls/grid/GridClipboard.h"

#include <QMimeData>

#include <utility>

std::unique_ptr<QMimeData> GridCopyRange(const GridModel& model, const GridCellRange& range)
{
    (void)model;
    (void)range;
    return nullptr;
}

std::unique_ptr<QMimeData> GridCopySelection(const GridModel& model)
{
    return GridCopyRange(model, model.GetSelectedRange());
}

QByteArray GridCopyText(const GridModel& model, const GridCellRange& range)
{
    (void)model;
    (void)range;
    return {};
}

bool GridCanPaste(const QMimeData& data)
{
    return data.hasFormat(QString::fromLatin1(kGridCellsMimeType)) || data.hasText();
}

GridPasteResult GridPaste(GridModel& model, int row, int col, const QMimeData& data, const GridPasteNotify& notify)
{
    (void)model;
    (void)row;
    (void)col;
    (void)data;
    (void)notify;
    return {};
}

Qt::DropAction GridDropTracker::Enter(GridCellId cell, const QMimeData& data, Qt::KeyboardModifiers modifiers)
{
    (void)cell;
    (void)data;
    (void)modifiers;
    return Qt::IgnoreAction;
}

Qt::DropAction GridDropTracker::Move(GridCellId cell, const QMimeData& data, Qt::KeyboardModifiers modifiers)
{
    (void)cell;
    (void)data;
    (void)modifiers;
    return Qt::IgnoreAction;
}

void GridDropTracker::Leave() {}

GridPasteResult GridDropTracker::Drop(const QMimeData& data, const GridPasteNotify& notify)
{
    (void)data;
    (void)notify;
    return {};
}

std::vector<GridCellId> GridDropTracker::TakeChangedCells()
{
    return std::exchange(m_changed, {});
}

void GridDropTracker::moveHighlight(GridCellId cell)
{
    m_position = cell;
}
