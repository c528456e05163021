// Reading and writing picture files: JPEG straight through libjpeg-turbo (with scaled DCT
// decoding for drafts), PNG, TIFF and BMP through Qt's image readers and writers. Decoded
// pictures come out upright (EXIF orientation applied) in one of four pixel formats, with
// their ICC profile and resolution.
#pragma once

#include "imaging/pixels/PixelResult.h"
#include "imaging/pixels/PixelTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vekImage {

struct DecodeOptions {
    // > 0: decode a draft whose width × height × 3 stays within this many bytes. JPEG
    // pictures are decoded at a reduced DCT scale, never at full size first.
    std::int64_t draftBytes = 0;
    // Called between stages; false cancels.
    std::function<bool(int done, int total)> progress;
    // Keep a JPEG file's own bytes with pixels that are exactly their decode (full size, turned
    // by the file's own orientation), so that a picture stored again can keep them instead of
    // being encoded anew.
    bool keepJpeg = false;
    // The same for a PNG file whose pixels are its plain decode (full size): its own bytes are
    // the picture compressed, as its maker made it, where encoding it anew at the fast level
    // would store it raw.
    bool keepPng = false;
};

enum class DecodeStatus { Ok, NotImage, Error, Cancelled };

struct DecodedImage {
    QImage pixels;          // RGB32, ARGB32, RGBX64 or RGBA64, upright
    QByteArray iccProfile;  // as embedded in the file, or empty
    QSize fileSize;         // the picture's full size (upright) before any draft scaling
    int bitsPerChannel = 8;
    bool ownAlpha = false;  // the file brings an alpha channel
    double dpiX = 0, dpiY = 0;
    QByteArray jpeg;        // with keepJpeg: the file's bytes, when the pixels are their plain decode, turned
    QByteArray png;         // with keepPng: the file's bytes, when the pixels are their plain decode
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Error;
    DecodedImage image;
    QString error;
};

// Qt's allocation limit for image readers holds for the whole process and every thread at once,
// so it is set once, wide enough for the largest photographs a job holds, and never per picture:
// narrowing it for one small picture would refuse the next large one anywhere in the program.
void allowLargePictures();

// Records the pictures the thread that makes it decodes whole while it lives (every pixel of a
// file or of a stored picture; not one of libjpeg-turbo's reduced scales), with their sizes: a
// thread that must keep answering is held to the decodes it leaves to others by count, which
// neither the build nor the machine's load changes, where a time would. Watches nest; each
// sees the decodes made while it is the innermost.
class WholeDecodesOnThisThread {
public:
    WholeDecodesOnThisThread();
    ~WholeDecodesOnThisThread();
    WholeDecodesOnThisThread(const WholeDecodesOnThisThread&) = delete;
    WholeDecodesOnThisThread& operator=(const WholeDecodesOnThisThread&) = delete;

    const std::vector<QSize>& sizes() const { return m_sizes; }
    // How many of them had at least this many pixels.
    int atLeast(std::int64_t pixels) const;
    // Told by the decoders as they finish one.
    static void note(QSize size);

private:
    std::vector<QSize> m_sizes;
    WholeDecodesOnThisThread* m_outer;
};

// The same for the decodes of every thread while it lives (one at a time): a run hands its loads to
// threads of its own, and what it decodes is counted wherever it was decoded.
class WholeDecodesAnywhere {
public:
    WholeDecodesAnywhere();
    ~WholeDecodesAnywhere();
    WholeDecodesAnywhere(const WholeDecodesAnywhere&) = delete;
    WholeDecodesAnywhere& operator=(const WholeDecodesAnywhere&) = delete;

    int atLeast(std::int64_t pixels) const;

private:
    friend class WholeDecodesOnThisThread;
    static void note(QSize size);
};

// The largest picture file read: a 16-bit TIFF of the largest picture decoded, uncompressed.
constexpr qint64 kMaxPictureFileBytes = (qint64(1) << 31) + (qint64(1) << 20);

DecodeResult decodeImageFile(const QString& path, const DecodeOptions& options = {});
DecodeResult decodeImageData(const QByteArray& data, const DecodeOptions& options = {}, const QString& name = {});

