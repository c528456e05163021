/*
 * Blurs, grows and shrinks float planes of one channel, and blurs whole images by splitting them
 * into four such planes. A blur is a chain of box passes, horizontal by prefix sums and vertical
 * by running column sums, and the Gaussian runs three of them with radii chosen from sigma.
 * Growing and shrinking both split the plane at one half coverage, take a distance transform in a
 * column pass and a row pass, and turn distances back into coverage. The blurs of planes on one
 * thread share a pass buffer, which the vertical pass swaps with the plane's own storage.
 */
#include "imaging/effects/Blur.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vekImage {

namespace {

// One running-sum box pass along a line of n values read and written with a stride.
void boxLine(float* data, int n, std::ptrdiff_t stride, int radius, std::vector<double>& prefix,
             std::vector<float>& line)
{
    if (radius <= 0 || n <= 0)
        return;
    // prefix[i] is the sum of the first i values, so the sum over [lo, hi) is prefix[hi] -
    // prefix[lo] whatever the radius.
    prefix.resize(std::size_t(n) + 1);
    line.resize(std::size_t(n));
    prefix[0] = 0.0;
    for (int i = 0; i < n; ++i)
        prefix[std::size_t(i) + 1] = prefix[std::size_t(i)] + double(data[i * stride]);
    // The divisor stays the full window width even where the window is cut at an end, which is
    // what makes samples outside count as 0. With radius 1 and values 1, 1 at the start, the first
    // result is 2 / 3.
    const double scale = 1.0 / double(2 * std::int64_t(radius) + 1);
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - radius);
        // Widened to 64 bits because i + radius + 1 can pass the int range for a huge radius.
        const int hi = int(std::min<std::int64_t>(n, std::int64_t(i) + radius + 1));
        line[std::size_t(i)] = float((prefix[std::size_t(hi)] - prefix[std::size_t(lo)]) * scale);
    }
    for (int i = 0; i < n; ++i)
        data[i * stride] = line[std::size_t(i)];
}

// Felzenszwalb and Huttenlocher's lower envelope of parabolas: exact squared Euclidean distance
// in linear time along one line. Infinite samples (no feature) never enter the envelope.
void distanceLine(const float* f, float* d, int n, std::vector<int>& v, std::vector<double>& z)
{
    // v holds the positions of the parabolas in the envelope and z their borders: parabola k is
    // lowest from z[k] to z[k + 1]. k is the index of the last one, -1 while there is none.
    v.resize(std::size_t(n));
    z.resize(std::size_t(n) + 1);
    const double inf = std::numeric_limits<double>::infinity();
    int k = -1;
    for (int q = 0; q < n; ++q) {
        // An infinite sample would turn the crossing computed below into infinity or NaN.
        if (std::isinf(f[q]))
            continue;
        while (true) {
            if (k < 0) {
                k = 0;
                v[0] = q;
                z[0] = -inf;
                z[1] = inf;
                break;
            }
            const int p = v[std::size_t(k)];
            // Where the parabolas rooted at p and q cross. With f = 0 at both p = 0 and q = 4 this
            // is 16 / 8 = 2, the midpoint. q is greater than p, so the divisor is positive.
            const double s = ((double(f[q]) + double(q) * q) - (double(f[p]) + double(p) * p)) / (2.0 * (q - p));
            // The new parabola takes over before the last one's stretch begins, so the last one is
            // nowhere lowest and is dropped. The first border is minus infinity, which stops this
            // at k = 0.
            if (s <= z[std::size_t(k)]) {
                --k;
                continue;
            }
            ++k;
            v[std::size_t(k)] = q;
            z[std::size_t(k)] = s;
            z[std::size_t(k) + 1] = inf;
            break;
        }
    }
    if (k < 0) {
        std::fill(d, d + n, std::numeric_limits<float>::infinity());
        return;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        // Positions rise, so k never has to go back and the whole fill stays linear. The last
        // border is infinity, which ends the search inside the envelope.
        while (z[std::size_t(k) + 1] < double(q))
            ++k;
        const int p = v[std::size_t(k)];
        d[q] = float(double(q - p) * double(q - p) + double(f[p]));
    }
}

