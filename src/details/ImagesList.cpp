#include "details/ImagesList.h"

#include "foundation/Archive.h"
#include "foundation/CodePage.h"
#include "foundation/Exceptions.h"
#include "foundation/NumberHelpers.h"
#include "foundation/PositionHash.h"
#include "foundation/StringHelpers.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr const char* kImagesListUnit = "ImagesList.cpp";
// The smallest stored record: schema, id, reserved, number, empty name, crop and scale, a
// five-value adjustment block, flags, reserved.
constexpr std::uint32_t kSmallestRecord = 2 + 3 + 4 + 4 + 1 + 26 + 22 + 4 + 4;

// A stored factor with no whole value to convert to (beyond every int, or no number at all)
// is a damaged record, not an adjustment: converting it would be undefined.
int roundAway(double v)
{
    const double rounded = v < 0 ? v - 0.5 : v + 0.5;
    constexpr double below = double(std::numeric_limits<int>::min()) - 1.0;
    constexpr double above = double(std::numeric_limits<int>::max()) + 1.0;
    if (!(rounded > below && rounded < above))
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveGeneric);
    return int(rounded);
}

// The colour values are stored as factors around 1: above it 20 steps per unit, below 80.
std::int32_t colourValueFromStored(float v) { return roundAway(v >= 1 ? (v - 1.0) * 20.0 : -80.0 * (1.0 - v)); }
float storedFromColourValue(std::int32_t value) { return float(value >= 0 ? 1.0 + value / 20.0 : 1.0 + value / 80.0); }
// Gamma, contrast and the sixth value are stored as factors of 0.02 per step.
std::int32_t stepValueFromStored(float v) { return roundAway(v * 50.0); }
float storedFromStepValue(std::int32_t value) { return float(value * 0.02); }

std::uint32_t readLength(vek::Archive& archive)
{
    const std::uint32_t length = archive.ReadDword();
    archive.RequireRemaining(length);
    return length;
}

QByteArray readBytes(vek::Archive& archive, std::uint32_t length)
{
    QByteArray bytes;
    if (length == 0)
        return bytes;
    bytes.resize(qsizetype(length));
    archive.ReadBytes(bytes.data(), length);
    return bytes;
}

void writeBytes(vek::Archive& archive, const QByteArray& bytes)
{
    archive.WriteDword(std::uint32_t(bytes.size()));
    if (!bytes.isEmpty())
        archive.WriteBytes(bytes.constData(), std::uint32_t(bytes.size()));
}

// A picture file's name is, as a rule, both the image's identifier and its name: a name stored
// as the identifier's own bytes shares its text instead of holding a copy; anything else is
// decoded as any stored text.
QString decodeNameLikeId(const char* bytes, std::uint32_t length, void* context)
{
    const QString& id = *static_cast<const QString*>(context);
    if (length != 0 && vek::narrowBytesAre(bytes, length, id))
        return id;
    return vek::decodeNarrow(bytes, qsizetype(length));
}

bool acceptedRecordSchema(std::uint16_t schema) { return SchemaIs(schema, 0x01) || schema == 0x0200 || schema == 0x0300; }

} // namespace

// ---- adjustments ----

void ReadImageAdjustments(vek::Archive& archive, ImageAdjustments& adjustments)
{
    const std::uint16_t version = archive.ReadWord();
    if (!SchemaIs(version, 0x01) && !SchemaIs(version, 0x02))
        ThrowBadSchema("ImageAdjustments.cpp", __LINE__);
    // The factors in one read: an images list reads them for every record.
    const std::size_t count = SchemaIs(version, 0x02) ? 6 : 5;
    std::uint8_t stored[6 * 4];
    archive.ReadBytes(stored, std::uint32_t(4 * count));
    ImageAdjustments read;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* b = stored + 4 * i;
        const float v = std::bit_cast<float>(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8)
                                             | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24));
        read.values[i] = i < 3 ? colourValueFromStored(v) : stepValueFromStored(v);
    }
    adjustments = read;
}

void WriteImageAdjustments(vek::Archive& archive, const ImageAdjustments& adjustments)
{
    const bool sixth = adjustments.values[5] != 0;
    archive.WriteWord(sixth ? 0x0200 : 0x0100);
    for (int i = 0; i < 5; ++i) {
        const std::int32_t v = adjustments.values[std::size_t(i)];
        archive.WriteFloat(i < 3 ? storedFromColourValue(v) : storedFromStepValue(v));
    }
    if (sixth)
        archive.WriteFloat(storedFromStepValue(adjustments.values[5]));
}

