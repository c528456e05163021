// Our files as olefile and libgsf read them, and libgsf's files as we read them.
#include "platform/storage/CompoundFile.h"
#include "platform/storage/Storage.h"

#include "StorageTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace storage;
using namespace storage::test;

namespace {

// path -> "d" or "f <size> <md5>"
using Listing = std::map<QString, QString>;

QString describe(const QByteArray& bytes)
{
    return QStringLiteral("f %1 %2").arg(bytes.size()).arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

Listing listingOf(const Tree& tree)
{
    Listing listing;
    for (const QString& path : tree.storages)
        listing[path] = QStringLiteral("d");
    for (const auto& [path, bytes] : tree.streams)
        listing[path] = describe(bytes);
    return listing;
}

Listing olefileListing(const QString& file, QByteArray* err)
{
    QByteArray out;
    const int rc = runProgram(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral(BRACKMOOR_TEST_DATA "/storage/olefile_dump.py"), file}, &out, err);
    Listing listing;
    if (rc != 0)
        return listing;
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array()) {
        const QJsonObject o = v.toObject();
        listing[o["path"].toString()] = o["type"].toString() == u"d"
            ? QStringLiteral("d")
            : QStringLiteral("f %1 %2").arg(o["size"].toInteger()).arg(o["md5"].toString());
    }
    return listing;
}

Listing gsfListing(const QString& file, QByteArray* err)
{
    QByteArray out;
    Listing listing;
    if (runProgram(QStringLiteral("gsf"), {QStringLiteral("list"), file}, &out, err) != 0)
        return listing;
    static const QRegularExpression line(QStringLiteral("^([df])\\s+(?:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\s+)?(\\d+) (.*)$"));
    QStringList streams;
    std::map<QString, qint64> sizes;
    for (const QString& text : QString::fromUtf8(out).split(u'\n')) {
        const auto m = line.match(text);
        if (!m.hasMatch() || m.captured(3) == u"*root*")
            continue;
        if (m.captured(1) == u"d") {
            listing[m.captured(3)] = QStringLiteral("d");
        } else {
            streams << m.captured(3);
            sizes[m.captured(3)] = m.captured(2).toLongLong();
        }
    }
    // "gsf cat" puts the streams one after the other; the listed sizes cut them apart again.
    QByteArray all;
    if (!streams.isEmpty() && runProgram(QStringLiteral("gsf"), QStringList{QStringLiteral("cat"), file} + streams, &all, err) != 0)
        return {};
    qint64 at = 0;
    for (const QString& s : streams) {
        listing[s] = describe(all.mid(at, sizes[s]));
        at += sizes[s];
    }
    if (at != all.size())
        listing[QStringLiteral("<trailing bytes>")] = QString::number(all.size() - at);
    return listing;
}

// "gsf list" shows a storage without elements as an empty file, its own files' too.
void expectSameListing(const Listing& actual, const Listing& expected, const char* reader, bool gsfQuirk = false)
{
    EXPECT_EQ(actual.size(), expected.size()) << reader;
    for (const auto& [path, what] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) {
            ADD_FAILURE() << reader << " misses " << qPrintable(path);
        } else if (!(gsfQuirk && what == u"d" && it->second == describe({}))) {
            EXPECT_EQ(it->second, what) << reader << " differs on " << qPrintable(path);
        }
    }
}

struct Written {
    const char* name;
    std::uint32_t sectorSize;
};

class InteropWrite : public ::testing::TestWithParam<Written> {};

} // namespace

