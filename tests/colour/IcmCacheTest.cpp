/*
 * Runs the colour cache end to end and compares what it returns with known values, with reference
 * colours from transicc, and with fake jobs, printers and desktops. A test gets colour spaces from
 * the cache or from a profile on disk, asks GetTransform for a conversion between them, applies it
 * to small images and compares pixels within a tolerance. The cache is a single shared instance,
 * so a ColourEnvironment is alive whenever a test asks it for something, and the tests that count
 * entries or reads depend on the exact order of their calls. The later tests cover lifetime: what
 * is kept, what is dropped when settings change, and what takes the place of an unusable display
 * profile.
 */
#include "colour/IccUtilities.h"
#include "colour/IcmCache.h"
#include "colour/IcmSettings.h"
#include "colour/IcmTransforms.h"
#include "colour/LcmsTransform.h"

#include "ColourTestSupport.h"

#include <QDir>
#include <QImage>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace colour;
using namespace colour::test;

namespace {

// Covers both ends of each channel, the saturated primaries and secondaries, neutral greys, and
// softer mixed colours, so clipping, curves and gamut mapping all show up in one 18-pixel row.
const std::vector<Rgb> kColours = {
    {0, 0, 0},       {255, 255, 255}, {255, 0, 0},     {0, 255, 0},    {0, 0, 255},     {255, 255, 0},
    {0, 255, 255},   {255, 0, 255},   {128, 128, 128}, {64, 64, 64},   {200, 150, 120}, {30, 90, 160},
    {250, 220, 200}, {10, 200, 40},   {120, 40, 200},  {240, 240, 16}, {5, 5, 5},       {180, 180, 190},
};

// Uses EXPECT because ASSERT cannot return from a function with a result. A failure is therefore
// recorded but the caller goes on with whatever space holds, possibly null.
IcmSpace openFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    IcmSpace space;
    QString error;
    EXPECT_EQ(IcmCache::OpenProfile(file.readAll(), path, space, error), S_OK) << error.toStdString();
    return space;
}

// Builds a one-row image where pixel i is colour i, which is the indexing expectNear relies on.
// The pixels are written in ARGB32 first because setPixel takes an 8-bit QRgb there; the
// conversion to the wanted layout comes last.
QImage imageOf(const std::vector<Rgb>& colours, QImage::Format format)
{
    QImage image(int(colours.size()), 1, QImage::Format_ARGB32);
    for (std::size_t i = 0; i < colours.size(); ++i)
        image.setPixel(int(i), 0, qRgb(int(colours[i][0]), int(colours[i][1]), int(colours[i][2])));
    return image.convertToFormat(format);
}

// Compares pixel i with expected[i]. The colours argument only feeds the failure message, so it
// must be the list the image was built from. The ASSERT on the width leaves this helper, not the
// calling test.
void expectNear(const QImage& image, const std::vector<Rgb>& expected, int tolerance, const std::vector<Rgb>& colours = kColours)
{
    ASSERT_EQ(image.width(), int(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QColor c = image.pixelColor(int(i), 0);
        // The floating-point getters keep the extra precision of 16-bit layouts, which red() would
        // round away.
        const double got[3] = {c.redF() * 255.0, c.greenF() * 255.0, c.blueF() * 255.0};
        // The added half allows for the rounding of the reference: with tolerance 1 and an
        // expected 219, anything from 217.5 to 220.5 passes.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], expected[i][std::size_t(k)], tolerance + 0.5)
                << "colour " << colours[i][0] << "," << colours[i][1] << "," << colours[i][2] << " channel " << k;
        EXPECT_EQ(c.alpha(), 255);
    }
}

} // namespace

