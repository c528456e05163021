#include "joblists/ItemsList.h"

#include "foundation/Archive.h"
#include "foundation/SharedTexts.h"

#include <algorithm>
#include <utility>

namespace {

const char kUnit[] = "ItemsList.cpp";

// schema, id, label, an empty values block, an empty details block
constexpr std::uint32_t kRecordBytes = 2 + kStoredIdBytes + kStoredStringBytes + 6 + (2 + 6 + 6);

// The start of a record as nearly every one has it, taken straight from its bytes: the schema
// word (0x01xx or 0x02xx), the id (version word 0x01xx) and the label, both narrow texts with a
// one-byte length, decoded as the archive decodes them. False, with nothing taken, for anything
// else, which the archive's readers then read, or refuse where they always have.
bool takePlainStart(vek::ArchiveMemory& memory, ItemRecord& record, std::uint16_t* schema, SharedTexts& texts)
{
    const std::uint8_t* data = memory.Data();
    const std::uint32_t size = memory.Size();
    const std::uint32_t at = memory.Position();
    if (!data || at > size || size - at < 6)
        return false;
    const std::uint8_t* bytes = data + at;
    const std::uint32_t left = size - at;
    if (bytes[1] != 0x01 && bytes[1] != 0x02)
        return false;
    const int storedIdLength = ShortStoredIdLength(bytes + 2, left - 2);
    if (storedIdLength < 0)
        return false;
    const auto idLength = std::uint32_t(storedIdLength);
    const std::uint32_t labelAt = 5 + idLength; // its length byte
    if (left <= labelAt || bytes[labelAt] == 0xFF || left - labelAt - 1 < bytes[labelAt])
        return false;
    const std::uint32_t labelLength = bytes[labelAt];
    *schema = std::uint16_t(bytes[0] | (bytes[1] << 8));
    record.id = CObjectID(texts.DecodeNarrow(reinterpret_cast<const char*>(bytes) + 5, idLength));
    record.label = texts.DecodeNarrow(reinterpret_cast<const char*>(bytes) + labelAt + 1, labelLength);
    memory.TakeSpan(labelAt + 1 + labelLength);
    return true;
}

// Passes over a record's details block when it holds no fields and no values, as nearly every
// one does (its schema word, then the fields' and the values' schema words and counts of 0 or
// less): reading it would leave the record's details as they were made.
bool takeEmptyDetails(vek::ArchiveMemory& memory)
{
    const std::uint8_t* data = memory.Data();
    const std::uint32_t size = memory.Size();
    const std::uint32_t at = memory.Position();
    if (!data || at > size || size - at < 14)
        return false;
    const std::uint8_t* bytes = data + at;
    auto count = [&](std::uint32_t offset) {
        return std::int32_t(std::uint32_t(bytes[offset]) | (std::uint32_t(bytes[offset + 1]) << 8)
                            | (std::uint32_t(bytes[offset + 2]) << 16) | (std::uint32_t(bytes[offset + 3]) << 24));
    };
    if (bytes[1] != 0x01 || bytes[3] != 0x01 || count(4) > 0 || bytes[9] != 0x01 || count(10) > 0)
        return false;
    memory.TakeSpan(14);
    return true;
}

} // namespace

const ItemRecord& CItemsList::Cursor::GetItem() const
{
    if (!valid)
        ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 74);
    switch (kind) {
    case InsertionOrder: return list->m_items.at(listPosition);
    case LabelOrder:
        list->fileLabels();
        if (labelPosition >= list->m_byLabel.size())
            ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 74);
        return list->m_items[list->m_byLabel[labelPosition]];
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
        fileLabels();
        cursor.labelPosition = 0;
        cursor.valid = !m_byLabel.empty();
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
        fileLabels();
        if (next.valid)
            next.valid = ++next.labelPosition < m_byLabel.size();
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
    // Its label may change too: it is filed again at the next look-up by label.
    labelWaits(position);
    m_labelsEdited = true;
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
    fileLabels();
    const CaseInsensitiveLess less;
    auto it = std::lower_bound(m_byLabel.begin(), m_byLabel.end(), text,
                               [&](std::uint32_t at, const QString& t) { return less(m_items[at].label, t); });
    for (; it != m_byLabel.end() && !less(text, m_items[*it].label); ++it)
        ids.push_back(m_items[*it].id.text());
    return ids;
}

