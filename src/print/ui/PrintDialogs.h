// The print dialogs: Print (what to print, copies of chosen pages, output folder and number,
// drafts), Printing (progress, preview, Abort) and Print setup (target, printer and its options),
// and the host through which the print run reaches the main window and these dialogs.
#pragma once

#include "foundation/Events.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

class CElidedLabel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPrinterInfo;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

class CPrintVintrelDlg : public QDialog, public EventSink {
public:
    enum PrintWhat { All = 0, Selected = 1, Specific = 2 };

    CPrintVintrelDlg(CTheDocument* document, CVintrel& controller, QWidget* parent = nullptr);

    const PrintSelection& selection() const { return m_selection; }
    void accept() override;
    // A composite whose design arrives while the dialog is up joins the subject's pages.
    int OnEvent(EventSource* source, Event* event) override;

    // The dialog's parts, for the shell's keyboard handling and for tests.
    QRadioButton* radio(PrintWhat what) const { return m_radios[what]; }
    QTableWidget* pages() const { return m_pages; }
    QPushButton* okButton() const { return m_ok; }
    QLineEdit* pathEdit() const { return m_path; }
    QPushButton* browseButton() const { return m_browse; }
    QSpinBox* numberEdit() const { return m_number; }
    QCheckBox* draftCheck(int kind) const { return m_drafts[kind]; }
    QLabel* targetLabel() const;
    QLabel* pagesNote() const { return m_pagesNote; }
    // A row's tick and copies (row 0 is the first entry).
    void setRow(int row, bool ticked, int copies);

    void UpdateTarget();
    void UpdateRadios();
    void UpdateOk();

private:
    void FillGrid();
    PrintWhat checked() const;
    void showPath(const QString& path);

    CTheDocument* m_document;
    CVintrel& m_controller;
    PrintSelection m_selection;
    CElidedLabel* m_target;
    QRadioButton* m_radios[3];
    QButtonGroup* m_group;
    QTableWidget* m_pages;
    QLineEdit* m_path;
    QLabel* m_pathLabel;
    QPushButton* m_browse;
    QSpinBox* m_number;
    QLabel* m_numberLabel;
    QCheckBox* m_drafts[3];
    // A page of the subject is still coming (its design being read): the rows are not yet the pages
    // a run of chosen pages counts, and OK waits for it.
    bool m_pagesComing = false;
    // Says so below the rows while OK waits for it.
    QLabel* m_pagesNote;
    QPushButton* m_ok;
};

// The preview of the Printing dialog: shows the snapshot of the last page drawn.
class CImageCtl : public QWidget {
public:
    explicit CImageCtl(QWidget* parent = nullptr);
    const QImage& snapshot() const { return m_snapshot; }
    void setSnapshot(QImage image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_snapshot;
};

class CPrintingDlg : public QDialog, public IPrintProgress {
public:
    explicit CPrintingDlg(QWidget* parent = nullptr);

    void SetProgressText(const QString& text) override;
    void SetWaitingText(const QString& text) override;
    void SetFileName(const QString& path) override;
    void SetProgressPos(int percent) override;
    void ShowPage(CPage& page) override;
    void UpdateNow() override;
    // Escape and the window's close button: the run's only way out is Abort, so they press it;
    // the dialog stays until the run that showed it ends.
    void reject() override;

    // Where a page is drawn inside a preview of that size: a fifteenth in from each side.
    static QRect PreviewInset(const QSize& size);
    // The preview's picture of a page: the button face, the page inset, a raised border. A page
    // that cannot be drawn throws.
    static QImage PreviewPicture(CPage& page, QSize size, const QPalette& palette);

    QPushButton* abortButton() const { return m_abort; }
    CImageCtl* preview() const { return m_preview; }
    QLabel* targetLabel() const;
    QLabel* fileLabel() const;
    QLabel* pageLabel() const;
    QLabel* waitingLabel() const { return m_waiting; }
    QProgressBar* progressBar() const { return m_progress; }

    // The page's name, the file's and the progress bar follow the run at most this often (the
    // last of them within that time after it, the end of the run at once): set for every page,
    // they cost a fifth of a run whose pages take a millisecond each.
    static int s_textIntervalMs;

private:
    void OnAbort();
    void ShowTextsSoon();
    void ShowTexts();
    void showWaiting();

    QString m_pageText, m_fileText;
    QString m_waitingText; // until the next page's text
    // The height the dialog had before it grew to hold a wait's words, and the one it grew to:
    // it goes back once the words go, unless it was resized meanwhile. 0: it did not grow.
    int m_heightBeforeWait = 0;
    int m_heightForWait = 0;
    int m_percent = -1;
    bool m_textsDue = false;
    QElapsedTimer m_sinceTexts;
    QTimer m_textTimer;

    CElidedLabel* m_target;
    CElidedLabel* m_file;
    CElidedLabel* m_page;
    QLabel* m_waiting;
    QProgressBar* m_progress;
    CImageCtl* m_preview;
    QPushButton* m_abort;
};

class CPrintSetupDlg : public QDialog {
public:
    // Targets of the "Print To" radios.
    enum Radio { JobFileRadio = 0, PrinterRadio = 1, BitmapRadio = 2, PdfRadio = 3 };
    struct Entry {
        int kind = 0; // 0 printer, 1 bitmap-dump server
        CPrinterSettings printer;
        ComClassInfo server;
    };

