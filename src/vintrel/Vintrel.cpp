#include "vintrel/Vintrel.h"

#include "designs/DesignCollection.h"
#include "document/DocumentEvents.h"
#include "foundation/ApplicationEvents.h"
#include "orders/ItemsSortModel.h"
#include "orders/QueueEvents.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"


#include <QHash>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

namespace {

const QString kSection = QStringLiteral("Vintrel");

CVintrel::Options& options()
{
    static CVintrel::Options o;
    return o;
}

CItemsSort& defaultSort()
{
    static CItemsSort sort;
    return sort;
}

std::set<CVintrel*>& liveControllers()
{
    static std::set<CVintrel*> live;
    return live;
}

// "000" would print every pack item three times and leave composites and groups out: only an
// order that names each kind once is taken.
bool isPermutation(const std::array<std::int32_t, 3>& order)
{
    std::array<bool, 3> seen{};
    for (std::int32_t kind : order) {
        if (kind < 0 || kind > 2 || seen[std::size_t(kind)])
            return false;
        seen[std::size_t(kind)] = true;
    }
    return true;
}

bool readBool(const QString& key, bool defaultValue)
{
    return settings::getProfileInt(kSection, key, defaultValue ? 1 : 0) != 0;
}

class WaitCursor {
public:
    WaitCursor() { ui::userPrompt().setWaitCursor(true); }
    ~WaitCursor() { ui::userPrompt().setWaitCursor(false); }
};

} // namespace

// The subjects in identifier order, and each kind's entries of all of them in one list, subject
// after subject: subject i's entries of a kind are those from starts[kind][i] to
// starts[kind][i + 1]. A few allocations for the whole job instead of a node and up to three
// lists per subject. A subject is named by its place in the job's list of subjects, which the
// table holds as the job handed it out, or past them among the few of its own: a copy of every
// subject's identifier was 1.6 MB of fresh memory at a job's open. An entry names its key by its
// place among the keys, each held once: a composite or a group prints for hundreds of subjects.
// The entries are mutable: a composite's variants are found in place while walks hold the table.
struct CVintrel::SubjectTable {
    struct Entry {
        std::uint32_t key;
        std::int32_t copies;
        std::int32_t variant;
    };
    CObjectIDList items;
    std::vector<QString> others;
    std::vector<std::uint32_t> places; // each subject's
    std::vector<std::int32_t> values;  // each subject's identifier value
    std::array<std::vector<std::uint32_t>, 3> starts; // each empty or one longer than places
    mutable std::array<std::vector<Entry>, 3> entries;
    std::vector<QString> keys;
    // The composites (by key) whose variants were found without a design they name: the designs
    // that come later decide them again (DecideCompositesAgain).
    mutable std::set<std::uint32_t> decidedWithoutDesigns;

    std::uint32_t size() const { return std::uint32_t(places.size()); }
    const QString& subject(std::uint32_t record) const
    {
        const std::size_t place = places[record];
        return place < items.size() ? items[place] : others[place - items.size()];
    }
    SUBJECT_ENTRY entry(const Entry& e) const { return {keys[e.key], e.copies, e.variant}; }

    // The subject's place, or kNoRecord.
    std::uint32_t find(const QString& text) const
    {
        const std::int32_t value = CObjectID::Value(text);
        std::uint32_t low = 0, high = size();
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            if (compare(middle, value, text) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return low < size() && compare(low, value, text) == 0 ? low : kNoRecord;
    }
    // The record's subject against another, in CObjectID's order.
    int compare(std::uint32_t record, std::int32_t value, const QString& text) const
    {
        if (values[record] != value)
            return values[record] < value ? -1 : 1;
        return CObjectID::CompareUnits(subject(record), text);
    }
    Entry* begin(std::uint32_t record, std::size_t kind) const
    {
        return entries[kind].data() + starts[kind][record];
    }
    Entry* end(std::uint32_t record, std::size_t kind) const
    {
        return entries[kind].data() + starts[kind][record + 1];
    }
    std::size_t count(std::uint32_t record, std::size_t kind) const
    {
        return starts[kind][record + 1] - starts[kind][record];
    }
};

CVintrel::CVintrel(EventSource* documentEvents, std::shared_ptr<IVintrelJob> job)
    : m_documentEvents(documentEvents), m_job(std::move(job)), m_sort(defaultSort()),
      m_map(std::make_shared<SubjectTable>())
{
    liveControllers().insert(this);
    if (m_documentEvents)
        m_documentEvents->Subscribe(this);
    // Before the views, which subscribe as they are made: a change of the designs reaches the
    // table first, and their rebuilds walk it as it then stands.
    GetApplicationEventSource().Subscribe(this);
}

CVintrel::~CVintrel() { liveControllers().erase(this); }

int CVintrel::OnEvent(EventSource* source, Event* event)
{
    (void)source;
    if (dynamic_cast<DesignsChange*>(event)) {
        if (m_started)
            DecideCompositesAgain();
    } else if (dynamic_cast<FileOpenEvent*>(event)) {
        StartVintrel();
    } else if (dynamic_cast<FileClosingEvent*>(event)) {
        StopVintrel();
    } else if (m_started) {
        // The pack items follow the current queue: an import ends with one rebuild, an edit of
        // an entry outside an import rebuilds at once.
        if (auto* begin = dynamic_cast<QueueMultipleBeginEvent*>(event)) {
            if (begin->queueId == m_queueId)
                ++m_queueBatch;
        } else if (auto* end = dynamic_cast<QueueMultipleEndEvent*>(event)) {
            if (end->queueId == m_queueId) {
                m_queueBatch = std::max(0, m_queueBatch - 1);
                RebuildPackItems();
                VintrelPackItemsEvent changed;
                FireWithChange(changed);
            }
        } else if (auto* edit = dynamic_cast<QueueEvent*>(event)) {
            if (edit->queueId == m_queueId && m_queueBatch == 0) {
                RebuildPackItems();
                VintrelPackItemsEvent changed;
                FireWithChange(changed);
            }
        }
    }
    return 0;
}

// ---- class-wide options ----

const CVintrel::Options& CVintrel::GetOptions() { return options(); }

void CVintrel::LoadSettings()
{
    Options& o = options();
    const QString order = settings::getProfileString(kSection, QStringLiteral("PackageOrder"));
    std::array<std::int32_t, 3> kinds = o.packageOrder;
    for (int i = 0; i < 3 && i < order.size(); ++i) {
        const QChar c = order.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('2'))
            kinds[std::size_t(i)] = c.unicode() - '0';
    }
    o.packageOrder = isPermutation(kinds) ? kinds : std::array<std::int32_t, 3>{0, 1, 2};
    o.includePacks = readBool(QStringLiteral("IncludePacks"), true);
    o.includeComposites = readBool(QStringLiteral("IncludeComposites"), true);
    o.includeGroups = readBool(QStringLiteral("IncludeGroups"), true);
    o.subjectStripInclude = readBool(QStringLiteral("SubjectStripInclude"), false);
    o.subjectStripAll = readBool(QStringLiteral("SubjectStripAll"), false);
    o.subjectStripOrder = readBool(QStringLiteral("SubjectStripOrder"), false);
    o.subjectStrip = settings::getProfileString(kSection, QStringLiteral("SubjectStrip"));
    o.folderHeaderInclude = readBool(QStringLiteral("FolderHeaderInclude"), false);
    o.folderHeaderAll = readBool(QStringLiteral("FolderHeaderAll"), false);
    o.folderHeaderOrder = readBool(QStringLiteral("FolderHeaderOrder"), false);
    o.folderHeader = settings::getProfileString(kSection, QStringLiteral("FolderHeader"));
    // The sort order saved as the default in the sort dialog is where every walk starts.
    CItemsSort saved;
    if (LoadDefaultItemsSort(saved))
        defaultSort() = saved;
}