TEST(IcmCache, KnownValues)
{
    ColourEnvironment env;
    IcmCache& cache = IcmCache::instance();
    IcmSpace sRGB;
    ASSERT_EQ(cache.GetSRGBColorSpace(0, sRGB), S_OK);

    // sRGB white is L*a*b* (100, 0, 0).
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Goes straight to Little CMS with the handle the cache opened, so the white point is checked
    // without any transform from the cache itself.
    cmsHTRANSFORM toLab = cmsCreateTransform(sRGB->handle(), TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const std::uint8_t white[3] = {255, 255, 255};
    cmsCIELab result{};
    // The count is in pixels: 1 reads three bytes and writes one cmsCIELab.
    cmsDoTransform(toLab, white, &result, 1);
    EXPECT_NEAR(result.L, 100.0, 0.01);
    EXPECT_NEAR(result.a, 0.0, 0.01);
    EXPECT_NEAR(result.b, 0.0, 0.01);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);

    // sRGB to sRGB is no conversion at all, whichever sRGB object is asked.
    std::shared_ptr<const vekImage::IColourTransform> transform;
    // Success with a null transform means there is nothing to convert. Callers must test the
    // pointer as well as the result code before they call apply.
    EXPECT_EQ(cache.GetTransform(sRGB, sRGB, nullptr, 1, 0, transform), S_OK);
    EXPECT_EQ(transform, nullptr);
    EXPECT_EQ(cache.GetTransform(sRGB, IcmCache::MakeWorkingSpace(1), nullptr, 0, 0, transform), S_OK);
    EXPECT_EQ(transform, nullptr);

    // sRGB red in the Adobe RGB–compatible profile.
    const IcmSpace adobe = openFile(systemProfile("compatibleWithAdobeRGB1998.icc"));
    // The red primary lies inside the wider gamut, so both intents give the same answer. Its
    // linear red share there is about 0.715, and 0.715 to the power 1/2.2 is about 0.859, which
    // times 255 gives 219.
    for (int intent : {0, 1}) {
        ASSERT_EQ(cache.GetTransform(sRGB, adobe, nullptr, intent, 0, transform), S_OK);
        ASSERT_NE(transform, nullptr);
        const QColor red = transform->apply(QColor(255, 0, 0));
        EXPECT_NEAR(red.red(), 219, 1);
        EXPECT_NEAR(red.green(), 0, 1);
        EXPECT_NEAR(red.blue(), 0, 1);
    }

    // Intents outside 0..3 are refused.
    EXPECT_EQ(cache.GetSRGBColorSpace(4, sRGB), E_INVALIDARG);
    // Together with the 4 above, -1 tests the first value past each end of the range.
    EXPECT_EQ(cache.GetTransform(sRGB, adobe, nullptr, -1, 0, transform), E_INVALIDARG);
}

// Compares the cache with transicc over five profile pairs, four intents and five pixel layouts,
// and then over the overload that converts a single QColor.
TEST(IcmCache, TransformsMatchTransicc)
{
    ColourEnvironment env;
    // The path goes both to transicc and to openFile, so both sides read the same profile file.
    const QString printerPath = env.add("narrow-printer.icc", narrowPrinterProfile());
    struct Pair {
        QString input;  // transicc's name
        QString output;
        int tolerance;
    };
    const Pair pairs[] = {
        {"*sRGB", printerPath, 1},
        {systemProfile("compatibleWithAdobeRGB1998.icc"), printerPath, 1},
        {printerPath, systemProfile("sRGB.icc"), 1},
        {"*sRGB", systemProfile("compatibleWithAdobeRGB1998.icc"), 1},
        {systemProfile("LStar-RGB.icc"), "*sRGB", 1},
    };
    IcmCache& cache = IcmCache::instance();
    // The name "*sRGB" is no file but transicc's built-in profile, so it is matched with the
    // cache's own sRGB; other names are opened from disk.
    auto spaceOf = [&](const QString& name) {
        if (name == "*sRGB") {
            IcmSpace s;
            cache.GetSRGBColorSpace(0, s);
            return s;
        }
        return openFile(name);
    };
    for (const Pair& pair : pairs) {
        const IcmSpace in = spaceOf(pair.input), out = spaceOf(pair.output);
        for (int intent = 0; intent < 4; ++intent) {
            // Black-point compensation goes with relative colorimetric only.
            const bool bpc = intent == 1;
            SCOPED_TRACE((pair.input + " -> " + pair.output + " intent " + QString::number(intent)).toStdString());
            const std::vector<Rgb>& colours = kColours;
            // The reference is told outright whether to compensate the black point. The cache
            // below gets only the intent and zero flags, so a match shows that it makes the same
            // choice by itself.
            const std::vector<Rgb> expected = transicc(pair.input, pair.output, intent, bpc, colours);
            // Must stop the test on a mismatch, because expected is indexed by the positions in
            // colours further down.
            ASSERT_EQ(expected.size(), colours.size());
            std::shared_ptr<const vekImage::IColourTransform> transform;
            ASSERT_EQ(cache.GetTransform(in, out, nullptr, intent, 0, transform), S_OK) << IcmCache::lastError().toStdString();
            ASSERT_NE(transform, nullptr);
            const int tolerance = pair.tolerance;
            // The layouts differ in channel width, byte order and alpha handling. The test colours
            // are opaque, so premultiplying leaves them unchanged and one expected list serves all
            // five.
            for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                          QImage::Format_RGBA64, QImage::Format_RGB888}) {
                SCOPED_TRACE(int(format));
                // Built anew for each layout because apply overwrites the image it is given.
                QImage image = imageOf(colours, format);
                transform->apply(image);
                EXPECT_EQ(image.format(), format);
                expectNear(image, expected, tolerance, colours);
            }
            // The QColor overload returns its result instead of changing its argument. It is held
            // to the plain tolerance, without the extra half that expectNear grants.
            for (std::size_t i = 0; i < colours.size(); ++i) {
                const QColor c = transform->apply(QColor(int(colours[i][0]), int(colours[i][1]), int(colours[i][2])));
                EXPECT_NEAR(c.redF() * 255, expected[i][0], tolerance);
                EXPECT_NEAR(c.greenF() * 255, expected[i][1], tolerance);
                EXPECT_NEAR(c.blueF() * 255, expected[i][2], tolerance);
            }
        }
    }
}

