/*
 * Keeps three kinds of relation between identifiers as links between pool indexes. Calls that add
 * links turn texts into indexes through intern, which also gives a new identifier its node;
 * lookups and unlinking go through Find, which leaves the pool as it is. The index then serves as
 * the position in m_nodes, where both directions of a link are updated together, and lists in link
 * order are threaded through the arrays by index. Reading empties the table, sizes the arena and
 * then links pair by pair, while writing walks the identifiers listed on their first link and
 * skips those without a link. The listed flags and m_count must stay in step with the links,
 * because a stream begins with the count of the pairs that follow.
 */
#include "joblists/ObjectLinks.h"

#include "foundation/Archive.h"

#include <algorithm>
#include <unordered_set>

namespace {

using Index = IdentifierPool::Index;
constexpr Index kNone = IdentifierPool::kNone;

// The links' lists in link order run through the elements of an array: previous and next are
// the members that thread one list through them, head and tail its ends.
template <class Element>
struct Thread {
    Index Element::*previous;
    Index Element::*next;
};

// Appends at to the list and leaves counting to the caller. The element must not be in this list
// already, since its old neighbours are not consulted. With 3 and 5 in the list, adding 7 sets 7's
// previous to 5, 5's next to 7 and tail to 7; in an empty list 7 becomes both head and tail.
template <class Element, class Elements>
void threadAtEnd(Elements& elements, Index at, Thread<Element> thread, Index& head, Index& tail)
{
    Element& element = elements[at];
    element.*thread.previous = tail;
    element.*thread.next = kNone;
    if (tail != kNone)
        elements[tail].*thread.next = at;
    else
        head = at;
    tail = at;
}

// Takes at out of the list that head and tail belong to. It must really be in that list: an
// element with neither neighbour counts as the sole one, so a stray call would set head and tail
// to kNone and lose the rest.
template <class Element, class Elements>
void unthread(Elements& elements, Index at, Thread<Element> thread, Index& head, Index& tail)
{
    Element& element = elements[at];
    const Index previous = element.*thread.previous;
    const Index next = element.*thread.next;
    if (previous != kNone)
        elements[previous].*thread.next = next;
    else
        head = next;
    if (next != kNone)
        elements[next].*thread.previous = previous;
    else
        tail = previous;
    element.*thread.previous = kNone;
    element.*thread.next = kNone;
}

// The text that the node of text links to through member, or an empty text.
template <class Node, class Nodes>
QString linkedText(const IdentifierPool& ids, const Nodes& nodes, const QString& text, Index Node::*member)
{
    // Find rather than Intern, so that asking for an unknown text adds nothing to the pool. The
    // kNone test comes first because kNone is no position in nodes.
    const Index at = ids.Find(text);
    if (at == kNone || nodes[at].*member == kNone)
        return QString();
    return ids.Text(nodes[at].*member);
}

// The texts of the partners in the list that next threads from head, in link order.
template <class Element, class Elements>
CObjectIDList partnerTexts(const IdentifierPool& ids, const Elements& elements, Index head, std::uint32_t count,
                           Index Element::*next, Index Element::*partner)
{
    // The count serves for this shortcut and the reservation; the walk itself ends at kNone.
    if (count == 0)
        return CObjectIDList();
    std::vector<QString> texts;
    texts.reserve(count);
    for (Index e = head; e != kNone; e = elements[e].*next)
        texts.push_back(ids.Text(elements[e].*partner));
    return CObjectIDList(std::move(texts));
}

constexpr std::uint32_t kPairBytes = 2 * kStoredIdBytes;

// Room to make for count stored pairs: all of it when the archive has checked the count against
// its data (ReadCount), else the bounded reservation; and never more than a large job needs, so
// that a stream of empty identifiers cannot claim many times its own size up front.
std::size_t roomFor(vek::Archive& archive, std::uint32_t count)
{
    if (count == 0)
        return 0;
    // The cap of 524288 pairs bounds the reservation and not the reading: a larger count is still
    // read in full, with the arrays growing on the way.
    constexpr std::size_t kLargest = std::size_t(1) << 19;
    const std::size_t pairs = std::min<std::size_t>(archive.Remaining() >= 0 ? count : ReserveFor(count), kLargest);
    // An eighth more plus 16 leaves spare places for links added after the reading: 800 pairs make
    // room for 800 + 100 + 16 = 916.
    return pairs + pairs / 8 + 16;
}

// The arena block for ids identifiers and their arrays: the pool, per-identifier nodes of
// nodeBytes, and further arrays of perPair bytes for each of pairs.
std::size_t blockFor(std::size_t ids, std::size_t nodeBytes, std::size_t pairs, std::size_t perPair)
{
    if (ids == 0)
        return 0;
    return IdentifierPool::ReserveBytes(ids) + ids * nodeBytes + pairs * perPair + 256;
}

} // namespace

