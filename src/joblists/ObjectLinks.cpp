#include "joblists/ObjectLinks.h"

#include "foundation/Archive.h"

#include <QSet>

namespace {

constexpr std::uint32_t kPairBytes = 2 * kStoredIdBytes;

// Erases the first entry (key -> value) of a multimap; nothing when there is none.
void eraseOne(std::multimap<CObjectID, QString>& map, const CObjectID& key, const QString& value)
{
    auto [it, end] = map.equal_range(key);
    for (; it != end; ++it) {
        if (it->second == value) {
            map.erase(it);
            return;
        }
    }
}

// Appends (key -> value) after the entries already there for key.
void append(std::multimap<CObjectID, QString>& map, const CObjectID& key, const QString& value)
{
    EmplaceAfter(map, key, value);
}

void writePair(vek::Archive& archive, const QString& a, const QString& b)
{
    WriteObjectID(archive, a);
    WriteObjectID(archive, b);
}

} // namespace

// ---- one-to-one ----

QString CObjectLinksOneOne::GetLinked(const QString& key) const
{
    auto it = m_forward.find(CObjectID(key));
    return it == m_forward.end() ? QString() : it->second;
}

QString CObjectLinksOneOne::GetKey(const QString& value) const
{
    auto it = m_reverse.find(CObjectID(value));
    return it == m_reverse.end() ? QString() : it->second;
}

void CObjectLinksOneOne::Link(const QString& key, const QString& value)
{
    const CObjectID k(key);
    const CObjectID v(value);
    auto forward = m_forward.find(k);
    if (forward != m_forward.end()) {
        if (forward->second == value)
            return;
        m_reverse.erase(CObjectID(forward->second));
    }
    auto reverse = m_reverse.find(v);
    if (reverse != m_reverse.end())
        m_forward.erase(CObjectID(reverse->second));
    m_forward[k] = value;
    m_reverse[v] = key;
}

void CObjectLinksOneOne::Unlink(const QString& key)
{
    auto it = m_forward.find(CObjectID(key));
    if (it == m_forward.end())
        return;
    m_reverse.erase(CObjectID(it->second));
    m_forward.erase(it);
}

void CObjectLinksOneOne::Clear()
{
    m_forward.clear();
    m_reverse.clear();
}

vek::Archive& CObjectLinksOneOne::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectLinksOneOne.cpp", 111);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID key = ReadObjectID(archive);
        const CObjectID value = ReadObjectID(archive);
        // Through Link, so that a damaged stream that repeats a key or a value cannot leave the
        // two maps out of step.
        Link(key.text(), value.text());
    }
    return archive;
}

vek::Archive& CObjectLinksOneOne::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_forward.size()));
    for (const auto& [key, value] : m_forward)
        writePair(archive, key.text(), value);
    return archive;
}

// ---- one-to-many ----

void CObjectLinksOneMany::removeChildEntry(const CObjectID& parent, const QString& child)
{
    eraseOne(m_children, parent, child);
}

void CObjectLinksOneMany::Link(const QString& child, const QString& parent)
{
    const CObjectID c(child);
    auto it = m_parents.find(c);
    if (it != m_parents.end()) {
        if (it->second == parent)
            return;
        removeChildEntry(CObjectID(it->second), child);
        it->second = parent;
    } else {
        m_parents.emplace(c, parent);
    }
    append(m_children, CObjectID(parent), child);
}

void CObjectLinksOneMany::UnlinkChild(const QString& child)
{
    auto it = m_parents.find(CObjectID(child));
    if (it == m_parents.end())
        return;
    removeChildEntry(CObjectID(it->second), child);
    m_parents.erase(it);
}

void CObjectLinksOneMany::UnlinkParent(const QString& parent)
{
    auto [it, end] = m_children.equal_range(CObjectID(parent));
    for (auto entry = it; entry != end; ++entry) {
        auto link = m_parents.find(CObjectID(entry->second));
        if (link != m_parents.end() && link->second == parent)
            m_parents.erase(link);
    }
    m_children.erase(it, end);
}

QString CObjectLinksOneMany::GetParent(const QString& child) const
{
    auto it = m_parents.find(CObjectID(child));
    return it == m_parents.end() ? QString() : it->second;
}

