// The sample class job printed to a PDF file as Print in the main window prints it: every queue
// entry, group page and class composite of the job, through the job's own page factory.
#include "SampleJob.h"

#include "details/ImageCaches.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "print/JobPageFactory.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintToPdf.h"
#include "platform/ui/UserPrompt.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include "PrintTestSupport.h"
#include "pdf/PdfTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SampleJobPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GetOptions() = COptions();
        GetPrintSettings() = CPrintSettings();
        QString error;
        ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("job")), samplejob::Recipe::classSample(),
                                              &written, &error))
            << error.toStdString();
        DesignCollection& designs = DesignCollection::instance();
        designs.SetSearchPathMode(1);
        designs.SetSearchPaths({written.designFolder});
        designs.Rescan(true);
        ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        DesignCollection::instance().Clear();
    }

    // The whole job printed to one PDF file in `folder`; its path, empty when the run failed.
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

    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
};

} // namespace

TEST_F(SampleJobPdf, TheClassCompositesNameEverySubjectInFull)
{
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdftest::qpdfClean(pdf));
    const pdftest::Process text = pdftest::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QString extracted = QString::fromUtf8(text.out);
    for (const samplejob::Subject& subject : written.contents.subjects) {
        const QString name = subject.first + QLatin1Char(' ') + subject.last;
        EXPECT_TRUE(extracted.contains(name)) << name.toStdString();
    }
}

// Every page of the run, rendered by poppler, shows as the reference rendering checked in beside
// the tests (one PNG per page at a low resolution): a faster run must not change what is printed.
// BRACKMOOR_WRITE_GOLDEN=1 writes the references anew after a deliberate change to what prints
// (tools/make-sample-job-pdf-references.sh); look at them before keeping them.
TEST_F(SampleJobPdf, EveryPageShowsAsItsReference)
{
    constexpr int kDpi = 24;
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    const QString pages = dir.filePath(QStringLiteral("pages"));
    ASSERT_TRUE(QDir().mkpath(pages));
    const pdftest::Process r = pdftest::run(QStringLiteral("pdftoppm"),
                                            {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-png"), pdf,
                                             pages + QStringLiteral("/page")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList shown = QDir(pages).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    const QDir references(QStringLiteral(BRACKMOOR_TEST_DATA "/print/sample-job-pdf"));
    if (qEnvironmentVariableIsSet("BRACKMOOR_WRITE_GOLDEN")) {
        ASSERT_TRUE(references.mkpath(QStringLiteral(".")));
        for (const QString& old : references.entryList({QStringLiteral("page-*.png")}, QDir::Files))
            QFile::remove(references.filePath(old));
        for (const QString& name : shown)
            ASSERT_TRUE(QImage(QDir(pages).filePath(name)).convertToFormat(QImage::Format_RGB888).save(references.filePath(name)));
        return;
    }
    EXPECT_EQ(shown, references.entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name));
    for (const QString& name : shown) {
        SCOPED_TRACE(name.toStdString());
        const QImage page = QImage(QDir(pages).filePath(name)).convertToFormat(QImage::Format_RGB32);
        const QImage reference = QImage(references.filePath(name)).convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(pdftest::showsAlike(page, reference));
    }
}

// A run reads and decodes each of the job's pictures once, however many pages show it (its pack
// page, its class composite, its group page); with a budget of a few pictures the run keeps no
// more than that at any time and still prints every page.
TEST_F(SampleJobPdf, EachPictureIsDecodedOncePerRunWithinTheBudget)
{
    const int pictures = int(QDir(dir.filePath(QStringLiteral("job"))).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
    ASSERT_GT(pictures, 30);
    const QString pdf = printToPdf(dir.filePath(QStringLiteral("pdf")));
    ASSERT_FALSE(pdf.isEmpty());
    const PrintPictureCache& cache = GetPrintPictureCache();
    EXPECT_EQ(cache.GetLoads(), std::size_t(pictures));
    EXPECT_FALSE(cache.IsActive());
    EXPECT_EQ(cache.GetCount(), 0u);
    const std::size_t all = cache.GetPeakBytes();
    ASSERT_GT(all, 0u);

    GetPrintSettings().pictureBudget = all / 8;
    const QString small = printToPdf(dir.filePath(QStringLiteral("small")));
    ASSERT_FALSE(small.isEmpty());
    EXPECT_GT(cache.GetLoads(), std::size_t(pictures)); // some were read again
    EXPECT_LE(cache.GetPeakBytes(), all / 8);
    EXPECT_EQ(pdftest::pdfInfo(small).pages, pdftest::pdfInfo(pdf).pages);
}
