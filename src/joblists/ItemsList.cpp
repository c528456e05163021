#include "joblists/ItemsList.h"

#include "foundation/Archive.h"

#include <algorithm>

namespace {

const char kUnit[] = "ItemsList.cpp";

// schema, id, label, an empty values block, an empty details block
constexpr std::uint32_t kRecordBytes = 2 + kStoredIdBytes + kStoredStringBytes + 6 + (2 + 6 + 6);

} // namespace

const ItemRecord& CItemsList::Cursor::GetItem() const
{
    if (!valid)
        ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 74);
    switch (kind) {
    case InsertionOrder: return list->m_items.at(listPosition);
    case LabelOrder: return *labelPosition->second;
    default: ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 82);
    }
}

CItemsList::Cursor CItemsList::GetFirst(std::int32_t kind) const
{
    Cursor cursor;
    cursor.list = this;
    cursor.kind = kind;
    switch (kind) {
    case InsertionOrder:
        cursor.valid = !m_items.empty();
        break;
    case LabelOrder:
        cursor.labelPosition = m_byLabel.begin();
        cursor.valid = cursor.labelPosition != m_byLabel.end();
        break;
    default:
        ThrowInvalidArg(kUnit, 109);
    }
    return cursor;
}

CItemsList::Cursor CItemsList::GetNext(const Cursor& cursor) const
{
    Cursor next = cursor;
    switch (cursor.kind) {
    case InsertionOrder:
        if (next.valid)
            next.valid = ++next.listPosition < m_items.size();
        break;
    case LabelOrder:
        if (next.valid)
            next.valid = ++next.labelPosition != m_byLabel.end();
        break;
    default:
        ThrowInvalidArg(kUnit, 125);
    }
    return next;
}

RecordEditor<ItemRecord> CItemsList::Edit(const QString& id)
{
    const std::size_t position = find(id);
    if (position == RecordIdIndex::npos)
        ThrowInvalidArg(kUnit, 151);
    return RecordEditor<ItemRecord>([this, position] { return edited(position); });
}

ItemRecord* CItemsList::edited(std::size_t position)
{
    // The record is being changed: its stored bytes no longer speak for it.
    if (position < m_ranges.size())
        m_ranges[position] = SourceRange();
    m_generation.Bump();
    return &m_items.at(position);
}

const ItemRecord& CItemsList::Get(const QString& id) const
{
    const std::size_t position = find(id);
    if (position == RecordIdIndex::npos)
        ThrowInvalidArg(kUnit, 151);
    return m_items[position];
}

CObjectIDList CItemsList::FindByName(const QString& text) const
{
    CObjectIDList ids;
    if (text.isEmpty())
        return ids;
    auto [it, end] = m_byLabel.equal_range(text);
    for (; it != end; ++it)
        ids.push_back(it->second->id.text());
    return ids;
}

void CItemsList::Add(ItemRecord record)
{
    m_items.push_back(std::move(record));
    const ItemRecord* stored = &m_items.back();
    fileId(m_items.size() - 1);
    if (!stored->label.isEmpty())
        EmplaceAfter(m_byLabel, stored->label, stored);
    m_changed = 1;
    m_generation.Bump();
}

void CItemsList::dropSource()
{
    m_source = QByteArray();
    m_ranges.clear();
    m_ranges.shrink_to_fit();
}

void CItemsList::Clear()
{
    m_byLabel.clear();
    m_byId.Clear();
    m_items.clear();
    dropSource();
    m_changed = 0;
    m_generation.Bump();
}

vek::Archive& CItemsList::Read(vek::Archive& archive) { return read(archive, nullptr); }

vek::Archive& CItemsList::Read(vek::Archive& archive, const QByteArray& source)
{
    return read(archive, &source);
}

