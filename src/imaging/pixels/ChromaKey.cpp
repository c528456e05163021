/*
 * Makes a coloured backdrop transparent by turning hues until the key hue sits on pure green, so
 * one green-screen rule serves any key colour. chromaKey settles the hue, builds a KeySpace from
 * it and has matte work out an opacity per pixel. Each colour then goes into key space, loses the
 * screen's share and the spill there, and comes back to RGB. Planes points at a QImage without
 * owning it, so the normalised picture has to outlive every step that reads it. Work by rows runs
 * on several threads, with progress reported between the passes.
 */
#include "imaging/pixels/ChromaKey.h"

#include "imaging/pixels/BitmapCodec.h"
#include "imaging/pixels/Transparency.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace vekImage {

namespace {

constexpr double kPi = 3.14159265358979323846;

using Vec3 = chromakey::Colour;
using Mat3 = chromakey::Matrix;

// Rotation of colours about the grey axis by `turns` (positive: red toward green).
Mat3 hueRotation(double turns)
{
    // This is the rotation about (1,1,1)/√3 written out. Each row sums to c + 3o = 1, so greys
    // come through unchanged. For turns = 1/3, c = -0.5 and s = o = 0.5, which leaves the rows
    // (0,0,1), (1,0,0), (0,1,0) and sends red to green.
    const double t = turns * 2 * kPi;
    const double c = std::cos(t), s = std::sin(t) / std::sqrt(3.0), o = (1 - c) / 3;
    return {{{float(c + o), float(o - s), float(o + s)}, {float(o + s), float(c + o), float(o - s)}, {float(o - s), float(o + s), float(c + o)}}};
}

// For a rotation the transpose is also the inverse; KeySpace relies on that to get back to RGB
// without solving anything.
Mat3 transpose(const Mat3& m)
{
    return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}

inline Vec3 mul(const Mat3& m, const Vec3& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The geometric hue of a colour (its angle about the grey axis) in turns, 0..1.
double hueOf(double r, double g, double b)
{
    // Red comes out at 0, green at 1/3 and blue at 2/3. A grey has no angle: both arguments are 0
    // and the result is 0, the same as red, so dominantHue drops pixels of low chroma before it
    // asks.
    const double h = std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) / (2 * kPi);
    return h < 0 ? h + 1 : h;
}

// Distance the short way round the circle, 0 to 0.5 turns. For 0.95 and 0.05 the plain difference
// is 0.9, and min(0.9, 0.1) gives 0.1.
double hueDistance(double a, double b)
{
    double d = std::abs(a - b);
    d -= std::floor(d);
    return std::min(d, 1 - d);
}

// How much of the key colour a colour shows, once rotated so that the key is green.
inline float screenness(const Vec3& rotated) { return rotated[1] - std::max(rotated[0], rotated[2]); }

inline float luma(const Vec3& v) { return 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2]; }

// The picture's colours as floats 0..1, read where they are needed: a keyed 24-megapixel
// picture must not cost a float copy of every channel.
struct Planes {
    // Borrowed, not owned: the planes read through this pointer on every access, so a temporary
    // image must not be passed in.
    const QImage* image = nullptr;
    int w = 0, h = 0;
    bool deep = false;

    std::size_t count() const { return std::size_t(w) * std::size_t(h); }
    Vec3 rgb(std::size_t i) const { return rgbAt(int(i % std::size_t(w)), int(i / std::size_t(w))); }
    Vec3 rgbAt(int x, int y) const
    {
        // The pixel size decides the cast: 64-bit rows hold 16-bit channels and the others 8-bit
        // ones. constScanLine does not detach the image, which lets several threads read it at
        // once.
        if (deep) {
            const QRgba64 c = reinterpret_cast<const QRgba64*>(image->constScanLine(y))[x];
            return {c.red() / 65535.0f, c.green() / 65535.0f, c.blue() / 65535.0f};
        }
        const QRgb c = reinterpret_cast<const QRgb*>(image->constScanLine(y))[x];
        return {qRed(c) / 255.0f, qGreen(c) / 255.0f, qBlue(c) / 255.0f};
    }
    float alphaAt(int x, int y) const
    {
        if (deep)
            return reinterpret_cast<const QRgba64*>(image->constScanLine(y))[x].alpha() / 65535.0f;
        return qAlpha(reinterpret_cast<const QRgb*>(image->constScanLine(y))[x]) / 255.0f;
    }
};

// `image` must be in one of the bitmap formats and outlive the planes.
Planes toPlanes(const QImage& image)
{
    Planes p;
    p.image = &image;
    p.w = image.width();
    p.h = image.height();
    p.deep = image.depth() == 64;
    return p;
}

