#include "designer/DesignUndo.h"

#include "details/ParseItemArray.h"
#include "imaging/model/Fill.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectFactory.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/pixels/Bitmap.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <memory>
#include <stdexcept>

using namespace vekImage;
using com::Variant;

namespace {

QByteArray undoStreamOf(const IImage& object)
{
    ByteArrayStream stream;
    saveObject(stream, &object);
    return stream.data();
}

std::shared_ptr<Composite> undoDesign(int objects)
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0, 0.0));
    for (int i = 0; i < objects; ++i) {
        auto fill = std::make_shared<Fill>();
        fill->setColors(0x00010101u * std::uint32_t(i + 1), 0);
        const TVekFrame frame(VekUnitInch, 1.0 + i, 1.0, 1.0, 1.0, 0.0);
        design->Add(Variant(), QStringLiteral("item%1").arg(i), frame, ContentPlacement::at(frame), fill);
    }
    return design;
}

void undoMoveFirst(IComposite& design, double x)
{
    TVekFrame frame = design.GetItemFrame(Variant(0));
    frame.x = x;
    design.SetItemFrame(Variant(0), frame);
}

// An object that can be told to refuse its next clones: the engine failing in the middle of a
// restore.
class UndoFailingObject final : public ImageBase {
public:
    explicit UndoFailingObject(std::shared_ptr<bool> refuse) : m_refuse(std::move(refuse)) {}
    UndoFailingObject(const UndoFailingObject& other) = default;

    QUuid classId() const override { return QUuid(0x1d0e51a1, 0x0b1e, 0x4c7a, 0x9a, 0x11, 0, 0, 0, 0, 0, 1); }
    ImagePtr clone() const override
    {
        if (*m_refuse)
            throw EngineError(E_OUTOFMEMORY, iid::Image, QStringLiteral("no memory for a copy"));
        return std::make_shared<UndoFailingObject>(*this);
    }
    void draw(const DrawContext&, const TVekFrame&) override {}

private:
    std::shared_ptr<bool> m_refuse;
};

} // namespace

// The ring's positions through the worked sequence: every push follows a move of the first
// object, and every position must give back the composite of its step.
TEST(DesignUndo, WorkedSequenceKeepsPositionsAndStates)
{
    enum Action { Reset, Push, Undo, Redo };
    struct Row {
        Action action;
        int times;
        int oldest, current, newest;
    };
    const Row rows[] = {
        {Reset, 1, 0, 0, 0},
        {Push, 3, 0, 3, 3},
        {Undo, 2, 0, 1, 3},
        {Redo, 1, 0, 2, 3},
        {Undo, 1, 0, 1, 3},
        {Push, 1, 0, 2, 2},    // the redo steps are gone
        {Reset, 1, 0, 0, 0},
        {Push, 31, 0, 31, 31},
        {Push, 1, 1, 0, 0},    // the 32nd step drops the reset state
        {Undo, 31, 1, 1, 0},   // 31 steps back, and no more
        {Undo, 1, 1, 1, 0},
        {Redo, 31, 1, 0, 0},
    };
    auto design = undoDesign(3);
    CDesignUndo ring;
    EXPECT_FALSE(ring.CanUndo());
    ring.Push(design.get());   // before the first reset: nothing happens
    EXPECT_FALSE(ring.HasEntries());

    // The first object's x as the step at each entry left it.
    std::map<int, double> xAt;
    double next = 100.0;
    for (const Row& row : rows) {
        for (int i = 0; i < row.times; ++i) {
            switch (row.action) {
            case Reset:
                ring.Reset(design.get());
                xAt.clear();
                xAt[0] = design->GetItemFrame(Variant(0)).x;
                break;
            case Push:
                undoMoveFirst(*design, next);
                ring.Push(design.get());
                xAt[ring.Current()] = next++;
                break;
            case Undo:
                ring.Undo(design.get());
                break;
            case Redo:
                ring.Redo(design.get());
                break;
            }
        }
        SCOPED_TRACE(testing::Message() << "row ending at current " << row.current);
        EXPECT_EQ(ring.Oldest(), row.oldest);
        EXPECT_EQ(ring.Current(), row.current);
        EXPECT_EQ(ring.Newest(), row.newest);
        EXPECT_EQ(ring.CanUndo(), row.current != row.oldest);
        EXPECT_EQ(ring.CanRedo(), row.current != row.newest);
        EXPECT_EQ(design->GetItemFrame(Variant(0)).x, xAt[ring.Current()]);
        EXPECT_EQ(design->Count(), 3);
    }
}