// The sorted path mixes keep and visit entry by entry, while the other path asks keep about the
// whole list before the first visit. So visit must not change what keep looks at, nor append to
// this order, or the two paths would differ and the walk over m_list could break.
template <class Keep, class Visit>
void IdentifierOrder::ForEach(const IdentifierPool& ids, Keep keep, Visit visit) const
{
    if (m_sorted) {
        for (Index index : m_list)
            if (keep(index))
                visit(index);
        return;
    }
    std::vector<Index> live;
    live.reserve(m_list.size());
    for (Index index : m_list)
        if (keep(index))
            live.push_back(index);
    // Sorting comes after the filtering, so entries whose link has gone cost no comparisons.
    ids.Sort(live);
    for (Index index : live)
        visit(index);
}

// ---- one-to-one ----

CObjectLinksOneOne::Index CObjectLinksOneOne::intern(Index index)
{
    // Relies on the pool numbering new identifiers consecutively: an index equal to the node count
    // is a new one and gets its node here. New indexes must therefore pass through in the order
    // the pool gives them out, or a node would be missing and later accesses would run past the
    // array.
    if (index == m_nodes.size())
        m_nodes.emplace_back();
    return index;
}

CObjectLinksOneOne::Index CObjectLinksOneOne::intern(const QString& text) { return intern(m_ids.Intern(text)); }

// Makes key and value partners of each other alone. With A linked to 1 and B to 2, linking A to 2
// clears the reverse of 1, then the forward of B, and the count goes from 2 to 1. One identifier
// can be a key and a value at once, since the two roles use separate fields of its node.
void CObjectLinksOneOne::link(Index key, Index value)
{
    // The plain pointer holds for the whole method because both nodes exist already and nothing
    // here adds one.
    Node* nodes = m_nodes.data();
    const Index oldValue = nodes[key].forward;
    if (oldValue == value)
        return;
    // A key that had a value keeps its place in the count, as one link replaces another; a key
    // without one adds a link.
    if (oldValue != kNone)
        nodes[oldValue].reverse = kNone;
    else
        ++m_count;
    const Index oldKey = nodes[value].reverse;
    if (oldKey != kNone) {
        nodes[oldKey].forward = kNone;
        --m_count;
    }
    nodes[key].forward = value;
    nodes[value].reverse = key;
    // The flag outlasts unlinking, so a key linked again is not listed twice. A second listing
    // would make Write put out the pair twice and exceed the count it wrote.
    if (!nodes[key].listed) {
        nodes[key].listed = true;
        m_keys.Append(m_ids, key);
    }
}

QString CObjectLinksOneOne::GetLinked(const QString& key) const
{
    return linkedText(m_ids, m_nodes, key, &Node::forward);
}

QString CObjectLinksOneOne::GetKey(const QString& value) const
{
    return linkedText(m_ids, m_nodes, value, &Node::reverse);
}

void CObjectLinksOneOne::Link(const QString& key, const QString& value)
{
    m_generation.Bump();
    // The key is interned in a statement of its own because C++ leaves the order of evaluating
    // arguments open; this way the key gets the lower index when both are new.
    const Index k = intern(key);
    link(k, intern(value));
}