// Finds where a sample's point lies after the picture was turned, since its coordinates refer to
// the picture before the turn. The turn is rounded to quarters, and the % 4 folds 0.99 (3.96,
// rounded to 4) back to 0. With one quarter, (5, 0) of a 6×4 picture lands on (0, 0) of the 4×6
// one. The result may lie outside the picture; sampleColour checks for that.
QPoint samplePoint(const KeySample& s, double turn, int w, int h)
{
    double t = turn - std::floor(turn);
    const int quarters = int(std::lround(t * 4)) % 4;
    const int x = s.a, y = s.b;
    // The picture now is w × h; before the turn it was h × w for odd quarters.
    switch (quarters) {
    case 1: return {y, h - 1 - x};      // counter-clockwise: (x, y) of a W×H picture goes to (y, W-1-x), W = h now
    case 2: return {w - 1 - x, h - 1 - y};
    case 3: return {w - 1 - y, x};
    default: return {x, y};
    }
}

// The average colour of a sample in the picture, or its own colour.
bool sampleColour(const Planes& p, const KeySample& s, double turn, Vec3* out)
{
    // Kind 0 carries its colour in `a`; kind 1 is a point with `c` as the radius of a square, so
    // radius 2 averages up to 25 pixels. Other kinds yield no colour.
    if (s.kind == 0) {
        const QRgb c = rgbFromColorRef(s.a);
        *out = {qRed(c) / 255.0f, qGreen(c) / 255.0f, qBlue(c) / 255.0f};
        return true;
    }
    if (s.kind != 1)
        return false;
    const QPoint at = samplePoint(s, turn, p.w, p.h);
    const int r = std::clamp(s.c, 0, 64);
    Vec3 sum{0, 0, 0};
    int n = 0;
    for (int y = at.y() - r; y <= at.y() + r; ++y)
        for (int x = at.x() - r; x <= at.x() + r; ++x) {
            if (x < 0 || y < 0 || x >= p.w || y >= p.h)
                continue;
            const Vec3 v = p.rgbAt(x, y);
            for (int k = 0; k < 3; ++k)
                sum[std::size_t(k)] += v[std::size_t(k)];
            ++n;
        }
    // A square wholly outside the picture has nothing to average: the sample is refused and `out`
    // stays untouched.
    if (!n)
        return false;
    for (auto& c : sum)
        c /= float(n);
    *out = sum;
    return true;
}

// The dominant saturated hue of the picture (or of its border), counting only hues within
// `reach` turns of `near` when `near` is a hue; -1 when none counts.
double dominantHue(const Planes& p, bool borderOnly, double near = -1, double reach = 0.5)
{
    constexpr int kBins = 72;
    std::array<double, kBins> bins{};
    // The border is the outer seventh on each side, and at least one pixel, so that tiny pictures
    // still have one.
    const int bx = std::max(1, p.w / 7), by = std::max(1, p.h / 7);
    // A quarter of a million pixels at most: a histogram of 72 bins needs no more, and a
    // 24-megapixel picture is looked at in a few milliseconds.
    const int step = std::max(1, int(std::sqrt(double(p.count()) / 262144.0)));
    for (int y = 0; y < p.h; y += step)
        for (int x = 0; x < p.w; x += step) {
            if (borderOnly && x >= bx && x < p.w - bx && y >= by && y < p.h - by)
                continue;
            const Vec3 v = p.rgbAt(x, y);
            const float mx = std::max({v[0], v[1], v[2]}), mn = std::min({v[0], v[1], v[2]});
            const float chroma = mx - mn;
            // Near-greys and near-blacks are left out because their hue is mostly noise. What
            // remains is weighted by chroma, so a vivid backdrop outweighs a larger dull area.
            if (chroma < 0.12f || mx < 0.1f)
                continue;
            const double h = hueOf(v[0], v[1], v[2]);
            if (near >= 0 && hueDistance(h, near) > reach)
                continue;
            // Bins are 5 degrees wide. The % kBins is needed because hueOf can round a tiny
            // negative angle up to exactly 1, which would index bin 72.
            bins[std::size_t(int(h * kBins) % kBins)] += chroma;
        }
    std::size_t best = 0;
    double bestWeight = 0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        // Three neighbouring bins are judged together, wrapping at the ends, so that a hue lying
        // across a bin edge is not split and beaten by a weaker one.
        const double w = bins[(i + kBins - 1) % kBins] + bins[i] + bins[(i + 1) % kBins];
        if (w > bestWeight) {
            bestWeight = w;
            best = i;
        }
    }
    if (bestWeight <= 0)
        return -1;
    // Circular mean over the peak and its neighbours.
    double sx = 0, sy = 0;
    for (int d = -1; d <= 1; ++d) {
        // Adding kBins before the offset keeps the index right for d = -1: the converted value
        // wraps round and the sum comes back to best + 71, which modulo 72 is the bin before.
        const std::size_t i = (best + kBins + std::size_t(d)) % kBins;
        const double centre = (double(i) + 0.5) / kBins * 2 * kPi;
        sx += std::cos(centre) * bins[i];
        sy += std::sin(centre) * bins[i];
    }
    double h = std::atan2(sy, sx) / (2 * kPi);
    return h < 0 ? h + 1 : h;
}