vek::Archive& CItemsList::read(vek::Archive& archive, const QByteArray* source)
{
    // Record bytes can be kept only when the archive is known to read source's own bytes.
    auto* memory = source ? dynamic_cast<vek::ArchiveMemory*>(&archive) : nullptr;
    if (memory
        && (memory->Data() != reinterpret_cast<const std::uint8_t*>(source->constData())
            || qsizetype(memory->Size()) > source->size()))
        memory = nullptr;

    ReadSchema(archive, kUnit, 387);
    Clear();
    const std::uint32_t count = ReadCount(archive, kRecordBytes);
    // Over the source's bytes the values are only checked, and decoded when first looked at.
    DetailsSource deferred;
    if (memory) {
        m_source = *source;
        m_ranges.reserve(ReserveFor(count));
        deferred = DetailsSource(m_source);
    }
    m_byId.Reserve(ReserveFor(count));
    DetailsValuesReader values(archive);
    // The labels are filed after the reading, sorted once, instead of one tree search each; a
    // damaged stream files the records read before the damage, as adding them one by one would.
    LabelFolds labels;
    labels.entries.reserve(ReserveFor(count));
    std::size_t folded = 0; // records whose labels are gathered
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t begin = memory ? memory->Position() : 0;
            // Read in place: a record that fails part way is taken out again.
            ItemRecord& record = m_items.emplace_back();
            try {
                const std::uint16_t schema = archive.ReadWord();
                if (!SchemaIs(schema, 0x01) && !SchemaIs(schema, 0x02))
                    ThrowBadSchema(kUnit, 354);
                record.id = ReadRecordID(archive);
                record.label = archive.ReadString();
                if (memory)
                    record.values.ReadDeferred(*memory, deferred);
                else
                    values.Read(record.values);
                record.details.Read(archive);
                record.retouch = (schema & 1) != 0;
                if (SchemaIs(schema, 0x02)) {
                    record.extraText = archive.ReadString();
                    record.extraFlag = (archive.ReadDword() & 1) != 0;
                }
                fileId(m_items.size() - 1);
            } catch (...) {
                m_items.pop_back();
                throw;
            }
            labels.Add(record.label, m_items.size() - 1);
            ++folded;
            m_changed = 1;
            if (memory)
                m_ranges.push_back({begin, memory->Position()});
        }
    } catch (...) {
        // A record kept without its label gathered (no memory for the fold) is filed too.
        for (; folded < m_items.size(); ++folded)
            labels.Add(m_items[folded].label, folded);
        indexLabels(labels);
        throw;
    }
    indexLabels(labels);
    m_generation.Bump();
    return archive;
}

void CItemsList::LabelFolds::Add(const QString& label, std::size_t position)
{
    // Sorting by case-folded keys, made once per label, gives the order of CaseInsensitiveLess
    // (which folds unit by unit) at the cost of plain comparisons. A label with surrogates is
    // compared the slow way. The fold is made as the record is read, while its label is at hand.
    if (label.isEmpty())
        return;
    const std::size_t length = std::size_t(label.size());
    if (length > room) {
        // Blocks stay below the size that the allocator serves from fresh mappings.
        constexpr std::size_t kBlockUnits = 32 * 1024;
        room = std::max(length, kBlockUnits);
        blocks.emplace_back(new char16_t[room]);
        free = blocks.back().get();
    }
    Entry entry{free, length, position};
    char16_t* fold = free;
    const char16_t* units = reinterpret_cast<const char16_t*>(label.constData());
    char16_t seen = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const char16_t unit = units[k];
        if (unit < 0x80) {
            fold[k] = unit >= 'A' && unit <= 'Z' ? char16_t(unit + ('a' - 'A')) : unit;
        } else if (QChar::isSurrogate(unit)) {
            entry.fold = nullptr;
            break;
        } else {
            fold[k] = char16_t(QChar::toCaseFolded(unit));
        }
        seen |= fold[k];
    }
    if (entry.fold) {
        unitsSeen |= seen;
        free += length;
        room -= length;
    }
    entries.push_back(entry);
}

