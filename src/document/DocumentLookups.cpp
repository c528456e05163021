// The document's answers about subjects, folders and matched images, the subject name key and
// display text, the item sort, and the document's own info keys.
#include "document/Document.h"
#include "document/DocumentState.h"
#include "document/DocumentInfoSource.h"
#include "document/DocumentLookups.h"

#include "details/SubjectNames.h"
#include "joblists/InfoSources.h"
#include "joblists/ItemsSort.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int compareNoCase(const QString& a, const QString& b) { return sign(QString::compare(a, b, Qt::CaseInsensitive)); }

bool is(const QString& key, const char* word)
{
    return QString::compare(key, QLatin1String(word), Qt::CaseInsensitive) == 0;
}

const QString kLabelKey = QStringLiteral("{label}");
const QString kImageTagKey = QStringLiteral("{image:tag}");
const QString kImageNoKey = QStringLiteral("{image:no}");

constexpr std::int32_t kIndividualImages = -2;

CObjectIDList toIdList(std::vector<QString> ids)
{
    CObjectIDList list;
    if (!ids.empty())
        list.GetForWrite() = std::move(ids);
    return list;
}

// Keys that begin with the same number ("12A", "12B") are both kept, in text order.
struct PoseLess {
    bool operator()(const QString& a, const QString& b) const
    {
        if (CompareKeysNumbersFirst(a, b))
            return true;
        if (CompareKeysNumbersFirst(b, a))
            return false;
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
};

// The user's time format without the time zone, which a printed time does not carry.
QString formatTimeLocale(const QTime& time)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("t+")));
    return QLocale().toString(time, format.trimmed());
}

} // namespace

namespace {

// The basic Latin letters fold as ASCII does; the rest through the Unicode tables.
char16_t foldUnit(char16_t u)
{
    return u < 0x80 ? (u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u) : QChar(u).toCaseFolded().unicode();
}

} // namespace

FoldedText::FoldedText(const QString& text) : m_text(text)
{
    // A surrogate pair folds as one character, which per-unit folding cannot reproduce.
    for (const QChar c : text)
        if (c.isSurrogate()) {
            m_byUnits = false;
            return;
        }
}

int FoldedText::Compare(const FoldedText& a, const FoldedText& b)
{
    if (a.m_byUnits && b.m_byUnits) {
        // Unit by unit, as QString::compare orders texts without surrogates, without its
        // dispatch: a long sort compares names hundreds of thousands of times. Equal units fold
        // alike; only a pair that differs is folded.
        const auto* x = reinterpret_cast<const char16_t*>(a.m_text.constData());
        const auto* y = reinterpret_cast<const char16_t*>(b.m_text.constData());
        const qsizetype common = std::min(a.m_text.size(), b.m_text.size());
        for (qsizetype i = 0; i < common; ++i) {
            if (x[i] == y[i])
                continue;
            const char16_t fx = foldUnit(x[i]);
            const char16_t fy = foldUnit(y[i]);
            if (fx != fy)
                return fx < fy ? -1 : 1;
        }
        return a.m_text.size() < b.m_text.size() ? -1 : a.m_text.size() > b.m_text.size() ? 1 : 0;
    }
    return compareNoCase(a.m_text, b.m_text);
}

bool FoldedText::Prefix(std::uint64_t* prefix) const
{
    if (!m_byUnits)
        return false;
    const auto* units = reinterpret_cast<const char16_t*>(m_text.constData());
    std::uint64_t packed = 0;
    for (qsizetype i = 0; i < 4; ++i)
        packed = packed << 16 | (i < m_text.size() ? std::uint64_t(foldUnit(units[i])) : 0);
    *prefix = packed;
    return true;
}

