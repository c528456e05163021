// Image records and the images list: what a job knows of each of its pictures (file, crop and
// scale, adjustments, chroma key, rotation, flags, detail values, corrections) and the list of
// one kind of them (individual or group) with its look-ups and stored form. A record read from a
// job keeps its stored bytes, so that writing the list back gives the same bytes; only a record
// whose detail values were changed since is written anew, and then only its values and details.
#pragma once

#include "_common/include/CowPtr.h"
#include "_common/include/ImageCorrections.h"
#include "_common/include/ObjectID.h"
#include "details/DetailsFields.h"
#include "details/DetailsValues.h"
#include "foundation/PositionHash.h"
#include "foundation/RecursiveLock.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vek {
class Archive;
template <class>
class TArchiveMemory;
} // namespace vek

// The crop and scale of an image: three stored values, then run-time ones that the job's
// aspect-ratio arrangement may set for every image.
struct CropScale {
    double x = 0.0;
    double y = 0.0;
    double scale = 1.0;
    std::int32_t flag = 0;
    std::int32_t across = 1;
    std::int32_t down = 1;

    bool operator==(const CropScale&) const = default;
};

// The six correction values of an image (three colour values, gamma, contrast, the sixth) as
// slider positions; all zero is no adjustment.
struct ImageAdjustments {
    std::array<std::int32_t, 6> values{};

    bool IsZero() const
    {
        for (std::int32_t v : values)
            if (v != 0)
                return false;
        return true;
    }
    bool operator==(const ImageAdjustments&) const = default;
};

// Stored form: version 0x01xx (five floats) or 0x02xx (six); BadSchema otherwise.
void ReadImageAdjustments(vek::Archive& archive, ImageAdjustments& adjustments);
void WriteImageAdjustments(vek::Archive& archive, const ImageAdjustments& adjustments);

struct ChromaKeySample {
    std::uint32_t kind = 0; // 0 or 1
    std::array<std::int32_t, 4> values{};

    bool operator==(const ChromaKeySample&) const = default;
};
using ChromaKeySamples = std::vector<ChromaKeySample>;

// A blank before each of the five numbers of each sample, in decimal.
QString ChromaKeySamplesText(const ChromaKeySamples& samples);
// Whitespace-separated numbers in groups of five; a group whose kind is not 0 or 1 ends the list,
// and so does an incomplete group.
ChromaKeySamples ParseChromaKeySamples(const QString& text);

struct ChromaKey {
    enum Kind : std::uint32_t { Numeric = 0, SettingsText = 1 };

    std::uint32_t kind = Numeric;
    std::uint8_t on = 0;
    std::uint32_t keyColour = 0; // 0 none, 1 and 2 a key hue
    std::int16_t hueOffset = 0;
    std::int16_t firstAngle = 10;
    std::int16_t secondAngle = 3;
    float firstTolerance = 0.05f;
    float secondTolerance = 0.2f;
    QString settings;
    ChromaKeySamples firstSamples;
    ChromaKeySamples secondSamples;

    // Every field at its default. (The stored form's own test, which lets a settings-text key
    // with an empty text pass for default whatever else it holds, would drop those fields.)
    bool IsDefault() const { return *this == ChromaKey(); }
    // Whether keying an image with it does anything.
    bool Keys() const { return on != 0 && (kind == SettingsText || keyColour != 0); }
    bool operator==(const ChromaKey&) const = default;
};

// Stored form: version 0x01xx numeric, 0x02xx settings text, 0x03xx settings text with samples
// (read back as a settings-text key); BadSchema otherwise.
void ReadChromaKey(vek::Archive& archive, ChromaKey& key);
void WriteChromaKey(vek::Archive& archive, const ChromaKey& key);

// What few images have: a chroma key, a corrections block, a group text (group images only).
struct ImageRecordRare {
    ChromaKey chromaKey;
    // The corrections block (flag HasCorrections): six flag bytes, then the stored LUT entry and
    // sharpen settings as their bytes.
    std::array<std::uint8_t, 6> correctionFlags{};
    QByteArray lutBytes;
    QByteArray sharpenBytes;
    QString groupText;
};

struct ImageRecord {
    enum Flag : std::uint32_t {
        Excluded = 0x0001,
        MaskOn = 0x0200,
        BackgroundOn = 0x0400,
        HasCorrections = 0x2000,
        ExternalFile = 0x8000,
    };

