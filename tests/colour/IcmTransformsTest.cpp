/*
 * Checks that page objects drawn through the print, display and sRGB transforms come out in the
 * colours transicc gives for the same profiles. The fixture writes the profile files, picks the
 * printer profile and registers a fake job; a test then changes settings or job, builds a
 * transform and draws the shared page into an image through it. Sampled pixels are compared with
 * transicc or with the unconverted colours. Settings, the job and the profile cache are shared
 * state, so each change comes before the transform that should see it, and the transforms live in
 * short blocks.
 */
#include "colour/IcmTransforms.h"

#include "colour/IcmSettings.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/Bitmap.h"

#include "ColourTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QPicture>

using namespace colour;
using namespace colour::test;
using namespace vekImage;

namespace {

// A page of four pictures side by side over a fill: tagged -2 (the job's individual images),
// -1 (its group images), 0 (sRGB) and untagged (sRGB), the fill showing below them.
struct TaggedPage {
    // 200 by 60 pixels shows a frame of 4 by 1.2 inches, which is 50 pixels per inch both ways.
    // Changing one of these sizes moves the sample points and the outline's width in pixels.
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 60;
    // Entries 0 to 3 belong to the pictures from left to right and entry 4 to the fill, the same
    // numbering that sample() uses.
    const Rgb colours[5] = {{200, 60, 40}, {40, 160, 90}, {30, 90, 200}, {230, 200, 40}, {120, 40, 160}};
    std::shared_ptr<Composite> design = Composite::create();

    TaggedPage()
    {
        // The engine's classes are registered before the first engine object is made.
        registerEngineClasses();
        auto fill = std::make_shared<Fill>();
        const QColor f = QColor::fromRgb(int(colours[4][0]), int(colours[4][1]), int(colours[4][2]));
        fill->setColors(colorRefFromColour(f), colorRefFromColour(f));
        fill->setKind(FillKind::Solid);
        // The fill is added first and covers the whole page, so the pictures added after it lie on
        // top and it stays visible only in the lower half.
        design->Add(com::Variant(), QStringLiteral("fill"), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0.0), {}, fill);
        const int tags[4] = {-2, -1, 0, 1};
        for (int i = 0; i < 4; ++i) {
            QImage pixels(8, 8, QImage::Format_RGB32);
            pixels.fill(QColor(int(colours[i][0]), int(colours[i][1]), int(colours[i][2])));
            auto bitmap = Bitmap::create();
            EXPECT_EQ(bitmap->setPixels(pixels), S_OK);
            auto graphic = std::make_shared<RasterGraphic>();
            graphic->setBitmap(bitmap);
            graphic->setFitMode(FitModeStretch);
            // The value 1 means no tag here: the attribute is left off, so picture 3 tests the
            // default and not an explicit 0.
            if (tags[i] != 1)
                graphic->setAttribute(kIcmTransformAttribute, com::Variant(tags[i]));
            // Frames are given by centre and size relative to the page. Picture 1 is centred at
            // 0.375 with width 0.25, so it covers x 50 to 100 and, like the others, y 0 to 30.
            design->Add(com::Variant(), QStringLiteral("picture %1").arg(i),
                        TVekFrame(VekUnitRelative, 0.125 + 0.25 * i, 0.25, 0.25, 0.5, 0.0), {}, graphic);
        }
    }

    // Draws with a transform (or the identity callback when none) into a fresh image.
    QImage draw(IcmBase_Tolvi* transform, HRESULT* result = nullptr) const
    {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(Qt::white);
        const TVekRect rect(0, 0, kWidth, kHeight);
        TVekMapping mapping(rect);
        const TVekFrame frame(VekUnitInch, 2.0, 0.6, 4.0, 1.2, 0.0);
        mapping.ToPixels(frame, rect);
        QPainter painter(&image);
        HRESULT hr = S_OK;
        // Without a transform the free DrawImage runs with a null callback. Its outcome is not
        // captured, so the result stays S_OK on that path.
        if (transform)
            hr = transform->DrawImage(kIcmTransformAttribute, *design, painter, mapping, frame, TVekRenderRecord{}, 0);
        else
            DrawImage(*design, painter, mapping, frame, TVekRenderRecord{}, 0, nullptr);
        if (result)
            *result = hr;
        return image;
    }

    // The pixel in the middle of picture i (0..3) or of the fill (4).
    static QColor sample(const QImage& image, int i)
    {
        // For i = 2 this reads (125, 15), the centre of the third picture, and for the fill (100,
        // 45). All points lie far from edges, so smoothing at the borders cannot affect them.
        return i < 4 ? image.pixelColor(kWidth / 8 + i * kWidth / 4, kHeight / 4) : image.pixelColor(kWidth / 2, 3 * kHeight / 4);
    }
};

