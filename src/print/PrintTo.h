// CPrintTo: the output back-end as the print run drives it (open, start the job, per page begin,
// render and end, end the job, close), with the first failure of a run kept for one report; the
// three driver steps, the factory and the services the back-ends share (file names, message pump),
// and the bitmap device of the bitmap-producing back-ends.
#pragma once

#include "platform/com/HResult.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class CCutter;
class CPage;
class CTheDocument;
class CItemInfoSource;
class IPrintProgress;

class CPrintTo {
public:
    explicit CPrintTo(CTheDocument* document);
    virtual ~CPrintTo();
    CPrintTo(const CPrintTo&) = delete;
    CPrintTo& operator=(const CPrintTo&) = delete;

    // `subjectId` names the subject the source is made for (empty: the job-level entries).
    virtual bool SetSubject(CItemInfoSource& source, const QString& subjectId);
    virtual bool Open();
    virtual bool StartJob(IPrintProgress* job);
    virtual bool BeginPage(IPrintProgress* job, CPage& page, int copies, int index);
    virtual bool RenderPage(IPrintProgress* job, CPage& page, int copies, int index) = 0;
    virtual bool EndPage(IPrintProgress* job, bool notAborted);
    virtual bool EndJob(IPrintProgress* job, bool ok);
    virtual bool Close(bool ok);
    virtual float GetCutterHeaderWidth();
    // The cutter of this run once opened, with "PrintCutter" on; null for none.
    virtual CCutter* GetCutter();
    // Starts what the page's coming print can do ahead (a class photo's drafts decoded for this
    // output's pixels) while the run prints the page before it; nothing by default.
    virtual void PrefetchPage(CPage& page) { (void)page; }

    // Records the first failure only; always false, so that a back-end can return it.
    bool SetError(HRESULT code, bool reported);
    // The same with the back-end's own words for it (what could not be written, and why), which
    // the box shows after "Print Error: ".
    bool SetError(HRESULT code, const QString& message);
    // The same for a failure thrown into the run: its code, the program's own message when it
    // has one (it names what failed), and a failure the user has answered a box for already
    // as reported. Inside a catch block: SetFailure(std::current_exception()).
    bool SetFailure(std::exception_ptr failure);
    bool HasFailed() const { return m_failed; }
    HRESULT GetErrorCode() const { return m_errorCode; }
    bool IsReported() const { return m_reported; }

    // BeginPage, RenderPage, the progress bar and EndPage for one page of the run.
    bool PrintPage(CPage& page, int copies, int index);
    // The box "Print Error: <system text>" (or the failure's own message) unless the failure was
    // reported already.
    void ReportError();

    QString GetPageName(CPage& page, int copies, int index, int section) const;
    QString GetFileName(CPage& page, int copies, int index, int section) const;
    QString GetFilePath(CPage& page, int copies, int index, int section) const;
    static void PumpMessages();
    // Keeps the windows answering until `ready` answers true (asked every few milliseconds, and
    // at once after a WakePump) or the run is aborted; false when it was aborted.
    static bool PumpUntil(const std::function<bool()>& ready);
    // The same until `ready` alone answers true, the run aborted or not (a wait that bounds
    // itself); what `ready` last answered.
    static bool PumpUntilEvenIfAborted(const std::function<bool()>& ready);
    // Has the PumpUntil waiting on the interface thread, if any, ask its `ready` now rather than
    // at its next poll; from any thread.
    static void WakePump();

    CTheDocument* GetDocument() const { return m_document; }
    IPrintProgress* GetProgress() const { return m_progress; }
    void SetProgress(IPrintProgress* progress) { m_progress = progress; }
    int GetPageTotal() const { return m_pageTotal; }
    int GetPagesDone() const { return m_pagesDone; }
    void ResetPageCount(int total)
    {
        m_pagesDone = 0;
        m_pageTotal = total;
    }

    // The text of a failure as the box shows it, after the code mapping of the report.
    static QString ErrorText(HRESULT code);

protected:
    // Before anything of the run is made: false, with the failure recorded in words, where the
    // output folder's name is not the name the folder has on disk (see FolderNameIsKept): the
    // run would make a twin of the folder beside it and write there.
    bool CheckOutputFolder(const QString& folder);

    QString m_text;

private:
    CTheDocument* m_document;
    IPrintProgress* m_progress = nullptr;
    bool m_failed = false;
    bool m_reported = false;
    HRESULT m_errorCode = 0;
    QString m_errorMessage;
    int m_pageTotal = 0;
    int m_pagesDone = 0;
};

// The bitmap the bitmap back-ends draw a page into: 24-bit, white, with its resolution.
class CBitmapDC {
public:
    bool Create(int dpiX, int dpiY, int width, int height);
    QImage& image() { return m_image; }
    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }
    // Hands the pixels over; the DC then holds no bitmap.
    QImage Release();

private:
    QImage m_image;
    int m_dpiX = 0;
    int m_dpiY = 0;
};

// The driver steps of a run.
bool RunPrintJob(CPrintTo& target, IPrintProgress* job, int total);
bool FinishPrintJob(CPrintTo& target, bool ok);

// The process-wide abort flag (set by the progress dialog's Abort) and whether a run is under
// way (idle work and watchers that change the job wait while it is).
bool IsPrintAborted();
void SetPrintAborted(bool aborted);
bool IsPrintRunActive();
void SetPrintRunActive(bool active);

// The back-end kinds the factory chooses from the print settings.
enum class PrintTargetKind {
    PrintJobFile,
    BitmapFiles,
    BmpDump,
    Pdf,
    PrinterIndividual,       // a document per page
    PrinterIndividualToFile, // a file per page
    PrinterOne,              // one document
    PrinterOneToFile,        // one print file
};
using PrintTargetMaker = std::function<std::unique_ptr<CPrintTo>(CTheDocument* document)>;
// Back-end libraries register their makers at start; a kind without one cannot be made.
void RegisterPrintTarget(PrintTargetKind kind, PrintTargetMaker maker);
// Whether the printer's driver is one of the system's own: its make and model holds "(Z)". It
// asks the print server, the progress saying so.
using DriverProbe = std::function<bool(const QString& printerName, IPrintProgress* progress)>;
void SetDriverProbe(DriverProbe probe);
PrintTargetKind ChoosePrintTarget(IPrintProgress* progress = nullptr);
// Whether ChoosePrintTarget asks the driver probe (a printer is the target).
bool ChoosingPrintTargetAsksServer();
// The back-end for the print settings, or null when it cannot be made.
std::unique_ptr<CPrintTo> CreatePrintTarget(CTheDocument* document, IPrintProgress* progress = nullptr);
