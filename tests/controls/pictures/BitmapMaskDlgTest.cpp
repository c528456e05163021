#include "controls/pictures/BitmapMaskDlg.h"

#include "PictureDialogFixtures.h"

#include "controls/pictures/ImageMaskDlg.h"
#include "platform/ui/UserPrompt.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using picdlg::bitmapOf;

namespace {

QRgb bitmapMaskColourAt(const QImage& image, QPoint p)
{
    return image.pixel(p) & 0x00FFFFFFu;
}

// The dialog on screen (offscreen platform), as the user gets it.
struct ShownBitmapMaskDlg {
    explicit ShownBitmapMaskDlg(vekImage::BitmapPtr picture) : dialog(std::move(picture))
    {
        dialog.show();
        exposed = QTest::qWaitForWindowExposed(&dialog);
    }
    void click(int id) { QTest::mouseClick(dialog.button(id), Qt::LeftButton); }
    void clickPreview(QPoint at) { QTest::mouseClick(dialog.preview(), Qt::LeftButton, {}, at); }

    CBitmapMaskDlg dialog;
    bool exposed = false;
};

} // namespace

// Resampled to the preview, 1-pixel stripes blend into a colour that occurs nowhere in the
// picture; a click must pick the picture's own colour under it, and that colour then goes.
TEST(BitmapMaskDlgTest, AClickPicksThePicturesOwnColourNotThePreviewsBlend)
{
    const QRgb even = qRgb(250, 10, 10), odd = qRgb(10, 10, 250);
    const QImage pixels = picdlg::stripes(801, 600, even, odd);
    auto picture = bitmapOf(pixels);
    ShownBitmapMaskDlg shown(picture);
    ASSERT_TRUE(shown.exposed);
    const QRect rect = shown.dialog.previewRect();
    ASSERT_FALSE(rect.isEmpty());
    ASSERT_LT(rect.width(), pixels.width()) << "the preview must be smaller than the picture";

    for (const QPoint at : {rect.center(), rect.topLeft(), rect.bottomRight(), rect.topLeft() + QPoint(3, 5)}) {
        shown.clickPreview(at);
        const QPoint mapped((at.x() - rect.left()) * pixels.width() / rect.width(),
                            (at.y() - rect.top()) * pixels.height() / rect.height());
        const QRgb expected = bitmapMaskColourAt(pixels, mapped);
        EXPECT_EQ(shown.dialog.pendingAction(), CBitmapMaskDlg::ActionColour);
        EXPECT_EQ(shown.dialog.pickedColour(), qRed(expected) | qGreen(expected) << 8 | qBlue(expected) << 16)
            << "at " << at.x() << "," << at.y();
    }
    // The picked colour is really transparent in the caller's picture after OK.
    shown.click(1);
    EXPECT_EQ(shown.dialog.result(), QDialog::Accepted);
    const vekImage::TransparencyInfo info = picture->transparency();
    ASSERT_EQ(info.kind, vekImage::TransparencyKind::Colour);
    const QImage drawn = picture->image();
    const QPoint last((rect.right() - rect.left()) * pixels.width() / rect.width(),
                      (rect.bottom() - rect.top()) * pixels.height() / rect.height());
    EXPECT_EQ(qAlpha(drawn.pixel(last)), 0);
    EXPECT_EQ(qAlpha(drawn.pixel(last.x() ^ 1, last.y())), 255) << "only the picked stripe goes";
}

