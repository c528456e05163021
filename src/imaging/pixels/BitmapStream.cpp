/*
 * Turns a picture and its settings into one little-endian record and back, in memory or through a
 * stream. Writing first picks the payload, either JPEG or PNG bytes the record already carries or
 * a fresh encoding, and puts the header in front last, once the body's length is known. Reading
 * checks the header, the length and the fields before it decodes the payload, at a reduced scale
 * where a byte budget and a JPEG payload allow it. A mask travels as a complete second record at
 * the end of the body. Writer and reader share one field order, so they must change together.
 */
#include "imaging/pixels/BitmapStream.h"

#include "imaging/pixels/BitmapCodec.h"
#include "imaging/model/EngineError.h"
#include "platform/storage/Stream.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vekImage {

namespace {

constexpr char kMagic[4] = {'V', 'K', 'B', 'M'};
// The reader compares the high byte alone: 0x0105 would be accepted, 0x0200 refused.
constexpr std::uint16_t kVersion = 0x0100;
// Magic 4 bytes, version 2, flags 2, body length 4.
constexpr std::uint32_t kHeaderSize = 12;
// Below 2^31, so a body length also fits a signed 32-bit number.
constexpr std::uint32_t kMaxBody = 0x7FFFFFF0u;
// 2^28 pixels, for example 16384 × 16384; in the 64-bit formats that is 2 GiB of pixels.
constexpr std::int64_t kMaxStreamPixels = std::int64_t(1) << 28;
// 16 MiB. The writer leaves out a longer profile, and the reader refuses a record that claims one.
constexpr std::uint32_t kMaxIcc = 16u << 20;

// These numbers are stored in the record, so existing ones must keep their meaning. None marks a
// record without a picture.
enum PixelCode : std::uint8_t { None = 0, Rgb32 = 1, Argb32 = 2, Rgbx64 = 3, Rgba64 = 4 };

// None here also means a format the record cannot hold; encodeAt then converts the picture and
// asks again.
PixelCode codeOf(QImage::Format f)
{
    switch (f) {
    case QImage::Format_RGB32: return Rgb32;
    case QImage::Format_ARGB32: return Argb32;
    case QImage::Format_RGBX64: return Rgbx64;
    case QImage::Format_RGBA64: return Rgba64;
    default: return None;
    }
}

// The inverse of codeOf for a byte read from a record. Unknown codes give Format_Invalid, which
// decodeAt refuses.
QImage::Format formatOf(std::uint8_t code)
{
    switch (code) {
    case Rgb32: return QImage::Format_RGB32;
    case Argb32: return QImage::Format_ARGB32;
    case Rgbx64: return QImage::Format_RGBX64;
    case Rgba64: return QImage::Format_RGBA64;
    default: return QImage::Format_Invalid;
    }
}

// The type T fixes how many bytes are written, so callers name it explicitly where the value's own
// type could differ from the stored width.
template <typename T>
void put(QByteArray& out, T value)
{
    T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void putDouble(QByteArray& out, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put(out, bits);
}

// A cursor over the bytes from pos to end. A failed read clears ok for good, and later reads
// return zero or empty without moving, so a run of fields can be read first and checked once. It
// holds a reference: the byte array must outlive it.
struct Reader {
    const QByteArray& data;
    qsizetype pos = 0;
    qsizetype end = 0;
    bool ok = true;

    template <typename T>
    T get()
    {
        T v{};
        if (!ok || end - pos < qsizetype(sizeof(T))) {
            ok = false;
            return v;
        }
        // Copied rather than cast, since a field may lie at an unaligned address.
        std::memcpy(&v, data.constData() + pos, sizeof(T));
        pos += qsizetype(sizeof(T));
        return qFromLittleEndian(v);
    }
    double getDouble()
    {
        const std::uint64_t bits = get<std::uint64_t>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    QByteArray bytes(std::uint32_t n)
    {
        if (!ok || end - pos < qsizetype(n)) {
            ok = false;
            return {};
        }
        QByteArray b = data.mid(pos, qsizetype(n));
        pos += qsizetype(n);
        return b;
    }
};

// How the payload holds the pixels.
enum Compression : std::uint8_t {
    Png = 0,
    Jpeg = 1,
    // A JPEG whose EXIF orientation turns (or mirrors) its decode into the pixels, as a camera
    // stores a photo taken on its side: kept as it is, not decoded, turned and encoded again.
    TurnedJpeg = 2,
};

// Whether a JPEG's own orientation says to turn its decode.
bool jpegTurns(const QByteArray& jpeg)
{
    JpegInfo info;
    return readJpegInfo(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(jpeg.size()), &info)
        && info.orientation >= 2 && info.orientation <= 8;
}

// Whether PNG bytes hold their pixels compressed: the first block of the first IDAT's zlib data
// is no stored block. The fast lossless form stores pixels at level 0 (raw in stored blocks):
// such bytes are not worth keeping as a picture's own, since a later save may ask for a form
// that compresses.
bool pngIsDeflated(const QByteArray& png)
{
    // The search also covers a missing chunk (-1). A real IDAT cannot start before byte 8, where
    // the PNG signature ends.
    const qsizetype idat = png.indexOf("IDAT");
    if (idat < 8 || png.size() < idat + 7)
        return false;
    // After the four letters come two bytes of zlib header, so offset 6 is the first deflate byte.
    // Its bit 0 marks the last block and bits 1 and 2 give the block type, 0 being stored.
    const auto block = std::uint8_t(png[idat + 6]);
    return ((block >> 1) & 3) != 0;
}

// zlib's level for the PNG writer's quality: it takes (100 - quality) * 9 / 91.
int pngQualityForLevel(int level) { return 100 - (level * 91 + 8) / 9; }

// Format 2 makes a JPEG, but only of RGB32 pixels; the other pixel formats fall through to PNG,
// which keeps alpha and 16-bit channels. The choice is reported through compression, and an empty
// result means failure.
QByteArray encodePixels(const QImage& pixels, int format, int quality, std::uint8_t* compression, QString* error)
{
    if (format == 2 && (pixels.format() == QImage::Format_RGB32)) {
        *compression = 1;
        PixelResult<QByteArray> encoded = encodeJpeg(pixels, quality > 0 ? quality : 92, 0, 0, {});
        *error = encoded.error;
        return encoded.value;
    }
    *compression = 0;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A level asked for (1 to 9) in place of the format's own: 0 for speed, 8 for size.
    const int level = quality >= 1 && quality <= 9 ? quality : format == 1 ? 8 : 0;
    writer.setQuality(pngQualityForLevel(level));
    // The colour space is taken off a copy so that the PNG carries no profile of its own; the
    // record has a separate field for it.
    QImage plain = pixels;
    plain.setColorSpace(QColorSpace());
    if (!writer.write(plain)) {
        *error = writer.errorString();
        return {};
    }
    return bytes;
}

// The denominator of the halving scale (1, 2, 4 or 8) at which a width × height picture still
// holds a copy of about `bytes` (3 a pixel) each way; 1 without a budget or when the copy is the
// whole picture. Only the halving scales: libjpeg-turbo decodes those quicker than the whole
// picture, while 7/8 down to 5/8 take longer than it.
int reductionFor(int width, int height, std::int64_t bytes)
{
    if (bytes <= 0)
        return 1;
    // The scale per side, hence the square root. For 4000 × 3000 and 3,000,000 bytes, f is about
    // 0.289 and the copy 1154 × 866: an eighth (500 wide) and a quarter (1000 wide) are too small,
    // so the result is 2.
    const double f = std::sqrt(double(bytes) / 3.0 / (double(width) * double(height)));
    if (f >= 1.0)
        return 1;
    // The copy's size as the reduction after the decode computes it.
    const int needWidth = std::max(1, int(width * f));
    const int needHeight = std::max(1, int(height * f));
    for (const int denom : {8, 4, 2})
        if ((width + denom - 1) / denom >= needWidth && (height + denom - 1) / denom >= needHeight)
            return denom;
    return 1;
}

// Width and height are the full upright size from the record, whatever denom is. A null image
// means failure, with the reason in error.
QImage decodePixels(const QByteArray& payload, std::uint8_t compression, QImage::Format format, int width, int height,
                    int denom, QString* error)
{
    QImage image;
    // PNG has no reduced decode here, so the size check at the end must expect the full size.
    if (compression != Jpeg && compression != TurnedJpeg)
        denom = 1;
    if (compression == Jpeg || compression == TurnedJpeg) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.constData());
        PixelResult<QImage> decoded = decodeJpegScaled(bytes, std::size_t(payload.size()), 1, denom);
        *error = decoded.error;
        image = decoded.value;
        JpegInfo info;
        if (compression == TurnedJpeg && !image.isNull()) {
            if (!readJpegInfo(bytes, std::size_t(payload.size()), &info)) {
                *error = QStringLiteral("the stored JPEG's header cannot be read");
                return {};
            }
            // Turned before the size check, because the record holds the upright size while the
            // JPEG's own width and height may be swapped.
            image = applyExifOrientation(image, info.orientation);
        }
    } else if (compression == Png) {
        QByteArray copy = payload;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // The record's size and pixels are those of the plain decode, so orientation metadata in
        // the PNG must not turn them.
        reader.setAutoTransform(false);
        // The stored size was checked against the record; the reader must agree with it below.
        allowLargePictures();
        const QSize size = reader.size();
        if (size != QSize(width, height)) {
            *error = QStringLiteral("the stored pixels do not match their size");
            return {};
        }
        image = reader.read();
        WholeDecodesOnThisThread::note(size);
        if (image.isNull())
            *error = reader.errorString();
    } else {
        *error = QStringLiteral("unknown pixel compression");
        return {};
    }
    if (image.isNull())
        return {};
    // A scaled decode rounds each side up, turned or not.
    if (image.size() != QSize((width + denom - 1) / denom, (height + denom - 1) / denom)) {
        *error = QStringLiteral("the stored pixels do not match their size");
        return {};
    }
    image.setColorSpace(QColorSpace());
    // The payload's decode may come in another format, such as a PNG without 32-bit pixels; the
    // code in the record decides what the caller gets.
    return image.format() == format ? image : image.convertToFormat(format);
}

// Depth is 0 for the picture and 1 for its mask. The caller's record and used are set only on
// success, so a failure leaves them as they were.
bool decodeAt(const QByteArray& data, qsizetype start, BitmapRecord* record, qsizetype* used, QString* error, int depth,
              std::int64_t reduceForBytes)
{
    Reader r{data, start, data.size()};
    const QByteArray magic = r.bytes(4);
    if (!r.ok || std::memcmp(magic.constData(), kMagic, 4) != 0) {
        *error = QStringLiteral("no stored bitmap here");
        return false;
    }
    const std::uint16_t version = r.get<std::uint16_t>();
    const std::uint16_t flags = r.get<std::uint16_t>();
    const std::uint32_t body = r.get<std::uint32_t>();
    if (!r.ok || (version >> 8) != (kVersion >> 8)) {
        *error = QStringLiteral("stored bitmap of an unknown version");
        return false;
    }
    // Compared with what is left rather than added to the position, so a huge length cannot
    // overflow.
    if (body > kMaxBody || qsizetype(body) > data.size() - r.pos) {
        *error = QStringLiteral("the stored bitmap is cut short");
        return false;
    }
    // From here reads stop at the record's own end, so a damaged inner length cannot run into
    // whatever follows it.
    r.end = r.pos + qsizetype(body);

    BitmapRecord out;
    const std::int32_t width = r.get<std::int32_t>();
    const std::int32_t height = r.get<std::int32_t>();
    const std::uint8_t code = r.get<std::uint8_t>();
    const std::uint8_t compression = r.get<std::uint8_t>();
    const std::uint8_t bits = r.get<std::uint8_t>();
    const std::uint8_t ownAlpha = r.get<std::uint8_t>();
    out.dpiX = r.getDouble();
    out.dpiY = r.getDouble();
    out.transparentColour = r.get<std::int32_t>();
    const std::uint32_t iccLength = r.get<std::uint32_t>();
    if (!r.ok || iccLength > kMaxIcc) {
        *error = QStringLiteral("the stored bitmap is damaged");
        return false;
    }
    out.iccProfile = r.bytes(iccLength);
    const std::uint32_t payloadLength = r.get<std::uint32_t>();
    const QByteArray payload = r.bytes(payloadLength);
    if (!r.ok || (bits != 8 && bits != 16) || !std::isfinite(out.dpiX) || !std::isfinite(out.dpiY)) {
        *error = QStringLiteral("the stored bitmap is damaged");
        return false;
    }
    out.bitsPerChannel = bits;
    out.ownAlpha = ownAlpha != 0;
    if (code != None) {
        const QImage::Format format = formatOf(code);
        // Multiplied in 64 bits, since two large 32-bit sides would overflow.
        if (format == QImage::Format_Invalid || width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxStreamPixels) {
            *error = QStringLiteral("the stored bitmap has an impossible size");
            return false;
        }
        QString why;
        // A mask keeps the picture's own size: with it, the picture is decoded whole.
        const int denom = (flags & 1) || depth > 0 ? 1 : reductionFor(width, height, reduceForBytes);
        out.pixels = decodePixels(payload, compression, format, width, height, denom, &why);
        if (out.pixels.isNull()) {
            *error = QStringLiteral("the stored pixels cannot be read: %1").arg(why);
            return false;
        }
        // Reduced pixels are not the bytes' decode: stored again, they are encoded as they are.
        if ((compression == Jpeg || compression == TurnedJpeg) && format == QImage::Format_RGB32 && denom == 1)
            out.jpeg = payload;
        else if (compression == Png && depth == 0 && pngIsDeflated(payload))
            out.png = payload;
    } else if (payloadLength != 0 || width != 0 || height != 0) {
        *error = QStringLiteral("the stored bitmap is damaged");
        return false;
    }
    if (flags & 1) {
        // A mask cannot have a mask, which also bounds the recursion.
        if (depth > 0) {
            *error = QStringLiteral("the stored bitmap is damaged");
            return false;
        }
        BitmapRecord mask;
        qsizetype maskUsed = 0;
        const QByteArray inner = data.mid(r.pos, r.end - r.pos);
        if (!decodeAt(inner, 0, &mask, &maskUsed, error, depth + 1, 0))
            return false;
        r.pos += maskUsed;
        out.mask = mask.pixels;
    }
    // Leftover bytes are refused even under a higher minor version, so a field added at the end
    // would make the record unreadable here.
    if (r.pos != r.end) {
        *error = QStringLiteral("the stored bitmap's length does not match its contents");
        return false;
    }
    *record = std::move(out);
    *used = r.end - start;
    return true;
}

// Returns empty bytes only on failure: even a record without a picture takes 52 bytes, 12 of
// header and 40 of body. Callers rely on this to tell the two apart.
QByteArray encodeAt(const BitmapRecord& record, int format, int quality, QString* error, bool allowMask)
{
    QByteArray body;
    const PixelCode code = record.pixels.isNull() ? None : codeOf(record.pixels.format());
    QImage pixels = record.pixels;
    PixelCode effective = code;
    if (!pixels.isNull() && code == None) {
        pixels = toBitmapFormat(pixels);
        effective = codeOf(pixels.format());
    }
    // JPEG bytes whose pixels were never decoded: the record the decoded pixels would give.
    const bool undecodedJpeg = pixels.isNull() && !record.jpeg.isEmpty() && !record.jpegSize.isEmpty();
    if (undecodedJpeg)
        effective = codeOf(QImage::Format_RGB32);
    // jpegSize must be the full upright size, because decodePixels compares it with the decode
    // after turning.
    const QSize size = undecodedJpeg ? record.jpegSize : pixels.size();
    put<std::int32_t>(body, size.width());
    put<std::int32_t>(body, size.height());
    QByteArray payload;
    std::uint8_t compression = 0;
    // Kept JPEG bytes win over the requested format and quality. Pixels in another format than
    // RGB32 cannot use them.
    if (undecodedJpeg || (!pixels.isNull() && !record.jpeg.isEmpty() && pixels.format() == QImage::Format_RGB32)) {
        payload = record.jpeg;
        compression = jpegTurns(record.jpeg) ? TurnedJpeg : Jpeg;
    } else if (!pixels.isNull() && !record.png.isEmpty() && pixels.format() == record.pixels.format()
               && (format != 2 || pixels.format() != QImage::Format_RGB32)) {
        payload = record.png;
        compression = Png;
    } else if (!pixels.isNull()) {
        payload = encodePixels(pixels, format, quality, &compression, error);
        if (payload.isEmpty())
            return {};
    }
    put<std::uint8_t>(body, effective);
    put<std::uint8_t>(body, compression);
    put<std::uint8_t>(body, std::uint8_t(record.bitsPerChannel == 16 ? 16 : 8));
    put<std::uint8_t>(body, record.ownAlpha ? 1 : 0);
    // The reader refuses infinities and NaN, so they are stored as 0, which keeps the record
    // readable.
    putDouble(body, std::isfinite(record.dpiX) ? record.dpiX : 0);
    putDouble(body, std::isfinite(record.dpiY) ? record.dpiY : 0);
    put<std::int32_t>(body, record.transparentColour);
    const QByteArray icc = record.iccProfile.size() <= qsizetype(kMaxIcc) ? record.iccProfile : QByteArray();
    put<std::uint32_t>(body, std::uint32_t(icc.size()));
    body.append(icc);
    put<std::uint32_t>(body, std::uint32_t(payload.size()));
    body.append(payload);
    const bool withMask = allowMask && !record.mask.isNull();
    if (withMask) {
        BitmapRecord mask;
        mask.pixels = toBitmapFormat(record.mask);
        mask.bitsPerChannel = mask.pixels.depth() == 64 ? 16 : 8;
        // Format 2 becomes 0 for the mask, since JPEG would alter its values.
        const QByteArray inner = encodeAt(mask, format == 2 ? 0 : format, quality, error, false);
        if (inner.isEmpty())
            return {};
        body.append(inner);
    }
    if (std::uint64_t(body.size()) > kMaxBody) {
        *error = QStringLiteral("the bitmap is too large to store");
        return {};
    }
    QByteArray out(kMagic, 4);
    put<std::uint16_t>(out, kVersion);
    put<std::uint16_t>(out, withMask ? 1 : 0);
    put<std::uint32_t>(out, std::uint32_t(body.size()));
    out.append(body);
    return out;
}

} // namespace