void CVintrel::SaveSettings()
{
    const Options& o = options();
    QString order;
    for (std::int32_t kind : o.packageOrder)
        order += QString::number(kind);
    settings::writeProfileString(kSection, QStringLiteral("PackageOrder"), order);
    settings::writeProfileInt(kSection, QStringLiteral("IncludePacks"), o.includePacks);
    settings::writeProfileInt(kSection, QStringLiteral("IncludeComposites"), o.includeComposites);
    settings::writeProfileInt(kSection, QStringLiteral("IncludeGroups"), o.includeGroups);
    settings::writeProfileInt(kSection, QStringLiteral("SubjectStripInclude"), o.subjectStripInclude);
    settings::writeProfileInt(kSection, QStringLiteral("SubjectStripAll"), o.subjectStripAll);
    settings::writeProfileInt(kSection, QStringLiteral("SubjectStripOrder"), o.subjectStripOrder);
    settings::writeProfileString(kSection, QStringLiteral("SubjectStrip"), o.subjectStrip);
    settings::writeProfileInt(kSection, QStringLiteral("FolderHeaderInclude"), o.folderHeaderInclude);
    settings::writeProfileInt(kSection, QStringLiteral("FolderHeaderAll"), o.folderHeaderAll);
    settings::writeProfileInt(kSection, QStringLiteral("FolderHeaderOrder"), o.folderHeaderOrder);
    settings::writeProfileString(kSection, QStringLiteral("FolderHeader"), o.folderHeader);
}

template <class E>
void CVintrel::FireAll()
{
    // A copy: a receiver may create or destroy a controller.
    const std::vector<CVintrel*> live(liveControllers().begin(), liveControllers().end());
    for (CVintrel* controller : live) {
        if (!liveControllers().count(controller))
            continue;
        E event;
        controller->Fire(&event);
    }
    for (CVintrel* controller : live) {
        if (!liveControllers().count(controller))
            continue;
        VintrelChangeEvent change;
        controller->Fire(&change);
    }
}

void CVintrel::SetPackageOrder(const std::array<std::int32_t, 3>& order)
{
    if (!isPermutation(order))
        return;
    options().packageOrder = order;
    FireAll<VintrelPackageOrderEvent>();
}

void CVintrel::SetPackageInclude(bool packs, bool composites, bool groups)
{
    Options& o = options();
    if (o.includePacks == packs && o.includeComposites == composites && o.includeGroups == groups)
        return;
    o.includePacks = packs;
    o.includeComposites = composites;
    o.includeGroups = groups;
    FireAll<VintrelPackageIncludeEvent>();
}

void CVintrel::SetSubjectStripInclude(bool include, bool all)
{
    Options& o = options();
    if (o.subjectStripInclude == include && o.subjectStripAll == all)
        return;
    o.subjectStripInclude = include;
    o.subjectStripAll = all;
    FireAll<VintrelIncludeSubjectStripsEvent>();
}

void CVintrel::SetSubjectStripOrder(bool after)
{
    if (options().subjectStripOrder == after)
        return;
    options().subjectStripOrder = after;
    FireAll<VintrelSubjectStripOrderEvent>();
}

void CVintrel::SetSubjectStrip(const QString& design)
{
    if (options().subjectStrip == design)
        return;
    options().subjectStrip = design;
    FireAll<VintrelSubjectStripEvent>();
}

