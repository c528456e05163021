#include "imaging/model/PdfOperators.h"

#include "imaging/model/Render.h"

#include <QFont>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vekImage {

namespace {

// The text of a value from a thousandth to a million, the numbers of nearly every coordinate,
// size and colour a page writes, worked out in integers: std::to_chars with a precision works
// on the exact binary value with long arithmetic and was most of the time a page's vectors took
// to write. The value scaled to six digits is off the exact product by far less than a
// millionth, so it rounds as the exact value does unless it lies within that of a half; such a
// value, and one that rounds up to seven digits, answer 0 and are left to std::to_chars.
std::size_t formatCommonNumber(double value, char* buffer)
{
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        buffer[0] = '0'; // and negative zero too
        return 1;
    }
    if (!(magnitude >= 1e-3 && magnitude < 1e6))
        return 0;
    // The decimal exponent: each of these doubles lies just above its power of ten, so a
    // double below one is below the power too.
    static constexpr double kPowers[] = {1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
    static constexpr double kScales[] = {1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
    int exponent = -3;
    for (const double power : kPowers) {
        if (magnitude < power)
            break;
        ++exponent;
    }
    const double scaled = magnitude * kScales[exponent + 3];
    // Below a million and positive: the conversion cuts to the whole below.
    const auto whole = std::uint32_t(scaled);
    const double fraction = scaled - double(whole);
    if (std::fabs(fraction - 0.5) < 1e-6)
        return 0;
    std::uint32_t digits = whole + (fraction > 0.5 ? 1u : 0u);
    if (digits < 100000 || digits >= 1000000)
        return 0;
    char six[6];
    for (int place = 5; place >= 0; --place) {
        six[place] = char('0' + digits % 10);
        digits /= 10;
    }
    int significant = 6;
    while (six[significant - 1] == '0')
        --significant;
    char* out = buffer;
    if (value < 0)
        *out++ = '-';
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int zero = exponent + 1; zero < 0; ++zero)
            *out++ = '0';
        std::memcpy(out, six, std::size_t(significant));
        out += significant;
    } else {
        const int integral = exponent + 1;
        std::memcpy(out, six, std::size_t(integral));
        out += integral;
        if (significant > integral) {
            *out++ = '.';
            std::memcpy(out, six + integral, std::size_t(significant - integral));
            out += significant - integral;
        }
    }
    return std::size_t(out - buffer);
}

} // namespace

std::size_t formatPdfNumber(double value, char (&buffer)[kPdfNumberRoom])
{
    if (const std::size_t common = formatCommonNumber(value, buffer))
        return common;
    char* const last = buffer + kPdfNumberRoom;
    std::to_chars_result result = std::to_chars(buffer, last, value, std::chars_format::general, 6);
    if (std::find(buffer, result.ptr, 'e') != result.ptr) {
        // Too large or too small for plain general notation: fixed, trailing zeros dropped.
        const bool large = std::fabs(value) >= 1.0;
        result = std::to_chars(buffer, last, value, std::chars_format::fixed, large ? 0 : 10);
        if (std::find(buffer, result.ptr, '.') != result.ptr) {
            while (result.ptr[-1] == '0')
                --result.ptr;
            if (result.ptr[-1] == '.')
                --result.ptr;
        }
    }
    const std::size_t length = std::size_t(result.ptr - buffer);
    if (length == 2 && buffer[0] == '-' && buffer[1] == '0') {
        buffer[0] = '0';
        return 1;
    }
    return length;
}

int pdfCoordinateDecimals(double ppi)
{
    int decimals = 0;
    for (double step = 1; decimals < 6 && step * 3000 > ppi * (1 + 1e-9); step /= 10)
        ++decimals;
    return decimals;
}

