// The bitmap-dump back-end through the Print command, driven against the test printer plug-in:
// the calls the server sees in order, the files it named, the cutter's lines and the codes in
// the saved prints, and failures reported once with the plug-in's own text.
#include "BackEndRunTest.h"
#include "ByteNames.h"
#include "TestPluginSupport.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/ComSupport.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"
#include "print/BmpDumpPlugins.h"
#include "print/BmpDumpServer.h"
#include "print/Cutter.h"
#include "print/IndexLine.h"
#include "print/PrintToBmpDump.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace printtest;

namespace {


// A page cut across by one hard mark 1.5 inches from its left edge: two pieces.
class BmpDumpCutPage : public testpages::TestPage {
public:
    using TestPage::TestPage;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override
    {
        if (title.startsWith(QStringLiteral("pack:E"))) {
            marks.setUnits(vekImage::VekUnitInch);
            marks.setAlongX(true);
            marks.setMarks({CutMark{1.5, true, false}});
        }
        return marks;
    }
};

// Entries named "H…" are plain pages: one piece, no cut marks.
class CutPageFactory : public PageFactory {
public:
    std::unique_ptr<CPage> MakePackItem(const QString& id) override
    {
        return std::make_unique<BmpDumpCutPage>(nullptr, QStringLiteral("pack:") + id);
    }
};

class PrintToBmpDumpTest : public BackEndRunTest {
protected:
    static void SetUpTestSuite()
    {
        if (!com::ClassFactory::instance().isRegistered(kTestServer)) {
            BmpDumpPluginRecord record;
            QString reason;
            ASSERT_TRUE(LoadBmpDumpPlugin(QStringLiteral(BRACKMOOR_TEST_BMPDUMP_PLUGIN), &record, &reason))
                << reason.toStdString();
        }
    }
    void SetUp() override
    {
        BackEndRunTest::SetUp();
        QDir().mkpath(out());
        journal = folder.filePath(QStringLiteral("journal.txt"));
        qputenv("BRACKMOOR_TEST_BMPDUMP_JOURNAL", journal.toLocal8Bit());
        qunsetenv("BRACKMOOR_TEST_BMPDUMP_ROLES");
        settings::RegistryKey::deleteKey(settings::Root::CurrentUser, RegistryBagPath(BmpDumpSection(), kTestServer));
        SetBag(QStringLiteral("Folder"), out());
        SetBag(QStringLiteral("Format"), QStringLiteral("75")); // PNG: the codes read back exactly

        RegisterBmpDumpBackEnd();
        CPrintSettings& s = GetPrintSettings();
        s.target = CPrintSettings::ToBmpDump;
        s.SetBmpDumpServer(ComClassInfo::FromClsid(kTestServer));
        s.filenameUse = 3;
        s.cutMarksOn = true;

        ScrCutterSettings cutter = LoadScrCutterSettings();
        cutter.path = folder.filePath(QStringLiteral("cut"));
        cutter.batchFrom = 32767;
        cutter.batchTo = 65530;
        cutter.batchNext = 40000;
        cutter.otherSide = false;
        cutter.lines = {};
        SaveScrCutterSettings(cutter);
    }
    void TearDown() override
    {
        BackEndRunTest::TearDown();
        qunsetenv("BRACKMOOR_TEST_BMPDUMP_JOURNAL");
        qunsetenv("BRACKMOOR_TEST_BMPDUMP_ROLES");
    }
    void SetBag(const QString& name, const QString& value) { SetTestServerBag(name, value); }
    QStringList Journal() const { return ReadTestServerJournal(journal); }
    QStringList Calls(const QString& name) const
    {
        QStringList found;
        for (const QString& line : Journal())
            if (line == name || line.startsWith(name + QLatin1Char('(')))
                found << line;
        return found;
    }
    QString cutFile(int batch) const { return folder.filePath(QStringLiteral("cut/%1.TXT").arg(batch)); }
    bool print() { return runPrint(pages); }

    QString journal;
    CutPageFactory pages;
};

// The value of the code drawn on the right edge (position 7) of a picture `width` pixels wide
// at 100 dpi: 32 cells of 5 pixels, the first at the bottom of the run.
int ReadCode(const QImage& image, int width)
{
    const int cell = 5;
    const int centre = image.height() / 2;
    std::array<bool, 32> cells{};
    for (int i = 0; i < 32; ++i) {
        const int y = centre + 16 * cell - cell - i * cell + cell / 2;
        cells[std::size_t(i)] = qGray(image.pixel(width + cell / 2, y)) < 128;
    }
    for (int value = 0; value < 65536; ++value)
        if (ScrCodeCells(std::uint16_t(value)) == cells)
            return value;
    return -1;
}

TEST_F(PrintToBmpDumpTest, CopiesOfPiecesWithTheCutterGiveAFileALineAndACodeEach)
{
    GetPrintSettings().printCutter = true;
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 3);
    ASSERT_TRUE(print());
    EXPECT_TRUE(prompt->messages().empty());