void CItemsList::Add(ItemRecord record)
{
    m_items.push_back(std::move(record));
    fileId(m_items.size() - 1);
    if (!m_items.back().label.isEmpty())
        labelWaits(m_items.size() - 1);
    m_changed = 1;
    m_generation.Bump();
}

bool CItemsList::labelBefore(std::uint32_t a, std::uint32_t b) const
{
    const CaseInsensitiveLess less;
    const QString& la = m_items[a].label;
    const QString& lb = m_items[b].label;
    if (less(la, lb))
        return true;
    return !less(lb, la) && a < b;
}

void CItemsList::fileLabels() const
{
    if (m_labelsFiled.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> lock(m_labelsFiling);
    if (m_labelsFiled.load(std::memory_order_relaxed))
        return;
    fileWaitingLabels();
    m_labelsFiled.store(true, std::memory_order_release);
}

void CItemsList::fileWaitingLabels() const
{
    if (m_labelsWaiting.empty())
        return;
    std::vector<std::uint32_t> waiting;
    waiting.swap(m_labelsWaiting);
    // A read or a run of additions files its records in order: only edits come out of it.
    if (!std::is_sorted(waiting.begin(), waiting.end()))
        std::sort(waiting.begin(), waiting.end());
    waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
    if (m_labelsEdited) {
        // An edited record leaves its old place; it is filed again below if it has a label.
        std::erase_if(m_byLabel, [&](std::uint32_t at) { return std::binary_search(waiting.begin(), waiting.end(), at); });
        m_labelsEdited = false;
    }
    std::erase_if(waiting, [&](std::uint32_t at) { return m_items[at].label.isEmpty(); });
    sortByLabel(waiting);
    if (m_byLabel.empty()) {
        m_byLabel.swap(waiting); // a read's batch: nothing to merge with
        return;
    }
    const std::size_t filed = m_byLabel.size();
    m_byLabel.insert(m_byLabel.end(), waiting.begin(), waiting.end());
    std::inplace_merge(m_byLabel.begin(), m_byLabel.begin() + std::ptrdiff_t(filed), m_byLabel.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return labelBefore(a, b); });
}

void CItemsList::dropSource()
{
    m_source = QByteArray();
    m_ranges.clear();
    m_ranges.shrink_to_fit();
    forgetOutputs();
}

void CItemsList::forgetOutputs()
{
    m_stored = OutputLayout();
    m_written = OutputLayout();
}

void CItemsList::Clear()
{
    m_byLabel = std::vector<std::uint32_t>();
    m_labelsWaiting = std::vector<std::uint32_t>();
    m_labelsEdited = false;
    m_labelsFiled.store(true, std::memory_order_relaxed);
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
    vek::ArchiveMemory* const memory = vek::MemoryOver(archive, source);

    const std::uint32_t start = memory ? memory->Position() : 0;
    // Elements the list's bytes do not carry are counted over the whole list, not value by value.
    const BytelessElementsScope byteless(BytelessElementsScope::ForSection(archive.Remaining()));
    ReadSchema(archive, kUnit, 387);
    Clear();
    const std::uint32_t count = ReadCount(archive, kRecordBytes);
    // A count that the archive has checked against its bytes is sized for at once: the id
    // index then never grows and refiles on the way.
    const std::size_t room = archive.Remaining() >= 0 ? count : ReserveFor(count);
    // Over the source's bytes the values are only checked, and decoded when first looked at.
    DetailsSource deferred;
    if (memory) {
        m_source = *source;
        m_ranges.reserve(room);
        deferred = DetailsSource(m_source);
    }
    m_byId.Reserve(room);
    DetailsValuesReader values(archive);
    // Two short texts a record, the id and the label, share blocks instead of an allocation each.
    SharedTexts texts;
    // The labels are filed at the first look-up by label, sorted once; the records read
    // before a damage in the stream too.
    m_labelsWaiting.reserve(room);
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t begin = memory ? memory->Position() : 0;
            // Read in place: a record that fails part way is taken out again.
            ItemRecord& record = m_items.emplace_back();
            try {
                std::uint16_t schema = 0;
                if (!memory || !takePlainStart(*memory, record, &schema, texts)) {
                    schema = archive.ReadWord();
                    if (!SchemaIs(schema, 0x01) && !SchemaIs(schema, 0x02))
                        ThrowBadSchema(kUnit, 354);
                    record.id = ReadRecordID(archive, texts);
                    record.label = archive.ReadString(SharedTexts::Decode, &texts);
                }
                // The id's slot in the index is loaded while the rest of the record is read.
                const std::uint32_t idHash = RecordIdIndex::HashOf(record.id.text());
                m_byId.Prefetch(idHash);
                if (memory)
                    record.values.ReadDeferred(*memory, deferred);
                else
                    values.Read(record.values);
                if (!memory || !takeEmptyDetails(*memory))
                    record.details.Read(archive);
                record.retouch = (schema & 1) != 0;
                if (SchemaIs(schema, 0x02)) {
                    record.extraText = archive.ReadString();
                    record.extraFlag = (archive.ReadDword() & 1) != 0;
                }
                fileId(m_items.size() - 1, idHash);
            } catch (...) {
                m_items.pop_back();
                throw;
            }
            if (!record.label.isEmpty())
                labelWaits(m_items.size() - 1);
            m_changed = 1;
            if (memory)
                m_ranges.push_back({begin, memory->Position()});
        }
    }
    m_generation.Bump();
    if (memory) {
        // What the source holds is what the list puts out until it changes: its records' bytes
        // after the list's header, side by side.
        m_stored.known = true;
        m_stored.start = start;
        m_stored.generation = m_generation.Value();
        if (!m_ranges.empty()) {
            const std::uint32_t first = m_ranges.front().begin;
            m_stored.runs.push_back({first - start, first, m_ranges.back().end - first});
        }
    }
    return archive;
}

