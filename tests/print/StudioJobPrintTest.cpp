// A studio's class printed to a PDF file as Print in the main window prints it: a class composite
// per subject shows the whole class, so a run meets every photo of the class on every one of them.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "details/ImageCaches.h"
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A class larger than the pictures that fit the budget decoded: each composite holds all of
// them. The run reads each photo once all the same, since a photo whose JPEG goes into the file
// as it is waits undecoded and holds its file's bytes only.
TEST(StudioJobPdf, AClassCompositeLargerThanTheDecodedBudgetReadsEachPhotoOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GetOptions() = COptions();
    GetPrintSettings() = CPrintSettings();
    ui::ScriptedPrompt prompt;
    samplejob::Recipe recipe = samplejob::Recipe::studio(12, 12);
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("job")), recipe, &written, &error)) << error.toStdString();
    DesignCollection& designs = DesignCollection::instance();
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({written.designFolder});
    designs.Rescan(true);
    CTheDocument doc;
    ASSERT_TRUE(doc.OpenJobFile(written.jobPath, false));

    // Room for four of the class's photos decoded.
    const int wide = int(samplejob::kHoleWidth * recipe.portraitDpi), high = int(samplejob::kHoleHeight * recipe.portraitDpi);
    const std::size_t decoded = std::size_t(wide) * std::size_t(high) * 4;
    CPrintSettings& settings = GetPrintSettings();
    settings.pictureBudget = 4 * decoded;
    settings.target = CPrintSettings::ToPdf;
    const QString out = dir.filePath(QStringLiteral("pdf"));
    settings.SetOutputFolder(out);
    CVintrel::SetPackageInclude(false, true, false);
    {
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory pages(&doc);
        RegisterPdfBackEnd();
        printtest::Host host;
        ASSERT_TRUE(OnFilePrint(&doc, vintrel, host, pages));
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
    }
    CVintrel::SetPackageInclude(true, true, true);
    const QStringList files = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(pdftest::pdfInfo(QDir(out).filePath(files[0])).pages, 12);

    const PrintPictureCache& pictures = GetPrintPictureCache();
    EXPECT_EQ(pictures.GetLoads(), 12u) << "each of the class's photos read once for its 12 composites";
    EXPECT_LE(pictures.GetPeakBytes(), pictures.GetBudget());
    GetPrintSettings() = CPrintSettings();
    DesignCollection::instance().Clear();
}

} // namespace