bool CompareKeysNumbersFirst(const QString& a, const QString& b)
{
    const std::int32_t na = CObjectID::Value(a);
    const std::int32_t nb = CObjectID::Value(b);
    if (na != 0 && nb != 0)
        return na < nb;
    if (na != 0 || nb != 0)
        return na != 0;
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

std::vector<QString> SplitToKeySet(const CTheDocument& document, const QString& imageKey)
{
    const QString rowId = document.ResolveImageReference(imageKey);
    if (rowId.isEmpty())
        return {};
    std::set<QString, PoseLess> keys;
    for (const QString& pose : document.GetMatchTable().Get(rowId).poses.split(QLatin1Char('\t')))
        if (!pose.isEmpty())
            keys.insert(pose);
    return {keys.begin(), keys.end()};
}

// ---- subjects ----

CObjectIDList CTheDocument::GetItemIds() const
{
    std::vector<QString> ids;
    ids.reserve(std::size_t(d->items.GetCount()));
    for (int i = 0; i < d->items.GetCount(); ++i)
        ids.push_back(d->items.GetAt(i).id.text());
    return toIdList(std::move(ids));
}

QString CTheDocument::GetItemLabel(const QString& id) const { return d->items.Get(id).label; }

const DetailsValues& CTheDocument::GetItemValues(const QString& id) const { return d->items.Get(id).values; }

const com::Variant& CTheDocument::GetItemValue(const QString& id, const QString& fieldKey) const
{
    return d->items.Get(id).values.GetValue(fieldKey);
}

QString CTheDocument::GetItemLastName(const QString& id) const
{
    return GetSubjectLastName(d->definitions.Items, GetItemValues(id));
}

QString CTheDocument::GetItemFirstName(const QString& id) const
{
    return GetSubjectFirstName(d->definitions.Items, GetItemValues(id));
}

QString CTheDocument::GetItemMiddleName(const QString& id) const
{
    return GetSubjectMiddleName(d->definitions.Items, GetItemValues(id));
}

QString CTheDocument::GetItemNameKey(const QString& id) const
{
    const CObjectID key(id);
    const auto found = d->nameKeys.find(key);
    if (found != d->nameKeys.end())
        return found->second;
    QString text = SubjectNameSources(d->definitions.Items).SortKey(GetItemValues(id));
    d->nameKeys.emplace(key, text);
    return text;
}

bool CTheDocument::IsItemRetouch(const QString& id) const { return HasItem(id) && d->items.Get(id).retouch; }

CObjectIDList CTheDocument::FindItemsByText(const QString& text) const { return d->items.FindByName(text); }

QString CTheDocument::GetItemText(const QString& id) const
{
    if (!HasItem(id))
        return {};
    const QString& pattern = GetItemTags().GetPattern();
    if (pattern.isEmpty())
        return FormatSubjectName(kAllFieldsPattern, d->definitions.Items, GetItemValues(id));
    // The sources only read the job; the document is not changed through them.
    DocumentInfoJob job(const_cast<CTheDocument&>(*this));
    CItemInfoSource source(&job, id);
    return ExpandFieldPattern(source, pattern);
}

void CTheDocument::ClearItemCaches()
{
    d->nameKeys.clear();
    d->itemCache.clear();
    m_itemCacheRebuild = true;
}

// ---- links and relations ----

// "@Links#Subjects" relates folders and subjects both ways: a subject's folders, a folder's subjects.
CObjectIDList CTheDocument::GetSubjectLinks(const QString& id) const
{
    CObjectIDList links = d->folderSubjects.GetLinked(id);
    for (const QString& other : d->folderSubjects.GetLinkedTo(id))
        links.push_back(other);
    return links;
}

QString CTheDocument::FindSubjectHome(const QString& id) const { return d->subjectsHome.GetParent(id); }

CObjectIDList CTheDocument::GetRelatedIds(const QString& id) const { return d->relationships.GetRelatedIDs(id); }

QString CTheDocument::GetRelationName(const QString& id, const QString& otherId) const
{
    return d->relationships.Has(id, otherId) ? d->relationships.Get(id, otherId) : QString();
}

CObjectIDList CTheDocument::GetRelatedItems(const QString& id, const QString& relationName) const
{
    std::vector<QString> related;
    for (const QString& other : GetRelatedIds(id))
        if (QString::compare(GetRelationName(other, id), relationName, Qt::CaseInsensitive) == 0)
            related.push_back(other);
    if (!related.empty())
        return toIdList(std::move(related));

    const CObjectIDList labelled = FindItemsByText(relationName);
    for (const QString& other : labelled)
        if (FindSubjectHome(other) == id)
            related.push_back(other);
    if (!related.empty())
        return toIdList(std::move(related));
    return labelled;
}

// ---- folders ----

QString CTheDocument::GetFolderName(const QString& id) const { return d->folders.Get(id).name; }

DetailsValues CTheDocument::GetFolderValues(const QString& id) const { return d->folders.Get(id).values; }

const com::Variant& CTheDocument::GetFolderValue(const QString& id, const QString& fieldKey) const
{
    return d->folders.Get(id).values.GetValue(fieldKey);
}

QString CTheDocument::FindLinkedParent(const QString& id) const { return d->folderTree.GetParent(id); }

CObjectIDList CTheDocument::GetLinkedIds(const QString& id) const { return d->folderTree.GetChildren(id); }

QString CTheDocument::GetFolderText(const QString& id) const
{
    if (!HasFolder(id))
        return {};
    const FolderRecord& folder = d->folders.Get(id);
    const QString& pattern = GetFolderTags().GetPattern();
    if (pattern.isEmpty())
        return folder.name;
    return FormatSubjectName(pattern, d->definitions.Folders, folder.values);
}

QString CTheDocument::GetImageFolder(const QString& imageKey) const { return d->imagesFolder.GetParent(imageKey); }

// ---- matched images ----

CObjectIDList CTheDocument::GetSubjectMatches(const QString& id) const
{
    std::vector<QString> rows;
    if (id.isEmpty())
        return {};
    for (CMatchTable::Cursor cursor = d->match.FindBySubject(id); cursor.valid; cursor = d->match.GetNext(cursor)) {
        const MatchRow& row = cursor.GetRow();
        if (row.entry.subjectId.text() != id)
            break;
        rows.push_back(row.id.text());
    }
    return toIdList(std::move(rows));
}

bool CTheDocument::HasMatchedImage(const QString& id) const
{
    for (const QString& row : GetSubjectMatches(id))
        if (d->match.Get(row).number != 0)
            return true;
    return false;
}

QString CTheDocument::FindMatchedImage(const QString& id) const
{
    const CObjectIDList rows = GetSubjectMatches(id);
    if (rows.empty())
        return {};
    const int count = int(rows.size());
    // The flagged row wins, searched from the end unless the job puts its primary match first;
    // without one, the row at the end searched towards.
    const MatchRow* answer = nullptr;
    for (int n = 0; n < count && !answer; ++n) {
        const MatchRow& row = d->match.Get(rows[std::size_t(m_primaryIsFirst ? n : count - 1 - n)]);
        if (row.flags & MatchRow::kChosenMatch)
            answer = &row;
    }
    if (!answer)
        answer = &d->match.Get(rows[std::size_t(m_primaryIsFirst ? 0 : count - 1)]);
    if (answer->number == 0)
        return {};
    return GetJobNeighbours().GetImageNameByNumber(answer->number, kIndividualImages);
}

CObjectIDList CTheDocument::GetMatchedImages(const QString& id) const
{
    std::set<std::int32_t> numbers;
    for (const QString& row : GetSubjectMatches(id))
        if (const std::int32_t number = d->match.Get(row).number)
            numbers.insert(number);
    std::vector<QString> images;
    for (std::int32_t number : numbers) {
        QString image = GetJobNeighbours().GetImageNameByNumber(number, kIndividualImages);
        // A number whose image is gone names nothing.
        if (!image.isEmpty())
            images.push_back(std::move(image));
    }
    return toIdList(std::move(images));
}

QString CTheDocument::ResolveImageReference(const QString& imageReference) const
{
    const std::int32_t number = imageReference.startsWith(QLatin1Char('@'))
                                    ? CObjectID::Value(imageReference.mid(1))
                                    : GetJobNeighbours().GetImageNumber(imageReference);
    const CMatchTable::Cursor cursor = d->match.FindByNumber(number);
    return cursor.valid ? cursor.GetRow().id.text() : QString();
}

CObjectIDList CTheDocument::GetPackItemList(const QString& id) const
{
    std::set<QString, PoseLess> poses;
    for (const QString& image : GetMatchedImages(id))
        for (const QString& pose : SplitToKeySet(*this, image))
            poses.insert(pose);
    return toIdList({poses.begin(), poses.end()});
}

QString CTheDocument::GetPackItemImages(const QString& id, const QString& poseKey) const
{
    for (const QString& image : GetMatchedImages(id))
        for (const QString& pose : SplitToKeySet(*this, image))
            if (!CompareKeysNumbersFirst(pose, poseKey) && !CompareKeysNumbersFirst(poseKey, pose))
                return image;
    return {};
}

// ---- item sort ----

ResolvedSortKeys CTheDocument::ResolveSortKeys(const CItemsSort& sort) const
{
    ResolvedSortKeys resolved;
    for (int i = 0; i < CItemsSort::kKeyCount; ++i) {
        const CItemsSort::SortKey& key = sort.keys[std::size_t(i)];
        ResolvedSortKey& out = resolved.keys[std::size_t(i)];
        const DetailsFields* fields = key.kind == CItemsSort::SubjectKey  ? &d->definitions.Items
                                      : key.kind == CItemsSort::FolderKey ? &d->definitions.Folders
                                                                          : nullptr;
        if (!fields)
            continue;
        if (!key.field.isEmpty() && fields->ContainsName(key.field)) {
            const FieldDefinition& field = fields->FindByName(key.field);
            out.field = field.id;
            out.type = field.type;
        } else if (key.kind == CItemsSort::SubjectKey
                   && (key.field == kLabelKey || key.field == kImageTagKey || key.field == kImageNoKey)) {
            out.pseudo = key.field;
        }
    }
    return resolved;
}

namespace {

// What few sorts read of an entry, made when first needed: the display text and image, which
// the common sort reads only where two subjects tie on their names, the values of field keys,
// and the home folder's name where the sort did not rank the folders.
struct SortEntryMore {
    std::optional<QString> text;
    std::optional<QString> image; // empty: none that exists
    std::optional<FoldedText> homeName;
    // The value of each sort key's field (the subject's or its home folder's), once found.
    std::array<const com::Variant*, CItemsSort::kKeyCount> values{};
};

// What the comparison reads of one id, looked up once per sort: the subject's record, its home
// folder's record, and (when first needed) its name key and the rest. The texts are the
// caller's and the sort's own, named rather than copied: an entry of every subject is fresh
// memory, a page fault every 46 entries in a new process, and copies of the ids touched every
// id's shared header once more.
struct SortEntry {
    const QString* id = nullptr;     // the caller's
    const QString* homeId = nullptr; // the home folder's id, whether the job has the folder or not
    const ItemRecord* item = nullptr;
    const FolderRecord* home = nullptr;
    std::optional<FoldedText> nameKey;
    int homeRank = -1; // the home folder's place in name order, when the sort ranked them
    std::uint32_t itemPosition = 0; // the subject's place in the job's list, when it has a record
    std::unique_ptr<SortEntryMore> more;

    // Every member has its initial value above: made by this constructor, the entries of a long
    // list are not cleared first, as a defaulted one would have them.
    SortEntry() {}
    SortEntryMore& More()
    {
        if (!more)
            more = std::make_unique<SortEntryMore>();
        return *more;
    }
};

// Leaves the elements of a vector unmade: SortItems makes each entry on the thread that fills
// it, so that the first writes to the entries' pages (a page fault each, some thousands for a
// large job in a new process) are shared among the threads instead of all made by the caller.
template <class T>
struct Unmade : std::allocator<T> {
    Unmade() = default;
    template <class U>
    Unmade(const Unmade<U>&) noexcept
    {
    }
    template <class U>
    struct rebind {
        using other = Unmade<U>;
    };
    void construct(T*) noexcept {}
    template <class U, class... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using SortEntries = std::vector<SortEntry, Unmade<SortEntry>>;

// The home folder of the entry made before, which the next one shares more often than not:
// its id is made once for the run and its record looked up once. Each run's id is held here
// for the sort's entries to name.
struct LastHome {
    QStringView parent; // the links table's own text
    const FolderRecord* record = nullptr;
    std::deque<QString> ids;
};

// An entry of id, which must outlive it, as must last.
SortEntry makeSortEntry(const QString& id, const CItemsList& items, const CFoldersList& folders,
                        const CObjectLinksOneMany& homes, LastHome& last)
{
    SortEntry entry;
    entry.id = &id;
    const QStringView parent = homes.GetParentView(id);
    if (last.ids.empty() || parent.data() != last.parent.data() || parent.size() != last.parent.size()) {
        last.parent = parent;
        last.ids.push_back(parent.toString());
        last.record = last.ids.back().isEmpty() ? nullptr : folders.Find(last.ids.back());
    }
    entry.homeId = &last.ids.back();
    const std::size_t position = items.FindPosition(id);
    if (position == RecordIdIndex::npos)
        return entry;
    entry.item = &items.GetAt(int(position));
    entry.itemPosition = std::uint32_t(position);
    entry.home = last.record;
    return entry;
}

// A job has far fewer folders than subjects: their names are put in order once, and each entry
// keeps its folder's place, so that comparing two subjects' folders compares two numbers.
// Folders whose names differ only in case share a place. The places of the home folders seen
// (each list as its part of the entries met them).
std::unordered_map<const FolderRecord*, int> rankHomeNames(const std::vector<std::vector<const FolderRecord*>>& seen)
{
    std::unordered_map<const FolderRecord*, int> ranks;
    for (const std::vector<const FolderRecord*>& homes : seen)
        for (const FolderRecord* home : homes)
            ranks.emplace(home, -1);
    std::vector<std::pair<FoldedText, const FolderRecord*>> names;
    names.reserve(ranks.size());
    for (const auto& [home, rank] : ranks)
        names.emplace_back(FoldedText(home->name), home);
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return FoldedText::Compare(a.first, b.first) < 0; });
    int rank = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && FoldedText::Compare(names[i - 1].first, names[i].first) != 0)
            ++rank;
        ranks[names[i].second] = rank;
    }
    return ranks;
}

