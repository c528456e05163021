// The picture dialogs on a 24 MP picture, each beside the engine work it cannot do without, turn
// about in one process: opening a dialog against one copy and one resample to the preview's
// size; a repaint against drawing a picture of the preview's size; a colour pick against setting
// the colour and one resample. The claim is 1.2× each; read the ratio, not the times.
#include "controls/pictures/BitmapMaskDlg.h"
#include "controls/pictures/GraphicDlg.h"
#include "controls/pictures/ImageMaskDlg.h"

#include "support/PairedRuns.h"

#include <QImage>
#include <QPainter>

namespace {

constexpr int kPictureWidth = 6000;
constexpr int kPictureHeight = 4000;

vekImage::BitmapPtr benchPicture()
{
    static const vekImage::BitmapPtr picture = [] {
        QImage pixels(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
        for (int y = 0; y < kPictureHeight; ++y) {
            auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < kPictureWidth; ++x)
                line[x] = qRgb(x % 256, y % 256, (x ^ y) % 256);
        }
        auto bitmap = vekImage::Bitmap::create();
        bitmap->setPixels(pixels);
        return bitmap;
    }();
    return picture;
}

// What a dialog cannot do without: its own copy, and the copy at the preview's size.
void copyAndResample(const vekImage::IBitmap& picture, QSize size)
{
    auto copy = vekImage::Bitmap::create();
    copy->copyFrom(picture);
    copy->resample(size.width(), size.height(), vekImage::ResampleFilter::Fast);
}

QSize previewSizeOf(const CBitmapMaskDlg& dialog)
{
    return dialog.previewRect().size() * dialog.preview()->devicePixelRatioF();
}

void BM_OpenBitmapMaskDialog(benchmark::State& state)
{
    const auto picture = benchPicture();
    const QSize size = previewSizeOf(CBitmapMaskDlg(picture));
    benchsupport::runPaired(
        state, [&] { CBitmapMaskDlg dialog(picture); }, [&] { copyAndResample(*picture, size); });
}
BENCHMARK(BM_OpenBitmapMaskDialog)->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_OpenGraphicDialog(benchmark::State& state)
{
    const auto picture = benchPicture();
    const CGraphicImage value(picture);
    QSize size;
    {
        CGraphicDlg dialog(value, {}, {});
        size = dialog.previewRect().size() * dialog.preview()->devicePixelRatioF();
    }
    benchsupport::runPaired(
        state, [&] { CGraphicDlg dialog(value, {}, {}); }, [&] { copyAndResample(*picture, size); });
}
BENCHMARK(BM_OpenGraphicDialog)->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_OpenImageMaskDialog(benchmark::State& state)
{
    const auto picture = benchPicture();
    QSize size;
    {
        CImageMaskDlg dialog(picture);
        size = PreviewPictureRect(dialog.preview()->rect(), kPictureWidth, kPictureHeight).size() * dialog.preview()->devicePixelRatioF();
    }
    benchsupport::runPaired(
        state, [&] { CImageMaskDlg dialog(picture); }, [&] { copyAndResample(*picture, size); });
}
BENCHMARK(BM_OpenImageMaskDialog)->Unit(benchmark::kMillisecond)->Iterations(25);

// A repaint of the whole preview control against drawing a picture of the preview control's size
// on the same surface.
void BM_RepaintBitmapMaskPreview(benchmark::State& state)
{
    const auto picture = benchPicture();
    CBitmapMaskDlg dialog(picture);
    COwnerCtl* preview = dialog.preview();
    const QRect client = preview->rect();
    QImage target(client.size(), QImage::Format_ARGB32_Premultiplied);
    QImage drawn(client.size(), QImage::Format_RGB32);
    drawn.fill(Qt::darkCyan);
    benchsupport::runPaired(
        state,
        [&] {
            QPainter painter(&target);
            dialog.Draw(preview, painter, client, client);
        },
        [&] {
            QPainter painter(&target);
            painter.drawImage(client.topLeft(), drawn);
        });
}
BENCHMARK(BM_RepaintBitmapMaskPreview)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A pick on a picture that has a mask: the colour set and the preview copy remade, against
// setting the colour on a copy and one resample to the preview's size.
void BM_PickColour(benchmark::State& state)
{
    const auto picture = benchPicture();
    CBitmapMaskDlg dialog(picture);
    dialog.OnLButtonDown(dialog.preview(), {}, dialog.previewRect().center());
    const QSize size = previewSizeOf(dialog);
    auto copy = vekImage::Bitmap::create();
    copy->copyFrom(*picture);
    QPoint at = dialog.previewRect().center();
    benchsupport::runPaired(
        state,
        [&] {
            at.rx() ^= 1; // another pixel each time: a pick that changes the colour
            dialog.OnLButtonDown(dialog.preview(), {}, at);
        },
        [&] {
            copy->setTransparentColour(int(at.x()));
            auto small = vekImage::Bitmap::create();
            small->copyFrom(*copy);
            small->resample(size.width(), size.height(), vekImage::ResampleFilter::Fast);
        });
}
BENCHMARK(BM_PickColour)->Unit(benchmark::kMillisecond)->Iterations(25);

} // namespace