    // The run prints the cutter's batch header page first, then 3 copies × 2 pieces, each its
    // own file.
    const QStringList names = files();
    ASSERT_EQ(names.size(), 7) << names.join(QLatin1Char(' ')).toStdString();
    const QStringList announced = Calls(QStringLiteral("NewFile"));
    ASSERT_EQ(announced.size(), 7);
    EXPECT_TRUE(announced[0].startsWith(QStringLiteral("NewFile(Batch 40000|"))) << announced[0].toStdString();
    const QStringList done = Calls(QStringLiteral("FileDone"));
    ASSERT_EQ(done.size(), 7);
    for (const QString& line : done)
        EXPECT_TRUE(line.endsWith(QStringLiteral("|1)"))) << line.toStdString();
    EXPECT_EQ(Calls(QStringLiteral("EndJob")), QStringList{QStringLiteral("EndJob(1)")});

    // Every file is announced before it is done, and the next one only after that.
    const QStringList calls = Journal();
    int pending = 0;
    for (const QString& call : calls) {
        if (call.startsWith(QStringLiteral("NewFile("))) {
            EXPECT_EQ(pending++, 0);
        }
        if (call.startsWith(QStringLiteral("FileDone("))) {
            EXPECT_EQ(--pending, 0);
        }
    }

    QFile cut(cutFile(40000));
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = cut.readAll().split('\n');
    ASSERT_EQ(lines.size(), 7); // six lines ended by CRLF, then nothing
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i].startsWith(QByteArray::number(i + 1) + ",1,")) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith("\r"));
    }
    // Lengths: without a fitting mode the length runs along the height, less the code cell.
    EXPECT_TRUE(lines[0].startsWith("1,1,595,")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("2,1,595,")) << lines[1].toStdString();

    // The codes in the saved prints, in the order the files were done: the batch number on the
    // header page, then the cut-file index of each print.
    QList<int> codes;
    for (const QString& line : done) {
        const QString file = line.mid(9, line.size() - 9 - 3);
        const QImage image(file, "PNG");
        ASSERT_FALSE(image.isNull()) << file.toStdString();
        const int pictureWidth = image.width() - 5;
        codes << ReadCode(image, pictureWidth);
    }
    EXPECT_EQ(codes, (QList<int>{40000, 1, 2, 3, 4, 5, 6}));
}

TEST_F(PrintToBmpDumpTest, WithoutTheCutterTheServerMakesTheCopiesOfEachPiece)
{
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 3);
    ASSERT_TRUE(print());
    const QStringList expected{
        QStringLiteral("BeginPage(pack:E1|2)"),
        QStringLiteral("Fit2(1.5|6)"),
        QStringLiteral("NewFile(pack:E1|pack_E1#1^1(3)|pack:E1|1.5|6|3)"),
        QStringLiteral("FileDone(") + out() + QStringLiteral("/pack_E1#1^1(3).out|1)"),
        QStringLiteral("Fit2(2.5|6)"),
        QStringLiteral("NewFile(pack:E1|pack_E1#1^2(3)|pack:E1|2.5|6|3)"),
        QStringLiteral("FileDone(") + out() + QStringLiteral("/pack_E1#1^2(3).out|1)"),
        QStringLiteral("EndPage(1)"),
        QStringLiteral("EndJob(1)"),
    };
    const QStringList calls = Journal();
    const int begin = int(calls.indexOf(QStringLiteral("BeginPage(pack:E1|2)")));
    ASSERT_GE(begin, 0);
    EXPECT_EQ(calls.mid(begin), expected);
    EXPECT_EQ(files().size(), 2);
    EXPECT_FALSE(QFile::exists(cutFile(40000)));
}

