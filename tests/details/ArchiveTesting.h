// Helpers for tests of stored forms: write into memory, read back from bytes, and check the
// archive exception that a damaged stream raises.
#pragma once

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testing_archive {

inline QByteArray bytesOf(const std::function<void(vek::Archive&)>& write)
{
    vek::ArchiveMemory archive;
    write(archive);
    return archive.ToByteArray();
}

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Reads bytes with read; returns the archive exception's code and message, or -1 when none.
struct Failure {
    int code = -1;
    std::string message;
};

inline Failure readFailure(const QByteArray& bytes, const std::function<void(vek::Archive&)>& read)
{
    QByteArray copy = bytes;
    vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
    try {
        read(archive);
    } catch (const vek::ArchiveException& error) {
        return {error.code(), error.what()};
    }
    return {};
}

inline void read(const QByteArray& bytes, const std::function<void(vek::Archive&)>& reader)
{
    QByteArray copy = bytes;
    vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
    reader(archive);
    EXPECT_EQ(archive.Remaining(), 0) << "the reader left bytes unread";
}

// BadSchema located at location ("ObjectID.cpp(74)").
inline void expectBadSchema(const QByteArray& bytes, const std::function<void(vek::Archive&)>& reader,
                            const std::string& location)
{
    const Failure failure = readFailure(bytes, reader);
    EXPECT_EQ(failure.code, vek::ArchiveBadSchema) << failure.message;
    EXPECT_NE(failure.message.find(location), std::string::npos) << failure.message;
}

// Every proper prefix of a good stream fails with an archive exception (mostly EndOfFile), and
// never crashes or allocates by a count the data cannot hold.
inline void expectEveryTruncationFails(const QByteArray& bytes, const std::function<void(vek::Archive&)>& reader)
{
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        const Failure failure = readFailure(bytes.left(cut), reader);
        ASSERT_NE(failure.code, -1) << "a stream cut at " << cut << " of " << bytes.size() << " bytes was read";
    }
}

// Writes a count of 0x7FFFFFFF at offset and expects EndOfFile before any allocation.
inline void expectHugeCountRefused(QByteArray bytes, qsizetype offset, const std::function<void(vek::Archive&)>& reader)
{
    bytes[offset] = char(0xFF);
    bytes[offset + 1] = char(0xFF);
    bytes[offset + 2] = char(0xFF);
    bytes[offset + 3] = char(0x7F);
    const Failure failure = readFailure(bytes, reader);
    EXPECT_EQ(failure.code, vek::ArchiveEndOfFile) << failure.message;
}

} // namespace testing_archive