// Runs body(y) for every row over a few threads.
void forRows(int rows, const std::function<void(int)>& body)
{
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int y = next.fetch_add(8); y < rows; y = next.fetch_add(8))
            for (int r = y; r < std::min(rows, y + 8); ++r)
                body(r);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < std::min(threads, std::max(1, rows / 64)); ++i)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
}

// Transparency from screen-ness: none up to the low tolerance, full from one minus the high
// tolerance, and in between the screen-ness itself (the matting equation's answer for a
// neutral subject), joined to both ends by steeper ramps so that nothing jumps.
double ramp(double n, double low, double high)
{
    // The top stays at least 0.02 above the low tolerance even when the two tolerances overlap, so
    // the first ramp has a width to divide by.
    const double top = std::max(low + 0.02, 1.0 - high);
    if (n <= low)
        return 0;
    if (n >= top)
        return 1;
    // With low = high = 0.1, top is 0.9, a is 0.2 and b is 0.8. Then 0.15 gives 0.05 / 0.1 * 0.2 =
    // 0.1, 0.5 stays 0.5, and 0.85 gives 0.8 + 0.05 / 0.1 * 0.2 = 0.9. With low = 0, a is 0 too,
    // and the division by a - low is never reached.
    const double a = std::min(2 * low, (low + top) / 2), b = std::max(1.0 - 2 * high, a);
    if (n < a)
        return (n - low) / (a - low) * a;
    if (n <= b)
        return n;
    return b + (n - b) / (top - b) * (1 - b);
}

// Box blur in two passes, rows into `tmp` and columns back into `plane`, so the cost grows with
// the radius and not with its square. Coordinates are clamped, repeating the edge pixels, so the
// matte does not fade toward the picture's border.
void blurPlane(std::vector<float>& plane, int w, int h, int radius)
{
    if (radius <= 0)
        return;
    std::vector<float> tmp(plane.size());
    const float norm = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -radius; k <= radius; ++k)
                s += plane[std::size_t(y) * std::size_t(w) + std::size_t(std::clamp(x + k, 0, w - 1))];
            tmp[std::size_t(y) * std::size_t(w) + std::size_t(x)] = s * norm;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -radius; k <= radius; ++k)
                s += tmp[std::size_t(std::clamp(y + k, 0, h - 1)) * std::size_t(w) + std::size_t(x)];
            plane[std::size_t(y) * std::size_t(w) + std::size_t(x)] = s * norm;
        }
}

} // namespace

// Reads name=value pairs parted by semicolons or blanks, names in any case. Blanks also split a
// pair, so "hue = 120" fails while "hue=120" works. An unknown name is ignored if its value is a
// number. Values are stored as they are read, so after a failure `params` may already hold the
// earlier pairs.
bool parseKeySettings(const QString& text, ChromaKeyParams* params)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const int eq = int(part.indexOf(QLatin1Char('=')));
        if (eq <= 0)
            return false;
        const QString name = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1).trimmed();
        bool ok = true;
        if (name == QLatin1String("spillcolour") || name == QLatin1String("spillcolor")) {
            const QColor c = QColor::fromString(value);
            if (!c.isValid())
                return false;
            params->spillColour = c.rgb();
            continue;
        }
        const double v = value.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        // Degrees become turns, 360 wrapping to 0. A negative value is stored as -1, which leaves
        // the hue to be found from the samples or the picture.
        if (name == QLatin1String("hue"))
            params->hue = v < 0 ? -1 : std::fmod(v, 360.0) / 360.0;
        else if (name == QLatin1String("inner"))
            params->innerAngle = std::clamp(v, 0.0, 360.0) / 360.0;
        else if (name == QLatin1String("outer"))
            params->outerAngle = std::clamp(v, 0.0, 360.0) / 360.0;
        else if (name == QLatin1String("low"))
            params->lowTolerance = std::clamp(v, 0.0, 1.0);
        else if (name == QLatin1String("high"))
            params->highTolerance = std::clamp(v, 0.0, 1.0);
        else if (name == QLatin1String("spill"))
            params->spill = std::clamp(v, 0.0, 1.0);
        else if (name == QLatin1String("adaptive"))
            params->adaptive = v != 0;
        else if (name == QLatin1String("unmix"))
            params->unmix = v != 0;
        else if (name == QLatin1String("soften"))
            params->soften = std::clamp(v, 0.0, 50.0);
    }
    return true;
}

