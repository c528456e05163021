#include "details/DetailsValues.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"

#include <QLocale>

#include <algorithm>

const com::Variant& DetailsValues::EmptyVariant()
{
    static const com::Variant empty;
    return empty;
}

const DetailsValues::Map& DetailsValues::GetMap() const
{
    static const Map none;
    return m_rep.HasBody() ? m_rep.GetConst() : none;
}

DetailsValues::Map::const_iterator DetailsValues::lowerBound(const Map& map, const CObjectID& id)
{
    return std::lower_bound(map.begin(), map.end(), id,
                            [](const Map::value_type& entry, const CObjectID& key) { return entry.first < key; });
}

const com::Variant& DetailsValues::GetValue(const QString& id) const
{
    const Map& map = GetMap();
    const CObjectID key(id);
    auto it = lowerBound(map, key);
    return it == map.end() || it->first != key ? EmptyVariant() : it->second;
}

bool DetailsValues::HasValue(const QString& id) const
{
    const Map& map = GetMap();
    const CObjectID key(id);
    auto it = lowerBound(map, key);
    return it != map.end() && it->first == key;
}

void DetailsValues::SetValue(const QString& id, const com::Variant& value)
{
    Map& map = m_rep.GetForWrite();
    CObjectID key(id);
    auto it = map.begin() + (lowerBound(map, key) - map.begin());
    if (it == map.end() || it->first != key) {
        map.emplace(it, std::move(key), value);
        return;
    }
    if (value.isEmpty())
        map.erase(it);
    else
        it->second = value;
}

void DetailsValues::Erase(const QString& id)
{
    if (!HasValue(id))
        return;
    Map& map = m_rep.GetForWrite();
    const CObjectID key(id);
    map.erase(map.begin() + (lowerBound(map, key) - map.begin()));
}

void DetailsValues::MergeFrom(const DetailsValues& other)
{
    if (SharesWith(other))
        return;
    for (const auto& [id, value] : other.GetMap())
        SetValue(id.text(), value);
}

vek::Archive& DetailsValues::Write(vek::Archive& archive) const
{
    const Map& map = GetMap();
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(map.size()));
    for (const auto& [id, value] : map) {
        WriteObjectID(archive, id.text());
        vek::WriteVariant(archive, value);
    }
    return archive;
}

vek::Archive& DetailsValues::Read(vek::Archive& archive)
{
    ReadSchema(archive, "DetailsValues.cpp", 108);
    Clear();
    // An entry is at least an identifier and a type word.
    const std::uint32_t count = ReadCount(archive, kStoredIdBytes + 2);
    Map* map = nullptr; // made with the first entry: a set that reads none stays without a body
    for (std::uint32_t i = 0; i < count; ++i) {
        CObjectID id = ReadObjectID(archive);
        com::Variant value = vek::ReadVariant(archive);
        // An empty text was stored as a zero length, which stands for a null string.
        if (value.vt() == com::VT_BSTR && value.bstrVal().isEmpty())
            value = com::Variant::nullBstr();
        // Values are written in id order, so each one normally goes at the end, with no search
        // and no second parse of its id; any other order goes through SetValue's rules.
        if (!map) {
            map = &m_rep.GetForWrite();
            map->reserve(ReserveFor(count));
        }
        if (map->empty() || map->back().first < id)
            map->emplace_back(std::move(id), std::move(value));
        else
            SetValue(id.text(), value);
    }
    return archive;
}

namespace details {

QString FormatDateShort(double oleDate)
{
    const QDateTime dateTime = com::dateTimeFromOleDate(oleDate);
    if (!dateTime.isValid())
        return {};
    return QLocale().toString(dateTime.date(), QLocale::ShortFormat);
}

bool ParseDateText(const QString& text, double* oleDate)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    QLocale locale;
    QDate date = locale.toDate(trimmed, QLocale::ShortFormat);
    if (!date.isValid()) {
        // A two-digit short year written with four digits, or the other way round.
        QString format = locale.dateFormat(QLocale::ShortFormat);
        if (format.contains(QLatin1String("yyyy")))
            format.replace(QLatin1String("yyyy"), QLatin1String("yy"));
        else
            format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        date = locale.toDate(trimmed, format);
    }
    if (!date.isValid())
        date = QDate::fromString(trimmed, Qt::ISODate);
    if (!date.isValid())
        return false;
    *oleDate = com::oleDateFromDateTime(QDateTime(date, QTime(0, 0)));
    return true;
}

} // namespace details

QString ValueToText(const com::Variant& value)
{
    using namespace com;
    switch (value.vt()) {
    case VT_EMPTY:
        return {};
    case VT_I4:
        return QString::number(value.lVal());
    case VT_R8:
        return QString::number(value.dblVal(), 'f', 2);
    case VT_DATE:
        return details::FormatDateShort(value.date());
    default: {
        Variant text;
        if (FAILED(value.changeType(VT_BSTR, &text)))
            return {};
        return text.bstrVal();
    }
    }
}

com::Variant ConvertToFieldType(const com::Variant& value, std::int32_t fieldType)
{
    using namespace com;
    auto convert = [&value](VARTYPE to) {
        Variant result;
        if (FAILED(value.changeType(to, &result)))
            return Variant();
        return result;
    };
    try {
        switch (fieldType) {
        case FieldTypeText:
            if (value.vt() == VT_DATE)
                return Variant::fromBstr(ValueToText(value));
            return convert(VT_BSTR);
        case FieldTypeInteger:
            return convert(VT_I4);
        case FieldTypeReal:
            return convert(VT_R8);
        case FieldTypeDate: {
            if (value.isEmpty())
                return Variant();
            if (value.vt() == VT_BSTR) {
                double date = 0;
                return details::ParseDateText(value.bstrVal(), &date) ? Variant::fromDate(date) : Variant();
            }
            return convert(VT_DATE);
        }
        case FieldTypeCurrency:
            return convert(VT_CY);
        case FieldTypeYesNo:
            return convert(VT_BOOL);
        default:
            return Variant();
        }
    } catch (const std::exception&) {
        return Variant();
    }
}
