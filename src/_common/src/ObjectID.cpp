#include "_common/include/ObjectID.h"

#include "foundation/Archive.h"
#include "foundation/CodePage.h"
#include "foundation/Exceptions.h"
#include "foundation/SharedTexts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

std::uint64_t ListGeneration::Next()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

namespace {

template <class Unit>
std::int32_t atoiValue(const Unit* p, const Unit* end)
{
    using Code = std::make_unsigned_t<Unit>;
    auto code = [](Unit c) { return std::uint32_t(Code(c)); };
    auto isSpace = [&](Unit c) { return code(c) == ' ' || (code(c) >= '\t' && code(c) <= '\r'); };
    while (p != end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p != end && (code(*p) == '-' || code(*p) == '+')) {
        negative = code(*p) == '-';
        ++p;
    }
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; p != end && code(*p) >= '0' && code(*p) <= '9'; ++p) {
        value = value * 10 + (code(*p) - '0');
        if (value > limit)
            value = limit; // saturate: further digits cannot bring it back
    }
    if (negative)
        return std::int32_t(std::max(-value, std::int64_t(std::numeric_limits<std::int32_t>::min())));
    return std::int32_t(std::min(value, limit - 1));
}

} // namespace

std::int32_t CObjectID::Value(const QString& text)
{
    return Value(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()));
}

std::int32_t CObjectID::Value(const char16_t* units, std::size_t length)
{
    return atoiValue(units, units + length);
}

std::int32_t CObjectID::Value(const char* bytes, std::size_t length) { return atoiValue(bytes, bytes + length); }

int CObjectID::Compare(const QString& a, const QString& b)
{
    const std::int32_t va = Value(a);
    const std::int32_t vb = Value(b);
    if (va != vb)
        return va < vb ? -1 : 1;
    return QString::compare(a, b, Qt::CaseSensitive);
}

namespace {

// Identifiers repeat across a job's lists (field ids in every record's values, folder ids in
// the link tables, subject ids in the match table): texts read lately are kept per thread and
// shared, which spares an allocation and the memory of a copy. Only ASCII texts are kept, whose
// decoding no code page changes.
struct RecentIds {
    static constexpr std::uint32_t kSlots = 4096;
    static constexpr std::uint32_t kLongest = 32;
    // The stored bytes sit in the slot, so that a look-up compares them without reaching for
    // the text.
    struct Slot {
        std::uint8_t length = 0; // 0: empty
        char bytes[kLongest];
        QString text;
    };
    Slot slots[kSlots];
};

QString decodeId(const char* bytes, std::uint32_t length, void* context)
{
    auto* recent = *static_cast<RecentIds**>(context);
    if (length == 0 || length > RecentIds::kLongest)
        return vek::decodeNarrow(bytes, qsizetype(length));
    std::uint32_t hash = 2166136261u;
    unsigned char high = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        high |= b;
        hash = (hash ^ b) * 16777619u;
    }
    if (high >= 0x80)
        return vek::decodeNarrow(bytes, qsizetype(length));
    RecentIds::Slot& slot = recent->slots[(hash ^ (hash >> 15)) % RecentIds::kSlots];
    if (slot.length == length && std::memcmp(slot.bytes, bytes, length) == 0)
        return slot.text;
    slot.text = QString::fromLatin1(bytes, qsizetype(length));
    std::memcpy(slot.bytes, bytes, length);
    slot.length = std::uint8_t(length);
    return slot.text;
}

// A table is 256 KB, and the threads that parse an open's lists are new at each open: made
// afresh, each table's clearing faulted in its 64 pages, an open's worth of faults on a virtual
// machine. A thread's table goes back here when it ends, its texts let go (they belong to the
// job read), and the next thread takes it with its pages still mapped.
class RecentIdsPool {
public:
    static RecentIdsPool& Process()
    {
        // Never destroyed: a thread ending after the statics at exit still gives its table back.
        static auto* pool = new RecentIdsPool;
        return *pool;
    }

    std::unique_ptr<RecentIds> Take()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_free.empty()) {
                std::unique_ptr<RecentIds> table = std::move(m_free.back());
                m_free.pop_back();
                return table;
            }
        }
        return std::make_unique<RecentIds>();
    }

    void Give(std::unique_ptr<RecentIds> table)
    {
        for (RecentIds::Slot& slot : table->slots) {
            if (slot.length == 0)
                continue;
            slot.length = 0;
            slot.text = QString();
        }
        std::lock_guard<std::mutex> hold(m_lock);
        // As many as the threads that parse at once, and some: more are let go.
        if (m_free.size() < kKept)
            m_free.push_back(std::move(table));
    }

private:
    static constexpr std::size_t kKept = 16;
    std::mutex m_lock;
    std::vector<std::unique_ptr<RecentIds>> m_free;
};

struct ThreadRecentIds {
    ~ThreadRecentIds()
    {
        if (table)
            RecentIdsPool::Process().Give(std::move(table));
    }
    std::unique_ptr<RecentIds> table;
    RecentIds* recent = nullptr; // the context decodeId is given: table's, once taken
};

RecentIds*& recentIds()
{
    thread_local ThreadRecentIds mine;
    if (!mine.recent) {
        mine.table = RecentIdsPool::Process().Take();
        mine.recent = mine.table.get();
    }
    return mine.recent;
}

} // namespace

CObjectID ReadObjectID(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectID.cpp", 74);
    return CObjectID(archive.ReadString(decodeId, &recentIds()));
}

CObjectID ReadRecordID(vek::Archive& archive)
{
    ReadSchema(archive, "ObjectID.cpp", 74);
    return CObjectID(archive.ReadString());
}

CObjectID ReadRecordID(vek::Archive& archive, SharedTexts& texts)
{
    ReadSchema(archive, "ObjectID.cpp", 74);
    return CObjectID(archive.ReadString(SharedTexts::Decode, &texts));
}

QString ReadRepeatedText(vek::Archive& archive) { return archive.ReadString(decodeId, &recentIds()); }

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