void CObjectLinksOneOne::Unlink(const QString& key)
{
    // The generation moves even when there is nothing to unlink, so a new value does not prove
    // that the content differs.
    m_generation.Bump();
    const Index k = m_ids.Find(key);
    if (k == kNone || m_nodes[k].forward == kNone)
        return;
    // The value's side is cleared first, because it is reached through forward, which the next
    // step resets.
    m_nodes[m_nodes[k].forward].reverse = kNone;
    m_nodes[k].forward = kNone;
    --m_count;
}

void CObjectLinksOneOne::Clear()
{
    m_generation.Bump();
    m_ids.Clear();
    // A fresh vector gives up its storage, where clear() would keep the capacity. The nodes must
    // hold no arena memory by the time the arena is renewed below.
    m_nodes = std::pmr::vector<Node>(&m_arena);
    m_keys.Clear();
    m_arena.Renew(0);
    m_count = 0;
}

vek::Archive& CObjectLinksOneOne::Read(vek::Archive& archive)
{
    // The schema is read before Clear, so if that throws, the old content is still there. From
    // Clear on the old content is gone, whatever happens to the rest of the stream.
    ReadSchema(archive, "ObjectLinksOneOne.cpp", 111);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    // Keys and values are mostly distinct identifiers.
    const std::size_t room = roomFor(archive, count);
    // The arena is sized before the reservations that draw on it. For 800 pairs, room is 916,
    // which gives 1832 identifiers and nodes and 916 listed keys.
    m_arena.Renew(blockFor(2 * room, sizeof(Node), room, sizeof(Index)));
    m_ids.Reserve(2 * room);
    m_nodes.reserve(2 * room);
    m_keys.Reserve(room);
    // Pairs go in as Link puts them: a damaged stream that repeats a key or a value cannot
    // leave the two directions out of step.
    IdentifierPool::PairReader reader(m_ids, archive);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Index key = intern(reader.Read(0));
        const Index value = intern(reader.Read(1));
        link(key, value);
    }
    // Clear has moved the generation already, but link does not, so the pairs added since need a
    // new value.
    m_generation.Bump();
    return archive;
}

vek::Archive& CObjectLinksOneOne::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    // Must equal the number of pairs written below: m_count counts the keys with a value, and each
    // such key is listed once.
    archive.WriteDword(m_count);
    m_keys.ForEach(
        m_ids, [&](Index key) { return m_nodes[key].forward != kNone; },
        [&](Index key) { m_ids.WritePair(archive, key, m_nodes[key].forward); });
    return archive;
}

std::size_t CObjectLinksOneOne::MemoryBytes() const
{
    // Capacities are counted rather than sizes, so reserved places and identifiers without links
    // are included.
    return m_ids.MemoryBytes() + m_nodes.capacity() * sizeof(Node) + m_keys.MemoryBytes();
}

// ---- one-to-many ----

CObjectLinksOneMany::Index CObjectLinksOneMany::intern(Index index)
{
    if (index == m_nodes.size())
        m_nodes.emplace_back();
    return index;
}

CObjectLinksOneMany::Index CObjectLinksOneMany::intern(const QString& text) { return intern(m_ids.Intern(text)); }

// Requires a child that has a parent, since the parent's index is used unchecked. m_count is left
// alone: link moves the child and keeps the count, while UnlinkChild lowers it itself.
void CObjectLinksOneMany::detach(Index child)
{
    constexpr Thread<Node> kSiblings{&Node::previous, &Node::next};
    Node& p = m_nodes[m_nodes[child].parent];
    unthread(m_nodes, child, kSiblings, p.firstChild, p.lastChild);
    --p.childCount;
    m_nodes[child].parent = kNone;
}

