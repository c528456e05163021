// A stream read whole: the same bytes, read into pages mapped before the read writes them, and
// streams that end early or fail as they always did.
#include "foundation/StorageSections.h"

#include "foundation/Exceptions.h"
#include "platform/storage/Storage.h"

#include "PageFaultCount.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace {

using pagefaults::kernelMapsAhead;
using pagefaults::kSanitized;
using pagefaults::minorFaults;

QByteArray pattern(std::uint32_t seed, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(rng());
    return bytes;
}

char byteAt(std::uint64_t position)
{
    return char((position * 2654435761u) >> 13);
}

// A stream of made-up bytes that writes them straight into its reader's buffer, as a file's
// store does. It may say it is longer than it is, or fail.
class MadeUpStream : public storage::Stream {
public:
    std::uint64_t statedSize = 0; // what stat answers
    std::uint64_t holds = 0;      // where its reads end
    HRESULT statResult = S_OK;
    HRESULT readResult = S_OK; // a failure answered by every read
    long faultsBeforeReads = -1; // the process's page faults as its first read began

    HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* done) override
    {
        *done = 0;
        if (FAILED(readResult))
            return readResult;
        const std::uint64_t n = std::min<std::uint64_t>(count, holds > m_position ? holds - m_position : 0);
        if (faultsBeforeReads < 0)
            faultsBeforeReads = minorFaults();
        auto* out = static_cast<char*>(buffer);
        for (std::uint64_t i = 0; i < n; ++i)
            out[i] = byteAt(m_position + i);
        m_position += n;
        *done = std::uint32_t(n);
        return S_OK;
    }
    HRESULT write(const void*, std::uint32_t, std::uint32_t*) override { return STG_E_ACCESSDENIED; }
    HRESULT seek(std::int64_t offset, storage::SeekOrigin origin, std::uint64_t* position) override
    {
        if (origin != storage::SeekOrigin::Set || offset < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = std::uint64_t(offset);
        if (position)
            *position = m_position;
        return S_OK;
    }
    HRESULT setSize(std::uint64_t) override { return STG_E_ACCESSDENIED; }
    HRESULT stat(storage::StatInfo* info, std::uint32_t) override
    {
        info->size = statedSize;
        return statResult;
    }

private:
    std::uint64_t m_position = 0;
};

TEST(ReadWholeStream, ReadsEveryStreamOfAFileByteForByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sections.cfb"));
    // Either side of the mini stream's cutoff, of the size whose pages are mapped ahead, and a
    // few megabytes; and two streams written turn about, whose chains run in short pieces.
    const qsizetype sizes[] = {0, 1, 63, 64, 4095, 4096, 4097, 65535, 65536, 65537, (qsizetype(3) << 20) + 5};
    std::map<QString, QByteArray> written;
    {
        storage::StoragePtr root;
        ASSERT_EQ(storage::createDocfile(path, storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &root), S_OK);
        auto create = [&](const QString& name) {
            storage::StreamPtr stream;
            EXPECT_EQ(root->createStream(name, storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream), S_OK);
            return stream;
        };
        std::uint32_t seed = 1;
        for (const qsizetype size : sizes) {
            const QString name = QStringLiteral("s%1").arg(size);
            written[name] = pattern(seed++, size);
            std::uint32_t done = 0;
            ASSERT_EQ(create(name)->write(written[name].constData(), std::uint32_t(size), &done), S_OK);
        }
        const storage::StreamPtr a = create(QStringLiteral("a")), b = create(QStringLiteral("b"));
        for (int piece = 0; piece < 40; ++piece) {
            for (const auto& [name, stream, length] : {std::tuple{QStringLiteral("a"), a, 5000}, std::tuple{QStringLiteral("b"), b, 7000}}) {
                const QByteArray bytes = pattern(seed++, length);
                written[name] += bytes;
                std::uint32_t done = 0;
                ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(length), &done), S_OK);
            }
        }
        ASSERT_EQ(root->commit(), S_OK);
    }
    storage::StoragePtr root;
    ASSERT_EQ(storage::openStorage(path, storage::STGM_READ | storage::STGM_SHARE_DENY_WRITE, &root), S_OK);
    for (const auto& [name, bytes] : written) {
        SCOPED_TRACE(name.toStdString());
        storage::StreamPtr stream;
        ASSERT_TRUE(TryOpenStream(root, name, &stream));
        // Read from wherever the stream stands: whole means from its start.
        std::uint64_t position = 0;
        stream->seek(std::int64_t(bytes.size() / 2), storage::SeekOrigin::Set, &position);
        EXPECT_TRUE(ReadWholeStream(stream) == bytes);
    }
}