// Takes whole groups of five integers. Empty text is valid and gives an empty list; on failure
// `samples` is left as it was, because the list is built aside and moved in at the end.
bool parseKeySamples(const QString& text, std::vector<KeySample>* samples)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = text.split(blanks, Qt::SkipEmptyParts);
    if (fields.size() % 5 != 0)
        return false;
    std::vector<KeySample> out;
    for (qsizetype i = 0; i < fields.size(); i += 5) {
        std::int32_t v[5];
        for (int k = 0; k < 5; ++k) {
            bool ok = false;
            const qlonglong n = fields[i + k].toLongLong(&ok);
            // Parsing goes through 64 bits so that a number too large for 32 is refused here and
            // not cut down to a different value.
            if (!ok || n < INT32_MIN || n > INT32_MAX)
                return false;
            v[k] = std::int32_t(n);
        }
        out.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
    *samples = std::move(out);
    return true;
}

// Looks at the border first, where a backdrop is most likely to show, and at the whole picture
// when the border has no saturated hue. Returns -1 for a null or colourless picture.
double estimateKeyHue(const QImage& image)
{
    if (image.isNull())
        return -1;
    const QImage normal = toBitmapFormat(image);
    const Planes p = toPlanes(normal);
    const double border = dominantHue(p, true);
    return border >= 0 ? border : dominantHue(p, false);
}

namespace chromakey {

namespace {

// Samples that give no colour are skipped, so the result can be shorter than the list, or empty;
// callers test for empty before averaging.
std::vector<Colour> sampledColours(const Planes& p, const std::vector<KeySample>& samples, double turn)
{
    std::vector<Colour> colours;
    for (const KeySample& s : samples) {
        Colour c;
        if (sampleColour(p, s, turn, &c))
            colours.push_back(c);
    }
    return colours;
}

// Averages directions and not numbers: hues 0.95 and 0.05 give 0, where a plain mean would give
// 0.5, the opposite colour. Every colour counts alike, however pale.
double meanHue(const std::vector<Colour>& colours)
{
    double sx = 0, sy = 0;
    for (const Colour& c : colours) {
        const double a = hueOf(c[0], c[1], c[2]) * 2 * kPi;
        sx += std::cos(a);
        sy += std::sin(a);
    }
    const double hue = std::atan2(sy, sx) / (2 * kPi);
    return hue < 0 ? hue + 1 : hue;
}

// The first source that answers wins: a hue set in the parameters, then the mean of the screen
// samples, then the border, then the whole picture. The result is brought into 0 to 1, or is -1
// when nothing gives a hue.
double keyHueOf(const Planes& p, const ChromaKeyParams& params)
{
    double hue = params.hue;
    const std::vector<Colour> screenColours = sampledColours(p, params.screenSamples, params.sampleTurn);
    if (hue < 0 && !screenColours.empty())
        hue = meanHue(screenColours);
    if (hue < 0)
        hue = dominantHue(p, true);
    if (hue < 0)
        hue = dominantHue(p, false);
    if (hue < 0)
        return -1;
    return hue - std::floor(hue);
}

// The hue the screen shows: that of its samples, else the dominant hue near the border within
// an eighth of a turn of the key hue (far enough for any real green or blue screen, short of
// the neighbouring primaries), else the key hue itself.
double screenHue(const Planes& p, double keyHue, const std::vector<Colour>& screenColours)
{
    if (!screenColours.empty())
        return meanHue(screenColours);
    const double found = dominantHue(p, true, keyHue, 1.0 / 8);
    return found >= 0 ? found : keyHue;
}

} // namespace

KeySpace KeySpace::forHue(double hue)
{
    KeySpace key;
    key.hue = hue;
    // For a blue key, hue 2/3, this turns by -1/3, which puts blue on green. From then on channel
    // 1 is the key's channel whatever the key colour.
    key.toKey = hueRotation(1.0 / 3 - hue);
    key.fromKey = transpose(key.toKey);
    return key;
}

Colour KeySpace::keyed(const Colour& rgb) const { return mul(toKey, rgb); }
Colour KeySpace::unkeyed(const Colour& keyed) const { return mul(fromKey, keyed); }

double keyHue(const QImage& image, const ChromaKeyParams& params)
{
    if (image.isNull())
        return -1;
    // The converted picture needs a name here, as the planes keep a pointer to it while the hue is
    // looked for.
    const QImage normal = toBitmapFormat(image);
    return keyHueOf(toPlanes(normal), params);
}

// Cells are counted rounding up, so a partial cell covers the right and bottom remainder:
// 1920×1080 with cells of 80 gives 24 × 14. `value` holds sums and `weight` counts until finish
// turns the sums into averages.
ScreenGrid::ScreenGrid(int w, int h, int cellSize)
    : cols((w + cellSize - 1) / cellSize), rows((h + cellSize - 1) / cellSize), cell(cellSize)
{
    value.assign(std::size_t(cols) * std::size_t(rows), Colour{0, 0, 0});
    weight.assign(value.size(), 0);
}

void ScreenGrid::add(int x, int y, const Colour& v)
{
    const std::size_t i = std::size_t(y / cell) * std::size_t(cols) + std::size_t(x / cell);
    for (int k = 0; k < 3; ++k)
        value[i][std::size_t(k)] += v[std::size_t(k)];
    weight[i] += 1;
}

// Must run once, after the last add and before at, because it divides the sums in place. Cells
// with fewer than `minCount` pixels do not count as known and are filled from their neighbours;
// with no known cell at all, every cell takes `fallback`.
void ScreenGrid::finish(float minCount, const Colour& fallback)
{
    std::vector<char> known(value.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (weight[i] >= minCount && weight[i] > 0) {
            for (auto& c : value[i])
                c /= weight[i];
            known[i] = 1;
            any = true;
        }
    }
    if (!any) {
        std::fill(value.begin(), value.end(), fallback);
        return;
    }
    for (bool missing = true; missing;) {
        missing = false;
        // Each pass reads `known` and marks in `next`, so a cell filled in this pass does not feed
        // others until the next one. Without that, colours would be smeared in scan order. Since
        // one cell is known at the start, each pass reaches further and the loop ends.
        std::vector<char> next = known;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(cols) + std::size_t(x);
                if (known[i])
                    continue;
                Colour sum{0, 0, 0};
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= cols || ny >= rows)
                            continue;
                        const std::size_t j = std::size_t(ny) * std::size_t(cols) + std::size_t(nx);
                        if (!known[j])
                            continue;
                        for (int k = 0; k < 3; ++k)
                            sum[std::size_t(k)] += value[j][std::size_t(k)];
                        ++n;
                    }
                if (n) {
                    for (int k = 0; k < 3; ++k)
                        value[i][std::size_t(k)] = sum[std::size_t(k)] / float(n);
                    next[i] = 1;
                } else {
                    missing = true;
                }
            }
        known.swap(next);
    }
    // A 3×3 average evens out steps between cells. It writes to a copy so that cells already
    // smoothed do not enter their neighbours' sums.
    std::vector<Colour> smooth = value;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            Colour sum{0, 0, 0};
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, cols - 1), ny = std::clamp(y + dy, 0, rows - 1);
                    const Colour& v = value[std::size_t(ny) * std::size_t(cols) + std::size_t(nx)];
                    for (int k = 0; k < 3; ++k)
                        sum[std::size_t(k)] += v[std::size_t(k)];
                    ++n;
                }
            for (int k = 0; k < 3; ++k)
                smooth[std::size_t(y) * std::size_t(cols) + std::size_t(x)][std::size_t(k)] = sum[std::size_t(k)] / float(n);
        }
    value.swap(smooth);
}

