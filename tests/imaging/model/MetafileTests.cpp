// Windows metafiles as vector graphics: files written with libUEMF draw as the Debian converters'
// own SVG does (wmf2svg, emf2svg-conv, drawn by Qt SVG), the picture frame of every header kind
// lands exactly in the hole, and damaged files are errors naming the file.
#include "ImageTestHelpers.h"
#include "MetafileSamples.h"

#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Metafile.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/Render.h"
#include "imaging/model/VectorGraphic.h"

#include <QBuffer>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

std::shared_ptr<GraphicFile> loadGraphic(const QString& path)
{
    auto file = std::make_shared<GraphicFile>();
    const HRESULT hr = file->loadFile(path);
    EXPECT_EQ(hr, S_OK) << file->errorText().toStdString();
    return hr == S_OK ? file : nullptr;
}

// Draws the graphic file through a metafile graphic in an image hole (stretched unless told) on
// a white page.
void drawInHole(Page& page, const std::shared_ptr<GraphicFile>& file, const TVekFrame& hole, FitMode mode = FitModeStretch)
{
    auto graphic = std::make_shared<VectorGraphic>();
    graphic->setGraphicFile(file);
    auto holder = std::make_shared<ImageHole>();
    holder->setFitMode(mode);
    holder->setImage(graphic);
    auto composite = Composite::create();
    composite->setSize(page.frame.GetSize());
    composite->Add(Variant(), QString(), hole, {}, holder);
    QPainter painter(&page.image);
    DrawImage(*composite, painter, page.mapping, page.frame, TVekRenderRecord{1, page.frame}, 0, nullptr);
}

QByteArray runConverter(const QString& program, const QStringList& arguments, const QString& output)
{
    const QString exe = QStandardPaths::findExecutable(program);
    EXPECT_FALSE(exe.isEmpty()) << program.toStdString() << " is missing (tools/install-deps.sh installs it)";
    if (exe.isEmpty())
        return {};
    QProcess process;
    process.start(exe, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Share of pixels inside `area` (less the `skip` rectangles) whose colours differ by more than a
// quarter of the range.
double differingShare(const QImage& a, const QImage& b, const QRect& area, const std::vector<QRect>& skip = {})
{
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::any_of(skip.begin(), skip.end(), [&](const QRect& r) { return r.contains(x, y); }))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            if (d > 64)
                ++differing;
        }
    }
    return double(differing) / double(area.width() * area.height());
}

} // namespace

