/*
 * Tests the graphic selection dialog by working its widgets and reading back the value it holds. A
 * test builds a CGraphicDlg from a CGraphicImage, an identifier and a path, changes it by clicks
 * or LoadGraphicFile, then checks its getters, its buttons or the record from GetGraphicRecord. A
 * click that opens a modal dialog does not return until that dialog closes, so the picdlg::OnModal
 * handler that answers it is set up first and its done() checked afterwards. The editor setting
 * and the last open choices outlive a test, so tests that change them copy the old value and write
 * it back.
 */
#include "controls/pictures/GraphicDlg.h"

#include "PictureDialogFixtures.h"

#include "controls/pictures/EditImage.h"
#include "controls/pictures/ImageMaskDlg.h"
#include "controls/shell/ElidedLabel.h"
#include "controls/shell/FileDialogs.h"
#include "foundation/Options.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using picdlg::bitmapOf;

namespace {

// Writes a 40 by 20 drawing to path and loads it back from there, so the file also stays on disk
// for tests that need its path. Null means the load failed.
std::shared_ptr<vekImage::IGraphicFile> graphicTestSvg(const QString& path)
{
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect x='5' y='5' width='30' "
              "height='10' fill='#c03020'/></svg>");
    // QFile buffers its writes, so the text must be flushed by closing before loadFile reads the
    // same path.
    out.close();
    auto graphic = std::make_shared<vekImage::GraphicFile>();
    if (graphic->loadFile(path) != S_OK)
        return nullptr;
    return graphic;
}

// A dialog shown without blocking, so the test body can go on to click in it. GoogleTest's ASSERT
// macros return from the function and can't be used in a constructor, so the outcome of the wait
// is kept in exposed for the test to assert before it sends input.
struct ShownGraphicDlg {
    ShownGraphicDlg(const CGraphicImage& value, const QString& identifier = {}, const QString& path = {})
        : dialog(value, identifier, path)
    {
        dialog.show();
        exposed = QTest::qWaitForWindowExposed(&dialog);
    }
    // Id 1 is the OK button; the others are the dialog's IDC_ constants.
    void click(int id) { QTest::mouseClick(dialog.button(id), Qt::LeftButton); }
    // The point is in the preview widget's coordinates, not in picture pixels; use previewRect()
    // to aim at the picture.
    void clickPreview(QPoint at) { QTest::mouseClick(dialog.preview(), Qt::LeftButton, {}, at); }

    CGraphicDlg dialog;
    bool exposed = false;
};

class GraphicDlgTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can use file() without
    // checking the directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }
    // Uses EXPECT because ASSERT needs a function returning void; a failed save is reported, but
    // the path is still returned.
    QString savedPicture(const QString& name, const QImage& image) const
    {
        const QString path = file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // GoogleTest makes a new fixture for every test, so files of the same name in two tests don't
    // meet, and the directory is removed with the fixture.
    QTemporaryDir dir;
    // Answers file requests with the paths queued in it and collects the messages shown, so a test
    // can require that there were none.
    ui::ScriptedPrompt prompt;
};

} // namespace