// Bilinear between cell centres.
Colour ScreenGrid::at(int x, int y) const
{
    // The half offsets put a cell's value at its middle: with cells of 80, x = 80 gives 80.5 / 80
    // - 0.5 = 0.506, about halfway between the first two cells. Clamping holds the value constant
    // in the outer half cells.
    const float fx = std::clamp((x + 0.5f) / float(cell) - 0.5f, 0.0f, float(cols - 1));
    const float fy = std::clamp((y + 0.5f) / float(cell) - 0.5f, 0.0f, float(rows - 1));
    const int x0 = int(fx), y0 = int(fy);
    const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
    const float tx = fx - float(x0), ty = fy - float(y0);
    auto v = [&](int cx, int cy) -> const Colour& { return value[std::size_t(cy) * std::size_t(cols) + std::size_t(cx)]; };
    Colour r;
    for (std::size_t k = 0; k < 3; ++k) {
        const float top = v(x0, y0)[k] * (1 - tx) + v(x1, y0)[k] * tx;
        const float bottom = v(x0, y1)[k] * (1 - tx) + v(x1, y1)[k] * tx;
        r[k] = top * (1 - ty) + bottom * ty;
    }
    return r;
}

// Gives each pixel an opacity: 1 for subject, 0 for screen. The image must already be in a bitmap
// format. Success does not imply a matte: when no screen colour is found, `hasScreen` is not set
// and `alpha` is not filled, so callers check it first. A progress callback returning false
// cancels between passes, not within one.
PixelResult<Matte> matte(const QImage& image, const KeySpace& key, const ChromaKeyParams& params, const std::function<bool(int, int)>& progress)
{
    using Result = PixelResult<Matte>;
    const Result cancelled = Result::failure(PixelStatus::Cancelled, QStringLiteral("Keying was cancelled."));
    const Planes p = toPlanes(image);
    const int w = p.w, h = p.h;
    const std::size_t count = p.count();
    const Mat3& toKey = key.toKey;
    const std::vector<Colour> screenColours = sampledColours(p, params.screenSamples, params.sampleTurn);
    const std::vector<Colour> subjectColours = sampledColours(p, params.subjectSamples, params.sampleTurn);
    Matte m;
    m.width = w;
    m.height = h;
    m.adaptive = params.adaptive;

    // The angles say which hues are screen: a pixel is taken as a sample of the screen only
    // within them. They do not gate the matte itself, whose mixed edge pixels (hair over the
    // screen) lie at hues between the subject's and the screen's. They are measured from the
    // screen's own hue: a key hue chosen as plain green or blue is seldom the screen's, and a
    // narrow window about it would miss the screen and leave nothing to sample it from.
    const double hue = screenHue(p, key.hue, screenColours);
    // The angles are full widths, halved here to reach each way from the hue. Unset ones give 60
    // and 120 degrees, so the weight is 1 up to 30 degrees and 0 from 60. The test against 0.5
    // below then cuts at 45 degrees.
    const double inner = std::clamp(params.innerAngle > 0 ? params.innerAngle : 1.0 / 6, 0.0, 1.0) / 2;
    const double outer = std::max(inner, std::clamp(params.outerAngle > 0 ? params.outerAngle : 1.0 / 3, 0.0, 1.0) / 2);
    auto inWindow = [&](const Vec3& c) {
        const double dist = hueDistance(hueOf(c[0], c[1], c[2]), hue);
        return dist <= inner ? 1.0 : dist >= outer ? 0.0 : (outer - dist) / (outer - inner);
    };

    // Screen-ness of every pixel, and whether its hue lies within the screen's angles.
    std::vector<float> d(count);
    // One byte per pixel and not vector<bool>, whose packed bits would make threads writing
    // neighbouring pixels race.
    std::vector<std::uint8_t> keyHued(count);
    forRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const Vec3 c = p.rgbAt(x, y);
            d[i] = screenness(mul(toKey, c));
            keyHued[i] = d[i] > 0 && inWindow(c) > 0.5;
        }
    });
    if (progress && !progress(1, 4))
        return cancelled;

    // The screen's global strength: the upper part of the screen-ness of key-hued pixels.
    Vec3 globalScreen{0, 1, 0};
    float globalD = 0;
    {
        std::vector<float> positive;
        positive.reserve(count / 2);
        for (std::size_t i = 0; i < count; ++i)
            if (d[i] > 0.02f && keyHued[i])
                positive.push_back(d[i]);
        // Samples given by the user settle the screen colour outright; the picture's own pixels
        // are consulted only without them.
        if (!screenColours.empty()) {
            Vec3 sum{0, 0, 0};
            for (const Vec3& c : screenColours) {
                const Vec3 r = mul(toKey, c);
                for (int k = 0; k < 3; ++k)
                    sum[std::size_t(k)] += r[std::size_t(k)];
            }
            for (auto& c : sum)
                c /= float(screenColours.size());
            globalScreen = sum;
            globalD = screenness(sum);
        } else if (!positive.empty()) {
            // The upper quartile gives the level, so shadowed or mixed pixels do not pull it down
            // and a few glaring ones do not set it. The colour is then the mean of key-hued pixels
            // with at least 0.8 of that level: for 0.5, those from 0.4 up.
            const std::size_t at = positive.size() * 3 / 4;
            std::nth_element(positive.begin(), positive.begin() + std::ptrdiff_t(at), positive.end());
            const float level = positive[at];
            Vec3 sum{0, 0, 0};
            float n = 0;
            for (std::size_t i = 0; i < count; ++i)
                if (d[i] >= level * 0.8f && keyHued[i]) {
                    const Vec3 r = mul(toKey, p.rgb(i));
                    for (int k = 0; k < 3; ++k)
                        sum[std::size_t(k)] += r[std::size_t(k)];
                    n += 1;
                }
            for (auto& c : sum)
                c /= std::max(n, 1.0f);
            globalScreen = sum;
            globalD = screenness(sum);
        }
    }
    m.globalScreen = globalScreen;
    if (globalD <= 0.02f)
        return Result::success(std::move(m));
    m.hasScreen = true;

    // Local screen and local subject estimates on a coarse grid. A pixel counts as screen by
    // its purity (screen-ness against its brightness), so a shadow on the screen is screen too.
    const float globalPurity = globalD / std::max(globalScreen[1], 1e-3f);
    const int cell = std::clamp(std::max(w, h) / 24, 8, 256);
    ScreenGrid screen(w, h, cell), subject(w, h, cell);
    if (params.adaptive) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                // A pixel that shows some key colour but has a hue outside the window is neither
                // clean screen nor clean subject, so it goes into neither grid.
                if (d[i] >= 0.02f * globalD && !keyHued[i])
                    continue;
                const Vec3 r = mul(toKey, p.rgbAt(x, y));
                const float purity = d[i] / std::max(r[1], 1e-3f);
                if (purity > 0.75f * globalPurity && d[i] > 0.25f * globalD && keyHued[i])
                    screen.add(x, y, r);
                else if (d[i] < 0.02f * globalD)
                    subject.add(x, y, Vec3{d[i], 0, 0});
            }
        // A screen cell needs a fifth of its area in samples and a subject cell a twentieth: 1280
        // and 320 pixels for cells of 80. Sparser cells are filled from their neighbours.
        const float need = float(cell) * float(cell) * 0.2f;
        screen.finish(need, globalScreen);
        subject.finish(need * 0.25f, Vec3{0, 0, 0});
    }
    if (progress && !progress(2, 4))
        return cancelled;

    // Subject samples must stay opaque: raise the low tolerance above their screen-ness.
    double low = params.lowTolerance, high = params.highTolerance;
    for (const Vec3& c : subjectColours) {
        // With a screen strength of 0.5, a subject sample of screen-ness 0.06 gives 0.12 and lifts
        // the low tolerance to 0.15. The cap of 0.5 keeps a sample taken on the screen by mistake
        // from making nearly everything opaque.
        const float n = screenness(mul(toKey, c)) / globalD;
        low = std::max(low, std::min(0.5, double(n) + 0.03));
    }

    std::vector<float> alpha(count);
    forRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const Vec3 bg = params.adaptive ? screen.at(x, y) : globalScreen;
            // The floor of a quarter of the global strength keeps a weak local estimate from
            // inflating the ratio, and keeps the divisor above zero.
            const float bgD = std::max(screenness(bg), 0.25f * globalD);
            double n = d[i] / bgD;
            // A pixel that shows nothing of the screen's colour is subject.
            if (n <= 0) {
                alpha[i] = 1;
                continue;
            }
            // A subject darker in the key's channel than grey (hair, skin) lowers the
            // screen-ness of a mixed pixel; the local subject level puts that back, faded in
            // from zero so that nothing jumps.
            if (params.adaptive) {
                // With a subject level of -0.05 and a screen strength of 0.5, nf is -0.1, and a
                // pixel at 0.45 becomes 0.55 / 1.1 = 0.5. Pure screen at 1 stays 1. The correction
                // has its full weight from n = 0.04 up.
                const double nf = std::min(0.0, double(subject.at(x, y)[0]) / bgD) * std::clamp(n / 0.04, 0.0, 1.0);
                n = (n - nf) / (1 - nf);
            }
            const double t = ramp(n, low, high);
            alpha[i] = float(1 - t);
        }
    });
    if (progress && !progress(3, 4))
        return cancelled;
    // Softening comes after the tolerances, so it also blurs what they made fully opaque or clear.
    // Values below half a pixel round to radius 0 and change nothing.
    if (params.soften > 0)
        blurPlane(alpha, w, h, int(std::lround(params.soften)));
    m.alpha = std::move(alpha);
    m.localScreen = std::move(screen);
    return Result::success(std::move(m));
}