TEST(Metafile, DrawsAsTheDebianConvertersDo)
{
    // A 5:3 picture (200 x 120 design units) with a background that covers its frame, so that
    // the converters' own bounds (the drawing's) are the frame too. The WMF files keep an opaque
    // background mode: in transparent mode wmf2svg fills at half opacity, which we mend.
    struct Case {
        const char* name;
        QByteArray data;
        bool emf;
        bool plain = false;
    };
    const Case cases[] = {
        {"placeable.wmf", writeWmf({Corners{0, 0, 2880, 1728}, 1440, {}, {}, false}, showcase(14.4)), false},
        {"plain.wmf", writeWmf({{}, 1440, QPoint(0, 0), QPoint(2000, 1200), false}, showcase(10.0)), false, true},
        {"picture.emf", writeEmf({Corners{0, 0, 200, 120}, Corners{0, 0, 5000, 3000}}, showcase(1.0)), true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.data);
        const QString reference = path + QStringLiteral(".svg");
        const QByteArray svg = c.emf ? runConverter(QStringLiteral("emf2svg-conv"), {QStringLiteral("-i"), path, QStringLiteral("-o"), reference}, reference)
                                     : runConverter(QStringLiteral("wmf2svg"), {QStringLiteral("--inline"), QStringLiteral("-o"), reference, path}, reference);
        QSvgRenderer referenceRenderer(svg);
        ASSERT_TRUE(referenceRenderer.isValid());
        auto file = loadGraphic(path);
        ASSERT_TRUE(file);
        EXPECT_NEAR(file->naturalSize().width() / file->naturalSize().height(), 200.0 / 120.0, 1e-6);

        // The hole: 0.8 x 0.48 inch at 300 dpi, pixels 30..269 by 78..221.
        Page ours(1.0, 1.0);
        drawInHole(ours, file, TVekFrame(VekUnitInch, 0.5, 0.5, 0.8, 0.48, 0.0));
        Page theirs(1.0, 1.0);
        {
            QPainter painter(&theirs.image);
            referenceRenderer.render(&painter, QRectF(30, 78, 240, 144));
        }
        // wmf2svg scales its inline bitmaps twice and puts them far off the picture (we mend
        // that), so the bitmap's cell is compared only for the EMF; the probes below check it.
        // Its SVG of a plain file is square whatever the picture's proportions, and its text
        // then takes the picture's stretch when drawn into the hole: that cell is left to the
        // text test, which compares ink boxes.
        const QRect hole(30, 78, 240, 144);
        std::vector<QRect> skip;
        if (!c.emf)
            skip.push_back(QRect(30 + 132, 78 + 84, 96, 48));
        if (c.plain)
            skip.push_back(QRect(30, 78, 120, 72));
        EXPECT_LT(differingShare(ours.image, theirs.image, hole, skip), 0.02);
        EXPECT_LT(differingShare(ours.image, theirs.image, QRect(0, 0, 300, 300), skip), 0.01);
        // The picture is there at all (design units are 1.2 pixels): background, triangle and
        // the bitmap's black and magenta cells.
        auto at = [](double x, double y) { return std::pair(30 + int(x * 1.2), 78 + int(y * 1.2)); };
        const std::tuple<std::pair<int, int>, QColor> probes[] = {
            {at(2, 2), QColor(255, 240, 160)}, {at(50, 100), kBlue}, {at(120, 100), QColor(0, 0, 0)}, {at(180, 100), QColor(255, 0, 255)},
        };
        for (const auto& [point, colour] : probes)
            EXPECT_TRUE(pixelIs(ours.image, point.first, point.second, colour, 12));
        EXPECT_TRUE(pixelIs(ours.image, 29, 150, kWhite, 0));
        EXPECT_TRUE(pixelIs(ours.image, 270, 150, kWhite, 0));
    }
}

TEST(Metafile, PictureFrameLandsExactlyInTheHole)
{
    // Red over the frame's left half, blue over its top right quarter; the frame is 2:1 in every
    // file, under each way a header can give it.
    const Corners placeableAtOrigin{0, 0, 2880, 1440};
    const Corners placeableMoved{100, 50, 2980, 1490};
    const Corners flipped{0, 1440, 2880, 0};
    const Corners emfPixels{10, 5, 210, 105};
    struct Case {
        const char* what;
        QByteArray data;
    };
    const Case cases[] = {
        {"placeable at the origin", writeWmf({placeableAtOrigin, 1440, {}, {}}, halves(placeableAtOrigin))},
        {"placeable box away from the origin", writeWmf({placeableMoved, 1440, {}, {}}, halves(placeableMoved))},
        {"placeable with its own window", writeWmf({placeableMoved, 1440, QPoint(100, 50), QPoint(2880, 1440)}, halves(placeableMoved))},
        {"placeable in another unit", writeWmf({Corners{0, 0, 1000, 500}, 576, {}, {}}, halves(Corners{0, 0, 1000, 500}))},
        {"plain with a window", writeWmf({{}, 1440, QPoint(100, 50), QPoint(2880, 1440)}, halves(placeableMoved))},
        {"plain, y upwards", writeWmf({{}, 1440, QPoint(0, 1440), QPoint(2880, -1440)}, halves(flipped))},
        {"emf at the origin", writeEmf({Corners{0, 0, 200, 100}, Corners{0, 0, 5000, 2500}}, halves(Corners{0, 0, 200, 100}))},
        {"emf frame away from the origin", writeEmf({emfPixels, Corners{250, 125, 5250, 2625}}, halves(emfPixels))},
        {"emf bounds wider than the frame", writeEmf({Corners{0, 0, 230, 120}, Corners{250, 125, 5250, 2625}}, halves(emfPixels))},
        {"emf on a finer device", writeEmf({Corners{0, 0, 800, 400}, Corners{0, 0, 5000, 2500}, QSize(4000, 4000), QSize(250, 250)},
                                           halves(Corners{0, 0, 800, 400}))},
    };
    QTemporaryDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile(dir, QStringLiteral("frame%1.%2").arg(index++).arg(c.data.startsWith("\x01\0\0\0") ? "emf" : "wmf"), c.data);
        auto file = loadGraphic(path);
        ASSERT_TRUE(file);
        EXPECT_NEAR(file->naturalSize().width() / file->naturalSize().height(), 2.0, 1e-9);

        // The hole: 0.8 x 0.4 inch at 200 dpi, pixels 20..179 by 60..139.
        Page page(1.0, 1.0, 200.0);
        drawInHole(page, file, TVekFrame(VekUnitInch, 0.5, 0.5, 0.8, 0.4, 0.0));
        const std::tuple<int, int, QColor> probes[] = {
            {20, 100, kRed},   {19, 100, kWhite}, {21, 60, kRed},    {21, 59, kWhite},   {21, 139, kRed},
            {21, 140, kWhite}, {99, 139, kRed},   {100, 60, kBlue},  {179, 60, kBlue},   {180, 60, kWhite},
            {179, 99, kBlue},  {179, 100, kWhite}, {100, 100, kWhite}, {179, 139, kWhite},
        };
        for (const auto& [x, y, colour] : probes)
            EXPECT_TRUE(pixelIs(page.image, x, y, colour, 8));
    }
}

