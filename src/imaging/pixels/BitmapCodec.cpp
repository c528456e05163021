#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/Targa.h"

#include "imaging/pixels/PixelFrames.h"
#include "imaging/pixels/Resample.h"
#include "imaging/pixels/Transform.h"
#include "platform/storage/RegularFile.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <atomic>
#include <utility>
#include <vector>

namespace vekImage {

namespace {

// Pictures above this many pixels are refused: no caller handles them and a damaged header
// must not turn into a huge allocation.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

struct TjHandle {
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle handle;
};

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

std::uint16_t rd16(const std::uint8_t* p, bool little) { return little ? std::uint16_t(p[0] | (p[1] << 8)) : be16(p); }

std::uint32_t rd32(const std::uint8_t* p, bool little)
{
    return little ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24)
                  : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

int exifOrientation(const std::uint8_t* tiff, std::size_t size)
{
    if (size < 8)
        return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    if (rd16(tiff + 2, little) != 42)
        return 1;
    const std::uint32_t ifd = rd32(tiff + 4, little);
    if (ifd > size || size - ifd < 2)
        return 1;
    const unsigned count = rd16(tiff + ifd, little);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (entry + 12 > size)
            break;
        if (rd16(tiff + entry, little) == 0x0112 && rd16(tiff + entry + 2, little) == 3) {
            const int value = rd16(tiff + entry + 8, little);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

bool isSixteenBit(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return true;
    default:
        return false;
    }
}

bool knownRasterSuffix(const QString& suffix)
{
    static const QStringList suffixes = {"jpg", "jpeg", "jpe", "jfif", "png", "tif", "tiff", "bmp", "dib", "gif", "webp", "ppm", "pgm", "pbm"};
    return suffixes.contains(suffix.toLower());
}

bool readableRasterFormat(const QByteArray& format)
{
    static const QList<QByteArray> formats = {"jpeg", "jpg", "png", "tif", "tiff", "bmp", "gif", "webp", "ppm", "pgm", "pbm"};
    return formats.contains(format.toLower());
}

// The size of a draft of a picture: the whole picture when it fits the budget.
QSize draftSize(QSize full, std::int64_t draftBytes)
{
    const std::int64_t pixels = std::int64_t(full.width()) * full.height();
    if (draftBytes <= 0 || pixels * 3 <= draftBytes)
        return full;
    const double f = std::sqrt(double(draftBytes) / 3.0 / double(pixels));
    int w = std::max(1, int(std::floor(full.width() * f)));
    int h = std::max(1, int(std::floor(full.height() * f)));
    while (std::int64_t(w) * h * 3 > draftBytes && (w > 1 || h > 1)) {
        if (w >= h && w > 1)
            --w;
        else
            --h;
    }
    return {w, h};
}

bool step(const DecodeOptions& options, int done, int total)
{
    return !options.progress || options.progress(done, total);
}

DecodeResult failure(DecodeStatus status, QString text)
{
    DecodeResult r;
    r.status = status;
    r.error = std::move(text);
    return r;
}

// CMYK and YCCK pictures: libjpeg-turbo will not turn them into RGB, Qt's reader does.
bool isCmykJpeg(const std::uint8_t* data, std::size_t size)
{
    TjHandle tj(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!tj.handle || size > 0xFFFFFFFFu
        || tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colourspace) != 0)
        return false;
    return colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
}

// Qt's BMP reader returns what it has of a file cut short (a 64-byte file comes out as a
// picture of millions of pixels); such a file is damaged. Every header form counts: the old
// 12-byte core header with 16-bit sizes, the OS/2 header of 16 to 64 bytes and the Windows
// ones of 40 bytes and more.
bool bmpIsCutShort(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || data[0] != 'B' || data[1] != 'M')
        return false;
    if (size < 18)
        return true;
    const std::uint32_t offset = rd32(data + 10, true), headerSize = rd32(data + 14, true);
    if (headerSize < 12 || size < 14 + std::size_t(headerSize) || offset > size)
        return true;
    std::int64_t width, height;
    int bits;
    std::uint32_t compression = 0;
    if (headerSize < 16) {
        width = rd16(data + 18, true);
        height = rd16(data + 20, true);
        bits = rd16(data + 24, true);
    } else {
        width = std::int32_t(rd32(data + 18, true));
        height = std::int32_t(rd32(data + 22, true));
        bits = rd16(data + 28, true);
        if (headerSize >= 20)
            compression = rd32(data + 30, true);
    }
    // Run-length and other packed pictures have no fixed size; their readers stop at the end.
    if (compression != 0 && compression != 3 && compression != 6)
        return false;
    if (std::abs(width) > (1 << 24) || std::abs(height) > (1 << 24) || bits <= 0 || bits > 64)
        return true; // no picture is that large: the header is damaged
    const std::int64_t row = ((std::abs(width) * bits + 31) / 32) * 4;
    return std::int64_t(size) < std::int64_t(offset) + row * std::abs(height);
}

// libjpeg-turbo calls a fatal error that follows a warning a warning too, and leaves the rows
// after it unwritten: only the texts of the library's own warnings that still decode every row
// are taken as warnings.
bool isWholePictureWarning(const QString& text)
{
    if (text.contains(QLatin1String("Premature end"), Qt::CaseInsensitive))
        return false;
    static const char* const kWarnings[] = {
        "Corrupt JPEG data",                    // stray bytes, bad codes, a lost restart marker
        "Warning: unknown JFIF revision",
        "Inconsistent progression sequence",
        "Invalid SOS parameters for sequential JPEG",
        "Unknown Adobe color transform code",
    };
    for (const char* warning : kWarnings)
        if (text.startsWith(QLatin1String(warning)))
            return true;
    return false;
}

// Whether a JPEG's only fault may be a missing end marker: a sequential picture of one scan whose
// bytes do not end with the marker, and have no marker after the scan's header. Its scan is then
// whole exactly when a decode with the marker put back meets nothing amiss: a scan cut short runs
// into that marker early, which the decoder reports. A progressive picture is never taken so: one
// cut between its scans decodes every row, but not all of each.
bool mayLackOnlyEndMarker(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || (data[size - 2] == 0xFF && data[size - 1] == 0xD9))
        return false;
    int frame = 0;
    std::size_t at = 2;
    for (;;) {
        if (at + 4 > size || data[at] != 0xFF)
            return false;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            frame = marker;
        at += 2 + length;
        if (marker == 0xDA)
            break;
    }
    if (frame != 0xC0 && frame != 0xC1)
        return false;
    // In a scan's data a 0xFF byte is followed by a stuffed zero or a restart marker; anything
    // else starts another segment, which a picture of one scan ending where the marker was cut
    // off cannot have. A last lone 0xFF is the marker's first byte.
    for (std::size_t i = at; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] != 0x00 && !(data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7))
            return false;
    return true;
}

