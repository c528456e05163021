// The object model's integrity: no object ever holds itself (by any setter, at any depth, nor
// through a stream), every nested change reaches the top composite exactly once, links of holes
// to named shared holes survive a save and a load, and drawing and layout fail with engine
// errors only.
#include "ImageTestHelpers.h"

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/text/Text.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <functional>

using namespace vekImage;
using namespace vekImage::test;
using com::Variant;

namespace {

// Frames read as centre x, centre y, width, height and a last value that is zero here, in
// fractions of the composite. kLeft is centred at 0.25 with width 0.5, so it spans x from 0 to
// 0.5; kRight is centred at 0.75 and spans 0.5 to 1. The two share an edge and together cover
// kWhole.
const TVekFrame kWhole(VekUnitRelative, 0.5, 0.5, 1.0, 1.0, 0.0);
const TVekFrame kLeft(VekUnitRelative, 0.25, 0.5, 0.5, 1.0, 0.0);
const TVekFrame kRight(VekUnitRelative, 0.75, 0.5, 0.5, 1.0, 0.0);

// Gives a test its starting composite and registers the engine classes on the way, so a test that
// calls this needs no setup of its own before it saves or loads. It runs several times within one
// test, so the registration has to bear being repeated.
std::shared_ptr<Composite> newComposite()
{
    registerEngineClasses();
    auto composite = Composite::create();
    // The 2 by 1 size matches the Page made in drawn() and exerciseWhole(), so a composite and its
    // page have the same shape.
    composite->setSize(TVekSize(VekUnitInch, 2.0, 1.0, 0.0));
    return composite;
}

// Builds a new bitmap on each call, so two rasters from here share no pixels. A test that wants a
// shared bitmap has to set it afterwards with setBitmap().
std::shared_ptr<RasterGraphic> newRaster(QColor left = Qt::red, QColor right = Qt::blue)
{
    auto raster = std::make_shared<RasterGraphic>();
    raster->setBitmap(makeBitmap(8, 4, left, right));
    return raster;
}

// A graphic file holding a small SVG drawing of the given colour.
std::shared_ptr<GraphicFile> newGraphicFile(const char* colour = "red")
{
    auto file = std::make_shared<GraphicFile>();
    // The colour is pasted into the fill attribute, so two files made with different colours
    // differ in their bytes and loading one over the other is a real change.
    const QByteArray svg = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
                                      "<rect width=\"20\" height=\"10\" fill=\"") + colour + "\"/></svg>";
    // EXPECT and not ASSERT, because the fatal form returns without a value and would not compile
    // in a function that returns a pointer.
    EXPECT_EQ(file->loadData(svg), S_OK);
    return file;
}

// Each graphic gets a graphic file of its own, so reloading or replacing one file in a test leaves
// other graphics alone.
std::shared_ptr<VectorGraphic> newVector()
{
    auto graphic = std::make_shared<VectorGraphic>();
    graphic->setGraphicFile(newGraphicFile());
    return graphic;
}

// Turns an object into bytes, which the tests also use as a fingerprint: equal bytes before and
// after a call mean that nothing that is saved has changed. saveObject() puts 16 bytes ahead of
// the object's own record, so tests that call an object's load() directly skip them with mid(16).
QByteArray saved(const IImage& object)
{
    ByteArrayStream out;
    saveObject(out, &object);
    return out.data();
}

// The counterpart of saved(): it takes the whole stream with its leading 16 bytes and returns a
// base pointer, so callers that need a Composite must cast and check the result. A stream that
// cannot be read throws EngineError, which passes through to the caller.
ImagePtr loaded(const QByteArray& bytes)
{
    ByteArrayStream in(bytes);
    return loadObject(in);
}

// Renders on a new page each time with the same size and a default render record, so two results
// at equal dpi can be compared directly and differ only if the images draw differently.
QImage drawn(IImage& image, double dpi = 50.0)
{
    Page page(2.0, 1.0, dpi);
    QPainter painter(&page.image);
    DrawImage(image, painter, page.mapping, page.frame, TVekRenderRecord{}, 0);
    // Painting must be finished before the page's image is copied into the return value. The
    // explicit end() is needed because the painter's destructor would run only after that copy.
    painter.end();
    return page.image;
}

// Draws, lays out, clones and saves: each would recurse without end over a loop.
void exerciseWhole(const ImagePtr& top)
{
    (void)drawn(*top, 20.0);
    ImageLayout layout;
    // A coarse 20 dpi is enough, as nothing here looks at the result: the point is that the calls
    // return at all and throw nothing.
    Page page(2.0, 1.0, 20.0);
    layout.layoutImage(top, page.frame, page.mapping);
    (void)top->clone();
    (void)saved(*top);
}

} // namespace

// ---- No loops ------------------------------------------------------------------------------

