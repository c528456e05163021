// A picture of noise for a template: it does not compress, so a template holding one is as large
// on disk as its pixels.
#pragma once

#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"

#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

// `side` pixels square, from `seed`: two seeds give two pictures of one size. `png` is a scratch
// file, removed again.
inline std::shared_ptr<vekImage::RasterGraphic> noisePicture(const QString& png, int side, std::uint32_t seed)
{
    QImage noise(side, side, QImage::Format_RGB888);
    for (int y = 0; y < noise.height(); ++y) {
        uchar* row = noise.scanLine(y);
        for (int x = 0; x < noise.width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = uchar(seed >> 24);
        }
    }
    EXPECT_TRUE(noise.save(png));
    auto bitmap = vekImage::Bitmap::create();
    EXPECT_EQ(bitmap->loadFile(png), S_OK);
    QFile::remove(png);
    auto picture = std::make_shared<vekImage::RasterGraphic>();
    picture->setBitmap(bitmap);
    return picture;
}
