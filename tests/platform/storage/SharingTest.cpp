// Sharing modes against each other, in one process and across two, and the file system's
// own refusals.
#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FreshProcess.h"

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
    RUN_IN_A_FRESH_PROCESS();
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
    RUN_IN_A_FRESH_PROCESS();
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

namespace {

// What the holder of a job does between a commit that drops a large stream and its next commit,
// while a reader that lets others write (New From File at another station) still reads the
// state from before the drop.
enum class Between { Nothing, Revert, FailedCommitThenRevert, Reopen };

struct ReaderCase {
    const char* name;
    Between between;
    bool readerInAnotherProcess;
};

const ReaderCase readerCases[] = {
    {"nothing", Between::Nothing, false},
    {"a revert", Between::Revert, false},
    {"a failed commit, reverted", Between::FailedCommitThenRevert, false},
    {"a reopen", Between::Reopen, false},
    {"nothing, reader in another process", Between::Nothing, true},
    {"a revert, reader in another process", Between::Revert, true},
    {"a failed commit, reverted, reader in another process", Between::FailedCommitThenRevert, true},
    {"a reopen, reader in another process", Between::Reopen, true},
};

constexpr std::uint32_t kChild = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

HRESULT replaceStream(Storage& root, const QString& name, const QByteArray& bytes)
{
    StreamPtr s;
    HRESULT hr = root.createStream(name, STGM_CREATE | kChild, &s);
    if (SUCCEEDED(hr))
        hr = s->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr);
    return hr;
}

QByteArray streamOf(Storage& root, const QString& name)
{
    StreamPtr s;
    QByteArray bytes;
    if (FAILED(root.openStream(name, STGM_READ | STGM_SHARE_EXCLUSIVE, &s)) || FAILED(test::readAll(*s, &bytes)))
        return QByteArrayLiteral("(unreadable)");
    return bytes;
}

const QByteArray smallBytes = test::pattern(76, 3000);
const QByteArray bigBytes(100000, 'b');

// Whether the reader still reads the state it opened, every byte of it.
bool readsItsState(Storage& reader)
{
    return streamOf(reader, QStringLiteral("big")) == bigBytes && streamOf(reader, QStringLiteral("a")) == smallBytes;
}

// The holder's part of a case: it opens the file, lets the reader open (which answers whether it
// did), drops the large stream, does what comes between, and commits again.
void holderSteps(const QString& file, Between between, StoragePtr& writer, const std::function<bool()>& openReader)
{
    ASSERT_EQ(openStorage(file, 0x10022, &writer), S_OK);
    ASSERT_TRUE(openReader());
    ASSERT_EQ(writer->destroyElement(QStringLiteral("big")), S_OK);
    ASSERT_EQ(writer->commit(), S_OK);
    const bool reverts = between == Between::Revert || between == Between::FailedCommitThenRevert;
    if (reverts) {
        ASSERT_EQ(replaceStream(*writer, QStringLiteral("a"), test::pattern(77, 3000)), S_OK);
    }
    if (between == Between::FailedCommitThenRevert) {
        // A full disk at the commit's first write, as a save on it meets one.
        detail::setFileWriteCheck([](int, std::uint64_t, std::size_t) { return HRESULT(STG_E_MEDIUMFULL); });
        const HRESULT failed = writer->commit();
        detail::setFileWriteCheck(nullptr);
        ASSERT_EQ(failed, STG_E_MEDIUMFULL);
    }
    if (reverts) {
        ASSERT_EQ(writer->revert(), S_OK);
    }
    if (between == Between::Reopen) {
        writer.reset();
        ASSERT_EQ(openStorage(file, 0x10022, &writer), S_OK);
    }
    ASSERT_EQ(replaceStream(*writer, QStringLiteral("c"), QByteArray(100000, 'X')), S_OK);
    ASSERT_EQ(writer->commit(), S_OK);
}

} // namespace

