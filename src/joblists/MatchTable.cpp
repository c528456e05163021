#include "joblists/MatchTable.h"

#include "foundation/Archive.h"
#include "foundation/CodePage.h"
#include "foundation/SharedTexts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const char kUnit[] = "MatchTable.cpp";

// schema, id, number, entry schema, kind, entry text, flags, poses
constexpr std::uint32_t kRowBytes = 2 + kStoredIdBytes + 4 + 2 + 4 + kStoredStringBytes + 4 + kStoredStringBytes;

// Four units of a text from unit first on, high unit first, zero-padded: two texts whose keys
// differ (the keys of their earlier units being equal) order as their keys do (a text's units
// are compared unsigned, a prefix first).
std::uint64_t prefixKey(const QString& text, qsizetype first)
{
    std::uint64_t key = 0;
    const qsizetype n = std::min<qsizetype>(text.size() - first, 4);
    for (qsizetype i = 0; i < n; ++i)
        key |= std::uint64_t(text[first + i].unicode()) << (48 - 16 * i);
    return key;
}

// The sort key of a subject: its value and first eight units inline, so that sorting seldom
// reaches into the text.
struct SubjectKey {
    std::int32_t value;
    std::uint32_t subject;
    std::uint64_t prefix;  // units 0 to 3
    std::uint64_t prefix2; // units 4 to 7
    const QString* text;
};

bool subjectKeyLess(const SubjectKey& a, const SubjectKey& b)
{
    if (a.value != b.value)
        return a.value < b.value;
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2)
        return a.prefix2 < b.prefix2;
    return CObjectID::CompareUnits(*a.text, *b.text) < 0;
}

// Room for one more element, so that the push_back after it cannot fail.
template <class List>
void makeRoom(List& list)
{
    if (list.size() == list.capacity())
        list.reserve(list.size() * 2 + 16);
}

bool numberLess(const auto& a, const auto& b) { return a.number < b.number; }

} // namespace

// The subjects read: kept as their bytes (or texts) until the reading ends, when each distinct
// subject gets one text for all the rows that name it.
struct CMatchTable::SubjectReading {
    std::vector<char> bytes;    // the ASCII subjects, one after the other
    std::vector<QString> texts; // the others
    // The subject of the row being read; follows: the same bytes as the last ASCII subject.
    bool pending = false;
    bool follows = false;
    std::uint32_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    // The last ASCII subject kept: where its bytes are, and its pending subject.
    std::uint32_t lastOffset = 0;
    std::uint32_t lastLength = 0;
    std::uint32_t lastPending = kNone;
    // The rows' ids and the subjects' texts, in shared blocks instead of an allocation each.
    SharedTexts shared;
};

const MatchRow& CMatchTable::Cursor::GetRow() const
{
    if (!valid || !table)
        ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 173);
    std::uint32_t row = kNone;
    switch (kind) {
    case ByList: return table->m_rows.at(listPosition);
    case BySubjectKind:
        if (inRecent) {
            if (recentPosition < table->m_recentSubjects.size())
                row = table->m_recentSubjects[recentPosition].row;
        } else if (mainPosition < table->m_subjectRows.size()) {
            row = table->m_subjectRows[mainPosition];
        }
        return table->rowAt(row);
    case ByNumberKind:
        if (inRecent) {
            if (recentPosition < table->m_recentNumbers.size())
                row = table->m_recentNumbers[recentPosition].row;
        } else if (mainPosition < table->m_numbers.size()) {
            row = table->m_numbers[mainPosition].row;
        }
        return table->rowAt(row);
    default: ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 183);
    }
}

const MatchRow& CMatchTable::rowAt(std::uint32_t position) const
{
    // A cursor left stale by a change of the table may point past the rows.
    if (position >= m_rows.size())
        ThrowLocated(E_HANDLE, "E_HANDLE", kUnit, 173);
    return m_rows[position];
}

// ---- ids ----

std::uint32_t CMatchTable::findId(const QString& id) const
{
    return m_byId.Find(HashText(id), [&](std::uint32_t row) { return filedId(row) == id; });
}

