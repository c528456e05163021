#include "joblists/IdentifierPool.h"
#include "joblists/ObjectLinks.h"

#include "../details/ArchiveTesting.h"

#include "_common/include/ObjectID.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

using namespace testing_archive;

namespace {

std::uint32_t hashOf(const QString& text)
{
    return IdentifierPool::Hash(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()));
}

// Distinct texts whose full hashes are equal, found among many by sorting their hashes.
std::vector<std::pair<QString, QString>> collidingPairs(std::size_t wanted)
{
    auto textOf = [](std::uint32_t n) { return QStringLiteral("c%1").arg(n); };
    for (std::uint32_t tried = 1u << 17;; tried *= 2) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> hashes; // hash, n
        hashes.reserve(tried);
        char16_t units[16];
        for (std::uint32_t n = 0; n < tried; ++n) {
            std::size_t length = 0;
            units[length++] = u'c';
            char digits[12];
            const int count = std::snprintf(digits, sizeof digits, "%u", n);
            for (int d = 0; d < count; ++d)
                units[length++] = char16_t(digits[d]);
            hashes.emplace_back(IdentifierPool::Hash(units, length), n);
        }
        std::sort(hashes.begin(), hashes.end());
        std::vector<std::pair<QString, QString>> pairs;
        for (std::size_t i = 1; i < hashes.size() && pairs.size() < wanted; ++i)
            if (hashes[i].first == hashes[i - 1].first)
                pairs.emplace_back(textOf(hashes[i - 1].second), textOf(hashes[i].second));
        if (pairs.size() == wanted)
            return pairs;
    }
}

} // namespace

TEST(IdentifierPool, TextsWithEqualHashesStayApart)
{
    const auto pairs = collidingPairs(2);
    IdentifierPool pool;
    CObjectLinksOneMany links;
    for (const auto& [a, b] : pairs) {
        ASSERT_EQ(hashOf(a), hashOf(b));
        const auto ia = pool.Intern(a);
        const auto ib = pool.Intern(b);
        EXPECT_NE(ia, ib);
        EXPECT_EQ(pool.Find(a), ia);
        EXPECT_EQ(pool.Find(b), ib);
        EXPECT_EQ(pool.Text(ib), b);
        links.Link(a, "pa");
        links.Link(b, "pb");
    }
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(links.GetParent(a), "pa");
        EXPECT_EQ(links.GetParent(b), "pb");
        links.UnlinkChild(a);
        EXPECT_FALSE(links.HasParent(a));
        EXPECT_TRUE(links.HasParent(b));
    }
    EXPECT_EQ(pool.Find(QStringLiteral("c-absent")), IdentifierPool::kNone);
}

TEST(IdentifierPool, GrowsThroughManyTexts)
{
    // Narrow ASCII bytes (the reading path) and texts (the editing path) meet in one pool; every
    // text keeps its index, its units and its value through every growth of the table.
    IdentifierPool pool;
    constexpr int kTexts = 40000;
    for (int i = 0; i < kTexts; ++i) {
        const QByteArray bytes = QByteArray::number(i * 7919 % 100003);
        const auto index = i % 2 ? pool.InternNarrow(bytes.constData(), std::size_t(bytes.size()))
                                 : pool.Intern(QString::fromLatin1(bytes));
        ASSERT_EQ(index, std::uint32_t(i));
    }
    ASSERT_EQ(pool.size(), std::uint32_t(kTexts));
    for (int i = 0; i < kTexts; ++i) {
        const QString text = QString::number(i * 7919 % 100003);
        ASSERT_EQ(pool.Find(text), std::uint32_t(i)) << text.toStdString();
        ASSERT_EQ(pool.Intern(text), std::uint32_t(i));
        ASSERT_EQ(pool.Text(std::uint32_t(i)), text);
        ASSERT_EQ(pool.Value(std::uint32_t(i)), CObjectID::Value(text));
    }
    EXPECT_EQ(pool.size(), std::uint32_t(kTexts));
    EXPECT_GT(pool.MemoryBytes(), 0u);
    pool.Clear();
    EXPECT_EQ(pool.Find(QStringLiteral("7919")), IdentifierPool::kNone);
    EXPECT_EQ(pool.Intern(QStringLiteral("7919")), 0u);
}

