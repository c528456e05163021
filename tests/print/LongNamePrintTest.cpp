// A subject whose names run to thousands or millions of characters (a roster with an unclosed
// quote) prints within a few times the memory of one with an ordinary name: its pack page's name,
// its group page's names table and its class composite's caption show what their frames can, not
// the text; and once the print is over, nothing of it is held beyond the job's own names.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/text/Text.h"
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

#include <malloc.h>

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

// The resident size with what the allocator holds free handed back: what is still in use.
std::size_t residentInUseKb()
{
    malloc_trim(0);
    return statusKb("VmRSS");
}

TEST_F(LongNamePrint, ASubjectWithAnOverlongNamePrintsWithinAFewTimesTheMemoryOfAnOrdinaryOne)
{
    if (pagefaults::kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks apart: the resident size shows its quarantine";
    if (!resetPeakResident())
        GTEST_SKIP() << "this kernel cannot set the peak resident size back";
    // The first run loads the fonts, the colour profiles and the threads every run after uses.
    ASSERT_FALSE(printToPdf(dir.filePath(QStringLiteral("warm"))).isEmpty());
    const Printed ordinary = measuredPrint(QStringLiteral("ordinary"));
    ASSERT_GT(ordinary.peakKb, 0u);
    for (const int length : {65'536, 1'048'576, 4'194'304}) {
        SCOPED_TRACE(length);
        nameFirstSubject(QString(QStringLiteral("Annabel Lee-Oberhauser ")).repeated(length / 23 + 1).left(length));
        // The job's own names (the label, "FN" and "LN") are held as long as the job is open.
        const std::size_t named = residentInUseKb();
        const Printed overlong = measuredPrint(QStringLiteral("overlong %1").arg(length));
        const std::size_t held = residentInUseKb();
        std::fprintf(stderr, "%d characters: peak resident %zu MB (ordinary %zu MB), held after the print %zu MB (%zu MB before it); files %lld KB, %lld KB\n",
                     length, overlong.peakKb >> 10, ordinary.peakKb >> 10, held >> 10, named >> 10,
                     ordinary.bytes >> 10, overlong.bytes >> 10);
        // Past the frames' reach the texts, tables and layouts take no more; what still grows
        // with the name is the job's own copies and each page's title (the Printing dialog's
        // line), built whole for the page and let go of with it.
        EXPECT_LE(overlong.peakKb, (length <= 65'536 ? 4 : 5) * ordinary.peakKb);
        EXPECT_LE(held, named + ordinary.peakKb / 2) << "the print's texts are let go of";
    }
}

// Counted, not measured, in either build: once a print is over, the layouts and text outlines
// kept for texts drawn again hold no more than is kept between prints, whatever an overlong name
// took during it, and what an ordinary print kept stays for the next one, which lays out and
// outlines none of its texts again.
TEST_F(LongNamePrint, APrintKeepsOnlyWhatFitsBetweenPrintsOfItsLayoutsAndOutlines)
{
    vekImage::forgetTextLayouts();
    vekImage::clearTextOutlineCache();
    ASSERT_FALSE(printToPdf(dir.filePath(QStringLiteral("first"))).isEmpty());
    const vekImage::KeptTextLayouts layouts = vekImage::keptTextLayouts();
    const vekImage::TextOutlineCacheCounts outlines = vekImage::textOutlineCacheCounts();
    EXPECT_GT(layouts.count, 0u);
    EXPECT_GT(outlines.keptBytes, 0u);
    ASSERT_FALSE(printToPdf(dir.filePath(QStringLiteral("second"))).isEmpty());
    EXPECT_EQ(vekImage::keptTextLayouts().made, layouts.made) << "the second print laid texts out again";
    EXPECT_EQ(vekImage::textOutlineCacheCounts().outlined, outlines.outlined) << "the second print outlined texts again";
    EXPECT_GT(vekImage::textOutlineCacheCounts().drawnFromCache, outlines.drawnFromCache);

    nameFirstSubject(QString(QStringLiteral("Annabel Lee-Oberhauser ")).repeated(3000));
    ASSERT_FALSE(printToPdf(dir.filePath(QStringLiteral("overlong"))).isEmpty());
    EXPECT_LE(vekImage::keptTextLayouts().bytes, vekImage::kTextLayoutBytesBetweenPrints);
    EXPECT_LE(vekImage::textOutlineCacheCounts().keptBytes, vekImage::kTextOutlineBytesBetweenPrints);
}
