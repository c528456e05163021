// Builders of the byte layouts that the ordering and pack programs write into a job file, made
// field by field from the documented layouts (not with the readers' own code), and an in-memory
// job file to put them in.
#pragma once

// Test tables name only the fields that matter to a case (designated initializers).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "CompoundFileDamage.h"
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

// Little-endian writer of the archive layout.
class Bytes {
public:
    Bytes& word(std::uint16_t v) { return raw(&v, 2); }
    Bytes& byte(std::uint8_t v) { return raw(&v, 1); }
    Bytes& dword(std::uint32_t v) { return raw(&v, 4); }
    Bytes& int32(std::int32_t v) { return raw(&v, 4); }
    Bytes& int64(std::int64_t v) { return raw(&v, 8); }
    // Archive string, narrow form: length byte (or 0xFF and a 16-bit length), then Latin-1.
    Bytes& str(const QString& text)
    {
        const QByteArray latin = text.toLatin1();
        if (latin.size() < 0xFF) {
            byte(std::uint8_t(latin.size()));
        } else {
            byte(0xFF);
            word(std::uint16_t(latin.size()));
        }
        m_data.append(latin);
        return *this;
    }
    Bytes& id(const QString& text, std::uint16_t version = 0x0100) { return word(version).str(text); }
    // A price: presence byte, then the amount in ten-thousandths.
    Bytes& price(std::int64_t tenThousandths) { return byte(1).int64(tenThousandths); }
    Bytes& nullPrice() { return byte(0); }
    Bytes& append(const QByteArray& more)
    {
        m_data.append(more);
        return *this;
    }
    const QByteArray& data() const { return m_data; }
    operator QByteArray() const { return m_data; }

private:
    Bytes& raw(const void* p, int n)
    {
        m_data.append(static_cast<const char*>(p), n); // the build hosts are little-endian
        return *this;
    }
    QByteArray m_data;
};

// An empty detail-values block.
inline QByteArray emptyValues() { return Bytes().word(0x0100).int32(0); }

struct EntryFields {
    std::uint16_t schema = 0x0500;
    QString key;
    std::int32_t kind = 1;
    QString item;
    QString pose;
    QString customer;
    std::vector<QString> linked;
    QString layout = QStringLiteral("L1");
    QString plate;
    std::int32_t copies = 1;
    std::uint32_t status = 0;
};

inline QByteArray entryBytes(const EntryFields& e)
{
    Bytes b;
    b.word(e.schema).id(e.key).int32(e.kind).id(e.item);
    const int major = e.schema >> 8;
    if (major >= 2)
        b.str(e.pose);
    if (major >= 3)
        b.str(e.customer);
    if (major >= 4) {
        b.int32(std::int32_t(e.linked.size()));
        for (const QString& linked : e.linked)
            b.id(linked);
    }
    b.word(0x0100).id(e.layout).id(e.plate).append(emptyValues());
    b.int32(e.copies).dword(e.status);
    return b;
}

// A queue stream: the section word, the list schema, the count and the entries.
inline QByteArray queueStream(const std::vector<EntryFields>& entries, std::uint16_t sectionWord = 0x0100)
{
    Bytes b;
    b.word(sectionWord).word(0x0100).int32(std::int32_t(entries.size()));
    for (const EntryFields& e : entries)
        b.append(entryBytes(e));
    return b;
}

struct QueueFields {
    QString id;
    QString description;
    QString packSet;
};

// A sort block with the default keys (folder by name, subject by name).
inline QByteArray defaultSortBytes()
{
    Bytes b;
    b.word(0x0100).byte(1).int32(0).dword(0);
    b.word(0x0100).int32(2).str(QString()).byte(1);
    b.word(0x0100).int32(1).str(QString()).byte(1);
    b.word(0x0100).int32(0);
    b.word(0x0100).int32(0);
    return b;
}

inline QByteArray listStream(const QString& current, const std::vector<QueueFields>& queues, const QByteArray& sort,
                             std::uint16_t sectionWord = 0x0100)
{
    Bytes b;
    b.word(sectionWord).byte(7).id(current).word(0x0100).int32(std::int32_t(queues.size()));
    for (const QueueFields& q : queues)
        b.word(0x0100).id(q.id).str(q.description).id(q.packSet);
    b.append(sort);
    return b;
}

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
