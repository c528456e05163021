#include "imaging/pixels/Bitmap.h"

#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/BitmapStream.h"
#include "imaging/pixels/ChromaKey.h"
#include "imaging/pixels/Corrections.h"
#include "imaging/pixels/DecodeAhead.h"
#include "imaging/pixels/JpegCheckAhead.h"
#include "imaging/model/EngineError.h"
#include "imaging/pixels/Resample.h"
#include "imaging/pixels/Transform.h"
#include "imaging/pixels/Transparency.h"
#include "platform/storage/RegularFile.h"

#include <QFileInfo>
#include <QPainter>
#include <QStringList>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vekImage {

struct Bitmap::State {
    QImage pixels;
    QByteArray icc;
    double dpiX = 0, dpiY = 0;
    int bits = 8;
    bool ownAlpha = false;
    std::int32_t transparentColour = -1;
    std::shared_ptr<IBitmap> maskBitmap;
    QImage mask;
    // The JPEG bytes the pixels were decoded from, good while the pixels are the ones decoded
    // (their cache key unchanged): any change to them, in place or by replacement, drops them.
    QByteArray jpeg;
    qint64 jpegPixels = 0;
    // The same for the PNG bytes the pixels were read from.
    QByteArray png;
    qint64 pngPixels = 0;

    // A JPEG file's bytes, checked when they were read, that are decoded the first time the
    // pixels are needed; the picture's upright size and the name its errors give meanwhile.
    QByteArray pending;
    QSize pendingSize;
    QString pendingName;
    std::atomic<bool> isPending{false};
    std::mutex settling;
    // While pending: the largest reduced decode asked for so far (at first the check's own, an
    // eighth of each side).
    QImage reduced;
    // Negative, unlike any QImage's cache key; a new one for each load.
    qint64 pendingKey = 0;
    bool decodeWhenNeeded = false;

    // Keying from a settings text and then from samples works on the same unkeyed pixels.
    QImage unkeyed;
    ChromaKeyParams keyParams;

    std::int64_t draftLimit = 0;
    int saveFormat = 0;
    int saveOptions = 0;
    std::shared_ptr<IBitmapEvents> events;
    std::atomic<bool> cancelled{false};
    QString error;

    mutable QImage composed;
    mutable bool composedValid = false;
    std::vector<IBitmapChangeSink*> sinks;

    void copyContents(const State& o)
    {
        pixels = o.pixels;
        icc = o.icc;
        dpiX = o.dpiX;
        dpiY = o.dpiY;
        bits = o.bits;
        ownAlpha = o.ownAlpha;
        transparentColour = o.transparentColour;
        maskBitmap = o.maskBitmap;
        mask = o.mask;
        jpeg = o.jpeg;
        jpegPixels = o.jpegPixels;
        png = o.png;
        pngPixels = o.pngPixels;
        pending = o.pending;
        pendingSize = o.pendingSize;
        pendingName = o.pendingName;
        reduced = o.reduced;
        pendingKey = o.pendingKey;
        isPending = o.isPending.load();
        unkeyed = QImage();
        composedValid = false;
    }
};

