#include "_common/include/ObjectID.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

#include <thread>
#include <vector>

using namespace testing_archive;

TEST(ObjectID, Order)
{
    // Each pair: the first orders strictly before the second.
    const struct {
        const char* a;
        const char* b;
    } cases[] = {
        {"2", "10"},                      // values first, although "10" < "2" as text
        {"10", "10a"},                    // equal values: a prefix first
        {"007", "7"},                     // equal values: '0' before '7'
        {"-3", ""},                       // -3 < 0
        {"", "abc"},                      // both 0: the empty text is a prefix
        {"abc", "1"},                     // 0 < 1
        {"11", " 12"},                    // leading blanks are skipped
        {" 12", "13"},
        {"+5", "6"},
        {"a\x7f", "a\xc3\xa9"},           // a unit of 0x80 or more after one below
        {"2147483647", "2147483648"},     // saturating: both the largest value, then the text
        {"2147483648", "99999999999999"}, // long digit runs order the same on every platform
        {"-2147483648", "-99999999999"},
    };
    for (const auto& c : cases) {
        const CObjectID a(c.a), b(c.b);
        EXPECT_TRUE(a < b) << c.a << " < " << c.b;
        EXPECT_FALSE(b < a) << c.b << " < " << c.a;
        EXPECT_LT(CObjectID::Compare(c.a, c.b), 0);
    }
    EXPECT_EQ(CObjectID::Value(" -42x"), -42);
    EXPECT_EQ(CObjectID::Value("99999999999999"), 2147483647);
    EXPECT_EQ(CObjectID::Value("-99999999999999"), -2147483647 - 1);
    EXPECT_NE(CObjectID("7"), CObjectID("007"));
    EXPECT_FALSE(CObjectID("x") < CObjectID("x"));
}

TEST(ObjectID, StoredForm)
{
    EXPECT_EQ(bytesOf([](vek::Archive& a) { WriteObjectID(a, ""); }), hex("000100"));
    EXPECT_EQ(bytesOf([](vek::Archive& a) { WriteObjectID(a, "ab"); }), hex("0001026162"));
    CObjectID id;
    auto reader = [&](vek::Archive& a) { id = ReadObjectID(a); };
    read(hex("ff01" "0178"), reader);
    EXPECT_EQ(id.text(), "x");
    expectBadSchema(hex("0002" "0178"), reader, "ObjectID.cpp(74)");
    expectBadSchema(hex("0000" "0178"), reader, "ObjectID.cpp(74)");
    EXPECT_EQ(readFailure(hex("00"), reader).code, vek::ArchiveEndOfFile);
}

TEST(ObjectID, CountsAreCheckedAgainstTheData)
{
    std::uint32_t count = 99;
    auto reader = [&](vek::Archive& a) { count = ReadCount(a, 3); };
    read(hex("ffffffff"), reader);
    EXPECT_EQ(count, 0u) << "a negative count means none";
    read(hex("02000000" "000000000000"), [&](vek::Archive& a) {
        count = ReadCount(a, 3);
        std::uint8_t rest[6];
        a.ReadBytes(rest, 6);
    });
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(readFailure(hex("03000000" "000000000000"), reader).code, vek::ArchiveEndOfFile);
}

TEST(ObjectID, TextsReadLatelyAreSharedAndStayRight)
{
    // More distinct ids than the reader keeps, read twice in another order, with non-ASCII ids
    // and code-page texts between them: every text reads back as written.
    QStringList ids;
    for (int n = 0; n < 9000; ++n)
        ids << (n % 3 == 0 ? QString::number(n) : QStringLiteral("id%1").arg(n, 0, 36));
    ids << QString::fromUtf8("caf\xc3\xa9") << QString::fromUtf8("\xe2\x82\xac") << QString() << QStringLiteral("x");
    const QByteArray bytes = bytesOf([&](vek::Archive& a) {
        for (const QString& id : ids)
            WriteObjectID(a, id);
        for (qsizetype i = ids.size() - 1; i >= 0; --i)
            WriteObjectID(a, ids[i]);
        WriteArchiveString(a, QStringLiteral("1\t2"));
        WriteArchiveString(a, QStringLiteral("1\t2"));
    });
    read(bytes, [&](vek::Archive& a) {
        for (const QString& id : ids) {
            const CObjectID got = ReadObjectID(a);
            ASSERT_EQ(got.text(), id);
            ASSERT_EQ(got.value(), CObjectID::Value(id));
        }
        for (qsizetype i = ids.size() - 1; i >= 0; --i)
            ASSERT_EQ(ReadObjectID(a).text(), ids[i]);
        const QString first = ReadRepeatedText(a);
        const QString second = ReadRepeatedText(a);
        EXPECT_EQ(second, "1\t2");
        EXPECT_EQ(first.constData(), second.constData()) << "a repeated text is shared";
    });
}

TEST(ObjectID, TextsReadOnAThreadAreLetGoWhenItEnds)
{
    // The parsing threads of one open end with it: the ids they shared must not stay held for
    // the session, and the next threads must read every id right, whatever table they get.
    const QByteArray bytes = bytesOf([](vek::Archive& a) {
        for (int n = 0; n < 3000; ++n)
            WriteObjectID(a, QStringLiteral("id%1").arg(n));
    });
    for (int round = 0; round < 3; ++round) {
        std::vector<QString> kept(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kept.size(); ++t)
            threads.emplace_back([&, t] {
                read(bytes, [&](vek::Archive& a) {
                    for (int n = 0; n < 3000; ++n) {
                        const QString id = ReadObjectID(a).text();
                        ASSERT_EQ(id, QStringLiteral("id%1").arg(n));
                        if (n == 7)
                            kept[t] = id;
                    }
                });
            });
        for (std::thread& thread : threads)
            thread.join();
        for (QString& id : kept) {
            EXPECT_EQ(id, "id7");
            EXPECT_TRUE(id.isDetached()) << "no table holds the text of a thread that ended";
        }
    }
}
