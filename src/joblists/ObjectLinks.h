// Object link tables: relations between identifiers kept apart from the objects (the folder
// tree, the subjects of a folder, each image's background or mask, ...), one-to-one, one-to-many
// and many-to-many. Each table holds its identifiers once, in a pool of its own, and its links
// as arrays of pool indices in both directions, so that both directions answer quickly and a
// table reads from a stream without a text object or a tree node per link. An identifier whose
// links are gone keeps its place in the pool and in the arrays until Clear, Read or assignment:
// unlinking frees nothing, relinking it costs nothing.
#pragma once

#include "_common/include/ObjectID.h"
#include "joblists/IdentifierPool.h"
#include "joblists/TableArena.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace vek {
class Archive;
}

// Identifiers in the order a table first saw them, each once, and whether that order is known
// to be the identifier order (streams come in that order, so it is checked as they append).
// Entries whose link has gone stay listed; their readers skip them.
class IdentifierOrder {
public:
    using Index = IdentifierPool::Index;

    explicit IdentifierOrder(std::pmr::memory_resource* memory) : m_list(memory) {}
    IdentifierOrder(const IdentifierOrder& other, std::pmr::memory_resource* memory)
        : m_list(other.m_list, memory), m_sorted(other.m_sorted)
    {
    }
    IdentifierOrder& operator=(const IdentifierOrder&) = default;

    void Append(const IdentifierPool& ids, Index index)
    {
        if (m_sorted && !m_list.empty() && !ids.Less(m_list.back(), index))
            m_sorted = false;
        m_list.push_back(index);
    }
    // Visits the entries that keep(index) accepts, in identifier order: in place when the order
    // is known, else through a sorted copy (the list itself stays as it is).
    template <class Keep, class Visit>
    void ForEach(const IdentifierPool& ids, Keep keep, Visit visit) const;
    // Visits every entry in the order listed while visit(index) says to go on.
    template <class Visit>
    void ForEachListed(Visit visit) const
    {
        for (Index index : m_list)
            if (!visit(index))
                return;
    }
    void Clear()
    {
        m_list = std::pmr::vector<Index>(m_list.get_allocator());
        m_sorted = true;
    }
    void Reserve(std::size_t count) { m_list.reserve(count); }
    std::size_t MemoryBytes() const { return m_list.capacity() * sizeof(Index); }

private:
    std::pmr::vector<Index> m_list;
    bool m_sorted = true;
};

class CObjectLinksOneOne {
public:
    CObjectLinksOneOne() = default;
    // Copies take a fresh generation; their arrays and pool are plain copies.
    CObjectLinksOneOne(const CObjectLinksOneOne& other)
        : m_ids(other.m_ids, &m_arena), m_nodes(other.m_nodes, &m_arena), m_keys(other.m_keys, &m_arena),
          m_count(other.m_count)
    {
    }
    CObjectLinksOneOne& operator=(const CObjectLinksOneOne&) = default;

    // The value linked to key, or an empty text.
    QString GetLinked(const QString& key) const;
    // The key linked to value, or an empty text.
    QString GetKey(const QString& value) const;
    // Links key and value, dropping the earlier links of either, so both directions stay in step.
    void Link(const QString& key, const QString& value);
    void Unlink(const QString& key);
    bool IsEmpty() const { return m_count == 0; }
    int GetCount() const { return int(m_count); }
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

    // Bytes held by the table's arrays and pool, for memory reports.
    std::size_t MemoryBytes() const;

private:
    using Index = IdentifierPool::Index;
    static constexpr Index kNone = IdentifierPool::kNone;
    struct Node {
        Index forward = kNone; // the value of this key
        Index reverse = kNone; // the key of this value
        bool listed = false;   // in m_keys
    };

    Index intern(const QString& text);
    Index intern(Index index);
    void link(Index key, Index value);

    ListGeneration m_generation;
    TableArena m_arena; // before everything that takes memory from it
    IdentifierPool m_ids{&m_arena};
    std::pmr::vector<Node> m_nodes{&m_arena}; // one per pooled identifier
    IdentifierOrder m_keys{&m_arena};
    std::uint32_t m_count = 0;
};

class CObjectLinksOneMany {
public:
    CObjectLinksOneMany() = default;
    // Copies take a fresh generation; their arrays and pool are plain copies.
    CObjectLinksOneMany(const CObjectLinksOneMany& other)
        : m_ids(other.m_ids, &m_arena), m_nodes(other.m_nodes, &m_arena), m_children(other.m_children, &m_arena),
          m_parents(other.m_parents, &m_arena), m_count(other.m_count)
    {
    }
    CObjectLinksOneMany& operator=(const CObjectLinksOneMany&) = default;

