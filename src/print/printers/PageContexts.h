// The page contexts of the printer back-ends: each owns the QPrinter of the chosen CUPS queue and
// sets its page layout for every page by one of three paper policies ("PickBestSize"): keep the
// queue's paper and turn it to the page (0), pick the best defined paper (1), cut a custom size (2).
#pragma once

#include "print/PrinterSettings.h"
#include "print/printers/PaperPolicies.h"
#include "print/printers/PrintServer.h"

#include <QByteArray>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>

#include <memory>
#include <vector>

class IPrintProgress;

// Who holds a job of the queue's that names no hold of its own. A hold the run sends replaces
// the queue's default, so the run holds a job for itself only where nothing else would.
struct QueueHold {
    enum Holder {
        Run,   // none (or the server did not say): the run holds the job and lets it go once answered
        Queue, // the queue's job-hold-until-default: the run sends no hold and lets nothing go
        User,  // the user's lpoptions for the queue, which only a client sends: `until` is sent
    };
    Holder holder = Run;
    QByteArray until;
};

// Asks the printer's server, on a call's own thread, the queue's default hold and the user's
// lpoptions for it.
QueueHold AskQueueHold(ServerCallControl& control, const QString& printer);

// A printer as its print server describes it, looked up off the interface thread: the server's
// answer, the queue and a printer made for it (both null when the server does not know it).
struct PrinterLookup {
    QString name;
    ServerAnswer answer = ServerAnswer::Silent;
    QPrinterInfo info;
    std::unique_ptr<QPrinter> printer;
    QStringList queues; // the server's queues, asked in the same call when the printer is not among them
    QueueHold hold;
};

// A printer asked of the server, on a call's own thread: the queue's description and a printer
// made for it; where the server has no queue of that name, the queues it has, for the box that
// says so (the window never asks the server itself).
struct FoundPrinter {
    QPrinterInfo info;
    std::unique_ptr<QPrinter> printer;
    QStringList queues;
};
void FindPrinter(const QString& name, FoundPrinter& found);
// What is said while the server looks the printer up.
QString FindingPrinterText(const QString& name);

// Looks the printer up, the progress naming the server meanwhile. The lookup is kept for the
// run's next TakePrinterLookup of that printer, so that choosing the back-end and opening the
// printer ask the server once.
std::shared_ptr<PrinterLookup> LookUpPrinter(const QString& name, IPrintProgress* progress);
// The kept lookup of the printer, or a new one.
std::shared_ptr<PrinterLookup> TakePrinterLookup(const QString& name, IPrintProgress* progress);
// The run's failure for a print server silent past the bound.
QString ServerSilentText(const QString& printer);

class CPgContext {
public:
    virtual ~CPgContext();

    // Makes the printer for the print settings' record: "Cannot open printer" and false when the
    // queue is not there; false with lookupFailure() when its server did not answer, and false
    // when Abort ended the wait.
    virtual bool CreateDC();
    // Where the lookup says it waits for the print server.
    void SetProgress(IPrintProgress* progress) { m_progress = progress; }
    const QString& lookupFailure() const { return m_lookupFailure; }
    // Who holds the printer's jobs, as asked with the printer.
    const QueueHold& queueHold() const { return m_queueHold; }
    virtual bool ChoosePaper(float width, float height, int direction);
    // The layout for a page of width × height inches, set on the printer; false when none.
    virtual bool ResetDC(float width, float height, int copies, bool indexLine, int direction) = 0;

    QPrinter& printer() { return *m_printer; }
    const QPrinterInfo& info() const { return m_info; }
    float rotation() const { return m_rotation; }
    // The papers of the queue, custom media numbered from 256.
    static std::vector<PaperRecord> QueuePapers(const QPrinterInfo& info, std::vector<QPageSize>* sizes = nullptr);

protected:
    void SetLayout(const QPageSize& size, QPageLayout::Orientation orientation, int copies);

    CPrinterSettings m_record;
    QPrinterInfo m_info;
    std::unique_ptr<QPrinter> m_printer;
    float m_rotation = 0.0f;
    IPrintProgress* m_progress = nullptr;
    QString m_lookupFailure;
    QueueHold m_queueHold;
};

class CDefaultPgContext : public CPgContext {
public:
    bool ResetDC(float width, float height, int copies, bool indexLine, int direction) override;
};

class CPaperPickerPgContext : public CPgContext {
public:
    bool CreateDC() override;
    bool ResetDC(float width, float height, int copies, bool indexLine, int direction) override;

private:
    std::vector<PaperRecord> m_papers;
    std::vector<QPageSize> m_sizes;
};

class CCustomSizerPgContext : public CPgContext {
public:
    bool ResetDC(float width, float height, int copies, bool indexLine, int direction) override;
};

// The context for "PickBestSize".
std::unique_ptr<CPgContext> CreatePageContext(int pickBestSize);

// The index-line strip of the "Index Line" settings.
IndexLineStrip CurrentIndexLineStrip(bool on);

// The device settings record on a printer and back.
void ApplyDeviceMode(QPrinter& printer, const QPrinterInfo& info, const PrinterDeviceMode& mode);
PrinterDeviceMode ReadDeviceMode(const QPrinter& printer);