namespace {

// A label's units as the label order compares them: ASCII letters to lower case, any other unit
// case-folded on its own; 0 for a surrogate, whose label is compared as Qt compares it.
char16_t foldUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= 'A' && unit <= 'Z' ? char16_t(unit + ('a' - 'A')) : unit;
    if (QChar::isSurrogate(unit))
        return 0;
    return char16_t(QChar::toCaseFolded(unit));
}

// A record's place and its label's sort key. Twelve bytes an entry: the sort's copies are what
// the read's peak of memory holds at its end.
struct Keyed {
    std::uint32_t high;
    std::uint32_t low;
    std::uint32_t position;
    std::uint64_t key() const { return (std::uint64_t(high) << 32) | low; }
};

// Sorts by key, keeping the order of equal keys: a radix sort over 11-bit digits from the
// lowest, which passes over a digit that every key shares (the letters of one alphabet leave
// many such).
void sortByKey(std::vector<Keyed>& keyed)
{
    constexpr unsigned kBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kBits;
    constexpr unsigned kDigits = (64 + kBits - 1) / kBits;
    const std::size_t n = keyed.size();
    if (n < 64) {
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key() < b.key(); });
        return;
    }
    std::vector<std::uint32_t> counts(kDigits * kBuckets);
    for (const Keyed& entry : keyed) {
        const std::uint64_t key = entry.key();
        for (unsigned d = 0; d < kDigits; ++d)
            ++counts[d * kBuckets + ((key >> (d * kBits)) & (kBuckets - 1))];
    }
    std::vector<Keyed> other(n);
    for (unsigned d = 0; d < kDigits; ++d) {
        std::uint32_t* starts = counts.data() + d * kBuckets;
        const std::uint64_t first = (keyed.front().key() >> (d * kBits)) & (kBuckets - 1);
        if (starts[first] == n)
            continue;
        std::uint32_t begin = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::uint32_t count = starts[b];
            starts[b] = begin;
            begin += count;
        }
        for (const Keyed& entry : keyed)
            other[starts[(entry.key() >> (d * kBits)) & (kBuckets - 1)]++] = entry;
        keyed.swap(other);
    }
}

} // namespace

