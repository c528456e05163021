// The link tables against plain ordered-map models of each kind: seeded random edits, writes
// and reads, with every answer, count, generation and written byte compared. The identifiers
// mix what orders or stores unusually: empty, leading digits, saturating values, non-ASCII
// narrow texts, texts only the wide form holds, texts longer than a short read.
#include "joblists/ObjectLinks.h"

#include "../details/ArchiveTesting.h"
#include "foundation/CodePage.h"

#include <QStringList>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

using namespace testing_archive;

namespace {

using IdMap = std::map<QString, QString, ObjectIDLess>;
using IdLists = std::map<QString, std::vector<QString>, ObjectIDLess>;

// Flattens a table's answer into a QStringList, so that comparing it with the model's answer
// checks order and repeats as well as membership.
QStringList list(const CObjectIDList& ids)
{
    QStringList texts;
    for (const QString& id : ids)
        texts << id;
    return texts;
}

QStringList list(const std::vector<QString>& ids) { return QStringList(ids.begin(), ids.end()); }

// Removes one occurrence and keeps the order of the rest, since the models compare lists in order.
// A value that is not there leaves the list as it was. It returns right after erase, because erase
// makes the iterator unusable for another turn of the loop.
void eraseFirst(std::vector<QString>& items, const QString& value)
{
    for (auto it = items.begin(); it != items.end(); ++it)
        if (*it == value) {
            items.erase(it);
            return;
        }
}

// Writes the stored form by hand: the version word 0x0100, a 32-bit count, then two identifiers
// for each pair. Pairs go out in the order given, repeats included, so the same function gives
// both the bytes expected from a table and streams that no table would write.
QByteArray pairsStream(const std::vector<std::pair<QString, QString>>& pairs)
{
    return bytesOf([&](vek::Archive& a) {
        a.WriteWord(0x0100);
        a.WriteDword(std::uint32_t(pairs.size()));
        for (const auto& [x, y] : pairs) {
            WriteObjectID(a, x);
            WriteObjectID(a, y);
        }
    });
}

// Two maps that mirror each other: forward[k] == v exactly when reverse[v] == k. A key has one
// value and a value has one key, so a new link may have to remove two old ones.
struct RefOneOne {
    IdMap forward, reverse;
    void Link(const QString& k, const QString& v)
    {
        // Linking the same pair again returns early. With another value, the old value's reverse
        // entry must go first, or it would still name k.
        auto f = forward.find(k);
        if (f != forward.end()) {
            if (f->second == v)
                return;
            reverse.erase(f->second);
        }
        // Takes v away from the key that held it. With a-x and b-y linked, Link(a, y) first drops
        // x from reverse, then drops b from forward, and leaves only a-y.
        auto r = reverse.find(v);
        if (r != reverse.end())
            forward.erase(r->second);
        forward[k] = v;
        reverse[v] = k;
    }
    void Unlink(const QString& k)
    {
        auto f = forward.find(k);
        if (f == forward.end())
            return;
        // The reverse entry goes first, because its key is read through f, which the next erase
        // makes invalid.
        reverse.erase(f->second);
        forward.erase(f);
    }
    // The map yields its pairs in ObjectIDLess order of the key, which is the order a table is
    // expected to write them in.
    std::vector<std::pair<QString, QString>> Pairs() const { return {forward.begin(), forward.end()}; }
};

// The same links held two ways: each child's parent, and each parent's children in the order they
// were linked. A parent has an entry in children only while it has a child, so code that finds an
// entry may call front() on it.
struct RefOneMany {
    IdMap parents;
    IdLists children;
    void Link(const QString& c, const QString& p)
    {
        // Linking a child to the parent it already has changes nothing, not even its place among
        // the children. Under another parent it leaves the old list and goes to the end of the new
        // one.
        auto it = parents.find(c);
        if (it != parents.end()) {
            if (it->second == p)
                return;
            UnlinkChild(c);
        }
        parents[c] = p;
        children[p].push_back(c);
    }
    void UnlinkChild(const QString& c)
    {
        auto it = parents.find(c);
        if (it == parents.end())
            return;
        // The parents entry is erased last, because it->second is needed until then to find the
        // child list and to drop it once it is empty.
        eraseFirst(children[it->second], c);
        if (children[it->second].empty())
            children.erase(it->second);
        parents.erase(it);
    }
    void UnlinkParent(const QString& p)
    {
        auto it = children.find(p);
        if (it == children.end())
            return;
        // The children are read from the list held by this entry, so the entry may be erased only
        // after the loop.
        for (const QString& c : it->second)
            parents.erase(c);
        children.erase(it);
    }
    // Walks from parent to parent, nearest first, until one has no parent or has been seen. The
    // start counts as seen, so it is not listed in its own chain: with a under b, b under c and c
    // under a, the walk from a gives b, c. A folder under itself gives an empty chain.
    std::vector<QString> Ancestors(const QString& c) const
    {
        std::vector<QString> chain;
        std::set<QString> seen{c};
        for (auto it = parents.find(c); it != parents.end(); it = parents.find(it->second)) {
            if (!seen.insert(it->second).second)
                break;
            chain.push_back(it->second);
        }
        return chain;
    }
    std::vector<std::pair<QString, QString>> Pairs() const { return {parents.begin(), parents.end()}; }
};

// Each pair is held once on either side, in link order. The two orders are independent: byFirst
// lists a first's seconds, bySecond a second's firsts.
struct RefManyMany {
    IdLists byFirst, bySecond;
    bool Has(const QString& f, const QString& s) const
    {
        auto it = byFirst.find(f);
        return it != byFirst.end() && std::find(it->second.begin(), it->second.end(), s) != it->second.end();
    }
    void Link(const QString& f, const QString& s)
    {
        if (Has(f, s))
            return;
        byFirst[f].push_back(s);
        bySecond[s].push_back(f);
    }
    void Unlink(const QString& f, const QString& s)
    {
        // The check comes before operator[], which would otherwise create empty lists for unknown
        // identifiers and make them look like partners in the comparisons.
        if (!Has(f, s))
            return;
        eraseFirst(byFirst[f], s);
        eraseFirst(bySecond[s], f);
        if (byFirst[f].empty())
            byFirst.erase(f);
        if (bySecond[s].empty())
            bySecond.erase(s);
    }
    // Each pair stands once in byFirst and once in bySecond, so adding up one side gives the
    // number of pairs.
    int Count() const
    {
        int n = 0;
        for (const auto& entry : byFirst)
            n += int(entry.second.size());
        return n;
    }
    // Sorted by the first identifier only. The seconds of one first keep their link order, and the
    // stored bytes are expected to do the same.
    std::vector<std::pair<QString, QString>> Pairs() const
    {
        std::vector<std::pair<QString, QString>> pairs;
        for (const auto& [f, seconds] : byFirst)
            for (const QString& s : seconds)
                pairs.emplace_back(f, s);
        return pairs;
    }
};

// Links the pairs again in stored order, as a read does. The pairs stay the same but partner lists
// may change order: children linked as c3, c1 under one parent come back as c1, c3.
template <class Ref>
Ref reread(const Ref& ref)
{
    Ref back;
    for (const auto& [x, y] : ref.Pairs())
        back.Link(x, y);
    return back;
}

// Identifiers that order, store or hash unusually, and a few plain ones.
QStringList universe()
{
    // The first eight entries are the ones pickFew draws from, so moving or inserting entries
    // there changes which identifiers gather many partners.
    QStringList ids = {"",           "0",          "007",         "7",          "10",   "10a", " 12", "-3",
                       "+5",         "abc",        "99999999999", "2147483647", "2147483648",
                       "-99999999999", QString::fromUtf8("\xC3\xA9t\xC3\xA9"), // narrow, non-ASCII
                       QString::fromUtf8("\xE2\x82\xAC" "5"),                  // the euro sign: 0x80 in Windows-1252
                       QString::fromUtf8("\xCE\xA9"),                          // only the wide form holds it
                       QString(300, QLatin1Char('x')),                         // longer than a short read
                       QString(300, QLatin1Char('x')) + "y",                   // and one it is a prefix of
                       QString(254, QLatin1Char('z'))};                        // the longest short length
    // The numbers come out unsorted: 0, 13, 26, 39, 12 and so on. Two of them, 0 and 10, are in
    // the list already, and removeDuplicates keeps the earlier entry, so the first eight stay in
    // place and 42 identifiers remain.
    for (int i = 0; i < 12; ++i)
        ids << QStringLiteral("S%1").arg(i) << QString::number(i * 13 % 40);
    ids.removeDuplicates();
    return ids;
}

class Model : public ::testing::Test {
protected:
    const QStringList ids = universe();
    // The seed is fixed and each test gets a new fixture, so a test draws the same numbers on
    // every run and a failing step can be repeated. One more draw anywhere shifts all the steps
    // after it.
    std::mt19937 random{20261210};