class EntryCompare {
public:
    // With names, a subject's name key comes from its values through them; without, from the
    // document's cache of name keys, which pays off when single pairs are compared again and again.
    EntryCompare(const CTheDocument& document, const CItemsSort& sort, CTheDocument::ExtraCompare extra,
                 const ResolvedSortKeys& keys, const SubjectNameSources* names = nullptr)
        : m_document(document), m_images(document.GetJobNeighbours()), m_sort(sort), m_extra(extra), m_keys(keys),
          m_names(names)
    {
    }

    int operator()(SortEntry& a, SortEntry& b) const
    {
        bool settled = false;
        const int r = CompareByKeys(a, b, &settled);
        if (settled)
            return r;

        if (const int r = compareNoCase(text(a), text(b)))
            return r;

        const QString& imageA = image(a);
        const QString& imageB = image(b);
        if (const int r = presence(!imageA.isEmpty(), !imageB.isEmpty()))
            return r;
        if (imageA.isEmpty())
            return 0;
        if (const int r = compareNumbers(m_images.GetImageNumber(imageA), m_images.GetImageNumber(imageB)))
            return r;
        return CObjectID::Compare(*a.id, *b.id) < 0 ? -1 : 1;
    }

    // The comparison up to the subjects' display texts: by the sort's keys, then the name key.
    // Settled: the result is the whole comparison's (the keys differ, or an id decides); else 0,
    // and only the texts, images or ids could tell the two apart.
    int CompareByKeys(SortEntry& a, SortEntry& b, bool* settled) const
    {
        *settled = true;
        // A subject's entries share its record: the same record is the same id.
        if (a.item || b.item ? a.item == b.item : *a.id == *b.id)
            return 0;
        if (!a.item || !b.item) {
            if (a.item || b.item)
                return a.item ? 1 : -1;
            return CObjectID::Compare(*a.id, *b.id) < 0 ? -1 : 1;
        }

        bool nameKeysCompared = false;
        for (int i = 0; i < CItemsSort::kKeyCount; ++i) {
            const CItemsSort::SortKey& key = m_sort.keys[std::size_t(i)];
            const ResolvedSortKey& resolved = m_keys.keys[std::size_t(i)];
            int r = 0;
            if (key.kind == CItemsSort::NoKey) {
                continue;
            } else if (key.kind >= CItemsSort::ExtraKeyBase) {
                if (!m_extra)
                    continue;
                r = sign(m_extra(*a.id, *b.id, key.kind - CItemsSort::ExtraKeyBase, key.field));
            } else if (key.kind == CItemsSort::SubjectKey) {
                if (!resolved.field.isEmpty()) {
                    r = sign(CompareItemsByDetail(value(a, i, a.item->values, resolved.field),
                                                  value(b, i, b.item->values, resolved.field), resolved.type));
                } else if (resolved.pseudo.isEmpty()) {
                    r = FoldedText::Compare(nameKey(a), nameKey(b));
                    nameKeysCompared = true;
                } else if (resolved.pseudo == kLabelKey) {
                    r = compareNoCase(a.item->label, b.item->label);
                } else {
                    const QString& imageA = image(a);
                    const QString& imageB = image(b);
                    r = presence(!imageA.isEmpty(), !imageB.isEmpty());
                    if (r == 0 && !imageA.isEmpty()) {
                        r = resolved.pseudo == kImageTagKey
                                ? compareNoCase(m_images.GetImageName(imageA, false), m_images.GetImageName(imageB, false))
                                : compareNumbers(m_images.GetImageNumber(imageA), m_images.GetImageNumber(imageB));
                    }
                }
            } else if (key.kind == CItemsSort::FolderKey) {
                r = presence(a.home != nullptr, b.home != nullptr);
                if (r == 0 && a.home) {
                    r = resolved.field.isEmpty()
                            ? (a.home == b.home ? 0 : compareHomeNames(a, b))
                            : sign(CompareItemsByDetail(value(a, i, a.home->values, resolved.field),
                                                        value(b, i, b.home->values, resolved.field), resolved.type));
                }
            }
            if (r != 0)
                return key.ascending ? r : -r;
        }

        if (!nameKeysCompared)
            if (const int r = FoldedText::Compare(nameKey(a), nameKey(b)))
                return r;
        *settled = false;
        return 0;
    }