namespace {

int bitsOf(const QImage& image) { return image.depth() == 64 ? 16 : 8; }

// The one place where the pixel families' results become HRESULTs. `invalid` is what an
// invalid request means for the calling operation (a save that cannot be written is a write
// fault, not a bad argument).
HRESULT hresultOf(PixelStatus status, HRESULT invalid = E_INVALIDARG)
{
    switch (status) {
    case PixelStatus::Ok: return S_OK;
    case PixelStatus::Cancelled: return E_ABORT;
    case PixelStatus::OutOfMemory: return E_OUTOFMEMORY;
    case PixelStatus::Invalid: return invalid;
    }
    return E_FAIL;
}

// A load's answer: S_FALSE for a file of another kind, STG_E_FILENOTFOUND for one not there.
HRESULT hresultOf(DecodeStatus status, const QString& path)
{
    switch (status) {
    case DecodeStatus::Ok: return S_OK;
    case DecodeStatus::NotImage: return S_FALSE;
    case DecodeStatus::Cancelled: return E_ABORT;
    case DecodeStatus::Error: return QFileInfo::exists(path) ? E_FAIL : STG_E_FILENOTFOUND;
    }
    return E_FAIL;
}

// lcms2 RAII.
struct Profile {
    cmsHPROFILE h = nullptr;
    explicit Profile(cmsHPROFILE p) : h(p) {}
    ~Profile()
    {
        if (h)
            cmsCloseProfile(h);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

// The picture converted from its embedded profile to sRGB; unchanged when there is no
// usable RGB profile.
QImage toSRGB(const QImage& image, const QByteArray& icc)
{
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (icc.isEmpty() || argb.isNull())
        return argb;
    Profile source(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!source.h || cmsGetColorSpace(source.h) != cmsSigRgbData)
        return argb;
    Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM t = cmsCreateTransform(source.h, TYPE_BGRA_8, srgb.h, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (!t)
        return argb;
    for (int y = 0; y < argb.height(); ++y)
        cmsDoTransform(t, argb.constScanLine(y), argb.scanLine(y), cmsUInt32Number(argb.width()));
    cmsDeleteTransform(t);
    return argb;
}

} // namespace

Bitmap::Bitmap() : d(std::make_unique<State>()) {}

Bitmap::~Bitmap() = default;

std::shared_ptr<Bitmap> Bitmap::create() { return std::make_shared<Bitmap>(); }

HRESULT Bitmap::fail(HRESULT hr, const QString& text)
{
    d->error = text;
    return hr;
}

bool Bitmap::report(BitmapTask task, int done, int total)
{
    if (d->cancelled.load())
        return false;
    if (d->events && !d->events->progress(task, done, total)) {
        d->cancelled = true;
        return false;
    }
    return true;
}

void Bitmap::changed()
{
    d->composedValid = false;
    d->composed = QImage();
    d->unkeyed = QImage();
    announce();
}

void Bitmap::announce()
{
    const auto sinks = d->sinks;
    for (IBitmapChangeSink* sink : sinks) {
        if (std::find(d->sinks.begin(), d->sinks.end(), sink) != d->sinks.end())
            sink->bitmapChanged(*this);
    }
}

void Bitmap::adviseChanges(IBitmapChangeSink* sink)
{
    if (sink && std::find(d->sinks.begin(), d->sinks.end(), sink) == d->sinks.end())
        d->sinks.push_back(sink);
}

void Bitmap::unadviseChanges(IBitmapChangeSink* sink)
{
    d->sinks.erase(std::remove(d->sinks.begin(), d->sinks.end(), sink), d->sinks.end());
}

QImage* Bitmap::beginPaint()
{
    settle();
    return d->pixels.isNull() ? nullptr : &d->pixels;
}

void Bitmap::endPaint()
{
    changed();
}

void Bitmap::setDraftLimit(std::int64_t bytes) { d->draftLimit = std::max<std::int64_t>(bytes, 0); }

void Bitmap::setSaveFormat(int format, int options)
{
    d->saveFormat = format;
    d->saveOptions = options;
}

void Bitmap::setEvents(std::shared_ptr<IBitmapEvents> events) { d->events = std::move(events); }

void Bitmap::cancel() { d->cancelled = true; }

void Bitmap::setDecodeWhenNeeded(bool on) { d->decodeWhenNeeded = on; }

bool Bitmap::pixelsPending() const { return d->isPending.load(); }

std::size_t Bitmap::pendingBytes() const
{
    if (!d->isPending.load())
        return 0;
    std::lock_guard<std::mutex> lock(d->settling);
    if (!d->isPending.load())
        return 0;
    return std::size_t(d->pending.size()) + std::size_t(std::max<qsizetype>(0, d->reduced.sizeInBytes()));
}

bool Bitmap::loadPending(const QString& path)
{
    QFile file;
    if (!storage::openRegularFile(file, path, nullptr) || file.size() < 3)
        return false;
    QByteArray bytes;
    DecodeResult checked;
    // A print run may have read and checked the file already, while it wrote the page before.
    if (std::optional<JpegReadAhead> ahead = JpegCheckAhead::take(path, file)) {
        if (!ahead->looksLikeJpeg)
            return false;
        bytes = std::move(ahead->bytes);
        if (!report(BitmapTask::Load, 1, 3))
            return false;
        checked = std::move(ahead->checked);
    } else {
        const QByteArray head = file.peek(3);
        if (!looksLikeJpeg(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size())))
            return false;
        // The file as it was at one moment: one written over while it is read is read again.
        if (!storage::readRegularFile(path, kMaxPictureFileBytes, &bytes, nullptr) || !report(BitmapTask::Load, 1, 3))
            return false;
        checked = checkJpegData(bytes, path);
    }
    if (checked.status != DecodeStatus::Ok || !report(BitmapTask::Load, 2, 3))
        return false;
    clearContents();
    d->icc = checked.image.iccProfile;
    d->dpiX = checked.image.dpiX;
    d->dpiY = checked.image.dpiY;
    d->pending = bytes;
    d->pendingSize = checked.image.fileSize;
    d->pendingName = path;
    d->reduced = checked.image.pixels;
    static std::atomic<qint64> loads{0};
    d->pendingKey = -(++loads);
    d->isPending = true;
    d->error.clear();
    report(BitmapTask::Load, 3, 3);
    changed();
    return true;
}

void Bitmap::settle() const
{
    if (!d->isPending.load())
        return;
    std::lock_guard<std::mutex> lock(d->settling);
    if (!d->isPending.load())
        return;
    // The same decode as a load at once; the bytes were checked to decode, so only a lack of
    // memory can fail it, and then the picture is empty with its reason kept.
    DecodeOptions options;
    options.keepJpeg = true;
    const DecodeResult result = decodeImageData(d->pending, options, d->pendingName);
    if (result.status == DecodeStatus::Ok) {
        d->pixels = result.image.pixels;
        d->bits = result.image.bitsPerChannel;
        d->ownAlpha = result.image.ownAlpha;
        // The very bytes that waited, not the decoder's copy of them: a copy taken while they
        // waited holds the same ones, and so keys as this picture does.
        d->jpeg = result.image.jpeg.isEmpty() ? QByteArray() : d->pending;
        d->jpegPixels = d->jpeg.isEmpty() ? 0 : d->pixels.cacheKey();
    } else {
        d->error = result.error;
    }
    // The size stays: a reader on another thread may still be answering from it.
    d->isPending = false;
    d->pending = QByteArray();
    d->reduced = QImage();
}

QImage Bitmap::reducedImage(QSize atLeast) const
{
    if (!d->isPending.load() || atLeast.isEmpty())
        return {};
    std::lock_guard<std::mutex> lock(d->settling);
    if (!d->isPending.load())
        return {};
    if (d->reduced.width() >= atLeast.width() && d->reduced.height() >= atLeast.height())
        return d->reduced;
    QImage reduced = decodeJpegReduced(d->pending, atLeast);
    if (reduced.isNull())
        return {};
    d->reduced = reduced;
    return reduced;
}

HRESULT Bitmap::loadFile(const QString& path)
{
    d->cancelled = false;
    if (d->decodeWhenNeeded && d->draftLimit == 0 && loadPending(path))
        return S_OK;
    DecodeOptions options = DecodeAhead::loadOptions(d->draftLimit);
    options.progress = [this](int done, int total) { return report(BitmapTask::Load, done, total); };
    // A print run may have decoded the file on a thread while its windows kept answering.
    std::optional<DecodeResult> ahead = DecodeAhead::take(path, options);
    if (ahead && !report(BitmapTask::Load, 3, 3)) {
        ahead->status = DecodeStatus::Cancelled;
        ahead->error = QStringLiteral("Loading %1 was cancelled.").arg(path);
    }
    DecodeResult result = ahead ? std::move(*ahead) : decodeImageFile(path, options);
    if (result.status != DecodeStatus::Ok)
        return fail(hresultOf(result.status, path), result.error);
    clearContents();
    d->pixels = result.image.pixels;
    d->icc = result.image.iccProfile;
    d->dpiX = result.image.dpiX;
    d->dpiY = result.image.dpiY;
    d->bits = result.image.bitsPerChannel;
    d->ownAlpha = result.image.ownAlpha;
    keepJpeg(result.image.jpeg);
    keepPng(result.image.png);
    d->error.clear();
    changed();
    return S_OK;
}

HRESULT Bitmap::loadFromStream(storage::Stream& stream)
{
    return loadFromStream(stream, 0);
}

HRESULT Bitmap::loadFromStream(storage::Stream& stream, std::int64_t reduceForBytes)
{
    BitmapRecord record;
    QString why;
    const HRESULT hr = readBitmapRecord(stream, &record, &why, reduceForBytes);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("The stored bitmap cannot be read: %1").arg(why));
    clearContents();
    d->pixels = record.pixels;
    d->icc = record.iccProfile;
    d->dpiX = record.dpiX;
    d->dpiY = record.dpiY;
    d->bits = record.pixels.isNull() ? record.bitsPerChannel : bitsOf(record.pixels);
    d->ownAlpha = record.ownAlpha;
    d->transparentColour = record.transparentColour;
    keepJpeg(record.jpeg);
    keepPng(record.png);
    if (!record.mask.isNull()) {
        auto mask = Bitmap::create();
        mask->setPixels(record.mask);
        d->maskBitmap = mask;
        d->mask = record.mask;
    }
    d->error.clear();
    changed();
    return S_OK;
}

HRESULT Bitmap::saveToStream(storage::Stream& stream)
{
    BitmapRecord record;
    {
        // A picture still waiting for its decoding is stored as its file's bytes, a turned one
        // with the turn its reader applies: the check found them decoding as the pixels would.
        std::lock_guard<std::mutex> lock(d->settling);
        if (d->isPending.load()) {
            record.jpeg = d->pending;
            record.jpegSize = d->pendingSize;
        }
    }
    if (record.jpeg.isEmpty())
        settle();
    record.pixels = d->pixels;
    record.iccProfile = d->icc;
    record.dpiX = d->dpiX;
    record.dpiY = d->dpiY;
    record.bitsPerChannel = d->bits;
    record.ownAlpha = d->ownAlpha;
    record.transparentColour = d->transparentColour;
    record.mask = d->mask;
    if (record.jpeg.isEmpty() && !d->jpeg.isEmpty() && d->pixels.cacheKey() == d->jpegPixels)
        record.jpeg = d->jpeg;
    if (!d->png.isEmpty() && d->pixels.cacheKey() == d->pngPixels)
        record.png = d->png;
    QString why;
    const HRESULT hr = writeBitmapRecord(stream, record, d->saveFormat, d->saveOptions, &why);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("The bitmap cannot be stored: %1").arg(why));
    return S_OK;
}

