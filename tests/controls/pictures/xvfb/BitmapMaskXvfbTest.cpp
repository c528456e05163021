// The bitmap mask dialog on a private X server, used as a user would: a real click (xdotool) on
// the flat background of the picture makes it transparent, the preview then shows the hatch
// through it (against the picture tools/make-picture-dialog-screenshots.sh takes, loosely, at a
// quarter of its size), and Enter (OK) leaves the caller's picture with that transparent colour.
#include "ProbeDriver.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testx::Home;
using testx::meanDifference;
using testx::XServer;

TEST(BitmapMaskXvfbTest, AClickOnTheBackgroundMakesItTransparentAndEnterKeepsIt)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    testx::ProbeDriver probe;
    ASSERT_TRUE(probe.start(QStringLiteral(BRACKMOOR_PICTURES_XPROBE), x, home.path())) << "the probe did not start";
    ASSERT_TRUE(x.waitForTitle(QStringLiteral("Set Bitmap Mask")));

    int from = probe.mark();
    probe.send("where");
    const QStringList background = probe.waitFor("background", 30000, from).split(' ');
    ASSERT_EQ(background.size(), 3);
    x.tool({"mousemove", background[1], background[2]});
    x.tool({"click", "1"});

    // The hatch through the background, against its screenshot: loose enough for a pixel of
    // placement, not for a background still painted or a hatch missing.
    QTemporaryDir shots;
    const QString shot = shots.filePath("bitmap-mask-preview.png");
    const QImage reference(QStringLiteral(BRACKMOOR_PICTURES_SCREENSHOTS "/bitmap-mask-preview.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-picture-dialog-screenshots.sh";
    // The click arrives through the X server: wait until the dialog has taken it.
    QDeadlineTimer picked(30000);
    QString state;
    while (state != QStringLiteral("state 1") && !picked.hasExpired()) {
        from = probe.mark();
        probe.send("state");
        state = probe.waitFor("state", 30000, from);
    }
    ASSERT_EQ(state, QStringLiteral("state 1")) << "the click picked no colour";
    from = probe.mark();
    probe.send("shoot " + shot);
    ASSERT_EQ(probe.waitFor("shot", 30000, from), QStringLiteral("shot"));
    const double difference = meanDifference(QImage(shot), reference);
    EXPECT_GE(difference, 0) << "the preview's size changed";
    EXPECT_LE(difference, 6.0) << "the preview looks unlike its screenshot";

    // OK: accepted (1), a colour (kind 2), the background's colour as a COLORREF (blue 220,
    // green 160, red 40). A key may be lost under load: Return again while the dialog is open.
    QString finished;
    for (int round = 0; round < 4 && finished.isEmpty(); ++round) {
        const QString window = probe.window(x, QStringLiteral("^Set Bitmap Mask$"));
        ASSERT_FALSE(window.isEmpty()) << "the dialog is not on the screen";
        x.tool({"windowfocus", "--sync", window});
        from = probe.mark();
        x.tool({"key", "Return"});
        finished = probe.waitFor("finished", 5000, from);
    }
    EXPECT_EQ(finished, QStringLiteral("finished 1 2 dca028"));
}
