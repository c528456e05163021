/*
 * Exercises compound files through their storage and stream objects, first on memory files, then
 * on files in a temporary directory, and last through the engine itself on a store that can run
 * full. The usual path is to build content under a root, commit it, release the root, and read the
 * same bytes or file back through a new root. A transacted root keeps its changes pending until
 * commit and drops them on revert or release, so the blocks that end a root's life are part of
 * what is tested. Several tests also look at the raw bytes or the file size, because where sectors
 * are placed and reused does not show through the interface.
 */
#include "platform/storage/ByteStores.h"
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace storage;
using namespace storage::test;

namespace {

// Child elements are opened exclusively; a shared mode is answered with STG_E_INVALIDFLAG in the
// child rules below. Without STGM_CREATE this mode makes a new element but refuses a name that
// exists, where childCreate replaces it.
constexpr std::uint32_t childRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t childCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Transacted, so nothing written under such a root belongs to the file until commit; a block that
// ends without one throws its changes away.
constexpr std::uint32_t newJob = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE; // 0x11012
constexpr std::uint32_t openJob = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;             // 0x10022

// Gives a marker instead of failing, so that a caller can compare for absence as well as for
// content. Whatever makes the open fail ends in the marker, not just an absent name, so release
// other objects on the stream before asking.
QByteArray streamBytes(Storage& storage, const QString& name)
{
    StreamPtr s;
    if (FAILED(storage.openStream(name, STGM_READ | STGM_SHARE_EXCLUSIVE, &s)))
        return QByteArray("<missing>");
    QByteArray bytes;
    readAll(*s, &bytes);
    return bytes;
}

// Replaces a stream of the same name, which works only while no other object holds it open. The
// stream is released on return, so the next call may open or replace it again. A failed ASSERT
// here leaves this helper but not the calling test, which goes on marked as failed.
void putStream(Storage& storage, const QString& name, const QByteArray& bytes)
{
    StreamPtr s;
    ASSERT_EQ(storage.createStream(name, childCreate, &s), S_OK);
    ASSERT_EQ(s->write(bytes.constData(), std::uint32_t(bytes.size()), nullptr), S_OK);
}

// Each test gets its own fixture object and with it its own directory, so file names may repeat
// between tests. The directory outlives the roots declared in a test body, which are released
// before it is removed.
class StorageFiles : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

// Directory entries are kept in this order, so a search for a name depends on it. By letters alone
// "Z" would come after "aa"; length is compared first, so one unit sorts before two.
TEST(StorageNames, OrderIsLengthThenUpperCase)
{
    EXPECT_LT(compareElementNames(QStringLiteral("Z"), QStringLiteral("aa")), 0);
    EXPECT_EQ(compareElementNames(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    EXPECT_LT(compareElementNames(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
    // Simple upper-casing per code unit: "ß" stays one unit, unlike a full case mapping.
    EXPECT_EQ(compareElementNames(QString::fromUtf8("ä"), QString::fromUtf8("Ä")), 0);
    // A full case mapping would turn the single unit into "SS" and make the two names equal; here
    // lengths 1 and 2 already differ.
    EXPECT_NE(compareElementNames(QString::fromUtf8("ß"), QStringLiteral("SS")), 0);
}

TEST(MemoryStorage, TreeRoundTripsThroughBytes)
{
    auto memory = std::make_shared<MemoryFile>();
    Tree written = sampleTree();
    written.streams.erase(QStringLiteral("big"));
    {
        // The writing root lives only in this block, so the tree compared below is read by a new
        // root from the committed bytes.
        StoragePtr root;
        ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root), S_OK);
        ASSERT_EQ(writeTree(*root, written), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    StoragePtr root;
    ASSERT_EQ(openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    // Storages and streams are compared apart, so a failure tells which half of the tree was lost.
    EXPECT_EQ(read.storages, written.storages);
    EXPECT_TRUE(read.streams == written.streams);
}

// Sectors of 4096 bytes belong to version 4 of the format, which the header's version field and
// the file's length must both show.
TEST(MemoryStorage, VersionFourRoundTrips)
{
    auto memory = std::make_shared<MemoryFile>();
    Tree written;
    written.storages.insert(QStringLiteral("s"));
    // The sizes run from 0 to 39 * 997 = 38883 bytes and so cover an empty stream, short ones kept
    // in the mini stream (up to 3988 bytes at i = 4) and, from 4985 bytes on, streams with sectors
    // of their own.
    for (int i = 0; i < 40; ++i)
        written.streams[QStringLiteral("s/%1").arg(i)] = pattern(i, i * 997);
    {
        StoragePtr root;
        ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root, 4096), S_OK);
        ASSERT_EQ(writeTree(*root, written), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    // The header holds the major version at offset 0x1A in little-endian order, so its low byte is
    // the 4.
    EXPECT_EQ(memory->bytes.at(0x1A), 4);
    // The header too takes a whole sector in this version, so the length stays a multiple of 4096.
    EXPECT_EQ(memory->bytes.size() % 4096, 0);
    StoragePtr root;
    ASSERT_EQ(openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    EXPECT_TRUE(read == written);
}

// The steps build on one another: one stream keeps its content, size and position from block to
// block, so a step moved or added changes the numbers expected further down.
TEST(MemoryStorage, StreamOperations)
{
    auto memory = std::make_shared<MemoryFile>();
    StoragePtr root;
    ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root), S_OK);
    StreamPtr s;
    ASSERT_EQ(root->createStream(QStringLiteral("s"), childCreate, &s), S_OK);

    // Writing past the end leaves zeros in the gap, across the mini-stream boundary.
    std::uint64_t at = 0;
    ASSERT_EQ(s->seek(5000, SeekOrigin::Set, &at), S_OK);
    ASSERT_EQ(s->write("tail", 4, nullptr), S_OK);
    // The stream was empty before the seek, so the write makes it 5000 + 4 = 5004 bytes long.
    QByteArray expected(5000, '\0');
    expected += "tail";
    ASSERT_EQ(s->seek(0, SeekOrigin::Set, nullptr), S_OK);
    QByteArray got;
    ASSERT_EQ(readAll(*s, &got), S_OK);
    EXPECT_EQ(got, expected);

    // Shrinking below the boundary keeps the head; growing again reads zeros, not old bytes.
    const QByteArray head = pattern(7, 3000);
    ASSERT_EQ(s->seek(0, SeekOrigin::Set, nullptr), S_OK);
    ASSERT_EQ(s->write(head.constData(), std::uint32_t(head.size()), nullptr), S_OK);
    // 100 bytes belong in the mini stream and 6000 in ordinary sectors, so the content moves at
    // both calls. Bytes 100 to 2999 still held the pattern before the cut; if they came back, the
    // comparison with 5900 zeros would fail.
    ASSERT_EQ(s->setSize(100), S_OK);
    ASSERT_EQ(s->setSize(6000), S_OK);
    expected = head.left(100) + QByteArray(5900, '\0');
    ASSERT_EQ(s->seek(0, SeekOrigin::Set, nullptr), S_OK);
    ASSERT_EQ(readAll(*s, &got), S_OK);
    EXPECT_EQ(got, expected);

    // Seeking: from the end, relative, and before the start.
    ASSERT_EQ(s->seek(-10, SeekOrigin::End, &at), S_OK);
    // The size is 6000 from the last setSize, so ten before the end is 5990, and four further on
    // is 5994.
    EXPECT_EQ(at, 5990u);
    ASSERT_EQ(s->seek(4, SeekOrigin::Current, &at), S_OK);
    EXPECT_EQ(at, 5994u);
    // A position below zero is refused, and so is an origin that is none of the three known ones.
    EXPECT_EQ(s->seek(-1, SeekOrigin::Set, &at), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->seek(0, SeekOrigin(7), &at), STG_E_INVALIDFUNCTION);
    char buffer[16];
    // Starts at a value read cannot leave by chance: the zero below must have been written by the
    // call. Reading past the end is a success with nothing read, not an error.
    std::uint32_t done = 99;
    ASSERT_EQ(s->seek(1 << 20, SeekOrigin::Set, nullptr), S_OK);
    EXPECT_EQ(s->read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 0u);

    // A clone has its own position; stat reports the size.
    ASSERT_EQ(s->seek(10, SeekOrigin::Set, nullptr), S_OK);
    StreamPtr clone;
    ASSERT_EQ(s->clone(&clone), S_OK);
    // Moving by zero from the current position asks where the clone stands; it took over the 10 of
    // its source.
    ASSERT_EQ(clone->seek(0, SeekOrigin::Current, &at), S_OK);
    EXPECT_EQ(at, 10u);
    ASSERT_EQ(clone->seek(0, SeekOrigin::Set, nullptr), S_OK);
    StatInfo info;
    ASSERT_EQ(clone->stat(&info), S_OK);
    // Still 6000 although the position had been at 1 << 20: seeking and reading past the end do
    // not grow a stream, a write there does.
    EXPECT_EQ(info.size, 6000u);
    EXPECT_EQ(info.name, QStringLiteral("s"));
    EXPECT_EQ(info.type, ElementType::Stream);

    // copyTo copies from the current position.
    StreamPtr target;
    ASSERT_EQ(root->createStream(QStringLiteral("t"), childCreate, &target), S_OK);
    // 5990 bytes lie after position 10, more than the 50 asked for, so both counts come back in
    // full.
    std::uint64_t read = 0, written = 0;
    ASSERT_EQ(s->copyTo(*target, 50, &read, &written), S_OK);
    EXPECT_EQ(read, 50u);
    EXPECT_EQ(written, 50u);
    ASSERT_EQ(target->stat(&info), S_OK);
    EXPECT_EQ(info.size, 50u);
}

// A table of refused calls runs while one stream is held open, then come the effects of destroying
// that stream and of opening a storage for reading only.
TEST(MemoryStorage, ChildElementRules)
{
    auto memory = std::make_shared<MemoryFile>();
    StoragePtr root;
    ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root), S_OK);
    StreamPtr s, again;
    StoragePtr sub;
    // Held open through the whole table: the cases that open or replace it a second time are
    // refused because of this object.
    ASSERT_EQ(root->createStream(QStringLiteral("Data"), childCreate, &s), S_OK);

    struct Case {
        const char* what;
        HRESULT expected;
        // The calls are stored and run later by the loop, on the variables above by reference, so
        // they share one file and run in table order.
        std::function<HRESULT()> call;
    };
    // "data" and "DATA" both find "Data", as names are matched without regard to case. childRW
    // over it reports that it exists; childCreate would replace it but meets the open object.
    // Asking for a stream as a storage counts as not found. Names hold at most 31 units, so 32 are
    // one too many.
    const Case cases[] = {
        {"stream open twice", STG_E_ACCESSDENIED, [&] { return root->openStream(QStringLiteral("data"), childRW, &again); }},
        {"not exclusive", STG_E_INVALIDFLAG, [&] { return root->openStream(QStringLiteral("Data"), STGM_READ | STGM_SHARE_DENY_WRITE, &again); }},
        {"create over existing", STG_E_FILEALREADYEXISTS, [&] { return root->createStream(QStringLiteral("DATA"), childRW, &again); }},
        {"replace an open stream", STG_E_ACCESSDENIED, [&] { return root->createStream(QStringLiteral("DATA"), childCreate, &again); }},
        {"missing", STG_E_FILENOTFOUND, [&] { return root->openStream(QStringLiteral("nothing"), childRW, &again); }},
        {"stream as storage", STG_E_FILENOTFOUND, [&] { return root->openStorage(QStringLiteral("Data"), childRW, &sub); }},
        {"name too long", STG_E_INVALIDNAME, [&] { return root->createStream(QString(32, u'x'), childCreate, &again); }},
        {"name with slash", STG_E_INVALIDNAME, [&] { return root->createStorage(QStringLiteral("a/b"), childCreate, &sub); }},
        {"empty name", STG_E_INVALIDNAME, [&] { return root->createStream(QString(), childCreate, &again); }},
        {"transacted stream", STG_E_INVALIDFUNCTION, [&] { return root->createStream(QStringLiteral("x"), childCreate | STGM_TRANSACTED, &again); }},
        {"destroy missing", STG_E_FILENOTFOUND, [&] { return root->destroyElement(QStringLiteral("nothing")); }},
        {"rename onto existing", STG_E_ACCESSDENIED, [&] {
             // Made here so that the source of the rename exists and only its new name is taken;
             // without it the answer would be STG_E_FILENOTFOUND, as in the next case.
             StreamPtr other;
             root->createStream(QStringLiteral("Other"), childCreate, &other);
             return root->renameElement(QStringLiteral("Other"), QStringLiteral("data"));
         }},
        {"rename missing", STG_E_FILENOTFOUND, [&] { return root->renameElement(QStringLiteral("none"), QStringLiteral("x")); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;

    // Destroying an open element reverts the objects on it.
    ASSERT_EQ(root->destroyElement(QStringLiteral("DATA")), S_OK);
    // The object outlives its element: it can still be called and answers STG_E_REVERTED.
    EXPECT_EQ(s->write("x", 1, nullptr), STG_E_REVERTED);
    s.reset();
    ASSERT_EQ(root->openStream(QStringLiteral("data"), childRW, &again), STG_E_FILENOTFOUND);

    // Read-only storages refuse every change and write access for their elements.
    ASSERT_EQ(root->createStorage(QStringLiteral("Sub"), childCreate, &sub), S_OK);
    // Written while the storage is still open for writing, since the read-only one opened next
    // could not make it.
    putStream(*sub, QStringLiteral("inner"), "abc");
    // Elements are held exclusively, so the writable object must go before the same storage is
    // opened again.
    sub.reset();
    ASSERT_EQ(root->openStorage(QStringLiteral("sub"), STGM_READ | STGM_SHARE_EXCLUSIVE, &sub), S_OK);
    EXPECT_EQ(sub->createStream(QStringLiteral("n"), childCreate, &again), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->openStream(QStringLiteral("inner"), childRW, &again), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->destroyElement(QStringLiteral("inner")), STG_E_ACCESSDENIED);
    EXPECT_EQ(sub->setClass(QUuid::createUuid()), STG_E_ACCESSDENIED);
    // Reading stays allowed below a read-only storage, and the stream opened this way refuses
    // writes and resizing itself.
    ASSERT_EQ(sub->openStream(QStringLiteral("inner"), STGM_READ | STGM_SHARE_EXCLUSIVE, &again), S_OK);
    EXPECT_EQ(again->write("x", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(again->setSize(0), STG_E_ACCESSDENIED);
}

// Changes made to names, class and state bits are checked after a commit and a reopen, from the
// file rather than from the objects that made them.
TEST(MemoryStorage, EnumerateRenameDestroyAndClass)
{
    auto memory = std::make_shared<MemoryFile>();
    const QUuid clsid = QUuid::createUuid();
    {
        StoragePtr root;
        ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root), S_OK);
        // Each stream holds its own name as content, so after the rename the bytes "bb" prove that
        // the content went along with the entry.
        for (const char* name : {"bb", "a", "C", "aaa", "B"})
            putStream(*root, QString::fromLatin1(name), name);
        StoragePtr sub;
        ASSERT_EQ(root->createStorage(QStringLiteral("store"), childCreate, &sub), S_OK);
        ASSERT_EQ(sub->setClass(clsid), S_OK);
        // The value comes first and then the mask: of the four bits the mask covers, 0x5 sets two,
        // and that is what stat returns below.
        ASSERT_EQ(sub->setStateBits(0x5, 0xF), S_OK);
        putStream(*sub, QStringLiteral("gone"), "x");
        sub.reset();
        ASSERT_EQ(root->renameElement(QStringLiteral("bb"), QStringLiteral("renamed")), S_OK);
        ASSERT_EQ(root->destroyElement(QStringLiteral("c")), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    StoragePtr root;
    ASSERT_EQ(openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    std::vector<StatInfo> list;
    ASSERT_EQ(root->enumElements(&list), S_OK);
    QStringList names;
    for (const StatInfo& info : list)
        names << info.name;
    // The order is that of the names in the directory, length first: "a" and "B" with one unit,
    // "aaa" with three, "store" with five, "renamed" with seven. The renamed entry moved to the
    // place of its new name, and "C" was destroyed as "c".
    EXPECT_EQ(names, (QStringList{"a", "B", "aaa", "store", "renamed"}));
    EXPECT_EQ(streamBytes(*root, QStringLiteral("renamed")), QByteArray("bb"));
    StoragePtr sub;
    ASSERT_EQ(root->openStorage(QStringLiteral("STORE"), STGM_READ | STGM_SHARE_EXCLUSIVE, &sub), S_OK);
    StatInfo info;
    ASSERT_EQ(sub->stat(&info), S_OK);
    EXPECT_EQ(info.clsid, clsid);
    EXPECT_EQ(info.stateBits, 0x5u);
    EXPECT_EQ(info.type, ElementType::Storage);
    // The mode is the one this object was opened with, not the one the storage was created with.
    EXPECT_EQ(info.mode, STGM_READ | STGM_SHARE_EXCLUSIVE);
    EXPECT_TRUE(info.created.isValid());
}

// The target has content of its own before the copy, so replacing a stream and merging into a
// storage can be told apart.
TEST(MemoryStorage, CopyToMergesReplacesAndExcludes)
{
    auto source = std::make_shared<MemoryFile>();
    auto target = std::make_shared<MemoryFile>();
    StoragePtr from, to, sub;
    ASSERT_EQ(createDocfileOnMemory(source, newJob, &from), S_OK);
    ASSERT_EQ(createDocfileOnMemory(target, newJob, &to), S_OK);
    Tree tree;
    tree.storages = {"s", "s/t"};
    tree.streams = {{"one", "1"}, {"s/two", pattern(2, 9000)}, {"s/t/three", "3"}, {"skip", "no"}};
    ASSERT_EQ(writeTree(*from, tree), S_OK);
    ASSERT_EQ(from->setClass(QUuid::createUuid()), S_OK);
    // What the target has already: a stream to be replaced, a storage to merge into.
    putStream(*to, QStringLiteral("ONE"), pattern(3, 20000));
    ASSERT_EQ(to->createStorage(QStringLiteral("s"), childCreate, &sub), S_OK);
    putStream(*sub, QStringLiteral("kept"), "k");
    sub.reset();

    // The exclusion is matched without regard to case, so "SKIP" keeps "skip" out. The target's
    // 20000-byte "ONE" must give way entirely to the source's single byte; an old tail left behind
    // would show in the comparison.
    ASSERT_EQ(from->copyTo(*to, {QStringLiteral("SKIP")}), S_OK);
    Tree copied;
    ASSERT_EQ(readTree(*to, &copied), S_OK);
    // What should be there is the source without the excluded stream, plus the one the target
    // already had in the shared storage.
    Tree expected = tree;
    expected.streams.erase("skip");
    expected.streams["s/kept"] = "k";
    EXPECT_TRUE(copied == expected);
    StatInfo a, b;
    from->stat(&a);
    to->stat(&b);
    // The class of the root is copied along with its elements.
    EXPECT_EQ(a.clsid, b.clsid);

    // Into itself or into one of its own storages: refused.
    ASSERT_EQ(from->openStorage(QStringLiteral("s"), childRW, &sub), S_OK);
    EXPECT_EQ(from->copyTo(*sub), STG_E_ACCESSDENIED);
}

TEST(MemoryStorage, RevertDropsChangesAndRevertsChildren)
{
    auto memory = std::make_shared<MemoryFile>();
    StoragePtr root;
    ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root), S_OK);
    putStream(*root, QStringLiteral("kept"), "old");
    ASSERT_EQ(root->commit(), S_OK);
    // Taken after the commit, as the state that the revert must give back.
    const QByteArray committed = memory->bytes;

    StreamPtr s;
    ASSERT_EQ(root->openStream(QStringLiteral("kept"), childRW, &s), S_OK);
    // As long as the old content, so the size would not betray a change that survived; the bytes
    // must be compared.
    ASSERT_EQ(s->write("new", 3, nullptr), S_OK);
    putStream(*root, QStringLiteral("added"), pattern(1, 10000));
    ASSERT_EQ(root->revert(), S_OK);
    // Even a read of no bytes into no buffer is refused: the state of the object is checked though
    // nothing is asked for.
    EXPECT_EQ(s->read(nullptr, 0, nullptr), STG_E_REVERTED);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("kept")), QByteArray("old"));
    EXPECT_EQ(streamBytes(*root, QStringLiteral("added")), QByteArray("<missing>"));
    // Sectors written before the revert were free ones: the file's old state never moved.
    std::vector<StatInfo> list;
    ASSERT_EQ(root->enumElements(&list), S_OK);
    EXPECT_EQ(list.size(), 1u);
    // The first 512 bytes are the header, which names the tables of the current state; unchanged,
    // it still leads to the committed one.
    EXPECT_EQ(memory->bytes.left(512), committed.left(512));
}

// A new file's first state is its empty one: reverted before any commit it is empty again, and
// goes on to commit what comes next.
TEST(MemoryStorage, ANewFileRevertedBeforeItsFirstCommitIsEmpty)
{
    for (const std::uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        auto memory = std::make_shared<MemoryFile>();
        StoragePtr root;
        ASSERT_EQ(createDocfileOnMemory(memory, newJob, &root, sector), S_OK);
        StreamPtr s;
        // childRW is enough here because the name is new. The four bytes are short enough for the
        // mini stream, while "large" takes sectors of its own, so the revert has both kinds to
        // drop.
        ASSERT_EQ(root->createStream(QStringLiteral("dropped"), childRW, &s), S_OK);
        ASSERT_EQ(s->write("gone", 4, nullptr), S_OK);
        putStream(*root, QStringLiteral("large"), pattern(2, 20000));
        ASSERT_EQ(root->revert(), S_OK);
        EXPECT_EQ(s->write("x", 1, nullptr), STG_E_REVERTED);
        std::vector<StatInfo> list;
        ASSERT_EQ(root->enumElements(&list), S_OK);
        EXPECT_TRUE(list.empty());

        putStream(*root, QStringLiteral("kept"), pattern(3, 9000));
        ASSERT_EQ(root->commit(), S_OK);
        // The root and the stripped stream object are both released, so the next root has just the
        // committed bytes to go by.
        root.reset();
        s.reset();
        StoragePtr again;
        ASSERT_EQ(openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &again), S_OK);
        ASSERT_EQ(again->enumElements(&list), S_OK);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(streamBytes(*again, QStringLiteral("kept")), pattern(3, 9000));
    }
}

// Release without commit has to act like a revert, here for a replaced, an added and a destroyed
// stream at once.
TEST_F(StorageFiles, ReleasedWithoutCommitChangesNothing)
{
    const QString file = path("job.qrx");
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, newJob, &root), S_OK);
        putStream(*root, QStringLiteral("a"), pattern(1, 30000));
        ASSERT_EQ(root->commit(), S_OK);
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    {
        StoragePtr root;
        ASSERT_EQ(openStorage(file, openJob, &root), S_OK);
        putStream(*root, QStringLiteral("a"), pattern(2, 50000));
        putStream(*root, QStringLiteral("b"), "b");
        // The block ends with these changes pending, and that is the point of the test: a commit
        // here would make it check something else.
        ASSERT_EQ(root->destroyElement(QStringLiteral("a")), S_OK);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Pending data went to sectors the file did not use; the header still names the old state.
    EXPECT_EQ(f.read(512), before.left(512));
    f.close();
    StoragePtr root;
    ASSERT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("a")), pattern(1, 30000));
}

// The file holds 40 streams of 196 sectors each, so a commit that wrote a whole stream or the
// whole file again would stand out clearly.
TEST_F(StorageFiles, CommitRewritesOnlyWhatChanged)
{
    const QString file = path("big.qrx");
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, newJob, &root), S_OK);
        for (int i = 0; i < 40; ++i)
            putStream(*root, QStringLiteral("s%1").arg(i), pattern(i, 100000));
        ASSERT_EQ(root->commit(), S_OK);
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    {
        StoragePtr root;
        ASSERT_EQ(openStorage(file, openJob, &root), S_OK);
        StreamPtr s;
        ASSERT_EQ(root->openStream(QStringLiteral("s7"), childRW, &s), S_OK);
        // Bytes 5000 to 5006 lie within the stream's sector 9, which spans 4608 to 5119, so one
        // data sector has to move.
        ASSERT_EQ(s->seek(5000, SeekOrigin::Set, nullptr), S_OK);
        ASSERT_EQ(s->write("changed", 7, nullptr), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    qsizetype differing = 0;
    // Compares the old file's length sector by sector and adds one for each that differs; what was
    // appended is measured by the size below.
    for (qsizetype i = 0; i < before.size(); i += 512)
        differing += before.mid(i, 512) != after.mid(i, 512);
    // The header, one FAT sector, one directory sector (the old data sector is left alone);
    // the file grows by the moved data sector and the tables that name it, never the stream.
    EXPECT_LE(differing, 3);
    // 3072 bytes leave room for the new data sector and a few table sectors, against 100000 for
    // the stream.
    EXPECT_LE(after.size() - before.size(), 6 * 512);
    StoragePtr root;
    ASSERT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    QByteArray expected = pattern(7, 100000);
    expected.replace(5000, 7, "changed");
    EXPECT_EQ(streamBytes(*root, QStringLiteral("s7")), expected);
}

// A new file's empty first state was never synced: its first commit writes over it, and the
// file holds no free sector, in either sector size.
TEST_F(StorageFiles, ANewFileCommittedOnceHoldsNoFreeSectors)
{
    for (const std::uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        const QString file = path(sector == 512 ? "new512.qrx" : "new4096.qrx");
        {
            StoragePtr root;
            ASSERT_EQ(createDocfile(file, newJob, sector, &root), S_OK);
            putStream(*root, QStringLiteral("s"), pattern(3, 10000));
            ASSERT_EQ(root->commit(), S_OK);
        }
        // The header's sector, the stream's, one FAT sector and one directory sector.
        const qint64 streamSectors = (10000 + sector - 1) / sector;
        // With 512-byte sectors the stream takes 20, which makes 512 * 23 = 11776 bytes; with 4096
        // it takes 3, which makes 4096 * 6 = 24576. At 10000 bytes the stream is too long for the
        // mini stream, so no sectors for that are counted.
        EXPECT_EQ(QFileInfo(file).size(), qint64(sector) * (1 + streamSectors + 2));
        StoragePtr root;
        ASSERT_EQ(openStorage(file, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
        EXPECT_EQ(streamBytes(*root, QStringLiteral("s")), pattern(3, 10000));
    }
}

// One root stays open for ten commits, so freed sectors must come back into use within a session
// and not just after a reopen.
TEST_F(StorageFiles, SpaceFreedByCommitsIsReused)
{
    const QString file = path("reuse.qrx");
    StoragePtr root;
    ASSERT_EQ(createDocfile(file, newJob, &root), S_OK);
    for (int round = 0; round < 10; ++round) {
        // The old stream's sectors belong to the committed state until the commit succeeds, so
        // each round needs room for a second copy. Without reuse the ten rounds would come to
        // about 2000000 bytes, against a limit of 420000.
        putStream(*root, QStringLiteral("s"), pattern(round, 200000));
        ASSERT_EQ(root->commit(), S_OK);
    }
    // At most the stream twice (old and new while committing) and the tables.
    EXPECT_LT(QFileInfo(file).size(), 2 * 200000 + 20000);
}

// The order matters: the first calls need the file to be absent, the later ones need it to exist.
TEST_F(StorageFiles, OpenAndCreateErrors)
{
    StoragePtr root;
    const QString file = path("f.qrx");
    EXPECT_EQ(openStorage(file, openJob, &root), STG_E_FILENOTFOUND);
    EXPECT_EQ(openStorage(path("no/such/dir.qrx"), openJob, &root), STG_E_PATHNOTFOUND);
    EXPECT_EQ(createDocfile(path("no/such/dir.qrx"), newJob, &root), STG_E_PATHNOTFOUND);
    // Creating needs write access, and in these modes exclusive sharing. The third call's access
    // bits come to 3, which is neither read, write nor read-write.
    EXPECT_EQ(createDocfile(file, STGM_TRANSACTED | STGM_READ | STGM_SHARE_EXCLUSIVE, &root), STG_E_INVALIDFLAG);
    EXPECT_EQ(createDocfile(file, STGM_READWRITE | STGM_SHARE_DENY_WRITE, &root), STG_E_INVALIDFLAG);
    EXPECT_EQ(createDocfile(file, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | 3, &root), STG_E_INVALIDFLAG);
    ASSERT_EQ(createDocfile(file, 0x1012, &root), S_OK);
    // Released so that the next refusals come from the file's existence and not from its being in
    // use.
    root.reset();
    // Without the create flag an existing file stays (the print-job file's unique names).
    EXPECT_EQ(createDocfile(file, 0x12, &root), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(createDocfile(file, 0x12, 4096, &root), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(openStorage(file, STGM_READWRITE | STGM_SHARE_DENY_NONE, &root), STG_E_INVALIDFLAG);
    // The create flag has no meaning when opening and is refused rather than ignored.
    EXPECT_EQ(openStorage(file, openJob | STGM_CREATE, &root), STG_E_INVALIDFLAG);
    EXPECT_EQ(openStorage(m_dir.path(), 0x20, &root), STG_E_ACCESSDENIED);
    QFile plain(path("plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a compound file at all, just text");
    plain.close();
    // A file that exists but is no compound file is reported by this code, which reads as if it
    // were about creating; a caller that opens must expect it.
    EXPECT_EQ(openStorage(plain.fileName(), 0x20, &root), STG_E_FILEALREADYEXISTS);
    // S_FALSE counts as a success to SUCCEEDED, so the answer has to be compared with S_OK.
    EXPECT_EQ(isStorageFile(plain.fileName()), S_FALSE);
    EXPECT_EQ(isStorageFile(file), S_OK);

    // Converting keeps the old bytes as "CONTENTS".
    ASSERT_EQ(createDocfile(plain.fileName(), STGM_CONVERT | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), STG_S_CONVERTED);
    // STG_S_CONVERTED is a success code other than S_OK, and the root that comes with it is ready
    // for use.
    EXPECT_EQ(streamBytes(*root, QStringLiteral("CONTENTS")), QByteArray("not a compound file at all, just text"));
}

TEST_F(StorageFiles, DirectModeWritesOnReleaseAndTemporaryFilesGo)
{
    const QString file = path("direct.krw");
    {
        StoragePtr root;
        // Without STGM_TRANSACTED there is no commit to call: leaving the block is what completes
        // the file.
        ASSERT_EQ(createDocfile(file, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 4096, &root), S_OK);
        StreamPtr header;
        ASSERT_EQ(root->createStream(QStringLiteral("@Header"), childCreate, &header), S_OK);
        ASSERT_EQ(header->write("@xox@", 5, nullptr), S_OK);
    }
    StoragePtr root;
    ASSERT_EQ(openStorage(file, 0x10, &root), S_OK);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("@Header")), QByteArray("@xox@"));
    StatInfo info;
    ASSERT_EQ(root->stat(&info), S_OK);
    EXPECT_EQ(info.name, file);
    root.reset();

    ASSERT_EQ(createDocfile(QString(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
    ASSERT_EQ(root->stat(&info), S_OK);
    // The library chooses the name, and the test learns it from stat. The file exists as long as
    // its root is held; info keeps the name for the check after the release.
    EXPECT_TRUE(QFileInfo::exists(info.name));
    root.reset();
    EXPECT_FALSE(QFileInfo::exists(info.name));
}

TEST_F(StorageFiles, RepeatedSmallCommitsAcrossSessions)
{
    const QString file = path("many.qrx");
    // A model of the file that is changed along with each write, so that a commit that damages
    // some other stream is noticed too.
    std::map<int, QByteArray> expected;
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, newJob, &root), S_OK);
        for (int i = 0; i < 300; ++i)
            putStream(*root, QStringLiteral("stream%1").arg(i), expected[i] = pattern(i, 1048 + (i % 7) * 1000));
        ASSERT_EQ(root->commit(), S_OK);
    }
    for (int session = 0; session < 4; ++session) {
        StoragePtr root;
        ASSERT_EQ(openStorage(file, openJob, &root), S_OK);
        // Each session starts from what the last one committed.
        for (const auto& [k, bytes] : expected) {
            // Compares the whole file with the model before anything is changed, so damage is
            // found at the session after the one that did it.
            ASSERT_EQ(streamBytes(*root, QStringLiteral("stream%1").arg(k)), bytes) << k << " in session " << session;
        }
        for (int round = 0; round < 10; ++round) {
            // Spreads the changes: step 1 takes stream 37, step 10 takes 370 % 300 = 70. As 37 and
            // 300 share no factor, the 40 steps reach 40 different streams.
            const int i = (session * 10 + round) * 37 % 300;
            // 10240 bytes are more than the longest stream written at the start, 7048, so each
            // change grows its stream, and those that began at 4048 bytes or less leave the mini
            // stream.
            const QByteArray change = pattern(round, 10 * 1024);
            StreamPtr s;
            ASSERT_EQ(root->openStream(QStringLiteral("stream%1").arg(i), childRW, &s), S_OK) << session << " " << round;
            ASSERT_EQ(s->write(change.constData(), std::uint32_t(change.size()), nullptr), S_OK);
            // The old content is shorter than the change, so the replacement covers it whole and
            // extends it, as the write does to the stream.
            expected[i].replace(0, change.size(), change);
            s.reset();
            ASSERT_EQ(root->commit(), S_OK);
        }
    }
    StoragePtr root;
    ASSERT_EQ(openStorage(file, 0x20, &root), S_OK);
    for (const auto& [i, bytes] : expected) {
        StreamPtr s;
        ASSERT_EQ(root->openStream(QStringLiteral("stream%1").arg(i), STGM_READ | STGM_SHARE_EXCLUSIVE, &s), S_OK) << i;
        QByteArray read;
        ASSERT_EQ(readAll(*s, &read), S_OK);
        ASSERT_EQ(read, bytes) << i;
    }
}

// Commits reuse freed sectors but leave them in the file; copying the tree into a new file is what
// gives the space back.
TEST_F(StorageFiles, CloseAndCompactReclaimsFreedSpace)
{
    const QString job = path("job.qrx");
    Tree tree;
    tree.storages = {"@Images-Individual", "@Images-Individual/-1"};
    tree.streams = {{"@Header", "header"}, {"@Images-Individual/@List", pattern(1, 3000)},
                    {"@Images-Individual/-1/@Bitmap-Final", pattern(2, 300000)}};
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(job, newJob, &root), S_OK);
        ASSERT_EQ(writeTree(*root, tree), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
        // Saves that replace large data leave freed sectors behind.
        for (int round = 0; round < 3; ++round) {
            // Each new copy is written while the one before still belongs to the committed state,
            // so the file grows beyond a single 400000-byte stream.
            putStream(*root, QStringLiteral("scratch"), pattern(10 + round, 400000));
            ASSERT_EQ(root->commit(), S_OK);
        }
        ASSERT_EQ(root->destroyElement(QStringLiteral("scratch")), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    const qint64 before = QFileInfo(job).size();
    {
        // The program's compact: the job exclusive and direct, a new file, the whole tree copied.
        StoragePtr source, target;
        ASSERT_EQ(openStorage(job, 0x10, &source), S_OK);
        ASSERT_EQ(createDocfile(job + QStringLiteral(".cmp"), 0x1012, &target), S_OK);
        // The target is direct, so it is complete once the block releases it; its size is taken
        // after that.
        ASSERT_EQ(source->copyTo(*target), S_OK);
    }
    const qint64 after = QFileInfo(job + QStringLiteral(".cmp")).size();
    EXPECT_LT(after, before - 300000);
    // The tree holds 6 + 3000 + 300000 = 303006 bytes, which leaves about 37000 for the header,
    // tables and padding.
    EXPECT_LT(after, 320000 + 20000);
    StoragePtr root;
    ASSERT_EQ(openStorage(job + QStringLiteral(".cmp"), 0x20, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    EXPECT_TRUE(read == tree);
}

namespace {

// The sectors of a stream as the file's own tables give them (version 3, under 109 table
// sectors): read straight from the bytes, so that the layout itself is checked.
std::vector<std::uint32_t> sectorsOf(const QByteArray& file, const QString& name)
{
    // An offset outside the file gives 0xFFFFFFFF, which is larger than any sector index here and
    // so ends a chain instead of reading out of bounds.
    const auto u32 = [&](qsizetype at) {
        std::uint32_t v = 0xFFFFFFFF;
        if (at >= 0 && at + 4 <= file.size())
            v = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(file.constData()) + at);
        return v;
    };
    // The header takes the first 512 bytes, so sector 0 begins at 512 and sector 7 at 4096.
    const auto sector = [&](std::uint32_t s) { return qsizetype(s + 1) * 512; };
    std::vector<std::uint32_t> fat;
    // Joins the table sectors into one array: the header has their count at 0x2C and their numbers
    // from 0x4C on, with room for 109. Each holds 128 entries, and entry s names the sector that
    // follows s.
    for (std::uint32_t k = 0; k < u32(0x2C) && k < 109; ++k) {
        for (int i = 0; i < 128; ++i)
            fat.push_back(u32(sector(u32(0x4C + 4 * k)) + 4 * i));
    }
    const auto chain = [&](std::uint32_t s) {
        std::vector<std::uint32_t> sectors;
        // The mark at the end of a chain is no valid index and stops the loop. If entry 3 holds 4
        // and entry 4 the mark, the result is 3, 4. The bound on the length stops a chain that
        // runs in a circle.
        for (; s < fat.size() && sectors.size() <= fat.size(); s = fat[s])
            sectors.push_back(s);
        return sectors;
    };
    // The directory is itself a chain, starting at the sector named at 0x30, with four entries of
    // 128 bytes to a sector.
    for (const std::uint32_t d : chain(u32(0x30))) {
        for (int e = 0; e < 4; ++e) {
            const qsizetype at = sector(d) + 128 * e;
            if (at + 128 > file.size())
                return {};
            // The length at 0x40 is in bytes and includes the closing null: "a" has 4, which gives
            // 4 / 2 - 1 = 1. An unused entry has 0, which would give -1 and is raised to 0.
            const qsizetype length = std::max<qsizetype>(0, qsizetype(u32(at + 0x40) & 0xFFFF) / 2 - 1);
            // Matches case exactly and looks at no storage, so the name must be unique in the
            // file. The start sector leads into this table only for streams of 4096 bytes or more;
            // shorter ones are numbered within the mini stream.
            if (QString::fromUtf16(reinterpret_cast<const char16_t*>(file.constData() + at), std::min<qsizetype>(length, 31)) == name)
                return chain(u32(at + 0x74));
        }
    }
    return {};
}

} // namespace

TEST_F(StorageFiles, LargeStreamsLieInLongRunsFromPageBoundaries)
{
    // Two streams growing by turns, one growing alone, after a committed small one: each long
    // run of sectors starts where the stream position falls on the same place in a page as in
    // a plain file, and a stream growing at the end of the file stays one run (but for its
    // first sectors, which may fill holes left below).
    const QString file = path("runs.qrx");
    // Lengths of 2048, 2050 and 4096 sectors; the extra 700 bytes of the second give it a turn of
    // its own at the end and a partly filled last sector.
    const QByteArray a = pattern(1, 1 << 20), b = pattern(2, (1 << 20) + 700), c = pattern(3, 2 << 20);
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, newJob, &root), S_OK);
        putStream(*root, QStringLiteral("small"), pattern(4, 5000));
        ASSERT_EQ(root->commit(), S_OK);
        StreamPtr sa, sb, sc;
        ASSERT_EQ(root->createStream(QStringLiteral("a"), childCreate, &sa), S_OK);
        ASSERT_EQ(root->createStream(QStringLiteral("b"), childCreate, &sb), S_OK);
        ASSERT_EQ(root->createStream(QStringLiteral("c"), childCreate, &sc), S_OK);
        for (qsizetype at = 0; at < b.size(); at += 65536) {
            // The first stream ends after 16 turns while the second needs 17. Its length is a
            // multiple of 65536, so the full-sized writes stay within its bytes.
            if (at < a.size()) {
                ASSERT_EQ(sa->write(a.constData() + at, 65536, nullptr), S_OK);
            }
            ASSERT_EQ(sb->write(b.constData() + at, std::uint32_t(std::min<qsizetype>(65536, b.size() - at)), nullptr), S_OK);
        }
        for (qsizetype at = 0; at < c.size(); at += 65536)
            ASSERT_EQ(sc->write(c.constData() + at, 65536, nullptr), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    StoragePtr root;
    ASSERT_EQ(openStorage(file, openJob, &root), S_OK);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("a")), a);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("b")), b);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("c")), c);
    EXPECT_EQ(streamBytes(*root, QStringLiteral("small")), pattern(4, 5000));

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    for (const char* name : {"a", "b", "c"}) {
        const std::vector<std::uint32_t> sectors = sectorsOf(bytes, QString::fromLatin1(name));
        // Checks that the chain found has as many sectors as the content needs, rounded up; a name
        // not found gives an empty chain and stops here.
        ASSERT_EQ(sectors.size(), std::size_t(streamBytes(*root, QString::fromLatin1(name)).size() + 511) / 512) << name;
        std::size_t runs = 0;
        // Takes one run of consecutive sectors at a time: end moves on while the next number is
        // one higher, and the following run starts there.
        for (std::size_t i = 0, end = 0; i < sectors.size(); i = end) {
            for (end = i + 1; end < sectors.size() && sectors[end] == sectors[end - 1] + 1;)
                ++end;
            ++runs;
            // Runs of up to 64 sectors, 32 KiB, are exempt, as they may be filling holes.
            if (end - i > 64) {
                // Sector n lies at (n + 1) * 512 in the file. A run that starts the stream at i =
                // 0 must therefore begin at sector 7, 15 and so on, and one at i = 3 must lie 1536
                // bytes into a page.
                EXPECT_EQ((std::uint64_t(sectors[i]) + 1) * 512 % 4096, i * 512 % 4096) << name << " sector " << i;
            }
        }
        EXPECT_LE(runs, QByteArray(name) == "c" ? 2u : 17u) << name; // one per turn at most
    }
}