namespace {

bool isGreyThroughout(const QImage& image)
{
    if (image.format() != QImage::Format_RGB32)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x]))
                return false;
    }
    return true;
}

} // namespace

HRESULT Bitmap::saveFile(const QString& path, const FileSaveOptions& options)
{
    settle();
    if (d->pixels.isNull())
        return fail(E_UNEXPECTED, QStringLiteral("There is no picture to save to %1.").arg(path));
    EncodeOptions encode;
    encode.format = options.format;
    encode.quality = options.quality;
    encode.dpiX = d->dpiX;
    encode.dpiY = d->dpiY;
    encode.iccProfile = d->icc;
    const FileFormat format = options.format == FileFormat::ByExtension ? formatForPath(path) : options.format;
    // Files that cannot hold transparency get the pixels; the others the picture as drawn.
    QImage picture = format == FileFormat::Jpeg || format == FileFormat::Targa ? d->pixels : image();
    // A grey picture (a prepared mask, a black-and-white photo) is one component in a JPEG file:
    // a third of the bytes, and what output takes for a mask.
    if (format == FileFormat::Jpeg && isGreyThroughout(picture))
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    const PixelResult<Done> saved = encodeImageFile(picture, path, encode);
    if (!saved.ok())
        return fail(hresultOf(saved.status, STG_E_WRITEFAULT), saved.error);
    return S_OK;
}

