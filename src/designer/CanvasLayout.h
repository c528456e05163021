// The canvas's geometry as one value: how the client area divides into rulers, edge, margin,
// page and the bands around it; the rulers' ticks and labels; the grid with its snapping; the
// cut-mark lines; and the mapping of design coordinates onto the page. Computed from plain
// inputs, without a window, so that painting only draws its lists.
#pragma once

#include "designer/DesignerSettings.h"
#include "designs/CutMarks.h"
#include "foundation/VekFrame.h"

#include <QLine>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <vector>

namespace designer {

struct CanvasLayoutInput {
    QRect client;
    int dpiX = 96;
    int dpiY = 96;
    int edgeWidth = 0;             // the sunken edge drawn inside the canvas rectangle (0: none)
    bool hasComposite = false;
    vekImage::TVekSize designSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
    DesignerSettings settings;
    bool useMetricUnits = false;
    const CCutMarks* cutMarks = nullptr;
    int rulerInternalLeading = 0;  // of the ruler font, for the labels' anchors
};

// One tick generator's result: positions from the page edge with a length in percent, and the
// number of units one major span stands for.
struct RulerTick {
    int position = 0;
    int length = 0;
};
struct RulerScale {
    std::vector<RulerTick> ticks;
    int multiplier = 0;
};
// D: display pixels per inch; P: pixels per unit (inch or centimetre); L: page length in pixels.
RulerScale InchRulerTicks(double D, double P, double L);
RulerScale CentimetreRulerTicks(double D, double P, double L);

struct GridAxis {
    float step = 0.0f;       // pixels
    float subStep = 0.0f;
    double spacing = 0.0;    // design units
    double subSpacing = 0.0;
    int subdivisions = 0;
};

// One axis of the grid: P pixels per design unit, `spacing` in design units, `halfInch` the
// pixel length the step doubles up to. False (and an empty axis) when the step is below a pixel
// or anything is not finite.
bool ComputeGridAxis(double P, double spacing, int subdivisions, double halfInch, GridAxis& axis);

struct RulerLabel {
    QPoint anchor;
    QString text;
};

struct SnapResult {
    QPointF pixel;
    vekImage::TVekPoint design;
};

class CanvasLayout {
public:
    static CanvasLayout compute(const CanvasLayoutInput& input);

    bool rulersShown = false;
    QRect horizontalRuler, verticalRuler;
    QRect canvasRect, edgeInner;
    QRect bandAbove, bandLeft, bandRight, bandBelow;
    QRect paperArea, pageRect;
    // A page to draw and edit: a composite of a finite, positive size on a page with area.
    bool pageValid = false;
    vekImage::TVekSize designSize{vekImage::VekUnitRelative, 1.0, 1.0, 0.0};
    vekImage::TVekMapping pageMapping;
    vekImage::TVekFrame pageFrame;

    std::vector<QLine> horizontalTicks, verticalTicks;
    std::vector<RulerLabel> horizontalLabels, verticalLabels;

    bool gridShown = false;
    bool snapToGrid = false;
    GridAxis gridX, gridY;
    std::int32_t gridUnits = 0;
    std::vector<QPoint> markerPoints;
    std::vector<QPoint> markerPixels;

    bool cutMarksShown = false;
    std::vector<QLine> cutMarksA, cutMarksB;

    // Pixel to design point (snapped when snapping is on and the grid exists).
    SnapResult snap(QPointF pixel) const;
    SnapResult snap(QPointF pixel, bool snapping) const;
    vekImage::TVekPoint toDesign(QPointF pixel) const;
    QPointF toPixel(double x, double y) const;
    // Design units per pixel along each axis (0 without a page).
    double unitsPerPixelX() const;
    double unitsPerPixelY() const;
};

} // namespace designer
