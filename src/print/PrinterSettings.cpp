/*
 * Reads and writes a printer choice in the user's settings as separate values under one section,
 * each entry name led by the caller's prefix. The queue name and colour profile are plain strings,
 * while the device settings pass through Serialise and Parse as one binary record. Those two must
 * list the same fields in the same order and with the same widths, because the body carries no
 * field names; a changed layout needs a new kVersion so that older records are refused.
 */
#include "print/PrinterSettings.h"

#include "platform/settings/Settings.h"

#include <QDataStream>
#include <QIODevice>

namespace {

constexpr char kMagic[4] = {'B', 'M', 'D', 'M'};
constexpr quint16 kVersion = 1;
constexpr int kHeaderSize = 4 + 2 + 4;
// A record this large is not one of ours: options of a queue run to a few kilobytes at most.
constexpr quint32 kMaxBody = 1u << 20;

} // namespace

void deleteProfileValue(const QString& section, const QString& entry)
{
    settings::RegistryKey key;
    if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(section), false, &key) == settings::ERROR_SUCCESS)
        key.deleteValue(entry);
}

QByteArray PrinterDeviceMode::Serialise() const
{
    QByteArray body;
    {
        // The body keeps QDataStream's default big-endian order; only the header is little-endian.
        // The pinned stream version keeps the encoding of strings and doubles the same under later
        // Qt releases.
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << queueName << pageSizeKey << paperWidthMm << paperHeightMm << qint32(orientation) << qint32(resolution)
            << qint32(copies) << qint32(duplex) << qint32(colourMode) << quint32(cupsOptions.size());
        for (const auto& [key, value] : cupsOptions)
            out << key << value;
    }
    QByteArray bytes;
    QDataStream header(&bytes, QIODevice::WriteOnly);
    header.setByteOrder(QDataStream::LittleEndian);
    header.writeRawData(kMagic, 4);
    header << kVersion << quint32(body.size());
    // Appended raw: streaming the array would put a second length before it, and Parse expects the
    // body right at kHeaderSize.
    bytes.append(body);
    return bytes;
}

std::optional<PrinterDeviceMode> PrinterDeviceMode::Parse(const QByteArray& bytes)
{
    if (bytes.size() < kHeaderSize || !bytes.startsWith(QByteArray(kMagic, 4)))
        return std::nullopt;
    QDataStream header(bytes);
    header.setByteOrder(QDataStream::LittleEndian);
    header.skipRawData(4);
    quint16 version = 0;
    quint32 length = 0;
    header >> version >> length;
    // Compared in 64 bits, with at least ten bytes already assured, so the difference cannot go
    // negative. A 30-byte value allows a length of up to 20; bytes beyond the stated length are
    // ignored.
    if (version != kVersion || length > kMaxBody || qint64(length) > qint64(bytes.size()) - kHeaderSize)
        return std::nullopt;

    // Only the record's own bytes are read: a length that claims more was refused above.
    const QByteArray body = bytes.mid(kHeaderSize, qsizetype(length));
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_0);
    PrinterDeviceMode mode;
    qint32 orientation = 0, resolution = 0, copies = 0, duplex = 0, colourMode = 0;
    quint32 optionCount = 0;
    in >> mode.queueName >> mode.pageSizeKey >> mode.paperWidthMm >> mode.paperHeightMm >> orientation >> resolution
        >> copies >> duplex >> colourMode >> optionCount;
    // An option is two strings of at least four length bytes each, so an 80-byte body can hold ten
    // at most. A larger count is refused before the loop.
    if (in.status() != QDataStream::Ok || optionCount > length / 8)
        return std::nullopt;
    for (quint32 i = 0; i < optionCount; ++i) {
        QString key, value;
        in >> key >> value;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        mode.cupsOptions.append({key, value});
    }
    if (orientation < OrientationNone || orientation > Landscape || copies < 1 || resolution < 0)
        return std::nullopt;
    mode.orientation = orientation;
    mode.resolution = resolution;
    mode.copies = copies;
    mode.duplex = duplex;
    mode.colourMode = colourMode;
    return mode;
}

void CPrinterSettings::Load(const QString& section, const QString& prefix)
{
    name = settings::getProfileString(section, prefix + QStringLiteral("Name"));
    QByteArray bytes;
    // Cleared first, so that a missing, empty or refused value does not leave the previous
    // printer's settings in place.
    devMode.reset();
    if (settings::getProfileBinary(section, prefix + QStringLiteral("DevMode"), &bytes) && !bytes.isEmpty())
        devMode = PrinterDeviceMode::Parse(bytes);
    profile = settings::getProfileString(section, prefix + QStringLiteral("ICMProfile"));
}

void CPrinterSettings::Save(const QString& section, const QString& prefix) const
{
    settings::writeProfileString(section, prefix + QStringLiteral("Name"), name);
    // Without device settings an empty value replaces the old record, and Load takes it as none.
    settings::writeProfileBinary(section, prefix + QStringLiteral("DevMode"), devMode ? devMode->Serialise() : QByteArray());
    if (profile.isEmpty())
        deleteProfileValue(section, prefix + QStringLiteral("ICMProfile"));
    else
        settings::writeProfileString(section, prefix + QStringLiteral("ICMProfile"), profile);
}
