// The content canvases of the PDF writer: the operator text of one page or one form, with the
// resource names it uses, kept until AddPage or WriteFormXObject writes it (Flate-compressed).
#pragma once

#include "print/pdf/Pdf.h"

#include <QPointF>
#include <qnamespace.h>

#include <map>
#include <vector>

// Sine and cosine of an angle in turns, exact (0, 1, -1) at the quarter turns.
double TurnSine(double turns);
double TurnCosine(double turns);

class CPdf::CANVAS : public CPdf::TEXT_DATA {
public:
    CANVAS(double width, double height) : m_width(width), m_height(height) {}

    double Width() const { return m_width; }
    double Height() const { return m_height; }

    void SaveState();
    void RestoreState();
    // Turn about the origin by `angle` turns, then scale by sx and sy, then move by (tx, ty).
    void Transform(double tx, double ty, double sx, double sy, double angle);
    // Clips until the caller's next RestoreState.
    void ClipPolygon(const std::vector<QPointF>& points, Qt::FillRule rule = Qt::WindingFill);
    // An image fills the unit square: sx and sy are its drawn size, (tx, ty) its lower-left corner.
    void DrawImage(std::uint32_t image, double tx, double ty, double sx, double sy, double angle);
    // Sets the image's luminosity as the soft mask of what is painted next; the placement is
    // undone by inverse matrices, not by "Q", so that the mask stays in force.
    void ApplySoftMask(std::uint32_t image, double tx, double ty, double sx, double sy, double angle);
    void WriteRaw(const char* bytes, qint64 count);
    void WriteRaw(const QByteArray& bytes) { WriteRaw(bytes.constData(), bytes.size()); }

    // "Img1", "Img2", ... and "GS1", "GS2", ... in the order the images are first used here.
    const QByteArray& ImageName(std::uint32_t image);
    QByteArray SoftMaskName(std::uint32_t image);
    const std::map<std::uint32_t, QByteArray>& imageNames() const { return m_imageNames; }
    const std::map<std::uint32_t, QByteArray>& softMaskNames() const { return m_softMaskNames; }
    // Operators written here name the text-layer font (see CPdf::GetTextLayerFont) under `name`.
    void UseTextLayerFont(const QByteArray& name, int glyphWidth) { m_textLayerFonts[name] = glyphWidth; }
    const std::map<QByteArray, int>& textLayerFonts() const { return m_textLayerFonts; }

private:
    void line(QByteArrayView text);

    double m_width;
    double m_height;
    std::map<std::uint32_t, QByteArray> m_imageNames;
    std::map<std::uint32_t, QByteArray> m_softMaskNames;
    std::map<QByteArray, int> m_textLayerFonts;
};

class CPdf::PAGE_CANVAS : public CPdf::CANVAS {
public:
    // The page's size in points; it becomes the page's "MediaBox" as it is, fractions kept.
    PAGE_CANVAS(double width, double height) : CANVAS(width, height) {}
};

class CPdf::FORM_CANVAS : public CPdf::CANVAS {
public:
    struct Box {
        double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    };

    FORM_CANVAS(double width, double height, const Box& box) : CANVAS(width, height), m_box(box) {}

    const Box& box() const { return m_box; }
    virtual bool HasGroup() const { return false; }
    virtual DICTIONARY GroupDictionary() const { return DICTIONARY(); }

private:
    Box m_box;
};

class CPdf::GROUP_FORM_CANVAS : public CPdf::FORM_CANVAS {
public:
    using FORM_CANVAS::FORM_CANVAS;
    bool HasGroup() const override { return true; }
    DICTIONARY GroupDictionary() const override = 0;
};

class CPdf::TRANSPARENCY_FORM_CANVAS : public CPdf::GROUP_FORM_CANVAS {
public:
    using GROUP_FORM_CANVAS::GROUP_FORM_CANVAS;
    DICTIONARY GroupDictionary() const override;
};
