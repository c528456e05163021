// The job's lists of picture resources: backgrounds, masks and graphics, each an ordered map from
// identifier to a small record (a file text, a second text and a value); the pictures themselves
// live in the job file beside the list.
#pragma once

#include "_common/include/ObjectID.h"

#include <QString>

#include <cstdint>
#include <map>

namespace vek {
class Archive;
}

struct PictureRecord {
    QString text;        // graphics: the graphic's file; backgrounds and masks: carried
    QString secondText;  // carried unchanged
    std::int32_t value = 0;

    friend bool operator==(const PictureRecord&, const PictureRecord&) = default;
};

using BackgroundRecord = PictureRecord;
using MaskRecord = PictureRecord;
using GraphicRecord = PictureRecord;

class CPictureList {
public:
    // Where a list's errors are located.
    struct Locations {
        const char* unit;
        int removeLine;
        int getLine;
        int recordLine;
        int listLine;
    };

    void Set(const QString& id, const PictureRecord& record);
    // An absent id throws CMyException E_INVALIDARG.
    void Remove(const QString& id);
    bool Contains(const QString& id) const;
    void Clear()
    {
        m_records.clear();
        m_generation.Bump();
    }
    int GetCount() const { return int(m_records.size()); }
    CObjectIDList GetIDs() const;
    const std::map<CObjectID, PictureRecord>& GetRecords() const { return m_records; }

    vek::Archive& Read(vek::Archive& archive);
    vek::Archive& Write(vek::Archive& archive) const;
    // A new value after every change of the content (see ListGeneration); handing out a
    // mutable record counts as a change.
    std::uint64_t GetGeneration() const { return m_generation.Value(); }

protected:
    explicit CPictureList(const Locations& locations) : m_locations(&locations) {}

    const Locations* m_locations;
    std::map<CObjectID, PictureRecord> m_records;
    ListGeneration m_generation;
};

class CBackgrounds : public CPictureList {
public:
    CBackgrounds();
};

class CMasks : public CPictureList {
public:
    CMasks();
};

class CGraphics : public CPictureList {
public:
    CGraphics();
    // The stored record, valid until it is removed or the list cleared; an absent id throws
    // CMyException E_INVALIDARG.
    GraphicRecord& Get(const QString& id);
    const GraphicRecord& Get(const QString& id) const;
};
