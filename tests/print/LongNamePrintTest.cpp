// A subject whose names run to thousands of characters (a roster with an unclosed quote) prints
// within a few times the memory of one with an ordinary name: its pack page's name, its group
// page's names table and its class composite's caption show what their frames can, not the text.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "joblists/ItemsList.h"
#include "print/JobPageFactory.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintToPdf.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include "PageFaultCount.h"
#include "PrintTestSupport.h"
#include "pdf/PdfTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A line of /proc/self/status, in kB (0 when it is not there).
std::size_t statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ':';
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoul(line.substr(prefix.size()));
    }
    return 0;
}

// Sets the process's peak resident size back to what it holds now; false where the kernel
// cannot.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

class LongNamePrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        samplejob::Recipe recipe;
        recipe.folders = {QStringLiteral("Class 1A")};
        recipe.subjectsPerFolder = 3;
        recipe.classPages = true;
        recipe.jobName = QStringLiteral("Long names");
        QString error;
        ASSERT_TRUE(samplejob::openSampleJob(dir.filePath(QStringLiteral("job")), recipe, &written, doc, &error))
            << error.toStdString();
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        DesignCollection::instance().Clear();
    }

    // The first subject's first name, last name and label.
    void nameFirstSubject(const QString& name)
    {
        const QString id = written.contents.subjects.front().id;
        const auto item = doc.Items().Edit(id);
        item->label = name;
        item->values.SetValue(QStringLiteral("FN"), name);
        item->values.SetValue(QStringLiteral("LN"), name);
    }

    // The job printed to one PDF file in `folder`; its path, empty when the run failed.
    QString printToPdf(const QString& folder)
    {
        CPrintSettings& settings = GetPrintSettings();
        settings.target = CPrintSettings::ToPdf;
        settings.SetOutputFolder(folder);
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory pages(&doc);
        RegisterPdfBackEnd();
        printtest::Host host;
        const bool printed = OnFilePrint(&doc, vintrel, host, pages);
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        return printed && files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
    }

    // The peak resident memory of a print of the job, in kB, and the size of its file.
    struct Printed {
        std::size_t peakKb = 0;
        qint64 bytes = 0;
    };
    Printed measuredPrint(const QString& folder)
    {
        Printed printed;
        if (!resetPeakResident())
            return printed;
        const QString pdf = printToPdf(dir.filePath(folder));
        EXPECT_FALSE(pdf.isEmpty());
        printed.peakKb = statusKb("VmHWM");
        printed.bytes = QFileInfo(pdf).size();
        EXPECT_TRUE(pdftest::qpdfClean(pdf));
        return printed;
    }

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
};

} // namespace

TEST_F(LongNamePrint, ASubjectWithAnOverlongNamePrintsWithinAFewTimesTheMemoryOfAnOrdinaryOne)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks apart: the resident size shows its quarantine";
    if (!resetPeakResident())
        GTEST_SKIP() << "this kernel cannot set the peak resident size back";
    // The first run loads the fonts, the colour profiles and the threads every run after uses.
    ASSERT_FALSE(printToPdf(dir.filePath(QStringLiteral("warm"))).isEmpty());
    const Printed ordinary = measuredPrint(QStringLiteral("ordinary"));
    nameFirstSubject(QString(QStringLiteral("Annabel Lee-Oberhauser ")).repeated(3000).left(65'536));
    const Printed overlong = measuredPrint(QStringLiteral("overlong"));
    std::fprintf(stderr, "peak resident: ordinary %zu MB, overlong %zu MB; files %lld KB, %lld KB\n",
                 ordinary.peakKb >> 10, overlong.peakKb >> 10, ordinary.bytes >> 10, overlong.bytes >> 10);
    ASSERT_GT(ordinary.peakKb, 0u);
    EXPECT_LE(overlong.peakKb, 4 * ordinary.peakKb);
}
