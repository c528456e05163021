// What each back-end's run through OnFilePrint starts from: the print and index-line settings as
// new, every pack kind included and nothing else, one subject in the job, a temporary folder.
#pragma once

#include "PrintTestSupport.h"

#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "platform/ui/UserPrompt.h"
#include "print/IndexLine.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace printtest {

class BackEndRunTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        resetSettings();
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel::SetSubjectStripInclude(false, false);
        CVintrel::SetFolderHeaderInclude(false, false);
        job->AddSubject(QStringLiteral("1"), QStringLiteral("A"));
        prompt = std::make_unique<ui::ScriptedPrompt>();
    }
    void TearDown() override { resetSettings(); }

    QString out() const { return folder.filePath(QStringLiteral("out")); }
    QStringList files() const { return QDir(out()).entryList(QDir::Files, QDir::Name); }
    // Opens the job in the output order, selects every folder and prints.
    bool runPrint(IPrintPageFactory& pages)
    {
        FileOpenEvent opened;
        vintrel.OnEvent(&document, &opened);
        vintrel.SelectAllFolders();
        return OnFilePrint(&document, vintrel, host, pages);
    }

    QTemporaryDir folder;
    CTheDocument document;
    std::shared_ptr<FakeVintrelJob> job = std::make_shared<FakeVintrelJob>();
    CVintrel vintrel{nullptr, job};
    Host host;
    std::unique_ptr<ui::ScriptedPrompt> prompt;

private:
    static void resetSettings()
    {
        GetPrintSettings() = CPrintSettings();
        GetIndexLineSettings() = IndexLineSettings();
        SetPrintAborted(false);
    }
};

} // namespace printtest
