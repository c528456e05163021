/*
 * Tests the colour adapter used for previews, which converts sRGB or the job's individual images
 * into the configured display profile. The fixture stores an Apple RGB profile as the display's,
 * applies the settings and registers a fake job; the tests then ask the adapter for a transform
 * directly or draw a bitmap through it. transicc supplies the expected colours, and the last test
 * covers the cases that yield no transform.
 */
#include "colour/PreviewColour.h"

#include "colour/IcmSettings.h"
#include "imaging/pixels/Bitmap.h"

#include "ColourTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QPicture>

using namespace colour;
using namespace colour::test;

namespace {

// A file that cannot be opened is reported as a test failure, but the helper goes on and returns
// empty bytes.
QByteArray previewFileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

class PreviewColourTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the profile file must exist and its name be stored before
        // ApplySettings reads the settings.
        applePath = env.add("apple.icc", saveProfile(IcmCache::MakeWorkingSpace(3)->handle()));
        settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), "apple.icc");
        IcmManager::Instance().ApplySettings();
        job.codes[-2] = -2;
        job.profiles[-2] = previewFileBytes(systemProfile("compatibleWithAdobeRGB1998.icc"));
        job.codes[-1] = 0;
        SetJobProfiles(&job);
    }

    ColourEnvironment env;
    FakeJob job;
    QString applePath;
};

} // namespace

// Each source kind reaches the display's profile as transicc takes the same colours there.
TEST_F(PreviewColourTest, SourceKindsConvertIntoTheDisplayProfile)
{
    // Besides saturated colours there is a near white and a near black, where differences between
    // intents are likely to show.
    const std::vector<Rgb> colours = {{200, 60, 40}, {40, 160, 90}, {30, 90, 200}, {250, 250, 250}, {12, 12, 12}};
    const QString adobe = systemProfile("compatibleWithAdobeRGB1998.icc");
    for (const int intent : {0, 1}) {
        // Set before the adapter is built, so that its transforms use this round's intent.
        GetColorManagementSettings().intent = intent;
        QImage device(1, 1, QImage::Format_RGB32);
        QPainter painter(&device);
        IcmPreviewColour preview(&device);
        struct Source {
            int kind;
            QString profile;
        };
        // Kind 0 stands for sRGB and kind 1 for the profile the job holds under tag -2.
        for (const Source& source : {Source{0, "*sRGB"}, Source{1, adobe}}) {
            SCOPED_TRACE(testing::Message() << "intent " << intent << " kind " << source.kind);
            const auto transform = preview.fromSource(painter, source.kind);
            ASSERT_NE(transform, nullptr);
            const std::vector<Rgb> expected = transicc(source.profile, applePath, intent, intent == 1, colours);
            ASSERT_EQ(expected.size(), colours.size());
            for (std::size_t i = 0; i < colours.size(); ++i) {
                const QColor got = transform->apply(QColor(int(colours[i][0]), int(colours[i][1]), int(colours[i][2])));
                EXPECT_NEAR(got.red(), expected[i][0], 1.5) << i;
                EXPECT_NEAR(got.green(), expected[i][1], 1.5) << i;
                EXPECT_NEAR(got.blue(), expected[i][2], 1.5) << i;
            }
        }
    }
}

// The engine's preview drawing through the adapter: a bitmap's pixels land converted.
TEST_F(PreviewColourTest, PreviewDrawingGoesThroughTheDisplayProfile)
{
    QImage pixels(4, 4, QImage::Format_RGB32);
    pixels.fill(QColor(30, 90, 200));
    auto bitmap = vekImage::Bitmap::create();
    ASSERT_EQ(bitmap->setPixels(pixels), S_OK);
    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        // The block ends the painter before the target's pixels are read; the adapter, declared
        // later, is destroyed first.
        QPainter painter(&target);
        IcmPreviewColour preview(&target);
        EXPECT_EQ(vekImage::DrawSRGB(*bitmap, painter, QRectF(0, 0, 8, 8), &preview), S_OK);
    }
    const Rgb expected = transicc("*sRGB", applePath, 0, false, {{30, 90, 200}}).at(0);
    const QColor got = target.pixelColor(4, 4);
    EXPECT_NEAR(got.red(), expected[0], 1.5);
    EXPECT_NEAR(got.green(), expected[1], 1.5);
    EXPECT_NEAR(got.blue(), expected[2], 1.5);
    // The input must not come out unchanged, so a drawing that skipped the adapter cannot pass.
    EXPECT_NE(got, QColor(30, 90, 200));
}

// No transform where none is due: colour management off, an unknown kind, a refused device.
TEST_F(PreviewColourTest, NoTransformWhereNoneIsDue)
{
    QImage device(1, 1, QImage::Format_RGB32);
    QPainter painter(&device);
    {
        IcmPreviewColour preview(&device);
        // Kinds 3 and -1 lie on either side of the known ones. The null transform comes with
        // E_INVALIDARG, which marks it as a wrong request.
        EXPECT_EQ(preview.fromSource(painter, 3), nullptr);
        EXPECT_EQ(preview.lastResult(), E_INVALIDARG);
        EXPECT_EQ(preview.fromSource(painter, -1), nullptr);
    }
    {
        QPicture picture;
        IcmPreviewColour refused(&picture);
        EXPECT_EQ(refused.fromSource(painter, 0), nullptr);
        EXPECT_EQ(refused.lastResult(), E_FAIL);
    }
    // With colour management off the transform is also null, but the result is S_OK. Callers need
    // lastResult() to tell "nothing to convert" from a failure.
    GetColorManagementSettings().enabled = false;
    IcmPreviewColour off(&device);
    EXPECT_EQ(off.fromSource(painter, 0), nullptr);
    EXPECT_EQ(off.lastResult(), S_OK);
}
