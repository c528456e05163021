// The grid's in-place editors on a real X server, driven by their Xvfb test through the standard
// input (clicks and keys come from xdotool). A window stands in for the grid: it draws one cell and
// hosts the editors. One line per command:
//   place X Y   the window's top-left corner to screen point X, Y  -> "placed x y w h"
//   list        a value list editor on the cell                   -> "cell x y w h", "itemN x y w h"
//                                                                     for each item, "list x y w h"
//   current     the open list's current item                      -> "current N" (-1: no list)
//                                                                     (the pop-up), all on the screen
//   text        a text editor on the cell                         -> "text x y w h"
//   quit        exits
// and reports on its own "ended KEY VALUE-OR-TEXT" when an editor ends.
#include "controls/grid/GridEditors.h"

#include "ProbeCommands.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>

using namespace xprobe;

namespace {

class GridProbeHost : public QWidget, public GridEditorHost {
public:
    GridProbeHost() : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setWindowTitle(QStringLiteral("Grid editors probe"));
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(400, 300);
    }
    static QRect cell() { return QRect(40, 60, 120, 22); }

    QWidget* EditorParent() override { return this; }
    void EditorEnded(const GridEditEnd& report) override
    {
        const GridItem& item = report.item;
        const QString result = (item.mask & GVIF_VALUE) ? item.value.toString() : item.text;
        say(QStringLiteral("ended %1 %2").arg(item.userValue).arg(result));
    }
    void EditorBeep() override { say(QStringLiteral("beep")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.drawRect(cell().adjusted(0, 0, -1, -1));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication application(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    GridProbeHost host;
    QPointer<QWidget> editor;
    const auto start = [&](int type, const QString& text, const com::Variant& value) {
        GridEditStart s;
        s.cellRect = GridProbeHost::cell();
        s.row = 1;
        s.col = 1;
        s.startKey = GEK_MOUSE;
        s.cellType = type;
        s.text = text;
        s.value = value;
        s.font = host.font();
        GridPickList list;
        list.push_back({com::Variant::fromI4(10), QStringLiteral("Gloss")});
        list.push_back({com::Variant::fromI4(20), QStringLiteral("Matt")});
        list.push_back({com::Variant::fromI4(30), QStringLiteral("Lustre")});
        list.push_back({com::Variant::fromI4(40), QStringLiteral("Pearl")});
        s.pickList = list;
        host.activateWindow();
        host.setFocus();
        editor = CreateGridEditor(host, s);
        if (editor)
            waitExposed(editor->window(), 10000);
        settle(100);
    };

    CommandReader reader;
    reader.commands["place"] = [&](const QString& argument) {
        const QPoint at(argument.section(' ', 0, 0).toInt(), argument.section(' ', 1, 1).toInt());
        showAt(&host, at);
        say(QStringLiteral("placed ") + rectText(QRect(host.mapToGlobal(QPoint(0, 0)), host.size())));
    };
    reader.commands["list"] = [&](const QString&) {
        start(GCT_LIST, QStringLiteral("Matt"), com::Variant::fromI4(20));
        say(QStringLiteral("cell ") + rectText(QRect(host.mapToGlobal(GridProbeHost::cell().topLeft()), GridProbeHost::cell().size())));
        // The items first: the test waits for "list" and then reads them.
        if (auto* list = qobject_cast<CGridListEdit*>(editor.data()))
            for (int i = 0; i < list->GetCount(); ++i)
                say(QStringLiteral("item%1 ").arg(i) +
                    rectText(QRect(list->mapToGlobal(list->ItemRect(i).topLeft()), list->ItemRect(i).size())));
        say(QStringLiteral("list ") + rectText(editor ? editor->geometry() : QRect()));
    };
    reader.commands["current"] = [&](const QString&) {
        auto* list = qobject_cast<CGridListEdit*>(editor.data());
        say(QStringLiteral("current %1").arg(list ? list->GetCurSel() : -1));
    };
    reader.commands["text"] = [&](const QString&) {
        start(GCT_TEXT, QStringLiteral("abc"), {});
        say(QStringLiteral("text ") + rectText(editor ? QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size()) : QRect()));
    };
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
