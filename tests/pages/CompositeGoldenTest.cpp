// A class photo printed at 300 dpi against its golden images: 24 portraits made in code on a
// design of two blocks (the upper one with the name board), a logo, a title, a main block and an
// unfeatured list, once plain and once with a subject featured. The golden images are kept small
// (a quarter of the size in each direction) and compared tile by tile, so that text drawn a little
// differently by another font build passes while a cell out of place does not.
// tools/make-composite-goldens.sh writes them anew after a deliberate change.
#include "DesignFixtures.h"
#include "JobImagesFixture.h"

#include "designs/DesignCollection.h"
#include "details/DetailsDefinitions.h"
#include "imaging/model/Composite.h"
#include "imaging/model/Fill.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/text/Text.h"
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "pages/CompositePage.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <optional>
#include <string>

using namespace vekImage;
using com::Variant;
using pagestest::DesignScope;
using pagestest::JobImagesFixture;

namespace {

constexpr double kPageWidth = 6.0;
constexpr double kPageHeight = 4.0;
constexpr int kDpi = 300;
constexpr int kShrink = 4; // the golden images' reduction in each direction
constexpr int kPortraits = 24;

TVekFrame Inches(double x, double y, double w, double h)
{
    return TVekFrame(VekUnitInch, x, y, w, h, 0.0);
}

std::shared_ptr<Fill> Solid(QColor colour)
{
    auto fill = std::make_shared<Fill>();
    fill->setColors(colorRefFromColour(colour), colorRefFromColour(colour));
    return fill;
}

std::shared_ptr<TextObject> Text(const QString& text)
{
    auto object = std::make_shared<TextObject>();
    object->setFont(0, -1, LogFontRecord{});
    object->setText(text);
    return object;
}

// A portrait of its own per subject: a backdrop of the subject's hue, shoulders and a head.
QImage Portrait(int i)
{
    QImage image(80, 100, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 360 / kPortraits) % 360, 170, 215));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((i * 360 / kPortraits + 180) % 360, 200, 90));
    painter.drawEllipse(QRectF(5, 62, 70, 70));
    painter.setBrush(QColor(226, 186, 150));
    painter.drawEllipse(QRectF(24, 18, 32, 42));
    return image;
}

// The school's logo: a shield of two colours.
BitmapPtr Logo()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(8, 4, 24, 56, QColor(20, 60, 140));
    painter.fillRect(32, 4, 24, 56, QColor(200, 160, 20));
    painter.end();
    auto bitmap = Bitmap::create();
    bitmap->setPixels(image);
    return bitmap;
}

// 6 × 4 inches: a title and the logo along the top, the upper block (with the board) and the
// lower block on the left, the main block and the unfeatured list on the right.
CompositePtr ClassDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, kPageWidth, kPageHeight));
    design->Add(Variant(), QStringLiteral("backdrop"), Inches(3.0, 2.0, 6.0, 4.0), {}, Solid(QColor(236, 232, 220)));
    auto logo = std::make_shared<RasterGraphic>();
    logo->setBitmap(Logo());
    design->Add(Variant(), QStringLiteral("logo"), Inches(0.4, 0.35, 0.5, 0.5), {}, logo);
    design->Add(Variant(), QStringLiteral("title"), Inches(3.0, 0.3, 3.6, 0.35), {}, Text(QStringLiteral("@composite")));
    auto upper = std::make_shared<BlockArea>();
    upper->setAttribute(QStringLiteral("Board"), Variant(true));
    design->Add(Variant(), QStringLiteral("upper"), Inches(1.95, 1.55, 3.5, 1.9), {}, upper);
    design->Add(Variant(), QStringLiteral("lower"), Inches(1.95, 3.25, 3.5, 1.3), {}, std::make_shared<BlockArea>());
    design->Add(Variant(), QStringLiteral("main"), Inches(4.85, 1.7, 1.9, 2.2), {}, std::make_shared<MainBlockArea>());
    design->Add(Variant(), QStringLiteral("unfeatured"), Inches(4.85, 3.45, 1.9, 0.3), {},
                std::make_shared<UnfeaturedArea>());
    return design;
}

