// A class composite whose designs have not arrived when its subject is shown or printed: the scan
// its job's open asked for not taken yet, or its design's read under way. Both are held on the
// design collection's threads by a gate of the test's own, the subject shown and the job printed
// meanwhile, then let go: the composite features its subject every time, as with its designs
// there all along, and the queue's package column shows it once they came.
#include "SampleJob.h"
#include "../../controls/ControlWaits.h"
#include "../../print/pdf/PdfTestSupport.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/ApplicationEvents.h"
#include "orders/Packs.h"
#include "pages/CompositePage.h"
#include "platform/ui/UserPrompt.h"
#include "print/JobPageFactory.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"
#include "print/PrintToPdf.h"
#include "print/ui/PrintDialogs.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"
#include "vintrel/ui/VintrelPreviewView.h"
#include "vintrel/ui/VintrelQueueView.h"
#include "vintrel/ui/VintrelUiStrings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Work = DesignCollection::ThreadWork;

// Holds the collection's scans or design reads on their threads until let go.
class DesignThreadGates {
public:
    DesignThreadGates()
    {
        DesignCollection::SetThreadGateForTest([state = m_state](Work work) { state->pass(work); });
    }
    ~DesignThreadGates()
    {
        DesignCollection::SetThreadGateForTest({});
        letGo(Work::Scan);
        letGo(Work::Read);
    }
    void hold(Work work)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->held[int(work)] = true;
    }
    void letGo(Work work)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->held[int(work)] = false;
        m_state->changed.notify_all();
    }
    bool holds(Work work) const
    {
        const std::lock_guard lock(m_state->mutex);
        return m_state->held[int(work)];
    }
    int waiting(Work work) const
    {
        const std::lock_guard lock(m_state->mutex);
        return m_state->waiting[int(work)];
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held[2] = {false, false};
        int waiting[2] = {0, 0};
        void pass(Work work)
        {
            std::unique_lock lock(mutex);
            ++waiting[int(work)];
            changed.wait(lock, [&] { return !held[int(work)]; });
            --waiting[int(work)];
        }
    };
    // Shared with threads that may still be on their way through it.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class ArrivalPrintHost : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return true; }
    void SetMainWindowEnabled(bool) override {}
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<Progress>(); }
    void RunPrintSetupDialog() override {}

private:
    class Progress : public IPrintProgress {
    public:
        void SetProgressText(const QString&) override {}
        void SetFileName(const QString&) override {}
        void SetProgressPos(int) override {}
        void ShowPage(CPage&) override {}
        void UpdateNow() override {}
    };
};

class CompositeVariants : public CVintrel::PACKAGE_STREAM {
public:
    bool Package(std::int32_t kind, const QString& key, std::int32_t, std::int32_t variant) override
    {
        if (kind == CVintrel::CompositeKind)
            composites[key] = variant;
        return true;
    }
    std::map<QString, std::int32_t> composites;
};

