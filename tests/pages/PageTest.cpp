/*
 * Draws pages into a small grey QImage and reads pixels back to check what a page paints, in which
 * colours and with which flags. The drawing tests share one path: drawAt50Dpi asks the page for
 * its size, builds a frame and a pixel mapping from it, calls Draw and returns the image. TestPage
 * supplies a coloured page at index 2, while ProbePage puts a recording image there. The other
 * tests question the base class directly and count the references a page holds to its output
 * storage.
 */
#include "TestPages.h"
#include "../colour/ColourTestSupport.h"

#include "imaging/model/Render.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace vekImage;

namespace {

// Remembers which colour transform drew it.
class TransformProbe final : public ImageBase {
public:
    QUuid classId() const override { return QUuid(); }
    // A clone starts with counters of its own, so draws made on a copy would not show in the probe
    // a test reads.
    ImagePtr clone() const override { return std::make_shared<TransformProbe>(); }
    void draw(const DrawContext& context, const TVekFrame&) override
    {
        ++draws;
        // Only the flags of the latest draw are kept; draws tells whether there was more than one.
        flags = context.flags;
    }
    int draws = 0;
    std::uint32_t flags = 0;
};

class ProbePage : public CPage {
public:
    using CPage::CPage;
    TVekSize& GetPageSize(TVekSize& size) const override { return size = TVekSize(VekUnitInch, 2, 1, 0); }
    // Index 2 is the only one with an image; null for the rest lets a test see that Draw then
    // reaches no image at all.
    ImagePtr GetPageImage(int index) override { return index == 2 ? probe : nullptr; }
    std::shared_ptr<TransformProbe> probe = std::make_shared<TransformProbe>();
};

// A page of w × h inches drawn at 50 dpi into the middle of a grey 200 × 200 image.
QImage drawAt50Dpi(CPage& page, int index, std::uint32_t flags)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    TVekSize size;
    page.GetPageSize(size);
    const TVekFrame frame = FrameOfSize(size);
    TVekMapping mapping(TVekRect(0, 0, image.width(), image.height()));
    // A 2 × 1 inch page becomes 100 × 50 pixels, so its rectangle runs from (20, 20) to (120, 70),
    // right and bottom edges excluded. The pixel positions in the tests rely on these numbers.
    const int w = int(size.width * 50), h = int(size.height * 50);
    mapping.ToPixels(frame, TVekRect(20, 20, 20 + w, 20 + h));
    QPainter painter(&image);
    page.Draw(painter, index, mapping, frame, TVekRenderRecord{1, frame}, flags, 0);
    return image;
}

TEST(Page, BaseAnswersForAPageWithoutVariantsOrSteps)
{
    testpages::TestPage page(nullptr, QStringLiteral("t"));
    CPage& base = page;
    // The CPage:: qualifier bypasses virtual dispatch, so the base class answers even where
    // TestPage has an override.
    EXPECT_EQ(base.CPage::GetVariantCount(), 1);
    EXPECT_EQ(base.CPage::GetVariant(), 0);
    EXPECT_EQ(base.CPage::SetVariant(3), -1);
    EXPECT_TRUE(base.CPage::GetTitle().isEmpty());
    EXPECT_TRUE(base.CPage::GetAdjustmentText().isEmpty());
    EXPECT_FALSE(base.IsComposite());
    EXPECT_FALSE(base.HasSeparateLayer());
    EXPECT_FALSE(base.HasPendingSteps());
    EXPECT_FALSE(base.CanStartSteps());
    // An arbitrary start value shows that a refused step leaves the caller's variable untouched.
    int step = 42;
    EXPECT_FALSE(base.DoNextStep(&step));
    EXPECT_EQ(step, 42);
    CCutMarks marks;
    EXPECT_TRUE(base.GetCutMarks(marks).IsEmpty());
}

