// The Printing dialog while a class photo reads its class's photos: it counts the whole class,
// and its bar moves on through the run, never back.
#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"
#include "print/JobPageFactory.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintToBitmap.h"
#include "print/PrintToPdf.h"
#include "print/PrintToScript.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include "PrintTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the run told its progress, in order; kept past the run.
struct Told {
    QStringList texts;
    std::vector<int> positions;
};

class TellingProgress : public printtest::Progress {
public:
    explicit TellingProgress(Told& told) : m_told(told) {}
    void SetProgressText(const QString& text) override { m_told.texts << text; }
    void SetProgressPos(int percent) override { m_told.positions.push_back(percent); }

private:
    Told& m_told;
};

class TellingHost : public printtest::Host {
public:
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return std::make_unique<TellingProgress>(told); }
    Told told;
};

class ClassPhotosProgress : public ::testing::TestWithParam<CPrintSettings::Target> {
protected:
    void TearDown() override
    {
        CVintrel::SetPackageInclude(true, true, true);
        GetPrintSettings() = CPrintSettings();
        DesignCollection::instance().Clear();
    }
    QTemporaryDir dir;
    ui::ScriptedPrompt prompt;
    samplejob::Written written;
    CTheDocument doc;
};

} // namespace

// A class of 12, each subject's pack page printed before its class photo: the first subject's
// photo, read for its pack page, is one of the class's 12, not a class of 11; and the bar, at
// the pages printed so far, moves on while the class's photos are read and never goes back.
TEST_P(ClassPhotosProgress, CountsTheWholeClassAndTheBarNeverGoesBack)
{
    ASSERT_TRUE(dir.isValid());
    GetOptions() = COptions();
    GetPrintSettings() = CPrintSettings();
    samplejob::Recipe recipe = samplejob::Recipe::studio(12, 12);
    recipe.portraitDpi = 60;
    QString error;
    ASSERT_TRUE(samplejob::openSampleJob(dir.filePath(QStringLiteral("job")), recipe, &written, doc, &error))
        << error.toStdString();

    CPrintSettings& settings = GetPrintSettings();
    settings.target = GetParam();
    settings.bitmapDPI = 50;
    const QString folder = dir.filePath(QStringLiteral("out"));
    settings.SetOutputFolder(folder);
    CVintrel::SetPackageInclude(true, true, false);
    CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
    FileOpenEvent opened;
    vintrel.OnEvent(&doc, &opened);
    vintrel.SelectAllFolders();
    JobPageFactory pages(&doc);
    RegisterPdfBackEnd();
    RegisterScriptBackEnd();
    RegisterBitmapBackEnd();
    TellingHost host;
    ASSERT_TRUE(OnFilePrint(&doc, vintrel, host, pages)) << prompt.messages().size();
    FileClosingEvent closing;
    vintrel.OnEvent(&doc, &closing);

    const Told& told = host.told;
    static const QRegularExpression reading(QStringLiteral("^Reading the class's photos: (\\d+) of (\\d+)$"));
    int readings = 0;
    for (const QString& text : told.texts) {
        const QRegularExpressionMatch m = reading.match(text);
        if (!m.hasMatch())
            continue;
        ++readings;
        EXPECT_EQ(m.captured(2), QStringLiteral("12")) << text.toStdString();
    }
    EXPECT_GE(readings, 1) << told.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(told.texts.contains(QStringLiteral("Reading the class's photos: 12 of 12")))
        << told.texts.join(QStringLiteral(" | ")).toStdString();

    ASSERT_FALSE(told.positions.empty());
    for (std::size_t i = 1; i < told.positions.size(); ++i)
        EXPECT_GE(told.positions[i], told.positions[i - 1]) << "the bar went back at step " << i;
    EXPECT_EQ(told.positions.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Targets, ClassPhotosProgress, printtest::fileTargets(), printtest::targetName);
