/*
 * Builds, applies and stores tone-curve look-up tables. Control points set in a LutCurve are
 * sampled into 256-step tables, which LutObject combines according to its mode and hands to a
 * target as a byte array. A LutEntry adds a name, a description and an object made on demand, and
 * a LutList holds entries and is kept in the settings through the archive functions. Data of
 * another component travels through load and save unchanged but is not applied. Lists register
 * themselves in a mutex-guarded set so that one call can empty them all.
 */
#include "colour/Lut.h"

#include "foundation/Exceptions.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

namespace colour {

namespace {

const char kMagic[6] = {'B', 'R', 'K', 'L', 'U', 'T'};
// load accepts this version and no other, so raising it makes stored records unreadable unless
// load also learns the older layout.
constexpr std::uint16_t kVersion = 1;
// Limits both directions: setPoints cuts a curve to this many points and load refuses a record
// claiming more, so what setPoints let through can be read back after save.
constexpr std::size_t kMaxPoints = 256;

// A class id as the platform writes it: the first three fields little-endian.
QByteArray classIdBytes(const QUuid& id)
{
    // Written field by field so that the bytes are the same on any host: a data1 of 0x01020304
    // becomes 04 03 02 01, while data4 is already a byte sequence and is copied as it stands.
    QByteArray out(16, '\0');
    qToLittleEndian<std::uint32_t>(id.data1, out.data());
    qToLittleEndian<std::uint16_t>(id.data2, out.data() + 4);
    qToLittleEndian<std::uint16_t>(id.data3, out.data() + 6);
    std::memcpy(out.data() + 8, id.data4, 8);
    return out;
}

void appendDouble(QByteArray& out, double value)
{
    // The bit pattern is moved with memcpy, then put in little-endian order, so the value comes
    // back exactly, without rounding through text.
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    char buffer[8];
    qToLittleEndian(bits, buffer);
    out.append(buffer, 8);
}

std::mutex& listsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The set holds plain pointers and owns nothing. Being a function-local static, it is built inside
// the first list's constructor and so outlives a list with static storage, whose destructor still
// needs it. Use it only with listsMutex held.
std::set<LutList*>& allLists()
{
    static std::set<LutList*> lists;
    return lists;
}

const QString kLutSection = QStringLiteral("LUTs");

} // namespace

// --- LutCurve ---

LutCurve::LutCurve(std::vector<QPointF> points) { setPoints(std::move(points)); }

// Establishes what the curve code relies on: coordinates within 0 to 1 and x strictly increasing.
// Clamping comes first because it can create duplicates: x values of -0.2 and 0 both end up at 0.
void LutCurve::setPoints(std::vector<QPointF> points)
{
    for (QPointF& p : points)
        p = QPointF(std::clamp(p.x(), 0.0, 1.0), std::clamp(p.y(), 0.0, 1.0));
    // The sort is stable so that, among points with equal x, the one given last wins below: (0.5,
    // 0.2) followed by (0.5, 0.7) leaves only (0.5, 0.7).
    std::stable_sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    std::vector<QPointF> unique;
    for (const QPointF& p : points) {
        if (!unique.empty() && unique.back().x() == p.x())
            unique.back() = p;
        else
            unique.push_back(p);
    }
    // The points are sorted by now, so those dropped are the ones with the highest x.
    if (unique.size() > kMaxPoints)
        unique.resize(kMaxPoints);
    m_points = std::move(unique);
}

// A curve without points counts as the identity, in step with curveAt, which then returns x
// itself.
bool LutCurve::isIdentity() const
{
    for (const QPointF& p : m_points)
        if (std::fabs(p.x() - p.y()) > 1e-9)
            return false;
    return true;
}

namespace {

// Fritsch–Carlson tangents at the control points (monotone cubic Hermite: no overshoot between
// them); empty for fewer than two points. A table samples the curve 256 times, so they are
// worked out once per table rather than once per sample.
std::vector<double> monotoneTangents(const std::vector<QPointF>& p)
{
    const std::size_t n = p.size();
    if (n < 2)
        return {};
    std::vector<double> slope(n - 1), tangent(n);
    // No division by zero here: setPoints has merged points with equal x.
    for (std::size_t i = 0; i + 1 < n; ++i)
        slope[i] = (p[i + 1].y() - p[i].y()) / (p[i + 1].x() - p[i].x());
    tangent[0] = slope[0];
    tangent[n - 1] = slope[n - 2];
    // Inner points take the mean of the neighbouring slopes, but a flat tangent where the slopes
    // change sign or one is zero, so that a peak or valley stays at its control point.
    for (std::size_t i = 1; i + 1 < n; ++i)
        tangent[i] = slope[i - 1] * slope[i] <= 0 ? 0.0 : (slope[i - 1] + slope[i]) / 2;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A level stretch needs flat tangents at both ends; skipping the rest also avoids dividing
        // by a zero slope.
        if (slope[i] == 0) {
            tangent[i] = tangent[i + 1] = 0;
            continue;
        }
        const double a = tangent[i] / slope[i], b = tangent[i + 1] / slope[i];
        const double s = a * a + b * b;
        // Tangents too steep for their interval are scaled back onto the circle of radius 3. For
        // (0,0), (0.5,0.1), (1,1) the slopes are 0.2 and 1.8 and the middle tangent starts at 1.0.
        // The first interval gives a = 1, b = 5 and s = 26, so t is about 0.588 and the tangents
        // become about 0.118 and 0.588.
        if (s > 9) {
            const double t = 3 / std::sqrt(s);
            tangent[i] = t * a * slope[i];
            tangent[i + 1] = t * b * slope[i];
        }
    }
    return tangent;
}

// Expects points as setPoints leaves them and the tangents worked out from the same points.
// Outside the first and last point the curve continues level, and a single point gives a constant.
double curveAt(const std::vector<QPointF>& p, const std::vector<double>& tangent, double x)
{
    if (p.empty())
        return std::clamp(x, 0.0, 1.0);
    if (p.size() == 1 || x <= p.front().x())
        return p.front().y();
    if (x >= p.back().x())
        return p.back().y();
    // The search needs no bound of its own: x is below the last point's x here, so it stops at the
    // latest on the final interval.
    std::size_t k = 0;
    while (x > p[k + 1].x())
        ++k;
    const double h = p[k + 1].x() - p[k].x();
    const double t = (x - p[k].x()) / h;
    const double t2 = t * t, t3 = t2 * t;
    const double y = (2 * t3 - 3 * t2 + 1) * p[k].y() + (t3 - 2 * t2 + t) * h * tangent[k] + (-2 * t3 + 3 * t2) * p[k + 1].y()
                     + (t3 - t2) * h * tangent[k + 1];
    return std::clamp(y, 0.0, 1.0);
}

} // namespace