// ---- chroma key ----

QString ChromaKeySamplesText(const ChromaKeySamples& samples)
{
    QString text;
    for (const ChromaKeySample& sample : samples) {
        text += QLatin1Char(' ') + QString::number(sample.kind);
        for (std::int32_t v : sample.values)
            text += QLatin1Char(' ') + QString::number(v);
    }
    return text;
}

ChromaKeySamples ParseChromaKeySamples(const QString& text)
{
    ChromaKeySamples samples;
    const QStringList numbers = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (std::size_t at = 0; at + 5 <= std::size_t(numbers.size()); at += 5) {
        bool ok = false;
        const qulonglong kind = numbers[qsizetype(at)].toULongLong(&ok);
        if (!ok || kind > 1)
            break;
        ChromaKeySample sample;
        sample.kind = std::uint32_t(kind);
        bool all = true;
        for (std::size_t k = 0; k < 4; ++k) {
            const int v = numbers[qsizetype(at + 1 + k)].toInt(&ok);
            all = all && ok;
            sample.values[k] = v;
        }
        if (!all)
            break;
        samples.push_back(sample);
    }
    return samples;
}

void ReadChromaKey(vek::Archive& archive, ChromaKey& key)
{
    const std::uint16_t version = archive.ReadWord();
    ChromaKey read;
    switch (version >> 8) {
    case 0x01:
        read.kind = ChromaKey::Numeric;
        read.on = archive.ReadByte();
        read.keyColour = archive.ReadDword();
        read.hueOffset = std::int16_t(archive.ReadWord());
        read.firstAngle = std::int16_t(archive.ReadWord());
        read.secondAngle = std::int16_t(archive.ReadWord());
        read.firstTolerance = archive.ReadFloat();
        read.secondTolerance = archive.ReadFloat();
        break;
    case 0x02:
        read.kind = ChromaKey::SettingsText;
        read.on = archive.ReadByte();
        read.settings = archive.ReadString();
        break;
    case 0x03:
        read.kind = ChromaKey::SettingsText;
        read.on = archive.ReadByte();
        read.settings = archive.ReadString();
        read.firstSamples = ParseChromaKeySamples(archive.ReadString());
        read.secondSamples = ParseChromaKeySamples(archive.ReadString());
        break;
    default:
        ThrowBadSchema("ChromaKey.cpp", 291);
    }
    key = std::move(read);
}

void WriteChromaKey(vek::Archive& archive, const ChromaKey& key)
{
    if (!key.firstSamples.empty() || !key.secondSamples.empty()) {
        archive.WriteWord(0x0300);
        archive.WriteByte(key.on);
        WriteArchiveString(archive, key.settings);
        WriteArchiveString(archive, ChromaKeySamplesText(key.firstSamples));
        WriteArchiveString(archive, ChromaKeySamplesText(key.secondSamples));
    } else if (key.kind == ChromaKey::SettingsText) {
        archive.WriteWord(0x0200);
        archive.WriteByte(key.on);
        WriteArchiveString(archive, key.settings);
    } else {
        archive.WriteWord(0x0100);
        archive.WriteByte(key.on);
        archive.WriteDword(key.keyColour);
        archive.WriteWord(std::uint16_t(key.hueOffset));
        archive.WriteWord(std::uint16_t(key.firstAngle));
        archive.WriteWord(std::uint16_t(key.secondAngle));
        archive.WriteFloat(key.firstTolerance);
        archive.WriteFloat(key.secondTolerance);
    }
}

// ---- records ----