// Linking a child to the parent it has already keeps its place among the siblings; a move puts it
// last. With children a, b, c, moving a elsewhere and back gives b, c, a.
void CObjectLinksOneMany::link(Index child, Index parent)
{
    if (m_nodes[child].parent == parent)
        return;
    if (m_nodes[child].parent != kNone)
        detach(child);
    else
        ++m_count;
    // Both references may name the same node, since a child can be made its own parent;
    // GetAncestors stops at such a loop.
    Node& c = m_nodes[child];
    Node& p = m_nodes[parent];
    c.parent = parent;
    constexpr Thread<Node> kSiblings{&Node::previous, &Node::next};
    threadAtEnd(m_nodes, child, kSiblings, p.firstChild, p.lastChild);
    ++p.childCount;
    if (!c.listedChild) {
        c.listedChild = true;
        m_children.Append(m_ids, child);
    }
    // A parent is listed at its first child and stays listed when it has none left, so readers of
    // m_parents check childCount.
    if (!p.listedParent) {
        p.listedParent = true;
        m_parents.Append(m_ids, parent);
    }
}

void CObjectLinksOneMany::Link(const QString& child, const QString& parent)
{
    m_generation.Bump();
    const Index c = intern(child);
    link(c, intern(parent));
}

void CObjectLinksOneMany::UnlinkChild(const QString& child)
{
    m_generation.Bump();
    const Index c = m_ids.Find(child);
    if (c == kNone || m_nodes[c].parent == kNone)
        return;
    detach(c);
    --m_count;
}

// Releases the children in one pass instead of unthreading them singly, as the whole list goes.
// The parent keeps its own parent, if it has one.
void CObjectLinksOneMany::UnlinkParent(const QString& parent)
{
    m_generation.Bump();
    const Index p = m_ids.Find(parent);
    if (p == kNone)
        return;
    for (Index c = m_nodes[p].firstChild; c != kNone;) {
        Node& node = m_nodes[c];
        // The step to the next sibling comes before the node's links are reset; the other way
        // round the loop would end after the first child.
        c = node.next;
        node.parent = kNone;
        node.next = kNone;
        node.previous = kNone;
        --m_count;
    }
    m_nodes[p].firstChild = kNone;
    m_nodes[p].lastChild = kNone;
    m_nodes[p].childCount = 0;
}

QString CObjectLinksOneMany::GetParent(const QString& child) const
{
    return linkedText(m_ids, m_nodes, child, &Node::parent);
}

QStringView CObjectLinksOneMany::GetParentView(const QString& child) const
{
    const Index c = m_ids.Find(child);
    return c == kNone || m_nodes[c].parent == kNone ? QStringView() : view(m_nodes[c].parent);
}

// Answers from the link and not from the text, so a parent whose text is empty still counts, where
// GetParent gives an empty text either way.
bool CObjectLinksOneMany::HasParent(const QString& child) const
{
    const Index c = m_ids.Find(child);
    return c != kNone && m_nodes[c].parent != kNone;
}

CObjectIDList CObjectLinksOneMany::GetChildren(const QString& parent) const
{
    const Index p = m_ids.Find(parent);
    if (p == kNone || m_nodes[p].childCount == 0)
        return CObjectIDList();
    std::vector<QString> children;
    children.reserve(m_nodes[p].childCount);
    for (Index c = m_nodes[p].firstChild; c != kNone; c = m_nodes[c].next)
        children.push_back(m_ids.Text(c));
    return CObjectIDList(std::move(children));
}

std::optional<QString> CObjectLinksOneMany::GetFirstChild(const QString& parent) const
{
    const Index p = m_ids.Find(parent);
    if (p == kNone || m_nodes[p].childCount == 0)
        return std::nullopt;
    return m_ids.Text(m_nodes[p].firstChild);
}

// The indexes are gathered into a vector of their own, so the callers' loops do not run over
// m_parents itself.
std::vector<CObjectLinksOneMany::Index> CObjectLinksOneMany::parentsInOrder() const
{
    std::vector<Index> parents;
    m_parents.ForEach(
        m_ids, [&](Index p) { return m_nodes[p].childCount != 0; }, [&](Index p) { parents.push_back(p); });
    return parents;
}

CObjectIDList CObjectLinksOneMany::GetParents() const
{
    std::vector<QString> parents;
    for (const Index p : parentsInOrder())
        parents.push_back(m_ids.Text(p));
    return parents.empty() ? CObjectIDList() : CObjectIDList(std::move(parents));
}