    // The reference points into ids, which is const and lives as long as the fixture, so tests may
    // hold it across calls that change the tables.
    const QString& pick() { return ids[int(random() % std::uint32_t(ids.size()))]; }
    // Few parents, so that parents gather children and reparenting happens.
    const QString& pickFew() { return ids[int(random() % 8u)]; }
    // Gives 0 to 99, so the thresholds in the tests read as percentages.
    std::uint32_t roll() { return random() % 100u; }

    template <class Table, class Ref>
    void expectSameStored(const Table& table, const Ref& ref)
    {
        // Compared as hex so that a mismatch can be read in the test output. The stream shows the
        // order of pairs but not the order of partner lists on the other side, which the tests ask
        // for separately.
        EXPECT_EQ(bytesOf([&](vek::Archive& a) { table.Write(a); }).toHex(), pairsStream(ref.Pairs()).toHex());
    }

    // Write, read back into the table itself, and check that the copy made before still answers.
    template <class Table, class Ref>
    void rereadBoth(Table& table, Ref& ref)
    {
        // The copy is made before the read replaces the table's content. Rereading leaves the
        // model's Pairs() unchanged, so the copy must still write the same bytes, and would not if
        // the read had reached into its data.
        const Table copy = table;
        const QByteArray bytes = bytesOf([&](vek::Archive& a) { table.Write(a); });
        read(bytes, [&](vek::Archive& a) { table.Read(a); });
        ref = reread(ref);
        expectSameStored(copy, ref);
    }
};

TEST_F(Model, OneManyMatchesAnOrderedMapModel)
{
    CObjectLinksOneMany table;
    RefOneMany ref;
    // Of a hundred rolls about 60 link, 20 unlink a child, 8 unlink a parent, 4 write and read
    // back, and 8 do nothing.
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE(step);
        const std::uint64_t before = table.GetGeneration();
        const std::uint32_t r = roll();
        if (r < 60) {
            const QString& c = pick();
            // Three link rolls in four take the parent from the eight frequent identifiers, the
            // rest from the whole set.
            const QString& p = r < 45 ? pickFew() : pick();
            table.Link(c, p);
            ref.Link(c, p);
        } else if (r < 80) {
            const QString& c = pick();
            table.UnlinkChild(c);
            ref.UnlinkChild(c);
        } else if (r < 88) {
            const QString& p = pickFew();
            table.UnlinkParent(p);
            ref.UnlinkParent(p);
        } else if (r < 92) {
            rereadBoth(table, ref);
        } else {
            // Nothing was edited, so the step must skip the checks below: the generation would
            // equal the one taken before.
            continue;
        }
        // The generation must move on every edit and read, even one that alters no pair, such as
        // unlinking a child that has no parent.
        ASSERT_NE(table.GetGeneration(), before);
        ASSERT_EQ(table.GetCount(), int(ref.parents.size()));
        ASSERT_EQ(table.IsEmpty(), ref.parents.empty());
        // Counts are compared after each edit, but the questions about every identifier are asked
        // only at steps divisible by 25.
        if (step % 25 != 0)
            continue;
        // Taken before the queries and compared after the last one, since asking a table must not
        // count as a change.
        const std::uint64_t looked = table.GetGeneration();
        for (const QString& id : ids) {
            const auto parent = ref.parents.find(id);
            // A null QString equals an empty one, and the empty text is an identifier here too.
            // This line therefore cannot tell no parent from the parent "", which is what the
            // HasParent check below is for.
            ASSERT_EQ(table.GetParent(id), parent == ref.parents.end() ? QString() : parent->second);
            // The view is the table's own text: one parent, one place.
            const QStringView view = table.GetParentView(id);
            ASSERT_EQ(view.toString(), table.GetParent(id));
            // Compares addresses, not texts: siblings must get views of the same stored
            // characters. The at() and front() calls find something because the model keeps no
            // parent without children.
            if (parent != ref.parents.end()) {
                ASSERT_EQ(view.data(), table.GetParentView(ref.children.at(parent->second).front()).data());
            }
            ASSERT_EQ(table.HasParent(id), parent != ref.parents.end());
            const auto children = ref.children.find(id);
            // Children must come in link order. The stored bytes cannot show this, as they are
            // sorted by child.
            ASSERT_EQ(list(table.GetChildren(id)),
                      children == ref.children.end() ? QStringList() : list(children->second));
            const QStringList childList = list(table.GetChildren(id));
            // The optional separates a parent without children from one whose first child is the
            // empty identifier.
            ASSERT_EQ(table.GetFirstChild(id), childList.isEmpty() ? std::optional<QString>() : childList.front());
            ASSERT_EQ(list(table.GetAncestors(id)), list(ref.Ancestors(id)));
        }
        QStringList parents;
        // The map gives the parents in ObjectIDLess order, so GetParents must return them sorted
        // that way and not by when they were first linked.
        for (const auto& entry : ref.children)
            parents << entry.first;
        ASSERT_EQ(list(table.GetParents()), parents);
        // The visit gives the same parents in the same order, each with its children; a parent
        // it is told to pass over gets none visited.
        QStringList visitedParents;
        QStringList visitedChildren;
        QStringList expectedChildren;
        // The first callback answers whether the children of that parent are wanted. Here the
        // third, sixth, ninth and so on are refused, and their children must be missing from the
        // flat list that the second callback fills.
        table.VisitParents(
            [&](QStringView parent) {
                visitedParents << parent.toString();
                const bool wanted = visitedParents.size() % 3 != 0;
                if (wanted)
                    expectedChildren << list(table.GetChildren(parent.toString()));
                return wanted;
            },
            [&](QStringView child) { visitedChildren << child.toString(); });
        ASSERT_EQ(visitedParents, parents);
        ASSERT_EQ(visitedChildren, expectedChildren);
        // A sample: at most as many parents as asked, each with a child, once, with its first.
        for (const std::size_t most : {std::size_t(0), std::size_t(2), std::size_t(1000)}) {
            QStringList sampled;
            table.VisitFirstChildren(most, [&](QStringView parent, QStringView child) {
                sampled << parent.toString();
                EXPECT_EQ(table.GetFirstChild(parent.toString()), child.toString());
                return true;
            });
            ASSERT_EQ(qsizetype(sampled.size()), std::min<qsizetype>(qsizetype(most), parents.size()));
            // A visit that says to stop ends the walk there.
            QStringList first;
            table.VisitFirstChildren(most, [&](QStringView parent, QStringView) {
                first << parent.toString();
                return false;
            });
            // Compared before sampled is sorted, because both walks must begin with the same
            // parent. With most at 0, both lists are empty.
            ASSERT_EQ(first, sampled.mid(0, std::min<qsizetype>(1, sampled.size())));
            sampled.sort();
            sampled.removeDuplicates();
            // The size was right before removeDuplicates, so if it is still right afterwards, no
            // parent was visited twice.
            ASSERT_EQ(qsizetype(sampled.size()), std::min<qsizetype>(qsizetype(most), parents.size()));
            for (const QString& parent : sampled)
                ASSERT_TRUE(parents.contains(parent)) << parent.toStdString();
        }
        expectSameStored(table, ref);
        ASSERT_EQ(table.GetGeneration(), looked) << "looking changed the generation";
    }
}

