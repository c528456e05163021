// Orders, packages and payments: the bodies as the ordering program writes them, the order
// texts and the cost.
#include "JobFileBytes.h"

#include "orders/Order.h"
#include "orders/Packages.h"
#include "orders/Payments.h"

#include <gtest/gtest.h>

using namespace jobbytes;

namespace {

// Builds the stored bodies of orders, packages and payments by hand, reads them with the classes
// under test and compares the look-ups, texts and costs that come out. An order is a list of
// lines, each with a package code that may be empty and a list of items with kind, code and
// quantity. The price list from packagesBody serves both the package tests and the cost test, so a
// change to its prices changes the expected costs too. The damage tests change single bytes of a
// good body and expect an archive failure that names the place.
struct ItemFields {
    std::int32_t kind;
    const char* code;
    std::int32_t quantity;
};
struct LineFields {
    const char* code;
    std::vector<ItemFields> items;
};

// A lines block carries its own version word and count, then for each line its code, its item
// count and its items. The field order must match the reader's, since nothing in the bytes marks
// where a field begins.
QByteArray linesBlock(const std::vector<LineFields>& lines)
{
    Bytes b;
    b.word(0x0100).int32(std::int32_t(lines.size()));
    for (const LineFields& line : lines) {
        b.str(QString::fromLatin1(line.code)).int32(std::int32_t(line.items.size()));
        for (const ItemFields& item : line.items)
            b.int32(item.kind).str(QString::fromLatin1(item.code)).int32(item.quantity);
    }
    return b;
}

// Each order is its id followed by a whole lines block, so the version word is repeated inside
// each order.
QByteArray ordersBody(const std::vector<std::pair<QString, std::vector<LineFields>>>& orders)
{
    Bytes b;
    b.word(0x0100).int32(std::int32_t(orders.size()));
    for (const auto& [id, lines] : orders)
        b.id(id).append(linesBlock(lines));
    return b;
}

// Passes the lines through the reader under one made-up id, so the texts and costs are tested on
// an order that was really read.
COrder orderOf(const std::vector<LineFields>& lines)
{
    COrders orders;
    readAll(ordersBody({{QStringLiteral("S"), lines}}), [&](vek::Archive& a) { orders.Read(a); });
    return orders.GetOrder(QStringLiteral("S"));
}

QByteArray packagesBody()
{
    Bytes b;
    b.word(0x0100).int32(3);
    // Prices are stored in ten-thousandths: 125000 is 12.50.
    b.str(QStringLiteral("ZETA")).str(QStringLiteral("Zeta package")).price(125000);
    b.str(QStringLiteral("alpha")).str(QStringLiteral("Alpha package")).price(99900);
    // A null price is not a price of zero: it must still read back as null.
    b.str(QStringLiteral("FREE")).str(QStringLiteral("Free package")).nullPrice();
    b.int32(2);
    b.str(QStringLiteral("X")).price(20000);
    b.str(QStringLiteral("8x10")).price(45000);
    b.price(300000); // composite
    b.price(150000); // group
    return b;
}

CPackages packages()
{
    CPackages p;
    readAll(packagesBody(), [&](vek::Archive& a) { p.Read(a); });
    return p;
}

} // namespace

TEST(Orders, ReadsOrdersByIdWithRepeatsReplacingAndNumericKeysApart)
{
    // The id "12" comes twice. The later order takes the place of the first, so PKG is gone and
    // two orders remain.
    const QByteArray body = ordersBody({
        {QStringLiteral("12"), {{"PKG", {}}}},
        {QStringLiteral("012"), {{"", {{1, "8x10%gloss", 2}, {2, "", 1}}}}},
        {QStringLiteral("12"), {{"B", {}}, {"C", {}}}},
    });
    COrders orders;
    readAll(body, [&](vek::Archive& a) { orders.Read(a); });
    ASSERT_EQ(orders.GetCount(), 2);
    // Lines are joined by two slashes, so two lines with no items give "B//C".
    EXPECT_EQ(OrderCode(orders.GetOrder(QStringLiteral("12"))), QStringLiteral("B//C"));
    // An empty package code leaves the line starting with the slash of its first item, and a
    // quantity of 1 is not written.
    EXPECT_EQ(OrderCode(orders.GetOrder(QStringLiteral("012"))), QStringLiteral("/P8x10%gloss.2/C"));
    // Equal numeric value, different text: ordered by text ("012" before "12").
    EXPECT_EQ(orders.GetMap().begin()->first.text(), QStringLiteral("012"));
    // Ids are looked up by their text, so the same number with another leading zero is not found.
    EXPECT_FALSE(orders.HasOrder(QStringLiteral("0012")));
    EXPECT_TRUE(orders.GetOrder(QStringLiteral("none")).empty());
    EXPECT_EQ(COrders::SumItemQuantity(orders.GetOrder(QStringLiteral("none")), 2), 0);

    // A later read replaces everything.
    readAll(ordersBody({}), [&](vek::Archive& a) { orders.Read(a); });
    EXPECT_EQ(orders.GetCount(), 0);
}