void CItemsList::indexLabels(LabelFolds& labels)
{
    using Entry = LabelFolds::Entry;
    std::vector<Entry>& entries = labels.entries;
    // Labels of one job often begin alike ("Smith, ..." or a school's own prefix). The units
    // that every fold shares decide nothing; the next ones, packed into one number (eight of
    // them when no fold goes past Latin-1, else four), decide most comparisons without reaching
    // for the folds. A fold that ends early packs as zeros, which only ties, and ties go on to
    // the full folds.
    const Entry* first = nullptr;
    std::size_t shared = 0;
    for (const Entry& entry : entries) {
        if (!entry.fold)
            continue;
        if (!first) {
            first = &entry;
            shared = entry.foldLength;
            continue;
        }
        std::size_t k = 0;
        const std::size_t n = std::min(shared, entry.foldLength);
        while (k < n && entry.fold[k] == first->fold[k])
            ++k;
        shared = k;
    }
    const unsigned unitBits = labels.unitsSeen < 0x100 ? 8 : 16;
    const std::size_t packed = shared + 64 / unitBits; // units decided by the keys
    for (Entry& entry : entries) {
        if (!entry.fold)
            continue;
        std::uint64_t key = 0;
        for (std::size_t k = shared; k < packed; ++k)
            key = (key << unitBits) | (k < entry.foldLength ? entry.fold[k] : 0u);
        entry.key = key;
    }
    auto compare = [&](const Entry& a, const Entry& b) {
        if (!a.fold || !b.fold)
            return QString::compare(m_items[a.position].label, m_items[b.position].label, Qt::CaseInsensitive);
        if (a.key != b.key)
            return a.key < b.key ? -1 : 1;
        const std::size_t n = std::min(a.foldLength, b.foldLength);
        for (std::size_t k = packed; k < n; ++k)
            if (a.fold[k] != b.fold[k])
                return a.fold[k] < b.fold[k] ? -1 : 1;
        return a.foldLength == b.foldLength ? 0 : (a.foldLength < b.foldLength ? -1 : 1);
    };
    // Equal labels keep the order of the records.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int order = compare(a, b);
        return order != 0 ? order < 0 : a.position < b.position;
    });
    // In sorted order every label goes in at the end; the hint is checked, so the index stays
    // right whatever the sort decided. The records come in no order of memory: each one, then
    // its label's text, is fetched a few entries ahead of its turn.
    constexpr std::size_t kAhead = 8;
    const std::size_t count = entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 2 * kAhead < count)
            __builtin_prefetch(&m_items[entries[i + 2 * kAhead].position].label);
        if (i + kAhead < count) {
            const QString& ahead = m_items[entries[i + kAhead].position].label;
            __builtin_prefetch(ahead.constData());
            __builtin_prefetch(reinterpret_cast<const char*>(ahead.constData()) - 64);
        }
        const ItemRecord* record = &m_items[entries[i].position];
        m_byLabel.emplace_hint(m_byLabel.end(), record->label, record);
    }
}

namespace {

void writeRecord(vek::Archive& archive, const ItemRecord& record)
{
    const bool extra = record.extraFlag || !record.extraText.isEmpty();
    archive.WriteWord(std::uint16_t((extra ? 0x0200 : 0x0100) + (record.retouch ? 1 : 0)));
    WriteObjectID(archive, record.id.text());
    WriteArchiveString(archive, record.label);
    record.values.Write(archive);
    record.details.Write(archive);
    if (extra) {
        WriteArchiveString(archive, record.extraText);
        archive.WriteDword(record.extraFlag ? 1 : 0);
    }
}

} // namespace

vek::Archive& CItemsList::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(m_items.size()));
    const char* source = m_source.constData();
    const std::size_t count = m_items.size();
    for (std::size_t i = 0; i < count;) {
        if (!isReusable(i)) {
            writeRecord(archive, m_items[i]);
            ++i;
            continue;
        }
        // A run of untouched records that lay side by side goes out in one piece.
        const std::uint32_t begin = m_ranges[i].begin;
        std::uint32_t end = m_ranges[i].end;
        for (++i; i < count && isReusable(i) && m_ranges[i].begin == end; ++i)
            end = m_ranges[i].end;
        archive.WriteBytes(source + begin, end - begin);
    }
    return archive;
}
