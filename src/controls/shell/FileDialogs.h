// The shell's open dialogs with controls of their own: graphic files (how a chosen file is to be
// referred to) and import text files (a Setup button for the import's parameters). Both are Qt's
// own file dialog, not the desktop's, so that the extra controls can join its layout.
#pragma once

#include <QFileDialog>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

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

// Qt's own file dialog, while it is made, goes to the folder the last one was in (this run's last
// dialog's, else the one Qt's settings keep from an earlier run) and looks at every folder of its
// sidebar, on the window's thread and before the folder it is given. Made before such a dialog,
// this holds back from Qt's settings that folder and the sidebar and history folders that may lie
// on a share that stops answering (storage::mayStopAnswering), so that the window never waits on
// one; the whole group while this run's last folder, which Qt keeps itself, may. They are put back
// once the dialog has gone; until then they wait in a group of their own in the same file, which
// the next one made puts back first should the program have been killed.
class FileDialogStateOffShares {
public:
    explicit FileDialogStateOffShares(const QString& startFolder);
    ~FileDialogStateOffShares();
    FileDialogStateOffShares(const FileDialogStateOffShares&) = delete;
    FileDialogStateOffShares& operator=(const FileDialogStateOffShares&) = delete;

    // The dialog writes its own state as it is deleted, which may be later than this goes. One
    // made without its whole group is given what of it may not stop answering.
    void putBackWhenGone(QFileDialog& dialog);

    struct Held {
        std::map<QString, QVariant> was; // the keys held, as the settings had them
        QStringList sidebarOffShares;    // the sidebar's folders held
        QStringList historyOffShares;
        bool wholeGroup = false;
    };

private:
    std::shared_ptr<const Held> m_held; // none while nothing is held
    bool m_handedOn = false;
};

// Qt's file dialog, as it goes, waits for its thread that looks at each file of the folder it
// lists: a link there into a share that does not answer, or the share's mount point, holds that
// thread, and the window with it. A dialog watched from when it is made and let go through
// letFileDialogGo is deleted at once when its folder has been listed, else hidden until it has.
void watchFileDialogListing(QFileDialog& dialog);
void letFileDialogGo(std::unique_ptr<QFileDialog> dialog);