void CVintrel::SetFolderHeaderInclude(bool include, bool all)
{
    Options& o = options();
    if (o.folderHeaderInclude == include && o.folderHeaderAll == all)
        return;
    o.folderHeaderInclude = include;
    o.folderHeaderAll = all;
    FireAll<VintrelIncludeFolderHeadersEvent>();
}

void CVintrel::SetFolderHeaderOrder(bool after)
{
    if (options().folderHeaderOrder == after)
        return;
    options().folderHeaderOrder = after;
    FireAll<VintrelFolderHeaderOrderEvent>();
}

void CVintrel::SetFolderHeader(const QString& design)
{
    if (options().folderHeader == design)
        return;
    options().folderHeader = design;
    FireAll<VintrelFolderHeaderEvent>();
}

const CItemsSort& CVintrel::GetDefaultSubjectsSort() { return defaultSort(); }
void CVintrel::SetDefaultSubjectsSort(const CItemsSort& sort) { defaultSort() = sort; }

// ---- this controller ----

void CVintrel::FireWithChange(Event& event)
{
    Fire(&event);
    VintrelChangeEvent change;
    Fire(&change);
}

void CVintrel::SetSubjectsSort(const CItemsSort& sort)
{
    m_sort.flag = sort.flag;
    m_sort.grouping = sort.grouping;
    m_sort.keys = sort.keys;
    VintrelSubjectsSortEvent event;
    FireWithChange(event);
}

void CVintrel::SelectAllFolders()
{
    m_allFolders = true;
    m_folders.clear();
    VintrelFoldersSelectedEvent event;
    FireWithChange(event);
}

void CVintrel::SelectFolders(const FolderSet& folders)
{
    if (&folders != &m_folders)
        m_folders = folders;
    m_allFolders = false;
    VintrelFoldersSelectedEvent event;
    FireWithChange(event);
}

void CVintrel::SelectSubjects(const std::vector<QString>& subjects)
{
    if (&subjects != &m_subjects)
        m_subjects = subjects;
    VintrelSubjectsSelectedEvent event;
    FireWithChange(event);
}

void CVintrel::SelectQueue(const QString& queueId)
{
    if (queueId == m_queueId)
        return;
    m_queueId = queueId;
    m_queueBatch = 0;
    RebuildPackItems();
    VintrelPackQueueSelectedEvent event;
    FireWithChange(event);
}

void CVintrel::StartVintrel()
{
    m_queueId = m_job->GetCurrentQueueId();
    m_queueBatch = 0;
    Rebuild();
    m_started = true;
    VintrelStartEvent event;
    Fire(&event);
}

void CVintrel::StopVintrel()
{
    VintrelStopEvent event;
    Fire(&event);
    m_started = false;
    m_allFolders = false;
    m_folders.clear();
    m_subjects.clear();
    m_map = std::make_shared<SubjectTable>();
}

namespace {

using TableEntry = CVintrel::SubjectTable::Entry;

// CObjectID's order over whatever carries a subject's identifier value and finds its text with
// textOf: the values settle nearly every comparison, and a text is reached for only when they tie.
template <class TextOf>
struct IdOrder {
    TextOf textOf;

    template <class T>
    int compare(const T& a, const T& b) const
    {
        if (a.value != b.value)
            return a.value < b.value ? -1 : 1;
        return CObjectID::CompareUnits(textOf(a), textOf(b));
    }
    template <class T>
    bool operator()(const T& a, const T& b) const
    {
        return compare(a, b) < 0;
    }
    template <class T>
    bool same(const T& a, const T& b) const
    {
        return compare(a, b) == 0;
    }
};

// The queue's own Shell sort (not stable): equal entries keep the order it gives them.
void queueShellSort(IVintrelJob& job, std::vector<QString>& entries)
{
    const std::ptrdiff_t count = std::ptrdiff_t(entries.size());
    for (std::ptrdiff_t gap = count / 2; gap > 0; gap /= 2) {
        for (std::ptrdiff_t i = gap; i < count; ++i) {
            for (std::ptrdiff_t j = i - gap; j >= 0; j -= gap) {
                if (job.CompareQueueEntries(entries[std::size_t(j)], entries[std::size_t(j + gap)]) < 1)
                    break;
                std::swap(entries[std::size_t(j)], entries[std::size_t(j + gap)]);
            }
        }
    }
}

// A table on its way: each entry with the place of the subject it prints for, its key a place in
// the table's keys. A subject's place is its position in the job's list of subjects, found by its
// text in a hash of that list, or past them for a subject that is none of the job's (the empty
// one of the job's own copies, a stranger named by a group). The entries are then put in their
// subjects' order by counting how many each place has: no sort of 150,000 entries by their
// subjects' texts (which for most jobs' identifiers tie on their values and are compared unit by
// unit), and no list of entries per subject.
class TableBuilder {
public:
    // `items` in any order; repeats are one subject.
    explicit TableBuilder(CObjectIDList items) : m_items(std::move(items))
    {
        m_itemCount = m_items.size();
        m_texts = m_itemCount ? &m_items[0] : nullptr;
        m_values.resize(m_itemCount);
        for (std::size_t i = 0; i < m_itemCount; ++i)
            m_values[i] = CObjectID::Value(m_texts[i]);
        m_inOrder = true;
        for (std::size_t i = 1; i < m_itemCount && m_inOrder; ++i)
            m_inOrder = compareItems(i - 1, i) < 0;
    }

