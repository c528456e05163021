/*
 * Keeps the queue records in stored order and finds them by id through a map that points at the
 * same objects. Reading fills the list through Add, so stored and added records are indexed alike.
 */
#include "orders/Queues.h"

#include "foundation/Archive.h"

#include <stdexcept>

vek::Archive& QueueRecord::Read(vek::Archive& archive)
{
    ReadSchema(archive, "Queues.cpp", 125);
    id = ReadObjectID(archive);
    description = archive.ReadString();
    defaultPackSet = ReadObjectID(archive);
    return archive;
}

// The map holds pointers into its own body's records, so a copy has to build its map anew from the
// copied records.
CQueues::Body::Body(const Body& other)
{
    records.reserve(other.records.size());
    for (const auto& record : other.records) {
        records.push_back(std::make_unique<QueueRecord>(*record));
        byId.emplace(records.back()->id, records.back().get());
    }
}

int CQueues::GetCount() const { return m_body.HasBody() ? int(m_body.GetConst().records.size()) : 0; }

const QueueRecord& CQueues::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("invalid vector<T> subscript");
    return *m_body.GetConst().records[std::size_t(index)];
}

const QueueRecord& CQueues::Find(const QString& id) const
{
    if (m_body.HasBody()) {
        const auto& byId = m_body.GetConst().byId;
        if (const auto found = byId.find(CObjectID(id)); found != byId.end())
            return *found->second;
    }
    ThrowInvalidArg("Queues.cpp", 40);
}

bool CQueues::Contains(const QString& id) const
{
    return m_body.HasBody() && m_body.GetConst().byId.count(CObjectID(id)) != 0;
}

void CQueues::Add(const QueueRecord& record)
{
    Body& body = m_body.GetForWrite();
    body.records.push_back(std::make_unique<QueueRecord>(record));
    // An id that is already there keeps its first record: Find gives that one, while the later
    // record is still counted and reached by GetAt.
    body.byId.emplace(record.id, body.records.back().get());
}

vek::Archive& CQueues::Read(vek::Archive& archive)
{
    ReadSchema(archive, "Queues.cpp", 145);
    RemoveAll();
    // Smallest record: schema, id, description, pack set id.
    const std::uint32_t count = ReadCount(archive, 2 + kStoredIdBytes + kStoredStringBytes + kStoredIdBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A record is added only after it was read whole, so a failure leaves no half-filled one.
        QueueRecord record;
        record.Read(archive);
        Add(record);
    }
    return archive;
}