    // True when CompareByKeys reads nothing but the entries, once PrepareKeys made what it needs:
    // no caller's comparison, no image, no value of a record that another entry shares.
    bool KeysAreEntryOnly() const
    {
        if (!m_names)
            return false;
        for (int i = 0; i < CItemsSort::kKeyCount; ++i) {
            const CItemsSort::SortKey& key = m_sort.keys[std::size_t(i)];
            const ResolvedSortKey& resolved = m_keys.keys[std::size_t(i)];
            if (key.kind >= CItemsSort::ExtraKeyBase && m_extra)
                return false;
            if (key.kind == CItemsSort::SubjectKey && resolved.field.isEmpty() && !resolved.pseudo.isEmpty()
                && resolved.pseudo != kLabelKey)
                return false;
        }
        return true;
    }
    // One key of a compact sort: the home folder's rank or the subject's name key.
    struct CompactKeyOrder {
        bool name = false;
        bool ascending = true;
    };
    // The sort's keys as CompareByKeys reads them for subjects that all have their records, where
    // each is the home folder's name (ranked) or the subject's name; false where a key reads more.
    bool CompactKeyOrders(std::vector<CompactKeyOrder>* orders) const
    {
        if (!KeysAreEntryOnly())
            return false;
        bool nameKeys = false;
        for (int i = 0; i < CItemsSort::kKeyCount; ++i) {
            const CItemsSort::SortKey& key = m_sort.keys[std::size_t(i)];
            const ResolvedSortKey& resolved = m_keys.keys[std::size_t(i)];
            if (key.kind == CItemsSort::NoKey || (key.kind >= CItemsSort::ExtraKeyBase && !m_extra))
                continue;
            if (key.kind == CItemsSort::SubjectKey && resolved.field.isEmpty() && resolved.pseudo.isEmpty()) {
                orders->push_back({true, key.ascending != 0});
                nameKeys = true;
            } else if (key.kind == CItemsSort::FolderKey && resolved.field.isEmpty()) {
                orders->push_back({false, key.ascending != 0});
            } else {
                return false;
            }
        }
        if (!nameKeys)
            orders->push_back({true, true});
        return true;
    }

