// A finished composite arrangement put on a page image built with the engine: cell names and
// their order, each cell an object of its own, boards and unfeatured areas, the mode table, the
// featured main block and bitmap, naming, the error paths, the unfeatured text's measure, equal
// caption sizes, and at 300 dpi every subject's colour filling exactly its own cell.
#include "pages/CompositeApply.h"
#include "foundation/Exceptions.h"
#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/Render.h"
#include "imaging/text/Text.h"
#include "pages/CompositeContent.h"
#include "pages/CompositePage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <map>
#include <set>

using namespace vekImage;
using com::Variant;

namespace {

// Frames are given by their centre: Inches(5, 0.5, 6, 0.5) on the 10 by 8 inch page spans x 2 to 8
// and y 0.25 to 0.75. The expected positions in these tests rely on this.
TVekFrame Inches(double x, double y, double w, double h)
{
    return TVekFrame(VekUnitInch, x, y, w, h, 0.0);
}

// The page is 10 by 8 inches, in real units, so that a main block measured in inches can be fitted
// into its area. The featured test swaps in a design with a relative size to show the failure.
std::shared_ptr<Composite> PageDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0));
    return design;
}

// Elements go in one after another, and the tests compare names in that order, so the order of the
// Put calls is part of each case.
void Put(const std::shared_ptr<Composite>& design, const QString& name, const TVekFrame& frame, const ImagePtr& object)
{
    design->Add(Variant(), name, frame, {}, object);
}

// Sets the attribute on the object passed in and returns that same object, so the call can sit
// inside Put.
ImagePtr WithUsage(ImagePtr object, const char* usage)
{
    object->setAttribute(QStringLiteral("usage"), Variant(QString::fromLatin1(usage)));
    return object;
}

// Stands in for one block's part of a finished arrangement. PlaceCompositeCells takes one of these
// per block area, matched by position.
CCompositeArrangement::RESULT Result(std::vector<TVekFrame> cells, bool board = false)
{
    CCompositeArrangement::RESULT result;
    result.cells = std::move(cells);
    result.hasBoard = board;
    // The board frame is filled in together with the flag; a result made without a board keeps
    // whatever frame RESULT starts with.
    if (board)
        result.boardFrame = Inches(5, 7.5, 4, 0.5);
    return result;
}

// Reads the names by index, so a comparison covers which elements exist, what they are called and
// where they stand in the order.
QStringList Names(const IComposite& image)
{
    QStringList names;
    for (int i = 0; i < image.Count(); ++i)
        names.append(image.GetItemName(Variant(std::int32_t(i))));
    return names;
}

// The text has a size of its own, 3 by 1 inches, apart from the frame it is later put in. The
// measuring and caption tests give it frames of other heights.
std::shared_ptr<TextObject> Caption(const QString& content)
{
    auto text = std::make_shared<TextObject>();
    text->setFont(0, -1, LogFontRecord{});
    text->setSizeRatio(0.85);
    text->setText(content);
    text->setSize(TVekSize(VekUnitInch, 3.0, 1.0));
    return text;
}

} // namespace