    // The item's place, or kNone when the text is none of the items'. The job's lists name the
    // subjects mostly in runs of the job's own order (a class's subjects, a queue's entries):
    // the item after the last one found is tried first, where it needs no hash of the text.
    std::uint32_t findItem(const QString& subject)
    {
        if (m_inOrder && m_next < m_itemCount && same(m_texts[m_next], subject))
            return std::uint32_t(m_next++);
        if (m_slots.empty())
            hashItems();
        for (std::size_t at = hashOf(subject) & m_mask; m_slots[at] != kNone; at = (at + 1) & m_mask) {
            if (same(m_texts[m_slots[at]], subject)) {
                m_next = std::size_t(m_slots[at]) + 1;
                return m_slots[at];
            }
        }
        return kNone;
    }
    // The subject's place, an item's or one of its own past them.
    std::uint32_t place(const QString& subject)
    {
        const std::uint32_t item = findItem(subject);
        if (item != kNone)
            return item;
        const auto [at, added] = m_otherPlaces.try_emplace(subject, std::uint32_t(m_itemCount + m_others.size()));
        if (added)
            m_others.push_back(subject);
        return at->second;
    }
    std::size_t items() const { return m_itemCount; }
    void reserve(std::size_t kind, std::size_t entries)
    {
        m_places[kind].reserve(entries);
        m_entries[kind].reserve(entries);
    }
    std::size_t size(std::size_t kind) const { return m_entries[kind].size(); }
    void add(std::size_t kind, std::uint32_t place, std::uint32_t key, std::int32_t copies, std::int32_t variant)
    {
        m_places[kind].push_back(place);
        m_entries[kind].push_back({key, copies, variant});
    }
    // The subject stays in the table without entries.
    void keep(std::uint32_t place) { m_kept.push_back(place); }

    // The table: the subjects with entries or kept, in identifier order, each subject's entries
    // of a kind in the order they were added.
    std::shared_ptr<CVintrel::SubjectTable> finish(std::vector<QString> keys)
    {
        auto table = std::make_shared<CVintrel::SubjectTable>();
        table->keys = std::move(keys);
        table->keys.shrink_to_fit();
        const std::size_t places = m_itemCount + m_others.size();
        // Each place's entries of each kind; a kept place without any counts too.
        std::array<std::vector<std::uint32_t>, 3> counts;
        std::vector<bool> present(places, false);
        for (std::size_t kind = 0; kind < 3; ++kind) {
            if (m_entries[kind].empty())
                continue;
            counts[kind].assign(places, 0);
            for (std::uint32_t place : m_places[kind]) {
                ++counts[kind][place];
                present[place] = true;
            }
        }
        for (std::uint32_t place : m_kept)
            present[place] = true;

        std::vector<std::int32_t> values;
        table->places = identifierOrder(present, values);
        table->values = std::move(values);
        table->items = m_items;
        table->others = std::move(m_others);
        for (std::size_t kind = 0; kind < 3; ++kind)
            table->starts[kind].reserve(table->places.size() + 1);
        // The running counts become where each place's entries go.
        std::array<std::uint32_t, 3> next{};
        for (std::uint32_t place : table->places) {
            for (std::size_t kind = 0; kind < 3; ++kind) {
                table->starts[kind].push_back(next[kind]);
                if (!counts[kind].empty()) {
                    const std::uint32_t count = counts[kind][place];
                    counts[kind][place] = next[kind];
                    next[kind] += count;
                }
            }
        }
        for (std::size_t kind = 0; kind < 3; ++kind) {
            table->starts[kind].push_back(next[kind]);
            std::vector<TableEntry>& entries = table->entries[kind];
            entries.resize(m_entries[kind].size());
            const std::vector<std::uint32_t>& placeOf = m_places[kind];
            for (std::size_t i = 0; i < placeOf.size(); ++i)
                entries[counts[kind][placeOf[i]]++] = m_entries[kind][i];
        }
        return table;
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static std::size_t hashOf(const QString& text) { return std::size_t(qHash(QStringView(text), 0)); }
    static bool same(const QString& a, const QString& b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }
    int compareItems(std::size_t a, std::size_t b) const
    {
        if (m_values[a] != m_values[b])
            return m_values[a] < m_values[b] ? -1 : 1;
        return CObjectID::CompareUnits(m_texts[a], m_texts[b]);
    }
    // Every item's place by its text, the first of repeats.
    void hashItems()
    {
        std::size_t capacity = 16;
        while (capacity < m_itemCount * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, kNone);
        for (std::size_t i = 0; i < m_itemCount; ++i) {
            std::size_t at = hashOf(m_texts[i]) & m_mask;
            bool repeat = false;
            for (; m_slots[at] != kNone && !repeat; at = (at + 1) & m_mask)
                repeat = m_texts[m_slots[at]] == m_texts[i];
            if (!repeat)
                m_slots[at] = std::uint32_t(i);
        }
    }
    const QString& textOf(std::uint32_t place) const
    {
        return place < m_itemCount ? m_texts[place] : m_others[place - m_itemCount];
    }

    // The present places in identifier order, and their identifier values in `values`. The job's
    // list usually comes in that order already, and the subjects that are none of the job's are few.
    std::vector<std::uint32_t> identifierOrder(const std::vector<bool>& present, std::vector<std::int32_t>& values) const
    {
        struct Key {
            std::int32_t value;
            std::uint32_t place;
        };
        const IdOrder before{[this](const Key& key) -> const QString& { return textOf(key.place); }};
        const auto sorted = [&](std::uint32_t from, std::uint32_t to, bool inOrder) {
            std::vector<Key> keys;
            keys.reserve(to - from);
            for (std::uint32_t place = from; place < to; ++place)
                if (present[place])
                    keys.push_back({place < m_itemCount ? m_values[place] : CObjectID::Value(textOf(place)), place});
            if (!inOrder && !std::is_sorted(keys.begin(), keys.end(), before))
                std::sort(keys.begin(), keys.end(), before);
            return keys;
        };
        const std::vector<Key> items = sorted(0, std::uint32_t(m_itemCount), m_inOrder);
        const std::vector<Key> others = sorted(std::uint32_t(m_itemCount), std::uint32_t(present.size()), false);
        std::vector<std::uint32_t> order;
        order.reserve(items.size() + others.size());
        values.reserve(items.size() + others.size());
        const auto take = [&](const Key& key) {
            order.push_back(key.place);
            values.push_back(key.value);
        };
        auto item = items.begin();
        for (const Key& other : others) {
            for (; item != items.end() && before(*item, other); ++item)
                take(*item);
            take(other);
        }
        for (; item != items.end(); ++item)
            take(*item);
        return order;
    }

    CObjectIDList m_items; // holds the items' texts
    const QString* m_texts = nullptr;
    std::size_t m_itemCount = 0;
    std::vector<std::int32_t> m_values; // each item's identifier value
    // The items are in identifier order, each once: the one after the last found may be tried.
    bool m_inOrder = false;
    std::size_t m_next = 0;
    std::vector<std::uint32_t> m_slots; // made at the first look-up the next item does not answer
    std::size_t m_mask = 0;
    std::vector<QString> m_others;
    std::unordered_map<QString, std::uint32_t> m_otherPlaces;
    std::array<std::vector<std::uint32_t>, 3> m_places;
    std::array<std::vector<TableEntry>, 3> m_entries;
    std::vector<std::uint32_t> m_kept;
};

// The pack items of a queue as entries of the builder's first kind: each subject's entries in
// the queue's order; each entry's key is added to `keys`. The job holds the queue's records
// while the builder reads them, or `held` does.
void packItems(IVintrelJob& job, const QString& queueId, std::vector<IVintrelJob::QueueEntryRecord>& held,
               std::vector<QString>& keys, TableBuilder& builder)
{
    const std::vector<IVintrelJob::QueueEntryView> records = job.ViewQueueEntryRecords(queueId, held);
    // The entries that print, by their record, with their subject's place: the grouping below
    // moves 8 bytes an entry and compares no text.
    struct Printing {
        std::uint32_t place;
        std::uint32_t record;
    };
    std::vector<Printing> printing;
    printing.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const IVintrelJob::QueueEntryView& entry = records[i];
        if (entry.flag0)
            continue;
        // One of the job's subjects, as the builder knows them, is one without asking.
        std::uint32_t place = builder.findItem(*entry.subjectId);
        if (place == CVintrel::kNoRecord) {
            if (!job.HasItem(*entry.subjectId))
                continue;
            place = builder.place(*entry.subjectId);
        }
        printing.push_back({place, std::uint32_t(i)});
    }
    const auto entryOf = [&records](const Printing& p) -> const QString& { return *records[p.record].entryId; };