TEST(Metafile, WmfDrawsAsWindowsWouldWhereLibwmfDoesNot)
{
    // In transparent background mode, with a colour that is no SVG keyword, a bent line and a
    // bitmap: libwmf's SVG fills at half opacity, names the nearest keyword colour, fills the
    // line black and throws the bitmap off the picture.
    const Corners frame{0, 0, 2000, 1000};
    std::vector<MetaShape> shapes;
    shapes.push_back({MetaShape::Fill, {QPoint(0, 0), QPoint(2000, 0), QPoint(2000, 1000), QPoint(0, 1000)}, QColor(18, 52, 86), 0, {}});
    shapes.push_back({MetaShape::Line, {QPoint(100, 100), QPoint(500, 900), QPoint(900, 100)}, QColor(250, 128, 20), 40, {}});
    shapes.push_back({MetaShape::Picture, {QPoint(1200, 200), QPoint(800, 400)}, {}, 0, {}});
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(writeWmf({frame, 1440, {}, {}}, shapes)), S_OK);

    // 200 x 100 pixels for 2000 x 1000 units.
    Page page(1.0, 0.5, 200.0);
    drawInHole(page, file, page.frame);
    EXPECT_TRUE(pixelIs(page.image, 5, 50, QColor(18, 52, 86), 2));
    EXPECT_TRUE(pixelIs(page.image, 50, 30, QColor(18, 52, 86), 2));   // inside the bend
    EXPECT_TRUE(pixelIs(page.image, 50, 89, QColor(250, 128, 20), 8));  // on the line
    EXPECT_TRUE(pixelIs(page.image, 125, 25, kRed, 8));                 // the bitmap's cells
    EXPECT_TRUE(pixelIs(page.image, 195, 25, kWhite, 8));
    EXPECT_TRUE(pixelIs(page.image, 125, 55, QColor(0, 0, 0), 8));
    EXPECT_TRUE(pixelIs(page.image, 195, 55, QColor(255, 0, 255), 8));
}