QByteArray encodeBitmapRecord(const BitmapRecord& record, int format, int quality, QString* error)
{
    return encodeAt(record, format, quality, error, true);
}

// The record must begin at the first byte; bytes after it are allowed, and used says where they
// start.
bool decodeBitmapRecord(const QByteArray& data, BitmapRecord* record, qsizetype* used, QString* error,
                        std::int64_t reduceForBytes)
{
    return decodeAt(data, 0, record, used, error, 0, reduceForBytes);
}

// Encodes everything before the first write, so an encoding failure leaves the stream untouched. A
// failure while writing leaves the earlier chunks in it.
HRESULT writeBitmapRecord(storage::Stream& stream, const BitmapRecord& record, int format, int quality, QString* error)
{
    const QByteArray bytes = encodeBitmapRecord(record, format, quality, error);
    if (bytes.isEmpty())
        return E_FAIL;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        // At most 16 MiB a call: 40 MiB goes out as 16, 16 and 8.
        const auto chunk = std::uint32_t(std::min<qsizetype>(bytes.size() - pos, 1 << 24));
        std::uint32_t done = 0;
        const HRESULT hr = stream.write(bytes.constData() + pos, chunk, &done);
        if (FAILED(hr)) {
            *error = QStringLiteral("the stream cannot be written");
            return hr;
        }
        // A short write without an error code is reported as a full medium.
        if (done != chunk) {
            *error = QStringLiteral("the stream cannot be written");
            return STG_E_MEDIUMFULL;
        }
        pos += chunk;
    }
    return S_OK;
}