void CItemsList::LabelSample::Add(const QString& label)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(label.constData());
    const std::size_t length = std::size_t(label.size());
    if (first.isNull()) {
        first = label;
        shared = length;
    } else {
        const char16_t* mine = reinterpret_cast<const char16_t*>(first.constData());
        std::size_t k = 0;
        const std::size_t n = std::min(shared, length);
        while (k < n && (units[k] == mine[k] || foldUnit(units[k]) == foldUnit(mine[k])))
            ++k;
        shared = k;
    }
    char16_t seen = 0;
    for (std::size_t i = 0; i < length; ++i)
        seen |= units[i];
    if (seen < 0x80) {
        unitsSeen |= seen; // ASCII folds within ASCII
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t fold = foldUnit(units[i]);
        surrogates = surrogates || (fold == 0 && units[i] != 0);
        unitsSeen |= fold | 0x80; // not ASCII: the order is checked after the sort
    }
}

void CItemsList::sortByLabel(std::vector<std::uint32_t>& positions) const
{
    auto labelAt = [&](std::uint32_t at) -> const QString& { return m_items[at].label; };
    if (positions.size() < 2)
        return;
    LabelSample sample;
    for (std::uint32_t at : positions)
        sample.Add(labelAt(at));
    // Labels of one job often begin alike ("Smith, ..." or a school's own prefix). The units
    // that every label shares decide nothing; the next ones, folded and packed into one number
    // (eight of them when no label goes past Latin-1, else four), decide most comparisons
    // without reaching for the labels. A label that ends early packs as zeros, which only ties,
    // and ties are compared in full. A label with a surrogate sends the whole batch the slow way.
    if (sample.surrogates) {
        std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) { return labelBefore(a, b); });
        return;
    }
    const std::size_t shared = sample.shared;
    const char16_t unitsSeen = sample.unitsSeen;
    const unsigned unitBits = unitsSeen < 0x100 ? 8 : 16;
    const std::size_t packed = shared + 64 / unitBits; // units decided by the keys
    std::vector<Keyed> keyed;
    keyed.reserve(positions.size());
    for (std::uint32_t at : positions) {
        const QString& label = labelAt(at);
        const char16_t* units = reinterpret_cast<const char16_t*>(label.constData());
        const std::size_t length = std::size_t(label.size());
        std::uint64_t key = 0;
        for (std::size_t k = shared; k < packed; ++k)
            key = (key << unitBits) | (k < length ? foldUnit(units[k]) : 0u);
        keyed.push_back({std::uint32_t(key >> 32), std::uint32_t(key), at});
    }
    // The keys are sorted by their digits, which keeps records of equal keys in record order;
    // only the runs of equal keys, labels alike as far as the keys go, are compared further.
    sortByKey(keyed);
    auto before = [&](const Keyed& a, const Keyed& b) {
        const QString& la = labelAt(a.position);
        const QString& lb = labelAt(b.position);
        const std::size_t n = std::size_t(std::min(la.size(), lb.size()));
        for (std::size_t k = packed; k < n; ++k) {
            const char16_t fa = foldUnit(la.constData()[k].unicode());
            const char16_t fb = foldUnit(lb.constData()[k].unicode());
            if (fa != fb)
                return fa < fb;
        }
        if (la.size() != lb.size())
            return la.size() < lb.size();
        return a.position < b.position; // equal labels keep the order of the records
    };
    for (std::size_t begin = 0; begin < keyed.size();) {
        std::size_t end = begin + 1;
        while (end < keyed.size() && keyed[end].key() == keyed[begin].key())
            ++end;
        if (end - begin > 1)
            std::sort(keyed.begin() + std::ptrdiff_t(begin), keyed.begin() + std::ptrdiff_t(end), before);
        begin = end;
    }
    for (std::size_t i = 0; i < keyed.size(); ++i)
        positions[i] = keyed[i].position;
    // Look-ups search the index with the list's own comparison, which folds ASCII as the keys
    // do and leaves any other letter to Qt: past ASCII the order is checked against it in one
    // pass, and sorted by it should the folds ever disagree.
    if (unitsSeen < 0x80)
        return;
    for (std::size_t i = 1; i < positions.size(); ++i) {
        if (!labelBefore(positions[i - 1], positions[i])) {
            std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) { return labelBefore(a, b); });
            return;
        }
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
    return write(archive, nullptr);
}

vek::Archive& CItemsList::WriteOver(vek::Archive& archive) const
{
    return write(archive, m_stored.known ? &m_stored : nullptr);
}

bool CItemsList::KeepWritten(std::uint64_t generation)
{
    if (!m_written.known || m_written.generation != generation) {
        forgetOutputs();
        return false;
    }
    m_stored = std::exchange(m_written, OutputLayout());
    return true;
}