    // Makes what CompareByKeys reads of the entry's own subject: its sort keys' values and its
    // name key. Entries of different subjects can be prepared at the same time.
    void PrepareSubjectKeys(SortEntry& entry) const
    {
        if (!entry.item)
            return;
        for (int i = 0; i < CItemsSort::kKeyCount; ++i) {
            const ResolvedSortKey& resolved = m_keys.keys[std::size_t(i)];
            if (m_sort.keys[std::size_t(i)].kind == CItemsSort::SubjectKey && !resolved.field.isEmpty())
                value(entry, i, entry.item->values, resolved.field);
        }
        // Read without decoding the values: the rows shown decode theirs, the others need not.
        if (!entry.nameKey)
            entry.nameKey = FoldedText(m_names->PeekSortKey(entry.item->values));
    }
    // The same for the entry's home folder, which other entries share: one entry at a time.
    void PrepareFolderKeys(SortEntry& entry) const
    {
        if (!entry.item || !entry.home)
            return;
        for (int i = 0; i < CItemsSort::kKeyCount; ++i) {
            const ResolvedSortKey& resolved = m_keys.keys[std::size_t(i)];
            if (m_sort.keys[std::size_t(i)].kind != CItemsSort::FolderKey)
                continue;
            if (!resolved.field.isEmpty())
                value(entry, i, entry.home->values, resolved.field);
            else if (entry.homeRank < 0)
                homeName(entry);
        }
    }

private:
    // Who has one: 0 for both or neither, else the one that has it first.
    static int presence(bool hasA, bool hasB) { return hasA == hasB ? 0 : hasA ? -1 : 1; }
    static int compareNumbers(std::int32_t a, std::int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

    static const com::Variant& value(SortEntry& entry, int key, const DetailsValues& values, const QString& field)
    {
        const com::Variant*& found = entry.More().values[std::size_t(key)];
        if (!found)
            found = &values.GetValue(field);
        return *found;
    }
    const FoldedText& nameKey(SortEntry& entry) const
    {
        if (!entry.nameKey)
            entry.nameKey = FoldedText(m_names ? m_names->SortKey(entry.item->values) : m_document.GetItemNameKey(*entry.id));
        return *entry.nameKey;
    }
    static int compareHomeNames(SortEntry& a, SortEntry& b)
    {
        if (a.homeRank >= 0 && b.homeRank >= 0)
            return compareNumbers(a.homeRank, b.homeRank);
        return FoldedText::Compare(homeName(a), homeName(b));
    }
    static const FoldedText& homeName(SortEntry& entry)
    {
        std::optional<FoldedText>& name = entry.More().homeName;
        if (!name)
            name = FoldedText(entry.home->name);
        return *name;
    }
    const QString& text(SortEntry& entry) const
    {
        std::optional<QString>& text = entry.More().text;
        if (!text)
            text = m_document.GetItemText(*entry.id);
        return *text;
    }
    const QString& image(SortEntry& entry) const
    {
        std::optional<QString>& image = entry.More().image;
        if (!image) {
            QString found = m_document.FindMatchedImage(*entry.id);
            image = !found.isEmpty() && m_images.ImageExists(found) ? found : QString();
        }
        return *image;
    }

    const CTheDocument& m_document;
    const JobNeighbours& m_images;
    const CItemsSort& m_sort;
    CTheDocument::ExtraCompare m_extra;
    const ResolvedSortKeys& m_keys;
    const SubjectNameSources* m_names;
};

} // namespace