TEST_F(Model, ManyManyMatchesAnOrderedMapModel)
{
    CObjectLinksManyMany table;
    RefManyMany ref;
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE(step);
        const std::uint64_t before = table.GetGeneration();
        const std::uint32_t r = roll();
        // Of a hundred rolls about 60 link, 30 unlink, 4 write and read back, and 6 do nothing.
        if (r < 60) {
            // Some firsts and seconds gather many partners, others few.
            const QString& f = r < 30 ? pickFew() : pick();
            // Rolls 0 to 14 join a frequent first to any second, 15 to 29 frequent to frequent, 30
            // to 44 any first to a frequent second, and 45 to 59 any to any. Lists thus grow long
            // on either side, and repeated pairs turn up.
            const QString& s = r < 15 || r >= 45 ? pick() : pickFew();
            table.Link(f, s);
            ref.Link(f, s);
        } else if (r < 90) {
            // Half of the unlink rolls take a frequent first, which is more likely to have a
            // partner to remove. The others often name a pair that is not linked, which must
            // change nothing but the generation.
            const QString& f = r < 75 ? pickFew() : pick();
            const QString& s = pick();
            table.Unlink(f, s);
            ref.Unlink(f, s);
        } else if (r < 94) {
            rereadBoth(table, ref);
        } else {
            continue;
        }
        ASSERT_NE(table.GetGeneration(), before);
        ASSERT_EQ(table.GetCount(), ref.Count());
        ASSERT_EQ(table.IsEmpty(), ref.Count() == 0);
        if (step % 25 != 0)
            continue;
        for (const QString& id : ids) {
            const auto seconds = ref.byFirst.find(id);
            // Both directions are compared in order, because after edits the list of a second's
            // firsts follows link order and not the sorted order of the stream.
            ASSERT_EQ(list(table.GetLinkedTo(id)), seconds == ref.byFirst.end() ? QStringList() : list(seconds->second));
            const auto firsts = ref.bySecond.find(id);
            ASSERT_EQ(list(table.GetLinked(id)), firsts == ref.bySecond.end() ? QStringList() : list(firsts->second));
            // Asking about all pairs of 42 identifiers takes 1764 calls, so this part runs only at
            // steps divisible by 100.
            if (step % 100 != 0)
                continue;
            for (const QString& other : ids) {
                ASSERT_EQ(table.HasLink(id, other), ref.Has(id, other));
            }
        }
        expectSameStored(table, ref);
    }
}