    // A subject's pack items are its entries in the queue's order. Sorted as a whole, the queue
    // puts them in the one order in which each comes before the next, unless two of them compare
    // equal: so each subject's entries are sorted alone (most subjects have one, which needs no
    // comparison at all, where the whole queue costs a million comparisons at 50,000 entries),
    // and only a subject with two equal entries makes the whole queue go through its own sort,
    // which alone says where those two end up. Stable, the grouping by subject keeps each
    // subject's entries in the queue's order, as the record positions are.
    // A queue kept in the job's order is grouped already: the sort's buffer is fresh memory.
    const auto placeBefore = [](const Printing& a, const Printing& b) { return a.place < b.place; };
    if (!std::is_sorted(printing.begin(), printing.end(), placeBefore))
        std::stable_sort(printing.begin(), printing.end(), placeBefore);
    bool equalEntries = false;
    for (std::size_t begin = 0; begin < printing.size() && !equalEntries;) {
        std::size_t end = begin + 1;
        while (end < printing.size() && printing[end].place == printing[begin].place)
            ++end;
        // A merge sort stays within the run even if a comparison contradicts itself.
        const auto first = printing.begin() + std::ptrdiff_t(begin), last = printing.begin() + std::ptrdiff_t(end);
        std::stable_sort(first, last, [&](const Printing& a, const Printing& b) {
            return job.CompareQueueEntries(entryOf(a), entryOf(b)) < 0;
        });
        for (std::size_t i = begin + 1; i < end && !equalEntries; ++i)
            equalEntries = job.CompareQueueEntries(entryOf(printing[i - 1]), entryOf(printing[i])) == 0;
        begin = end;
    }

    builder.reserve(CVintrel::PackItemKind, printing.size());
    keys.reserve(keys.size() + printing.size());
    const auto place = [&](std::uint32_t subject, const IVintrelJob::QueueEntryView& record, const QString& entry) {
        builder.add(CVintrel::PackItemKind, subject, std::uint32_t(keys.size()), record.copies, -1);
        keys.push_back(entry);
    };
    if (equalEntries) {
        // The queue's order, which the record positions are.
        std::sort(printing.begin(), printing.end(), [](const Printing& a, const Printing& b) { return a.record < b.record; });
        std::vector<QString> entries;
        entries.reserve(printing.size());
        std::map<QString, Printing> positions;
        for (const Printing& p : printing) {
            entries.push_back(entryOf(p));
            positions.emplace(entryOf(p), p);
        }
        queueShellSort(job, entries);
        // The builder groups them by subject, each subject's in this order.
        for (const QString& entry : entries) {
            const Printing& p = positions.at(entry);
            place(p.place, records[p.record], entry);
        }
        return;
    }
    for (const Printing& p : printing)
        place(p.place, records[p.record], entryOf(p));
}

} // namespace

