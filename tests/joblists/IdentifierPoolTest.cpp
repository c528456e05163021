#include "joblists/IdentifierPool.h"
#include "joblists/ObjectLinks.h"

#include "../details/ArchiveTesting.h"

#include "_common/include/ObjectID.h"

#include <algorithm>
#include <cstdio>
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