QString ImageFileNamePart(const QString& path)
{
    qsizetype cut = -1;
    for (QChar separator : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        cut = std::max(cut, path.lastIndexOf(separator));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString ImageRecord::DisplayName() const { return IsExternalFile() ? ImageFileNamePart(name) : name; }

const ImageRecordRare& ImageRecord::rare() const
{
    static const ImageRecordRare defaults;
    return m_rare ? *m_rare : defaults;
}

ImageRecordRare& ImageRecord::rareForWrite()
{
    if (!m_rare)
        m_rare = std::make_shared<ImageRecordRare>();
    else if (m_rare.use_count() > 1)
        m_rare = std::make_shared<ImageRecordRare>(*m_rare);
    return *m_rare;
}

QString ImageRecord::TitleKey() const
{
    if (!IsExternalFile())
        return name;
    QString title = ImageFileNamePart(name);
    const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        title.truncate(dot);
    return title;
}

namespace {

// The record from its fields; marks, when given, receives where its values begin and its
// details end (the archive must then be able to tell its position).
void writeFields(vek::Archive& archive, const ImageRecord& record, bool withGroupText, ImageRecord::StoredRange* marks)
{
    std::uint16_t schema = 0x0100;
    if (record.rotation != 0)
        schema = 0x0300;
    else if (!record.chromaKey().IsDefault())
        schema = 0x0200;
    archive.WriteWord(schema);
    WriteObjectID(archive, record.id.text());
    archive.WriteDword(0);
    archive.WriteLong(record.number);
    WriteArchiveString(archive, record.name);
    archive.WriteWord(0x0100);
    archive.WriteDouble(record.cropScale.x);
    archive.WriteDouble(record.cropScale.y);
    archive.WriteDouble(record.cropScale.scale);
    WriteImageAdjustments(archive, record.adjustments);
    archive.WriteDword(record.flags);
    archive.WriteDword(0);
    if (withGroupText)
        WriteArchiveString(archive, record.groupText());
    if (marks)
        marks->values = std::uint32_t(archive.Seek(0, vek::ArchiveCurrent));
    record.values.Write(archive);
    record.details.Write(archive);
    if (marks)
        marks->tail = std::uint32_t(archive.Seek(0, vek::ArchiveCurrent));
    if (record.flags & ImageRecord::HasCorrections) {
        archive.WriteBytes(record.correctionFlags().data(), 6);
        writeBytes(archive, record.lutBytes());
        writeBytes(archive, record.sharpenBytes());
    }
    if (schema >= 0x0200)
        WriteChromaKey(archive, record.chromaKey());
    if (schema == 0x0300)
        archive.WriteLong(record.rotation);
}

} // namespace

void WriteImageRecordFields(vek::Archive& archive, const ImageRecord& record, bool withGroupText)
{
    writeFields(archive, record, withGroupText, nullptr);
}

// ---- the list ----

namespace {

bool isAscii(const char* bytes, std::uint32_t length)
{
    unsigned char high = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        high |= static_cast<unsigned char>(bytes[i]);
    return high < 0x80;
}

// A one-to-one mix of the number: records of equal hashes have equal numbers, and the number
// table never reaches for a record.
std::uint32_t hashNumber(std::int32_t number) { return MixHashBits(std::uint32_t(number) ^ TextHashSeed()); }
constexpr auto kSameNumber = [](std::uint32_t) { return true; };

// One record's stored form, read into record. With memory (an archive over the bytes the list
// keeps) its values stay deferred over deferred and its range is noted; without, valuesReader
// decodes them.
void readRecord(vek::Archive& archive, ImageRecord& record, bool withGroupText, vek::ArchiveMemory* memory,
                const DetailsSource& deferred, DetailsValuesReader* valuesReader)
{
    const std::uint32_t begin = memory ? memory->Position() : 0;
    const std::uint16_t schema = archive.ReadWord();
    if (!acceptedRecordSchema(schema))
        ThrowBadSchema(kImagesListUnit, 386);
    record.id = ReadRecordID(archive);
    archive.ReadDword();
    record.number = archive.ReadLong();
    record.name = archive.ReadString(decodeNameLikeId, const_cast<QString*>(&record.id.text()));
    ReadSchema(archive, "CropScale.cpp", 149);
    record.cropScale.x = archive.ReadDouble();
    record.cropScale.y = archive.ReadDouble();
    record.cropScale.scale = archive.ReadDouble();
    ReadImageAdjustments(archive, record.adjustments);
    record.flags = archive.ReadDword();
    archive.ReadDword();
    if (withGroupText) {
        QString groupText = archive.ReadString();
        if (!groupText.isEmpty())
            record.groupText() = std::move(groupText);
    }
    const std::uint32_t values = memory ? memory->Position() : 0;
    if (memory)
        record.values.ReadDeferred(*memory, deferred);
    else
        valuesReader->Read(record.values);
    record.details.Read(archive);
    const std::uint32_t tail = memory ? memory->Position() : 0;
    if (record.flags & ImageRecord::HasCorrections) {
        archive.ReadBytes(record.correctionFlags().data(), 6);
        record.lutBytes() = readBytes(archive, readLength(archive));
        record.sharpenBytes() = readBytes(archive, readLength(archive));
    }
    if (schema == 0x0200 || schema == 0x0300) {
        // Only a key that is not the default takes room of its own.
        ChromaKey key;
        ReadChromaKey(archive, key);
        if (!key.IsDefault())
            record.chromaKey() = std::move(key);
    }
    if (schema == 0x0300)
        record.rotation = archive.ReadLong();
    if (memory)
        record.stored = {begin, values, tail, memory->Position()};
}

struct HashedId {
    std::uint32_t hash = 0;
    bool hashed = false;
};

// A short stored id hashed where it lies, without making its text; an id of other bytes is
// decoded, and hashed as its text afterwards.
QString hashShortId(const char* bytes, std::uint32_t length, void* context)
{
    if (!isAscii(bytes, length))
        return vek::decodeNarrow(bytes, qsizetype(length));
    auto* id = static_cast<HashedId*>(context);
    id->hash = HashText(bytes, length);
    id->hashed = true;
    return {};
}

QString skipShortText(const char*, std::uint32_t, void*) { return {}; }

// The reads and checks of readRecord over a record whose bytes the list keeps, failing where
// and as it fails, but with nothing decoded that the list does not file: a read of the list
// keeps each record's place, its id's hash and its number, and no record.
void skimRecord(vek::ArchiveMemory& memory, bool withGroupText, const DetailsSource& deferred, std::uint32_t* idHash,
                std::int32_t* number)
{
    const std::uint16_t schema = memory.ReadWord();
    if (!acceptedRecordSchema(schema))
        ThrowBadSchema(kImagesListUnit, 386);
    ReadSchema(memory, "ObjectID.cpp", 74);
    HashedId id;
    const QString text = memory.ReadString(hashShortId, &id);
    *idHash = id.hashed ? id.hash : HashText(text);
    memory.ReadDword();
    *number = memory.ReadLong();
    memory.ReadString(skipShortText, nullptr);
    ReadSchema(memory, "CropScale.cpp", 149);
    std::uint8_t cropScale[3 * 8];
    memory.ReadBytes(cropScale, sizeof cropScale);
    // Read for its checks: a factor without a whole value is a damaged record.
    ImageAdjustments adjustments;
    ReadImageAdjustments(memory, adjustments);
    const std::uint32_t flags = memory.ReadDword();
    memory.ReadDword();
    if (withGroupText)
        memory.ReadString(skipShortText, nullptr);
    {
        DetailsValues values;
        values.ReadDeferred(memory, deferred);
    }
    {
        Details details;
        details.Read(memory);
    }
    if (flags & ImageRecord::HasCorrections) {
        std::uint8_t correctionFlags[6];
        memory.ReadBytes(correctionFlags, 6);
        readBytes(memory, readLength(memory));
        readBytes(memory, readLength(memory));
    }
    if (schema == 0x0200 || schema == 0x0300) {
        ChromaKey key;
        ReadChromaKey(memory, key);
    }
    if (schema == 0x0300)
        memory.ReadLong();
}

// An archive that reads the kept bytes in place (never writes them), from a position.
class KeptBytes {
public:
    KeptBytes(const QByteArray& source, std::uint32_t position)
        : memory(const_cast<char*>(source.constData()), std::uint32_t(source.size()))
    {
        memory.Seek(std::int32_t(position), vek::ArchiveBegin);
    }
    vek::ArchiveMemory memory;
};

} // namespace

ImageRecord ImagesList::Body::record(std::uint32_t position) const
{
    const Slot& slot = slots[position];
    if (slot.end == kOwned)
        return owned[slot.begin];
    ImageRecord record;
    KeptBytes kept(source, slot.begin);
    readRecord(kept.memory, record, withGroupText, &kept.memory, deferred, nullptr);
    return record;
}

QString ImagesList::Body::idAt(std::uint32_t position) const
{
    const Slot& slot = slots[position];
    if (slot.end == kOwned)
        return owned[slot.begin].id.text();
    // The id follows the record's schema word.
    KeptBytes kept(source, slot.begin + 2);
    return ReadRecordID(kept.memory).text();
}

bool ImagesList::Body::storedId(std::uint32_t position, const char** bytes, std::uint32_t* length) const
{
    const Slot& slot = slots[position];
    if (slot.end == kOwned)
        return false;
    // After the record's schema word.
    const auto* id = reinterpret_cast<const std::uint8_t*>(source.constData()) + slot.begin + 2;
    const int stored = ShortStoredIdLength(id, slot.end - slot.begin - 2);
    if (stored < 0)
        return false; // a long or a wide id
    *bytes = reinterpret_cast<const char*>(id) + 3;
    *length = std::uint32_t(stored);
    return true;
}

bool ImagesList::Body::idIs(std::uint32_t position, const QString& id) const
{
    const char* bytes = nullptr;
    std::uint32_t length = 0;
    if (!storedId(position, &bytes, &length))
        return idAt(position) == id;
    // Each stored byte decodes to one unit, and an ASCII byte to itself under every code page.
    if (qsizetype(length) != id.size())
        return false;
    const char16_t* units = reinterpret_cast<const char16_t*>(id.constData());
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80)
            return idAt(position) == id;
        if (units[i] != b)
            return false;
    }
    return true;
}

