/*
 * Pins two wordings of the same failure: the one an exception carries in what() and the one the
 * user is shown. The first two tests build exceptions from a code, a path and a line and compare
 * the composed text. The last two pass exceptions to the reporting functions while a
 * ui::ScriptedPrompt is alive, then read back the boxes it recorded. The difference to keep is
 * that what() may name a source file and line, and a box must not.
 */
#include "foundation/Exceptions.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

TEST(Exceptions, MyExceptionMessages)
{
    // The text is the wording for the code, then the path cut down to its file name, then the line
    // in brackets. This path has backslashes and the next one slashes, so both count as
    // separators.
    CMyException known(E_INVALIDARG, "E_INVALIDARG", "C:\\src\\joblists\\ItemsList.cpp", 182);
    EXPECT_STREQ(known.what(), "The parameter is incorrect. ItemsList.cpp(182)");
    EXPECT_EQ(known.Error(), E_INVALIDARG);

    // There is no wording for this code, so the name passed in takes its place.
    CMyException unknown(E_CANNOT_CREATE_BITMAP, "E_CANNOT_CREATE_BITMAP", "/work/src/General.cpp", 7);
    EXPECT_STREQ(unknown.what(), "E_CANNOT_CREATE_BITMAP General.cpp(7)");

    CMyException whole(E_FAIL, "E_FAIL", "NoSeparators.cpp", 1);
    EXPECT_STREQ(whole.what(), "Unspecified error NoSeparators.cpp(1)");

    // This constructor takes a finished text and adds neither wording nor place.
    CMyException composed(E_FAIL, QStringLiteral("already composed"));
    EXPECT_STREQ(composed.what(), "already composed");

    try {
        THROW_MY_EXCEPTION(E_HANDLE);
    } catch (const CMyException& e) {
        EXPECT_EQ(e.Error(), E_HANDLE);
        // The macro supplies the code's name, the file and the line itself. The comparison stops
        // at the bracket so that edits above the throw do not break it.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("The handle is invalid. ExceptionsTest.cpp("));
    }
}

TEST(Exceptions, ArchiveExceptionMessages)
{
    vek::ArchiveException eof(vek::ArchiveEndOfFile);
    EXPECT_STREQ(eof.what(), "Archive Exception EndOfFile");
    // With a place given, the code's name moves into square brackets and the place goes on a line
    // of its own.
    vek::ArchiveException located(vek::ArchiveBadSchema, "x\\y\\ObjectID.cpp", 74);
    EXPECT_STREQ(located.what(), "Archive Exception [BadSchema]\nObjectID.cpp(74)");
    // A code without a name reads as Unknown, but code() still returns the number.
    vek::ArchiveException odd(9);
    EXPECT_EQ(odd.code(), 9);
    EXPECT_STREQ(odd.what(), "Archive Exception Unknown");
}

TEST(Exceptions, MessageBoxesShowWhatFailed)
{
    // One prompt records all six reports, so a box's index is the order of the calls.
    ui::ScriptedPrompt prompt;
    ReportException(std::runtime_error("disk full"));
    // An empty message would give an empty box, so a general sentence is shown instead.
    ShowExceptionText(std::runtime_error(""));
    ShowComError(ComError(makeHResult(0x80040201), QString(), QStringLiteral("Some.Component")));
    ShowComError(ComError(E_POINTER));
    ShowComError(ComError(makeHResult(0x80080299)));
    // A description that comes with the error wins over the standard wording for E_FAIL.
    ShowComError(ComError(E_FAIL, QStringLiteral("The server said no"), QStringLiteral("Dump.Server")));

    const auto& boxes = prompt.messages();
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[0].text, "disk full");
    EXPECT_EQ(boxes[0].title, ui::applicationName());
    EXPECT_EQ(boxes[0].flags, 0x52010u);
    EXPECT_EQ(boxes[1].text, "An unexpected error occurred.");
    // An interface-defined code: the tag with the (empty) GUID, titled by the error's source.
    EXPECT_EQ(boxes[2].text, "#{00000000-0000-0000-0000-000000000000}#80040201#");
    EXPECT_EQ(boxes[2].title, "Some.Component");
    EXPECT_EQ(boxes[3].text, "Invalid pointer");
    EXPECT_EQ(boxes[4].text, "Unknown error 0x80080299");
    EXPECT_EQ(boxes[5].text, "The server said no");
    EXPECT_EQ(boxes[5].title, "Dump.Server");
}

// A box never shows the source file and line a thrower named: the message without them, an
// archive failure in words with its code's name.
TEST(Exceptions, MessageBoxesNameNoSourcePlace)
{
    struct Case {
        const char* name;
        // A function and not a ready exception, because some cases have to throw and report from
        // inside the handler.
        std::function<void()> report;
        const char* shown;
    };
    const Case cases[] = {
        {"a located archive failure",
         [] { ReportException(vek::ArchiveException(vek::ArchiveBadSchema, "x/y/PictureRatios.cpp", 142)); },
         "Data stored by the program cannot be read: its data is in a form this version of the program does not "
         "read (BadSchema)."},
        {"an archive failure without a place",
         [] { ShowExceptionText(vek::ArchiveException(vek::ArchiveEndOfFile)); },
         "Data stored by the program cannot be read: its data ends too soon (EndOfFile)."},
        {"a located archive failure being handled",
         [] {
             try {
                 throw vek::ArchiveException(vek::ArchiveBadClass, "Group.cpp", 42);
             } catch (...) {
                 // Takes no argument: it reports the exception being handled, so it has to be
                 // called inside a catch block.
                 ReportCurrentException();
             }
         },
         "Data stored by the program cannot be read: it holds a record of a kind this program does not know "
         "(BadClass)."},
        {"an archive failure of another code", [] { ReportException(vek::ArchiveException(9, "Lut.cpp", 3)); },
         "Data stored by the program cannot be read: its data is damaged (Unknown)."},
        {"the program's exception",
         [] { ReportException(CMyException(E_INVALIDARG, "E_INVALIDARG", "C:\\src\\joblists\\ItemsList.cpp", 182)); },
         "The parameter is incorrect."},
        {"the program's exception being handled",
         [] {
             try {
                 THROW_MY_EXCEPTION(E_CANNOT_CREATE_BITMAP);
             } catch (...) {
                 ReportCurrentException();
             }
         },
         "E_CANNOT_CREATE_BITMAP"},
        {"a message quoting another's",
         [] {
             // Here the place sits in the middle of a longer text. The line break and
             // "CutMarks.cpp(40)" must go, while the brackets and the code after them stay.
             ReportException(CMyException(
                 E_FAIL, QStringLiteral("The design file \"a.qrd\" cannot be read: Damaged data (Archive Exception "
                                        "[BadSchema]\nCutMarks.cpp(40)) (0x80004005)")));
         },
         "The design file \"a.qrd\" cannot be read: Damaged data (Archive Exception [BadSchema]) (0x80004005)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new prompt for each case, so that the single box counted below belongs to that case.
        ui::ScriptedPrompt prompt;
        c.report();
        ASSERT_EQ(prompt.messages().size(), 1u);
        EXPECT_EQ(prompt.messages()[0].text, QString::fromUtf8(c.shown));
        EXPECT_FALSE(prompt.messages()[0].text.contains(QStringLiteral(".cpp(")));
    }
}
