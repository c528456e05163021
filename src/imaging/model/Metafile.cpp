#include "imaging/model/Metafile.h"

#include <QColor>
#include <QRectF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <dlfcn.h>
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

namespace vekImage {

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr int kPlaceableBytes = 22;
constexpr int kWmfHeaderBytes = 18;
constexpr int kEmfHeaderBytes = 88;
constexpr double kPixelsPerInch = 96.0;
// Bitmaps inside a metafile larger than this are refused rather than decoded.
constexpr qint64 kMaxBitmapPixels = 64LL * 1024 * 1024;

// libwmf keeps font tables and its own allocator state process-wide, and libemf2svg was not
// written for concurrent callers: one conversion at a time.
std::mutex& converterMutex()
{
    static std::mutex mutex;
    return mutex;
}

class Bytes {
public:
    explicit Bytes(const QByteArray& data) : m_data(reinterpret_cast<const unsigned char*>(data.constData())), m_size(data.size()) {}
    Bytes(const unsigned char* data, qsizetype size) : m_data(data), m_size(size) {}

    qsizetype size() const { return m_size; }
    bool has(qsizetype offset, qsizetype count) const { return offset >= 0 && count >= 0 && offset <= m_size && count <= m_size - offset; }
    std::uint16_t u16(qsizetype at) const { return std::uint16_t(m_data[at] | (m_data[at + 1] << 8)); }
    std::int16_t i16(qsizetype at) const { return std::int16_t(u16(at)); }
    std::uint32_t u32(qsizetype at) const { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); }
    std::int32_t i32(qsizetype at) const { return std::int32_t(u32(at)); }
    Bytes from(qsizetype offset) const { return Bytes(m_data + offset, m_size - offset); }

private:
    const unsigned char* m_data;
    qsizetype m_size;
};

QString bitmapProblem(const Bytes& dib, bool paletteIndices)
{
    if (!dib.has(0, 4))
        return QStringLiteral("a bitmap record has no bitmap header");
    const std::uint32_t headerSize = dib.u32(0);
    qint64 width = 0;
    qint64 height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t used = 0;
    int entryBytes = 4;
    if (headerSize == 12) {
        if (!dib.has(0, 12))
            return QStringLiteral("a bitmap header is cut short");
        width = dib.u16(4);
        height = dib.u16(6);
        bits = dib.u16(10);
        entryBytes = 3;
    } else {
        if (headerSize < 40 || !dib.has(0, headerSize))
            return QStringLiteral("a bitmap header is cut short");
        width = dib.i32(4);
        height = dib.i32(8);
        bits = dib.u16(14);
        compression = dib.u32(16);
        used = dib.u32(32);
    }
    if (height < 0)
        height = -height;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || width * height > kMaxBitmapPixels)
        return QStringLiteral("a bitmap has an impossible size");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return QStringLiteral("a bitmap has %1 bits per pixel").arg(bits);
    if (compression > 3)
        return QStringLiteral("a bitmap is compressed in a way we do not read");
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4))
        return QStringLiteral("a bitmap's compression does not match its depth");
    qint64 entries = bits <= 8 ? (used ? used : (1u << bits)) : used;
    if (bits <= 8 && entries > (1 << bits))
        return QStringLiteral("a bitmap's colour table is too long");
    qint64 offset = headerSize + entries * (paletteIndices ? 2 : entryBytes);
    if (compression == 3 && headerSize == 40)
        offset += 12;
    if (!dib.has(0, offset))
        return QStringLiteral("a bitmap's colour table is cut short");
    const qint64 stride = ((width * bits + 31) / 32) * 4;
    const qint64 needed = (compression == 1 || compression == 2) ? dib.u32(20) : stride * height;
    if (!dib.has(offset, needed))
        return QStringLiteral("a bitmap's pixels are cut short");
    return {};
}

// ---- WMF ----------------------------------------------------------------------------------------

enum WmfFunction : std::uint16_t {
    WmfEof = 0x0000,
    WmfSetMapMode = 0x0103,
    WmfSetWindowOrg = 0x020B,
    WmfSetWindowExt = 0x020C,
    WmfSetViewportOrg = 0x020D,
    WmfSetViewportExt = 0x020E,
    WmfOffsetWindowOrg = 0x020F,
    WmfScaleWindowExt = 0x0410,
    WmfOffsetViewportOrg = 0x0211,
    WmfScaleViewportExt = 0x0412,
    WmfPolygon = 0x0324,
    WmfPolyline = 0x0325,
    WmfPolyPolygon = 0x0538,
    WmfTextOut = 0x0521,
    WmfExtTextOut = 0x0A32,
    WmfEscape = 0x0626,
    WmfCreatePalette = 0x00F7,
    WmfSetPalEntries = 0x0037,
    WmfAnimatePalette = 0x0436,
    WmfCreateRegion = 0x06FF,
    WmfBitBlt = 0x0922,
    WmfStretchBlt = 0x0B23,
    WmfCreatePatternBrush = 0x01F9,
    WmfDibBitBlt = 0x0940,
    WmfDibStretchBlt = 0x0B41,
    WmfStretchDib = 0x0F43,
    WmfSetDibToDev = 0x0D33,
    WmfDibCreatePatternBrush = 0x0142,
    WmfCreatePenIndirect = 0x02FA,
};

