// The effects dialog offscreen, driven with QTest events: what its pages show of the records,
// their ranges, what a change stores and that each change calls back once, the unit switch, the
// "On" box, and the live path (store, the object's effects replaced, one redraw) on a real object.
#include "designer/DesignEffectsDlg.h"

#include "../controls/ControlWaits.h"
#include "controls/ColourPicker.h"
#include "controls/MenuListCtl.h"
#include "imaging/model/Fill.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "../imaging/ImageTestHelpers.h"

#include <gtest/gtest.h>

using namespace vekImage;
using ctlwait::waitUntil;
using vekImage::test::ChangeCounter;

namespace {

// Call counter handed to the dialog as its context pointer. The callback is a plain function
// pointer, so Record has to be static and gets back to its counter through the cast.
struct EffectsDlgCalls {
    int count = 0;
    static void Record(void* context) { ++static_cast<EffectsDlgCalls*>(context)->count; }
};

// The dialog shown on a set of records, and its pages' controls by name.
class EffectsDlgTest : public ::testing::Test {
protected:
    void Open(const TVekSize& design = TVekSize(VekUnitInch, 8.0, 10.0))
    {
        effects = std::make_unique<CDesignEffects>(design);
        // Runs before the dialog is built, so whatever a derived fixture sets here is what the
        // pages read when they are created. Changing the records after Open would test something
        // else: the open pages would still show the earlier values.
        Prepare(*effects);
        dialog = std::make_unique<CDesignEffectsDlg>(effects.get(), &EffectsDlgCalls::Record, &calls);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void TearDown() override
    {
        // A menu or colour popup left open by a failed step is closed before its owner goes. The
        // dialog is then destroyed by hand while the records and the counter it points to still
        // exist.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        dialog.reset();
    }
    virtual void Prepare(CDesignEffects&) {}

    CDesignEffectPpg* Page(int index) const { return static_cast<CDesignEffectPpg*>(dialog->GetPage(index)); }
    template <class Widget = wcSliderButton>
    Widget* Control(int page, const char* name) const
    {
        // The lookup uses the Qt object name, so these names are part of what the tests rely on.
        // The check is an EXPECT because ASSERT macros return without a value and cannot be used
        // in a function that returns a pointer.
        auto* widget = Page(page)->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Show(int page)
    {
        ASSERT_TRUE(dialog->SetActivePage(page));
        // Activating a page may take effect after the call returns. The wait keeps later focus
        // changes, keys and clicks from reaching a page that is still hidden.
        ASSERT_TRUE(waitUntil([&] { return Page(page)->isVisible(); }));
    }
    // Replaces the field's text as the user would: select all, type.
    void Type(wcSliderButton* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        // Sends one key event per character, and a field stores after each key that leaves a valid
        // number. One digit therefore gives one callback, while a longer text can give several, so
        // tests that count calls type a single character.
        QTest::keyClicks(field, text);
    }
    // Picks the item of that text from the menu the next click on the units list opens.
    void ChooseUnit(CMenuListCtl* units, const QString& text)
    {
        // The menu may run its own event loop inside the click, in which case mouseClick does not
        // return until the menu closes. The answer must therefore come from a timer started before
        // the click, and this flag carries the outcome back out of the lambda.
        bool answered = false;
        QTimer poll;
        QDeadlineTimer deadline(5000);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                // If no menu turns up within five seconds the polling ends, the wait below
                // finishes and the test fails on the unanswered flag instead of hanging.
                if (deadline.hasExpired())
                    poll.stop();
                return;
            }
            // Stopped before any key is sent, so that a tick arriving while the menu handles the
            // key cannot answer a second time.
            poll.stop();
            for (QAction* action : menu->actions()) {
                if (action->text() == text) {
                    menu->setActiveAction(action);
                    answered = true;
                }
            }
            // Return triggers the action made active above. When no item has the wanted text,
            // Escape still closes the menu, so a blocked click can return and the failure can be
            // reported.
            QTest::keyClick(menu, answered ? Qt::Key_Return : Qt::Key_Escape);
        });
        poll.start(5);
        QTest::mouseClick(units, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !poll.isActive(); }));
        ASSERT_TRUE(answered) << text.toStdString();
    }

    std::unique_ptr<CDesignEffects> effects;
    EffectsDlgCalls calls;
    // Declared last and so destroyed first: the dialog holds raw pointers to the records and to
    // the counter declared above it.
    std::unique_ptr<CDesignEffectsDlg> dialog;
};

} // namespace

