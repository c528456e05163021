// A label for a control: its "&" letter moves the focus to the control instead of showing as "&".
#pragma once

#include <QLabel>

inline QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}
