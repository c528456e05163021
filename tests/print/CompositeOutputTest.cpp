// A class composite printed for its subjects as the program prints it: the output-order controller
// made over the job document as the main window makes it, the job's own page factory, a real
// composite page with its page and block designs. Each member subject gets the composite's page,
// one variant each where the page has one per subject.
#include "PrintTestSupport.h"
#include "printers/PrivateCups.h"
#include "../pages/DesignFixtures.h"
#include "../pages/JobImagesFixture.h"

#include "document/DocumentEvents.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Placeholders.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/ObjectLinks.h"
#include "joblists/MatchTable.h"
#include "print/JobPageFactory.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "print/printers/PrinterBackEnds.h"
#include "pdf/PdfTestSupport.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vekImage;
using pagestest::DesignScope;
using pagestest::MemoryDesign;

namespace {

CompositePtr ClassPageDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0));
    design->Add(com::Variant(), QStringLiteral("block"), TVekFrame(VekUnitInch, 5.0, 4.0, 8.0, 6.4), {},
                std::make_shared<BlockArea>());
    return design;
}

CompositePtr ClassBlockDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
    design->Add(com::Variant(), QStringLiteral("picture"), TVekFrame(VekUnitInch, 0.5, 0.5, 1.0, 1.0), {},
                std::make_shared<LabeledImage>());
    return design;
}

// Records the variant each page printed with.
class VariantTarget : public printtest::RecordingTarget {
public:
    using RecordingTarget::RecordingTarget;
    bool RenderPage(IPrintProgress* progress, CPage& page, int copies, int index) override
    {
        variants.push_back(page.GetVariant());
        return RecordingTarget::RenderPage(progress, page, copies, index);
    }
    std::vector<std::int32_t> variants;
};

// Three subjects of one class, each with a picture, and the class's composite "C".
class CompositeOutput : public pagestest::JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        GetPrintSettings() = CPrintSettings();
        CVintrel::SetPackageInclude(true, true, true);
        FolderRecord folder;
        folder.id = CObjectID("F1");
        folder.name = QStringLiteral("Class 5A");
        doc.Folders().Add(folder);
        for (const char* id : {"1", "2", "3"}) {
            ItemRecord item;
            item.id = CObjectID(id);
            item.label = QStringLiteral("S") + QString::fromLatin1(id);
            doc.Items().Add(item);
            doc.SubjectsHome().Link(QString::fromLatin1(id), QStringLiteral("F1"));
            doc.FolderSubjects().Link(QStringLiteral("F1"), QString::fromLatin1(id));
        }
        CComposite record;
        record.name = QStringLiteral("Class 5A photo");
        record.items.lists[0] = CObjectIDList{QStringLiteral("F1")};
        record.designs.designKey = CObjectID(QStringLiteral("page"));
        record.designs.key3 = CObjectID(QStringLiteral("block"));
        record.designs.key4 = CObjectID(QStringLiteral("block"));
        doc.GetCompositesList().Put(QStringLiteral("C"), record);
    }
    void TearDown() override
    {
        GetPrintSettings() = CPrintSettings();
        JobImagesFixture::TearDown();
    }

    void registerDesigns(bool perSubject)
    {
        pageScope.emplace(GetCompositePageDesigns(), QStringLiteral("page"),
                          std::make_shared<MemoryDesign>(ClassPageDesign(), perSubject, true));
        blockScope.emplace(GetCompositeBlockDesigns(), QStringLiteral("block"),
                           std::make_shared<MemoryDesign>(ClassBlockDesign(), false, true));
    }

    std::optional<DesignScope> pageScope;
    std::optional<DesignScope> blockScope;
};

} // namespace