QString Bitmap::errorText() const { return d->error; }

HRESULT Bitmap::copyFrom(const IBitmap& other)
{
    if (&other == this)
        return S_OK;
    if (const auto* same = dynamic_cast<const Bitmap*>(&other)) {
        // A picture still to be decoded is copied as such; the two decode on their own. The
        // listeners hear of it once the source is free again: they may draw or store it.
        {
            std::lock_guard<std::mutex> lock(same->d->settling);
            d->copyContents(*same->d);
        }
        announce();
        return S_OK;
    }
    clearContents();
    d->pixels = other.pixels();
    d->icc = other.iccProfile();
    d->dpiX = other.dotsPerInchX();
    d->dpiY = other.dotsPerInchY();
    d->bits = other.bitsPerChannel();
    const TransparencyInfo info = other.transparency();
    if (info.kind == TransparencyKind::Colour)
        d->transparentColour = info.colour;
    else if (info.kind == TransparencyKind::MaskImage && info.mask && other.hasMask()) {
        if (const QImage mask = info.mask->pixels(); !mask.isNull()) {
            d->maskBitmap = info.mask;
            d->mask = mask;
        }
    }
    changed();
    return S_OK;
}

HRESULT Bitmap::create(int width, int height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > (std::int64_t(1) << 28) || (bitsPerPixel != 24 && bitsPerPixel != 32))
        return fail(E_INVALIDARG, QStringLiteral("A bitmap of %1 × %2 pixels at %3 bits cannot be made.").arg(width).arg(height).arg(bitsPerPixel));
    QImage pixels(width, height, bitsPerPixel == 32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pixels.isNull())
        return fail(E_OUTOFMEMORY, QStringLiteral("Out of memory for a bitmap of %1 × %2 pixels.").arg(width).arg(height));
    pixels.fill(Qt::white);
    clearContents();
    d->pixels = pixels;
    changed();
    return S_OK;
}

void Bitmap::reset()
{
    clearContents();
    changed();
}

void Bitmap::clearContents()
{
    d->pixels = QImage();
    d->icc.clear();
    d->dpiX = d->dpiY = 0;
    d->bits = 8;
    d->ownAlpha = false;
    d->transparentColour = -1;
    d->maskBitmap.reset();
    d->mask = QImage();
    d->jpeg.clear();
    d->jpegPixels = 0;
    d->png.clear();
    d->pngPixels = 0;
    d->pending = QByteArray();
    d->pendingSize = QSize();
    d->pendingName.clear();
    d->reduced = QImage();
    d->isPending = false;
}

void Bitmap::keepJpeg(const QByteArray& jpeg)
{
    d->jpeg = jpeg;
    d->jpegPixels = jpeg.isEmpty() ? 0 : d->pixels.cacheKey();
}

