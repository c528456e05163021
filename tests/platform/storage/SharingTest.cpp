// Sharing modes against each other, in one process and across two, and the file system's
// own refusals.
#include "platform/storage/Storage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storage;

namespace {

struct SharingCase {
    std::uint32_t first;
    std::uint32_t second;
    HRESULT expected;
};

// 0x10022 open a job, 0x10020 open it read-only, 0x20 read-only on request, 0x10 compact
// source, 0x10040 a transacted reader that shares everything, 0x10042 the same writing.
const SharingCase sharingCases[] = {
    {0x10022, 0x10022, STG_E_LOCKVIOLATION},
    {0x10022, 0x10020, STG_E_LOCKVIOLATION},
    {0x10022, 0x20, STG_E_LOCKVIOLATION},
    {0x10022, 0x10040, S_OK},
    {0x10022, 0x10, STG_E_LOCKVIOLATION},
    {0x20, 0x20, S_OK},
    {0x20, 0x10020, S_OK},
    {0x20, 0x10022, STG_E_LOCKVIOLATION},
    {0x20, 0x10042, STG_E_LOCKVIOLATION},
    {0x20, 0x10040, S_OK},
    {0x10, 0x10040, STG_E_LOCKVIOLATION},
    {0x10, 0x20, STG_E_LOCKVIOLATION},
    {0x10040, 0x10, STG_E_LOCKVIOLATION},
    {0x10040, 0x10022, S_OK},
    {0x10042, 0x10022, STG_E_LOCKVIOLATION},
    // Two writers sharing everything would overwrite each other's new sectors: refused.
    {0x10042, 0x10042, STG_E_LOCKVIOLATION},
    {0x10040, 0x10030, STG_E_LOCKVIOLATION},
};

class Sharing : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = m_dir.filePath(QStringLiteral("shared.qrx"));
        StoragePtr root;
        ASSERT_EQ(createDocfile(m_file, 0x1012, &root), S_OK);
    }
    QTemporaryDir m_dir;
    QString m_file;
};

HRESULT openIn(const QString& file, std::uint32_t mode)
{
    StoragePtr root;
    return openStorage(file, mode, &root);
}

} // namespace

TEST_F(Sharing, ModesInOneProcess)
{
    for (const SharingCase& c : sharingCases) {
        StoragePtr first;
        ASSERT_EQ(openStorage(m_file, c.first, &first), S_OK);
        EXPECT_EQ(openIn(m_file, c.second), c.expected) << std::hex << c.first << " then " << c.second;
        first.reset();
        // Once the first is gone, the file is free again.
        EXPECT_EQ(openIn(m_file, c.second), S_OK);
    }
}

TEST_F(Sharing, ModesAcrossProcesses)
{
    for (const SharingCase& c : sharingCases) {
        int ready[2], done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StoragePtr first;
            const char result = SUCCEEDED(openStorage(m_file, c.first, &first)) ? 1 : 0;
            (void)!write(ready[1], &result, 1);
            char wait;
            (void)!read(done[0], &wait, 1);
            _exit(0);
        }
        char opened = 0;
        ASSERT_EQ(read(ready[0], &opened, 1), 1);
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(openIn(m_file, c.second), c.expected) << std::hex << c.first << " then " << c.second;
        (void)!write(done[1], "x", 1);
        int status = 0;
        waitpid(child, &status, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]})
            close(fd);
    }
}

TEST_F(Sharing, CreatingOverAFileInUseLeavesIt)
{
    QFile f(m_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    StoragePtr reader, writer;
    ASSERT_EQ(openStorage(m_file, 0x20, &reader), S_OK);
    EXPECT_EQ(createDocfile(m_file, 0x11012, &writer), STG_E_LOCKVIOLATION);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(Sharing, FileWithoutWritePermission)
{
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(m_file).constData(), 0444), 0);
    // Root may write anything: the check runs as an unprivileged user in a child then.
    auto attempt = [&](std::uint32_t mode) -> HRESULT {
        if (geteuid() != 0)
            return openIn(m_file, mode);
        int out[2];
        if (pipe(out) != 0)
            return E_FAIL;
        const pid_t child = fork();
        if (child == 0) {
            HRESULT hr = E_FAIL;
            if (setegid(65534) == 0 && seteuid(65534) == 0)
                hr = openIn(m_file, mode);
            (void)!write(out[1], &hr, sizeof hr);
            _exit(0);
        }
        HRESULT hr = E_FAIL;
        (void)!read(out[0], &hr, sizeof hr);
        waitpid(child, nullptr, 0);
        close(out[0]);
        close(out[1]);
        return hr;
    };
    // The job's open sequence: read-write refused, then read-only.
    EXPECT_EQ(attempt(0x10022), STG_E_ACCESSDENIED);
    EXPECT_EQ(attempt(0x10020), S_OK);
    EXPECT_EQ(attempt(0x20), S_OK);
}

TEST_F(Sharing, ReaderKeepsItsViewWhileAWriterCommits)
{
    // A reader that lets others write (0x10040) next to the job's writer (0x10022): the
    // writer's commits must not reuse sectors the reader's state still uses.
    auto bytes = [](int round, int i) {
        QByteArray b(20000 + i * 100, char('a' + (round + i) % 26));
        return b;
    };
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(m_file, 0x11012, &root), S_OK);
        for (int i = 0; i < 8; ++i) {
            StreamPtr s;
            ASSERT_EQ(root->createStream(QStringLiteral("s%1").arg(i), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
            const QByteArray b = bytes(0, i);
            ASSERT_EQ(s->write(b.constData(), std::uint32_t(b.size()), nullptr), S_OK);
        }
        ASSERT_EQ(root->commit(), S_OK);
    }
    StoragePtr writer, reader;
    ASSERT_EQ(openStorage(m_file, 0x10022, &writer), S_OK);
    ASSERT_EQ(openStorage(m_file, 0x10040, &reader), S_OK);
    for (int round = 1; round <= 4; ++round) {
        for (int i = 0; i < 8; ++i) {
            StreamPtr s;
            ASSERT_EQ(writer->createStream(QStringLiteral("s%1").arg(i), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
            const QByteArray b = bytes(round, i);
            ASSERT_EQ(s->write(b.constData(), std::uint32_t(b.size()), nullptr), S_OK);
        }
        ASSERT_EQ(writer->commit(), S_OK);
    }
    for (int i = 0; i < 8; ++i) {
        StreamPtr s;
        ASSERT_EQ(reader->openStream(QStringLiteral("s%1").arg(i), STGM_READ | STGM_SHARE_EXCLUSIVE, &s), S_OK);
        QByteArray read(40000, '\0');
        std::uint32_t got = 0;
        ASSERT_EQ(s->read(read.data(), std::uint32_t(read.size()), &got), S_OK);
        EXPECT_EQ(read.left(got), bytes(0, i)) << i;
    }
}
