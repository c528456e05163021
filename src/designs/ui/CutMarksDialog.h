// The cut marks dialog of the template designer: the axis the sheet is cut along, the length
// units, and a table of marks with their offsets and "Hard" flags.
#pragma once

#include "designs/CutMarks.h"

#include <QDialog>
#include <QPixmap>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

class CDesignCutMarksDlg : public QDialog {
public:
    explicit CDesignCutMarksDlg(const CCutMarks& marks, QWidget* parent = nullptr);

    // The marks as the dialog was closed with OK.
    const CCutMarks& result() const { return m_marks; }

    // The parts, for the designer's keyboard tests and our own.
    QRadioButton* horizontalButton() const { return m_horizontal; }
    QRadioButton* verticalButton() const { return m_vertical; }
    QComboBox* unitsList() const { return m_units; }
    QTableWidget* grid() const { return m_grid; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* removeButton() const { return m_remove; }
    // The pictures beside the two axes (icons 635 and 636).
    QLabel* horizontalIcon() const { return m_horizontalIcon; }
    QLabel* verticalIcon() const { return m_verticalIcon; }

    void accept() override;

private:
    void fillGrid(const std::vector<CutMark>& marks);
    // The marks in row order; false, after telling the user which row, when an offset is empty
    // or not a number.
    bool readGrid(std::vector<CutMark>* marks);
    void addRow();
    void removeRow();
    void unitsChanged();
    void enableButtons();

    CCutMarks m_marks;
    int m_shownUnits = 3;
    QRadioButton* m_horizontal = nullptr;
    QRadioButton* m_vertical = nullptr;
    QComboBox* m_units = nullptr;
    QTableWidget* m_grid = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_horizontalIcon = nullptr;
    QLabel* m_verticalIcon = nullptr;
};

// The dialog's pictures, drawn at the size given (null when the resource is missing).
QPixmap CutMarksAxisIcon(bool alongX, const QSize& size);
