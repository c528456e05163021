/*
 * Runs CEditImage against a bash script set as the external editor, and checks what the script
 * receives, which pictures count as edited and which files are deleted. A test adds files or
 * in-memory pictures, installs the script and calls Edit, while a timer presses Continue in the
 * modal wait dialog. Script and test communicate through files in one temporary folder, where the
 * appearance of "args" marks the end of the script. The script must therefore finish before that
 * folder is removed. The editor path is a global option, restored after each test.
 */
#include "controls/pictures/EditImage.h"

#include "foundation/Options.h"
#include "foundation/PathHelpers.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A bash script stands in for the editor: it records its arguments and working folder, runs the
// test's own lines on them, and last writes "done" so that the test knows it has finished.
class EditorStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        oldEditor = GetOptions().EditImageEXE;
    }
    // The option outlives the fixture; left alone, it would name a script in a folder that is
    // already deleted.
    void TearDown() override { GetOptions().EditImageEXE = oldEditor; }

    QString file(const QString& name) const { return dir.filePath(name); }

    void installEditor(const QString& lines = {})
    {
        const QString script = file("editor.sh");
        QFile out(script);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The arguments go to a .part file that is renamed at the very end, so "args" never exists
        // half written or before the test's own lines have run. The three-argument arg()
        // substitutes in one pass, so a percent sign inside the inserted texts is not expanded
        // again.
        const QString body = QStringLiteral("#!/bin/bash\n"
                                            "printf '%s\\0' \"$@\" > '%1.part'\n"
                                            "pwd > '%2'\n"
                                            "%3\n"
                                            "mv '%1.part' '%1'\n")
                                 .arg(file("args"), file("folder"), lines);
        out.write(body.toUtf8());
        // Closing flushes the script to disk and ends write access; Linux refuses to execute a
        // file that is still open for writing.
        out.close();
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
        GetOptions().EditImageEXE = script;
    }

    // Runs Edit; presses Continue once the stand-in has finished (or, with `waitForEditor`
    // false, at once).
    bool editAndContinue(CEditImage& edit, QWidget* parent = nullptr, bool waitForEditor = true)
    {
        bool pressed = false;
        QDeadlineTimer deadline(30000);
        QTimer poll;
        // Edit does not return while its dialog is open, so the button has to be pressed from a
        // timer that fires inside that call.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* wait = dynamic_cast<CEditImage::CWaitDlg*>(QApplication::activeModalWidget());
            if (!wait || pressed)
                return;
            // After the deadline Continue is pressed all the same, so a hung script ends in the
            // failure below instead of blocking the run.
            if (waitForEditor && !QFile::exists(file("args")) && !deadline.hasExpired())
                return;
            EXPECT_EQ(wait->windowModality(), parent ? Qt::WindowModal : Qt::ApplicationModal);
            pressed = true;
            QTest::mouseClick(wait->continueButton(), Qt::LeftButton);
        });
        poll.start(5);
        const bool result = edit.Edit(parent);
        // Edit returns true exactly when the wait dialog appeared and was continued; an editor
        // that fails to start gives false and no dialog.
        EXPECT_EQ(pressed, result);
        EXPECT_FALSE(deadline.hasExpired()) << "the stand-in editor never finished";
        return result;
    }

    QStringList recordedArguments() const
    {
        QFile in(file("args"));
        if (!in.open(QIODevice::ReadOnly))
            return {};
        // A NUL cannot occur inside an argument, so blanks, quotes and line breaks survive the
        // split. The terminator after the last argument leaves one empty piece, which is dropped:
        // "a", NUL, "b", NUL splits into three.
        QStringList args = QString::fromUtf8(in.readAll()).split(QChar(0));
        args.removeLast();
        return args;
    }

    // Red follows the column, green the row and blue both, so swapped axes or channels show. With
    // seed (30, 60, 90), the pixel at x 6, y 4 is (252, 16, 114), green having wrapped from 272.
    static QImage picture(int width, int height, QRgb seed)
    {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb((qRed(seed) + 37 * x) % 256, (qGreen(seed) + 53 * y) % 256, (qBlue(seed) + x * y) % 256));
        return image;
    }

    QTemporaryDir dir;
    QString oldEditor;
    // Never handed to CEditImage, yet the messages it raises are recorded here.
    ui::ScriptedPrompt prompt;
};

// Inside single quotes bash takes everything literally except the quote itself, so each one closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

