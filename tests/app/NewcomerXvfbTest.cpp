// The newcomer's path on a private X server, through X as a user takes it: the sample job (two
// folders of three subjects, a 4 × 6 in layout, a profile naming the design folder, PDF output and
// Print "selected subjects") opened by the program, a folder chosen by a click on its name, a
// subject by a click on its row, the screen against its screenshot, Print with Ctrl+P and Enter,
// the PDF checked by qpdf and poppler, and Alt+F, X.
#include "ProbeDriver.h"
#include "SampleJob.h"
#include "ShellTesting.h"
#include "XServer.h"

#include "designs/Design.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>

using namespace shelltest;
using testx::meanDifference;
using testx::XServer;

namespace {

struct ToolRun {
    int status = -1;
    QString output;
};

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program, arguments);
    if (!run.waitForFinished(60000))
        return {};
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1, QString::fromUtf8(run.readAll())};
}

// The first PDF in the folder that qpdf finds sound, once the run has written it; empty when none
// came before the deadline.
QString waitForSoundPdf(const QString& folder, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files)) {
            const QString file = QDir(folder).filePath(name);
            if (runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).status == 0)
                return file;
        }
        QThread::msleep(100);
    }
    return {};
}

bool closeTo(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class NewcomerProbe : public testx::ProbeDriver {
public:
    // The screen rectangle of a part of the main mode; empty when the probe has none.
    QRect rect(const QString& part)
    {
        const int from = mark();
        send(QStringLiteral("rect ") + part);
        const QStringList numbers = waitFor(QStringLiteral("rect"), 20000, from).split(' ').mid(1);
        if (numbers.size() != 4)
            return {};
        return QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
    }
    // The words after `word` in the probe's answer to `word`; empty when none came.
    QStringList answer(const QString& word)
    {
        const int from = mark();
        send(word);
        return waitFor(word, 20000, from).split(' ', Qt::SkipEmptyParts).mid(1);
    }
    // Waits until the probe answers `word` with the words of `expected` in any order; the last
    // answer either way.
    QStringList waitForAnswer(const QString& word, QStringList expected, int ms)
    {
        expected.sort();
        QDeadlineTimer deadline(ms);
        for (;;) {
            QStringList last = answer(word);
            QStringList sorted = last;
            sorted.sort();
            if (sorted == expected || deadline.hasExpired())
                return last;
            QThread::msleep(50);
        }
    }
    // The message boxes shown and the text of the first, its lines joined by "|".
    std::pair<int, QString> boxes()
    {
        const int from = mark();
        send(QStringLiteral("boxes"));
        const QString said = waitFor(QStringLiteral("boxes"), 20000, from);
        return {said.section(' ', 1, 1).toInt(), said.section(' ', 2)};
    }
    // Waits until `count` boxes are shown; the last answer either way.
    std::pair<int, QString> waitForBoxes(int count, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            const std::pair<int, QString> shown = boxes();
            if (shown.first == count || deadline.hasExpired())
                return shown;
            QThread::msleep(50);
        }
    }
    // Waits until the keyboard focus is on the widget of that name; the last name either way.
    QString waitForFocus(const QString& name, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            const QStringList said = answer(QStringLiteral("focus"));
            const QString focused = said.value(0);
            if (focused == name || deadline.hasExpired())
                return focused;
            QThread::msleep(50);
        }
    }
    // Waits until the program is in that mode; true when it came.
    bool waitForMode(int mode, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (answer(QStringLiteral("mode")).value(0).toInt() == mode)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
    }
    // Waits until the preview has no work waiting.
    bool waitPreviewDone(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            const int from = mark();
            send(QStringLiteral("preview"));
            if (waitFor(QStringLiteral("preview"), 20000, from) == QLatin1String("preview done"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // Writes the sample job into `folder` and starts the probe on it: the main window's id,
    // focused, or empty with what failed in `error`.
    QString openSampleJob(const XServer& x, const QString& folder, samplejob::Written& sample, QString& error)
    {
        return openSampleJob(x, folder, samplejob::Recipe::newcomerTest(), sample, error);
    }
    QString openSampleJob(const XServer& x, const QString& folder, const samplejob::Recipe& recipe,
                          samplejob::Written& sample, QString& error, const std::function<void()>& beforeStart = {})
    {
        if (!samplejob::writeSampleJob(folder, recipe, &sample, &error))
            return {};
        if (beforeStart)
            beforeStart();
        // The runtime files go beside the profile: a folder only the user can enter.
        QFile::setPermissions(sample.configHome, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!start(QStringLiteral(BRACKMOOR_XPROBE), x, sample.configHome, {sample.jobPath})) {
            error = QStringLiteral("the probe did not start");
            return {};
        }
        if (!x.waitForTitle(QStringLiteral("Vintrel - ") + sample.jobPath, 30000)) {
            error = QStringLiteral("the job's window did not come");
            return {};
        }
        const QString shown = ProbeDriver::window(x, QStringLiteral("^Vintrel"));
        if (shown.isEmpty())
            error = QStringLiteral("no main window");
        else
            x.tool({"windowfocus", "--sync", shown});
        return shown;
    }
};

} // namespace

TEST_F(ShellTest, TheNewcomersPathPrintsTheChosenSubjectToAPdf)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    for (const char* tool : {"qpdf", "pdfinfo", "pdfimages", "pdftoppm"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "no " << tool;
    samplejob::Written sample;
    QString error;
    NewcomerProbe probe;
    const QString window = probe.openSampleJob(x, path(QStringLiteral("sample")), sample, error);
    ASSERT_FALSE(window.isEmpty()) << error.toStdString();

    // A click on the second folder's name chooses that class alone: the queue view lists its
    // subjects only.
    std::vector<samplejob::Subject> inFolder;
    for (const samplejob::Subject& subject : sample.contents.subjects)
        if (subject.folderId == sample.contents.folders[1].id)
            inFolder.push_back(subject);
    QStringList folderKeys;
    for (const samplejob::Subject& subject : inFolder)
        folderKeys << subject.id;
    const QRect label = probe.rect(QStringLiteral("folder 2"));
    ASSERT_FALSE(label.isEmpty()) << "the second folder is not in the tree";
    x.tool({"mousemove", "--sync", QString::number(label.center().x()), QString::number(label.center().y()), "click", "1"});
    const QStringList listed = probe.waitForAnswer(QStringLiteral("subjects"), folderKeys, 30000);
    QStringList listedSorted = listed;
    listedSorted.sort();
    folderKeys.sort();
    ASSERT_EQ(listedSorted, folderKeys) << "the queue view does not list the second folder's subjects alone";

    // A click on the second subject's row selects that subject for the preview and for Print.
    const QRect row = probe.rect(QStringLiteral("subject 2"));
    ASSERT_FALSE(row.isEmpty()) << "the queue view has no second subject row";
    x.tool({"mousemove", "--sync", QString::number(row.center().x()), QString::number(row.center().y()), "click", "1"});
    const samplejob::Subject& chosen = *std::find_if(inFolder.begin(), inFolder.end(),
                                                     [&](const samplejob::Subject& subject) { return subject.id == listed[1]; });
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {chosen.id}, 30000), QStringList{chosen.id})
        << "the click on the row did not select its subject";
    ASSERT_TRUE(probe.waitPreviewDone(30000)) << "the preview never finished";

    const int from = probe.mark();
    const QString shot = path(QStringLiteral("newcomer.png"));
    probe.send(QStringLiteral("shoot ") + shot);
    ASSERT_EQ(probe.waitFor(QStringLiteral("shot"), 30000, from), QStringLiteral("shot"));
    const QImage reference(QStringLiteral(BRACKMOOR_SCREENSHOTS "/newcomer.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-shell-screenshots.sh";
    const double difference = meanDifference(QImage(shot), reference);
    EXPECT_GE(difference, 0) << "the screen's size changed";
    EXPECT_LE(difference, 6.0) << "the main mode with the second folder chosen looks unlike its screenshot";

    // Ctrl+P, Enter: the print dialog's OK, the print run to a PDF in the profile's folder.
    x.tool({"windowfocus", "--sync", window});
    x.tool({"key", "ctrl+p"});
    ASSERT_TRUE(x.waitForTitle(QStringLiteral("Print"), 30000)) << "Ctrl+P showed no print dialog";
    const QString dialog = x.tool({"search", "--onlyvisible", "--name", "^Print$"}).section('\n', 0, 0);
    x.tool({"windowfocus", "--sync", dialog});
    x.tool({"key", "Return"});
    const QString pdf = waitForSoundPdf(sample.pdfFolder, 120000);
    ASSERT_FALSE(pdf.isEmpty()) << "no sound PDF in " << sample.pdfFolder.toStdString();

    // "Selected subjects" prints the one chosen subject: one 4 × 6 in page, one JPEG, its
    // portrait in the hole.
    const QString info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("99"), pdf}).output;
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_EQ(info.count(QRegularExpression(QStringLiteral("Page\\s+\\d+ size:\\s+288 x 432 pts"))), 1) << info.toStdString();
    const QString images = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).output;
    EXPECT_EQ(images.count(QRegularExpression(QStringLiteral("\\bjpeg\\b"))), 1) << images.toStdString();

    const QString pages = path(QStringLiteral("page"));
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), pdf, pages}).status, 0);
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1);
    const QImage page(path(files.front()));
    const QColor inHole = page.pixelColor(int((samplejob::kHoleLeft + 0.1 * samplejob::kHoleWidth) * 20),
                                          int((samplejob::kHoleTop + 0.1 * samplejob::kHoleHeight) * 20));
    EXPECT_TRUE(closeTo(inHole, chosen.backdrop, 20))
        << "the hole shows " << inHole.name().toStdString() << ", not the chosen subject's " << chosen.backdrop.name().toStdString();
    for (const samplejob::Subject& other : inFolder) {
        if (other.id == chosen.id)
            continue;
        EXPECT_FALSE(closeTo(inHole, other.backdrop, 20)) << "the page shows " << other.id.toStdString();
    }
    EXPECT_EQ(page.pixelColor(1, 1), QColor(Qt::white));

    // Alt+F, X ends the program, which keeps its splitter sizes.
    ASSERT_TRUE(x.exitThroughFileMenu(window, probe.process)) << "Alt+F, X did not end the program";
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.process.exitCode(), 0);
    QSettings profile(sample.configHome + QStringLiteral("/Brackmoor/Brackmoor.ini"), QSettings::IniFormat);
    bool split = false;
    for (const QString& key : profile.allKeys())
        split = split || key.contains(QStringLiteral("Split 1"));
    EXPECT_TRUE(split) << "the splitter sizes are not in the profile";
}