TEST_F(EffectsDlgTest, CaptionPagesAndTree)
{
    Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Effects"));
    EXPECT_TRUE(dialog->IsTreeViewMode());
    EXPECT_TRUE(dialog->HasPageCaption());
    EXPECT_FALSE(dialog->HasTreeViewImages());
    QStringList captions, nodes;
    for (int i = 0; i < dialog->GetPageCount(); ++i)
        captions << dialog->GetPage(i)->caption();
    EXPECT_EQ(captions, (QStringList{"Drop shadow", "Outer glow", "Inner glow", "Outline"}));
    ASSERT_NE(dialog->GetPageTreeControl(), nullptr);
    // The iterator also walks nested nodes, so equality with the captions means one node per page,
    // in page order, and no extra group nodes.
    for (QTreeWidgetItemIterator it(dialog->GetPageTreeControl()); *it; ++it)
        nodes << (*it)->text(0);
    EXPECT_EQ(nodes, captions);

    // Each page's fields in the order of the page, by their labels.
    const QStringList expected[] = {
        {"O&pacity", "&Angle", "&Color", "&Distance", "&Size", "Sp&read"},
        {"O&pacity", "&Color", "&Size", "Sp&read"},
        {"O&pacity", "&Color", "&Size", "C&hoke"},
        {"O&pacity", "&Color", "&Size"},
    };
    for (int page = 0; page < 4; ++page) {
        QStringList labels;
        // Qt returns children in the order they were created, so this compares creation order and
        // also fails on an additional label. The mnemonics differ within a page: Choke uses H
        // because C already belongs to Color and O to the On box.
        for (QLabel* label : Page(page)->findChildren<QLabel*>())
            labels << label->text();
        EXPECT_EQ(labels, expected[page]) << page;
        EXPECT_EQ(Page(page)->findChild<QCheckBox*>()->text(), QStringLiteral("&On"));
    }
}

namespace {

// One design with the unit its records use, and the upper limits expected in the fields. The
// limits are whole numbers as shown, for example 1000 in inch/100 for ten inches.
struct EffectsRangeCase {
    TVekSize design;
    std::int32_t units;
    QStringList unitTexts; // the units list's items
    int distance, size, spread, choke;
};

class EffectsDlgRanges : public EffectsDlgTest, public ::testing::WithParamInterface<EffectsRangeCase> {
    void Prepare(CDesignEffects& e) override
    {
        for (CDesignEffects::Effect* record : e.Records()) {
            record->Units() = GetParam().units;
            // An effect that is off greys its whole page, which would make the units list look
            // disabled for the wrong reason.
            record->on = true;
        }
    }
};

} // namespace

TEST_P(EffectsDlgRanges, FieldsRunOverTheDesignsExtent)
{
    const EffectsRangeCase& c = GetParam();
    Open(c.design);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(Control(page, "opacity")->GetMin(), 0);
        EXPECT_EQ(Control(page, "opacity")->GetMax(), 100);
        EXPECT_EQ(Control(page, "size")->GetMax(), c.size);
        EXPECT_EQ(Control(page, "size")->GetMin(), 0);
        auto* units = Control<CMenuListCtl>(page, "units");
        QStringList texts;
        // Probes the item ids 0 to 5 and takes an empty text as no item under that id. An item
        // with an id of 6 or more would go unseen, so the bound has to grow with the list.
        for (int id = 0; id < 6; ++id) {
            if (!units->GetItemText(id).isEmpty())
                texts << units->GetItemText(id);
        }
        EXPECT_EQ(texts, c.unitTexts);
        EXPECT_EQ(units->isEnabled(), c.unitTexts.size() > 1) << "a relative effect has nothing to choose";
        EXPECT_EQ(Page(page)->ShownUnit(), c.units == 1 ? 2 : c.units);
    }
    // Opening the dialog changes this record itself from 1 to 2, not just the display. That does
    // not count as a change by the user, so the call count checked at the end stays 0.
    EXPECT_EQ(effects->dropShadow.values.units, c.units == 1 ? 2 : c.units) << "the old relative unit shows as 2";
    // The range covers 360 different whole degrees. 180 is left out because it is the same
    // direction as -180, and wrapping joins the two ends.
    EXPECT_EQ(Control(0, "angle")->GetMin(), -180);
    EXPECT_EQ(Control(0, "angle")->GetMax(), 179);
    EXPECT_TRUE(Control(0, "angle")->GetWrap());
    EXPECT_EQ(Control(0, "distance")->GetMax(), c.distance);
    EXPECT_EQ(Control(0, "spread")->GetMax(), c.spread);
    EXPECT_EQ(Control(1, "spread")->GetMax(), c.spread);
    EXPECT_EQ(Control(2, "choke")->GetMax(), c.choke);
    EXPECT_EQ(calls.count, 0) << "opening changes nothing";
}