void CMatchTable::fileId(std::uint32_t position, std::uint32_t hash)
{
    const QString& id = m_rows[position].id.text();
    if (m_byId.Find(hash, [&](std::uint32_t row) { return filedId(row) == id; }) != kNone)
        return;
    m_byId.Add(hash, position);
}

std::uint32_t CMatchTable::positionOf(const QString& id) const
{
    const std::uint32_t row = findId(id);
    if (row == kNone)
        ThrowInvalidArg(kUnit, 295);
    return row;
}

const MatchRow& CMatchTable::find(const QString& id) const { return m_rows[positionOf(id)]; }

const QString& CMatchTable::filedId(std::uint32_t position) const
{
    if (!m_editedIds.empty()) {
        const auto edited = std::lower_bound(m_editedIds.begin(), m_editedIds.end(), position,
                                             [](const EditedId& e, std::uint32_t p) { return e.row < p; });
        if (edited != m_editedIds.end() && edited->row == position)
            return edited->id;
    }
    return m_rows[position].id.text();
}

RecordEditor<MatchRow> CMatchTable::Edit(const QString& id)
{
    const std::uint32_t position = positionOf(id);
    // The row's id as filed, kept before the caller may change it.
    const auto at = std::lower_bound(m_editedIds.begin(), m_editedIds.end(), position,
                                     [](const EditedId& e, std::uint32_t p) { return e.row < p; });
    if (at == m_editedIds.end() || at->row != position)
        m_editedIds.insert(at, EditedId{position, m_rows[position].id.text()});
    MatchRow* row = &m_rows[position];
    return RecordEditor<MatchRow>([this, row] {
        m_generation.Bump();
        return row;
    });
}

const MatchRow& CMatchTable::Get(const QString& id) const { return find(id); }

// ---- subjects ----

std::uint32_t CMatchTable::findSubject(const QString& subject) const
{
    return m_subjectOrdinals.Find(HashText(subject),
                                  [&](std::uint32_t ordinal) { return m_subjects[ordinal].text() == subject; });
}

std::uint32_t CMatchTable::internSubject(const QString& subject)
{
    const std::uint32_t hash = HashText(subject);
    std::uint32_t ordinal = m_subjectOrdinals.Find(
        hash, [&](std::uint32_t known) { return m_subjects[known].text() == subject; });
    if (ordinal != kNone)
        return ordinal;
    return addSubject(CObjectID(subject), hash);
}

std::uint32_t CMatchTable::addSubject(CObjectID subject, std::uint32_t hash)
{
    const std::uint32_t ordinal = std::uint32_t(m_subjects.size());
    m_subjects.push_back(std::move(subject));
    try {
        m_subjectOrdinals.Add(hash, ordinal);
    } catch (...) {
        m_subjects.pop_back();
        throw;
    }
    return ordinal;
}

QString CMatchTable::decodeSubject(const char* bytes, std::uint32_t length, void* context)
{
    auto* reading = static_cast<SubjectReading*>(context);
    const auto* units = reinterpret_cast<const unsigned char*>(bytes);
    unsigned char high = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        high |= units[i];
    // Other texts go through the code page and are kept as texts by the reader.
    if (length == 0 || high >= 0x80 || reading->bytes.size() + length > std::numeric_limits<std::uint32_t>::max())
        return vek::decodeNarrow(bytes, qsizetype(length));
    reading->pending = true;
    // A subject's rows mostly follow one another: one that names the subject of the row before
    // is tied to that row's subject at once, without a hash or a copy of its bytes.
    if (reading->lastPending != kNone && length == reading->lastLength
        && std::memcmp(reading->bytes.data() + reading->lastOffset, bytes, length) == 0) {
        reading->follows = true;
        return {};
    }
    reading->hash = HashText(units, length);
    reading->offset = std::uint32_t(reading->bytes.size());
    reading->length = length;
    reading->bytes.insert(reading->bytes.end(), bytes, bytes + length);
    return {};
}

bool CMatchTable::subjectBefore(std::uint32_t a, std::uint32_t b) const
{
    return a != b && m_subjects[a] < m_subjects[b];
}