// Follows the parent links from child and stops at the first identifier met before. With a under
// b, b under c and c under b, the ancestors of a are b and c: the second b ends the walk.
CObjectIDList CObjectLinksOneMany::GetAncestors(const QString& child) const
{
    const Index start = m_ids.Find(child);
    if (start == kNone)
        return CObjectIDList();
    // Chains are short: the identifiers met are looked for among themselves, and only a long
    // chain (a damaged or unusual table) moves them into a set.
    constexpr std::size_t kScanLimit = 32;
    std::vector<Index> met{start};
    std::unordered_set<Index> metSet;
    std::vector<QString> chain;
    for (Index p = m_nodes[start].parent; p != kNone; p = m_nodes[p].parent) {
        // An empty metSet means that met is still being scanned. The set is filled in one go once
        // met holds 33 identifiers, the start and 32 ancestors; from then on met no longer grows
        // and the insertion itself tells whether p is new.
        if (metSet.empty()) {
            if (std::find(met.begin(), met.end(), p) != met.end())
                break;
            met.push_back(p);
            if (met.size() > kScanLimit)
                metSet.insert(met.begin(), met.end());
        } else if (!metSet.insert(p).second) {
            break;
        }
        chain.push_back(m_ids.Text(p));
    }
    return chain.empty() ? CObjectIDList() : CObjectIDList(std::move(chain));
}

void CObjectLinksOneMany::Clear()
{
    m_generation.Bump();
    m_ids.Clear();
    m_nodes = std::pmr::vector<Node>(&m_arena);
    m_children.Clear();
    m_parents.Clear();
    m_arena.Renew(0);
    m_count = 0;
}

vek::Archive& CObjectLinksOneMany::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectLinksOneMany.cpp", 150);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    // Children are distinct, parents few.
    const std::size_t room = roomFor(archive, count);
    // Sized for distinct children, with the extra places left for parents that are not children
    // themselves: 800 pairs leave 116 of 916. More parents than that make the arrays grow.
    m_arena.Renew(blockFor(room, sizeof(Node), room, sizeof(Index)));
    m_ids.Reserve(room);
    m_nodes.reserve(room);
    m_children.Reserve(room);
    // Pairs go in as Link puts them: a damaged stream that names a child twice leaves it under
    // its later parent only, instead of listing it among the children of both.
    IdentifierPool::PairReader reader(m_ids, archive);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Index child = intern(reader.Read(0));
        const Index parent = intern(reader.Read(1));
        // A repeated child moves or stays without raising m_count, so the table may end with fewer
        // links than the stream's count.
        link(child, parent);
    }
    m_generation.Bump();
    return archive;
}

vek::Archive& CObjectLinksOneMany::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(m_count);
    // Pairs go out in the order of the child identifiers, and the order among siblings is not
    // stored. Children linked as b, a come back from Write and Read as a, b.
    m_children.ForEach(
        m_ids, [&](Index child) { return m_nodes[child].parent != kNone; },
        [&](Index child) { m_ids.WritePair(archive, child, m_nodes[child].parent); });
    return archive;
}

std::size_t CObjectLinksOneMany::MemoryBytes() const
{
    return m_ids.MemoryBytes() + m_nodes.capacity() * sizeof(Node) + m_children.MemoryBytes()
           + m_parents.MemoryBytes();
}

// ---- many-to-many ----

CObjectLinksManyMany::Index CObjectLinksManyMany::intern(Index index)
{
    if (index == m_nodes.size())
        m_nodes.emplace_back();
    return index;
}

CObjectLinksManyMany::Index CObjectLinksManyMany::intern(const QString& text) { return intern(m_ids.Intern(text)); }

// Both indexes must have nodes. An entry sits in both lists, so searching the shorter one is
// enough: with 5000 seconds on one side and 2 firsts on the other, at most 2 entries are looked
// at.
CObjectLinksManyMany::Index CObjectLinksManyMany::find(Index first, Index second) const
{
    const Partners& seconds = m_nodes[first].seconds;
    const Partners& firsts = m_nodes[second].firsts;
    if (seconds.count <= firsts.count) {
        for (Index e = seconds.head; e != kNone; e = m_entries[e].nextOfFirst)
            if (m_entries[e].second == second)
                return e;
    } else {
        for (Index e = firsts.head; e != kNone; e = m_entries[e].nextOfSecond)
            if (m_entries[e].first == first)
                return e;
    }
    return kNone;
}

