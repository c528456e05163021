// The printer back-ends over Qt Print Support and CUPS: one print job for the whole run (or one
// PDF file the user names), or one job (or PDF file) per page. Each document is drawn into a PDF of
// our own and handed to the CUPS queue only when it is complete, so an aborted or failed document
// leaves no job behind. CUPS gives a job one paper, so the one-job back-end starts a new job where
// the paper changes.
#pragma once

#include "print/PrintTo.h"
#include "print/printers/PageContexts.h"

#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <vector>

struct CutRecord;

class CPrintToPrinter : public CPrintTo {
public:
    CPrintToPrinter(CTheDocument* document, bool toFile);
    ~CPrintToPrinter() override;

    bool Open() override;
    bool Close(bool ok) override;

    CPgContext* context() const { return m_context.get(); }

protected:
    // Sets the page's paper on the printer; false when the page cannot be measured.
    bool PreparePaper(CPage& page, int copies);
    // Sets the paper of one cut piece (no index line beside a piece).
    bool PreparePiecePaper(const CutRecord& record, int copies, int direction);
    // The page's cut pieces when cut marks are on and the page has some, with the cut direction
    // for the paper choice (0 one piece, 1 across, 2 down); false to print the page whole.
    bool CutPieces(CPage& page, std::vector<CutRecord>& records, int& direction);
    // Draws the page, or the piece of it under `piece`, on the printer's current page; false
    // (recorded) when drawing failed.
    bool DrawPage(CPage& page, const CutRecord* piece);
    // The result of a page: drawn, the printer working and no abort.
    bool PageResult(bool drawn);
    // Starts a document on the printer's current layout: into `file` when printing to a file,
    // else into a spool file of our own.
    bool BeginDocument(const QString& name, const QString& file);
    // Ends the document: complete and ok, it goes to the queue (`copies` of it); else it is
    // thrown away, file and all.
    bool EndDocument(bool ok, int copies);
    bool DocumentOpen() const { return m_painter.isActive(); }

    std::unique_ptr<CPgContext> m_context;
    QPainter m_painter;
    bool m_toFile;
    QTemporaryDir m_spool;
    QString m_documentFile;
    QString m_documentTitle;
    QPageLayout m_documentLayout;
    int m_documents = 0;
    int m_jobsSubmitted = 0;

public:
    int jobsSubmitted() const { return m_jobsSubmitted; }
};

// The CUPS "media" of a page as drawn: the queue's own size of that extent when it has one (either
// way round), else a custom size in inches.
QString MediaForLayout(const QPageLayout& layout, const QPrinterInfo& info);

class CPrintToPrinterIndividual : public CPrintToPrinter {
public:
    using CPrintToPrinter::CPrintToPrinter;

    bool RenderPage(IPrintProgress* job, CPage& page, int copies, int index) override;
    bool EndPage(IPrintProgress* job, bool notAborted) override;
    bool EndJob(IPrintProgress* job, bool ok) override;

    const QString& currentFile() const { return m_fileName; }

private:
    // One document of the page or of one of its pieces (piece -1: the whole page).
    bool PrintDocument(IPrintProgress* job, CPage& page, int copies, int index, int piece, const CutRecord* record);

    QString m_fileName;
};

class CPrintToPrinterOne : public CPrintToPrinter {
public:
    using CPrintToPrinter::CPrintToPrinter;

    bool StartJob(IPrintProgress* job) override;
    bool RenderPage(IPrintProgress* job, CPage& page, int copies, int index) override;
    bool EndJob(IPrintProgress* job, bool ok) override;

private:
    // The page (or the piece) on the current paper, once per copy, inside the open document.
    bool PrintCopies(CPage& page, int copies, const CutRecord* record);

    QString m_documentName;
    QString m_file;
};

// The print file the user last chose (kept for the session).
QString& LastPrintFileName();

// Registers the printer back-ends with the factory, and the driver probe ("(Z)" in the queue's
// make and model).
void RegisterPrinterBackEnds();