// The vertical box pass as a sweep down the rows, a running sum per column, in strips of
// columns narrow enough that the rows between the one entering the window and the one leaving
// it stay in cache: a sweep across the whole width reads the leaving row back from memory once
// the window is a few hundred rows tall, and the cost per pixel grows with the radius.
// `scratch` takes the result and hands back the old values, so that passes reuse one buffer.
void boxVertical(AlphaPlane& plane, int radius, std::vector<float>& scratch)
{
    constexpr int kStrip = 64; // 256 bytes of each row: 800 rows of a radius-400 window in 200 KiB
    const int w = plane.width;
    const int h = plane.height;
    // The swap at the end makes this buffer the plane's storage, so it must have exactly the
    // plane's size.
    scratch.resize(plane.values.size());
    const double scale = 1.0 / double(2 * std::int64_t(radius) + 1);
    const float* const in = plane.values.data();
    float* const out = scratch.data();
    // The window of row 0 covers rows 0 to radius, cut to the last row of a short plane.
    const int firstWindowEnd = int(std::min<std::int64_t>(h - 1, radius));
    double sum[kStrip];
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        // The last strip may be narrower: a width of 150 gives strips of 64, 64 and 22.
        const int n = std::min(kStrip, w - x0);
        auto row = [&](std::int64_t y) { return in + std::size_t(y) * std::size_t(w) + std::size_t(x0); };
        std::fill(sum, sum + n, 0.0);
        for (int y = 0; y <= firstWindowEnd; ++y) {
            const float* r = row(y);
            for (int x = 0; x < n; ++x)
                sum[x] += r[x];
        }
        for (int y = 0; y < h; ++y) {
            float* o = out + std::size_t(y) * std::size_t(w) + std::size_t(x0);
            for (int x = 0; x < n; ++x)
                o[x] = float(sum[x] * scale);
            // The sums now move on to the window of row y + 1. With radius 2 at y = 3 they held
            // rows 1 to 5; row 6 comes in and row 1 goes out. The leaving row must still have its
            // old values, which is why results go to another buffer.
            const std::int64_t entering = std::int64_t(y) + radius + 1;
            const std::int64_t leaving = std::int64_t(y) - radius;
            if (entering < h) {
                const float* r = row(entering);
                for (int x = 0; x < n; ++x)
                    sum[x] += r[x];
            }
            if (leaving >= 0) {
                const float* r = row(leaving);
                for (int x = 0; x < n; ++x)
                    sum[x] -= r[x];
            }
        }
    }
    plane.values.swap(scratch);
}

// The horizontal pass works in place and the vertical one swaps buffers. A radius of 0 or less
// skips that direction.
void boxBlur(AlphaPlane& plane, int radiusX, int radiusY, std::vector<float>& scratch)
{
    if (plane.isEmpty())
        return;
    std::vector<double> prefix;
    std::vector<float> line;
    if (radiusX > 0) {
        for (int y = 0; y < plane.height; ++y)
            boxLine(&plane.at(0, y), plane.width, 1, radiusX, prefix, line);
    }
    if (radiusY > 0)
        boxVertical(plane, radiusY, scratch);
}

} // namespace

// Negative sizes become 0 in the fields and in the storage alike, so the three always agree.
AlphaPlane::AlphaPlane(int w, int h, float fill)
    : width(std::max(0, w)), height(std::max(0, h)),
      values(std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)), fill)
{
}

AlphaPlane alphaPlaneOf(const QImage& image)
{
    AlphaPlane plane;
    alphaPlaneOf(image, plane);
    return plane;
}

void alphaPlaneOf(const QImage& image, AlphaPlane& plane)
{
    plane.width = std::max(0, image.width());
    plane.height = std::max(0, image.height());
    plane.values.assign(std::size_t(plane.width) * std::size_t(plane.height), 0.0f);
    if (plane.isEmpty())
        return;
    const QImage argb = image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        float* out = &plane.at(0, y);
        // Alpha 127 gives about 0.498 and alpha 128 about 0.502, so the one half threshold of the
        // distance transform falls between them.
        for (int x = 0; x < argb.width(); ++x)
            out[x] = float(qAlpha(row[x])) * (1.0f / 255.0f);
    }
}

void copyPlane(const AlphaPlane& from, AlphaPlane& into)
{
    // The two planes must be different objects: a vector may not be assigned from its own range.
    into.width = from.width;
    into.height = from.height;
    into.values.assign(from.values.begin(), from.values.end());
}

// The pass buffer of a blur stays with the thread: a redraw blurs many small planes, and a
// fresh buffer for each is a fresh set of zeroed pages from the system whenever the heap has
// been given back in between.
namespace {
std::vector<float>& blurScratch()
{
    // The contents mean nothing between calls. After a vertical pass this is the storage the plane
    // had before.
    thread_local std::vector<float> scratch;
    return scratch;
}
} // namespace

void boxBlur(AlphaPlane& plane, int radiusX, int radiusY)
{
    boxBlur(plane, radiusX, radiusY, blurScratch());
}

std::vector<int> gaussianBoxRadii(double sigma)
{
    // Box widths whose three passes have the Gaussian's variance (Kovesi's construction).
    const int passes = 3;
    // Written as a negation so that NaN is caught too. Three zero radii leave a plane unchanged.
    if (!(sigma > 0.0) || !std::isfinite(sigma))
        return {0, 0, 0};
    // Keeps the widths below well inside int: the cap gives an ideal width of about two million.
    sigma = std::min(sigma, 1.0e6);
    // A box of width w has variance (w * w - 1) / 12; three equal ones reach sigma squared at this
    // width, which is rarely a whole number.
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = int(std::floor(ideal));
    // Widths must be odd for a box to be centred on a pixel, so the passes mix the odd widths on
    // either side of the ideal.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // How many passes take the smaller width. For sigma 2 the ideal is 4.12, the widths are 3 and
    // 5, and m is -24 / -16 = 1.5, rounded to 2: the radii are 1, 1, 2.
    const double m = (12.0 * sigma * sigma - passes * double(lower) * lower - 4.0 * passes * lower - 3.0 * passes)
                     / (-4.0 * lower - 4.0);
    const int smaller = int(std::lround(m));
    std::vector<int> radii;
    for (int i = 0; i < passes; ++i)
        radii.push_back(((i < smaller ? lower : upper) - 1) / 2);
    return radii;
}

