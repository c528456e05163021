// Whole-file locks and replacement: a lock is refused while an opener excludes it, a replacement
// never goes past a file it did not find.
#include "platform/storage/FileLock.h"
#include "platform/storage/Storage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace storage;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

constexpr std::uint32_t kCreator = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr std::uint32_t kReader = STGM_SHARE_DENY_NONE | STGM_READ;

} // namespace

TEST(FileLockTest, LocksAsOpenersDoAndReplacesOnlyWhatItFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString job = dir.filePath("job.qrx");
    StoragePtr root;
    ASSERT_EQ(createDocfile(job, kCreator, &root), S_OK);
    ASSERT_EQ(root->commit(), S_OK);

    // While a storage holds the file, a creator's lock is refused and a reader's too (exclusive).
    const struct {
        std::uint32_t holderMode;
        std::uint32_t lockMode;
        HRESULT expected;
    } cases[] = {
        {kCreator, kCreator, STG_E_LOCKVIOLATION},
        {kCreator, kReader, STG_E_LOCKVIOLATION},
        {STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE, kReader, S_OK},
        {STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE, kCreator, STG_E_LOCKVIOLATION},
        {STGM_SHARE_DENY_WRITE | STGM_READ, kCreator, STG_E_LOCKVIOLATION},
    };
    root.reset();
    for (const auto& c : cases) {
        StoragePtr holder;
        ASSERT_EQ(openStorage(job, c.holderMode, &holder), S_OK);
        FileLock lock;
        EXPECT_EQ(lock.lock(job, c.lockMode), c.expected) << std::hex << c.holderMode << " " << c.lockMode;
        EXPECT_EQ(lock.isHeld(), c.expected == S_OK);
    }
    // Held by the lock, the file refuses an opener as a storage would.
    {
        FileLock lock;
        ASSERT_EQ(lock.lock(job, kCreator), S_OK);
        StoragePtr other;
        EXPECT_EQ(openStorage(job, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE, &other), STG_E_LOCKVIOLATION);
    }

    // Nothing at the path: nothing held, and the replacement refuses a file that appeared since.
    const QString target = dir.filePath("target.qrx");
    FileLock none;
    ASSERT_EQ(none.lock(target, kCreator), S_OK);
    EXPECT_FALSE(none.isHeld());
    QString fresh;
    ASSERT_EQ(createFileBeside(target, &fresh), S_OK);
    writeFile(fresh, "new");
    writeFile(target, "appeared");
    EXPECT_EQ(replaceFile(fresh, target, none.identity()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(readFile(target), "appeared");

    // A held file that another has put somewhere else is not replaced either.
    FileLock held;
    ASSERT_EQ(held.lock(target, kCreator), S_OK);
    ASSERT_TRUE(QFile::rename(target, dir.filePath("moved.qrx")));
    writeFile(target, "someone else's");
    EXPECT_EQ(replaceFile(fresh, target, held.identity()), STG_E_ACCESSDENIED);
    EXPECT_EQ(readFile(target), "someone else's");
    held.release();

    // What was found is replaced whole.
    ASSERT_EQ(held.lock(target, kCreator), S_OK);
    EXPECT_EQ(replaceFile(fresh, target, held.identity()), S_OK);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(QFile::exists(fresh));
}
