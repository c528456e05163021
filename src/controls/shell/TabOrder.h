// The Tab order of a window as its layout reads: a grid row by row and left to right, a form
// label then field, boxes in their order, a group's controls where the group stands. The order
// the controls were made in is a different one wherever a control was added beside or above
// one made earlier, or moved into a group box made later.
#pragma once

#include <QAbstractScrollArea>
#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace taborder {

inline void collectLayout(QLayout* layout, std::vector<QWidget*>& out);

inline void collectWidget(QWidget* widget, std::vector<QWidget*>& out)
{
    if (!widget || qobject_cast<QLabel*>(widget))
        return;
    // A container (a group box, a plain panel) stands for the controls inside it.
    if (widget->layout() && !(widget->focusPolicy() & Qt::TabFocus)) {
        collectLayout(widget->layout(), out);
        return;
    }
    // A radio button that is no stop now becomes one when it takes the focus.
    if (!(widget->focusPolicy() & Qt::TabFocus) && !qobject_cast<QRadioButton*>(widget))
        return;
    out.push_back(widget);
    // A list's cell controls (a count beside each row) come right after the list, row by row.
    if (auto* view = qobject_cast<QAbstractScrollArea*>(widget)) {
        std::vector<QWidget*> cells;
        for (QWidget* child : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->focusPolicy() & Qt::TabFocus)
                cells.push_back(child);
        std::stable_sort(cells.begin(), cells.end(), [](const QWidget* a, const QWidget* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        out.insert(out.end(), cells.begin(), cells.end());
    }
}

inline void collectItem(QLayoutItem* item, std::vector<QWidget*>& out)
{
    if (!item)
        return;
    if (item->widget())
        collectWidget(item->widget(), out);
    else if (item->layout())
        collectLayout(item->layout(), out);
}

inline void collectLayout(QLayout* layout, std::vector<QWidget*>& out)
{
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        std::vector<std::tuple<int, int, int>> cells; // row, column, index
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            cells.emplace_back(row, column, i);
        }
        std::sort(cells.begin(), cells.end());
        for (const auto& [row, column, index] : cells)
            collectItem(grid->itemAt(index), out);
        return;
    }
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        for (int row = 0; row < form->rowCount(); ++row)
            for (QFormLayout::ItemRole role : {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole})
                collectItem(form->itemAt(row, role), out);
        return;
    }
    for (int i = 0; i < layout->count(); ++i)
        collectItem(layout->itemAt(i), out);
}

// A group of radio buttons is one stop, at its checked button: the keyboard comes back to the
// choice in force, and the arrows move between the buttons. (Once a button of the group has had
// the focus, Qt keeps the stop on the last focused one.)
inline void stopAtCheckedRadios(QWidget& window)
{
    for (QRadioButton* radio : window.findChildren<QRadioButton*>()) {
        QList<QAbstractButton*> group;
        if (radio->group() && radio->group()->exclusive())
            group = radio->group()->buttons();
        else if (radio->autoExclusive() && radio->parentWidget())
            for (QRadioButton* sibling : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
                if (sibling->autoExclusive() && !sibling->group())
                    group << sibling;
        const bool anyChecked = std::any_of(group.begin(), group.end(), [](const QAbstractButton* b) { return b->isChecked(); });
        if (!anyChecked)
            continue;
        const Qt::FocusPolicy policy = radio->focusPolicy();
        radio->setFocusPolicy(radio->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                 : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

} // namespace taborder

// Sets the Tab order of the controls under `window`'s layout to the layout's reading order, each
// group of radio buttons stopping at its checked one.
inline void FollowLayoutTabOrder(QWidget& window)
{
    if (!window.layout())
        return;
    std::vector<QWidget*> order;
    taborder::collectLayout(window.layout(), order);
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    taborder::stopAtCheckedRadios(window);
}