// The day's main path with the keys alone, through X: the job opens with the queue focused;
// Shift+Tab to the folders, the second class chosen by its name (Enter), Tab to the queue, its
// second subject by the arrows; Ctrl+P and Enter print it to a PDF; F8 to the designer and F4
// back, where the queue has the focus again and the arrows go on; Alt+F, X.
TEST_F(ShellTest, TheDaysPathWorksByTheKeysAlone)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "no " << tool;
    samplejob::Written sample;
    QString error;
    NewcomerProbe probe;
    const QString window = probe.openSampleJob(x, path(QStringLiteral("sample")), sample, error);
    ASSERT_FALSE(window.isEmpty()) << error.toStdString();
    const auto key = [&](const char* keys) { x.tool({"key", "--clearmodifiers", keys}); };
    QStringList inFolder;
    for (const samplejob::Subject& subject : sample.contents.subjects)
        if (subject.folderId == sample.contents.folders[1].id)
            inFolder << subject.id;
    ASSERT_GE(inFolder.size(), 3);

    ASSERT_EQ(probe.waitForFocus(QStringLiteral("queueGrid"), 30000), QStringLiteral("queueGrid"))
        << "the job opens without the queue focused";
    key("shift+Tab");
    ASSERT_EQ(probe.waitForFocus(QStringLiteral("foldersTree"), 30000), QStringLiteral("foldersTree"))
        << "Shift+Tab does not leave the queue for the folders";
    // "All", then its classes in the tree's order: the second class is two rows down.
    key("Home");
    key("Down");
    key("Down");
    key("Return");
    QStringList listed = probe.waitForAnswer(QStringLiteral("subjects"), inFolder, 30000);
    QStringList sorted = listed, expected = inFolder;
    sorted.sort();
    expected.sort();
    ASSERT_EQ(sorted, expected) << "Enter on the second class does not choose it alone";

    key("Tab");
    ASSERT_EQ(probe.waitForFocus(QStringLiteral("queueGrid"), 30000), QStringLiteral("queueGrid"))
        << "Tab does not reach the queue from the folders";
    // The class's own row first, then its subjects.
    key("Down");
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[0]}, 30000), QStringList{listed[0]})
        << "Down does not select the first subject";
    key("Down");
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[1]}, 30000), QStringList{listed[1]})
        << "Down does not select the second subject";
    ASSERT_TRUE(probe.waitPreviewDone(30000)) << "the preview never finished";

    key("ctrl+p");
    ASSERT_TRUE(x.waitForTitle(QStringLiteral("Print"), 30000)) << "Ctrl+P showed no print dialog";
    const QString dialog = x.tool({"search", "--onlyvisible", "--name", "^Print$"}).section('\n', 0, 0);
    x.tool({"windowfocus", "--sync", dialog});
    key("Return");
    const QString pdf = waitForSoundPdf(sample.pdfFolder, 120000);
    ASSERT_FALSE(pdf.isEmpty()) << "no sound PDF in " << sample.pdfFolder.toStdString();
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf}).output;
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    const QString pages = path(QStringLiteral("keyed"));
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), pdf, pages}).status, 0);
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("keyed*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1);
    const samplejob::Subject& chosen = *std::find_if(sample.contents.subjects.begin(), sample.contents.subjects.end(),
                                                     [&](const samplejob::Subject& subject) { return subject.id == listed[1]; });
    const QColor inHole = QImage(path(files.front()))
                              .pixelColor(int((samplejob::kHoleLeft + 0.1 * samplejob::kHoleWidth) * 20),
                                          int((samplejob::kHoleTop + 0.1 * samplejob::kHoleHeight) * 20));
    EXPECT_TRUE(closeTo(inHole, chosen.backdrop, 20))
        << "the page shows " << inHole.name().toStdString() << ", not the chosen subject's " << chosen.backdrop.name().toStdString();

    x.tool({"windowfocus", "--sync", window});
    key("F8");
    ASSERT_TRUE(probe.waitForMode(2, 30000)) << "F8 does not switch to the designer";
    key("F4");
    ASSERT_TRUE(probe.waitForMode(1, 30000)) << "F4 does not switch back";
    ASSERT_EQ(probe.waitForFocus(QStringLiteral("queueGrid"), 30000), QStringLiteral("queueGrid"))
        << "back in the main mode the queue has not the focus";
    key("Down");
    EXPECT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[2]}, 30000), QStringList{listed[2]})
        << "the arrows do not go on from the subject printed";

    ASSERT_TRUE(x.exitThroughFileMenu(window, probe.process)) << "Alt+F, X did not end the program";
    EXPECT_EQ(probe.process.exitCode(), 0);
}

