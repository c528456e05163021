// The shell's open dialogs with controls of their own: graphic files (how a chosen file is to be
// referred to) and import text files (a Setup button for the import's parameters). Both are Qt's
// own file dialog, not the desktop's, so that the extra controls can join its layout.
#pragma once

#include <QFileDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The last choices of the graphic file dialog, kept for the next one; not saved between runs.
struct GraphicOpenChoices {
    bool openAsReference = true;
    bool rememberPath = true;
};
GraphicOpenChoices& LastGraphicOpenChoices();

class CFileGraphicOpenDlg : public QFileDialog {
    Q_OBJECT
public:
    CFileGraphicOpenDlg(const QString& title, const QString& folder, QWidget* parent = nullptr);

    // The open dialog's filter: graphic, bitmap, vector and all files.
    static QString filterText();

    QCheckBox* referenceBox() const { return m_reference; }
    QRadioButton* rememberButton() const { return m_remember; }
    QRadioButton* discardButton() const { return m_discard; }
    QLabel* searchPathText() const { return m_searchText; }

    void done(int result) override;

private:
    void updateEnabling();

    QCheckBox* m_reference;
    QRadioButton* m_remember;
    QRadioButton* m_discard;
    QLabel* m_searchText;
};

class CFileImportOpenDlg : public QFileDialog {
    Q_OBJECT
public:
    // `setup` is what "Setup" runs unless a subclass overrides `Setup`.
    CFileImportOpenDlg(const QString& title, const QString& folder, QWidget* parent = nullptr,
                       std::function<void()> setup = {});

    static QString filterText();

    QPushButton* setupButton() const { return m_setup; }

    virtual void Setup();

private:
    std::function<void()> m_setupAction;
    QPushButton* m_setup;
};