// The limits come from the longer side of the design: all of it for distance, a tenth for size and
// spread, a twentieth for choke. Ten inches give 1000, 100 and 50 in inch/100, or 2540, 254 and
// 127 in mm/10. 300 mm is 11.81 inches and gives 1181, 118 and 59; 7200 twips at 1440 to the inch
// give 500, 50 and 25. A relative design counts as 100.
INSTANTIATE_TEST_SUITE_P(
    Designs, EffectsDlgRanges,
    ::testing::Values(
        EffectsRangeCase{TVekSize(VekUnitInch, 8.0, 10.0), 3, {"inch/100", "mm/10"}, 1000, 100, 100, 50},
        EffectsRangeCase{TVekSize(VekUnitInch, 8.0, 10.0), 4, {"inch/100", "mm/10"}, 2540, 254, 254, 127},
        EffectsRangeCase{TVekSize(VekUnitMillimetre, 300.0, 127.0), 3, {"inch/100", "mm/10"}, 1181, 118, 118, 59},
        EffectsRangeCase{TVekSize(VekUnitTwips, 7200.0, 2880.0), 3, {"inch/100", "mm/10"}, 500, 50, 50, 25},
        EffectsRangeCase{TVekSize(VekUnitRelative, 1.0, 1.0), 2, {"relative"}, 100, 10, 10, 5},
        EffectsRangeCase{TVekSize(VekUnitRelative, 1.0, 1.0), 1, {"relative"}, 100, 10, 10, 5}));

namespace {

class EffectsDlgValues : public EffectsDlgTest {
    // The fractions 0.29, 0.16 and 0.57 have no exact float and lie slightly below their decimal
    // value, so cutting off 28.99999 would show 28 instead of 29. The outer glow is set off for
    // the test of the greyed page.
    void Prepare(CDesignEffects& e) override
    {
        e.dropShadow.on = true;
        e.dropShadow.values.opacity = 0.29f;
        e.dropShadow.values.angle = -0.125f;
        e.dropShadow.values.distance = 0.16f;
        e.dropShadow.values.size = 0.57f;
        e.dropShadow.values.colour = 0x00336699;
        e.outerGlow.on = false;
    }
};

} // namespace

TEST_F(EffectsDlgValues, StoredFractionsShowAsTheNearestWholeValueAndComeBackUnchanged)
{
    Open();
    EXPECT_EQ(Control(0, "opacity")->text(), QStringLiteral("29%"));
    EXPECT_EQ(Control(0, "angle")->text(), QStringLiteral("-45\u00B0"));
    EXPECT_EQ(Control(0, "distance")->text(), QStringLiteral("16"));
    EXPECT_EQ(Control(0, "size")->text(), QStringLiteral("57"));
    EXPECT_EQ(Control<CColourPicker>(0, "colour")->GetColour(), 0x00336699u);

    // A change elsewhere on the page writes back nothing the user left alone.
    const DropShadowSettings before = effects->dropShadow.values;
    Show(0);
    Type(Control(0, "spread"), QStringLiteral("7"));
    EXPECT_EQ(calls.count, 1);
    // Comparing the whole record catches a page that writes all its fields back from the rounded
    // numbers it shows. The typed 7 is stored as 7/100, and everything else must stay bit for bit
    // what it was.
    DropShadowSettings expected = before;
    expected.spread = 0.07f;
    EXPECT_EQ(effects->dropShadow.values, expected);
}

