// Bitmap-dump servers: the test plug-in loaded through the loader and driven through its roles;
// the rules the back-end applies to the servers' answers; a broken library skipped.
#include "TestPluginSupport.h"

#include "foundation/ComSupport.h"
#include "platform/settings/Settings.h"
#include "print/BmpDumpPlugins.h"
#include "print/BmpDumpServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace printtest;

namespace {


// A Qt message handler is a plain function and cannot capture anything, so the warnings it
// collects go into a global that the test clears before use.
QStringList g_warnings;
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Other message types are dropped, so that debug output cannot upset the count of warnings.
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

// The library is loaded once for the process, while the folder, the journal and the server's
// settings start afresh for each test. The plug-in learns the journal's path and its roles from
// environment variables, so these have to be in place before a server is created.
class BmpDumpPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        BmpDumpPluginRecord record;
        QString reason;
        // The registration outlasts the suite and a second load is refused, so the load is skipped
        // when the class is already there, for instance when the tests are repeated in one
        // process.
        if (!com::ClassFactory::instance().isRegistered(kTestServer)) {
            ASSERT_TRUE(LoadBmpDumpPlugin(QStringLiteral(BRACKMOOR_TEST_BMPDUMP_PLUGIN), &record, &reason))
                << reason.toStdString();
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        journal = dir.filePath(QStringLiteral("journal.txt"));
        qputenv("BRACKMOOR_TEST_BMPDUMP_JOURNAL", journal.toLocal8Bit());
        qunsetenv("BRACKMOOR_TEST_BMPDUMP_ROLES");
        // Settings stored by an earlier test, such as a call told to fail, would otherwise be
        // loaded into the next test's server.
        settings::RegistryKey::deleteKey(
            settings::Root::CurrentUser,
            RegistryBagPath(BmpDumpSection(), kTestServer).section(QLatin1Char('\\'), 0, -1));
    }
    // The journal's folder goes away with the fixture, so the variable must not go on naming a
    // file in it.
    void TearDown() override { qunsetenv("BRACKMOOR_TEST_BMPDUMP_JOURNAL"); }
    void SetBag(const QString& name, const QString& value) { SetTestServerBag(name, value); }
    QStringList Journal() const { return ReadTestServerJournal(journal); }
    // EXPECT_EQ does not stop the test: after a failed creation the returned pointer may be null,
    // and a caller that depends on it has to assert it.
    static com::UnknownPtr Create()
    {
        com::UnknownPtr server;
        EXPECT_EQ(com::ClassFactory::instance().create(kTestServer, &server), S_OK);
        return server;
    }
    QTemporaryDir dir;
    QString journal;
};

TEST_F(BmpDumpPluginTest, RegisteredUnderTheCategoryWithItsNames)
{
    EXPECT_TRUE(com::ClassFactory::instance().classesOfCategory(kBmpDumpCategory).contains(kTestServer));
    const ComClassInfo info = ComClassInfo::FromClsid(kTestServer);
    EXPECT_EQ(info.name, QStringLiteral("Brackmoor test printer plug-in"));
    EXPECT_EQ(info.progId, QStringLiteral("Brackmoor.TestBmpDump.1"));
    // Loading the same library again is refused rather than registering it twice.
    BmpDumpPluginRecord record;
    QString reason;
    EXPECT_FALSE(LoadBmpDumpPlugin(QStringLiteral(BRACKMOOR_TEST_BMPDUMP_PLUGIN), &record, &reason));
}