// The record handed back, by what the dialog holds: empty, the graphic file, or the picture with
// its colour mask, else its mask image, else alone.
TEST_F(GraphicDlgTest, TheRecordFollowsTheKindAndTheTransparency)
{
    auto mask = bitmapOf(picdlg::gradient(4, 4));
    auto svg = graphicTestSvg(file("g.svg"));
    ASSERT_TRUE(svg);
    struct Case {
        const char* name;
        CGraphicImage value;
        std::int32_t kind;
        std::int32_t index;
        bool extra;
    };
    // The index is the transparent colour, or -1 for a picture or graphic file without one. An
    // empty value gives 0, which is also the number for black, so the kind has to be looked at
    // first. With both a colour and a mask given, the colour wins and the record has no extra
    // image.
    const Case cases[] = {
        {"empty", CGraphicImage(), CGraphicImage::None, 0, false},
        {"graphic file", CGraphicImage(svg), CGraphicImage::Vector, -1, false},
        {"picture with a colour", CGraphicImage(bitmapOf(picdlg::gradient(8, 6)), 0x00FF00), CGraphicImage::Raster, 0x00FF00, false},
        {"colour before mask", CGraphicImage(bitmapOf(picdlg::gradient(8, 6)), 0x00FF00, mask), CGraphicImage::Raster, 0x00FF00, false},
        {"picture with a mask image", CGraphicImage(bitmapOf(picdlg::gradient(8, 6)), -1, mask), CGraphicImage::Raster, -1, true},
        {"picture alone", CGraphicImage(bitmapOf(picdlg::gradient(8, 6))), CGraphicImage::Raster, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog is never shown here: the record comes from the value it holds, not from
        // anything painted.
        CGraphicDlg dialog(c.value, QStringLiteral("id"), QString());
        CGraphicImage record;
        dialog.GetGraphicRecord(record);
        EXPECT_EQ(record.GetKind(), c.kind);
        EXPECT_EQ(dialog.IsNoGraphic(), c.kind == CGraphicImage::None);
        EXPECT_EQ(record.GetIndex(), c.index);
        EXPECT_EQ(record.GetExtra() != nullptr, c.extra);
        if (c.kind == CGraphicImage::Raster) {
            // Compares pointers, not pixels: the record must own a different bitmap object from
            // the one passed in, so that changing one leaves the other alone.
            EXPECT_NE(record.GetSourceBitmap(), c.value.GetSourceBitmap()) << "not a private copy";
        }
        if (c.kind == CGraphicImage::Vector) {
            EXPECT_NE(record.GetSourceObject(), c.value.GetSourceObject()) << "not a private copy";
        }
    }
}

// Which controls can be used, by the value: kind, identifier, path and transparency.
TEST_F(GraphicDlgTest, ControlsAreEnabledByTheValue)
{
    auto svg = graphicTestSvg(file("g.svg"));
    struct Case {
        const char* name;
        CGraphicImage value;
        QString identifier, path;
        bool empty, edit, maskFile, noMask;
    };
    // Edit needs a file path or an embedded picture: a name without its path is not enough, while
    // a path alone is, even with no picture loaded. Mask file needs a picture, as graphic files
    // take no mask, and No mask needs some transparency to remove.
    const Case cases[] = {
        {"nothing", CGraphicImage(), "", "", false, false, false, false},
        {"nothing, by reference", CGraphicImage(), "a.png", "/x/a.png", false, true, false, false},
        {"embedded picture", CGraphicImage(bitmapOf(picdlg::gradient(8, 6))), "", "", true, true, true, false},
        {"picture by name without its path", CGraphicImage(bitmapOf(picdlg::gradient(8, 6))), "a.png", "", true, false, true, false},
        {"picture with a colour", CGraphicImage(bitmapOf(picdlg::gradient(8, 6)), 0x102030), "", "", true, true, true, true},
        {"graphic file", CGraphicImage(svg), "", "", true, false, false, false},
        {"graphic file by reference", CGraphicImage(svg), "g.svg", "/x/g.svg", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGraphicDlg dialog(c.value, c.identifier, c.path);
        EXPECT_EQ(dialog.button(CGraphicDlg::IDC_EMPTY)->isEnabled(), c.empty);
        EXPECT_EQ(dialog.button(CGraphicDlg::IDC_EDIT)->isEnabled(), c.edit);
        EXPECT_EQ(dialog.button(CGraphicDlg::IDC_MASK_FILE)->isEnabled(), c.maskFile);
        // The label follows the mask file button, so the two must be switched together.
        EXPECT_EQ(dialog.findChild<QLabel*>("text3159")->isEnabled(), c.maskFile);
        EXPECT_EQ(dialog.button(CGraphicDlg::IDC_NO_MASK)->isEnabled(), c.noMask);
        EXPECT_TRUE(dialog.button(CGraphicDlg::IDC_SELECT_FILE)->isEnabled());
        EXPECT_FALSE(dialog.button(1)->isEnabled()) << "OK before any change";
        EXPECT_EQ(dialog.findChild<QLabel*>("text3163")->text(), c.identifier);
    }
}

// Choosing the file through the real graphic file dialog: the reference box and the two
// radios decide the path and identifier the value keeps.
TEST_F(GraphicDlgTest, ReferenceAndRememberDecideThePathAndIdentifier)
{
    const QString path = savedPicture("chosen.png", picdlg::gradient(30, 20));
    struct Case {
        bool reference, remember;
        QString filePath, identifier;
    };
    // Without the reference box both strings end up empty. With it the path is kept in full, and
    // the radios choose the identifier: the whole path when remembered, otherwise just the file
    // name, here chosen.png.
    const Case cases[] = {
        {false, true, "", ""},
        {false, false, "", ""},
        {true, true, path, path},
        {true, false, path, "chosen.png"},
    };
    // Held by value, so that it keeps the state from before the clicks; the function's result is
    // assigned to at the end of the test.
    const GraphicOpenChoices before = LastGraphicOpenChoices();
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("reference %1 remember %2").arg(c.reference).arg(c.remember).toStdString());
        // Starts with an old identifier and path, so the empty results expected in the first two
        // cases show that they were cleared, not merely never set.
        ShownGraphicDlg shown(CGraphicImage(), QStringLiteral("old"), QStringLiteral("/old/path.png"));
        ASSERT_TRUE(shown.exposed);
        picdlg::OnModal<CFileGraphicOpenDlg> choose([&](CFileGraphicOpenDlg* files) {
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Open Graphic"));
            // The box can come up in either state, so it is clicked only when it differs from the
            // wanted one; an unconditional click could switch it the wrong way. Clicking 2 pixels
            // from the left edge hits the indicator, where the middle of a wide box could miss its
            // active area.
            if (files->referenceBox()->isChecked() != c.reference)
                QTest::mouseClick(files->referenceBox(), Qt::LeftButton, {}, QPoint(2, files->referenceBox()->height() / 2));
            if (c.reference)
                QTest::mouseClick(c.remember ? files->rememberButton() : files->discardButton(), Qt::LeftButton, {},
                                  QPoint(2, files->rememberButton()->height() / 2));
            files->selectFile(path);
            // accept() is public in QDialog, hence the cast; as it is virtual, the file dialog's
            // own version still runs.
            static_cast<QDialog*>(files)->accept();
        });
        shown.click(CGraphicDlg::IDC_SELECT_FILE);
        ASSERT_TRUE(choose.done());
        EXPECT_EQ(shown.dialog.GetKind(), CGraphicImage::Raster);
        EXPECT_EQ(shown.dialog.GetFilePath(), c.filePath);
        EXPECT_EQ(shown.dialog.GetGraphicId(), c.identifier);
        // The identifier is held whole and shown cut in its middle to the label's width: a
        // folder's random name of wide letters makes the path longer than the label shows.
        const auto* identifier = static_cast<const CElidedLabel*>(shown.dialog.findChild<QLabel*>("text3163"));
        EXPECT_EQ(identifier->heldText().toStdString(), c.identifier.toStdString());
        const QString seen = identifier->text();
        // 0x2026 is the ellipsis character that stands for the part cut out.
        const qsizetype cut = seen.indexOf(QChar(0x2026));
        if (cut < 0) {
            EXPECT_EQ(seen.toStdString(), c.identifier.toStdString());
        } else {
            // The text left of the ellipsis must start the identifier and the text right of it
            // must end it. For /tmp/abcdef/chosen.png shown as /tmp/a…/chosen.png, these are
            // /tmp/a and /chosen.png; cut + 1 steps over the ellipsis itself.
            EXPECT_TRUE(c.identifier.startsWith(seen.left(cut)) && c.identifier.endsWith(seen.mid(cut + 1))
                        && seen.endsWith(QStringLiteral("chosen.png")))
                << seen.toStdString() << " is not " << c.identifier.toStdString() << " cut in its middle";
        }
        // Measured in the label's own font against the area inside its margins, so a text that is
        // cut but still too wide fails too.
        EXPECT_LE(identifier->fontMetrics().horizontalAdvance(seen), identifier->contentsRect().width());
        EXPECT_TRUE(shown.dialog.button(1)->isEnabled());
        EXPECT_EQ(LastGraphicFolder(), dir.path());
    }
    LastGraphicOpenChoices() = before;
}