    CObjectID id;
    std::int32_t number = 0;
    QString name;
    CropScale cropScale;
    ImageAdjustments adjustments;
    std::int32_t rotation = 0; // tenths of a degree
    std::uint32_t flags = 0;
    DetailsValues values;
    Details details;

    // The rare parts (ImageRecordRare): read in place, written through a copy of their own when
    // other records share them.
    const ChromaKey& chromaKey() const { return rare().chromaKey; }
    ChromaKey& chromaKey() { return rareForWrite().chromaKey; }
    const std::array<std::uint8_t, 6>& correctionFlags() const { return rare().correctionFlags; }
    std::array<std::uint8_t, 6>& correctionFlags() { return rareForWrite().correctionFlags; }
    const QByteArray& lutBytes() const { return rare().lutBytes; }
    QByteArray& lutBytes() { return rareForWrite().lutBytes; }
    const QByteArray& sharpenBytes() const { return rare().sharpenBytes; }
    QByteArray& sharpenBytes() { return rareForWrite().sharpenBytes; }
    const QString& groupText() const { return rare().groupText; }
    QString& groupText() { return rareForWrite().groupText; }

    bool IsExternalFile() const { return (flags & ExternalFile) != 0; }
    // Whether the record leaves the picture as its file has it: no turn, no keying, no adjustment.
    bool ChangesNothing() const { return rotation == 0 && !chromaKey().Keys() && adjustments.IsZero(); }
    // The name shown: the file-name part for an external file, else the stored name.
    QString DisplayName() const;
    // The name without the part from its last "." (external files only).
    QString TitleKey() const;

    // Where the record lies in the bytes it was read from (all 0 for a record made in code).
    struct StoredRange {
        std::uint32_t begin = 0;
        std::uint32_t values = 0; // its values begin here
        std::uint32_t tail = 0;   // its details end here
        std::uint32_t end = 0;
        bool IsEmpty() const { return end <= begin; }
    };
    StoredRange stored;
    // Set when the values or details changed since the record was read.
    bool detailsChanged = false;

private:
    const ImageRecordRare& rare() const;
    ImageRecordRare& rareForWrite();

    // Null while every rare part is at its default: most records of a job, two fifths smaller
    // for it. Shared between copies.
    std::shared_ptr<ImageRecordRare> m_rare;
};

// The file-name part of a stored path: what follows the last "\", "/" or ":".
QString ImageFileNamePart(const QString& path);

class ImagesList {
public:
    ImagesList();
    ImagesList(const ImagesList& other);
    ImagesList& operator=(const ImagesList& other);
    ~ImagesList();

    int GetCount() const;
    // By position; std::out_of_range outside 0..count-1.
    ImageRecord GetAt(int index) const;
    // E_INVALIDARG when absent.
    ImageRecord GetByNumber(std::int32_t number) const;
    ImageRecord GetById(const QString& id) const;
    bool HasNumber(std::int32_t number) const;
    bool HasId(const QString& id) const;
    // HasId for a batch of ids: found (of the ids' size) is set to 1 at each id the list has
    // and left as it is at the others, so that the answers of several lists gather in one
    // array. The table slots and stored ids of the ids ahead are asked for from memory while
    // one is compared: checking every image link of a job waits for memory once per few links
    // instead of twice per link.
    void MarkIds(std::span<const QString> ids, std::span<std::uint8_t> found) const;
    // The ids of the records whose name (the file-name part for external files) equals text
    // without regard to case; the names without extension only when none matched.
    void FindAllByName(const QString& text, CObjectIDList& out) const;
    // Calls f(record) for each record in list order, under the list's lock.
    // A record kept as its stored bytes is decoded for the call.
    template <class F>
    void ForEach(F f) const
    {
        RecursiveLock::Holder hold(m_lock);
        const Body& b = body();
        for (std::uint32_t i = 0; i < b.slots.size(); ++i) {
            if (b.slots[i].end == kOwned)
                f(b.owned[b.slots[i].begin]);
            else
                f(b.record(i));
        }
    }

    void Add(const ImageRecord& record);
    void Clear();
    void Assign(const ImagesList& other);
    // Replace a record's own values or its details pair (E_INVALIDARG when absent).
    void SetValues(const QString& id, const DetailsValues& values);
    void SetDetails(const QString& id, const Details& details);

