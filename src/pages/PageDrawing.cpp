#include "pages/PageDrawing.h"

#include "colour/IcmTransforms.h"
#include "designs/CutMarks.h"
#include "foundation/Exceptions.h"
#include "imaging/model/ClassIds.h"
#include "imaging/pixels/Bitmap.h"
#include "pages/CompositePage.h"
#include "pages/IndexLineDrawing.h"
#include "pages/Page.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace vekImage;

namespace {

// A device page is pixels at the device's resolution: a camera-size photo in a class photo's cell
// needs no more of itself than the cell's pixels, and kept whole it would push the class's other
// photos out of the run's pictures from cell to cell.
std::uint32_t deviceFlags(PageMirror mirror)
{
    return DrawPrintTransform | DrawAtDevicePixels | (mirror == PageMirror::Yes ? DrawMirror : 0u);
}

TVekFrame sheetFrame(const TVekSize& sheet, std::int32_t units, double rotation)
{
    return TVekFrame(units, sheet.width / 2, sheet.height / 2, sheet.width, sheet.height, rotation);
}

TVekFrame deviceFrame(const QRect& rect)
{
    return TVekFrame(VekUnitDevice, rect.left() + rect.width() / 2.0, rect.top() + rect.height() / 2.0, rect.width(),
                     rect.height(), 0.0);
}

// The rectangle a frame covers on the device under a mapping.
QRect pixelRect(const TVekMapping& mapping, const TVekFrame& frame)
{
    return ComposeFrameTransform(frame, mapping).ToRect().ToQRect();
}

// Saves the painter's state and restores it once, however the drawing ends.
class PainterState {
public:
    explicit PainterState(QPainter& painter) : m_painter(&painter) { painter.save(); }
    ~PainterState() { restore(); }
    PainterState(const PainterState&) = delete;
    PainterState& operator=(const PainterState&) = delete;
    void restore()
    {
        if (m_painter)
            std::exchange(m_painter, nullptr)->restore();
    }

private:
    QPainter* m_painter;
};

} // namespace

QSizeF PageInches(const CPage& page)
{
    TVekSize size;
    page.GetPageSize(size);
    const TVekSize inches = size.ConvertUnits(VekUnitInch);
    return QSizeF(inches.width, inches.height);
}

TVekSize SheetInches(QSize pixels, int dpi)
{
    return TVekSize(VekUnitInch, double(pixels.width()) / dpi, double(pixels.height()) / dpi);
}

TVekPoint AlignedPageCentre(const TVekSize& sheet, double w, double h, int align)
{
    // Single precision, as the offsets have always been: pages keep landing on the same pixels.
    const float dx = float((sheet.width - w) / 2);
    const float dy = float((sheet.height - h) / 2);
    float ox = 0, oy = 0;
    switch (align) {
    case 2: ox = -dx, oy = -dy; break;
    case 3: ox = -dx, oy = dy; break;
    case 4: ox = dx, oy = -dy; break;
    case 5: ox = dx, oy = dy; break;
    case 6: ox = -dx; break;
    case 7: ox = dx; break;
    case 8: oy = -dy; break;
    case 9: oy = dy; break;
    default: break;
    }
    return TVekPoint(sheet.units, sheet.width / 2 + ox, sheet.height / 2 + oy);
}

namespace {

// How a page sits on a device: the sheet's frame, the page's frame on it (aligned as asked) and
// the mapping from inches to the device's pixels.
struct PageOnDevice {
    TVekFrame sheet;
    TVekFrame page;
    TVekMapping mapping;
};

PageOnDevice placeOnDevice(const QRect& deviceRect, CPage& page, const TVekSize& sheetSize, int align)
{
    const TVekSize sheet = sheetSize.ConvertUnits(VekUnitInch);
    PageOnDevice placed;
    placed.sheet = sheetFrame(sheet, VekUnitInch, 0.0);
    TVekSize size;
    page.GetPageSize(size);
    const TVekSize inches = size.ConvertUnits(VekUnitInch);
    const TVekPoint centre = AlignedPageCentre(TVekSize(VekUnitInch, sheet.width, sheet.height), inches.width,
                                               inches.height, align);
    placed.page = TVekFrame(VekUnitInch, centre.x, centre.y, inches.width, inches.height, 0.0);
    MakeAffineTransform(placed.mapping, TVekRect::FromQRect(deviceRect));
    MakePixelMapping(placed.mapping, placed.sheet, deviceFrame(deviceRect));
    return placed;
}

} // namespace

