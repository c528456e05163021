// The LUT editor: the list of LUTs in a table (their descriptions), New, Remove, Up and Down, and
// a curve editor for the LUT of the selected row. OK writes the table back into the list and
// saves it; Cancel leaves the list as it was.
#pragma once

#include "colour/Lut.h"

#include <QDialog>
#include <QWidget>

#include <vector>

class QPushButton;
class QTableWidget;

namespace colour {

// Edits the four curves of one LUT object: the chosen channel's control points are dragged,
// a click on an empty place adds a point, a double click on a point removes it.
class LutCurveEditor : public QWidget {
public:
    explicit LutCurveEditor(QWidget* parent = nullptr);

    // The editor's get and put of the LUT object.
    std::shared_ptr<LutObject> lut() const { return m_lut; }
    void setLut(std::shared_ptr<LutObject> lut);
    void setChannel(int channel);
    int channel() const { return m_channel; }

    QSize sizeHint() const override { return {256, 256}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointF toCurve(const QPointF& position) const;
    QPointF toWidget(const QPointF& point) const;
    int pointAt(const QPointF& position) const;

    std::shared_ptr<LutObject> m_lut;
    int m_channel = 0;
    int m_dragged = -1;
};

class CLUTsDlg : public QDialog {
public:
    // The list edited, the mode byte of new LUTs, the LUT that starts selected.
    CLUTsDlg(LutList& list, std::uint8_t mode, const QString& current, QWidget* parent = nullptr);

    // The name of the LUT that was in the editor when OK was pressed.
    const QString& chosenName() const { return m_chosen; }

    QTableWidget* table() const { return m_table; }
    LutCurveEditor* editor() const { return m_editor; }
    // The row whose entry the editor holds (-1 none; rows count from 0 here).
    int editorRow() const { return m_editorRow; }

    void onNew();
    void onRemove();
    void onMoveUp();
    void onMoveDown();
    void accept() override;

private:
    void onSelectionChanged();
    void saveEditor();
    void loadEditor();
    void enableButtons();
    void swapRows(int a, int b);
    LutEntry& entryOfRow(int row);

    LutList& m_list;
    std::uint8_t m_mode;
    QString m_chosen;
    // The entries being edited; each row keeps the index of its entry here.
    std::vector<LutEntry> m_entries;
    QTableWidget* m_table;
    LutCurveEditor* m_editor;
    QPushButton* m_new;
    QPushButton* m_remove;
    QPushButton* m_up;
    QPushButton* m_down;
    int m_editorRow = -1;
};

} // namespace colour