void CVintrel::Rebuild()
{
    WaitCursor wait;
    TableBuilder builder(m_job->GetItemIds());
    // Each composite's and group's id is one key, which its entries share (a composite's variants
    // are found by it).
    std::vector<QString> keys;
    const std::vector<QString> composites = m_job->GetCompositeIds();
    const CObjectIDList groups = m_job->GetGroupIds();
    keys.reserve(composites.size() + groups.size());
    // Most jobs' composites print for each subject once: the list is made once, and the pages
    // reserved and never written cost nothing.
    builder.reserve(CompositeKind, builder.items() + composites.size());
    for (const QString& composite : composites) {
        const IVintrelJob::CompositeCopies copies = m_job->GetCompositeCopies(composite);
        const std::uint32_t key = std::uint32_t(keys.size());
        keys.push_back(composite);
        for (const QString& subject : m_job->GetCompositeMemberSet(composite)) {
            std::int32_t count = 1;
            if (copies.orderDriven) {
                count = m_job->GetOrderedQuantity(subject);
                if (count == 0)
                    continue;
            }
            builder.add(CompositeKind, builder.place(subject), key, count, kVariantUnknown);
        }
        if (copies.jobCopies != 0)
            builder.add(CompositeKind, builder.place(QString()), key, copies.jobCopies, -1);
    }
    // Most jobs print a group for each subject a composite prints for, and the job's own copies.
    builder.reserve(GroupKind, builder.size(CompositeKind) + groups.size());
    for (const QString& group : groups) {
        const IVintrelJob::GroupMembers members = m_job->CollectGroupMembers(group);
        const std::uint32_t key = std::uint32_t(keys.size());
        keys.push_back(group);
        for (const auto& [subject, count] : members.subjects)
            if (count != 0)
                builder.add(GroupKind, builder.place(subject), key, count, -1);
        if (members.jobCopies != 0)
            builder.add(GroupKind, builder.place(QString()), key, members.jobCopies, -1);
    }
    std::vector<IVintrelJob::QueueEntryRecord> records;
    packItems(*m_job, m_queueId, records, keys, builder);
    m_map = builder.finish(std::move(keys));
}

CVintrel::SubjectMap CVintrel::GetSubjectMap() const
{
    const SubjectTable& table = *m_map;
    SubjectMap map;
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        ResolveVariants(table, i);
        SUBJECT_RECORD& record = map.emplace_hint(map.end(), CObjectID(table.subject(i)), SUBJECT_RECORD())->second;
        for (std::size_t kind = 0; kind < 3; ++kind)
            for (const SubjectTable::Entry* entry = table.begin(i, kind); entry != table.end(i, kind); ++entry)
                record.lists[kind].push_back(table.entry(*entry));
    }
    return map;
}

void CVintrel::ResolveVariants(const SubjectTable& table, std::uint32_t record) const
{
    for (SubjectTable::Entry* entry = table.begin(record, CompositeKind); entry != table.end(record, CompositeKind); ++entry) {
        if (entry->variant != kVariantUnknown)
            continue;
        if (!ResolveComposite(table, entry->key))
            continue;
        // A subject the composite no longer names (the job changed since the table was built)
        // prints without a variant.
        if (entry->variant == kVariantUnknown)
            entry->variant = -1;
    }
}

bool CVintrel::ResolveComposite(const SubjectTable& table, std::uint32_t compositeKey) const
{
    IVintrelJob::CompositeMembers members;
    try {
        members = m_job->GetCompositeMembers(table.keys[compositeKey]);
    } catch (const std::exception&) {
        // Gone with its job while a walk still held the table: no variants.
        return true;
    }
    if (members.waiting)
        return false;
    if (members.withoutDesigns)
        table.decidedWithoutDesigns.insert(compositeKey);
    for (std::size_t i = 0; i < members.members.size(); ++i) {
        const std::uint32_t found = table.find(members.members[i]);
        if (found == kNoRecord)
            continue;
        for (SubjectTable::Entry* entry = table.begin(found, CompositeKind); entry != table.end(found, CompositeKind); ++entry) {
            if (entry->variant == kVariantUnknown && entry->key == compositeKey) {
                entry->variant = members.laidOut ? std::int32_t(i) : -1;
                break;
            }
        }
    }
    return true;
}

void CVintrel::DecideCompositesAgain()
{
    // A job opened before its design folder was there (a share mounted after the station
    // started, templates copied in later) printed every class composite unfeatured until it was
    // opened again. The subjects' variants of such composites are found again at the next walk;
    // a walk holding the old table goes on with it.
    const std::shared_ptr<const SubjectTable> held = m_map;
    if (held->decidedWithoutDesigns.empty())
        return;
    auto table = std::make_shared<SubjectTable>(*held);
    table->decidedWithoutDesigns.clear();
    for (std::uint32_t i = 0; i < table->size(); ++i) {
        // The job's own copies print without a variant whatever the designs say.
        if (table->subject(i).isEmpty())
            continue;
        for (SubjectTable::Entry* entry = table->begin(i, CompositeKind); entry != table->end(i, CompositeKind); ++entry)
            if (held->decidedWithoutDesigns.count(entry->key))
                entry->variant = kVariantUnknown;
    }
    m_map = std::move(table);
    VintrelPackItemsEvent changed;
    FireWithChange(changed);
}

