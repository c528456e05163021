// Pages made in code for the page base, the print run and the printers: a page of a given size
// whose page image (2, and 0 for previews) is an engine composite of a fill, a JPEG picture in a
// hole and a text.
#pragma once

#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/text/Text.h"
#include "pages/Page.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace testpages {

// A picture with four coloured quarters, through a JPEG round trip as a photograph would come.
inline vekImage::BitmapPtr jpegPicture(int width = 120, int height = 80)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(200, 30, 30));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 160, 40));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 40, 200));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(230, 210, 40));
    painter.end();
    const auto jpeg = vekImage::encodeJpeg(image, 95, 72, 72, QByteArray());
    auto bitmap = vekImage::Bitmap::create();
    const auto decoded = vekImage::decodeImageData(jpeg.value);
    bitmap->setPixels(decoded.image.pixels);
    return bitmap;
}

// The composite of a page: background fill, the picture in a hole (left half), a text (right).
inline vekImage::ImagePtr pageComposite(double widthInches, double heightInches, QColor background, const QString& text)
{
    using namespace vekImage;
    auto composite = Composite::create();
    composite->setSize(TVekSize(VekUnitInch, widthInches, heightInches, 0));
    auto fill = std::make_shared<Fill>();
    fill->setColors(colorRefFromColour(background), colorRefFromColour(background));
    composite->Add(com::Variant(), QStringLiteral("fill"),
                   TVekFrame(VekUnitInch, widthInches / 2, heightInches / 2, widthInches, heightInches, 0), {}, fill);
    auto graphic = std::make_shared<RasterGraphic>();
    graphic->setBitmap(jpegPicture());
    auto hole = std::make_shared<ImageHole>();
    hole->setFitMode(FitModeStretch);
    hole->setImage(graphic);
    composite->Add(com::Variant(), QStringLiteral("hole"),
                   TVekFrame(VekUnitInch, widthInches / 4, heightInches / 2, widthInches / 2 - 0.5, heightInches - 1.0, 0),
                   {}, hole);
    auto label = std::make_shared<TextObject>();
    label->setText(text);
    composite->Add(com::Variant(), QStringLiteral("text"),
                   TVekFrame(VekUnitInch, widthInches * 0.75, heightInches / 2, widthInches / 2 - 0.5, 0.5, 0), {}, label);
    return composite;
}

class TestPage : public CPage {
public:
    TestPage(CTheDocument* document, QString title, double widthInches = 4.0, double heightInches = 6.0,
             QColor background = QColor(240, 240, 200))
        : CPage(document), title(std::move(title)), width(widthInches), height(heightInches), background(background)
    {
        ++liveCount();
    }
    ~TestPage() override { --liveCount(); }

    QString GetTitle() const override { return title; }
    QString GetImageNumberText() const override { return numberText; }
    QString GetImageNameText() const override { return nameText; }
    QString GetExtraText() const override { return extraText; }
    int GetVariantCount() const override { return variants; }
    int GetVariant() const override { return variant; }
    int SetVariant(int value) override
    {
        ++setVariantCalls;
        return std::exchange(variant, value);
    }
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override
    {
        size = vekImage::TVekSize(vekImage::VekUnitInch, width, height, 0);
        return size;
    }
    vekImage::ImagePtr GetPageImage(int index) override
    {
        if (index == 1 || noImage)
            return nullptr;
        if (!image)
            image = pageComposite(width, height, background, title);
        return image;
    }
    void PrepareForOutput() override { prepared(true); }
    void PrepareForUnshownOutput() override { prepared(false); }
    void prepared(bool preview)
    {
        ++prepareCalls;
        if (onPrepare)
            onPrepare();
        if (onPrepared)
            onPrepared(preview);
    }

    static int& liveCount()
    {
        static int count = 0;
        return count;
    }

    QString title;
    QString numberText, nameText, extraText;
    double width, height;
    QColor background;
    int variants = 1;
    int variant = 0;
    int setVariantCalls = 0;
    int prepareCalls = 0;
    bool noImage = false;
    std::function<void()> onPrepare;
    // Told whether the page was readied with its preview.
    std::function<void(bool preview)> onPrepared;
    vekImage::ImagePtr image;
};

// A composite's stand-in for the step-by-step preview: it waits `pollsBeforeReady` polls, then
// answers step 0 (the whole page) and the items 1 .. items - 1; an item step draws a cell of its
// own (a picture scaled into a 6 × 6 grid over the page).
class StepPage : public TestPage {
public:
    StepPage(QString title, int items, int pollsBeforeReady = 0, double widthInches = 4.0, double heightInches = 6.0)
        : TestPage(nullptr, std::move(title), widthInches, heightInches), items(items), pollsBeforeReady(pollsBeforeReady)
    {
    }
    bool HasPendingSteps() override { return next < items; }
    bool CanStartSteps() override { return ++polls > pollsBeforeReady; }
    bool DoNextStep(int* step) override
    {
        if (next >= items)
            return false;
        *step = next++;
        return true;
    }
    void Draw(QPainter& painter, int index, const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& frame,
              const vekImage::TVekRenderRecord& record, std::uint32_t flags, std::uint32_t further) override
    {
        if (further == 0) {
            TestPage::Draw(painter, index, mapping, frame, record, flags, further);
            return;
        }
        static const QImage cell = [] {
            QImage image(300, 400, QImage::Format_RGB32);
            image.fill(QColor(200, 0, 200));
            return image;
        }();
        const QRect window = painter.window();
        const int w = std::max(1, window.width() / 6), h = std::max(1, window.height() / 6);
        const int k = int(further) - 1;
        painter.drawImage(QRect((k % 6) * w, (k / 6 % 6) * h, w - 2, h - 2), cell);
    }
    int items;
    int pollsBeforeReady;
    int polls = 0;
    int next = 0;
};

} // namespace testpages