std::size_t formatPdfCoordinate(double value, int decimals, char (&buffer)[kPdfNumberRoom])
{
    static constexpr double kScales[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    static constexpr double kLimits[] = {1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
    decimals = std::clamp(decimals, 0, 6);
    const double magnitude = std::fabs(value);
    // Past six significant digits the general form keeps fewer places than asked for.
    if (!(magnitude < kLimits[decimals]))
        return formatPdfNumber(value, buffer);
    // Below a million in all: the whole fits 32 bits. Positive: adding a half rounds it.
    std::uint32_t steps = std::uint32_t(magnitude * kScales[decimals] + 0.5);
    if (steps == 0) {
        buffer[0] = '0';
        return 1;
    }
    // Digits from the last, the fraction's trailing zeros left out; the room past them lets the
    // copy below take a fixed 16 bytes.
    char digits[32];
    char* const end = digits + 16;
    char* first = end;
    int places = decimals;
    while (places > 0 && steps % 10 == 0) {
        steps /= 10;
        --places;
    }
    if (places > 0) {
        for (int place = 0; place < places; ++place) {
            *--first = char('0' + steps % 10);
            steps /= 10;
        }
        *--first = '.';
    }
    do {
        *--first = char('0' + steps % 10);
        steps /= 10;
    } while (steps != 0);
    char* out = buffer;
    *out = '-';
    out += value < 0 ? 1 : 0;
    std::memcpy(out, first, 16);
    return std::size_t(out - buffer) + std::size_t(end - first);
}

QByteArray pdfNumber(double value)
{
    if (!std::isfinite(value))
        return "0";
    char buffer[kPdfNumberRoom];
    return QByteArray(buffer, qsizetype(formatPdfNumber(value, buffer)));
}

namespace {

constexpr const char* kEol = "\r\n";

// One path operator's line, put together here and appended whole: a glyph's outline is hundreds
// of numbers, and appending each number and each separator on its own was a twentieth of the
// time a page's text took to record (a string for each number, before that, a fifth).
class OperatorLine {
public:
    explicit OperatorLine(int decimals) : m_decimals(decimals) {}
    void point(const QPointF& point)
    {
        number(point.x());
        m_text[m_length++] = ' ';
        number(point.y());
    }
    void separator() { m_text[m_length++] = ' '; }
    void end(const char* op, QByteArray& out)
    {
        while (*op)
            m_text[m_length++] = *op++;
        out.append(m_text, qsizetype(m_length));
        m_length = 0;
    }

private:
    void number(double value)
    {
        if (!std::isfinite(value)) {
            m_text[m_length++] = '0';
            return;
        }
        char buffer[kPdfNumberRoom];
        const std::size_t length = formatPdfCoordinate(value, m_decimals, buffer);
        std::memcpy(m_text + m_length, buffer, length);
        m_length += length;
    }

    int m_decimals;
    // Three points, their separators and the operator with its line end.
    char m_text[6 * kPdfNumberRoom + 16];
    std::size_t m_length = 0;
};

// A device-space path as path construction operators, its coordinates to `decimals` places. A
// subpath that ends where it began is closed, so that a stroke outline meets itself without a
// seam.
void appendPath(QByteArray& out, const QPainterPath& path, int decimals)
{
    QPointF start;
    QPointF last;
    bool open = false;
    OperatorLine line(decimals);
    auto closeIfBack = [&] {
        if (open && last == start)
            out += "h\r\n";
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            closeIfBack();
            start = last = e;
            open = true;
            line.point(e);
            line.end(" m\r\n", out);
            break;
        case QPainterPath::LineToElement:
            last = e;
            line.point(e);
            line.end(" l\r\n", out);
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 >= path.elementCount())
                return;
            line.point(e);
            line.separator();
            line.point(path.elementAt(i + 1));
            line.separator();
            last = path.elementAt(i + 2);
            line.point(last);
            line.end(" c\r\n", out);
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    closeIfBack();
}

// A character in the single-byte encoding the invisible text's font declares; what it cannot
// name comes out as a question mark.
char winAnsiByte(char32_t c)
{
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    switch (c) {
    case 0x20AC: return char(0x80);
    case 0x2026: return char(0x85);
    case 0x2018: return char(0x91);
    case 0x2019: return char(0x92);
    case 0x201C: return char(0x93);
    case 0x201D: return char(0x94);
    case 0x2013: return char(0x96);
    case 0x2014: return char(0x97);
    case 0x0152: return char(0x8C);
    case 0x0153: return char(0x9C);
    case 0x0160: return char(0x8A);
    case 0x0161: return char(0x9A);
    case 0x017D: return char(0x8E);
    case 0x017E: return char(0x9E);
    case 0x0178: return char(0x9F);
    default: return '?';
    }
}


// The outlines of the text items recordings drew, kept for the whole process: a class's captions
// come again on every page, and Qt loads and hints every glyph from the font file on every draw.
// An item's outline is what Qt's own default text drawing fills (its glyphs at their positions,
// from the item's origin), so one taken from here draws exactly the same path. The glyphs and
// their positions follow from the font, the characters, the direction and the advances, which
// the item's width, ascent and descent stand for.
struct TextItemKey {
    QFont font;
    QString text;
    int flags = 0;
    double width = 0;
    double ascent = 0;
    double descent = 0;

    bool operator==(const TextItemKey& other) const
    {
        return flags == other.flags && width == other.width && ascent == other.ascent && descent == other.descent
               && text == other.text && font == other.font;
    }
};

size_t qHash(const TextItemKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.flags, key.width, key.ascent, key.descent);
}

bool sameMatrix(const QTransform& a, const QTransform& b)
{
    return a.m11() == b.m11() && a.m12() == b.m12() && a.m13() == b.m13() && a.m21() == b.m21() && a.m22() == b.m22()
           && a.m23() == b.m23() && a.m31() == b.m31() && a.m32() == b.m32() && a.m33() == b.m33();
}

struct TextOutline {
    QPainterPath path;
    // The fill operators of the last draw: the same object recorded again (the same caption on
    // the next page) draws the item through the same matrix in the same colour. Read and written
    // under the cache's lock.
    QTransform filledThrough;
    QColor filledIn;
    int filledToDecimals = 0;
    QByteArray fill;
    // Whether the cache still keeps it (and counts its fill in its budget); under its lock.
    bool kept = true;
};

class TextOutlineCache {
public:
    static TextOutlineCache& instance()
    {
        static TextOutlineCache cache;
        return cache;
    }

    std::shared_ptr<TextOutline> find(const TextItemKey& key)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_outlines.constFind(key);
        if (found == m_outlines.constEnd())
            return nullptr;
        ++m_counts.drawnFromCache;
        return *found;
    }

    void insert(const TextItemKey& key, const QPainterPath& path)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        ++m_counts.outlined;
        // A bound on the memory kept; a print's captions stay far below it. An item whose outline
        // alone would take a share of it (the lines of an overlong name) is outlined each time.
        const qsizetype bytes = outlineBytes(key, path);
        if (bytes > kByteBudget / 8)
            return;
        auto outline = std::make_shared<TextOutline>();
        outline->path = path;
        if (m_bytes + bytes > kByteBudget)
            dropAll();
        m_bytes += bytes;
        m_outlines.insert(key, std::move(outline));
    }

    // The fill operators kept with an outline for that matrix and colour, if any.
    QByteArray keptFill(const TextOutline& outline, const QTransform& through, const QColor& colour, int decimals)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (outline.fill.isEmpty() || outline.filledToDecimals != decimals || !sameMatrix(outline.filledThrough, through)
            || outline.filledIn != colour)
            return {};
        return outline.fill;
    }

    void keepFill(TextOutline& outline, const QTransform& through, const QColor& colour, int decimals,
                  const QByteArray& fill)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // The fill counts with the outline, while the outline is still kept: one dropped since is
        // let go with its last draw.
        if (fill.size() > kByteBudget / 8 || !outline.kept)
            return;
        m_bytes += fill.size() - outline.fill.size();
        outline.filledToDecimals = decimals;
        outline.filledThrough = through;
        outline.filledIn = colour;
        outline.fill = fill;
        if (m_bytes > kByteBudget)
            dropAll();
    }

    TextOutlineCacheCounts counts()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        TextOutlineCacheCounts counts = m_counts;
        counts.keptBytes = std::uint64_t(m_bytes);
        return counts;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        dropAll();
    }

    // Down to `bound` bytes, the largest outlines with their fills first.
    void trim(qsizetype bound)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_bytes <= bound)
            return;
        std::vector<std::pair<qsizetype, TextItemKey>> largest;
        largest.reserve(m_outlines.size());
        for (auto it = m_outlines.cbegin(); it != m_outlines.cend(); ++it)
            largest.emplace_back(entryBytes(it.key(), **it), it.key());
        std::stable_sort(largest.begin(), largest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [bytes, key] : largest) {
            if (m_bytes <= bound)
                break;
            const auto found = m_outlines.find(key);
            (*found)->kept = false;
            m_outlines.erase(found);
            m_bytes -= bytes;
        }
    }

    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