// The picture's size once its EXIF orientation is applied.
QSize uprightSize(const JpegInfo& info)
{
    const bool quarter = info.orientation >= 5 && info.orientation <= 8;
    return quarter ? QSize(info.height, info.width) : QSize(info.width, info.height);
}

// The smallest of libjpeg-turbo's scales (none above 1) whose decode of a picture of `upright`
// pixels is at least `target` each way; 1/1 when the target is the whole picture or more.
tjscalingfactor smallestScaleGiving(QSize upright, QSize target)
{
    tjscalingfactor chosen{1, 1};
    if (target.width() >= upright.width() && target.height() >= upright.height())
        return chosen;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    double best = 1.0;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        const double value = double(f.num) / f.denom;
        if (TJSCALED(upright.width(), f) >= target.width() && TJSCALED(upright.height(), f) >= target.height()
            && value < best) {
            best = value;
            chosen = f;
        }
    }
    return chosen;
}

DecodeResult decodeJpegData(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, const QString& name)
{
    JpegInfo info;
    if (!readJpegInfo(data, size, &info))
        return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 is damaged.").arg(name));
    if (std::int64_t(info.width) * info.height > kMaxPixels)
        return failure(DecodeStatus::Error, QStringLiteral("The picture %1 is too large.").arg(name));
    // Even a flat picture needs about a byte per hundred pixels: a header that promises far
    // more than the file can hold belongs to a damaged file, not to a huge allocation.
    if (std::int64_t(info.width) * info.height > std::int64_t(size) * 4096)
        return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 is damaged.").arg(name));

    // Pick the smallest DCT scale that still gives at least the draft's pixels, so the
    // final shrink never has to enlarge.
    const QSize upright = uprightSize(info);
    const QSize target = draftSize(upright, options.draftBytes);
    const tjscalingfactor scale = smallestScaleGiving(upright, target);
    const int num = scale.num, denom = scale.denom;
    if (!step(options, 1, 3))
        return failure(DecodeStatus::Cancelled, QStringLiteral("Loading %1 was cancelled.").arg(name));

    const PixelResult<QImage> decoded = decodeJpegScaled(data, size, num, denom);
    if (decoded.status == PixelStatus::OutOfMemory)
        return failure(DecodeStatus::Error, QStringLiteral("Out of memory while loading %1.").arg(name));
    const QString error = decoded.error;
    QImage pixels = decoded.value;
    if (pixels.isNull() && isCmykJpeg(data, size)) {
        // CMYK and other pictures libjpeg-turbo will not turn into RGB: Qt's reader converts them.
        QImageReader reader;
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat("jpeg");
        reader.setAutoTransform(false);
        QImage fallback = reader.read();
        WholeDecodesOnThisThread::note(QSize(info.width, info.height));
        if (fallback.isNull())
            return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 cannot be read: %2").arg(name, error));
        pixels = toBitmapFormat(fallback);
    }
    if (pixels.isNull())
        return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 cannot be read: %2").arg(name, error));
    // Decoding these bytes again gives these pixels only when nothing was done to them after
    // libjpeg-turbo but the file's own turn: full scale, not the fallback reader's.
    const bool plainDecode = !decoded.value.isNull() && num == denom && pixels.size() == QSize(info.width, info.height);
    if (!step(options, 2, 3))
        return failure(DecodeStatus::Cancelled, QStringLiteral("Loading %1 was cancelled.").arg(name));

    pixels = applyExifOrientation(pixels, info.orientation);
    if (pixels.isNull())
        return failure(DecodeStatus::Error, QStringLiteral("Out of memory while loading %1.").arg(name));
    if (pixels.size() != target) {
        const PixelResult<QImage> draft = resampleImage(pixels, target, ResampleFilter::HighQuality);
        if (!draft.ok())
            return failure(DecodeStatus::Error, QStringLiteral("The draft of %1 cannot be made: %2").arg(name, draft.error));
        pixels = draft.value;
    }

    DecodeResult r;
    r.status = DecodeStatus::Ok;
    r.image.pixels = pixels;
    r.image.iccProfile = info.iccProfile;
    r.image.fileSize = upright;
    r.image.dpiX = info.dpiX;
    r.image.dpiY = info.dpiY;
    if (options.keepJpeg && plainDecode)
        r.image.jpeg = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    step(options, 3, 3);
    return r;
}