std::uint32_t CMatchTable::recentLimit(std::size_t mainSize)
{
    // About the square root of the main part: inserting into the recent part moves up to this
    // many entries, and merging (all entries) comes once per this many additions.
    return std::max<std::uint32_t>(64, std::uint32_t(2 * std::sqrt(double(mainSize))));
}

void CMatchTable::mergeSubjects()
{
    const std::uint32_t runs = subjectRunCount();
    std::vector<SubjectRun> mergedRuns;
    mergedRuns.reserve(runs + m_recentSubjects.size() + 1);
    std::vector<std::uint32_t> mergedRows;
    mergedRows.reserve(m_subjectRows.size() + m_recentSubjects.size());
    std::vector<std::uint32_t> runOfSubject(m_subjects.size(), kNone);
    std::size_t g = 0;
    std::size_t r = 0;
    const std::size_t recent = m_recentSubjects.size();
    while (g < runs || r < recent) {
        std::uint32_t subject;
        // Of equal subjects the main part's rows were added first.
        if (g < runs && (r == recent || !subjectBefore(m_recentSubjects[r].subject, m_subjectRuns[g].subject))) {
            subject = m_subjectRuns[g].subject;
            runOfSubject[subject] = std::uint32_t(mergedRuns.size());
            mergedRuns.push_back({subject, std::uint32_t(mergedRows.size())});
            mergedRows.insert(mergedRows.end(), m_subjectRows.begin() + m_subjectRuns[g].begin,
                              m_subjectRows.begin() + m_subjectRuns[g + 1].begin);
            ++g;
        } else {
            subject = m_recentSubjects[r].subject;
            runOfSubject[subject] = std::uint32_t(mergedRuns.size());
            mergedRuns.push_back({subject, std::uint32_t(mergedRows.size())});
        }
        for (; r < recent && m_recentSubjects[r].subject == subject; ++r)
            mergedRows.push_back(m_recentSubjects[r].row);
    }
    mergedRuns.push_back({kNone, std::uint32_t(mergedRows.size())});
    m_subjectRuns.swap(mergedRuns);
    m_subjectRows.swap(mergedRows);
    m_runOfSubject.swap(runOfSubject);
    m_recentSubjects.clear();
}

void CMatchTable::mergeNumbers()
{
    std::vector<NumberEntry> merged(m_numbers.size() + m_recentNumbers.size());
    std::merge(m_numbers.begin(), m_numbers.end(), m_recentNumbers.begin(), m_recentNumbers.end(), merged.begin(),
               numberLess<NumberEntry, NumberEntry>);
    m_numbers.swap(merged);
    m_recentNumbers.clear();
}

// ---- adding ----

