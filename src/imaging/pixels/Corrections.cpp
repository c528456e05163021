/*
 * Changes the tones, colourfulness and sharpness of a picture. Correction values become gamma
 * factors and input or output ranges, these become 256-entry lookup tables, and `applyToneTables`
 * joins the master and channel tables into one lookup per channel. Saturation and sharpening work
 * on the pixels directly and need no tables. The pixel functions first bring the picture to a
 * bitmap format and then branch on its depth, 8 or 16 bits a channel, copying alpha through. No
 * state is kept between calls.
 */
#include "imaging/pixels/Corrections.h"

#include "imaging/pixels/BitmapCodec.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vekImage {

namespace {

// Maps the input range inLow..inHigh onto outLow..outHigh through a gamma; inputs outside the
// range take the nearer output end. The defaults give the identity.
struct ToneCurve {
    double low = 1, middle = 1, high = 1;
    int inLow = 0, inHigh = 255, outLow = 0, outHigh = 255, offset = 0;
};

// Gives the same gamma to the whole curve. A factor of 0 counts as 1, since the gamma is later
// used as a divisor.
ToneCurve curveFor(double factor)
{
    ToneCurve c;
    const double f = factor == 0 ? 1.0 : factor;
    c.low = c.middle = c.high = f;
    return c;
}

std::array<std::uint8_t, 256> tableOf(const ToneCurve& c)
{
    constexpr double pi = 3.14159265;
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int out;
        if (v < c.inLow) {
            out = c.outLow + c.offset;
        } else if (v > c.inHigh) {
            out = c.outHigh + c.offset;
        } else {
            // Here v lies within the input range, so x runs from 0 to d. An input range of a
            // single value has no slope and takes the low output, which also avoids dividing by d
            // = 0.
            const int d = c.inHigh - c.inLow;
            const int x = v - c.inLow;
            if (d <= 0) {
                out = c.outLow + c.offset;
            } else {
                // The gamma is blended by cosine weights that sum to 1, so the equal gammas set by
                // `curveFor` come out unchanged at every v. With d = 1, half is 0 and x always
                // takes the second branch, so the first never divides by zero.
                const int half = d / 2;
                double gamma;
                if (x < half) {
                    const double w = (std::cos(pi * x / half) + 1.0) * 0.5;
                    gamma = (1 - w) * c.low + w * c.middle;
                } else {
                    const double w = std::cos(pi * (c.inHigh - v) / double(d - half));
                    gamma = (1 - w) * c.low + w * c.high;
                }
                // `colourFactor` falls to 0 at -80 and is negative below that; 1 / gamma needs a
                // positive number, so such a curve becomes linear.
                if (gamma <= 0)
                    gamma = 1;
                // Adding 0.5 before truncating rounds to nearest. With gamma 2 and full ranges, v
                // = 64 gives sqrt(64 / 255) * 255 = 127.7, stored as 128: a gamma above 1
                // brightens.
                out = c.outLow + c.offset + int(std::trunc(std::pow(double(x) / d, 1.0 / gamma) * (c.outHigh - c.outLow) + 0.5));
            }
        }
        table[std::size_t(v)] = std::uint8_t(std::clamp(out, 0, 255));
    }
    return table;
}

int roundAway(double v) { return int(v < 0 ? v - 0.5 : v + 0.5); }

} // namespace

// The slope differs by sign: 0.05 a step upward, 0.0125 a step downward. So 20 gives 2.0 and -40
// gives 0.5.
float colourFactor(double value)
{
    return float(value >= 0 ? 1.0 + 2.0 * value * 0.025 : 1.0 - 0.5 * value * -0.025);
}

// Both branches come to 0.02 a step, so 10 gives 0.2 and -10 gives -0.2.
float contrastFactor(int value) { return float(value >= 0 ? 0.4 * value * 0.05 : -0.4 * value * -0.05); }

float sixthFactor(int value) { return float(value >= 0 ? 0.8 * value * 0.025 : -0.4 * value * -0.05); }

// Inverts `colourFactor` by branch: 20 steps per unit above 1, 80 below, so 0.5 returns to -40.
// Rounding absorbs the float error of the stored factor. A change to either slope must be made in
// both functions.
int colourValueFromFactor(float factor)
{
    return roundAway(factor >= 1 ? (factor - 1.0) * 40.0 / 2.0 : (1.0 - factor) * -40.0 / 0.5);
}