// Works the tangents out anew on each call; for many samples of one curve, table() does it once.
double LutCurve::evaluate(double x) const { return curveAt(m_points, monotoneTangents(m_points), x); }

ToneTable LutCurve::table() const
{
    const std::vector<double> tangent = monotoneTangents(m_points);
    ToneTable table{};
    // Input v stands for v / 255. curveAt clamps its result to 0 to 1, so the rounded value fits a
    // byte.
    for (int v = 0; v < 256; ++v)
        table[std::size_t(v)] = std::uint8_t(std::lround(curveAt(m_points, tangent, v / 255.0) * 255.0));
    return table;
}

// --- LutObject ---

LutToneTables LutObject::toneTables() const
{
    LutToneTables tables{};
    for (int i = 0; i < 4; ++i)
        tables[std::size_t(i)] = m_curves[std::size_t(i)].table();
    if (m_mode == 2) {
        // Channel first, master after: handed on as channel tables with the master folded in
        // and an identity master, so that whoever applies master-then-channel gets this order.
        const ToneTable master = tables[0];
        // Each channel value is looked up in the master: if a channel maps 10 to 40 and the master
        // maps 40 to 60, the folded table maps 10 to 60. The master is copied beforehand because
        // its own row is overwritten below.
        for (int c = 1; c < 4; ++c)
            for (ToneTable::value_type& v : tables[std::size_t(c)])
                v = master[v];
        for (int v = 0; v < 256; ++v)
            tables[0][std::size_t(v)] = std::uint8_t(v);
    }
    return tables;
}