// Parameter words that a record with a fixed layout must carry.
int fixedWmfParams(std::uint16_t function)
{
    switch (function) {
    case 0x0102: case 0x0103: case 0x0104: case 0x0106: case 0x0107: case 0x0108: case 0x0127:
    case 0x012A: case 0x012B: case 0x012C: case 0x012D: case 0x012E: case 0x0139: case 0x01F0:
    case 0x0234:
        return 1;
    case 0x0201: case 0x0209: case 0x020A: case 0x020B: case 0x020C: case 0x020D: case 0x020E:
    case 0x020F: case 0x0211: case 0x0213: case 0x0214: case 0x0220: case 0x0228: case 0x0231:
        return 2;
    case 0x0410: case 0x0412: case 0x0415: case 0x0416: case 0x0418: case 0x0419: case 0x041B:
    case 0x041F: case 0x0429: case 0x02FC:
        return 4;
    case 0x0548: case 0x02FA:
        return 5;
    case 0x061C: case 0x061D:
        return 6;
    case 0x0817: case 0x081A: case 0x0830:
        return 8;
    case 0x02FB:
        return 9;
    default:
        return 0;
    }
}

bool isWmfDrawing(std::uint16_t function)
{
    switch (function) {
    case 0x0213: case 0x0324: case 0x0325: case 0x0538: case 0x041B: case 0x0418: case 0x061C:
    case 0x0817: case 0x081A: case 0x0830: case 0x0521: case 0x0A32: case 0x0922: case 0x0940:
    case 0x0B23: case 0x0B41: case 0x0F43: case 0x0D33: case 0x061D: case 0x041F: case 0x0228:
    case 0x0429: case 0x012A: case 0x012B: case 0x0419: case 0x0548:
        return true;
    default:
        return false;
    }
}

bool isWmfMapping(std::uint16_t function)
{
    switch (function) {
    case WmfSetMapMode: case WmfSetWindowOrg: case WmfSetWindowExt: case WmfSetViewportOrg:
    case WmfSetViewportExt: case WmfOffsetWindowOrg: case WmfScaleWindowExt:
    case WmfOffsetViewportOrg: case WmfScaleViewportExt:
        return true;
    default:
        return false;
    }
}

// Why a record's parameters do not fit its size, or an empty text.
QString wmfRecordProblem(std::uint16_t function, const Bytes& p)
{
    const qsizetype words = p.size() / 2;
    auto word = [&](int i) { return p.u16(qsizetype(i) * 2); };
    const int fixed = fixedWmfParams(function);
    if (words < fixed)
        return QStringLiteral("a record is shorter than its kind");
    auto need = [&](qint64 n) { return n <= words ? QString() : QStringLiteral("a record's points or text run past its end"); };
    switch (function) {
    case WmfPolygon:
    case WmfPolyline:
        if (words < 1)
            return need(1);
        return need(1 + 2 * qint64(word(0)));
    case WmfPolyPolygon: {
        if (words < 1)
            return need(1);
        const int polygons = word(0);
        if (QString problem = need(1 + qint64(polygons)); !problem.isEmpty())
            return problem;
        qint64 points = 0;
        for (int i = 0; i < polygons; ++i)
            points += word(1 + i);
        return need(1 + qint64(polygons) + 2 * points);
    }
    case WmfTextOut:
        if (words < 1)
            return need(1);
        return need(1 + (qint64(word(0)) + 1) / 2 + 2);
    case WmfExtTextOut: {
        if (words < 4)
            return need(4);
        const bool rect = (word(3) & 0x0006) != 0;
        return need(4 + (rect ? 4 : 0) + (qint64(word(2)) + 1) / 2);
    }
    case WmfEscape:
        if (words < 2)
            return need(2);
        return need(2 + (qint64(word(1)) + 1) / 2);
    case WmfCreatePalette:
    case WmfSetPalEntries:
    case WmfAnimatePalette:
        if (words < 2)
            return need(2);
        return need(2 + 2 * qint64(word(1)));
    case WmfCreateRegion: {
        if (words < 11)
            return need(11);
        const int scans = word(5);
        qint64 at = 11;
        for (int i = 0; i < scans; ++i) {
            if (at >= words)
                return need(at + 1);
            const int count = word(int(at));
            if (count % 2)
                return QStringLiteral("a region's scan line is odd");
            at += 3 + count + 1;
        }
        return need(at);
    }
    case WmfDibBitBlt:
        return words == 9 ? QString() : (words < 8 ? need(9) : bitmapProblem(p.from(16), false));
    case WmfDibStretchBlt:
        return words == 11 ? QString() : (words < 10 ? need(11) : bitmapProblem(p.from(20), false));
    case WmfStretchDib:
        return words < 11 ? need(11) : bitmapProblem(p.from(22), word(2) == 1);
    case WmfSetDibToDev:
        return words < 9 ? need(9) : bitmapProblem(p.from(18), word(0) == 1);
    case WmfDibCreatePatternBrush:
        return words < 2 ? need(2) : bitmapProblem(p.from(4), word(1) == 1);
    case WmfBitBlt:
    case WmfStretchBlt:
    case WmfCreatePatternBrush: {
        // Old device-dependent bitmaps: the pixels must fit behind their 16-bit header.
        const int at = function == WmfBitBlt ? 7 : function == WmfStretchBlt ? 9 : 0;
        if (words <= at + 1 && function != WmfCreatePatternBrush)
            return {};
        if (words < at + 5)
            return need(at + 5);
        const qint64 height = std::abs(p.i16(qsizetype(at + 2) * 2));
        const qint64 widthBytes = word(at + 3);
        const qint64 extra = function == WmfCreatePatternBrush ? 18 + 4 : 0;
        return need(at + 5 + (extra + widthBytes * height + 1) / 2);
    }
    default:
        return {};
    }
}

