#include "print/pdf/PdfCanvas.h"

#include <cmath>
#include <numbers>

double TurnSine(double turns)
{
    if (turns == 0 || turns == 0.5)
        return 0;
    if (turns == 0.25)
        return 1;
    if (turns == 0.75)
        return -1;
    return std::sin(2 * std::numbers::pi * turns);
}

double TurnCosine(double turns)
{
    if (turns == 0)
        return 1;
    if (turns == 0.25 || turns == 0.75)
        return 0;
    if (turns == 0.5)
        return -1;
    return std::cos(2 * std::numbers::pi * turns);
}

void CPdf::CANVAS::line(const QByteArray& text)
{
    // Raw operator text may end without a separator; the next operator must not run into it.
    const QByteArray& current = Text();
    if (!current.isEmpty() && !QByteArrayView(" \t\r\n").contains(current.back()))
        append(kEol);
    append(text);
    append(kEol);
}

void CPdf::CANVAS::SaveState()
{
    line("q");
}

void CPdf::CANVAS::RestoreState()
{
    line("Q");
}

void CPdf::CANVAS::Transform(double tx, double ty, double sx, double sy, double angle)
{
    if (!(tx == 0 && ty == 0 && sx == 1 && sy == 1))
        line(PdfNumber(sx) + " 0 0 " + PdfNumber(sy) + ' ' + PdfNumber(tx) + ' ' + PdfNumber(ty) + " cm");
    if (angle != 0) {
        const double c = TurnCosine(angle);
        const double s = TurnSine(angle);
        line(PdfNumber(c) + ' ' + PdfNumber(s) + ' ' + PdfNumber(-s) + ' ' + PdfNumber(c) + " 0 0 cm");
    }
}

void CPdf::CANVAS::ClipPolygon(const std::vector<QPointF>& points, Qt::FillRule rule)
{
    if (points.empty())
        return;
    bool first = true;
    for (const QPointF& point : points) {
        line(PdfNumber(point.x()) + ' ' + PdfNumber(point.y()) + (first ? " m" : " l"));
        first = false;
    }
    line("h");
    line(rule == Qt::OddEvenFill ? "W* n" : "W n");
}

void CPdf::CANVAS::DrawImage(std::uint32_t image, double tx, double ty, double sx, double sy, double angle)
{
    const QByteArray name = ImageName(image);
    const bool placed = !(tx == 0 && ty == 0 && sx == 1 && sy == 1 && angle == 0);
    if (placed) {
        SaveState();
        Transform(tx, ty, sx, sy, angle);
    }
    line('/' + name + " Do");
    if (placed)
        RestoreState();
}

void CPdf::CANVAS::ApplySoftMask(std::uint32_t image, double tx, double ty, double sx, double sy, double angle)
{
    if (sx == 0 || sy == 0)
        return;
    const QByteArray name = SoftMaskName(image);
    Transform(tx, ty, 1, 1, 0);
    Transform(0, 0, sx, sy, 0);
    Transform(0, 0, 1, 1, angle);
    line('/' + name + " gs");
    Transform(0, 0, 1, 1, -angle);
    Transform(0, 0, 1 / sx, 1 / sy, 0);
    Transform(-tx, -ty, 1, 1, 0);
}

void CPdf::CANVAS::WriteRaw(const char* bytes, qint64 count)
{
    if (count > 0)
        append(bytes, count);
}

QByteArray CPdf::CANVAS::ImageName(std::uint32_t image)
{
    auto found = m_imageNames.find(image);
    if (found == m_imageNames.end())
        found = m_imageNames.emplace(image, "Img" + QByteArray::number(qulonglong(m_imageNames.size() + 1))).first;
    return found->second;
}

QByteArray CPdf::CANVAS::SoftMaskName(std::uint32_t image)
{
    auto found = m_softMaskNames.find(image);
    if (found == m_softMaskNames.end())
        found = m_softMaskNames.emplace(image, "GS" + QByteArray::number(qulonglong(m_softMaskNames.size() + 1))).first;
    return found->second;
}

CPdf::DICTIONARY CPdf::TRANSPARENCY_FORM_CANVAS::GroupDictionary() const
{
    DICTIONARY group("Group");
    group.Set("S", VALUE::name("Transparency"));
    group.Set("CS", VALUE::name("DeviceRGB"));
    return group;
}
