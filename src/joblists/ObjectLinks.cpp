#include "joblists/ObjectLinks.h"

#include "foundation/Archive.h"

#include <QSet>

namespace {

constexpr std::uint32_t kPairBytes = 2 * kStoredIdBytes;

// Erases the first occurrence of value from list; false when there is none.
bool eraseFirst(CObjectIDList& list, const QString& value)
{
    const std::vector<QString>& items = list.GetConst();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == value) {
            auto& writable = list.GetForWrite();
            writable.erase(writable.begin() + std::ptrdiff_t(i));
            return true;
        }
    }
    return false;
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
    m_generation.Bump();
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
    m_generation.Bump();
    auto it = m_forward.find(CObjectID(key));
    if (it == m_forward.end())
        return;
    m_reverse.erase(CObjectID(it->second));
    m_forward.erase(it);
}

void CObjectLinksOneOne::Clear()
{
    m_generation.Bump();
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
        // Streams come in key order: a new key past the last with a value not yet linked goes
        // in directly. Anything else goes through Link, so that a damaged stream that repeats a
        // key or a value cannot leave the two maps out of step.
        if (m_forward.empty() || m_forward.rbegin()->first < key) {
            auto reverse = m_reverse.lower_bound(value);
            if (reverse == m_reverse.end() || value < reverse->first) {
                m_forward.emplace_hint(m_forward.end(), key, value.text());
                m_reverse.emplace_hint(reverse, value, key.text());
                continue;
            }
        }
        Link(key.text(), value.text());
    }
    m_generation.Bump();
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
    auto it = m_children.find(parent);
    if (it == m_children.end())
        return;
    if (eraseFirst(it->second, child) && it->second.empty())
        m_children.erase(it);
}

void CObjectLinksOneMany::appendChild(const CObjectID& parent, const QString& child)
{
    // Streams come in child order, so parents repeat in no particular order: a look-up among
    // the parents, which are few.
    auto it = m_children.lower_bound(parent);
    if (it == m_children.end() || parent < it->first)
        it = m_children.emplace_hint(it, parent, CObjectIDList());
    it->second.push_back(child);
}

void CObjectLinksOneMany::Link(const QString& child, const QString& parent)
{
    m_generation.Bump();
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
    appendChild(CObjectID(parent), child);
}

void CObjectLinksOneMany::UnlinkChild(const QString& child)
{
    m_generation.Bump();
    auto it = m_parents.find(CObjectID(child));
    if (it == m_parents.end())
        return;
    removeChildEntry(CObjectID(it->second), child);
    m_parents.erase(it);
}

void CObjectLinksOneMany::UnlinkParent(const QString& parent)
{
    m_generation.Bump();
    auto entry = m_children.find(CObjectID(parent));
    if (entry == m_children.end())
        return;
    for (const QString& child : entry->second) {
        auto link = m_parents.find(CObjectID(child));
        if (link != m_parents.end() && link->second == parent)
            m_parents.erase(link);
    }
    m_children.erase(entry);
}

QString CObjectLinksOneMany::GetParent(const QString& child) const
{
    auto it = m_parents.find(CObjectID(child));
    return it == m_parents.end() ? QString() : it->second;
}

CObjectIDList CObjectLinksOneMany::GetChildren(const QString& parent) const
{
    auto it = m_children.find(CObjectID(parent));
    return it == m_children.end() ? CObjectIDList() : it->second;
}