TEST_F(PrintToBmpDumpTest, AFailingCallIsReportedOnceWithThePluginsTextAndEndsTheJobOnce)
{
    SetBag(QStringLiteral("FailText"), QStringLiteral("The lab queue is full."));
    // The batch header page goes first: a failing file done or end of page stops at its file.
    struct Case {
        const char* fail;
        int filesDone;
    } cases[] = {{"BeginJob", 0}, {"NewFile", 0}, {"FileDone", 1}, {"EndPage", 1}, {"Fit2", 0}};
    GetPrintSettings().printCutter = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        SetBag(QStringLiteral("Fail"), QString::fromLatin1(c.fail));
        QFile::remove(journal);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        prompt = std::make_unique<ui::ScriptedPrompt>();
        job->queues.clear();
        job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 2);
        EXPECT_FALSE(print());
        ASSERT_EQ(prompt->messages().size(), 1u);
        EXPECT_EQ(prompt->messages()[0].text, QStringLiteral("The lab queue is full."));
        EXPECT_EQ(Calls(QStringLiteral("EndJob")), QStringList{QStringLiteral("EndJob(0)")});
        EXPECT_EQ(Calls(QStringLiteral("FileDone")).size(), c.filesDone);
    }
    // Each run took a batch; a failed run deletes its own cut file and no other.
    EXPECT_FALSE(QFile::exists(cutFile(40000)));
}

TEST_F(PrintToBmpDumpTest, ANameThatCannotBeCreatedIsReportedAsNotWritten)
{
    SetBag(QStringLiteral("Folder"), folder.filePath(QStringLiteral("missing/folder")));
    job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
    EXPECT_FALSE(print());
    const QStringList done = Calls(QStringLiteral("FileDone"));
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done[0].endsWith(QStringLiteral("|0)"))) << done[0].toStdString();
    EXPECT_EQ(Calls(QStringLiteral("EndJob")), QStringList{QStringLiteral("EndJob(0)")});
    EXPECT_EQ(prompt->messages().size(), 1u);
}

TEST_F(PrintToBmpDumpTest, AFailedOpenSparesThePreviousBatchsCutFile)
{
    GetPrintSettings().printCutter = true;
    job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
    ASSERT_TRUE(print());
    ASSERT_TRUE(QFile::exists(cutFile(40000)));
    // The next run cannot open its cut file: the folder is now a file.
    ScrCutterSettings cutter = LoadScrCutterSettings();
    cutter.path = folder.filePath(QStringLiteral("blocked"));
    SaveScrCutterSettings(cutter);
    QFile blocker(cutter.path);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    job->queues.clear();
    job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
    EXPECT_FALSE(print());
    EXPECT_TRUE(QFile::exists(cutFile(40000)));
    EXPECT_LE(Calls(QStringLiteral("EndJob")).size(), 2); // one per run
}

TEST_F(PrintToBmpDumpTest, TheFitterTurnsThePageAndTheServerSeesTheFittedSize)
{
    // Usable width 8 inches, fitting mode 1, turn values clear: a 4 × 6 page turns (code 3).
    SetBag(QStringLiteral("Paper"), QStringLiteral("8,1,0,0,0,0"));
    SetBag(QStringLiteral("Dpi"), QStringLiteral("50"));
    GetPrintSettings().cutMarksOn = false;
    job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
    ASSERT_TRUE(print());
    EXPECT_EQ(Calls(QStringLiteral("Fit2")), QStringList{QStringLiteral("Fit2(4|6)")});
    const QStringList announced = Calls(QStringLiteral("NewFile"));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_TRUE(announced[0].endsWith(QStringLiteral("|6|4|1)"))) << announced[0].toStdString();
    const QImage image(QDir(out()).filePath(files().value(0)), "PNG");
    EXPECT_EQ(image.size(), QSize(300, 200));
}

