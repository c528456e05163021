#include "ObjectID.h"

#include "foundation/Archive.h"
#include "foundation/Exceptions.h"

#include <limits>

std::int32_t CObjectID::Value(const QString& text)
{
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    auto isSpace = [](QChar c) {
        char16_t u = c.unicode();
        return u == ' ' || (u >= '\t' && u <= '\r');
    };
    while (p != end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == QLatin1Char('-') || *p == QLatin1Char('+'))) {
        negative = *p == QLatin1Char('-');
        ++p;
    }
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; p != end && p->unicode() >= '0' && p->unicode() <= '9'; ++p) {
        value = value * 10 + (p->unicode() - '0');
        if (value > limit)
            value = limit; // saturate: further digits cannot bring it back
    }
    if (negative)
        return std::int32_t(std::max(-value, std::int64_t(std::numeric_limits<std::int32_t>::min())));
    return std::int32_t(std::min(value, limit - 1));
}

int CObjectID::Compare(const QString& a, const QString& b)
{
    const std::int32_t va = Value(a);
    const std::int32_t vb = Value(b);
    if (va != vb)
        return va < vb ? -1 : 1;
    return QString::compare(a, b, Qt::CaseSensitive);
}

CObjectID ReadObjectID(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectID.cpp", 74);
    return CObjectID(archive.ReadString());
}

void WriteObjectID(vek::Archive& archive, const QString& text)
{
    archive.WriteWord(0x0100);
    WriteArchiveString(archive, text);
}

void ThrowBadSchema(const char* unit, int line) { throw vek::ArchiveException(vek::ArchiveBadSchema, unit, line); }

void ThrowInvalidArg(const char* unit, int line) { throw CMyException(E_INVALIDARG, "E_INVALIDARG", unit, line); }

void ThrowLocated(std::int32_t hr, const char* codeName, const char* unit, int line)
{
    throw CMyException(hr, codeName, unit, line);
}

std::uint16_t ReadSchema(vek::Archive& archive, const char* unit, int line)
{
    const std::uint16_t schema = archive.ReadWord();
    if (!SchemaIs(schema, 0x01))
        ThrowBadSchema(unit, line);
    return schema;
}

std::uint32_t ReadCount(vek::Archive& archive, std::uint32_t smallestRecordBytes)
{
    const std::int32_t count = archive.ReadLong();
    if (count <= 0)
        return 0;
    archive.RequireRemaining(std::uint64_t(count) * smallestRecordBytes);
    return std::uint32_t(count);
}