// Copying the alpha channel is a fifth of a page's transform: only layouts that carry alpha pay
// for it, and every layout keeps its alpha (or its padding) through the transform.
TEST(IcmCache, AlphaIsCopiedOnlyWhereTheFormatCarriesIt)
{
    ColourEnvironment env;
    IcmCache& cache = IcmCache::instance();
    IcmSpace sRGB;
    ASSERT_EQ(cache.GetSRGBColorSpace(0, sRGB), S_OK);
    const IcmSpace adobe = openFile(systemProfile("compatibleWithAdobeRGB1998.icc"));
    std::shared_ptr<const vekImage::IColourTransform> transform;
    ASSERT_EQ(cache.GetTransform(sRGB, adobe, nullptr, 0, 0, transform), S_OK);
    // Pairs each layout with whether its transform should carry the alpha-copy flag.
    struct Case {
        QImage::Format format;
        bool copiesAlpha;
    };
    const Case cases[] = {
        {QImage::Format_RGB32, false},         {QImage::Format_RGBX8888, false},
        {QImage::Format_RGB888, false},        {QImage::Format_RGBX64, false},
        {QImage::Format_ARGB32, true},         {QImage::Format_ARGB32_Premultiplied, true},
        {QImage::Format_RGBA8888, true},       {QImage::Format_RGBA64_Premultiplied, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        EXPECT_EQ((LcmsTransform::lcmsFlagsFor(0, 0, c.format) & cmsFLAGS_COPY_ALPHA) != 0, c.copiesAlpha);
        // With the alpha bit masked off, the flags must equal the ones computed without a format,
        // so the layout may influence that single bit and nothing else.
        EXPECT_EQ(LcmsTransform::lcmsFlagsFor(0, 0, c.format) & ~cmsFLAGS_COPY_ALPHA, LcmsTransform::lcmsFlags(0, 0));
        QImage image(4, 1, QImage::Format_ARGB32);
        // Runs from opaque through two partial values to fully transparent; the zero matters for
        // premultiplied layouts, where the colour of such a pixel is lost.
        const int alphas[] = {255, 200, 64, 0};
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, 0, qRgba(200, 60 + 20 * x, 30, alphas[x]));
        image = image.convertToFormat(c.format);
        // QImage shares its data until one copy is written to, so this keeps the pixels from
        // before the transform. Alpha is compared with this copy and not with alphas, because a
        // layout without alpha reads back as 255 throughout.
        const QImage before = image;
        transform->apply(image);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.pixelColor(x, 0).alpha(), before.pixelColor(x, 0).alpha()) << "pixel " << x;
        // The opaque red moves into the wider space's smaller red.
        EXPECT_LT(image.pixelColor(0, 0).red(), 200);
    }
}

