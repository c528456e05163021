// Pack sets: named, ordered selections of packs (each with a description and a key) that print
// queues name as their default; kept in the user profile with the pack catalog.
#pragma once

#include "_common/include/CowPtr.h"

#include <QString>

#include <cstdint>

namespace vek {
class Archive;
}

struct PackSetRecord {
    QString name;
    QString description;
    QString key;
    friend bool operator==(const PackSetRecord&, const PackSetRecord&) = default;
};

class CPacksSet {
public:
    QString id;
    QString description;

    int GetCount() const { return int(m_records.size()); }
    // std::out_of_range "invalid vector<T> subscript" outside 0..count-1.
    const PackSetRecord& GetAt(int index) const;
    void Add(const PackSetRecord& record) { m_records.push_back(record); }
    void Clear();

    vek::Archive& Write(vek::Archive& archive) const;
    // Clear, then the stored set.
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const CPacksSet& a, const CPacksSet& b)
    {
        return a.id == b.id && a.description == b.description && a.m_records == b.m_records;
    }

private:
    SharedVector<PackSetRecord> m_records;
};