void CVintrel::RebuildPackItems()
{
    // A new table, the other kinds' entries carried over as they are (their variants too): a
    // walk that holds the old one goes on over it. Their keys come along, each once; the old
    // pack items' do not.
    const std::shared_ptr<const SubjectTable> held = m_map;
    const SubjectTable& table = *held;
    TableBuilder builder(m_job->GetItemIds());
    std::vector<QString> keys;
    std::vector<std::uint32_t> newKey(table.keys.size(), kNoRecord);
    for (std::size_t kind : {std::size_t(CompositeKind), std::size_t(GroupKind)})
        builder.reserve(kind, table.entries[kind].size());
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        // Every subject stays, with no entries if it had pack items alone and has none now.
        const std::uint32_t place = builder.place(table.subject(i));
        builder.keep(place);
        for (std::size_t kind : {std::size_t(CompositeKind), std::size_t(GroupKind)}) {
            for (const SubjectTable::Entry* entry = table.begin(i, kind); entry != table.end(i, kind); ++entry) {
                std::uint32_t& key = newKey[entry->key];
                if (key == kNoRecord) {
                    key = std::uint32_t(keys.size());
                    keys.push_back(table.keys[entry->key]);
                }
                builder.add(kind, place, key, entry->copies, entry->variant);
            }
        }
    }
    std::vector<IVintrelJob::QueueEntryRecord> records;
    packItems(*m_job, m_queueId, records, keys, builder);
    m_map = builder.finish(std::move(keys));
}

// ---- walks ----

bool CVintrel::StreamSubjects(SUBJECT_STREAM& stream) const { return StreamSubjects(CollectSubjects(), stream); }

namespace {

// The ids handed to the job's sort, found again among the ids it hands back by the text they
// share (the job passes its ids on, it does not copy their texts): an open-addressing table of
// text addresses, cheaper than looking each subject up in the map by its text.
class SharedTextIndex {
public:
    SharedTextIndex(const QString* texts, std::size_t count) : m_texts(texts)
    {
        std::size_t capacity = 16;
        while (capacity < count * 2)
            capacity *= 2;
        // A slot is the text's position alone: 4 bytes where a copy of its address and size took
        // 16, half a megabyte of fresh memory instead of two for 50,000 subjects.
        m_slots.assign(capacity, kEmpty);
        m_shift = 64;
        for (std::size_t c = capacity; c > 1; c /= 2)
            --m_shift;
        for (std::size_t i = 0; i < count; ++i) {
            if (texts[i].isEmpty() || i >= kEmpty)
                continue;
            std::size_t at = slotOf(texts[i].constData());
            while (m_slots[at] != kEmpty)
                at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = std::uint32_t(i);
        }
    }

    // The position of the handed-in text this one shares, or -1.
    std::ptrdiff_t find(const QString& text) const
    {
        if (text.isEmpty())
            return -1;
        const QChar* data = text.constData();
        for (std::size_t at = slotOf(data); m_slots[at] != kEmpty; at = (at + 1) & (m_slots.size() - 1)) {
            const QString& handed = m_texts[m_slots[at]];
            if (handed.constData() == data && handed.size() == text.size())
                return std::ptrdiff_t(m_slots[at]);
        }
        return -1;
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::size_t slotOf(const QChar* text) const
    {
        return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(text)) * 0x9E3779B97F4A7C15ull) >> m_shift);
    }
    const QString* m_texts;
    std::vector<std::uint32_t> m_slots;
    int m_shift = 64;
};

} // namespace