// Simulates the printer on the display: colours go from sRGB through the narrow printer gamut and
// on to the display profile, once per intent.
TEST(IcmCache, SoftProofMatchesTransicc)
{
    ColourEnvironment env;
    const QString printerPath = env.add("narrow-printer.icc", narrowPrinterProfile());
    IcmCache& cache = IcmCache::instance();
    IcmSpace sRGB;
    ASSERT_EQ(cache.GetSRGBColorSpace(0, sRGB), S_OK);
    const IcmSpace printer = openFile(printerPath);
    // Uses the sRGB profile file, the same one transicc gets as its output below, and not the
    // cache's own sRGB object.
    const IcmSpace display = openFile(systemProfile("sRGB.icc"));
    for (int intent = 0; intent < 4; ++intent) {
        SCOPED_TRACE(intent);
        const std::vector<Rgb> expected = transicc("*sRGB", systemProfile("sRGB.icc"), intent, intent == 1, kColours, printerPath);
        ASSERT_EQ(expected.size(), kColours.size());
        std::shared_ptr<const vekImage::IColourTransform> transform;
        // The printer goes in as the third space and takes part as a proof through IcmSoftProof;
        // the display remains the target.
        ASSERT_EQ(cache.GetTransform(sRGB, display, printer, intent, IcmSoftProof, transform), S_OK);
        ASSERT_NE(transform, nullptr);
        QImage image = imageOf(kColours, QImage::Format_ARGB32);
        transform->apply(image);
        expectNear(image, expected, 1);
        // A proof of sRGB on sRGB still converts: the printer's gamut shows.
        std::shared_ptr<const vekImage::IColourTransform> same;
        // Without a proof, equal source and target spaces return a null transform. The proof has
        // to switch that shortcut off, or the preview would show the unproofed colours.
        ASSERT_EQ(cache.GetTransform(sRGB, sRGB, printer, intent, IcmSoftProof, same), S_OK);
        EXPECT_NE(same, nullptr);
    }
}

// Checks that equal requests share one transform object, that it can be used from several threads
// at once, and that a failed request reports the profile's name.
TEST(IcmCache, TransformsAreSharedAndKeyed)
{
    ColourEnvironment env;
    IcmCache& cache = IcmCache::instance();
    IcmSpace sRGB, adobe;
    ASSERT_EQ(cache.GetSRGBColorSpace(0, sRGB), S_OK);
    ASSERT_EQ(cache.GetWorkingColorSpace(2, 0, adobe), S_OK);
    EXPECT_EQ(adobe->name(), "Adobe RGB");
    std::shared_ptr<const vekImage::IColourTransform> a, b, c;
    ASSERT_EQ(cache.GetTransform(adobe, sRGB, nullptr, 0, 0, a), S_OK);
    ASSERT_EQ(cache.GetTransform(adobe, sRGB, nullptr, 0, 0, b), S_OK);
    ASSERT_EQ(cache.GetTransform(adobe, sRGB, nullptr, 3, 0, c), S_OK);
    // Comparing shared pointers compares addresses, so this demands the very same object and not
    // merely an equal one.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Three requests leave two entries: a and b share one, while intent 3 needs its own because
    // the intent is part of the key.
    EXPECT_EQ(cache.transformCount(), 2u);

    // One transform used by several threads at once gives the same pixels as on one.
    QImage reference = imageOf(kColours, QImage::Format_ARGB32);
    a->apply(reference);
    std::vector<std::thread> threads;
    // Atomic because all four threads may increment it; the single check is made on the main
    // thread after the joins.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Fifty rounds in each of four threads make 200 conversions. Each round has its own
            // image, so the transform is the only colour object the threads share.
            for (int n = 0; n < 50; ++n) {
                QImage image = imageOf(kColours, QImage::Format_ARGB32);
                a->apply(image);
                if (image != reference)
                    ++mismatches;
            }
        });
    // The threads capture locals by reference, so they must all be joined before those locals are
    // read or destroyed.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);

    // A profile Little CMS cannot join with RGB data fails with its name.
    const IcmSpace gray = [] {
        QFile file(systemProfile("Gray.icc"));
        file.open(QIODevice::ReadOnly);
        IcmSpace s;
        QString error;
        IcmCache::OpenProfile(file.readAll(), "Gray.icc", s, error);
        return s;
    }();
    ASSERT_NE(gray, nullptr);
    EXPECT_LT(cache.GetTransform(sRGB, gray, nullptr, 0, 0, a), 0);
    EXPECT_TRUE(IcmCache::lastError().contains("Gray.icc"));
}