// The sample job opened as the program opens it: its open asks for the scan of its design folders,
// which runs on a thread of its own.
struct ArrivingJob {
    enum class Queue { None, Made };
    explicit ArrivingJob(const samplejob::Written& written, Queue withQueue = Queue::None)
    {
        opened = doc.OpenJobFile(written.jobPath, false);
        if (!opened)
            return;
        vintrel = std::make_unique<CVintrel>(&doc, MakeDocumentVintrelJob(doc));
        // Made before the job starts, as the main window's is: its selection is handed over.
        if (withQueue == Queue::Made)
            queue = std::make_unique<CVintrelQueueView>(*vintrel, VintrelQueueSource::FromDocument(doc), &doc);
        FileOpenEvent event;
        vintrel->OnEvent(&doc, &event);
    }
    ~ArrivingJob()
    {
        view.reset();
        queue.reset();
        if (vintrel) {
            FileClosingEvent closing;
            vintrel->OnEvent(&doc, &closing);
        }
    }
    bool show()
    {
        view = std::make_unique<CVintrelPreviewView>(*vintrel, pages);
        view->resize(900, 300);
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }
    bool previewIdle()
    {
        IdleTimeEvent idle;
        GetApplicationEventSource().Fire(&idle);
        return !view->IsWorkScheduled() && !view->Pages().HasStepsPending();
    }
    // The job printed whole into one PDF file in `folder`: its path, empty when the run failed.
    QString print(const QString& folder)
    {
        CPrintSettings& settings = GetPrintSettings();
        settings.target = CPrintSettings::ToPdf;
        settings.SetOutputFolder(folder);
        vintrel->SelectAllFolders();
        JobPageFactory factory(&doc);
        RegisterPdfBackEnd();
        ArrivalPrintHost host;
        const bool printed = OnFilePrint(&doc, *vintrel, host, factory);
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        return printed && files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
    }
    // The subject's variant of each composite that features it, read with its designs there.
    std::map<QString, std::int32_t> featured(const QString& subject)
    {
        std::map<QString, std::int32_t> variants;
        for (const QString& composite : MakeDocumentVintrelJob(doc)->GetCompositeIds()) {
            const CCompositePage::Members members = CCompositePage::ReadMembers(&doc, composite);
            for (std::size_t i = 0; i < members.subjects.size(); ++i)
                if (members.perSubject && members.subjects[i].text() == subject)
                    variants[composite] = std::int32_t(i);
        }
        return variants;
    }

    CTheDocument doc;
    bool opened = false;
    std::unique_ptr<CVintrel> vintrel;
    CPrintPagesForPreview pages{std::make_shared<JobPageFactory>(&doc)};
    std::unique_ptr<CVintrelPreviewView> view;
    std::unique_ptr<CVintrelQueueView> queue;
};

// Whether the screen shows the package picture of `kind` in the `slot`th place of a queue row's
// package cell (`cell`, in the window's pixels).
bool showsPackagePicture(const QImage& screen, QRect cell, int slot, std::int32_t kind)
{
    const QImage picture =
        CVintrelQueueView::PackagePictures()[std::size_t(kind)].toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint origin(cell.left() + 3 + slot * (CVintrelQueueView::kPictureWidth + 2),
                        cell.top() + (cell.height() - CVintrelQueueView::kPictureHeight) / 2);
    int alike = 0, opaque = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) == 255) {
                ++opaque;
                const QPoint at = origin + QPoint(x, y);
                alike += screen.rect().contains(at) && (screen.pixel(at) & 0xFFFFFF) == (picture.pixel(x, y) & 0xFFFFFF);
            }
    return opaque > 0 && alike * 10 >= opaque * 9;
}

class VintrelCompositeArrivalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVintrelUiStrings();
        CVintrel::SetPackageOrder({0, 1, 2});
        CVintrel::SetPackageInclude(true, true, true);
        CVintrel::SetSubjectStripInclude(false, false);
        CVintrel::SetFolderHeaderInclude(false, false);
        CVintrel::SetSubjectStrip(QString());
        // The shell's own: a job's open scans its design folders, and a print run holds rescans.
        SetDesignRescanFunction([](const QString& folder) { DesignCollection::instance().RescanAndNotify(folder); });
        DesignCollection::instance().SetRescanHold([] { return IsPrintRunActive(); });
    }
    void TearDown() override
    {
        SetDesignRescanFunction({});
        DesignCollection& collection = DesignCollection::instance();
        collection.SetRescanHold({});
        collection.Clear();
        collection.SetSearchPaths({});
        GetPrintSettings() = CPrintSettings();
        SetPrintAborted(false);
    }
    // The collection as at the program's start: nothing scanned, the sample's folder named.
    void freshCollection(const samplejob::Written& written)
    {
        DesignCollection& collection = DesignCollection::instance();
        collection.Clear();
        collection.SetSearchPathMode(1);
        collection.SetSearchPaths({written.designFolder});
    }
    static bool designsTaken()
    {
        const DesignCollection& collection = DesignCollection::instance();
        return !collection.IsScanWaitingForLook() && !collection.IsLookingAgain();
    }
    // The sample job with a class composite and a group page per class, written in `dir`/job.
    static bool writeClasses(const QTemporaryDir& dir, samplejob::Written* written, QString* error)
    {
        samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
        recipe.classPages = true;
        return samplejob::writeSampleJob(dir.filePath(QStringLiteral("job")), recipe, written, error);
    }
    // The job printed whole with its designs there all along, opened as at the program's start:
    // the PDF's path (empty when the run failed), and the subject's variants (ArrivingJob::featured).
    QString printWithDesignsThere(const samplejob::Written& written, const QString& folder, const QString& subject = {},
                                  std::map<QString, std::int32_t>* featured = nullptr)
    {
        freshCollection(written);
        ArrivingJob job(written);
        if (!job.opened || !ctlwait::waitUntil(designsTaken, 60000))
            return {};
        const QString printed = job.print(folder);
        if (featured)
            *featured = job.featured(subject);
        return printed;
    }
};

} // namespace