namespace {

// Below this many entries a sort is over before threads would have started.
constexpr std::size_t kThreadedSortMinimum = 4096;

unsigned sortThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

#if defined(__SANITIZE_THREAD__)
#define BRACKMOOR_SORT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRACKMOOR_SORT_TSAN 1
#endif
#endif
#ifdef BRACKMOOR_SORT_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// Work for a thread of the application's pool. The pool's own locking is out of a thread
// sanitizer's sight, so the hand-over is marked for it, on the work's own address, which no move
// of the wrapper changes: what this thread did before handing the work over happens before it.
template <class Work>
std::function<void()> poolWork(Work work)
{
    auto held = std::make_shared<Work>(std::move(work));
#ifdef BRACKMOOR_SORT_TSAN
    __tsan_release(held.get());
#endif
    return [held] {
#ifdef BRACKMOOR_SORT_TSAN
        __tsan_acquire(held.get());
#endif
        (*held)();
    };
}

// Runs task(0) to task(tasks - 1) on this thread and on up to threads - 1 threads of the
// application's pool, whose threads outlive the call: starting threads costs milliseconds on some
// machines. Whoever is free takes the next task, this thread too, so the call never waits for a
// pool thread that has not started (a busy machine may start it late): a task no one took is
// done here. Returns once every task has ended; what a task throws is thrown here then.
template <class Task>
void runTasks(std::size_t tasks, unsigned threads, const Task& task)
{
    if (threads < 2 || tasks < 2) {
        for (std::size_t t = 0; t < tasks; ++t)
            task(t);
        return;
    }
    // Kept by every helper that was started: one that starts after the last task was taken
    // touches this state only, never the caller's task.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> ended{0};
        std::mutex failureLock;
        std::exception_ptr failure;
        std::size_t tasks = 0;
        const std::function<void(std::size_t)>* task = nullptr;
        void drain()
        {
            for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
                try {
                    (*task)(t);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failureLock);
                    if (!failure)
                        failure = std::current_exception();
                }
                if (ended.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks)
                    ended.notify_all();
            }
        }
    };
    const std::function<void(std::size_t)> call = [&task](std::size_t t) { task(t); };
    const auto shared = std::make_shared<Shared>();
    shared->tasks = tasks;
    shared->task = &call;
    const std::size_t helpers = std::min<std::size_t>(threads, tasks) - 1;
    for (std::size_t h = 0; h < helpers; ++h)
        if (!QThreadPool::globalInstance()->tryStart(poolWork([shared] { shared->drain(); })))
            break;
    shared->drain();
    for (std::size_t seen; (seen = shared->ended.load(std::memory_order_acquire)) < tasks;)
        shared->ended.wait(seen, std::memory_order_acquire);
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}

// Runs work(begin, end) over [0, count) in parts, several per thread, so that a thread that
// starts late leaves its share to the others (see runTasks).
template <class Work>
void onThreads(std::size_t count, unsigned threads, const Work& work)
{
    if (threads < 2 || count < 2) {
        work(0, count);
        return;
    }
    const std::size_t parts = std::min<std::size_t>(count, std::size_t(threads) * 4);
    runTasks(parts, threads, [&](std::size_t part) { work(count * part / parts, count * (part + 1) / parts); });
}

// A stable sort of v on threads: slices sorted stable, then neighbouring slices merged in pairs,
// the earlier one first where the order ties.
template <class T, class Less>
void stableSortOnThreads(std::vector<T>& v, unsigned threads, const Less& less)
{
    const std::size_t count = v.size();
    const std::size_t slice = (count + threads - 1) / threads;
    runTasks(threads, threads, [&](std::size_t t) {
        const std::size_t begin = std::min(count, t * slice);
        std::stable_sort(v.begin() + std::ptrdiff_t(begin), v.begin() + std::ptrdiff_t(std::min(count, begin + slice)), less);
    });
    // A pair is merged in parts, one per thread the round leaves free, each part's bounds found
    // by a search for where the merged order crosses from one slice to the other.
    std::vector<T> merged(count);
    for (std::size_t width = slice; width < count; width *= 2) {
        const std::size_t pairs = (count + 2 * width - 1) / (2 * width);
        const std::size_t parts = std::max<std::size_t>(1, threads / pairs);
        const auto mergeParts = [&](std::size_t first, std::size_t last) {
            for (std::size_t task = first; task < last; ++task) {
                const std::size_t p = task / parts;
                const std::size_t part = task % parts;
                const auto a = v.begin() + std::ptrdiff_t(std::min(count, p * 2 * width));
                const auto b = v.begin() + std::ptrdiff_t(std::min(count, p * 2 * width + width));
                const auto bEnd = v.begin() + std::ptrdiff_t(std::min(count, p * 2 * width + 2 * width));
                const std::size_t na = std::size_t(b - a);
                const std::size_t nb = std::size_t(bEnd - b);
                // How many of a the first k merged positions take.
                const auto split = [&](std::size_t k) {
                    std::size_t lo = k > nb ? k - nb : 0;
                    std::size_t hi = std::min(k, na);
                    while (lo < hi) {
                        const std::size_t i = (lo + hi) / 2;
                        if (!less(b[std::ptrdiff_t(k - i - 1)], a[std::ptrdiff_t(i)]))
                            lo = i + 1;
                        else
                            hi = i;
                    }
                    return lo;
                };
                const std::size_t from = (na + nb) * part / parts;
                const std::size_t to = (na + nb) * (part + 1) / parts;
                const std::size_t ia = split(from);
                const std::size_t ib = split(to);
                std::merge(a + std::ptrdiff_t(ia), a + std::ptrdiff_t(ib), b + std::ptrdiff_t(from - ia),
                           b + std::ptrdiff_t(to - ib), merged.begin() + std::ptrdiff_t(std::size_t(a - v.begin()) + from),
                           less);
            }
        };
        runTasks(pairs * parts, threads, [&](std::size_t task) { mergeParts(task, task + 1); });
        v.swap(merged);
    }
}

// What a compact sort reads of one subject, kept together: its home folder's rank (the largest
// number where it has none, as a folder's absence sorts after every folder), the first units of
// its folded name and the name key itself, and the entry's position.
struct CompactKey {
    std::uint64_t prefix = 0;
    const FoldedText* name = nullptr;
    std::int32_t rank = 0;
    std::uint32_t index : 31 = 0;
    std::uint32_t hasPrefix : 1 = 0;
};
constexpr std::size_t kCompactKeyIndexLimit = std::size_t(1) << 31;

CompactKey makeCompactKey(const SortEntry& entry, std::size_t index)
{
    CompactKey key;
    key.rank = entry.home ? entry.homeRank : std::numeric_limits<std::int32_t>::max();
    key.name = &*entry.nameKey;
    key.index = std::uint32_t(index);
    key.hasPrefix = key.name->Prefix(&key.prefix);
    return key;
}