// Solves mixed = alpha * subject + (1 - alpha) * screen for the subject: 0.6 at alpha 0.5 over a
// screen of 0.8 gives (0.6 - 0.4) / 0.5 = 0.4. Alpha must not be 0, as it divides. The limits are
// wider than 0 to 1 because rotated colours can lie outside that range.
Colour unmixEdge(const Colour& keyed, float alpha, const Colour& screen)
{
    Colour r = keyed;
    for (std::size_t k = 0; k < 3; ++k)
        r[k] = std::clamp((r[k] - (1 - alpha) * screen[k]) / alpha, -0.5f, 1.5f);
    return r;
}

SpillRemoval SpillRemoval::from(const ChromaKeyParams& params)
{
    SpillRemoval spill;
    spill.amount = params.spill;
    spill.colour = {qRed(params.spillColour) / 255.0f, qGreen(params.spillColour) / 255.0f, qBlue(params.spillColour) / 255.0f};
    return spill;
}

// Lowers the key channel toward the larger of the other two and puts the lost brightness back in
// the spill colour. With a green key, (0.2, 0.6, 0.3) and amount 1 lose 0.3 of green, a luma of
// 0.176, so a grey spill colour adds 0.176 to each channel. Colours with no excess return
// unchanged.
Colour suppressSpill(const Colour& keyed, const KeySpace& key, const SpillRemoval& spill)
{
    Colour r = keyed;
    const float limit = std::max(r[0], r[2]);
    if (r[1] <= limit)
        return r;
    const float e = float((r[1] - limit) * spill.amount);
    r[1] -= e;
    const float spillLuma = luma(spill.colour);
    const Vec3 removed = mul(key.fromKey, Vec3{0, e, 0});
    const float lost = luma(removed);
    // Brightness weights belong to real red, green and blue, so the repayment is done in RGB and
    // the result rotated back for the caller.
    Vec3 back = mul(key.fromKey, r);
    // A nearly black spill colour cannot carry brightness and would divide by almost zero, so the
    // pixel simply gets darker.
    if (spillLuma > 0.01f)
        for (std::size_t k = 0; k < 3; ++k)
            back[k] += spill.colour[k] * lost / spillLuma;
    return mul(key.toKey, back);
}

} // namespace chromakey