// Two opposite corners of the picture frame in logical units.
struct WmfFrame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct WmfLayout {
    bool placeable = false;
    std::optional<WmfFrame> frame;
    QSizeF size;                    // pixels of 1/96 inch
    QByteArray head;                // the headers (placeable and standard) as they are
    QByteArray mapping;             // the mapping records in force before the first drawing
    std::vector<qsizetype> colours; // where the records' colours are
    std::uint32_t largestRecord = 0; // in words, as measured
    qsizetype end = 0;               // just past the end record
};

// Byte offset of the colour in a record's parameters, or -1.
int wmfColourOffset(std::uint16_t function)
{
    switch (function) {
    case 0x0201: case 0x0209: case 0x041F: case 0x0419: return 0;   // background, text, pixel, flood
    case 0x02FC: case 0x0548: return 2;                             // brush, extended flood
    case 0x02FA: return 6;                                          // pen
    default: return -1;
    }
}

QString readWmfLayout(const QByteArray& data, WmfLayout* layout)
{
    const Bytes bytes(data);
    qsizetype at = 0;
    if (bytes.has(0, 4) && bytes.u32(0) == kPlaceableKey) {
        if (!bytes.has(0, kPlaceableBytes))
            return QStringLiteral("the placeable header is cut short");
        const int left = bytes.i16(6), top = bytes.i16(8), right = bytes.i16(10), bottom = bytes.i16(12);
        const int inch = bytes.u16(14);
        if (inch == 0 || left == right || top == bottom)
            return QStringLiteral("the placeable header's picture frame is empty");
        layout->placeable = true;
        layout->frame = WmfFrame{left, top, right, bottom};
        layout->size = QSizeF(std::abs(right - left) * kPixelsPerInch / inch, std::abs(bottom - top) * kPixelsPerInch / inch);
        at = kPlaceableBytes;
    }
    if (!bytes.has(at, kWmfHeaderBytes))
        return QStringLiteral("the header is cut short");
    const int type = bytes.u16(at);
    if ((type != 1 && type != 2) || bytes.u16(at + 2) != 9)
        return QStringLiteral("the header is damaged");
    layout->head = data.left(at + kWmfHeaderBytes);
    at += kWmfHeaderBytes;

    bool drawn = false;
    std::optional<QPoint> windowOrg;
    std::optional<QPoint> windowExt;
    for (;;) {
        if (!bytes.has(at, 6))
            return QStringLiteral("the file ends without its end record");
        const std::uint32_t words = bytes.u32(at);
        const std::uint16_t function = bytes.u16(at + 4);
        if (words < 3 || !bytes.has(at, qint64(words) * 2))
            return QStringLiteral("the record at byte %1 runs past the end of the file").arg(at);
        const qsizetype length = qsizetype(words) * 2;
        layout->largestRecord = std::max(layout->largestRecord, words);
        if (function == WmfEof) {
            layout->end = at + length;
            break;
        }
        if (QString problem = wmfRecordProblem(function, Bytes(reinterpret_cast<const unsigned char*>(data.constData()) + at + 6, length - 6));
            !problem.isEmpty()) {
            return QStringLiteral("%1 (record at byte %2)").arg(problem).arg(at);
        }
        if (const int colour = wmfColourOffset(function); colour >= 0)
            layout->colours.push_back(at + 6 + colour);
        drawn = drawn || isWmfDrawing(function);
        if (!drawn && isWmfMapping(function)) {
            layout->mapping += data.mid(at, length);
            if (function == WmfSetWindowOrg)
                windowOrg = QPoint(bytes.i16(at + 8), bytes.i16(at + 6));
            else if (function == WmfSetWindowExt)
                windowExt = QPoint(bytes.i16(at + 8), bytes.i16(at + 6));
        }
        at += length;
    }
    if (!layout->placeable && windowExt && windowExt->x() != 0 && windowExt->y() != 0) {
        const QPoint origin = windowOrg.value_or(QPoint());
        const QPoint corner = origin + *windowExt;
        // A far corner outside 16 bits cannot be drawn to; the drawing's bounds serve then.
        if (corner.x() == std::int16_t(corner.x()) && corner.y() == std::int16_t(corner.y())) {
            layout->frame = WmfFrame{origin.x(), origin.y(), corner.x(), corner.y()};
            layout->size = QSizeF(std::abs(windowExt->x()), std::abs(windowExt->y()));
        }
    }
    return {};
}

