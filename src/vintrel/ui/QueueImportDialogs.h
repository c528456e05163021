// The queue import's windows: the set-up dialog that edits where the fields stand in a line and
// which subject field identifies a subject, and the "Importing Queue" progress window with the
// file, image and pack of the current line, a picture of the page being queued and Abort.
#pragma once

#include "orders/QueueImport.h"

#include <QDialog>

#include <functional>
#include <memory>

class CElidedLabel;
class CImageCtl;
class CMenuListCtl;
class CPage;
class CTheDocument;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CQueueImportSetupDlg : public QDialog {
    Q_OBJECT
public:
    enum : int {
        IDC_FIXED = 2001, IDC_DELIMITED = 2002, IDC_SEPARATOR = 2003, IDC_BY_TAB = 2004, IDC_BY_CHARACTER = 2005,
        IDC_FIELD4 = 2029, IDC_UNIQUE_FIELD = 3150,
    };
    // The from, to and field-number edits of the six fields, in the order of the settings'
    // item, layout, plate, copies, pose, customer.
    static constexpr int kFieldIds[6][3] = {{2020, 2021, 2022}, {3109, 3110, 3111}, {3112, 3113, 3114},
                                            {2026, 2027, 2028}, {3364, 3365, 3366}, {3367, 3368, 3369}};

    // `fields` are the job's subject detail field names, offered for the unique field.
    CQueueImportSetupDlg(const QueueImportSettings& settings, const QStringList& fields, QWidget* parent = nullptr);
    ~CQueueImportSetupDlg() override;

    // The settings as the controls give them (what OK keeps).
    QueueImportSettings Result() const;

    QWidget* Control(int id) const;
    QLineEdit* Edit(int id) const;
    CMenuListCtl* UniqueField() const { return m_unique; }
    QCheckBox* MultipleLayouts() const { return m_multiple; }
    QLineEdit* MultipleLayoutsDelimiter() const { return m_multipleDelimiter; }

    void accept() override;

private:
    void updateEnabling();

    QueueImportSettings m_settings;
    QButtonGroup* m_format;
    QButtonGroup* m_separatorChoice;
    QLineEdit* m_separator;
    QLineEdit* m_edits[6][3] = {};
    QCheckBox* m_field4;
    QCheckBox* m_multiple;
    QLineEdit* m_multipleDelimiter;
    CMenuListCtl* m_unique;
};

class CQueueImportingDlg : public QDialog, public QueueImportProgressWindow {
    Q_OBJECT
public:
    enum : int { IDC_FILE = 2101, IDC_IMAGE = 2102, IDC_PACK = 2103, IDC_PREVIEW = 2104, IDC_ABORT = 2105,
                 IDC_PROGRESS = 2106 };
    using PageBuilder = std::function<std::shared_ptr<CPage>(const QueueImportShowing&)>;

    // `pages` builds the page of a line for the preview (null: no preview).
    explicit CQueueImportingDlg(PageBuilder pages, QWidget* parent = nullptr);
    ~CQueueImportingDlg() override;

    void SetFileName(const QString& path) override;
    void SetProgressText(const QString& text);
    void SetPackText(const QString& text);
    void SetProgressPos(int percent) override;
    void Showing(const QueueImportShowing& showing) override;
    bool Pump() override;
    // Draws the page into the preview, a fifteenth in from each side; a page that fails keeps
    // the picture the preview had.
    void SetPreview(CPage& page);
    // Escape and the window's close button press Abort: the dialog stays until the import ends.
    void reject() override;

    bool IsAborted() const { return m_aborted; }
    QPushButton* AbortButton() const { return m_abort; }
    QLabel* Text(int id) const;
    QProgressBar* ProgressBar() const { return m_progress; }
    CImageCtl* Preview() const { return m_preview; }

private:
    void onAbort();

    PageBuilder m_pages;
    QProgressBar* m_progress;
    CElidedLabel* m_pack;
    CElidedLabel* m_image;
    CElidedLabel* m_file;
    CImageCtl* m_preview;
    QPushButton* m_abort;
    bool m_aborted = false;
};

// The windows the shell installs for the import: the set-up over the document's subject fields
// (OK saves it), and the progress window over the main window, disabled while it shows.
class CVintrelQueueImportWindows : public QueueImportWindows {
public:
    // `disableFrame(true)` disables the main window's frames, menus and shortcuts (false: enables
    // them); `frameDisabled` says whether they are.
    CVintrelQueueImportWindows(CTheDocument& document, QWidget* mainWindow, std::function<void(bool)> disableFrame,
                               std::function<bool()> frameDisabled);
    void RunSetup() override;
    std::unique_ptr<QueueImportProgressWindow> OpenProgress() override;

private:
    CTheDocument& m_document;
    QWidget* m_mainWindow;
    std::function<void(bool)> m_disableFrame;
    std::function<bool()> m_frameDisabled;
};
