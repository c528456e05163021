// Aspect ratios: the named picture proportions (4:5, 5:7, 2:3 by default) with their display
// colours and the arrange and lock settings that go with them. One application-wide set comes
// from the user's profile; every job file carries a set of its own in the same stored form.
#pragma once

#include "_common/include/ObjectID.h"
#include "foundation/Exceptions.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>

namespace vek {
class Archive;
}

struct AspectRatioEntry {
    bool builtIn = false;           // never stored; false for entries read or made as defaults
    CObjectID id;
    QString label;                  // "4:5"
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
    std::uint32_t colour = 0;       // 0x00BBGGRR
    std::uint8_t shown = 1;

    // numerator / denominator, or nothing when the denominator is 0.
    std::optional<double> ratio() const;

    friend bool operator==(const AspectRatioEntry&, const AspectRatioEntry&) = default;
};

struct AspectRatioArrangeSettings {
    std::uint8_t Arrange = 0;
    std::int32_t NoAcross = 1;
    std::int32_t NoDown = 1;

    bool isDefault() const;
    friend bool operator==(const AspectRatioArrangeSettings&, const AspectRatioArrangeSettings&) = default;
};

struct AspectRatioLockSettings {
    std::uint8_t IsLocked = 0;
    std::array<float, 3> values{0.5f, 0.08f, 0.82f};
    std::int32_t LockedX = 2;
    std::int32_t LockedY = 3;

    // Default only when every field equals its default, the floats bit for bit.
    bool isDefault() const;
    friend bool operator==(const AspectRatioLockSettings&, const AspectRatioLockSettings&) = default;
};

class AspectRatios {
public:
    QList<AspectRatioEntry> entries;
    AspectRatioArrangeSettings arrange;
    AspectRatioLockSettings lock;

    // Appends the three default proportions: "4:5" red, "5:7" yellow, "2:3" green.
    void AppendDefaults();
    // No entries and both settings groups at their defaults.
    void Clear();

    // Index of the entry with that identifier or label, -1 when there is none. Labels compare
    // without regard to case.
    int FindById(const QString& id) const;
    int FindByLabel(const QString& label) const;

    friend bool operator==(const AspectRatios&, const AspectRatios&) = default;
};

// The stored form: schema 0x0100 (both settings groups at their defaults), 0x0200 (only the lock
// settings at their defaults) or 0x0300, the entry count, the entries, then the groups the
// schema carries.
void WriteAspectRatios(vek::Archive& archive, const AspectRatios& set);
// Appends the stored entries to the set and sets the groups the schema carries. "BadSchema" for
// a schema other than 0x0100, 0x0200, 0x0300 or an entry or group version whose high byte is not
// 1 (AspectRatiosNewerError for a schema above 0x03xx); "EndOfFile" for a short read. Entries read
// before a failure stay in the set.
void ReadAspectRatios(vek::Archive& archive, AspectRatios& set);

// "BadSchema" for a stored set whose schema is above every one this program writes: the set is
// not damaged, only written by a later version. Its text is the archive exception's own.
class AspectRatiosNewerError : public vek::ArchiveException {
public:
    using vek::ArchiveException::ArchiveException;
};

// What is wrong with a stored set that failed to read, in words that follow "they" or "the aspect
// ratios": "were written by a newer version of the program", "are damaged: their data ends too
// soon" or "are damaged".
QString AspectRatiosFaultText(const std::exception& error);

// Reads the profile's binary value "AspectRatios" of section "General" into the set, or appends
// the defaults when the profile holds none. Failures of the stored data propagate.
bool LoadAspectRatios(AspectRatios& set);

// The application-wide set, loaded from the profile on first use. A damaged profile value is
// reported as a warning that names the value and what is wrong in words, and the set keeps what
// was read before the damage.
const AspectRatios& ApplicationAspectRatios();
