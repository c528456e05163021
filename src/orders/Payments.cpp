/*
 * Answers whether a subject is paid and what its comment is, from two separate maps filled by
 * Read, so a subject may have either without the other.
 */
#include "orders/Payments.h"

#include "foundation/Archive.h"

std::uint8_t CPayments::IsPaid(const QString& id) const
{
    const auto found = m_paid.find(CObjectID(id));
    return found == m_paid.end() ? m_defaultPaid : found->second;
}

QString CPayments::GetComment(const QString& id) const
{
    const auto found = m_comments.find(CObjectID(id));
    return found == m_comments.end() ? QString() : found->second;
}

void CPayments::RemoveAll()
{
    // A newly constructed object starts at 1 instead, so the answer for unknown ids changes once
    // this has run.
    m_defaultPaid = 0;
    m_paid.clear();
    m_comments.clear();
}

vek::Archive& CPayments::Read(vek::Archive& archive)
{
    RemoveAll();
    ReadSchema(archive, "Payments.cpp", 130);
    m_defaultPaid = archive.ReadByte();
    const std::uint32_t paidCount = ReadCount(archive, kStoredIdBytes + 1);
    for (std::uint32_t i = 0; i < paidCount; ++i) {
        // Read in its own statement because an assignment evaluates its right side first, which
        // would take the flag before the id.
        const CObjectID id = ReadObjectID(archive);
        m_paid[id] = archive.ReadByte();
    }
    const std::uint32_t commentCount = ReadCount(archive, kStoredIdBytes + kStoredStringBytes);
    for (std::uint32_t i = 0; i < commentCount; ++i) {
        const CObjectID id = ReadObjectID(archive);
        m_comments[id] = archive.ReadString();
    }
    return archive;
}