// CompareByKeys for two compact keys.
int compareCompact(const CompactKey& a, const CompactKey& b, const std::vector<EntryCompare::CompactKeyOrder>& orders)
{
    for (const EntryCompare::CompactKeyOrder& order : orders) {
        int r = 0;
        if (!order.name)
            r = a.rank < b.rank ? -1 : a.rank > b.rank ? 1 : 0;
        else if (a.hasPrefix && b.hasPrefix && a.prefix != b.prefix)
            r = a.prefix < b.prefix ? -1 : 1;
        else
            r = FoldedText::Compare(*a.name, *b.name);
        if (r != 0)
            return order.ascending ? r : -r;
    }
    return 0;
}

// Each run of sorted positions between marks of apart that holds more than one is sorted by the
// whole comparison, on this thread, which alone may read the document.
void sortTies(SortEntries& entries, const EntryCompare& compare, std::vector<std::size_t>& v,
              const std::vector<char>& apart)
{
    const std::size_t count = v.size();
    const auto whole = [&](std::size_t a, std::size_t b) { return compare(entries[a], entries[b]) < 0; };
    for (std::size_t first = 0; first < count;) {
        std::size_t last = first + 1;
        while (last < count && !apart[last])
            ++last;
        if (last - first > 1)
            std::stable_sort(v.begin() + std::ptrdiff_t(first), v.begin() + std::ptrdiff_t(last), whole);
        first = last;
    }
}

// The sort of a long list on several threads, with the result of the one-thread merge sort.
// Most of a first sort is making the keys (every subject's values are decoded then, and its
// name key made): the entries' keys are made on threads, the positions sorted on threads by the
// keys alone, stable, and the slices merged stable; then each run of positions that the keys
// cannot tell apart is sorted again by the whole comparison, on this thread, which alone may
// read the document (display texts, images). As the keys order a refinement of theirs, this is
// the stable sort by the whole comparison. False, with nothing done, where the keys read more
// than their entries (a caller's comparison, images) or two entries share a subject.
bool sortOnThreads(SortEntries& entries, const EntryCompare& compare, std::vector<std::size_t>& v,
                   unsigned threads, std::size_t subjectCount)
{
    const std::size_t count = entries.size();
    // One mark per subject of the job, by its place in the job's list.
    std::vector<bool> seen(subjectCount);
    std::size_t withRecords = 0;
    for (const SortEntry& entry : entries) {
        if (!entry.item)
            continue;
        if (seen[entry.itemPosition])
            return false;
        seen[entry.itemPosition] = true;
        ++withRecords;
    }

    for (SortEntry& entry : entries)
        compare.PrepareFolderKeys(entry);
    // The common sort by home folder and name sorts compact keys, which hold what the comparison
    // reads, rather than positions into the entries, so the sort reads memory in order. Each
    // entry's compact key is made right after its own keys, on the same thread.
    std::vector<EntryCompare::CompactKeyOrder> orders;
    const bool compact = withRecords == count && count <= kCompactKeyIndexLimit && compare.CompactKeyOrders(&orders);
    std::vector<CompactKey> keys(compact ? count : 0);
    onThreads(count, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            compare.PrepareSubjectKeys(entries[i]);
            if (compact)
                keys[i] = makeCompactKey(entries[i], i);
        }
    });

    if (compact) {
        const auto less = [&](const CompactKey& a, const CompactKey& b) { return compareCompact(a, b, orders) < 0; };
        stableSortOnThreads(keys, threads, less);
        std::vector<char> apart(count, 1);
        onThreads(count, threads, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                v[i] = keys[i].index;
                if (i > 0)
                    apart[i] = compareCompact(keys[i - 1], keys[i], orders) != 0;
            }
        });
        sortTies(entries, compare, v, apart);
        return true;
    }

    const auto byKeys = [&](std::size_t a, std::size_t b) {
        bool settled = false;
        return compare.CompareByKeys(entries[a], entries[b], &settled) < 0;
    };
    stableSortOnThreads(v, threads, byKeys);

    // Where the keys tell neighbours apart, marked on threads; each run between marks that holds
    // more than one position is sorted by the whole comparison.
    std::vector<char> apart(count, 1);
    onThreads(count, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
            bool settled = false;
            apart[i] = compare.CompareByKeys(entries[v[i - 1]], entries[v[i]], &settled) != 0;
        }
    });
    sortTies(entries, compare, v, apart);
    return true;
}

} // namespace

int CTheDocument::CompareItems(const QString& a, const QString& b, const CItemsSort& sort, ExtraCompare extra,
                               const ResolvedSortKeys& keys) const
{
    LastHome homeA;
    LastHome homeB;
    SortEntry entryA = makeSortEntry(a, d->items, d->folders, d->subjectsHome, homeA);
    SortEntry entryB = makeSortEntry(b, d->items, d->folders, d->subjectsHome, homeB);
    return EntryCompare(*this, sort, extra, keys)(entryA, entryB);
}

int CTheDocument::CompareItemsBySort(const QString& a, const QString& b, const CItemsSort& sort,
                                     ExtraCompare extra) const
{
    return CompareItems(a, b, sort, extra, ResolveSortKeys(sort));
}