DecodeResult decodeWithQt(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, const QString& name)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    allowLargePictures();
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        if (knownRasterSuffix(QFileInfo(name).suffix()))
            return failure(DecodeStatus::Error, QStringLiteral("The picture %1 is damaged or of an unknown kind.").arg(name));
        return failure(DecodeStatus::NotImage, QStringLiteral("%1 is no raster picture.").arg(name));
    }
    if (!readableRasterFormat(format))
        return failure(DecodeStatus::NotImage, QStringLiteral("%1 is no raster picture.").arg(name));
    if (format == "bmp" && bmpIsCutShort(data, size))
        return failure(DecodeStatus::Error, QStringLiteral("The picture %1 is cut short.").arg(name));
    const QSize declared = reader.size();
    if (declared.isValid() && std::int64_t(declared.width()) * declared.height() > kMaxPixels)
        return failure(DecodeStatus::Error, QStringLiteral("The picture %1 is too large.").arg(name));
    if (!step(options, 1, 3))
        return failure(DecodeStatus::Cancelled, QStringLiteral("Loading %1 was cancelled.").arg(name));

    QImage read = reader.read();
    WholeDecodesOnThisThread::note(declared.isValid() ? declared : read.size());
    if (read.isNull())
        return failure(DecodeStatus::Error, QStringLiteral("The picture %1 cannot be read: %2").arg(name, reader.errorString()));
    if (!step(options, 2, 3))
        return failure(DecodeStatus::Cancelled, QStringLiteral("Loading %1 was cancelled.").arg(name));

    DecodeResult r;
    r.status = DecodeStatus::Ok;
    r.image.bitsPerChannel = isSixteenBit(read.format()) ? 16 : 8;
    r.image.ownAlpha = read.hasAlphaChannel();
    r.image.iccProfile = read.colorSpace().isValid() ? read.colorSpace().iccProfile() : QByteArray();
    r.image.dpiX = read.dotsPerMeterX() * 0.0254;
    r.image.dpiY = read.dotsPerMeterY() * 0.0254;
    QImage pixels = toBitmapFormat(read);
    r.image.fileSize = pixels.size();
    const QSize target = draftSize(pixels.size(), options.draftBytes);
    // The stored form reads PNG bytes as this reader does, unturned, into the same pixel format:
    // the file's bytes are these pixels as long as nothing turned or scaled them here.
    if (options.keepPng && format == "png" && target == pixels.size()
        && reader.transformation() == QImageIOHandler::TransformationNone)
        r.image.png = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    if (target != pixels.size()) {
        const PixelResult<QImage> draft = resampleImage(pixels, target, ResampleFilter::HighQuality);
        if (!draft.ok())
            return failure(DecodeStatus::Error, QStringLiteral("The draft of %1 cannot be made: %2").arg(name, draft.error));
        pixels = draft.value;
    }
    r.image.pixels = pixels;
    step(options, 3, 3);
    return r;
}

