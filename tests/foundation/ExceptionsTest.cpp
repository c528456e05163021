#include "foundation/Exceptions.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Exceptions, MyExceptionMessages)
{
    CMyException known(E_INVALIDARG, "E_INVALIDARG", "C:\\src\\joblists\\ItemsList.cpp", 182);
    EXPECT_STREQ(known.what(), "The parameter is incorrect. ItemsList.cpp(182)");
    EXPECT_EQ(known.Error(), E_INVALIDARG);

    CMyException unknown(E_CANNOT_CREATE_BITMAP, "E_CANNOT_CREATE_BITMAP", "/work/src/General.cpp", 7);
    EXPECT_STREQ(unknown.what(), "E_CANNOT_CREATE_BITMAP General.cpp(7)");

    CMyException whole(E_FAIL, "E_FAIL", "NoSeparators.cpp", 1);
    EXPECT_STREQ(whole.what(), "Unspecified error NoSeparators.cpp(1)");

    CMyException composed(E_FAIL, QStringLiteral("already composed"));
    EXPECT_STREQ(composed.what(), "already composed");

    try {
        THROW_MY_EXCEPTION(E_HANDLE);
    } catch (const CMyException& e) {
        EXPECT_EQ(e.Error(), E_HANDLE);
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("The handle is invalid. ExceptionsTest.cpp("));
    }
}

TEST(Exceptions, ArchiveExceptionMessages)
{
    vek::ArchiveException eof(vek::ArchiveEndOfFile);
    EXPECT_STREQ(eof.what(), "Archive Exception EndOfFile");
    vek::ArchiveException located(vek::ArchiveBadSchema, "x\\y\\ObjectID.cpp", 74);
    EXPECT_STREQ(located.what(), "Archive Exception [BadSchema]\nObjectID.cpp(74)");
    vek::ArchiveException odd(9);
    EXPECT_EQ(odd.code(), 9);
    EXPECT_STREQ(odd.what(), "Archive Exception Unknown");
}

TEST(Exceptions, MessageBoxesShowWhatFailed)
{
    ui::ScriptedPrompt prompt;
    ReportException(std::runtime_error("disk full"));
    ShowExceptionText(std::runtime_error(""));
    ShowComError(ComError(makeHResult(0x80040201), QString(), QStringLiteral("Some.Component")));
    ShowComError(ComError(E_POINTER));
    ShowComError(ComError(makeHResult(0x80080299)));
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
