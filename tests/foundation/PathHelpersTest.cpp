/*
 * Checks the path, text and number helpers, mostly by tables: each row holds an input and the
 * exact result wanted, and a loop runs the helper on it and puts the input in the failure message.
 * Helpers that change an argument in place get a copy of the row's value, and several outputs
 * start from a wrong value so that one left unwritten shows. The tests that need real folders or
 * files make them in a temporary directory, and the line reader is fed from buffers in memory.
 */
#include "foundation/NumberHelpers.h"
#include "foundation/PathHelpers.h"
#include "foundation/StringHelpers.h"

#include "ByteNames.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// One row for any helper that turns one string into another, so a single table serves five of
// them; name only labels a failure.
struct PathCase {
    const char* name;
    std::function<QString(const QString&)> operation;
    QString input;
    QString expected;
};

TEST(PathHelpersTest, SplittingTable)
{
    const std::function<QString(const QString&)> folder = GetFolderOfPath, file = GetFileNameOfPath,
                                                 title = GetFileTitleOfPath, extension = GetFileExtension,
                                                 append = AppendBackslash;
    // A path with a backslash or a drive colon gets a backslash appended, even a mixed one, and
    // other text gets a slash. A colon splits like a separator, so "C:b" has folder "C" and file
    // "b". A trailing separator stays with the file name: "/srv/jobs/" gives "jobs/". A dot counts
    // as the start of an extension only inside the last name and not at its front, so ".hidden" is
    // all title and the dot in "my.photos" is ignored.
    const PathCase cases[] = {
        {"append", append, "", ""},
        {"append", append, "C:\\a", "C:\\a\\"},
        {"append", append, "C:\\a\\", "C:\\a\\"},
        {"append", append, "C:\\a/", "C:\\a/"},
        {"append", append, "/home/a", "/home/a/"},
        {"append", append, "C:", "C:\\"},
        {"append", append, "abc", "abc/"},
        {"append", append, "a/b\\c", "a/b\\c\\"},
        {"folder", folder, "C:\\a\\b.txt", "C:\\a"},
        {"folder", folder, "C:\\a\\", "C:\\a"},
        {"folder", folder, "C:\\", "C:"},
        {"folder", folder, "C:b", "C"},
        {"folder", folder, "\\a", ""},
        {"folder", folder, "/home/x", "/home"},
        {"folder", folder, "name", ""},
        {"folder", folder, "", ""},
        {"file", file, "C:\\a\\b.txt", "b.txt"},
        {"file", file, "C:\\a\\b\\", "b\\"},
        {"file", file, "/srv/jobs/", "jobs/"},
        {"file", file, "C:x", "x"},
        {"file", file, "/x", "x"},
        {"file", file, "\\", "\\"},
        {"file", file, "name", "name"},
        {"file", file, "", ""},
        {"title", title, "C:\\a\\b.txt", "b"},
        {"title", title, "b.tar.gz", "b.tar"},
        {"title", title, ".hidden", ".hidden"},
        {"title", title, "/x/.hidden", ".hidden"},
        {"title", title, "C:\\my.photos\\a", "a"},
        {"title", title, "noext", "noext"},
        {"extension", extension, "C:\\a\\b.txt", "txt"},
        {"extension", extension, "x.tar.gz", "gz"},
        {"extension", extension, "name", ""},
        {"extension", extension, ".hidden", ""},
        {"extension", extension, "C:\\x\\.hidden", ""},
        {"extension", extension, "C:\\my.photos\\a", ""},
        {"extension", extension, "a.", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.operation(c.input), c.expected) << c.name << "(" << c.input.toStdString() << ")";
}

TEST(PathHelpersTest, JoinPathTable)
{
    // Where both sides bring a separator, the folder's is kept and the name's dropped: "C:\\a/"
    // and "/b" give "C:\\a/b". A bare drive gets none added, since "C:b" and "C:\\b" are different
    // places on Windows. An empty side adds no separator, and a backslash in the name alone is
    // enough to choose the backslash.
    struct {
        QString folder, name, expected;
    } const cases[] = {
        {"C:\\a", "b", "C:\\a\\b"},
        {"C:\\a\\", "\\b", "C:\\a\\b"},
        {"C:\\a", "\\b", "C:\\a\\b"},
        {"C:\\a\\", "b", "C:\\a\\b"},
        {"C:\\a/", "/b", "C:\\a/b"},
        {"C:", "b", "C:b"},
        {"C:", "\\b", "C:\\b"},
        {"", "b", "b"},
        {"C:\\a", "", "C:\\a"},
        {"", "", ""},
        {"/home/a", "b", "/home/a/b"},
        {"/home/a/", "/b", "/home/a/b"},
        {"a", "b", "a/b"},
        {"a", "x\\y", "a\\x\\y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << c.folder.toStdString() << " + " << c.name.toStdString();
}

// A job title as an output file's body: its extension goes, and nothing in it can climb out of
// the output folder or trouble a file system (DEL included, as in a typed file-name text).
TEST(PathHelpersTest, OutputTitleOfJobTable)
{
    // Each unwanted character becomes one underscore, so "<1>?" gives "_1__", while the letter
    // outside ASCII stays. "...qrx" loses its extension first, which leaves "..", and that must
    // become "_" just as a title of ".." does.
    struct {
        QString title, expected;
    } const cases[] = {
        {"Class 5A.qrx", "Class 5A"},
        {"a/b\\c:d.qrx", "a_b_c_d"},
        {"..", "_"},
        {"...qrx", "_"},
        {QString("tab\there") + QChar(0x7F) + ".qrx", "tab_here_"},
        {"Zo\u00EB <1>?", "Zo\u00EB _1__"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputTitleOfJob(c.title), c.expected) << c.title.toStdString();
}

TEST(PathHelpersTest, SplitFolderAndFileTable)
{
    // Unlike GetFolderOfPath, this split keeps the separator or drive colon with the folder, so
    // folder and file put together give the path again: "C:b" becomes "C:" and "b".
    struct {
        QString path, folder, file;
    } const cases[] = {
        {"C:\\a\\b.txt", "C:\\a\\", "b.txt"},
        {"/srv/a/b.txt", "/srv/a/", "b.txt"},
        {"b.txt", "", "b.txt"},
        {"C:b", "C:", "b"},
        {"C:\\a\\", "C:\\a\\", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // The helper cuts the path down to its folder in place, so it works on a copy and the row
        // keeps the input for the messages.
        QString path = c.path;
        // Rows without a file part, such as "C:\\a\\", pass only if the helper empties this.
        QString file = "stale";
        SplitFolderAndFile(path, file);
        EXPECT_EQ(path, c.folder) << c.path.toStdString();
        EXPECT_EQ(file, c.file) << c.path.toStdString();
    }
}

TEST(PathHelpersTest, CreateFolderPathMakesEveryMissingFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();

    // Not even x exists yet, so one call has to make three levels.
    EXPECT_TRUE(CreateFolderPath(root + "/x/y/z"));
    EXPECT_TRUE(QFileInfo(root + "/x/y/z").isDir());
    EXPECT_TRUE(CreateFolderPath(root + "/x/y/z")) << "folders that exist are fine";
    EXPECT_TRUE(CreateFolderPath(root + "/p/q/"));
    EXPECT_TRUE(QFileInfo(root + "/p/q").isDir());
    // Stored Windows-style separators are folders too, not parts of one odd name.
    EXPECT_TRUE(CreateFolderPath(root + "\\w1\\w2"));
    EXPECT_TRUE(QFileInfo(root + "/w1/w2").isDir());

    // An existing path counts as success only when it is a folder: with a plain file there, both
    // the file's own path and a folder below it must fail.
    QFile blocker(root + "/file.txt");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(CreateFolderPath(root + "/file.txt/sub"));
    EXPECT_FALSE(CreateFolderPath(root + "/file.txt"));

    // A server without a share, like an empty path, names no folder that could be made.
    EXPECT_FALSE(CreateFolderPath("\\\\server"));
    EXPECT_FALSE(CreateFolderPath(""));
}

TEST(PathHelpersTest, CanonicalizeAndModuleFolder)
{
    // The "." goes, the double slash becomes one, and ".." takes z away with it, which leaves
    // /x/y/w.
    QString path = "/x/./y//z/../w";
    EXPECT_TRUE(CanonicalizePath(path));
    EXPECT_EQ(path, "/x/y/w");

    // A relative path comes back absolute, resolved against the current directory after "a/.." has
    // cancelled out.
    path = "a/../b";
    EXPECT_TRUE(CanonicalizePath(path));
    EXPECT_EQ(path, QDir::current().absoluteFilePath("b"));

    // An empty path is a failure and does not stand for the current directory.
    path.clear();
    EXPECT_FALSE(CanonicalizePath(path));

    EXPECT_EQ(GetModuleFolder(), QCoreApplication::applicationDirPath());
}

TEST(StringHelpersTest, ReadTextLineSplitsOnEveryKindOfLineEnd)
{
    // A maximum of -1 sets no limit. Otherwise it cuts the line and the remainder is skipped, so
    // "abcdef" with 3 gives "abc" and the next read gives "xy", not "def"; with 0 the line still
    // counts, as an empty one. "\r\n" is one end but "\r\r" is two, with an empty line between,
    // and an end at the very end of the content starts no further line.
    struct {
        QByteArray content;
        int maximum;
        QList<QByteArray> lines;
    } const cases[] = {
        {"ab\r\ncd", -1, {"ab", "cd"}},
        {"a\rb\nc\r", -1, {"a", "b", "c"}},
        {"a\r\rb", -1, {"a", "", "b"}},
        {"\n\n", -1, {"", ""}},
        {"", -1, {}},
        {"abcdef\nxy", 3, {"abc", "xy"}},
        {"abc\r\n", 0, {""}},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        // QBuffer refuses new data while it is open, so the content goes in first.
        buffer.setData(c.content);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QList<QByteArray> lines;
        QByteArray line;
        while (ReadTextLine(buffer, line, c.maximum))
            lines.append(line);
        EXPECT_EQ(lines, c.lines) << c.content.toStdString();
        // The read that finds no more lines must also empty the text, or a caller could take the
        // last line twice.
        EXPECT_TRUE(line.isEmpty());
    }
}

TEST(StringHelpersTest, ReadTextLineDecodesUtf8OrTheLegacyCodePage)
{
    QBuffer buffer;
    // The encoding is chosen line by line: a lone 0x80 cannot start a UTF-8 sequence, so the
    // second line falls back to the legacy code page, where it is the euro sign, and the third is
    // UTF-8 again.
    buffer.setData("h\xC3\xA9llo\r\n\x80 5\nh\xC3\xA9llo\n");
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QString line;
    ASSERT_TRUE(ReadTextLine(buffer, line));
    EXPECT_EQ(line, QString::fromUtf8("h\xC3\xA9llo"));
    ASSERT_TRUE(ReadTextLine(buffer, line));
    EXPECT_EQ(line, QString::fromUtf8("\xE2\x82\xAC 5"));
    // The limit counts decoded characters here, not bytes: the two characters kept take three
    // bytes in the buffer.
    ASSERT_TRUE(ReadTextLine(buffer, line, 2));
    EXPECT_EQ(line, QString::fromUtf8("h\xC3\xA9"));
    EXPECT_FALSE(ReadTextLine(buffer, line));
}

TEST(StringHelpersTest, TrimmingAndUtf8Conversion)
{
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    // Only spaces are trimmed; a tab stays and also shields the space inside it.
    EXPECT_EQ(TrimSpaces("\ta \t"), "\ta \t");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(TrimSpaces(""), "");

    // The range runs from start up to but not including end, is clamped to the text and is trimmed
    // last: 3 to 100 takes "bc  " and gives "bc", and -5 to 3 takes "  a" and gives "a". A range
    // that is empty, reversed or past the end gives empty text.
    struct {
        int start, end;
        QString expected;
    } const cases[] = {
        {0, 7, "abc"}, {3, 100, "bc"}, {-5, 3, "a"}, {5, 5, ""}, {5, 2, ""}, {50, 60, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidTrimmed("  abc  ", c.start, c.end), c.expected) << c.start << ", " << c.end;

    QString text = "stale";
    EXPECT_TRUE(Utf8ToAnsi({}, text));
    EXPECT_TRUE(text.isEmpty());
    // The literal is split before the e because a hex escape takes in every hex digit that follows
    // it.
    EXPECT_TRUE(Utf8ToAnsi("Gr\xC3\xBC\xC3\x9F" "e", text));
    EXPECT_EQ(text, QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
    // A byte that is not valid UTF-8 is no failure: it turns into the replacement character and
    // the call still returns true.
    EXPECT_TRUE(Utf8ToAnsi("a\xFF", text));
    EXPECT_EQ(text, QString("a") + QChar(QChar::ReplacementCharacter));
}

TEST(StringHelpersTest, TakeCsvFieldTable)
{
    // In a quoted field a doubled quote stands for one. A single quote closes the field only if
    // the separator or the end follows, with blanks allowed between; otherwise it is ordinary
    // text, as in "ab"cd". In the last row d follows the quote, so nothing closes the field and it
    // takes the whole line.
    struct {
        QString line;
        // The separator may itself be a blank: after a closing quote the first tab or space then
        // ends the field, and is not skipped as padding.
        QChar separator;
        QString field, rest;
        bool unclosed = false;
    } const cases[] = {
        {"", u',', "", ""},
        {"a,b,c", u',', "a", "b,c"},
        {"abc", u',', "abc", ""},
        {"a,", u',', "a", ""},
        {",b", u',', "", "b"},
        {"a\tb", u'\t', "a", "b"},
        {" 1001 ,b", u',', " 1001 ", "b"},
        {"\"x,y\"\"z\",rest", u',', "x,y\"z", "rest"},
        {"\"a\"\",b\",c", u',', "a\",b", "c"},
        {"\"\"\"\",c", u',', "\"", "c"},
        {"\"abc\"", u',', "abc", ""},
        {"\"\",x", u',', "", "x"},
        {"\"abc\"  ,x,y", u',', "abc", "x,y"},
        {"\"abc\" \t", u',', "abc", ""},
        {"\"abc\"\t x\ty", u'\t', "abc", " x\ty"},
        {"\"abc\" x", u' ', "abc", "x"},
        {"\"ab\"cd\",e", u',', "ab\"cd", "e"},
        {"\"abc", u',', "abc", "", true},
        {"\"ab\"cd", u',', "ab\"cd", "", true},
        {"\"a,b,c\" d,e", u',', "a,b,c\" d,e", "", true},
    };
    for (const auto& c : cases) {
        QString line = c.line;
        // Starting from the opposite of the wanted value proves that the helper sets the flag both
        // ways.
        bool unclosed = !c.unclosed;
        EXPECT_EQ(TakeCsvField(line, c.separator, &unclosed), c.field) << c.line.toStdString();
        // The field and its separator are cut off the line. "abc" and "a," both leave nothing, so
        // an empty rest does not tell whether a separator came last.
        EXPECT_EQ(line, c.rest) << c.line.toStdString();
        EXPECT_EQ(unclosed, c.unclosed) << c.line.toStdString();
    }
}

TEST(NumberHelpersTest, FittingAndReducedSizeTables)
{
    // The result is the largest centred rectangle with the source's proportions, halves rounded
    // up: 3x2 in 10x10 gets height 6.67, so 7, and top 1.5, so 2. A source side of zero or less
    // gives back the box unchanged.
    struct {
        QRect box;
        int width, height;
        QRect expected;
    } const cases[] = {
        {{0, 0, 100, 100}, 200, 100, {0, 25, 100, 50}},
        {{10, 20, 100, 100}, 100, 200, {35, 20, 50, 100}},
        {{0, 0, 101, 100}, 100, 100, {1, 0, 100, 100}},
        {{0, 0, 10, 10}, 3, 2, {0, 2, 10, 7}},
        {{0, 0, 400, 300}, 4, 3, {0, 0, 400, 300}},
        {{5, 6, 70, 80}, 0, 50, {5, 6, 70, 80}},
        {{5, 6, 70, 80}, 50, 0, {5, 6, 70, 80}},
        {{5, 6, 70, 80}, -10, 50, {5, 6, 70, 80}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitRectKeepAspect(c.box, c.width, c.height), c.expected)
            << c.width << "x" << c.height << " into " << c.box.width() << "x" << c.box.height();

    // The budget counts three per pixel: 1000x500 needs 1,500,000 and is kept at exactly that,
    // while a quarter of it, 375,000, halves both sides. A budget of 0 sets no limit, no side
    // shrinks below 1, and a source with an empty side comes back as it is.
    struct {
        QSize source;
        std::uint64_t budget;
        QSize expected;
    } const sizes[] = {
        {{1000, 500}, 0, {1000, 500}},
        {{1000, 500}, 1'500'000, {1000, 500}},
        {{1000, 500}, 9'000'000, {1000, 500}},
        {{1000, 500}, 375'000, {500, 250}},
        {{1000, 1000}, 750'000, {500, 500}},
        {{101, 100}, 7'575, {51, 50}},
        {{100, 101}, 7'575, {50, 51}},
        {{3, 2}, 5, {2, 1}},
        {{3, 2}, 4, {1, 1}},
        {{1000, 500}, 1, {1, 1}},
        {{0, 500}, 100, {0, 500}},
        {{1000, 500}, 1'499'999, {999, 499}},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(RuntimeBitmapSize(c.source, c.budget), c.expected)
            << c.source.width() << "x" << c.source.height() << " in " << c.budget;
}

// A name decoded from bytes that are not UTF-8 holds U+FFFD for them: the folder it came from is
// told from a folder that has that name on disk, and a folder yet to be made beside one it came
// from would be its twin.
TEST(PathHelpersTest, AFolderNameIsKeptOnlyWhereNoNameOfOtherBytesDecodesToIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray top = QFile::encodeName(dir.path());
    // Declared after dir, so it is destroyed first, while the temporary folder still exists.
    const bytenames::RemoveBelowAtEnd cleanUp(top);
    // The folders are made from raw bytes because a QString cannot carry a lone 0xE9. mkdir makes
    // one level at a time, so each parent stands before its child.
    for (const QByteArray& made : {QByteArray("/caf\xe9"), QByteArray("/caf\xe9/sub"), QByteArray("/named \xef\xbf\xbd"),
                                   QByteArray("/both \xef\xbf\xbd"), QByteArray("/both \xff"), QByteArray("/plain"),
                                   QByteArray("/locked"), QByteArray("/locked/x\xe9")})
        ASSERT_EQ(::mkdir((top + made).constData(), 0700), 0) << made.constData();
    const QString root = dir.path();
    const QString lost = QStringLiteral("\uFFFD");
    // The refused rows all set shown, with the lost byte written as an escape; for a path further
    // down it names the folder whose own name was lost, not the last one.
    struct Case {
        const char* name;
        QString folder;
        bool kept;
        const char* shown = nullptr; // the folder as the refusal names it, below the temporary one
    } cases[] = {
        {"plain name", root + QStringLiteral("/plain"), true},
        {"no name decoded", root + QStringLiteral("/caf\u00e9"), true},
        {"the folder", root + QStringLiteral("/caf") + lost, false, "/caf\\xE9"},
        {"its sub-folder", root + QStringLiteral("/caf") + lost + QStringLiteral("/sub"), false, "/caf\\xE9"},
        {"a folder to be made in it", root + QStringLiteral("/caf") + lost + QStringLiteral("/new/er"), false,
         "/caf\\xE9"},
        {"Windows separators", QDir::toNativeSeparators(root).replace(u'/', u'\\') + QStringLiteral("\\caf") + lost,
         false, "/caf\\xE9"},
        {"U+FFFD on disk, nothing beside it", root + QStringLiteral("/named ") + lost, true},
        {"U+FFFD on disk, and a name decoded to it", root + QStringLiteral("/both ") + lost, false, "/both \\xFF"},
        {"a new folder with U+FFFD, nothing beside it", root + QStringLiteral("/new ") + lost, true},
        {"below a folder that is not there", root + QStringLiteral("/none/x") + lost, true},
        {"below a file", root + QStringLiteral("/file/x") + lost, true},
    };
    // The "below a file" row needs this file in place before the loop runs.
    QFile file(root + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_EQ(FolderNameIsKept(c.folder, &why), c.kept) << why.toStdString();
        if (c.kept) {
            EXPECT_TRUE(why.isEmpty());
            continue;
        }
        EXPECT_TRUE(why.contains(QStringLiteral("cannot be used"))) << why.toStdString();
        EXPECT_TRUE(why.contains(QDir::toNativeSeparators(c.folder))) << why.toStdString();
        // Only refused rows get this far, so shown is not null here.
        EXPECT_TRUE(why.contains(root + QString::fromUtf8(c.shown))) << why.toStdString();
    }

    // A folder that cannot be listed cannot be told from one such name: refused, saying why. (A
    // superuser lists it all the same, and finds the name the path was decoded from.)
    ASSERT_EQ(::chmod((top + "/locked").constData(), 0300), 0);
    // Mode 0300 lets a process enter the folder but not list it; trying it shows whether that
    // binds this process, which decides the reason expected below.
    DIR* const listed = ::opendir((top + "/locked").constData());
    const bool readable = listed != nullptr;
    if (listed)
        ::closedir(listed);
    QString why;
    EXPECT_FALSE(FolderNameIsKept(root + QStringLiteral("/locked/x") + lost, &why));
    EXPECT_TRUE(why.contains(readable ? QStringLiteral("x\\xE9") : QStringLiteral("cannot be read"))) << why.toStdString();
    ::chmod((top + "/locked").constData(), 0700);
}

} // namespace

