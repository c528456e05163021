// Helpers of the bitmap tests: running the independent decoders (Pillow, djpeg), reading
// their output, comparing pixels, a memory stream, and generated test pictures.
#pragma once

#include "platform/storage/Stream.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bitmaptest {

// Returns the exit code, or -1 when the program does not start, crashes or outlasts the timeout.
// On a start failure or timeout `out` keeps its old content; after a crash it holds what was
// printed.
inline int run(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline int runPython(const QString& script, const QStringList& args = {}, QByteArray* out = nullptr)
{
    // Arguments follow the script text, so Python sees them from sys.argv[1] on.
    QStringList all{QStringLiteral("-c"), script};
    all += args;
    return run(QStringLiteral("/usr/bin/python3"), all, out);
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A picture whose red rises left to right and green top to bottom, blue constant.
inline QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Dividing by w - 1 makes the last column reach 255: w = 5 gives reds 0, 63, 127, 191, 255.
    // The max keeps a picture one pixel wide or high from dividing by zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 90));
    return image;
}

// A binary PPM (P6, maxval 255) as RGB32.
inline QImage readPpm(const QByteArray& data)
{
    int pos = 0;
    // Skips whitespace and `#` comments, then takes bytes up to the next whitespace. At the end of
    // the data it returns an empty token, which toInt turns into 0 and the size check refuses.
    auto token = [&]() {
        while (pos < data.size() && (std::isspace(uchar(data[pos])) || data[pos] == '#')) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        const int start = pos;
        while (pos < data.size() && !std::isspace(uchar(data[pos])))
            ++pos;
        return data.mid(start, pos - start);
    };
    if (token() != "P6")
        return {};
    // The initialisers run left to right, so the three calls read width, height and maxval in
    // header order.
    const int w = token().toInt(), h = token().toInt(), max = token().toInt();
    // Exactly one whitespace byte parts maxval from the pixels; skipping more could swallow pixel
    // bytes that look like spaces.
    ++pos;
    // Widened before multiplying, since w * h * 3 can overflow an int: 50000 x 50000 already does
    // without the 3.
    if (w <= 0 || h <= 0 || max != 255 || data.size() - pos < qsizetype(w) * h * 3)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + pos);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgb(p[0], p[1], p[2]);
    return image;
}

// Raw RGBA bytes (Pillow's tobytes of an "RGBA" picture) as ARGB32.
inline QImage fromRgbaBytes(const QByteArray& data, int w, int h)
{
    // The bytes carry no size of their own, so a wrong w or h is caught here before the loop reads
    // past the end.
    if (data.size() != qsizetype(w) * h * 4)
        return {};
    QImage image(w, h, QImage::Format_ARGB32);
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4)
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgba(p[0], p[1], p[2], p[3]);
    return image;
}

// Look at sameSize first: max and mean are also 0 when nothing was compared.
struct Difference {
    int max = 0;
    double mean = 0;
    bool sameSize = false;
};

// Channel differences of two pictures at 8 bits, alpha included when both have it.
inline Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    // Two null pictures have equal sizes but still come back with sameSize false.
    if (a.size() != b.size() || a.isNull())
        return d;
    d.sameSize = true;
    // Premultiplied pictures compare premultiplied: unpremultiplying would magnify the
    // rounding of faint pixels.
    const QImage::Format work = a.format() == QImage::Format_ARGB32_Premultiplied ? a.format() : QImage::Format_ARGB32;
    const QImage x = a.convertToFormat(work), y = b.convertToFormat(work);
    // If either picture lacks alpha, the fourth difference is 0 and the mean divides by 3: one
    // pixel off by 30 in red gives a mean of 10, not 7.5.
    const bool alpha = a.hasAlphaChannel() && b.hasAlphaChannel();
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            const int diffs[4] = {std::abs(qRed(p[c]) - qRed(q[c])), std::abs(qGreen(p[c]) - qGreen(q[c])), std::abs(qBlue(p[c]) - qBlue(q[c])),
                                  alpha ? std::abs(qAlpha(p[c]) - qAlpha(q[c])) : 0};
            for (int k : diffs) {
                d.max = std::max(d.max, k);
                sum += k;
            }
        }
    }
    d.mean = sum / (double(x.width()) * x.height() * (alpha ? 4 : 3));
    return d;
}

// A stream over bytes in memory.
class MemoryStream final : public storage::Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(QByteArray bytes) : data(std::move(bytes)) {}

    HRESULT read(void* buffer, std::uint32_t count, std::uint32_t* done) override
    {
        // A position past the end makes the difference negative, which the clamp turns into 0.
        // With 10 bytes, pos 8 and count 4, two bytes are read; a short or empty read still
        // returns S_OK, so callers must look at `done`.
        const qsizetype n = std::clamp<qsizetype>(data.size() - qsizetype(pos), 0, qsizetype(count));
        if (n > 0)
            std::memcpy(buffer, data.constData() + pos, std::size_t(n));
        pos += std::uint64_t(n);
        if (done)
            *done = std::uint32_t(n);
        return S_OK;
    }
    HRESULT write(const void* buffer, std::uint32_t count, std::uint32_t* done) override
    {
        // Refuses before data or position change, so a test can inspect what was written up to the
        // failure.
        if (failWrites)
            return STG_E_MEDIUMFULL;
        const qsizetype end = qsizetype(pos) + qsizetype(count);
        // Grows but never shrinks: writing 4 bytes at 8 into 10 makes 12, while writing 4 at 0
        // keeps the 6 bytes behind them.
        if (end > data.size())
            data.resize(end);
        std::memcpy(data.data() + pos, buffer, count);
        pos = std::uint64_t(end);
        if (done)
            *done = count;
        return S_OK;
    }
    HRESULT seek(std::int64_t offset, storage::SeekOrigin origin, std::uint64_t* newPosition) override
    {
        const std::int64_t base = origin == storage::SeekOrigin::Set ? 0 : origin == storage::SeekOrigin::Current ? std::int64_t(pos) : data.size();
        // A target before the start is refused with the position unchanged; one past the end is
        // accepted, and reads there deliver 0 bytes.
        if (base + offset < 0)
            return STG_E_INVALIDFUNCTION;
        pos = std::uint64_t(base + offset);
        if (newPosition)
            *newPosition = pos;
        return S_OK;
    }
    HRESULT setSize(std::uint64_t size) override
    {
        // Leaves `pos` alone, so after shrinking it may lie past the end.
        data.resize(qsizetype(size));
        return S_OK;
    }

    QByteArray data;
    std::uint64_t pos = 0;
    bool failWrites = false;
};

} // namespace bitmaptest
