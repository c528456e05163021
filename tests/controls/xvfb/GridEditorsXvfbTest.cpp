// The grid's in-place editors on a private X server with real input (xdotool): the list editor
// opens under its cell, a click on an item or outside the list ends it once with the item, and a
// text editor ends when a click takes the focus away. The probe is xprobe/GridEditorsProbe.cpp.
#include "ProbeDriver.h"
#include "XServer.h"

#include <QDeadlineTimer>
#include <QRect>

#include <gtest/gtest.h>

using testx::Home;
using testx::XServer;

namespace {

QRect gridProbeRect(const QString& line)
{
    const QStringList p = line.split(' ');
    return p.size() == 5 ? QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()) : QRect();
}

class GridEditorsProbe : public testx::ProbeDriver {
public:
    bool start(const XServer& x, const QString& home)
    {
        return ProbeDriver::start(QStringLiteral(BRACKMOOR_GRID_EDITORS_XPROBE), x, home, {},
                                  QProcess::ForwardedErrorChannel);
    }
    QRect ask(const QString& command, const QString& answer)
    {
        const int from = mark();
        send(command);
        return gridProbeRect(waitFor(answer, 30000, from));
    }
    // The "ended" reports from `from` on.
    QStringList ends(int from)
    {
        mark();
        QStringList found;
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].startsWith("ended "))
                found << lines[i].mid(6);
        return found;
    }
};

void gridProbeClick(const XServer& x, QPoint at)
{
    x.tool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    x.tool({"click", "1"});
}

// A private server with the probe's window placed on it.
class GridEditorsXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x.start())
            GTEST_SKIP() << "no Xvfb or xdotool";
        ASSERT_TRUE(probe.start(x, home.path())) << "the probe did not start";
        ASSERT_EQ(probe.ask("place 200 150", "placed").topLeft(), QPoint(200, 150));
    }

    XServer x;
    Home home;
    GridEditorsProbe probe;
};

} // namespace

TEST_F(GridEditorsXvfbTest, ListOpensUnderItsCellAndClicksCommit)
{
    // Under its cell, four cells tall.
    int from = probe.mark();
    probe.send("list");
    const QRect cell = gridProbeRect(probe.waitFor("cell", 30000, from));
    const QRect list = gridProbeRect(probe.waitFor("list", 30000, from));
    ASSERT_FALSE(list.isNull());
    EXPECT_EQ(list.topLeft(), QPoint(cell.left(), cell.bottom() + 1));
    EXPECT_EQ(list.height(), 4 * cell.height());
    EXPECT_GE(list.width(), cell.width());

    // The pointer over the last item makes it current; a click outside the list commits it.
    const QRect last = gridProbeRect(probe.waitFor("item3", 1000, from));
    ASSERT_TRUE(list.contains(last));
    x.tool({"mousemove", QString::number(last.center().x()), QString::number(last.center().y())});
    // The pointer leaves only once the list has taken its motion: on a busy machine both moves
    // came as one, outside the list, and the item never became current.
    QDeadlineTimer hovered(30000);
    QString current;
    for (int nudge = 0; current != QLatin1String("current 3") && !hovered.hasExpired(); ++nudge) {
        const int asked = probe.mark();
        probe.send("current");
        current = probe.waitFor("current", 30000, asked);
        if (current != QLatin1String("current 3"))
            x.tool({"mousemove", QString::number(last.center().x() + nudge % 2), QString::number(last.center().y())});
    }
    ASSERT_EQ(current, QStringLiteral("current 3")) << "the pointer over the last item did not make it current";
    x.tool({"mousemove", QString::number(list.right() + 60), QString::number(cell.top() - 30)});
    x.tool({"click", "1"});
    ASSERT_FALSE(probe.waitFor("ended", 30000, from).isEmpty()) << "a click outside did not end the list";
    EXPECT_EQ(probe.ends(from), QStringList{"0 40"});

    // A click on an item ends with Enter and that item.
    from = probe.mark();
    ASSERT_FALSE(probe.ask("list", "list").isNull());
    const QRect first = gridProbeRect(probe.waitFor("item0", 1000, from));
    gridProbeClick(x, first.center());
    ASSERT_FALSE(probe.waitFor("ended", 30000, from).isEmpty()) << "a click on an item did not end the list";
    EXPECT_EQ(probe.ends(from), QStringList{"13 10"});
}

TEST_F(GridEditorsXvfbTest, TextEditorEndsWhenAClickTakesTheFocus)
{    const int from = probe.mark();
    const QRect editor = probe.ask("text", "text");
    ASSERT_FALSE(editor.isNull());
    // Give the probe's window the X input focus, then type into the editor as a user does.
    const QString win = probe.window(x, "Grid editors probe");
    ASSERT_FALSE(win.isEmpty());
    x.tool({"windowfocus", "--sync", win});
    x.tool({"type", "--delay", "20", "42"});
    gridProbeClick(x, QPoint(editor.left() + 10, editor.bottom() + 150));
    ASSERT_FALSE(probe.waitFor("ended", 30000, from).isEmpty()) << "the click did not end the edit";
    EXPECT_EQ(probe.ends(from), QStringList{"0 42"});
}