// The prefix comes from the block's key-set number: 2 gives "block2", and -1, a block open to
// everybody, gives plain "block". The block areas disappear from the page and their cells follow
// the elements that stay.
TEST(CompositeApply, CellsAreNamedPerKeySetInArrangementOrderAndEachIsItsOwnObject)
{
    auto image = PageDesign();
    Put(image, "title", Inches(5, 0.5, 6, 0.5), std::make_shared<TextObject>());
    Put(image, "left", Inches(2.5, 4, 4, 6), std::make_shared<BlockArea>());
    Put(image, "right", Inches(7.5, 4, 4, 6), std::make_shared<BlockArea>());
    Put(image, "far", Inches(9.5, 4, 1, 6), std::make_shared<BlockArea>());
    // One result for each of the three block areas, in design order. The third has no cells but
    // still has to be there, because the number of results must equal the number of block areas.
    const std::vector<CCompositeArrangement::RESULT> results = {
        Result({Inches(1.5, 2, 1, 1), Inches(2.5, 2, 1, 1), Inches(3.5, 2, 1, 1)}, true),
        Result({Inches(6.5, 2, 1, 1), Inches(7.5, 2, 1, 1)}), Result({}), // a block that got no part places nothing
    };
    // Blocks 0 and 2 share key set 2, while block 1 has no key set.
    const std::map<std::int32_t, std::int32_t> keySets = {{0, 2}, {1, -1}, {2, 2}};

    const CompositeCellPlacement placed =
        PlaceCompositeCells(*image, results, keySets, CompositeSingleVariant, true, false,
                            TVekSize(VekUnitRelative, 1, 1), QStringLiteral("Class 4B"));
    // The board of the first block comes after that block's three cells and before the cells of
    // the next block, so boards are placed block by block and not gathered at the end.
    EXPECT_EQ(Names(*image),
              (QStringList{"title", "block2/0", "block2/1", "block2/2", "board/0", "block/0", "block/1"}));
    EXPECT_EQ(placed.boards, 1);
    EXPECT_EQ(placed.mainBlocks, 0);
    EXPECT_EQ(image->GetItemFrame(Variant("block2/1")), Inches(2.5, 2, 1, 1));
    EXPECT_EQ(image->GetItemFrame(Variant("block/1")), Inches(7.5, 2, 1, 1));
    EXPECT_EQ(image->GetItemFrame(Variant("board/0")), Inches(5, 7.5, 4, 0.5));

    // Counting distinct pointers shows that no two cells share an object. Index 0, the title, is
    // skipped, which leaves five cells and one board, hence 6.
    std::set<const IImage*> objects;
    for (int i = 1; i < image->Count(); ++i)
        objects.insert(image->GetItem(Variant(std::int32_t(i))).get());
    EXPECT_EQ(objects.size(), 6u);
    // The same rule seen from use: content given to one cell must not turn up in another. With a
    // shared placeholder, every cell would show the first subject's picture.
    auto fill = std::make_shared<Fill>();
    image->SetElementContent(Variant("block2/0"), fill);
    EXPECT_EQ(std::dynamic_pointer_cast<IPlaceholder>(image->GetItem(Variant("block2/0")))->content(), fill);
    for (const char* other : {"block2/1", "block2/2", "block/0", "block/1"})
        EXPECT_EQ(std::dynamic_pointer_cast<IPlaceholder>(image->GetItem(Variant(other)))->content(), nullptr) << other;
}

// The arrangement result does carry a board here, but the fifth argument says that the page has
// none, and that argument decides. The empty key-set map also shows that a block without an entry
// gets the plain "block" prefix.
TEST(CompositeApply, BoardsOnlyWhenThePageHasOne)
{
    auto image = PageDesign();
    Put(image, "left", Inches(2.5, 4, 4, 6), std::make_shared<BlockArea>());
    const CompositeCellPlacement placed =
        PlaceCompositeCells(*image, {Result({Inches(1.5, 2, 1, 1)}, true)}, {}, CompositeSingleVariant, false, false,
                            TVekSize(VekUnitRelative, 1, 1), QString());
    EXPECT_EQ(Names(*image), QStringList{"block/0"});
    EXPECT_EQ(placed.boards, 0);
}