TEST(ReadWholeStream, TheReadWritesIntoPagesMappedBeforeIt)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator places blocks as it will";
    if (!kernelMapsAhead())
        GTEST_SKIP() << "this kernel maps no pages ahead";
    // Larger than any block the heap holds: its bytes come fresh from the system.
    constexpr std::uint64_t kSize = std::uint64_t(40) << 20;
    // A first long read makes the thread's staging block, whose pages fault once.
    auto first = std::make_shared<MadeUpStream>();
    first->statedSize = first->holds = std::uint64_t(1) << 20;
    ASSERT_EQ(ReadWholeStream(first).size(), qsizetype(1) << 20);
    auto stream = std::make_shared<MadeUpStream>();
    stream->statedSize = stream->holds = kSize;
    // From the first read on: the stream's reads and the copies on into the block, which find
    // its pages mapped (mapping them in one batch counts a fault a page too, before that).
    const QByteArray bytes = ReadWholeStream(stream);
    const long faults = minorFaults() - stream->faultsBeforeReads;
    ASSERT_EQ(std::uint64_t(bytes.size()), kSize);
    EXPECT_LE(faults, 16) << "of " << kSize / 4096 << " pages";
    for (std::uint64_t at = 0; at < kSize; at += 4099)
        ASSERT_EQ(bytes[qsizetype(at)], byteAt(at)) << at;
}

TEST(ReadWholeStream, StreamsThatEndEarlyOrFailDoAsBefore)
{
    enum class Outcome { Bytes, StatFailure, ReadFailure, TooLong };
    struct Case {
        const char* what;
        std::uint64_t statedSize, holds;
        HRESULT statResult, readResult;
        Outcome outcome;
    };
    const Case cases[] = {
        {"ends where it says", 300000, 300000, S_OK, S_OK, Outcome::Bytes},
        {"ends before it says: what it holds", 300000, 123457, S_OK, S_OK, Outcome::Bytes},
        {"holds nothing of what it says", 300000, 0, S_OK, S_OK, Outcome::Bytes},
        {"cannot say its size", 300000, 300000, STG_E_ACCESSDENIED, S_OK, Outcome::StatFailure},
        {"cannot be read", 300000, 300000, S_OK, STG_E_READFAULT, Outcome::ReadFailure},
        {"says it is longer than any stream is read", std::uint64_t(0x7FFFFFF1), 0, S_OK, S_OK, Outcome::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = std::make_shared<MadeUpStream>();
        stream->statedSize = c.statedSize;
        stream->holds = c.holds;
        stream->statResult = c.statResult;
        stream->readResult = c.readResult;
        switch (c.outcome) {
        case Outcome::Bytes: {
            const QByteArray bytes = ReadWholeStream(stream);
            ASSERT_EQ(std::uint64_t(bytes.size()), std::min(c.statedSize, c.holds));
            for (qsizetype at = 0; at < bytes.size(); ++at)
                ASSERT_EQ(bytes[at], byteAt(std::uint64_t(at))) << at;
            break;
        }
        case Outcome::StatFailure:
            try {
                ReadWholeStream(stream);
                ADD_FAILURE() << "no exception";
            } catch (const CMyException& e) {
                EXPECT_EQ(e.Error(), c.statResult);
            }
            break;
        case Outcome::ReadFailure:
            EXPECT_THROW(ReadWholeStream(stream), std::runtime_error);
            break;
        case Outcome::TooLong:
            try {
                ReadWholeStream(stream);
                ADD_FAILURE() << "no exception";
            } catch (const vek::TArchiveException<>& e) {
                EXPECT_EQ(e.code(), vek::ArchiveEndOfFile);
            }
            break;
        }
    }
}

} // namespace
