// The engine's green- and blue-screen test portraits: a head, shoulders and hair-fine strands
// with soft, partial coverage over an unevenly lit screen with a shadow and noise, drawn with
// the coverage a keyed matte is compared with.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace keying {

struct Portrait {
    QImage picture;           // RGB32: subject over the screen
    std::vector<float> truth; // coverage of the subject, 0..1
    QImage subject;           // the subject alone, premultiplied
};

enum class Screen { Green, Blue };

inline Portrait makePortrait(Screen screen, int w = 240, int h = 300, unsigned seed = 5)
{
    constexpr int k = 4; // drawn at four times the size, then averaged: exact partial coverage
    QImage big(w * k, h * k, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(k, k);
        p.setPen(Qt::NoPen);
        // Shoulders and shirt, then the head with a little shading.
        p.setBrush(QColor(120, 35, 45));
        p.drawEllipse(QPointF(w * 0.5, h * 1.08), w * 0.62, h * 0.42);
        QRadialGradient skin(QPointF(w * 0.46, h * 0.40), w * 0.32);
        skin.setColorAt(0, QColor(236, 196, 170));
        skin.setColorAt(1, QColor(190, 140, 115));
        p.setBrush(skin);
        p.drawEllipse(QPointF(w * 0.5, h * 0.42), w * 0.2, h * 0.2);
        // Hair: a cap, then fine strands of partial coverage reaching into the screen.
        p.setBrush(QColor(92, 62, 42));
        p.drawChord(QRectF(w * 0.29, h * 0.2, w * 0.42, h * 0.32), 0, 180 * 16);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 140; ++i) {
            const double a = 3.14159 * (0.05 + 0.9 * u(rng));
            const QPointF root(w * 0.5 + std::cos(a) * w * 0.19, h * 0.37 - std::sin(a) * h * 0.17);
            const double len = h * (0.05 + 0.12 * u(rng));
            QPainterPath path(root);
            const QPointF dir(std::cos(a), -std::sin(a));
            const QPointF bend(-dir.y() * (u(rng) - 0.5) * 20, dir.x() * (u(rng) - 0.5) * 20);
            path.quadTo(root + dir * len * 0.5 + bend, root + dir * len);
            const bool blonde = u(rng) < 0.3;
            QPen pen(blonde ? QColor(205, 175, 115) : QColor(88, 58, 40));
            pen.setWidthF(0.35 + 0.9 * u(rng));
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }
    Portrait out;
    out.subject = big.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); // box average at an integer factor
    out.truth.resize(std::size_t(w) * std::size_t(h));
    out.picture = QImage(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed + 1);
    std::normal_distribution<double> noise(0, 2.5);
    const double base[3] = {screen == Screen::Green ? 45.0 : 35.0, screen == Screen::Green ? 175.0 : 75.0, screen == Screen::Green ? 75.0 : 195.0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Uneven light: brighter on the right and top, a darker corner, a hue drift, and
            // the subject's shadow falling to the lower right.
            double light = 0.62 + 0.42 * x / w - 0.15 * y / h;
            const double sx = x - w * 0.72, sy = y - h * 0.62;
            light *= 1.0 - 0.4 * std::exp(-(sx * sx + sy * sy) / (2 * 30.0 * 30.0));
            const double drift = 12.0 * (double(y) / h - 0.5);
            double bg[3] = {base[0] + drift, base[1], base[2] - drift};
            const QRgb f = reinterpret_cast<const QRgb*>(out.subject.constScanLine(y))[x];
            const double a = qAlpha(f) / 255.0;
            out.truth[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(a);
            int c[3];
            const int fc[3] = {qRed(f), qGreen(f), qBlue(f)};
            for (int i = 0; i < 3; ++i)
                c[i] = std::clamp(int(std::lround(fc[i] + (1 - a) * bg[i] * light + noise(rng))), 0, 255);
            out.picture.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    return out;
}

struct MatteError {
    double mean = 0;      // over the whole picture
    double edgeMean = 0;  // over pixels of partial coverage
    double solidWrong = 0; // share of fully covered pixels keyed below 0.9
    double screenWrong = 0; // share of screen pixels left above 0.1
};

inline MatteError matteError(const QImage& keyed, const std::vector<float>& truth)
{
    MatteError e;
    double edges = 0, solid = 0, screen = 0;
    for (int y = 0; y < keyed.height(); ++y)
        for (int x = 0; x < keyed.width(); ++x) {
            const double t = truth[std::size_t(y) * std::size_t(keyed.width()) + std::size_t(x)];
            const double a = qAlpha(keyed.pixel(x, y)) / 255.0;
            const double err = std::abs(a - t);
            e.mean += err;
            if (t > 0.02 && t < 0.98) {
                e.edgeMean += err;
                edges += 1;
            } else if (t >= 0.98) {
                solid += 1;
                e.solidWrong += a < 0.9;
            } else {
                screen += 1;
                e.screenWrong += a > 0.1;
            }
        }
    e.mean /= double(keyed.width()) * keyed.height();
    e.edgeMean /= std::max(edges, 1.0);
    e.solidWrong /= std::max(solid, 1.0);
    e.screenWrong /= std::max(screen, 1.0);
    return e;
}

} // namespace keying