// Maps the colour code stored with a job to a space, then shows how long the cache holds on to the
// answer.
TEST(IcmCache, DocumentSpaces)
{
    ColourEnvironment env;
    FakeJob job;
    SetJobProfiles(&job);
    IcmCache& cache = IcmCache::instance();
    QByteArray adobeBytes;
    {
        QFile file(systemProfile("compatibleWithAdobeRGB1998.icc"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        adobeBytes = file.readAll();
    }
    QByteArray damaged = adobeBytes;
    // An ICC header carries the signature 'acsp' in bytes 36 to 39. Changing one of them spoils
    // the profile while its length and the rest of the data stay as they were.
    damaged[36] = '?';
    QByteArray gray;
    {
        QFile file(systemProfile("Gray.icc"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        gray = file.readAll();
    }
    struct Case {
        const char* name;
        int code;
        QByteArray bytes;
        HRESULT expected;
        const char* spaceName; // null: no space
    };
    // Codes 0 and -1 mean no space and give S_FALSE, positive codes pick a built-in space, and -2
    // uses the profile bytes of the job itself. Unknown codes on either side, 12 and -3, are
    // errors, as is an own profile that is absent, damaged or not RGB.
    const Case cases[] = {
        {"no colour data", 0, {}, S_FALSE, nullptr},
        {"no colour space", -1, {}, S_FALSE, nullptr},
        {"sRGB", 1, {}, S_OK, "sRGB"},
        {"PAL/SECAM", 7, {}, S_OK, "PAL/SECAM"},
        {"unknown code", 12, {}, ICM_E_INVALIDCOLORSPACE, nullptr},
        {"unknown negative code", -3, {}, ICM_E_INVALIDCOLORSPACE, nullptr},
        {"own profile", -2, adobeBytes, S_OK, "the job's individual images profile"},
        {"own profile missing", -2, {}, E_FAIL, nullptr},
        {"own profile damaged", -2, damaged, ICM_E_BADPROFILE, nullptr},
        {"own profile grey", -2, gray, ICM_E_BADPROFILE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases all use document -2, so the entry from the previous turn has to be dropped
        // first; otherwise the cache would answer with the old space.
        cache.QueueDocument(0);
        job.codes[-2] = c.code;
        job.profiles[-2] = c.bytes;
        IcmDocument document(-2);
        // Declared inside the loop so that it starts null for each case and a space from an
        // earlier one cannot satisfy the check.
        IcmSpace space;
        EXPECT_EQ(cache.GetDocumentColorSpace(document, 0, space), c.expected);
        if (c.spaceName) {
            ASSERT_NE(space, nullptr);
            EXPECT_EQ(space->name(), c.spaceName);
        } else {
            EXPECT_EQ(space, nullptr);
        }
        // S_FALSE is a success code, so the two cases without a space are not required to leave an
        // error text.
        if (FAILED(c.expected)) {
            EXPECT_FALSE(IcmCache::lastError().isEmpty());
        }
    }
    // Kept until the job's entries are queued again.
    cache.QueueDocument(0);
    job.codes[-2] = 2;
    IcmDocument first(-2);
    IcmSpace a, b;
    ASSERT_EQ(cache.GetDocumentColorSpace(first, 0, a), S_OK);
    // The job now says 3, but nothing has been queued since the first lookup. The second lookup
    // must still return the space found for code 2, even through a new IcmDocument.
    job.codes[-2] = 3;
    IcmDocument second(-2);
    ASSERT_EQ(cache.GetDocumentColorSpace(second, 0, b), S_OK);
    EXPECT_EQ(a, b);
    cache.QueueDocument(0);
    IcmDocument third(-2);
    ASSERT_EQ(cache.GetDocumentColorSpace(third, 0, b), S_OK);
    EXPECT_EQ(b->name(), "Apple RGB");
}

// Goes through the ways a printer profile can fail and ends with a good one, to show that earlier
// failures do not stick. The same IcmPrinter serves throughout, so it has to follow the setting as
// it changes.
TEST(IcmCache, PrinterProfileFailuresNameTheFile)
{
    ColourEnvironment env;
    IcmCache& cache = IcmCache::instance();
    IcmPrinter printer;
    IcmSpace space;
    // No profile chosen.
    EXPECT_EQ(cache.GetPrinterProfile(printer, space), ICM_E_NOPROFILE);
    // A missing file, a file that is no profile, an empty one: each fails with its name.
    env.add("not-a-profile.icc", QByteArray("hello, this is text and not an ICC profile at all"));
    env.add("empty.icc", QByteArray());
    for (const char* name : {"missing.icc", "not-a-profile.icc", "empty.icc"}) {
        SCOPED_TRACE(name);
        env.setPrinterProfile(name);
        const HRESULT hr = cache.GetPrinterProfile(printer, space);
        EXPECT_LT(hr, 0);
        // No lookup has succeeded yet, so a space here could only have come from the failing call.
        EXPECT_EQ(space, nullptr);
        EXPECT_TRUE(IcmCache::lastError().contains(name)) << IcmCache::lastError().toStdString();
    }
    // Larger than 4 MiB.
    QByteArray big = narrowPrinterProfile();
    // One byte over the limit. The data still begins as a real profile, so the size is what must
    // get it refused.
    big.resize(kMaxProfileSize + 1);
    env.add("big.icc", big);
    env.setPrinterProfile("big.icc");
    EXPECT_EQ(cache.GetPrinterProfile(printer, space), ICM_E_NOPROFILE);
    EXPECT_TRUE(IcmCache::lastError().contains("big.icc"));

    env.add("printer.icc", narrowPrinterProfile());
    env.setPrinterProfile("printer.icc");
    ASSERT_EQ(cache.GetPrinterProfile(printer, space), S_OK);
    // The setting holds a bare file name, but the space is named by the full path inside the
    // profile folder.
    EXPECT_EQ(space->name(), env.iccFolder() + "/printer.icc");
}

// Changing settings while something draws must not pull entries from under it: the cache only
// marks them and clears them when the last user has finished.
TEST(IcmCache, InvalidationWaitsForTheLastTransform)
{
    ColourEnvironment env;
    env.add("printer.icc", narrowPrinterProfile());
    env.setPrinterProfile("printer.icc");
    IcmCache& cache = IcmCache::instance();
    // Taken before any profile is loaded, so the same listing at the end shows whether a temporary
    // profile file was left behind.
    const QStringList tempBefore = QDir(QDir::tempPath()).entryList({QStringLiteral("ICM*"), QStringLiteral("*.icc"), QStringLiteral("*.icm")}, QDir::Files);

    IcmSpace before;
    IcmPrinter printer;
    ASSERT_EQ(cache.GetPrinterProfile(printer, before), S_OK);
    std::shared_ptr<const vekImage::IColourTransform> transform;
    IcmSpace sRGB;
    cache.GetSRGBColorSpace(0, sRGB);
    ASSERT_EQ(cache.GetTransform(sRGB, before, nullptr, 0, 0, transform), S_OK);
    ASSERT_EQ(cache.transformCount(), 1u);

    // A transform lives on another thread while the settings change here.
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex. 0 is the start, 1 means the drawing thread holds its IcmPrint, and 2
    // lets that thread end.
    int stage = 0;
    std::thread drawer([&] {
        QImage image(4, 4, QImage::Format_RGB32);
        // Counts as a user of the cache for as long as it lives. It is declared before the lock,
        // so at the end of the lambda the mutex is released first and the IcmPrint destroyed after
        // it.
        IcmPrint print(&image);
        std::unique_lock lock(mutex);
        stage = 1;
        changed.notify_all();
        // Waiting gives the mutex up, which lets the main thread see stage 1. The predicate covers
        // both spurious wake-ups and a notification sent before the wait began.
        changed.wait(lock, [&] { return stage == 2; });
    });
    {
        std::unique_lock lock(mutex);
        // Without this wait the checks below could run before the IcmPrint exists and find no user
        // at all.
        changed.wait(lock, [&] { return stage == 1; });
    }
    EXPECT_EQ(cache.userCount(), 1);
    IcmManager::Instance().ApplySettings();
    // The request to clear is recorded as pending, while the transform and the printer entry stay
    // in place for the thread that is still drawing.
    EXPECT_NE(cache.pendingFlags(), 0);
    EXPECT_EQ(cache.transformCount(), 1u);
    EXPECT_EQ(cache.printerCount(), 1u);
    {
        std::lock_guard lock(mutex);
        stage = 2;
    }
    changed.notify_all();
    // The IcmPrint is destroyed as the thread ends, and the pending clearing happens then, so the
    // counts are settled only after the join.
    drawer.join();
    EXPECT_EQ(cache.userCount(), 0);
    EXPECT_EQ(cache.pendingFlags(), 0);
    EXPECT_EQ(cache.transformCount(), 0u);
    EXPECT_EQ(cache.printerCount(), 0u);
    // The transform handed out before still converts: it holds its profiles.
    EXPECT_TRUE(transform->apply(QColor(Qt::red)).isValid());
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({QStringLiteral("ICM*"), QStringLiteral("*.icc"), QStringLiteral("*.icm")}, QDir::Files), tempBefore);

    // Disabling releases everything at once when nothing draws.
    ASSERT_EQ(cache.GetPrinterProfile(printer, before), S_OK);
    // The lookup above has just put a printer entry back. Changing the setting alone does not
    // touch the cache; the ApplySettings call that follows does.
    GetColorManagementSettings().enabled = false;
    IcmManager::Instance().ApplySettings();
    EXPECT_EQ(cache.printerCount(), 0u);
}

namespace {

// The desktop as the shell would report it: a profile's bytes, or none.
class FakeDesktop : public ADesktopProfile {
public:
    // The two arguments are independent, so a case can report no profile, a good one, or bytes
    // that are unusable.
    FakeDesktop(QByteArray bytes, bool sets) : m_bytes(std::move(bytes)), m_sets(sets) {}
    // Fills both outputs even when it returns false, so the caller has to go by the result and not
    // by whether bytes arrived.
    bool ReadDesktopProfile(QByteArray& bytes, QString& origin) override
    {
        ++reads;
        bytes = m_bytes;
        origin = QStringLiteral("the X server's _ICC_PROFILE");
        return m_sets;
    }
    // Counts the calls, which lets a test tell a remembered answer from a fresh read.
    int reads = 0;

private:
    QByteArray m_bytes;
    bool m_sets;
};

} // namespace

// The display profile: the setting over the desktop's, the desktop's over sRGB, and sRGB (with
// the reason) when the desktop hands over something a display cannot use.
TEST(IcmCache, DisplayProfileFromSettingDesktopOrSRGB)
{
    const QByteArray adobe = fileBytes(systemProfile("compatibleWithAdobeRGB1998.icc"));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // A well-formed profile whose data is L*a*b*, so it can be rejected only for its colour space
    // and not for damage.
    const QByteArray notRgb = saveProfile(lab);
    cmsCloseProfile(lab);
    // A real display profile cut short, as a desktop that stored only part of it hands it over:
    // it opens, but its curves lie past the end.
    const QByteArray cut = fileBytes(systemProfile("LStar-RGB.icc")).left(300);
    ASSERT_FALSE(adobe.isEmpty());
    ASSERT_EQ(cut.size(), 300);
    struct Case {
        const char* what;
        const char* setting;
        bool desktop;       // a desktop source is installed
        bool sets;          // it reports a profile
        QByteArray bytes;
        DisplayProfileInUse::Origin origin;
        const char* name;   // part of the description
        bool note;          // a reason is given for passing the desktop's over
    };
    // The first five rows cover the order of precedence. The last three have a desktop that hands
    // over something unusable, and they alone expect a note with the reason.
    const Case cases[] = {
        {"no desktop", "", false, false, {}, DisplayProfileInUse::SRGB, "sRGB", false},
        {"desktop sets none", "", true, false, {}, DisplayProfileInUse::SRGB, "sRGB", false},
        {"desktop's profile", "", true, true, adobe, DisplayProfileInUse::Desktop, "Adobe", false},
        {"setting overrides", "sRGB.icc", true, true, adobe, DisplayProfileInUse::Setting, "sRGB", false},
        {"setting alone", "compatibleWithAdobeRGB1998.icc", false, false, {}, DisplayProfileInUse::Setting, "Adobe", false},
        {"damaged bytes", "", true, true, QByteArray("acsp not a profile"), DisplayProfileInUse::SRGB, "sRGB", true},
        {"not RGB", "", true, true, notRgb, DisplayProfileInUse::SRGB, "sRGB", true},
        {"cut short", "", true, true, cut, DisplayProfileInUse::SRGB, "sRGB", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourEnvironment env;
        // Written before the first lookup, because the cache keeps the display profile once it has
        // been read.
        settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"),
                                     QString::fromLatin1(c.setting));
        auto desktop = c.desktop ? std::make_shared<FakeDesktop>(c.bytes, c.sets) : nullptr;
        IcmCache::instance().SetDesktopProfile(desktop);
        IcmSpace display;
        // Succeeds in every case: a desktop profile that is passed over leads to sRGB, not to an
        // error.
        ASSERT_EQ(IcmCache::instance().GetDisplayProfile(display), S_OK) << IcmCache::lastError().toStdString();
        const DisplayProfileInUse info = IcmCache::instance().DisplayProfileInfo();
        EXPECT_EQ(info.origin, c.origin);
        EXPECT_TRUE(info.name.contains(QLatin1String(c.name))) << info.name.toStdString();
        // Both sides are booleans, so a note that appears without cause fails just as a missing
        // one does.
        EXPECT_EQ(!info.note.isEmpty(), c.note) << info.note.toStdString();
        if (c.origin == DisplayProfileInUse::Desktop) {
            EXPECT_EQ(info.from, QStringLiteral("the X server's _ICC_PROFILE"));
            EXPECT_EQ(display->id(), profileIdOf(adobe));
        }
        // Read once, then kept until the display profile is forgotten.
        IcmSpace again;
        IcmCache::instance().GetDisplayProfile(again);
        EXPECT_EQ(again, display);
        // Reads are counted only when a desktop is present and no setting overrides it. Two
        // lookups cost one read, even where the profile was refused, so the refusal is remembered
        // too; forgetting the profile causes the second read.
        if (desktop && !*c.setting) {
            EXPECT_EQ(desktop->reads, 1);
            IcmCache::instance().ForgetDisplayProfile();
            IcmCache::instance().GetDisplayProfile(again);
            EXPECT_EQ(desktop->reads, 2);
        }
        // Takes the fake out of the shared cache again, so the next case begins without it.
        IcmCache::instance().SetDesktopProfile(nullptr);
    }
}

// A chosen display profile whose file was deleted, emptied or cut short after it was chosen (one
// that opens but cannot make a transform) leaves the display sRGB, as the desktop's would, instead
// of failing every drawing: the reason names the file and is told each time the profile is read,
// the setting stays, and the profile is used again once its file is back, with no settings change.
TEST(IcmCache, AChosenDisplayProfileGoneOrCutShortLeavesSRGBUntilItIsBack)
{
    const QByteArray whole = fileBytes(systemProfile("LStar-RGB.icc"));
    ASSERT_GT(whole.size(), 300);
    struct Case {
        const char* what;
        bool deleted;
        QByteArray bytes;
        const char* says;
    };
    // Each row names the damage and the phrase the reason must contain. A file cut to 300 bytes
    // still opens as a profile, so it has to be caught by a closer check than opening it.
    const Case cases[] = {
        {"deleted", true, {}, "is missing"},
        {"cut short", false, whole.left(300), "is cut short"},
        {"emptied", false, QByteArray(""), "is empty"},
    };
    IcmCache& cache = IcmCache::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourEnvironment env;
        const QString path = env.add(QStringLiteral("display.icc"), whole);
        settings::writeProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"), path);
        QStringList told;
        // The callback refers to the local list, so it is cleared at the end of the turn, before
        // the list goes away.
        cache.SetDisplayFallbackNotice([&](const QString& text) { told << text; });
        IcmSpace chosen;
        // The intact file is looked up first, which gives the id that the restored profile must
        // match later.
        ASSERT_EQ(cache.GetDisplayProfile(chosen), S_OK) << IcmCache::lastError().toStdString();
        ASSERT_EQ(cache.DisplayProfileInfo().origin, DisplayProfileInUse::Setting);

        // Both branches leave the setting pointing at the same path; only the file itself changes.
        if (c.deleted)
            ASSERT_TRUE(QFile::remove(path));
        else
            ASSERT_EQ(writeFile(path, c.bytes), path);
        cache.ForgetDisplayProfile(); // the next session, or the settings applied
        IcmSpace display;
        ASSERT_EQ(cache.GetDisplayProfile(display), S_OK) << IcmCache::lastError().toStdString();
        ASSERT_TRUE(display);
        // Compares the space's code with 1, the value that also yields sRGB from MakeWorkingSpace.
        EXPECT_EQ(display->workingSpace(), 1) << "sRGB";
        const DisplayProfileInUse info = cache.DisplayProfileInfo();
        EXPECT_EQ(info.origin, DisplayProfileInUse::SRGB);
        // The note has the path in quotes with the platform's separators, followed by the reason,
        // such as "is missing".
        EXPECT_TRUE(info.note.contains(QStringLiteral("\"%1\" %2").arg(QDir::toNativeSeparators(path), QLatin1String(c.says))))
            << info.note.toStdString();
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0], info.note);
        IcmSpace again;
        ASSERT_EQ(cache.GetDisplayProfile(again), S_OK);
        EXPECT_EQ(again, display);
        EXPECT_EQ(told.size(), 1) << "told when read, not at every drawing";
        EXPECT_EQ(settings::getProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile")), path);

        ASSERT_EQ(writeFile(path, whole), path);
        // ForgetDisplayProfile is not called after the file is restored, so the cache has to
        // notice by itself that the chosen profile is usable again.
        ASSERT_EQ(cache.GetDisplayProfile(again), S_OK);
        EXPECT_EQ(cache.DisplayProfileInfo().origin, DisplayProfileInUse::Setting);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id(), chosen->id());
        // Still one message: neither the repeated lookup nor the return to the chosen profile adds
        // another.
        EXPECT_EQ(told.size(), 1);
        cache.SetDisplayFallbackNotice({});
    }
}
