// The "Text" dialog on a private X server, typed into through X as a user would (xdotool): typed
// text, a Shift+arrow selection made bold, OK; the object holds the text and its runs. On the way
// the dialog is compared with its screenshot, and the control's pixels with the engine's draw.
// The probe (xprobe/TextDialogProbe.cpp) is the dialog under a main of its own.
#include "ProbeDriver.h"
#include "XServer.h"

#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testx::Home;
using testx::meanDifference;
using testx::XServer;

namespace {

QRect textDialogXRect(const QString& text)
{
    const QStringList p = text.trimmed().split(' ');
    if (p.size() != 4)
        return {};
    return QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt());
}

void textDialogXClick(const XServer& x, QPoint at)
{
    x.tool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    x.tool({"click", "1"});
}

// The largest difference of one channel of one pixel between two pictures of the same size.
int textDialogXWorst(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

TEST(TextDialogXvfbTest, TypedTextMadeBoldReachesTheObject)
{
    XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb or xdotool";
    Home home;
    testx::ProbeDriver probe;
    ASSERT_TRUE(probe.start(QStringLiteral(BRACKMOOR_TEXT_DIALOG_PROBE), x, home.path())) << "the probe did not start";

    int from = probe.mark();
    probe.send("place 40 40");
    const QStringList places = probe.waitFor("placed", 30000, from).mid(7).split('|');
    ASSERT_EQ(places.size(), 4);
    const QRect dialog = textDialogXRect(places[0]);
    const QRect frame = textDialogXRect(places[1]);
    const QRect bold = textDialogXRect(places[2]);
    const QRect ok = textDialogXRect(places[3]);
    ASSERT_EQ(dialog.topLeft(), QPoint(40, 40));
    ASSERT_FALSE(frame.isEmpty());

    // A click right of the text puts the caret at its end; then typing through X.
    from = probe.mark();
    textDialogXClick(x, QPoint(frame.right() - 4, frame.center().y()));
    ASSERT_EQ(probe.waitFor("selection 11 11", 30000, from), QStringLiteral("selection 11 11"));
    from = probe.mark();
    x.tool({"type", "--delay", "30", " day 2026"});
    ASSERT_FALSE(probe.waitFor("selection 20 20", 30000, from).isEmpty()) << "the typed text did not arrive";
    // Shift+Left four times: "2026" selected; the bold button.
    from = probe.mark();
    x.tool({"key", "--delay", "30", "shift+Left", "shift+Left", "shift+Left", "shift+Left"});
    ASSERT_FALSE(probe.waitFor("selection 16 20", 30000, from).isEmpty());
    textDialogXClick(x, bold.center());

    // Its look against the picture tools/make-text-dialog-screenshots.sh takes: loose enough for
    // font rendering, not for a missing button, field or line of text.
    QTemporaryDir shots;
    from = probe.mark();
    const QString shot = shots.filePath("text-dialog.png");
    probe.send("shoot " + shot);
    ASSERT_EQ(probe.waitFor("shot", 30000, from), QStringLiteral("shot"));
    const QImage reference(QStringLiteral(BRACKMOOR_DESIGNER_SCREENSHOTS "/text-dialog.png"));
    ASSERT_FALSE(reference.isNull()) << "no reference: run tools/make-text-dialog-screenshots.sh";
    const double difference = meanDifference(QImage(shot), reference);
    EXPECT_GE(difference, 0) << "the dialog's size changed";
    EXPECT_LE(difference, 4.0) << "the dialog looks unlike its screenshot";

    // The control shows the engine's own draw of the object: no channel of any pixel of the
    // text's frame more than 2 levels off.
    from = probe.mark();
    const QString shown = shots.filePath("shown.png");
    const QString drawn = shots.filePath("drawn.png");
    probe.send("compare " + shown + ' ' + drawn);
    ASSERT_EQ(probe.waitFor("compared", 30000, from), QStringLiteral("compared"));
    const QImage shownImage(shown);
    const QImage drawnImage(drawn);
    ASSERT_EQ(shownImage.size(), frame.size());
    ASSERT_EQ(drawnImage.size(), frame.size());
    EXPECT_LE(textDialogXWorst(shownImage, drawnImage), 2);

    from = probe.mark();
    textDialogXClick(x, ok.center());
    EXPECT_EQ(probe.waitFor("accepted", 30000, from), QStringLiteral("accepted Class photo day 2026|16:20"));
}
