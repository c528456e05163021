// Keying generated portraits: a head, shoulders and hair-fine strands with soft, partial
// coverage over an unevenly lit green or blue screen with a shadow and noise. The matte is
// compared with the coverage the portrait was drawn with.
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/ChromaKey.h"

#include "../KeyingPortraits.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vekImage;

namespace {

using namespace keying;

TEST(ChromaKey, GeneratedPortraitsKeyWithinTheMatteBound)
{
    struct Case { Screen screen; double hue; const char* name; };
    for (const Case c : {Case{Screen::Green, -1, "green, hue found"}, Case{Screen::Green, 1.0 / 3, "green, hue given"},
                         Case{Screen::Blue, -1, "blue, hue found"}, Case{Screen::Blue, 0.62, "blue, hue given"}}) {
        SCOPED_TRACE(c.name);
        const Portrait portrait = makePortrait(c.screen);
        ChromaKeyParams params;
        params.hue = c.hue;
        const QImage keyed = chromaKey(portrait.picture, params).value;
        ASSERT_EQ(keyed.format(), QImage::Format_ARGB32);
        const MatteError e = matteError(keyed, portrait.truth);
        // The bounds: 1.5 % mean error overall, 16 % across the soft edges and strands (the
        // finest strands, under a fifth covered, go with the screen), and under half a
        // percent of solid or screen pixels on the wrong side.
        EXPECT_LT(e.mean, 0.015);
        EXPECT_LT(e.edgeMean, 0.16);
        EXPECT_LT(e.solidWrong, 0.005);
        EXPECT_LT(e.screenWrong, 0.005);
        RecordProperty(std::string("matte_") + c.name, std::to_string(e.mean) + " / " + std::to_string(e.edgeMean));
    }
}

TEST(ChromaKey, NarrowWindowsAboutAPlainKeyHueStillMeetTheMatteBound)
{
    // Plain green or blue as the key hue, as a job keys by colour choice: both screens lie 10 to
    // 15 degrees away from it, beyond a narrow window about it. The window is measured from
    // the screen's own hue, so that the screen is still sampled.
    struct Case {
        Screen screen;
        float hue;
        float angle, margin;
        const char* name;
    };
    for (const Case c : {Case{Screen::Green, 1.0f / 3, 10, 3, "green, 10 and 3 degrees"},
                         Case{Screen::Blue, 2.0f / 3, 10, 3, "blue, 10 and 3 degrees"},
                         Case{Screen::Green, 1.0f / 3, 2, 1, "green, 2 and 1 degrees"},
                         Case{Screen::Blue, 2.0f / 3, 60, 30, "blue, the default window"}}) {
        SCOPED_TRACE(c.name);
        const Portrait portrait = makePortrait(c.screen);
        auto b = Bitmap::create();
        ASSERT_EQ(b->setPixels(portrait.picture), S_OK);
        ASSERT_EQ(b->keyNumeric(c.hue, c.angle / 360, c.margin / 360, 0.05f, 0.2f), S_OK);
        const MatteError e = matteError(b->pixels(), portrait.truth);
        EXPECT_LT(e.mean, 0.015);
        EXPECT_LT(e.edgeMean, 0.16);
        EXPECT_LT(e.solidWrong, 0.005);
        EXPECT_LT(e.screenWrong, 0.005);
        RecordProperty(std::string("matte_") + c.name, std::to_string(e.mean) + " / " + std::to_string(e.edgeMean));
    }
}

TEST(ChromaKey, EdgesLoseTheScreenColour)
{
    const Portrait portrait = makePortrait(Screen::Green);
    const QImage keyed = chromaKey(portrait.picture, ChromaKeyParams{}).value;
    // Over a neutral background, edge pixels must not be green-tinted.
    double cast = 0, n = 0;
    for (int y = 0; y < keyed.height(); ++y)
        for (int x = 0; x < keyed.width(); ++x) {
            const QRgb p = keyed.pixel(x, y);
            if (qAlpha(p) < 60 || qAlpha(p) > 240)
                continue;
            cast += qGreen(p) - std::max(qRed(p), qBlue(p));
            n += 1;
        }
    ASSERT_GT(n, 50);
    EXPECT_LT(cast / n, 2.0);
}

TEST(ChromaKey, SpillGoesTowardTheChosenColour)
{
    // A flat screen with a grey subject lit by the screen's spill.
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(qRgb(40, 180, 60));
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            picture.setPixel(x, y, qRgb(120, 150, 120));
    // The subject is sampled, so that its green tint is not taken for screen.
    const KeySample subject{0, 0x00789678, 0, 0, 0};
    ChromaKeyParams warm;
    warm.spillColour = qRgb(255, 128, 0);
    warm.subjectSamples = {subject};
    ChromaKeyParams none = warm;
    none.spill = 0;
    const QRgb suppressed = chromaKey(picture, warm).value.pixel(20, 20);
    const QRgb kept = chromaKey(picture, none).value.pixel(20, 20);
    EXPECT_EQ(qAlpha(suppressed), 255);
    EXPECT_EQ(kept, qRgb(120, 150, 120));
    EXPECT_LE(qGreen(suppressed), std::max(qRed(suppressed), qBlue(suppressed)));
    EXPECT_GT(qRed(suppressed), qBlue(suppressed)) << "the spill became warm light";
    EXPECT_EQ(qAlpha(chromaKey(picture, warm).value.pixel(2, 2)), 0);
}

TEST(ChromaKey, SettingsTextAndSamplesParse)
{
    ChromaKeyParams p;
    ASSERT_TRUE(parseKeySettings(QStringLiteral("hue=240; inner=50 outer=100 low=0.1 high=0.3 spill=0.5 spillcolour=#102030 soften=2 adaptive=0"), &p));
    EXPECT_NEAR(p.hue, 240.0 / 360, 1e-9);
    EXPECT_NEAR(p.innerAngle, 50.0 / 360, 1e-9);
    EXPECT_NEAR(p.outerAngle, 100.0 / 360, 1e-9);
    EXPECT_DOUBLE_EQ(p.lowTolerance, 0.1);
    EXPECT_DOUBLE_EQ(p.highTolerance, 0.3);
    EXPECT_DOUBLE_EQ(p.spill, 0.5);
    EXPECT_EQ(p.spillColour, qRgb(0x10, 0x20, 0x30));
    EXPECT_FALSE(p.adaptive);
    EXPECT_TRUE(parseKeySettings(QString(), &p));
    for (const char* bad : {"hue", "hue=abc", "spillcolour=#zz", "low=nan"})
        EXPECT_FALSE(parseKeySettings(QLatin1String(bad), &p)) << bad;

    std::vector<KeySample> samples;
    ASSERT_TRUE(parseKeySamples(QStringLiteral(" 1 10 20 3 0 0 4259584 0 0 0"), &samples));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].kind, 1);
    EXPECT_EQ(samples[0].b, 20);
    EXPECT_EQ(samples[1].a, 4259584);
    EXPECT_TRUE(parseKeySamples(QString(), &samples));
    EXPECT_TRUE(samples.empty());
    EXPECT_FALSE(parseKeySamples(QStringLiteral(" 1 2 3"), &samples));
    EXPECT_FALSE(parseKeySamples(QStringLiteral(" 1 2 3 4 x"), &samples));
}