TEST(Containment, EverySetterRefusesToMakeAnObjectHoldItself)
{
    // Each case works in two stages. Running build() sets up a tree that is still free of loops,
    // and the function it returns makes the one forbidden call. The test can therefore save the
    // tree and attach its counter between the two, and measure that call alone.
    struct Case {
        const char* name;
        // Builds a tree under `top` and returns the call that would close a loop.
        std::function<std::function<void()>(const std::shared_ptr<Composite>& top)> build;
    };
    // The cases cover the different ways one object can hold another: a hole's image or link,
    // holder content, composite items, named objects, a raster background, attributes and a
    // graphic file. A new way of holding an object needs a case here, since each setter has to
    // make its own refusal.
    const Case cases[] = {
        {"hole shows the composite holding it",
         [](const auto& top) {
             auto hole = std::make_shared<ImageHole>();
             top->Add(Variant(), QStringLiteral("hole"), kWhole, {}, hole);
             // The capture is by value, so the returned function owns copies of the shared
             // pointers. Without that, the local hole would be reachable only through the
             // composite, and its variable would be gone by the time the call runs.
             return std::function<void()>([=] { hole->setImage(top); });
         }},
        {"hole shows itself",
         [](const auto& top) {
             auto hole = std::make_shared<ImageHole>();
             top->Add(Variant(), QString(), kWhole, {}, hole);
             // The shortest loop, with no object in between. The hole is placed in the composite
             // so that the checks on the top still see it.
             return std::function<void()>([=] { hole->setImage(hole); });
         }},
        {"placeholder holds the composite holding it",
         [](const auto& top) {
             auto area = std::make_shared<BlockArea>();
             top->Add(Variant(), QString(), kWhole, {}, area);
             return std::function<void()>([=] { area->setContent(top); });
         }},
        {"mask holder holds the composite holding it",
         [](const auto& top) {
             auto masked = std::make_shared<MaskHolder>();
             top->Add(Variant(), QString(), kWhole, {}, masked);
             return std::function<void()>([=] { masked->setContent(top); });
         }},
        {"element content of a hole is the composite",
         [](const auto& top) {
             // The item's name is what SetElementContent() uses to find the hole, so this takes
             // the route through the composite and not the hole's own setImage().
             top->Add(Variant(), QStringLiteral("picture"), kWhole, {}, std::make_shared<ImageHole>());
             return std::function<void()>([=] { top->SetElementContent(Variant(QStringLiteral("picture")), top); });
         }},
        {"element content of a placeholder is the composite",
         [](const auto& top) {
             top->Add(Variant(), QStringLiteral("block"), kWhole, {}, std::make_shared<MainBlockArea>());
             return std::function<void()>([=] { top->SetElementContent(Variant(QStringLiteral("block")), top); });
         }},
        {"element content of a plain item is the composite",
         [](const auto& top) {
             // The named item is neither a hole nor a placeholder, and the call must still be
             // refused with the same error as for those.
             top->Add(Variant(), QStringLiteral("text"), kWhole, {}, std::make_shared<TextObject>());
             return std::function<void()>([=] { top->SetElementContent(Variant(QStringLiteral("text")), top); });
         }},
        {"hole in a nested composite shows the top composite",
         [](const auto& top) {
             auto nested = newComposite();
             auto hole = std::make_shared<ImageHole>();
             nested->Add(Variant(), QString(), kWhole, {}, hole);
             top->Add(Variant(), QString(), kLeft, {}, nested);
             // The hole's direct parent is the nested composite, not the top, so comparing the new
             // image with the parent is not enough. The loop would run top, nested, hole, top.
             return std::function<void()>([=] { hole->setImage(top); });
         }},
        {"hole four levels down shows the top composite",
         [](const auto& top) {
             auto area = std::make_shared<BlockArea>();
             auto nested = newComposite();
             auto masked = std::make_shared<MaskHolder>();
             auto hole = std::make_shared<ImageHole>();
             // The chain is built from the inside out and joined to the top last, giving top,
             // area, nested, masked, hole. Showing the top in the hole would close it after four
             // steps down, through a different kind of holder at nearly every step.
             masked->setContent(hole);
             nested->Add(Variant(), QString(), kWhole, {}, masked);
             area->setContent(nested);
             top->Add(Variant(), QString(), kWhole, {}, area);
             return std::function<void()>([=] { hole->setImage(top); });
         }},
        {"nested composite takes the top composite as an item",
         [](const auto& top) {
             auto nested = newComposite();
             top->Add(Variant(), QString(), kWhole, {}, nested);
             return std::function<void()>([=] { nested->Add(Variant(), QString(), kWhole, {}, top); });
         }},
        {"item replaced by a composite holding the top",
         [](const auto& top) {
             auto nested = newComposite();
             auto area = std::make_shared<BlockArea>();
             top->Add(Variant(), QString(), kWhole, {}, area);
             top->Add(Variant(), QString(), kWhole, {}, nested);
             nested->Add(Variant(), QString(), kWhole, {}, std::make_shared<ImageHole>());
             // Index 0 is the plain hole added just above. As the call is refused, that hole has
             // to stay in place, which the comparison of saved bytes confirms.
             return std::function<void()>([=] { nested->Replace(Variant(0), top); });
         }},
        {"shared hole shows the composite of a hole linked to it",
         [](const auto& top) {
             auto shared = std::make_shared<ImageHole>();
             auto linked = std::make_shared<ImageHole>();
             top->SetNamedObject(Variant(QStringLiteral("Shared")), QString(), shared);
             top->Add(Variant(), QString(), kWhole, {}, linked);
             // The link counts as holding: the top holds the linked hole, and that hole leads to
             // the shared one. Showing the top in the shared hole would close the loop through the
             // link as well as through the name.
             linked->setSource(shared);
             auto inner = newComposite();
             return std::function<void()>([=] { shared->setImage(top); });
         }},
        {"hole links to a shared hole that shows it",
         [](const auto& top) {
             auto shared = std::make_shared<ImageHole>();
             auto linked = std::make_shared<ImageHole>();
             auto inner = newComposite();
             inner->Add(Variant(), QString(), kWhole, {}, linked);
             shared->setImage(inner);
             top->SetNamedObject(Variant(QStringLiteral("Shared")), QString(), shared);
             // This loop does not pass through the top: linked would lead to shared, shared shows
             // inner, and inner holds linked. The check therefore cannot be limited to looking for
             // the outermost composite.
             return std::function<void()>([=] { linked->setSource(shared); });
         }},
        {"named object shows the composite",
         [](const auto& top) {
             auto shared = std::make_shared<ImageHole>();
             shared->setImage(newRaster());
             top->Add(Variant(), QString(), kWhole, {}, std::make_shared<ImageHole>());
             auto hole = std::make_shared<ImageHole>();
             // Showing the top is allowed at this point, because the top does not hold this hole
             // yet. Naming the hole in the top is the step that would close the loop, so
             // SetNamedObject() has to look into the object it is given.
             hole->setImage(top);
             return std::function<void()>(
                 [=] { top->SetNamedObject(Variant(QStringLiteral("Loop")), QString(), hole); });
         }},
        {"raster background is the composite holding the raster",
         [](const auto& top) {
             auto raster = newRaster();
             auto hole = std::make_shared<ImageHole>();
             hole->setImage(raster);
             top->Add(Variant(), QString(), kWhole, {}, hole);
             // The background is one more way for a raster to hold an image. The loop would run
             // top, hole, raster, top.
             return std::function<void()>([=] { raster->setBackground(top); });
         }},
        {"attribute of an item holds the composite",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             top->Add(Variant(), QString(), kWhole, {}, text);
             // An object stored in an attribute counts as held, so a plain attribute setter needs
             // the same check as the setters for images and content.
             return std::function<void()>(
                 [=] { text->setAttribute(QStringLiteral("owner"), Variant::fromUnknown(top)); });
         }},
        {"attribute of a graphic file holds the vector graphic showing it",
         [](const auto& top) {
             auto graphic = newVector();
             auto hole = std::make_shared<ImageHole>();
             hole->setImage(graphic);
             top->Add(Variant(), QString(), kWhole, {}, hole);
             return std::function<void()>([=] {
                 // The attribute sits on the graphic file and not on the graphic, so the loop is
                 // graphic, file, attribute, graphic. The file takes part in the check although it
                 // is not an item of a composite.
                 graphic->graphicFile()->setAttribute(QStringLiteral("owner"), Variant::fromUnknown(graphic));
             });
         }},
        {"vector graphic takes a graphic file whose attribute holds the composite",
         [](const auto& top) {
             auto graphic = newVector();
             top->Add(Variant(), QString(), kWhole, {}, graphic);
             auto file = newGraphicFile("blue");
             // Allowed here, since the file belongs to no graphic yet. The refusal has to come
             // from setGraphicFile(), which must search the attributes of the file it is given.
             file->setAttribute(QStringLiteral("owner"), Variant::fromUnknown(top));
             return std::function<void()>([=] { graphic->setGraphicFile(file); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto top = newComposite();
        // Building the tree raises many change events of its own. The counter is made after this,
        // so these are not counted against the refused call.
        const auto closeLoop = c.build(top);
        const QByteArray before = saved(*top);
        ChangeCounter counter(*top);
        try {
            // Returning normally is the failure: the next statement is reached only if the setter
            // accepted the loop. An exception of another type is not caught here and fails the
            // test as well.
            closeLoop();
            ADD_FAILURE() << "the loop was accepted";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), E_INVALIDARG);
        }
        // take() returns the number of events since the last take and sets the count back to zero.
        // A setter that changes first and undoes it after finding the loop would be caught here,
        // even though its final state is right.
        EXPECT_EQ(counter.take(), 0) << "a refused call changes nothing";
        // Catches what the counter cannot: a change that was left in place without telling the
        // listeners.
        EXPECT_EQ(saved(*top), before) << "a refused call changes nothing";
        // Runs after the refusal to prove the tree can still be walked to its end. Had a loop got
        // in unseen, one of these calls would not come back.
        exerciseWhole(top);
    }
}

TEST(Containment, SharedObjectsWithoutLoopsAreAccepted)
{
    // The same picture in two holes, an item that is also a named object: no loop, no refusal.
    auto top = newComposite();
    // One raster reachable by two paths is a diamond, not a loop. A check that merely marks
    // objects as seen and refuses the second meeting would wrongly reject it.
    auto raster = newRaster();
    auto a = std::make_shared<ImageHole>();
    auto b = std::make_shared<ImageHole>();
    a->setImage(raster);
    b->setImage(raster);
    top->Add(Variant(), QString(), kLeft, {}, a);
    top->Add(Variant(), QString(), kRight, {}, b);
    // The hole already sits in the composite as an item, and now gets a second place as a named
    // object of the same composite.
    top->SetNamedObject(Variant(QStringLiteral("A")), QString(), a);
    auto linked = std::make_shared<ImageHole>();
    // The source is itself an item of the composite that the linked hole is about to join, so both
    // ends of the link end up side by side.
    linked->setSource(a);
    top->Add(Variant(), QString(), kWhole, {}, linked);
    exerciseWhole(top);
}

TEST(Containment, AStreamCannotBuildALoop)
{
    // A shared hole "LinkA" shows a composite whose hole is linked to the shared hole "LinkB".
    // The stream is then edited so that the inner hole names "LinkA": loading would close
    // LinkA -> inner composite -> hole -> LinkA.
    auto top = newComposite();
    auto linkA = std::make_shared<ImageHole>();
    auto linkB = std::make_shared<ImageHole>();
    linkB->setImage(newRaster());
    auto inner = newComposite();
    auto hole = std::make_shared<ImageHole>();
    inner->Add(Variant(), QString(), kWhole, {}, hole);
    linkA->setImage(inner);
    top->SetNamedObject(Variant(QStringLiteral("LinkA")), QString(), linkA);
    top->SetNamedObject(Variant(QStringLiteral("LinkB")), QString(), linkB);
    // A link is saved as the name of the shared hole. Here the hole lies inside the inner
    // composite while the name belongs to the top, so loading has to match them across levels.
    hole->setSource(linkB);
    top->Add(Variant(), QString(), kWhole, {}, linkA);

    QByteArray bytes = saved(*top);
    // Sound as written: the link comes back.
    {
        // Loading the unedited bytes first shows that the later failure comes from the edit and
        // not from the way the tree was built.
        auto copy = std::dynamic_pointer_cast<Composite>(loaded(bytes));
        ASSERT_TRUE(copy);
        exerciseWhole(copy);
    }
    // Gives the characters of a string as they stand in the stream. QDataStream writes a QString
    // as a 4-byte length followed by UTF-16 units, so cutting the first 4 bytes leaves the
    // characters: "LinkB" becomes 10 bytes.
    auto utf16 = [](const char* text) {
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream << QString::fromLatin1(text);
        return out.mid(4);
    };
    // The first match is the inner hole's link and the last is the entry in the name table. Only
    // the link may be edited; changing the table entry would rename the shared hole instead.
    const qsizetype at = bytes.indexOf(utf16("LinkB"));
    // indexOf() gives -1 when the name is missing, and the edit below must not run with that.
    ASSERT_GT(at, 0);
    ASSERT_LT(at, bytes.lastIndexOf(utf16("LinkB"))) << "the hole's link comes before the name table's entry";
    // Both names have five characters, so 10 bytes replace 10 bytes and the lengths stored in the
    // stream stay right. The reader then fails over the loop and not over a damaged record.
    bytes.replace(at, utf16("LinkA").size(), utf16("LinkA"));
    try {
        (void)loaded(bytes);
        ADD_FAILURE() << "a looping stream was read";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.error(), VEK_E_BADSTREAM);
    }
    // Reading into an existing composite leaves it as it was.
    auto target = newComposite();
    target->Add(Variant(), QStringLiteral("kept"), kWhole, {}, std::make_shared<ImageHole>());
    // load() expects the object's own record, so the first 16 bytes that saveObject() puts in
    // front are skipped.
    ByteArrayStream in(bytes.mid(16));
    EXPECT_THROW(target->load(in), EngineError);
    EXPECT_EQ(target->Count(), 1);
}