TEST_F(EditorStandIn, PathsArriveIntactInTheProgramFolder)
{
    const QStringList names = {"with blank.png", "quote\"d 'single'.png", "Ünïcødé ß 写真.png", "back\\slash/..png"};
    CEditImage edit;
    QStringList paths;
    for (QString name : names) {
        // A slash cannot be part of a file name, so the last name becomes back\slash_..png,
        // keeping its backslash and double dot.
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        paths << file(name);
        ASSERT_TRUE(picture(3, 2, qRgb(1, 2, 3)).save(paths.back(), "PNG"));
        edit.AddFile(paths.back());
    }
    installEditor();
    ASSERT_TRUE(editAndContinue(edit));
    EXPECT_EQ(recordedArguments(), paths);
    QFile folder(file("folder"));
    ASSERT_TRUE(folder.open(QIODevice::ReadOnly));
    // Canonical paths are compared because the same folder may be reached through a symbolic link;
    // trimmed() drops the newline pwd writes.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(folder.readAll()).trimmed()).canonicalFilePath(),
              QFileInfo(GetModuleFolder()).canonicalFilePath());
    edit.Clear();
    for (const QString& path : paths)
        EXPECT_TRUE(QFile::exists(path)) << "files added by path are never deleted";
}

// Only the modification time tells, to the nanosecond the file system keeps: a rewrite within
// the same second counts, so does a touch alone; a file that does not load gives nothing.
TEST_F(EditorStandIn, ChangedFilesAreThoseWhoseTimeMoved)
{
    struct Case {
        const char* name;
        const char* editorLines; // %1 the file, %2 a different picture, %3 the second before
        bool changed;
        QSize loaded;
    };
    // "changed" means that GetEditedImage returns a bitmap. In the second row cp would leave the
    // current time, so touch moves it back into the original second, from .1 to .6. The last row
    // has a new time but no loadable picture, hence null.
    const Case cases[] = {
        {"untouched", "", false, {}},
        {"rewritten in the same second", "cp %2 %1; touch -d @%3.600000000 %1", true, {9, 4}},
        {"time only touched", "touch -d @$((%3 + 5)) %1", true, {5, 3}},
        {"rewritten with no picture", "printf garbage > %1; touch -d @$((%3 + 5)) %1", false, {}},
    };
    const qint64 second = QDateTime::currentSecsSinceEpoch() - 100;
    const QString other = file("other.png");
    ASSERT_TRUE(picture(9, 4, qRgb(200, 10, 10)).save(other, "PNG"));
    CEditImage edit;
    QString lines;
    int index = 0;
    for (const Case& c : cases) {
        const QString path = file(QStringLiteral("picture %1.png").arg(index++));
        ASSERT_TRUE(picture(5, 3, qRgb(5, 6, 7)).save(path, "PNG"));
        ASSERT_EQ(QProcess::execute("touch", {"-d", QStringLiteral("@%1.100000000").arg(second), path}), 0);
        edit.AddFile(path);
        // The replacements run one after another, so an inserted path must not itself contain %2
        // or %3.
        lines += QString::fromUtf8(c.editorLines)
                     .replace("%1", shellQuoted(path))
                     .replace("%2", shellQuoted(other))
                     .replace("%3", QString::number(second))
                 + "\n";
    }
    // One script run edits the files of all rows, so it can only be written once their paths are
    // known.
    installEditor(lines);
    ASSERT_TRUE(editAndContinue(edit));
    // Files were added in row order, so entry i belongs to cases[i].
    for (int i = 0; i < edit.count(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const vekImage::BitmapPtr bitmap = edit.GetEditedImage(i);
        EXPECT_EQ(bitmap != nullptr, cases[i].changed);
        if (bitmap) {
            EXPECT_EQ(QSize(bitmap->width(), bitmap->height()), cases[i].loaded);
        }
    }
    EXPECT_EQ(edit.GetEditedImage(-1), nullptr);
    EXPECT_EQ(edit.GetEditedImage(edit.count()), nullptr);
    edit.Clear();
}

// A picture in memory goes out as a TIFF that another reader opens with the same pixels; Continue
// before the editor saved reports it unchanged; Clear removes it.
TEST_F(EditorStandIn, PictureInMemoryTravelsAsTemporaryTiff)
{
    const QImage pixels = picture(7, 5, qRgb(30, 60, 90));
    auto bitmap = vekImage::Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(pixels), S_OK);
    CEditImage edit;
    ASSERT_TRUE(edit.AddImage(*bitmap));
    ASSERT_EQ(edit.count(), 1);
    const QString path = edit.entry(0).path;
    // Ownership decides what Clear does: it deletes a file CEditImage created itself and leaves
    // one added by path.
    EXPECT_TRUE(edit.entry(0).owned);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("~xo"));
    EXPECT_TRUE(path.endsWith(".tif"));

    // Pillow prints the size on the first line and the pixels row by row on the second, so the
    // expected list below must run through y outside and x inside.
    QProcess pillow;
    pillow.start("/usr/bin/python3", {"-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                            "print(im.size[0], im.size[1])\n"
                                            "print(' '.join('%d,%d,%d' % p for p in im.getdata()))",
                                      path});
    ASSERT_TRUE(pillow.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(pillow.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 2) << pillow.readAllStandardError().constData();
    EXPECT_EQ(lines[0], "7 5");
    QStringList expected;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const QRgb p = pixels.pixel(x, y);
            expected << QStringLiteral("%1,%2,%3").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
        }
    EXPECT_EQ(lines[1], expected.join(' '));

    installEditor();
    QWidget parent;
    parent.show();
    // Passing a parent makes the helper expect a window-modal dialog; false presses Continue
    // without waiting for the script.
    ASSERT_TRUE(editAndContinue(edit, &parent, false));
    EXPECT_EQ(edit.GetEditedImage(0), nullptr);
    // The stand-in goes on after Continue; let it finish before its folder goes.
    QDeadlineTimer finished(30000);
    while (!QFile::exists(file("args")) && !finished.hasExpired())
        QThread::msleep(5);
    edit.Clear();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(edit.count(), 0);
}