// Gives an empty variant when the LUT cannot be applied, otherwise 1024 bytes, one row of 256
// after another with the master first. Row 1 at input 10 is element 1 * 256 + 10 = 266.
com::Variant LutObject::GetSettings() const
{
    if (!IsApplicable())
        return {};
    const LutToneTables tables = toneTables();
    auto array = std::make_shared<com::SafeArray>(com::VT_UI1, std::vector<com::SafeArrayBound>{{0, 256}, {0, 4}});
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t v = 0; v < 256; ++v)
            array->setAt(row * 256 + v, com::Variant::fromUI1(tables[row][v]));
    return com::Variant::fromArray(std::move(array));
}

// The layout is class id (16 bytes), magic (6), version (2) and mode (1), then for each curve a
// 2-byte count and 16 bytes per point. load reads the same order, so the two must change together.
QByteArray LutObject::save() const
{
    if (!m_foreign.isEmpty())
        return m_foreign;
    QByteArray out = classIdBytes(kLutClassId);
    out.append(kMagic, 6);
    char word[2];
    qToLittleEndian(kVersion, word);
    out.append(word, 2);
    out.append(char(m_mode));
    for (const LutCurve& curve : m_curves) {
        qToLittleEndian(std::uint16_t(curve.points().size()), word);
        out.append(word, 2);
        for (const QPointF& p : curve.points()) {
            appendDouble(out, p.x());
            appendDouble(out, p.y());
        }
    }
    return out;
}

// Null means data that carries our header but is damaged or of another version. Data without that
// header, including anything shorter than 22 bytes, still yields an object, which merely keeps the
// bytes.
std::shared_ptr<LutObject> LutObject::load(const QByteArray& data)
{
    auto object = std::make_shared<LutObject>();
    const bool ours = data.size() >= 16 + 6 && data.left(16) == classIdBytes(kLutClassId)
                      && std::memcmp(data.constData() + 16, kMagic, 6) == 0;
    if (!ours) {
        // Another component's data (old jobs carry it): kept byte for byte, written back as it was.
        object->m_foreign = data;
        return object;
    }
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    // Just past the class id (16) and the magic (6); the version and mode need three bytes more.
    qsizetype at = 22;
    if (size < at + 3)
        return nullptr;
    const std::uint16_t version = qFromLittleEndian<std::uint16_t>(p + at);
    if (version != kVersion)
        return nullptr;
    at += 2;
    object->SetMode(p[at++]);
    for (LutCurve& curve : object->m_curves) {
        if (size < at + 2)
            return nullptr;
        const std::uint16_t count = qFromLittleEndian<std::uint16_t>(p + at);
        at += 2;
        // Checked before the points are read, so the loop below cannot run past the end of the
        // data.
        if (count > kMaxPoints || size - at < qsizetype(count) * 16)
            return nullptr;
        std::vector<QPointF> points;
        for (int i = 0; i < count; ++i, at += 16) {
            double x, y;
            const std::uint64_t xb = qFromLittleEndian<std::uint64_t>(p + at), yb = qFromLittleEndian<std::uint64_t>(p + at + 8);
            std::memcpy(&x, &xb, 8);
            std::memcpy(&y, &yb, 8);
            // A NaN would break the ordering that the sort in setPoints depends on.
            if (!std::isfinite(x) || !std::isfinite(y))
                return nullptr;
            points.emplace_back(x, y);
        }
        curve.setPoints(std::move(points));
    }
    return object;
}

// Safe to call repeatedly; GetObject does so before asking the factory for the class.
void registerLutComponent()
{
    static std::once_flag once;
    std::call_once(once, [] {
        com::ClassFactory::instance().registerClass(kLutClassId, QStringLiteral("Brackmoor LUT"),
                                                    [] { return std::make_shared<LutObject>(); });
    });
}

// --- LutEntry ---

std::shared_ptr<LutObject> LutEntry::GetObject()
{
    // The object is made on first request and kept, so later calls return the same one. A factory
    // failure is thrown as a ComError and leaves the entry without an object.
    if (m_object)
        return m_object;
    registerLutComponent();
    com::UnknownPtr created;
    const HRESULT hr = com::ClassFactory::instance().create(kLutClassId, &created);
    if (FAILED(hr))
        throw ComError(hr);
    auto object = com::requireInterface<LutObject>(created);
    // The entry counts its modes from 0 and the object from 1: entry mode 1 is object mode 2, the
    // one that folds in the master. SetMode0 and SetMode1 keep the same pairing.
    object->SetMode(m_mode == 1 ? 2 : 1);
    m_object = std::move(object);
    return m_object;
}

void LutEntry::SetMode0()
{
    m_mode = 0;
    if (m_object)
        m_object->SetMode(1);
}

