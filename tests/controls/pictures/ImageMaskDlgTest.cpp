#include "controls/pictures/ImageMaskDlg.h"

#include "PictureDialogFixtures.h"

#include "foundation/SearchPaths.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <gtest/gtest.h>

using picdlg::bitmapOf;

namespace {

QImage imageMaskTwoByThree()
{
    QImage image(2, 3, QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x, ++n)
            image.setPixel(x, y, qRgb(40 * n, 255 - 40 * n, 17 * n));
    return image;
}

void imageMaskClick(CImageMaskDlg& dialog, int id)
{
    QTest::mouseClick(dialog.button(id), Qt::LeftButton);
}

} // namespace

// The turns and mirrors the buttons make, against Qt's own on the same 2 × 3 picture; the
// caller's mask is never touched.
TEST(ImageMaskDlgTest, RotateAndFlipTurnTheMaskAsQtDoes)
{
    const QImage source = imageMaskTwoByThree();
    struct Case {
        const char* name;
        int button;
        QImage expected;
    };
    const Case cases[] = {
        {"Rotate CW", CImageMaskDlg::IDC_ROTATE_CW, source.transformed(QTransform().rotate(90))},
        {"Rotate CCW", CImageMaskDlg::IDC_ROTATE_CCW, source.transformed(QTransform().rotate(-90))},
        {"Flip X", CImageMaskDlg::IDC_FLIP_X, source.mirrored(true, false)},
        {"Flip Y", CImageMaskDlg::IDC_FLIP_Y, source.mirrored(false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto given = bitmapOf(source);
        CImageMaskDlg dialog(given);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        imageMaskClick(dialog, c.button);
        const vekImage::BitmapPtr result = dialog.GetMaskImageRef();
        ASSERT_TRUE(result);
        EXPECT_TRUE(picdlg::samePixels(result->pixels(), c.expected));
        EXPECT_TRUE(picdlg::samePixels(given->pixels(), source)) << "the caller's mask changed";
        EXPECT_NE(result, given);
    }
}

// The buttons that need a mask are enabled exactly while there is one.
TEST(ImageMaskDlgTest, ButtonsFollowWhetherThereIsAMask)
{
    const int maskButtons[] = {CImageMaskDlg::IDC_NONE, CImageMaskDlg::IDC_ROTATE_CW, CImageMaskDlg::IDC_ROTATE_CCW,
                               CImageMaskDlg::IDC_FLIP_X, CImageMaskDlg::IDC_FLIP_Y};
    CImageMaskDlg dialog(bitmapOf(imageMaskTwoByThree()));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (int id : maskButtons)
        EXPECT_TRUE(dialog.button(id)->isEnabled()) << id;
    imageMaskClick(dialog, CImageMaskDlg::IDC_NONE);
    EXPECT_EQ(dialog.GetMaskImageRef(), nullptr);
    for (int id : maskButtons)
        EXPECT_FALSE(dialog.button(id)->isEnabled()) << id;
    EXPECT_TRUE(dialog.button(CImageMaskDlg::IDC_LOAD)->isEnabled());
}

// A file that does not load is reported and the mask stays what it was (it used to be replaced
// by an empty one, which OK then returned).
TEST(ImageMaskDlgTest, AFailedLoadKeepsTheMask)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.png");
    {
        QFile out(broken);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("\x89PNG\r\n\x1a\n and then nothing a decoder can use");
    }
    const QString missing = dir.filePath("missing.png");
    for (const QString& path : {broken, missing}) {
        SCOPED_TRACE(path.toStdString());
        ui::ScriptedPrompt prompt;
        prompt.queueFile(path);
        CImageMaskDlg dialog(bitmapOf(imageMaskTwoByThree()));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const vekImage::BitmapPtr before = dialog.GetMaskImageRef();
        imageMaskClick(dialog, CImageMaskDlg::IDC_LOAD);
        ASSERT_EQ(prompt.messages().size(), 1u) << "the failure was not shown";
        EXPECT_EQ(dialog.GetMaskImageRef(), before);
        ASSERT_TRUE(dialog.GetMaskImageRef());
        EXPECT_TRUE(picdlg::samePixels(dialog.GetMaskImageRef()->pixels(), imageMaskTwoByThree()));
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    }
}

// A caller's mask that cannot be copied ends the dialog with Cancel and a message, instead of
// an empty dialog whose OK would return no mask.
TEST(ImageMaskDlgTest, AFailedCopyCancels)
{
    ui::ScriptedPrompt prompt;
    auto given = bitmapOf(imageMaskTwoByThree());
    picdlg::NoBitmapClass noBitmaps;
    CImageMaskDlg dialog(given);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(prompt.messages().size(), 1u);
    CImageMaskDlg none(nullptr);
    picdlg::OnModal<CImageMaskDlg> cancel([](CImageMaskDlg* d) { d->reject(); });
    EXPECT_EQ(none.exec(), QDialog::Rejected);
    EXPECT_TRUE(cancel.done()) << "without a mask there is nothing to copy: the dialog opens";
}

// "Load" starts in the image masks folder, and the folder of the file it loaded becomes that
// folder, with its trailing "/": in the next dialog, and after the settings are saved and read.
TEST(ImageMaskDlgTest, TheLoadFolderSurvivesARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("masks here"));
    const QString file = dir.filePath("masks here/m.png");
    ASSERT_TRUE(imageMaskTwoByThree().save(file));
    const QString folder = dir.filePath("masks here/");
    const QString before = GetSearchPaths().imageMasks;
    GetSearchPaths().imageMasks = dir.path();
    {
        ui::ScriptedPrompt prompt;
        prompt.queueFile(file);
        CImageMaskDlg dialog(nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        imageMaskClick(dialog, CImageMaskDlg::IDC_LOAD);
        ASSERT_EQ(prompt.fileDialogs().size(), 1u);
        EXPECT_EQ(prompt.fileDialogs()[0].folder, dir.path());
        ASSERT_TRUE(dialog.GetMaskImageRef());
        EXPECT_TRUE(picdlg::samePixels(dialog.GetMaskImageRef()->pixels(), imageMaskTwoByThree()));
    }
    EXPECT_EQ(GetSearchPaths().imageMasks, folder);
    GetSearchPaths().Save();
    GetSearchPaths().imageMasks = QStringLiteral("elsewhere");
    GetSearchPaths().Load();
    EXPECT_EQ(GetSearchPaths().imageMasks, folder);
    {
        ui::ScriptedPrompt prompt;
        CImageMaskDlg dialog(nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        imageMaskClick(dialog, CImageMaskDlg::IDC_LOAD);
        ASSERT_EQ(prompt.fileDialogs().size(), 1u);
        EXPECT_EQ(prompt.fileDialogs()[0].folder, folder);
    }
    GetSearchPaths().imageMasks = before;
    GetSearchPaths().Save();
}

// Escape on the preview ends the dialog once: the preview leaves it to the dialog.
TEST(ImageMaskDlgTest, EscapeOnThePreviewEndsTheDialogOnce)
{
    CImageMaskDlg dialog(bitmapOf(imageMaskTwoByThree()));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.preview()->setFocus();
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&finished] { ++finished; });
    QTest::keyClick(dialog.preview(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(finished, 1);
}