// Degrees are stored as a fraction of a full turn from 0 up to 1, so a negative angle gains one
// turn: -45 becomes 315/360 = 0.875 and -180 becomes 0.5. Showing goes the other way, with a plus
// sign on positive angles and none on zero.
TEST_F(EffectsDlgValues, AnglesInDegreesAndBack)
{
    Open();
    Show(0);
    auto* angle = Control(0, "angle");
    struct Case {
        QString typed;
        float turns;   // stored
        QString shown; // shown when the dialog opens again
    } cases[] = {
        {"90", 0.25f, "+90\u00B0"},   {"-45", 0.875f, "-45\u00B0"}, // the same direction as the default -0.125
        {"-180", 0.5f, "-180\u00B0"}, {"179", 179.0f / 360.0f, "+179\u00B0"}, {"0", 0.0f, "0\u00B0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Type(angle, c.typed);
        EXPECT_FLOAT_EQ(effects->dropShadow.values.angle, c.turns);
        // A second dialog on the same records shows what a user would see on reopening. It needs
        // no callback and is never shown, since the fields already have their text after
        // construction.
        CDesignEffectsDlg again(effects.get(), nullptr, nullptr);
        auto* shown = static_cast<CDesignEffectPpg*>(again.GetPage(0))->findChild<wcSliderButton*>("angle");
        EXPECT_EQ(shown->text(), c.shown);
    }
    // An angle of 180 degrees is shown as -180.
    effects->dropShadow.values.angle = 0.5f;
    CDesignEffectsDlg half(effects.get(), nullptr, nullptr);
    EXPECT_EQ(static_cast<CDesignEffectPpg*>(half.GetPage(0))->findChild<wcSliderButton*>("angle")->text(),
              QStringLiteral("-180\u00B0"));
}

TEST_F(EffectsDlgValues, SwitchingInchToMillimetreCarriesTheLengthsTruncated)
{
    Open();
    Show(0);
    // The switch converts the shown whole number and drops the remainder: 16 x 2.54 = 40.64
    // becomes 40, and 57 x 2.54 = 144.78 becomes 144. The record then gets the shown value, 14.4
    // mm, not the exact 14.478. The old size limit was 100, so the ranges must follow the unit for
    // 144 to fit. All of this counts as one change.
    ChooseUnit(Control<CMenuListCtl>(0, "units"), QStringLiteral("mm/10"));
    EXPECT_EQ(Control(0, "distance")->text(), QStringLiteral("40")) << "0.16 in is 4.064 mm";
    EXPECT_EQ(Control(0, "size")->text(), QStringLiteral("144")) << "0.57 in is 14.478 mm";
    EXPECT_EQ(Control(0, "distance")->GetMax(), 2540);
    EXPECT_EQ(effects->dropShadow.values.units, 4);
    EXPECT_FLOAT_EQ(effects->dropShadow.values.distance, 4.0f);
    EXPECT_FLOAT_EQ(effects->dropShadow.values.size, 14.4f);
    EXPECT_EQ(calls.count, 1);

    // Choosing the unit already shown stores nothing new.
    ChooseUnit(Control<CMenuListCtl>(0, "units"), QStringLiteral("mm/10"));
    EXPECT_EQ(calls.count, 1);
}

TEST_F(EffectsDlgValues, TheOnBoxGreysItsPageAndTurnsTheRecordOffAtOnce)
{
    Open();
    Show(0);
    auto* on = Page(0)->findChild<QCheckBox*>();
    // A lambda and not a stored list, so children created later, such as after a click, are looked
    // at too. Top-level children are skipped because they are windows of their own, not controls
    // on the page.
    const auto others = [&] {
        QList<QWidget*> list;
        for (QWidget* child : Page(0)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child != on && !child->isWindow())
                list << child;
        return list;
    };
    // Keeps the loops below from passing on an empty or nearly empty list.
    ASSERT_GE(others().size(), 10);
    for (QWidget* child : others())
        EXPECT_TRUE(child->isEnabled()) << child->objectName().toStdString();

    QTest::mouseClick(on, Qt::LeftButton);
    EXPECT_FALSE(effects->dropShadow.on);
    EXPECT_EQ(calls.count, 1);
    for (QWidget* child : others())
        EXPECT_FALSE(child->isEnabled()) << child->objectName().toStdString();

    QTest::mouseClick(on, Qt::LeftButton);
    EXPECT_TRUE(effects->dropShadow.on);
    EXPECT_EQ(calls.count, 2);
    for (QWidget* child : others())
        EXPECT_TRUE(child->isEnabled()) << child->objectName().toStdString();

    // A page whose record is off opens greyed.
    Show(1);
    EXPECT_FALSE(Control(1, "opacity")->isEnabled());
    EXPECT_FALSE(Control<CColourPicker>(1, "colour")->isEnabled());
}

namespace {

// The view's part of the live preview: every change the dialog reports is applied to the object.
struct EffectsLivePreview {
    // The preview is built by aggregate initialisation, so the order of these members matters:
    // records first, then the object, with the count left at zero.
    CDesignEffects* effects = nullptr;
    std::shared_ptr<Fill> object;
    int calls = 0;
    static void Apply(void* context)
    {
        auto* self = static_cast<EffectsLivePreview*>(context);
        // Counted before Apply, so the call is recorded even if Apply throws.
        ++self->calls;
        self->effects->Apply(self->object);
    }
};

} // namespace

TEST_F(EffectsDlgTest, EveryChangeCallsBackOnceAndRedrawsTheObjectOnce)
{
    effects = std::make_unique<CDesignEffects>(TVekSize(VekUnitInch, 8.0, 10.0));
    EffectsLivePreview preview{effects.get(), std::make_shared<Fill>()};
    ChangeCounter watch(*preview.object);
    // Built here and not through Open, because the callback has to be the one that applies the
    // records to a real object.
    dialog = std::make_unique<CDesignEffectsDlg>(effects.get(), &EffectsLivePreview::Apply, &preview);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    // The steps run in order and build on each other. The outline must be on before its fields
    // accept input, and the 0 typed after 5 makes 50, which Up raises to 51. The stored values are
    // compared exactly, so the record must hold the float nearest to the shown number divided by
    // 100.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> stored; // the record holds the change
    };
    const Step steps[] = {
        {"On of the outline",
         [&] {
             Show(3);
             QTest::mouseClick(Page(3)->findChild<QCheckBox*>(), Qt::LeftButton);
         },
         [&] { return effects->outline.on; }},
        {"a typed size", [&] { Type(Control(3, "size"), QStringLiteral("5")); },
         [&] { return effects->outline.values.size == 0.05f; }},
        {"a second digit", [&] { QTest::keyClick(Control(3, "size"), Qt::Key_0); },
         [&] { return effects->outline.values.size == 0.5f; }},
        {"the Up key", [&] { QTest::keyClick(Control(3, "size"), Qt::Key_Up); },
         [&] { return effects->outline.values.size == 0.51f; }},
        {"a typed opacity", [&] { Type(Control(3, "opacity"), QStringLiteral("4")); },
         [&] { return effects->outline.values.opacity == 0.04f; }},
        {"the Up key on a field that shows its unit", [&] { QTest::keyClick(Control(3, "opacity"), Qt::Key_Up); },
         [&] { return effects->outline.values.opacity == 0.05f; }},
        {"a colour from the picker",
         [&] {
             auto* picker = Control<CColourPicker>(3, "colour");
             picker->click();
             ASSERT_TRUE(waitUntil([&] { return picker->popup() != nullptr; }));
             CColourPickerPopup* popup = picker->popup();
             // The popup's own layout supplies the cell's place, so no pixel positions are fixed
             // here. Cell 18 has to hold a colour other than the default outline colour, or the
             // step could not show that anything was stored.
             const QPoint cell = popup->layout().rectOf(18).center();
             QTest::mouseMove(popup, cell);
             QTest::mouseClick(popup, Qt::LeftButton, {}, cell);
         },
         [&] { return effects->outline.values.colour != 0xE0FFFFu; }},
        {"On of the drop shadow",
         [&] {
             Show(0);
             QTest::mouseClick(Page(0)->findChild<QCheckBox*>(), Qt::LeftButton);
         },
         [&] { return effects->dropShadow.on; }},
        {"the unit switch", [&] { ChooseUnit(Control<CMenuListCtl>(0, "units"), QStringLiteral("mm/10")); },
         [&] { return effects->dropShadow.values.units == 4; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The totals grow over all steps, so each step is measured by its difference. Apply
        // replaces the whole list, yet the object may report just one change for it.
        const int callsBefore = preview.calls;
        const int changesBefore = watch.changes;
        step.act();
        EXPECT_TRUE(step.stored());
        EXPECT_EQ(preview.calls - callsBefore, 1);
        EXPECT_EQ(watch.changes - changesBefore, 1) << "one redraw per change";
    }
    // The object shows what the records hold, in the fixed order.
    ASSERT_EQ(preview.object->effectCount(), 2);
    EXPECT_EQ(std::get<DropShadowSettings>(preview.object->effectItem(0)->settings()), effects->dropShadow.values);
    EXPECT_EQ(std::get<OutlineSettings>(preview.object->effectItem(1)->settings()), effects->outline.values);

    // Text that is no number in range stores nothing and calls nobody.
    const int callsBefore = preview.calls;
    Type(Control(0, "angle"), QStringLiteral("-"));
    EXPECT_EQ(preview.calls, callsBefore);
    // Still the default as loaded, not 0.875: an angle that was never validly edited is not
    // brought into the 0 to 1 range.
    EXPECT_FLOAT_EQ(effects->dropShadow.values.angle, -0.125f);
    // An emptied field is no number either.
    auto* size = Control(0, "size");
    size->selectAll();
    QTest::keyClick(size, Qt::Key_Backspace);
    EXPECT_TRUE(size->text().isEmpty());
    EXPECT_EQ(preview.calls, callsBefore);
    EXPECT_FLOAT_EQ(effects->dropShadow.values.size, 4.0f) << "0.16 in carried to mm/10 as 40";
}

// Opened from the designer (its parent a view inside the main window), the dialog is centred on
// that window as every other dialog is, and its fields show their widest values whole.
TEST(EffectsDlgPlacement, CentredOnItsWindowWithRoomForItsValues)
{
    QWidget window;
    window.setGeometry(60, 50, 640, 480);
    auto* view = new QWidget(&window);
    // The view is off centre on purpose. Its middle is at 300, 230 in the window and the window's
    // at 320, 240, a distance of 30, so a dialog centred on the view would fail the limit of 4
    // below.
    view->setGeometry(100, 80, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CDesignEffects effects(TVekSize(VekUnitInch, 8.0, 10.0));
    // The dialog has a parent but lives on the stack. Being declared after the window it is
    // destroyed first and leaves its parent's child list, so the window does not delete it again.
    CDesignEffectsDlg dialog(&effects, nullptr, nullptr, view);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint offCentre = dialog.frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << ", " << offCentre.y();
    for (int page = 0; page < dialog.GetPageCount(); ++page) {
        ASSERT_TRUE(dialog.SetActivePage(page));
        for (const char* name : {"opacity", "angle"}) {
            auto* field = dialog.GetPage(page)->findChild<wcSliderButton*>(QString::fromLatin1(name));
            // The angle field exists on the drop shadow page alone, so its absence elsewhere is no
            // failure.
            if (!field)
                continue;
            const QString widest = QString::fromLatin1(name) == QLatin1String("opacity") ? QStringLiteral("100%")
                                                                                           : QStringLiteral("-180°");
            // The text's room: the field less its button and frame.
            const int room = field->width() - field->ButtonRect().width() - 2 * field->ButtonRect().top();
            // The button's distance from the top stands for the frame's thickness and is taken off
            // on both sides. The 8 pixels are slack on top of the bare text width.
            EXPECT_GE(room, field->fontMetrics().horizontalAdvance(widest) + 8) << name << " on page " << page;
        }
    }
}