TEST(Orders, DamagedBodiesFailWithTheirLocation)
{
    const QByteArray good = ordersBody({{QStringLiteral("S1"), {{"", {{1, "A", 1}}}}}});
    expectEveryTruncationFails(good, [](vek::Archive& a) { COrders().Read(a); });

    QByteArray bad = good;
    // The high byte holds the major version: 0x0100 becomes 0x0200, which the reader refuses.
    bad[1] = 0x02;
    EXPECT_ARCHIVE_FAILURE(readFailure(bad, [](vek::Archive& a) { COrders().Read(a); }), vek::ArchiveBadSchema,
                           "Order.cpp(484)");
    bad = good;
    bad[7] = 0x02; // the id's version word
    EXPECT_ARCHIVE_FAILURE(readFailure(bad, [](vek::Archive& a) { COrders().Read(a); }), vek::ArchiveBadSchema,
                           "ObjectID.cpp(74)");
    bad = good;
    // Offset 12: version 2, count 4, the id's version 2, its length byte 1 and its two characters
    // make 11, and 1 more reaches the high byte.
    bad[2 + 4 + 2 + 1 + 2 + 1] = 0x02; // the lines block's schema, after the id "S1"
    EXPECT_ARCHIVE_FAILURE(readFailure(bad, [](vek::Archive& a) { COrders().Read(a); }), vek::ArchiveBadSchema,
                           "Order.cpp(403)");
    // A count that the data cannot hold is refused before anything is sized by it.
    bad = good;
    // Makes the count 0x7FFFFFFF, the largest signed 32-bit number.
    bad[2] = char(0xFF), bad[3] = char(0xFF), bad[4] = char(0xFF), bad[5] = 0x7F;
    EXPECT_EQ(readFailure(bad, [](vek::Archive& a) { COrders().Read(a); }).code, vek::ArchiveEndOfFile);
    // A newer minor version reads alike.
    QByteArray newer = good;
    // Changes the low byte only, giving 0x0105.
    newer[0] = 0x05;
    COrders orders;
    readAll(newer, [&](vek::Archive& a) { orders.Read(a); });
    EXPECT_TRUE(orders.HasOrder(QStringLiteral("S1")));
}

