// The designer's options sheet, with its one page "Grid": how the canvas spaces its grid for
// designs measured in their own unit ("Designs/Items") and in inches or millimetres ("Layouts").
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QTabWidget;

class CDesignOptionsGridPpg : public QWidget {
    Q_OBJECT
public:
    explicit CDesignOptionsGridPpg(QWidget* parent = nullptr);

    // One group's controls.
    struct Group {
        QGroupBox* box = nullptr;
        QCheckBox* automatic = nullptr;
        QLineEdit* spacing = nullptr;
        QComboBox* units = nullptr;
        QLineEdit* subdivisions = nullptr;
    };
    const Group& absoluteGroup() const { return m_absolute; }
    const Group& abstractGroup() const { return m_abstract; }

    // Spacing, units and subdivisions of a group are editable only without automatic spacing.
    void UpdateControls();
    // Reads the controls into the designer settings; false (after the prompt, with the focus on
    // the field) when a field does not hold a valid value, and then nothing is stored.
    bool OnOK();

private:
    struct Values {
        bool automatic = true;
        float spacing = 1.0f;
        int units = 0;
        std::uint32_t subdivisions = 0;
    };
    Group makeGroup(const QString& title, const QStringList& units);
    void showValues(const Group& group, const Values& values);
    bool readValues(const Group& group, Values* values);

    Group m_absolute;
    Group m_abstract;
};

class CDesignOptionsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDesignOptionsDlg(QWidget* parent = nullptr);

    CDesignOptionsGridPpg* gridPage() const { return m_grid; }
    QTabWidget* pages() const { return m_pages; }

    void accept() override;

private:
    QTabWidget* m_pages = nullptr;
    CDesignOptionsGridPpg* m_grid = nullptr;
};

// Runs the options sheet; true when it was closed with OK (the caller then lays the canvas out
// again and redraws it).
bool ShowDesignerOptions(QWidget* parent);
