#include "foundation/NumberHelpers.h"

#include <algorithm>
#include <cmath>

QRect FitRectKeepAspect(int boxLeft, int boxTop, int boxWidth, int boxHeight, int pictureWidth, int pictureHeight)
{
    // A picture or box without area (or with a negative size) has no proportions to keep.
    if (pictureWidth <= 0 || pictureHeight <= 0 || boxWidth < 0 || boxHeight < 0)
        return QRect(boxLeft, boxTop, boxWidth, boxHeight);
    const double scale = std::min(double(boxWidth) / pictureWidth, double(boxHeight) / pictureHeight);
    const int width = static_cast<int>(pictureWidth * scale + 0.5);
    const int height = static_cast<int>(pictureHeight * scale + 0.5);
    const int slackX = boxWidth - width;
    const int slackY = boxHeight - height;
    return QRect(boxLeft + slackX - slackX / 2, boxTop + slackY - slackY / 2, width, height);
}

QSize RuntimeBitmapSize(QSize source, std::uint64_t budget)
{
    const int w = source.width();
    const int h = source.height();
    if (budget == 0 || w <= 0 || h <= 0)
        return source;
    const double factor = std::sqrt(double(budget) / (double(w) * double(h) * 3.0));
    // Beyond the source size the copy is never used, so a huge factor need not fit an int.
    if (factor >= 1.0)
        return source;
    int width = static_cast<int>(w * factor);
    int height = static_cast<int>(h * factor);
    if (width == height && w != h)
        (w > h ? width : height) += 1;
    if (width >= w || height >= h)
        return source;
    // A budget too small for one pixel row must not ask the engine for an empty bitmap.
    return QSize(std::max(width, 1), std::max(height, 1));
}
