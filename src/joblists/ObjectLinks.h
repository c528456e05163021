// Object link tables: relations between identifiers kept apart from the objects (the folder
// tree, the subjects of a folder, each image's background or mask, ...), one-to-one, one-to-many
// and many-to-many, each held in two ordered maps so that both directions answer quickly.
#pragma once

#include "ObjectID.h"

#include <QString>

#include <map>
#include <memory_resource>

namespace vek {
class Archive;
}

class CObjectLinksOneOne {
public:
    CObjectLinksOneOne() = default;
    CObjectLinksOneOne(const CObjectLinksOneOne& other)
        : m_forward(other.m_forward, &m_pool), m_reverse(other.m_reverse, &m_pool)
    {
    }
    CObjectLinksOneOne& operator=(const CObjectLinksOneOne& other)
    {
        if (this != &other) {
            m_generation.Bump();
            m_forward = other.m_forward;
            m_reverse = other.m_reverse;
        }
        return *this;
    }

    // The value linked to key, or an empty text.
    QString GetLinked(const QString& key) const;
    // The key linked to value, or an empty text.
    QString GetKey(const QString& value) const;
    // Links key and value, dropping the earlier links of either, so both maps stay in step.
    void Link(const QString& key, const QString& value);
    void Unlink(const QString& key);
    bool IsEmpty() const { return m_forward.empty(); }
    int GetCount() const { return int(m_forward.size()); }
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    ListGeneration m_generation;
    // The map nodes come from a pool of the table's own: many small blocks, freed together.
    std::pmr::unsynchronized_pool_resource m_pool;
    std::pmr::map<CObjectID, QString> m_forward{&m_pool};
    std::pmr::map<CObjectID, QString> m_reverse{&m_pool};
};

class CObjectLinksOneMany {
public:
    CObjectLinksOneMany() = default;
    CObjectLinksOneMany(const CObjectLinksOneMany& other)
        : m_parents(other.m_parents, &m_pool), m_children(other.m_children, &m_pool)
    {
    }
    CObjectLinksOneMany& operator=(const CObjectLinksOneMany& other)
    {
        if (this != &other) {
            m_generation.Bump();
            m_parents = other.m_parents;
            m_children = other.m_children;
        }
        return *this;
    }

    // Sets the parent of child (moving it from an earlier parent).
    void Link(const QString& child, const QString& parent);
    void UnlinkChild(const QString& child);
    void UnlinkParent(const QString& parent);
    // The parent of child, or an empty text.
    QString GetParent(const QString& child) const;
    bool HasParent(const QString& child) const { return m_parents.count(CObjectID(child)) != 0; }
    // The children of parent in link order.
    CObjectIDList GetChildren(const QString& parent) const;
    // Every parent with at least one child, once each, in identifier order.
    CObjectIDList GetParents() const;
    // The parent of child, its parent and so on up to a root. A damaged table may hold a cycle;
    // the walk stops before an identifier would come round again (child itself included).
    CObjectIDList GetAncestors(const QString& child) const;
    bool IsEmpty() const { return m_parents.empty(); }
    int GetCount() const { return int(m_parents.size()); }
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    void removeChildEntry(const CObjectID& parent, const QString& child);
    void appendChild(const CObjectID& parent, const QString& child);

    ListGeneration m_generation;
    std::pmr::unsynchronized_pool_resource m_pool; // the map nodes
    std::pmr::map<CObjectID, QString> m_parents{&m_pool}; // child -> parent
    // parent -> children in link order; a parent without children has no entry. A parent's
    // list is one node however many children it has, and is handed out shared.
    std::pmr::map<CObjectID, CObjectIDList> m_children{&m_pool};
};

class CObjectLinksManyMany {
public:
    CObjectLinksManyMany() = default;
    CObjectLinksManyMany(const CObjectLinksManyMany& other)
        : m_bySecond(other.m_bySecond, &m_pool), m_byFirst(other.m_byFirst, &m_pool), m_count(other.m_count)
    {
    }
    CObjectLinksManyMany& operator=(const CObjectLinksManyMany& other)
    {
        if (this != &other) {
            m_generation.Bump();
            m_bySecond = other.m_bySecond;
            m_byFirst = other.m_byFirst;
            m_count = other.m_count;
        }
        return *this;
    }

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

private:
    using Table = std::pmr::map<CObjectID, CObjectIDList>;
    // The list of key in table, made when absent; a key past the last goes in without a search.
    static CObjectIDList& listOf(Table& table, const CObjectID& key);

    ListGeneration m_generation;
    std::pmr::unsynchronized_pool_resource m_pool; // the map nodes
    // Partners in link order; a key without partners has no entry.
    Table m_bySecond{&m_pool}; // second -> firsts
    Table m_byFirst{&m_pool};  // first -> seconds
    std::size_t m_count = 0;
};
