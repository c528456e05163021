// The packed 8-bit resampling loops: every instruction set gives the same bytes, as many
// threads give the same bytes as one, and the fixed-point arithmetic stays within a level of
// the same filter computed in double precision.
#include "BitmapTestSupport.h"

#include "imaging/pixels/Resample.h"
#include "imaging/pixels/ResampleKernels.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace vekImage;
using namespace vekImage::resample;
using namespace bitmaptest;

namespace {

enum class Content { Photo, Edges };

// "Photo": smooth gradients with grain; "Edges": hard black and white steps, the worst case for
// a filter with negative lobes.
QImage picture(int w, int h, QImage::Format format, Content content, unsigned seed)
{
    QImage image(w, h, format);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            if (content == Content::Photo) {
                const int grain = int(random() % 21) - 10;
                r = std::clamp(int(128 + 100 * std::sin(x * 0.013 + y * 0.007)) + grain, 0, 255);
                g = std::clamp(int(255.0 * x / w * y / h) + grain, 0, 255);
                b = std::clamp(int(128 + 90 * std::cos(std::hypot(x - w / 3, y - h / 2) * 0.02)) + grain, 0, 255);
            } else {
                r = ((x / 3 + y / 5) % 2) * 255;
                g = (x % 7 == 0 || y % 11 == 0) ? 255 : 0;
                b = (x * 11 / w + y * 7 / h) % 2 ? 255 : 0;
            }
            const int a = format == QImage::Format_RGB32 ? 255 : int((x * 5 + y * 3 + random() % 4) % 256);
            row[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

void expectSameBytes(const QImage& a, const QImage& b)
{
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.format(), b.format());
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4), 0) << "row " << y;
}

struct Shape {
    QSize from, to;
};

// Halving before and inside the filter, a shrink without halving, enlargements, one direction
// of each, widths that leave every tail of the packed loops, and single pixels.
const Shape kShapes[] = {
    {{2402, 1601}, {701, 467}},  // last halving inside the filter
    {{4099, 2051}, {301, 149}},  // halved twice, the last time inside the filter
    {{603, 401}, {187, 131}},    // a shrink, no halving
    {{97, 61}, {251, 163}},      // enlarge
    {{301, 37}, {99, 113}},      // shrink across, enlarge down
    {{33, 45}, {33, 17}},        // down only
    {{45, 33}, {19, 33}},        // across only
    {{37, 29}, {1, 1}},
    {{5, 3}, {17, 2}},
};

TEST(ResampleKernels, EveryInstructionSetGivesTheSameBytes)
{
    if (!isSupported(InstructionSet::Avx2))
        GTEST_SKIP() << "this processor has no AVX2";
    unsigned seed = 1;
    for (const Shape& s : kShapes)
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32})
            for (ResampleFilter filter : {ResampleFilter::HighQuality, ResampleFilter::Fast}) {
                // The large pictures once per format, to keep the test quick.
                const bool large = std::int64_t(s.from.width()) * s.from.height() > 1000000;
                if (large && (format == QImage::Format_RGB32) != (filter == ResampleFilter::HighQuality))
                    continue;
                SCOPED_TRACE(QStringLiteral("%1x%2 to %3x%4 format %5 filter %6")
                                 .arg(s.from.width()).arg(s.from.height()).arg(s.to.width()).arg(s.to.height())
                                 .arg(int(format)).arg(int(filter)).toStdString());
                const QImage source = picture(s.from.width(), s.from.height(), format, seed % 2 ? Content::Photo : Content::Edges, seed);
                ++seed;
                const QImage baseline = resampleImageWith(source, s.to, filter, InstructionSet::Baseline).value;
                const QImage avx2 = resampleImageWith(source, s.to, filter, InstructionSet::Avx2).value;
                ASSERT_FALSE(baseline.isNull());
                expectSameBytes(baseline, avx2);
                if (format == QImage::Format_RGB32) {
                    for (int y = 0; y < avx2.height(); ++y)
                        for (int x = 0; x < avx2.width(); ++x)
                            ASSERT_EQ(qAlpha(reinterpret_cast<const QRgb*>(avx2.constScanLine(y))[x]), 255);
                }
            }
}