void Bitmap::keepPng(const QByteArray& png)
{
    d->png = png;
    d->pngPixels = png.isEmpty() ? 0 : d->pixels.cacheKey();
}

// A picture still to be decoded answers from its file: upright size, no alpha (JPEG has none).
bool Bitmap::isNull() const { return d->isPending.load() ? d->pendingSize.isEmpty() : d->pixels.isNull(); }
int Bitmap::width() const { return d->isPending.load() ? d->pendingSize.width() : d->pixels.width(); }
int Bitmap::height() const { return d->isPending.load() ? d->pendingSize.height() : d->pixels.height(); }
bool Bitmap::hasMask() const { return d->transparentColour != -1 || !d->mask.isNull(); }
bool Bitmap::hasAlpha() const { return !d->isPending.load() && d->pixels.hasAlphaChannel(); }
int Bitmap::bitsPerChannel() const { return d->bits; }
QByteArray Bitmap::iccProfile() const { return d->icc; }
void Bitmap::setIccProfile(const QByteArray& profile) { d->icc = profile; }
double Bitmap::dotsPerInchX() const { return d->dpiX; }
double Bitmap::dotsPerInchY() const { return d->dpiY; }

void Bitmap::setDotsPerInch(double x, double y)
{
    d->dpiX = std::isfinite(x) && x > 0 ? x : 0;
    d->dpiY = std::isfinite(y) && y > 0 ? y : 0;
}

QImage Bitmap::pixels() const
{
    settle();
    return d->pixels;
}

qint64 Bitmap::pixelsKey() const
{
    if (!d->isPending.load())
        return d->pixels.cacheKey();
    std::lock_guard<std::mutex> lock(d->settling);
    return d->isPending.load() ? d->pendingKey : d->pixels.cacheKey();
}

QString Bitmap::contentKey() const
{
    std::lock_guard<std::mutex> lock(d->settling);
    // Pixels that are the decode of a file's bytes are named by those bytes' data, which a picture
    // waiting for its decoding and its decoded copies share; other pixels by their own data. The
    // data named is held by whoever keeps the key's bitmap, so no other picture can come to have
    // it while the key is compared.
    const auto address = [](const QByteArray& bytes) {
        return QString::number(quintptr(bytes.constData()), 16) + QLatin1Char('+') + QString::number(bytes.size());
    };
    QString pixels;
    if (d->isPending.load())
        pixels = QLatin1String("j") + address(d->pending);
    else if (!d->jpeg.isEmpty() && d->pixels.cacheKey() == d->jpegPixels)
        pixels = QLatin1String("j") + address(d->jpeg);
    else if (!d->png.isEmpty() && d->pixels.cacheKey() == d->pngPixels)
        pixels = QLatin1String("n") + address(d->png);
    else
        pixels = QLatin1String("p") + QString::number(d->pixels.cacheKey(), 16);
    const auto number = [](double value) { return QString::number(value, 'g', 17); };
    return QStringList{pixels,
                       QString::number(d->bits),
                       QString::number(int(d->ownAlpha)),
                       number(d->dpiX),
                       number(d->dpiY),
                       QString::number(d->transparentColour),
                       QString::number(d->mask.cacheKey(), 16),
                       QString::fromLatin1(d->icc.toHex())}
        .join(QLatin1Char(':'));
}

HRESULT Bitmap::setPixels(const QImage& image)
{
    settle();
    const QImage normal = toBitmapFormat(image);
    if (!image.isNull() && normal.isNull())
        return fail(E_OUTOFMEMORY, QStringLiteral("Out of memory for the bitmap's pixels."));
    d->pixels = normal;
    d->bits = bitsOf(normal);
    changed();
    return S_OK;
}

QImage Bitmap::image() const
{
    settle();
    if (d->composedValid)
        return d->composed;
    QImage result = d->pixels;
    if (d->transparentColour != -1)
        result = applyTransparentColour(result, d->transparentColour);
    else if (!d->mask.isNull())
        result = applyMaskImage(result, d->mask);
    d->composed = result;
    d->composedValid = true;
    return result;
}

QRgb Bitmap::pixel(int x, int y) const
{
    settle();
    if (!d->pixels.valid(x, y))
        return 0;
    return d->pixels.pixel(x, y);
}

HRESULT Bitmap::rotate(float turns)
{
    settle();
    if (d->pixels.isNull() && std::isfinite(turns))
        return S_OK;
    if (!report(BitmapTask::Rotate, 0, 1))
        return fail(E_ABORT, QStringLiteral("The rotation was cancelled."));
    const PixelResult<QImage> turned = rotateImage(d->pixels, turns);
    if (!turned.ok())
        return fail(hresultOf(turned.status), turned.error);
    const PixelResult<QImage> mask = rotateImage(d->mask, turns);
    if (!mask.ok())
        return fail(hresultOf(mask.status), mask.error);
    d->pixels = turned.value;
    d->mask = mask.value;
    changed();
    return S_OK;
}

