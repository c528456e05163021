// The slider field offscreen with QTest events: the keys and sign states of the number field,
// the notifications, and the pop-up opened from the arrow (geometry, drag, keys, closing).
#include "controls/SliderButton.h"
#include "controls/shell/DialogUnits.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class SliderButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        field = new wcSliderButton(&window);
        field->setGeometry(20, 20, 120, 24);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }
    void setUp(int min, int max, bool wrap, const QString& unit)
    {
        field->SetRange(min, max);
        field->SetWrap(wrap);
        field->SetUnit(unit);
    }
    // Presses on the arrow's middle; the pop-up it opens.
    wcSliderPopup* pressArrow()
    {
        arrowPoint = field->ButtonRect().center();
        QTest::mousePress(field, Qt::LeftButton, {}, arrowPoint);
        return field->Popup();
    }
    QPoint toPopup(wcSliderPopup* popup, int x) const
    {
        return {x, popup->height() / 2};
    }

    QWidget window;
    wcSliderButton* field = nullptr;
    QPoint arrowPoint;
};

// Keys typed into a field with a range, from a starting text, and the text they leave.
TEST_F(SliderButtonTest, KeysWrapClampAndSignStates)
{
    const QString deg = wcSliderButton::kDegrees;
    struct {
        int min, max;
        bool wrap;
        QString unit;
        int start;
        const char* keys; // '\n' Enter, '^' Up, 'v' Down
        QString expected;
        CUpDownEdit::SignState sign;
    } const cases[] = {
        {-180, 180, true, deg, 0, ".190\n", "-171" + deg, CUpDownEdit::NoSign},
        {-180, 179, true, deg, 0, ".190\n", "-170" + deg, CUpDownEdit::NoSign},
        {0, 359, true, deg, 359, "^", "0" + deg, CUpDownEdit::NoSign},
        {0, 359, true, deg, 0, "v", "359" + deg, CUpDownEdit::NoSign},
        {0, 100, false, {}, 100, "^", "100", CUpDownEdit::NoSign},   // no wrap: nothing at the end
        {0, 100, false, {}, 0, "v", "0", CUpDownEdit::NoSign},
        {0, 100, false, {}, 0, ".150\n", "100", CUpDownEdit::NoSign}, // Enter clamps
        {0, 100, false, {}, 5, "*", "6", CUpDownEdit::NoSign},
        {0, 100, false, {}, 5, "/", "4", CUpDownEdit::NoSign},
        {0, 100, false, {}, 5, "-", "5", CUpDownEdit::NoSign},        // no negative values: ignored
        {-180, 179, true, deg, 5, "-", "-", CUpDownEdit::MinusTyped},
        {-180, 179, true, deg, 5, "+", "+", CUpDownEdit::PlusTyped},
        {-180, 179, true, deg, 5, "+7", "+7", CUpDownEdit::NoSign},
        {-180, 179, true, deg, 5, "-7\n", "-7" + deg, CUpDownEdit::NoSign},
        {-100, 0, false, {}, -5, "+", "-5", CUpDownEdit::NoSign},     // no positive values: ignored
        {0, 100, false, {}, 5, ".", "", CUpDownEdit::Cleared},
        {0, 100, false, {}, 5, "a!x", "5", CUpDownEdit::NoSign},       // dropped without a sound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " from " << c.start << " keys " << c.keys);
        setUp(c.min, c.max, c.wrap, c.unit);
        field->SetValueText(c.start);
        field->end(false);
        for (const char* k = c.keys; *k; ++k) {
            if (*k == '\n')
                QTest::keyClick(field, Qt::Key_Return);
            else if (*k == '^')
                QTest::keyClick(field, Qt::Key_Up);
            else if (*k == 'v')
                QTest::keyClick(field, Qt::Key_Down);
            else
                QTest::keyClick(field, *k);
        }
        EXPECT_EQ(field->text(), c.expected);
        EXPECT_EQ(field->GetSignState(), c.sign);
        QTest::keyClick(field, Qt::Key_Return); // ends any sign state for the next case
    }

    // The wheel steps by whole notches, wrapping as Up does.
    setUp(0, 359, true, deg);
    field->SetValueText(358);
    QWheelEvent wheel(QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 300), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(field, &wheel);
    EXPECT_EQ(field->text(), "0" + deg) << "300 / 120 is two notches";
    // The rest of a notch is kept: a high-resolution wheel's small steps add up.
    for (int i = 0; i < 2; ++i) {
        QWheelEvent part(QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 30), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(field, &part);
    }
    EXPECT_EQ(field->text(), "1" + deg) << "60 left over and twice 30 make a notch";
}

