#include "colour/ImageLut.h"

#include "_common/include/ImageCorrections.h"
#include "colour/Lut.h"
#include "foundation/Archive.h"
#include "imaging/pixels/Bitmap.h"

#include <gtest/gtest.h>

namespace {

QByteArray storedEntry(int mode)
{
    colour::LutEntry entry = colour::LutEntry::makeNew(0);
    auto lut = std::make_shared<colour::LutObject>();
    lut->SetMode(mode);
    lut->curve(0).setPoints({{0, 1}, {1, 0}});      // master: inverted
    lut->curve(1).setPoints({{0, 0}, {0.5, 1}, {1, 1}}); // red: doubled
    entry.setObject(lut);
    vek::ArchiveMemory archive;
    colour::SaveLutEntry(archive, entry);
    return archive.ToByteArray();
}

} // namespace

// An image record's LUT, kept as its stored bytes below colour management, reaches the bitmap
// through the one hook, in the order of the LUT's mode.
TEST(ImageLut, TheHookAppliesAStoredEntryToABitmap)
{
    colour::RegisterImageLutHook();
    ASSERT_TRUE(HasLutApplyHook());
    colour::LutObject curves;
    curves.curve(0).setPoints({{0, 1}, {1, 0}});
    curves.curve(1).setPoints({{0, 0}, {0.5, 1}, {1, 1}});
    const colour::LutToneTables tables = curves.toneTables();
    struct Case {
        int mode;
        int red; // of a pixel whose red is 64
    };
    // Mode 1: the master first, then the red curve; mode 2 the other way round.
    for (const Case c : {Case{1, tables[1][tables[0][64]]}, Case{2, tables[0][tables[1][64]]}}) {
        SCOPED_TRACE(c.mode);
        auto bitmap = vekImage::Bitmap::create();
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(qRgb(64, 64, 64));
        ASSERT_EQ(bitmap->setPixels(image), S_OK);
        EXPECT_EQ(ApplyLut(LUT{storedEntry(c.mode)}, bitmap), S_OK);
        EXPECT_NEAR(qRed(bitmap->pixels().pixel(1, 1)), c.red, 2);
        EXPECT_NEAR(qGreen(bitmap->pixels().pixel(1, 1)), tables[0][64], 2);
    }
    // A damaged record and an empty one do nothing.
    auto bitmap = vekImage::Bitmap::create();
    EXPECT_EQ(ApplyLut(LUT{QByteArray("\x07\x00junk", 6)}, bitmap), S_FALSE);
    EXPECT_EQ(ApplyLut(LUT{}, bitmap), S_FALSE);
}