int contrastValueFromFactor(float factor) { return roundAway(factor >= 0 ? factor * 20.0 / 0.4 : factor * -20.0 / -0.4); }

ToneTables buildToneTables(const CorrectionValues& values)
{
    ToneTables tables{};
    ToneCurve master = curveFor(colourFactor(values[3]));
    const double f = contrastFactor(values[4]);
    // Positive contrast narrows the input range, negative contrast the output range. A value of 10
    // gives f = 0.2, trunc(51.0) / 2 = 25, so inputs up to 25 turn black and those from 230 turn
    // white; -10 squeezes the output into 25..230 instead. Beyond ±50, f leaves -1..1 and both
    // ranges stay full.
    if (f >= 0 && f <= 1) {
        master.inLow = int(std::trunc(f * 255)) / 2;
        master.inHigh = 255 - master.inLow;
    } else if (f >= -1 && f < 0) {
        master.outLow = int(std::trunc(-f * 255)) / 2;
        master.outHigh = 255 - master.outLow;
    }
    tables[0] = tableOf(master);
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        // The weights sum to zero, so three equal colour values cancel out and shift no channel.
        // With 40, 0, 0 the red mix is 20 (gamma 2.0) while green and blue get -10 (gamma 0.875).
        const double mix = values[std::size_t(i)] * 0.5 - values[std::size_t(j)] * 0.25 - values[std::size_t(k)] * 0.25;
        tables[std::size_t(i) + 1] = tableOf(curveFor(colourFactor(mix)));
    }
    return tables;
}

void applyToneTables(QImage& image, const ToneTables& tables)
{
    if (image.isNull())
        return;
    // Composed tables: channel c of value v is tables[c+1][tables[0][v]].
    std::array<std::array<std::uint8_t, 256>, 3> composed{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            composed[std::size_t(c)][std::size_t(v)] = tables[std::size_t(c) + 1][tables[0][std::size_t(v)]];

    // The caller's image is replaced by its converted form, so its format may change. The row
    // casts below depend on this conversion.
    image = toBitmapFormat(image);
    if (image.depth() == 32) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = row[x];
                row[x] = qRgba(composed[0][std::size_t(qRed(p))], composed[1][std::size_t(qGreen(p))], composed[2][std::size_t(qBlue(p))], qAlpha(p));
            }
        }
        return;
    }
    // 16 bits: interpolate between the table's entries.
    auto map16 = [&](int c, std::uint16_t v) {
        // 257 * 255 = 65535, so dividing by 257 puts a 16-bit value on the table's 0..255 scale.
        // Capping i at 254 keeps i + 1 inside the table: 65535 gives i = 254 and t = 1, exactly
        // the last entry.
        const double pos = v / 257.0;
        const int i = std::min(int(pos), 254);
        const double t = pos - i;
        const double out = composed[std::size_t(c)][std::size_t(i)] * (1 - t) + composed[std::size_t(c)][std::size_t(i) + 1] * t;
        return std::uint16_t(std::clamp(std::lround(out * 257.0), 0L, 65535L));
    };
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgba64& p = row[x];
            p = QRgba64::fromRgba64(map16(0, p.red()), map16(1, p.green()), map16(2, p.blue()), p.alpha());
        }
    }
}

void adjustSaturation(QImage& image, float amount)
{
    if (image.isNull() || amount == 0)
        return;
    image = toBitmapFormat(image);
    // An amount below -1 is held at grey; a negative scale would turn colours into their
    // opposites.
    const double s = std::max(0.0, 1.0 + double(amount));
    auto mix = [s](double r, double g, double b, double* out) {
        // The weights sum to 1, so greys stay put and luma holds until a channel is clamped. With
        // amount 1, (200, 100, 100) has luma 129.9: red goes to 270.1 and is clamped to 255, green
        // and blue drop to 70.
        const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
        out[0] = luma + (r - luma) * s;
        out[1] = luma + (g - luma) * s;
        out[2] = luma + (b - luma) * s;
    };
    for (int y = 0; y < image.height(); ++y) {
        if (image.depth() == 32) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                double o[3];
                mix(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), o);
                row[x] = qRgba(std::clamp(int(std::lround(o[0])), 0, 255), std::clamp(int(std::lround(o[1])), 0, 255),
                               std::clamp(int(std::lround(o[2])), 0, 255), qAlpha(row[x]));
            }
        } else {
            auto* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                double o[3];
                mix(row[x].red(), row[x].green(), row[x].blue(), o);
                auto c = [](double v) { return std::uint16_t(std::clamp(std::lround(v), 0L, 65535L)); };
                row[x] = QRgba64::fromRgba64(c(o[0]), c(o[1]), c(o[2]), row[x].alpha());
            }
        }
    }
}