void LutEntry::SetMode1()
{
    m_mode = 1;
    if (m_object)
        m_object->SetMode(2);
}

void LutEntry::GetSettings(com::Variant& out) const
{
    out = m_object ? m_object->GetSettings() : com::Variant();
}

namespace {

// The user hears once per run that other programs' LUTs are left out, whichever way they came.
void copySettings(const ILut& lut, const QString& label, const com::UnknownPtr& target)
{
    // Asked first, so a target that takes no LUT settings causes neither a warning nor an error.
    auto settingsTarget = com::queryInterface<ILutSettingsTarget>(target);
    if (!settingsTarget)
        return;
    if (!lut.IsApplicable()) {
        static std::atomic<bool> told{false};
        // exchange lets just one caller see false, even when several threads arrive together.
        if (!told.exchange(true)) {
            const QString text = label.isEmpty()
                ? QStringLiteral("A look-up table was made by another program and cannot be applied. "
                                 "Images are processed without it.")
                : QStringLiteral("The look-up table \"%1\" was made by another program and cannot be applied. "
                                 "Images are processed without it.")
                      .arg(label);
            ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Warning);
        }
        return;
    }
    // A refusal by the target is thrown, unlike the cases above, which return quietly.
    const HRESULT hr = settingsTarget->ApplyLutSettings(lut.GetSettings());
    if (FAILED(hr))
        throw ComError(hr, QString(), QString(), kLutSettingsTargetId);
}

} // namespace

void LutEntry::CopySettingsTo(const com::UnknownPtr& target) const
{
    if (!m_object || !target)
        return;
    copySettings(*m_object, m_description.isEmpty() ? m_name : m_description, target);
}

// For a bare LUT object without an entry: there is no name to show, so the warning uses its
// general wording.
void CopyLutSettingsTo(const com::UnknownPtr& lut, const com::UnknownPtr& target)
{
    const auto object = com::queryInterface<ILut>(lut);
    if (!object || !target)
        return;
    copySettings(*object, QString(), target);
}

QString newLutName()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    // 128 bits in base 36 need 25 digits.
    std::array<std::uint8_t, 16> number{};
    std::memcpy(number.data(), bytes.constData(), 16);
    QString out(25, QLatin1Char('0'));
    // Long division of the 16-byte number, highest byte first, by 36; each pass yields one digit
    // from the right. A remainder of at most 35 keeps value at or below 35 * 256 + 255 = 9215,
    // whose quotient 255 still fits the byte. The number 37 ends in "11".
    for (int digit = 24; digit >= 0; --digit) {
        unsigned remainder = 0;
        for (std::uint8_t& byte : number) {
            const unsigned value = (remainder << 8) | byte;
            byte = std::uint8_t(value / 36);
            remainder = value % 36;
        }
        out[digit] = QLatin1Char("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[remainder]);
    }
    return out;
}

// Only the mode is noted here; GetObject passes it on when it creates the object.
LutEntry LutEntry::makeNew(std::uint8_t mode)
{
    LutEntry entry;
    entry.m_name = newLutName();
    entry.m_mode = mode;
    return entry;
}

// --- Records ---

void LoadLutEntry(vek::Archive& archive, LutEntry& entry)
{
    const std::uint16_t schema = archive.ReadWord();
    // Only the high byte has to match; the low byte may differ.
    if ((schema >> 8) != 0x01)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    entry.setName(archive.ReadString());
    entry.setDescription(archive.ReadString());
    if (archive.ReadByte() != '*')
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    const std::uint32_t size = archive.ReadDword();
    // SaveLutEntry writes size zero for an entry without an object, so this is a valid record, not
    // a damaged one.
    if (size == 0) {
        entry.setObject(nullptr);
        return;
    }
    // The stored size is checked against what is there before anything is allocated.
    archive.RequireRemaining(size);
    if (size > kMaxLutData)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveEndOfFile);
    QByteArray data(qsizetype(size), '\0');
    archive.ReadBytes(data.data(), size);
    auto object = LutObject::load(data);
    if (!object)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveUnknown);
    entry.setObject(std::move(object));
}