TEST(Orders, CodeParts)
{
    // Parts are split at each percent sign and counted from 0. Two signs in a row enclose an empty
    // part, so "a%%b" has "b" as part 2. A number past the last part gives empty text, and -1
    // gives the whole code.
    struct Case {
        const char* code;
        int n;
        const char* part;
    } const cases[] = {
        {"a%b", 0, "a"},   {"a%b", 1, "b"},   {"a%b", 2, ""},    {"a%b", -1, "a%b"}, {"a%%b", 1, ""},
        {"a%%b", 2, "b"},  {"a%", 1, ""},     {"", 0, ""},       {"", 3, ""},        {"%x", 0, ""},
        {"%x", 1, "x"},    {"abc", 0, "abc"}, {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        OrderItem item{1, QString::fromLatin1(c.code), 1};
        EXPECT_EQ(item.GetCodePart(c.n), QString::fromLatin1(c.part)) << c.code << " part " << c.n;
    }
}

TEST(Orders, TextsCodesDecodedAndCost)
{
    RegisterOrdersStrings();
    // The texts for reading show this middle dot where a code has its percent sign, while
    // OrderCode keeps the sign.
    const QString dot = QString(QChar(0x00B7));
    // The table covers the edges: no lines at all, codes missing from the price list, a quantity
    // of 0, and an item kind of 7, which adds no name and leaves only its separator and its
    // quantity when that is not 1.
    struct Case {
        std::vector<LineFields> lines;
        QString text, code, decoded, cost;
    } const cases[] = {
        {{}, "", "", "", ""},
        {{{"A%B", {{1, "X%Y", 2}}}}, "[A" + dot + "B] pp(X" + dot + "Y).2", "A%B/PX%Y.2", "Package A%B", "0.00"},
        {{{"", {{1, "X%gloss", 2}, {2, "", 1}, {3, "", 3}}}},
         "pp(X" + dot + "gloss).2 cmp grp.3",
         "/PX%gloss.2/C/G.3",
         "Portrait Pack X" + dot + "gloss x 2 / Composite Group / Traditional Group x 3",
         "79.00"}, // 2 x 2.00 + 30.00 + 3 x 15.00
        {{{"", {{1, "8x10", 0}}}}, "pp(8x10).0", "/P8x10.0", "Portrait Pack 8x10 x 0", "0.00"},
        {{{"", {{7, "odd", 1}, {7, "odd", 4}}}}, " .4", ".4", " /  x 4", "0.00"},
        {{{"zeta", {{1, "X", 5}}}, {"Beta", {}}}, "[zeta] pp(X).5 / [Beta] ", "zeta/PX.5//Beta",
         "Zeta package / Package Beta", "12.50"},
        {{{"FREE", {}}, {"", {{1, "unknown%a", 1}}}}, "[FREE]  / pp(unknown" + dot + "a)", "FREE///Punknown%a",
         "Free package / Portrait Pack unknown" + dot + "a", "0.00"},
    };
    const CPackages prices = packages();
    for (const Case& c : cases) {
        const COrder order = orderOf(c.lines);
        EXPECT_EQ(OrderText(order), c.text);
        EXPECT_EQ(OrderCode(order), c.code);
        // A line with a package code is decoded as the package alone, without its items. A code
        // missing from the list becomes "Package" and the code.
        EXPECT_EQ(OrderDecoded(order, prices), c.decoded);
        // A line with a package code costs the package price and its items add nothing: zeta with
        // five X is 12.50, not 22.50. Other items are priced by the first part of their code, so
        // X%gloss costs what X does. Unknown codes and null prices add nothing.
        EXPECT_EQ(OrderCost(order, prices).toText(), c.cost) << c.code.toStdString();
    }
    // An order without lines has no cost at all, which is different from the 0.00 of an order
    // whose items have no price.
    EXPECT_TRUE(OrderCost(COrder(), prices).isNull());
}

TEST(Orders, QuantitiesAreSummedByKind)
{
    const COrder order = orderOf({{"", {{2, "", 2}, {3, "", 1}, {2, "", 5}}}, {"P", {{2, "", 1}}}});
    // Sums over all lines, with or without a package code: 2 + 5 + 1.
    EXPECT_EQ(COrders::SumItemQuantity(order, OrderComposite), 8);
    EXPECT_EQ(COrders::SumItemQuantity(order, OrderGroup), 1);
    EXPECT_EQ(COrders::SumItemQuantity(order, OrderPackItem), 0);
}

TEST(Packages, ReadKeepsStreamOrderAndLooksUpWithoutCase)
{
    const CPackages p = packages();
    ASSERT_EQ(p.GetPackages().size(), 3u);
    EXPECT_EQ(p.GetPackages()[0].name, QStringLiteral("ZETA"));
    EXPECT_EQ(p.GetPackages()[1].name, QStringLiteral("alpha"));
    EXPECT_TRUE(p.HasPackage(QStringLiteral("Alpha")));
    EXPECT_EQ(p.GetPackageText(QStringLiteral("zeta")), QStringLiteral("Zeta package"));
    EXPECT_EQ(p.GetPackagePrice(QStringLiteral("ALPHA")).tenThousandths(), 99900);
    // The package is there but has no price, so the result is null. Only a name that is not in the
    // list throws.
    EXPECT_TRUE(p.GetPackagePrice(QStringLiteral("free")).isNull());
    EXPECT_EQ(p.GetItemPrice(QStringLiteral("8X10")).toText(), QStringLiteral("4.50"));
    EXPECT_EQ(p.GetCompositePrice().toText(), QStringLiteral("30.00"));
    EXPECT_EQ(p.GetGroupPrice().toText(), QStringLiteral("15.00"));
    try {
        p.GetPackageText(QStringLiteral("missing"));
        // Without this the test would pass when nothing is thrown, since the checks are in the
        // handler.
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& e) {
        EXPECT_EQ(e.Error(), E_INVALIDARG);
        EXPECT_NE(std::string(e.what()).find("Packages.cpp(116)"), std::string::npos) << e.what();
    }
    EXPECT_THROW(p.GetItemPrice(QStringLiteral("missing")), CMyException);
}

TEST(Packages, NullPricesAndCaseDuplicatesAreKeptReadable)
{
    Bytes b;
    b.word(0x0100).int32(2);
    b.str(QStringLiteral("Gold")).str(QStringLiteral("first")).price(10000);
    // Differs from the name before it only in case. Reading accepts it, look-ups keep finding the
    // first entry, and the repeat is listed among the duplicates under its own spelling.
    b.str(QStringLiteral("GOLD")).str(QStringLiteral("second")).price(20000);
    b.int32(2).str(QStringLiteral("x")).nullPrice().str(QStringLiteral("X")).price(1);
    b.nullPrice().nullPrice();
    CPackages p;
    readAll(b, [&](vek::Archive& a) { p.Read(a); });
    EXPECT_EQ(p.GetPackageText(QStringLiteral("gold")), QStringLiteral("first"));
    EXPECT_EQ(p.GetDuplicates(), (QStringList{QStringLiteral("package GOLD"), QStringLiteral("item X")}));
    EXPECT_TRUE(p.GetCompositePrice().isNull());
    EXPECT_TRUE(p.GetGroupPrice().isNull());
    // Adding by hand still refuses a repeated name.
    EXPECT_THROW(p.AddPackage(QStringLiteral("gOLD"), QString(), {}), CMyException);

    // Uses the full price list, so the cuts also fall in the item prices and in the two single
    // prices at the end.
    expectEveryTruncationFails(packagesBody(), [](vek::Archive& a) { CPackages().Read(a); });
    QByteArray bad = packagesBody();
    bad[1] = 0x02;
    EXPECT_ARCHIVE_FAILURE(readFailure(bad, [](vek::Archive& a) { CPackages().Read(a); }), vek::ArchiveBadSchema,
                           "Packages.cpp(272)");
}

TEST(Payments, DefaultFlagCommentsAndRepeats)
{
    Bytes b;
    // The byte after the version word is the flag for ids that are not in the list.
    b.word(0x0100).byte(1);
    // Ids with their paid flags. S1 comes twice with different flags, to show which one counts.
    b.int32(3).id(QStringLiteral("S1")).byte(0).id(QStringLiteral("S2")).byte(1).id(QStringLiteral("S1")).byte(1);
    // The comments are a second list with its own ids, so S3 can have a comment without having a
    // flag.
    b.int32(2).id(QStringLiteral("S3")).str(QStringLiteral("cash")).id(QStringLiteral("S1")).str(QStringLiteral("card"));
    CPayments payments;
    EXPECT_EQ(payments.IsPaid(QStringLiteral("x")), 1); // a new object counts everyone as paid
    readAll(b, [&](vek::Archive& a) { payments.Read(a); });
    EXPECT_EQ(payments.IsPaid(QStringLiteral("S1")), 1); // the repeat overwrote 0
    EXPECT_EQ(payments.IsPaid(QStringLiteral("S9")), 1); // absent: the default flag
    // A comment alone does not give an id a flag of its own, so S3 falls back to the default.
    EXPECT_EQ(payments.IsPaid(QStringLiteral("S3")), 1);
    EXPECT_EQ(payments.GetComment(QStringLiteral("S3")), QStringLiteral("cash"));
    EXPECT_EQ(payments.GetComment(QStringLiteral("S2")), QString());
    payments.RemoveAll();
    // RemoveAll also sets the default flag to 0, so a cleared object answers differently from a
    // new one, which answers 1.
    EXPECT_EQ(payments.IsPaid(QStringLiteral("S1")), 0);

    expectEveryTruncationFails(b, [](vek::Archive& a) { CPayments().Read(a); });
    EXPECT_EQ(readFailure(QByteArray(), [](vek::Archive& a) { CPayments().Read(a); }).code, vek::ArchiveEndOfFile);
    QByteArray bad = b;
    // Makes the version 0x0000: a major version below the known one is refused as well.
    bad[1] = 0x00;
    EXPECT_ARCHIVE_FAILURE(readFailure(bad, [](vek::Archive& a) { CPayments().Read(a); }), vek::ArchiveBadSchema,
                           "Payments.cpp(130)");
}