void DrawPageOnDevice(QPainter& painter, const QRect& deviceRect, CPage& page, const TVekSize& sheetSize,
                      PageMirror mirror, int align, const IndexLineRequest* indexLine)
{
    const PageOnDevice placed = placeOnDevice(deviceRect, page, sheetSize, align);
    const TVekFrame& f = placed.page;
    page.Draw(painter, 2, placed.mapping, f, TVekRenderRecord{1, f}, deviceFlags(mirror), 0);
    if (indexLine && !indexLine->text.isEmpty())
        DrawIndexLine(painter, placed.mapping, placed.sheet, f, align, indexLine->text, indexLine->settings);
}

void PrefetchPageOnDevice(const QRect& deviceRect, CPage& page, const TVekSize& sheetSize, int align)
{
    auto* composite = dynamic_cast<CCompositePage*>(&page);
    if (!composite)
        return;
    // The mapping and frame DrawPageOnDevice draws the page with.
    const PageOnDevice placed = placeOnDevice(deviceRect, page, sheetSize, align);
    composite->PrefetchPrintDrafts(placed.mapping, placed.page);
}

void DrawPageInFrame(QPainter& painter, const QRect& deviceRect, CPage& page, const TVekSize& sheet,
                     const TVekFrame& cut, PageMirror mirror, int align)
{
    const TVekFrame a = sheetFrame(sheet, sheet.units, sheet.rotation);
    TVekMapping m1;
    MakeAffineTransform(m1, TVekRect::FromQRect(deviceRect));
    m1.ToPixels(a, TVekRect::FromQRect(deviceRect));
    if (cut.rotation != 0.0)
        throw IllegalMappingParameter();

    const TVekSize inchSheet = sheet.ConvertUnits(VekUnitInch);
    const double w = ConvertLengthUnits(cut.width, cut.units, VekUnitInch);
    const double h = ConvertLengthUnits(cut.height, cut.units, VekUnitInch);
    const TVekPoint centre = AlignedPageCentre(TVekSize(VekUnitInch, inchSheet.width, inchSheet.height), w, h, align);
    const TVekFrame b(VekUnitInch, centre.x, centre.y, w, h, 0.0);
    const TVekFrame x = m1.MapFrame(b);

    TVekMapping m2;
    MakeAffineTransform(m2, TVekRect::FromQRect(deviceRect));
    MakePixelMapping(m2, cut, TVekFrame(VekUnitDevice, x.x, x.y, x.width, x.height, 0.0));

    TVekSize size;
    page.GetPageSize(size);
    const TVekSize inches = size.ConvertUnits(VekUnitInch);
    const TVekFrame f(VekUnitInch, inches.width / 2, inches.height / 2, inches.width, inches.height, 0.0);
    page.Draw(painter, 2, m2, f, TVekRenderRecord{1, cut}, deviceFlags(mirror), 0);
}

TVekFrame CutRecordFrame(const CutRecord& record)
{
    return TVekFrame(record.units, record.centreX, record.centreY, record.width, record.height, 0.0);
}