// Pruning by usage followed by placing, for one design that holds each kind of element. A usage of
// "0/0" goes when none is featured and "0/1" goes in featured mode; "1/0" needs unfeatured
// subjects and "1/1" needs there to be none.
TEST(CompositeApply, ModeTable)
{
    // The placed elements follow the kept ones in the order main block, cells, unfeatured text,
    // although the design has the unfeatured area ahead of the block. Outside featured mode the
    // main block area vanishes, and without unfeatured subjects so does the unfeatured area.
    const struct {
        std::int32_t mode;
        bool hasUnfeatured;
        QStringList names;
    } cases[] = {
        {CompositeSingleVariant, true, {"plain", "featured", "unfeatured-only", "always", "block/0", "unfeatured/0"}},
        {CompositeSingleVariant, false, {"plain", "featured", "none-unfeatured", "always", "block/0"}},
        {CompositeFeatured, true, {"featured", "unfeatured-only", "always", "main-block/0", "block/0", "unfeatured/0"}},
        {CompositeNoneFeatured, false, {"plain", "none-unfeatured", "always", "block/0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " unfeatured " << c.hasUnfeatured);
        auto image = PageDesign();
        Put(image, "plain", Inches(1, 1, 1, 1), WithUsage(std::make_shared<TextObject>(), "0/1"));
        Put(image, "featured", Inches(2, 1, 1, 1), WithUsage(std::make_shared<TextObject>(), "0/0"));
        Put(image, "unfeatured-only", Inches(3, 1, 1, 1), WithUsage(std::make_shared<TextObject>(), "1/0"));
        Put(image, "none-unfeatured", Inches(4, 1, 1, 1), WithUsage(std::make_shared<TextObject>(), "1/1"));
        // Without a usage attribute the element shows in all four cases.
        Put(image, "always", Inches(5, 1, 1, 1), std::make_shared<TextObject>());
        Put(image, "main", Inches(8, 4, 2, 2), std::make_shared<MainBlockArea>());
        Put(image, "list", Inches(5, 7.5, 4, 0.5), std::make_shared<UnfeaturedArea>());
        Put(image, "block", Inches(3, 4, 4, 4), std::make_shared<BlockArea>());
        // Pruning runs first and gets the same mode and unfeatured flag as the placement; with
        // different values the two steps would disagree on which elements belong to the page.
        PruneCompositeImage(*image, c.mode, c.hasUnfeatured);
        PlaceCompositeCells(*image, {Result({Inches(3, 4, 1, 1)})}, {}, c.mode, false, c.hasUnfeatured,
                            TVekSize(VekUnitInch, 1, 2), QString());
        EXPECT_EQ(Names(*image), c.names);
    }
}

// Both labelled images are renamed to "bitmap/0" and "bitmap/1" in design order but stay the same
// objects, and both take their picture from a single hole. Filling that one hole therefore serves
// the two of them.
TEST(CompositeApply, FeaturedModeFitsTheMainBlockAndSharesOneBitmapHole)
{
    auto image = PageDesign();
    Put(image, "main", Inches(8, 4, 2, 2), std::make_shared<MainBlockArea>());
    auto logo = std::make_shared<LabeledImage>();
    auto crest = std::make_shared<LabeledImage>();
    Put(image, "logo", Inches(1, 1, 1, 1), logo);
    Put(image, "crest", Inches(9, 1, 1, 1), crest);
    Put(image, "block", Inches(3, 4, 4, 4), std::make_shared<BlockArea>());
    const CompositeCellPlacement placed =
        PlaceCompositeCells(*image, {Result({Inches(3, 4, 1, 1)})}, {}, CompositeFeatured, false, false,
                            TVekSize(VekUnitInch, 4, 5), QString());
    EXPECT_EQ(placed.mainBlocks, 1);
    // A 4 by 5 main block in a 2 by 2 area is scaled by the smaller of 2/4 and 2/5, which is 0.4,
    // giving 1.6 by 2 about the unchanged centre (8, 4).
    EXPECT_EQ(image->GetItemFrame(Variant("main-block/0")), Inches(8, 4, 1.6, 2));
    // The checks below compare against this pointer. If it were null they could hold for the wrong
    // reason, so the test stops here.
    ASSERT_TRUE(placed.featuredBitmap);
    EXPECT_EQ(image->FindElement(QStringLiteral("bitmap*")), placed.featuredBitmap);
    EXPECT_EQ(image->GetItem(Variant("bitmap/0")), logo);
    EXPECT_EQ(image->GetItem(Variant("bitmap/1")), crest);
    EXPECT_EQ(logo->source(), placed.featuredBitmap);
    EXPECT_EQ(crest->source(), placed.featuredBitmap);

    // A page with a relative size has no real width or height, so a main block of 4 by 5 inches
    // cannot be brought into proportion with its area, and the placement throws.
    auto relative = Composite::create();
    relative->setSize(TVekSize(VekUnitRelative, 1, 1));
    Put(relative, "main", TVekFrame(VekUnitRelative, 0.5, 0.5, 0.2, 0.2), std::make_shared<MainBlockArea>());
    Put(relative, "block", TVekFrame(VekUnitRelative, 0.2, 0.5, 0.2, 0.2), std::make_shared<BlockArea>());
    EXPECT_THROW(PlaceCompositeCells(*relative, {Result({})}, {}, CompositeFeatured, false, false,
                                     TVekSize(VekUnitInch, 4, 5), QString()),
                 IllegalParentFrameUnits);
}

// A design without block areas is E_FAIL even when the result list is empty too and the counts
// agree. A mismatch is E_UNEXPECTED whichever side has more, and the message gives both counts.
TEST(CompositeApply, ErrorsNameTheCompositeAndTheReason)
{
    const struct {
        int blockAreas;
        std::size_t results;
        HRESULT hr;
        const char* reason;
    } cases[] = {
        {0, 0, E_FAIL, "no block area"},
        {1, 2, E_UNEXPECTED, "1 block areas, its arrangement 2 blocks"},
        {2, 1, E_UNEXPECTED, "2 block areas, its arrangement 1 blocks"},
    };
    for (const auto& c : cases) {
        auto image = PageDesign();
        for (int i = 0; i < c.blockAreas; ++i)
            Put(image, "block", Inches(2 + 3 * i, 4, 2, 2), std::make_shared<BlockArea>());
        // Results without cells are enough, since the counts are what these cases differ in.
        std::vector<CCompositeArrangement::RESULT> results(c.results);
        try {
            PlaceCompositeCells(*image, results, {}, CompositeSingleVariant, false, false,
                                TVekSize(VekUnitRelative, 1, 1), QStringLiteral("Class 4B"));
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.reason;
        } catch (const CMyException& error) {
            EXPECT_EQ(error.Error(), c.hr);
            EXPECT_TRUE(error.message().contains(QStringLiteral("Class 4B"))) << error.what();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.reason))) << error.what();
        }
    }
}