TEST(DesignUndo, UndoGivesBackTheSelectionOfTheRestoredStep)
{
    auto design = undoDesign(3);
    CDesignUndo ring;
    ring.Reset(design.get());
    ring.SetSelection({1});
    undoMoveFirst(*design, 5.0);
    ring.Push(design.get());
    EXPECT_TRUE(ring.CurrentSelection().empty()) << "a push starts with no selection";
    ring.SetSelection({2, 3});
    undoMoveFirst(*design, 6.0);
    ring.Push(design.get());
    ring.SetSelection({3});

    ring.Undo(design.get());
    EXPECT_EQ(ring.CurrentSelection(), (std::vector<int>{2, 3}));
    ring.Undo(design.get());
    EXPECT_EQ(ring.CurrentSelection(), (std::vector<int>{1}));
    ring.Redo(design.get());
    ring.Redo(design.get());
    EXPECT_EQ(ring.CurrentSelection(), (std::vector<int>{3}));

    // Indexes name the laid-out items again (the restored objects are new ones).
    auto layout = std::make_shared<ImageLayout>();
    TVekMapping mapping(TVekRect(0, 0, 1000, 800));
    const TVekFrame own(VekUnitInch, 5.0, 4.0, 10.0, 8.0, 0.0);
    mapping.ToPixels(own, TVekRect(0, 0, 1000, 800));
    layout->layoutImage(design, own, mapping);
    std::vector<ParseItemPtr> items;
    for (int i = 0; i < layout->count(); ++i)
        items.push_back(layout->item(Variant(i)));
    const ParseItemArray selection = SelectionFromIndexes(items, {3, 1, 99});
    ASSERT_EQ(selection.GetCount(), 2u);
    EXPECT_EQ(selection[0]->object(), design->GetItem(Variant(2)));
    EXPECT_EQ(SelectionIndexes(selection), (std::vector<int>{3, 1}));
}

// Steps keep what the design was, whatever is done later to the live objects in place, and a
// step shares the frozen copies of the objects that did not change.
TEST(DesignUndo, StoredStepsSurviveLaterInPlaceEdits)
{
    auto design = undoDesign(3);
    CDesignUndo ring;
    ring.Reset(design.get());
    const QByteArray first = undoStreamOf(*design);
    const auto unchanged = ring.FrozenObject(2);

    std::dynamic_pointer_cast<Fill>(design->GetItem(Variant(0)))->setColors(0x00ff0000u, 0);
    ring.Push(design.get());
    const QByteArray second = undoStreamOf(*design);
    EXPECT_EQ(ring.FrozenObject(2), unchanged) << "an unchanged object is not copied again";
    EXPECT_NE(ring.FrozenObject(0), nullptr);

    std::dynamic_pointer_cast<Fill>(design->GetItem(Variant(0)))->setOpacity(0.5f);
    ring.Push(design.get());
    const QByteArray third = undoStreamOf(*design);

    ring.Undo(design.get());
    EXPECT_EQ(undoStreamOf(*design), second);
    // An in-place edit of a restored object must not reach the step it came from.
    std::dynamic_pointer_cast<Fill>(design->GetItem(Variant(0)))->setColors(0x0000ff00u, 0);
    std::dynamic_pointer_cast<Fill>(design->GetItem(Variant(1)))->setOpacity(0.25f);
    ring.Undo(design.get());
    EXPECT_EQ(undoStreamOf(*design), first);
    ring.Redo(design.get());
    EXPECT_EQ(undoStreamOf(*design), second);
    ring.Redo(design.get());
    EXPECT_EQ(undoStreamOf(*design), third);
}

