/*
 * Turns drawing calls into PDF operator text. Each call formats its operands in a stack-based line
 * builder, and one private method appends the finished line to the text the canvas inherits.
 * Drawing an image or a mask also records a resource name, which BuildResources later maps to an
 * object number, so drawing must be finished before the canvas is handed to the writer.
 */
#include "print/pdf/PdfCanvas.h"

#include "imaging/model/PdfOperators.h"

#include <QVarLengthArray>

#include <cmath>
#include <numbers>

double TurnSine(double turns)
{
    // std::sin gives about 1.2e-16 at half a turn, not 0, so the quarter turns are answered by
    // comparison.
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

namespace {

// One operator line built on the stack: a composite page places thousands of objects, and a
// string for every number and every join was a third of placing them.
class LineText {
public:
    void add(QByteArrayView text) { m_bytes.append(text.data(), text.size()); }
    void add(char c) { m_bytes.append(c); }
    // PdfNumber's text, with its checks.
    void number(double value)
    {
        if (!std::isfinite(value)) {
            add(PdfNumber(value)); // throws
            return;
        }
        char buffer[vekImage::kPdfNumberRoom];
        m_bytes.append(buffer, qsizetype(vekImage::formatPdfNumber(value, buffer)));
    }
    void numbers(std::initializer_list<double> values)
    {
        bool first = true;
        for (const double value : values) {
            if (!first)
                add(' ');
            number(value);
            first = false;
        }
    }
    QByteArrayView view() const { return QByteArrayView(m_bytes.constData(), m_bytes.size()); }

private:
    // Longer lines move to the heap; a view holds only until the next add.
    QVarLengthArray<char, 256> m_bytes;
};

} // namespace

void CPdf::CANVAS::line(QByteArrayView text)
{
    // Raw operator text may end without a separator; the next operator must not run into it.
    const QByteArray& current = Text();
    // Lines written here end in a line end already, so only text from WriteRaw can need the extra
    // one.
    if (!current.isEmpty() && !QByteArrayView(" \t\r\n").contains(current.back()))
        append(kEol, 2);
    append(text.data(), text.size());
    append(kEol, 2);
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
    // The matrix written last acts on points first, so the turn follows the scale and move. A
    // quarter turn writes "0 1 -1 0 0 0 cm".
    if (!(tx == 0 && ty == 0 && sx == 1 && sy == 1)) {
        LineText text;
        text.number(sx);
        text.add(" 0 0 ");
        text.numbers({sy, tx, ty});
        text.add(" cm");
        line(text.view());
    }
    if (angle != 0) {
        const double c = TurnCosine(angle);
        const double s = TurnSine(angle);
        LineText text;
        text.numbers({c, s, -s, c});
        text.add(" 0 0 cm");
        line(text.view());
    }
}

void CPdf::CANVAS::ClipPolygon(const std::vector<QPointF>& points, Qt::FillRule rule)
{
    // No points leave the clip as it was; they do not clip everything away.
    if (points.empty())
        return;
    bool first = true;
    for (const QPointF& point : points) {
        LineText text;
        text.numbers({point.x(), point.y()});
        text.add(first ? " m" : " l");
        line(text.view());
        first = false;
    }
    line("h");
    // "n" ends the path without painting it; the new clip is the old one intersected with the
    // polygon.
    line(rule == Qt::OddEvenFill ? "W* n" : "W n");
}

void CPdf::CANVAS::DrawImage(std::uint32_t image, double tx, double ty, double sx, double sy, double angle)
{
    const QByteArray& name = ImageName(image);
    // An image that fills the unit square as it is needs no matrix, hence no "q" and "Q" around
    // it.
    const bool placed = !(tx == 0 && ty == 0 && sx == 1 && sy == 1 && angle == 0);
    if (placed) {
        SaveState();
        Transform(tx, ty, sx, sy, angle);
    }
    LineText text;
    text.add('/');
    text.add(name);
    text.add(" Do");
    line(text.view());
    if (placed)
        RestoreState();
}

void CPdf::CANVAS::ApplySoftMask(std::uint32_t image, double tx, double ty, double sx, double sy, double angle)
{
    // Leaves before a name is taken, so no mask state is written for it, and 1 / sx and 1 / sy
    // below never divide by zero.
    if (sx == 0 || sy == 0)
        return;
    const QByteArray name = SoftMaskName(image);
    Transform(tx, ty, 1, 1, 0);
    Transform(0, 0, sx, sy, 0);
    Transform(0, 0, 1, 1, angle);
    // "gs" fixes the mask in the coordinates in force at this moment. The inverses then run in
    // reverse order: an sx of 200 is undone by 0.005.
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

const QByteArray& CPdf::CANVAS::ImageName(std::uint32_t image)
{
    auto found = m_imageNames.find(image);
    // Images 7, 3 and 7 again get Img1, Img2 and Img1; nothing is removed, so the map's size never
    // repeats a name.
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
    // GetSoftMaskState gives its backdrop colour three components to match this space; change both
    // together.
    group.Set("CS", VALUE::name("DeviceRGB"));
    return group;
}