// The transparency a file brings: an alpha channel stays in the picture (recorded as neither
// colour nor mask, and OK does not take it off); a plain file takes the old colour away.
TEST_F(GraphicDlgTest, AFilesOwnTransparencyIsKept)
{
    const QString withAlpha = savedPicture("alpha.png", picdlg::transparentTopRow(20, 10, qRgba(0, 0, 0, 0)));
    const QString plain = savedPicture("plain.png", picdlg::gradient(20, 10));
    struct Case {
        const char* name;
        QString path;
        bool transparentCorner;
    };
    for (const Case& c : {Case{"alpha", withAlpha, true}, Case{"plain", plain, false}}) {
        SCOPED_TRACE(c.name);
        // Both cases start with a green colour mask, so the -1 expected after loading shows that
        // the old colour went with the old picture.
        ShownGraphicDlg shown(CGraphicImage(bitmapOf(picdlg::gradient(5, 5)), 0x00FF00));
        ASSERT_TRUE(shown.exposed);
        shown.dialog.LoadGraphicFile(c.path);
        EXPECT_EQ(shown.dialog.colourMask(), -1);
        EXPECT_EQ(shown.dialog.maskImage(), nullptr);
        // The file's alpha shows up in neither colourMask() nor maskImage(), so the button can't
        // be enabled from those two alone.
        EXPECT_EQ(shown.dialog.button(CGraphicDlg::IDC_NO_MASK)->isEnabled(), c.transparentCorner)
            << "the file's alpha can be taken off like any mask";
        shown.click(1);
        ASSERT_EQ(shown.dialog.result(), QDialog::Accepted);
        CGraphicImage record;
        shown.dialog.GetGraphicRecord(record);
        ASSERT_EQ(record.GetKind(), CGraphicImage::Raster);
        EXPECT_EQ(record.GetIndex(), -1);
        // Pixel (0, 0) lies in the transparent top row of alpha.png, and (15, 5) lies below it,
        // where both files are opaque.
        EXPECT_EQ(qAlpha(record.GetSourceBitmap()->image().pixel(0, 0)), c.transparentCorner ? 0 : 255);
        EXPECT_EQ(qAlpha(record.GetSourceBitmap()->image().pixel(15, 5)), 255);
    }
}

