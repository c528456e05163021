/*
 * Drives the dialogs that edit a labeled image, a barcode and a fill, and checks what reaches the
 * object behind them. A typical test hands the object over with SetObject, calls OnInitDialog to
 * load the controls from it, changes them and presses OK, in that order. Saved streams taken
 * before and after show whether a refused or unchanged dialog left the object as it was. A
 * ScriptedPrompt records the messages a user would have been shown. One test goes further and
 * reads the drawn barcodes back with an outside scanner.
 */
#include "designer/DesignObjectDlgs.h"

#include "controls/ColourPicker.h"
#include "controls/MenuListCtl.h"
#include "controls/SliderButton.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/Render.h"
#include "platform/ui/UserPrompt.h"

#include "../controls/ControlWaits.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vekImage;

namespace {

// Two equal results mean that what gets saved is unchanged, without the test listing the fields.
// The first one has to be taken before OK is pressed, since the dialogs edit the shared object in
// place.
QByteArray savedStreamOf(const IImage& object)
{
    ByteArrayStream stream;
    saveObject(stream, &object);
    return stream.data();
}

// Clicks the real button, so its enabled state counts: click() does nothing on a disabled button.
// The outcome is in place when this returns, so callers check the object at once.
void pressObjectDlgOk(CDesignObjectDlg& dialog)
{
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// These values exercise the conversions: 0.75 turns is 270 degrees, shown as -90, and 0.29f lies
// just under 0.29, so cutting off instead of rounding could lose a percent. The first colour has a
// field name and the second has none.
std::shared_ptr<Fill> someFill()
{
    auto fill = std::make_shared<Fill>();
    fill->setKind(FillKind::LinearFountain);
    fill->setOpacity(0.29f);
    fill->setAngle(0.75f);
    fill->setColors(0x00123456, 0x00654321);
    fill->setAttribute(QStringLiteral("color1field"), com::Variant(QStringLiteral("Team colour")));
    return fill;
}

std::shared_ptr<BarcodeObject> someBarcode()
{
    auto barcode = std::make_shared<BarcodeObject>();
    barcode->setKind(int(BarcodeKind::Code128));
    barcode->setData(QStringLiteral("Job 4711"));
    barcode->setCharactersPerInch(9);
    barcode->setBarColor(0x00200010);
    return barcode;
}

std::shared_ptr<LabeledImage> someLabeledImage()
{
    auto labeled = std::make_shared<LabeledImage>();
    labeled->setLabel(com::Variant(QStringLiteral("Portrait")));
    labeled->setCaption(QStringLiteral("Portrait"));
    return labeled;
}

} // namespace

TEST(DesignObjectDlgs, WithoutAnObjectEachEndsAtOnceWithCancel)
{
    ui::ScriptedPrompt prompt;
    CDesignEditAttributeDlg labeled;
    CDesignEditBarcodeDlg barcode;
    CDesignEditFillDlg fill;
    for (CDesignObjectDlg* dialog : std::initializer_list<CDesignObjectDlg*>{&labeled, &barcode, &fill}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        // exec() normally runs until the dialog is closed. Without SetObject it must return at
        // once; otherwise this test would hang rather than fail.
        EXPECT_EQ(dialog->exec(), QDialog::Rejected);
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_EQ(labeled.windowTitle(), QStringLiteral("Labeled Holder"));
    EXPECT_EQ(barcode.windowTitle(), QStringLiteral("Barcode"));
    EXPECT_EQ(fill.windowTitle(), QStringLiteral("Fill"));
}

TEST(DesignObjectDlgs, OkWithoutAChangeLeavesTheSavedStreamByteIdentical)
{
    struct Case {
        const char* what;
        std::function<ImagePtr()> make;
        std::function<std::unique_ptr<CDesignObjectDlg>()> dialog;
    };
    const Case cases[] = {
        {"label", [] { return someLabeledImage(); }, [] { return std::make_unique<CDesignEditAttributeDlg>(); }},
        {"barcode", [] { return someBarcode(); }, [] { return std::make_unique<CDesignEditBarcodeDlg>(); }},
        {"fill at 29 %", [] { return someFill(); }, [] { return std::make_unique<CDesignEditFillDlg>(); }},
        // Stored values no whole percent or degree gives back: a field left as shown keeps them.
        {"fill between whole values",
         [] {
             // 12.3456 percent is shown as 12 and would go back as 0.12; 0.0123 turns is 4.428
             // degrees, shown as 4, and would go back as about 0.0111. An unchanged field must
             // therefore skip the conversion. With color1field removed, the empty name field must
             // not alter the saved stream either.
             auto fill = someFill();
             fill->setOpacity(0.123456f);
             fill->setAngle(0.0123f);
             fill->removeAttribute(QStringLiteral("color1field"));
             return fill;
         },
         [] { return std::make_unique<CDesignEditFillDlg>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ScriptedPrompt prompt;
        const ImagePtr object = c.make();
        const QByteArray before = savedStreamOf(*object);
        auto dialog = c.dialog();
        dialog->SetObject(object);
        ASSERT_TRUE(dialog->OnInitDialog());
        dialog->show();
        pressObjectDlgOk(*dialog);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(prompt.messages().empty());
        EXPECT_EQ(savedStreamOf(*object), before);
    }
}

TEST(DesignObjectDlgs, LabeledHolderShowsAnyLabelAsTextAndNeedsOne)
{
    ui::ScriptedPrompt prompt;
    auto labeled = std::make_shared<LabeledImage>();
    // A label is a variant and may hold a number. The dialog shows 42 as text, but after OK the
    // label is a string, since the edited text is what gets written.
    labeled->setLabel(com::Variant(std::int32_t(42)));
    CDesignEditAttributeDlg dialog;
    dialog.SetObject(labeled);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.labelEdit()->text(), QStringLiteral("42"));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    dialog.labelEdit()->clear();
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "an empty label disables OK";
    QTest::keyClicks(dialog.labelEdit(), QStringLiteral("Group"));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    dialog.show();
    pressObjectDlgOk(dialog);
    EXPECT_EQ(labeled->label().vt(), com::VT_BSTR);
    EXPECT_EQ(labeled->label().bstrVal(), QStringLiteral("Group"));
    EXPECT_EQ(labeled->caption(), QStringLiteral("Group"));

    // No label has been set here, so OK must already be disabled when OnInitDialog returns, before
    // a text change could do it.
    auto empty = std::make_shared<LabeledImage>();
    CDesignEditAttributeDlg emptyDialog;
    emptyDialog.SetObject(empty);
    ASSERT_TRUE(emptyDialog.OnInitDialog());
    EXPECT_FALSE(emptyDialog.okButton()->isEnabled()) << "from the start";
}

TEST(DesignObjectDlgs, BarcodeCharactersPerInchAndColour)
{
    struct Case {
        const char* typed;
        bool accepted;
        std::int16_t stored;
    };
    // The upper limit is the largest signed 16-bit value, 32767, so 32768 is the first to be
    // refused; 0 is accepted.
    const Case cases[] = {
        {"0", true, 0}, {"32767", true, 32767}, {"12", true, 12},
        // 70000 was cut to 16 bits (4464); empty was refused by the same prompt.
        {"70000", false, 9}, {"32768", false, 9}, {"", false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ui::ScriptedPrompt prompt;
        auto barcode = someBarcode();
        // With the default colour stored, an accepted OK must turn it into 0. The snapshot is
        // taken after this line, so a refused OK must keep even the default colour, which shows
        // that the colour is not written ahead of the number check.
        barcode->setBarColor(CLR_DEFAULT);
        const QByteArray before = savedStreamOf(*barcode);
        CDesignEditBarcodeDlg dialog;
        dialog.SetObject(barcode);
        ASSERT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(dialog.kindList()->GetCurSelId(), int(BarcodeKind::Code128));
        QStringList kinds;
        // Items are read by id from 0 up. The dialog selects a kind by its BarcodeKind value, so
        // the text at an id has to name the kind with that value.
        for (int id = 0; id < dialog.kindList()->GetCount(); ++id)
            kinds << dialog.kindList()->GetItemText(id);
        EXPECT_EQ(kinds, (QStringList{"Code 39", "Extended Code 39", "Code 128", "Interleaved 2 of 5", "Codabar"}));
        EXPECT_EQ(dialog.textEdit()->text(), QStringLiteral("Job 4711"));
        EXPECT_EQ(dialog.charactersPerInchEdit()->text(), QStringLiteral("9"));
        dialog.show();
        dialog.activateWindow();
        // Qt reports a focus widget for the active window, so the focus check below means nothing
        // until this window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        EXPECT_TRUE(ctlwait::waitUntil([&] { return QApplication::focusWidget() == dialog.textEdit(); }))
            << "the focus starts on the text to encode";
        dialog.charactersPerInchEdit()->setText(QString::fromLatin1(c.typed));
        pressObjectDlgOk(dialog);
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(barcode->charactersPerInch(), c.stored);
            EXPECT_EQ(barcode->barColor(), 0u) << "the default colour is stored as black";
            continue;
        }
        EXPECT_EQ(savedStreamOf(*barcode), before) << "nothing is written";
        ASSERT_EQ(prompt.messages().size(), 1u);
        EXPECT_TRUE(prompt.messages()[0].text.contains(QLatin1String("Characters/inch")))
            << prompt.messages()[0].text.toStdString();
        EXPECT_TRUE(ctlwait::waitUntil([&] { return QApplication::focusWidget() == dialog.charactersPerInchEdit(); }));
    }
}

// Each kind chosen in the dialog, then drawn by the engine at 300 dpi, is read back by zbarimg
// (zbar-tools) with its symbology and its data.
TEST(DesignObjectDlgs, EachBarcodeKindChosenInTheDialogScansBack)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    struct Case {
        BarcodeKind kind;
        const char* data;
        const char* cpi;
        const char* scanned;
    };
    const Case cases[] = {
        {BarcodeKind::Code39, "BRACKMOOR 2026", "6", "CODE-39:BRACKMOOR 2026"},
        // zbar reads no full-ASCII pairs: it gives the Code 39 characters that carry them.
        {BarcodeKind::ExtendedCode39, "Hi there!", "5", "CODE-39:H+I +T+H+E+R+E/A"},
        {BarcodeKind::Code128, "Job 4711/ab-12", "10", "CODE-128:Job 4711/ab-12"},
        {BarcodeKind::Interleaved2of5, "12345678", "8", "I2/5:12345678"},
        {BarcodeKind::Codabar, "A40156B", "6", "CODABAR:A40156B"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr double dpi = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        ui::ScriptedPrompt prompt;
        auto barcode = std::make_shared<BarcodeObject>();
        CDesignEditBarcodeDlg dialog;
        dialog.SetObject(barcode);
        ASSERT_TRUE(dialog.OnInitDialog());
        // The kind's numeric value doubles as the position in the list, so reordering either one
        // would pick the wrong symbology here.
        dialog.kindList()->SetCurSel(int(c.kind));
        dialog.textEdit()->setText(QString::fromLatin1(c.data));
        dialog.charactersPerInchEdit()->setText(QString::fromLatin1(c.cpi));
        dialog.colourPicker()->SetColour(0x00600000);
        dialog.show();
        pressObjectDlgOk(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);

        // At 300 dots per inch, 4.5 by 1.1 inches gives 1350 by 330 pixels. The barcode's frame is
        // 4.0 by 0.6 inches around the same centre, which leaves 0.25 inch, or 75 pixels, of white
        // on each side; scanners need such a quiet margin to find the ends of the code.
        QImage image(int(dpi * 4.5), int(dpi * 1.1), QImage::Format_RGB32);
        image.fill(Qt::white);
        const TVekFrame page(VekUnitInch, 2.25, 0.55, 4.5, 1.1, 0.0);
        const TVekFrame frame(VekUnitInch, 2.25, 0.55, 4.0, 0.6, 0.0);
        TVekMapping mapping(TVekRect(0, 0, image.width(), image.height()));
        mapping.ToPixels(page, TVekRect(0, 0, image.width(), image.height()));
        QPainter painter(&image);
        DrawImage(*barcode, painter, mapping, frame, TVekRenderRecord{}, 0);
        painter.end();
        const QString path = dir.filePath(QStringLiteral("kind%1.png").arg(int(c.kind)));
        ASSERT_TRUE(image.save(path));
        QProcess zbar;
        zbar.start(zbarimg, {QStringLiteral("-q"), QStringLiteral("-Scodabar.enable"), QStringLiteral("-Si25.enable"), path});
        ASSERT_TRUE(zbar.waitForFinished(30000));
        // zbar versions differ in the case of a symbology's name ("CODABAR", "Codabar").
        const QString scanned = QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
        const QString expected = QLatin1String(c.scanned);
        // Splits at the first colon: the name before it is compared without regard to case, the
        // data after it exactly. For CODABAR:A40156B the split is at index 7.
        const qsizetype colon = expected.indexOf(QLatin1Char(':'));
        EXPECT_EQ(scanned.left(colon).toUpper(), expected.left(colon)) << scanned.toStdString();
        EXPECT_EQ(scanned.mid(colon), expected.mid(colon));
    }
}

TEST(DesignObjectDlgs, FillShowsWholeDegreesAndPercentAndWritesThemBack)
{
    struct Case {
        const char* what;
        // Angles are stored as a fraction of a full turn and shown in degrees, from -180 up to but
        // not including 180.
        float storedTurns;
        float storedOpacity;
        int shownDegrees;
        int shownPercent;
        const char* typedAngle;   // null: left as shown
        const char* typedOpacity; // null: left as shown
        float writtenTurns;
        float writtenOpacity;
    };
    // Shown degrees are the turns times 360, rounded and wrapped: 0.75 gives 270, shown as -90,
    // and 0.16 gives 57.6, shown as 58. On the way back, -30 becomes 330 / 360. Typing 58 over the
    // stored 0.16 keeps 0.16 rather than writing 58 / 360, about 0.1611, while 59 does change it.
    // An unreadable angle becomes 0.875 turns, which is -45 degrees, and an unreadable opacity
    // becomes 100 percent.
    const Case cases[] = {
        {"three quarters", 0.75f, 1.0f, -90, 100, "-90", nullptr, 0.75f, 1.0f},
        {"a quarter typed", 0.75f, 1.0f, -90, 100, "90", nullptr, 0.25f, 1.0f},
        {"180 wraps to -180", 0.5f, 1.0f, -180, 100, "180", nullptr, 0.5f, 1.0f},
        // 0.29 truncated showed 28 %; 0.16 turns truncated lost a degree.
        {"nearest percent", 0.0f, 0.29f, 0, 29, nullptr, "29", 0.0f, 0.29f},
        // Retyping the shown values keeps the stored ones; another value is the nearest degree.
        {"nearest degree kept", 0.16f, 0.57f, 58, 57, "58", "57", 0.16f, 0.57f},
        {"another degree", 0.16f, 0.57f, 58, 57, "59", "58", float(59 / 360.0), 0.58f},
        // The kept defaults of fields that do not read as a number.
        {"empty fields", 0.25f, 0.5f, 90, 50, "", "", 0.875f, 1.0f},
        {"text fields", 0.25f, 0.5f, 90, 50, "north", "half", 0.875f, 1.0f},
        {"a number and its sign", 0.25f, 0.5f, 90, 50, "-30\u00B0", "40%", float(330 / 360.0), 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ScriptedPrompt prompt;
        auto fill = someFill();
        fill->setAngle(c.storedTurns);
        fill->setOpacity(c.storedOpacity);
        CDesignEditFillDlg dialog;
        dialog.SetObject(fill);
        ASSERT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(dialog.angleEdit()->GetValue(), c.shownDegrees);
        EXPECT_EQ(dialog.opacityEdit()->GetValue(), c.shownPercent);
        // Null leaves the loaded text alone, while an empty string clears the field and so brings
        // in the default.
        if (c.typedAngle)
            dialog.angleEdit()->setText(QString::fromUtf8(c.typedAngle));
        if (c.typedOpacity)
            dialog.opacityEdit()->setText(QString::fromUtf8(c.typedOpacity));
        dialog.show();
        pressObjectDlgOk(dialog);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FLOAT_EQ(fill->angle(), c.writtenTurns);
        EXPECT_FLOAT_EQ(fill->opacity(), c.writtenOpacity);
    }
}

TEST(DesignObjectDlgs, FillFieldNamesKindAndColours)
{
    ui::ScriptedPrompt prompt;
    auto fill = someFill();
    CDesignEditFillDlg dialog;
    dialog.SetObject(fill);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.firstFieldEdit()->text(), QStringLiteral("Team colour"));
    EXPECT_TRUE(dialog.secondFieldEdit()->text().isEmpty());
    for (QWidget* w : dialog.fountainControls())
        EXPECT_TRUE(w->isEnabled()) << "a fountain";

    dialog.kindList()->SetCurSel(0);
    // The signal is emitted by hand, as a user's pick would raise it, so that the dialog updates
    // which controls are enabled.
    Q_EMIT dialog.kindList()->selectionChanged();
    for (QWidget* w : dialog.fountainControls())
        EXPECT_FALSE(w->isEnabled()) << "normal greys the angle and the second colour";
    // Guards the two loops above: over an empty list they would pass without checking a control.
    EXPECT_EQ(dialog.fountainControls().size(), 7);
    // Greyed fields still accept text set from code, so this shows that OK reads them even while
    // disabled: 30 degrees is stored as about 0.0833 turns.
    dialog.angleEdit()->setText(QStringLiteral("30"));
    dialog.secondColourPicker()->SetColour(0x000000FF);
    // The two name fields cover both directions: clearing the first removes an attribute the fill
    // had, and filling the second adds one it lacked.
    dialog.firstFieldEdit()->clear();
    dialog.secondFieldEdit()->setText(QStringLiteral("Accent"));
    dialog.show();
    pressObjectDlgOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(fill->kind(), FillKind::Solid);
    EXPECT_FLOAT_EQ(fill->angle(), float(30 / 360.0)) << "greyed values are still written";
    EXPECT_EQ(fill->color1(), 0x00123456u);
    EXPECT_EQ(fill->color2(), 0x000000FFu);
    EXPECT_FALSE(fill->hasAttribute(QStringLiteral("color1field"))) << "a cleared name removes the attribute";
    EXPECT_EQ(fill->attribute(QStringLiteral("color2field")).bstrVal(), QStringLiteral("Accent"));
}

TEST(DesignObjectDlgs, FillOpacityOutsideItsRangeIsRefusedBeforeAnythingIsWritten)
{
    for (const char* typed : {"150", "-5"}) {
        SCOPED_TRACE(typed);
        ui::ScriptedPrompt prompt;
        auto fill = someFill();
        const QByteArray before = savedStreamOf(*fill);
        CDesignEditFillDlg dialog;
        dialog.SetObject(fill);
        ASSERT_TRUE(dialog.OnInitDialog());
        // The fill starts as a linear fountain, so changing the kind gives the dialog something
        // else to write. If OK stored the kind before checking the opacity, the saved stream would
        // differ.
        dialog.kindList()->SetCurSel(0);
        dialog.opacityEdit()->setText(QString::fromLatin1(typed));
        dialog.show();
        pressObjectDlgOk(dialog);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(savedStreamOf(*fill), before);
        ASSERT_EQ(prompt.messages().size(), 1u);
        EXPECT_TRUE(prompt.messages()[0].text.contains(QLatin1String("Opacity")));
    }
}