    // Sets the parent of child (moving it from an earlier parent).
    void Link(const QString& child, const QString& parent);
    void UnlinkChild(const QString& child);
    void UnlinkParent(const QString& parent);
    // The parent of child, or an empty text.
    QString GetParent(const QString& child) const;
    // GetParent as a view of the table's own text, valid until the table changes: the same
    // parent is the same view (its units at the same place). Empty when child has none.
    QStringView GetParentView(const QString& child) const;
    bool HasParent(const QString& child) const;
    // The children of parent in link order.
    CObjectIDList GetChildren(const QString& parent) const;
    // The first of GetChildren(parent), without making the others; none when it has no child.
    std::optional<QString> GetFirstChild(const QString& parent) const;
    // Every parent with at least one child, once each, in identifier order.
    CObjectIDList GetParents() const;
    // The parents in the order of GetParents, each with its children in link order, as views of
    // the table's own texts, valid until the table changes: parent(text) answers whether
    // child(text) is to be called for each of its children. Nothing is copied on the way.
    template <class Parent, class Child>
    void VisitParents(Parent parent, Child child) const
    {
        for (const Index p : parentsInOrder()) {
            if (!parent(view(p)))
                continue;
            for (Index c = m_nodes[p].firstChild; c != kNone; c = m_nodes[c].next)
                child(view(c));
        }
    }
    // Up to most parents with a child, in the order each was first linked (not identifier
    // order: nothing is sorted), each with its first child, as views of the table's own texts
    // valid until the table changes, while visit(parent, firstChild) says to go on. For a
    // sample of a large table.
    template <class Visit>
    void VisitFirstChildren(std::size_t most, Visit visit) const
    {
        m_parents.ForEachListed([&](Index p) {
            if (m_nodes[p].childCount == 0)
                return true;
            if (most == 0)
                return false;
            --most;
            return bool(visit(view(p), view(m_nodes[p].firstChild)));
        });
    }
    // The parent of child, its parent and so on up to a root. A damaged table may hold a cycle;
    // the walk stops before an identifier would come round again (child itself included).
    CObjectIDList GetAncestors(const QString& child) const;
    bool IsEmpty() const { return m_count == 0; }
    int GetCount() const { return int(m_count); }
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

    std::size_t MemoryBytes() const;

private:
    using Index = IdentifierPool::Index;
    static constexpr Index kNone = IdentifierPool::kNone;
    // Per pooled identifier: its parent and its place among that parent's children (a list
    // threaded through the children in link order), and its own children.
    struct Node {
        Index parent = kNone;
        Index next = kNone;
        Index previous = kNone;
        Index firstChild = kNone;
        Index lastChild = kNone;
        std::uint32_t childCount = 0;
        bool listedChild = false;
        bool listedParent = false;
    };

    Index intern(const QString& text);
    Index intern(Index index);
    void link(Index child, Index parent);
    void detach(Index child);
    std::vector<Index> parentsInOrder() const;
    QStringView view(Index index) const { return QStringView(m_ids.Units(index), qsizetype(m_ids.Length(index))); }

    ListGeneration m_generation;
    TableArena m_arena;
    IdentifierPool m_ids{&m_arena};
    std::pmr::vector<Node> m_nodes{&m_arena};
    IdentifierOrder m_children{&m_arena}; // every identifier that has had a parent
    IdentifierOrder m_parents{&m_arena};  // every identifier that has had a child
    std::uint32_t m_count = 0;
};

class CObjectLinksManyMany {
public:
    CObjectLinksManyMany() = default;
    // Copies take a fresh generation; their arrays and pool are plain copies.
    CObjectLinksManyMany(const CObjectLinksManyMany& other)
        : m_ids(other.m_ids, &m_arena), m_nodes(other.m_nodes, &m_arena), m_entries(other.m_entries, &m_arena),
          m_freeEntry(other.m_freeEntry), m_firsts(other.m_firsts, &m_arena), m_count(other.m_count)
    {
    }
    CObjectLinksManyMany& operator=(const CObjectLinksManyMany&) = default;

    // Adds the link (first, second) unless it exists.
    void Link(const QString& first, const QString& second);
    void Unlink(const QString& first, const QString& second);
    bool HasLink(const QString& first, const QString& second) const;
    // Every first identifier linked to second, in link order.
    CObjectIDList GetLinked(const QString& second) const;
    // Every second identifier linked to first, in link order.
    CObjectIDList GetLinkedTo(const QString& first) const;
    bool IsEmpty() const { return m_count == 0; }
    int GetCount() const { return int(m_count); }
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

    std::size_t MemoryBytes() const;

private:
    using Index = IdentifierPool::Index;
    static constexpr Index kNone = IdentifierPool::kNone;
    // A link sits in two lists in link order: the seconds of its first and the firsts of its
    // second. Unlinked entries are kept for reuse, chained through nextOfFirst.
    struct Entry {
        Index first;
        Index second;
        Index nextOfFirst;
        Index previousOfFirst;
        Index nextOfSecond;
        Index previousOfSecond;
    };
    struct Partners {
        Index head = kNone;
        Index tail = kNone;
        std::uint32_t count = 0;
    };
    struct Node {
        Partners seconds; // as a first identifier
        Partners firsts;  // as a second identifier
        bool listedFirst = false;
    };

    Index intern(const QString& text);
    Index intern(Index index);
    // The entry of (first, second), or kNone, found among the partners of the side with fewer.
    Index find(Index first, Index second) const;
    void add(Index first, Index second);
    CObjectIDList firstsOf(Index second) const;

    ListGeneration m_generation;
    TableArena m_arena;
    IdentifierPool m_ids{&m_arena};
    std::pmr::vector<Node> m_nodes{&m_arena};
    std::pmr::vector<Entry> m_entries{&m_arena};
    Index m_freeEntry = kNone;
    IdentifierOrder m_firsts{&m_arena}; // every identifier that has been a first
    std::uint32_t m_count = 0;
};