// Turns an entry of the cache's working space table into profile file bytes, so that transicc can
// read the same space from disk. Index 2 is Adobe RGB and 3 is Apple RGB in these tests.
QByteArray workingSpaceBytes(int index)
{
    const IcmSpace space = IcmCache::MakeWorkingSpace(index);
    return saveProfile(space->handle());
}

// The tolerance of 1.5 allows for rounding to whole channel values: an expected 120 accepts 119,
// 120 and 121.
void expectColour(const QColor& got, const Rgb& expected, const char* what)
{
    EXPECT_NEAR(got.red(), expected[0], 1.5) << what;
    EXPECT_NEAR(got.green(), expected[1], 1.5) << what;
    EXPECT_NEAR(got.blue(), expected[2], 1.5) << what;
}

// Runs transicc for one colour. The flag after the intent is true for intent 1 alone, so callers
// pass only the intent, and a non-empty proof names the profile to simulate on the way.
Rgb single(const QString& in, const QString& out, int intent, const Rgb& colour, const QString& proof = {})
{
    const std::vector<Rgb> result = transicc(in, out, intent, intent == 1, {colour}, proof);
    EXPECT_EQ(result.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty result must not be indexed.
    return result.empty() ? Rgb{} : result[0];
}

class IcmTransforms : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both files are also read by transicc through the paths kept here, so expected and drawn
        // colours rest on the same profile data.
        printerPath = env.add("printer.icc", narrowPrinterProfile());
        applePath = env.add("apple.icc", workingSpaceBytes(3));
        env.setPrinterProfile("printer.icc");
        // Code -2 means that the job brings its own profile bytes for that tag, while a code such
        // as 3 picks an entry of the working space table.
        job.codes[-2] = -2;
        job.profiles[-2] = fileBytes(systemProfile("compatibleWithAdobeRGB1998.icc"));
        job.codes[-1] = 3; // Apple RGB
        // The job is passed by address, so a test can edit job.codes or job.profiles and have the
        // next transform see it.
        SetJobProfiles(&job);
    }

    ColourEnvironment env;
    FakeJob job;
    TaggedPage page;
    QString printerPath;
    QString applePath;
};

} // namespace

TEST_F(IcmTransforms, PrintConvertsEachObjectFromItsOwnSpace)
{
    for (int intent = 0; intent < 4; ++intent) {
        SCOPED_TRACE(intent);
        // The intent is set before IcmPrint is built, and each round builds a new one.
        GetColorManagementSettings().intent = intent;
        QImage image;
        {
            // The 1 by 1 image only serves as the device for the transform; the page is painted
            // into a separate image by draw().
            QImage device(1, 1, QImage::Format_RGB32);
            IcmPrint print(&device);
            // Neither job space equals the narrow printer profile, so both pictures have to be
            // converted and the comparison below is not met by unconverted pixels.
            EXPECT_FALSE(print.jobProfileMatchesTarget(-2));
            EXPECT_FALSE(print.jobProfileMatchesTarget(-1));
            HRESULT hr = E_FAIL;
            image = page.draw(&print, &hr);
            ASSERT_EQ(hr, S_OK) << IcmCache::lastError().toStdString();
        }
        // Listed in the order of the samples: tags -2, -1, 0, untagged, then the fill. The last
        // three share sRGB because an object without a tag is taken as sRGB.
        const QString sources[5] = {systemProfile("compatibleWithAdobeRGB1998.icc"), applePath, "*sRGB", "*sRGB", "*sRGB"};
        for (int i = 0; i < 5; ++i)
            expectColour(TaggedPage::sample(image, i), single(sources[i], printerPath, intent, page.colours[i]),
                         qPrintable(QStringLiteral("object %1").arg(i)));
    }
}