TEST(ChromaKey, BitmapKeysNumericallyFromTextAndFromSamples)
{
    const Portrait portrait = makePortrait(Screen::Green, 160, 200);
    auto check = [&](const std::shared_ptr<Bitmap>& b) {
        EXPECT_TRUE(b->hasAlpha());
        const MatteError e = matteError(b->pixels(), portrait.truth);
        EXPECT_LT(e.mean, 0.03);
    };
    {
        SCOPED_TRACE("numeric, hue found");
        auto b = Bitmap::create();
        ASSERT_EQ(b->setPixels(portrait.picture), S_OK);
        ASSERT_EQ(b->keyNumeric(-1.0f / 360, 0, 0, 0.05f, 0.2f), S_OK);
        check(b);
    }
    {
        SCOPED_TRACE("settings text, then samples on the same unkeyed picture");
        auto b = Bitmap::create();
        ASSERT_EQ(b->setPixels(portrait.picture), S_OK);
        ASSERT_EQ(b->setKeySettings(QStringLiteral("hue=120")), S_OK);
        check(b);
        // Screen samples at two corners, a subject sample on the face.
        ASSERT_EQ(b->setKeySamples(QStringLiteral(" 1 5 5 2 0 1 154 6 2 0"), QStringLiteral(" 1 80 90 2 0"), 0), S_OK);
        check(b);
        EXPECT_EQ(b->setKeySettings(QStringLiteral("hue")), E_INVALIDARG);
        EXPECT_EQ(b->setKeySamples(QStringLiteral(" 1 2"), QString(), 0), E_INVALIDARG);
    }
}

