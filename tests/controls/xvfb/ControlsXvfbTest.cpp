// The controls on a private Xvfb, used as a user would: real clicks and drags through xdotool,
// the state read back from the probe (xprobe/ControlsProbe.cpp), screenshots compared with the
// pictures tools/make-controls-screenshots.sh takes.
#include "ProbeDriver.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using testx::Home;
using testx::meanDifference;
using testx::XServer;

namespace {

// The controls under the probe's main, with questions answered in numbers.
class ControlsProbe : public testx::ProbeDriver {
public:
    // Its standard error goes to the test's, where a control's warning is seen beside the failure.
    bool start(const XServer& x, const QString& home)
    {
        return ProbeDriver::start(QStringLiteral(BRACKMOOR_CONTROLS_XPROBE), x, home, {}, QProcess::ForwardedErrorChannel);
    }
    // Asks and waits for the answer (the line that begins with the command's word, or with
    // `answerWord`): its words after the first, as numbers.
    QList<int> ask(const QString& command, int ms = 20000, QString answerWord = {})
    {
        const int from = mark();
        send(command);
        if (answerWord.isEmpty())
            answerWord = command.section(' ', 0, 0);
        lastAnswer = waitFor(answerWord, ms, from);
        const QString& answer = lastAnswer;
        QList<int> numbers;
        for (const QString& word : answer.split(' ', Qt::SkipEmptyParts).mid(1))
            numbers << word.toInt();
        return numbers;
    }
    // Asks until the answer satisfies the condition, or the deadline passes; the last answer.
    template <typename Condition>
    QList<int> askUntil(const QString& command, Condition condition, int ms = 20000)
    {
        QDeadlineTimer deadline(ms);
        QList<int> answer;
        do {
            answer = ask(command);
            if (condition(answer))
                return answer;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return answer;
    }

    QString lastAnswer;
};

struct SliderOnScreen {
    QRect field;
    QPoint arrow;
};

SliderOnScreen showSlider(ControlsProbe& probe)
{
    const QList<int> s = probe.ask("slider", 60000);
    if (s.size() != 6)
        return {};
    return {QRect(s[0], s[1], s[2], s[3]), QPoint(s[4], s[5])};
}

QRect popupRect(const QList<int>& answer)
{
    return answer.value(0) == 1 && answer.size() == 6 ? QRect(answer[1], answer[2], answer[3], answer[4]) : QRect();
}

// A shot of WHAT as the probe shows it, against the checked-in reference of that name: their mean
// difference, negative when there is no shot or no reference (say so) or the sizes differ.
double shotDifference(ControlsProbe& probe, const QString& what, const QString& file, const QString& referenceName)
{
    probe.ask("shoot " + what + " " + file, 20000, "shot");
    if (probe.lastAnswer != QStringLiteral("shot")) {
        ADD_FAILURE() << "no shot of " << what.toStdString();
        return -1;
    }
    const QImage reference(QStringLiteral(BRACKMOOR_CONTROLS_SCREENSHOTS "/") + referenceName);
    if (reference.isNull()) {
        ADD_FAILURE() << "no reference: run tools/make-controls-screenshots.sh";
        return -1;
    }
    return meanDifference(QImage(file), reference);
}

class ControlsXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x.start())
            GTEST_SKIP() << "no Xvfb or xdotool";
        ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
    }
    XServer x;
    Home home; // outlives the probe
    ControlsProbe probe;
};

} // namespace

// A press on the arrow opens the pop-up under the field with the thumb under the pointer; a drag
// to the right sets the value to the maximum and the release closes it.
TEST_F(ControlsXvfbTest, ADragFromTheSlidersArrowSetsTheValue)
{
    const SliderOnScreen slider = showSlider(probe);
    ASSERT_FALSE(slider.field.isEmpty());
    probe.ask("set 0");
    x.tool({"mousemove", "--sync", QString::number(slider.arrow.x()), QString::number(slider.arrow.y())});
    const int from = probe.mark();
    x.tool({"mousedown", "1"});
    const QRect popup = popupRect(probe.askUntil("popup", [](const QList<int>& a) { return a.value(0) == 1; }));
    ASSERT_FALSE(popup.isEmpty()) << "the press on the arrow opened no pop-up";
    EXPECT_GE(popup.top(), slider.field.bottom()) << "the pop-up is under the field";
    EXPECT_LE(popup.top(), slider.field.bottom() + 12);
    EXPECT_GT(slider.arrow.x(), popup.left());
    EXPECT_LT(slider.arrow.x(), popup.right()) << "the thumb is under the pointer";

    // In steps, as a hand moves: the first away from the x it opened at.
    const int y = popup.center().y();
    for (int step = 1; step <= 4; ++step)
        x.tool({"mousemove", "--sync", QString::number(slider.arrow.x() + step * (popup.width() / 4 + 5)), QString::number(y)});
    EXPECT_EQ(probe.waitFor("changed 179", 20000, from), QStringLiteral("changed 179"));
    x.tool({"mouseup", "1"});
    EXPECT_EQ(probe.waitFor("closed", 20000, from), QStringLiteral("closed 179"));
    const QList<int> value = probe.ask("value");
    EXPECT_EQ(value.value(0), 179);
}