void CMatchTable::AddRow(MatchRow row)
{
    // Room first, so that the row's keys go in all or none.
    std::uint32_t subject = kNone;
    if (!row.entry.subjectId.isEmpty())
        subject = internSubject(row.entry.subjectId.text());
    // A full recent part goes into the main part before the row comes; a failed merge leaves
    // both parts as they were.
    if (m_recentSubjects.size() >= recentLimit(m_subjectRows.size()))
        mergeSubjects();
    if (m_recentNumbers.size() >= recentLimit(m_numbers.size()))
        mergeNumbers();
    makeRoom(m_recentSubjects);
    makeRoom(m_recentNumbers);
    m_byId.Reserve(m_byId.size() + 1);
    if (m_rows.size() >= std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("CMatchTable::AddRow");

    const std::uint32_t position = std::uint32_t(m_rows.size());
    const std::uint32_t hash = HashText(row.id.text());
    if (subject != kNone)
        row.entry.subjectId = m_subjects[subject]; // the same text, shared
    const std::int32_t number = row.number;
    m_rows.push_back(std::move(row));
    fileId(position, hash);

    if (subject != kNone) {
        // After the entries of its subject: rows of one subject keep the order of adding.
        const auto at = std::partition_point(m_recentSubjects.begin(), m_recentSubjects.end(),
                                             [&](const SubjectEntry& e) { return !subjectBefore(subject, e.subject); });
        m_recentSubjects.insert(at, {subject, position});
    }
    if (number != 0) {
        const NumberEntry entry{number, position};
        const auto less = numberLess<NumberEntry, NumberEntry>;
        const bool filed = std::binary_search(m_numbers.begin(), m_numbers.end(), entry, less);
        const auto at = std::lower_bound(m_recentNumbers.begin(), m_recentNumbers.end(), entry, less);
        if (!filed && (at == m_recentNumbers.end() || at->number != number))
            m_recentNumbers.insert(at, entry);
    }
    m_generation.Bump();
}

// ---- cursors ----

CMatchTable::Cursor CMatchTable::GetFirst() const
{
    Cursor cursor;
    cursor.table = this;
    cursor.kind = ByList;
    cursor.valid = !m_rows.empty();
    return cursor;
}

void CMatchTable::settleSubject(Cursor& cursor) const
{
    const bool inMain = cursor.mainPosition < m_subjectRows.size() && cursor.mainGroup < subjectRunCount();
    const bool inRecent = cursor.recentPosition < m_recentSubjects.size();
    cursor.valid = inMain || inRecent;
    cursor.inRecent = inRecent
                      && (!inMain
                          || subjectBefore(m_recentSubjects[cursor.recentPosition].subject,
                                           m_subjectRuns[cursor.mainGroup].subject));
}

void CMatchTable::settleNumber(Cursor& cursor) const
{
    const bool inMain = cursor.mainPosition < m_numbers.size();
    const bool inRecent = cursor.recentPosition < m_recentNumbers.size();
    cursor.valid = inMain || inRecent;
    cursor.inRecent = inRecent
                      && (!inMain
                          || m_recentNumbers[cursor.recentPosition].number < m_numbers[cursor.mainPosition].number);
}

CMatchTable::Cursor CMatchTable::FindBySubject(const QString& subjectId) const
{
    Cursor cursor;
    cursor.table = this;
    cursor.kind = BySubjectKind;
    const std::uint32_t subject = subjectId.isEmpty() ? kNone : findSubject(subjectId);
    if (subject == kNone)
        return cursor;
    std::uint32_t run = subject < m_runOfSubject.size() ? m_runOfSubject[subject] : kNone;
    if (run == kNone) {
        // Only among the recent rows (if at all): the walk goes on in the main part after it.
        const auto runs = m_subjectRuns.begin();
        run = std::uint32_t(std::partition_point(runs, runs + subjectRunCount(),
                                                 [&](const SubjectRun& r) { return subjectBefore(r.subject, subject); })
                            - runs);
    }
    cursor.mainGroup = run;
    cursor.mainPosition = run < subjectRunCount() ? m_subjectRuns[run].begin : std::uint32_t(m_subjectRows.size());
    cursor.recentPosition = std::uint32_t(
        std::partition_point(m_recentSubjects.begin(), m_recentSubjects.end(),
                             [&](const SubjectEntry& e) { return subjectBefore(e.subject, subject); })
        - m_recentSubjects.begin());
    settleSubject(cursor);
    if (cursor.valid) {
        const std::uint32_t first = cursor.inRecent ? m_recentSubjects[cursor.recentPosition].subject
                                                    : m_subjectRuns[cursor.mainGroup].subject;
        cursor.valid = first == subject;
    }
    return cursor;
}

CMatchTable::Cursor CMatchTable::FindByNumber(std::int32_t number) const
{
    Cursor cursor;
    cursor.table = this;
    cursor.kind = ByNumberKind;
    if (number == 0)
        return cursor;
    const NumberEntry key{number, 0};
    cursor.mainPosition = std::uint32_t(
        std::lower_bound(m_numbers.begin(), m_numbers.end(), key, numberLess<NumberEntry, NumberEntry>)
        - m_numbers.begin());
    cursor.recentPosition = std::uint32_t(
        std::lower_bound(m_recentNumbers.begin(), m_recentNumbers.end(), key, numberLess<NumberEntry, NumberEntry>)
        - m_recentNumbers.begin());
    settleNumber(cursor);
    if (cursor.valid) {
        const std::int32_t first = cursor.inRecent ? m_recentNumbers[cursor.recentPosition].number
                                                   : m_numbers[cursor.mainPosition].number;
        cursor.valid = first == number;
    }
    return cursor;
}

CMatchTable::Cursor CMatchTable::GetNext(const Cursor& cursor) const
{
    Cursor next = cursor;
    switch (cursor.kind) {
    case ByList:
        if (next.valid)
            next.valid = ++next.listPosition < m_rows.size();
        break;
    case BySubjectKind:
        if (!next.valid)
            break;
        if (next.inRecent) {
            ++next.recentPosition;
        } else {
            ++next.mainPosition;
            const std::uint32_t runs = subjectRunCount();
            while (next.mainGroup < runs && m_subjectRuns[next.mainGroup + 1].begin <= next.mainPosition)
                ++next.mainGroup;
        }
        settleSubject(next);
        break;
    case ByNumberKind:
        if (!next.valid)
            break;
        if (next.inRecent)
            ++next.recentPosition;
        else
            ++next.mainPosition;
        settleNumber(next);
        break;
    default:
        ThrowLocated(E_UNEXPECTED, "E_UNEXPECTED", kUnit, 246);
    }
    return next;
}

// ---- clearing, reading, writing ----

void CMatchTable::clearContent()
{
    m_rows.clear();
    m_editedIds = {};
    m_byId.Clear();
    m_subjects = {};
    m_subjectOrdinals.Clear();
    m_subjectRuns = {};
    m_subjectRows = {};
    m_runOfSubject = {};
    m_recentSubjects = {};
    m_numbers = {};
    m_recentNumbers = {};
}

void CMatchTable::Clear()
{
    clearContent();
    m_flag = 0;
    m_generation.Bump();
}

vek::Archive& CMatchTable::Read(vek::Archive& archive)
{
    ReadSchema(archive, kUnit, 566);
    Clear();
    m_flag = archive.ReadByte();
    m_generation.Bump();
    const std::uint32_t count = ReadCount(archive, kRowBytes);
    // An archive that knows what remains has checked the count against it.
    const std::size_t expected = archive.Remaining() >= 0 ? count : ReserveFor(count);
    // The keys are taken as the rows come and filed after the reading, each index built at
    // once. A damaged stream files the rows read before the damage, as adding them one by one
    // would.
    std::vector<HashedRow> ids;
    std::vector<PendingSubject> subjects;
    std::vector<NumberEntry> numbers;
    ids.reserve(expected);
    subjects.reserve(expected);
    numbers.reserve(expected);
    SubjectReading reading;
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            // Room first, so that a row's keys go in all or none.
            makeRoom(ids);
            makeRoom(subjects);
            makeRoom(numbers);
            const std::uint32_t position = std::uint32_t(m_rows.size());
            // Read where it stays; a row that fails to read goes again.
            MatchRow& row = m_rows.emplace_back();
            try {
                ReadSchema(archive, kUnit, 541);
                row.id = ReadRecordID(archive, reading.shared);
                row.number = archive.ReadLong();
                ReadSchema(archive, kUnit, 52);
                row.entry.kind = archive.ReadLong();
                reading.pending = false;
                reading.follows = false;
                if (MatchEntry::KindHasSubject(row.entry.kind)) {
                    ReadSchema(archive, "ObjectID.cpp", 74);
                    QString text = archive.ReadString(decodeSubject, &reading);
                    if (!reading.pending && !text.isEmpty()) {
                        reading.hash = HashText(text);
                        reading.offset = std::uint32_t(reading.texts.size());
                        reading.length = kNone;
                        reading.texts.push_back(std::move(text));
                        reading.pending = true;
                    }
                }
                row.entry.text = ReadRepeatedText(archive);
                row.flags = archive.ReadDword();
                row.poses = ReadRepeatedText(archive);
            } catch (...) {
                m_rows.pop_back();
                throw;
            }

            ids.push_back({HashText(row.id.text()), position});
            if (reading.follows) {
                subjects.push_back({0, position, reading.lastPending, kFollows});
            } else if (reading.pending) {
                if (reading.length != kNone) {
                    reading.lastPending = std::uint32_t(subjects.size());
                    reading.lastOffset = reading.offset;
                    reading.lastLength = reading.length;
                }
                subjects.push_back({reading.hash, position, reading.offset, reading.length});
            }
            if (row.number != 0)
                numbers.push_back({row.number, position});
        }
    } catch (...) {
        indexReadRows(ids, subjects, reading, numbers);
        throw;
    }
    indexReadRows(ids, subjects, reading, numbers);
    m_generation.Bump();
    return archive;
}

