/*
 * Checks the three link tables with small cases written by hand: what a new link replaces, in
 * which order partners are listed, and what a read leaves behind. Expected answers are either
 * spelled out or taken from a second table that was given the same pairs through Link. Damaged
 * streams are built byte by byte or pair by pair, because a table would not write them. Several
 * tests go on using a table that an earlier step has filled, so the order of their statements
 * matters.
 */
#include "joblists/FoldersList.h"
#include "joblists/ObjectLinks.h"

#include "../details/ArchiveTesting.h"

#include <QStringList>

using namespace testing_archive;

namespace {

// Gives a list that compares in order, so a partner in the wrong place fails a test just as a
// missing one does.
QStringList list(const CObjectIDList& ids)
{
    QStringList texts;
    for (const QString& id : ids)
        texts << id;
    return texts;
}

// Passes the content through its stored form. The table read into sees the pairs in stored order,
// so its partner lists may be ordered differently from those of the source.
template <class Table>
void roundTrip(const Table& table, Table& back)
{
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { table.Write(a); });
    read(bytes, [&](vek::Archive& a) { back.Read(a); });
}

} // namespace

TEST(ObjectLinksOneMany, LinkUnlinkReparentQuery)
{
    CObjectLinksOneMany links;
    links.Link("c3", "p");
    links.Link("c1", "p");
    links.Link("c2", "p");
    links.Link("c1", "p"); // again: no change
    EXPECT_EQ(list(links.GetChildren("p")), QStringList({"c3", "c1", "c2"}));

    // The child leaves p's list without disturbing the others, so c3 and c2 keep their order.
    links.Link("c1", "p2"); // re-parent
    EXPECT_EQ(links.GetParent("c1"), "p2");
    EXPECT_EQ(list(links.GetChildren("p")), QStringList({"c3", "c2"}));
    EXPECT_EQ(list(links.GetChildren("p2")), QStringList({"c1"}));
    EXPECT_EQ(list(links.GetParents()), QStringList({"p", "p2"}));

    links.UnlinkChild("c1");
    EXPECT_EQ(list(links.GetParents()), QStringList({"p"})) << "a parent without children is no parent";
    // No parent is reported as an empty text, not as an error.
    EXPECT_EQ(links.GetParent("c1"), "");
    // Removing what is not there must be accepted and leave the two remaining links alone.
    links.UnlinkChild("nobody");
    links.UnlinkParent("nobody");
    EXPECT_EQ(links.GetCount(), 2);

    // At this point p lists c3 before c2. The stream is sorted by child and carries no link order,
    // so the table read back lists c2 first.
    CObjectLinksOneMany back;
    roundTrip(links, back);
    EXPECT_EQ(list(back.GetChildren("p")), QStringList({"c2", "c3"})) << "stored in child order";

    links.UnlinkParent("p");
    EXPECT_TRUE(links.IsEmpty());
    EXPECT_TRUE(links.GetChildren("p").empty());
}

TEST(ObjectLinksOneMany, DamagedStreamWithARepeatedChild)
{
    // (c, p1) then (c, p2): the child ends under its later parent only.
    const QByteArray bytes = hex("0001" "02000000" "000101" "63" "00010270" "31" "000101" "63" "00010270" "32");
    CObjectLinksOneMany links;
    read(bytes, [&](vek::Archive& a) { links.Read(a); });
    EXPECT_EQ(links.GetParent("c"), "p2");
    EXPECT_TRUE(links.GetChildren("p1").empty());
    // Once its only child has moved, p1 must not be listed as a parent at all.
    EXPECT_EQ(list(links.GetParents()), QStringList({"p2"}));
}

