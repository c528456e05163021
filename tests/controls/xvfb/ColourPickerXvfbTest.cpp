// The colour picker on a private X server, clicked through X as a user would (xdotool): where its
// pop-up opens near the screen's edges, how it looks, and that a click outside cancels. The probe
// (xprobe/ColourPickerProbe.cpp) is the picker under a main of its own, told what to do on its
// standard input.
#include "ProbeDriver.h"
#include "XServer.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testx::Home;
using testx::meanDifference;
using testx::XServer;

namespace {

// The picker under the probe's main, and the notifications it reported.
class PickerProbe : public testx::ProbeDriver {
public:
    bool start(const XServer& x, const QString& home)
    {
        return ProbeDriver::start(QStringLiteral(BRACKMOOR_COLOUR_PROBE), x, home);
    }
    // The "notify" lines from `from` on.
    QStringList notes(int from)
    {
        mark();
        QStringList found;
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].startsWith("notify "))
                found << lines[i].mid(7);
        return found;
    }
};

QRect rectOf(const QString& line)
{
    const QStringList p = line.split(' ');
    if (p.size() != 5)
        return {};
    return QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt());
}

// Clicks the picker through X and waits for its pop-up; its place on the screen.
QRect openByClick(const XServer& x, PickerProbe& probe, const QRect& button)
{
    const int from = probe.mark();
    x.tool({"mousemove", QString::number(button.center().x()), QString::number(button.center().y())});
    x.tool({"click", "1"});
    return rectOf(probe.waitFor("popup", 30000, from));
}

} // namespace

TEST(ColourPickerXvfbTest, ThePopUpKeepsToTheScreenLooksAsItsScreenshotAndAClickOutsideCancels)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    PickerProbe probe;
    ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
    const QString orange = QStringLiteral("002068ff");

    // At the bottom of the 1280 x 1024 screen: the pop-up opens above its button.
    int from = probe.mark();
    probe.send("place 300 1000");
    const QRect bottom = rectOf(probe.waitFor("placed", 30000, from));
    ASSERT_EQ(bottom.topLeft(), QPoint(300, 1000));
    const QRect above = openByClick(x, probe, bottom);
    ASSERT_FALSE(above.isNull()) << "no pop-up";
    EXPECT_EQ(above.left(), bottom.left());
    EXPECT_EQ(above.bottom() + 1, bottom.top()) << "the pop-up is not right above its button";

    // Its look, against the picture tools/make-colour-picker-screenshots.sh takes; loose enough
    // for font rendering, not for a missing box, cell or edge.
    QTemporaryDir shots;
    const QString shot = shots.filePath("colour-popup.png");
    from = probe.mark();
    probe.send("shoot " + shot);
    ASSERT_EQ(probe.waitFor("shot", 30000, from), QStringLiteral("shot"));
    const QImage taken(shot);
    const QImage reference(QStringLiteral(BRACKMOOR_CONTROL_SCREENSHOTS "/colour-popup.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-colour-picker-screenshots.sh";
    const double difference = meanDifference(taken, reference);
    EXPECT_GE(difference, 0) << "the pop-up's size changed";
    EXPECT_LE(difference, 4.0) << "the pop-up looks unlike its screenshot";

    // A real click outside cancels: closed, the colour from before restored.
    from = probe.mark();
    x.tool({"mousemove", "100", "100"});
    x.tool({"click", "1"});
    ASSERT_FALSE(probe.waitFor("closed", 30000, from).isEmpty()) << "the click outside left the pop-up open";
    EXPECT_EQ(probe.notes(from), (QStringList{"3 " + orange, "5 " + orange}));

    // At the right edge: shifted left to end at the screen's edge, under its button.
    from = probe.mark();
    probe.send("place 1230 300");
    const QRect right = rectOf(probe.waitFor("placed", 30000, from));
    ASSERT_EQ(right.topLeft(), QPoint(1230, 300));
    const QRect shifted = openByClick(x, probe, right);
    ASSERT_FALSE(shifted.isNull()) << "no pop-up";
    EXPECT_EQ(shifted.top(), right.bottom() + 1);
    EXPECT_EQ(shifted.right(), 1279);
    EXPECT_LT(shifted.left(), right.left());

    // Keys typed through X choose a cell: black, the first one.
    from = probe.mark();
    x.tool({"key", "Down"}); // nothing hot: Down goes to the "More Colors..." box ...
    x.tool({"key", "Down"}); // ... then to "Automatic" ...
    x.tool({"key", "Down"}); // ... then to the first cell
    x.tool({"key", "Return"});
    ASSERT_FALSE(probe.waitFor("closed", 30000, from).isEmpty()) << "Return left the pop-up open";
    EXPECT_EQ(probe.notes(from), (QStringList{"3 00000000", "4 00000000", "1 00000000"}));
}