TEST_F(Sharing, ReaderKeepsItsViewAcrossTheWritersRevertsFailuresAndReopens)
{
    RUN_IN_A_FRESH_PROCESS();
    for (const ReaderCase& c : readerCases) {
        SCOPED_TRACE(c.name);
        {
            StoragePtr root;
            ASSERT_EQ(createDocfile(m_file, 0x11012, &root), S_OK);
            ASSERT_EQ(replaceStream(*root, QStringLiteral("a"), smallBytes), S_OK);
            ASSERT_EQ(replaceStream(*root, QStringLiteral("big"), bigBytes), S_OK);
            ASSERT_EQ(root->commit(), S_OK);
        }
        StoragePtr writer, reader;
        if (!c.readerInAnotherProcess) {
            holderSteps(m_file, c.between, writer, [&] { return SUCCEEDED(openStorage(m_file, 0x10040, &reader)); });
            EXPECT_TRUE(readsItsState(*reader)) << "the reader's bytes were written over";
        } else {
            // The child is made before the holder opens (a child would hold the holder's open file,
            // and its locks, as its own): it opens its reader when told, reads when told again, and
            // answers each time.
            int ready[2], go[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(go), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(go[1]);
                char wait;
                char result = read(go[0], &wait, 1) == 1 && SUCCEEDED(openStorage(m_file, 0x10040, &reader)) ? 1 : 2;
                (void)!write(ready[1], &result, 1);
                if (result == 1 && read(go[0], &wait, 1) == 1)
                    result = readsItsState(*reader) ? 1 : 0;
                (void)!write(ready[1], &result, 1);
                _exit(0);
            }
            close(go[0]);
            close(ready[1]);
            holderSteps(m_file, c.between, writer, [&] {
                char opened = 0;
                return write(go[1], "o", 1) == 1 && read(ready[0], &opened, 1) == 1 && opened == 1;
            });
            // Told to read whatever became of the holder's steps; closing the pipe tells it too.
            (void)!write(go[1], "x", 1);
            close(go[1]);
            char result = 0;
            EXPECT_EQ(read(ready[0], &result, 1), 1);
            close(ready[0]);
            EXPECT_EQ(result, 1) << "the reader's bytes were written over";
            waitpid(child, nullptr, 0);
        }
        if (HasFatalFailure())
            return;
        reader.reset();
        // Once the reader has gone, the first commit lets go of what was kept for it, and the
        // next one fills the large stream's old place without growing the file.
        ASSERT_EQ(replaceStream(*writer, QStringLiteral("a"), smallBytes), S_OK);
        ASSERT_EQ(writer->commit(), S_OK);
        const qint64 before = QFileInfo(m_file).size();
        ASSERT_EQ(replaceStream(*writer, QStringLiteral("d"), QByteArray(90000, 'd')), S_OK);
        ASSERT_EQ(writer->commit(), S_OK);
        EXPECT_EQ(QFileInfo(m_file).size(), before);
        writer.reset();
        // And the holder's own state is whole.
        StoragePtr again;
        ASSERT_EQ(openStorage(m_file, 0x20, &again), S_OK);
        EXPECT_EQ(streamOf(*again, QStringLiteral("a")), smallBytes);
        EXPECT_EQ(streamOf(*again, QStringLiteral("c")), QByteArray(100000, 'X'));
        EXPECT_EQ(streamOf(*again, QStringLiteral("d")), QByteArray(90000, 'd'));
        EXPECT_EQ(streamOf(*again, QStringLiteral("big")), QByteArrayLiteral("(unreadable)"));
        // Laid out beyond what was kept, it is still a file other readers take without complaint.
        QByteArray listing, complaint;
        EXPECT_EQ(test::runProgram(QStringLiteral("/usr/bin/python3"),
                                   {QStringLiteral(BRACKMOOR_TEST_DATA "/storage/olefile_dump.py"), m_file}, &listing, &complaint),
                  0)
            << complaint.constData();
        EXPECT_TRUE(listing.contains(QCryptographicHash::hash(QByteArray(90000, 'd'), QCryptographicHash::Md5).toHex()))
            << listing.constData();
    }
}
