/*
 * Runs CDesignObjectInsertion::Place against dialogs whose answers are set in advance and checks
 * what ends up in the design. Each case makes a fresh scripted dialog object, an insertion that
 * uses it and an empty 10 by 8 inch composite, then places one tool on a band. The answers have to
 * be set before Place, because Place asks for them while it runs. Afterwards the cases compare the
 * names of the dialogs asked, the returned object and the item stored in the design. Failures come
 * in two kinds: a message recorded by the dialogs, or an EngineError that leaves the design empty.
 */
#include "designer/DesignObjectInsertion.h"

#include "designer/ScriptedDesignerDialogs.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/text/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vekImage;
using com::Variant;

namespace {

// The arguments are x, y, width, height and rotation, with x and y at the centre: this band runs
// from 1 to 3 inches across and from 2.5 to 3.5 inches down.
const TVekFrame kInsertBand(VekUnitInch, 2.0, 3.0, 2.0, 1.0, 0.0);

// The size matters to the relative bands below, whose fractions are taken of these 10 by 8 inches.
std::shared_ptr<Composite> insertionDesign()
{
    auto design = Composite::create();
    design->setSize(TVekSize(VekUnitInch, 10.0, 8.0, 0.0));
    return design;
}

} // namespace

// Every tool on a band: what is asked, what is added, with which placement, and whether the
// tool stays armed.
TEST(DesignObjectInsertion, ToolsDialogsAndBands)
{
    // The answer goes to whichever object dialog the tool opens. A tool without a dialog ignores
    // it, which is why the image hole row answers false and still expects an object.
    struct Row {
        const char* what;
        int tool;
        TVekFrame band;
        bool dialogAnswer;
        // Dialog names in the order they were asked; an empty list requires that no dialog opened
        // at all.
        QStringList asked;
        QUuid added;            // null: nothing added
        // With 1 the placement must also carry the band as its frame; with 0 the placement's frame
        // is not compared.
        int placementFlag;
        bool keepTool;
    };
    // Each of these two bands has just one side at zero, so a check that looked at only one side
    // would fail a row.
    const TVekFrame flat(VekUnitInch, 2.0, 3.0, 2.0, 0.0, 0.0);
    const TVekFrame thin(VekUnitInch, 2.0, 3.0, 0.0, 1.0, 0.0);
    // A band without area keeps the tool armed and asks nothing, so the user can draw again. A
    // cancelled dialog and an unknown tool number also add nothing, but they release the tool.
    const Row rows[] = {
        {"text, OK", InsertText, kInsertBand, true, {"text"}, clsid::Text, 0, false},
        {"text, Cancel", InsertText, kInsertBand, false, {"text"}, {}, 0, false},
        {"curved text, OK", InsertCurvedText, kInsertBand, true, {"curved text"}, clsid::CurvedText, 1, false},
        {"barcode, Cancel", InsertBarcode, kInsertBand, false, {"barcode"}, {}, 0, false},
        {"barcode, OK", InsertBarcode, kInsertBand, true, {"barcode"}, clsid::Barcode, 1, false},
        {"image hole, no dialog", InsertImageHole, kInsertBand, false, {}, clsid::ImageHole, 1, false},
        {"labeled image, OK", InsertLabeledImage, kInsertBand, true, {"labeled holder"}, clsid::LabeledImage, 1, false},
        {"fill, Cancel", InsertFill, kInsertBand, false, {"fill"}, {}, 0, false},
        {"fill, OK", InsertFill, kInsertBand, true, {"fill"}, clsid::Fill, 1, false},
        {"zero height", InsertText, flat, true, {}, {}, 0, true},
        {"zero width", InsertFill, thin, true, {}, {}, 0, true},
        {"unknown tool", 6, kInsertBand, true, {}, {}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new dialog object for each row starts with an empty list of asked names, so the
        // comparison sees this row's dialogs alone.
        CScriptedDesignerDialogs dialogs;
        dialogs.objectDialogAnswer = row.dialogAnswer;
        CDesignObjectInsertion insertion(dialogs);
        auto design = insertionDesign();
        const auto placed = insertion.Place(nullptr, *design, row.tool, row.band);
        EXPECT_EQ(dialogs.asked, row.asked);
        EXPECT_EQ(placed.keepTool, row.keepTool);
        // An empty id in the table is a null QUuid. The row ends here because the later checks use
        // the item and the returned object, and neither exists.
        if (row.added.isNull()) {
            EXPECT_EQ(design->Count(), 0);
            EXPECT_EQ(placed.object, nullptr);
            continue;
        }
        // This has to stop the test on failure, since the lines below read item 0 and dereference
        // the returned object.
        ASSERT_EQ(design->Count(), 1);
        // The caller gets the very object the design holds, so changing it through the result
        // changes the design.
        EXPECT_EQ(design->GetItem(Variant(0)), placed.object);
        EXPECT_EQ(placed.object->classId(), row.added);
        EXPECT_EQ(design->GetItemFrame(Variant(0)), row.band);
        const ContentPlacement placement = design->GetItemPlacement(Variant(0));
        EXPECT_EQ(placement.flag, row.placementFlag);
        if (row.placementFlag == 1) {
            EXPECT_EQ(placement.frame, row.band);
        }
        // Applies only to objects that offer the IImageHole interface; for text, barcode or fill
        // the cast gives null and the check is skipped.
        if (auto hole = std::dynamic_pointer_cast<IImageHole>(placed.object)) {
            EXPECT_EQ(hole->holeRecord().fitMode(), FitModeFit);
        }
    }
}

// The font checks sit in the edit callback, which sees each new text before it is changed. The
// first pass switches the face to Courier New, so a second text that inherited it would fail the
// Times New Roman check.
TEST(DesignObjectInsertion, NewTextStartsInTheDesignersFont)
{
    CScriptedDesignerDialogs dialogs;
    // What the previous text was given must not carry over to the next one.
    dialogs.objectEdit = [](const com::UnknownPtr& object) {
        // A failed ASSERT inside a lambda leaves only the lambda, not the test, and it compiles
        // only because the lambda returns nothing.
        auto text = std::dynamic_pointer_cast<TextObject>(object);
        ASSERT_NE(text, nullptr);
        EXPECT_DOUBLE_EQ(text->sizeRatio(), 0.85);
        EXPECT_EQ(text->charFormat(0, -1, CfmAll).face, QStringLiteral("Times New Roman"));
        CharFormat format = text->charFormat(0, -1, CfmAll);
        format.face = QStringLiteral("Courier New");
        text->setInsertionFormat(format);
        text->setText(QStringLiteral("Name"));
    };
    CDesignObjectInsertion insertion(dialogs);
    auto design = insertionDesign();
    // Both texts go through the same insertion object, so anything it remembered from the first
    // would show in the second.
    insertion.Place(nullptr, *design, InsertText, kInsertBand);
    insertion.Place(nullptr, *design, InsertText, kInsertBand);
    EXPECT_EQ(design->Count(), 2);
}

// The text and curved-text dialogs are given the band's extent in the design's unit, a relative
// band too.
TEST(DesignObjectInsertion, NewTextIsEditedInItsBand)
{
    // The relative rows work out as 0.5 of 10 inches, giving 5.0, and 0.25 of 8 inches, giving
    // 2.0. The unit must come out as inches, not relative.
    const struct Row {
        const char* what;
        int tool;
        TVekFrame band;
        TVekSize expected;
    } rows[] = {
        {"text in inches", InsertText, kInsertBand, TVekSize(VekUnitInch, 2.0, 1.0)},
        {"text relative", InsertText, TVekFrame(VekUnitRelative, 0.1, 0.1, 0.5, 0.25, 0.0),
         TVekSize(VekUnitInch, 5.0, 2.0)},
        {"curved text in inches", InsertCurvedText, kInsertBand, TVekSize(VekUnitInch, 2.0, 1.0)},
        {"curved text relative", InsertCurvedText, TVekFrame(VekUnitRelative, 0.1, 0.1, 0.5, 0.25, 0.0),
         TVekSize(VekUnitInch, 5.0, 2.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CScriptedDesignerDialogs dialogs;
        CDesignObjectInsertion insertion(dialogs);
        auto design = insertionDesign();
        insertion.Place(nullptr, *design, row.tool, row.band);
        // The unit has to match exactly, while the sizes get a small tolerance because the
        // relative ones come from a multiplication. The position is not compared.
        EXPECT_EQ(dialogs.lastTextFrame.units, row.expected.units);
        EXPECT_NEAR(dialogs.lastTextFrame.width, row.expected.width, 1e-9);
        EXPECT_NEAR(dialogs.lastTextFrame.height, row.expected.height, 1e-9);
    }
}

// The graphic tool: a vector file becomes a vector graphic, a raster file a raster graphic
// after the mask dialog; a file neither loader reads is named in a message; a missing file is
// the engine's error.
TEST(DesignObjectInsertion, GraphicFiles)
{
    // The folder and its files are removed when this object goes out of scope, so it has to
    // outlive every Place call below.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString svg = folder.filePath(QStringLiteral("mark.svg"));
    {
        // The inner scope closes the file, which flushes the text to disk before a loader opens
        // it.
        QFile file(svg);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10' fill='red'/></svg>");
    }
    const QString png = folder.filePath(QStringLiteral("photo.png"));
    // The image is written as PNG because save picks the format from the file suffix.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(png));
    // This file exists and can be read, so it fails on its content alone. That keeps it apart from
    // the missing file at the end, which takes the other error path.
    const QString junk = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are notes, not a picture\n");
    }

    struct Row {
        const char* what;
        QString path;
        bool maskAnswer;
        QStringList asked;
        QUuid added;
        bool message;
    };
    // The mask dialog belongs to raster files only: the svg row never asks for it, and refusing it
    // for the png leaves the design empty without a message.
    const Row rows[] = {
        {"cancelled", QString(), true, {"graphic file"}, {}, false},
        {"svg", svg, true, {"graphic file"}, clsid::VectorGraphic, false},
        {"png", png, true, {"graphic file", "bitmap mask"}, clsid::RasterGraphic, false},
        {"png, mask cancelled", png, false, {"graphic file", "bitmap mask"}, {}, false},
        {"no picture", junk, true, {"graphic file"}, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CScriptedDesignerDialogs dialogs;
        dialogs.graphicFile = row.path;
        dialogs.bitmapMaskAnswer = row.maskAnswer;
        // The last folder is read from the class itself after the loop, so it has to outlive these
        // per-row insertion objects.
        CDesignObjectInsertion insertion(dialogs);
        auto design = insertionDesign();
        const auto placed = insertion.Place(nullptr, *design, InsertGraphic, kInsertBand);
        EXPECT_EQ(dialogs.asked, row.asked);
        EXPECT_EQ(design->Count(), row.added.isNull() ? 0 : 1);
        if (!row.added.isNull()) {
            ASSERT_NE(placed.object, nullptr);
            EXPECT_EQ(placed.object->classId(), row.added);
            // Compares the whole placement, not only its flag, against one made from the band.
            EXPECT_EQ(design->GetItemPlacement(Variant(0)), ContentPlacement::at(kInsertBand));
        }
        // An unreadable file gives exactly one message, and it must contain the file name.
        // Cancelling either dialog is not an error and stays silent.
        if (row.message) {
            ASSERT_EQ(dialogs.errors.size(), 1);
            EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("notes.txt")));
        } else {
            EXPECT_TRUE(dialogs.errors.isEmpty());
        }
        EXPECT_TRUE(dialogs.lastGraphicFilters.contains(QStringLiteral("*.svg")));
    }
    // The dialog starts where the last file was chosen.
    EXPECT_EQ(CDesignObjectInsertion::LastGraphicFolder(), QFileInfo(junk).absolutePath());

    // The path has a raster suffix in a folder that exists, so only the absence of the file can
    // make this fail.
    CScriptedDesignerDialogs dialogs;
    dialogs.graphicFile = folder.filePath(QStringLiteral("gone.png"));
    CDesignObjectInsertion insertion(dialogs);
    auto design = insertionDesign();
    // The exception leaves Place, so the caller has to handle it; the count afterwards shows that
    // no half-made item stays behind.
    EXPECT_THROW(insertion.Place(nullptr, *design, InsertGraphic, kInsertBand), EngineError);
    EXPECT_EQ(design->Count(), 0);
}