void CMatchTable::fileIds(std::vector<HashedRow>& ids)
{
    // In the order of their slots; of equal ids (sorted stably) the first row goes in and the
    // later ones find it there.
    SortBySlotOrder(ids);
    m_byId.Reserve(ids.size());
    for (const HashedRow& id : ids) {
        const QString& text = m_rows[id.row].id.text();
        if (m_byId.Find(id.hash, [&](std::uint32_t row) { return m_rows[row].id.text() == text; }) != kNone)
            continue;
        m_byId.Add(id.hash, id.row);
    }
}

std::vector<std::uint32_t> CMatchTable::fileSubjects(std::vector<PendingSubject>& subjects,
                                                     SubjectReading& reading)
{
    auto equal = [&](const PendingSubject& a, const PendingSubject& b) {
        if (a.hash != b.hash)
            return false;
        if (a.length != kNone && b.length != kNone)
            return a.length == b.length
                   && std::memcmp(reading.bytes.data() + a.offset, reading.bytes.data() + b.offset, a.length) == 0;
        if (a.length == kNone && b.length == kNone)
            return reading.texts[a.offset] == reading.texts[b.offset];
        // An ASCII subject stored narrow in one row and wide in another.
        const PendingSubject& narrow = a.length != kNone ? a : b;
        const QString& text = reading.texts[(a.length == kNone ? a : b).offset];
        return text == QLatin1StringView(reading.bytes.data() + narrow.offset, qsizetype(narrow.length));
    };

    // First the rows that name the same subject are found in the order of the hashes, where
    // they lie together; each is tied to the first of them.
    std::vector<HashedRow> byHash;
    byHash.reserve(subjects.size());
    for (std::uint32_t i = 0; i < subjects.size(); ++i)
        if (subjects[i].length != kFollows)
            byHash.push_back({subjects[i].hash, i});
    SortBySlotOrder(byHash);
    std::vector<std::uint32_t> first(subjects.size()); // by pending subject: the first of its text
    std::vector<std::uint32_t> distinct;                // of the hashes that sort alike
    for (std::size_t i = 0; i < byHash.size(); ++i) {
        if (i == 0 || (byHash[i].hash >> 10) != (byHash[i - 1].hash >> 10))
            distinct.clear();
        const std::uint32_t pending = byHash[i].row;
        std::uint32_t found = kNone;
        for (std::uint32_t known : distinct)
            if (equal(subjects[known], subjects[pending])) {
                found = known;
                break;
            }
        if (found == kNone)
            distinct.push_back(found = pending);
        first[pending] = found;
    }

    // Then the subjects get their texts in the order of the rows, which is the order in which
    // the rows reach them again.
    std::vector<std::uint32_t> rowSubjects(m_rows.size(), kNone);
    std::vector<std::uint32_t>& ordinals = first; // by pending subject, once its first is done
    std::vector<std::uint32_t> firstOfOrdinal;
    std::size_t subjectCount = 0;
    for (std::uint32_t pending = 0; pending < subjects.size(); ++pending)
        subjectCount += subjects[pending].length != kFollows && first[pending] == pending;
    m_subjects.reserve(subjectCount);
    firstOfOrdinal.reserve(subjectCount);
    for (std::uint32_t pending = 0; pending < subjects.size(); ++pending) {
        const PendingSubject& subject = subjects[pending];
        std::uint32_t ordinal;
        if (subject.length == kFollows) {
            ordinal = ordinals[subject.offset]; // an earlier pending subject, done
        } else if (first[pending] == pending) {
            ordinal = std::uint32_t(m_subjects.size());
            firstOfOrdinal.push_back(pending);
            m_subjects.emplace_back(subject.length == kNone
                                        ? reading.texts[subject.offset]
                                        : reading.shared.FromLatin1(reading.bytes.data() + subject.offset,
                                                                    qsizetype(subject.length)));
        } else {
            ordinal = ordinals[first[pending]];
        }
        ordinals[pending] = ordinal;
        rowSubjects[subject.row] = ordinal;
        m_rows[subject.row].entry.subjectId = m_subjects[ordinal];
    }

    // Last the subjects are filed for the look-ups, in the order of their slots.
    m_subjectOrdinals.Reserve(m_subjects.size());
    for (const HashedRow& entry : byHash)
        if (firstOfOrdinal[ordinals[entry.row]] == entry.row)
            m_subjectOrdinals.Add(entry.hash, ordinals[entry.row]);
    return rowSubjects;
}