bool ImagesList::Body::sameId(std::uint32_t a, std::uint32_t b) const
{
    const char* bytesA = nullptr;
    const char* bytesB = nullptr;
    std::uint32_t lengthA = 0;
    std::uint32_t lengthB = 0;
    if (storedId(a, &bytesA, &lengthA) && storedId(b, &bytesB, &lengthB) && isAscii(bytesA, lengthA)
        && isAscii(bytesB, lengthB))
        return lengthA == lengthB && std::memcmp(bytesA, bytesB, lengthA) == 0;
    return idIs(a, idAt(b));
}

std::uint32_t ImagesList::Body::hashOf(const QString& id) { return HashText(id); }

std::uint32_t ImagesList::Body::findId(const QString& id, std::uint32_t hash) const
{
    return byId.Find(hash, [&](std::uint32_t position) { return idIs(position, id); });
}

std::uint32_t ImagesList::Body::findNumber(std::int32_t number) const
{
    return byNumber.Find(hashNumber(number), kSameNumber);
}

void ImagesList::Body::reserve(std::size_t count)
{
    byId.Reserve(count);
    byNumber.Reserve(count);
}

void ImagesList::Body::prefetchSlots(std::uint32_t hash, std::int32_t number) const
{
    byId.Prefetch(hash);
    byNumber.Prefetch(hashNumber(number));
}

