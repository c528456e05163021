// The subjects (items) of a job: records with their id, label, detail values, own details and
// retouch mark, kept in the order read and indexed by id and by label (without regard to case).
#pragma once

#include "_common/include/ObjectID.h"
#include "details/DetailsFields.h"
#include "joblists/MatchRows.h"
#include "joblists/RecordIdIndex.h"
#include "joblists/RecordEditor.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace vek {
class Archive;
}

struct ItemRecord {
    CObjectID id;
    bool extraFlag = false; // carried unchanged
    QString extraText;      // carried unchanged
    QString label;
    DetailsValues values;   // values of the job's subject fields
    Details details;        // fields of the subject's own, with their values
    bool retouch = false;
};

struct CaseInsensitiveLess {
    bool operator()(const QString& a, const QString& b) const
    {
        // Plain ASCII, the common case, folds here; any other unit leaves the whole comparison
        // to Qt, whose order is the same on ASCII.
        const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
        const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
        const qsizetype na = a.size();
        const qsizetype nb = b.size();
        const qsizetype n = na < nb ? na : nb;
        for (qsizetype i = 0; i < n; ++i) {
            char16_t ua = pa[i];
            char16_t ub = pb[i];
            if (ua == ub)
                continue;
            if ((ua | ub) >= 0x80)
                return QString::compare(a, b, Qt::CaseInsensitive) < 0;
            if (ua >= 'A' && ua <= 'Z')
                ua = char16_t(ua + ('a' - 'A'));
            if (ub >= 'A' && ub <= 'Z')
                ub = char16_t(ub + ('a' - 'A'));
            if (ua != ub)
                return ua < ub;
        }
        return na < nb;
    }
};

class CItemsList {
public:
    enum CursorKind : std::int32_t { InsertionOrder = 0, LabelOrder = 1 };

    struct Cursor {
        bool valid = false;
        std::int32_t kind = InsertionOrder;
        std::size_t listPosition = 0;
        std::size_t labelPosition = 0; // place in the label order
        const CItemsList* list = nullptr;

        // CMyException E_HANDLE for an invalid cursor, E_UNEXPECTED for a foreign kind.
        const ItemRecord& GetItem() const;
    };

    CItemsList() = default;
    CItemsList(const CItemsList&) = delete;
    CItemsList& operator=(const CItemsList&) = delete;

    // CMyException E_INVALIDARG for another kind.
    Cursor GetFirst(std::int32_t kind) const;
    Cursor GetNext(const Cursor& cursor) const;

    // The record of id (the first added when ids repeat); CMyException E_INVALIDARG if absent.
    const ItemRecord& Get(const QString& id) const;
    // The same record for editing: every access through the editor is a change of the record.
    RecordEditor<ItemRecord> Edit(const QString& id);
    bool Contains(const QString& id) const { return find(id) != RecordIdIndex::npos; }
    // The position of the record Get answers (for GetAt), or RecordIdIndex::npos: one look-up
    // where Contains and Get make two.
    std::size_t FindPosition(const QString& id) const { return find(id); }
    // Ids of the items whose label equals text without regard to case, in label order.
    CObjectIDList FindByName(const QString& text) const;
    int GetCount() const { return int(m_items.size()); }
    const ItemRecord& GetAt(int index) const { return m_items.at(std::size_t(index)); }