    ImageCorrections GetCorrections(const ImageRecord& record) const;

    bool IsModified() const { return m_modified != 0; }
    void SetModified() { m_modified = 1; m_generation.Bump(); }
    std::uint64_t GetGeneration() const { return m_generation.Value(); }
    // A new value whenever records come or go (values edited in place keep it): what the
    // picture purges test links against.
    std::uint64_t GetMembershipGeneration() const { return m_membership.Value(); }

    // The stored form. Read keeps each record's bytes when the archive is a memory archive over
    // source's bytes; Write gives those bytes back for every record not changed since.
    vek::Archive& Read(vek::Archive& archive, bool withGroupText, const QByteArray* source = nullptr);
    vek::Archive& Write(vek::Archive& archive, bool withGroupText) const;
    // Write into a memory archive, whose bytes then become the records' stored form: the next
    // Write copies every record not changed since instead of encoding it again.
    void WriteAndKeep(vek::TArchiveMemory<void>& archive, bool withGroupText);

private:
    struct NameKey {
        QString folded;
        std::uint32_t position;
    };
    static constexpr std::uint32_t kOwned = 0xFFFFFFFFu;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Where a record is: the range of its bytes in source, or (end kOwned) the index of a record
    // of its own in owned: one made in code, read without kept bytes, or changed since. A list
    // read from a job holds its records as the bytes it keeps anyway to write them back, and
    // decodes one when it is asked for: 8 bytes a record instead of a record and its id's text.
    struct Slot {
        std::uint32_t begin;
        std::uint32_t end;
    };
    struct Body {
        std::vector<Slot> slots;
        std::vector<ImageRecord> owned;
        PositionHash byId{};
        PositionHash byNumber{};
        // Sorted by folded key; built on the first name look-up after a change.
        mutable std::vector<NameKey> byName;
        mutable std::vector<NameKey> byTitle;
        mutable bool namesBuilt = false;
        QByteArray source;       // the bytes the records were read from
        DetailsSource deferred;  // the same bytes, for the decoded records' values
        bool withGroupText = false; // how the kept bytes were read
        std::uint16_t schema = 0x0100;
        std::uint32_t reserved[2] = {0, 0};

        // The record at a position, decoded when it is kept as bytes.
        ImageRecord record(std::uint32_t position) const;
        QString idAt(std::uint32_t position) const;
        // The bytes of a kept record's id where they lie, when it is stored narrow with a
        // one-byte length, as nearly every id is; false otherwise.
        bool storedId(std::uint32_t position, const char** bytes, std::uint32_t* length) const;
        // Whether the record at a position has the id: a kept id of ASCII bytes is compared as
        // stored, without making its text.
        bool idIs(std::uint32_t position, const QString& id) const;
        bool sameId(std::uint32_t a, std::uint32_t b) const;
        std::uint32_t findId(const QString& id) const { return findId(id, hashOf(id)); }
        std::uint32_t findId(const QString& id, std::uint32_t hash) const;
        static std::uint32_t hashOf(const QString& id);
        std::uint32_t findNumber(std::int32_t number) const;
        // Files the record at a position, whose id has the hash. The last record of a number
        // has it, the first of an id.
        void index(std::uint32_t position, std::uint32_t hash, std::int32_t number);
        // Asks for the table slots of those keys ahead of their filing or look-up.
        void prefetchSlots(std::uint32_t hash, std::int32_t number) const;
        // Tables for count records without growing.
        void reserve(std::size_t count);
        // The record at a position as a record of its own, to be changed.
        ImageRecord& own(std::uint32_t position);
    };
    const Body& body() const { return m_body.GetConst(); }
    Body& bodyForWrite() { return m_body.GetForWrite(); }
    void buildNames() const;
    // marks, when given, receives where the record's values begin and its details end.
    void writeRecord(vek::Archive& archive, const Body& body, const ImageRecord& record, bool withGroupText,
                     ImageRecord::StoredRange* marks) const;

    std::int32_t m_modified = 0;
    ListGeneration m_generation;
    ListGeneration m_membership;
    CowPtr<Body> m_body;
    mutable RecursiveLock m_lock;
};

// The full stored form of one record from its fields (no stored bytes used): the record schema
// the rotation and the chroma key need, as the program's stored form chooses it.
void WriteImageRecordFields(vek::Archive& archive, const ImageRecord& record, bool withGroupText);