CObjectIDList CObjectLinksOneMany::GetChildren(const QString& parent) const
{
    CObjectIDList list;
    auto [it, end] = m_children.equal_range(CObjectID(parent));
    if (it == end)
        return list;
    auto& items = list.GetForWrite();
    for (; it != end; ++it)
        items.push_back(it->second);
    return list;
}

CObjectIDList CObjectLinksOneMany::GetParents() const
{
    CObjectIDList list;
    for (auto it = m_children.begin(); it != m_children.end(); it = m_children.upper_bound(it->first))
        list.push_back(it->first.text());
    return list;
}

CObjectIDList CObjectLinksOneMany::GetAncestors(const QString& child) const
{
    CObjectIDList chain;
    QSet<QString> seen{child};
    auto it = m_parents.find(CObjectID(child));
    while (it != m_parents.end()) {
        const QString& parent = it->second;
        if (seen.contains(parent))
            break;
        seen.insert(parent);
        chain.push_back(parent);
        it = m_parents.find(CObjectID(parent));
    }
    return chain;
}

void CObjectLinksOneMany::Clear()
{
    m_parents.clear();
    m_children.clear();
}

vek::Archive& CObjectLinksOneMany::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectLinksOneMany.cpp", 150);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID child = ReadObjectID(archive);
        const CObjectID parent = ReadObjectID(archive);
        // Streams are written in child order, so a child goes at the end; any other child goes
        // through Link: a damaged stream that names a child twice leaves it under its later
        // parent only, instead of listing it among the children of both.
        if (m_parents.empty() || m_parents.rbegin()->first < child) {
            m_parents.emplace_hint(m_parents.end(), child, parent.text());
            append(m_children, parent, child.text());
        } else {
            Link(child.text(), parent.text());
        }
    }
    return archive;
}

vek::Archive& CObjectLinksOneMany::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_parents.size()));
    for (const auto& [child, parent] : m_parents)
        writePair(archive, child.text(), parent);
    return archive;
}

// ---- many-to-many ----

void CObjectLinksManyMany::Link(const QString& first, const QString& second)
{
    if (HasLink(first, second))
        return;
    append(m_bySecond, CObjectID(second), first);
    append(m_byFirst, CObjectID(first), second);
}

void CObjectLinksManyMany::Unlink(const QString& first, const QString& second)
{
    eraseOne(m_bySecond, CObjectID(second), first);
    eraseOne(m_byFirst, CObjectID(first), second);
}

bool CObjectLinksManyMany::HasLink(const QString& first, const QString& second) const
{
    auto [it, end] = m_bySecond.equal_range(CObjectID(second));
    for (; it != end; ++it)
        if (it->second == first)
            return true;
    return false;
}

CObjectIDList CObjectLinksManyMany::GetLinked(const QString& second) const
{
    CObjectIDList list;
    auto [it, end] = m_bySecond.equal_range(CObjectID(second));
    if (it == end)
        return list;
    auto& items = list.GetForWrite();
    for (; it != end; ++it)
        items.push_back(it->second);
    return list;
}

CObjectIDList CObjectLinksManyMany::GetLinkedTo(const QString& first) const
{
    CObjectIDList list;
    auto [it, end] = m_byFirst.equal_range(CObjectID(first));
    if (it == end)
        return list;
    auto& items = list.GetForWrite();
    for (; it != end; ++it)
        items.push_back(it->second);
    return list;
}

void CObjectLinksManyMany::Clear()
{
    m_bySecond.clear();
    m_byFirst.clear();
}

vek::Archive& CObjectLinksManyMany::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectLinksManyMany.cpp", 150);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    // A damaged stream may repeat a pair; it is held once, as Link would hold it. The pairs
    // seen are kept aside because HasLink walks every partner of a key.
    QSet<std::pair<QString, QString>> seen;
    seen.reserve(qsizetype(ReserveFor(count)));
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID first = ReadObjectID(archive);
        const CObjectID second = ReadObjectID(archive);
        if (!seen.contains({first.text(), second.text()})) {
            seen.insert({first.text(), second.text()});
            append(m_bySecond, second, first.text());
            append(m_byFirst, first, second.text());
        }
    }
    return archive;
}

vek::Archive& CObjectLinksManyMany::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_byFirst.size()));
    for (const auto& [first, second] : m_byFirst)
        writePair(archive, first.text(), second);
    return archive;
}