TEST_F(PrintToBmpDumpTest, TheIndexLineAddsItsRoomToTheSizeTheServerSees)
{
    // Height 36 points, gap 100 %: 72 points, one inch, of room for the line.
    IndexLineSettings& line = GetIndexLineSettings();
    line.height = 36;
    line.gap = 100;
    GetPrintSettings().indexLineOn = true;
    GetPrintSettings().cutMarksOn = false;
    qputenv("BRACKMOOR_TEST_BMPDUMP_ROLES", "main");
    SetBag(QStringLiteral("Dpi"), QStringLiteral("20"));
    struct Case {
        int position, align;
        const char* size; // as announced: width|height
        QSize pixels;
    } cases[] = {
        {1, 0, "6|6", QSize(120, 120)}, // beside the page, room on both sides: 4 + 2 × 1
        {1, 3, "5|6", QSize(100, 120)}, // beside the page, one side
        {2, 0, "8|4", QSize(160, 80)},  // below, turned, room on both sides
        {2, 3, "7|4", QSize(140, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        line.position = c.position;
        GetPrintSettings().align = c.align;
        QFile::remove(journal);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        job->queues.clear();
        job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
        ASSERT_TRUE(print());
        const QStringList announced = Calls(QStringLiteral("NewFile"));
        ASSERT_EQ(announced.size(), 1);
        EXPECT_TRUE(announced[0].endsWith(QStringLiteral("|") + QString::fromLatin1(c.size) + QStringLiteral("|1)")))
            << announced[0].toStdString();
        const QImage image(QDir(out()).filePath(files().value(0)), "PNG");
        EXPECT_EQ(image.size(), c.pixels);
    }
}

TEST_F(PrintToBmpDumpTest, AResolutionOutOfRangeFailsThePageBeforeDrawing)
{
    SetBag(QStringLiteral("Dpi"), QStringLiteral("5000"));
    job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
    EXPECT_FALSE(print());
    EXPECT_TRUE(Calls(QStringLiteral("NewFile")).isEmpty());
    EXPECT_EQ(prompt->messages().size(), 1u);
    EXPECT_EQ(Calls(QStringLiteral("EndJob")), QStringList{QStringLiteral("EndJob(0)")});
}

// A cut-file folder whose name on disk is not UTF-8: the program holds its name decoded, with
// U+FFFD for the bytes that are not UTF-8, and by that name the cutter would make a twin of the
// folder beside it and write the cut file there. The run is refused in words naming the folder
// before the server starts, no batch number is taken and nothing is made.
TEST_F(PrintToBmpDumpTest, ACutFileFolderWhoseNameIsNotUtf8IsRefusedAndGetsNoTwin)
{
    GetPrintSettings().printCutter = true;
    const QByteArray top = QFile::encodeName(folder.filePath(QStringLiteral("cuts")));
    const bytenames::RemoveBelowAtEnd cleanUp(top);
    const QByteArray chosen = "caf\xe9 cuts";
    const QByteArray twin = "caf\xef\xbf\xbd cuts";
    struct Case {
        const char* name;
        QByteArray below;         // the cut-file folder, below the chosen one
        bool twinThere;           // made by an earlier run
        QList<QByteArray> before; // what is there when the run starts
    } cases[] = {
        {"the folder itself", {}, false, {chosen}},
        {"a folder to be made in it", "/2026", false, {chosen}},
        {"its twin made by an earlier run is there", {}, true, {chosen, twin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::mkdir(top.constData(), 0700), 0);
        ASSERT_EQ(::mkdir((top + '/' + chosen).constData(), 0700), 0);
        if (c.twinThere) {
            ASSERT_EQ(::mkdir((top + '/' + twin).constData(), 0700), 0);
        }
        // As a folder dialog gives it: decoded, the bytes that are not UTF-8 lost.
        const QString given = QFile::decodeName(top + '/' + chosen + c.below);
        ASSERT_TRUE(given.contains(QChar::ReplacementCharacter));
        ScrCutterSettings settings = LoadScrCutterSettings();
        settings.path = given;
        settings.batchNext = 40000;
        SaveScrCutterSettings(settings);
        const auto expectRefusalNamingTheFolder = [&](const QString& text) {
            EXPECT_TRUE(text.contains(QStringLiteral("cut file"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("cannot be used"))) << text.toStdString();
            EXPECT_TRUE(text.contains(given)) << text.toStdString();
            // The folder on disk is named with the byte the user can find it by.
            EXPECT_TRUE(text.contains(QStringLiteral("caf\\xE9 cuts"))) << text.toStdString();
        };

        // The Print command.
        prompt->clearRecords();
        job->queues.clear();
        job->AddEntry(QStringLiteral("H"), QStringLiteral("1"), 1);
        QFile::remove(journal);
        EXPECT_FALSE(print());
        EXPECT_EQ(bytenames::namesBelow(top, true), c.before) << "nothing made, nothing written";
        EXPECT_TRUE(Calls(QStringLiteral("BeginJob")).isEmpty());
        EXPECT_EQ(LoadScrCutterSettings().batchNext, 40000u);
        ASSERT_EQ(prompt->messages().size(), 1u);
        expectRefusalNamingTheFolder(prompt->messages().back().text);

        // The cutter itself, whoever opens its cut file.
        {
            CSCRCutter cutter;
            EXPECT_FALSE(cutter.OpenCutFile(QStringLiteral("job")));
            EXPECT_NE(cutter.LastError(), 0);
            expectRefusalNamingTheFolder(cutter.LastErrorText());
            EXPECT_TRUE(cutter.CloseCutFile(false));
        }
        EXPECT_EQ(bytenames::namesBelow(top, true), c.before) << "nothing made, nothing written";
        EXPECT_EQ(LoadScrCutterSettings().batchNext, 40000u);

        bytenames::removeBelow(top);
        ASSERT_EQ(::rmdir(top.constData()), 0);
    }
}

} // namespace