HRESULT Bitmap::mirror(MirrorAxis axis)
{
    settle();
    d->pixels = mirrorImage(d->pixels, axis);
    if (!d->mask.isNull())
        d->mask = mirrorImage(d->mask, axis);
    changed();
    return S_OK;
}

HRESULT Bitmap::mirrorFirst() { return mirror(MirrorAxis::LeftRight); }
HRESULT Bitmap::mirrorSecond() { return mirror(MirrorAxis::TopBottom); }

std::shared_ptr<IBitmap> Bitmap::opacityMask() const
{
    settle();
    if (d->pixels.isNull())
        return nullptr;
    // A mask bitmap set on the picture is the mask as it is; a transparent colour or the
    // picture's own alpha become the grey of the composed alpha.
    if (d->transparentColour == -1 && d->maskBitmap && !d->pixels.hasAlphaChannel()) {
        auto copy = Bitmap::create();
        if (FAILED(copy->copyFrom(*d->maskBitmap)))
            return nullptr;
        return copy;
    }
    const QImage composed = image();
    if (!composed.hasAlphaChannel())
        return nullptr;
    auto mask = Bitmap::create();
    if (FAILED(mask->setPixels(alphaAsGrey(composed))))
        return nullptr;
    return mask;
}

HRESULT Bitmap::prepareMask()
{
    settle();
    if (d->pixels.isNull())
        return S_OK;
    const QImage prepared = preparedMask(image()).convertToFormat(QImage::Format_RGB32);
    if (prepared.isNull())
        return fail(E_OUTOFMEMORY, QStringLiteral("Out of memory for the bitmap's pixels."));
    // The transparency is in the grey levels now; kept, it would be applied a second time.
    d->transparentColour = -1;
    d->maskBitmap.reset();
    d->mask = QImage();
    d->pixels = prepared;
    d->bits = 8;
    changed();
    return S_OK;
}

HRESULT Bitmap::resample(int width, int height, ResampleFilter filter)
{
    settle();
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > (std::int64_t(1) << 28))
        return fail(E_INVALIDARG, QStringLiteral("A bitmap cannot be resampled to %1 × %2 pixels.").arg(width).arg(height));
    if (d->pixels.isNull())
        return fail(E_UNEXPECTED, QStringLiteral("There is no picture to resample."));
    d->cancelled = false;
    const PixelResult<QImage> out = resampleImage(d->pixels, QSize(width, height), filter,
                                                  [this](int done, int total) { return report(BitmapTask::Resample, done, total); });
    if (!out.ok())
        return fail(hresultOf(out.status), out.error);
    d->pixels = out.value;
    changed();
    return S_OK;
}

HRESULT Bitmap::crop(const QRect& area)
{
    settle();
    const PixelResult<QImage> cropped = cropImage(d->pixels, area);
    if (!cropped.ok())
        return fail(hresultOf(cropped.status), cropped.error);
    if (!d->mask.isNull() && d->mask.size() == d->pixels.size()) {
        const PixelResult<QImage> mask = cropImage(d->mask, area);
        if (!mask.ok())
            return fail(hresultOf(mask.status), mask.error);
        d->mask = mask.value;
    }
    d->pixels = cropped.value;
    changed();
    return S_OK;
}

HRESULT Bitmap::shrinkToBytes(std::int64_t maxBytes)
{
    settle();
    if (maxBytes <= 0)
        return fail(E_INVALIDARG, QStringLiteral("A draft needs a byte budget."));
    if (d->pixels.isNull())
        return S_OK;
    const std::int64_t pixels = std::int64_t(width()) * height();
    if (pixels * 3 <= maxBytes)
        return S_OK;
    const double f = std::sqrt(double(maxBytes) / 3.0 / double(pixels));
    int w = std::max(1, int(std::floor(width() * f)));
    int h = std::max(1, int(std::floor(height() * f)));
    while (std::int64_t(w) * h * 3 > maxBytes && (w > 1 || h > 1))
        (w >= h && w > 1) ? --w : --h;
    return resample(w, h, ResampleFilter::HighQuality);
}