TEST(ObjectLinksOneMany, FolderTreeWithACycle)
{
    // A damaged tree: a -> b -> c -> a, and d under c.
    const QByteArray bytes = bytesOf([](vek::Archive& a) {
        a.WriteWord(0x0100);
        // The count must match the number of pairs in the loop below, as the reader relies on it.
        a.WriteDword(4);
        // Only the first pair names its type. The compiler takes the element type from it, so the
        // others can be plain braces.
        for (auto [child, parent] : {std::pair{"a", "b"}, {"b", "c"}, {"c", "a"}, {"d", "c"}}) {
            WriteObjectID(a, QString::fromLatin1(child));
            WriteObjectID(a, QString::fromLatin1(parent));
        }
    });
    CObjectLinksOneMany tree;
    read(bytes, [&](vek::Archive& a) { tree.Read(a); });
    // From d the walk goes c, a, b and stops because b's parent c was already passed. From a it
    // gives b, c and stops at a itself, which is not its own ancestor.
    EXPECT_EQ(list(tree.GetAncestors("d")), QStringList({"c", "a", "b"}));
    EXPECT_EQ(list(tree.GetAncestors("a")), QStringList({"b", "c"}));
    // The folder chain is the folder itself followed by its ancestors, so a folder the tree does
    // not know gives a chain of one.
    EXPECT_EQ(list(GetFolderChain(tree, "d")), QStringList({"d", "c", "a", "b"}));
    EXPECT_EQ(list(GetFolderChain(tree, "root")), QStringList({"root"}));

    tree.Link("x", "x"); // a folder that is its own parent
    EXPECT_TRUE(tree.GetAncestors("x").empty());
}

TEST(ObjectLinksManyMany, LinkOnceAndOrder)
{
    CObjectLinksManyMany links;
    links.Link("a", "b");
    links.Link("a", "b");
    links.Link("c", "b");
    EXPECT_TRUE(links.HasLink("a", "b"));
    // Links have a direction: a to b does not imply b to a.
    EXPECT_FALSE(links.HasLink("b", "a"));
    EXPECT_EQ(list(links.GetLinked("b")), QStringList({"a", "c"}));

    CObjectLinksManyMany other;
    other.Link("c", "b");
    other.Link("a", "b");
    EXPECT_EQ(list(other.GetLinked("b")), QStringList({"c", "a"}));
    // The pairs are written by first identifier, so a comes before c even though c was linked
    // first.
    CObjectLinksManyMany back;
    roundTrip(other, back);
    EXPECT_EQ(list(back.GetLinked("b")), QStringList({"a", "c"})) << "stored in order of the first id";
    // The version word and the count take 6 bytes. A one-letter identifier takes 4 (version word,
    // length byte, letter), so each pair takes 8, and the pair linked twice is written once.
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { links.Write(a); }).size(), 6 + 2 * 8);

    links.Unlink("a", "b");
    EXPECT_EQ(list(links.GetLinked("b")), QStringList({"c"}));
    EXPECT_TRUE(links.GetLinkedTo("a").empty());

    // A stream that repeats a pair holds it once.
    const QByteArray twice = hex("0001" "02000000" "00010161" "00010162" "00010161" "00010162");
    // The table still holds two pairs from the round trip, so a count of 1 also shows that reading
    // replaces the old content.
    read(twice, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.GetCount(), 1);
}

TEST(ObjectLinksOneOne, LookUpsAndStream)
{
    CObjectLinksOneOne links;
    EXPECT_EQ(links.GetLinked("k"), "");
    links.Link("k", "v");
    links.Link("k2", "v"); // takes v from k
    EXPECT_EQ(links.GetLinked("k"), "");
    EXPECT_EQ(links.GetKey("v"), "k2");
    CObjectLinksOneOne back;
    roundTrip(links, back);
    // The stream holds each pair once, from key to value, and the read must rebuild the lookup in
    // both directions.
    EXPECT_EQ(back.GetLinked("k2"), "v");
    EXPECT_EQ(back.GetKey("v"), "k2");
}

TEST(ObjectLinks, EmptyTablesSchemasAndDamage)
{
    CObjectLinksOneOne one;
    CObjectLinksOneMany many;
    CObjectLinksManyMany both;
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { many.Write(a); }), hex("000100000000"));

    many.Link("c", "p");
    // Taken before the readers run, because they overwrite this same table. The three kinds share
    // one stream form, so these bytes serve for each of them.
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { many.Write(a); });
    const struct {
        std::function<void(vek::Archive&)> read;
        const char* location;
    } readers[] = {
        {[&](vek::Archive& a) { one.Read(a); }, "ObjectLinksOneOne.cpp(111)"},
        {[&](vek::Archive& a) { many.Read(a); }, "ObjectLinksOneMany.cpp(150)"},
        {[&](vek::Archive& a) { both.Read(a); }, "ObjectLinksManyMany.cpp(150)"},
    };
    for (const auto& r : readers) {
        // The low byte of the version word may be anything: ff01 is the word 0x01ff, whose high
        // byte is still 1. The next check has 2 as the high byte and must be refused.
        read(hex("ff01" "00000000"), r.read);
        expectBadSchema(hex("0002" "00000000"), r.read, r.location);
        // Here the table's own version is good and the first identifier's is not, so the error
        // must name the place that reads identifiers.
        expectBadSchema(hex("0001" "01000000" "000201" "63" "00010170"), r.read, "ObjectID.cpp(74)");
        expectEveryTruncationFails(bytes, r.read);
        // The count begins at byte 2, right after the version word.
        expectHugeCountRefused(bytes, 2, r.read);
    }
    // A wrong table schema leaves the table as it was.
    many.Link("c", "p");
    expectBadSchema(hex("0002" "00000000"), readers[1].read, "ObjectLinksOneMany.cpp(150)");
    EXPECT_EQ(many.GetParent("c"), "p");
}