// The subject's picture over its name. The caption is also the unfeatured list's text: in a
// cell the subject answers its name; over the list no one does, and the names repeat instead.
CompositePtr BlockDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 1.0, 1.25));
    design->Add(Variant(), QStringLiteral("picture"), Inches(0.5, 0.5, 1.0, 1.0), {}, std::make_shared<LabeledImage>());
    design->Add(Variant(), QStringLiteral("name"), Inches(0.5, 1.125, 1.0, 0.25), {},
                Text(QStringLiteral("{@lastname|@lastname|[@lastname|, ]}")));
    return design;
}

// The featured subject: a framed picture over the name.
CompositePtr MainBlockDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 1.6, 2.0));
    design->Add(Variant(), QStringLiteral("frame"), Inches(0.8, 0.8, 1.6, 1.6), {}, Solid(QColor(60, 40, 30)));
    design->Add(Variant(), QStringLiteral("picture"), Inches(0.8, 0.8, 1.4, 1.4), {}, std::make_shared<LabeledImage>());
    design->Add(Variant(), QStringLiteral("name"), Inches(0.8, 1.8, 1.6, 0.3), {}, Text(QStringLiteral("@lastname")));
    return design;
}

CompositePtr BoardDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 1.5, 0.5));
    design->Add(Variant(), QStringLiteral("board"), Inches(0.75, 0.25, 1.5, 0.5), {}, Solid(QColor(30, 50, 40)));
    design->Add(Variant(), QStringLiteral("name"), Inches(0.75, 0.25, 1.3, 0.3), {}, Text(QStringLiteral("@folder")));
    return design;
}

// How a drawing differs from its golden image: the page's mean difference, and each tile's mean
// colour against the golden tile's.
struct GoldenDifference {
    double meanDifference = 0; // per channel, over the whole image, 0 … 255
    double worstTile = 0;      // the largest difference of a tile's mean colour, per channel
    int tilesOff = 0;          // tiles whose mean colour is more than kTileAllowed off
};

constexpr int kTile = 12; // pixels of the small image (0.16 in)
// Text drawn by another font build moves glyph edges by a pixel or two: the mean stays small and
// a tile's mean colour moves a little. A cell out of place turns whole tiles from backdrop to
// portrait.
constexpr double kMeanAllowed = 6.0;
constexpr double kTileAllowed = 24.0;
constexpr int kTilesOffAllowed = 6;
constexpr double kWorstTileAllowed = 96.0;

GoldenDifference Compare(const QImage& small, const QImage& golden)
{
    GoldenDifference difference;
    double sum = 0;
    for (int ty = 0; ty < small.height(); ty += kTile)
        for (int tx = 0; tx < small.width(); tx += kTile) {
            double a[3] = {}, b[3] = {};
            int count = 0;
            for (int y = ty; y < std::min(ty + kTile, small.height()); ++y)
                for (int x = tx; x < std::min(tx + kTile, small.width()); ++x) {
                    const QRgb p = small.pixel(x, y), q = golden.pixel(x, y);
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                           + std::abs(qBlue(p) - qBlue(q));
                    a[0] += qRed(p), a[1] += qGreen(p), a[2] += qBlue(p);
                    b[0] += qRed(q), b[1] += qGreen(q), b[2] += qBlue(q);
                    ++count;
                }
            double tile = 0;
            for (int c = 0; c < 3; ++c)
                tile = std::max(tile, std::abs(a[c] - b[c]) / count);
            difference.worstTile = std::max(difference.worstTile, tile);
            difference.tilesOff += tile > kTileAllowed;
        }
    difference.meanDifference = sum / (3.0 * small.width() * small.height());
    return difference;
}