TEST_F(VintrelCompositeArrivalTest, AClassCompositeFeaturesItsSubjectWhateverItsDesignsArriveAfter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(writeClasses(dir, &written, &error)) << error.toStdString();
    const QString subject = written.contents.subjects.at(0).id;

    // The job printed with its designs there all along.
    const QString reference = printWithDesignsThere(written, dir.filePath(QStringLiteral("reference")));
    ASSERT_FALSE(reference.isEmpty());
    const pdftest::Info referenceInfo = pdftest::pdfInfo(reference);
    ASSERT_GT(referenceInfo.pages, 0);

    enum class Shown { InThePreviewThenPrinted, PrintedAtOnce };
    const struct {
        const char* name;
        bool holdScan, holdRead;
        Shown shown;
    } cases[] = {
        {"scan held, shown", true, false, Shown::InThePreviewThenPrinted},
        {"read held, shown", false, true, Shown::InThePreviewThenPrinted},
        {"scan and read held, shown", true, true, Shown::InThePreviewThenPrinted},
        {"scan held, printed", true, false, Shown::PrintedAtOnce},
        {"read held, printed", false, true, Shown::PrintedAtOnce},
        {"scan and read held, printed", true, true, Shown::PrintedAtOnce},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshCollection(written);
        DesignCollection& collection = DesignCollection::instance();
        DesignThreadGates gates;
        if (c.holdScan)
            gates.hold(Work::Scan);
        if (c.holdRead)
            gates.hold(Work::Read);
        ArrivingJob job(written);
        ASSERT_TRUE(job.opened);
        // The scan its open asked for: on its way, or taken.
        if (c.holdScan) {
            ASSERT_TRUE(ctlwait::waitUntil([&] { return gates.waiting(Work::Scan) == 1; }, 60000));
        } else {
            ASSERT_TRUE(ctlwait::waitUntil(designsTaken, 60000));
        }
        ASSERT_TRUE(job.show());

        // Shown while the designs are coming: the composite is left out, never taken as one
        // without a layout.
        if (c.shown == Shown::InThePreviewThenPrinted) {
            job.vintrel->SelectSubjects({subject});
            ASSERT_TRUE(ctlwait::waitUntil([&] { return job.previewIdle(); }, 60000));
            for (const CPreviewPages::Entry& entry : job.view->Pages().Entries())
                EXPECT_NE(entry.kind, CVintrel::CompositeKind) << "shown before its designs came";
            gates.letGo(Work::Scan);
            ASSERT_TRUE(ctlwait::waitUntil(designsTaken, 60000));
            gates.letGo(Work::Read);
            // Told once they came, the preview shows it featuring its subject.
            ASSERT_TRUE(ctlwait::waitUntil(
                [&] {
                    if (!job.previewIdle())
                        return false;
                    const auto& entries = job.view->Pages().Entries();
                    return std::any_of(entries.begin(), entries.end(), [](const CPreviewPages::Entry& entry) {
                        return entry.kind == CVintrel::CompositeKind && entry.imageValid;
                    });
                },
                60000));
        }
        // Printed: a run that starts while they are coming waits for them with its event loop
        // turning, where they are let go.
        QTimer turns;
        turns.setInterval(10);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            if (!IsPrintRunActive())
                return;
            if (gates.holds(Work::Scan))
                gates.letGo(Work::Scan);
            else if (designsTaken())
                gates.letGo(Work::Read);
        });
        turns.start();
        const QString printed = job.print(dir.filePath(QStringLiteral("printed%1").arg(++run)));
        turns.stop();
        gates.letGo(Work::Scan);
        gates.letGo(Work::Read);
        ASSERT_FALSE(printed.isEmpty()) << "the run finished";
        const std::map<QString, std::int32_t> expected = job.featured(subject);
        ASSERT_FALSE(expected.empty()) << "the sample's composites are laid out for their subjects";
        for (const CPreviewPages::Entry& entry : job.view->Pages().Entries()) {
            if (entry.kind == CVintrel::CompositeKind) {
                EXPECT_EQ(entry.variant, expected.at(entry.key)) << entry.key.toStdString();
            }
        }
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        CompositeVariants variants;
        job.vintrel->StreamSubjectPages(subject, variants);
        EXPECT_EQ(variants.composites, expected);
        const pdftest::Info info = pdftest::pdfInfo(printed);
        ASSERT_EQ(info.pages, referenceInfo.pages) << info.text.toStdString();
        for (int page = 1; page <= info.pages; ++page)
            EXPECT_TRUE(pdftest::showsAlike(pdftest::render(printed, 30, page), pdftest::render(reference, 30, page)))
                << "page " << page;
        EXPECT_TRUE(collection.FolderNotAnswering().isEmpty());
    }
}