    void Add(ItemRecord record);
    void Clear();
    bool IsChanged() const { return m_changed != 0; }
    // A new value after every change of the content (see ListGeneration).
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    vek::Archive& Read(vek::Archive& archive);
    // Reads from a memory archive over source's bytes and keeps source (shared, not copied):
    // Write then copies the stored bytes of every record that was not edited since,
    // so that an untouched record goes back exactly as it came, bits unknown to this reader
    // included. Any other archive reads as Read(archive).
    vek::Archive& Read(vek::Archive& archive, const QByteArray& source);
    vek::Archive& Write(vek::Archive& archive) const;
    // Writes as Write does into an archive that holds, from its position on, what the list put
    // out when it was last read from its source or when KeepWritten last took effect: the
    // stored bytes that would come out the same at the same place are sought past instead of
    // written, so that a save of a large list after a few edits hands the file only the edited
    // records. The caller vouches for what the archive holds; when the list knows nothing of it
    // (KnowsWhatIsStored), or the archive's position is not the one it was read or written at,
    // this is Write.
    vek::Archive& WriteOver(vek::Archive& archive) const;
    bool KnowsWhatIsStored() const { return m_stored.known; }
    // What the last Write or WriteOver put out at generation (GetGeneration) is now held for
    // good where it went (its save was committed): WriteOver may rely on it there. False, and
    // nothing is known any more, when the list was not written at that generation.
    bool KeepWritten(std::uint64_t generation);

private:
    // A record's bytes within m_source; empty when the record must be written from its fields.
    struct SourceRange {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };
    // Source bytes that an output holds: length bytes of m_source from source, at output
    // (counted from the list's start).
    struct OutputRun {
        std::uint32_t output = 0;
        std::uint32_t source = 0;
        std::uint32_t length = 0;
    };
    // Where an output put the source's bytes; the rest of it is written from fields.
    struct OutputLayout {
        bool known = false;
        std::int64_t start = 0;       // the archive position the list started at
        std::uint64_t generation = 0; // the list's generation when written
        std::vector<OutputRun> runs;  // in output order
    };

    vek::Archive& read(vek::Archive& archive, const QByteArray* source);
    vek::Archive& write(vek::Archive& archive, const OutputLayout* held) const;
    void forgetOutputs();
    // The position of the record filed under id, or RecordIdIndex::npos.
    std::size_t find(const QString& id) const
    {
        return m_byId.Find(id, [this](std::size_t position) -> const QString& { return m_items[position].id.text(); });
    }
    void fileId(std::size_t position, std::uint32_t hash)
    {
        m_byId.Insert(position, hash, [this](std::size_t at) -> const QString& { return m_items[at].id.text(); });
    }
    void fileId(std::size_t position) { fileId(position, RecordIdIndex::HashOf(m_items[position].id.text())); }
    // What the sort by label needs to know of all the labels it sorts.
    struct LabelSample {
        QString first;
        std::size_t shared = 0; // units every label shares with the first, folded
        char16_t unitsSeen = 0; // every folded unit, or-ed
        bool surrogates = false;

        void Add(const QString& label);
    };
    // Files the labels of the records waiting for it (added, read or edited since the last
    // look-up by label), so that m_byLabel holds every labelled record in label order.
    void fileLabels() const;
    void fileWaitingLabels() const;
    // A record's label is to be filed (again) at the next look-up by label.
    void labelWaits(std::size_t position)
    {
        m_labelsWaiting.push_back(std::uint32_t(position));
        m_labelsFiled.store(false, std::memory_order_relaxed);
    }
    // Sorts positions of labelled records into label order, equal labels in record order.
    void sortByLabel(std::vector<std::uint32_t>& positions) const;
    bool labelBefore(std::uint32_t a, std::uint32_t b) const;
    bool isReusable(std::size_t index) const
    {
        return index < m_ranges.size() && m_ranges[index].end > m_ranges[index].begin;
    }
    void dropSource();
    ItemRecord* edited(std::size_t position);

    std::int32_t m_changed = 0;
    ListGeneration m_generation;
    MatchRows<ItemRecord> m_items;
    RecordIdIndex m_byId;
    // The label index: positions of the labelled records in label order, four bytes a record.
    // A record read, added or edited (its label may have changed) waits in m_labelsWaiting
    // until the next look-up by label files it; an edited one leaves m_byLabel then. Neither
    // a job's open nor the window's start looks up a label, so a read list sorts its labels
    // only once they are asked for. Filing happens on a const look-up, which a print's page
    // thread and the window may make at once: the first files under the lock, and the others
    // wait for it; the list is not changed while it is read.
    mutable std::vector<std::uint32_t> m_byLabel;
    mutable std::vector<std::uint32_t> m_labelsWaiting;
    mutable bool m_labelsEdited = false;
    mutable std::atomic<bool> m_labelsFiled{true}; // nothing waits
    mutable std::mutex m_labelsFiling;
    QByteArray m_source;
    std::vector<SourceRange> m_ranges; // by position in m_items
    OutputLayout m_stored;             // what the place the list was read from or kept at holds
    mutable OutputLayout m_written;    // what the last write put out
};