TEST(ObjectLinksManyMany, RepeatedPairsInLargeStreamsAreHeldOnce)
{
    // Every first linked to every second, so that both sides of a pair have many partners, in
    // an order the writer never makes; then every pair once more. Read as Link would hold them.
    CObjectLinksManyMany linked;
    QByteArray body;
    std::uint32_t pairs = 0;
    auto add = [&](const QString& first, const QString& second) {
        // Table and stream get the pairs in the same order. The counter also counts repeats,
        // because the header must announce what the stream holds: 3200 pairs, of which 1600
        // differ.
        linked.Link(first, second);
        body += bytesOf([&](vek::Archive& a) {
            WriteObjectID(a, first);
            WriteObjectID(a, second);
        });
        ++pairs;
    };
    for (int round = 0; round < 2; ++round)
        for (int s = 0; s < 40; ++s)
            for (int f = 39; f >= 0; --f)
                add(QStringLiteral("f%1").arg(f), QStringLiteral("s%1").arg((s * 7) % 40));
    // The header is built last, when the number of pairs is known.
    const QByteArray stored = bytesOf([&](vek::Archive& a) {
                                  a.WriteWord(0x0100);
                                  a.WriteDword(pairs);
                              })
                              + body;
    CObjectLinksManyMany back;
    read(stored, [&](vek::Archive& a) { back.Read(a); });
    EXPECT_EQ(back.GetCount(), 1600);
    for (const char* id : {"f0", "f17", "f39"})
        EXPECT_EQ(list(back.GetLinkedTo(id)), list(linked.GetLinkedTo(id))) << id;
    for (const char* id : {"s0", "s13"})
        EXPECT_EQ(list(back.GetLinked(id)), list(linked.GetLinked(id))) << id;
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }), bytesOf([&](vek::Archive& a) { linked.Write(a); }));

    // Lists handed out stay as they were when the table changes afterwards.
    const CObjectIDList before = back.GetLinked("s0");
    back.Unlink("f0", "s0");
    EXPECT_EQ(before.size(), 40u);
    EXPECT_EQ(back.GetLinked("s0").size(), 39u);
}

TEST(ObjectLinksOneOne, DamagedStreamsReadAsLinkingDoes)
{
    // Repeated values, a repeated key and a key out of order: the maps stay in step, as
    // linking the pairs one by one leaves them.
    const char* pairs[][2] = {{"a", "x"}, {"b", "x"}, {"b", "y"}, {"c", "z"}, {"a", "z"}, {"d", "w"}, {"e", "y"}};
    CObjectLinksOneOne linked;
    // Writes the count as one byte followed by three zeros, which is a little-endian 32-bit number
    // as long as there are few pairs.
    QByteArray stored = hex("0001") + QByteArray(1, char(std::size(pairs))) + QByteArray(3, '\0');
    for (const auto& pair : pairs) {
        linked.Link(pair[0], pair[1]);
        stored += bytesOf([&](vek::Archive& a) {
            WriteObjectID(a, pair[0]);
            WriteObjectID(a, pair[1]);
        });
    }
    CObjectLinksOneOne back;
    read(stored, [&](vek::Archive& a) { back.Read(a); });
    // Identifiers that ended without a partner are asked for too, so an entry left over on one
    // side is noticed.
    for (const char* id : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(back.GetLinked(id), linked.GetLinked(id)) << id;
    for (const char* id : {"w", "x", "y", "z"})
        EXPECT_EQ(back.GetKey(id), linked.GetKey(id)) << id;
    EXPECT_EQ(back.GetCount(), linked.GetCount());
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }), bytesOf([&](vek::Archive& a) { linked.Write(a); }));
}