// "No mask" takes off the alpha a PNG brought as well as a colour or mask image set here: the
// picture becomes opaque with the colours the file had under its alpha, and stays so after OK.
TEST_F(GraphicDlgTest, NoMaskTakesOffTheFilesOwnAlpha)
{
    // The colour under the transparent row is not black, so bringing back the file's colour can be
    // told from filling the row with black.
    const QString withAlpha = savedPicture("alpha.png", picdlg::transparentTopRow(20, 10, qRgba(30, 60, 90, 0)));
    // Braces are needed: with round brackets, C++ would read this line as the declaration of a
    // function.
    ShownGraphicDlg shown{CGraphicImage()};
    ASSERT_TRUE(shown.exposed);
    shown.dialog.LoadGraphicFile(withAlpha);
    ASSERT_EQ(shown.dialog.GetKind(), CGraphicImage::Raster);
    // A loaded alpha channel is reported as a mask image kind, although no mask was set in the
    // dialog.
    ASSERT_EQ(shown.dialog.picture()->transparency().kind, vekImage::TransparencyKind::MaskImage);
    shown.click(CGraphicDlg::IDC_NO_MASK);
    EXPECT_EQ(shown.dialog.picture()->transparency().kind, vekImage::TransparencyKind::None);
    EXPECT_FALSE(shown.dialog.button(CGraphicDlg::IDC_NO_MASK)->isEnabled());
    shown.click(1);
    ASSERT_EQ(shown.dialog.result(), QDialog::Accepted);
    CGraphicImage record;
    shown.dialog.GetGraphicRecord(record);
    ASSERT_EQ(record.GetKind(), CGraphicImage::Raster);
    const QImage drawn = record.GetSourceBitmap()->image();
    EXPECT_EQ(drawn.pixel(0, 0), qRgb(30, 60, 90)) << "opaque, with the file's own colour";
    EXPECT_EQ(drawn.pixel(15, 5), qRgb(200, 100, 50));
}

