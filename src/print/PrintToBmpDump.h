// CPrintToBmpDump: the back-end that hands each page (or each cut piece of a page) to a
// bitmap-dump server. The server names the file and chooses its format; we render, write the
// file and tell the server it is done, and with the cutter on each print gets its code and its
// line in the batch's cut file.
#pragma once

#include "print/BmpDumpServer.h"
#include "print/PrintTo.h"

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>

class CCutter;

class CPrintToBmpDump : public CPrintTo {
public:
    explicit CPrintToBmpDump(CTheDocument* document);
    ~CPrintToBmpDump() override;

    bool SetSubject(CItemInfoSource& source, const QString& subjectId) override;
    bool Open() override;
    bool RenderPage(IPrintProgress* job, CPage& page, int copies, int sequence) override;
    bool Close(bool ok) override;
    float GetCutterHeaderWidth() override;
    CCutter* GetCutter() override;

    // The cutter of this run; null with "PrintCutter" off or before Open.
    CCutter* Cutter() const { return m_cutter.get(); }

private:
    struct Output;
    // Records the failure of a server call and shows the server's text, once for the run.
    bool ServerFailed(HRESULT hr);
    bool Transfer(CPage& page, const Output& output);

    com::UnknownPtr m_object;
    std::shared_ptr<IBmpDumpServer> m_server;
    std::shared_ptr<IBmpDumpFitter> m_fitter;
    std::shared_ptr<IBmpDumpFitter2> m_fitter2;
    BmpDumpOutputParameters m_parameters;
    BmpDumpPaper m_paper;
    com::Variant m_format;
    BmpDumpQuality m_quality;
    std::unique_ptr<CCutter> m_cutter;
};

// Registers the bitmap-dump back-end in the back-end factory.
void RegisterBmpDumpBackEnd();
