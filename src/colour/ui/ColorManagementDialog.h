// The colour-management dialog: three tabs, "Basics" (the switch, soft proofing, the rendering
// intent), "Printer" (the ICC profile of the current print target, chosen from the installed
// profiles or loaded from a file) and "Display" (the monitor's profile and where it comes from). OK stores the settings and the target's profile and brings
// the profile cache up to date.
#pragma once

#include "colour/IcmSettings.h"

#include <QDialog>
#include <QLabel>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;
class QRadioButton;
class QTabWidget;

namespace colour {

// The strings of the colour-management dialogs (1601, 1602, 1605–1612, 1614–1616).
void addColorManagementStrings();

// A label that elides its text to its width: at the end (copyright texts) or in the middle (paths).
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr) : QLabel(parent), m_mode(mode) {}
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_mode;
    QString m_full;
};

class CColorManagementBasicsPpg : public QWidget {
public:
    explicit CColorManagementBasicsPpg(QWidget* parent = nullptr);
    void load(const ColorManagementSettings& settings);
    ColorManagementSettings values() const;
    QCheckBox* enabledBox() const { return m_enabled; }
    QComboBox* intentList() const { return m_intent; }
    QRadioButton* softProofingButton() const { return m_proofOn; }

private:
    void updateEnabling();

    QCheckBox* m_enabled;
    QRadioButton* m_proofOff;
    QRadioButton* m_proofOn;
    QComboBox* m_intent;
};

class CColorManagementPrinterPpg : public QWidget {
public:
    struct Entry {
        QString fileName; // relative to the colour directory when it lies there
        QString description;
        QString manufacturer;
        QString model;
        QString copyright;
        bool isSeparator = false;
        bool isLoad = false;
        QString shown() const { return description.isEmpty() ? fileName : description; }
    };
    // Answers of addEntry besides an index.
    enum AddResult { NotPrinterProfile = -7, NotIccProfile = -6, CannotRead = -5 };

    explicit CColorManagementPrinterPpg(QWidget* parent = nullptr);
    void SetPrinter(int kind, const QString& name, const QString& profile);
    // Fills the list; false when it could not be filled.
    bool fill();

    const std::vector<Entry>& entries() const { return m_entries; }
    int selection() const { return m_selection; }
    // What the user's change of the list's selection does (separators stepped over in the
    // direction of the move; "Load..." asks for a file).
    void selectIndex(int index);
    // The chosen profile (empty without a valid selection).
    QString profile() const;
    QComboBox* list() const { return m_list; }
    const ElidedLabel* copyrightLabel() const { return m_copyright; }
    const ElidedLabel* pathLabel() const { return m_path; }
    QLabel* titleLabel() const { return m_title; }

    int addEntry(int position, const QString& fileName, bool fromUser, bool keepOnError);

private:
    void select(int index);
    // addEntry without refilling the list.
    int insertEntry(int position, const QString& fileName, bool fromUser, bool keepOnError);
    void rebuildList();

    int m_kind = -1;
    QString m_name;
    QString m_profile;
    std::vector<Entry> m_entries;
    int m_selection = -1;
    bool m_rebuilding = false;
    QLabel* m_title;
    QComboBox* m_list;
    ElidedLabel* m_copyright;
    ElidedLabel* m_path;
    QLabel* m_explanation;
};

// The display's profile: which one is in use and where it came from, and the "DisplayProfile"
// setting that stands over the desktop's (empty: the desktop's, else sRGB).
class CColorManagementDisplayPpg : public QWidget {
public:
    explicit CColorManagementDisplayPpg(QWidget* parent = nullptr);
    // Fills the list with the installed RGB display and colour-space profiles and selects the
    // setting's; shows what the cache uses now.
    void load(const QString& setting);
    // The chosen setting: empty for the desktop's profile.
    QString setting() const;
    // What a change of the list's selection does ("Load..." asks for a file).
    void selectIndex(int index);
    QComboBox* list() const { return m_list; }
    QLabel* inUseLabel() const { return m_inUse; }

private:
    // The list position of a profile file, added when not there; -1 when it is no profile.
    int indexOf(const QString& fileName, bool addUnreadable);
    // Refuses a chosen file the display could not use, saying why; false when it can be used.
    bool refuseUnusable(const QString& file);

    QLabel* m_inUse;
    QComboBox* m_list;
    int m_selection = 0;
    bool m_filling = false;
};

class CColorManagementDlg : public QDialog {
public:
    explicit CColorManagementDlg(QWidget* parent = nullptr);
    CColorManagementBasicsPpg* basics() const { return m_basics; }
    CColorManagementPrinterPpg* printer() const { return m_printer; }
    CColorManagementDisplayPpg* display() const { return m_display; }
    // OK: stores what the pages hold; false (the dialog stays open) when something is missing
    // or the target's profile cannot be stored.
    bool apply();
    void accept() override;

private:
    QTabWidget* m_tabs;
    CColorManagementBasicsPpg* m_basics;
    CColorManagementPrinterPpg* m_printer;
    CColorManagementDisplayPpg* m_display;
};

// Runs the dialog; true when it ended with OK (the settings are then stored and applied).
bool ShowColorManagementDialog(QWidget* parent);

} // namespace colour