PreviewInsets PreviewCornerAndMargin(int w, int h, int b)
{
    PreviewInsets insets;
    const int least = std::min(w, h);
    const float c0 = (w > int(b * 10 * 0.25) && h > int(b * 10 * 0.25)) ? 0.1f * float(least) : 0.0f;
    insets.corner = int(std::min(c0, float(int(b * 7 * 0.25))));
    insets.margin = int(std::min(0.04f * float(least), float(int(b * 2 * 0.25))));
    return insets;
}

int PreviewBaseUnit()
{
    // Taken once, as the caps of the corner and margin are: a preview keeps its proportions
    // while the program runs.
    static const int unit = [] {
        const QFont font = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::font()
                                                                                          : QFont();
        const QFontMetrics metrics(font);
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        return std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
    }();
    return unit;
}

void RenderPagePreview(QPainter& painter, const QRect& target, CPage& page, const TVekSize& sheetSize,
                       std::uint32_t flags, FoldedCorner folded, int step, QRect* sheetRect)
{
    const PreviewInsets insets = PreviewCornerAndMargin(target.width(), target.height(), PreviewBaseUnit());
    const int c = insets.corner;
    const int m = insets.margin;
    const QRect r = target.adjusted(m, m, -m, -m);

    TVekSize s;
    page.GetPageSize(s);
    if (s.width == 0.0 || s.height == 0.0) {
        // Nothing drawn: a caller laying out around the sheet must not read a stale rectangle.
        if (sheetRect)
            *sheetRect = QRect();
        return;
    }
    TVekSize p = sheetSize;
    if (p.width == 1.0 && p.height == 1.0 && p.rotation == 0.0)
        p = s;
    const TVekSize sp = s.ConvertUnits(p.units);

    const TVekFrame r0 = deviceFrame(r);
    TVekFrame sheetPixels;
    if (p.units == VekUnitRelative) {
        sheetPixels = MapChildToParent(r0, TVekSize(VekUnitDevice, r.width() * p.width, r.height() * p.height));
    } else {
        const double k = std::min(r.width() / p.width, r.height() / p.height);
        sheetPixels = TVekFrame(VekUnitDevice, r0.x, r0.y, k * p.width, k * p.height, 0.0);
    }
    const TVekRect sheetBox = sheetPixels.ToRect();

    TVekMapping mapping;
    MakeAffineTransform(mapping, TVekRect::FromQRect(r));
    TVekFrame f(p.units, p.width / 2, p.height / 2, sp.width, sp.height, 0.0);
    const auto measured = [](std::int32_t units) { return units >= VekUnitInch && units <= VekUnitTwips; };
    if (measured(p.units) || !measured(s.units)) {
        mapping.ToPixels(sheetFrame(p, p.units, 0.0), sheetBox);
    } else {
        // A sheet in pixel-like or relative units has no length to measure the page against:
        // the page is fitted into the sheet in its own units instead of failing in the engine.
        f = FrameOfSize(TVekSize(s.units, s.width, s.height));
        const TVekFrame fitted = FitSizeInFrame(deviceFrame(sheetBox.ToQRect()),
                                                TVekSize(VekUnitDevice, s.width, s.height));
        mapping.ToPixels(f, fitted);
    }
    const QRect q = pixelRect(mapping, f).adjusted(-m, -m, m, m);

    const QRect square(q.right() + 1 - c, q.top(), c, c);
    PainterState state(painter);
    if (folded == FoldedCorner::Yes && c > 0) {
        // Widgets, printers and PDF cannot be read back, so the corner is kept out of the paper
        // instead of being saved and restored: the same pixels show the background.
        painter.setClipRegion(QRegion(q).subtracted(QRegion(square)), Qt::IntersectClip);
    }
    if (step == 0)
        painter.fillRect(q, Qt::white);
    page.Draw(painter, 0, mapping, f, TVekRenderRecord{1, f}, flags, std::uint32_t(step));

    const QColor grey(128, 128, 128);
    painter.fillRect(QRect(q.left(), q.top(), q.width(), 1), grey);
    painter.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), grey);
    painter.fillRect(QRect(q.left(), q.top(), 1, q.height()), grey);
    painter.fillRect(QRect(q.right(), q.top(), 1, q.height()), grey);
    state.restore();

    if (folded == FoldedCorner::Yes && c > 0) {
        PainterState corner(painter);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const int x0 = q.right() - c, x1 = q.right(), y0 = q.top(), y1 = q.top() + c;
        const QPoint triangle[] = {QPoint(x0, y0), QPoint(x0, y1), QPoint(x1, y1)};
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(250, 250, 250));
        painter.drawPolygon(triangle, 3, Qt::WindingFill);
        painter.setPen(QPen(grey, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPoint(x0, y0), QPoint(x0, y1));
        painter.drawLine(QPoint(x0, y1), QPoint(x1, y1));
        painter.drawLine(QPoint(x1, y1), QPoint(x0, y0));
    }
    if (sheetRect)
        *sheetRect = sheetBox.ToQRect();
}