TEST_F(Model, OneOneMatchesAnOrderedMapModel)
{
    CObjectLinksOneOne table;
    RefOneOne ref;
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE(step);
        const std::uint64_t before = table.GetGeneration();
        const std::uint32_t r = roll();
        if (r < 60) {
            // Keys and values come from the same set, so one identifier is often a key in one pair
            // and a value in another. The table must keep the two roles apart.
            const QString& k = pick();
            const QString& v = pick();
            table.Link(k, v);
            ref.Link(k, v);
        } else if (r < 90) {
            const QString& k = pick();
            table.Unlink(k);
            ref.Unlink(k);
        } else if (r < 94) {
            rereadBoth(table, ref);
        } else {
            continue;
        }
        ASSERT_NE(table.GetGeneration(), before);
        ASSERT_EQ(table.GetCount(), int(ref.forward.size()));
        if (step % 25 != 0)
            continue;
        for (const QString& id : ids) {
            const auto value = ref.forward.find(id);
            // Both directions are asked for each identifier, so an entry left behind on one side
            // after a value changes its key shows up here.
            ASSERT_EQ(table.GetLinked(id), value == ref.forward.end() ? QString() : value->second);
            const auto key = ref.reverse.find(id);
            ASSERT_EQ(table.GetKey(id), key == ref.reverse.end() ? QString() : key->second);
        }
        expectSameStored(table, ref);
    }
}