// Each class has its own counter, so the second text becomes "/1" while the fill starts at "/0".
// Elements that have a name keep it and their place.
TEST(CompositeApply, UnnamedElementsAreNamedByClassAndEmptyReservedElementsGo)
{
    auto image = PageDesign();
    Put(image, "", Inches(1, 1, 1, 1), std::make_shared<TextObject>());
    Put(image, "", Inches(2, 1, 1, 1), std::make_shared<ReservedElement>());
    Put(image, "named", Inches(3, 1, 1, 1), std::make_shared<TextObject>());
    Put(image, "", Inches(4, 1, 1, 1), std::make_shared<TextObject>());
    Put(image, "", Inches(5, 1, 1, 1), std::make_shared<Fill>());
    // A reserved element with content stays. It is named "/0" although an empty one stood before
    // it, so removed elements use up no number.
    auto kept = std::make_shared<ReservedElement>();
    kept->setContent(std::make_shared<Fill>());
    Put(image, "", Inches(6, 1, 1, 1), kept);
    Put(image, "", Inches(7, 1, 1, 1), std::make_shared<ReservedElement>());
    NameUnnamedCompositeElements(*image);
    const QString text = GuidToText(TextObject().classId());
    const QString fill = GuidToText(Fill().classId());
    const QString reserved = GuidToText(ReservedElement().classId());
    EXPECT_EQ(Names(*image), (QStringList{text + "/0", "named", text + "/1", fill + "/0", reserved + "/0"}));
    // 32 characters is a GUID written as bare hexadecimal digits, without braces or dashes.
    EXPECT_EQ(text.size(), 32);
}

