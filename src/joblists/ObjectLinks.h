// Object link tables: relations between identifiers kept apart from the objects (the folder
// tree, the subjects of a folder, each image's background or mask, ...), one-to-one, one-to-many
// and many-to-many, each held in two ordered maps so that both directions answer quickly.
#pragma once

#include "ObjectID.h"

#include <QString>

#include <map>

namespace vek {
class Archive;
}

class CObjectLinksOneOne {
public:
    // The value linked to key, or an empty text.
    QString GetLinked(const QString& key) const;
    // The key linked to value, or an empty text.
    QString GetKey(const QString& value) const;
    // Links key and value, dropping the earlier links of either, so both maps stay in step.
    void Link(const QString& key, const QString& value);
    void Unlink(const QString& key);
    bool IsEmpty() const { return m_forward.empty(); }
    int GetCount() const { return int(m_forward.size()); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    std::map<CObjectID, QString> m_forward;
    std::map<CObjectID, QString> m_reverse;
};

class CObjectLinksOneMany {
public:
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

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    void removeChildEntry(const CObjectID& parent, const QString& child);

    std::map<CObjectID, QString> m_parents;       // child -> parent
    std::multimap<CObjectID, QString> m_children; // parent -> child, in link order per parent
};

class CObjectLinksManyMany {
public:
    // Adds the link (first, second) unless it exists.
    void Link(const QString& first, const QString& second);
    void Unlink(const QString& first, const QString& second);
    bool HasLink(const QString& first, const QString& second) const;
    // Every first identifier linked to second, in link order.
    CObjectIDList GetLinked(const QString& second) const;
    // Every second identifier linked to first, in link order.
    CObjectIDList GetLinkedTo(const QString& first) const;
    bool IsEmpty() const { return m_byFirst.empty(); }
    int GetCount() const { return int(m_byFirst.size()); }

    void Clear();
    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    std::multimap<CObjectID, QString> m_bySecond; // second -> first
    std::multimap<CObjectID, QString> m_byFirst;  // first -> second
};
