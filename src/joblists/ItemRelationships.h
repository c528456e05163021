// Named relationships between the subjects of a job: for a pair (A, B) the name of how A is
// related to B, stored under B.
#pragma once

#include "_common/include/ObjectID.h"

#include <QString>

#include <map>

namespace vek {
class Archive;
}

class CItemRelationships {
public:
    // Adds (A, B) with name (null: an empty text) when absent; replaces the name of a present
    // pair unless name is null.
    void Add(const QString& a, const QString& b, const QString* name);
    bool Has(const QString& a, const QString& b) const;
    // CMyException E_INVALIDARG when the pair is absent.
    const QString& Get(const QString& a, const QString& b) const;
    // The subjects related to B, in identifier order.
    CObjectIDList GetRelatedIDs(const QString& b) const;
    bool IsEmpty() const { return m_table.empty(); }
    void Clear()
    {
        m_table.clear();
        m_generation.Bump();
    }
    // A new value after every change of the content (see ListGeneration).
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

private:
    ListGeneration m_generation;
    std::map<CObjectID, std::map<CObjectID, QString>> m_table;
};
