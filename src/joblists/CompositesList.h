// The composites (class photos) of a job: each with its name, the subjects and folders it
// includes and excludes, its sort settings, its design keys and its own values; kept by id, by
// name and in four link tables from each included or excluded id to the composites naming it.
// The link tables are built at the first change of a composite that is already there: until then
// every composite's links are its lists as they stand, each id once, which is what the tables
// would hold. A job read and only looked at never builds them; an edit through Edit, which may
// change a record's lists behind them, lets them go again.
#pragma once

#include "_common/include/ObjectID.h"
#include "details/DetailsValues.h"
#include "joblists/ItemsSet.h"
#include "joblists/ItemsSort.h"
#include "joblists/ObjectLinks.h"
#include "joblists/RecordEditor.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <map>

namespace vek {
class Archive;
}

// Lists 1 to 4: included folders, included subjects, excluded folders, excluded subjects.
class CCompositeItems : public CItemsSet {
public:
    CCompositeItems() : CItemsSet(false) {}
    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
};

class CCompositeSettings : public CItemsSort {
public:
    CCompositeSettings();
    // 0: members that fail the match test are set apart; 1: placed like the others; else left off.
    std::uint32_t settingValue = 1;
    std::uint8_t settingFlag = 0;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const CCompositeSettings& a, const CCompositeSettings& b)
    {
        return static_cast<const CItemsSort&>(a) == static_cast<const CItemsSort&>(b)
               && a.settingValue == b.settingValue && a.settingFlag == b.settingFlag;
    }
};

struct CCompositeDesigns {
    std::uint32_t designValue = 0;
    CObjectID designKey; // composite page design
    QString secondKey;   // stored only when not empty (block version 0x0200)
    CObjectID key3;      // composite block design
    CObjectID key4;      // second composite block design
    CObjectID key5;      // composite board design
    std::uint32_t designFlags = 0;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const CCompositeDesigns&, const CCompositeDesigns&) = default;
};

struct CComposite {
    QString name;
    CCompositeItems items;
    CCompositeSettings settings;
    CCompositeDesigns designs;
    std::uint32_t value = 0;
    std::uint16_t flags = 1;
    DetailsValues values;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);
};

class CCompositesList {
public:
    CCompositesList() = default;
    CCompositesList(const CCompositesList&) = delete;
    CCompositesList& operator=(const CCompositesList&) = delete;

    // Ids in identifier order.
    CObjectIDList GetIDs() const;
    // CMyException E_INVALIDARG when absent.
    const CComposite& Get(const QString& id) const { return GetConst(id); }
    const CComposite& GetConst(const QString& id) const;
    // The same record for editing: every access through the editor is a change of the record
    // (items, settings, designs, values).
    RecordEditor<CComposite> Edit(const QString& id);
    const CObjectIDSet& GetExtraIds(const QString& id) const;
    bool Contains(const QString& id) const { return m_byId.count(CObjectID(id)) != 0; }
    int GetCount() const { return int(m_records.size()); }
    // The ids linked to composite id in link table 1 (included folders, flag true) or 2
    // (excluded folders), in link order.
    CObjectIDList GetLinkedIDs(const QString& id, bool included) const;
    // The same over table 3 (included subjects, flag true) or 4 (excluded subjects).
    CObjectIDList GetLinkedIDs2(const QString& id, bool included) const;
    // The ids of the composites named name (exact text), in order of adding.
    CObjectIDList FindByName(const QString& name) const;

    // Adds the composite or replaces the one of that id, keeping the link tables in step.
    void Put(const QString& id, const CComposite& record);
    void Clear();
    // A new value after every change of the content (see ListGeneration), an edit through a
    // RecordEditor included.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

private:
    struct Entry {
        CObjectID id;
        CComposite record;
    };
    // The table of each item-set list: lists 1, 2, 3, 4 go to tables 1, 3, 2, 4.
    static int tableOfList(int list);
    // The ids linked to composite id in the table of list (list indexed from 0), in link order.
    CObjectIDList linkedOf(const QString& id, int list) const;
    // Builds the link tables from the composites in the order they were added, as linking each
    // composite's lists as it came would have.
    void buildLinks();
    void dropLinks();
    void link(const CObjectID& id, const CComposite& record);
    // Adds a composite whose id is not there yet; hint is where its id goes in m_byId.
    void add(std::map<CObjectID, Entry*>::const_iterator hint, const CObjectID& id, CComposite&& record);

    ListGeneration m_generation;
    std::deque<Entry> m_records;
    std::map<CObjectID, Entry*> m_byId;
    std::multimap<QString, Entry*> m_byName;
    CObjectLinksManyMany m_links[4];
    bool m_linksBuilt = false; // else the tables are empty and the lists answer for them
};