// A vector graphic in the job's colour space, with an outline: the drawing and the outline's
// colour reach the printer converted from that space, as transicc converts them.
TEST_F(IcmTransforms, VectorGraphicsAndTheirEffectsConvertFromTheirSpace)
{
    const Rgb drawn = {60, 140, 210}, outlined = {210, 90, 50};
    // The rectangle fills the whole view box, so any point inside the drawing has the one colour
    // that is expected.
    const QByteArray svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
                                          "<rect x='0' y='0' width='20' height='10' fill='rgb(%1,%2,%3)'/></svg>")
                               .arg(drawn[0])
                               .arg(drawn[1])
                               .arg(drawn[2])
                               .toUtf8();
    auto file = std::make_shared<GraphicFile>();
    ASSERT_EQ(file->loadData(svg), S_OK);
    auto graphic = std::make_shared<VectorGraphic>();
    graphic->setGraphicFile(file);
    graphic->setFitMode(FitModeStretch);
    // The tag sits on the graphic alone. The outline has none of its own and must take its space
    // from the graphic it belongs to.
    graphic->setAttribute(kIcmTransformAttribute, com::Variant(-2));
    OutlineSettings outline = OutlineSettings::defaults(EffectUnitsInch);
    outline.colour = colorRefFromColor(QColor(int(outlined[0]), int(outlined[1]), int(outlined[2])));
    // 0.1 inch is 5 pixels at 50 pixels per inch. The sample at y = 13 depends on this.
    outline.size = 0.1f;
    graphic->addEffect(createEffect(outline));
    auto design = Composite::create();
    // 0.3 by 0.5 of the page gives 60 by 30 pixels, so the drawing covers x 70 to 130 and y 15 to
    // 45.
    design->Add(com::Variant(), QStringLiteral("drawing"), TVekFrame(VekUnitRelative, 0.5, 0.5, 0.3, 0.5, 0.0), {}, graphic);

    GetColorManagementSettings().intent = 1;
    QImage image(TaggedPage::kWidth, TaggedPage::kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        const TVekRect rect(0, 0, image.width(), image.height());
        TVekMapping mapping(rect);
        const TVekFrame frame(VekUnitInch, 2.0, 0.6, 4.0, 1.2, 0.0);
        mapping.ToPixels(frame, rect);
        QPainter painter(&image);
        QImage device(1, 1, QImage::Format_RGB32);
        IcmPrint print(&device);
        ASSERT_EQ(print.DrawImage(kIcmTransformAttribute, *design, painter, mapping, frame, TVekRenderRecord{}, 0), S_OK)
            << IcmCache::lastError().toStdString();
    }
    const QString adobe = systemProfile("compatibleWithAdobeRGB1998.icc");
    expectColour(image.pixelColor(100, 30), single(adobe, printerPath, 1, drawn), "the drawing");
    // With the drawing's top edge at y = 15 and 5 pixels of outline, row 13 lies inside the
    // outline band.
    expectColour(image.pixelColor(100, 13), single(adobe, printerPath, 1, outlined), "the outline");
    // Row 2 is above the outline, so the white background must be untouched there.
    EXPECT_EQ(image.pixelColor(100, 2), QColor(Qt::white));
}

TEST_F(IcmTransforms, DisabledEqualsTheIdentityCallback)
{
    GetColorManagementSettings().enabled = false;
    // Drawn with a null callback, this is the reference that both transforms must match pixel for
    // pixel.
    const QImage identity = page.draw(nullptr);
    QImage device(1, 1, QImage::Format_RGB32);
    {
        IcmPrint print(&device);
        EXPECT_EQ(page.draw(&print), identity);
    }
    {
        IcmDisplay display(&device);
        EXPECT_EQ(page.draw(&display), identity);
    }
    // Equality alone would also hold for two blank images, so the reference itself is checked
    // against the page's colours.
    for (int i = 0; i < 5; ++i)
        expectColour(TaggedPage::sample(identity, i), page.colours[i], "identity");
}

TEST_F(IcmTransforms, JobProfileEqualToTheTargetPrintsUnconverted)
{
    // The job carries the printer's own profile for its individual images, and its group images
    // are Adobe RGB while the target is exactly the table's Adobe RGB.
    job.profiles[-2] = narrowPrinterProfile();
    QImage device(1, 1, QImage::Format_RGB32);
    {
        IcmPrint print(&device);
        // The job's bytes and the target are the same profile, so tag -2 needs no conversion.
        EXPECT_TRUE(print.jobProfileMatchesTarget(-2));
        const QImage image = page.draw(&print);
        expectColour(TaggedPage::sample(image, 0), page.colours[0], "own profile");
        // The match counts for its own tag only; the sRGB picture is still converted. No intent
        // was set in this test, so the expected value uses intent 0.
        expectColour(TaggedPage::sample(image, 2), single("*sRGB", printerPath, 0, page.colours[2]), "sRGB");
    }
    env.add("adobe.icc", workingSpaceBytes(2));
    env.setPrinterProfile("adobe.icc");
    // The group images now name table entry 2, the space whose bytes were just made the printer
    // profile, so a table space can match a target read from a file.
    job.codes[-1] = 2;
    {
        IcmPrint print(&device);
        EXPECT_TRUE(print.jobProfileMatchesTarget(-1));
        // Tag -2 still carries the narrow printer profile, which no longer equals the target.
        EXPECT_FALSE(print.jobProfileMatchesTarget(-2));
        const QImage image = page.draw(&print);
        expectColour(TaggedPage::sample(image, 1), page.colours[1], "working space");
    }
    // A target that merely calls itself "Adobe RGB" is not Adobe RGB.
    env.add("liar.icc", makeRgbProfile(1.8, {{0.55, 0.34, 1.0}, {0.32, 0.52, 1.0}, {0.17, 0.12, 1.0}}, {0.3457, 0.3585, 1.0},
                                       cmsSigOutputClass, "Adobe RGB (1998)"));
    // The job's code for -1 is still 2. The new target shares only the description with it, so a
    // comparison by name would wrongly report a match.
    env.setPrinterProfile("liar.icc");
    {
        IcmPrint print(&device);
        EXPECT_FALSE(print.jobProfileMatchesTarget(-1));
    }
    // Neither do two unreadable job profiles match each other or an empty description.
    job.profiles[-2].clear();
    {
        IcmPrint print(&device);
        EXPECT_FALSE(print.jobProfileMatchesTarget(-2));
    }
}

