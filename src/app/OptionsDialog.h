// The options sheet: a General page (units, page view size, outside image editor) and a Paths
// page with the three search-path lists on tabs, and the Options command that runs it.
#pragma once

#include "foundation/Options.h"
#include "foundation/SearchPaths.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;

class COptionsDlg;

class COptionsGeneralPpg : public QWidget {
    Q_OBJECT
public:
    COptionsGeneralPpg(COptionsDlg* sheet, QWidget* parent = nullptr);

    // Reads the page into the sheet; false (after a beep, with the focus on the bad field) when
    // a size is not a positive number.
    bool OnOK();

    QRadioButton* imperial() const { return m_imperial; }
    QRadioButton* metric() const { return m_metric; }
    QLineEdit* widthEdit() const { return m_width; }
    QLineEdit* heightEdit() const { return m_height; }
    QLineEdit* programEdit() const { return m_program; }
    QPushButton* browseButton() const { return m_browse; }

    // The size texts in a unit system, and back (false when a text is no number).
    static QString SizeText(float inches, bool metric);
    static bool ReadSize(const QString& text, bool metric, float* inches);

private:
    void showSizes(float width, float height, bool metric);
    bool readSizes(float* width, float* height, QLineEdit** bad) const;
    void unitsClicked(bool metric);
    void browse();

    COptionsDlg* m_sheet;
    QRadioButton* m_imperial;
    QRadioButton* m_metric;
    QLineEdit* m_width;
    QLineEdit* m_height;
    QLineEdit* m_program;
    QPushButton* m_browse;
    bool m_shownMetric = false;
    // What the fields were filled with: a text the user did not touch keeps its exact value.
    float m_shownWidth = 0, m_shownHeight = 0;
    QString m_shownWidthText, m_shownHeightText;
};

// One list of folders: a one-column table with up, down, New, Remove and "...".
class COptionsPathsPpgDlg : public QWidget {
    Q_OBJECT
public:
    COptionsPathsPpgDlg(const PathList& list, const QString& hint, QWidget* parent = nullptr);

    // The table's rows, top to bottom.
    PathList Gather() const;
    void UpdateButtons();

    QTableWidget* grid() const { return m_grid; }
    QPushButton* upButton() const { return m_up; }
    QPushButton* downButton() const { return m_down; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* browseButton() const { return m_browse; }
    QLabel* hintLabel() const { return m_hint; }

private:
    void move(int delta);
    void addRow();
    void removeRow();
    void browse();

    QTableWidget* m_grid;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_new;
    QPushButton* m_remove;
    QPushButton* m_browse;
    QLabel* m_hint;
};

class COptionsPathsPpg : public QWidget {
    Q_OBJECT
public:
    COptionsPathsPpg(const SearchPaths& paths, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return m_tabs; }
    COptionsPathsPpgDlg* list(int index) const { return m_lists[index]; }

private:
    QTabWidget* m_tabs;
    COptionsPathsPpgDlg* m_lists[3];
};

class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    // pageSelector 0: both pages, 1: General only, 3: Paths only.
    COptionsDlg(const COptions& options, const SearchPaths& paths, int pageSelector, QWidget* parent = nullptr);

    COptionsGeneralPpg* general() const { return m_general; }
    COptionsPathsPpg* pathsPage() const { return m_paths; }
    QTabWidget* pages() const { return m_pages; }
    QPushButton* okButton() const { return m_ok; }

    // The values the sheet edits.
    bool useMetric = false;
    float viewWidth = 11, viewHeight = 11;
    QString editImageExe;
    PathList images, graphics, designs;

    void accept() override;

private:
    QTabWidget* m_pages;
    COptionsGeneralPpg* m_general = nullptr;
    COptionsPathsPpg* m_paths = nullptr;
    QPushButton* m_ok;
};

// The Options command: runs the sheet; on OK copies its values into the options and the search
// paths, rescans the designs when their folders changed, and fires OptionsChange. False on Cancel.
bool OnOptions(COptions& options, QWidget* parent, int pageSelector);

// How the sheet is run (tests drive it instead of a modal loop).
using OptionsDialogRunner = std::function<int(COptionsDlg& dialog)>;
void SetOptionsDialogRunner(OptionsDialogRunner runner);