// A subject chosen in one class, then another class's name clicked: the queue lists only that
// class with no row selected, so nothing stays selected for Print and the preview goes grey.
TEST_F(ShellTest, AClassChosenAfterASubjectLeavesNothingSelected)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    samplejob::Written sample;
    QString error;
    NewcomerProbe probe;
    const QString window = probe.openSampleJob(x, path(QStringLiteral("sample")), sample, error);
    ASSERT_FALSE(window.isEmpty()) << error.toStdString();
    const auto click = [&](const QRect& rect) {
        x.tool({"mousemove", "--sync", QString::number(rect.center().x()), QString::number(rect.center().y()), "click", "1"});
    };
    const auto subjectsOf = [&](const samplejob::Folder& folder) {
        QStringList keys;
        for (const samplejob::Subject& subject : sample.contents.subjects)
            if (subject.folderId == folder.id)
                keys << subject.id;
        return keys;
    };

    const QRect first = probe.rect(QStringLiteral("folder 1"));
    ASSERT_FALSE(first.isEmpty());
    click(first);
    const QStringList firstClass = probe.waitForAnswer(QStringLiteral("subjects"), subjectsOf(sample.contents.folders[0]), 30000);
    ASSERT_FALSE(firstClass.isEmpty());
    const QRect row = probe.rect(QStringLiteral("subject 1"));
    ASSERT_FALSE(row.isEmpty());
    click(row);
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {firstClass.front()}, 30000), QStringList{firstClass.front()});
    ASSERT_TRUE(probe.waitPreviewDone(30000)) << "the preview never finished";

    click(probe.rect(QStringLiteral("folder 2")));
    QStringList secondClass = subjectsOf(sample.contents.folders[1]);
    QStringList listed = probe.waitForAnswer(QStringLiteral("subjects"), secondClass, 30000);
    listed.sort();
    secondClass.sort();
    ASSERT_EQ(listed, secondClass) << "the queue does not list the second class alone";
    EXPECT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {}, 30000), QStringList())
        << "a subject the queue no longer lists is still selected";
    ASSERT_TRUE(probe.waitPreviewDone(30000));

    // The screen at a quarter of its size: the preview's inside is all background. A note may show
    // there a while (a design folder looked at slowly on a busy machine says so until the look
    // ends): the screen is shot again until the inside is background or the deadline passes.
    const QRect preview = probe.rect(QStringLiteral("preview"));
    ASSERT_FALSE(preview.isEmpty());
    const QString shot = path(QStringLiteral("unselected.png"));
    int other = -1;
    for (QDeadlineTimer deadline(30000); other != 0 && !deadline.hasExpired();) {
        const int from = probe.mark();
        probe.send(QStringLiteral("shoot ") + shot);
        ASSERT_EQ(probe.waitFor(QStringLiteral("shot"), 30000, from), QStringLiteral("shot"));
        const QImage screen(shot);
        const QRect inside = QRect(preview.topLeft() / 4, preview.size() / 4).adjusted(2, 2, -2, -2) & screen.rect();
        ASSERT_FALSE(inside.isEmpty());
        other = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x0 = inside.left(); x0 <= inside.right(); ++x0)
                other += closeTo(screen.pixelColor(x0, y), QColor(192, 192, 192), 8) ? 0 : 1;
    }
    EXPECT_EQ(other, 0) << "the preview still shows a page";

    ASSERT_TRUE(x.exitThroughFileMenu(window, probe.process)) << "Alt+F, X did not end the program";
    EXPECT_EQ(probe.process.exitCode(), 0);
}