HRESULT Bitmap::processRows(IBitmapProcess& processor, int flags)
{
    settle();
    (void)flags;
    auto* raster = dynamic_cast<IBitmapProcessRaster*>(&processor);
    if (!raster)
        return fail(E_NOINTERFACE, QStringLiteral("The bitmap processor has no row interface."));
    std::array<std::int32_t, 3> format{};
    HRESULT hr = raster->rasterFormat(&format);
    if (FAILED(hr))
        return fail(hr, QStringLiteral("The bitmap processor does not say its raster format."));
    if (format != std::array<std::int32_t, 3>{2, 1, 0})
        return fail(E_INVALIDARG, QStringLiteral("The bitmap processor asks for a raster format we do not drive."));
    if (d->pixels.isNull())
        return S_OK;
    const int w = width();
    // The record's length is 16 bits: wider rows cannot be handed over whole, and cutting
    // them would process a different picture.
    if (std::int64_t(w) * 3 > 0xFFFF)
        return fail(E_INVALIDARG, QStringLiteral("The bitmap is too wide for a row processor (%1 pixels).").arg(w));
    const bool alpha = d->pixels.hasAlphaChannel();
    QImage work = d->pixels.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::vector<std::uint8_t> record(std::size_t(2 + w * 3));
    record[0] = std::uint8_t((w * 3) & 0xFF);
    record[1] = std::uint8_t((w * 3) >> 8);
    for (int y = 0; y < work.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(work.scanLine(y));
        for (int x = 0; x < w; ++x) {
            record[std::size_t(2 + x * 3)] = std::uint8_t(qBlue(row[x]));
            record[std::size_t(3 + x * 3)] = std::uint8_t(qGreen(row[x]));
            record[std::size_t(4 + x * 3)] = std::uint8_t(qRed(row[x]));
        }
        hr = raster->processRow(y, record.data());
        if (FAILED(hr))
            return fail(hr, QStringLiteral("The bitmap processor failed on row %1.").arg(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(record[std::size_t(4 + x * 3)], record[std::size_t(3 + x * 3)], record[std::size_t(2 + x * 3)], qAlpha(row[x]));
    }
    // Rows travel at 8 bits per channel: a 16-bit picture comes back with 8.
    d->pixels = work;
    d->bits = 8;
    changed();
    return S_OK;
}

HRESULT Bitmap::applyToneTables(const std::array<std::array<std::uint8_t, 256>, 4>& tables)
{
    settle();
    // The tables cannot fail part way, so they go over the pixels in place: the composed picture
    // is let go first, so that pixels nobody else holds are not copied (a full copy of a large
    // picture costs more than the tables themselves). Copies held elsewhere keep their pixels.
    d->composedValid = false;
    d->composed = QImage();
    vekImage::applyToneTables(d->pixels, tables);
    changed();
    return S_OK;
}

HRESULT Bitmap::ApplyLutSettings(const com::Variant& settings)
{
    const com::SafeArrayPtr& array = settings.isArray() ? settings.array() : com::SafeArrayPtr();
    if (!array || array->elementCount() != 1024)
        return fail(E_INVALIDARG, QStringLiteral("The look-up table's settings are not four tables of 256 values."));
    std::array<std::array<std::uint8_t, 256>, 4> tables{};
    for (std::size_t i = 0; i < 1024; ++i) {
        const std::int32_t value = array->at(i).toInt(-1);
        if (value < 0 || value > 255)
            return fail(E_INVALIDARG, QStringLiteral("A value of the look-up table's settings is out of range."));
        tables[i / 256][i % 256] = std::uint8_t(value);
    }
    return applyToneTables(tables);
}

HRESULT Bitmap::sharpen(int kernel, int strength)
{
    settle();
    if (kernel < 1 || strength < 0)
        return fail(E_INVALIDARG, QStringLiteral("Sharpening needs a kernel size and a strength."));
    d->pixels = sharpenImage(d->pixels, kernel, strength);
    changed();
    return S_OK;
}

HRESULT Bitmap::setAmount(float amount)
{
    settle();
    if (!std::isfinite(amount))
        return fail(E_INVALIDARG, QStringLiteral("The amount is not a number."));
    QImage work = d->pixels;
    adjustSaturation(work, amount);
    d->pixels = work;
    changed();
    return S_OK;
}

HRESULT Bitmap::setAdjustments(const std::array<float, 6>& values)
{
    settle();
    CorrectionValues ints{};
    bool any = false;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!std::isfinite(values[i]))
            return fail(E_INVALIDARG, QStringLiteral("An adjustment value is not a number."));
        ints[i] = int(std::lround(std::clamp(values[i], -1000.0f, 1000.0f)));
        any = any || ints[i] != 0;
    }
    if (!any || d->pixels.isNull())
        return S_OK;
    return applyToneTables(buildToneTables(ints));
}