TEST(IdentifierPool, OrderAndValuesAsObjectIDs)
{
    QStringList texts = {"",   "0",     "007", "7",           "10",         "10a",          " 12",
                               "-3", "+5",    "abc", "99999999999", "2147483647", "2147483648",   "-99999999999",
                               "x",  QString::fromLatin1("x\xe9"), "xy",  "\t9",         "--1",        "-2147483649"};
    IdentifierPool pool;
    for (const QString& text : texts)
        pool.Intern(text);
    // Texts alike in their first six units, and texts a unit 0 or a high unit tells apart.
    for (const QString& text : {QStringLiteral("abcdef"), QStringLiteral("abcdefg"), QStringLiteral("abcdeff"),
                                QStringLiteral("12abcdefz"), QStringLiteral("12abcdefy"), QStringLiteral("a"),
                                QStringLiteral("a") + QChar(0), QString(QChar(0xFFFF)), QString(QChar(0x100))})
        texts << text;
    for (qsizetype i = pool.size(); i < texts.size(); ++i)
        pool.Intern(texts[i]);
    std::vector<IdentifierPool::Index> sorted;
    for (int i = texts.size() - 1; i >= 0; --i)
        sorted.push_back(std::uint32_t(i));
    pool.Sort(sorted);
    QStringList expected = texts;
    std::sort(expected.begin(), expected.end(), ObjectIDLess());
    QStringList got;
    for (auto index : sorted)
        got << pool.Text(index);
    EXPECT_EQ(got, expected);
    for (int a = 0; a < texts.size(); ++a) {
        EXPECT_EQ(pool.Value(std::uint32_t(a)), CObjectID::Value(texts[a])) << texts[a].toStdString();
        for (int b = 0; b < texts.size(); ++b)
            EXPECT_EQ(pool.Less(std::uint32_t(a), std::uint32_t(b)), CObjectID(texts[a]) < CObjectID(texts[b]))
                << texts[a].toStdString() << " < " << texts[b].toStdString();
    }
}

TEST(IdentifierPool, ReadsAsReadObjectIDReads)
{
    // Narrow ASCII, narrow non-ASCII, wide, empty, long narrow (past a short read) and a
    // version word of 0x01FF; then a wrong version word.
    const QByteArray stream = hex("0001" "0161") + hex("0001" "02e980") + hex("0001" "fffeff" "02" "a903" "6200")
                              + hex("0001" "00") + hex("0001" "ff2c01") + QByteArray(300, 'q') + hex("ff01" "0162")
                              + hex("0001" "0161");
    std::vector<QString> expected;
    read(stream, [&](vek::Archive& a) {
        while (a.Remaining() > 0)
            expected.push_back(ReadObjectID(a).text());
    });
    ASSERT_EQ(expected.size(), 7u);
    IdentifierPool pool;
    std::vector<IdentifierPool::Index> indices;
    read(stream, [&](vek::Archive& a) {
        while (a.Remaining() > 0)
            indices.push_back(pool.ReadIdentifier(a));
    });
    ASSERT_EQ(indices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(pool.Text(indices[i]), expected[i]) << i;
    EXPECT_EQ(indices.back(), indices.front()) << "a text read twice is held once";
    EXPECT_EQ(pool.size(), 6u);

    expectBadSchema(hex("0002" "0161"), [&](vek::Archive& a) { pool.ReadIdentifier(a); }, "ObjectID.cpp(74)");
    expectBadSchema(hex("0000" "0161"), [&](vek::Archive& a) { pool.ReadIdentifier(a); }, "ObjectID.cpp(74)");

    // Written back as WriteObjectID writes them, in pairs.
    for (std::size_t i = 0; i + 1 < indices.size(); ++i) {
        const QByteArray ours = bytesOf([&](vek::Archive& a) { pool.WritePair(a, indices[i], indices[i + 1]); });
        const QByteArray theirs = bytesOf([&](vek::Archive& a) {
            WriteObjectID(a, expected[i]);
            WriteObjectID(a, expected[i + 1]);
        });
        EXPECT_EQ(ours.toHex(), theirs.toHex()) << i;
    }
}

namespace {

QString wideText(std::initializer_list<char16_t> units)
{
    QString text;
    for (char16_t unit : units)
        text += QChar(unit);
    return text;
}

// Identifiers of every length a word-wise hash splits differently (none, part of a word, whole
// words, a word and a part), ASCII with its ends (0x00, 0x7F), and texts past ASCII: Latin-1,
// units whose low bytes are ASCII letters, surrogate pairs.
QStringList hashedTexts()
{
    QStringList texts;
    for (int length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 254, 300})
        texts << QString(length, QLatin1Char('7')) << QString::number(length) + QString(length, QLatin1Char('x'));
    texts << QString(QChar(0)) << QStringLiteral("a") + QChar(0) << QString(QChar(0x7F)) << QStringLiteral("F12")
          << QStringLiteral("F12 ") << QString::fromLatin1("caf\xe9") << QString::fromLatin1("\xff\xff\xff\xff\xff\xff\xff\xff\xff")
          << wideText({0x161}) << QStringLiteral("a") << wideText({0x3A3, 0x3C2, 0x3C3}) << wideText({0xD83D, 0xDE00})
          << wideText({u'x', 0xD83D, 0xDE00, u'y', u'z', u'1', u'2', u'3', u'4', u'5'}) << wideText({0x100, 0x200, 0x300});
    return texts;
}

} // namespace