// ---- Every change heard, once --------------------------------------------------------------

TEST(ChangeRelay, EveryKindOfNestedChangeGivesOneEventAtTheTop)
{
    // Built like the cases for loops, but the returned function makes a legal change that the top
    // has to hear as one event.
    struct Case {
        const char* name;
        std::function<std::function<void()>(const std::shared_ptr<Composite>& top)> build;
    };
    // Puts a picture one level below the top, so its changes have to pass through the hole. The
    // cases using it capture it by reference, which holds because they run inside this test while
    // the helper is alive.
    auto inHole = [](const std::shared_ptr<Composite>& top, const ImagePtr& picture) {
        auto hole = std::make_shared<ImageHole>();
        hole->setImage(picture);
        top->Add(Variant(), QString(), kWhole, {}, hole);
        return hole;
    };
    const Case cases[] = {
        // Heard before.
        {"attribute of an item",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             top->Add(Variant(), QString(), kWhole, {}, text);
             return std::function<void()>([=] { text->setAttribute(QStringLiteral("usage"), Variant(1)); });
         }},
        {"characters of a text item",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             top->Add(Variant(), QString(), kWhole, {}, text);
             return std::function<void()>([=] { text->setText(QStringLiteral("Ada")); });
         }},
        {"data of a barcode item",
         [](const auto& top) {
             auto barcode = std::make_shared<BarcodeObject>();
             top->Add(Variant(), QString(), kWhole, {}, barcode);
             return std::function<void()>([=] { barcode->setData(QStringLiteral("1234")); });
         }},
        {"effect added to an item",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             top->Add(Variant(), QString(), kWhole, {}, text);
             return std::function<void()>(
                 [=] { text->addEffect(createEffect(OutlineSettings::defaults(EffectUnitsInch))); });
         }},
        {"item frame in a nested composite",
         [](const auto& top) {
             auto nested = newComposite();
             nested->Add(Variant(), QString(), kWhole, {}, std::make_shared<TextObject>());
             top->Add(Variant(), QString(), kWhole, {}, nested);
             // The change belongs to the nested composite itself, not to one of its items, and
             // reaches the top as a change of the item that holds it.
             return std::function<void()>([=] { nested->SetItemFrame(Variant(0), kLeft); });
         }},
        // Lost before.
        {"crop of a raster graphic in a hole",
         [&](const auto& top) {
             auto raster = newRaster();
             inHole(top, raster);
             return std::function<void()>([=] { raster->setCropScale(2.0); });
         }},
        {"bitmap of a raster graphic in a hole",
         [&](const auto& top) {
             auto raster = newRaster();
             inHole(top, raster);
             // Swaps the whole bitmap object, whereas the next case changes pixels inside a bitmap
             // that stays in place.
             return std::function<void()>([=] { raster->setBitmap(makeBitmap(4, 4, Qt::green)); });
         }},
        {"pixel operation on the bitmap of a raster graphic",
         [&](const auto& top) {
             auto raster = newRaster();
             inHole(top, raster);
             // The bitmap is fetched beforehand and changed directly, so no method of the raster
             // runs. The event has to travel bitmap, raster, hole, top.
             auto bitmap = raster->bitmap();
             // A failing ASSERT returns from this inner function only, which is allowed because it
             // returns void. The outer test goes on and then reports the missing event too.
             return std::function<void()>([=] { ASSERT_EQ(bitmap->rotate(0.25f), S_OK); });
         }},
        {"content of a placeholder",
         [](const auto& top) {
             auto area = std::make_shared<UnfeaturedArea>();
             auto text = std::make_shared<TextObject>();
             // The content is set before the area joins the top, so the relay has to work for
             // links made in this order as well.
             area->setContent(text);
             top->Add(Variant(), QString(), kWhole, {}, area);
             return std::function<void()>([=] { text->setText(QStringLiteral("Names")); });
         }},
        {"content of a mask holder",
         [](const auto& top) {
             auto masked = std::make_shared<MaskHolder>();
             auto text = std::make_shared<TextObject>();
             masked->setContent(text);
             top->Add(Variant(), QString(), kWhole, {}, masked);
             return std::function<void()>([=] { text->setText(QStringLiteral("Masked")); });
         }},
        {"inner text object of a curved text",
         [](const auto& top) {
             auto curved = std::make_shared<CurvedText>();
             top->Add(Variant(), QString(), kWhole, {}, curved);
             return std::function<void()>([=] { curved->textObject()->setText(QStringLiteral("Arc")); });
         }},
        {"effect settings through the effect item",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             text->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
             top->Add(Variant(), QString(), kWhole, {}, text);
             return std::function<void()>([=] {
                 DropShadowSettings faint = DropShadowSettings::defaults(EffectUnitsInch);
                 faint.opacity = 0.1f;
                 // The opacity is moved away from its default first, because the effect was
                 // created with the defaults and equal settings might not count as a change.
                 text->effectItem(0)->setSettings(faint);
             });
         }},
        {"effect settings through the kind's interface",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             text->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
             top->Add(Variant(), QString(), kWhole, {}, text);
             return std::function<void()>([=] {
                 // The same effect object is reached through the interface of its kind, so both
                 // ways of changing an effect have to report to the text that owns it.
                 auto shadow = std::dynamic_pointer_cast<IDropShadow>(text->effectItem(0));
                 ASSERT_TRUE(shadow);
                 shadow->setOpacity(0.25f);
             });
         }},
        {"named shared hole seen through two links",
         [](const auto& top) {
             auto shared = std::make_shared<ImageHole>();
             top->SetNamedObject(Variant(QStringLiteral("Shared")), QString(), shared);
             // After this loop the top reaches the shared hole in three ways: by name and through
             // two links. One change of its image must still arrive as a single event, not three.
             for (const TVekFrame& frame : {kLeft, kRight}) {
                 auto linked = std::make_shared<ImageHole>();
                 linked->setSource(shared);
                 top->Add(Variant(), QString(), frame, {}, linked);
             }
             return std::function<void()>([=] { shared->setImage(newRaster(Qt::green, Qt::yellow)); });
         }},
        // Further paths: an object held twice, a mask's pixels, a reload.
        {"object held by two items",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             top->Add(Variant(), QString(), kLeft, {}, text);
             top->Add(Variant(), QString(), kRight, {}, text);
             // The text has two places in the same composite, so a relay that told the parent once
             // per item would give two events.
             return std::function<void()>([=] { text->setText(QStringLiteral("Twice")); });
         }},
        {"pixel operation on the mask of a mask holder",
         [](const auto& top) {
             auto masked = std::make_shared<MaskHolder>();
             masked->setContent(std::make_shared<TextObject>());
             auto mask = makeBitmap(4, 4, Qt::white, Qt::black);
             masked->setMask(mask);
             top->Add(Variant(), QString(), kWhole, {}, masked);
             return std::function<void()>([=] { ASSERT_EQ(mask->mirror(MirrorAxis::LeftRight), S_OK); });
         }},
        {"graphic file of a vector graphic reloaded in place",
         [&](const auto& top) {
             auto graphic = newVector();
             inHole(top, graphic);
             return std::function<void()>([=] {
                 // The file object stays the same and only its contents are replaced, so the
                 // graphic is not called. It has to be listening to its file to pass this on.
                 ASSERT_EQ(graphic->graphicFile()->loadData(newGraphicFile("green")->data()), S_OK);
             });
         }},
        {"object held in an attribute of an item",
         [](const auto& top) {
             auto text = std::make_shared<TextObject>();
             auto caption = std::make_shared<TextObject>();
             text->setAttribute(QStringLiteral("caption"), Variant::fromUnknown(caption));
             top->Add(Variant(), QString(), kWhole, {}, text);
             return std::function<void()>([=] { caption->setText(QStringLiteral("Held")); });
         }},
        {"raster held in an attribute of the composite itself, its bitmap turned",
         [](const auto& top) {
             auto raster = newRaster();
             // Wrapped with fromDispatch(), where the other cases use fromUnknown(), so both forms
             // of an object in a Variant are covered. Here the composite's own attribute is the
             // holder and no item is involved.
             top->setAttribute(QStringLiteral("badge"), Variant::fromDispatch(raster));
             return std::function<void()>([=] { ASSERT_EQ(raster->bitmap()->rotate(0.25f), S_OK); });
         }},
        {"curved text takes its characters from another text",
         [](const auto& top) {
             auto curved = std::make_shared<CurvedText>();
             top->Add(Variant(), QString(), kWhole, {}, curved);
             return std::function<void()>([=] {
                 // The source text lives only for this call, so the curved text cannot go on
                 // depending on it afterwards.
                 TextObject source;
                 source.setText(QStringLiteral("Bend"));
                 curved->setTextFrom(source);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto top = newComposite();
        const auto change = c.build(top);
        ChangeCounter counter(*top);
        // Read after the build, since setting up the tree has already moved the serial on. The
        // test compares with this value and not with a fixed number.
        const std::uint64_t serial = top->changeSerial();
        change();
        EXPECT_EQ(counter.take(), 1);
        EXPECT_EQ(top->changeSerial(), serial + 1) << "the relayed change counts once at the top";
        // A clone relays on its own and the original no longer hears it.
        const auto copy = top->clone();
        ChangeCounter copyCounter(*copy);
        EXPECT_EQ(counter.take(), 0);
    }
}

TEST(ChangeRelay, ObjectsLetGoAreNoLongerHeard)
{
    auto top = newComposite();
    auto raster = newRaster();
    auto hole = std::make_shared<ImageHole>();
    hole->setImage(raster);
    top->Add(Variant(), QString(), kWhole, {}, hole);
    ChangeCounter counter(*top);
    // Emptying the hole is itself a change and gives the one event expected next. From here on the
    // raster is outside the design.
    hole->setImage(nullptr);
    EXPECT_EQ(counter.take(), 1);
    raster->setCropScale(3.0);
    ASSERT_EQ(raster->bitmap()->rotate(0.5f), S_OK);
    EXPECT_EQ(counter.take(), 0);
    // The hole is empty but still an item until this call. Afterwards a change of the hole's own
    // image must not reach the top either.
    top->Remove(Variant(0));
    EXPECT_EQ(counter.take(), 1);
    hole->setImage(raster);
    EXPECT_EQ(counter.take(), 0);

    // A graphic file replaced, an attribute's object replaced, removed or read over.
    auto graphic = newVector();
    // Kept so that the first file stays alive and can be changed after the graphic has let it go.
    const auto firstFile = graphic->graphicFile();
    auto caption = std::make_shared<TextObject>();
    graphic->setAttribute(QStringLiteral("caption"), Variant::fromUnknown(caption));
    // Adding the graphic raises an event, which is taken and dropped right after so the next count
    // starts from zero.
    top->Add(Variant(), QString(), kWhole, {}, graphic);
    (void)counter.take();
    graphic->setGraphicFile(newGraphicFile("blue"));
    EXPECT_EQ(counter.take(), 1);
    ASSERT_EQ(firstFile->loadData(newGraphicFile("green")->data()), S_OK);
    EXPECT_EQ(counter.take(), 0);
    // Overwriting the attribute with a plain number lets the caption go, though the attribute
    // itself still exists.
    graphic->setAttribute(QStringLiteral("caption"), Variant(1));
    EXPECT_EQ(counter.take(), 1);
    caption->setText(QStringLiteral("gone"));
    EXPECT_EQ(counter.take(), 0);
    graphic->setAttribute(QStringLiteral("caption"), Variant::fromUnknown(caption));
    ASSERT_TRUE(graphic->removeAttribute(QStringLiteral("caption")));
    // Two events, one for setting the attribute again and one for removing it. The successful
    // removal is asserted first, so a missing event cannot be blamed on a missing attribute.
    EXPECT_EQ(counter.take(), 2);
    caption->setText(QStringLiteral("gone again"));
    EXPECT_EQ(counter.take(), 0);
    graphic->setAttribute(QStringLiteral("caption"), Variant::fromUnknown(caption));
    {
        // The stream comes from a new graphic without a caption attribute, so reading it replaces
        // both the graphic file and the attributes.
        ByteArrayStream in(saved(*newVector()).mid(16));
        graphic->load(in);
    }
    // One event for setting the caption and one for the load as a whole, however many parts the
    // load replaces.
    EXPECT_EQ(counter.take(), 2);
    caption->setText(QStringLiteral("read over"));
    ASSERT_EQ(firstFile->loadData(newGraphicFile("yellow")->data()), S_OK);
    EXPECT_EQ(counter.take(), 0);
    ASSERT_EQ(graphic->graphicFile()->loadData(newGraphicFile("yellow")->data()), S_OK);
    EXPECT_EQ(counter.take(), 1) << "the file read in is heard";
}

// A composite hears an object as long as any of its items or names holds it, and not after:
// each case gives the object two places (or one) and takes them away one by one; after each
// step the object changes and the top must hear it exactly while something still holds it.
TEST(ChangeRelay, ACompositeHearsAnObjectUntilItsLastPlaceGoes)
{
    using Step = std::function<void(Composite&, const ImagePtr& object, const ImagePtr& other)>;
    struct Case {
        const char* name;
        // Gives the object its starting places. It runs before the counter is made, so these
        // changes are not counted.
        Step place;
        std::vector<std::pair<Step, bool>> steps; // what is done, and whether the object is heard after it
    };
    const Variant named(QStringLiteral("Shared"));
    const Step twoItems = [](Composite& top, const ImagePtr& object, const ImagePtr&) {
        top.Add(Variant(), QString(), kLeft, {}, object);
        top.Add(Variant(), QString(), kRight, {}, object);
    };
    const Step itemAndName = [named](Composite& top, const ImagePtr& object, const ImagePtr&) {
        top.Add(Variant(), QString(), kLeft, {}, object);
        top.SetNamedObject(named, QStringLiteral("first"), object);
    };
    // The third kind of place beside items and names: an attribute of the composite itself.
    const Step itemAndAttribute = [](Composite& top, const ImagePtr& object, const ImagePtr&) {
        top.Add(Variant(), QString(), kLeft, {}, object);
        top.setAttribute(QStringLiteral("Kept"), Variant::fromUnknown(object));
    };
    const Step dropAttribute = [](Composite& top, const ImagePtr&, const ImagePtr&) { top.removeAttribute(QStringLiteral("Kept")); };
    // Removing index 0 moves the next item down to 0, so the same step used twice clears both
    // places. Replacing does not move items, which is why the second replacement in the cases
    // names index 1.
    const Step removeFirst = [](Composite& top, const ImagePtr&, const ImagePtr&) { top.Remove(Variant(0)); };
    const Step replaceFirst = [](Composite& top, const ImagePtr&, const ImagePtr& other) { top.Replace(Variant(0), other); };
    // Passing a null object takes the name away, so the name no longer holds the object.
    const Step dropName = [named](Composite& top, const ImagePtr&, const ImagePtr&) { top.SetNamedObject(named, QString(), nullptr); };
    // The flag after each step says whether a place is left. With two items, the first removal
    // leaves one place, so true, and the second leaves none, so false. For the name given new
    // text, the object has two places after the text changes, one after the item goes, and none
    // once the name gets another object: true, true, false.
    const Case cases[] = {
        {"two items, removed one by one", twoItems, {{removeFirst, true}, {removeFirst, false}}},
        {"two items, replaced one by one", twoItems, {{replaceFirst, true}, {[](Composite& top, const ImagePtr&, const ImagePtr& other) { top.Replace(Variant(1), other); }, false}}},
        {"two items, all removed", twoItems, {{[](Composite& top, const ImagePtr&, const ImagePtr&) { top.RemoveAll(); }, false}}},
        {"an item and a name, item first", itemAndName, {{removeFirst, true}, {dropName, false}}},
        {"an item and a name, name first", itemAndName, {{dropName, true}, {removeFirst, false}}},
        {"a name given new text, then another object",
         itemAndName,
         {{[named](Composite& top, const ImagePtr& object, const ImagePtr&) { top.SetNamedObject(named, QStringLiteral("second"), object); }, true},
          {removeFirst, true},
          {[named](Composite& top, const ImagePtr&, const ImagePtr& other) { top.SetNamedObject(named, QStringLiteral("third"), other); }, false}}},
        {"the same object put back in its own place", twoItems, {{[](Composite& top, const ImagePtr& object, const ImagePtr&) { top.Replace(Variant(0), object); }, true}, {removeFirst, true}, {removeFirst, false}}},
        {"an item and an attribute, attribute first", itemAndAttribute, {{dropAttribute, true}, {removeFirst, false}}},
        {"an item and an attribute, item first", itemAndAttribute, {{removeFirst, true}, {dropAttribute, false}}},
        {"contents read over from a stream",
         itemAndName,
         {{[](Composite& top, const ImagePtr&, const ImagePtr&) {
               // The new contents have neither the object nor the name, so the load has to drop
               // both of the object's places in one go.
               auto source = newComposite();
               source->Add(Variant(), QString(), kWhole, {}, std::make_shared<TextObject>());
               ByteArrayStream in(saved(*source).mid(16));
               top.load(in);
           },
           false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto top = newComposite();
        auto text = std::make_shared<TextObject>();
        auto other = std::make_shared<TextObject>();
        c.place(*top, text, other);
        ChangeCounter counter(*top);
        int round = 0;
        for (const auto& [step, heard] : c.steps) {
            // The round number labels a failure and is also used in the text set below, so the
            // text differs each time and the setter has a real change to report.
            SCOPED_TRACE(++round);
            // The step raises events of its own, which are thrown away right after. The count that
            // follows belongs to the text's change alone.
            step(*top, text, other);
            (void)counter.take();
            text->setText(QStringLiteral("changed %1").arg(round));
            // Exactly one while something holds the text, including the cases where it still has
            // two places.
            EXPECT_EQ(counter.take(), heard ? 1 : 0);
        }
    }
    // A composite that goes while what it holds lives on leaves nothing behind that the object
    // would still call.
    auto text = std::make_shared<TextObject>();
    {
        auto top = newComposite();
        // The third argument is not used by this step, so null will do.
        twoItems(*top, text, nullptr);
        top->SetNamedObject(named, QStringLiteral("kept"), text);
    }
    // The composite was destroyed at the end of the block while the text lives on. If the text
    // still kept it as a listener, this call would reach an object that no longer exists.
    text->setText(QStringLiteral("after"));
    // The text must still be fit for use elsewhere: a new composite takes it and hears its next
    // change once.
    auto next = newComposite();
    next->Add(Variant(), QString(), kWhole, {}, text);
    ChangeCounter counter(*next);
    text->setText(QStringLiteral("heard"));
    EXPECT_EQ(counter.take(), 1);
}

TEST(ChangeRelay, ABitmapSharedWithinADesignGivesOneEventPerChange)
{
    auto top = newComposite();
    auto bitmap = makeBitmap(4, 4, Qt::red);
    std::vector<std::shared_ptr<RasterGraphic>> graphics;
    for (const TVekFrame& frame : {kLeft, kRight}) {
        auto raster = newRaster();
        // Replaces the raster's own bitmap with the shared one, so one bitmap now reaches the top
        // through two rasters and two holes.
        raster->setBitmap(bitmap);
        graphics.push_back(raster);
        auto hole = std::make_shared<ImageHole>();
        hole->setImage(raster);
        top->Add(Variant(), QString(), frame, {}, hole);
    }
    ChangeCounter counter(*top);
    // Two changes in a row are two events, each heard once.
    ASSERT_EQ(bitmap->rotate(0.25f), S_OK);
    EXPECT_EQ(counter.take(), 1);
    ASSERT_EQ(bitmap->mirror(MirrorAxis::LeftRight), S_OK);
    EXPECT_EQ(counter.take(), 1);
    // Once the first graphic lets the bitmap go, the second still passes its changes on.
    graphics[0]->setBitmap(makeBitmap(4, 4, Qt::blue));
    EXPECT_EQ(counter.take(), 1);
    // Two rotations in a row check that the remaining path works repeatedly, and not just for the
    // first change after the other graphic has let go.
    ASSERT_EQ(bitmap->rotate(0.25f), S_OK);
    EXPECT_EQ(counter.take(), 1);
    ASSERT_EQ(bitmap->rotate(0.25f), S_OK);
    EXPECT_EQ(counter.take(), 1);
    // A graphic outside the design, told first, that goes without any other change: the
    // bitmap's next change still reaches the top.
    auto other = makeBitmap(4, 4, Qt::green);
    auto outside = newRaster();
    // Set on the outside graphic before the one in the design, so the outside graphic is the first
    // to listen to this bitmap.
    outside->setBitmap(other);
    graphics[1]->setBitmap(other);
    // The swap is a change of the graphic in the design. Setting the same bitmap on the outside
    // graphic is not heard at the top.
    EXPECT_EQ(counter.take(), 1);
    ASSERT_EQ(other->rotate(0.25f), S_OK);
    EXPECT_EQ(counter.take(), 1);
    // This was the last pointer to the graphic, so it is destroyed here. If the single event per
    // change depended on the first listener, the next rotation would be lost.
    outside.reset();
    ASSERT_EQ(other->rotate(0.25f), S_OK);
    EXPECT_EQ(counter.take(), 1);
}

TEST(ChangeRelay, AListenerThatChangesTheDesignIsHeardAgain)
{
    // A change made while the first one is being told is a change of its own.
    auto top = newComposite();
    auto text = std::make_shared<TextObject>();
    auto other = std::make_shared<TextObject>();
    top->Add(Variant(), QString(), kLeft, {}, text);
    top->Add(Variant(), QString(), kRight, {}, other);
    // Reacts to the first event by changing another item of the same composite, which calls this
    // listener again before the first call has returned.
    struct Echo : IImageEvents {
        std::shared_ptr<TextObject> target;
        int heard = 0;
        void imageChanged(IImage&) override
        {
            // The count goes up before the text is changed, so the inner call sees 2 and stops.
            // Testing first and counting later would make the calls repeat without end.
            if (++heard == 1)
                target->setText(QStringLiteral("echo"));
        }
    } echo;
    echo.target = other;
    // The listener is handed over as a plain pointer to a local object, so it is removed again
    // before the test ends.
    top->addListener(&echo);
    text->setText(QStringLiteral("first"));
    top->removeListener(&echo);
    // One event for "first" and one for "echo". A relay that drops repeated news while it is still
    // telling its listeners would stop at 1.
    EXPECT_EQ(echo.heard, 2);
}

// ---- Links kept ----------------------------------------------------------------------------

TEST(HoleLinks, ACompositeWithLinkedHolesDrawsTheSameAfterSaveAndLoad)
{
    auto top = newComposite();
    auto shared = std::make_shared<ImageHole>();
    shared->setImage(newRaster(Qt::red, Qt::blue));
    top->SetNamedObject(Variant(QStringLiteral("SharedHole")), QStringLiteral("the group picture"), shared);
    auto left = std::make_shared<ImageHole>();
    left->setSource(shared);
    // The linked holes use different fit modes, while the picture comes from the shared hole. The
    // comparison after loading thus covers what belongs to the hole as well as the link.
    left->setFitMode(FitModeFill);
    top->Add(Variant(), QStringLiteral("left"), kLeft, {}, left);
    // Deeper: a hole in a nested composite, and a hole in a placeholder.
    auto nested = newComposite();
    auto deep = std::make_shared<ImageHole>();
    deep->setSource(shared);
    deep->setFitMode(FitModeStretch);
    // Centre y 0.25 with height 0.5 gives the y range 0 to 0.5 of the nested composite, which
    // itself fills the right half of the top.
    nested->Add(Variant(), QString(), TVekFrame(VekUnitRelative, 0.5, 0.25, 1.0, 0.5, 0.0), {}, deep);
    top->Add(Variant(), QStringLiteral("nested"), kRight, {}, nested);
    auto area = std::make_shared<ReservedElement>();
    auto inArea = std::make_shared<ImageHole>();
    inArea->setSource(shared);
    area->setContent(inArea);
    // Spans 0.5 to 1 in both directions. The three linked holes therefore lie side by side without
    // covering one another, and a lost link shows as a difference in the drawing.
    top->Add(Variant(), QStringLiteral("area"), TVekFrame(VekUnitRelative, 0.75, 0.75, 0.5, 0.5, 0.0), {}, area);

    const QImage before = drawn(*top);
    const QByteArray bytes = saved(*top);
    const auto copy = std::dynamic_pointer_cast<Composite>(loaded(bytes));
    ASSERT_TRUE(copy);
    const QImage after = drawn(*copy);
    // The point at x = 3 lies in the left item, near its edge, where the red half of the picture
    // shows. Without this check, two equally empty drawings would pass the comparison that
    // follows.
    EXPECT_TRUE(pixelIs(before, 3, before.height() / 2, Qt::red, 40)) << "the link draws";
    EXPECT_EQ(after, before);
    // Goes beyond the drawing: names, texts and links that leave no trace in the pixels have to
    // come back unchanged too.
    EXPECT_EQ(saved(*copy), bytes) << "written again as read";

    // The copy's links lead to the copy's shared hole: changing it shows in the copy only.
    auto copyShared = std::dynamic_pointer_cast<IImageHole>(copy->GetNamedObject(QStringLiteral("SharedHole")));
    // Null if the name did not survive the load or if its object is not a hole.
    ASSERT_TRUE(copyShared);
    copyShared->setImage(newRaster(Qt::green, Qt::green));
    EXPECT_TRUE(pixelIs(drawn(*copy), 3, before.height() / 2, Qt::green, 40));
    // Fails if the loaded links still led to the original's shared hole, because then the green
    // picture would show in both.
    EXPECT_EQ(drawn(*top), before);

    // A clone keeps its links at every depth to its own shared hole.
    const auto clone = top->clone();
    // The original's shared hole is changed after cloning. The clone must go on drawing the old
    // picture, both in the direct hole and in the nested ones.
    shared->setImage(newRaster(Qt::yellow, Qt::yellow));
    EXPECT_EQ(drawn(*clone), before);
}

TEST(HoleLinks, OlderHoleRecordsWithoutALinkStillLoad)
{
    // This test makes no composite, so it has to register the classes itself; the image inside the
    // hole needs them when it is loaded.
    registerEngineClasses();
    auto hole = std::make_shared<ImageHole>();
    hole->setImage(newRaster());
    ByteArrayStream out;
    // save() writes the bare record without the 16 bytes from saveObject(), so the offsets used
    // below count from the start of the record.
    hole->save(out);
    QByteArray record = out.data();
    // Version 2 ended with the effects: drop the (empty) link name and say version 2.
    ASSERT_EQ(qFromBigEndian<quint32>(record.constData() + 8), 3u);
    // QDataStream writes a null QString as the length FF FF FF FF with nothing after it, so an
    // unset link takes up exactly the last 4 bytes.
    ASSERT_EQ(record.right(4), QByteArray(4, '\xFF'));
    record.chop(4);
    qToBigEndian<quint32>(2, record.data() + 8);
    // The size stored at offset 12 has to shrink by the same 4 bytes that were cut off. Otherwise
    // it would claim more data than the record holds.
    qToBigEndian<quint32>(qFromBigEndian<quint32>(record.constData() + 12) - 4, record.data() + 12);
    auto read = std::make_shared<ImageHole>();
    ByteArrayStream in(record);
    read->load(in);
    // Ending exactly at the record's end shows that the reader did not look for a link name that
    // version 2 does not have.
    EXPECT_EQ(in.position(), std::uint64_t(record.size()));
    EXPECT_TRUE(read->image());
}

// ---- One kind of error ---------------------------------------------------------------------

TEST(EngineBoundaries, OddFramesFailAsEngineErrors)
{
    struct Case {
        const char* name;
        TVekSize size;
        TVekFrame item;
    };
    // An item measured in inches has to be related to the size of its composite. In the first case
    // that size is relative and gives no inches; in the second the width is zero, which leaves
    // nothing to divide by.
    const Case cases[] = {
        {"absolute item in a relative composite", TVekSize(VekUnitRelative, 1.0, 1.0, 0.0),
         TVekFrame(VekUnitInch, 1.0, 1.0, 1.0, 1.0, 0.0)},
        {"absolute item in a composite of no width", TVekSize(VekUnitInch, 0.0, 1.0, 0.0),
         TVekFrame(VekUnitInch, 1.0, 1.0, 1.0, 1.0, 0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outer = newComposite();
        auto inner = newComposite();
        inner->setSize(c.size);
        // Adding the odd frame is accepted, so the error has to come later, when the frame is
        // worked out for drawing or layout.
        inner->Add(Variant(), QString(), c.item, {}, std::make_shared<TextObject>());
        // The outer composite has a sound size, so the failure arises one level down and must come
        // out through it as the same kind of error.
        outer->Add(Variant(), QString(), kWhole, {}, inner);
        Page page(2.0, 1.0, 20.0);
        // Declared after the page, so the painter is destroyed first, also when the drawing throws
        // and end() is not called.
        QPainter painter(&page.image);
        try {
            DrawImage(*outer, painter, page.mapping, page.frame, TVekRenderRecord{}, 0);
            ADD_FAILURE() << "drawn";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), E_INVALIDARG);
        }
        // Layout runs on its own after the drawing has failed and has to report the same error, so
        // the two agree on which frames cannot be used.
        ImageLayout layout;
        try {
            layout.layoutImage(outer, page.frame, page.mapping);
            ADD_FAILURE() << "laid out";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), E_INVALIDARG);
        }
    }
}

TEST(ChangeRelay, TheChangeSerialCountsWhatListenersHear)
{
    // A listener that reads the serial while it is told.
    class SerialReader : public IImageEvents {
    public:
        // Registers on construction and leaves in the destructor. It keeps a reference to the
        // image, so it must be declared after the owner of that image, as it is below.
        explicit SerialReader(IImage& image) : m_image(image) { m_image.addListener(this); }
        ~SerialReader() override { m_image.removeListener(this); }
        void imageChanged(IImage& source) override { seen.push_back(source.changeSerial()); }
        std::vector<std::uint64_t> seen;

    private:
        IImage& m_image;
    };
    auto top = newComposite();
    auto text = std::make_shared<TextObject>();
    top->Add(Variant(), QString(), kWhole, {}, text);
    SerialReader reader(*top);
    const std::uint64_t start = top->changeSerial();
    // The text has a serial of its own, separate from the top's, so both are compared with their
    // own starting values.
    const std::uint64_t textStart = text->changeSerial();

    text->setText(QStringLiteral("One"));
    EXPECT_EQ(text->changeSerial(), textStart + 1);
    EXPECT_EQ(top->changeSerial(), start + 1) << "a relayed change counts at the top";
    top->SetItemFrame(Variant(0), kLeft);
    EXPECT_EQ(text->changeSerial(), textStart + 1) << "the composite's own change is not the text's";
    EXPECT_EQ(top->changeSerial(), start + 2);
    // Repeats may or may not count as changes; whatever the listeners hear is counted.
    top->SetItemFrame(Variant(0), kLeft);
    text->setText(QStringLiteral("One"));
    // Holds whether or not the repeated calls count. If both do, the serial has moved by 4 and 4
    // events were heard; if neither does, both numbers are 2.
    ASSERT_EQ(reader.seen.size(), std::size_t(top->changeSerial() - start));
    // The first value seen has to be start + 1, so the serial must go up before the listeners are
    // told. Raising it afterwards would make them read the serial of the change before.
    for (std::size_t i = 0; i < reader.seen.size(); ++i)
        EXPECT_EQ(reader.seen[i], start + i + 1) << "listeners read the serial of the change they hear";
    const std::uint64_t settled = top->changeSerial();
    (void)top->GetItemFrame(Variant(0));
    (void)top->clone();
    EXPECT_EQ(top->changeSerial(), settled) << "reading and cloning change nothing";
    // A clone starts its own count at zero and does not take over the original's, which has moved
    // on by now.
    EXPECT_EQ(top->clone()->changeSerial(), 0u);
}