void appendWord(QByteArray& out, std::uint16_t value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendRecord(QByteArray& out, std::uint16_t function, std::initializer_list<std::int32_t> params)
{
    const std::uint32_t words = 3 + std::uint32_t(params.size());
    appendWord(out, std::uint16_t(words & 0xFFFF));
    appendWord(out, std::uint16_t(words >> 16));
    appendWord(out, function);
    for (std::int32_t p : params)
        appendWord(out, std::uint16_t(p));
}

// A metafile with the same headers and mapping that draws only the frame's diagonal: where libwmf
// puts its two ends is where the frame's corners land in the SVG of the real file.
QByteArray wmfFrameProbe(const WmfLayout& layout)
{
    QByteArray records = layout.mapping;
    const WmfFrame& f = *layout.frame;
    appendRecord(records, WmfCreatePenIndirect, {0, 0, 0, 0, 0});
    appendRecord(records, 0x012D, {0});
    appendRecord(records, WmfPolyline, {2, f.left, f.top, f.right, f.bottom});
    appendRecord(records, WmfEof, {});
    QByteArray out = layout.head;
    const qsizetype headAt = layout.placeable ? kPlaceableBytes : 0;
    const std::uint32_t totalWords = std::uint32_t((kWmfHeaderBytes + records.size()) / 2);
    auto put32 = [&](qsizetype at, std::uint32_t value) {
        out[at] = char(value & 0xFF);
        out[at + 1] = char((value >> 8) & 0xFF);
        out[at + 2] = char((value >> 16) & 0xFF);
        out[at + 3] = char(value >> 24);
    };
    put32(headAt + 6, totalWords);
    out[headAt + 10] = 1; // one object: the pen
    out[headAt + 11] = 0;
    put32(headAt + 12, 8);
    return out + records;
}

// One run of libwmf's SVG device over a metafile in memory.
class WmfRun {
public:
    explicit WmfRun(const QByteArray& data) : m_data(data)
    {
        m_errorStream = open_memstream(&m_errorText, &m_errorSize);
        wmfAPI_Options options;
        std::memset(&options, 0, sizeof options);
        options.function = wmf_svg_function;
        options.error_out = m_errorStream;
        unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_NO_DEBUG | WMF_OPT_IGNORE_NONFATAL;
        flags |= m_errorStream ? WMF_OPT_LOG_ERROR : WMF_OPT_NO_ERROR;
        if (wmf_api_create(&m_api, flags, &options) != wmf_E_None) {
            if (m_api)
                wmf_api_destroy(m_api);
            m_api = nullptr;
            return;
        }
        if (wmf_mem_open(m_api, reinterpret_cast<unsigned char*>(m_data.data()), long(m_data.size())) != wmf_E_None)
            return;
        m_open = true;
    }

    ~WmfRun()
    {
        if (m_api) {
            if (m_open)
                wmf_mem_close(m_api);
            wmf_api_destroy(m_api);
        }
        if (m_errorStream)
            std::fclose(m_errorStream);
        std::free(m_errorText);
    }

    WmfRun(const WmfRun&) = delete;
    WmfRun& operator=(const WmfRun&) = delete;

    bool scan(wmfD_Rect* box)
    {
        if (!m_open || wmf_scan(m_api, 0, box) != wmf_E_None)
            return false;
        return box->BR.x > box->TL.x && box->BR.y > box->TL.y;
    }

    std::optional<QByteArray> play(wmfD_Rect box, unsigned width, unsigned height)
    {
        wmf_svg_t* device = WMF_SVG_GetData(m_api);
        device->out = wmf_stream_create(m_api, nullptr);
        if (!device->out)
            return std::nullopt;
        device->bbox = box;
        device->width = width;
        device->height = height;
        device->Description = nullptr;
        device->flags |= WMF_SVG_INLINE_IMAGES;
        const wmf_error_t played = wmf_play(m_api, 0, &box);
        char* text = nullptr;
        unsigned long length = 0;
        wmf_stream_destroy(m_api, device->out, &text, &length);
        device->out = nullptr;
        // The text stays libwmf's: its memory manager frees it with the API.
        QByteArray svg(text, text ? qsizetype(length) : 0);
        if (played != wmf_E_None || WMF_ERROR_STATE(m_api) != wmf_E_None || svg.isEmpty())
            return std::nullopt;
        return svg;
    }

    QString errorText()
    {
        if (!m_errorStream)
            return {};
        std::fflush(m_errorStream);
        QString text = QString::fromLocal8Bit(m_errorText, qsizetype(m_errorSize)).trimmed();
        const int line = text.lastIndexOf(QLatin1Char('\n'));
        return line >= 0 ? text.mid(line + 1) : text;
    }

private:
    QByteArray m_data;
    wmfAPI* m_api = nullptr;
    bool m_open = false;
    std::FILE* m_errorStream = nullptr;
    char* m_errorText = nullptr;
    std::size_t m_errorSize = 0;
};

// libUEMF, which libemf2svg brings in, exports a `wmf_free` of its own. libwmf's calls bind to
// whichever the process found first; with libUEMF's they would crash, so WMF is refused then.
bool libwmfOwnsItsAllocator()
{
    static const bool owns = [] {
        Dl_info info;
        if (!dladdr(reinterpret_cast<void*>(&wmf_scan), &info) || !info.dli_fname)
            return true;
        void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return true;
        const bool same = dlsym(library, "wmf_free") == dlsym(RTLD_DEFAULT, "wmf_free");
        dlclose(library);
        return same;
    }();
    return owns;
}

// libwmf's SVG device names every colour after the nearest SVG colour keyword, which would
// change a logo's colours. Each colour of the file is swapped for a keyword colour of its own
// before the conversion and swapped back by name after it.
class WmfColours {
public:
    // Rewrites the colours in `data`; false (and nothing changed) when there are more colours
    // than keywords, or palette colours, and libwmf's names have to stand.
    bool encode(QByteArray& data, const std::vector<qsizetype>& offsets)
    {
        const std::vector<QRgb>& codes = keywordColours();
        QByteArray coded = data;
        std::size_t next = 0;
        for (qsizetype at : offsets) {
            const std::uint32_t ref = Bytes(data).u32(at);
            if (ref >> 24)
                return false;
            const QRgb original = qRgb(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
            // libwmf's own black and white (default pen, brush and text) keep their names.
            if (original == qRgb(0, 0, 0) || original == qRgb(255, 255, 255))
                continue;
            QRgb code = 0;
            auto known = m_codeOf.find(original);
            if (known != m_codeOf.end()) {
                code = known->second;
            } else {
                if (next == codes.size())
                    return false;
                code = codes[next++];
                m_codeOf.emplace(original, code);
                m_originalOf.emplace(QColor(code).name(), original);
            }
            coded[at] = char(qRed(code));
            coded[at + 1] = char(qGreen(code));
            coded[at + 2] = char(qBlue(code));
        }
        data = coded;
        return true;
    }

    void decode(QByteArray& svg) const
    {
        if (m_originalOf.empty())
            return;
        // Only inside style attributes ("...; fill:name; stroke:name"), never in text.
        static const QRegularExpression named(QStringLiteral("(?<=[\";\\s])(fill|stroke):([a-z]+)(?=[;\"])"));
        QString text = QString::fromUtf8(svg);
        QString out;
        qsizetype last = 0;
        for (auto it = named.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QColor keyword = QColor::fromString(m.captured(2));
            const auto original = keyword.isValid() ? m_originalOf.find(keyword.name()) : m_originalOf.end();
            if (original == m_originalOf.end())
                continue;
            out += QStringView(text).mid(last, m.capturedStart() - last);
            out += m.captured(1) + QLatin1Char(':') + QColor(original->second).name();
            last = m.capturedEnd();
        }
        out += QStringView(text).mid(last);
        svg = out.toUtf8();
    }

private:
    // The SVG keywords with colours of their own, but black and white.
    static const std::vector<QRgb>& keywordColours()
    {
        static const std::vector<QRgb> colours = [] {
            std::vector<QRgb> list;
            for (const QString& name : QColor::colorNames()) {
                const QRgb rgb = QColor::fromString(name).rgb();
                if (name == QLatin1String("transparent") || rgb == qRgb(0, 0, 0) || rgb == qRgb(255, 255, 255)
                    || std::find(list.begin(), list.end(), rgb) != list.end()) {
                    continue;
                }
                list.push_back(rgb);
            }
            return list;
        }();
        return colours;
    }

    std::map<QRgb, QRgb> m_codeOf;
    std::map<QString, QRgb> m_originalOf;
};

// ---- SVG framing --------------------------------------------------------------------------------

QString number(double value)
{
    return QString::number(value, 'g', 12);
}

// Puts a converter's drawing under a root of our own whose view box is the picture frame; `frame`
// is the frame in the converter's root coordinates.
std::optional<QByteArray> frameSvg(const QByteArray& svg, const QRectF& frame, const QSizeF& size)
{
    const qsizetype rootAt = svg.indexOf("<svg");
    const qsizetype rootEnd = rootAt < 0 ? -1 : svg.indexOf('>', rootAt);
    const qsizetype closeAt = svg.lastIndexOf("</svg>");
    if (rootEnd < 0 || closeAt < rootEnd || frame.isEmpty() || size.isEmpty())
        return std::nullopt;
    const QByteArray rootTag = svg.mid(rootAt, rootEnd - rootAt);
    QByteArray namespaces;
    static const QRegularExpression xmlns(QStringLiteral("\\sxmlns(:[A-Za-z_][\\w.-]*)?\\s*=\\s*\"[^\"]*\""));
    // Prefixes other than ours that the drawing may use keep their declarations.
    for (auto it = xmlns.globalMatch(QString::fromUtf8(rootTag)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString prefix = m.captured(1);
        if (!prefix.isEmpty() && prefix != QLatin1String(":xlink"))
            namespaces += m.captured(0).toUtf8();
    }
    const double sx = size.width() / frame.width();
    const double sy = size.height() / frame.height();
    const QString head = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"%1 "
        "width=\"%2\" height=\"%3\" viewBox=\"0 0 %2 %3\">\n<g transform=\"matrix(%4 0 0 %5 %6 %7)\">\n")
        .arg(QString::fromUtf8(namespaces), number(size.width()), number(size.height()), number(sx), number(sy),
             number(-frame.left() * sx), number(-frame.top() * sy));
    return head.toUtf8() + svg.mid(rootEnd + 1, closeAt - rootEnd - 1) + "</g>\n</svg>\n";
}

MetafileSvg failure(const QString& why)
{
    MetafileSvg result;
    result.error = why;
    return result;
}

MetafileSvg wmfToSvg(const QByteArray& data)
{
    WmfLayout layout;
    if (QString problem = readWmfLayout(data, &layout); !problem.isEmpty())
        return failure(problem);

    if (!libwmfOwnsItsAllocator())
        return failure(QStringLiteral("libwmf is linked after libUEMF in this program and cannot run"));
    // libwmf sizes its record buffer by the header's largest record: the measured sizes go in
    // its place, so that a header that lies cannot ask for gigabytes.
    QByteArray coded = data.left(layout.end);
    {
        const qsizetype at = layout.placeable ? kPlaceableBytes : 0;
        auto put32 = [&](qsizetype offset, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                coded[offset + i] = char((value >> (8 * i)) & 0xFF);
        };
        put32(at + 6, std::uint32_t((layout.end - at) / 2));
        put32(at + 12, layout.largestRecord);
    }
    WmfColours colours;
    if (!colours.encode(coded, layout.colours))
        colours = WmfColours();
    std::lock_guard lock(converterMutex());
    WmfRun run(coded);
    wmfD_Rect drawn;
    if (!run.scan(&drawn)) {
        const QString why = run.errorText();
        return failure(why.isEmpty() ? QStringLiteral("the drawing cannot be read") : why);
    }

    // The SVG device maps the box it is given onto width x height; a large size keeps the
    // coordinates it prints precise.
    wmfD_Rect box = drawn;
    QRectF frame;
    std::optional<QByteArray> probeSvg;
    constexpr double kSide = 10000.0;
    unsigned width = 0;
    unsigned height = 0;
    auto sizeFor = [&](double w, double h) {
        const double k = kSide / std::max(w, h);
        width = unsigned(std::max(1.0, std::round(w * k)));
        height = unsigned(std::max(1.0, std::round(h * k)));
    };
    if (layout.frame) {
        WmfRun probe(wmfFrameProbe(layout));
        wmfD_Rect probeBox;
        if (!probe.scan(&probeBox))
            return failure(QStringLiteral("the picture frame cannot be placed"));
        // The device scales the box onto width x height, shapes along each axis and text by
        // its height alone. The box of a file with its own window need not have the frame's
        // proportions (libwmf's device space is square then): a drawing space of the frame's
        // proportions keeps the final scaling even, so that glyphs keep their shape.
        box = probeBox;
        sizeFor(layout.size.width(), layout.size.height());
        probeSvg = probe.play(box, width, height);
        static const QRegularExpression ends(QStringLiteral(
            "<polyline points=\"\\s*([-+0-9.eE]+),([-+0-9.eE]+)\\s+([-+0-9.eE]+),([-+0-9.eE]+)"));
        const QRegularExpressionMatch m = probeSvg ? ends.match(QString::fromUtf8(*probeSvg)) : QRegularExpressionMatch();
        if (!m.hasMatch())
            return failure(QStringLiteral("the picture frame cannot be placed"));
        const QPointF a(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF b(m.captured(3).toDouble(), m.captured(4).toDouble());
        frame = QRectF(a, b).normalized();
    } else {
        sizeFor(box.BR.x - box.TL.x, box.BR.y - box.TL.y);
        frame = QRectF(0, 0, width, height);
        layout.size = QSizeF(drawn.BR.x - drawn.TL.x, drawn.BR.y - drawn.TL.y);
    }

    std::optional<QByteArray> svg = run.play(box, width, height);
    if (!svg) {
        const QString why = run.errorText();
        return failure(why.isEmpty() ? QStringLiteral("the drawing cannot be read") : why);
    }
    // libwmf fills at half opacity while the background mode is transparent; Windows leaves
    // solid brushes opaque whatever that mode (it only concerns text, hatches and pen styles),
    // and most drawing programs write their metafiles in transparent mode.
    svg->replace("fill-opacity:0.5;", "fill-opacity:1.0;");
    colours.decode(*svg);
    // libwmf gives each bitmap its place and size and then scales and moves it again by a
    // transform, which throws it far outside the picture: the place and size stand alone.
    static const QRegularExpression imageTransform(QStringLiteral("(<image\\b[^>]*?)\\s*transform=\"matrix\\([^\"]*\\)\""));
    *svg = QString::fromUtf8(*svg).replace(imageTransform, QStringLiteral("\\1")).toUtf8();
    // Its polylines carry no fill, so SVG fills them black; Windows never fills a polyline.
    svg->replace("<polyline ", "<polyline fill=\"none\" ");
    std::optional<QByteArray> framed = frameSvg(*svg, frame, layout.size);
    if (!framed)
        return failure(QStringLiteral("the picture frame is empty"));
    MetafileSvg result;
    result.svg = *framed;
    result.size = layout.size;
    return result;
}

// ---- EMF ----------------------------------------------------------------------------------------

constexpr std::uint32_t kEmfHeader = 1;
constexpr std::uint32_t kEmfEof = 14;

MetafileSvg emfToSvg(const QByteArray& data)
{
    const Bytes bytes(data);
    if (!bytes.has(0, kEmfHeaderBytes))
        return failure(QStringLiteral("the header is cut short"));
    const std::uint32_t headerSize = bytes.u32(4);
    if (bytes.u32(0) != kEmfHeader || bytes.u32(40) != kEmfSignature || headerSize < kEmfHeaderBytes || headerSize % 4
        || !bytes.has(0, headerSize)) {
        return failure(QStringLiteral("the header is damaged"));
    }
    const std::uint32_t total = bytes.u32(48);
    if (total > std::uint32_t(data.size()))
        return failure(QStringLiteral("the file is shorter than its header says"));

    // Every record must lie inside the file and the last must be the end record.
    qsizetype at = 0;
    for (;;) {
        if (!bytes.has(at, 8))
            return failure(QStringLiteral("the file ends without its end record"));
        const std::uint32_t type = bytes.u32(at);
        const std::uint32_t size = bytes.u32(at + 4);
        if (size < 8 || size % 4 || !bytes.has(at, size))
            return failure(QStringLiteral("the record at byte %1 runs past the end of the file").arg(at));
        if (at > 0 && type == kEmfHeader)
            return failure(QStringLiteral("a second header at byte %1").arg(at));
        at += size;
        if (type == kEmfEof)
            break;
    }

    // The frame is in hundredths of a millimetre of the reference device; drawing coordinates are
    // the device's pixels.
    double pxPerX = 0.0, pxPerY = 0.0;
    const std::int32_t devX = bytes.i32(72), devY = bytes.i32(76);
    if (headerSize >= 108 && bytes.i32(100) > 0 && bytes.i32(104) > 0) {
        pxPerX = devX / (bytes.i32(100) / 10.0);
        pxPerY = devY / (bytes.i32(104) / 10.0);
    } else if (bytes.i32(80) > 0 && bytes.i32(84) > 0) {
        pxPerX = devX / (bytes.i32(80) * 100.0);
        pxPerY = devY / (bytes.i32(84) * 100.0);
    }
    QRectF frame;
    QSizeF size;
    const qint64 frameW = qint64(bytes.i32(32)) - bytes.i32(24);
    const qint64 frameH = qint64(bytes.i32(36)) - bytes.i32(28);
    if (frameW > 0 && frameH > 0 && pxPerX > 0.0 && pxPerY > 0.0) {
        frame = QRectF(bytes.i32(24) * pxPerX, bytes.i32(28) * pxPerY, frameW * pxPerX, frameH * pxPerY);
        size = QSizeF(frameW * kPixelsPerInch / 2540.0, frameH * kPixelsPerInch / 2540.0);
    } else {
        const qint64 w = qint64(bytes.i32(16)) - bytes.i32(8);
        const qint64 h = qint64(bytes.i32(20)) - bytes.i32(12);
        if (w <= 0 || h <= 0)
            return failure(QStringLiteral("the picture frame is empty"));
        frame = QRectF(bytes.i32(8), bytes.i32(12), double(w), double(h));
        size = frame.size();
    }
    if (!std::isfinite(frame.width()) || !std::isfinite(frame.height()) || frame.isEmpty())
        return failure(QStringLiteral("the picture frame is empty"));

    QByteArray svg;
    {
        std::lock_guard lock(converterMutex());
        char nameSpace[] = "";
        generatorOptions options;
        std::memset(&options, 0, sizeof options);
        options.nameSpace = nameSpace;
        options.verbose = false;
        options.emfplus = true;
        options.svgDelimiter = true;
        char* out = nullptr;
        size_t outLength = 0;
        QByteArray contents = data.left(at);
        const int ok = emf2svg(contents.data(), size_t(contents.size()), &out, &outLength, &options);
        svg = QByteArray(out, out ? qsizetype(outLength) : 0);
        std::free(out);
        if (!ok || svg.isEmpty())
            return failure(QStringLiteral("the drawing cannot be read"));
    }
    // libemf2svg outlines every shape drawn without a pen in its fill colour, one device pixel
    // wide: the shape would grow half a pixel past its edges, and past the frame.
    static const QRegularExpression noPen(QStringLiteral("stroke-width=\"1px\" stroke=\"(#[0-9A-Fa-f]{6})\"(\\s+)fill=\"\\1\""));
    svg = QString::fromUtf8(svg).replace(noPen, QStringLiteral("stroke=\"none\"\\2fill=\"\\1\"")).toUtf8();
    // The converter shifts its drawing by the header's bounds; the frame moves with it.
    static const QRegularExpression shift(QStringLiteral(
        "^\\s*<g transform=\"translate\\(\\s*([-+0-9.eE]+)\\s*,\\s*([-+0-9.eE]+)\\s*\\)\">"));
    const qsizetype rootEnd = svg.indexOf('>', std::max<qsizetype>(svg.indexOf("<svg"), 0));
    const QRegularExpressionMatch m = shift.match(QString::fromUtf8(svg.mid(rootEnd + 1, 200)));
    if (m.hasMatch())
        frame.translate(m.captured(1).toDouble(), m.captured(2).toDouble());
    std::optional<QByteArray> framed = frameSvg(svg, frame, size);
    if (!framed)
        return failure(QStringLiteral("the drawing cannot be read"));
    MetafileSvg result;
    result.svg = *framed;
    result.size = size;
    return result;
}

} // namespace

MetafileKind metafileKind(const QByteArray& data)
{
    const Bytes bytes(data);
    if (bytes.has(0, 4) && bytes.u32(0) == kPlaceableKey)
        return MetafileKind::PlaceableWmf;
    if (bytes.has(0, 44) && bytes.u32(0) == kEmfHeader && bytes.u32(40) == kEmfSignature)
        return MetafileKind::Emf;
    if (bytes.has(0, 6)) {
        const int type = bytes.u16(0);
        const int version = bytes.u16(4);
        if ((type == 1 || type == 2) && bytes.u16(2) == 9 && (version == 0x0100 || version == 0x0300))
            return MetafileKind::Wmf;
    }
    return MetafileKind::None;
}

MetafileSvg metafileToSvg(const QByteArray& data)
{
    switch (metafileKind(data)) {
    case MetafileKind::None: return failure(QStringLiteral("the file is no metafile"));
    case MetafileKind::Emf: return emfToSvg(data);
    case MetafileKind::Wmf:
    case MetafileKind::PlaceableWmf: return wmfToSvg(data);
    }
    return failure(QStringLiteral("the file is no metafile"));
}

} // namespace vekImage

// libemf2svg shuts fontconfig down (FcFini) after every conversion that looked up a font for text
// drawn by glyph index. Fontconfig's caches are shared by the whole process: Qt's font database
// and libwmf hold them for as long as the program runs, and finalising them under their feet
// ends the program on fontconfig's own assertion. This definition in the program takes the
// place of fontconfig's for every library in the process, so fontconfig lives until the process
// ends, as its users expect.
extern "C" void FcFini(void) {}