TEST(Metafile, WmfTextKeepsItsShapeInAFrameThatIsNotSquare)
{
    // "WMFx" in 2:1 placeable files, with and without a window of their own: libwmf's device
    // space of a file with a window is square, and glyphs must not take the frame's stretch.
    // wmf2svg draws the text at its true proportions whatever its frame; the ink boxes agree.
    struct Case {
        const char* name;
        Corners frame;
        int unitsPerInch;
        bool window;
    };
    const Case cases[] = {
        {"placeable", Corners{0, 0, 2880, 1440}, 1440, false},
        {"placeable with its own window", Corners{0, 0, 2880, 1440}, 1440, true},
        {"placeable in another unit with its own window", Corners{0, 0, 1000, 500}, 500, true},
    };
    auto inkBox = [](const QImage& image) {
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 100)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        return ink;
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corners& f = c.frame;
        const double k = double(c.unitsPerInch) / 1440.0;
        std::vector<MetaShape> shapes;
        shapes.push_back({MetaShape::Fill, {QPoint(f.left, f.top), QPoint(f.right, f.top), QPoint(f.right, f.bottom), QPoint(f.left, f.bottom)},
                          QColor(255, 240, 160), 0, {}});
        shapes.push_back({MetaShape::Text, {QPoint(int(200 * k), int(200 * k))}, Qt::black, int(600 * k), "WMFx"});
        const std::optional<QPoint> origin = c.window ? std::optional(QPoint(f.left, f.top)) : std::nullopt;
        const std::optional<QPoint> extent = c.window ? std::optional(QPoint(f.right - f.left, f.bottom - f.top)) : std::nullopt;
        const QString path = writeFile(dir, QStringLiteral("text%1.wmf").arg(int(&c - cases)),
                                       writeWmf({f, c.unitsPerInch, origin, extent, false}, shapes));
        const QString reference = path + QStringLiteral(".svg");
        QSvgRenderer referenceRenderer(runConverter(QStringLiteral("wmf2svg"), {QStringLiteral("--inline"), QStringLiteral("-o"), reference, path}, reference));
        ASSERT_TRUE(referenceRenderer.isValid());
        auto file = loadGraphic(path);
        ASSERT_TRUE(file);

        // A 4 x 2 inch hole at 100 dpi: the text is some 240 x 60 pixels.
        Page ours(4.0, 2.0, 100.0);
        drawInHole(ours, file, ours.frame);
        Page theirs(4.0, 2.0, 100.0);
        {
            QPainter painter(&theirs.image);
            referenceRenderer.render(&painter, QRectF(0, 0, 400, 200));
        }
        const QRect ourInk = inkBox(ours.image);
        const QRect theirInk = inkBox(theirs.image);
        ASSERT_GT(theirInk.width(), 100);
        ASSERT_GT(theirInk.height(), 30);
        EXPECT_NEAR(double(ourInk.width()) / theirInk.width(), 1.0, 0.04) << ourInk.width() << " against " << theirInk.width();
        EXPECT_NEAR(double(ourInk.height()) / theirInk.height(), 1.0, 0.04) << ourInk.height() << " against " << theirInk.height();
        EXPECT_TRUE(ours.image.rect().adjusted(1, 1, -1, -1).contains(ourInk)) << "the text stays in the hole";
    }
}

