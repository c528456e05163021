// The page picture of a print-job file is drawn through the sRGB transform: a picture in the job's
// own colour space comes out converted to sRGB, as Little CMS's transicc converts its colour,
// while an sRGB picture keeps its colour.
#include "../colour/ColourTestSupport.h"

#include "colour/IcmSettings.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "pages/PageDrawing.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace colour;
using namespace colour::test;
using namespace vekImage;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(ScriptPageImage, PicturesAreDrawnIntoSRGB)
{
    registerEngineClasses();
    ColourEnvironment env;
    FakeJob job;
    job.codes[-2] = -2; // the individual images carry an embedded Adobe RGB profile
    job.profiles[-2] = fileBytes(systemProfile("compatibleWithAdobeRGB1998.icc"));
    SetJobProfiles(&job);

    const Rgb colour{200, 60, 40};
    // Left half: a job picture in the job's space; right half: an sRGB picture.
    auto page = Composite::create();
    page->setSize(TVekSize(VekUnitInch, 2, 1));
    const int tags[2] = {-2, 0};
    for (int i = 0; i < 2; ++i) {
        QImage pixels(8, 8, QImage::Format_RGB32);
        pixels.fill(QColor(int(colour[0]), int(colour[1]), int(colour[2])));
        auto bitmap = Bitmap::create();
        ASSERT_EQ(bitmap->setPixels(pixels), S_OK);
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(bitmap);
        graphic->setFitMode(FitModeStretch);
        graphic->setAttribute(QStringLiteral("_Tolvi_IcmTransform"), com::Variant(tags[i]));
        page->Add(com::Variant(), QStringLiteral("picture %1").arg(i),
                  TVekFrame(VekUnitRelative, 0.25 + 0.5 * i, 0.5, 0.5, 1.0, 0.0), {}, graphic);
    }

    const auto bitmap = RenderScriptPageImage(*page, QSize(100, 50));
    ASSERT_TRUE(bitmap);
    const QImage image = bitmap->image();
    const std::vector<Rgb> converted =
        transicc(systemProfile("compatibleWithAdobeRGB1998.icc"), QStringLiteral("*sRGB"), 0, false, {colour});
    ASSERT_EQ(converted.size(), 1u);
    const QColor tagged = image.pixelColor(25, 25);
    EXPECT_NEAR(tagged.red(), converted[0][0], 1.5);
    EXPECT_NEAR(tagged.green(), converted[0][1], 1.5);
    EXPECT_NEAR(tagged.blue(), converted[0][2], 1.5);
    EXPECT_GT(std::abs(tagged.red() - int(colour[0])) + std::abs(tagged.green() - int(colour[1])), 10)
        << "the conversion shows";
    const QColor srgb = image.pixelColor(75, 25);
    EXPECT_NEAR(srgb.red(), colour[0], 1.5);
    EXPECT_NEAR(srgb.green(), colour[1], 1.5);
    EXPECT_NEAR(srgb.blue(), colour[2], 1.5);
    SetJobProfiles(nullptr);
}

} // namespace