TEST(ChromaKey, FlatPicturesAndSixteenBitsDoNotBreak)
{
    QImage grey(20, 20, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    const QImage keyed = chromaKey(grey, ChromaKeyParams{}).value;
    EXPECT_EQ(qAlpha(keyed.pixel(5, 5)), 255) << "nothing to key in a grey picture";

    const Portrait portrait = makePortrait(Screen::Blue, 120, 150);
    const QImage deep = chromaKey(portrait.picture.convertToFormat(QImage::Format_RGBX64), ChromaKeyParams{}).value;
    ASSERT_EQ(deep.format(), QImage::Format_RGBA64);
    EXPECT_LT(matteError(deep.convertToFormat(QImage::Format_ARGB32), portrait.truth).mean, 0.03);
}

} // namespace

// The four steps alone.

TEST(ChromaKeySteps, KeyHueIsGivenSampledOrFound)
{
    const Portrait green = makePortrait(Screen::Green, 120, 150);
    const Portrait blue = makePortrait(Screen::Blue, 120, 150);
    auto near = [](double hue, double expected) { return std::abs(hue - expected) < 0.03; };
    // The hue of the screen in a corner: the angle of its colour about the grey axis.
    auto cornerHue = [](const QImage& picture) {
        const QRgb c = picture.pixel(3, 3);
        const double h = std::atan2(std::sqrt(3.0) * (qGreen(c) - qBlue(c)), 2.0 * qRed(c) - qGreen(c) - qBlue(c)) / (2 * 3.14159265358979);
        return h < 0 ? h + 1 : h;
    };
    ChromaKeyParams given;
    given.hue = 1.25; // whole turns fall away
    EXPECT_DOUBLE_EQ(chromakey::keyHue(green.picture, given), 0.25);
    EXPECT_TRUE(near(chromakey::keyHue(green.picture, {}), cornerHue(green.picture))) << chromakey::keyHue(green.picture, {});
    EXPECT_TRUE(near(chromakey::keyHue(blue.picture, {}), cornerHue(blue.picture))) << chromakey::keyHue(blue.picture, {});
    // A sample of the screen outweighs the picture: a blue sample on a green-screen picture.
    ChromaKeyParams sampled;
    sampled.screenSamples = {KeySample{0, 0xE01010, 0, 0, 0}}; // COLORREF: blue
    EXPECT_TRUE(near(chromakey::keyHue(green.picture, sampled), 2.0 / 3)) << chromakey::keyHue(green.picture, sampled);
    QImage grey(40, 30, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    EXPECT_EQ(chromakey::keyHue(grey, {}), -1);
}

TEST(ChromaKeySteps, MatteFollowsTheCoverage)
{
    for (Screen screen : {Screen::Green, Screen::Blue}) {
        const Portrait portrait = makePortrait(screen, 120, 150);
        const ChromaKeyParams params;
        const chromakey::KeySpace key = chromakey::KeySpace::forHue(chromakey::keyHue(portrait.picture, params));
        const PixelResult<chromakey::Matte> found = chromakey::matte(portrait.picture, key, params);
        ASSERT_TRUE(found.ok());
        const chromakey::Matte& m = found.value;
        ASSERT_TRUE(m.hasScreen);
        ASSERT_EQ(m.alpha.size(), portrait.truth.size());
        double error = 0;
        for (std::size_t i = 0; i < m.alpha.size(); ++i)
            error += std::abs(m.alpha[i] - portrait.truth[i]);
        EXPECT_LT(error / double(m.alpha.size()), 0.05);
        // The screen behind is the key colour: green standing clear above the rest.
        const chromakey::Colour behind = m.screenAt(2, 2);
        EXPECT_GT(behind[1] - std::max(behind[0], behind[2]), 0.2f);

        int calls = 0;
        EXPECT_EQ(chromakey::matte(portrait.picture, key, params, [&](int, int) { return ++calls < 2; }).status, PixelStatus::Cancelled);
    }
    QImage grey(40, 30, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    const PixelResult<chromakey::Matte> none = chromakey::matte(grey, chromakey::KeySpace::forHue(1.0 / 3), {});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value.hasScreen);
}

TEST(ChromaKeySteps, UnmixingGivesBackTheSubjectOfAnEdgePixel)
{
    const chromakey::Colour screen{0.15f, 0.75f, 0.2f};
    for (const chromakey::Colour subject : {chromakey::Colour{0.8f, 0.6f, 0.5f}, chromakey::Colour{0.1f, 0.05f, 0.02f}, chromakey::Colour{0.5f, 0.5f, 0.5f}}) {
        for (const float alpha : {0.1f, 0.5f, 0.9f}) {
            chromakey::Colour seen;
            for (std::size_t k = 0; k < 3; ++k)
                seen[k] = alpha * subject[k] + (1 - alpha) * screen[k];
            ASSERT_TRUE(chromakey::isEdge(alpha));
            const chromakey::Colour back = chromakey::unmixEdge(seen, alpha, screen);
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(back[k], subject[k], 1e-5) << "alpha " << alpha << ", channel " << k;
        }
    }
    EXPECT_FALSE(chromakey::isEdge(0.02f));
    EXPECT_FALSE(chromakey::isEdge(1.0f));
}

TEST(ChromaKeySteps, SpillLeavesNoScreenColourAndKeepsTheBrightness)
{
    const chromakey::KeySpace key = chromakey::KeySpace::forHue(1.0 / 3);
    auto luma = [](const chromakey::Colour& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
    const chromakey::Colour spilled{0.55f, 0.7f, 0.45f}; // skin with a green cast
    chromakey::SpillRemoval full;
    const chromakey::Colour clean = key.unkeyed(chromakey::suppressSpill(key.keyed(spilled), key, full));
    EXPECT_LE(clean[1], std::max(clean[0], clean[2]) + 1e-5f);
    EXPECT_NEAR(luma(clean), luma(spilled), 1e-4);

    chromakey::SpillRemoval half;
    half.amount = 0.5;
    const chromakey::Colour halfway = chromakey::suppressSpill(key.keyed(spilled), key, half);
    const chromakey::Colour before = key.keyed(spilled);
    EXPECT_NEAR(halfway[1] - std::max(halfway[0], halfway[2]), (before[1] - std::max(before[0], before[2])) / 2, 0.02);

    // Colours without the cast are left alone.
    const chromakey::Colour skin{0.8f, 0.6f, 0.5f};
    EXPECT_EQ(chromakey::suppressSpill(key.keyed(skin), key, full), key.keyed(skin));
}