CVintrel::SubjectOrder CVintrel::CollectSubjects(bool withEntries) const
{
    // Each subject once, in identifier order, however many ticked folders link it. The job's own
    // list usually comes in that order without repeats: then it goes to the sort as it is, no
    // text copied.
    CObjectIDList source;
    if (m_allFolders) {
        source = m_job->GetItemIds();
    } else {
        std::vector<QString> linked;
        for (const CObjectID& folder : m_folders)
            for (const QString& subject : m_job->GetSubjectLinks(folder.text()))
                linked.push_back(subject);
        source = CObjectIDList(std::move(linked));
    }
    SubjectOrder order;
    order.jobLevelTail = m_allFolders;
    order.map = m_map;
    if (source.empty())
        return order;

    // By position in the source.
    struct Key {
        std::int32_t value;
        std::uint32_t at;
    };
    const QString* texts = &source[0];
    std::vector<Key> keys(source.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = {CObjectID::Value(texts[i]), std::uint32_t(i)};
    const IdOrder before{[texts](const Key& key) -> const QString& { return texts[key.at]; }};
    bool asGiven = std::is_sorted(keys.begin(), keys.end(), before);
    if (!asGiven)
        std::sort(keys.begin(), keys.end(), before);
    const auto repeats =
        std::unique(keys.begin(), keys.end(), [&before](const Key& a, const Key& b) { return before.same(a, b); });
    if (repeats != keys.end()) {
        asGiven = false;
        keys.erase(repeats, keys.end());
    }
    CObjectIDList unsorted = source;
    if (!asGiven) {
        std::vector<QString> ids;
        ids.reserve(keys.size());
        for (const Key& key : keys)
            ids.push_back(texts[key.at]);
        unsorted = CObjectIDList(std::move(ids));
    }
    // The table is in identifier order too: one pass finds every subject's entries.
    const SubjectTable& table = *m_map;
    std::vector<std::uint32_t> records;
    if (withEntries) {
        records.assign(keys.size(), kNoRecord);
        std::size_t record = 0;
        for (std::size_t i = 0; i < keys.size() && record < table.size(); ++i) {
            const std::int32_t value = keys[i].value;
            const QString& text = texts[keys[i].at];
            while (record < table.size() && table.compare(std::uint32_t(record), value, text) < 0)
                ++record;
            if (record < table.size() && table.compare(std::uint32_t(record), value, text) == 0)
                records[i] = std::uint32_t(record);
        }
    }

    // Sorted by folder first, the walk marks every folder change.
    const bool byFolder = m_sort.keys[0].kind == CItemsSort::FolderKey;
    order.subjects = byFolder ? m_job->SortItemsWithHomes(unsorted, m_sort, order.homes) : m_job->SortItems(unsorted, m_sort);
    if (!withEntries)
        return order;
    const SharedTextIndex handedIn(&unsorted[0], unsorted.size());
    order.records.reserve(order.subjects.size());
    for (const QString& subject : order.subjects) {
        const std::ptrdiff_t at = handedIn.find(subject);
        order.records.push_back(at >= 0 ? records[std::size_t(at)] : table.find(subject));
    }
    return order;
}

bool CVintrel::StreamSubjects(const SubjectOrder& order, SUBJECT_STREAM& stream) const
{
    const bool folderChanges = !order.homes.empty();
    const bool withPages = order.records.size() == order.subjects.size();
    const QString* lastFolder = nullptr;
    for (std::size_t i = 0; i < order.subjects.size(); ++i) {
        if (folderChanges) {
            const QString& home = order.homes[i];
            // The homes of one folder usually share their text: that settles most of them
            // without comparing.
            const bool same = lastFolder
                              && ((home.constData() == lastFolder->constData() && home.size() == lastFolder->size())
                                  || home == *lastFolder);
            if (!same) {
                if (!stream.FolderChange(home))
                    return false;
                lastFolder = &home;
            }
        }
        bool ok = false;
        if (withPages) {
            SubjectPages pages;
            // Most walks never stream a subject's entries (the queue view lists the subjects):
            // their variants are found when they are.
            if (order.records[i] != kNoRecord && order.map) {
                pages.m_table = order.map.get();
                pages.m_record = order.records[i];
                pages.m_resolver = this;
            }
            ok = stream.SubjectWithPages(order.subjects[i], pages);
        } else {
            ok = stream.Subject(order.subjects[i]);
        }
        if (!ok)
            return false;
    }
    if (order.jobLevelTail) {
        if (!stream.FolderChange(QString()) || !stream.Subject(QString()))
            return false;
    }
    return true;
}

namespace {

bool isIncluded(const CVintrel::Options& o, std::int32_t kind)
{
    return kind == CVintrel::PackItemKind    ? o.includePacks
           : kind == CVintrel::CompositeKind ? o.includeComposites
           : kind == CVintrel::GroupKind     ? o.includeGroups
                                             : false;
}

} // namespace

CVintrel::SubjectPages CVintrel::FindSubjectPages(const QString& subjectId) const
{
    SubjectPages pages;
    const std::uint32_t found = m_map->find(subjectId);
    if (found != kNoRecord) {
        ResolveVariants(*m_map, found);
        // Held with its table: a callback of the walk may rebuild the controller's.
        pages.m_held = m_map;
        pages.m_table = m_map.get();
        pages.m_record = found;
    }
    return pages;
}

std::int32_t CVintrel::SubjectPages::Count() const
{
    if (!m_table)
        return 0;
    const Options& o = options();
    std::int32_t count = 0;
    for (std::int32_t kind : o.packageOrder)
        if (isIncluded(o, kind))
            count += std::int32_t(m_table->count(m_record, std::size_t(kind)));
    return count;
}

bool CVintrel::SubjectPages::Stream(PACKAGE_STREAM& stream) const
{
    if (!m_table)
        return true;
    if (m_resolver)
        m_resolver->ResolveVariants(*m_table, m_record);
    const Options& o = options();
    for (std::int32_t kind : o.packageOrder) {
        if (!isIncluded(o, kind))
            continue;
        const SubjectTable::Entry* end = m_table->end(m_record, std::size_t(kind));
        for (const SubjectTable::Entry* entry = m_table->begin(m_record, std::size_t(kind)); entry != end; ++entry) {
            // A composite whose design is still being read comes once it is read, with its variant.
            if (entry->variant == kVariantUnknown)
                continue;
            if (!stream.Package(kind, m_table->keys[entry->key], entry->copies, entry->variant))
                return false;
        }
    }
    return true;
}

bool CVintrel::SubjectPages::Coming() const
{
    if (!m_table || !options().includeComposites)
        return false;
    if (m_resolver)
        m_resolver->ResolveVariants(*m_table, m_record);
    const SubjectTable::Entry* end = m_table->end(m_record, CompositeKind);
    for (const SubjectTable::Entry* entry = m_table->begin(m_record, CompositeKind); entry != end; ++entry)
        if (entry->variant == kVariantUnknown)
            return true;
    return false;
}

bool CVintrel::StreamSubjectPages(const QString& subjectId, PACKAGE_STREAM& stream) const
{
    return FindSubjectPages(subjectId).Stream(stream);
}

bool CVintrel::SubjectHasPages(const QString& subjectId) const
{
    const SubjectTable& table = *m_map;
    const std::uint32_t found = table.find(subjectId);
    if (found == kNoRecord)
        return false;
    const Options& o = options();
    return (o.includePacks && table.count(found, PackItemKind) != 0)
           || (o.includeComposites && table.count(found, CompositeKind) != 0)
           || (o.includeGroups && table.count(found, GroupKind) != 0);
}