HRESULT Bitmap::keyNumeric(float hue, float angle, float margin, float lowTolerance, float highTolerance)
{
    settle();
    for (float v : {hue, angle, margin, lowTolerance, highTolerance})
        if (!std::isfinite(v))
            return fail(E_INVALIDARG, QStringLiteral("A keying value is not a number."));
    ChromaKeyParams params;
    params.hue = hue < 0 ? -1 : hue - std::floor(hue);
    if (angle != 0)
        params.innerAngle = std::min(1.0, double(std::abs(angle)));
    // The margin lies on both sides of the window.
    const double softMargin = margin != 0 ? std::abs(margin) : (params.outerAngle - params.innerAngle) / 2;
    params.outerAngle = std::min(1.0, params.innerAngle + 2 * softMargin);
    if (lowTolerance != 0 || highTolerance != 0) {
        params.lowTolerance = std::clamp(double(lowTolerance), 0.0, 1.0);
        params.highTolerance = std::clamp(double(highTolerance), 0.0, 1.0);
    }
    if (d->pixels.isNull())
        return S_OK;
    return keyPixels(d->pixels, params, false);
}

HRESULT Bitmap::keyPixels(const QImage& original, const ChromaKeyParams& params, bool remember)
{
    d->cancelled = false;
    const PixelResult<QImage> keyed = chromaKey(original, params, [this](int done, int total) { return report(BitmapTask::Key, done, total); });
    if (!keyed.ok())
        return fail(hresultOf(keyed.status), keyed.error);
    d->pixels = keyed.value;
    changed();
    if (remember) {
        d->unkeyed = original;
        d->keyParams = params;
    }
    return S_OK;
}

HRESULT Bitmap::setKeySettings(const QString& settings)
{
    settle();
    ChromaKeyParams params;
    if (!parseKeySettings(settings, &params))
        return fail(E_INVALIDARG, QStringLiteral("The keying settings \"%1\" cannot be read.").arg(settings));
    if (d->pixels.isNull())
        return S_OK;
    const QImage original = d->pixels;
    return keyPixels(original, params, true);
}

HRESULT Bitmap::setKeySamples(const QString& screenSamples, const QString& subjectSamples, float angle)
{
    settle();
    ChromaKeyParams params = d->unkeyed.isNull() ? ChromaKeyParams() : d->keyParams;
    if (!parseKeySamples(screenSamples, &params.screenSamples) || !parseKeySamples(subjectSamples, &params.subjectSamples))
        return fail(E_INVALIDARG, QStringLiteral("The keying samples cannot be read."));
    if (!std::isfinite(angle))
        return fail(E_INVALIDARG, QStringLiteral("The sample angle is not a number."));
    params.sampleTurn = angle;
    const QImage original = d->unkeyed.isNull() ? d->pixels : d->unkeyed;
    if (original.isNull())
        return S_OK;
    return keyPixels(original, params, true);
}

HRESULT Bitmap::setTransparentColour(std::int32_t colour)
{
    settle();
    d->transparentColour = colour < 0 ? -1 : (colour & 0x00FFFFFF);
    d->composedValid = false;
    announce();
    return S_OK;
}

HRESULT Bitmap::setMaskBitmap(std::shared_ptr<IBitmap> mask)
{
    settle();
    if (!mask)
        return fail(E_POINTER, QStringLiteral("No mask bitmap was given."));
    if (mask.get() == this)
        return fail(E_INVALIDARG, QStringLiteral("A bitmap cannot be its own mask."));
    const QImage pixels = mask->pixels();
    if (pixels.isNull())
        return fail(E_INVALIDARG, QStringLiteral("The mask bitmap is empty."));
    d->maskBitmap = std::move(mask);
    d->mask = pixels;
    d->composedValid = false;
    announce();
    return S_OK;
}

HRESULT Bitmap::removeMask()
{
    d->transparentColour = -1;
    d->maskBitmap.reset();
    d->mask = QImage();
    d->composedValid = false;
    announce();
    return S_OK;
}

TransparencyInfo Bitmap::transparency() const
{
    // A picture still to be decoded is a JPEG: it brings no alpha of its own to read.
    TransparencyInfo info;
    if (d->transparentColour != -1) {
        info.kind = TransparencyKind::Colour;
        info.colour = d->transparentColour;
    } else if (!d->mask.isNull()) {
        info.kind = TransparencyKind::MaskImage;
        info.mask = d->maskBitmap;
    } else if (d->ownAlpha && d->pixels.hasAlphaChannel()) {
        info.kind = TransparencyKind::MaskImage;
        auto grey = Bitmap::create();
        grey->setPixels(alphaAsGrey(d->pixels));
        info.mask = grey;
    }
    return info;
}

void Bitmap::drawWithSourceKind(QPainter& painter, const QRectF& target, SourceKind kind) const
{
    const QImage picture = image();
    if (picture.isNull())
        return;
    if (kind == SourceKind::EmbeddedProfile)
        painter.drawImage(target, toSRGB(picture, d->icc));
    else
        painter.drawImage(target, picture);
}

void Bitmap::drawSRGB(QPainter& painter, const QRectF& target) const { drawWithSourceKind(painter, target, SourceKind::EmbeddedProfile); }

} // namespace vekImage