namespace {

// A memory store whose growth fails once armed: a disk that fills in the middle of a commit.
class FillingStore : public detail::ByteStore {
public:
    // Shares the memory file with the test, which opens the same bytes again after the engine has
    // worked on them.
    explicit FillingStore(MemoryFilePtr file) : m_inner(std::move(file)) {}
    HRESULT readAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done) override
    {
        return m_inner.readAt(offset, buffer, count, done);
    }
    HRESULT writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override
    {
        // Refuses only what would reach beyond the present end. Writing over existing bytes still
        // works, as on a full disk, so a commit can get partway before it fails.
        if (full && offset + count > m_inner.size())
            return STG_E_MEDIUMFULL;
        return m_inner.writeAt(offset, buffer, count);
    }
    std::uint64_t size() const override { return m_inner.size(); }
    HRESULT setSize(std::uint64_t size) override
    {
        // Shrinking, or keeping the size, is allowed while full, so giving space back still works.
        return full && size > m_inner.size() ? STG_E_MEDIUMFULL : m_inner.setSize(size);
    }
    HRESULT sync() override { return S_OK; }

    bool full = false;

private:
    detail::MemoryStore m_inner;
};

} // namespace

// A new file's first commit may write over its empty first state: when that commit fails (the
// disk full once its tables are written), a revert gives the empty file back, whole, and the
// next commit goes through.
TEST(CompoundFileEngine, ANewFileWhoseFirstCommitFailsRevertsToEmpty)
{
    // The third case has a limit of 20000, which the 50000-byte stream exceeds, so the file
    // changes its version before the commit that fails.
    struct Case {
        std::uint32_t sector;
        std::uint64_t version3Limit; // lowered: the stream's write moves the file to version 4
    };
    for (const Case c : {Case{512, 0x80000000ull}, Case{4096, 0x80000000ull}, Case{512, 20000}}) {
        const std::uint32_t sector = c.sector;
        SCOPED_TRACE(std::to_string(sector) + (c.version3Limit < 0x80000000ull ? ", moved to version 4" : ""));
        // The limit is set outside the engine object and would carry over into other tests; the
        // destructor puts it back even when an ASSERT leaves the test early.
        struct LimitBack {
            ~LimitBack() { detail::setVersion3SizeLimit(0x80000000ull); }
        } back;
        detail::setVersion3SizeLimit(c.version3Limit);
        auto memory = std::make_shared<MemoryFile>();
        auto owned = std::make_unique<FillingStore>(memory);
        // The engine takes ownership of the store, so this pointer, kept to switch the store to
        // full, may be used only as long as file exists.
        FillingStore* store = owned.get();
        detail::CompoundFile file(std::move(owned), true);
        ASSERT_EQ(file.initialize(sector), S_OK);
        std::uint32_t id = 0;
        {
            // The engine is called here without storage objects around it, so the test holds its
            // mutex itself from the first change to the last commit, and lets go before opening
            // the bytes anew.
            std::lock_guard<std::recursive_mutex> lock(file.mutex());
            ASSERT_EQ(file.addElement(0, QStringLiteral("photo"), detail::TypeStream, &id), S_OK);
            const QByteArray bytes = pattern(4, 50000);
            ASSERT_EQ(file.writeStream(id, 0, bytes.constData(), std::uint32_t(bytes.size())), S_OK);
            // Set after the stream has been written, so that it is the commit that runs out of
            // room and not the write.
            store->full = true;
            EXPECT_TRUE(FAILED(file.commit()));
            store->full = false;
            // The limit goes back to normal before the revert, so the return to the original
            // version is the work of the revert alone.
            detail::setVersion3SizeLimit(0x80000000ull);
            ASSERT_EQ(file.revert(), S_OK);
            EXPECT_EQ(file.find(0, QStringLiteral("photo")), detail::NOSTREAM);
            // In the third case the sector size had become that of version 4 and must be 512
            // again.
            EXPECT_EQ(file.sectorSize(), sector) << "the empty state made again as it was made";
            ASSERT_EQ(file.addElement(0, QStringLiteral("kept"), detail::TypeStream, &id), S_OK);
            ASSERT_EQ(file.writeStream(id, 0, "after", 5), S_OK);
            ASSERT_EQ(file.commit(), S_OK);
        }
        StoragePtr root;
        ASSERT_EQ(openStorageOnMemory(memory, STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
        std::vector<StatInfo> list;
        ASSERT_EQ(root->enumElements(&list), S_OK);
        ASSERT_EQ(list.size(), 1u);
        // Read through the public interface, so the header and tables left by the failure, the
        // revert and the second commit must make a valid file.
        EXPECT_EQ(streamBytes(*root, QStringLiteral("kept")), QByteArray("after"));
    }
}
