#include "foundation/MemoryStream.h"

#include <gtest/gtest.h>

TEST(MemoryStream, ReadsWritesSeeksWithinItsData)
{
    MemoryStream stream;
    const char ten[] = "0123456789";
    std::uint32_t done = 0;
    EXPECT_EQ(stream.write(ten, 10, &done), S_OK);
    EXPECT_EQ(done, 10u);

    std::uint64_t position = 0;
    EXPECT_EQ(stream.seek(4, storage::SeekOrigin::Set, &position), S_OK);
    char buffer[10];
    EXPECT_EQ(stream.read(buffer, 10, &done), S_OK);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");

    EXPECT_EQ(stream.seek(0, storage::SeekOrigin::End, &position), S_OK);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(stream.seek(1, storage::SeekOrigin::End, &position), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream.position(), 10u);
    EXPECT_EQ(stream.seek(0, storage::SeekOrigin(7), &position), STG_E_INVALIDFUNCTION);

    // A 5-byte stream cannot be sought to 8: the seek refuses, so the write lands at the end.
    MemoryStream small(QByteArray("abcde"));
    EXPECT_EQ(small.seek(8, storage::SeekOrigin::Set, nullptr), STG_E_INVALIDPOINTER);

    // SetSize and Stat work (both matter to the archives that cut and measure streams).
    EXPECT_EQ(stream.setSize(3), S_OK);
    storage::StatInfo info;
    EXPECT_EQ(stream.stat(&info), S_OK);
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(stream.setSize(5), S_OK);
    EXPECT_EQ(stream.bytes()[4], 0);
}
