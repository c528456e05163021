/*
 * Keeps one size per design kind in a map shared by the whole process and carries it to and from
 * the "Design" section of the profile. Loading fills the map, remembering a size replaces the
 * kind's entry, and getting one converts it to the user's preferred length unit on the way out. A
 * remembered size stays in memory until SaveDesignSizes runs, so save before clearing or it is
 * lost. ParseDesignSize stands apart and touches neither the map nor the profile.
 */
#include "designs/DesignSizes.h"

#include "designs/DesignKinds.h"
#include "foundation/Options.h"
#include "platform/settings/Settings.h"

#include <QStringList>

#include <cmath>

using namespace vekImage;

namespace {

const QString kSection = QStringLiteral("Design");

struct Entry {
    DesignSizeRecord size;
    // True for an entry that a lookup made up; SaveDesignSizes skips it so that the 1 x 1 filler
    // never reaches the profile.
    bool placeholder = false;
};

std::map<int, Entry>& sizeList()
{
    static std::map<int, Entry> list;
    return list;
}

DesignSizeRecord placeholder()
{
    return DesignSizeRecord{VekUnitRelative, 1.0, 1.0, 0.0};
}

QString keyOf(int kind)
{
    return QStringLiteral("Size%1").arg(kind);
}

// Inserts a placeholder on a miss, so even a plain read through GetDesignSize can grow the map.
Entry& entryOf(int kind)
{
    auto& list = sizeList();
    auto it = list.find(kind);
    if (it == list.end())
        it = list.emplace(kind, Entry{placeholder(), true}).first;
    return it->second;
}

// The profile value of a kind, when it holds three fields with a unit other than 0; read the
// same way in every locale.
bool parseStored(int kind, DesignSizeRecord* out)
{
    const QString text = settings::getProfileString(kSection, keyOf(kind));
    const QStringList fields = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int unit = fields[0].toInt(&ok1);
    const double width = fields[1].toDouble(&ok2);
    const double height = fields[2].toDouble(&ok3);
    if (!ok1 || !ok2 || !ok3 || unit == 0 || !std::isfinite(width) || !std::isfinite(height))
        return false;
    *out = DesignSizeRecord{unit, width, height, 0.0};
    return true;
}

bool unitClassAgrees(int unit, bool abstract)
{
    return abstract ? unit == VekUnitPixel : unit != VekUnitPixel;
}

} // namespace

DesignSizeRecord ReadDesignSize(int kind, const DesignSizeRecord& defaultSize)
{
    DesignSizeRecord read;
    if (!parseStored(kind, &read))
        return defaultSize;
    // The default's unit sets the class: with a default in inches, a stored size in millimetres is
    // accepted and one in pixels is dropped.
    if (!unitClassAgrees(read.units, defaultSize.units == VekUnitPixel))
        return defaultSize;
    return read;
}

void WriteDesignSize(int kind, const DesignSizeRecord& size)
{
    // Six significant digits are kept, so 1234.567 is stored as 1234.57. Rotation is not written
    // and reads back as 0.
    const QString value = QStringLiteral("%1 %2 %3")
                              .arg(size.units)
                              .arg(QString::number(size.width, 'g', 6))
                              .arg(QString::number(size.height, 'g', 6));
    settings::writeProfileString(kSection, keyOf(kind), value);
}

void LoadDesignSizes()
{
    for (int kind = 0; kind <= 10; ++kind) {
        if (!IsDesignKind(kind))
            continue;
        if (kind == DesignKindSubjectStrip || kind == DesignKindFolderHeader) {
            Entry& entry = entryOf(kind);
            entry.size = ReadDesignSize(kind, DesignSizeRecord{VekUnitInch, 8.0, 2.0, 0.0});
            entry.placeholder = false;
            continue;
        }
        // Other kinds have no default: only a stored value whose unit class suits the kind counts.
        DesignSizeRecord read;
        // Kinds 1, 6 and 7 accept only pixels here, the others only non-pixel units. On a mismatch
        // the map is left as it was.
        if (parseStored(kind, &read) && unitClassAgrees(read.units, TraitsOfKind(kind).usesAbstractUnits == 1))
            sizeList()[kind] = Entry{read, false};
    }
}

void SaveDesignSizes()
{
    for (const auto& [kind, entry] : sizeList())
        if (!entry.placeholder)
            WriteDesignSize(kind, entry.size);
}

void ClearDesignSizes()
{
    sizeList().clear();
}

DesignSizeRecord GetDesignSize(int kind)
{
    const DesignSizeRecord stored = entryOf(kind).size;
    // Pixel sizes skip the conversion, whatever the metric option says.
    if (stored.units == VekUnitPixel)
        return stored;
    const bool metric = GetOptions().UseMetricUnits;
    const int preferred = metric ? VekUnitMillimetre : VekUnitInch;
    return DesignSizeRecord{preferred, ConvertLengthUnits(stored.width, stored.units, preferred),
                            ConvertLengthUnits(stored.height, stored.units, preferred), stored.rotation};
}

void RememberDesignSize(int kind, const DesignSizeRecord& size)
{
    sizeList()[kind] = Entry{size, false};
}

// Reads "width:height:number" with lengths in hundredths of a millimetre: "21000:29700:5" gives
// 210 x 297 mm and 5. A missing or non-integer part counts as 0, while blank text gives the
// placeholder size and 0.
std::pair<DesignSizeRecord, int> ParseDesignSize(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {placeholder(), 0};
    const QStringList parts = text.split(QLatin1Char(':'));
    const auto number = [&](int i) { return i < parts.size() ? parts[i].trimmed().toInt() : 0; };
    return {DesignSizeRecord{VekUnitMillimetre, number(0) / 100.0, number(1) / 100.0, 0.0}, number(2)};
}