TEST_F(CompositeOutput, TheProgramsControllerPrintsTheClassCompositeForEachOfItsSubjects)
{
    const struct {
        bool perSubject;
        std::vector<std::int32_t> variants;
    } cases[] = {
        {true, {0, 1, 2}},    // one variant per subject: subject i's page features subject i
        {false, {-1, -1, -1}}, // one page for the class, printed for each subject
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.perSubject);
        registerDesigns(c.perSubject);
        // As the main window makes it.
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();

        const CVintrel::SubjectMap& map = vintrel.GetSubjectMap();
        for (int i = 0; i < 3; ++i) {
            const CObjectID subject(QString::number(i + 1));
            ASSERT_TRUE(map.count(subject)) << i;
            const auto& composites = map.at(subject).lists[1];
            ASSERT_EQ(composites.size(), 1u) << i;
            EXPECT_EQ(composites[0], (CVintrel::SUBJECT_ENTRY{QStringLiteral("C"), 1, c.variants[std::size_t(i)]}));
        }

        JobPageFactory pages(&doc);
        VariantTarget target(nullptr);
        CVintrelPrint run(nullptr, vintrel, nullptr, nullptr, target, pages);
        EXPECT_EQ(run.CountPages(), 3);
        EXPECT_TRUE(run.PrintPages());
        const QStringList printed = target.pages();
        ASSERT_EQ(printed.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(printed[i].startsWith("Class 5A photo")) << printed[i].toStdString();
            EXPECT_TRUE(printed[i].endsWith(QStringLiteral("x1@%1").arg(i))) << printed[i].toStdString();
        }
        EXPECT_EQ(target.variants, c.variants);

        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
    }
}

// A subject's picture whose file has gone: every output asks once a run, however many pages show
// the picture, and Ignore prints the rest of the run with the cell left empty, where Abort ends it
// after that one box with nothing printed. The printer row prints through a CUPS scheduler of the
// test's own, to a queue that writes PDF files.
TEST_F(CompositeOutput, EveryOutputAsksOnceARunAboutAMissingPictureAndIgnoreCarriesOn)
{
    registerDesigns(true);
    const QColor colours[] = {Qt::red, Qt::green};
    for (int i = 1; i <= 3; ++i) {
        const QString image = QStringLiteral("I%1").arg(i);
        addFileImage(image, i, QStringLiteral("S%1.png").arg(i), i < 3 ? pagestest::twoColours(40, 50, colours[i - 1], Qt::white) : QImage());
        MatchRow row;
        row.id = CObjectID(QStringLiteral("M%1").arg(i));
        row.number = i;
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID(QString::number(i));
        doc.MatchTable().AddRow(row);
    }
    RegisterPdfBackEnd();
    RegisterBitmapBackEnd();
    RegisterScriptBackEnd();
    RegisterPrinterBackEnds();
    const struct {
        const char* name;
        CPrintSettings::Target target;
        QString extension;
    } outputs[] = {
        {"PDF", CPrintSettings::ToPdf, QString()},
        {"bitmap files", CPrintSettings::ToBitmapFiles, QStringLiteral("png")},
        {"print-job file", CPrintSettings::ToPrintJobFile, QString()},
        {"printer", CPrintSettings::ToPrinter, QString()},
    };
    const QString out = dir.filePath(QStringLiteral("out"));
    PrivateCups cups;
    QString noPrinter;
    bool cupsStarted = false;
    for (const auto& output : outputs)
    for (const ui::Answer answer : {ui::Answer::Ignore, ui::Answer::Abort}) {
        SCOPED_TRACE(output.name);
        SCOPED_TRACE(answer == ui::Answer::Ignore ? "Ignore" : "Abort");
        const bool printer = output.target == CPrintSettings::ToPrinter;
        const bool printed = answer == ui::Answer::Ignore;
        if (printer && !cupsStarted) {
            // The printer is the last output: the rows before it have run.
            if (!(noPrinter = cups.start()).isEmpty())
                GTEST_SKIP() << "the printer row: " << noPrinter.toStdString();
            cupsStarted = true;
        }
        GetPrintSettings() = CPrintSettings();
        GetPrintSettings().target = output.target;
        if (printer)
            GetPrintSettings().printer.name = cups.queue();
        GetPrintSettings().SetOutputFolder(out);
        GetPrintSettings().filenameExt = output.extension;
        GetPrintSettings().bitmapFormat = 75;
        QDir(out).removeRecursively();
        ClearPageImageCache();
        SetPrintAborted(false);
        prompt.clearRecords();
        prompt.queueAnswer(answer);

        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory pages(&doc);
        printtest::Host host;
        const int jobsBefore = printer ? cups.jobCount() : 0;
        EXPECT_EQ(OnFilePrint(&doc, vintrel, host, pages), printed);
        EXPECT_EQ(prompt.messages().size(), 1u);
        for (const ui::MessageBoxRequest& box : prompt.messages()) {
            EXPECT_EQ(box.buttons, ui::Buttons::AbortRetryIgnore);
            EXPECT_TRUE(box.text.contains(QStringLiteral("S3.png"))) << box.text.toStdString();
        }
        if (!printed) {
            if (printer) {
                EXPECT_EQ(cups.jobCount() - jobsBefore, 0);
            } else if (output.target != CPrintSettings::ToBitmapFiles) {
                EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
            }
        } else if (printer) {
            // The whole run reached the printer as one job of all three pages.
            EXPECT_EQ(cups.jobCount() - jobsBefore, 1);
            const QStringList printed = cups.waitForPdfs(1);
            ASSERT_EQ(printed.size(), 1);
            EXPECT_EQ(pdftest::pdfInfo(printed.front()).pages, 3);
        } else {
            const QStringList files = QDir(out).entryList(QDir::Files);
            EXPECT_FALSE(files.isEmpty());
            if (output.target == CPrintSettings::ToPdf && !files.isEmpty()) {
                EXPECT_TRUE(pdftest::qpdfClean(QDir(out).filePath(files.front())));
            }
        }

        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
    }
}

