// The application's pack catalog: the packs (pack layout designs) and plates (pack plate designs)
// registered by the design folder scans, and the pack sets kept in the user profile
// ("General"/"Packs"). It is not part of any job file.
#pragma once

#include "_common/include/CowPtr.h"
#include "orders/PacksSet.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vek {
class Archive;
}

struct PlateRecord {
    QString path; // the design file that defines it
    QString name; // the look-up key
    QString description;
    QString key;
    QString priceCode;
    QString sizeCode;
    // A record without a name is no plate, whatever else it holds.
    bool IsEmpty() const { return name.isEmpty(); }
    friend bool operator==(const PlateRecord&, const PlateRecord&) = default;
};

struct PackRecord {
    QString path;
    QString name;
    QString description;
    QString key;
    QString priceCode;
    QString sizeCode;
    std::uint8_t flag = 0; // 1: a compound pack, made of other layouts

    PackRecord() = default;
    PackRecord(QString path, QString name, QString description, QString key, QString priceCode, QString sizeCode)
        : path(std::move(path)), name(std::move(name)), description(std::move(description)), key(std::move(key)),
          priceCode(std::move(priceCode)), sizeCode(std::move(sizeCode))
    {
    }
    PackRecord(QString path, QString name, QString description, QString key, std::uint8_t flag)
        : path(std::move(path)), name(std::move(name)), description(std::move(description)), key(std::move(key)),
          flag(flag)
    {
    }
    friend bool operator==(const PackRecord&, const PackRecord&) = default;
};

// Selects by name (without regard to case) when the name is not empty, else by index.
struct PackKey {
    int index = -1;
    QString name;

    PackKey() = default;
    PackKey(const QString& name) : name(name) {}
    PackKey(const char* name) : name(QString::fromUtf8(name)) {}
    explicit PackKey(int index) : index(index) {}
};

class CPacks {
public:
    int FindPack(const PackKey& key) const;
    // std::out_of_range "invalid vector<T> subscript" when the key selects no pack.
    const PackRecord& GetPack(const PackKey& key) const;
    bool HasPack(const PackKey& key) const { return FindPack(key) != -1; }
    // Replaces every field of the pack of that name, or appends.
    void AddPack(const PackRecord& record);
    void RemoveAllPacks();
    int GetPackCount() const { return int(body().packs.size()); }

    int FindPlate(const PackKey& key) const;
    // An empty name with index -1 is the empty plate (no plate).
    const PlateRecord& GetPlate(const PackKey& key) const;
    bool HasPlate(const PackKey& key) const;
    void AddPlate(const PlateRecord& record);
    void RemoveAllPlates();
    int GetPlateCount() const { return int(body().plates.size()); }

    // Removes every pack, then every plate, defined by that file (path without regard to case).
    void RemoveByFile(const QString& path);

    int GetPackSetCount() const { return int(body().packSets.size()); }
    int FindPackSet(const PackKey& key) const;
    const CPacksSet& GetPackSet(const PackKey& key) const;
    void AddPackSet(const CPacksSet& set);

    // The profile image: schema, count, the sets. Reading empties the whole catalog first.
    vek::Archive& ReadPackSets(vek::Archive& archive);
    vek::Archive& WritePackSets(vek::Archive& archive) const;

    // True after a load of the profile value failed: the sets held are incomplete and must not
    // replace the stored ones.
    bool PackSetsDamaged() const { return m_packSetsDamaged; }
    void SetPackSetsDamaged(bool damaged) { m_packSetsDamaged = damaged; }

    bool SharesBodyWith(const CPacks& other) const { return m_body.SharesBodyWith(other.m_body); }
    void SetDetach(bool detach) { m_body.SetDetach(detach); }

private:
    struct Body {
        std::vector<PackRecord> packs;
        std::vector<PlateRecord> plates;
        std::vector<CPacksSet> packSets;
    };
    const Body& body() const { return m_body.GetConst(); }

    CowPtr<Body> m_body;
    bool m_packSetsDamaged = false;
};

// Reads the profile value into the catalog. True when it was absent, empty or read; false when
// reading failed (the catalog then holds what was read, marked damaged).
bool LoadPacks(CPacks& packs);
// Writes the pack sets to the profile value. False when writing failed, and without writing
// anything when the catalog's sets are damaged: a failed load must not cost the stored sets.
bool SavePacks(const CPacks& packs);

// The one catalog of the process, registered into by the design scans.
CPacks& GetPackCatalog();