namespace {

// Box blur of one channel plane (float), separable, edges clamped.
void boxBlur(std::vector<float>& plane, int w, int h, int radius)
{
    // Results go to a spare line first, because the running sum still has to subtract unblurred
    // values that lie behind the current position.
    std::vector<float> line(std::size_t(std::max(w, h)));
    const float norm = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < h; ++y) {
        float* row = &plane[std::size_t(y) * std::size_t(w)];
        double sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += row[std::clamp(i, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            line[std::size_t(x)] = float(sum) * norm;
            // Slides the window by adding the entering pixel and removing the leaving one, so the
            // cost per pixel doesn't grow with the radius. The clamped indices must match those of
            // the initial sum, or the edge pixels would be counted unevenly.
            sum += row[std::clamp(x + radius + 1, 0, w - 1)] - row[std::clamp(x - radius, 0, w - 1)];
        }
        std::copy_n(line.begin(), w, row);
    }
    // The second pass blurs the columns of the already row-blurred plane, which together make a
    // square box.
    for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += plane[std::size_t(std::clamp(i, 0, h - 1)) * std::size_t(w) + std::size_t(x)];
        for (int y = 0; y < h; ++y) {
            line[std::size_t(y)] = float(sum) * norm;
            sum += plane[std::size_t(std::clamp(y + radius + 1, 0, h - 1)) * std::size_t(w) + std::size_t(x)]
                 - plane[std::size_t(std::clamp(y - radius, 0, h - 1)) * std::size_t(w) + std::size_t(x)];
        }
        for (int y = 0; y < h; ++y)
            plane[std::size_t(y) * std::size_t(w) + std::size_t(x)] = line[std::size_t(y)];
    }
}

} // namespace

QImage sharpenImage(const QImage& image, int kernel, int strength)
{
    if (image.isNull() || strength == 0)
        return image;
    QImage out = toBitmapFormat(image);
    out.detach();
    // The blur window is 2 * radius + 1 wide, so an even kernel acts as the next odd one: 4 gives
    // radius 2, a width of 5.
    const int radius = std::clamp(kernel, 3, 31) / 2;
    const int w = out.width(), h = out.height();
    const bool deep = out.depth() == 64;
    const double amount = strength / 100.0;
    const double top = deep ? 65535.0 : 255.0;
    std::vector<float> plane(std::size_t(w) * std::size_t(h));
    std::vector<float> original(plane.size());
    // One channel at a time needs only two float planes. Writing back into `out` is harmless to
    // later rounds, since each replaces its own channel alone and the others still hold source
    // values.
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float v;
                if (deep) {
                    const QRgba64 p = reinterpret_cast<const QRgba64*>(out.constScanLine(y))[x];
                    v = c == 0 ? p.red() : c == 1 ? p.green() : p.blue();
                } else {
                    const QRgb p = reinterpret_cast<const QRgb*>(out.constScanLine(y))[x];
                    v = float(c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p));
                }
                original[std::size_t(y) * std::size_t(w) + std::size_t(x)] = v;
            }
        plane = original;
        boxBlur(plane, w, h, radius);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                // An original of 100 over a blurred 90 at strength 50 gives 105. Negative strength
                // moves toward the blur, reaching it at -100. Clamping before rounding keeps the
                // result within the channel's type.
                const double v = std::clamp(original[i] + (original[i] - plane[i]) * amount, 0.0, top);
                if (deep) {
                    QRgba64& p = reinterpret_cast<QRgba64*>(out.scanLine(y))[x];
                    const auto q = std::uint16_t(std::lround(v));
                    p = QRgba64::fromRgba64(c == 0 ? q : p.red(), c == 1 ? q : p.green(), c == 2 ? q : p.blue(), p.alpha());
                } else {
                    QRgb& p = reinterpret_cast<QRgb*>(out.scanLine(y))[x];
                    const int q = int(std::lround(v));
                    p = qRgba(c == 0 ? q : qRed(p), c == 1 ? q : qGreen(p), c == 2 ? q : qBlue(p), qAlpha(p));
                }
            }
    }
    return out;
}

} // namespace vekImage