TEST(Metafile, DrawingStaysInsideThePictureFrame)
{
    // Outlines along the frame's edges with a thick pen overhang the frame by half the pen: the
    // overhang is cut, in a hole of the picture's proportions and in a wider one that fits the
    // picture into its middle.
    const Corners wmfFrame{0, 0, 2880, 1440};
    const Corners emfPixels{0, 0, 200, 100};
    auto outline = [](const Corners& f, int pen) {
        return std::vector<MetaShape>{{MetaShape::Line,
                                       {QPoint(f.left, f.top), QPoint(f.right, f.top), QPoint(f.right, f.bottom),
                                        QPoint(f.left, f.bottom), QPoint(f.left, f.top)},
                                       QColor(0, 0, 200), pen, {}}};
    };
    struct Case {
        const char* name;
        QByteArray data;
        TVekFrame hole;
        FitMode mode;
    };
    const TVekFrame sameProportions(VekUnitInch, 0.5, 0.5, 0.8, 0.4, 0.0);
    const TVekFrame wider(VekUnitInch, 0.5, 0.5, 0.9, 0.3, 0.0);
    const QByteArray wmf = writeWmf({wmfFrame, 1440, {}, {}}, outline(wmfFrame, 144));
    const QByteArray emf = writeEmf({emfPixels, Corners{0, 0, 5000, 2500}}, outline(emfPixels, 10));
    const Case cases[] = {
        {"wmf, stretched", wmf, sameProportions, FitModeStretch},
        {"wmf, fitted into a wider hole", wmf, wider, FitModeFit},
        {"emf, stretched", emf, sameProportions, FitModeStretch},
        {"emf, fitted into a wider hole", emf, wider, FitModeFit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = std::make_shared<GraphicFile>();
        ASSERT_EQ(file->loadData(c.data), S_OK) << file->errorText().toStdString();
        Page page(1.0, 1.0, 300.0);
        drawInHole(page, file, c.hole, c.mode);
        const QRect picture = page.mapping.MapFrame(fitPictureInFrame(c.hole, 2.0, 1.0, c.mode)).ToRect().ToQRect();
        int outside = 0;
        for (int y = 0; y < page.image.height(); ++y) {
            for (int x = 0; x < page.image.width(); ++x) {
                if (!picture.contains(x, y) && !near(page.image.pixel(x, y), Qt::white, 4))
                    ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << "pixels drawn outside " << picture.width() << " x " << picture.height();
        // The inner half of the pen is drawn up to the frame's edges (libemf2svg's strokes are
        // not quite opaque: blue is all that is asked).
        const QPoint edges[] = {{picture.left(), picture.center().y()}, {picture.right(), picture.center().y()},
                                {picture.center().x(), picture.top()}, {picture.center().x(), picture.bottom()}};
        for (const QPoint& edge : edges) {
            const QRgb p = page.image.pixel(edge);
            EXPECT_GT(qBlue(p) - qRed(p), 60) << "no pen at " << edge.x() << ", " << edge.y();
        }
        EXPECT_TRUE(pixelIs(page.image, picture.center().x(), picture.center().y(), kWhite, 0));
    }
}

TEST(Metafile, StaysVectorInPdf)
{
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(writeWmf({Corners{0, 0, 2000, 1000}, 1440, {}, {}}, halves(Corners{0, 0, 2000, 1000}))), S_OK);
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        writer.setPageSize(QPageSize(QPageSize::A6));
        writer.setPageMargins(QMarginsF());
        QPainter painter(&writer);
        const TVekRect rect(0, 0, writer.width(), writer.width() / 2);
        const TVekFrame frame(VekUnitInch, 1.5, 0.75, 3.0, 1.5, 0.0);
        TVekMapping mapping(rect);
        mapping.ToPixels(frame, rect);
        auto graphic = std::make_shared<VectorGraphic>();
        graphic->setGraphicFile(file);
        DrawImage(*graphic, painter, mapping, frame, TVekRenderRecord{1, frame}, 0, nullptr);
    }
    // Filled paths, and no picture of them.
    EXPECT_GT(pdf.data().size(), 500);
    EXPECT_FALSE(pdf.data().contains("/Subtype /Image"));
}

TEST(Metafile, DamagedFilesAreErrorsNamingTheFile)
{
    const QByteArray wmf = writeWmf({Corners{0, 0, 2880, 1728}, 1440, {}, {}}, showcase(14.4));
    const QByteArray plain = writeWmf({{}, 1440, QPoint(0, 0), QPoint(2000, 1200)}, showcase(10.0));
    const QByteArray emf = writeEmf({Corners{0, 0, 200, 120}, Corners{0, 0, 5000, 3000}}, showcase(1.0));
    auto put16 = [](QByteArray data, int at, int value) {
        data[at] = char(value & 0xFF);
        data[at + 1] = char((value >> 8) & 0xFF);
        return data;
    };
    auto put32 = [&](QByteArray data, int at, std::uint32_t value) {
        return put16(put16(data, at, int(value & 0xFFFF)), at + 2, int(value >> 16));
    };
    // Offsets of records in the files above: the first after the headers.
    const int wmfFirst = 22 + 18;
    const int emfFirst = int(std::uint8_t(emf[4]) | (std::uint8_t(emf[5]) << 8));
    auto findWmf = [&](const QByteArray& data, int function, int from) {
        for (int at = from; at + 6 <= data.size();) {
            const int words = int(std::uint8_t(data[at]) | (std::uint8_t(data[at + 1]) << 8) | (std::uint8_t(data[at + 2]) << 16));
            if ((std::uint8_t(data[at + 4]) | (std::uint8_t(data[at + 5]) << 8)) == function)
                return at;
            at += words * 2;
        }
        return -1;
    };
    const int polygon = findWmf(wmf, 0x0324, wmfFirst);
    const int stretchDib = findWmf(wmf, 0x0F43, wmfFirst);
    const int textOut = findWmf(wmf, 0x0521, wmfFirst);
    ASSERT_GT(polygon, 0);
    ASSERT_GT(stretchDib, 0);
    ASSERT_GT(textOut, 0);

    struct Case {
        const char* what;
        QByteArray data;
    };
    const Case cases[] = {
        {"placeable header only", wmf.left(22)},
        {"placeable header cut short", wmf.left(12)},
        {"standard header cut short", wmf.left(30)},
        {"no end record", wmf.left(wmf.size() - 6)},
        {"cut inside a record", wmf.left(polygon + 9)},
        {"cut inside the bitmap", wmf.left(stretchDib + 60)},
        {"empty placeable frame", put16(wmf, 10, 0)},
        {"no units per inch", put16(wmf, 14, 0)},
        {"record shorter than its header", put32(wmf, polygon, 2)},
        {"record longer than the file", put32(wmf, polygon, 0x7FFFFFFF)},
        {"polygon with more points than its record", put16(wmf, polygon + 6, 30000)},
        {"text longer than its record", put16(wmf, textOut + 6, 4000)},
        {"bitmap larger than its record", put32(wmf, stretchDib + 6 + 22 + 4, 20000)},
        {"bitmap of an impossible depth", put16(wmf, stretchDib + 6 + 22 + 14, 7)},
        {"bitmap header size past the record", put32(wmf, stretchDib + 6 + 22, 4000)},
        {"plain header without records", plain.left(18)},
        {"plain cut inside a record", plain.left(plain.size() - 20)},
        {"emf header cut short", emf.left(60)},
        {"emf cut inside a record", emf.left(emf.size() - 30)},
        {"emf without its end record", emf.left(emf.size() - 20)},
        {"emf length beyond the file", put32(emf, 48, std::uint32_t(emf.size() + 100))},
        {"emf header size too small", put32(emf, 4, 40)},
        {"emf record of size zero", put32(emf, emfFirst + 4, 0)},
        {"emf record size not in words", put32(emf, emfFirst + 4, 13)},
        {"emf record longer than the file", put32(emf, emfFirst + 4, 0x7FFFFFF0)},
        {"emf with a second header", put32(emf, emfFirst, 1)},
        {"emf with empty frame and bounds", put32(put32(emf, 16, 0), 32, 0)},
    };
    QTemporaryDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile(dir, QStringLiteral("damaged%1.bin").arg(index++), c.data);
        GraphicFile file;
        const HRESULT hr = file.loadFile(path);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_TRUE(file.isEmpty());
        EXPECT_TRUE(file.errorText().contains(QDir::toNativeSeparators(path))) << file.errorText().toStdString();
        // The same bytes without a name still fail, and say why.
        GraphicFile fromData;
        EXPECT_TRUE(FAILED(fromData.loadData(c.data)));
        EXPECT_FALSE(fromData.errorText().isEmpty());
    }
}

