// The page-bitmap bound and the numbered copies of the bitmap back-ends.
#include "print/BitmapFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(BitmapFiles, PageBitmapsWithinTheirBounds)
{
    struct Case {
        double w, h;
        int dpi;
        QSize pixels; // empty: refused
    };
    // Pixels are inches times dpi: 4 x 300 = 1200 and 6 x 300 = 1800. Both ends of the dpi range,
    // 1 and 2400, are taken, while 0 and 2401 are refused. The last two rows have a legal dpi but
    // a bad result: 0.001 x 300 is less than one pixel, and 40 x 60 inches at 2400 dpi would be
    // 96000 x 144000 pixels.
    const Case cases[] = {
        {4, 6, 300, {1200, 1800}},
        {8, 10, 300, {2400, 3000}},
        {4, 6, 1, {4, 6}},
        {4, 6, 2400, {9600, 14400}},
        {20, 24, 1200, {24000, 28800}},
        {4, 6, 0, {}},
        {4, 6, -300, {}},
        {4, 6, 2401, {}},
        {0, 6, 300, {}},
        {0.001, 6, 300, {}},
        {40, 60, 2400, {}},
    };
    for (const Case& c : cases) {
        QSize pixels;
        QString message;
        const bool ok = OutputBitmapSize(QSizeF(c.w, c.h), c.dpi, &pixels, &message);
        // A default QSize is empty, so the expected size also tells whether the call should
        // succeed.
        EXPECT_EQ(ok, !c.pixels.isEmpty()) << c.w << "x" << c.h << "@" << c.dpi;
        if (ok) {
            EXPECT_EQ(pixels, c.pixels);
        } else {
            EXPECT_FALSE(message.isEmpty());
        }
    }
}

// A refusal names the setting the resolution comes from, and the value and range of a print
// LUT or sharpening the engine would refuse with no more than "The parameter is incorrect.".
TEST(BitmapFiles, RefusalsNameTheSettingTheValueAndItsRange)
{
    QSize pixels;
    QString message;
    EXPECT_FALSE(OutputBitmapSize(QSizeF(4, 6), 0, &pixels, &message));
    EXPECT_EQ(message, QStringLiteral("The DPI set in Print Bitmap Setup, 0 dpi, is outside the range of 1 to 2400 dpi: "
                                      "choose a DPI in that range there."));
    // The last argument says where the dpi came from, and so where the message sends the user.
    // Left out, as above, it means Print Bitmap Setup.
    EXPECT_FALSE(OutputBitmapSize(QSizeF(4, 6), 4800, &pixels, &message, OutputDpiSetting::BmpDumpServer));
    EXPECT_EQ(message, QStringLiteral("The bitmap-dump server asks for 4800 dpi, outside the range of 1 to 2400 dpi: "
                                      "check the server's own settings."));

    // Fills the array with i % 256, so each run of 256 entries climbs from 0 to 255. One entry,
    // badAt, gets badValue instead; a badAt of -1 matches no index and leaves the array sound.
    const auto lutOf = [](int size, int badAt, int badValue) {
        auto array = std::make_shared<com::SafeArray>(com::VT_VARIANT,
                                                      std::vector<com::SafeArrayBound>{{0, std::uint32_t(size)}});
        for (int i = 0; i < size; ++i)
            array->setAt(std::size_t(i), com::Variant::fromI4(i == badAt ? badValue : i % 256));
        return com::Variant::fromArray(array);
    };
    SharpenValues off;
    SharpenValues sharpen;
    sharpen.On = true;
    sharpen.Kernel = 5;
    SharpenValues badKernel = sharpen;
    badKernel.Kernel = 0;
    // Messages count tables from 1 and entries from 0: index 256 + 17 = 273 is entry 17 of table
    // 2, and index 3 is entry 3 of table 1. Both bad values lie just beyond or well beyond one end
    // of 0 to 255, so each end is covered.
    const struct {
        const char* name;
        com::Variant lut;
        SharpenValues sharpen;
        const char* text; // empty: taken
    } cases[] = {
        {"no LUT, no sharpening", com::Variant(), off, ""},
        {"a sound LUT and sharpening", lutOf(1024, -1, 0), sharpen, ""},
        {"a value above 255", lutOf(1024, 256 + 17, 300), off,
         "The print LUT \"Warm\" holds 300 in table 2 at entry 17, outside the range of 0 to 255: choose or make the "
         "LUT again in Print Bitmap Setup."},
        {"a value below 0", lutOf(1024, 3, -1), sharpen,
         "The print LUT \"Warm\" holds -1 in table 1 at entry 3, outside the range of 0 to 255: choose or make the LUT "
         "again in Print Bitmap Setup."},
        {"too few values", lutOf(256, -1, 0), off,
         "The print LUT \"Warm\" holds 256 values, not the 1024 of four tables of 256: choose or make the LUT again in "
         "Print Bitmap Setup."},
        {"a kernel size the filter has not", com::Variant(), badKernel,
         "The sharpening kernel size of Print Bitmap Setup, 0, is not one of 3, 5 and 7: choose one there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No problem is reported as an empty string, which is why the sound rows carry an empty
        // text.
        EXPECT_EQ(OutputCorrectionsProblem(QStringLiteral("Warm"), c.lut, c.sharpen), QString::fromUtf8(c.text));
    }
}

TEST(BitmapFiles, NumberedCopies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("p.jpg"));
    // ASSERT_TRUE needs a function returning void. Its failure leaves only this lambda, so the
    // test itself would carry on.
    const auto write = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A copy left from an earlier run occupies the first number; it must be replaced, not kept or
    // skipped, as the contents read back below show.
    write(dir.filePath(QStringLiteral("p[1].jpg")), "older");
    write(path, "new picture");
    QString message;
    ASSERT_TRUE(MakeNumberedCopies(path, 3, &message)) << message.toStdString();
    // The list has no p.jpg: with several copies the original name disappears and numbering starts
    // at 1.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("p[1].jpg"), QStringLiteral("p[2].jpg"), QStringLiteral("p[3].jpg")}));
    for (int n = 1; n <= 3; ++n) {
        QFile f(NumberedCopyPath(path, n));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("new picture"));
    }
    // One copy keeps its own name.
    const QString single = dir.filePath(QStringLiteral("q.png"));
    write(single, "q");
    EXPECT_TRUE(MakeNumberedCopies(single, 1, &message));
    EXPECT_TRUE(QFile::exists(single));
    // The dot belongs to the folder name, not to an extension, so the number goes at the very end.
    EXPECT_EQ(NumberedCopyPath(QStringLiteral("/a.b/noext"), 2), QStringLiteral("/a.b/noext[2]"));
    // A file that is not there: the rename fails and says why.
    EXPECT_FALSE(MakeNumberedCopies(dir.filePath(QStringLiteral("gone.jpg")), 2, &message));
    // The message still held nothing from the successful calls that the test checks, so only its
    // presence after the failure matters here.
    EXPECT_FALSE(message.isEmpty());
}

} // namespace