TEST_F(IcmTransforms, SRGBOutputAndSoftProofing)
{
    QImage device(1, 1, QImage::Format_RGB32);
    {
        IcmsRGB sRGB(&device);
        const QImage image = page.draw(&sRGB);
        expectColour(TaggedPage::sample(image, 0),
                     single(systemProfile("compatibleWithAdobeRGB1998.icc"), "*sRGB", 0, page.colours[0]), "Adobe RGB");
        // Pictures 2 and 3 and the fill start in sRGB and end in sRGB, so they keep their colours.
        // Picture 1 comes from Apple RGB and is not in this loop.
        for (int i = 2; i < 5; ++i)
            expectColour(TaggedPage::sample(image, i), page.colours[i], "sRGB unchanged");
    }
    GetColorManagementSettings().softProofing = true;
    GetColorManagementSettings().intent = 1;
    {
        IcmDisplay display(&device);
        const QImage image = page.draw(&display);
        // Proofing takes the colour through the printer profile before it reaches the display
        // space, which is sRGB as long as no display profile is configured.
        expectColour(TaggedPage::sample(image, 2), single("*sRGB", "*sRGB", 1, page.colours[2], printerPath), "proofed");
        expectColour(TaggedPage::sample(image, 0),
                     single(systemProfile("compatibleWithAdobeRGB1998.icc"), "*sRGB", 1, page.colours[0], printerPath), "proofed");
    }
    // A display whose profile is configured converts to it.
    settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), "apple.icc");
    GetColorManagementSettings().softProofing = false;
    // The profile name was only written to the settings store; ApplySettings makes the manager
    // take it up before the next IcmDisplay is built.
    IcmManager::Instance().ApplySettings();
    {
        IcmDisplay display(&device);
        const QImage image = page.draw(&display);
        expectColour(TaggedPage::sample(image, 3), single("*sRGB", applePath, 1, page.colours[3]), "display profile");
    }
}

TEST_F(IcmTransforms, FailuresAndRefusedDevices)
{
    HRESULT hr = S_OK;
    QPicture picture;
    {
        // A QPicture records drawing commands and is refused as a device, so drawing ends with
        // E_FAIL.
        IcmDisplay display(&picture);
        EXPECT_FALSE(display.hasDevice());
        page.draw(&display, &hr);
        EXPECT_EQ(hr, E_FAIL);
    }
    {
        IcmsRGB sRGB(nullptr);
        page.draw(&sRGB, &hr);
        EXPECT_EQ(hr, E_FAIL);
    }
    QImage device(1, 1, QImage::Format_RGB32);
    // Code 12 names no usable working space. The error comes out of drawing, when the group
    // picture asks for its space.
    job.codes[-1] = 12;
    {
        IcmPrint print(&device);
        page.draw(&print, &hr);
        EXPECT_EQ(hr, ICM_E_INVALIDCOLORSPACE);
    }
    job.codes[-1] = 0; // no colour data: drawn with ICM off on a printer
    env.setPrinterProfile("missing.icc");
    {
        IcmPrint print(&device);
        page.draw(&print, &hr);
        // Failed HRESULT values are negative. The exact code is left open, but the error text has
        // to name the file.
        EXPECT_LT(hr, 0);
        EXPECT_TRUE(IcmCache::lastError().contains("missing.icc")) << IcmCache::lastError().toStdString();
    }
    // Every transform above has left its block by now, so the failed ones too must have given up
    // their use of the cache.
    EXPECT_EQ(IcmCache::instance().userCount(), 0);
}