bool looksLikeJpeg(const std::uint8_t* data, std::size_t size);

// What a full decode of a JPEG file's bytes would give, without its full pixels: the upright
// size, profile and resolution, once a reduced decode has read the whole file; the pixels are
// that decode's, upright, at an eighth of each side, and `jpeg` holds the bytes (the full decode
// keeps them). Ok only where the full decode takes the same path and succeeds (8-bit
// pictures libjpeg-turbo turns into RGB); any other answer says nothing of the file: decode it
// to learn what it holds.
DecodeResult checkJpegData(const QByteArray& data, const QString& name = {});

// The bytes of a JPEG that `checkJpegData` passed, decoded upright at the smallest of
// libjpeg-turbo's scales that still gives at least `atLeast` pixels each way; null when only
// the full scale does, or when the decode fails (the full decode then says why).
QImage decodeJpegReduced(const QByteArray& data, QSize atLeast);


// What a JPEG file says of itself outside its pixels.
struct JpegInfo {
    int width = 0, height = 0;
    int orientation = 1;  // EXIF orientation 1..8
    QByteArray iccProfile;
    double dpiX = 0, dpiY = 0;
    // The start-of-frame marker (0xC0 baseline, 0xC1 extended, 0xC2 progressive, 0xC3
    // lossless, 0xC9.. arithmetic), the sample precision in bits and the component count.
    int frameMarker = 0;
    int precision = 0;
    int components = 0;

    bool isBaseline() const { return frameMarker == 0xC0; }
    bool isProgressive() const { return frameMarker == 0xC2; }
};
bool readJpegInfo(const std::uint8_t* data, std::size_t size, JpegInfo* info);
// The same from a file, reading only the segments before the first scan, so that a large photo
// is never loaded whole to learn its header. False when the file is not a readable JPEG.
bool readJpegFileInfo(const QString& path, JpegInfo* info);

// Decodes a JPEG at scale num/denom (one of libjpeg-turbo's factors: 1/8, 1/4, 3/8, 1/2, ...,
// 1), without the orientation applied, in RGB32. A file libjpeg-turbo cannot decode is invalid,
// with its reason.
PixelResult<QImage> decodeJpegScaled(const std::uint8_t* data, std::size_t size, int num, int denom);

// Turns a picture as stored upright by EXIF orientation 1..8.
QImage applyExifOrientation(const QImage& image, int orientation);

// Normalises any QImage into one of the four pixel formats of a bitmap.
QImage toBitmapFormat(const QImage& image);

struct EncodeOptions {
    FileFormat format = FileFormat::ByExtension;
    int quality = 90;
    double dpiX = 0, dpiY = 0;
    QByteArray iccProfile;
};

FileFormat formatForPath(const QString& path);

// The engine's file type numbers, by which settings and output plug-ins name a format: 10 JPEG,
// 3 TIFF, 4 TARGA, 75 PNG, 6 BMP. Any other number names no format we write.
enum FileTypeNumber : int { TypeJpeg = 10, TypeTiff = 3, TypeTarga = 4, TypePng = 75, TypeBmp = 6 };
bool fileFormatFromTypeNumber(int type, FileFormat* format);
// The usual extension of a type number ("jpg", "tif", "tga", "png", "bmp"), else empty.
QString extensionForTypeNumber(int type);
// JPEG quality of a quality code: 0 low (50), 1 medium (75), 2 high (90), 3 best (100); a
// larger value is a quality in per cent (at most 100), a negative one the high default.
int jpegQualityFromCode(int code);
// JPEG in memory: quality 1..100, JFIF resolution and the ICC profile written. Opaque pictures
// only (alpha is dropped).
PixelResult<QByteArray> encodeJpeg(const QImage& image, int quality, double dpiX, double dpiY, const QByteArray& icc);
// Invalid when there is no picture, it cannot be encoded or the file cannot be written; the
// text names the file.
PixelResult<Done> encodeImageFile(const QImage& image, const QString& path, const EncodeOptions& options);

} // namespace vekImage
