// Windows metafiles made in code with libUEMF's writer: a few shapes (filled polygons, lines, text,
// a bitmap) in the file's own logical units, under the header a test chooses.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <uemf_utf.h>
#include <uwmf.h>

namespace vekImage::test {

// Left, top, right, bottom as a header stores them.
struct Corners {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One drawing step, understood by both writeEmf and writeWmf. How `points` and `size` are read
// depends on `kind`.
struct MetaShape {
    // GlyphText (EMF): the text's characters stand for glyph indices, as GDI writes text.
    enum Kind { Fill, Line, Text, Picture, GlyphText };
    Kind kind = Fill;
    QList<QPoint> points;   // Fill, Line: the points; Text: the reference; Picture: corner and size
    QColor colour;
    int size = 0;           // Line: pen width; Text: character height
    QByteArray text;
};

// A 4 x 2 bitmap: red, green, blue, white over black, yellow, cyan, magenta; 24 bits, bottom-up.
inline QByteArray samplePixels()
{
    // Each pixel is stored blue, green, red, so 0, 0, 255 is red. A row of 4 x 3 = 12 bytes is
    // already a multiple of four and needs no padding.
    const unsigned char top[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    const unsigned char bottom[] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 255, 0, 255};
    // The lower row goes first because the bitmap is bottom-up. The lengths are given because the
    // bytes contain zeros, at which a length-less constructor would stop.
    return QByteArray(reinterpret_cast<const char*>(bottom), 12) + QByteArray(reinterpret_cast<const char*>(top), 12);
}

inline QByteArray readAndRemove(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    // QFile closes the file before removing it, so no separate close is needed.
    file.remove();
    return data;
}

// Bounds and frame describe the same area in different units, tied by the device sizes. With the
// defaults, 1000 pixels on 250 mm is 4 pixels per mm, so a frame 5000 wide (50 mm) matches bounds
// 200 wide.
struct EmfHeader {
    Corners bounds;                 // device pixels
    Corners frame;                  // hundredths of a millimetre
    QSize devicePixels{1000, 1000};
    QSize deviceMillimetres{250, 250};
};

// Collects the records in libUEMF's track, lets the library write them to a temporary file, and
// returns that file's bytes. Each shape creates, selects and deletes its own drawing objects, so
// none depends on the one before.
inline QByteArray writeEmf(const EmfHeader& header, const std::vector<MetaShape>& shapes)
{
    // Must live until the file is read back at the end, because its destructor deletes the
    // directory.
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("sample.emf")).toLocal8Bit();
    EMFTRACK* et = nullptr;
    EMFHANDLES* eht = nullptr;
    emf_start(path.constData(), 4096, 4096, &et);
    emf_htable_create(128, 128, &eht);
    // U_REC_FREE hands the record to emf_append to free, so a record passed here must not be used
    // or freed again.
    auto append = [&](char* record) { emf_append(reinterpret_cast<PU_ENHMETARECORD>(record), et, U_REC_FREE); };
    auto rect = [](const Corners& c) { return rectl_set(point32_set(c.left, c.top), point32_set(c.right, c.bottom)); };
    append(U_EMRHEADER_set(rect(header.bounds), rect(header.frame), nullptr, 0, nullptr,
                           sizel_set(header.devicePixels.width(), header.devicePixels.height()),
                           sizel_set(header.deviceMillimetres.width(), header.deviceMillimetres.height()), 0));
    // GDI's default background mode is opaque, which would paint a box behind the text.
    append(U_EMRSETBKMODE_set(U_TRANSPARENT));
    auto colour = [](QColor c) { return colorref3_set(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); };
    for (const MetaShape& shape : shapes) {
        std::vector<U_POINTL> points;
        for (const QPoint& p : shape.points)
            points.push_back(point32_set(p.x(), p.y()));
        // Runs for every kind, so each shape needs at least one point, even Text and Picture.
        const U_RECTL box = rectl_set(points.front(), points.back());
        uint32_t pen = 0, brush = 0;
        switch (shape.kind) {
        case MetaShape::Fill:
            // The null pen leaves the polygon without an outline, so the colour comes from the
            // brush alone.
            append(createpen_set(&pen, eht, logpen_set(U_PS_NULL, point32_set(0, 0), colour(shape.colour))));
            append(selectobject_set(pen, eht));
            append(createbrushindirect_set(&brush, eht, logbrush_set(U_BS_SOLID, colour(shape.colour), 0)));
            append(selectobject_set(brush, eht));
            append(U_EMRPOLYGON_set(box, uint32_t(points.size()), points.data()));
            // Gives the handle's slot back to the table for the next shape; the address is passed
            // because the call also updates the handle.
            append(deleteobject_set(&pen, eht));
            append(deleteobject_set(&brush, eht));
            break;
        case MetaShape::Line:
            append(createpen_set(&pen, eht, logpen_set(U_PS_SOLID, point32_set(shape.size, shape.size), colour(shape.colour))));
            append(selectobject_set(pen, eht));
            append(U_EMRPOLYLINE_set(box, uint32_t(points.size()), points.data()));
            append(deleteobject_set(&pen, eht));
            break;
        case MetaShape::Text:
        case MetaShape::GlyphText: {
            uint16_t* face = U_Utf8ToUtf16le("Liberation Sans", 0, nullptr);
            // A negative height asks GDI for the character height rather than the cell height:
            // size 40 is passed as -40.
            U_LOGFONT font = logfont_set(-shape.size, 0, 0, 0, U_FW_NORMAL, 0, 0, 0, U_ANSI_CHARSET, 0, 0, 0, 0, face);
            // The font structure holds its own copy of the name by now, so the converted string
            // can go.
            std::free(face);
            uint32_t handle = 0;
            append(extcreatefontindirectw_set(&handle, eht, reinterpret_cast<const char*>(&font), nullptr));
            append(selectobject_set(handle, eht));
            append(U_EMRSETTEXTCOLOR_set(colour(shape.colour)));
            append(U_EMRSETTEXTALIGN_set(U_TA_TOP));
            size_t length = 0;
            uint16_t* text = U_Utf8ToUtf16le(shape.text.constData(), 0, &length);
            // Every character advances by six tenths of the height, 24 units at size 40, so the
            // spacing in the file does not hang on the font's own widths.
            std::vector<uint32_t> advances(length, uint32_t(shape.size * 6 / 10));
            // The stored characters are the same for both kinds; this flag alone tells a reader to
            // take them as glyph indices.
            const uint32_t options = shape.kind == MetaShape::GlyphText ? U_ETO_GLYPH_INDEX : U_ETO_NONE;
            // Builds the text part, not a whole record: the EXTTEXTOUT record below takes it in,
            // and it is freed by hand because append() frees records only. The rectangle ending at
            // -1, -1 is empty.
            char* record = emrtext_set(points.front(), U_NUM_STR(length), 2, text, options,
                                       rectl_set(point32_set(0, 0), point32_set(-1, -1)), advances.data());
            append(U_EMREXTTEXTOUTW_set(rectl_set(point32_set(0, 0), point32_set(-1, -1)), U_GM_COMPATIBLE, 1.0f, 1.0f,
                                        reinterpret_cast<PU_EMRTEXT>(record)));
            std::free(record);
            std::free(text);
            append(deleteobject_set(&handle, eht));
            break;
        }
        case MetaShape::Picture: {
            const QByteArray pixels = samplePixels();
            // The positive height 2 marks the rows as bottom-up, matching samplePixels(); 24 is
            // both the bits per pixel and the byte count, 4 x 3 x 2.
            PU_BITMAPINFO info = bitmapinfo_set(bitmapinfoheader_set(4, 2, 1, 24, U_BI_RGB, 24, 0, 0, 0, 0), nullptr);
            // The second point is an extent, not a corner: at (110, 70) with (80, 40) the bounds
            // end at (190, 110). A missing second point gives a zero extent.
            const QPoint at = shape.points.value(0), size = shape.points.value(1);
            append(U_EMRSTRETCHDIBITS_set(rectl_set(point32_set(at.x(), at.y()), point32_set(at.x() + size.x(), at.y() + size.y())),
                                          point32_set(at.x(), at.y()), point32_set(size.x(), size.y()), point32_set(0, 0),
                                          point32_set(4, 2), U_DIB_RGB_COLORS, U_SRCCOPY, info, 24,
                                          const_cast<char*>(pixels.constData())));
            std::free(info);
            break;
        }
        }
    }
    append(U_EMREOF_set(0, nullptr, et));
    // Completes the header and writes the file, so it must follow the end record and come before
    // the track and the handle table are freed.
    emf_finish(et, eht);
    emf_free(&et);
    emf_htable_free(&eht);
    return readAndRemove(QString::fromLocal8Bit(path));
}

// Choices for the two headers and the opening records. An unset optional leaves its header or
// record out, so a test can make files with or without a placeable box or a window.
struct WmfHeader {
    std::optional<Corners> placeable;   // the placeable header's box
    int unitsPerInch = 1440;
    std::optional<QPoint> windowOrg;    // written with MM_ANISOTROPIC
    std::optional<QPoint> windowExt;
    bool transparentBackground = true;  // SetBkMode(TRANSPARENT), as drawing programs write
};

// The records come from libUEMF; the file is put together here, because libUEMF's own
// `wmf_free` has the name of libwmf's allocator and must never be called by name in a process
// that also runs libwmf.
inline QByteArray writeWmf(const WmfHeader& header, const std::vector<MetaShape>& shapes)
{
    WMFHANDLES* wht = nullptr;
    wmf_htable_create(128, 128, &wht);
    QByteArray body;
    std::uint32_t largest = 0;
    auto append = [&](char* record) {
        // A WMF record starts with its length in 16-bit words, low byte first: 05 00 00 00 means 5
        // words, so 10 bytes are copied. The casts keep bytes above 127 from being sign-extended.
        const std::uint32_t words = std::uint8_t(record[0]) | (std::uint8_t(record[1]) << 8) | (std::uint8_t(record[2]) << 16)
            | (std::uint32_t(std::uint8_t(record[3])) << 24);
        body.append(record, qsizetype(words) * 2);
        // The header written at the end needs the length of the longest record.
        largest = std::max(largest, words);
        std::free(record);
    };
    U_PAIRF* size = nullptr;
    if (header.placeable) {
        const Corners& c = *header.placeable;
        // The writer wants the size in inches: a box 2880 wide at 1440 units per inch gives 2.0.
        // Without a box the pointer stays null and the plain header comes back.
        size = U_PAIRF_set(float(c.right - c.left) / float(header.unitsPerInch), float(c.bottom - c.top) / float(header.unitsPerInch));
    }
    char* head = U_WMRHEADER_set(size, header.unitsPerInch);
    // The placeable header takes 22 bytes and the standard one 18, hence 40 or 18.
    QByteArray data(head, header.placeable ? 40 : 18);
    std::free(head);
    std::free(size);
    // Must come before the window records, since GDI ignores a window extent under a fixed mapping
    // mode.
    if (header.windowOrg || header.windowExt)
        append(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
    if (header.windowOrg)
        append(U_WMRSETWINDOWORG_set(point16_set(int16_t(header.windowOrg->x()), int16_t(header.windowOrg->y()))));
    if (header.windowExt)
        append(U_WMRSETWINDOWEXT_set(point16_set(int16_t(header.windowExt->x()), int16_t(header.windowExt->y()))));
    if (header.transparentBackground)
        append(U_WMRSETBKMODE_set(U_TRANSPARENT));
    auto colour = [](QColor c) { return colorref3_set(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); };
    for (const MetaShape& shape : shapes) {
        std::vector<U_POINT16> points;
        // WMF coordinates have 16 bits, so points must stay within -32768 to 32767 after scaling;
        // writeEmf keeps 32.
        for (const QPoint& p : shape.points)
            points.push_back(point16_set(int16_t(p.x()), int16_t(p.y())));
        uint32_t pen = 0, brush = 0;
        switch (shape.kind) {
        case MetaShape::Fill:
            append(wcreatepenindirect_set(&pen, wht, U_PEN_set(U_PS_NULL, 0, colour(shape.colour))));
            append(wselectobject_set(pen, wht));
            append(wcreatebrushindirect_set(&brush, wht, U_WLOGBRUSH_set(U_BS_SOLID, colour(shape.colour), 0)));
            append(wselectobject_set(brush, wht));
            append(U_WMRPOLYGON_set(uint16_t(points.size()), points.data()));
            append(wdeleteobject_set(&pen, wht));
            append(wdeleteobject_set(&brush, wht));
            break;
        case MetaShape::Line:
            append(wcreatepenindirect_set(&pen, wht, U_PEN_set(U_PS_SOLID, uint16_t(shape.size), colour(shape.colour))));
            append(wselectobject_set(pen, wht));
            append(U_WMRPOLYLINE_set(uint16_t(points.size()), points.data()));
            append(wdeleteobject_set(&pen, wht));
            break;
        case MetaShape::Text:
        case MetaShape::GlyphText: { // a WMF has no glyph indices: plain text
            // A writable array, as the font is built from a plain char string here, not from
            // UTF-16 as in the EMF.
            char face[] = "Liberation Sans";
            U_FONT* font = U_FONT_set(int16_t(-shape.size), 0, 0, 0, U_FW_NORMAL, 0, 0, 0, U_ANSI_CHARSET, 0, 0, 0, 0, face);
            uint32_t handle = 0;
            append(wcreatefontindirect_set(&handle, wht, font));
            // The font is an input to the record, not a record itself, so append() does not free
            // it.
            std::free(font);
            append(wselectobject_set(handle, wht));
            append(U_WMRSETTEXTCOLOR_set(colour(shape.colour)));
            append(U_WMRSETTEXTALIGN_set(U_TA_TOP));
            // A copy, because the shape is const and data() needs an array it may hand out as
            // writable.
            QByteArray text = shape.text;
            append(U_WMRTEXTOUT_set(points.front(), text.data()));
            append(wdeleteobject_set(&handle, wht));
            break;
        }
        case MetaShape::Picture: {
            const QByteArray pixels = samplePixels();
            PU_BITMAPINFO info = bitmapinfo_set(bitmapinfoheader_set(4, 2, 1, 24, U_BI_RGB, 24, 0, 0, 0, 0), nullptr);
            const QPoint at = shape.points.value(0), extent = shape.points.value(1);
            append(U_WMRSTRETCHDIB_set(point16_set(int16_t(at.x()), int16_t(at.y())), point16_set(int16_t(extent.x()), int16_t(extent.y())),
                                       point16_set(0, 0), point16_set(4, 2), U_DIB_RGB_COLORS, U_SRCCOPY, info, 24,
                                       pixels.constData()));
            std::free(info);
            break;
        }
        }
    }
    // Goes through append() so that the end record counts in the body size and the longest record,
    // both used below.
    append(U_WMREOF_set());
    // Stores the low 16 bits, low byte first, over bytes that already exist in `data`. Negative
    // values come out in two's complement: -2 is stored as FE FF.
    auto put16 = [&](int at, int value) {
        data[at] = char(value & 0xFF);
        data[at + 1] = char((value >> 8) & 0xFF);
    };
    // Start of the standard header, which follows the 22 bytes of the placeable one if there is
    // one.
    const int at = header.placeable ? 22 : 0;
    // The file size counts 16-bit words of standard header and records, without the placeable
    // header: a body of 100 bytes gives (18 + 100) / 2 = 59.
    const std::uint32_t words = std::uint32_t((18 + body.size()) / 2);
    // A 32-bit field written as two halves, low one first: 70000 becomes 4464 and 1.
    put16(at + 6, int(words & 0xFFFF));
    put16(at + 8, int(words >> 16));
    // The object count comes from the handle table's peak, so it must be read before the table is
    // freed.
    put16(at + 10, int(wht->peak));
    put16(at + 12, int(largest & 0xFFFF));
    put16(at + 14, int(largest >> 16));
    wmf_htable_free(&wht);
    data += body;
    // The writer puts the placeable box at the origin; move it where the test wants it.
    if (header.placeable) {
        put16(6, header.placeable->left);
        put16(8, header.placeable->top);
        put16(10, header.placeable->right);
        put16(12, header.placeable->bottom);
        // The checksum is the XOR of the ten 16-bit words before it, so it has to be computed
        // after the box is changed. Two words 0x0064 and 0x00C8 alone would give 0x00AC.
        int sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum ^= (std::uint8_t(data[i]) | (std::uint8_t(data[i + 1]) << 8));
        put16(20, sum);
    }
    return data;
}

// The same picture in any metafile: a 200 x 120 canvas in quarters (text, a line, a triangle, a
// bitmap) over a pale background that covers the whole frame, scaled by `k` and moved
// by `origin` into the file's logical units.
inline std::vector<MetaShape> showcase(double k, QPoint origin = {})
{
    // Scales and rounds before adding the origin, so a negative origin does not disturb the
    // rounding: x = 5 at k = 7.5 gives 38, and with origin -100 it gives -62.
    auto p = [&](int x, int y) { return QPoint(origin.x() + int(x * k + 0.5), origin.y() + int(y * k + 0.5)); };
    std::vector<MetaShape> shapes;
    // The background must come first, as later shapes paint over earlier ones.
    shapes.push_back({MetaShape::Fill, {p(0, 0), p(200, 0), p(200, 120), p(0, 120)}, QColor(255, 240, 160), 0, {}});
    shapes.push_back({MetaShape::Text, {p(10, 5)}, Qt::black, int(40 * k + 0.5), "Hi"});
    shapes.push_back({MetaShape::Line, {p(110, 10), p(190, 50)}, QColor(0, 160, 0), int(6 * k + 0.5), {}});
    shapes.push_back({MetaShape::Fill, {p(10, 110), p(50, 65), p(90, 110)}, QColor(0, 0, 255), 0, {}});
    // The second point is a size, so it is scaled without p(), which would add the origin: k = 2
    // gives 160 x 80 wherever the picture lies.
    shapes.push_back({MetaShape::Picture, {p(110, 70), QPoint(int(80 * k + 0.5), int(40 * k + 0.5))}, {}, 0, {}});
    return shapes;
}

// Red over the frame's left half and blue over its top right quarter, nothing else: where these
// land shows where the frame went.
inline std::vector<MetaShape> halves(const Corners& f)
{
    // Integer division drops the half: a frame from 0 to 5 splits at 2, leaving red 2 units wide
    // and blue 3.
    const int midX = (f.left + f.right) / 2;
    const int midY = (f.top + f.bottom) / 2;
    std::vector<MetaShape> shapes;
    shapes.push_back({MetaShape::Fill, {QPoint(f.left, f.top), QPoint(midX, f.top), QPoint(midX, f.bottom), QPoint(f.left, f.bottom)}, Qt::red, 0, {}});
    // The lower right quarter stays unpainted, so a flipped or turned frame shows as well as a
    // shifted one.
    shapes.push_back({MetaShape::Fill, {QPoint(midX, f.top), QPoint(f.right, f.top), QPoint(f.right, midY), QPoint(midX, midY)}, Qt::blue, 0, {}});
    return shapes;
}

} // namespace vekImage::test