// The job shown, its 4 × 6 template copied over on disk by another with the hole 1.2 in lower (in
// place, as cp writes it): the program takes it without a restart, and the next subject's page
// prints with the hole where the new template has it.
TEST_F(ShellTest, ATemplateCopiedOverOnDiskIsWhatTheNextPagePrints)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    for (const char* tool : {"pdfinfo", "pdftoppm"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "no " << tool;
    samplejob::Written sample;
    QString error;
    NewcomerProbe probe;
    const QString window = probe.openSampleJob(x, path(QStringLiteral("sample")), sample, error);
    ASSERT_FALSE(window.isEmpty()) << error.toStdString();
    const auto click = [&](const QRect& rect) {
        x.tool({"mousemove", "--sync", QString::number(rect.center().x()), QString::number(rect.center().y()), "click", "1"});
    };
    QStringList inFolder;
    for (const samplejob::Subject& subject : sample.contents.subjects)
        if (subject.folderId == sample.contents.folders[1].id)
            inFolder << subject.id;
    click(probe.rect(QStringLiteral("folder 2")));
    const QStringList listed = probe.waitForAnswer(QStringLiteral("subjects"), inFolder, 30000);
    ASSERT_EQ(listed.size(), inFolder.size());
    click(probe.rect(QStringLiteral("subject 1")));
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[0]}, 30000), QStringList{listed[0]});
    ASSERT_TRUE(probe.waitPreviewDone(30000)) << "the preview never finished";
    const auto hole = [&] {
        const int from = probe.mark();
        probe.send(QStringLiteral("layouthole ") + QString::fromLatin1(samplejob::kPackLayout));
        return probe.waitFor(QStringLiteral("layouthole"), 30000, from);
    };
    const QString before = hole();
    ASSERT_NE(before, QStringLiteral("layouthole none"));

    const QString file = QDir(sample.designFolder).filePath(QString::fromLatin1(samplejob::kPackLayout) + QStringLiteral(".des"));
    const QString staged = path(QStringLiteral("staging/") + QFileInfo(file).fileName());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(staged).absolutePath()));
    {
        const DesignTemplatePtr design = LoadDesignFile(1, file, true);
        const CompositePtr page = design->GetImage(true);
        const com::Variant first(QStringLiteral("portrait"));   // the hole
        vekImage::TVekFrame frame = page->GetItemFrame(first);
        frame.y += frame.units == vekImage::VekUnitRelative ? 1.2 / samplejob::kPackHeightInches : 1.2;
        page->SetItemFrame(first, frame);
        if (page->GetItemPlacement(first).flag == 1)
            page->SetItemPlacement(first, vekImage::ContentPlacement::at(frame));
        design->SetDirty(true);
        ASSERT_TRUE(design->SaveAsPath(staged));
    }
    {
        QFile source(staged), target(file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(target.write(source.readAll()), source.size());
    }
    QString after = before;
    for (QDeadlineTimer deadline(30000); after == before && !deadline.hasExpired();)
        after = hole();
    ASSERT_NE(after, before) << "the program still has the template it read first";

    click(probe.rect(QStringLiteral("subject 2")));
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[1]}, 30000), QStringList{listed[1]});
    ASSERT_TRUE(probe.waitPreviewDone(30000)) << "the preview never finished";
    x.tool({"windowfocus", "--sync", window});
    x.tool({"key", "ctrl+p"});
    ASSERT_TRUE(x.waitForTitle(QStringLiteral("Print"), 30000)) << "Ctrl+P showed no print dialog";
    const QString dialog = x.tool({"search", "--onlyvisible", "--name", "^Print$"}).section('\n', 0, 0);
    x.tool({"windowfocus", "--sync", dialog});
    x.tool({"key", "Return"});
    const QString pdf = waitForSoundPdf(sample.pdfFolder, 120000);
    ASSERT_FALSE(pdf.isEmpty()) << "no sound PDF in " << sample.pdfFolder.toStdString();
    const QString pages = path(QStringLiteral("moved"));
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), pdf, pages}).status, 0);
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("moved*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1);
    const QImage page(path(files.front()));
    const samplejob::Subject& chosen = *std::find_if(sample.contents.subjects.begin(), sample.contents.subjects.end(),
                                                     [&](const samplejob::Subject& subject) { return subject.id == listed[1]; });
    const int left = int((samplejob::kHoleLeft + 0.1 * samplejob::kHoleWidth) * 20);
    // Where the old hole's top was, the page is empty now; the new hole's top shows the subject.
    EXPECT_EQ(page.pixelColor(left, int((samplejob::kHoleTop + 0.1 * samplejob::kHoleHeight) * 20)), QColor(Qt::white));
    const QColor inHole = page.pixelColor(left, int((samplejob::kHoleTop + 1.2 + 0.1 * samplejob::kHoleHeight) * 20));
    EXPECT_TRUE(closeTo(inHole, chosen.backdrop, 20))
        << "the moved hole shows " << inHole.name().toStdString() << ", not " << chosen.backdrop.name().toStdString();

    ASSERT_TRUE(x.exitThroughFileMenu(window, probe.process)) << "Alt+F, X did not end the program";
    EXPECT_EQ(probe.process.exitCode(), 0);
}