CObjectIDList CTheDocument::SortItems(const CObjectIDList& ids, const CItemsSort& sort, ExtraCompare extra,
                                      std::vector<QString>* homes) const
{
    const ResolvedSortKeys keys = ResolveSortKeys(sort);
    const SubjectNameSources names(d->definitions.Items);
    const EntryCompare compare(*this, sort, extra, keys, &names);
    // A long list whose keys read nothing but their entries is sorted on threads.
    const std::size_t count = ids.size();
    const unsigned threads = count >= kThreadedSortMinimum && compare.KeysAreEntryOnly() ? sortThreads() : 1;
    // Each id is looked up once, and what the comparison reads of it is kept with its entry, so
    // that it is found once per subject, not once per comparison; the sort moves positions.
    bool rankHomes = false;
    for (int i = 0; i < CItemsSort::kKeyCount; ++i)
        rankHomes = rankHomes
                    || (sort.keys[std::size_t(i)].kind == CItemsSort::FolderKey && keys.keys[std::size_t(i)].field.isEmpty());
    // Subjects come grouped by folder more often than not: each part of the entries notes a run
    // of one home folder once, as it makes them.
    const std::size_t parts = threads < 2 ? 1 : std::min<std::size_t>(count, std::size_t(threads) * 4);
    // The runs' home ids outlive the entries that name them.
    std::vector<LastHome> lastHomes(parts);
    SortEntries entries(count);
    std::vector<std::vector<const FolderRecord*>> homesSeen(parts);
    runTasks(parts, threads, [&](std::size_t part) {
        const std::size_t begin = count * part / parts;
        const std::size_t end = count * (part + 1) / parts;
        // Every entry is made before any is filled: what a fill throws leaves none unmade.
        for (std::size_t i = begin; i < end; ++i)
            ::new (static_cast<void*>(&entries[i])) SortEntry();
        const FolderRecord* last = nullptr;
        LastHome& lastHome = lastHomes[part];
        for (std::size_t i = begin; i < end; ++i) {
            entries[i] = makeSortEntry(ids[i], d->items, d->folders, d->subjectsHome, lastHome);
            if (rankHomes && entries[i].home && entries[i].home != last)
                homesSeen[part].push_back(last = entries[i].home);
        }
    });
    if (rankHomes) {
        const std::unordered_map<const FolderRecord*, int> ranks = rankHomeNames(homesSeen);
        onThreads(count, threads, [&](std::size_t begin, std::size_t end) {
            const FolderRecord* last = nullptr;
            int lastRank = -1;
            for (std::size_t i = begin; i < end; ++i)
                if (const FolderRecord* home = entries[i].home) {
                    if (home != last)
                        lastRank = ranks.find(last = home)->second;
                    entries[i].homeRank = lastRank;
                }
        });
    }
    std::vector<std::size_t> v(count);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = i;
    // A merge sort: n log n comparisons, and it stays within the vector even when an extra
    // comparison contradicts itself; entries that compare equal keep the set's order.
    if (threads < 2 || !sortOnThreads(entries, compare, v, threads, std::size_t(d->items.GetCount())))
        std::stable_sort(v.begin(), v.end(),
                         [&](std::size_t a, std::size_t b) { return compare(entries[a], entries[b]) < 0; });

    // Each position takes its entry's texts: the entries are far apart in memory, and every
    // entry goes to one position.
    std::vector<QString> sorted(count);
    if (homes) {
        homes->clear();
        homes->resize(count);
    }
    onThreads(count, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            sorted[i] = *entries[v[i]].id;
            if (homes)
                (*homes)[i] = *entries[v[i]].homeId;
        }
    });
    // What is left of the entries (the keys, made on threads) is freed on a thread of the pool,
    // while the caller goes on with the result.
    if (threads > 1) {
        auto left = std::make_shared<SortEntries>(std::move(entries));
        QThreadPool::globalInstance()->start(poolWork([left = std::move(left)]() mutable { left.reset(); }));
    }
    return toIdList(std::move(sorted));
}

// ---- neighbours and info ----

void CTheDocument::SetJobNeighbours(std::shared_ptr<JobNeighbours> neighbours) { m_neighbours = std::move(neighbours); }

const JobNeighbours& CTheDocument::GetJobNeighbours() const
{
    return m_neighbours ? *m_neighbours : ImageNeighbours();
}

InfoJob& CTheDocument::GetInfoJob()
{
    if (!m_infoJob)
        m_infoJob = std::make_shared<DocumentInfoJob>(*this);
    return *m_infoJob;
}

namespace {

// "date" and "time", each with an optional "(N)": N days or seconds from now.
bool answerDateTime(const QString& key, QString* text)
{
    const qsizetype open = key.indexOf(QLatin1Char('('));
    const QString head = open < 0 ? key : key.left(open);
    const std::int32_t offset = open < 0 ? 0 : CObjectID::Value(key.mid(open + 1));
    if (is(head, "date")) {
        const QDate date = QDate::currentDate().addDays(offset);
        *text = details::FormatDateShort(com::oleDateFromDateTime(QDateTime(date, QTime(0, 0))));
        return true;
    }
    if (is(head, "time")) {
        *text = formatTimeLocale(QDateTime::currentDateTime().addSecs(offset).time());
        return true;
    }
    return false;
}

bool answerFileName(const QString& path, const QString& key, QString* text)
{
    if (is(key, "filename") || is(key, "jobfilename")) {
        *text = FileNamePart(path);
    } else if (is(key, "jobname")) {
        *text = FileNamePart(path);
        const qsizetype dot = text->lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            text->truncate(dot);
    } else if (is(key, "pathfilename") || is(key, "jobpathfilename")) {
        *text = path;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool CTheDocument::GetDocumentInfo(const QString* scope, const QString& key, std::int32_t, com::Variant* out,
                                   std::int32_t mode, std::int32_t pictureArg)
{
    const bool textMode = mode == CInfoSource::TextMode;
    QString text;
    bool answered = false;
    if (scope) {
        if (!textMode)
            return false;
        if (scope->isEmpty() || *scope == QLatin1String("*"))
            answered = answerDateTime(key, &text);
        else if (is(*scope, "file"))
            answered = answerFileName(GetDisplayPathName(), key, &text);
    } else if (textMode) {
        answered = answerDateTime(key, &text) || answerFileName(GetDisplayPathName(), key, &text);
    } else if (!key.isEmpty()) {
        bool found = false;
        com::UnknownPtr object;
        throwIfFailed(GetJobNeighbours().GetGraphicObject(key, pictureArg, &found, &object));
        if (!found || !object)
            return false;
        if (out)
            *out = com::Variant::fromUnknown(object);
        return true;
    }
    if (answered && out)
        *out = com::Variant::fromBstr(text.isNull() ? QString(QLatin1String("")) : text);
    return answered;
}