// While it lives, the shared pool is down to one thread, and that thread is kept busy: a
// resampling runs on its caller's thread alone.
class CallerAlone {
public:
    CallerAlone() : pool(QThreadPool::globalInstance()), threads(pool->maxThreadCount())
    {
        pool->setMaxThreadCount(1);
        pool->start([this] {
            started.release();
            release.acquire();
        });
        started.acquire();
    }
    ~CallerAlone()
    {
        release.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    }

private:
    QThreadPool* pool;
    int threads;
    QSemaphore started, release;
};

TEST(ResampleKernels, OneThreadGivesTheSameBytesAsMany)
{
    const QImage source = picture(2402, 1601, QImage::Format_RGB32, Content::Photo, 7);
    const QImage many = resampleImage(source, QSize(701, 467), ResampleFilter::HighQuality).value;
    QImage one;
    {
        CallerAlone alone;
        one = resampleImage(source, QSize(701, 467), ResampleFilter::HighQuality).value;
    }
    expectSameBytes(many, one);
}

TEST(ResampleKernels, ProgressMayResampleAndCancel)
{
    const QImage source = picture(2402, 1601, QImage::Format_RGB32, Content::Photo, 11);
    const QImage other = picture(640, 480, QImage::Format_RGB32, Content::Edges, 12);
    const QImage plain = resampleImage(source, QSize(701, 467), ResampleFilter::HighQuality).value;

    // Rows a worker keeps from band to band must not be taken from a resampling the callback
    // runs on the same thread; alone, this thread reports after every band.
    int calls = 0, last = 0, all = 0;
    bool ordered = true;
    QImage reentered;
    {
        CallerAlone alone;
        reentered = resampleImage(source, QSize(701, 467), ResampleFilter::HighQuality, [&](int done, int total) {
            ordered = ordered && done == last + 1 && done <= total;
            last = done;
            all = total;
            ++calls;
            return resampleImage(other, QSize(213, 160), ResampleFilter::HighQuality).ok();
        }).value;
    }
    expectSameBytes(plain, reentered);
    EXPECT_TRUE(ordered);
    EXPECT_GT(all, 1);
    EXPECT_EQ(calls, all);

    // A cancel answered to any report gives no picture. Helpers may finish every band left while
    // the reporting thread does its first, so only a lone thread is sure to report twice.
    EXPECT_EQ(resampleImage(source, QSize(701, 467), ResampleFilter::HighQuality, [](int, int) { return false; }).status, PixelStatus::Cancelled);
    int seen = 0;
    CallerAlone alone;
    EXPECT_EQ(resampleImage(source, QSize(701, 467), ResampleFilter::HighQuality, [&](int, int) { return ++seen < 2; }).status, PixelStatus::Cancelled);
    EXPECT_EQ(seen, 2);
}

// The filter in double precision: Catmull-Rom widened by the scale when shrinking, its taps
// normalised; the picture halved by rounded 2 × 2 averages first while it is above two
// megapixels and three times the target each way; the pass across clamped to 0..255 but not
// rounded, the result rounded once.
std::vector<double> referenceTaps(int in, int out, std::vector<int>& first, int& taps)
{
    const double scale = double(in) / out, filterScale = std::max(scale, 1.0), support = 2.0 * filterScale;
    taps = int(std::ceil(support)) * 2 + 1;
    std::vector<double> w(std::size_t(out) * std::size_t(taps), 0.0);
    first.assign(std::size_t(out), 0);
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(int(centre - support + 0.5), 0), hi = std::min(int(centre + support + 0.5), in);
        double total = 0;
        for (int i = 0; i < std::min(hi - lo, taps); ++i) {
            const double x = std::abs((i + lo - centre + 0.5) / filterScale);
            const double v = x < 1 ? (1.5 * x - 2.5) * x * x + 1 : x < 2 ? (((x - 5) * x + 8) * x - 4) * -0.5 : 0;
            w[std::size_t(o) * std::size_t(taps) + std::size_t(i)] = v;
            total += v;
        }
        for (int i = 0; i < taps; ++i)
            w[std::size_t(o) * std::size_t(taps) + std::size_t(i)] /= total;
        first[std::size_t(o)] = lo;
    }
    return w;
}

// Four channels a pixel, rows of w pixels.
struct Plane {
    int w = 0, h = 0;
    std::vector<double> v;
    Plane(int width, int height) : w(width), h(height), v(std::size_t(width) * std::size_t(height) * 4) {}
    double& at(int x, int y, int c) { return v[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c)]; }
};