TEST(Page, DrawFillsThePageWhiteUnderItsImageAndNothingWithoutOne)
{
    testpages::TestPage page(nullptr, QStringLiteral("t"), 2.0, 1.0, QColor(10, 200, 10));
    const QImage none = drawAt50Dpi(page, 1, 0);
    // (60, 40) lies well inside the page rectangle, so grey here means that the white fill was
    // skipped too.
    EXPECT_EQ(none.pixelColor(60, 40), QColor(128, 128, 128)) << "no image: not even the white";

    const QImage drawn = drawAt50Dpi(page, 2, 0);
    // The page covers pixels 20 to 119 across and 20 to 69 down; this point and the next are the
    // diagonal neighbours of its two corners.
    EXPECT_EQ(drawn.pixelColor(19, 19), QColor(128, 128, 128));
    EXPECT_EQ(drawn.pixelColor(120, 70), QColor(128, 128, 128)) << "outside the page";
    const QColor inside = drawn.pixelColor(100, 22);
    EXPECT_NEAR(inside.green(), 200, 2);
    EXPECT_NEAR(inside.red(), 10, 2);

    // Without its fill, the page shows the white it was filled with first.
    auto composite = std::dynamic_pointer_cast<IComposite>(page.GetPageImage(2));
    ASSERT_TRUE(composite);
    // The removal shows in the next drawing only if GetPageImage hands out the page's own
    // composite, not a copy.
    composite->Remove(com::Variant(QStringLiteral("fill")));
    EXPECT_EQ(drawAt50Dpi(page, 2, 0).pixelColor(100, 22), QColor(Qt::white));
}

TEST(Page, DrawPassesTheFlagsWordToTheEngine)
{
    ProbePage page(nullptr);
    // The extra bit 0x100 would be lost if Draw passed on just the print bit.
    drawAt50Dpi(page, 2, DrawPrintTransform | 0x100);
    EXPECT_EQ(page.probe->draws, 1);
    EXPECT_EQ(page.probe->flags, DrawPrintTransform | 0x100u) << "the whole flags word reaches the engine";
    drawAt50Dpi(page, 0, 0);
    EXPECT_EQ(page.probe->draws, 1) << "index 0: this page has none";
}

// Bit 0 of the flags chooses the print colour transform: through a printer profile that narrows
// the gamut the page's colours change; without the bit the image device gets its own (none).
TEST(Page, DrawGoesThroughThePrintersProfileOnlyWithThePrintBit)
{
    colour::test::ColourEnvironment env;
    env.add(QStringLiteral("printer.icc"), colour::test::narrowPrinterProfile());
    env.setPrinterProfile(QStringLiteral("printer.icc"));
    testpages::TestPage page(nullptr, QStringLiteral("t"), 2.0, 1.0, QColor(10, 200, 10));

    // The printer profile is already set here, so unchanged colours prove that the flag, not the
    // profile alone, switches the transform.
    const QColor shown = drawAt50Dpi(page, 2, 0).pixelColor(100, 22);
    EXPECT_NEAR(shown.red(), 10, 2);
    EXPECT_NEAR(shown.green(), 200, 2);
    EXPECT_NEAR(shown.blue(), 10, 2);

    const QColor printed = drawAt50Dpi(page, 2, DrawPrintTransform).pixelColor(100, 22);
    // The three channel differences are summed; the tolerance of 2 per channel used above could
    // add up to 6 at most, so more than 20 is a real colour change.
    EXPECT_GT(std::abs(printed.red() - 10) + std::abs(printed.green() - 200) + std::abs(printed.blue() - 10), 20)
        << "printed " << printed.name().toStdString();
    env.setPrinterProfile(QString()); // the pages drawn after this one print without a profile
}

TEST(Page, KeepsOneReferenceToItsOutputStorage)
{
    testpages::TestPage page(nullptr, QStringLiteral("t"));
    storage::StoragePtr first, second;
    ASSERT_EQ(storage::createDocfile(QString(), storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_DELETEONRELEASE, &first), S_OK);
    ASSERT_EQ(storage::createDocfile(QString(), storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE | storage::STGM_DELETEONRELEASE, &second), S_OK);
    page.SetImageInterface(first);
    page.SetImageInterface(first);
    // One reference is the local variable, the other the page's; a second one kept by the repeated
    // call would make 3.
    EXPECT_EQ(first.use_count(), 2) << "the page holds one reference, however often it is given";
    page.SetImageInterface(second);
    EXPECT_EQ(first.use_count(), 1) << "the old storage is let go";
    EXPECT_EQ(page.GetImageInterface(), second);
    page.SetImageFolder(QStringLiteral("/tmp/pages/"));
    EXPECT_EQ(page.GetImageFolder(), QStringLiteral("/tmp/pages/"));
}

} // namespace