// Does not look for an existing link; callers must have ruled one out, or the pair would be held,
// counted and written twice.
void CObjectLinksManyMany::add(Index first, Index second)
{
    Index e = m_freeEntry;
    if (e != kNone) {
        // The free chain moves on before threadAtEnd overwrites nextOfFirst, which holds the next
        // free entry until then.
        m_freeEntry = m_entries[e].nextOfFirst;
    } else {
        e = Index(m_entries.size());
        m_entries.emplace_back();
    }
    // These references stay good because m_nodes does not grow here. The entry is reached by
    // index, as m_entries may just have moved.
    Partners& seconds = m_nodes[first].seconds;
    Partners& firsts = m_nodes[second].firsts;
    constexpr Thread<Entry> kSecondsOfFirst{&Entry::previousOfFirst, &Entry::nextOfFirst};
    constexpr Thread<Entry> kFirstsOfSecond{&Entry::previousOfSecond, &Entry::nextOfSecond};
    m_entries[e].first = first;
    m_entries[e].second = second;
    threadAtEnd(m_entries, e, kSecondsOfFirst, seconds.head, seconds.tail);
    ++seconds.count;
    threadAtEnd(m_entries, e, kFirstsOfSecond, firsts.head, firsts.tail);
    ++firsts.count;
    // Listing the first is enough, since Write reaches the seconds through its entries.
    if (!m_nodes[first].listedFirst) {
        m_nodes[first].listedFirst = true;
        m_firsts.Append(m_ids, first);
    }
    ++m_count;
}

void CObjectLinksManyMany::Link(const QString& first, const QString& second)
{
    m_generation.Bump();
    const Index f = intern(first);
    const Index s = intern(second);
    if (find(f, s) == kNone)
        add(f, s);
}

void CObjectLinksManyMany::Unlink(const QString& first, const QString& second)
{
    m_generation.Bump();
    const Index f = m_ids.Find(first);
    const Index s = m_ids.Find(second);
    if (f == kNone || s == kNone)
        return;
    const Index e = find(f, s);
    if (e == kNone)
        return;
    Entry& entry = m_entries[e];
    Partners& seconds = m_nodes[f].seconds;
    Partners& firsts = m_nodes[s].firsts;
    constexpr Thread<Entry> kSecondsOfFirst{&Entry::previousOfFirst, &Entry::nextOfFirst};
    constexpr Thread<Entry> kFirstsOfSecond{&Entry::previousOfSecond, &Entry::nextOfSecond};
    // Both lists let go of the entry before it is overwritten, because unthread reads the
    // neighbours from it.
    unthread(m_entries, e, kSecondsOfFirst, seconds.head, seconds.tail);
    --seconds.count;
    unthread(m_entries, e, kFirstsOfSecond, firsts.head, firsts.tail);
    --firsts.count;
    // Puts the entry at the front of the free chain, with nextOfFirst as the link and first set to
    // kNone to mark it unused. After unlinking entries 4 and 2 in turn, the chain is 2, 4, and the
    // next add takes 2.
    entry = Entry{kNone, kNone, m_freeEntry, kNone, kNone, kNone};
    m_freeEntry = e;
    --m_count;
}

bool CObjectLinksManyMany::HasLink(const QString& first, const QString& second) const
{
    const Index f = m_ids.Find(first);
    if (f == kNone)
        return false;
    const Index s = m_ids.Find(second);
    return s != kNone && find(f, s) != kNone;
}

CObjectIDList CObjectLinksManyMany::GetLinked(const QString& second) const
{
    const Index s = m_ids.Find(second);
    if (s == kNone)
        return CObjectIDList();
    const Partners& firsts = m_nodes[s].firsts;
    // The link member must match the list: the firsts of a second are threaded by nextOfSecond,
    // and following nextOfFirst would stray into the partners of another identifier.
    return partnerTexts(m_ids, m_entries, firsts.head, firsts.count, &Entry::nextOfSecond, &Entry::first);
}