// A big picture, then a small one, clicked all over each time: every click reads inside the
// picture shown (the old preview copy of the big one used to be read for the small one).
TEST_F(GraphicDlgTest, ClicksAllOverABigThenASmallPictureStayInside)
{
    const QString small = savedPicture("small.png", picdlg::gradient(10, 10));
    ShownGraphicDlg shown(CGraphicImage(bitmapOf(picdlg::gradient(4000, 3000))));
    ASSERT_TRUE(shown.exposed);
    const QSize control = shown.dialog.preview()->size();
    // Covers the whole control, including the margins around the picture. The stepping can stop
    // short of the far edge (for a width of 200 and a step of 23 the last x is 184), so the last
    // corner gets a click of its own.
    const auto clickAllOver = [&](int step) {
        for (int y = 0; y < control.height(); y += step)
            for (int x = 0; x < control.width(); x += step)
                shown.clickPreview(QPoint(x, y));
        shown.clickPreview(QPoint(control.width() - 1, control.height() - 1));
    };
    clickAllOver(23);
    EXPECT_NE(shown.dialog.colourMask(), -1);
    shown.dialog.LoadGraphicFile(small);
    ASSERT_EQ(shown.dialog.picture()->width(), 10);
    clickAllOver(5);
    const QRect rect = shown.dialog.previewRect();
    // QRect::bottomRight() is the last point inside the rectangle, not one past it, so this must
    // pick pixel (9, 9) of the 10 by 10 picture.
    shown.clickPreview(rect.bottomRight());
    const QRgb corner = picdlg::gradient(10, 10).pixel(9, 9);
    // Colour masks have red in the low byte, the reverse of QRgb. Red 200, green 100, blue 50
    // gives 200 + 100 * 256 + 50 * 65536 = 3302600, or 0x3264C8.
    EXPECT_EQ(shown.dialog.colourMask(), qRed(corner) | qGreen(corner) << 8 | qBlue(corner) << 16);
    EXPECT_TRUE(prompt.messages().empty());
}

// A file that opens neither as a picture nor as a graphic is named in a message, and the value
// stays; WMF and SVG files open as graphic files.
TEST_F(GraphicDlgTest, FilesOpenAsPicturesOrGraphicsOrNotAtAll)
{
    const QString svgPath = file("drawing.svg");
    // Called for the file it leaves on disk; the loaded graphic is only checked for null.
    ASSERT_TRUE(graphicTestSvg(svgPath));
    const QString wmf = QStringLiteral(BRACKMOOR_TEST_DATA "/imaging/metafile-corpus/placeable.wmf");
    const QString garbage = file("garbage.png");
    {
        QFile out(garbage);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a picture, not a drawing");
    }
    for (const QString& path : {svgPath, wmf}) {
        SCOPED_TRACE(path.toStdString());
        // Starts as a picture with a path, so that the kind and the empty path below can only come
        // from the load.
        ShownGraphicDlg shown(CGraphicImage(bitmapOf(picdlg::gradient(8, 6))), "id", "/p/id.png");
        ASSERT_TRUE(shown.exposed);
        shown.dialog.LoadGraphicFile(path);
        EXPECT_EQ(shown.dialog.GetKind(), CGraphicImage::Vector);
        EXPECT_TRUE(shown.dialog.GetFilePath().isEmpty());
        EXPECT_TRUE(shown.dialog.IsChanged());
        EXPECT_FALSE(shown.dialog.previewRect().isEmpty());
        // Draws the loaded graphic; a message raised on the way is caught by the check after the
        // loop.
        shown.dialog.preview()->RedrawNow();
    }
    EXPECT_TRUE(prompt.messages().empty());

    auto picture = bitmapOf(picdlg::gradient(8, 6));
    ShownGraphicDlg shown(CGraphicImage(picture, 0x0000FF), "id", "/p/id.png");
    ASSERT_TRUE(shown.exposed);
    shown.dialog.LoadGraphicFile(garbage);
    // Exactly one message: trying the file first as a picture and then as a graphic must not
    // report it twice.
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages()[0].text.contains(garbage));
    // A failed load must leave everything as it was: the 8 pixel wide picture, its colour, its
    // identifier and the unchanged state that keeps OK disabled.
    EXPECT_EQ(shown.dialog.GetKind(), CGraphicImage::Raster);
    EXPECT_EQ(shown.dialog.picture()->width(), 8);
    EXPECT_EQ(shown.dialog.colourMask(), 0x0000FF);
    EXPECT_EQ(shown.dialog.GetGraphicId(), QStringLiteral("id"));
    EXPECT_FALSE(shown.dialog.IsChanged());
    EXPECT_FALSE(shown.dialog.button(1)->isEnabled());
}