// A class whose member's portrait file has gone: its name clicked, then a subject of it. The class
// composite's preview shows that cell empty and says so in one box with OK, whose own event loop
// builds the rest of the preview without a second box; the file is not told of again when the
// subject itself is shown, and the program lives on.
TEST_F(ShellTest, APortraitMissingFromTheClassIsToldOnceAndThePreviewLivesOn)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
    recipe.classPages = true;
    const samplejob::Contents contents = samplejob::contentsOf(recipe);
    const samplejob::Folder& folder = contents.folders.front();
    std::vector<samplejob::Subject> inClass;
    for (const samplejob::Subject& subject : contents.subjects)
        if (subject.folderId == folder.id)
            inClass.push_back(subject);
    ASSERT_GE(inClass.size(), 2u);
    const samplejob::Subject& missing = inClass.back();
    samplejob::Written sample;
    QString error;
    NewcomerProbe probe;
    const QString where = path(QStringLiteral("sample"));
    const QString window = probe.openSampleJob(x, where, recipe, sample, error, [&] {
        ASSERT_TRUE(QFile::remove(QDir(where).filePath(missing.imageFile)));
    });
    ASSERT_FALSE(window.isEmpty()) << error.toStdString();
    const auto click = [&](const QRect& rect) {
        x.tool({"mousemove", "--sync", QString::number(rect.center().x()), QString::number(rect.center().y()), "click", "1"});
    };

    QStringList keys;
    for (const samplejob::Subject& subject : inClass)
        keys << subject.id;
    click(probe.rect(QStringLiteral("folder 1")));
    const QStringList listed = probe.waitForAnswer(QStringLiteral("subjects"), keys, 30000);
    ASSERT_EQ(listed.size(), keys.size()) << "the queue does not list the class";
    const int missingRow = int(listed.indexOf(missing.id)) + 1;
    const int otherRow = missingRow == 1 ? 2 : 1;
    click(probe.rect(QStringLiteral("subject %1").arg(otherRow)));
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[otherRow - 1]}, 30000).size(), 1);

    const std::pair<int, QString> told = probe.waitForBoxes(1, 30000);
    ASSERT_EQ(told.first, 1) << "no box told of the missing portrait";
    EXPECT_TRUE(told.second.startsWith(QStringLiteral("Cannot find bitmap image file ") + missing.imageFile))
        << told.second.toStdString();
    EXPECT_TRUE(told.second.contains(where)) << "the box names no folder looked in: " << told.second.toStdString();
    // The box's own loop runs the rest of the preview's work, and nothing of it asks again.
    ASSERT_TRUE(probe.waitPreviewDone(60000)) << "the preview never finished";
    EXPECT_EQ(probe.boxes().first, 1);
    const int from = probe.mark();
    probe.send(QStringLiteral("answer"));
    ASSERT_EQ(probe.waitFor(QStringLiteral("answered"), 20000, from), QStringLiteral("answered 1"));
    EXPECT_EQ(probe.waitForBoxes(0, 30000).first, 0);

    // The subject whose portrait is missing: its own pages lack it too, and nothing is told again.
    click(probe.rect(QStringLiteral("subject %1").arg(missingRow)));
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {missing.id}, 30000), QStringList{missing.id});
    ASSERT_TRUE(probe.waitPreviewDone(60000)) << "the preview never finished";
    EXPECT_EQ(probe.boxes().first, 0);

    ASSERT_TRUE(x.exitThroughFileMenu(window, probe.process)) << "Alt+F, X did not end the program";
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.process.exitCode(), 0);
}