void CMatchTable::indexReadRows(std::vector<HashedRow>& ids, std::vector<PendingSubject>& subjects,
                                SubjectReading& reading, std::vector<NumberEntry>& numbers)
{
    try {
        fileIds(ids);
        const std::vector<std::uint32_t> rowSubjects = fileSubjects(subjects, reading);

        // By subject: the distinct subjects are sorted once, then the rows placed by a counting
        // pass, each after the rows of its subject read before it.
        std::vector<std::uint32_t> next(m_subjects.size(), 0);
        for (std::uint32_t subject : rowSubjects)
            if (subject != kNone)
                ++next[subject];
        std::vector<SubjectKey> keys;
        keys.reserve(m_subjects.size());
        for (std::uint32_t subject = 0; subject < m_subjects.size(); ++subject) {
            const CObjectID& id = m_subjects[subject];
            keys.push_back({id.value(), subject, prefixKey(id.text(), 0), prefixKey(id.text(), 4), &id.text()});
        }
        std::sort(keys.begin(), keys.end(), subjectKeyLess);
        std::vector<SubjectRun> runs(keys.size() + 1);
        std::vector<std::uint32_t> runOfSubject(m_subjects.size(), kNone);
        std::uint32_t begin = 0;
        for (std::size_t g = 0; g < keys.size(); ++g) {
            const std::uint32_t subject = keys[g].subject;
            runs[g] = {subject, begin};
            runOfSubject[subject] = std::uint32_t(g);
            const std::uint32_t rows = next[subject];
            next[subject] = begin;
            begin += rows;
        }
        runs.back() = {kNone, begin};
        std::vector<std::uint32_t> subjectRows(begin);
        for (std::uint32_t position = 0; position < rowSubjects.size(); ++position)
            if (const std::uint32_t subject = rowSubjects[position]; subject != kNone)
                subjectRows[next[subject]++] = position;

        // By number: numbers normally come in ascending order, which is checked rather than
        // sorted again. Of equal numbers the first row keeps the number.
        const auto less = numberLess<NumberEntry, NumberEntry>;
        if (std::adjacent_find(numbers.begin(), numbers.end(), [](const NumberEntry& a, const NumberEntry& b) {
                return a.number >= b.number;
            }) != numbers.end()) {
            std::stable_sort(numbers.begin(), numbers.end(), less);
            numbers.erase(std::unique(numbers.begin(), numbers.end(),
                                      [](const NumberEntry& a, const NumberEntry& b) { return a.number == b.number; }),
                          numbers.end());
        }

        m_subjectRuns.swap(runs);
        m_subjectRows.swap(subjectRows);
        m_runOfSubject.swap(runOfSubject);
        m_numbers.swap(numbers);
    } catch (...) {
        // Rows that cannot be filed are not kept.
        clearContent();
        m_generation.Bump();
        throw;
    }
}

vek::Archive& CMatchTable::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    archive.WriteByte(m_flag);
    archive.WriteDword(std::uint32_t(m_rows.size()));
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const MatchRow& row = m_rows[i];
        archive.WriteWord(0x0100);
        WriteObjectID(archive, row.id.text());
        archive.WriteLong(row.number);
        archive.WriteWord(0x0100);
        archive.WriteLong(row.entry.kind);
        if (MatchEntry::KindHasSubject(row.entry.kind))
            WriteObjectID(archive, row.entry.subjectId.text());
        WriteArchiveString(archive, row.entry.text);
        archive.WriteDword(row.flags);
        WriteArchiveString(archive, row.poses);
    }
    return archive;
}