// What a file and bytes in memory both go through, so that the same bytes give the same
// answer whichever way they came.
DecodeResult decodeBytes(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, const QString& name)
{
    if (size == 0)
        return failure(DecodeStatus::Error, QStringLiteral("The picture %1 is empty.").arg(name));
    if (!step(options, 0, 3))
        return failure(DecodeStatus::Cancelled, QStringLiteral("Loading %1 was cancelled.").arg(name));
    if (looksLikeJpeg(data, size))
        return decodeJpegData(data, size, options, name);
    return decodeWithQt(data, size, options, name);
}

void putBe16(QByteArray& bytes, int offset, int value)
{
    bytes[offset] = char((value >> 8) & 0xFF);
    bytes[offset + 1] = char(value & 0xFF);
}

} // namespace

bool looksLikeJpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool readJpegInfo(const std::uint8_t* data, std::size_t size, JpegInfo* info)
{
    if (!looksLikeJpeg(data, size))
        return false;
    std::vector<std::pair<int, QByteArray>> iccChunks;
    int iccCount = 0;
    std::size_t pos = 2;
    bool frame = false;
    while (pos + 4 <= size) {
        // Stray bytes between segments: libjpeg skips them with a warning, so do we.
        if (data[pos] != 0xFF) {
            ++pos;
            continue;
        }
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return false;
        const std::uint8_t marker = data[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || pos + 2 > size)
            break;
        const std::size_t length = be16(data + pos);
        if (length < 2 || pos + length > size)
            return false;
        const std::uint8_t* seg = data + pos + 2;
        const std::size_t segSize = length - 2;
        if (marker == 0xE0 && segSize >= 12 && std::memcmp(seg, "JFIF\0", 5) == 0) {
            const int units = seg[7];
            const double x = be16(seg + 8), y = be16(seg + 10);
            if (units == 1) {
                info->dpiX = x;
                info->dpiY = y;
            } else if (units == 2) {
                info->dpiX = x * 2.54;
                info->dpiY = y * 2.54;
            }
        } else if (marker == 0xE1 && segSize >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
            info->orientation = exifOrientation(seg + 6, segSize - 6);
        } else if (marker == 0xE2 && segSize >= 14 && std::memcmp(seg, "ICC_PROFILE\0", 12) == 0) {
            iccChunks.emplace_back(seg[12], QByteArray(reinterpret_cast<const char*>(seg + 14), qsizetype(segSize - 14)));
            iccCount = seg[13];
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (segSize < 6 || segSize < 6 + 3 * std::size_t(seg[5]))
                return false;
            info->frameMarker = marker;
            info->precision = seg[0];
            info->height = be16(seg + 1);
            info->width = be16(seg + 3);
            info->components = seg[5];
            frame = true;
        } else if (marker == 0xDA) {
            break;
        }
        pos += length;
    }
    if (!frame || info->width <= 0 || info->height <= 0)
        return false;
    // The profile counts only when every chunk is there, once.
    if (!iccChunks.empty() && int(iccChunks.size()) == iccCount) {
        std::sort(iccChunks.begin(), iccChunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        bool complete = true;
        for (int i = 0; i < iccCount; ++i)
            complete = complete && iccChunks[std::size_t(i)].first == i + 1;
        if (complete)
            for (const auto& chunk : iccChunks)
                info->iccProfile += chunk.second;
    }
    return true;
}

bool readJpegFileInfo(const QString& path, JpegInfo* info)
{
    QFile file;
    if (!storage::openRegularFile(file, path, nullptr))
        return false;
    // Segments are copied up to and including the first scan's header; the entropy-coded data
    // after it says nothing of the picture's shape.
    QByteArray header = file.read(2);
    if (header.size() != 2 || uchar(header[0]) != 0xFF || uchar(header[1]) != 0xD8)
        return false;
    char byte = 0;
    for (;;) {
        if (!file.getChar(&byte))
            return false;
        if (uchar(byte) != 0xFF)
            continue; // stray bytes between segments, as the decoder skips them
        while (uchar(byte) == 0xFF)
            if (!file.getChar(&byte))
                return false;
        const uchar marker = uchar(byte);
        header.append(char(0xFF));
        header.append(byte);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9)
            break;
        const QByteArray length = file.read(2);
        if (length.size() != 2)
            return false;
        const int count = (uchar(length[0]) << 8) | uchar(length[1]);
        if (count < 2)
            return false;
        const QByteArray segment = file.read(count - 2);
        if (segment.size() != count - 2)
            return false;
        header += length;
        header += segment;
        if (marker == 0xDA)
            break;
    }
    return readJpegInfo(reinterpret_cast<const std::uint8_t*>(header.constData()), std::size_t(header.size()), info);
}