// The job's photos all gone: one click on a subject of a class shows its pages without them and
// one box tells of the files it could not find, the first few by name and how many in all; the
// next subject of the class tells nothing more.
TEST_F(ShellTest, AClassWhosePhotosAreAllGoneIsToldInOneBox)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    samplejob::Recipe recipe = samplejob::Recipe::newcomerTest();
    recipe.classPages = true;
    recipe.subjectsPerFolder = 8;
    const samplejob::Contents contents = samplejob::contentsOf(recipe);
    samplejob::Written sample;
    QString error;
    NewcomerProbe probe;
    const QString where = path(QStringLiteral("sample"));
    const QString window = probe.openSampleJob(x, where, recipe, sample, error, [&] {
        for (const samplejob::Subject& subject : contents.subjects)
            ASSERT_TRUE(QFile::remove(QDir(where).filePath(subject.imageFile)));
    });
    ASSERT_FALSE(window.isEmpty()) << error.toStdString();
    const auto click = [&](const QRect& rect) {
        x.tool({"mousemove", "--sync", QString::number(rect.center().x()), QString::number(rect.center().y()), "click", "1"});
    };
    QStringList keys;
    for (const samplejob::Subject& subject : contents.subjects)
        if (subject.folderId == contents.folders.front().id)
            keys << subject.id;
    click(probe.rect(QStringLiteral("folder 1")));
    const QStringList listed = probe.waitForAnswer(QStringLiteral("subjects"), keys, 30000);
    ASSERT_EQ(listed.size(), keys.size()) << "the queue does not list the class";
    click(probe.rect(QStringLiteral("subject 1")));
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed.front()}, 30000).size(), 1);

    const std::pair<int, QString> told = probe.waitForBoxes(1, 60000);
    ASSERT_EQ(told.first, 1) << "no box told of the missing photos";
    EXPECT_TRUE(told.second.startsWith(QStringLiteral("%1 picture files cannot be found").arg(keys.size())))
        << told.second.toStdString();
    EXPECT_TRUE(told.second.contains(QStringLiteral("and %1 more.").arg(keys.size() - 5))) << told.second.toStdString();
    ASSERT_TRUE(probe.waitPreviewDone(60000)) << "the preview never finished";
    EXPECT_EQ(probe.boxes().first, 1) << "a second box came";
    int from = probe.mark();
    probe.send(QStringLiteral("answer"));
    ASSERT_EQ(probe.waitFor(QStringLiteral("answered"), 20000, from), QStringLiteral("answered 1"));
    EXPECT_EQ(probe.waitForBoxes(0, 30000).first, 0);

    click(probe.rect(QStringLiteral("subject 2")));
    ASSERT_EQ(probe.waitForAnswer(QStringLiteral("selected"), {listed[1]}, 30000).size(), 1);
    ASSERT_TRUE(probe.waitPreviewDone(60000)) << "the preview never finished";
    EXPECT_EQ(probe.boxes().first, 0);

    ASSERT_TRUE(x.exitThroughFileMenu(window, probe.process)) << "Alt+F, X did not end the program";
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.process.exitCode(), 0);
}