// A click on the arrow without a drag leaves the pop-up open for the keys; it looks as its
// screenshot; a click outside closes it and the value stays.
TEST_F(ControlsXvfbTest, AClickOutsideClosesTheSlidersPopupWhichLooksAsItsScreenshot)
{
    const SliderOnScreen slider = showSlider(probe);
    ASSERT_FALSE(slider.field.isEmpty());
    probe.ask("set 0");
    x.tool({"mousemove", "--sync", QString::number(slider.arrow.x()), QString::number(slider.arrow.y())});
    const int from = probe.mark();
    x.tool({"click", "1"});
    // Open, and the release seen: the pop-up waits for the keys.
    const QList<int> open = probe.askUntil("popup", [](const QList<int>& a) { return a.value(0) == 1 && a.value(5) == 1; });
    ASSERT_EQ(open.value(0), 1) << "no pop-up after a click on the arrow";
    ASSERT_EQ(open.value(5), 1) << "the pop-up did not stay open for the keys";

    QTemporaryDir shots;
    const QString shot = shots.filePath("slider-popup.png");
    probe.ask("shoot slider-popup " + shot, 20000, "shot");
    ASSERT_EQ(probe.lastAnswer, QStringLiteral("shot"));
    const QImage taken(shot);
    const QImage reference(QStringLiteral(BRACKMOOR_CONTROLS_SCREENSHOTS "/slider-popup.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-controls-screenshots.sh";
    const double difference = meanDifference(taken, reference);
    EXPECT_GE(difference, 0) << "the pop-up's size changed: " << taken.width() << " x " << taken.height();
    EXPECT_LE(difference, 4.0) << "the slider's pop-up looks unlike its screenshot";

    // The comparison sees a thumb in the wrong place: End moves it to the track's end.
    x.tool({"key", "End"});
    ASSERT_EQ(probe.waitFor("changed 179", 20000, from), QStringLiteral("changed 179"));
    const QString moved = shots.filePath("slider-popup-end.png");
    probe.ask("shoot slider-popup " + moved, 20000, "shot");
    EXPECT_GT(meanDifference(QImage(moved), reference), difference + 1.0) << "the screenshot check cannot tell the thumb's place";

    const QRect popup = popupRect(open);
    x.tool({"mousemove", "--sync", QString::number(popup.right() + 200), QString::number(popup.bottom() + 150)});
    x.tool({"click", "1"});
    EXPECT_EQ(probe.waitFor("closed", 20000, from), QStringLiteral("closed 179"));
    EXPECT_EQ(probe.askUntil("popup", [](const QList<int>& a) { return a.value(0) == 0; }).value(0), 0);
    EXPECT_EQ(probe.ask("value").value(0), 179);
}

// A cut-off cell shows its whole text in the title tip; a click on the tip where it covers the
// next cell reaches that cell, as if the tip were not there.
TEST_F(ControlsXvfbTest, AClickOnTheGridsTitleTipReachesTheCellBeneath)
{
    const QList<int> g = probe.ask("grid", 60000);
    ASSERT_EQ(g.size(), 8);
    const QPoint cut(g[4], g[5]), next(g[6], g[7]);
    x.tool({"mousemove", "--sync", QString::number(cut.x() - 3), QString::number(cut.y())});
    x.tool({"mousemove", "--sync", QString::number(cut.x()), QString::number(cut.y())});
    const QList<int> tip = probe.askUntil("tip", [](const QList<int>& a) { return a.value(0) == 1; });
    ASSERT_EQ(tip.value(0), 1) << "no title tip over the cut-off cell";
    const QRect tipRect(tip[1], tip[2], tip[3], tip[4]);
    ASSERT_TRUE(tipRect.contains(next)) << "the tip does not reach over the next cell";
    const int from = probe.mark();
    x.tool({"mousemove", "--sync", QString::number(next.x()), QString::number(next.y())});
    x.tool({"click", "1"});
    EXPECT_EQ(probe.waitFor("pressed", 20000, from), QStringLiteral("pressed 2 2"));
}

// The grid (headings, check boxes, a selection, the focus frame) looks as its screenshot.
TEST_F(ControlsXvfbTest, TheGridLooksAsItsScreenshot)
{
    ASSERT_EQ(probe.ask("grid", 60000).size(), 8);
    x.tool({"mousemove", "--sync", "1200", "1000"});
    QTemporaryDir shots;
    const double difference = shotDifference(probe, "grid", shots.filePath("grid.png"), "grid.png");
    EXPECT_GE(difference, 0) << "no shot, no reference, or the grid's size changed";
    EXPECT_LE(difference, 3.0) << "the grid looks unlike its screenshot";
}

// The tall grid's places on the screen.
struct TallGrid {
    QRect view;
    QPoint divider, thumb;
};

TallGrid showTallGrid(ControlsProbe& probe)
{
    const QList<int> t = probe.ask("tall", 60000);
    if (t.size() != 8)
        return {};
    return {QRect(t[0], t[1], t[2], t[3]), QPoint(t[4], t[5]), QPoint(t[6], t[7])};
}

// xdotool's double click, two clicks as the hand makes them with no move between them, on a
// column divider sizes the column to its longest text.
TEST_F(ControlsXvfbTest, ARealDoubleClickOnAColumnDividerAutoSizesTheColumn)
{
    const TallGrid tall = showTallGrid(probe);
    ASSERT_FALSE(tall.view.isEmpty());
    const int before = probe.ask("width 2").value(1);
    ASSERT_GT(before, 0);
    x.tool({"mousemove", "--sync", QString::number(tall.divider.x()), QString::number(tall.divider.y())});
    x.tool({"click", "--repeat", "2", "--delay", "60", "1"});
    const QList<int> width = probe.askUntil("width 2", [&](const QList<int>& a) { return a.value(1) != before; });
    EXPECT_GT(width.value(1), before + 40) << "the double click on the divider did not size the column";
}

// A drag of the scroll thumb leaves the headings and the row numbers clean: the grid looks as
// its screenshot after the same drag.
TEST_F(ControlsXvfbTest, AfterAThumbDragTheGridLooksAsItsScreenshot)
{
    const TallGrid tall = showTallGrid(probe);
    ASSERT_FALSE(tall.view.isEmpty());
    QTemporaryDir shots;
    const QString unscrolled = shots.filePath("unscrolled.png");
    x.tool({"mousemove", "--sync", "1200", "1000"});
    probe.ask("shoot tall " + unscrolled, 20000, "shot");

    // The thumb taken and moved down as a hand moves it, in steps, then let go.
    x.tool({"mousemove", "--sync", QString::number(tall.thumb.x()), QString::number(tall.thumb.y())});
    x.tool({"mousedown", "1"});
    for (int step = 1; step <= 6; ++step)
        x.tool({"mousemove", "--sync", QString::number(tall.thumb.x()), QString::number(tall.thumb.y() + step * 17)});
    x.tool({"mouseup", "1"});
    x.tool({"mousemove", "--sync", "1200", "1000"});
    // The position the drag leaves, asked until it holds.
    QList<int> last{-1};
    const QList<int> scroll = probe.askUntil("scroll", [&](const QList<int>& a) {
        const bool still = a.value(0) > 0 && a == last;
        last = a;
        return still;
    });
    ASSERT_GT(scroll.value(0), 0) << "the thumb drag did not scroll";

    const double difference = shotDifference(probe, "tall", shots.filePath("grid-thumb-drag.png"), "grid-thumb-drag.png");
    EXPECT_GE(difference, 0) << "no shot, no reference, or the grid's size changed";
    EXPECT_LE(difference, 3.0) << "after the thumb drag the grid looks unlike its screenshot";
    const QImage reference(QStringLiteral(BRACKMOOR_CONTROLS_SCREENSHOTS "/grid-thumb-drag.png"));
    EXPECT_GT(meanDifference(QImage(unscrolled), reference), difference + 1.0)
        << "the screenshot check cannot tell a scrolled grid";
}