TEST_F(BmpDumpPluginTest, RolesSettingsAndCallsThroughTheLoadedLibrary)
{
    // These values come back through the calls below: Dpi as 150, the third number of Quality as
    // 80 percent, and Folder as the place of the new file. They must be stored before
    // LoadObjectFromRegistryBag reads them.
    SetBag(QStringLiteral("Dpi"), QStringLiteral("150"));
    SetBag(QStringLiteral("Quality"), QStringLiteral("1,2,80"));
    SetBag(QStringLiteral("Paper"), QStringLiteral("8,1,0,0,0,0"));
    SetBag(QStringLiteral("Folder"), dir.path());
    struct Case {
        const char* roles;
        bool paper, fitter, fitter2;
    };
    // With no roles named the server offers every interface tested here; "fitter" drops only
    // IBmpDumpFitter2, and "main" keeps just the server and format interfaces.
    for (const Case& c :
         {Case{"", true, true, true}, Case{"fitter", true, true, false}, Case{"main", false, false, false}}) {
        SCOPED_TRACE(c.roles);
        qputenv("BRACKMOOR_TEST_BMPDUMP_ROLES", c.roles);
        // The journal is compared as a whole, so lines from the previous round would make this one
        // fail.
        QFile::remove(journal);
        const com::UnknownPtr server = Create();
        ASSERT_TRUE(server);
        ASSERT_TRUE(LoadObjectFromRegistryBag(BmpDumpSection(), server));
        auto main = com::queryInterface<IBmpDumpServer>(server);
        auto format = com::queryInterface<IBmpDumpFormat>(server);
        ASSERT_TRUE(main && format);
        EXPECT_EQ(bool(com::queryInterface<IBmpDumpPaper>(server)), c.paper);
        EXPECT_EQ(bool(com::queryInterface<IBmpDumpFitter>(server)), c.fitter);
        EXPECT_EQ(bool(com::queryInterface<IBmpDumpFitter2>(server)), c.fitter2);

        BmpDumpOutputParameters parameters;
        EXPECT_EQ(main->GetOutputParameters(&parameters), S_OK);
        EXPECT_EQ(parameters.dpi, 150);
        com::Variant type;
        EXPECT_EQ(format->GetFileFormat(&type), S_OK);
        EXPECT_EQ(type.lVal(), 75);
        BmpDumpQuality quality;
        EXPECT_EQ(format->GetQuality(&quality), S_OK);
        EXPECT_EQ(quality.percent, 80);
        EXPECT_EQ(main->BeginJob(QStringLiteral("Brackmoor"), QStringLiteral("Spring")), S_OK);
        QString file;
        EXPECT_EQ(
            main->NewFile(QStringLiteral("Pack A"), QStringLiteral("p1"), QStringLiteral("Pack A"), 4, 6, 2, &file),
            S_OK);
        // The path is made of the Folder setting, the second argument and the extension: p1
        // becomes p1.out.
        EXPECT_EQ(file, dir.filePath(QStringLiteral("p1.out")));
        EXPECT_EQ(main->FileDone(file, true), S_OK);
        EXPECT_EQ(main->EndJob(true), S_OK);
        // The order counts as well as the entries. The interface queries above leave no line, and
        // a true flag is written as 1.
        const QStringList expected{QStringLiteral("Create"),
                                   QStringLiteral("Load"),
                                   QStringLiteral("GetOutputParameters"),
                                   QStringLiteral("GetFileFormat"),
                                   QStringLiteral("GetQuality"),
                                   QStringLiteral("BeginJob(Brackmoor|Spring)"),
                                   QStringLiteral("NewFile(Pack A|p1|Pack A|4|6|2)"),
                                   QStringLiteral("FileDone(") + file + QStringLiteral("|1)"),
                                   QStringLiteral("EndJob(1)")};
        EXPECT_EQ(Journal(), expected);
    }
}

TEST_F(BmpDumpPluginTest, AFailingCallShowsThePluginsText)
{
    // Fail lists the calls that are to fail. GetOutputParameters and EndJob are not in it and
    // still succeed, so a job can be closed after its start was refused.
    SetBag(QStringLiteral("Fail"), QStringLiteral("BeginJob,EndPage"));
    SetBag(QStringLiteral("FailText"), QStringLiteral("The lab queue is full."));
    const com::UnknownPtr server = Create();
    ASSERT_TRUE(LoadObjectFromRegistryBag(BmpDumpSection(), server));
    auto main = com::queryInterface<IBmpDumpServer>(server);
    BmpDumpOutputParameters parameters;
    EXPECT_EQ(main->GetOutputParameters(&parameters), S_OK);
    const HRESULT hr = main->BeginJob({}, {});
    EXPECT_EQ(hr, E_FAIL);
    // The text comes from the server that failed, in place of the general text for E_FAIL.
    EXPECT_EQ(BmpDumpErrorText(server, hr), QStringLiteral("The lab queue is full."));
    EXPECT_EQ(main->EndPage(false), E_FAIL);
    EXPECT_EQ(main->EndJob(false), S_OK);
}

TEST_F(BmpDumpPluginTest, ProfileTextThroughTheClassRecord)
{
    SetBag(QStringLiteral("Text"), QStringLiteral("Lab profile A"));
    const ComClassInfo info = ComClassInfo::FromClsid(kTestServer);
    EXPECT_EQ(info.GetObjectText(), QStringLiteral("Lab profile A"));
    // The test holds no server itself and works through the class record, so the new text has to
    // be stored where the next GetObjectText finds it.
    info.SetObjectText(QStringLiteral("Lab profile B"));
    EXPECT_EQ(info.GetObjectText(), QStringLiteral("Lab profile B"));
    EXPECT_TRUE(Journal().contains(QStringLiteral("SetText(Lab profile B)")));
}

TEST(BmpDumpServerRules, ErrorTexts)
{
    EXPECT_EQ(BmpDumpErrorText(nullptr, E_ACCESSDENIED), hresultText(E_ACCESSDENIED));
    // Without this the comparison above would also pass if both texts were empty.
    EXPECT_FALSE(hresultText(E_ACCESSDENIED).isEmpty());
    // Interface-specific codes have no system text.
    EXPECT_EQ(BmpDumpErrorText(nullptr, makeHResult(0x80040123)), QStringLiteral("Error 0x80040123"));
    EXPECT_EQ(BmpDumpErrorText(nullptr, makeHResult(0x8004A0BC)), QStringLiteral("Error 0x8004A0BC"));
}