// Streams that no writer makes: pairs out of order, repeats, the same identifier stored narrow
// and wide. Reading them must leave what linking the pairs one by one leaves.
TEST_F(Model, DamagedStreamsReadAsTheirPairsLinked)
{
    const QString eNarrow = QString::fromUtf8("\xC3\xA9");
    // "é" stored wide: the same identifier as its narrow form.
    const QByteArray wideE = hex("0001" "fffeff" "01" "e900");
    const QByteArray narrowP = bytesOf([](vek::Archive& a) { WriteObjectID(a, "p"); });
    const QByteArray narrowQ = bytesOf([](vek::Archive& a) { WriteObjectID(a, "q"); });
    const QByteArray narrowE = bytesOf([&](vek::Archive& a) { WriteObjectID(a, eNarrow); });
    // Two pairs are announced, but both name the same child, so the second moves it from p to q
    // and a single pair is left.
    const QByteArray stream = hex("0001" "02000000") + narrowE + narrowP + wideE + narrowQ;
    CObjectLinksOneMany tree;
    read(stream, [&](vek::Archive& a) { tree.Read(a); });
    EXPECT_EQ(tree.GetCount(), 1);
    EXPECT_EQ(tree.GetParent(eNarrow), "q");
    EXPECT_TRUE(tree.GetChildren("p").empty());

    // Each round links 1 to 60 random pairs. Odd rounds take the second identifier from the eight
    // frequent ones, so that values and parents repeat often.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<QString, QString>> pairs;
        const int n = 1 + int(random() % 60u);
        for (int i = 0; i < n; ++i)
            pairs.emplace_back(pick(), round % 2 ? pickFew() : pick());
        const QByteArray bytes = pairsStream(pairs);
        RefOneMany oneMany;
        RefManyMany manyMany;
        RefOneOne oneOne;
        for (const auto& [x, y] : pairs) {
            oneMany.Link(x, y);
            manyMany.Link(x, y);
            oneOne.Link(x, y);
        }
        CObjectLinksOneMany a;
        CObjectLinksManyMany b;
        CObjectLinksOneOne c;
        // The three kinds share one stream form, so the same bytes can be read into each. What
        // differs is which earlier pairs a later one replaces.
        read(bytes, [&](vek::Archive& archive) { a.Read(archive); });
        read(bytes, [&](vek::Archive& archive) { b.Read(archive); });
        read(bytes, [&](vek::Archive& archive) { c.Read(archive); });
        expectSameStored(a, oneMany);
        expectSameStored(b, manyMany);
        expectSameStored(c, oneOne);
        // The stored bytes do not show the order of children or of a second's firsts, so those
        // lists are compared one by one.
        for (const QString& id : ids) {
            const auto children = oneMany.children.find(id);
            ASSERT_EQ(list(a.GetChildren(id)), children == oneMany.children.end() ? QStringList() : list(children->second));
            const auto firsts = manyMany.bySecond.find(id);
            ASSERT_EQ(list(b.GetLinked(id)), firsts == manyMany.bySecond.end() ? QStringList() : list(firsts->second));
        }
    }
}