// Takes exactly the header and the body from the stream, so on success it stands right behind the
// record. A failure does not move it back.
HRESULT readBitmapRecord(storage::Stream& stream, BitmapRecord* record, QString* error, std::int64_t reduceForBytes)
{
    QByteArray data(kHeaderSize, Qt::Uninitialized);
    std::uint32_t done = 0;
    HRESULT hr = stream.read(data.data(), kHeaderSize, &done);
    if (FAILED(hr)) {
        *error = QStringLiteral("the stream cannot be read");
        return hr;
    }
    if (done != kHeaderSize || !data.startsWith(QByteArrayView(kMagic, 4))) {
        *error = done != kHeaderSize ? QStringLiteral("the stored bitmap is cut short") : QStringLiteral("no stored bitmap here");
        return VEK_E_BADSTREAM;
    }
    // The body length sits at offset 8, after magic, version and flags. The version is left to
    // decodeAt, which sees the header again in data.
    const std::uint32_t body = qFromLittleEndian<std::uint32_t>(data.constData() + 8);
    if (body > kMaxBody) {
        *error = QStringLiteral("the stored bitmap is damaged");
        return VEK_E_BADSTREAM;
    }
    // Grown as the bytes arrive: a damaged length cannot make us allocate what is not there.
    std::uint32_t remaining = body;
    while (remaining > 0) {
        // At most 4 MiB at a time: a body of 10 MiB is read as 4, 4 and 2.
        const std::uint32_t chunk = std::min<std::uint32_t>(remaining, 1u << 22);
        const qsizetype at = data.size();
        data.resize(at + qsizetype(chunk));
        hr = stream.read(data.data() + at, chunk, &done);
        if (FAILED(hr)) {
            *error = QStringLiteral("the stream cannot be read");
            return hr;
        }
        if (done != chunk) {
            *error = QStringLiteral("the stored bitmap is cut short");
            return VEK_E_BADSTREAM;
        }
        remaining -= chunk;
    }
    qsizetype used = 0;
    if (!decodeBitmapRecord(data, record, &used, error, reduceForBytes))
        return VEK_E_BADSTREAM;
    return S_OK;
}

} // namespace vekImage