vek::Archive& CItemsList::write(vek::Archive& archive, const OutputLayout* held) const
{
    m_written = OutputLayout();
    // The layout of the output is noted where positions can be asked for.
    const std::int64_t start = archive.CanSeek() ? archive.Seek(0, vek::ArchiveCurrent) : -1;
    const bool seekable = start >= 0;
    if (held && (!seekable || held->start != start))
        held = nullptr;
    if (held && !held->runs.empty()) {
        // An archive shorter than what it is said to hold holds something else.
        const OutputRun& last = held->runs.back();
        const std::int64_t size = archive.Seek(0, vek::ArchiveEnd);
        archive.Seek(std::int32_t(start), vek::ArchiveBegin);
        if (size < start + std::int64_t(last.output) + last.length)
            held = nullptr;
    }
    OutputLayout layout;
    layout.start = start;
    layout.generation = m_generation.Value();
    // Over a held output the bytes to write gather in a buffer, which goes out in one write
    // before each stretch passed over; bufferAt is where its first byte goes, from the start.
    vek::ArchiveMemory buffer;
    buffer.SetGrowthStep(1u << 16);
    vek::Archive& out = held ? static_cast<vek::Archive&>(buffer) : archive;
    std::uint32_t bufferAt = 0;
    // The buffer is reused from its start: its position is the length of what waits in it.
    auto flush = [&] {
        const std::uint32_t waiting = buffer.Position();
        if (waiting == 0)
            return;
        archive.Seek(std::int32_t(start + bufferAt), vek::ArchiveBegin);
        archive.WriteBytes(buffer.Data(), waiting);
        bufferAt += waiting;
        buffer.Seek(0, vek::ArchiveBegin);
    };
    auto position = [&]() -> std::uint32_t {
        return held ? bufferAt + buffer.Position() : std::uint32_t(archive.Seek(0, vek::ArchiveCurrent) - start);
    };

    out.WriteWord(0x0100);
    out.WriteDword(std::uint32_t(m_items.size()));
    const char* source = m_source.constData();
    const std::size_t count = m_items.size();
    std::size_t nextHeld = 0; // the first held run that may still lie at or after the output so far
    for (std::size_t i = 0; i < count;) {
        if (!isReusable(i)) {
            writeRecord(out, m_items[i]);
            ++i;
            continue;
        }
        // A run of untouched records that lay side by side goes out in one piece.
        const std::uint32_t begin = m_ranges[i].begin;
        std::uint32_t end = m_ranges[i].end;
        for (++i; i < count && isReusable(i) && m_ranges[i].begin == end; ++i)
            end = m_ranges[i].end;
        if (!seekable) {
            archive.WriteBytes(source + begin, end - begin);
            continue;
        }
        const std::uint32_t at = position();
        layout.runs.push_back({at, begin, end - begin});
        if (!held) {
            archive.WriteBytes(source + begin, end - begin);
            continue;
        }
        // Where the held output has these source bytes at this same place, they are passed over.
        const std::int64_t shift = std::int64_t(at) - begin; // output offset less source offset
        const std::uint32_t until = at + (end - begin);
        std::uint32_t from = at;
        const std::vector<OutputRun>& runs = held->runs;
        while (nextHeld < runs.size() && runs[nextHeld].output + runs[nextHeld].length <= from)
            ++nextHeld;
        for (std::size_t h = nextHeld; h < runs.size() && runs[h].output < until; ++h) {
            const OutputRun& run = runs[h];
            if (std::int64_t(run.output) - run.source != shift)
                continue;
            const std::uint32_t skipFrom = std::max(from, run.output);
            const std::uint32_t skipTo = std::min(until, run.output + run.length);
            if (skipFrom >= skipTo)
                continue;
            if (skipFrom > from)
                buffer.WriteBytes(source + (from - shift), skipFrom - from);
            flush();
            bufferAt = skipTo;
            from = skipTo;
        }
        if (until > from)
            buffer.WriteBytes(source + (from - shift), until - from);
    }
    if (held) {
        flush();
        archive.Seek(std::int32_t(start + bufferAt), vek::ArchiveBegin);
    }
    layout.known = seekable;
    m_written = std::move(layout);
    return archive;
}
