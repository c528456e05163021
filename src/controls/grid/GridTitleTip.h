// CGridTitleTip: the whole text of a grid cell whose text is cut off, shown exactly over the
// cell. A frameless tool window that is shown without activation and takes no input, so a click
// on it lands on the cell beneath with no capture and nothing re-posted.
#pragma once

#include "controls/grid/GridModel.h"

#include <QFont>
#include <QWidget>

class CGridTitleTip : public QWidget {
    Q_OBJECT
public:
    // grid: the widget whose viewport coordinates Show takes.
    explicit CGridTitleTip(QWidget* grid);

    // Shows the text over the cell when it does not fit (offset: the text's distance from the
    // cell's left edge); true when the tip is shown.
    bool Show(GridCellId cell, QRect cellRect, const QString& text, int offset, const QFont& font);
    void Hide();
    GridCellId Cell() const { return m_cell; }
    QString Text() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_grid;
    GridCellId m_cell;
    QString m_shown;
};
