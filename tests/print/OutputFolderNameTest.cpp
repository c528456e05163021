// An output folder whose name on disk is not UTF-8 (an old share, an archive from another
// system), chosen for PDF, bitmap or print-job files: the program holds its name decoded, with
// U+FFFD for the bytes that are not UTF-8, and by that name it would make and fill a twin beside
// the chosen folder. The run says the name cannot be used and makes nothing.
#include "BackEndRunTest.h"
#include "ByteNames.h"

#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace printtest;

namespace {

class OutputFolderNameTest : public BackEndRunTest {
public:
    void SetUp() override
    {
        BackEndRunTest::SetUp();
        RegisterPdfBackEnd();
        RegisterBitmapBackEnd();
        RegisterScriptBackEnd();
        GetPrintSettings().filenameUse = 3;
        GetPrintSettings().bitmapDPI = 50;
    }

    void TearDown() override
    {
        bytenames::removeBelow(top());
        BackEndRunTest::TearDown();
    }

    QByteArray top() const { return QFile::encodeName(folder.path()); }
};

TEST_F(OutputFolderNameTest, AFolderWhoseNameIsNotUtf8IsRefusedAndGetsNoTwin)
{
    const QByteArray chosen = "caf\xe9 prints";
    const QByteArray twin = "caf\xef\xbf\xbd prints";
    struct Target {
        const char* name;
        CPrintSettings::Target target;
    } targets[] = {
        {"PDF", CPrintSettings::ToPdf},
        {"bitmap files", CPrintSettings::ToBitmapFiles},
        {"print-job file", CPrintSettings::ToPrintJobFile},
    };
    struct Case {
        const char* name;
        QByteArray below;                           // the output folder, below the chosen one
        std::function<void(OutputFolderNameTest&)> arrange; // beside making the chosen folder
        QList<QByteArray> before;                   // what is there when the run starts
    } cases[] = {
        {"the folder itself", {}, {}, {chosen}},
        {"a folder to be made in it", "/2026", {}, {chosen}},
        {"its twin made by an earlier run is there",
         {},
         [&](OutputFolderNameTest& t) { ASSERT_EQ(::mkdir((t.top() + '/' + twin).constData(), 0700), 0); },
         {chosen, twin}},
    };
    for (const Target& target : targets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ", " + c.name);
            ASSERT_EQ(::mkdir((top() + '/' + chosen).constData(), 0700), 0);
            if (c.arrange)
                c.arrange(*this);
            GetPrintSettings().target = target.target;
            // As a folder dialog gives it: decoded, the bytes that are not UTF-8 lost.
            const QString given = QFile::decodeName(top() + '/' + chosen + c.below);
            ASSERT_TRUE(given.contains(QChar::ReplacementCharacter));
            GetPrintSettings().SetOutputFolder(given);
            prompt->clearRecords();
            job->queues.clear();
            job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 1);
            PageFactory pages;

            EXPECT_FALSE(runPrint(pages));

            EXPECT_EQ(bytenames::namesBelow(top(), true), c.before) << "nothing made, nothing written";
            EXPECT_EQ(prompt->messages().size(), 1u);
            const QString text = prompt->messages().empty() ? QString() : prompt->messages().back().text;
            EXPECT_TRUE(text.contains(QStringLiteral("cannot be used"))) << text.toStdString();
            EXPECT_TRUE(text.contains(given)) << text.toStdString();
            // The folder on disk is named with the byte the user can find it by.
            EXPECT_TRUE(text.contains(QStringLiteral("caf\\xE9 prints"))) << text.toStdString();

            bytenames::removeBelow(top());
        }
    }
}

// A folder whose name is U+FFFD itself (UTF-8 on disk), with no folder beside it that decodes to
// the same name, is the folder its name leads to: a run prints into it.
TEST_F(OutputFolderNameTest, AFolderNamedWithTheReplacementCharacterItselfIsUsed)
{
    const QString named = folder.filePath(QStringLiteral("caf\uFFFD prints"));
    GetPrintSettings().target = CPrintSettings::ToBitmapFiles;
    GetPrintSettings().filenameExt = QStringLiteral("png");
    GetPrintSettings().bitmapFormat = 75;
    GetPrintSettings().SetOutputFolder(named);
    job->AddEntry(QStringLiteral("E1"), QStringLiteral("1"), 1);
    PageFactory pages;
    EXPECT_TRUE(runPrint(pages));
    EXPECT_TRUE(prompt->messages().empty());
    EXPECT_EQ(QDir(named).entryList(QDir::Files).size(), 1);
}

} // namespace