void ImagesList::Body::index(std::uint32_t position, std::uint32_t hash, std::int32_t number)
{
    // A number belongs to the last record that has it (an "@" key names the latest image of its
    // number), an id to the first, as the stored order had it.
    byNumber.Assign(hashNumber(number), kSameNumber, position);
    byId.FindOrAdd(hash, [&](std::uint32_t filed) { return sameId(filed, position); }, [&] { return position; });
    namesBuilt = false;
}

ImageRecord& ImagesList::Body::own(std::uint32_t position)
{
    Slot& slot = slots[position];
    if (slot.end != kOwned) {
        owned.push_back(record(position));
        slot = {std::uint32_t(owned.size() - 1), kOwned};
    }
    return owned[slot.begin];
}

ImagesList::ImagesList() = default;

ImagesList::ImagesList(const ImagesList& other)
{
    RecursiveLock::Holder hold(other.m_lock);
    m_modified = other.m_modified;
    m_body = other.m_body;
}

ImagesList& ImagesList::operator=(const ImagesList& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

ImagesList::~ImagesList() = default;

int ImagesList::GetCount() const
{
    RecursiveLock::Holder hold(m_lock);
    return int(body().slots.size());
}

ImageRecord ImagesList::GetAt(int index) const
{
    RecursiveLock::Holder hold(m_lock);
    const Body& b = body();
    if (index < 0 || std::size_t(index) >= b.slots.size())
        throw std::out_of_range("invalid vector<T> subscript");
    return b.record(std::uint32_t(index));
}

ImageRecord ImagesList::GetByNumber(std::int32_t number) const
{
    RecursiveLock::Holder hold(m_lock);
    const Body& b = body();
    const std::uint32_t position = b.findNumber(number);
    if (position == kNone)
        ThrowInvalidArg(kImagesListUnit, 52);
    return b.record(position);
}

ImageRecord ImagesList::GetById(const QString& id) const
{
    RecursiveLock::Holder hold(m_lock);
    const Body& b = body();
    const std::uint32_t position = b.findId(id);
    if (position == kNone)
        ThrowInvalidArg(kImagesListUnit, 64);
    return b.record(position);
}

bool ImagesList::HasNumber(std::int32_t number) const
{
    RecursiveLock::Holder hold(m_lock);
    return body().findNumber(number) != kNone;
}

bool ImagesList::HasId(const QString& id) const
{
    RecursiveLock::Holder hold(m_lock);
    return body().findId(id) != kNone;
}

void ImagesList::MarkIds(std::span<const QString> ids, std::span<std::uint8_t> found) const
{
    RecursiveLock::Holder hold(m_lock);
    const Body& b = body();
    if (b.byId.size() == 0)
        return;
    // Four steps a look-up, each some look-ups behind the one before: the id's text asked for;
    // its hash made and its table slot asked for; the record of the first slot of its hash
    // asked for; the comparison.
    constexpr std::size_t kLag = 4;
    constexpr std::size_t kRing = 4 * kLag;
    std::uint32_t hashes[kRing];
    const std::size_t count = std::min(ids.size(), found.size());
    for (std::size_t i = 0; i < count + 3 * kLag; ++i) {
        if (i < count)
            __builtin_prefetch(ids[i].constData());
        if (i >= kLag && i - kLag < count) {
            const std::size_t j = i - kLag;
            const std::uint32_t hash = HashText(ids[j]);
            hashes[j % kRing] = hash;
            b.byId.Prefetch(hash);
        }
        if (i >= 2 * kLag && i - 2 * kLag < count) {
            // The first position of the hash, taken as found: its record is only asked for.
            b.byId.Find(hashes[(i - 2 * kLag) % kRing], [&b](std::uint32_t position) {
                const Slot& slot = b.slots[position];
                if (slot.end != kOwned)
                    __builtin_prefetch(b.source.constData() + slot.begin + 4);
                return true;
            });
        }
        if (i >= 3 * kLag) {
            const std::size_t j = i - 3 * kLag;
            if (b.findId(ids[j], hashes[j % kRing]) != kNone)
                found[j] = 1;
        }
    }
}

void ImagesList::buildNames() const
{
    const Body& b = body();
    if (b.namesBuilt)
        return;
    b.byName.clear();
    b.byTitle.clear();
    b.byName.reserve(b.slots.size());
    b.byTitle.reserve(b.slots.size());
    for (std::uint32_t i = 0; i < b.slots.size(); ++i) {
        const ImageRecord record = b.record(i);
        b.byName.push_back({NameMatchKey(record.DisplayName()), i});
        b.byTitle.push_back({NameMatchKey(record.TitleKey()), i});
    }
    // Stable: records of one name stay in list order.
    auto less = [](const NameKey& a, const NameKey& c) { return a.folded < c.folded; };
    std::stable_sort(b.byName.begin(), b.byName.end(), less);
    std::stable_sort(b.byTitle.begin(), b.byTitle.end(), less);
    b.namesBuilt = true;
}

void ImagesList::FindAllByName(const QString& text, CObjectIDList& out) const
{
    RecursiveLock::Holder hold(m_lock);
    buildNames();
    const Body& b = body();
    const QString folded = NameMatchKey(text);
    auto collect = [&](const std::vector<NameKey>& index) {
        auto less = [](const NameKey& a, const NameKey& c) { return a.folded < c.folded; };
        const auto [first, last] = std::equal_range(index.begin(), index.end(), NameKey{folded, 0}, less);
        for (auto it = first; it != last; ++it)
            out.push_back(b.idAt(it->position));
        return first != last;
    };
    if (!collect(b.byName))
        collect(b.byTitle);
}

void ImagesList::Add(const ImageRecord& record)
{
    RecursiveLock::Holder hold(m_lock);
    Body& b = bodyForWrite();
    b.owned.push_back(record);
    // A record from elsewhere brings no bytes of this list.
    b.owned.back().stored = {};
    b.slots.push_back({std::uint32_t(b.owned.size() - 1), kOwned});
    b.index(std::uint32_t(b.slots.size() - 1), HashText(record.id.text()), record.number);
    SetModified();
    m_membership.Bump();
}

void ImagesList::Clear()
{
    RecursiveLock::Holder hold(m_lock);
    m_body = CowPtr<Body>(Body{});
    SetModified();
    m_membership.Bump();
}

void ImagesList::Assign(const ImagesList& other)
{
    if (this == &other)
        return;
    RecursiveLock::Holder hold(m_lock);
    RecursiveLock::Holder holdOther(other.m_lock);
    m_body = other.m_body;
    SetModified();
    m_membership.Bump();
}

void ImagesList::SetValues(const QString& id, const DetailsValues& values)
{
    RecursiveLock::Holder hold(m_lock);
    const std::uint32_t position = body().findId(id);
    if (position == kNone)
        ThrowInvalidArg(kImagesListUnit, __LINE__);
    ImageRecord& record = bodyForWrite().own(position);
    record.values = values;
    record.detailsChanged = true;
    SetModified();
}

void ImagesList::SetDetails(const QString& id, const Details& details)
{
    RecursiveLock::Holder hold(m_lock);
    const std::uint32_t position = body().findId(id);
    if (position == kNone)
        ThrowInvalidArg(kImagesListUnit, __LINE__);
    ImageRecord& record = bodyForWrite().own(position);
    record.details = details;
    record.detailsChanged = true;
    SetModified();
}

ImageCorrections ImagesList::GetCorrections(const ImageRecord& record) const
{
    ImageCorrections corrections;
    if (!(record.flags & ImageRecord::HasCorrections))
        return corrections;
    const auto& f = record.correctionFlags();
    corrections.rotation = std::int32_t(std::uint32_t(f[0]) | (std::uint32_t(f[1]) << 8) | (std::uint32_t(f[2]) << 16)
                                        | (std::uint32_t(f[3]) << 24));
    corrections.mirrorA = f[4];
    corrections.mirrorB = f[5];
    corrections.lut.record = record.lutBytes();
    if (!record.sharpenBytes().isEmpty()) {
        QByteArray copy = record.sharpenBytes();
        vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
        ReadSharpenValues(archive, corrections.sharpen);
    }
    return corrections;
}

vek::Archive& ImagesList::Read(vek::Archive& archive, bool withGroupText, const QByteArray* source)
{
    RecursiveLock::Holder hold(m_lock);
    // Record bytes can be kept only when the archive is known to read source's own bytes.
    vek::ArchiveMemory* const memory = vek::MemoryOver(archive, source);

    Clear();
    // Elements the list's bytes do not carry are counted over the whole list, not value by value.
    const BytelessElementsScope byteless(BytelessElementsScope::ForSection(archive.Remaining()));
    Body& b = bodyForWrite();
    b.schema = ReadSchema(archive, kImagesListUnit, 449);
    b.reserved[0] = archive.ReadDword();
    b.reserved[1] = archive.ReadDword();
    const std::uint32_t count = ReadCount(archive, kSmallestRecord);
    b.withGroupText = withGroupText;
    if (memory) {
        b.source = *source;
        b.deferred = DetailsSource(b.source);
    }
    // An archive that knows what remains has checked the count against it: the records are
    // placed once, not moved through every doubling of a list that grows as they come.
    const std::size_t expected = archive.Remaining() >= 0 ? count : ReserveFor(count);
    b.slots.reserve(expected);
    if (!memory)
        b.owned.reserve(expected);
    b.reserve(expected);
    // A record is filed a few records after it is read, in the order read: its table slots,
    // asked for from memory when its keys were known, have come in the while.
    struct Unfiled {
        std::uint32_t position;
        std::uint32_t hash;
        std::int32_t number;
    };
    constexpr std::uint32_t kAhead = 8;
    Unfiled unfiled[kAhead];
    std::uint32_t read = 0;  // records read
    std::uint32_t filed = 0; // of them filed
    auto fileUnfiled = [&](std::uint32_t keep) {
        for (; read - filed > keep; ++filed) {
            const Unfiled& u = unfiled[filed % kAhead];
            b.index(u.position, u.hash, u.number);
        }
    };
    try {
        if (memory) {
            // A record whose bytes are kept is decoded when asked for: only its place is kept.
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t begin = memory->Position();
                std::uint32_t hash = 0;
                std::int32_t number = 0;
                skimRecord(*memory, withGroupText, b.deferred, &hash, &number);
                b.slots.push_back({begin, memory->Position()});
                b.prefetchSlots(hash, number);
                fileUnfiled(kAhead - 1);
                unfiled[read++ % kAhead] = {std::uint32_t(b.slots.size() - 1), hash, number};
            }
            fileUnfiled(0);
        } else {
            DetailsValuesReader valuesReader(archive);
            ImageRecord record;
            for (std::uint32_t i = 0; i < count; ++i) {
                record = ImageRecord();
                readRecord(archive, record, withGroupText, nullptr, b.deferred, &valuesReader);
                b.owned.push_back(record);
                b.slots.push_back({std::uint32_t(b.owned.size() - 1), kOwned});
                b.index(std::uint32_t(b.slots.size() - 1), HashText(record.id.text()), record.number);
            }
        }
    } catch (...) {
        // The records read before the damage stay, filed.
        fileUnfiled(0);
        SetModified();
        m_membership.Bump();
        throw;
    }
    SetModified();
    m_membership.Bump();
    return archive;
}

