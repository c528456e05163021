// Item sets: which subjects and folders something (a composite) includes and excludes: four id
// lists, two id sets, a name per id, a flag and a value, with their stream block.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"
#include "joblists/ItemsList.h"

#include <QString>

#include <cstdint>
#include <map>
#include <set>

namespace vek {
class Archive;
}

// A shared ordered set of identifier texts.
using CObjectIDSet = CowPtr<std::set<QString, ObjectIDLess>>;

class CItemsSet {
public:
    static constexpr int kListCount = 4;

    explicit CItemsSet(bool withEmptyEntry = false);

    CObjectIDList lists[kListCount];
    CObjectIDSet set1;
    CObjectIDSet set2;
    bool flag = false;
    std::uint16_t value = 0;

    // The id's name, or an empty text.
    const QString& GetName(const QString& id) const;
    void SetName(const QString& id, const QString& name);
    // Ids whose name equals name without regard to case.
    CObjectIDSet FindByName(const QString& name) const;
    const std::map<CObjectID, QString>& GetNames() const { return m_names; }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const CItemsSet& a, const CItemsSet& b);

private:
    std::map<CObjectID, QString> m_names;
    std::multimap<QString, QString, CaseInsensitiveLess> m_nameIndex; // name -> id
};