// Mask file, No mask and Empty are changes: OK becomes usable (a new mask used to leave it
// disabled), and a pick drops the mask image as a mask image drops the colour.
TEST_F(GraphicDlgTest, MaskCommandsAreChanges)
{
    const QString maskPath = savedPicture("mask.png", picdlg::gradient(8, 6));
    // Must be queued before the mask dialog's load button is clicked, as this path is the answer
    // to its file request.
    prompt.queueFile(maskPath);
    ShownGraphicDlg shown(CGraphicImage(bitmapOf(picdlg::gradient(8, 6)), 0x0000FF));
    ASSERT_TRUE(shown.exposed);
    // Loads the mask, then presses button1 to end the mask dialog; only then does the click on the
    // mask file button below return.
    picdlg::OnModal<CImageMaskDlg> onMask([](CImageMaskDlg* mask) {
        QTest::mouseClick(mask->button(CImageMaskDlg::IDC_LOAD), Qt::LeftButton);
        QTest::mouseClick(mask->findChild<QPushButton*>("button1"), Qt::LeftButton);
    });
    shown.click(CGraphicDlg::IDC_MASK_FILE);
    ASSERT_TRUE(onMask.done());
    EXPECT_EQ(shown.dialog.colourMask(), -1);
    EXPECT_TRUE(shown.dialog.maskImage());
    EXPECT_TRUE(shown.dialog.button(1)->isEnabled());
    // Picking a colour is the reverse of the step above: the colour is set and the mask image
    // goes.
    shown.clickPreview(shown.dialog.previewRect().center());
    EXPECT_NE(shown.dialog.colourMask(), -1);
    EXPECT_EQ(shown.dialog.maskImage(), nullptr);
    shown.click(CGraphicDlg::IDC_NO_MASK);
    EXPECT_EQ(shown.dialog.colourMask(), -1);
    EXPECT_EQ(shown.dialog.picture()->transparency().kind, vekImage::TransparencyKind::None);
    shown.click(CGraphicDlg::IDC_EMPTY);
    EXPECT_TRUE(shown.dialog.IsNoGraphic());
    EXPECT_FALSE(shown.dialog.button(CGraphicDlg::IDC_EMPTY)->isEnabled());
    shown.click(1);
    EXPECT_EQ(shown.dialog.result(), QDialog::Accepted);
}

