// The setup dialogs of the file outputs: the index line (175 "Index Line"), the SCR cutter
// (764 "SCR Cutter Setup") and bitmap files (636 "Print Bitmap Setup").
#pragma once

#include "print/Cutter.h"
#include "print/IndexLine.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

// The index line's settings. OK keeps "Height" within 1-200 points and "Gap" within 0-500 %:
// outside them the field takes the focus, a beep sounds and the dialog stays open.
class IndexLineSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit IndexLineSetupDialog(const IndexLineSettings& settings, QWidget* parent = nullptr);
    IndexLineSettings settings() const;

    QLineEdit* heightEdit() const { return m_height; }
    QLineEdit* gapEdit() const { return m_gap; }
    QLineEdit* textEdit() const { return m_text; }
    QToolButton* codeButton() const { return m_codes; }
    // The nine codes of the menu, in order.
    static QStringList codes();
    // Replaces the text's selection (or inserts at the cursor) with a code.
    void insertCode(const QString& code);

    void accept() override;

private:
    QLineEdit* m_height;
    QLineEdit* m_gap;
    QComboBox* m_position;
    QComboBox* m_align;
    QLineEdit* m_text;
    QToolButton* m_codes;
};

// Runs the index-line dialog on the process-wide settings; true on OK.
bool RunIndexLineSetup(QWidget* parent);

// The SCR cutter's settings: OK checks the batch numbers in order and names the first field
// that fails with its message.
class ScrCutterSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScrCutterSetupDialog(const ScrCutterSettings& settings, QWidget* parent = nullptr);
    ScrCutterSettings settings() const;

    QLineEdit* fromEdit() const { return m_from; }
    QLineEdit* toEdit() const { return m_to; }
    QLineEdit* nextEdit() const { return m_next; }
    QLineEdit* pathEdit() const { return m_path; }
    QPushButton* browseButton() const { return m_browse; }

    void accept() override;

private:
    ScrCutterSettings m_settings;
    QLineEdit* m_path;
    QPushButton* m_browse;
    QLineEdit* m_from;
    QLineEdit* m_to;
    QLineEdit* m_next;
    QCheckBox* m_otherSide;
    QLineEdit* m_lines[4];
};

// Installs the cutter's setup dialog (the model cannot show one).
void InstallScrCutterSetupDialog();

// What the bitmap setup edits.
struct BitmapSetupValues {
    int dpi = 300;   // "BitmapDPI": 1..2400
    int format = 10; // "BitmapFormat": an engine type number
    int rotate = 0;  // "BitmapRotate": quarter turns
    QString lut;     // "LUT": "" for none
    bool sharpen = false;
    int kernel = 3; // 3, 5 or 7
    int strength = 100;
};

inline constexpr int kMinBitmapDpi = 1;
inline constexpr int kMaxBitmapDpi = 2400;

class BitmapSetupDialog : public QDialog {
    Q_OBJECT
public:
    // lutNames: the names of the print settings' LUT list, in list order. editLuts, when set,
    // runs the LUT list dialog on the current choice and answers the refreshed names (false
    // when cancelled).
    using LutEditor = std::function<bool(QString* current, QStringList* names)>;
    BitmapSetupDialog(const BitmapSetupValues& values, const QStringList& lutNames, LutEditor editLuts = {},
                      QWidget* parent = nullptr);
    BitmapSetupValues values() const;

    QComboBox* dpiCombo() const { return m_dpi; }
    QComboBox* formatCombo() const { return m_format; }
    QComboBox* lutCombo() const { return m_lut; }
    QCheckBox* sharpenCheck() const { return m_sharpen; }
    QComboBox* kernelCombo() const { return m_kernel; }
    QLineEdit* strengthEdit() const { return m_strength; }
    QRadioButton* rotateButton(int quarterTurns) const { return m_rotate[quarterTurns & 3]; }

    void accept() override;

private:
    void fillLuts(const QStringList& names, const QString& current);
    void updateSharpen();

    LutEditor m_editLuts;
    QComboBox* m_dpi;
    QComboBox* m_format;
    QRadioButton* m_rotate[4];
    QComboBox* m_lut;
    QToolButton* m_lutButton;
    QCheckBox* m_sharpen;
    QComboBox* m_kernel;
    QLineEdit* m_strength;
};

// Runs the bitmap setup on the print settings (its LUT button opens the LUT list editor on the
// print settings' list); OK writes the values back. True on OK; formatChanged tells whether
// "BitmapFormat" changed.
bool RunPrintBitmapSetup(QWidget* parent, bool* formatChanged = nullptr);
// The file extension that goes with a bitmap format ("" for an unknown one).
QString BitmapFormatExtension(int format);