// Typing announces a value within the range; the field's own writes and out-of-range texts do
// not. A text given from outside stays as it is, even out of range; the check reads the text.
TEST_F(SliderButtonTest, TypingNotifiesWithinTheRangeOnly)
{
    setUp(0, 100, false, QStringLiteral("%"));
    field->SetValueText(10);
    QSignalSpy changed(field, &wcSliderButton::valueChanged);
    QTest::keyClick(field, '.');
    QTest::keyClicks(field, QStringLiteral("42"));
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).toInt(), 42);
    changed.clear();
    QTest::keyClick(field, '7'); // 427: out of range
    EXPECT_EQ(changed.count(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("100%"));
    EXPECT_EQ(changed.count(), 0) << "the field's own write is not a change by the user";
    EXPECT_EQ(field->Check(), 2) << "a unit after the number is not a plain number";

    field->SetText(QStringLiteral("150"));
    EXPECT_EQ(field->text(), QStringLiteral("150"));
    EXPECT_EQ(field->GetValue(), 150);
    EXPECT_EQ(field->Check(), 1);
    field->SetText(QStringLiteral("40"));
    EXPECT_EQ(field->text(), QStringLiteral("40%"));
    EXPECT_EQ(field->Check(), 2);
    EXPECT_EQ(changed.count(), 0);
    setUp(-100, 100, false, {});
    QTest::keyClick(field, '-');
    EXPECT_EQ(field->Check(), 3);
}

// The arrow opens the pop-up under the field with the thumb under the click; the field's text
// is clamped into the range first. A drag sets the value and the release closes it.
TEST_F(SliderButtonTest, ArrowOpensThePopupUnderTheFieldAndADragSetsTheValue)
{
    setUp(0, 100, false, {});
    field->SetText(QStringLiteral("150"));
    QSignalSpy changed(field, &wcSliderButton::valueChanged);
    QSignalSpy closed(field, &wcSliderButton::popupClosed);
    wcSliderPopup* popup = pressArrow();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("100"));
    EXPECT_EQ(field->ButtonLook(), wcSliderButton::Look::Pushed);
    const SliderPopupGeometry& g = popup->Geometry();
    EXPECT_EQ(g.width, SliderPopupGeometry::fromBaseUnits(DialogBaseUnits()).width);
    EXPECT_EQ(popup->size(), QSize(g.width, g.height));
    const QPoint fieldBottom = field->mapToGlobal(QPoint(0, field->ButtonRect().bottom() + 1));
    EXPECT_EQ(popup->geometry().top(), fieldBottom.y() + g.gap);
    EXPECT_EQ(popup->geometry().left() + g.trackStart + popup->Thumb(), field->mapToGlobal(arrowPoint).x())
        << "the thumb lies under the click";
    EXPECT_EQ(popup->Thumb(), g.trackLength);

    // Dragging to the track's start and to its middle.
    QPointer<wcSliderPopup> alive(popup);
    QTest::mouseMove(popup, toPopup(popup, g.trackStart - 20));
    EXPECT_EQ(popup->Value(), 0);
    EXPECT_EQ(field->text(), QStringLiteral("0"));
    QTest::mouseMove(popup, toPopup(popup, g.trackStart + g.trackLength / 2));
    const int middle = SliderValueFromThumb(g.trackLength / 2, 0, 100, g.trackLength);
    EXPECT_EQ(popup->Value(), middle);
    QTest::mouseRelease(popup, Qt::LeftButton, {}, toPopup(popup, g.trackStart + g.trackLength / 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alive.isNull()) << "a release after a drag closes the pop-up";
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0].at(0).toInt(), 0);
    EXPECT_EQ(changed[1].at(0).toInt(), middle);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0].at(0).toInt(), middle);
    EXPECT_EQ(field->text(), QString::number(middle));
    EXPECT_EQ(field->ButtonLook(), wcSliderButton::Look::Normal);
}