namespace {

thread_local WholeDecodesOnThisThread* t_wholeDecodes = nullptr;

} // namespace

WholeDecodesOnThisThread::WholeDecodesOnThisThread() : m_outer(t_wholeDecodes)
{
    t_wholeDecodes = this;
}

WholeDecodesOnThisThread::~WholeDecodesOnThisThread()
{
    t_wholeDecodes = m_outer;
}

int WholeDecodesOnThisThread::atLeast(std::int64_t pixels) const
{
    return int(std::count_if(m_sizes.begin(), m_sizes.end(),
                             [&](QSize s) { return std::int64_t(s.width()) * s.height() >= pixels; }));
}

void WholeDecodesOnThisThread::note(QSize size)
{
    if (t_wholeDecodes)
        t_wholeDecodes->m_sizes.push_back(size);
    WholeDecodesAnywhere::note(size);
}

namespace {

std::mutex g_anywhereLock;
std::vector<QSize>* g_anywhere = nullptr;
// Whether one lives: the decodes of a print's threads ask it without the lock.
std::atomic<bool> g_anywhereCounting{false};

} // namespace

WholeDecodesAnywhere::WholeDecodesAnywhere()
{
    const std::lock_guard lock(g_anywhereLock);
    g_anywhere = new std::vector<QSize>;
    g_anywhereCounting.store(true);
}

WholeDecodesAnywhere::~WholeDecodesAnywhere()
{
    const std::lock_guard lock(g_anywhereLock);
    g_anywhereCounting.store(false);
    delete std::exchange(g_anywhere, nullptr);
}

int WholeDecodesAnywhere::atLeast(std::int64_t pixels) const
{
    const std::lock_guard lock(g_anywhereLock);
    if (!g_anywhere)
        return 0;
    return int(std::count_if(g_anywhere->begin(), g_anywhere->end(),
                             [&](QSize s) { return std::int64_t(s.width()) * s.height() >= pixels; }));
}

void WholeDecodesAnywhere::note(QSize size)
{
    if (!g_anywhereCounting.load(std::memory_order_relaxed))
        return;
    const std::lock_guard lock(g_anywhereLock);
    if (g_anywhere)
        g_anywhere->push_back(size);
}

