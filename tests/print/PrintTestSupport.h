// The print run's test doubles: a back-end that records every call, pages made in code by kind,
// a progress dialog and a host that script what the windows would do.
#pragma once

#include "FakeVintrelJob.h"
#include "TestPages.h"

#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace printtest {

// The three file outputs, for a test run once with each, and their names in the test's name.
inline auto fileTargets()
{
    return ::testing::Values(CPrintSettings::ToPdf, CPrintSettings::ToPrintJobFile, CPrintSettings::ToBitmapFiles);
}

inline std::string targetName(const ::testing::TestParamInfo<CPrintSettings::Target>& info)
{
    switch (info.param) {
    case CPrintSettings::ToPdf:
        return "Pdf";
    case CPrintSettings::ToPrintJobFile:
        return "PrintJobFile";
    default:
        return "BitmapFiles";
    }
}

// Limits how large a file this process may write (writes past it fail with EFBIG rather than
// raising SIGXFSZ), and lifts the limit again.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
    void (*m_oldHandler)(int) = nullptr;
};

class RecordingTarget : public CPrintTo {
public:
    using CPrintTo::CPrintTo;

    bool SetSubject(CItemInfoSource&, const QString& subjectId) override { return step(QStringLiteral("Subject:") + subjectId); }
    bool Open() override { return step(QStringLiteral("Open")); }
    bool StartJob(IPrintProgress*) override { return step(QStringLiteral("StartJob")); }
    bool BeginPage(IPrintProgress*, CPage& page, int copies, int index) override
    {
        return step(QStringLiteral("Begin:%1x%2@%3").arg(page.GetTitle()).arg(copies).arg(index));
    }
    bool RenderPage(IPrintProgress*, CPage& page, int, int index) override
    {
        if (onRender)
            onRender(index);
        return step(QStringLiteral("Render:") + page.GetTitle());
    }
    bool EndPage(IPrintProgress*, bool notAborted) override
    {
        return step(notAborted ? QStringLiteral("End") : QStringLiteral("End:aborted"));
    }
    bool EndJob(IPrintProgress*, bool ok) override { return step(QStringLiteral("EndJob:%1").arg(ok)); }
    void PrefetchPage(CPage& page) override { calls << QStringLiteral("Prefetch:") + page.GetTitle(); }
    bool Close(bool ok) override { return step(QStringLiteral("Close:%1").arg(ok)); }

    // The calls that are only page steps, as "title x copies @ index".
    QStringList pages() const { return calls.filter(QStringLiteral("Begin:")).replaceInStrings(QStringLiteral("Begin:"), QString()); }

    QStringList calls;
    QString failAt;                       // the call (prefix) that answers false
    std::function<void(int)> onRender;

private:
    bool step(const QString& call)
    {
        calls << call;
        if (!failAt.isEmpty() && call.startsWith(failAt))
            return SetError(E_ACCESSDENIED, false);
        return true;
    }
};

class PageFactory : public IPrintPageFactory {
public:
    std::unique_ptr<CPage> MakePackItem(const QString& id) override { return make(QStringLiteral("pack:") + id); }
    std::shared_ptr<CPage> MakeComposite(const QString& id) override
    {
        ++compositesBuilt;
        return make(QStringLiteral("comp:") + id);
    }
    std::shared_ptr<CPage> MakeGroup(const QString& id) override { return make(QStringLiteral("group:") + id); }
    std::unique_ptr<CPage> MakeFolderHeader(const QString& folder, const QString&) override
    {
        return make(QStringLiteral("header:") + folder);
    }
    std::unique_ptr<CPage> MakeSubjectStrip(const QString& subject, const QString&) override
    {
        return make(QStringLiteral("strip:") + subject);
    }

    int compositesBuilt = 0;
    std::function<void(testpages::TestPage&)> configure;

private:
    std::unique_ptr<testpages::TestPage> make(const QString& title)
    {
        auto page = std::make_unique<testpages::TestPage>(nullptr, title);
        if (configure)
            configure(*page);
        return page;
    }
};

class Progress : public IPrintProgress {
public:
    void SetProgressText(const QString& text) override { texts << text; }
    void SetFileName(const QString& path) override { files << path; }
    void SetProgressPos(int percent) override { positions << percent; }
    void ShowPage(CPage&) override { ++shown; }
    void UpdateNow() override {}
    QStringList texts, files;
    QList<int> positions;
    int shown = 0;
};

class Host : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return mainEnabled; }
    void SetMainWindowEnabled(bool enabled) override
    {
        mainEnabled = enabled;
        enableCalls << enabled;
    }
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection& out) override
    {
        ++dialogs;
        out = selection;
        return dialogOk;
    }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override
    {
        if (!withProgress)
            return nullptr;
        // The run ends its dialog before it returns, as the window's own is closed; what the
        // dialog was told is kept here for the test to read after the run.
        lastProgress = std::make_shared<Progress>();
        ++progressDialogs;
        return std::make_unique<Dialog>(lastProgress);
    }
    void RunPrintSetupDialog() override {}

    bool mainEnabled = true;
    QList<bool> enableCalls;
    bool dialogOk = true;
    bool withProgress = true; // false: a run that shows no progress
    PrintSelection selection;
    int dialogs = 0;
    int progressDialogs = 0;
    std::shared_ptr<Progress> lastProgress; // what the last run's dialog was told

private:
    class Dialog : public IPrintProgress {
    public:
        explicit Dialog(std::shared_ptr<Progress> record) : m_record(std::move(record)) {}
        void SetProgressText(const QString& text) override { m_record->SetProgressText(text); }
        void SetFileName(const QString& path) override { m_record->SetFileName(path); }
        void SetProgressPos(int percent) override { m_record->SetProgressPos(percent); }
        void ShowPage(CPage& page) override { m_record->ShowPage(page); }
        void UpdateNow() override { m_record->UpdateNow(); }

    private:
        std::shared_ptr<Progress> m_record;
    };
};

} // namespace printtest