// A click on the arrow without a drag leaves the pop-up open for the keys; Escape closes it and
// keeps the value tracked so far.
TEST_F(SliderButtonTest, AClickWithoutADragLeavesItOpenAndEscapeKeepsTheValue)
{
    setUp(-180, 179, true, wcSliderButton::kDegrees);
    field->SetValueText(0);
    QSignalSpy closed(field, &wcSliderButton::popupClosed);
    wcSliderPopup* popup = pressArrow();
    ASSERT_NE(popup, nullptr);
    QPointer<wcSliderPopup> alive(popup);
    const QPoint under = popup->mapFromGlobal(field->mapToGlobal(arrowPoint));
    QTest::mouseRelease(popup, Qt::LeftButton, {}, under);
    ASSERT_FALSE(alive.isNull()) << "a click without a drag closed the pop-up";
    EXPECT_TRUE(popup->KeyboardMode());

    QTest::keyClick(popup, Qt::Key_Right);
    QTest::keyClick(popup, Qt::Key_Up);
    EXPECT_EQ(field->text(), QStringLiteral("+2\u00B0"));
    QTest::keyClick(popup, Qt::Key_End);
    EXPECT_EQ(popup->Value(), 179);
    QTest::keyClick(popup, Qt::Key_Right); // at the end: no wrap in the pop-up
    EXPECT_EQ(popup->Value(), 179);
    QTest::keyClick(popup, Qt::Key_Home);
    QTest::keyClick(popup, Qt::Key_Left);
    EXPECT_EQ(popup->Value(), -180);
    QTest::keyClick(popup, Qt::Key_Right);
    QTest::keyClick(popup, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(alive.isNull());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0].at(0).toInt(), -179);
    EXPECT_EQ(field->text(), QStringLiteral("-179\u00B0"));
}

// Every way out: a click outside, a double click, Enter, Space, the application losing the
// activation. Each sends the closing once. Ctrl+. opens it from the keyboard.
TEST_F(SliderButtonTest, ThePopupClosesEachWayOnce)
{
    setUp(0, 100, false, {});
    field->SetValueText(30);
    const std::function<void(wcSliderPopup*)> ways[] = {
        [](wcSliderPopup* p) { QTest::mousePress(p, Qt::LeftButton, {}, QPoint(-10, -10)); },
        [](wcSliderPopup* p) { QTest::mouseDClick(p, Qt::LeftButton, {}, QPoint(5, 5)); },
        [](wcSliderPopup* p) { QTest::keyClick(p, Qt::Key_Return); },
        [](wcSliderPopup* p) { QTest::keyClick(p, Qt::Key_Space); },
        [](wcSliderPopup*) {
            QEvent deactivate(QEvent::ApplicationDeactivate);
            QCoreApplication::sendEvent(qApp, &deactivate);
        },
    };
    int way = 0;
    for (const auto& close : ways) {
        SCOPED_TRACE(way++);
        QSignalSpy closed(field, &wcSliderButton::popupClosed);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Period, Qt::ControlModifier);
        QPointer<wcSliderPopup> popup = field->Popup();
        ASSERT_FALSE(popup.isNull());
        EXPECT_TRUE(popup->KeyboardMode());
        EXPECT_EQ(field->text(), QStringLiteral("30")) << "Ctrl+. types no period";
        close(popup);
        QCoreApplication::processEvents();
        EXPECT_TRUE(popup.isNull());
        EXPECT_EQ(closed.count(), 1);
    }
}

// An empty range: the thumb sits at the track's start and the value stays the minimum, however
// far the drag goes.
TEST_F(SliderButtonTest, AnEmptyRangeKeepsTheThumbAtTheStart)
{
    setUp(5, 5, false, {});
    field->SetValueText(5);
    QSignalSpy changed(field, &wcSliderButton::valueChanged);
    wcSliderPopup* popup = pressArrow();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->Thumb(), 0);
    const SliderPopupGeometry& g = popup->Geometry();
    for (int x : {0, g.trackStart + g.trackLength / 2, g.width + 30}) {
        QTest::mouseMove(popup, toPopup(popup, x));
        EXPECT_EQ(popup->Value(), 5);
        EXPECT_EQ(popup->Thumb(), 0);
    }
    QTest::keyClick(popup, Qt::Key_End);
    EXPECT_EQ(popup->Value(), 5);
    EXPECT_EQ(changed.count(), 0);
    QTest::mouseRelease(popup, Qt::LeftButton, {}, toPopup(popup, g.trackStart));
}

TEST_F(SliderButtonTest, TheArrowSitsInAMarginOnEitherSide)
{
    const QRect right = field->ButtonRect();
    EXPECT_EQ(right.width(), right.height() * 8 / 10);
    EXPECT_GT(right.left(), field->width() / 2);
    EXPECT_EQ(field->textMargins().right(), right.width());
    field->SetButtonSide(wcSliderButton::ButtonSide::Left);
    EXPECT_LT(field->ButtonRect().left(), field->width() / 2);
    EXPECT_EQ(field->textMargins().left(), right.width());
    EXPECT_EQ(field->textMargins().right(), 0);
    field->ShowButton(false);
    EXPECT_TRUE(field->ButtonRect().isEmpty());
    EXPECT_FALSE(field->OpenPopup(100, true));
    field->setEnabled(false);
    EXPECT_EQ(field->ButtonLook(), wcSliderButton::Look::Inactive);
}

} // namespace