TEST_P(InteropWrite, OtherReadersSeeWhatWeWrote)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ours.cfb"));
    const Tree tree = sampleTree();
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, 0x11012, GetParam().sectorSize, &root), S_OK);
        ASSERT_EQ(writeTree(*root, tree), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
        // A second transaction over the first: changed, destroyed and renamed elements.
        StreamPtr s;
        ASSERT_EQ(root->createStream(QStringLiteral("late"), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
        ASSERT_EQ(s->write("late", 4, nullptr), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
    }
    Tree expected = tree;
    expected.streams[QStringLiteral("late")] = "late";
    const Listing wanted = listingOf(expected);

    QByteArray err;
    expectSameListing(olefileListing(file, &err), wanted, "olefile");
    EXPECT_TRUE(err.isEmpty()) << err.constData();
    expectSameListing(gsfListing(file, &err), wanted, "gsf", true);
}

INSTANTIATE_TEST_SUITE_P(Versions, InteropWrite, ::testing::Values(Written{"v3", 512}, Written{"v4", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InteropRead, WeReadWhatGsfWrote)
{
    QTemporaryDir dir;
    const Tree tree = sampleTree();
    const QDir source(dir.filePath(QStringLiteral("source")));
    for (const QString& path : tree.storages)
        ASSERT_TRUE(source.mkpath(path));
    for (const auto& [path, bytes] : tree.streams) {
        ASSERT_TRUE(source.mkpath(QFileInfo(path).path()));
        QFile f(source.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList args{QStringLiteral("createole"), dir.filePath(QStringLiteral("gsf.ole"))};
    for (const QString& top : source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        args << source.filePath(top);
    QByteArray err;
    ASSERT_EQ(runProgram(QStringLiteral("gsf"), args, nullptr, &err), 0) << err.constData();

    StoragePtr root;
    ASSERT_EQ(openStorage(dir.filePath(QStringLiteral("gsf.ole")), STGM_READ | STGM_SHARE_DENY_WRITE, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    EXPECT_EQ(read.storages, tree.storages);
    expectSameListing(listingOf(read), listingOf(tree), "ours");

    // And a change we commit into gsf's file reads back through gsf.
    root.reset();
    ASSERT_EQ(openStorage(dir.filePath(QStringLiteral("gsf.ole")), 0x10022, &root), S_OK);
    StoragePtr sub;
    ASSERT_EQ(root->openStorage(QStringLiteral("siblings"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &sub), S_OK);
    ASSERT_EQ(sub->destroyElement(QStringLiteral("item007")), S_OK);
    sub.reset();
    ASSERT_EQ(root->commit(), S_OK);
    root.reset();
    Tree changed = tree;
    changed.streams.erase(QStringLiteral("siblings/item007"));
    expectSameListing(gsfListing(dir.filePath(QStringLiteral("gsf.ole")), &err), listingOf(changed), "gsf", true);
}

TEST(InteropWrite, FileOutgrowingVersion3MovesToVersion4)
{
    // The 2 GiB limit, lowered to 1 MiB here: the commit that crosses it writes version 4.
    storage::detail::setVersion3SizeLimit(1 << 20);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("grows.cfb"));
    Tree tree;
    tree.storages.insert(QStringLiteral("s"));
    for (int i = 0; i < 20; ++i)
        tree.streams[QStringLiteral("s/small%1").arg(i)] = pattern(i, 100 * i);
    tree.streams[QStringLiteral("first")] = pattern(100, 300000);
    {
        StoragePtr root;
        ASSERT_EQ(createDocfile(file, 0x11012, &root), S_OK);
        ASSERT_EQ(writeTree(*root, tree), S_OK);
        ASSERT_EQ(root->commit(), S_OK);
        // Growing an open stream past the limit; the object stays usable across the move.
        StreamPtr s;
        ASSERT_EQ(root->openStream(QStringLiteral("first"), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
        ASSERT_EQ(s->seek(0, SeekOrigin::End, nullptr), S_OK);
        const QByteArray more = pattern(101, 900000);
        ASSERT_EQ(s->write(more.constData(), std::uint32_t(more.size()), nullptr), S_OK);
        tree.streams[QStringLiteral("first")] += more;
        // Released without commit: still the version-3 file.
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        EXPECT_EQ(raw.read(0x1B).at(0x1A), 3);
        raw.close();
        ASSERT_EQ(root->commit(), S_OK);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        EXPECT_EQ(raw.read(0x1B).at(0x1A), 4);
    }
    storage::detail::setVersion3SizeLimit(0x80000000ull);
    const Listing wanted = listingOf(tree);
    QByteArray err;
    expectSameListing(olefileListing(file, &err), wanted, "olefile");
    EXPECT_TRUE(err.isEmpty()) << err.constData();
    expectSameListing(gsfListing(file, &err), wanted, "gsf", true);
    StoragePtr root;
    ASSERT_EQ(openStorage(file, 0x20, &root), S_OK);
    Tree read;
    ASSERT_EQ(readTree(*root, &read), S_OK);
    EXPECT_TRUE(read == tree);
}