PixelResult<QImage> decodeJpegScaled(const std::uint8_t* data, std::size_t size, int num, int denom)
{
    using Result = PixelResult<QImage>;
    TjHandle tj(tjInitDecompress());
    if (!tj.handle)
        return Result::failure(PixelStatus::OutOfMemory, QStringLiteral("no JPEG decoder"));
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (size > 0xFFFFFFFFu || tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colourspace) != 0)
        return Result::failure(PixelStatus::Invalid, QString::fromLatin1(tjGetErrorStr2(tj.handle)));
    if (std::int64_t(width) * height > kMaxPixels || width <= 0 || height <= 0)
        return Result::failure(PixelStatus::Invalid, QStringLiteral("picture too large"));
    const tjscalingfactor factor{num, denom};
    const int sw = TJSCALED(width, factor);
    const int sh = TJSCALED(height, factor);
    QImage image = allocateFrame(sw, sh);
    if (image.isNull())
        return Result::failure(PixelStatus::OutOfMemory, QStringLiteral("out of memory"));
    // A decode at full scale read every pixel of the picture.
    const auto decoded = [&] {
        if (num == denom)
            WholeDecodesOnThisThread::note(QSize(width, height));
        return Result::success(image);
    };
    if (tjDecompress2(tj.handle, data, static_cast<unsigned long>(size), image.bits(), sw, int(image.bytesPerLine()), sh, TJPF_BGRA, 0) != 0) {
        const QString text = QString::fromLatin1(tjGetErrorStr2(tj.handle));
        const bool warning = tjGetErrorCode(tj.handle) == TJERR_WARNING;
        // Warnings (stray bytes between markers and the like) leave a whole picture; a
        // picture cut short does not.
        if (warning && isWholePictureWarning(text))
            return decoded();
        // One whose scan is whole and only its end marker is missing: the pixels of the same
        // bytes with the marker, which every reader gives.
        if (warning && mayLackOnlyEndMarker(data, size)) {
            std::vector<std::uint8_t> ended(data, data + size);
            if (ended.back() != 0xFF)
                ended.push_back(0xFF);
            ended.push_back(0xD9);
            if (tjDecompress2(tj.handle, ended.data(), static_cast<unsigned long>(ended.size()), image.bits(), sw,
                              int(image.bytesPerLine()), sh, TJPF_BGRA, 0)
                == 0)
                return decoded();
        }
        return Result::failure(PixelStatus::Invalid, text);
    }
    return decoded();
}

QImage applyExifOrientation(const QImage& image, int orientation)
{
    switch (orientation) {
    case 2: return mirrorImage(image, MirrorAxis::LeftRight);
    case 3: return rotateQuarterTurns(image, 2);
    case 4: return mirrorImage(image, MirrorAxis::TopBottom);
    case 5: return transposeImage(image);
    case 6: return rotateQuarterTurns(image, 3);
    case 7: return rotateQuarterTurns(transposeImage(image), 2);
    case 8: return rotateQuarterTurns(image, 1);
    default: return image;
    }
}

QImage toBitmapFormat(const QImage& image)
{
    if (image.isNull())
        return image;
    QImage::Format target;
    if (isSixteenBit(image.format()))
        target = image.hasAlphaChannel() ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
    else
        target = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() == target)
        return image;
    QImage converted = image.convertToFormat(target);
    converted.setColorSpace(QColorSpace());
    return converted;
}

void allowLargePictures()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(1024); });
}

DecodeResult decodeImageData(const QByteArray& data, const DecodeOptions& options, const QString& name)
{
    return decodeBytes(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()), options, name);
}

DecodeResult checkJpegData(const QByteArray& data, const QString& name)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    JpegInfo info;
    if (!looksLikeJpeg(bytes, size) || !readJpegInfo(bytes, size, &info))
        return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 is damaged.").arg(name));
    const std::int64_t pixels = std::int64_t(info.width) * info.height;
    if (pixels > kMaxPixels || pixels > std::int64_t(size) * 4096)
        return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 cannot be checked.").arg(name));
    // The smallest scale still reads every byte of every scan, and stops where the full decode
    // would (a file cut short, a damaged marker), at a sixty-fourth of the pixels.
    const PixelResult<QImage> probe = decodeJpegScaled(bytes, size, 1, 8);
    if (!probe.ok() || probe.value.isNull())
        return failure(DecodeStatus::Error, QStringLiteral("The JPEG file %1 cannot be read: %2").arg(name, probe.error));
    DecodeResult r;
    r.status = DecodeStatus::Ok;
    r.image.pixels = applyExifOrientation(probe.value, info.orientation);
    r.image.jpeg = data;
    r.image.iccProfile = info.iccProfile;
    r.image.fileSize = uprightSize(info);
    r.image.dpiX = info.dpiX;
    r.image.dpiY = info.dpiY;
    return r;
}