QSize ScriptPageImageBox(double w, double h)
{
    // A page under a third of a square inch counts as one: its picture stays small, not empty,
    // and nothing divides by zero.
    const double area = w * h * 3;
    const double n = std::max(1.0, std::isfinite(area) ? std::trunc(area) : 1.0);
    const double k = std::sqrt(524288.0 / n);
    const auto side = [](double v) {
        if (!std::isfinite(v))
            return 1;
        return int(std::clamp(std::trunc(v), 1.0, 4096.0));
    };
    return QSize(side(w * k), side(h * k));
}

std::shared_ptr<Bitmap> RenderScriptPageImage(IImage& image, QSize box)
{
    QImage canvas;
    return RenderScriptPageImage(image, box, canvas);
}

std::shared_ptr<Bitmap> RenderScriptPageImage(IImage& image, QSize box, QImage& canvas)
{
    if (box.width() < 1 || box.height() < 1)
        return nullptr;
    const TVekSize size = image.size();
    const bool drawable = size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height);
    QSize fitted = box;
    if (drawable) {
        // Fitted on the exact size: whole inches alone would bend a 3.5 × 5 page into 3 × 5.
        const double k = std::min(box.width() / size.width, box.height() / size.height);
        fitted = QSize(std::clamp(int(size.width * k + 0.5), 1, box.width()),
                       std::clamp(int(size.height * k + 0.5), 1, box.height()));
    }
    // A canvas still shared would be copied by the first change: a new one costs no more.
    if (canvas.size() != fitted || canvas.format() != QImage::Format_RGB32 || !canvas.isDetached())
        canvas = QImage(fitted, QImage::Format_RGB32);
    if (canvas.isNull())
        return nullptr;
    canvas.fill(Qt::white);
    if (drawable) {
        try {
            const QRect drawing = canvas.rect();
            const TVekFrame imageFrame(size.units, size.width / 2, size.height / 2, size.width, size.height, 0.0);
            const TVekRect imageRect = ComposeFrameTransform(MapChildToParent(deviceFrame(drawing), size)).ToRect();
            TVekMapping mapping;
            MakeAffineTransform(mapping, TVekRect::FromQRect(drawing));
            mapping.ToPixels(imageFrame, imageRect);
            QPainter painter(&canvas);
            painter.fillRect(imageRect.ToQRect(), Qt::white);
            colour::IcmsRGB transform(&canvas);
            const HRESULT hr = transform.DrawImage(QStringLiteral("_Tolvi_IcmTransform"), image, painter, mapping,
                                                   imageFrame, TVekRenderRecord{1, imageFrame}, DrawPreview);
            checkEngineResult(hr, iid::Image);
        } catch (...) {
            // The picture is a preview beside the page: the user hears of the failure, and the
            // file keeps what was drawn.
            ReportCurrentException();
        }
    }
    auto bitmap = Bitmap::create();
    if (!bitmap || FAILED(bitmap->setPixels(canvas)))
        return nullptr;
    return bitmap;
}
