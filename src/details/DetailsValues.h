// Detail values: the values of one object of the job (folder, subject, image, group, composite,
// queue entry or the job itself), one variant per field id, behind a copy-on-write handle; their
// stored form, shared by every collection that stores details; and value/text conversions by
// field type.
#pragma once

#include "CowPtr.h"
#include "ObjectID.h"
#include "platform/com/Variant.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace vek {
class Archive;
}

// Field type codes of a field definition.
enum FieldType : std::int32_t {
    FieldTypeText = 0,
    FieldTypeInteger = 1,
    FieldTypeReal = 2,
    FieldTypeDate = 3,
    FieldTypeCurrency = 4,
    FieldTypeYesNo = 5,
    FieldTypeGraphic = 6,
};

class DetailsValues {
public:
    // The entries sorted by id, each id once. A set holds a handful of values and is read far
    // more often than changed, so one block in id order beats a tree node per value.
    using Map = std::vector<std::pair<CObjectID, com::Variant>>;

    // The stored value, or a shared empty variant when the id has none. Never inserts.
    const com::Variant& GetValue(const QString& id) const;
    bool HasValue(const QString& id) const;
    // An absent id is inserted with the value (an empty one too); for a present id an empty
    // value removes the entry and any other value replaces it.
    void SetValue(const QString& id, const com::Variant& value);
    void Erase(const QString& id);
    // Drops the handle's body: the set is empty and shares nothing.
    void Clear() { m_rep.Reset(); }
    // SetValue for every entry of other, in its order.
    void MergeFrom(const DetailsValues& other);

    int GetCount() const { return int(GetMap().size()); }
    bool IsEmpty() const { return GetMap().empty(); }
    // The entries in id order; valid until the set changes.
    const Map& GetMap() const;

    // Sharing, as the handle sees it.
    bool SharesWith(const DetailsValues& other) const { return m_rep.SharesBodyWith(other.m_rep); }
    std::int32_t UseCount() const { return m_rep.UseCount(); }
    // A handle that may not detach writes into the shared body, and every sharer sees it.
    void SetDetach(bool detach) { m_rep.SetDetach(detach); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    // Equal entries (types and values), whether shared or not.
    friend bool operator==(const DetailsValues& a, const DetailsValues& b)
    {
        return a.SharesWith(b) || a.GetMap() == b.GetMap();
    }

    static const com::Variant& EmptyVariant();

private:
    // The first entry whose id is not before id.
    static Map::const_iterator lowerBound(const Map& map, const CObjectID& id);

    CowPtr<Map> m_rep;
};

// The text of a value: empty for VT_EMPTY, decimal for VT_I4, two decimals for VT_R8, the short
// date for VT_DATE, else the text conversion; a failing conversion gives an empty text.
QString ValueToText(const com::Variant& value);
// The value converted to a field type (a date typed as text is parsed in the short-date order);
// a failing conversion, a graphic field or an unknown type gives an empty value.
com::Variant ConvertToFieldType(const com::Variant& value, std::int32_t fieldType);
namespace details {
// The user's short-date text of a date, and its reverse (false when the text is no date).
QString FormatDateShort(double oleDate);
bool ParseDateText(const QString& text, double* oleDate);
} // namespace details