QImage decodeJpegReduced(const QByteArray& data, QSize atLeast)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    JpegInfo info;
    if (!readJpegInfo(bytes, size, &info))
        return {};
    const tjscalingfactor scale = smallestScaleGiving(uprightSize(info), atLeast);
    if (scale.num == scale.denom)
        return {};
    const PixelResult<QImage> decoded = decodeJpegScaled(bytes, size, scale.num, scale.denom);
    if (!decoded.ok())
        return {};
    return applyExifOrientation(decoded.value, info.orientation);
}

DecodeResult decodeImageFile(const QString& path, const DecodeOptions& options)
{
    if (!QFileInfo::exists(path))
        return failure(DecodeStatus::Error, QStringLiteral("The picture file %1 does not exist.").arg(path));
    // Read, never mapped: another program may write the file over while it is decoded (a copy
    // onto it, a re-export), and a read past the end of a mapped file that shrank kills the
    // process. The bytes read are the file as it was at one moment.
    QByteArray all;
    QString why;
    if (!storage::readRegularFile(path, kMaxPictureFileBytes, &all, &why))
        return failure(DecodeStatus::Error, QStringLiteral("The picture file %1 cannot be read: %2").arg(path, why));
    if (all.isEmpty())
        return failure(DecodeStatus::Error, QStringLiteral("The picture file %1 is empty.").arg(path));
    return decodeImageData(all, options, path);
}

FileFormat formatForPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return FileFormat::Png;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return FileFormat::Tiff;
    if (suffix == QLatin1String("bmp") || suffix == QLatin1String("dib"))
        return FileFormat::Bmp;
    if (suffix == QLatin1String("tga"))
        return FileFormat::Targa;
    return FileFormat::Jpeg;
}

bool fileFormatFromTypeNumber(int type, FileFormat* format)
{
    switch (type) {
    case TypeJpeg:
        *format = FileFormat::Jpeg;
        return true;
    case TypeTiff:
        *format = FileFormat::Tiff;
        return true;
    case TypeTarga:
        *format = FileFormat::Targa;
        return true;
    case TypePng:
        *format = FileFormat::Png;
        return true;
    case TypeBmp:
        *format = FileFormat::Bmp;
        return true;
    default:
        return false;
    }
}

QString extensionForTypeNumber(int type)
{
    switch (type) {
    case TypeJpeg:
        return QStringLiteral("jpg");
    case TypeTiff:
        return QStringLiteral("tif");
    case TypeTarga:
        return QStringLiteral("tga");
    case TypePng:
        return QStringLiteral("png");
    case TypeBmp:
        return QStringLiteral("bmp");
    default:
        return {};
    }
}

int jpegQualityFromCode(int code)
{
    static constexpr int kByCode[] = {50, 75, 90, 100};
    if (code < 0)
        return kByCode[2];
    if (code < 4)
        return kByCode[code];
    return std::min(code, 100);
}

