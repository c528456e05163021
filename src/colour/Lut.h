// Look-up tables (LUTs): our LUT component (master, red, green and blue curves by control points,
// registered under the LUT class id), the LUT records and lists the program stores (an entry's
// name, description, mode and the component's saved data), and the list of the user's LUTs kept
// in section "LUTs" of the application profile.
#pragma once

#include "foundation/Archive.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace colour {

// The LUT component and its interface.
inline constexpr QUuid kLutClassId = QUuid(0x12B65E10, 0x171C, 0x11D3, 0xBD, 0x0F, 0x00, 0x80, 0xC8, 0xE4, 0xAF, 0xC3);
inline constexpr QUuid kLutInterfaceId = QUuid(0x12B65E11, 0x171C, 0x11D3, 0xBD, 0x0F, 0x00, 0x80, 0xC8, 0xE4, 0xAF, 0xC3);
// What an image answers to take a LUT's settings: the engine's bitmaps do, through their tone tables.
using ILutSettingsTarget = vekImage::ILutApplySettings;
inline constexpr QUuid kLutSettingsTargetId = vekImage::ILutApplySettings::kIid;

using ToneTable = std::array<std::uint8_t, 256>;
using LutToneTables = std::array<ToneTable, 4>; // master, red, green, blue

// One tone curve through control points (x and y in 0..1, x rising), monotone cubic between them.
// Without points (or with the two corners only) it is the identity.
class LutCurve {
public:
    LutCurve() = default;
    explicit LutCurve(std::vector<QPointF> points);

    const std::vector<QPointF>& points() const { return m_points; }
    // Points are sorted by x and clamped into 0..1; two points with the same x keep the later.
    void setPoints(std::vector<QPointF> points);
    bool isIdentity() const;
    double evaluate(double x) const;
    ToneTable table() const;

private:
    std::vector<QPointF> m_points;
};

// `vekImage::ILut`-like interface of the LUT component.
class ILut : public virtual com::IUnknown {
public:
    // 1: the master curve, then each channel's own; 2: each channel's own, then the master
    // (which matters where the curves are not linear: the master then shapes the final tones).
    virtual void SetMode(int mode) = 0;
    virtual int Mode() const = 0;
    // The settings an image applies: a 4 × 256 byte array of tone tables (empty when the
    // data came from another component, which we cannot apply).
    virtual com::Variant GetSettings() const = 0;
    virtual bool IsApplicable() const = 0;
};

// Our LUT component.
class LutObject final : public ILut {
public:
    LutObject() = default;

    void SetMode(int mode) override { m_mode = mode == 2 ? 2 : 1; }
    int Mode() const override { return m_mode; }
    com::Variant GetSettings() const override;
    bool IsApplicable() const override { return m_foreign.isEmpty(); }

    LutCurve& curve(int index) { return m_curves[std::size_t(index)]; }
    const LutCurve& curve(int index) const { return m_curves[std::size_t(index)]; }
    LutToneTables toneTables() const;

    // The data a record holds: the class id, then ours ("BRKLUT", version 1, mode, per curve a point count and the points as
    // little-endian doubles) or,
    // for data saved by another component, its bytes as they were.
    QByteArray save() const;
    // Null when the data is damaged (ours that cannot be read); another component's data is kept.
    static std::shared_ptr<LutObject> load(const QByteArray& data);
    const QByteArray& foreignData() const { return m_foreign; }

private:
    int m_mode = 1;
    std::array<LutCurve, 4> m_curves;
    QByteArray m_foreign;
};

// Registers our LUT component with the class factory under kLutClassId (once).
void registerLutComponent();

class LutEntry {
public:
    LutEntry() = default;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QString& description() const { return m_description; }
    void setDescription(const QString& text) { m_description = text; }
    std::uint8_t mode() const { return m_mode; }
    bool isEmpty() const { return !m_object; }

    // The LUT object, created (with the entry's mode) when the entry has none.
    std::shared_ptr<LutObject> GetObject();
    const std::shared_ptr<LutObject>& object() const { return m_object; }
    void setObject(std::shared_ptr<LutObject> object) { m_object = std::move(object); }
    void SetMode0();
    void SetMode1();
    // Empty for an empty entry (or another component's LUT).
    void GetSettings(com::Variant& out) const;
    // Hands the settings to the target when it takes them; another component's LUT is skipped
    // and the user told once. A failing target raises its ComError.
    void CopySettingsTo(const com::UnknownPtr& target) const;

    // A new entry for the editor: a new unique name, the mode byte given.
    static LutEntry makeNew(std::uint8_t mode);

private:
    QString m_name;
    QString m_description;
    std::uint8_t m_mode = 0;
    std::shared_ptr<LutObject> m_object;
};

// The largest LUT object data a record may hold.
constexpr std::uint32_t kMaxLutData = 16 * 1024 * 1024;

// One record: schema 0x01xx, name, description, '*', size, data. Throws vek::ArchiveException
// "BadSchema", "EndOfFile" (a size larger than the bytes left, checked before allocating) or
// "Unknown" (our data that cannot be read).
void LoadLutEntry(vek::Archive& archive, LutEntry& entry);
void SaveLutEntry(vek::Archive& archive, const LutEntry& entry);

class LutList {
public:
    LutList();
    ~LutList();
    LutList(const LutList& other);
    LutList& operator=(const LutList& other);

    int GetCount() const { return int(m_entries.size()); }
    const LutEntry& at(int index) const { return m_entries.at(std::size_t(index)); }
    LutEntry& at(int index) { return m_entries.at(std::size_t(index)); }
    void Append(const LutEntry& entry) { m_entries.push_back(entry); }
    void RemoveAll() { m_entries.clear(); }
    // A copy of the first entry whose name is exactly the text (case-sensitive), else an empty one.
    LutEntry FindByName(const QString& name) const;

    // Set when the stored list could not be read: it must not be saved over.
    bool loadFailed() const { return m_loadFailed; }
    void setLoadFailed(bool failed) { m_loadFailed = failed; }

private:
    std::vector<LutEntry> m_entries;
    bool m_loadFailed = false;
};

// A list: schema 0x01xx, count, records.
void LoadLutListFrom(vek::Archive& archive, LutList& list);
void SaveLutListTo(vek::Archive& archive, const LutList& list);

// The binary value of that name in section "LUTs": read into the list (false, with the list
// marked as failed and what was read kept, when the value is damaged; true when absent), and
// written back (false, with the user told, when the list failed to load).
bool LoadLutList(const QString& entryName, LutList& list);
bool SaveLutList(const QString& entryName, const LutList& list);

// Empties every list that exists (at exit).
void ReleaseAllLuts();

// The images' hook: an image's stored LUT record (its bytes) read into an entry, and applied to
// a target. A damaged record gives an empty entry.
LutEntry LutEntryFromRecord(const QByteArray& record);

// The images' LUT hook as one function: an image's stored LUT record (its bytes, the layout
// LoadLutEntry reads) made into the LUT object, which answers ILut. Null for an empty record, a
// record without an object (size 0) and a damaged one. Another program's LUT comes back as an
// object that is not applicable.
com::UnknownPtr LutObjectFromRecord(const QByteArray& record);

// Hands a LUT object's settings to a target (an engine bitmap) as LutEntry::CopySettingsTo does:
// nothing for a null object or a target that does not take settings; another program's LUT is
// skipped and the user told once; a failing target raises its ComError.
void CopyLutSettingsTo(const com::UnknownPtr& lut, const com::UnknownPtr& target);

// 25 base-36 characters of a new GUID: the names of new LUTs.
QString newLutName();

} // namespace colour