// What OK and Cancel leave in the caller's picture, by what was done in the dialog.
TEST(BitmapMaskDlgTest, OkAppliesOnlyWhatWasDoneAndCancelNothing)
{
    const QRgb background = qRgb(20, 200, 30);
    struct Case {
        const char* name;
        std::int32_t colourBefore; // the picture's transparent colour when the dialog opens (-1 none)
        std::function<void(ShownBitmapMaskDlg&)> act;
        int closeWith;             // button 1 OK, 2 Cancel
        vekImage::TransparencyKind after;
        std::int32_t colourAfter;
    };
    const std::int32_t green = qRed(background) | qGreen(background) << 8 | qBlue(background) << 16;
    const Case cases[] = {
        {"OK without any action changes nothing", 0x0000FF, [](ShownBitmapMaskDlg&) {}, 1,
         vekImage::TransparencyKind::Colour, 0x0000FF},
        {"a click in the margin does nothing", -1,
         [](ShownBitmapMaskDlg& s) { s.clickPreview(QPoint(1, 1)); }, 1, vekImage::TransparencyKind::None, -1},
        {"Reset then OK removes the mask", 0x0000FF, [](ShownBitmapMaskDlg& s) { s.click(CBitmapMaskDlg::IDC_RESET); }, 1,
         vekImage::TransparencyKind::None, -1},
        {"a pick then OK sets the colour", -1,
         [](ShownBitmapMaskDlg& s) { s.clickPreview(s.dialog.previewRect().topLeft() + QPoint(2, 2)); }, 1,
         vekImage::TransparencyKind::Colour, green},
        {"picks and Reset then Cancel leave the picture", 0x0000FF,
         [](ShownBitmapMaskDlg& s) {
             s.clickPreview(s.dialog.previewRect().topLeft() + QPoint(2, 2));
             s.click(CBitmapMaskDlg::IDC_RESET);
             s.clickPreview(s.dialog.previewRect().center());
         },
         2, vekImage::TransparencyKind::Colour, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage pixels(300, 200, QImage::Format_RGB32);
        pixels.fill(background);
        for (int x = 100; x < 200; ++x)
            for (int y = 50; y < 150; ++y)
                pixels.setPixel(x, y, qRgb(x, y, 128));
        auto picture = bitmapOf(pixels);
        if (c.colourBefore != -1)
            picture->setTransparentColour(c.colourBefore);
        ShownBitmapMaskDlg shown(picture);
        ASSERT_TRUE(shown.exposed);
        c.act(shown);
        shown.click(c.closeWith);
        EXPECT_EQ(shown.dialog.result(), c.closeWith == 1 ? QDialog::Accepted : QDialog::Rejected);
        const vekImage::TransparencyInfo info = picture->transparency();
        EXPECT_EQ(info.kind, c.after);
        if (c.after == vekImage::TransparencyKind::Colour) {
            EXPECT_EQ(info.colour, c.colourAfter);
        }
        EXPECT_TRUE(picdlg::samePixels(picture->pixels(), pixels)) << "the pixels themselves never change";
    }
}

// Transparency that came with the picture's file (a PNG's alpha, which the engine reports as a
// mask) goes with Reset then OK like any mask, keeping the colours under it; Cancel keeps it.
TEST(BitmapMaskDlgTest, ResetRemovesTheAlphaTheFileBrought)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("alpha.png"));
    ASSERT_TRUE(picdlg::transparentTopRow(40, 30, qRgba(30, 60, 90, 0)).save(path));
    struct Case {
        const char* name;
        int closeWith;
        vekImage::TransparencyKind after;
        QRgb corner;
    };
    const Case cases[] = {
        {"Reset then OK", 1, vekImage::TransparencyKind::None, qRgb(30, 60, 90)},
        {"Reset then Cancel", 2, vekImage::TransparencyKind::MaskImage, qRgba(30, 60, 90, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = vekImage::Bitmap::create();
        ASSERT_EQ(picture->loadFile(path), S_OK);
        ASSERT_EQ(picture->transparency().kind, vekImage::TransparencyKind::MaskImage);
        ShownBitmapMaskDlg shown(picture);
        ASSERT_TRUE(shown.exposed);
        shown.click(CBitmapMaskDlg::IDC_RESET);
        EXPECT_EQ(shown.dialog.working()->transparency().kind, vekImage::TransparencyKind::None) << "the preview";
        shown.click(c.closeWith);
        EXPECT_EQ(picture->transparency().kind, c.after);
        EXPECT_EQ(picture->image().pixel(0, 0), c.corner);
        EXPECT_EQ(picture->image().pixel(30, 20), qRgb(200, 100, 50));
    }
}

// "From file ..." opens the image mask dialog; its result reaches the picture on OK: a mask
// loaded there, or none at all (which takes the picture's transparency off).
TEST(BitmapMaskDlgTest, FromFileTakesTheImageMaskDialogsResult)
{
    QTemporaryDir dir;
    QImage maskPixels(40, 30, QImage::Format_RGB32);
    maskPixels.fill(Qt::white);
    for (int x = 0; x < 20; ++x)
        maskPixels.setPixel(x, 0, qRgb(0, 0, 0));
    const QString maskFile = dir.filePath("mask.png");
    ASSERT_TRUE(maskPixels.save(maskFile));

    for (const bool load : {true, false}) {
        SCOPED_TRACE(load ? "a mask loaded" : "no mask");
        ui::ScriptedPrompt prompt;
        prompt.queueFile(maskFile);
        auto picture = bitmapOf(picdlg::gradient(40, 30));
        picture->setTransparentColour(0x0000FF);
        ShownBitmapMaskDlg shown(picture);
        ASSERT_TRUE(shown.exposed);
        picdlg::OnModal<CImageMaskDlg> onMask([load](CImageMaskDlg* mask) {
            QTest::mouseClick(mask->button(load ? CImageMaskDlg::IDC_LOAD : CImageMaskDlg::IDC_NONE), Qt::LeftButton);
            QTest::mouseClick(mask->findChild<QPushButton*>("button1"), Qt::LeftButton);
        });
        shown.click(CBitmapMaskDlg::IDC_FROM_FILE);
        ASSERT_TRUE(onMask.done()) << "the image mask dialog did not open";
        EXPECT_EQ(shown.dialog.pendingAction(), CBitmapMaskDlg::ActionMaskImage);
        EXPECT_EQ(picture->transparency().colour, 0x0000FF) << "nothing reaches the picture before OK";
        shown.click(1);
        const vekImage::TransparencyInfo info = picture->transparency();
        if (load) {
            ASSERT_EQ(info.kind, vekImage::TransparencyKind::MaskImage);
            EXPECT_EQ(qAlpha(picture->image().pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(picture->image().pixel(39, 29)), 255);
        } else {
            EXPECT_EQ(info.kind, vekImage::TransparencyKind::None);
        }
    }
}

// Without a picture, or when no working copy can be made, the dialog ends at once with Cancel
// and the picture is left as it was.
TEST(BitmapMaskDlgTest, InitialisationFailuresCancel)
{
    {
        CBitmapMaskDlg dialog(nullptr);
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    auto picture = bitmapOf(picdlg::gradient(20, 10));
    picture->setTransparentColour(0x123456);
    {
        picdlg::NoBitmapClass noBitmaps;
        CBitmapMaskDlg dialog(picture);
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    EXPECT_EQ(picture->transparency().colour, 0x123456);
}

// The preview takes the keyboard focus first, and takes every key: Enter and Escape there must
// still reach OK and Cancel, as in any dialog.
TEST(BitmapMaskDlgTest, EnterAndEscapeOnThePreviewCloseTheDialog)
{
    for (const auto& [key, result] : {std::pair{Qt::Key_Return, QDialog::Accepted}, std::pair{Qt::Key_Escape, QDialog::Rejected}}) {
        auto picture = bitmapOf(picdlg::gradient(30, 20));
        ShownBitmapMaskDlg shown(picture);
        ASSERT_TRUE(shown.exposed);
        shown.clickPreview(shown.dialog.previewRect().center());
        shown.dialog.preview()->setFocus();
        int finished = 0;
        QObject::connect(&shown.dialog, &QDialog::finished, [&finished] { ++finished; });
        QTest::keyClick(shown.dialog.preview(), key);
        EXPECT_FALSE(shown.dialog.isVisible());
        EXPECT_EQ(shown.dialog.result(), result);
        EXPECT_EQ(finished, 1) << "the dialog ends once, not once for the preview and once for itself";
        EXPECT_EQ(picture->transparency().kind,
                  result == QDialog::Accepted ? vekImage::TransparencyKind::Colour : vekImage::TransparencyKind::None);
    }
}