void SaveLutEntry(vek::Archive& archive, const LutEntry& entry)
{
    archive.WriteWord(0x0100);
    vek::WriteArchiveString(archive, entry.name());
    vek::WriteArchiveString(archive, entry.description());
    archive.WriteByte('*');
    const QByteArray data = entry.object() ? entry.object()->save() : QByteArray();
    archive.WriteDword(std::uint32_t(data.size()));
    if (!data.isEmpty())
        archive.WriteBytes(data.constData(), std::uint32_t(data.size()));
}

// --- Lists ---

LutList::LutList()
{
    const std::lock_guard lock(listsMutex());
    allLists().insert(this);
}

// Without this, ReleaseAllLuts would reach a list that no longer exists.
LutList::~LutList()
{
    const std::lock_guard lock(listsMutex());
    allLists().erase(this);
}

// A copy has its own address and must register itself. It also takes over the load-failed mark, so
// a copy of a partly read list is refused by SaveLutList too.
LutList::LutList(const LutList& other) : m_entries(other.m_entries), m_loadFailed(other.m_loadFailed)
{
    const std::lock_guard lock(listsMutex());
    allLists().insert(this);
}

// Both lists are registered already, so the registry needs no change.
LutList& LutList::operator=(const LutList& other)
{
    m_entries = other.m_entries;
    m_loadFailed = other.m_loadFailed;
    return *this;
}

LutEntry LutList::FindByName(const QString& name) const
{
    for (const LutEntry& entry : m_entries)
        if (entry.name() == name)
            return entry;
    return {};
}

void LoadLutListFrom(vek::Archive& archive, LutList& list)
{
    const std::uint16_t schema = archive.ReadWord();
    if ((schema >> 8) != 0x01)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    // Emptied only once the schema is accepted. Entries are then appended one by one, so those
    // read before a failure remain in the list.
    list.RemoveAll();
    const std::uint32_t count = archive.ReadDword();
    // A record takes at least 12 bytes: schema, two empty texts, marker and size.
    archive.RequireRemaining(std::uint64_t(count) * 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        LutEntry entry;
        LoadLutEntry(archive, entry);
        list.Append(entry);
    }
}

void SaveLutListTo(vek::Archive& archive, const LutList& list)
{
    archive.WriteWord(0x0100);
    archive.WriteDword(std::uint32_t(list.GetCount()));
    for (int i = 0; i < list.GetCount(); ++i)
        SaveLutEntry(archive, list.at(i));
}

// A missing setting counts as success and leaves the list's entries as they were.
bool LoadLutList(const QString& entryName, LutList& list)
{
    list.setLoadFailed(false);
    QByteArray bytes;
    if (!settings::getProfileBinary(kLutSection, entryName, &bytes))
        return true;
    try {
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        LoadLutListFrom(archive, list);
        return true;
    } catch (const std::exception&) {
        // What was read stays; the stored value stays too, since this list no longer holds it all.
        list.setLoadFailed(true);
        return false;
    }
}

bool SaveLutList(const QString& entryName, const LutList& list)
{
    // Writing a partly read list would replace the stored value and lose the entries that could
    // not be read.
    if (list.loadFailed()) {
        ui::messageBox(QStringLiteral("The stored look-up tables could not all be read, so the changes to them are not saved; "
                                      "the stored tables are kept as they were."),
                       ui::Buttons::Ok, ui::Icon::Warning);
        return false;
    }
    vek::ArchiveMemory archive;
    SaveLutListTo(archive, list);
    return settings::writeProfileBinary(kLutSection, entryName, archive.ToByteArray());
}

void ReleaseAllLuts()
{
    // The mutex guards the registry, not the entries of the lists. It is held throughout, so
    // nothing released here may create or destroy a LutList, which would wait for the same mutex.
    const std::lock_guard lock(listsMutex());
    for (LutList* list : allLists())
        list->RemoveAll();
}

LutEntry LutEntryFromRecord(const QByteArray& record)
{
    LutEntry entry;
    if (record.isEmpty())
        return entry;
    try {
        QByteArray copy = record;
        vek::ArchiveMemory archive(copy.data(), std::uint32_t(copy.size()));
        LoadLutEntry(archive, entry);
    } catch (const std::exception&) {
        // A fresh entry, because the failed read may already have set the name or description.
        return LutEntry();
    }
    return entry;
}

// Null when the record is empty, cannot be read or holds no object.
com::UnknownPtr LutObjectFromRecord(const QByteArray& record)
{
    return LutEntryFromRecord(record).object();
}

} // namespace colour