PixelResult<QByteArray> encodeJpeg(const QImage& image, int quality, double dpiX, double dpiY, const QByteArray& icc)
{
    using Result = PixelResult<QByteArray>;
    if (image.isNull())
        return Result::failure(PixelStatus::Invalid, QStringLiteral("no picture to save"));
    // A grey picture (a mask made for output) is written with one component.
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const QImage source = grey || image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (source.isNull())
        return Result::failure(PixelStatus::OutOfMemory, QStringLiteral("out of memory"));
    TjHandle tj(tjInitCompress());
    if (!tj.handle)
        return Result::failure(PixelStatus::OutOfMemory, QStringLiteral("no JPEG encoder"));
    quality = std::clamp(quality, 1, 100);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int sampling = grey ? TJSAMP_GRAY : quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    if (tjCompress2(tj.handle, source.constBits(), source.width(), int(source.bytesPerLine()), source.height(),
                    grey ? TJPF_GRAY : TJPF_BGRX, &out, &outSize, sampling, quality, 0) != 0) {
        const QString text = QString::fromLatin1(tjGetErrorStr2(tj.handle));
        tjFree(out);
        return Result::failure(PixelStatus::Invalid, text);
    }
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
    tjFree(out);

    // libjpeg-turbo writes a JFIF header with an aspect ratio only: put the resolution in.
    const bool jfif = bytes.size() > 20 && std::uint8_t(bytes[2]) == 0xFF && std::uint8_t(bytes[3]) == 0xE0 && bytes.mid(6, 5) == QByteArray("JFIF\0", 5);
    if (jfif && dpiX > 0 && dpiY > 0) {
        bytes[13] = 1;
        putBe16(bytes, 14, std::clamp(int(std::lround(dpiX)), 1, 65535));
        putBe16(bytes, 16, std::clamp(int(std::lround(dpiY)), 1, 65535));
    }
    if (!icc.isEmpty()) {
        constexpr int kChunk = 65519;
        const int chunks = int((icc.size() + kChunk - 1) / kChunk);
        if (chunks > 255)
            return Result::failure(PixelStatus::Invalid, QStringLiteral("the colour profile is too large for a JPEG file"));
        QByteArray markers;
        for (int i = 0; i < chunks; ++i) {
            const QByteArray part = icc.mid(qsizetype(i) * kChunk, kChunk);
            markers.append(char(0xFF)).append(char(0xE2));
            const int length = int(2 + 14 + part.size());
            markers.append(char(length >> 8)).append(char(length & 0xFF));
            markers.append("ICC_PROFILE\0", 12);
            markers.append(char(i + 1)).append(char(chunks));
            markers.append(part);
        }
        const int at = jfif ? 4 + ((std::uint8_t(bytes[4]) << 8) | std::uint8_t(bytes[5])) : 2;
        bytes.insert(at, markers);
    }
    return Result::success(bytes);
}

PixelResult<Done> encodeImageFile(const QImage& image, const QString& path, const EncodeOptions& options)
{
    using Result = PixelResult<Done>;
    if (image.isNull())
        return Result::failure(PixelStatus::Invalid, QStringLiteral("There is no picture to save to %1.").arg(path));
    const FileFormat format = options.format == FileFormat::ByExtension ? formatForPath(path) : options.format;
    QByteArray bytes;
    if (format == FileFormat::Jpeg) {
        const PixelResult<QByteArray> encoded = encodeJpeg(image, options.quality, options.dpiX, options.dpiY, options.iccProfile);
        if (!encoded.ok())
            return Result::failure(encoded.status, QStringLiteral("The picture cannot be saved to %1: %2").arg(path, encoded.error));
        bytes = encoded.value;
    } else if (format == FileFormat::Targa) {
        // The format has no resolution field; the pixels are all it keeps.
        bytes = encodeTarga(image);
        if (bytes.isEmpty())
            return Result::failure(
                PixelStatus::Invalid,
                QStringLiteral("The picture cannot be saved to %1: it is too large for a TARGA file.").arg(path));
    } else {
        QImage copy = image;
        if (options.dpiX > 0 && options.dpiY > 0) {
            copy.setDotsPerMeterX(int(std::lround(options.dpiX / 0.0254)));
            copy.setDotsPerMeterY(int(std::lround(options.dpiY / 0.0254)));
        }
        if (!options.iccProfile.isEmpty()) {
            const QColorSpace space = QColorSpace::fromIccProfile(options.iccProfile);
            if (space.isValid())
                copy.setColorSpace(space);
        }
        if (format == FileFormat::Bmp && copy.depth() > 32)
            copy = copy.convertToFormat(copy.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const char* name = format == FileFormat::Png ? "png" : format == FileFormat::Tiff ? "tiff" : "bmp";
        QImageWriter writer(&buffer, name);
        if (format == FileFormat::Tiff)
            writer.setCompression(1);
        if (!writer.write(copy))
            return Result::failure(PixelStatus::Invalid, QStringLiteral("The picture cannot be saved to %1: %2").arg(path, writer.errorString()));
    }
    QSaveFile file(path);
    const auto cannotWrite = [&] {
        return Result::failure(PixelStatus::Invalid, QStringLiteral("The file %1 cannot be written: %2").arg(path, file.errorString()));
    };
    // Unbuffered, so that each write reaches the disk here: a disk that takes part of one answers
    // the rest with the reason (a full disk). A buffered write loses that reason, and a commit
    // after a short write would put the short file in place of the old one and answer true.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotWrite();
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return cannotWrite();
        done += qsizetype(written);
    }
    if (!file.flush() || !file.commit())
        return cannotWrite();
    return Result::success({});
}

} // namespace vekImage