TEST(Metafile, HeaderSizesThatLieDoNotReachTheConverter)
{
    // The standard header's file size and largest record are only claims: libwmf sized its
    // buffer by the latter (here 2 GB), so the measured sizes go in their place.
    QByteArray wmf = writeWmf({Corners{0, 0, 2000, 1000}, 1440, {}, {}}, halves(Corners{0, 0, 2000, 1000}));
    const char lie[] = {0x23, 0x00, 0x00, 0x41};
    wmf.replace(22 + 12, 4, lie, 4);
    wmf.replace(22 + 6, 4, "\0\0\0\0", 4);
    GraphicFile file;
    EXPECT_EQ(file.loadData(wmf), S_OK) << file.errorText().toStdString();
}

TEST(Metafile, OtherFilesAreLeftToTheBitmapLoader)
{
    // Not a metafile at all: the caller tries it as a bitmap next, without an error.
    GraphicFile file;
    EXPECT_EQ(file.loadData(QByteArray("\x89PNG\r\n\x1a\n", 8)), S_FALSE);
    EXPECT_EQ(file.loadData(QByteArray(40, '\0')), S_FALSE);
    EXPECT_EQ(metafileKind(QByteArray("\x01\0\x09\0\0\x03", 6)), MetafileKind::Wmf);
    EXPECT_EQ(metafileKind(QByteArray("\x01\0\x09\0\0\x04", 6)), MetafileKind::None);
}