void ImagesList::writeRecord(vek::Archive& archive, const Body& b, const ImageRecord& record, bool withGroupText,
                             ImageRecord::StoredRange* marks) const
{
    const ImageRecord::StoredRange& r = record.stored;
    if (r.IsEmpty() || qsizetype(r.end) > b.source.size()) {
        writeFields(archive, record, withGroupText, marks);
        return;
    }
    const char* data = b.source.constData();
    if (!record.detailsChanged) {
        if (marks) {
            const std::uint32_t at = std::uint32_t(archive.Seek(0, vek::ArchiveCurrent));
            marks->values = at + (r.values - r.begin);
            marks->tail = at + (r.tail - r.begin);
        }
        archive.WriteBytes(data + r.begin, r.end - r.begin);
        return;
    }
    // Only what changed is made anew: everything around the values and details goes back as read.
    archive.WriteBytes(data + r.begin, r.values - r.begin);
    if (marks)
        marks->values = std::uint32_t(archive.Seek(0, vek::ArchiveCurrent));
    record.values.Write(archive);
    record.details.Write(archive);
    if (marks)
        marks->tail = std::uint32_t(archive.Seek(0, vek::ArchiveCurrent));
    archive.WriteBytes(data + r.tail, r.end - r.tail);
}

vek::Archive& ImagesList::Write(vek::Archive& archive, bool withGroupText) const
{
    RecursiveLock::Holder hold(m_lock);
    const Body& b = body();
    archive.WriteWord(b.schema);
    archive.WriteDword(b.reserved[0]);
    archive.WriteDword(b.reserved[1]);
    archive.WriteLong(std::int32_t(b.slots.size()));
    for (const Slot& slot : b.slots) {
        if (slot.end == kOwned)
            writeRecord(archive, b, b.owned[slot.begin], withGroupText, nullptr);
        else
            archive.WriteBytes(b.source.constData() + slot.begin, slot.end - slot.begin);
    }
    return archive;
}