void gaussianBlur(AlphaPlane& plane, double sigma)
{
    std::vector<float>& scratch = blurScratch();
    for (const int r : gaussianBoxRadii(sigma))
        boxBlur(plane, r, r, scratch);
}

std::vector<float> squaredDistanceTo(const AlphaPlane& plane, bool inside)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::size_t count = std::size_t(plane.width) * std::size_t(plane.height);
    std::vector<float> grid(count);
    for (std::size_t i = 0; i < count; ++i)
        grid[i] = ((plane.values[i] >= 0.5f) == inside) ? 0.0f : inf;
    if (plane.isEmpty())
        return grid;
    std::vector<int> v;
    std::vector<double> z;
    std::vector<float> f(std::size_t(std::max(plane.width, plane.height)));
    std::vector<float> d(f.size());
    // The column pass leaves the squared vertical distance in each cell, and the row pass adds the
    // squared horizontal one and takes the minimum. With one feature at (0, 0), cell (0, 4) gets
    // 16 and then (3, 4) gets 9 + 16 = 25.
    for (int x = 0; x < plane.width; ++x) {
        for (int y = 0; y < plane.height; ++y)
            f[std::size_t(y)] = grid[std::size_t(y) * std::size_t(plane.width) + std::size_t(x)];
        distanceLine(f.data(), d.data(), plane.height, v, z);
        for (int y = 0; y < plane.height; ++y)
            grid[std::size_t(y) * std::size_t(plane.width) + std::size_t(x)] = d[std::size_t(y)];
    }
    for (int y = 0; y < plane.height; ++y) {
        float* row = &grid[std::size_t(y) * std::size_t(plane.width)];
        // distanceLine reads its input at positions it may already have written, so the row is
        // copied out first.
        std::copy(row, row + plane.width, f.begin());
        distanceLine(f.data(), row, plane.width, v, z);
    }
    return grid;
}

void dilate(AlphaPlane& plane, double radius)
{
    if (!(radius > 0.0) || plane.isEmpty())
        return;
    const auto distance = squaredDistanceTo(plane, true);
    const float r = float(std::min(radius, 1.0e7));
    for (std::size_t i = 0; i < plane.values.size(); ++i) {
        // Full coverage up to the radius, then a ramp one pixel wide: with radius 2, distance 2
        // gives 1, 2.5 gives 0.5 and 3 gives 0. An infinite distance gives 0, as the capped radius
        // is finite.
        const float grown = std::clamp(r + 1.0f - std::sqrt(distance[i]), 0.0f, 1.0f);
        plane.values[i] = std::max(plane.values[i], grown);
    }
}

void erode(AlphaPlane& plane, double radius)
{
    if (!(radius > 0.0) || plane.isEmpty())
        return;
    const auto distance = squaredDistanceTo(plane, false);
    const float r = float(std::min(radius, 1.0e7));
    for (std::size_t i = 0; i < plane.values.size(); ++i) {
        // The ramp runs the other way: with radius 2, distance 2 gives 0, 2.5 gives 0.5 and 3
        // gives 1. The plane's border does not count as outside, so a fully covered plane stays as
        // it is.
        const float kept = std::clamp(std::sqrt(distance[i]) - r, 0.0f, 1.0f);
        plane.values[i] = std::min(plane.values[i], kept);
    }
}

QImage gaussianBlur(const QImage& image, double sigma)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (result.isNull() || !(sigma > 0.0))
        return result;
    const int w = result.width();
    const int h = result.height();
    // These planes hold 0 to 255 rather than 0 to 1; the box passes are linear, so the scale does
    // not matter to them.
    AlphaPlane channels[4] = {AlphaPlane(w, h), AlphaPlane(w, h), AlphaPlane(w, h), AlphaPlane(w, h)};
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(result.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            channels[0].at(x, y) = float(qRed(row[x]));
            channels[1].at(x, y) = float(qGreen(row[x]));
            channels[2].at(x, y) = float(qBlue(row[x]));
            channels[3].at(x, y) = float(qAlpha(row[x]));
        }
    }
    for (auto& channel : channels)
        gaussianBlur(channel, sigma);
    for (int y = 0; y < h; ++y) {
        // The writable scanLine detaches the pixels first, so an input that already had this
        // format and shares its data is not changed.
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(int(std::lround(channels[3].at(x, y))), 0, 255);
            // A premultiplied colour may not exceed its alpha, so alpha is rounded first and
            // serves as the upper limit.
            auto c = [&](int i) { return std::clamp(int(std::lround(channels[i].at(x, y))), 0, a); };
            row[x] = qRgba(c(0), c(1), c(2), a);
        }
    }
    return result;
}

} // namespace vekImage