// "Edit" on a graphic file kept by reference: the edited file comes back as a picture, and the
// value becomes one (kind 1), not the old graphic marked as changed.
TEST_F(GraphicDlgTest, EditOnAGraphicFileGivesAPicture)
{
    // The two pictures differ in size, so the width alone tells later which one the dialog took:
    // 12 for the original, 7 for the replacement.
    const QString picturePath = savedPicture("edited.png", picdlg::gradient(12, 9));
    const QString replacement = savedPicture("replacement.png", picdlg::gradient(7, 5));
    const QString script = file("editor.sh");
    {
        QFile out(script);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Stands in for the image editor; $1 is the file it is told to edit. The modification time
        // is set 5 seconds ahead, so it differs from the old one even if both writes fall within
        // the same second. The file done comes last, so once it exists the edit is complete. Both
        // paths go into one arg() call, which leaves a percent sign in the first one alone.
        out.write(QStringLiteral("#!/bin/bash\ncp '%1' \"$1\"\ntouch -d '+5 seconds' \"$1\"\ntouch '%2'\n")
                      .arg(replacement, file("done"))
                      .toUtf8());
        out.close();
        // The script is started as a program, so it needs the execute permission that a new file
        // lacks.
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
    }
    const QString oldEditor = GetOptions().EditImageEXE;
    GetOptions().EditImageEXE = script;
    auto svg = graphicTestSvg(file("g.svg"));
    // The value is the SVG, but the path names a PNG: Edit works on the file at the path, and what
    // comes back decides the new kind.
    ShownGraphicDlg shown(CGraphicImage(svg), QStringLiteral("edited.png"), picturePath);
    ASSERT_TRUE(shown.exposed);
    ASSERT_TRUE(shown.dialog.button(CGraphicDlg::IDC_EDIT)->isEnabled());
    // Waits up to 30 seconds for the script to finish before pressing continue; pressing at once
    // could have the dialog read the file before it is replaced.
    picdlg::OnModal<CEditImage::CWaitDlg> onWait([&](CEditImage::CWaitDlg* wait) {
        EXPECT_TRUE(ctlwait::waitUntil([&] { return QFile::exists(file("done")); }, 30000));
        QTest::mouseClick(wait->continueButton(), Qt::LeftButton);
    });
    shown.click(CGraphicDlg::IDC_EDIT);
    // Put back right after the click that needs it, before the assertions below can leave the
    // test.
    GetOptions().EditImageEXE = oldEditor;
    ASSERT_TRUE(onWait.done());
    EXPECT_EQ(shown.dialog.GetKind(), CGraphicImage::Raster);
    ASSERT_TRUE(shown.dialog.picture());
    EXPECT_EQ(shown.dialog.picture()->width(), 7);
    EXPECT_TRUE(shown.dialog.IsChanged());
    CGraphicImage record;
    shown.dialog.GetGraphicRecord(record);
    EXPECT_EQ(record.GetKind(), CGraphicImage::Raster);
}