CObjectIDList CObjectLinksOneMany::GetParents() const
{
    CObjectIDList list;
    if (m_children.empty())
        return list;
    auto& items = list.GetForWrite();
    items.reserve(m_children.size());
    for (const auto& entry : m_children)
        items.push_back(entry.first.text());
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
    m_generation.Bump();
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
            appendChild(parent, child.text());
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

CObjectIDList& CObjectLinksManyMany::listOf(Table& table, const CObjectID& key)
{
    if (table.empty() || table.rbegin()->first < key)
        return table.emplace_hint(table.end(), key, CObjectIDList())->second;
    auto it = table.lower_bound(key);
    if (it == table.end() || key < it->first)
        it = table.emplace_hint(it, key, CObjectIDList());
    return it->second;
}

void CObjectLinksManyMany::Link(const QString& first, const QString& second)
{
    m_generation.Bump();
    if (HasLink(first, second))
        return;
    listOf(m_bySecond, CObjectID(second)).push_back(first);
    listOf(m_byFirst, CObjectID(first)).push_back(second);
    ++m_count;
}

void CObjectLinksManyMany::Unlink(const QString& first, const QString& second)
{
    m_generation.Bump();
    auto bySecond = m_bySecond.find(CObjectID(second));
    if (bySecond != m_bySecond.end() && eraseFirst(bySecond->second, first) && bySecond->second.empty())
        m_bySecond.erase(bySecond);
    auto byFirst = m_byFirst.find(CObjectID(first));
    if (byFirst != m_byFirst.end() && eraseFirst(byFirst->second, second)) {
        --m_count;
        if (byFirst->second.empty())
            m_byFirst.erase(byFirst);
    }
}

bool CObjectLinksManyMany::HasLink(const QString& first, const QString& second) const
{
    auto it = m_bySecond.find(CObjectID(second));
    if (it == m_bySecond.end())
        return false;
    for (const QString& linked : it->second)
        if (linked == first)
            return true;
    return false;
}

CObjectIDList CObjectLinksManyMany::GetLinked(const QString& second) const
{
    auto it = m_bySecond.find(CObjectID(second));
    return it == m_bySecond.end() ? CObjectIDList() : it->second;
}

CObjectIDList CObjectLinksManyMany::GetLinkedTo(const QString& first) const
{
    auto it = m_byFirst.find(CObjectID(first));
    return it == m_byFirst.end() ? CObjectIDList() : it->second;
}

void CObjectLinksManyMany::Clear()
{
    m_generation.Bump();
    m_bySecond.clear();
    m_byFirst.clear();
    m_count = 0;
}

vek::Archive& CObjectLinksManyMany::Read(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectLinksManyMany.cpp", 150);
    Clear();
    const std::uint32_t count = ReadCount(archive, kPairBytes);
    // A damaged stream may repeat a pair; it is held once, as Link would hold it. A repeat is
    // looked for among the partners of the side that has fewer; when both sides have many (a
    // stream made to be slow), every pair read goes into a set instead.
    constexpr std::size_t kScanLimit = 32;
    QSet<std::pair<QString, QString>> seen;
    bool useSeen = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CObjectID first = ReadObjectID(archive);
        const CObjectID second = ReadObjectID(archive);
        CObjectIDList& seconds = listOf(m_byFirst, first);
        CObjectIDList& firsts = listOf(m_bySecond, second);
        if (!useSeen && seconds.size() > kScanLimit && firsts.size() > kScanLimit) {
            useSeen = true;
            for (const auto& [key, partners] : m_byFirst)
                for (const QString& partner : partners)
                    seen.insert({key.text(), partner});
        }
        bool repeated = false;
        if (useSeen) {
            repeated = seen.contains({first.text(), second.text()});
            if (!repeated)
                seen.insert({first.text(), second.text()});
        } else {
            const bool fromFirst = seconds.size() <= firsts.size();
            const CObjectIDList& partners = fromFirst ? seconds : firsts;
            const QString& wanted = fromFirst ? second.text() : first.text();
            for (const QString& partner : partners)
                if (partner == wanted) {
                    repeated = true;
                    break;
                }
        }
        if (repeated)
            continue;
        seconds.push_back(second.text());
        firsts.push_back(first.text());
        ++m_count;
    }
    return archive;
}

vek::Archive& CObjectLinksManyMany::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_count));
    for (const auto& [first, seconds] : m_byFirst)
        for (const QString& second : seconds)
            writePair(archive, first.text(), second);
    return archive;
}