TEST(ObjectLinksRead, FailedReadKeepsThePairsReadBefore)
{
    CObjectLinksOneMany links;
    links.Link("old", "p");
    // Three pairs announced; the third breaks in its parent's version word.
    const QByteArray bytes = hex("0001" "03000000" "00010161" "00010170" "00010162" "00010170" "00010163" "0002");
    // By the time the read fails, the old content is gone and two pairs are complete. The child c
    // was read but its parent was not, so c must not appear, and writing the table gives a count
    // of 2 instead of the 3 announced.
    const Failure failure = readFailure(bytes, [&](vek::Archive& a) { links.Read(a); });
    EXPECT_EQ(failure.code, vek::ArchiveBadSchema);
    EXPECT_EQ(list(links.GetChildren("p")), QStringList({"a", "b"}));
    EXPECT_EQ(links.GetCount(), 2);
    EXPECT_FALSE(links.HasParent("old"));
    EXPECT_FALSE(links.HasParent("c"));
    EXPECT_EQ(bytesOf([&](vek::Archive& a) { links.Write(a); }), hex("0001" "02000000" "00010161" "00010170" "00010162" "00010170"));
}

TEST(ObjectLinksRead, CodePageDecidesNonAsciiTexts)
{
    // The byte 0x80 is the euro sign in Windows-1252 and a control code in Latin-1; identifiers
    // read as ReadObjectID reads them under either.
    const QByteArray bytes = hex("0001" "01000000" "0001028035" "00010170");
    for (auto codePage : {vek::NarrowCodePage::Windows1252, vek::NarrowCodePage::Latin1}) {
        vek::setNarrowCodePage(codePage);
        QString expected;
        // Skips the version word and the count, 6 bytes, and takes the first identifier: 2 bytes
        // of version, 1 of length and 2 of text.
        read(bytes.mid(6, 5), [&](vek::Archive& a) { expected = ReadObjectID(a).text(); });
        CObjectLinksOneMany links;
        read(bytes, [&](vek::Archive& a) { links.Read(a); });
        EXPECT_EQ(list(links.GetChildren("p")), QStringList({expected}));
        EXPECT_EQ(links.GetParent(expected), "p");
        EXPECT_EQ(bytesOf([&](vek::Archive& a) { links.Write(a); }), bytes);
    }
    // The loop ends with Latin-1 set, and the setting outlasts this test, so it is put back for
    // the tests that follow.
    vek::setNarrowCodePage(vek::NarrowCodePage::Windows1252);
}