// The measure is the height of one text line as a share of the design's height. A 0.5 inch frame
// in a 2 inch design gives 0.25 for one line, and two lines share it for 0.125 each.
TEST(CompositeApply, UnfeaturedTextMeasure)
{
    const struct {
        const char* what;
        QString text;
        bool multiLine;
        double frameHeight; // inches, in a 2 in high design
        double measure;
    } cases[] = {
        {"one line", QStringLiteral("Name"), false, 0.5, 0.25},
        {"multi-line, two lines", QStringLiteral("First\rSecond"), true, 0.5, 0.125},
        {"single characters count for nothing", QStringLiteral("X"), false, 0.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = Composite::create();
        block->setSize(TVekSize(VekUnitInch, 1.5, 2.0));
        auto text = Caption(c.text);
        text->setMultiLine(c.multiLine);
        Put(block, "name", Inches(0.75, 1.75, 1.5, c.frameHeight), text);
        EXPECT_NEAR(MeasureUnfeaturedText(block), c.measure, 1e-12);
    }
    // Having no unfeatured block is a valid input and measures zero.
    EXPECT_EQ(MeasureUnfeaturedText(nullptr), 0.0);
}

// Texts are grouped by their position in the picture: all first texts get one size and all second
// texts another. The common size is the one at which the longest text still fits, here the second
// name.
TEST(CompositeApply, CaptionsGetOneSizeMatchedByPosition)
{
    const QStringList names = {QStringLiteral("Ann"), QStringLiteral("Bartholomew Featherstonehaugh"),
                               QStringLiteral("Lee Chan")};
    std::vector<ImagePtr> pictures;
    std::vector<std::shared_ptr<TextObject>> firstTexts;
    std::vector<std::shared_ptr<TextObject>> secondTexts;
    for (const QString& name : names) {
        auto picture = Composite::create();
        picture->setSize(TVekSize(VekUnitInch, 3.0, 4.0));
        firstTexts.push_back(Caption(name));
        secondTexts.push_back(Caption(QStringLiteral("Grade 4")));
        Put(picture, "name", Inches(1.5, 3.25, 3.0, 1.0), firstTexts.back());
        Put(picture, "grade", Inches(1.5, 3.75, 3.0, 0.5), secondTexts.back());
        pictures.push_back(picture);
    }
    // Each rectangle has the proportions of the caption's frame at a height of 100000: 3.0 by 1.0
    // becomes 300000 by 100000, and 3.0 by 0.5 becomes 600000 by 100000. The sizes are worked out
    // before the call below changes the texts.
    const double longest = firstTexts[1]->fittedSize(QRect(0, 0, 300000, 100000));
    const double grade = secondTexts[0]->fittedSize(QRect(0, 0, 600000, 100000));
    EqualiseCaptionSizes(pictures);
    for (std::size_t i = 0; i < firstTexts.size(); ++i) {
        EXPECT_DOUBLE_EQ(firstTexts[i]->charFormat(0, -1, CfmSize).size, longest) << i;
        EXPECT_DOUBLE_EQ(secondTexts[i]->charFormat(0, -1, CfmSize).size, grade) << i;
    }
    // If the two sizes happened to be equal, the checks above would also pass with the positions
    // mixed up.
    EXPECT_NE(longest, grade);
}

// At 300 dpi, with the arrangement search run on a design read by the content build: every cell
// lands on its frame's pixel rectangle and every subject's colour fills exactly its own cell.
TEST(CompositeApply, EverySubjectFillsExactlyItsOwnCellAt300Dpi)
{
    // The logo is there for the search to work around. The two blocks differ in width, 5 and 4
    // inches, so the subjects need not split evenly between them.
    auto design = PageDesign();
    Put(design, "logo", Inches(1, 1, 1.5, 1.5), std::make_shared<TextObject>());
    Put(design, "left", Inches(2.75, 4.5, 5.0, 6.5), std::make_shared<BlockArea>());
    Put(design, "right", Inches(7.75, 4.5, 4.0, 6.5), std::make_shared<BlockArea>());

    CompositeContentSources sources;
    sources.design = design;
    for (int i = 1; i <= 23; ++i)
        sources.arranged.insert(CObjectID(QString::number(i)));
    CCompositeArrangement::INPUT input;
    ReadCompositeDesign(sources, false, input);
    CCompositeArrangement job;
    job.StartArrangementJob(input, TVekSize(VekUnitInch, 4.0, 5.0), 23, 0, TVekSize(VekUnitRelative, 1, 1));
    // The job has to be waited for before its result is asked for.
    job.WaitArrangementDone();
    ASSERT_TRUE(job.GetArrangementResult());

    // Works on a copy, so the design that the search was run on stays as it was.
    auto image = std::dynamic_pointer_cast<Composite>(design->clone());
    // The text keeps the logo's room; drawn it would only add ink outside the cells.
    image->Remove(Variant("logo"));
    PlaceCompositeCells(*image, job.GetResults(), input.blockKeySets, CompositeSingleVariant, false, false,
                        TVekSize(VekUnitRelative, 1, 1), QString());
    // Neither block has a key set, so their cells share the prefix "block" and the numbers run on
    // from one block to the next. Joining the cell lists in block order therefore makes frame n
    // the frame of "block/n".
    std::vector<TVekFrame> frames;
    for (const auto& result : job.GetResults())
        frames.insert(frames.end(), result.cells.begin(), result.cells.end());
    ASSERT_EQ(frames.size(), 23u);

    std::vector<QRgb> colours;
    for (int n = 0; n < 23; ++n) {
        // The red part alone keeps the 23 colours apart, running from 5 to 225 in steps of 10, and
        // none of them is the white of the page.
        const QRgb rgb = qRgb(10 * n + 5, 255 - 10 * n, (n * 37) % 200 + 20);
        colours.push_back(rgb);
        auto fill = std::make_shared<Fill>();
        // Both colours are the same, so the cell has one flat colour to compare each pixel with,
        // and stretching makes the fill cover the whole cell.
        fill->setColors(colorRefFromColour(QColor(rgb)), colorRefFromColour(QColor(rgb)));
        fill->setFitMode(FitModeStretch);
        image->SetElementContent(Variant(QStringLiteral("block/%1").arg(n)), fill);
    }

    // 10 by 8 inches at 300 dpi is 3000 by 2400 pixels.
    QImage page(3000, 2400, QImage::Format_ARGB32);
    page.fill(Qt::white);
    TVekMapping mapping;
    MakeAffineTransform(mapping, TVekRect(0, 0, 3000, 2400));
    const TVekFrame pageFrame = FrameOfSize(image->size());
    mapping.ToPixels(pageFrame, TVekRect(0, 0, 3000, 2400));
    {
        // The painter lives in its own block so that painting has ended before the pixels are
        // read.
        QPainter painter(&page);
        TVekRenderRecord record;
        record.frame = pageFrame;
        DrawImage(*image, painter, mapping, pageFrame, record, 0);
    }

    // The expected rectangles come from the same mapping that the drawing used, so the check is
    // exact to the pixel with no tolerance at the edges.
    std::vector<QRect> rects;
    for (const TVekFrame& frame : frames)
        rects.push_back(mapping.MapFrame(frame).ToRect().ToQRect());
    // Mismatches are counted and checked once at the end; a check per pixel could report millions
    // of failures.
    std::vector<int> wrong(23, 0);
    int stray = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            // The alpha byte is forced to opaque because qRgb values have it set, so the
            // comparison is about colour alone.
            const QRgb pixel = page.pixel(x, y) | 0xFF000000u;
            int owner = -1;
            // The first rectangle that holds the pixel owns it. This is unambiguous because the
            // loop at the end demands that no two rectangles intersect.
            for (int n = 0; n < 23; ++n)
                if (rects[std::size_t(n)].contains(x, y)) {
                    owner = n;
                    break;
                }
            if (owner < 0)
                stray += pixel != qRgb(255, 255, 255);
            else
                wrong[std::size_t(owner)] += pixel != colours[std::size_t(owner)];
        }
    EXPECT_EQ(stray, 0);
    for (int n = 0; n < 23; ++n) {
        EXPECT_EQ(wrong[std::size_t(n)], 0) << "cell " << n;
        // An empty rectangle would own no pixels and so show no wrong ones; this stops such a cell
        // from passing unnoticed.
        EXPECT_FALSE(rects[std::size_t(n)].isEmpty());
        for (int m = 0; m < n; ++m)
            EXPECT_FALSE(rects[std::size_t(n)].intersects(rects[std::size_t(m)])) << n << " " << m;
    }
}
