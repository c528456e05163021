// The designer canvas on a private X server, dragged through X as a user would (xdotool): the
// object lands where the grid snaps its grabbed corner, and the canvas with rulers, grid, cut
// marks and a selection looks as its screenshot. The probe (xprobe/CanvasProbe.cpp) is the
// canvas under a main of its own, told what to do on its standard input.
#include "ProbeDriver.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

using testx::Home;
using testx::meanDifference;
using testx::XServer;

TEST(CanvasXvfbTest, ARealDragSnapsTheGrabbedCornerAndTheCanvasLooksAsItsScreenshot)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    testx::ProbeDriver probe;
    ASSERT_TRUE(probe.start(QStringLiteral(BRACKMOOR_CANVAS_XPROBE), x, home.path())) << "the probe did not start";
    int from = probe.mark();
    probe.send("place");
    ASSERT_EQ(probe.waitFor("placed", 30000, from), QStringLiteral("placed 0 0 1008 528"));

    // The red object spans 126..318 x 126..222 on the screen. Pressed 10, 6 pixels inside its
    // top-left corner and let go 100, 50 pixels further: the corner would be at 2.04, 1.52 in
    // and snaps to the grid's 2, 1.5; the object moves by 1 by 0.5 inch.
    from = probe.mark();
    x.tool({"mousemove", "--sync", "136", "132"});
    x.tool({"mousedown", "1"});
    ASSERT_EQ(probe.waitFor("selection", 30000, from), QStringLiteral("selection 1"));
    x.tool({"mousemove", "--sync", "186", "157"});
    x.tool({"mousemove", "--sync", "236", "182"});
    x.tool({"mouseup", "1"});
    // Wait until the drag has arrived: the frame is read back until it moves or time runs out.
    QString frame;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        from = probe.mark();
        probe.send("frame 1");
        frame = probe.waitFor("frame", 30000, from);
        if (frame != QStringLiteral("frame 2 1.5 2 1"))
            break;
    }
    EXPECT_EQ(frame, QStringLiteral("frame 3 2 2 1"));

    // Its look, against the picture tools/make-canvas-screenshots.sh takes; loose enough for
    // font rendering, not for a missing ruler, grid, cut mark or outline.
    QTemporaryDir shots;
    const QString shot = shots.filePath("canvas.png");
    from = probe.mark();
    probe.send("shoot " + shot);
    ASSERT_EQ(probe.waitFor("shot", 30000, from), QStringLiteral("shot"));
    const QImage taken(shot);
    const QImage reference(QStringLiteral(BRACKMOOR_CANVAS_SCREENSHOTS "/canvas.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-canvas-screenshots.sh";
    const double difference = meanDifference(taken, reference);
    EXPECT_GE(difference, 0) << "the canvas's size changed";
    EXPECT_LE(difference, 2.0) << "the canvas looks unlike its screenshot";
    // The page and the bands hold no text: there the picture must agree but for a few pixels,
    // so that a missing outline, grid marker or cut mark (a few hundred pixels) shows.
    const QRect page(14, 14, 980, 500);
    const QImage a = taken.copy(page).convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.copy(page).convertToFormat(QImage::Format_RGB32);
    int unlike = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 || std::abs(qBlue(p) - qBlue(q)) > 48)
                ++unlike;
        }
    }
    EXPECT_LE(unlike, 20) << "the page looks unlike its screenshot";
}

// A graphic placed at its frame, as the designer inserts and pastes graphics, dragged through X
// and nudged with the arrow keys: the canvas shows it, shadow and all, where its frame went, as a
// fresh draw of the objects at their frames does.
TEST(CanvasXvfbTest, ADraggedAndNudgedGraphicIsDrawnWhereItsFrameWent)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    testx::ProbeDriver probe;
    ASSERT_TRUE(probe.start(QStringLiteral(BRACKMOOR_CANVAS_XPROBE), x, home.path())) << "the probe did not start";
    int from = probe.mark();
    probe.send("place");
    ASSERT_EQ(probe.waitFor("placed", 30000, from), QStringLiteral("placed 0 0 1008 528"));
    from = probe.mark();
    probe.send("graphic");
    ASSERT_EQ(probe.waitFor("graphic", 30000, from), QStringLiteral("graphic 4"));
    from = probe.mark();
    probe.send("stale");
    ASSERT_EQ(probe.waitFor("stale", 30000, from), QStringLiteral("stale 0")) << "the comparison itself";

    // The graphic spans 165..280 x 328..405 on the screen: grabbed at its centre and let go
    // 100 pixels lower, then nudged down and right.
    from = probe.mark();
    x.tool({"mousemove", "--sync", "222", "366"});
    x.tool({"mousedown", "1"});
    ASSERT_EQ(probe.waitFor("selection", 30000, from), QStringLiteral("selection 1"));
    x.tool({"mousemove", "--sync", "222", "416"});
    x.tool({"mousemove", "--sync", "222", "466"});
    x.tool({"mouseup", "1"});
    x.tool({"key", "ctrl+Down"});
    x.tool({"key", "ctrl+Right"});
    // Wait until both nudges have arrived: the frame is read back until it stops at its place.
    QString frame, last;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        from = probe.mark();
        probe.send("frame 4");
        frame = probe.waitFor("frame", 30000, from);
        const QStringList values = frame.split(' ');
        if (values.size() == 5 && values[1].toDouble() > 2.05 && values[2].toDouble() > 4.05 && frame == last)
            break;
        last = frame;
        QThread::msleep(50);
    }
    const QStringList values = frame.split(' ');
    ASSERT_EQ(values.size(), 5) << frame.toStdString();
    EXPECT_GT(values[1].toDouble(), 2.05) << "nudged right: " << frame.toStdString();
    EXPECT_GT(values[2].toDouble(), 4.05) << "dragged and nudged down: " << frame.toStdString();
    from = probe.mark();
    probe.send("stale");
    const QString stale = probe.waitFor("stale", 30000, from);
    EXPECT_EQ(stale.toStdString(), "stale 0") << "pixels drawn elsewhere than the frames say";
}