TEST(ObjectLinksRead, CopiesAreIndependent)
{
    CObjectLinksManyMany links;
    links.Link("a", "b");
    CObjectLinksManyMany copy(links);
    // Each object is changed after the copy: the copy gains c-b and the original loses a-b.
    // Neither may see the other's edit, and clearing the source after an assignment must not empty
    // the target.
    copy.Link("c", "b");
    links.Unlink("a", "b");
    EXPECT_EQ(list(copy.GetLinked("b")), QStringList({"a", "c"}));
    EXPECT_TRUE(links.IsEmpty());
    links = copy;
    copy.Clear();
    EXPECT_EQ(links.GetCount(), 2);
    EXPECT_EQ(list(links.GetLinkedTo("c")), QStringList({"b"}));
}

// An archive that cannot tell what remains: the readers reserve a bounded room and grow past it.
class BlindArchive : public vek::Archive {
public:
    explicit BlindArchive(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override
    {
        // Near the end it hands over fewer bytes than asked, and then 0, so the position never
        // passes the end of the data.
        const auto n = std::uint32_t(std::min<qsizetype>(count, m_bytes.size() - m_position));
        std::memcpy(buffer, m_bytes.constData() + m_position, n);
        m_position += n;
        return n;
    }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }

private:
    QByteArray m_bytes;
    qsizetype m_position = 0;
};

TEST(ObjectLinksRead, TablesLargerThanTheirReservation)
{
    CObjectLinksOneMany oneMany;
    CObjectLinksManyMany manyMany;
    CObjectLinksOneOne oneOne;
    for (int i = 0; i < 6000; ++i) {
        const QString id = QStringLiteral("S%1").arg(i);
        // Makes 6000 children under 70 parents. The many-to-many table gets each pair in both
        // directions, 12000 in all, so both its sides hold small and large lists.
        oneMany.Link(id, QString::number(i % 70));
        manyMany.Link(id, QString::number(i % 70));
        manyMany.Link(QString::number(i % 70), id);
        oneOne.Link(id, QStringLiteral("I%1").arg(i));
    }
    // The second argument is taken by value, so each call reads into its own empty table of the
    // kind being checked.
    auto check = [](const auto& table, auto back) {
        const QByteArray bytes = bytesOf([&](vek::Archive& a) { table.Write(a); });
        BlindArchive blind(bytes);
        back.Read(blind);
        EXPECT_EQ(bytesOf([&](vek::Archive& a) { back.Write(a); }), bytes);
        // The count must rise by exactly one. In the one-to-one table S1 is so far only a key,
        // never a value, so this link pushes no other pair out.
        back.Link("new", "S1"); // and keeps growing after the read
        EXPECT_EQ(back.GetCount(), table.GetCount() + 1);
    };
    check(oneMany, CObjectLinksOneMany());
    check(manyMany, CObjectLinksManyMany());
    check(oneOne, CObjectLinksOneOne());
}

TEST(ObjectLinksRead, LongCycleStopsTheWalk)
{
    // A cycle longer than a short walk looks through: 100 folders each under the next, the
    // last under the first, and one more under the cycle.
    CObjectLinksOneMany tree;
    for (int i = 0; i < 100; ++i)
        tree.Link(QString::number(i), QString::number((i + 1) % 100));
    tree.Link("leaf", "50");
    // The chain runs 50, 51 up to 99, then 0 up to 49, and stops when 50 comes round again: 100
    // folders. Starting inside the cycle at 0 gives 99, because the start itself is not listed.
    const QStringList chain = list(tree.GetAncestors("leaf"));
    ASSERT_EQ(chain.size(), 100);
    EXPECT_EQ(chain.first(), "50");
    EXPECT_EQ(chain.last(), "49");
    EXPECT_EQ(tree.GetAncestors("0").size(), 99u);
}

} // namespace