bool Passes(const GoldenDifference& difference)
{
    return difference.meanDifference <= kMeanAllowed && difference.tilesOff <= kTilesOffAllowed
           && difference.worstTile <= kWorstTileAllowed;
}

std::ostream& operator<<(std::ostream& out, const GoldenDifference& difference)
{
    return out << "mean " << difference.meanDifference << ", worst tile " << difference.worstTile << ", "
               << difference.tilesOff << " tiles off";
}

QImage Shrunk(const QImage& drawn)
{
    return drawn.scaled(drawn.width() / kShrink, drawn.height() / kShrink, Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

// Class 5A: 24 subjects with portraits and three without (the unfeatured list), one folder.
class CompositeGolden : public JobImagesFixture {
protected:
    void SetUp() override
    {
        JobImagesFixture::SetUp();
        DetailsDefinitions definitions;
        FieldDefinition last;
        last.id = QStringLiteral("LN");
        last.name = QStringLiteral("Last Name");
        last.special = SpecialLastName;
        definitions.Items.Add(last);
        doc.SetDetailsDefinitions(definitions);
        FolderRecord folder;
        folder.id = CObjectID("F1");
        folder.name = QStringLiteral("Class 5A");
        doc.Folders().Add(folder);
        const char* names[] = {"Adams", "Baker", "Clark", "Davis", "Evans", "Fox",   "Green", "Hill", "Irwin",
                               "Jones", "King",  "Lee",   "Moore", "Nash",  "Owen",  "Price", "Quinn", "Reid",
                               "Scott", "Tate",  "Upton", "Vance", "Walsh", "Young", "Abel",  "Bryce", "Cobb"};
        for (int i = 0; i < kPortraits + 3; ++i) {
            const QString id = QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'));
            ItemRecord item;
            item.id = CObjectID(id);
            item.values.SetValue("LN", QString::fromLatin1(names[i]));
            doc.Items().Add(item);
            doc.SubjectsHome().Link(id, QStringLiteral("F1"));
            doc.FolderSubjects().Link(QStringLiteral("F1"), id);
            if (i >= kPortraits)
                continue; // no picture: listed by name only
            const QString image = QStringLiteral("I%1").arg(i);
            addStoredImage(image, i + 1, Portrait(i));
            MatchRow row;
            row.id = CObjectID(QStringLiteral("M%1").arg(i));
            row.number = i + 1;
            row.entry.kind = 1;
            row.entry.subjectId = CObjectID(id);
            doc.MatchTable().AddRow(row);
        }
        CComposite record;
        record.name = QStringLiteral("Class 5A 2026");
        record.items.lists[0] = CObjectIDList{QStringLiteral("F1")};
        record.settings.settingValue = 0; // subjects without a picture go to the unfeatured list
        record.designs.designKey = CObjectID(QStringLiteral("golden page"));
        record.designs.key3 = CObjectID(QStringLiteral("golden block"));
        record.designs.key4 = CObjectID(QStringLiteral("golden main"));
        record.designs.key5 = CObjectID(QStringLiteral("golden board"));
        record.designs.designValue = 2; // the board in the upper block's top row
        doc.GetCompositesList().Put(QStringLiteral("C"), record);
        block.emplace(GetCompositeBlockDesigns(), QStringLiteral("golden block"), BlockDesign());
        main.emplace(GetCompositeBlockDesigns(), QStringLiteral("golden main"), MainBlockDesign());
        board.emplace(GetCompositeBoardDesigns(), QStringLiteral("golden board"), BoardDesign());
        // The pictures as a print from drafts takes them.
        CPage::s_bUseDrafts = true;
    }

    // The print image at 300 dpi, featuring no one or the subject given.
    QImage Print(const char* featured)
    {
        page.emplace(GetCompositePageDesigns(), QStringLiteral("golden page"), ClassDesign(), true);
        CCompositePage composite(&doc, QStringLiteral("C"));
        composite.WaitForArrangements();
        EXPECT_TRUE(composite.IsPerSubject());
        EXPECT_EQ(composite.GetArrangedSubjects().size(), std::size_t(kPortraits));
        EXPECT_EQ(composite.GetUnfeaturedSubjects().size(), 3u);
        const auto& variants = composite.GetSubjectList();
        const auto found = featured ? std::find(variants.begin(), variants.end(), CObjectID(featured)) : variants.end();
        EXPECT_EQ(found != variants.end(), featured != nullptr);
        composite.SetVariant(found == variants.end() ? -1 : int(found - variants.begin()));
        QImage drawn(int(kPageWidth * kDpi), int(kPageHeight * kDpi), QImage::Format_RGB32);
        drawn.setDotsPerMeterX(11811);
        drawn.setDotsPerMeterY(11811);
        drawn.fill(Qt::black);
        const TVekFrame frame(VekUnitInch, kPageWidth / 2, kPageHeight / 2, kPageWidth, kPageHeight, 0);
        TVekMapping mapping(TVekRect(0, 0, drawn.width(), drawn.height()));
        mapping.ToPixels(frame, TVekRect(0, 0, drawn.width(), drawn.height()));
        {
            QPainter painter(&drawn);
            composite.Draw(painter, 2, mapping, frame, TVekRenderRecord{1, frame}, DrawPrintTransform, 0);
        }
        // Where subject 1's cell is, for the check that a cell out of place fails.
        const auto preview = std::dynamic_pointer_cast<IComposite>(composite.GetPageImage(0));
        const TVekFrame cell = composite.GetSubjectFrame(composite.GetArrangedSubjects()[1]);
        if (preview)
            movedCell = ComposeFrameTransform(preview->MapItemFrame(cell, frame), mapping).ToRect().ToQRect();
        page.reset();
        return drawn;
    }

    std::optional<DesignScope> page, block, main, board;
    QRect movedCell;
};

} // namespace

TEST_F(CompositeGolden, TheClassPhotoPrintsAsItsGoldenImagesPlainAndFeatured)
{
    const struct {
        const char* file;
        const char* featured;
    } cases[] = {{"composite-plain.png", nullptr}, {"composite-featured.png", "S05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QImage drawn = Print(c.featured);
        const QImage small = Shrunk(drawn);
        const QString path = QStringLiteral(BRACKMOOR_TEST_DATA "/pages/golden/") + QLatin1String(c.file);
        if (qEnvironmentVariableIsSet("BRACKMOOR_WRITE_GOLDEN")) {
            ASSERT_TRUE(small.save(path));
            continue;
        }
        const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(golden.size(), small.size()) << "missing or resized golden image " << path.toStdString();
        const GoldenDifference difference = Compare(small, golden);
        EXPECT_TRUE(Passes(difference)) << difference;

        // The comparison itself: a page drawn a device pixel aside (as another rasteriser might)
        // passes; the same page with one cell moved by a quarter or a half of its width does not.
        QImage aside(drawn.size(), drawn.format());
        aside.fill(Qt::black);
        QPainter(&aside).drawImage(1, 1, drawn);
        const GoldenDifference shifted = Compare(Shrunk(aside), golden);
        EXPECT_TRUE(Passes(shifted)) << shifted;
        ASSERT_FALSE(movedCell.isEmpty());
        for (int part : {4, 2}) {
            QImage moved = drawn.copy();
            {
                QPainter painter(&moved);
                const QImage cell = drawn.copy(movedCell);
                painter.fillRect(movedCell, QColor(236, 232, 220));
                painter.drawImage(movedCell.topLeft() + QPoint(movedCell.width() / part, 0), cell);
            }
            const GoldenDifference misplaced = Compare(Shrunk(moved), golden);
            EXPECT_FALSE(Passes(misplaced)) << "moved by 1/" << part << ": " << misplaced;
        }
    }
}
