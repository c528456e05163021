// The controls Tab visits in a shown window, from a starting control round to it again, as the
// keyboard goes: each Tab is a key press on the control that has the focus.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace tabcycle {

inline std::vector<QWidget*> tabCycle(QWidget& window, QWidget* start, int limit = 80)
{
    std::vector<QWidget*> visited;
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    if (QApplication::focusWidget() != start)
        return visited;
    visited.push_back(start);
    for (int i = 0; i < limit; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (!next || next == start)
            break;
        visited.push_back(next);
    }
    return visited;
}

// The part of `wanted` that Tab can reach: enabled and shown.
inline std::vector<QWidget*> reachable(const std::vector<QWidget*>& wanted)
{
    std::vector<QWidget*> kept;
    for (QWidget* widget : wanted)
        if (widget && widget->isEnabled() && widget->isVisible())
            kept.push_back(widget);
    return kept;
}

// The widgets as a reader of a failure tells them apart: kind and text, or the text of the label
// that names them.
inline std::string describe(const std::vector<QWidget*>& widgets)
{
    QStringList names;
    for (const QWidget* widget : widgets) {
        QString name = QString::fromLatin1(widget->metaObject()->className());
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        for (const QLabel* label : widget->window()->findChildren<QLabel*>())
            if (text.isEmpty() && label->buddy() == widget)
                text = label->text();
        if (text.isEmpty())
            text = widget->objectName();
        names << name + QLatin1Char(' ') + text;
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

} // namespace tabcycle
