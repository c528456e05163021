// Builders of the byte layouts that the ordering and pack programs write into a job file, made
// field by field from the documented layouts (not with the readers' own code), and an in-memory
// job file to put them in.
#pragma once

// Test tables name only the fields that matter to a case (designated initializers).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "CompoundFileDamage.h"
#include "QueueBytes.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "platform/storage/Storage.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace jobbytes {

// An in-memory job file with streams at slash-separated paths ("@Orders/@Table").
class MemoryJob {
public:
    MemoryJob() : m_file(std::make_shared<storage::MemoryFile>())
    {
        const std::uint32_t mode = storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
        EXPECT_EQ(storage::createDocfileOnMemory(m_file, mode, &m_root), S_OK);
    }

    void put(const QString& path, const QByteArray& bytes)
    {
        const QStringList parts = path.split(QLatin1Char('/'));
        storage::StoragePtr parent = m_root;
        const std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
        std::vector<storage::StoragePtr> opened;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            storage::StoragePtr child;
            if (FAILED(parent->openStorage(parts[i], mode, &child))) {
                ASSERT_EQ(parent->createStorage(parts[i], mode | storage::STGM_CREATE, &child), S_OK);
            }
            opened.push_back(child);
            parent = child;
        }
        storage::StreamPtr stream;
        ASSERT_EQ(parent->createStream(parts.back(), mode | storage::STGM_CREATE, &stream), S_OK);
        std::uint32_t done = 0;
        ASSERT_EQ(stream->write(bytes.constData(), std::uint32_t(bytes.size()), &done), S_OK);
    }

    void makeStorage(const QString& name)
    {
        storage::StoragePtr child;
        ASSERT_EQ(m_root->createStorage(name, storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_CREATE, &child), S_OK);
    }

    const storage::StoragePtr& root() const { return m_root; }

    // Cuts the sector chain of the stream at path, as a damaged disk would: the file is written
    // out, damaged byte-wise and opened again.
    void cutChain(const QString& path)
    {
        ASSERT_EQ(m_root->commit(), S_OK);
        m_root.reset();
        ASSERT_TRUE(compounddamage::cutStreamChain(m_file->bytes, path.split(QLatin1Char('/'))));
        const std::uint32_t mode = storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE;
        ASSERT_EQ(storage::openStorageOnMemory(m_file, mode, &m_root), S_OK);
    }

private:
    storage::MemoryFilePtr m_file;
    storage::StoragePtr m_root;
};

// The archive exception a call throws: code and message; code -1 when none.
struct Thrown {
    int code = -1;
    std::string message;
};

inline Thrown archiveFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const vek::ArchiveException& error) {
        return {error.code(), error.what()};
    }
    return {};
}

inline Thrown readFailure(const QByteArray& bytes, const std::function<void(vek::Archive&)>& read)
{
    QByteArray copy = bytes;
    vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
    return archiveFailure([&] { read(archive); });
}

inline void readAll(const QByteArray& bytes, const std::function<void(vek::Archive&)>& read)
{
    QByteArray copy = bytes;
    vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
    read(archive);
    EXPECT_EQ(archive.Remaining(), 0) << "bytes left unread";
}

// Every proper prefix of a good stream fails with an archive exception.
inline void expectEveryTruncationFails(const QByteArray& bytes, const std::function<void(vek::Archive&)>& read)
{
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        ASSERT_NE(readFailure(bytes.left(cut), read).code, -1) << "cut at " << cut;
}

#define EXPECT_ARCHIVE_FAILURE(thrown, expectedCode, location)                                              \
    do {                                                                                                   \
        const auto& t_ = (thrown);                                                                         \
        EXPECT_EQ(t_.code, (expectedCode)) << t_.message;                                                  \
        EXPECT_NE(t_.message.find(location), std::string::npos) << t_.message;                            \
    } while (0)

} // namespace jobbytes