TEST(BmpDumpServerRules, TurnCodes)
{
    struct Case {
        float w, h, usable;
        std::int16_t mode, first, second;
        int code;
    };
    // When neither side fits the width, the position that keeps the larger area wins: 10x12
    // unturned keeps 8 x 12 = 96, turned only 8 x 10 = 80, so it stays unturned with code 0. Among
    // the turned rows, equal first and second values give 3 and differing ones 1; the unturned
    // rows give 0, or 2 with the first value set.
    const Case cases[] = {
        {4, 6, 0, 1, 0, 0, 0},   // no usable width
        {4, 6, 8, 0, 0, 0, 0},   // no fitting mode
        {4, 6, 8, 1, 0, 0, 3},   // both fit: the longer side (6) goes across
        {6, 4, 8, 1, 0, 0, 0},   // both fit, longer side across already
        {6, 4, 8, 1, 1, 0, 2},   // unturned with the first value set
        {4, 6, 8, 1, 1, 0, 1},   // turned, first set, second clear
        {4, 6, 8, 1, 0, 1, 1},   // turned, second set
        {4, 6, 8, 1, 1, 1, 3},   // turned, both set
        {4, 10, 8, 1, 0, 0, 0},  // only the across side fits
        {10, 4, 8, 1, 0, 0, 3},  // only the other side fits
        {10, 12, 8, 1, 0, 0, 0}, // neither: min(8,12)×10 = 80 against min(8,10)×12 = 96
        {12, 10, 8, 1, 0, 0, 3}, // neither: 8×12 = 96 against 8×10 = 80
        {4, 6, 8, 2, 0, 0, 0},   // mode 2: the height is across and already the longer
    };
    for (const Case& c : cases) {
        BmpDumpPaper paper;
        paper.usableWidth = c.usable;
        paper.fitMode = c.mode;
        paper.turnFirst = c.first;
        paper.turnSecond = c.second;
        EXPECT_EQ(BmpDumpTurnCode(c.w, c.h, paper), c.code) << c.w << "x" << c.h << " mode " << c.mode;
    }
    BmpDumpPaper paper;
    paper.usableWidth = 8;
    paper.fitMode = 1;
    paper.fixedLength = 10;
    paper.flags = BmpDumpPaper::SetAcross | BmpDumpPaper::SetAlong;
    // Code 3 turns 4x6 into 6x4, then the two flags replace both sides: across by the usable width
    // 8, along by the fixed length 10. With the flags cleared only the turn is left, and code 2
    // does not turn at all.
    EXPECT_EQ(BmpDumpAnnouncedSize(4, 6, 3, paper), QSizeF(8, 10));
    paper.flags = 0;
    EXPECT_EQ(BmpDumpAnnouncedSize(4, 6, 3, paper), QSizeF(6, 4));
    EXPECT_EQ(BmpDumpAnnouncedSize(4, 6, 2, paper), QSizeF(4, 6));
    // The last argument is taken off the measured side: 4.05 - 0.05 = 4. In mode 1, false measures
    // the width and true the height; in mode 2, false measures the height.
    EXPECT_FLOAT_EQ(BmpDumpCutLength(QSizeF(4.05, 6), false, paper, 0.05f), 4.0f);
    EXPECT_FLOAT_EQ(BmpDumpCutLength(QSizeF(4, 6.05), true, paper, 0.05f), 6.0f);
    paper.fitMode = 2;
    EXPECT_FLOAT_EQ(BmpDumpCutLength(QSizeF(4, 6.05), false, paper, 0.05f), 6.0f);
    // The four pairs give four different codes, and for orientation 2 the flag alone changes 9 to
    // 8.
    const std::tuple<int, bool, int> positions[] = {{2, false, 9}, {2, true, 8}, {0, false, 7}, {1, true, 6}};
    for (const auto& [orientation, other, code] : positions)
        EXPECT_EQ(BmpDumpCodePosition(orientation, other), code);
}

TEST(BmpDumpPluginLoader, ABrokenLibraryIsSkippedWithALogLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile broken(dir.filePath(QStringLiteral("libbroken.so")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file starts with the ELF signature but has no valid header after it, so it looks like a
    // library and cannot be loaded. The literal is split because the E would otherwise be read as
    // another digit of the hex escape.
    broken.write("\x7f"
                 "ELF but nothing after it");
    broken.close();
    QFile notes(dir.filePath(QStringLiteral("readme.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
    const QList<BmpDumpPluginRecord> loaded = LoadBmpDumpPlugins({dir.path(), dir.filePath(QStringLiteral("missing"))});
    // The old handler returns before the checks, since a failing ASSERT leaves the test at once
    // and would keep the collecting one installed.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(loaded.isEmpty());
    // Exactly one warning: neither the text file nor the missing folder is reported, only the
    // broken library.
    ASSERT_EQ(g_warnings.size(), 1);
    EXPECT_TRUE(g_warnings[0].contains(QStringLiteral("libbroken.so"))) << g_warnings[0].toStdString();
}

} // namespace