private:
    // A class's captions and names take a small share of it.
    static constexpr qsizetype kByteBudget = qsizetype(16) << 20;
    // The key's font, the entry and the hash's node.
    static constexpr qsizetype kEntryBytes = 256;

    static qsizetype outlineBytes(const TextItemKey& key, const QPainterPath& path)
    {
        return qsizetype(sizeof(QPainterPath::Element)) * path.elementCount()
               + qsizetype(sizeof(QChar)) * key.text.size() + kEntryBytes;
    }
    // What an entry counts in the budget: its outline and the fill kept with it.
    static qsizetype entryBytes(const TextItemKey& key, const TextOutline& outline)
    {
        return outlineBytes(key, outline.path) + outline.fill.size();
    }

    void dropAll()
    {
        for (const auto& outline : std::as_const(m_outlines))
            outline->kept = false;
        m_outlines.clear();
        m_bytes = 0;
    }

    std::mutex m_lock;
    QHash<TextItemKey, std::shared_ptr<TextOutline>> m_outlines;
    qsizetype m_bytes = 0;
    TextOutlineCacheCounts m_counts;
    std::atomic<bool> m_enabled{true};
};

// Paths, fills, strokes and clips become operators; anything else (pictures, gradients,
// patterns, transparency, composition) marks the recording as not vectors.
class RecordingEngine final : public QPaintEngine {
public:
    explicit RecordingEngine(double ppi) : QPaintEngine(QPaintEngine::AllFeatures), m_decimals(pdfCoordinateDecimals(ppi)) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawPath(const QPainterPath& path) override
    {
        if (m_capture) {
            *m_capture = path;
            m_capture = nullptr;
        }
        paint(path, true);
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        if (count <= 0)
            return;
        QPainterPath path(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        if (mode == PolylineMode) {
            paint(path, false);
            return;
        }
        path.closeSubpath();
        path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
        paint(path, true);
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { m_vector = false; }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { m_vector = false; }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { m_vector = false; }
    // The glyphs go out as outlines, so that the page looks exactly as drawn anywhere; the same
    // run follows as invisible text over them, so that readers can find and copy the words.
    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        if (!m_vector)
            return;
        TextOutlineCache& cache = TextOutlineCache::instance();
        if (!cache.enabled()) {
            QPaintEngine::drawTextItem(origin, item);
            if (m_vector)
                appendInvisibleText(origin, item);
            return;
        }
        TextItemKey key{item.font(), item.text(), int(item.renderFlags()), item.width(), item.ascent(), item.descent()};
        if (const std::shared_ptr<TextOutline> outline = cache.find(key)) {
            fillOutline(origin, *outline);
        } else {
            // Qt's own drawing fills the item's outline: kept as it passes, unless the glyphs
            // were pictures (which end the recording's vectors).
            QPainterPath captured;
            m_capture = &captured;
            QPaintEngine::drawTextItem(origin, item);
            m_capture = nullptr;
            if (m_vector)
                cache.insert(key, captured);
        }
        if (m_vector)
            appendInvisibleText(origin, item);
    }

    bool isVector() const { return m_vector; }
    const QByteArray& operators() const { return m_operators; }

private:
    // A solid, opaque colour as a fill of the path; false when the brush has no such form.
    bool appendFill(QByteArray& out, const QPainterPath& devicePath, Qt::FillRule rule, const QBrush& brush)
    {
        if (brush.style() == Qt::NoBrush || devicePath.isEmpty())
            return true;
        if (brush.style() != Qt::SolidPattern)
            return false;
        const QColor colour = brush.color().toRgb();
        if (colour.alpha() == 0)
            return true;
        if (colour.alpha() != 255)
            return false;
        out += pdfNumber(colour.redF()) + ' ' + pdfNumber(colour.greenF()) + ' ' + pdfNumber(colour.blueF()) + " rg" + kEol;
        appendPath(out, devicePath, m_decimals);
        out += rule == Qt::OddEvenFill ? "f*" : "f";
        out += kEol;
        return true;
    }

    void paint(const QPainterPath& path, bool fill)
    {
        if (!m_vector)
            return;
        QPainter* p = painter();
        if (p->opacity() < 1.0 || p->compositionMode() != QPainter::CompositionMode_SourceOver) {
            m_vector = false;
            return;
        }
        const QTransform transform = p->combinedTransform();
        QByteArray body;
        // A kept text outline filled in a plain colour: the same item through the same matrix in
        // the same colour, to the same decimals, writes the fill it wrote last.
        TextOutline* const outline = std::exchange(m_filling, nullptr);
        const bool keepsFill = outline && fill && p->pen().style() == Qt::NoPen && p->brush().style() == Qt::SolidPattern;
        TextOutlineCache& cache = TextOutlineCache::instance();
        if (keepsFill)
            body = cache.keptFill(*outline, transform, p->brush().color(), m_decimals);
        if (body.isEmpty()) {
            if (fill && !appendFill(body, transform.map(path), path.fillRule(), p->brush())) {
                m_vector = false;
                return;
            }
            if (keepsFill && !body.isEmpty())
                cache.keepFill(*outline, transform, p->brush().color(), m_decimals, body);
        }
        // Strokes are filled outlines, made by Qt's own stroker: caps, joins, dashes and
        // transforms come out exactly as the raster form draws them.
        const QPen pen = p->pen();
        if (pen.style() != Qt::NoPen) {
            QPainterPathStroker stroker(pen);
            QPainterPath outline;
            if (pen.isCosmetic()) {
                stroker.setWidth(pen.widthF() > 0 ? pen.widthF() : 1.0);
                outline = stroker.createStroke(transform.map(path));
            } else {
                outline = transform.map(stroker.createStroke(path));
            }
            if (!appendFill(body, outline, Qt::WindingFill, pen.brush())) {
                m_vector = false;
                return;
            }
        }
        if (body.isEmpty())
            return;
        m_operators += QByteArray("q") + kEol;
        if (p->hasClipping()) {
            const QPainterPath clip = transform.map(p->clipPath());
            if (clip.isEmpty()) {
                m_operators.chop(3);
                return;
            }
            appendPath(m_operators, clip, m_decimals);
            m_operators += clip.fillRule() == Qt::OddEvenFill ? "W* n" : "W n";
            m_operators += kEol;
        }
        m_operators += body;
        m_operators += QByteArray("Q") + kEol;
    }

    void appendInvisibleText(const QPointF& origin, const QTextItem& item)
    {
        const QString text = item.text();
        if (text.trimmed().isEmpty())
            return;
        QByteArray bytes;
        for (const char32_t c : text.toUcs4())
            bytes += winAnsiByte(c);
        const double size = item.ascent() + item.descent();
        if (!(size > 0) || !(item.width() > 0))
            return;
        // Every glyph of the font is declared half an em wide: the horizontal scale stretches the
        // run over the width the real glyphs take.
        const double stretch = 100.0 * item.width() / (double(bytes.size()) * kPdfInvisibleGlyphWidth / 1000.0 * size);
        const QTransform t = painter()->combinedTransform();
        const QPointF at = t.map(origin);

        // Device space runs y down; glyph space runs y up.
        m_operators += QByteArray("BT 3 Tr /") + kPdfInvisibleFont + " 1 Tf " + pdfNumber(stretch) + " Tz "
                       + pdfNumber(size * t.m11()) + ' ' + pdfNumber(size * t.m12()) + ' ' + pdfNumber(-size * t.m21())
                       + ' ' + pdfNumber(-size * t.m22()) + ' ' + pdfNumber(at.x()) + ' ' + pdfNumber(at.y()) + " Tm <"
                       + bytes.toHex() + "> Tj ET" + kEol;
    }

    // A kept outline filled as Qt's default text drawing fills it: in the pen's brush, with the
    // painter moved to the item's origin, so that the matrix and the clip map every point alike.
    void fillOutline(const QPointF& origin, TextOutline& outline)
    {
        if (outline.path.isEmpty())
            return;
        QPainter* p = painter();
        p->save();
        p->translate(origin);
        m_filling = &outline;
        p->fillPath(outline.path, p->pen().brush());
        m_filling = nullptr;
        p->restore();
    }

    int m_decimals;
    QByteArray m_operators;
    bool m_vector = true;
    QPainterPath* m_capture = nullptr;
    TextOutline* m_filling = nullptr;
};

class RecordingDevice final : public QPaintDevice {
public:
    RecordingDevice(const QSize& size, double ppi) : m_size(size), m_ppi(ppi), m_engine(ppi) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const RecordingEngine& engine() const { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return int(std::lround(m_size.width() * 25.4 / m_ppi));
        case PdmHeightMM: return int(std::lround(m_size.height() * 25.4 / m_ppi));
        case PdmNumColors: return 0x7FFFFFFF;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return int(std::lround(m_ppi));
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return QPaintDevice::metric(metric);
        }
    }

private:
    QSize m_size;
    double m_ppi;
    mutable RecordingEngine m_engine;
};

} // namespace