    explicit CPrintSetupDlg(QWidget* parent = nullptr);

    void accept() override;

    // The target the controls name: 1 job file, 0 printer, 3 server, -1 printer radio without a
    // selection, 2 bitmap, 4 PDF.
    int EffectiveTarget() const;
    void UpdateTargetControls();
    void UpdateFileNameControls();

    QRadioButton* radio(Radio which) const { return m_radios[which]; }
    QComboBox* nameCombo() const { return m_name; }
    QPushButton* propertiesButton() const { return m_properties; }
    QPushButton* bitmapSetupButton() const { return m_bitmapSetup; }
    QPushButton* cutterSetupButton() const { return m_cutterSetup; }
    QCheckBox* printToFile() const { return m_toFile; }
    QCheckBox* individualFiles() const { return m_individual; }
    QCheckBox* separatePages() const { return m_separate; }
    QRadioButton* paperRadio(int policy) const { return m_paper[policy]; }
    QCheckBox* customOnly() const { return m_customOnly; }
    QComboBox* alignCombo() const { return m_align; }
    QCheckBox* mirror() const { return m_mirror; }
    QCheckBox* cutMarks() const { return m_cutMarks; }
    QCheckBox* cutter() const { return m_cutter; }
    QCheckBox* fileCopies() const { return m_fileCopies; }
    QLineEdit* prefix() const { return m_prefix; }
    QLineEdit* extension() const { return m_ext; }
    QComboBox* filenameUse() const { return m_use; }
    QLineEdit* profileEdit() const { return m_profile; }
    QPushButton* profileButton() const { return m_profileButton; }
    QLineEdit* pdfFolder() const { return m_pdfFolder; }
    QPushButton* pdfBrowse() const { return m_pdfBrowse; }
    QComboBox* pdfNaming() const { return m_pdfNaming; }
    QLineEdit* pdfPrefix() const { return m_pdfPrefix; }
    QCheckBox* indexLine() const { return m_indexLine; }
    QPushButton* indexLineSetup() const { return m_indexSetup; }
    QLabel* formatLabel() const { return m_format; }
    // What the dialog waits for from the print server, or that the server did not answer; empty
    // once it answered.
    QString serverState() const;
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    void FillNameCombo();
    void ShowPrinters(const QStringList& names);
    void ShowServerState();
    // The chosen entry when it is printer `name`: the list the server sends while a dialog of
    // this one is open is shown anew, its entries in new places.
    Entry* ChosenPrinter(const QString& name);
    void EditPrinterProperties(const QString& name, const QPrinterInfo& info, QPrinter& printer);
    void OnTargetChange();
    void OnProperties();
    void OnColorProfile();
    void ShowProfile();
    bool IsColourManaged() const;
    void showPdfFolder(const QString& path);

    std::vector<Entry> m_entries;
    QRadioButton* m_radios[4];
    QComboBox* m_name;
    QPushButton* m_properties;
    QPushButton* m_bitmapSetup;
    QCheckBox* m_toFile;
    QCheckBox* m_individual;
    QCheckBox* m_separate;
    QRadioButton* m_paper[3];
    QCheckBox* m_customOnly;
    QComboBox* m_align;
    QCheckBox* m_mirror;
    QCheckBox* m_cutMarks;
    QCheckBox* m_cutter;
    QPushButton* m_cutterSetup;
    QLabel* m_format;
    QCheckBox* m_fileCopies;
    QLineEdit* m_prefix;
    QLineEdit* m_ext;
    QComboBox* m_use;
    QLineEdit* m_profile;
    QPushButton* m_profileButton;
    QCheckBox* m_indexLine;
    QPushButton* m_indexSetup;
    QLineEdit* m_pdfFolder;
    QPushButton* m_pdfBrowse;
    QComboBox* m_pdfNaming;
    QLineEdit* m_pdfPrefix;
    QString m_profileKRW;
    QString m_profileBitmap;
    // The print server is asked off the interface thread: the list of printers when the dialog
    // opens, a printer for its properties. Meanwhile and after a silence the line under the Name
    // combo says so.
    CElidedLabel* m_serverState;
    QString m_listState;
    QString m_findState;
};

// The print run's windows in the application: the main window, the dialogs above.
// After OK in Print setup: the main window and everything in it repaint (pages may show on
// another paper), and the printer colour transforms are made again from the new settings.
void RefreshAfterPrintSetup(QWidget* mainWindow);

class QtPrintHost : public IPrintHost {
public:
    explicit QtPrintHost(QWidget* mainWindow) : m_main(mainWindow) {}
    bool IsMainWindowEnabled() override;
    void SetMainWindowEnabled(bool enabled) override;
    bool RunPrintDialog(CTheDocument* document, CVintrel& controller, PrintSelection& selection) override;
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override;
    void RunPrintSetupDialog() override;

private:
    QWidget* m_main;
};
