// The print queues of a job: queue records {id, description, default pack set} in stored order,
// indexed by id. The entries of each queue live in its CQueueList.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace vek {
class Archive;
}

struct QueueRecord {
    CObjectID id;
    QString description;    // "[default]" for the queue a job gets when it has none
    CObjectID defaultPackSet;

    vek::Archive& Read(vek::Archive& archive);
};

class CQueues {
public:
    int GetCount() const;
    // std::out_of_range "invalid vector<T> subscript" outside 0..count-1.
    const QueueRecord& GetAt(int index) const;
    // CMyException E_INVALIDARG when no record has the id (compared as text).
    const QueueRecord& Find(const QString& id) const;
    bool Contains(const QString& id) const;
    void Add(const QueueRecord& record);
    // Shares the other's records.
    void Assign(const CQueues& other) { m_body = other.m_body; }
    void RemoveAll() { m_body.Reset(); }

    // Replaces the content with the stored collection; on a failure the records read so far stay.
    vek::Archive& Read(vek::Archive& archive);

    bool SharesBodyWith(const CQueues& other) const { return m_body.SharesBodyWith(other.m_body); }

private:
    struct Body {
        std::vector<std::unique_ptr<QueueRecord>> records;
        std::map<CObjectID, const QueueRecord*> byId; // the first record of an id

        Body() = default;
        Body(const Body& other);
        Body& operator=(const Body&) = delete;
    };

    CowPtr<Body> m_body;
};