// An edit that leaves every byte of the design as it was records no step, whatever came before
// it: a Ctrl+Z after it would do nothing and its slot would push a real step out of the ring.
TEST(DesignUndo, AnEditThatChangesNoByteRecordsNoStep)
{
    struct Case {
        const char* name;
        bool earlierStep; // a real edit of the same object first
        std::function<void(Fill&)> edit;
    };
    const Case cases[] = {
        {"a colour set and set back", false,
         [](Fill& fill) {
             const std::uint32_t was = fill.color1();
             fill.setColors(0x00abcdefu, 0);
             fill.setColors(was, 0);
         }},
        {"the same, after a step of that object", true,
         [](Fill& fill) {
             const std::uint32_t was = fill.color1();
             fill.setColors(0x00abcdefu, 0);
             fill.setColors(was, 0);
         }},
        {"opacity set and set back, after a step", true,
         [](Fill& fill) {
             fill.setOpacity(0.5f);
             fill.setOpacity(1.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto design = undoDesign(3);
        CDesignUndo ring;
        ring.Reset(design.get());
        auto fill = std::dynamic_pointer_cast<Fill>(design->GetItem(Variant(1)));
        if (c.earlierStep) {
            fill->setColors(0x00123456u, 0);
            ASSERT_TRUE(ring.Push(design.get()));
        }
        const int current = ring.Current();
        const QByteArray before = undoStreamOf(*design);
        c.edit(*fill);
        ASSERT_EQ(undoStreamOf(*design), before);
        EXPECT_FALSE(ring.Push(design.get()));
        EXPECT_EQ(ring.Current(), current);
        // A real change after it is a step, and undoing it gives the design back as it was.
        fill->setColors(0x00fedcbau, 0);
        EXPECT_TRUE(ring.Push(design.get()));
        ASSERT_TRUE(ring.Undo(design.get()));
        EXPECT_EQ(undoStreamOf(*design), before);
        EXPECT_EQ(ring.Current(), current);
    }
}

namespace {

// Says how often a picture was written whole into an object stream while it is current.
class UndoCountedPictures final : public IBitmapNames {
public:
    QString nameOf(const IBitmap&) override
    {
        ++written;
        return {};
    }
    BitmapPtr bitmapNamed(const QString&) override { return nullptr; }
    int written = 0;
};

std::shared_ptr<Bitmap> undoPicture(int width, int height, QRgb colour)
{
    auto bitmap = Bitmap::create();
    QImage pixels(width, height, QImage::Format_RGB32);
    pixels.fill(colour);
    EXPECT_EQ(bitmap->setPixels(pixels), S_OK);
    return bitmap;
}

} // namespace

// A graphic's edit is told from the step before by what it touched: an edit of its settings
// writes none of its pictures (a large picture would freeze the designer for every edit), one
// that sets a picture to what it was records no step, and every step undoes byte for byte.
TEST(DesignUndo, AnEditOfAGraphicIsToldFromItsStepWithoutStoringItsPictures)
{
    struct Case {
        const char* name;
        std::function<void(RasterGraphic&)> edit;
        bool step;
    };
    const Case cases[] = {
        {"fit mode", [](RasterGraphic& g) { g.setFitMode(FitModeFill); }, true},
        {"fit mode set and set back", [](RasterGraphic& g) { g.setFitMode(FitModeFill), g.setFitMode(FitModeFit); }, false},
        {"zoom", [](RasterGraphic& g) { g.setCropScale(2.0); }, true},
        {"mask", [](RasterGraphic& g) { g.setMask(undoPicture(4, 3, qRgb(90, 90, 90))); }, true},
        {"mask as it was", [](RasterGraphic& g) { g.setMask(undoPicture(4, 3, qRgb(200, 200, 200))); }, false},
        {"picture as it was", [](RasterGraphic& g) { g.setBitmap(undoPicture(40, 30, qRgb(10, 120, 30))); }, false},
        {"picture painted and painted back",
         [](RasterGraphic& g) {
             QImage* pixels = g.bitmap()->beginPaint();
             pixels->setPixel(1, 1, qRgb(1, 2, 3));
             pixels->setPixel(1, 1, qRgb(10, 120, 30));
             g.bitmap()->endPaint();
         },
         false},
        {"picture painted",
         [](RasterGraphic& g) {
             QImage* pixels = g.bitmap()->beginPaint();
             pixels->setPixel(1, 1, qRgb(1, 2, 3));
             g.bitmap()->endPaint();
         },
         true},
    };
    registerEngineClasses();   // a graphic's copy gets bitmaps of its own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto design = undoDesign(2);
        auto graphic = std::make_shared<RasterGraphic>();
        graphic->setBitmap(undoPicture(40, 30, qRgb(10, 120, 30)));
        graphic->setMask(undoPicture(4, 3, qRgb(200, 200, 200)));
        graphic->setFitMode(FitModeFit);
        const TVekFrame frame(VekUnitInch, 5, 5, 2, 2, 0);
        design->Add(Variant(), QStringLiteral("graphic"), frame, ContentPlacement::at(frame), graphic);
        CDesignUndo ring;
        ring.Reset(design.get());
        const int current = ring.Current();
        const QByteArray before = undoStreamOf(*design);
        bool stepped = false;
        int written = 0;
        {
            UndoCountedPictures counted;
            const BitmapNamesScope scope(counted);
            c.edit(*graphic);
            stepped = ring.Push(design.get());
            written = counted.written;
        }
        EXPECT_EQ(stepped, c.step);
        if (!c.step) {
            EXPECT_EQ(undoStreamOf(*design), before);
            EXPECT_EQ(ring.Current(), current);
            continue;
        }
        EXPECT_EQ(written, 0) << "an edit of a graphic's settings stores none of its pictures";
        const QByteArray after = undoStreamOf(*design);
        EXPECT_NE(after, before);
        ASSERT_TRUE(ring.Undo(design.get()));
        EXPECT_EQ(undoStreamOf(*design), before);
        ASSERT_TRUE(ring.Redo(design.get()));
        EXPECT_EQ(undoStreamOf(*design), after);
    }
}

TEST(DesignUndo, AFailedRestoreLeavesDesignAndRingAsTheyWere)
{
    auto refuse = std::make_shared<bool>(false);
    auto design = undoDesign(2);
    auto failing = std::make_shared<UndoFailingObject>(refuse);
    const TVekFrame frame(VekUnitInch, 5, 5, 2, 2, 0);
    design->Add(Variant(), QStringLiteral("failing"), frame, ContentPlacement::at(frame), failing);

    CDesignUndo ring;
    ring.Reset(design.get());
    failing->setAttribute(QStringLiteral("step"), Variant(1));
    undoMoveFirst(*design, 7.0);
    ring.Push(design.get());
    design->Remove(Variant(1));
    ring.Push(design.get());
    const QByteArray before = undoStreamOf(*design);

    // The step before needs a copy of the object from before its edit: the copy fails.
    ring.Undo(design.get());
    failing->setAttribute(QStringLiteral("step"), Variant(2));
    *refuse = true;
    const int current = ring.Current();
    const QByteArray atStep = undoStreamOf(*design);
    EXPECT_THROW(ring.Undo(design.get()), EngineError);
    EXPECT_EQ(ring.Current(), current);
    EXPECT_EQ(undoStreamOf(*design), atStep);
    EXPECT_THROW(ring.Push(design.get()), EngineError);
    EXPECT_EQ(ring.Current(), current) << "a push that cannot copy records nothing";

    *refuse = false;
    ASSERT_TRUE(ring.Undo(design.get()));
    EXPECT_EQ(design->Count(), 3);
    EXPECT_EQ(design->GetItem(Variant(2))->attribute(QStringLiteral("step")).toInt(), 0);
    ring.Redo(design.get());
    ring.Redo(design.get());
    EXPECT_EQ(undoStreamOf(*design), before);
}

TEST(DesignUndo, ANullCompositeIsRefused)
{
    CDesignUndo ring;
    EXPECT_THROW(ring.Reset(nullptr), EngineError);
    auto design = undoDesign(1);
    ring.Reset(design.get());
    EXPECT_THROW(ring.Push(nullptr), EngineError);
    EXPECT_EQ(ring.Current(), 0);
}
