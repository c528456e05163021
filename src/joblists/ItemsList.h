// The subjects (items) of a job: records with their id, label, detail values, own details and
// retouch mark, kept in the order read and indexed by id and by label (without regard to case).
#pragma once

#include "ObjectID.h"
#include "details/DetailsFields.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <map>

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
    bool operator()(const QString& a, const QString& b) const { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }
};

class CItemsList {
    using LabelIndex = std::multimap<QString, const ItemRecord*, CaseInsensitiveLess>;

public:
    enum CursorKind : std::int32_t { InsertionOrder = 0, LabelOrder = 1 };

    struct Cursor {
        bool valid = false;
        std::int32_t kind = InsertionOrder;
        std::size_t listPosition = 0;
        LabelIndex::const_iterator labelPosition;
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
    ItemRecord& Get(const QString& id);
    const ItemRecord& Get(const QString& id) const;
    bool Contains(const QString& id) const { return m_byId.count(CObjectID(id)) != 0; }
    // Ids of the items whose label equals text without regard to case, in label order.
    CObjectIDList FindByName(const QString& text) const;
    int GetCount() const { return int(m_items.size()); }
    const ItemRecord& GetAt(int index) const { return m_items.at(std::size_t(index)); }

    void Add(ItemRecord record);
    void Clear();
    bool IsChanged() const { return m_changed != 0; }

    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;

private:
    std::int32_t m_changed = 0;
    std::deque<ItemRecord> m_items;
    std::map<CObjectID, ItemRecord*> m_byId;
    LabelIndex m_byLabel;
};