// A null picture comes back as it is, with success. Without a key hue or a screen the picture is
// returned unkeyed, and that counts as success too. The result has 16-bit channels when the
// normalised source has them, otherwise 8-bit ones, and its alpha is not multiplied into the
// colours.
PixelResult<QImage> chromaKey(const QImage& source, const ChromaKeyParams& params, const std::function<bool(int, int)>& progress)
{
    using namespace chromakey;
    using Result = PixelResult<QImage>;
    if (source.isNull())
        return Result::success(source);
    const Result noMemory = Result::failure(PixelStatus::OutOfMemory, QStringLiteral("Out of memory while keying the picture."));
    const QImage normal = toBitmapFormat(source);
    if (normal.isNull())
        return noMemory;
    const bool deep = normal.depth() == 64;
    // Nothing to key: the picture as it is, with an alpha channel.
    auto unkeyed = [&] {
        const QImage same = normal.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
        return same.isNull() ? noMemory : Result::success(same);
    };

    const Planes p = toPlanes(normal);
    const double hue = keyHueOf(p, params);
    if (hue < 0)
        return unkeyed();
    const KeySpace key = KeySpace::forHue(hue);
    const PixelResult<Matte> found = matte(normal, key, params, progress);
    if (!found.ok())
        return failureOf<QImage>(found);
    const Matte& m = found.value;
    if (!m.hasScreen)
        return unkeyed();

    const SpillRemoval spill = SpillRemoval::from(params);
    const int w = p.w, h = p.h;
    QImage out(w, h, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    if (out.isNull())
        return noMemory;
    // Taken once before the threads start, because the non-const bits() may detach the image; the
    // workers then write to separate rows of one buffer.
    uchar* const bits = out.bits();
    const qsizetype bytesPerLine = out.bytesPerLine();
    forRows(h, [&](int y) {
        uchar* const line = bits + bytesPerLine * y;
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            float a = std::clamp(m.alpha[i], 0.0f, 1.0f);
            if (a < 0.01f)
                a = 0;
            Colour r = key.keyed(p.rgbAt(x, y));
            // Unmixing comes before spill removal: it subtracts the screen's share from the colour
            // as it was mixed, and a colour already stripped of spill would no longer fit that
            // sum.
            if (params.unmix && isEdge(a))
                r = unmixEdge(r, a, m.screenAt(x, y));
            if (params.spill > 0)
                r = suppressSpill(r, key, spill);
            const Colour c = key.unkeyed(r);
            // The source's own alpha is multiplied in, so what was transparent before keying does
            // not come back.
            const float finalAlpha = a * p.alphaAt(x, y);
            if (deep) {
                auto q = [](float v) { return std::uint16_t(std::clamp(std::lround(v * 65535.0f), 0L, 65535L)); };
                reinterpret_cast<QRgba64*>(line)[x] = QRgba64::fromRgba64(q(c[0]), q(c[1]), q(c[2]), q(finalAlpha));
            } else {
                auto q = [](float v) { return std::clamp(int(std::lround(v * 255.0f)), 0, 255); };
                reinterpret_cast<QRgb*>(line)[x] = qRgba(q(c[0]), q(c[1]), q(c[2]), q(finalAlpha));
            }
        }
    });
    if (progress && !progress(4, 4))
        return Result::failure(PixelStatus::Cancelled, QStringLiteral("Keying was cancelled."));
    // A newly made QImage does not take over the source's resolution, so it is copied across.
    out.setDotsPerMeterX(normal.dotsPerMeterX());
    out.setDotsPerMeterY(normal.dotsPerMeterY());
    return Result::success(out);
}

} // namespace vekImage