std::optional<QByteArray> recordPdfOperators(IImage& object, const QSize& size, double ppi, std::uint32_t flags,
                                             IRenderIcmCallback* colour)
{
    if (size.width() <= 0 || size.height() <= 0 || !(ppi > 0))
        return QByteArray();
    // The object draws as it does on a page, not cut at its frame: a caption a little wider
    // than its frame shows whole. The device leaves room around the frame for that.
    const int room = 4 * std::max(size.width(), size.height());
    RecordingDevice device(size + QSize(2 * room, 2 * room), ppi);
    {
        QPainter painter(&device);
        if (!painter.isActive())
            return std::nullopt;
        // The object is laid in inches so that it draws at the device's resolution.
        const TVekFrame frame(VekUnitInch, size.width() / ppi / 2, size.height() / ppi / 2, size.width() / ppi,
                              size.height() / ppi, 0.0);
        const TVekRect pixels(room, room, room + size.width(), room + size.height());
        TVekMapping mapping(TVekRect(0, 0, size.width() + 2 * room, size.height() + 2 * room));
        mapping.ToPixels(frame, pixels);
        TVekRenderRecord record;
        record.frame = frame;
        record.kind = 0;
        DrawImage(object, painter, mapping, frame, record, flags, colour);
    }
    if (!device.engine().isVector())
        return std::nullopt;
    // Device pixels (y down from the top-left corner) into points (y up from the bottom-left).
    const double scale = 72.0 / ppi;
    QByteArray text = QByteArray("q") + kEol;
    text += pdfNumber(scale) + " 0 0 " + pdfNumber(-scale) + ' ' + pdfNumber(-room * scale) + ' '
            + pdfNumber((size.height() + room) * scale) + " cm" + kEol;
    text += device.engine().operators();
    text += QByteArray("Q") + kEol;
    return text;
}

TextOutlineCacheCounts textOutlineCacheCounts()
{
    return TextOutlineCache::instance().counts();
}

void clearTextOutlineCache()
{
    TextOutlineCache::instance().clear();
}

void trimTextOutlineCache()
{
    TextOutlineCache::instance().trim(qsizetype(kTextOutlineBytesBetweenPrints));
}

void keepTextOutlines(bool keep)
{
    TextOutlineCache::instance().setEnabled(keep);
}

bool PdfOperatorSource::pdfOperators(const QRect& rect, double ppi, std::uint32_t flags, QByteArray& operators)
{
    auto* object = dynamic_cast<IImage*>(this);
    if (!object)
        return false;
    std::optional<QByteArray> recorded = recordPdfOperators(*object, rect.size(), ppi, flags);
    if (!recorded)
        return false;
    operators = std::move(*recorded);
    return true;
}

} // namespace vekImage
