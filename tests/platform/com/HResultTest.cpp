/*
 * Pins how result codes turn into names, texts and exception messages, and how Win32 error codes
 * map into them.
 */
#include "platform/com/HResult.h"

#include <gtest/gtest.h>

TEST(HResult, NamesTextsAndComErrorMessages)
{
    EXPECT_EQ(hresultName(E_INVALIDARG), "E_INVALIDARG");
    EXPECT_EQ(hresultText(E_INVALIDARG), "The parameter is incorrect.");
    EXPECT_TRUE(hresultText(E_CANNOT_CREATE_BITMAP).isEmpty());
    EXPECT_EQ(hresultName(E_CANNOT_CREATE_BITMAP), "E_CANNOT_CREATE_BITMAP");
    EXPECT_EQ(hresultFromWin32(5), makeHResult(0x80070005));
    EXPECT_EQ(hresultFromWin32(0), 0);

    // With no known text, the message falls back to the code in hex; a text given to the
    // constructor wins.
    EXPECT_EQ(ComError(E_CANNOT_OPEN_FILE).errorMessage(), "Unknown error 0x80080201");
    EXPECT_EQ(ComError(E_POINTER).errorMessage(), "Invalid pointer");
    EXPECT_EQ(ComError(E_FAIL, "custom").errorMessage(), "custom");
    EXPECT_STREQ(ComError(E_POINTER).what(), "Invalid pointer");
}