void ImagesList::WriteAndKeep(vek::TArchiveMemory<void>& archive, bool withGroupText)
{
    RecursiveLock::Holder hold(m_lock);
    std::vector<Slot> written;
    std::vector<std::uint32_t> encoded; // the records not copied from the kept bytes
    std::uint32_t listBegin = 0;
    {
        const Body& b = body();
        written.resize(b.slots.size());
        listBegin = archive.Position();
        archive.WriteWord(b.schema);
        archive.WriteDword(b.reserved[0]);
        archive.WriteDword(b.reserved[1]);
        archive.WriteLong(std::int32_t(b.slots.size()));
        for (std::size_t i = 0; i < b.slots.size(); ++i) {
            const Slot& slot = b.slots[i];
            written[i].begin = archive.Position();
            if (slot.end == kOwned) {
                encoded.push_back(std::uint32_t(i));
                writeRecord(archive, b, b.owned[slot.begin], withGroupText, nullptr);
            } else {
                archive.WriteBytes(b.source.constData() + slot.begin, slot.end - slot.begin);
            }
            written[i].end = archive.Position();
        }
    }
    if (encoded.empty())
        return;
    // The records just encoded keep the bytes written for them, whatever becomes of the save
    // they were made for: those bytes are the record as it stands, and it is decoded from them
    // from now on. They join the kept bytes at the end, so the others stay where they are and
    // no copy of the whole list is made; once bytes no record uses would pass half of what is
    // kept, the kept bytes start over as exactly what was written. The contents are unchanged,
    // so the generation stays.
    Body& kept = bodyForWrite();
    const std::uint64_t live = archive.Position() - listBegin;
    std::uint64_t added = 0;
    for (const std::uint32_t i : encoded)
        added += written[i].end - written[i].begin;
    const char* data = reinterpret_cast<const char*>(archive.Data());
    // The kept bytes are no longer shared with the values' source while they grow: appending
    // to shared bytes would copy all of them first.
    kept.deferred = DetailsSource();
    if (std::uint64_t(kept.source.size()) + added > 2 * live) {
        kept.source = QByteArray(data + listBegin, qsizetype(live));
        for (std::size_t i = 0; i < kept.slots.size(); ++i)
            kept.slots[i] = {written[i].begin - listBegin, written[i].end - listBegin};
    } else {
        // Grown once for all the records, not by steps as they come, and by half again at
        // least: the next save's few edited records then go in without moving the rest.
        const qsizetype needed = kept.source.size() + qsizetype(added);
        if (needed > kept.source.capacity())
            kept.source.reserve(std::max(needed, kept.source.size() + kept.source.size() / 2));
        for (const std::uint32_t i : encoded) {
            const Slot& w = written[i];
            const std::uint32_t at = std::uint32_t(kept.source.size());
            kept.source.append(data + w.begin, qsizetype(w.end - w.begin));
            kept.slots[i] = {at, at + (w.end - w.begin)};
        }
    }
    kept.owned.clear();
    kept.owned.shrink_to_fit();
    kept.deferred = DetailsSource(kept.source);
    kept.withGroupText = withGroupText;
}