// The Print dialog opened on one subject while the scan its job's open asked for is held: the
// composite is not among the subject's pages yet; once the scan is taken it joins them, the rows
// chosen meanwhile keep their tick and copies, and each row chosen is the page the run prints.
TEST_F(VintrelCompositeArrivalTest, ThePrintDialogsPagesGainAClassCompositeThatArrivesWhileItIsUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(writeClasses(dir, &written, &error)) << error.toStdString();
    const QString subject = written.contents.subjects.at(0).id;

    freshCollection(written);
    DesignThreadGates gates;
    gates.hold(Work::Scan);
    ArrivingJob job(written);
    ASSERT_TRUE(job.opened);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return gates.waiting(Work::Scan) == 1; }, 60000));
    job.vintrel->SelectSubjects({subject});

    const auto rowsOf = [](QTableWidget& grid, std::int32_t kind) {
        std::vector<int> rows;
        for (int row = 0; row < grid.rowCount(); ++row)
            if (grid.item(row, 0)->data(Qt::UserRole).toString().startsWith(QStringLiteral("%1:").arg(kind)))
                rows.push_back(row);
        return rows;
    };
    CPrintVintrelDlg dialog(&job.doc, *job.vintrel);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget& grid = *dialog.pages();
    EXPECT_TRUE(rowsOf(grid, CVintrel::CompositeKind).empty()) << "listed before its design came";
    const std::vector<int> packs = rowsOf(grid, CVintrel::PackItemKind);
    ASSERT_FALSE(packs.empty());
    const QString pack = grid.item(packs.back(), 0)->data(Qt::UserRole).toString();
    dialog.setRow(packs.back(), true, 3);
    // Chosen pages wait for it: the dialog says why OK is grey, not a tooltip alone.
    const QString why = QStringLiteral("A page of this subject is still being read: its pages can be chosen once it is");
    EXPECT_FALSE(dialog.pagesNote()->isVisible());
    dialog.radio(CPrintVintrelDlg::Specific)->click();
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(dialog.pagesNote()->isVisible());
    EXPECT_EQ(dialog.pagesNote()->text(), why);
    dialog.radio(CPrintVintrelDlg::All)->click();
    EXPECT_FALSE(dialog.pagesNote()->isVisible());
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    gates.letGo(Work::Scan);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return !rowsOf(grid, CVintrel::CompositeKind).empty(); }, 60000))
        << "the composite never joined the subject's pages";
    int packRow = -1;
    for (int row = 0; row < grid.rowCount(); ++row)
        if (grid.item(row, 0)->data(Qt::UserRole).toString() == pack)
            packRow = row;
    ASSERT_GE(packRow, 0);
    EXPECT_EQ(grid.item(packRow, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(qobject_cast<QSpinBox*>(grid.cellWidget(packRow, 1))->value(), 3);

    // The rows are the subject's pages in the order the run takes them.
    const int composite = rowsOf(grid, CVintrel::CompositeKind).front();
    dialog.radio(CPrintVintrelDlg::Specific)->click();
    EXPECT_FALSE(dialog.pagesNote()->isVisible());
    dialog.setRow(composite, true, 2);
    dialog.accept();
    struct Order : CVintrel::PACKAGE_STREAM {
        bool Package(std::int32_t kind, const QString& key, std::int32_t, std::int32_t) override
        {
            keys.push_back(QStringLiteral("%1:%2").arg(kind).arg(key));
            return true;
        }
        std::vector<QString> keys;
    } order;
    job.vintrel->StreamSubjectPages(subject, order);
    ASSERT_EQ(int(order.keys.size()), grid.rowCount());
    for (const auto& [row, copies] : dialog.selection())
        EXPECT_EQ(order.keys.at(std::size_t(row)), grid.item(row, 0)->data(Qt::UserRole).toString());
    EXPECT_EQ(dialog.selection().size(), 2u);
}

// The Print dialog opened on one subject while the scan its job's open asked for is held: the pack
// item's row says its layout is coming, not that it is unknown, and names it once the scan is taken;
// a layout no design file holds reads "unknown layout" once the scan has looked.
TEST_F(VintrelCompositeArrivalTest, ThePrintDialogsPackRowSaysItsLayoutIsComingUntilTheScanIsTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(writeClasses(dir, &written, &error)) << error.toStdString();
    const QString subject = written.contents.subjects.at(0).id;
    const QString layoutFile =
        QDir(written.designFolder).filePath(QString::fromLatin1(samplejob::kPackLayout) + QStringLiteral(".des"));
    const QString aside = dir.filePath(QStringLiteral("layout aside"));
    const QString coming = QStringLiteral("Layout \"%1\" is coming: the design folders are being looked at")
                               .arg(QString::fromLatin1(samplejob::kPackLayout));

    const struct {
        const char* name;
        bool layoutThere;
        const char* named;
    } cases[] = {
        {"its layout's file there", true, "4 x 6 in, one portrait"},
        {"no file of its layout", false, "unknown layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.layoutThere) {
            ASSERT_TRUE(QFile::rename(layoutFile, aside));
        }
        freshCollection(written);
        // As at the program's start: no scan has registered a pack yet.
        GetPackCatalog().RemoveAllPacks();
        DesignThreadGates gates;
        gates.hold(Work::Scan);
        ArrivingJob job(written);
        ASSERT_TRUE(job.opened);
        ASSERT_TRUE(ctlwait::waitUntil([&] { return gates.waiting(Work::Scan) == 1; }, 60000));
        job.vintrel->SelectSubjects({subject});

        CPrintVintrelDlg dialog(&job.doc, *job.vintrel);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTableWidget& grid = *dialog.pages();
        const auto packNames = [&grid] {
            QStringList names;
            for (int row = 0; row < grid.rowCount(); ++row)
                if (grid.item(row, 0)->data(Qt::UserRole).toString().startsWith(
                        QStringLiteral("%1:").arg(CVintrel::PackItemKind)))
                    names << grid.item(row, 0)->text();
            return names;
        };
        ASSERT_FALSE(packNames().isEmpty());
        for (const QString& name : packNames())
            EXPECT_EQ(name.toStdString(), coming.toStdString());

        // Taken, the scan tells the dialog, which names the layout as the scan found it.
        gates.letGo(Work::Scan);
        const QString named = QString::fromLatin1(c.named);
        ASSERT_TRUE(ctlwait::waitUntil(
            [&] {
                const QStringList names = packNames();
                return designsTaken() && !names.isEmpty()
                       && std::all_of(names.begin(), names.end(), [&](const QString& name) { return name == named; });
            },
            60000))
            << packNames().join(QStringLiteral(", ")).toStdString();
        if (!c.layoutThere) {
            ASSERT_TRUE(QFile::rename(aside, layoutFile));
        }
    }
}

// The queue drawn while the designs of the job's class composites are coming (a library of
// hundreds of templates takes its scan a while): each subject's package shows its pack item and
// its group. Once the designs came, the queue draws the composite between them by itself, the row
// selected and the scroll as they were; a change of the designs after that draws nothing again.
TEST_F(VintrelCompositeArrivalTest, TheQueueShowsAClassCompositeOnceItsDesignsArrive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
    recipe.classPages = true;
    recipe.subjectsPerFolder = 20; // more rows than the queue shows: it scrolls
    recipe.pictureFiles = false;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(samplejob::writeSampleJob(dir.filePath(QStringLiteral("job")), recipe, &written, &error))
        << error.toStdString();
    // A subject of the second folder, which a queue as high as this one shows only scrolled.
    const QString subject = written.contents.subjects.at(written.contents.folderEnds.at(0) + 12).id;

    const struct {
        const char* name;
        bool holdScan, holdRead;
    } cases[] = {
        {"scan held", true, false},
        {"read held", false, true},
        {"scan, then read held", true, true},
        {"nothing held", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshCollection(written);
        DesignThreadGates gates;
        if (c.holdScan)
            gates.hold(Work::Scan);
        if (c.holdRead)
            gates.hold(Work::Read);
        ArrivingJob job(written, ArrivingJob::Queue::Made);
        ASSERT_TRUE(job.opened);
        if (c.holdScan) {
            ASSERT_TRUE(ctlwait::waitUntil([&] { return gates.waiting(Work::Scan) == 1; }, 60000));
        } else {
            ASSERT_TRUE(ctlwait::waitUntil(designsTaken, 60000));
        }
        CVintrelQueueView& view = *job.queue;
        view.resize(500, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        job.vintrel->SelectAllFolders(); // what the folders view does when a job opens
        CVintrelQueueView::CMyGridCtrl& grid = *view.Grid();
        int row = -1;
        for (int r = grid.GetFixedRowCount(); r < grid.GetRowCount(); ++r)
            if (!grid.GetRowData(r).isEmpty() && grid.GetRowData(r).toString() == subject)
                row = r;
        ASSERT_GE(row, 0);
        grid.EnsureVisible(row, 1);
        const QPoint scrolled = grid.ScrollPosition();
        ASSERT_GT(scrolled.y(), 0);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.CellRect(row, 1).center());
        ASSERT_EQ(job.vintrel->GetSelectedSubjects(), std::vector<QString>({subject}));

        // What the window shows, as it was last drawn.
        const auto packageSlot = [&](int slot, std::int32_t kind) {
            const QImage screen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QRect cell = grid.CellRect(row, 2).translated(grid.viewport()->mapTo(&view, QPoint()));
            return showsPackagePicture(screen, cell, slot, kind);
        };
        ASSERT_TRUE(ctlwait::waitUntil([&] { return packageSlot(0, CVintrel::PackItemKind); }, 60000))
            << "the row's package is never drawn";
        if (c.holdScan || c.holdRead) {
            EXPECT_TRUE(packageSlot(1, CVintrel::GroupKind)) << "the composite is coming: the group is next";
            gates.letGo(Work::Scan);
            if (c.holdRead) {
                // The scan taken, the composite's design is read: still coming, the list asks it
                // again when that read ends.
                ASSERT_TRUE(ctlwait::waitUntil([&] { return designsTaken() && gates.waiting(Work::Read) >= 1; }, 60000));
                EXPECT_FALSE(packageSlot(1, CVintrel::CompositeKind));
                gates.letGo(Work::Read);
            }
        }
        EXPECT_TRUE(ctlwait::waitUntil([&] { return packageSlot(1, CVintrel::CompositeKind); }, 60000))
            << "the composite never joined the row's package";
        EXPECT_TRUE(packageSlot(2, CVintrel::GroupKind));
        EXPECT_EQ(grid.ScrollPosition(), scrolled);
        EXPECT_EQ(grid.GetNextSelectedRow(-1), row);
        EXPECT_EQ(grid.GetNextSelectedRow(row), -1);
        EXPECT_EQ(job.vintrel->GetSelectedSubjects(), std::vector<QString>({subject}));

        // Nothing is coming any more: a change of the designs makes no list again and draws no
        // package. Before, the view draws what the last arrival asked of it (on a busy machine
        // that paint may still wait behind the read's end), no design being read and no list
        // leaving a composite out. A cell of the subjects' column drawn on purpose afterwards is
        // the paint any redraw the change asked for would have joined.
        const DesignCollection& collection = DesignCollection::instance();
        ASSERT_TRUE(ctlwait::waitUntil(
            [&] {
                if (collection.IsReadingDesigns())
                    return false;
                grid.viewport()->repaint();
                return !collection.IsReadingDesigns() && view.PackageListsComing() == 0;
            },
            60000))
            << view.PackageListsComing() << " lists still leave out a composite";
        const std::size_t lists = view.CachedPackageLists();
        int packagesDrawn = 0;
        bool subjectDrawn = false;
        grid.cellDrawn = [&](int r, int col) {
            packagesDrawn += col == 2;
            subjectDrawn = subjectDrawn || (r == row && col == 1);
        };
        DesignsChange change;
        GetApplicationEventSource().Fire(&change);
        grid.viewport()->update(grid.CellRect(row, 1));
        ASSERT_TRUE(ctlwait::waitUntil([&] { return subjectDrawn; }, 60000));
        grid.cellDrawn = nullptr;
        EXPECT_EQ(packagesDrawn, 0);
        EXPECT_EQ(view.CachedPackageLists(), lists);
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
    }
}

// The job opened while its design folder was empty or not there at all (a station started before
// the file server's design share was mounted): its class composites were found without a layout.
// Once the designs come, the composite features its subject in the preview and in a print, as in a
// start with them there all along.
TEST_F(VintrelCompositeArrivalTest, AClassCompositeFeaturesItsSubjectOnceItsDesignsComeAfterTheJobOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(writeClasses(dir, &written, &error)) << error.toStdString();
    const QString subject = written.contents.subjects.at(0).id;

    std::map<QString, std::int32_t> expected;
    const QString reference = printWithDesignsThere(written, dir.filePath(QStringLiteral("reference")), subject, &expected);
    ASSERT_FALSE(reference.isEmpty());
    ASSERT_FALSE(expected.empty()) << "the sample's composites are laid out for their subjects";
    const pdftest::Info referenceInfo = pdftest::pdfInfo(reference);

    const QString aside = dir.filePath(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().rename(written.designFolder, aside));
    enum class Before { Empty, Missing };
    const struct {
        const char* name;
        Before before;
    } cases[] = {{"the folder empty, the designs copied in", Before::Empty},
                 {"no folder, then the folder with its designs", Before::Missing}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before == Before::Empty) {
            ASSERT_TRUE(QDir().mkpath(written.designFolder));
        }
        freshCollection(written);
        ArrivingJob job(written);
        ASSERT_TRUE(job.opened);
        ASSERT_TRUE(ctlwait::waitUntil(designsTaken, 60000));
        ASSERT_TRUE(job.show());
        job.vintrel->SelectSubjects({subject});
        ASSERT_TRUE(ctlwait::waitUntil([&] { return job.previewIdle(); }, 60000));

        // The designs come: what the open found without them is found again.
        if (c.before == Before::Empty) {
            for (const QString& name : QDir(aside).entryList(QDir::Files))
                ASSERT_TRUE(QFile::copy(QDir(aside).filePath(name), QDir(written.designFolder).filePath(name)));
        } else {
            ASSERT_TRUE(QDir().rename(aside, written.designFolder));
        }
        DesignCollection::instance().RescanAndNotify(written.designFolder);
        ASSERT_TRUE(ctlwait::waitUntil(
            [&] {
                if (!designsTaken() || !job.previewIdle())
                    return false;
                const auto& entries = job.view->Pages().Entries();
                return std::any_of(entries.begin(), entries.end(), [&](const CPreviewPages::Entry& entry) {
                    return entry.kind == CVintrel::CompositeKind && entry.imageValid && entry.variant != -1;
                });
            },
            60000))
            << "the preview shows the composite featuring its subject";
        for (const CPreviewPages::Entry& entry : job.view->Pages().Entries()) {
            if (entry.kind == CVintrel::CompositeKind) {
                EXPECT_EQ(entry.variant, expected.at(entry.key)) << entry.key.toStdString();
            }
        }
        CompositeVariants variants;
        job.vintrel->StreamSubjectPages(subject, variants);
        EXPECT_EQ(variants.composites, expected);

        const QString printed = job.print(dir.filePath(QStringLiteral("printed%1").arg(++run)));
        ASSERT_FALSE(printed.isEmpty()) << "the run finished";
        const pdftest::Info info = pdftest::pdfInfo(printed);
        ASSERT_EQ(info.pages, referenceInfo.pages) << info.text.toStdString();
        for (int page = 1; page <= info.pages; ++page)
            EXPECT_TRUE(pdftest::showsAlike(pdftest::render(printed, 30, page), pdftest::render(reference, 30, page)))
                << "page " << page;
        EXPECT_TRUE(prompt.messages().empty()) << prompt.messages().front().text.toStdString();
        job.view.reset();
        // The next case starts as this one did.
        if (c.before == Before::Empty) {
            QDir(written.designFolder).removeRecursively();
            ASSERT_TRUE(QDir().exists(aside));
        } else {
            ASSERT_TRUE(QDir().rename(written.designFolder, aside));
        }
    }
}

// While the scan a job's open asked for is still listing the design folder (a share's library takes
// a while), the preview says the templates are coming, never that the folder holds none.
TEST_F(VintrelCompositeArrivalTest, ThePreviewSaysTheTemplatesAreComingWhileTheFirstScanListsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    QString error;
    ASSERT_TRUE(writeClasses(dir, &written, &error)) << error.toStdString();
    freshCollection(written);
    DesignThreadGates gates;
    gates.hold(Work::Scan);
    ArrivingJob job(written);
    ASSERT_TRUE(job.opened);
    ASSERT_TRUE(ctlwait::waitUntil([&] { return gates.waiting(Work::Scan) == 1; }, 60000));
    ASSERT_TRUE(job.show());
    job.vintrel->SelectSubjects({written.contents.subjects.at(0).id});
    ASSERT_TRUE(ctlwait::waitUntil([&] { return job.previewIdle(); }, 60000));
    const QString coming = CVintrelPreviewView::DesignFolderNote();
    EXPECT_EQ(coming.toStdString(), QStringLiteral("The design folder \"%1\" is being looked at: its templates are coming.")
                                        .arg(QDir::toNativeSeparators(written.designFolder))
                                        .toStdString());

    gates.letGo(Work::Scan);
    ASSERT_TRUE(ctlwait::waitUntil(designsTaken, 60000));
    EXPECT_EQ(CVintrelPreviewView::DesignFolderNote().toStdString(), "");
    // Listed and found empty, the folder is said to hold none.
    const QString aside = dir.filePath(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().rename(written.designFolder, aside));
    ASSERT_TRUE(QDir().mkpath(written.designFolder));
    DesignCollection::instance().RescanAndNotify(written.designFolder);
    ASSERT_TRUE(ctlwait::waitUntil(designsTaken, 60000));
    EXPECT_TRUE(CVintrelPreviewView::DesignFolderNote().contains(QStringLiteral("holds no templates")))
        << CVintrelPreviewView::DesignFolderNote().toStdString();
}
