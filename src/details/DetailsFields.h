// Detail fields: the definitions of the user-defined fields of one kind of object (id, display
// name, value type, special role) behind a copy-on-write handle, indexed by id, name and role;
// the Details pair of definitions and values that records embed; and NewGuidString, the maker of
// new object ids.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ObjectID.h"
#include "details/DetailsValues.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Special roles of a field.
enum FieldSpecial : std::int32_t {
    SpecialNone = 0,
    SpecialName = 1,
    SpecialFirstName = 2,
    SpecialLastName = 3,
    SpecialMiddleName = 4,
    SpecialBirthdate = 5,
    SpecialUnique = 6,
    SpecialOrder = 7,
};

struct FieldDefinition {
    QString id;
    QString name;
    std::int32_t type = FieldTypeText;
    QString text1; // carried unchanged
    QString text2; // carried unchanged
    std::int32_t special = SpecialNone;

    friend bool operator==(const FieldDefinition&, const FieldDefinition&) = default;
};

class DetailsFields {
public:
    int GetCount() const;
    // By insertion position; std::out_of_range at or past the count.
    const FieldDefinition& GetAt(int index) const;
    // Look-ups that must find: CMyException E_INVALIDARG otherwise.
    const FieldDefinition& Lookup(const QString& id) const;
    const FieldDefinition& FindByName(const QString& name) const; // without regard to case
    const FieldDefinition& FindBySpecial(std::int32_t special) const;
    bool ContainsId(const QString& id) const;
    bool ContainsName(const QString& name) const;
    bool ContainsSpecial(std::int32_t special) const;
    // The position of a definition, or -1.
    int IndexOfId(const QString& id) const;

    // Appends a copy. Refused with E_INVALIDARG: a name already present (without regard to
    // case), a special role already taken, and a non-empty id already present.
    void Add(const FieldDefinition& definition);
    void RemoveAt(int index);
    // Removes the definition that GetAt, Lookup or a Find returned (by identity).
    void Remove(const FieldDefinition& definition);
    void RemoveById(const QString& id);
    void Replace(const QString& id, const FieldDefinition& definition);
    void Clear() { m_rep.Reset(); }
    // Each definition of other replaces the one of this set with its id, then the one with its
    // name, and is appended.
    void MergeFrom(const DetailsFields& other);

    bool SharesWith(const DetailsFields& other) const { return m_rep.SharesBodyWith(other.m_rep); }
    std::int32_t UseCount() const { return m_rep.UseCount(); }
    void SetDetach(bool detach) { m_rep.SetDetach(detach); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const DetailsFields& a, const DetailsFields& b);

private:
    struct Rep {
        Rep() = default;
        Rep(const Rep& other);
        Rep& operator=(const Rep&) = delete;
        void Index(const FieldDefinition* definition);
        void Reindex();

        std::vector<std::unique_ptr<FieldDefinition>> list;
        std::map<CObjectID, const FieldDefinition*> byId;
        std::map<QString, const FieldDefinition*> byName; // upper-case names
        std::map<std::int32_t, const FieldDefinition*> bySpecial;
    };

    const Rep* rep() const { return m_rep.HasBody() ? &m_rep.GetConst() : nullptr; }

    CowPtr<Rep> m_rep;
};

// A field set with its values: records that carry fields of their own store one.
struct Details {
    DetailsFields fields;
    DetailsValues values;

    void MergeFrom(const Details& other);
    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const Details& a, const Details& b) { return a.fields == b.fields && a.values == b.values; }
};

// A new object id: 25 characters of 0-9 and A-Z from a fresh unique identifier.
QString NewGuidString();
// The 25 characters made from the 16 bytes of a unique identifier (in its field layout: Data1
// to Data3 as numbers, Data4 as bytes).
QString GuidToIdString(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, const std::uint8_t data4[8]);