TEST(Metafile, StoredObjectsKeepThePictureWithoutTheConverters)
{
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(writeEmf({Corners{0, 0, 200, 100}, Corners{0, 0, 5000, 2500}}, halves(Corners{0, 0, 200, 100}))), S_OK);
    ByteArrayStream stream;
    saveObject(stream, file.get());
    ByteArrayStream again(stream.data());
    auto back = std::dynamic_pointer_cast<GraphicFile>(loadObject(again));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data(), file->data());
    EXPECT_TRUE(back->data().startsWith("<svg"));
    EXPECT_EQ(back->naturalSize(), file->naturalSize());
}

TEST(Metafile, ConvertsOnManyThreadsAtOnce)
{
    const QByteArray wmf = writeWmf({Corners{0, 0, 2880, 1728}, 1440, {}, {}}, showcase(14.4));
    const QByteArray emf = writeEmf({Corners{0, 0, 200, 120}, Corners{0, 0, 5000, 3000}}, showcase(1.0));
    const QByteArray wmfSvg = metafileToSvg(wmf).svg;
    const QByteArray emfSvg = metafileToSvg(emf).svg;
    ASSERT_FALSE(wmfSvg.isEmpty());
    ASSERT_FALSE(emfSvg.isEmpty());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                if (metafileToSvg(wmf).svg != wmfSvg || metafileToSvg(emf).svg != emfSvg)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Metafile, TextDrawnByGlyphIndexLoadsWhateverHeldTheFontCachesBefore)
{
    // libemf2svg looks glyph indices up through fontconfig; whatever it does with fontconfig
    // afterwards must leave the caches that others hold alone. Each case runs in a process of
    // its own, so that the caches start as the program's own would.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Corners frame{0, 0, 2880, 1440};
    const QString wmf = writeFile(dir, QStringLiteral("zoe.wmf"),
                                  writeWmf({frame, 1440, {}, {}}, {{MetaShape::Text, {QPoint(200, 200)}, Qt::black, 600, "Zo\xeb"}}));
    // Glyph indices of Liberation Sans: "Hello".
    const QString emf = writeFile(dir, QStringLiteral("glyphs.emf"),
                                  writeEmf({Corners{0, 0, 200, 120}, Corners{0, 0, 5000, 3000}},
                                           {{MetaShape::GlyphText, {QPoint(10, 10)}, Qt::black, 40, "\x2b\x48\x4f\x4f\x52"}}));
    auto loadsAndDraws = [](const QString& path) {
        auto file = std::make_shared<GraphicFile>();
        if (file->loadFile(path) != S_OK)
            return false;
        Page page(2.0, 1.0, 50.0);
        drawInHole(page, file, page.frame);
        return true;
    };
    const struct {
        const char* name;
        std::function<bool()> before;
    } cases[] = {
        {"nothing", [] { return true; }},
        {"a WMF with text outside ASCII", [&] { return loadsAndDraws(wmf); }},
        {"a painter's text that needs a fallback font",
         [] {
             QImage image(400, 60, QImage::Format_RGB32);
             image.fill(Qt::white);
             QPainter painter(&image);
             painter.setFont(QFont(QStringLiteral("Liberation Sans"), 20));
             painter.drawText(10, 40, QString::fromUtf8("Zo\xc3\xab \xe6\xbc\xa2\xe5\xad\x97 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe0\xa4\xb9\xe0\xa4\xbf"));
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const bool first = c.before();
                const bool emfLoaded = loadsAndDraws(emf);
                // A second conversion after the first one's shutdown.
                const bool again = loadsAndDraws(emf) && loadsAndDraws(wmf);
                // Straight out: the child's exit is not the place to audit fontconfig's memory.
                // Its own copy of the files goes first, as nothing unwinds to remove them.
                dir.remove();
                std::_Exit(first && emfLoaded && again ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
