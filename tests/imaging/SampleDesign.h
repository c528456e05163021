// A small design holding one object of every kind of the object model, with settings away from
// their defaults: the persistence tests round-trip it and its bytes seed the loader's fuzzer.
#pragma once

#include "imaging/pixels/Bitmap.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"

#include <QImage>
#include <QPainter>

namespace vekImage::test {

// Builds a 5 x 7 inch composite in memory: each child object is set up first and then handed to
// Add with a name, a frame and a content placement. A frame gives the centre, then the width and
// height, and the frames use five different units, so a stored frame is only right if its unit
// comes back too. sampleBitmap supplies the pictures and masks, each one colour with a black top
// left quarter, so a flipped or turned image differs from the original. Some children hold further
// objects, down to a second composite, and one hole is reachable by two ways.
inline BitmapPtr sampleBitmap(int width, int height, QColor colour)
{
    // Runs for each bitmap, four times per design, so registration has to tolerate being repeated.
    registerEngineClasses();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    {
        // The painter lives in its own block so that it has finished with the image before
        // setPixels reads it.
        QPainter painter(&image);
        // Integer division rounds down: a 12 x 8 image gets 6 x 4 black pixels, a 3 x 3 one a
        // single pixel.
        painter.fillRect(0, 0, width / 2, height / 2, Qt::black);
    }
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

inline std::shared_ptr<Composite> sampleDesign()
{
    using com::Variant;
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 5.0, 7.0, 0.0));
    // The four attributes cover an integer, a text, a floating-point number and a boolean, so the
    // type has to survive storage as well as the value.
    design->setAttribute(QStringLiteral("kind"), Variant(5));
    design->setAttribute(QStringLiteral("title"), Variant(QStringLiteral("Class of 2027")));
    design->setAttribute(QStringLiteral("ratio"), Variant(0.85));
    design->setAttribute(QStringLiteral("printed"), Variant(true));

    auto fill = std::make_shared<Fill>();
    // Red is the lowest byte, so the first colour has red 0x33, green 0x22 and blue 0x11; no two
    // channels are equal, and swapped channels or swapped colours would show.
    fill->setColors(0x00112233, 0x00445566);
    fill->setKind(FillKind::LinearFountain);
    fill->setAngle(0.125f);
    fill->setOpacity(0.75f);
    fill->setAttribute(QStringLiteral("color1field"), Variant(QStringLiteral("folder:tint")));
    // Centre 0.5, 0.5 with size 1 x 1 in relative units covers the whole design, whatever its
    // size.
    design->Add(Variant(), QStringLiteral("background"), TVekFrame(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0.0), {}, fill);

    auto graphic = std::make_shared<RasterGraphic>();
    // Picture, mask and background differ in both size and colour, so none can be taken for
    // another after loading.
    graphic->setBitmap(sampleBitmap(12, 8, Qt::red));
    graphic->setMask(sampleBitmap(6, 4, Qt::white));
    graphic->setBackground(sampleBitmap(3, 3, Qt::green));
    graphic->setCropScale(1.5);
    graphic->setCropOffsetX(-0.1);
    graphic->setCropOffsetY(0.2);
    graphic->setLimitWidth(640);
    graphic->setLimitHeight(480);
    graphic->setLimitOn(1);
    // Four different numbers with mixed signs reveal swapped fields and a lost sign.
    graphic->setGeometry({1, -2, 3, -4});
    graphic->setFitMode(FitModeFill);
    graphic->setAttribute(kIcmTransformAttribute, Variant(-2));

    auto hole = std::make_shared<ImageHole>();
    HoleRecord record;
    record.setFitMode(FitModeStretch);
    // Written straight into the record's bytes, not through a setter, so the test also covers
    // bytes beyond the fit mode.
    record.bytes[40] = 0xA5;
    hole->setHoleRecord(record);
    hole->setImage(graphic);
    hole->setAttribute(QStringLiteral("usage"), Variant(2));
    // The one item with a content placement of its own: its centre and size each differ by 1 mm
    // from the frame's, so storing the frame twice would be noticed.
    design->Add(Variant(), QStringLiteral("bitmap/0"), TVekFrame(VekUnitMillimetre, 30, 40, 50, 60, 0.25),
                ContentPlacement::at(TVekFrame(VekUnitMillimetre, 31, 41, 49, 59, 0.25)), hole);

    auto labeled = std::make_shared<LabeledImage>();
    labeled->setLabel(Variant(QStringLiteral("@photo")));
    labeled->setCaption(QStringLiteral("Portrait"));
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 1, 1, 1, 1, 0), {}, labeled);

    auto names = std::make_shared<NamesTable>();
    // addRow returns the index that addName needs, so the row comes before its names.
    const int row = names->addRow(QStringLiteral("Back row"));
    names->addName(row, QStringLiteral("Ann"));
    names->addName(row, QStringLiteral("Bo"));
    // At 1440 twips to the inch this is a 2 x 0.5 inch frame centred 1 inch from the left and top.
    design->Add(Variant(), QStringLiteral("names"), TVekFrame(VekUnitTwips, 1440, 1440, 2880, 720, 0), {}, names);

    auto file = std::make_shared<GraphicFile>();
    // The red square fills the left half of the 4 x 2 drawing and the rest stays empty; the 1 x
    // 0.5 inch frame below has the same 2:1 shape.
    file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'><rect width='2' height='2' fill='red'/></svg>");
    auto vector = std::make_shared<VectorGraphic>();
    vector->setGraphicFile(file);
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 2, 2, 1, 0.5, 0.5), {}, vector);

    auto holder = std::make_shared<MaskHolder>();
    holder->setContent(std::make_shared<Fill>());
    holder->setMask(sampleBitmap(4, 4, Qt::gray));
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 3, 3, 1, 1, 0), {}, holder);

    auto block = std::make_shared<BlockArea>();
    block->setAttribute(QStringLiteral("Board"), Variant(true));
    // The tab inside the text has to come back as it is, not as a space or a separator.
    block->setAttribute(QStringLiteral("Grouping"), Variant(QStringLiteral("Smith\tJones")));
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 2.5, 5, 4, 2, 0), {}, block);
    auto main = std::make_shared<MainBlockArea>();
    main->setContent(std::make_shared<Fill>());
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 2.5, 1, 2, 1, 0), {}, main);
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 4, 6, 1, 1, 0), {}, std::make_shared<UnfeaturedArea>());
    design->Add(Variant(), QString(), TVekFrame(VekUnitInch, 4, 1, 1, 1, 0), {}, std::make_shared<ReservedElement>());

    auto nested = Composite::create();
    nested->setSize(TVekSize(VekUnitPixel, 100, 50, 0));
    // Centre 50, 25 with size 100 x 50 fills the nested composite exactly.
    nested->Add(Variant(), QStringLiteral("inner"), TVekFrame(VekUnitPixel, 50, 25, 100, 50, 0), {},
                std::make_shared<Fill>());
    design->Add(Variant(), QStringLiteral("group"), TVekFrame(VekUnitInch, 2, 6, 2, 1, 0), {}, nested);

    // A shared hole that is also an item: it must stay one object.
    auto shared = std::make_shared<ImageHole>();
    // The same pointer is stored as a named object and as an item. A loader that made a new hole
    // at each mention would give two with equal content, so only comparing the pointers shows the
    // difference.
    design->SetNamedObject(Variant(QStringLiteral("default")), QStringLiteral("shared"), shared);
    design->Add(Variant(), QStringLiteral("shared"), TVekFrame(VekUnitInch, 1, 6, 1, 1, 0), {}, shared);
    return design;
}

} // namespace vekImage::test