Plane referenceResample(const QImage& image, QSize size)
{
    Plane p(image.width(), image.height());
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const QRgb q = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
            p.at(x, y, 0) = qBlue(q), p.at(x, y, 1) = qGreen(q), p.at(x, y, 2) = qRed(q), p.at(x, y, 3) = qAlpha(q);
        }
    auto halves = [&](int w, int h) { return std::int64_t(w) * h >= (1 << 21) && w >= 3 * size.width() && h >= 3 * size.height(); };
    while (halves(p.w, p.h)) {
        Plane half((p.w + 1) / 2, (p.h + 1) / 2);
        for (int y = 0; y < half.h; ++y)
            for (int x = 0; x < half.w; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int x1 = std::min(2 * x + 1, p.w - 1), y1 = std::min(2 * y + 1, p.h - 1);
                    half.at(x, y, c) = std::floor((p.at(2 * x, 2 * y, c) + p.at(x1, 2 * y, c) + p.at(2 * x, y1, c) + p.at(x1, y1, c) + 2) / 4);
                }
        p = std::move(half);
    }
    std::vector<int> fx, fy;
    int tx = 0, ty = 0;
    const std::vector<double> wx = referenceTaps(p.w, size.width(), fx, tx), wy = referenceTaps(p.h, size.height(), fy, ty);
    Plane across(size.width(), p.h);
    for (int y = 0; y < p.h; ++y)
        for (int o = 0; o < size.width(); ++o)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int i = 0; i < tx && fx[std::size_t(o)] + i < p.w; ++i)
                    sum += p.at(fx[std::size_t(o)] + i, y, c) * wx[std::size_t(o) * std::size_t(tx) + std::size_t(i)];
                across.at(o, y, c) = p.w == size.width() ? p.at(o, y, c) : std::clamp(sum, 0.0, 255.0);
            }
    Plane out(size.width(), size.height());
    for (int o = 0; o < size.height(); ++o)
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int i = 0; i < ty && fy[std::size_t(o)] + i < p.h; ++i)
                    sum += across.at(x, fy[std::size_t(o)] + i, c) * wy[std::size_t(o) * std::size_t(ty) + std::size_t(i)];
                out.at(x, o, c) = std::clamp(std::floor(sum + 0.5), 0.0, 255.0);
            }
    return out;
}

TEST(ResampleKernels, FixedPointStaysWithinALevelOfDoublePrecision)
{
    const Shape shapes[] = {{{2402, 1601}, {701, 467}}, {{603, 401}, {187, 131}}, {{97, 61}, {251, 163}}};
    for (const Shape& s : shapes)
        for (Content content : {Content::Photo, Content::Edges}) {
            SCOPED_TRACE(QStringLiteral("%1x%2 to %3x%4 %5").arg(s.from.width()).arg(s.from.height()).arg(s.to.width()).arg(s.to.height())
                             .arg(content == Content::Photo ? QStringLiteral("photo") : QStringLiteral("edges")).toStdString());
            const QImage source = picture(s.from.width(), s.from.height(), QImage::Format_RGB32, content, 3);
            Plane reference = referenceResample(source, s.to);
            for (InstructionSet set : {InstructionSet::Baseline, InstructionSet::Avx2}) {
                if (!isSupported(set))
                    continue;
                const QImage ours = resampleImageWith(source, s.to, ResampleFilter::HighQuality, set).value;
                ASSERT_EQ(ours.size(), s.to);
                int worst = 0;
                double total = 0;
                for (int y = 0; y < ours.height(); ++y)
                    for (int x = 0; x < ours.width(); ++x) {
                        const QRgb q = reinterpret_cast<const QRgb*>(ours.constScanLine(y))[x];
                        const int mine[3] = {qBlue(q), qGreen(q), qRed(q)};
                        for (int c = 0; c < 3; ++c) {
                            const int d = std::abs(mine[c] - int(reference.at(x, y, c)));
                            worst = std::max(worst, d);
                            total += d;
                        }
                    }
                EXPECT_LE(worst, 1);
                // Rounding the pass across to 8 bits moves about one sample in seven by a level.
                EXPECT_LT(total / (double(ours.width()) * ours.height() * 3), 0.25);
            }
        }
}

} // namespace
