/*
 * Keeps an ideal and a minimum size for each pane of a splitter and carries them between the
 * profile, the panes on screen and the user's drags. LoadSizes and the setters only fill the
 * stored list, so RecalcLayout has to follow before the panes change. A drag writes the sizes on
 * screen back into that list, and SaveSizes stores them from there. The single entry across the
 * split is stored and read back but has no part in the layout.
 */
#include "controls/shell/MySplitterWnd.h"

#include "platform/settings/Settings.h"

#include <QChildEvent>
#include <QResizeEvent>

CMySplitterWnd::CMySplitterWnd(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, [this] {
        const QList<int> current = sizes();
        syncCount();
        // A drag makes the present size of each pane its ideal, so a pane that had ideal 0 now
        // holds a fixed figure and no longer takes the rest.
        for (int i = 0; i < current.size() && std::size_t(i) < m_panes.size(); ++i)
            m_panes[std::size_t(i)].ideal = current[i];
        Q_EMIT layoutChanged();
    });
}

void CMySplitterWnd::syncCount() const
{
    // The list only grows: entries of removed panes stay, and new ones start at 0, 0. It is
    // mutable so that the const getters can bring it up to date too.
    if (m_panes.size() < std::size_t(count()))
        m_panes.resize(std::size_t(count()));
}

std::vector<CMySplitterWnd::Info>& CMySplitterWnd::panes()
{
    syncCount();
    return m_panes;
}

const std::vector<CMySplitterWnd::Info>& CMySplitterWnd::panes() const
{
    syncCount();
    return m_panes;
}

int CMySplitterWnd::rowCount() const
{
    return orientation() == Qt::Vertical ? int(panes().size()) : 1;
}

int CMySplitterWnd::columnCount() const
{
    return orientation() == Qt::Horizontal ? int(panes().size()) : 1;
}

void CMySplitterWnd::SetRowInfo(int row, int ideal, int minimum)
{
    // Across the split the index is ignored; along it, at() throws for a row past the end of the
    // list.
    Info& info = orientation() == Qt::Vertical ? panes().at(std::size_t(row)) : m_across;
    info = {ideal, minimum};
}

void CMySplitterWnd::SetColumnInfo(int column, int ideal, int minimum)
{
    Info& info = orientation() == Qt::Horizontal ? panes().at(std::size_t(column)) : m_across;
    info = {ideal, minimum};
}

void CMySplitterWnd::GetRowInfo(int row, int* ideal, int* minimum) const
{
    const Info& info = orientation() == Qt::Vertical ? panes().at(std::size_t(row)) : m_across;
    *ideal = info.ideal;
    *minimum = info.minimum;
}

void CMySplitterWnd::GetColumnInfo(int column, int* ideal, int* minimum) const
{
    const Info& info = orientation() == Qt::Horizontal ? panes().at(std::size_t(column)) : m_across;
    *ideal = info.ideal;
    *minimum = info.minimum;
}

bool CMySplitterWnd::LoadSizes(const QString& section)
{
    const auto read = [&](const char* form, int i) {
        return settings::getProfileInt(section, QString::asprintf(form, i), -1);
    };
    for (int row = 0; row < rowCount(); ++row) {
        const int size = read("Row%d Size", row);
        const int minimum = read("Row%d Minumum", row);
        // -1 stands for a missing value, so a stored -1 counts as missing as well.
        if (size == -1 || minimum == -1)
            return false;
        SetRowInfo(row, size, minimum);
    }
    for (int column = 0; column < columnCount(); ++column) {
        const int size = read("Col%d Size", column);
        const int minimum = read("Col%d Minumum", column);
        if (size == -1 || minimum == -1)
            return false;
        SetColumnInfo(column, size, minimum);
    }
    return true;
}

void CMySplitterWnd::SaveSizes(const QString& section) const
{
    int ideal = 0, minimum = 0;
    for (int row = 0; row < rowCount(); ++row) {
        GetRowInfo(row, &ideal, &minimum);
        settings::writeProfileInt(section, QString::asprintf("Row%d Size", row), ideal);
        settings::writeProfileInt(section, QString::asprintf("Row%d Minumum", row), minimum);
    }
    for (int column = 0; column < columnCount(); ++column) {
        GetColumnInfo(column, &ideal, &minimum);
        settings::writeProfileInt(section, QString::asprintf("Col%d Size", column), ideal);
        settings::writeProfileInt(section, QString::asprintf("Col%d Minumum", column), minimum);
    }
}

void CMySplitterWnd::RecalcLayout()
{
    const std::vector<Info>& list = panes();
    const int total = orientation() == Qt::Horizontal ? width() : height();
    QList<int> wanted;
    int used = 0;
    int rest = -1;
    for (int i = 0; i < count(); ++i) {
        const Info& info = list[std::size_t(i)];
        QWidget* pane = widget(i);
        if (orientation() == Qt::Horizontal)
            pane->setMinimumWidth(info.minimum);
        else
            pane->setMinimumHeight(info.minimum);
        wanted << info.ideal;
        if (info.ideal == 0 && rest < 0)
            rest = i;
        used += info.ideal;
    }
    // The first pane with ideal 0 gets what the others and the handles leave: 1000 wide with
    // ideals 200, 0, 300 and handles of 5 gives 1000 - 500 - 10 = 490. When the ideals exceed the
    // room it stays 0, and QSplitter then holds it at its minimum.
    if (rest >= 0)
        wanted[rest] = qMax(0, total - used - handleWidth() * (count() - 1));
    setSizes(wanted);
    Q_EMIT layoutChanged();
}

void CMySplitterWnd::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    Q_EMIT layoutChanged();
}

void CMySplitterWnd::childEvent(QChildEvent* event)
{
    // QSplitter goes first, since it may take the child in as a pane and so raise count().
    QSplitter::childEvent(event);
    if (event->added())
        syncCount();
}
