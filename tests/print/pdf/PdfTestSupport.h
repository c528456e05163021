// Helpers of the PDF writer's tests: outside readers (qpdf, poppler, Little CMS tools, Pillow)
// run as processes, and small parsers of what the writer puts in a file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace pdftest {

struct Process {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Process run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, args);
    Process result;
    if (!process.waitForStarted(30000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The system's Python, which has Pillow.
inline Process python(const QString& script, const QStringList& args = {})
{
    return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// qpdf --check: 0 for a clean file, 3 for warnings only; both printed when not clean.
inline ::testing::AssertionResult qpdfClean(const QString& path)
{
    const Process r = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (r.exitCode == 0 && !r.out.contains("WARNING") && r.err.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "qpdf --check " << path.toStdString() << " exit " << r.exitCode << "\n"
                                         << r.out.toStdString() << r.err.toStdString();
}

// pdfinfo's "Pages:" and the page sizes (pdfinfo -f 1 -l <pages>), in points.
struct Info {
    int pages = -1;
    std::vector<QSizeF> sizes;
    QByteArray text;
};

inline Info pdfInfo(const QString& path)
{
    Info info;
    Process r = run(QStringLiteral("pdfinfo"), {path});
    info.text = r.out + r.err;
    if (r.exitCode != 0)
        return info;
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("Pages:"))
            info.pages = line.mid(6).trimmed().toInt();
    if (info.pages <= 0)
        return info;
    r = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                        QString::number(info.pages), path});
    for (const QByteArray& line : r.out.split('\n')) {
        // "Page    1 size: 612 x 792 pts (letter)"
        if (!line.startsWith("Page ") || !line.contains(" size:"))
            continue;
        const QList<QByteArray> words = line.mid(line.indexOf("size:") + 5).simplified().split(' ');
        if (words.size() >= 3)
            info.sizes.emplace_back(words[0].toDouble(), words[2].toDouble());
    }
    return info;
}

// The page rendered by pdftoppm at a resolution, as an RGB32 image (null when it fails).
inline QImage render(const QString& path, int dpi, int page = 1)
{
    const Process r = run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                                   QString::number(page), QStringLiteral("-l"), QString::number(page), path});
    if (r.exitCode != 0)
        return {};
    QImage image;
    image.loadFromData(r.out, "PPM");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Pixels of `a` with no pixel of `b` within one pixel that is close in colour: an edge one pixel
// off is allowed, a shape that is missing, moved, turned or mirrored is not.
inline int pixelsOff(const QImage& a, const QImage& b, int tolerance)
{
    const auto close = [&](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) <= tolerance && std::abs(qGreen(p) - qGreen(q)) <= tolerance
            && std::abs(qBlue(p) - qBlue(q)) <= tolerance;
    };
    int off = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    found = u >= 0 && v >= 0 && u < b.width() && v < b.height() && close(row[x], b.pixel(u, v));
                }
            off += !found;
        }
    }
    return off;
}

// Two renderings show the same: photos are JPEG-encoded and colour-managed on the way, so 40
// levels; at most 0.3 % of the pixels either way may miss (edges of rotated shapes, anti-aliasing).
inline ::testing::AssertionResult showsAlike(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes " << shown.width() << "x" << shown.height() << " and "
                                             << expected.width() << "x" << expected.height();
    const int bound = expected.width() * expected.height() * 3 / 1000;
    const int one = pixelsOff(shown, expected, 40), other = pixelsOff(expected, shown, 40);
    if (one <= bound && other <= bound)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << one << " and " << other << " pixels off (at most " << bound << ")";
}

// Where two drawings of one page (grey, the same resolution, perhaps a pixel apart in size)
// differ in ink: both are cut into squares of `square` pixels, and a square is named
// ("column,row(ink:ink)") when one drawing has at least `least` pixels' worth of ink in it and the
// other less than a quarter as much. Two renderers place a glyph a pixel or two apart and shade
// its edges differently, which moves only part of a square's ink; a missing letter takes all of
// it. Ink is how far a pixel is darker than a dark grey, weighed: a picture's greys come out a
// step apart from two renderers, and that must not count.
struct InkSquare {
    int column, row; // in squares
    int first, second; // the ink of each drawing, in pixels' worth
};
inline std::vector<InkSquare> inkDifferences(const QImage& a, const QImage& b, int square = 24, int least = 30)
{
    constexpr int floor = 96;
    const int width = std::min(a.width(), b.width());
    const int height = std::min(a.height(), b.height());
    const auto ink = [&](const QImage& image, int left, int top) {
        int sum = 0;
        for (int y = top; y < std::min(top + square, height); ++y) {
            const uchar* line = image.constScanLine(y);
            for (int x = left; x < std::min(left + square, width); ++x)
                sum += std::max(0, floor - int(line[x]));
        }
        return sum;
    };
    std::vector<InkSquare> differing;
    for (int top = 0; top < height; top += square)
        for (int left = 0; left < width; left += square) {
            const int first = ink(a, left, top);
            const int second = ink(b, left, top);
            if (std::max(first, second) >= least * floor && std::min(first, second) * 4 < std::max(first, second))
                differing.push_back({left / square, top / square, first / floor, second / floor});
        }
    return differing;
}

inline std::string describe(const std::vector<InkSquare>& squares)
{
    QString text = QStringLiteral("%1 squares differ:").arg(squares.size());
    for (std::size_t i = 0; i < squares.size() && i < 20; ++i)
        text += QStringLiteral(" %1,%2(%3:%4)").arg(squares[i].column).arg(squares[i].row).arg(squares[i].first).arg(squares[i].second);
    return text.toStdString();
}

} // namespace pdftest