// "Edit" on a picture with a transparent colour or a mask image: the editor gets the picture's
// own pixels (not the transparent parts burnt in as transparent black), the record keeps the
// mask, and the mask is on the edited picture again; "No mask" then brings the colour back.
TEST_F(GraphicDlgTest, EditHandsThePicturesOwnPixelsAndKeepsTheMask)
{
    const QImage pixels = picdlg::gradient(12, 9);
    const QRgb corner = pixels.pixel(0, 0);
    // The transparent colour is the one at the corner, packed with red in the low byte, so pixel
    // (0, 0) is certain to be transparent in the first case.
    const std::int32_t cornerRef = qRed(corner) | qGreen(corner) << 8 | qBlue(corner) << 16;
    const QString script = file("editor.sh");
    {
        QFile out(script);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Keeps a copy of the file it was handed for the test to inspect, and changes only the
        // modification time, so the edited picture has the same pixels and any difference
        // afterwards comes from the dialog.
        out.write(QStringLiteral("#!/bin/bash\ncp \"$1\" '%1'\ntouch -d '+5 seconds' \"$1\"\ntouch '%2'\n")
                      .arg(file("handed.tif"), file("done"))
                      .toUtf8());
        out.close();
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
    }
    const QString oldEditor = GetOptions().EditImageEXE;
    GetOptions().EditImageEXE = script;
    struct Case {
        const char* name;
        CGraphicImage value;
        std::int32_t index;
        bool extra;
    };
    QImage black(12, 9, QImage::Format_RGB32);
    // An all black mask makes the picture transparent, the corner included, so both cases can
    // check the same pixel.
    black.fill(Qt::black);
    const Case cases[] = {
        {"colour", CGraphicImage(bitmapOf(pixels), cornerRef), cornerRef, false},
        {"mask image", CGraphicImage(bitmapOf(pixels), -1, bitmapOf(black)), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same marker file; left over from the first, it would end the second
        // wait before the script had run.
        QFile::remove(file("done"));
        ShownGraphicDlg shown(c.value);
        ASSERT_TRUE(shown.exposed);
        ASSERT_EQ(qAlpha(shown.dialog.picture()->image().pixel(0, 0)), 0) << "the preview shows the mask";
        picdlg::OnModal<CEditImage::CWaitDlg> onWait([&](CEditImage::CWaitDlg* wait) {
            EXPECT_TRUE(ctlwait::waitUntil([&] { return QFile::exists(file("done")); }, 30000));
            QTest::mouseClick(wait->continueButton(), Qt::LeftButton);
        });
        shown.click(CGraphicDlg::IDC_EDIT);
        ASSERT_TRUE(onWait.done());

        auto handed = vekImage::Bitmap::create();
        ASSERT_EQ(handed->loadFile(file("handed.tif")), S_OK);
        // Compared with the original pixels, not with the preview, whose corner is transparent at
        // this point.
        EXPECT_TRUE(picdlg::samePixels(handed->image(), pixels)) << "the editor got the mask burnt in";

        CGraphicImage record;
        shown.dialog.GetGraphicRecord(record);
        EXPECT_EQ(record.GetIndex(), c.index);
        EXPECT_EQ(record.GetExtra() != nullptr, c.extra);
        EXPECT_EQ(qAlpha(shown.dialog.picture()->image().pixel(0, 0)), 0) << "the mask applies again after the edit";
        shown.click(CGraphicDlg::IDC_NO_MASK);
        // The corner's colour must have survived being shown as transparent and going through the
        // editor.
        EXPECT_EQ(shown.dialog.picture()->image().pixel(0, 0), corner);
    }
    GetOptions().EditImageEXE = oldEditor;
}

// Escape on the preview ends the dialog once: the preview leaves it to the dialog.
TEST_F(GraphicDlgTest, EscapeOnThePreviewEndsTheDialogOnce)
{
    ShownGraphicDlg shown(CGraphicImage(bitmapOf(picdlg::gradient(8, 6))));
    ASSERT_TRUE(shown.exposed);
    shown.dialog.preview()->setFocus();
    int finished = 0;
    // Counts the signal instead of noting that it came: were Escape handled by both the preview
    // and the dialog, the count would be 2 although the dialog looks closed either way.
    QObject::connect(&shown.dialog, &QDialog::finished, [&finished] { ++finished; });
    QTest::keyClick(shown.dialog.preview(), Qt::Key_Escape);
    EXPECT_FALSE(shown.dialog.isVisible());
    EXPECT_EQ(shown.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(finished, 1);
}

// A picture remembered by a long path names it in a line of the dialog's width, cut in its
// middle (its file's name kept), and the dialog keeps its width.
TEST_F(GraphicDlgTest, ALongPathKeepsTheDialogsWidth)
{
    int width = -1;
    // The first, short path sets the width that the longer ones must keep. Length 5 gives
    // /ddddd/chosen.png, 17 characters; the last gives 1000012.
    for (const int length : {5, 4000, 1000000}) {
        const QString path = QStringLiteral("/") + QString(length, QLatin1Char('d')) + QStringLiteral("/chosen.png");
        ShownGraphicDlg shown(CGraphicImage(), path, path);
        ASSERT_TRUE(shown.exposed);
        // Lets pending layout work finish, so the width read below is the settled one.
        QApplication::processEvents();
        if (width < 0)
            width = shown.dialog.width();
        EXPECT_EQ(shown.dialog.width(), width) << length;
        const QLabel* label = shown.dialog.findChild<QLabel*>("text3163");
        // The text set on the label must itself be short: a full path clipped in painting would
        // still count towards the label's size.
        EXPECT_LT(label->text().size(), 2000) << length;
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("chosen.png"))) << length;
        if (length > 5) {
            EXPECT_TRUE(label->text().contains(QChar(0x2026))) << length;
        }
    }
}
