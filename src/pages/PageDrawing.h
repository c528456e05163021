// Drawing pages on devices: a page as a small sheet of paper in a preview, a page at its natural
// size aligned on a printer page or bitmap (with the index line beside it), the piece of a page
// under one cut record, and the small picture of a page image stored in print-job files.
#pragma once

#include "foundation/VekFrame.h"
#include "imaging/model/Image.h"
#include "pages/IndexLineSettings.h"

#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>

class CPage;
class QPainter;
struct CutRecord;

namespace vekImage {
class Bitmap;
}

enum class PageMirror : bool { No, Yes };
enum class FoldedCorner : bool { No, Yes };

// The index line a device page carries: the page's expanded text and the settings it is drawn by.
struct IndexLineRequest {
    QString text;
    IndexLineSettings settings;
};

// The page's size in inches.
QSizeF PageInches(const CPage& page);
// The sheet a bitmap of `pixels` shows at `dpi`, in inches.
vekImage::TVekSize SheetInches(QSize pixels, int dpi);

// Where a page of w × h goes on a sheet of P (the same units) by an alignment code: 2 top left,
// 3 bottom left, 4 top right, 5 bottom right, 6 left, 7 right, 8 top, 9 bottom, any other
// centred. The page is never scaled: one larger than the sheet overhangs it.
vekImage::TVekPoint AlignedPageCentre(const vekImage::TVekSize& sheet, double w, double h, int align);

// Draws page image 2 at its natural size on the device rectangle (device pixels) that shows a
// sheet of `sheet` inches, placed by `align`, through the print colour transform; then the index
// line when one is given.
void DrawPageOnDevice(QPainter& painter, const QRect& deviceRect, CPage& page, const vekImage::TVekSize& sheet,
                      PageMirror mirror, int align, const IndexLineRequest* indexLine = nullptr);

// Starts, for a page that can, what DrawPageOnDevice with the same rectangle, sheet and place will
// need of it (a class photo's drafts decoded for its cells), on threads of its own, so that it is
// ready when the page prints: the run calls it while the page before prints.
void PrefetchPageOnDevice(const QRect& deviceRect, CPage& page, const vekImage::TVekSize& sheet, int align);

// Draws the piece of the page under the cut record's frame `cut` (the page's own coordinates)
// placed on the sheet as a page of the piece's size would be. A rotated sheet or cut frame raises
// IllegalMappingParameter.
void DrawPageInFrame(QPainter& painter, const QRect& deviceRect, CPage& page, const vekImage::TVekSize& sheet,
                     const vekImage::TVekFrame& cut, PageMirror mirror, int align);

// A cut record's piece as a frame in the page's own coordinates.
vekImage::TVekFrame CutRecordFrame(const CutRecord& record);

// The corner and margin of a preview in a w × h rectangle, for a dialog base unit b (pixels).
struct PreviewInsets {
    int corner = 0;
    int margin = 0;
};
PreviewInsets PreviewCornerAndMargin(int w, int h, int baseUnit);
// The horizontal dialog base unit of the interface font, taken once.
int PreviewBaseUnit();

// Draws page image 0 as a sheet of paper fitted into `target`: a white margin, a grey border and,
// when asked, a folded top-right corner. A sheet of 1 × 1 unrotated means the page's own size. A
// non-zero step draws over what is there (incremental building) instead of clearing the page.
// `sheetRect` receives the sheet's pixel rectangle; empty for a page without size.
void RenderPagePreview(QPainter& painter, const QRect& target, CPage& page, const vekImage::TVekSize& sheet,
                       std::uint32_t flags, FoldedCorner corner, int step, QRect* sheetRect = nullptr);

// The box of the picture a print-job file keeps of a page of w × h inches: about 524288 bytes of
// 24-bit pixels, each side 1..4096.
QSize ScriptPageImageBox(double w, double h);

// Draws a page image, fitted to the box with its aspect kept, on white, through the sRGB colour
// transform into an engine bitmap of the fitted size, over new 32-bit (Format_RGB32) pixels. Null
// for an empty box. A failure while drawing is shown to the user and the bitmap keeps what was
// drawn.
std::shared_ptr<vekImage::Bitmap> RenderScriptPageImage(vekImage::IImage& image, QSize box);
// The same, drawn in the canvas's own pixels when they have the fitted size and nothing else
// holds them (the bitmap of an earlier page that is gone): a run of pages draws them all in one
// block of memory, where a new one for each page costs more to touch the first time than to
// draw in. The canvas and the bitmap share the pixels afterwards.
std::shared_ptr<vekImage::Bitmap> RenderScriptPageImage(vekImage::IImage& image, QSize box, QImage& canvas);