// The picture's file is put back while the box is up: Retry finds it, though the run took its
// folder as it was when the run began, and the run prints every page without asking again.
TEST_F(CompositeOutput, RetryFindsAPicturePutBackDuringTheRun)
{
    registerDesigns(true);
    const QString missing = dir.filePath(QStringLiteral("S3.png"));
    for (int i = 1; i <= 3; ++i) {
        const QString image = QStringLiteral("I%1").arg(i);
        addFileImage(image, i, QStringLiteral("S%1.png").arg(i),
                     i < 3 ? pagestest::twoColours(40, 50, Qt::red, Qt::white) : QImage());
        MatchRow row;
        row.id = CObjectID(QStringLiteral("M%1").arg(i));
        row.number = i;
        row.entry.kind = 1;
        row.entry.subjectId = CObjectID(QString::number(i));
        doc.MatchTable().AddRow(row);
    }
    RegisterPdfBackEnd();
    GetPrintSettings().target = CPrintSettings::ToPdf;
    const QString out = dir.filePath(QStringLiteral("out"));
    GetPrintSettings().SetOutputFolder(out);

    struct MendingPrompt : ui::ScriptedPrompt {
        QString file;
        ui::Answer messageBox(const ui::MessageBoxRequest& request) override
        {
            if (!QFile::exists(file))
                pagestest::twoColours(40, 50, Qt::green, Qt::white).save(file, "PNG");
            return ui::ScriptedPrompt::messageBox(request);
        }
    } mending;
    mending.file = missing;
    mending.queueAnswer(ui::Answer::Retry);
    mending.queueAnswer(ui::Answer::Abort);

    CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    vintrel.OnEvent(&doc, &opened);
    vintrel.SelectAllFolders();
    JobPageFactory pages(&doc);
    printtest::Host host;
    EXPECT_TRUE(OnFilePrint(&doc, vintrel, host, pages));
    ASSERT_EQ(mending.messages().size(), 1u) << "the picture put back was found";
    EXPECT_TRUE(mending.messages().front().text.contains(QStringLiteral("S3.png")));
    const QStringList files = QDir(out).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(pdftest::pdfInfo(QDir(out).filePath(files.front())).pages, 3);
    EXPECT_TRUE(pdftest::qpdfClean(QDir(out).filePath(files.front())));

    FileClosingEvent closing;
    vintrel.OnEvent(&doc, &closing);
}