CObjectIDList CObjectLinksManyMany::GetLinkedTo(const QString& first) const
{
    const Index f = m_ids.Find(first);
    if (f == kNone)
        return CObjectIDList();
    const Partners& seconds = m_nodes[f].seconds;
    return partnerTexts(m_ids, m_entries, seconds.head, seconds.count, &Entry::nextOfFirst, &Entry::second);
}

void CObjectLinksManyMany::Clear()
{
    m_generation.Bump();
    m_ids.Clear();
    m_nodes = std::pmr::vector<Node>(&m_arena);
    m_entries = std::pmr::vector<Entry>(&m_arena);
    // The chain names positions in the entries just dropped; if it were kept, the next add would
    // index an empty array.
    m_freeEntry = kNone;
    m_firsts.Clear();
    m_arena.Renew(0);
    m_count = 0;
}

vek::Archive& CObjectLinksManyMany::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectLinksManyMany.cpp", 150);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    const std::size_t room = roomFor(archive, count);
    // A pair needs one entry and at most one place in m_firsts, hence the two sizes added
    // together.
    m_arena.Renew(blockFor(room, sizeof(Node), room, sizeof(Entry) + sizeof(Index)));
    m_ids.Reserve(room);
    m_nodes.reserve(room);
    m_entries.reserve(room);
    m_firsts.Reserve(room);
    // A damaged stream may repeat a pair; it is held once, as Link would hold it. A repeat is
    // looked for among the partners of the side that has fewer; when both sides have many (a
    // stream made to be slow), every pair read goes into a set instead.
    constexpr std::uint32_t kScanLimit = 32;
    std::unordered_set<std::uint64_t> seen;
    bool useSeen = false;
    // The first index fills the upper half, so direction matters: (1, 2) gives 0x100000002 and (2,
    // 1) gives 0x200000001.
    auto key = [](Index first, Index second) { return (std::uint64_t(first) << 32) | second; };
    IdentifierPool::PairReader reader(m_ids, archive);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Index first = intern(reader.Read(0));
        const Index second = intern(reader.Read(1));
        // While either side has 32 partners or fewer, find walks at most 32 entries. The switch
        // happens once both have 33 or more and then holds for the rest of the stream.
        if (!useSeen && m_nodes[first].seconds.count > kScanLimit && m_nodes[second].firsts.count > kScanLimit) {
            useSeen = true;
            // The pairs held so far must go into the set at the switch, or a later repeat of one
            // of them would pass as new.
            for (const Entry& entry : m_entries)
                if (entry.first != kNone)
                    seen.insert(key(entry.first, entry.second));
        }
        // With the set in use, the insertion both tests and records the pair, so no separate step
        // is needed for the pairs that are added.
        if (useSeen ? !seen.insert(key(first, second)).second : find(first, second) != kNone)
            continue;
        add(first, second);
    }
    m_generation.Bump();
    return archive;
}

vek::Archive& CObjectLinksManyMany::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(m_count);
    // Firsts go out in identifier order and the seconds of one first in link order. After a
    // reading, GetLinkedTo therefore keeps its order, while GetLinked gives the firsts in
    // identifier order.
    m_firsts.ForEach(
        m_ids, [&](Index first) { return m_nodes[first].seconds.count != 0; },
        [&](Index first) {
            for (Index e = m_nodes[first].seconds.head; e != kNone; e = m_entries[e].nextOfFirst)
                m_ids.WritePair(archive, first, m_entries[e].second);
        });
    return archive;
}

std::size_t CObjectLinksManyMany::MemoryBytes() const
{
    // Entries on the free chain still take their place in m_entries and are counted with the rest.
    return m_ids.MemoryBytes() + m_nodes.capacity() * sizeof(Node) + m_entries.capacity() * sizeof(Entry)
           + m_firsts.MemoryBytes();
}