// The editor cannot start: its message names it, nothing waits, and the temporary file still
// goes at Clear while a file added by path stays.
TEST_F(EditorStandIn, MissingEditorIsReportedAndFilesAreCleared)
{
    const QString kept = file("kept.png");
    ASSERT_TRUE(picture(2, 2, 0).save(kept, "PNG"));
    auto bitmap = vekImage::Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(picture(4, 4, 0)), S_OK);
    for (const QString& editor : {file("no such editor"), QString()}) {
        SCOPED_TRACE(editor.toStdString());
        // The prompt lives through both passes, so old messages must go for the count of one below
        // to hold.
        prompt.clearRecords();
        GetOptions().EditImageEXE = editor;
        CEditImage edit;
        edit.AddFile(kept);
        ASSERT_TRUE(edit.AddImage(*bitmap));
        const QString temporary = edit.entry(1).path;
        EXPECT_TRUE(QFile::exists(temporary));
        EXPECT_FALSE(edit.Edit(nullptr));
        ASSERT_EQ(prompt.messages().size(), 1u);
        const QString text = prompt.messages()[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Application: %1\nError: ").arg(editor))) << text.toStdString();
        // Something must follow the prefix: the reason for the failure, not just the label.
        EXPECT_GT(text.size(), QStringLiteral("Application: %1\nError: ").arg(editor).size());
        EXPECT_EQ(edit.GetEditedImage(1), nullptr);
        edit.Clear();
        EXPECT_FALSE(QFile::exists(temporary));
        EXPECT_TRUE(QFile::exists(kept));
    }
    // A caller that forgets Clear leaves no temporary picture behind either.
    QString forgotten;
    {
        // The scope matters: the destructor has to run before the checks after it. The option
        // still names an editor that cannot start.
        CEditImage edit;
        edit.AddFile(kept);
        ASSERT_TRUE(edit.AddImage(*bitmap));
        forgotten = edit.entry(1).path;
        EXPECT_FALSE(edit.Edit(nullptr));
    }
    EXPECT_FALSE(QFile::exists(forgotten));
    EXPECT_TRUE(QFile::exists(kept));
}

// A picture that cannot be written is reported and the editor is never started: it would have
// been handed an empty file.
TEST_F(EditorStandIn, FailedSaveStartsNoEditor)
{
    installEditor();
    // A newly created bitmap has no pixels, which makes the save fail; AddImage reports it at
    // once, before Edit is called.
    auto empty = vekImage::Bitmap::create();
    CEditImage edit;
    EXPECT_FALSE(edit.AddImage(*empty));
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].icon, ui::Icon::Error);
    // The failed picture keeps its entry, so its path can still be read and Clear can remove
    // whatever was left on disk.
    const QString temporary = edit.entry(0).path;
    EXPECT_FALSE(edit.Edit(nullptr));
    EXPECT_FALSE(QFile::exists(file("args")));
    edit.Clear();
    EXPECT_FALSE(QFile::exists(temporary));
}