TEST(IdentifierPool, NarrowBytesHashAsTheirUnits)
{
    // A read interns the stored bytes and a look-up hashes the text: both must land on the same
    // slots. Bytes past ASCII are decoded first and say so.
    for (const QString& text : hashedTexts()) {
        const auto* units = reinterpret_cast<const char16_t*>(text.constData());
        const std::size_t length = std::size_t(text.size());
        bool narrowOnly = true;
        for (char16_t unit : std::u16string_view(units, length))
            narrowOnly = narrowOnly && unit < 0x100;
        if (!narrowOnly)
            continue;
        const QByteArray bytes = text.toLatin1();
        bool ascii = false;
        const std::uint32_t narrow = IdentifierPool::HashNarrow(bytes.constData(), std::size_t(bytes.size()), &ascii);
        const bool expectAscii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
        EXPECT_EQ(ascii, expectAscii) << text.toStdString();
        if (expectAscii) {
            EXPECT_EQ(narrow, IdentifierPool::Hash(units, length)) << text.toStdString();
        }
    }
    // Every text interned through its bytes or its units is found by its text, and by no other.
    IdentifierPool pool;
    const QStringList texts = hashedTexts();
    std::vector<IdentifierPool::Index> indices;
    for (const QString& text : texts) {
        const QByteArray bytes = text.toLatin1();
        const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        indices.push_back(ascii && indices.size() % 2 ? pool.InternNarrow(bytes.constData(), std::size_t(bytes.size()))
                                                      : pool.Intern(text));
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(pool.Find(texts[i]), indices[std::size_t(i)]) << texts[i].toStdString();
        EXPECT_EQ(pool.Text(indices[std::size_t(i)]), texts[i]);
    }
    EXPECT_EQ(pool.size(), std::uint32_t(texts.size()));
}

TEST(IdentifierPool, PairReaderReadsAsReadIdentifier)
{
    // A table's stored pairs: a first column repeated pair after pair and a second one repeated
    // now and then, the same identifier in both columns, the stored forms the reader takes in
    // place and those it leaves to ReadIdentifier (wide, long, narrow past ASCII, version word
    // 0x01FF), one after another.
    QByteArray stream;
    const QStringList texts = hashedTexts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (const QString& second : {texts[i], texts[(i * 7) % texts.size()], texts[i / 3], QStringLiteral("F1")}) {
            stream += bytesOf([&](vek::Archive& a) { WriteObjectID(a, texts[i / 2]); });
            stream += bytesOf([&](vek::Archive& a) { WriteObjectID(a, second); });
        }
    }
    stream += hex("ff01" "0162") + hex("0001" "0162") + hex("0001" "02e980") + hex("0001" "02e980");

    auto readAll = [](const QByteArray& bytes, IdentifierPool& pool, bool paired) {
        std::vector<IdentifierPool::Index> indices;
        QByteArray copy = bytes;
        vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
        IdentifierPool::PairReader reader(pool, archive);
        int code = -1;
        try {
            while (archive.Remaining() > 0)
                indices.push_back(paired ? reader.Read(indices.size() % 2) : pool.ReadIdentifier(archive));
        } catch (const vek::ArchiveException& error) {
            code = error.code();
        }
        return std::make_pair(indices, code);
    };
    IdentifierPool plain;
    IdentifierPool paired;
    const auto expected = readAll(stream, plain, false);
    ASSERT_EQ(expected.second, -1);
    EXPECT_EQ(readAll(stream, paired, true), expected);
    EXPECT_EQ(paired.size(), plain.size());
    for (std::uint32_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(paired.Text(i), plain.Text(i));

    // Damage read part way: the same identifiers before it, the same failure at it.
    QByteArray wrongVersion = stream;
    wrongVersion[qsizetype(stream.size() / 2) | 1] = 0x02;
    for (qsizetype cut = 0; cut <= stream.size(); cut += cut < 64 ? 1 : 37) {
        for (const QByteArray& damaged : {stream.left(cut), wrongVersion.left(cut)}) {
            IdentifierPool a;
            IdentifierPool b;
            ASSERT_EQ(readAll(damaged, b, true), readAll(damaged, a, false)) << cut;
        }
    }
}
