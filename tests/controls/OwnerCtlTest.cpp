// The owner-drawn control: what reaches the owner, the control and the listeners, in which order,
// and when it repaints.
#include "controls/OwnerCtl.h"

#include "ControlWaits.h"

#include "foundation/ApplicationEvents.h"
#include "platform/ui/UserPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using ctlwait::waitUntil;

namespace {

QString ownerPointText(const char* name, QPoint point)
{
    return QStringLiteral("%1 %2,%3").arg(QLatin1String(name)).arg(point.x()).arg(point.y());
}

// An owner that writes every call it gets into a shared log; with passOn it also lets the
// interface's default reach the control.
class LoggingOwner : public COwnerCtlOwner {
public:
    // The log is borrowed, so it must outlive the owner; the tests declare it first for that
    // reason.
    explicit LoggingOwner(QStringList* log, bool passOn = false) : m_log(log), m_passOn(passOn) {}
    // The last figure is 1 when the rectangle to draw is the whole client area and 0 when it is
    // only a part.
    void Draw(COwnerCtl* control, QPainter& painter, const QRect& client, QRect draw) override
    {
        *m_log << QStringLiteral("owner Draw %1x%2 %3").arg(client.width()).arg(client.height()).arg(client == draw);
        painter.fillRect(client, Qt::darkCyan);
        if (m_passOn)
            COwnerCtlOwner::Draw(control, painter, client, draw);
    }
    // The comma makes the log entry come first, and only then does the interface's default run, if
    // passOn asks for it. That order puts the "owner" line ahead of the "own" line which the
    // default causes. The handlers down to OnMouseMove share this form.
    void OnLButtonDown(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnLButtonDown", p), passOn() ? COwnerCtlOwner::OnLButtonDown(c, f, p) : void(); }
    void OnLButtonUp(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnLButtonUp", p), passOn() ? COwnerCtlOwner::OnLButtonUp(c, f, p) : void(); }
    void OnLButtonDblClk(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnLButtonDblClk", p), passOn() ? COwnerCtlOwner::OnLButtonDblClk(c, f, p) : void(); }
    void OnRButtonDown(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnRButtonDown", p), passOn() ? COwnerCtlOwner::OnRButtonDown(c, f, p) : void(); }
    void OnRButtonUp(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnRButtonUp", p), passOn() ? COwnerCtlOwner::OnRButtonUp(c, f, p) : void(); }
    void OnRButtonDblClk(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnRButtonDblClk", p), passOn() ? COwnerCtlOwner::OnRButtonDblClk(c, f, p) : void(); }
    void OnMouseMove(COwnerCtl* c, OwnerKeyFlags f, QPoint p) override { log("owner OnMouseMove", p), passOn() ? COwnerCtlOwner::OnMouseMove(c, f, p) : void(); }
    // The wheel and key handlers only log and ignore passOn, so with this owner those calls end
    // here.
    void OnMouseWheel(COwnerCtl*, OwnerKeyFlags, int, QPoint) override { *m_log << "owner OnMouseWheel"; }
    // Keys are logged in hexadecimal without a prefix: Qt::Key_Down appears as 1000015, the letter
    // A as 41.
    void OnKeyDown(COwnerCtl*, int key, int, Qt::KeyboardModifiers) override { *m_log << QStringLiteral("owner OnKeyDown %1").arg(key, 0, 16); }
    void OnKeyUp(COwnerCtl*, int key, int, Qt::KeyboardModifiers) override { *m_log << QStringLiteral("owner OnKeyUp %1").arg(key, 0, 16); }
    void OnChar(COwnerCtl*, const QString& text, int, Qt::KeyboardModifiers) override { *m_log << "owner OnChar " + text; }

private:
    void log(const char* name, QPoint point) { *m_log << ownerPointText(name, point); }
    bool passOn() const { return m_passOn; }
    QStringList* m_log;
    bool m_passOn;
};

// A control whose own operations write into the same log, as a derived image control's would.
class LoggingCtl : public COwnerCtl {
public:
    LoggingCtl(COwnerCtlOwner* owner, QStringList* log) : COwnerCtl(owner), m_log(log)
    {
        // The signals go into the same log as the handlers, and these direct connections write at
        // the moment of emission, so the log gives the true order between a signal and the call
        // that follows it.
        connect(this, &COwnerCtl::leftPressed, this, [this] { *m_log << "leftPressed"; });
        connect(this, &COwnerCtl::leftReleased, this, [this] { *m_log << "leftReleased"; });
        connect(this, &COwnerCtl::rightPressed, this, [this] { *m_log << "rightPressed"; });
        connect(this, &COwnerCtl::rightReleased, this, [this] { *m_log << "rightReleased"; });
    }
    void Draw(QPainter&, const QRect&, QRect) override { *m_log << "own Draw"; }
    void OnLButtonDown(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnLButtonDown", p); }
    void OnLButtonUp(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnLButtonUp", p); }
    void OnLButtonDblClk(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnLButtonDblClk", p); }
    void OnRButtonDown(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnRButtonDown", p); }
    void OnRButtonUp(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnRButtonUp", p); }
    void OnRButtonDblClk(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnRButtonDblClk", p); }
    void OnMouseMove(OwnerKeyFlags, QPoint p) override { *m_log << ownerPointText("own OnMouseMove", p); }
    void OnMouseWheel(OwnerKeyFlags, int delta, QPoint) override { *m_log << QStringLiteral("own OnMouseWheel %1").arg(delta); }
    void OnKeyDown(int key, int, Qt::KeyboardModifiers) override { *m_log << QStringLiteral("own OnKeyDown %1").arg(key, 0, 16); }
    void OnKeyUp(int key, int, Qt::KeyboardModifiers) override { *m_log << QStringLiteral("own OnKeyUp %1").arg(key, 0, 16); }
    void OnChar(const QString& text, int, Qt::KeyboardModifiers) override { *m_log << "own OnChar " + text; }
    void OnAttached() override { *m_log << "own OnAttached"; }

private:
    QStringList* m_log;
};

// Delivers the event synchronously, so everything it causes is in the log when this returns. The
// point is in the widget's own coordinates.
void ownerSendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint point)
{
    // Qt reports the buttons held after the event: a release leaves none, a press or double click
    // includes its own button, and a move sent with NoButton has none.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(point), widget->mapToGlobal(QPointF(point)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A left click, a left double click (press, release, double click, release as the system sends
// them), a right click and a move.
void ownerClickAround(QWidget* widget)
{
    // Each gesture has its own coordinates, so a log line can be traced to the event that caused
    // it.
    ownerSendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, {3, 4});
    ownerSendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, {3, 4});
    ownerSendMouse(widget, QEvent::MouseButtonDblClick, Qt::LeftButton, {5, 6});
    ownerSendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 6});
    ownerSendMouse(widget, QEvent::MouseButtonPress, Qt::RightButton, {7, 8});
    ownerSendMouse(widget, QEvent::MouseButtonRelease, Qt::RightButton, {7, 8});
    // No release follows this double click, so the expected log goes from it straight to the move.
    ownerSendMouse(widget, QEvent::MouseButtonDblClick, Qt::RightButton, {7, 8});
    ownerSendMouse(widget, QEvent::MouseMove, Qt::NoButton, {9, 10});
}

} // namespace

// Each press and release is announced before the owner sees it; a double click is the owner's
// only. With a null owner, and with an owner that keeps the interface's defaults, the control's own
// operations get the same calls.
TEST(OwnerCtlTest, InputReachesTheOwnerAfterTheSignalsOrTheControlWithoutOne)
{
    // The double click has no "leftPressed" before it, but the release that ends it is still
    // announced by "leftReleased".
    const QStringList ownerOrder = {"leftPressed",  "owner OnLButtonDown 3,4",    "leftReleased",  "owner OnLButtonUp 3,4",
                                    "owner OnLButtonDblClk 5,6", "leftReleased", "owner OnLButtonUp 5,6",
                                    "rightPressed", "owner OnRButtonDown 7,8",    "rightReleased", "owner OnRButtonUp 7,8",
                                    "owner OnRButtonDblClk 7,8", "owner OnMouseMove 9,10"};
    // Only the prefix of the handler lines changes; the signal lines do not contain it and stay as
    // they are.
    QStringList ownOrder = ownerOrder;
    for (QString& line : ownOrder)
        line.replace("owner ", "own ");
    // With the defaults kept, each handler line is doubled: "owner OnLButtonDown 3,4" is followed
    // at once by "own OnLButtonDown 3,4". The signals still come once.
    QStringList both;
    for (const QString& line : ownerOrder) {
        both << line;
        if (line.startsWith("owner "))
            both << QString(line).replace("owner ", "own ");
    }

    struct Case {
        const char* name;
        bool withOwner;
        bool passOn;
        QStringList expected;
    } cases[] = {
        {"recording owner", true, false, ownerOrder},
        {"null owner", false, false, ownOrder},
        {"owner keeping the defaults", true, true, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        LoggingOwner owner(&log, c.passOn);
        // The control is declared after its owner and so destroyed before it, which keeps its
        // owner pointer valid for its whole life. It is never shown, so no paint adds a line to
        // the log.
        LoggingCtl control(c.withOwner ? &owner : nullptr, &log);
        control.resize(40, 30);
        ownerClickAround(&control);
        EXPECT_EQ(log, c.expected);
    }
}

// The wheel is the control's, even when the owner overrides it; the event goes no further.
TEST(OwnerCtlTest, TheWheelNeverReachesTheOwner)
{
    QStringList log;
    LoggingOwner owner(&log);
    // The parent gives an unaccepted wheel event somewhere to go, since Qt hands such an event on
    // to the parent widget. It also owns and deletes the control.
    QWidget parent;
    auto* control = new LoggingCtl(&owner, &log);
    control->setParent(&parent);
    control->resize(40, 30);
    // The turn is in the angle delta, with the pixel delta left empty; the control must pass on
    // the vertical part, -120, with its sign.
    QWheelEvent wheel(QPointF(5, 5), control->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &wheel);
    EXPECT_EQ(log, QStringList{"own OnMouseWheel -120"});
    EXPECT_TRUE(wheel.isAccepted());
}

// Keys go to the owner: a press with its character, then the release; an arrow key stays with
// the control (the focus does not move), Tab moves on.
TEST(OwnerCtlTest, KeysReachTheOwnerAndArrowsDoNotMoveTheFocus)
{
    QStringList log;
    LoggingOwner owner(&log);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    // The fields on both sides could take the focus, so keeping it through the arrow keys means
    // something, and Tab has a place to go.
    auto* before = new QLineEdit(&dialog);
    auto* control = new LoggingCtl(&owner, &log);
    auto* after = new QLineEdit(&dialog);
    layout->addWidget(before);
    layout->addWidget(control);
    layout->addWidget(after);
    dialog.show();
    // A widget has the keyboard focus only in the active window, so the dialog is activated before
    // setFocus and the result is waited for.
    QApplication::setActiveWindow(&dialog);
    control->setFocus();
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    // Drops what showing and painting the dialog wrote. The key events below are sent directly,
    // without running the event loop, so no paint can slip in between them.
    log.clear();

    for (int key : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left}) {
        // The arrows carry no text, which is why the expected log has no OnChar line for them; the
        // letter below gives both a key and a character.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(control, &press);
        QApplication::sendEvent(control, &release);
    }
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(control, &letter);
    // The final true marks this release as one of auto-repeat. The expected log ends with "owner
    // OnChar a", so such a release must not reach the owner.
    QKeyEvent repeatedRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", true);
    QApplication::sendEvent(control, &repeatedRelease);
    EXPECT_EQ(log, (QStringList{"owner OnKeyDown 1000015", "owner OnKeyUp 1000015", "owner OnKeyDown 1000014",
                                "owner OnKeyUp 1000014", "owner OnKeyDown 1000013", "owner OnKeyUp 1000013",
                                "owner OnKeyDown 1000012", "owner OnKeyUp 1000012", "owner OnKeyDown 41",
                                "owner OnChar a"}));
    EXPECT_TRUE(control->hasFocus());

    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(control, &tab);
    EXPECT_TRUE(waitUntil([&] { return !control->hasFocus(); })) << "Tab leaves the control";
}

TEST(OwnerCtlTest, EnterAndEscapeReachTheOwnerAndThenTheDialog)
{
    // Return and Enter are separate key codes in Qt, so both are tried.
    const struct {
        int key;
        QDialog::DialogCode result;
    } cases[] = {{Qt::Key_Return, QDialog::Accepted}, {Qt::Key_Enter, QDialog::Accepted}, {Qt::Key_Escape, QDialog::Rejected}};
    for (const auto& c : cases) {
        QStringList log;
        LoggingOwner owner(&log);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* control = new LoggingCtl(&owner, &log);
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        // The dialog answers Enter by clicking its default button, so that button and its
        // connection to accept are what turn the key into a result.
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(control);
        layout->addWidget(ok);
        // -1 is neither Accepted nor Rejected. Without it, the Escape case would pass even if the
        // key did nothing, because a new dialog's result is already 0, which is Rejected.
        dialog.setResult(-1);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        control->setFocus();
        ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
        log.clear();
        QTest::keyClick(control, Qt::Key(c.key));
        EXPECT_EQ(dialog.result(), c.result) << c.key;
        // The log is searched and not compared whole, because characters, releases or paints may
        // add lines of their own.
        EXPECT_TRUE(log.contains(QStringLiteral("owner OnKeyDown %1").arg(c.key, 0, 16))) << c.key;
    }
}

// InvalidateAfter restarts the one pending repaint; a paint cancels it and no second paint
// follows; a partial paint asks for the rest; RedrawNow leaves it pending.
TEST(OwnerCtlTest, TheDelayedRepaintIsOneTimerThatAPaintCancels)
{
    QStringList log;
    LoggingOwner owner(&log);
    // This is the plain control, so the only lines in the log are the owner's.
    COwnerCtl control(&owner);
    QRegion painted;
    int paints = 0;
    // Watches from outside: the filter sees a paint event before the control does, adds its region
    // to the total and returns false so that the control still handles it.
    struct PaintWatch : QObject {
        QRegion* region;
        int* count;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                *region += static_cast<QPaintEvent*>(event)->region();
                ++*count;
            }
            return false;
        }
    } watch;
    watch.region = &painted;
    watch.count = &paints;
    control.installEventFilter(&watch);
    control.resize(60, 40);
    control.show();
    ASSERT_TRUE(waitUntil([&] { return paints > 0; }));
    // The 1 at the end says that the first paint covers the whole surface.
    EXPECT_EQ(log.last(), QStringLiteral("owner Draw 60x40 1"));

    // Two calls: one timer, the second period.
    control.InvalidateAfter(60000);
    // The shorter period must replace the longer one. Were the first timer kept, the period would
    // still read 60000 and the wait below would see no repaint in time.
    control.InvalidateAfter(40);
    EXPECT_TRUE(control.repaintPending());
    EXPECT_EQ(control.pendingPeriod(), 40);
    int before = paints;
    ASSERT_TRUE(waitUntil([&] { return paints > before; })) << "the delayed repaint never came";
    EXPECT_FALSE(control.repaintPending());

    // A paint while pending cancels it.
    control.InvalidateAfter(60000);
    before = paints;
    // repaint paints before it returns, so the count can be checked on the next line without
    // running the event loop.
    control.repaint();
    EXPECT_EQ(paints, before + 1);
    EXPECT_FALSE(control.repaintPending()) << "the paint left the delayed repaint running";

    // A paint of a corner while pending: the rest of the surface follows, and only once.
    control.InvalidateAfter(60000);
    // Emptied so that only the regions painted from here on count towards the full surface.
    painted = QRegion();
    before = paints;
    control.repaint(QRect(0, 0, 10, 10));
    EXPECT_FALSE(control.repaintPending());
    ASSERT_TRUE(waitUntil([&] { return painted == QRegion(control.rect()); })) << "the rest was not repainted";
    // Exactly two: the corner of 10 by 10, and one more paint that completes the 60 by 40 surface.
    EXPECT_EQ(paints, before + 2);

    // RedrawNow paints at once and leaves the delayed repaint to come.
    control.InvalidateAfter(60000);
    before = paints;
    control.RedrawNow();
    EXPECT_EQ(paints, before + 1);
    EXPECT_TRUE(control.repaintPending());
}

// An owner that throws does not take the event loop down: the error is shown, and the control
// goes on working.
TEST(OwnerCtlTest, AnOwnerThatThrowsIsReportedAndTheControlGoesOn)
{
    struct ThrowingOwner : COwnerCtlOwner {
        void OnLButtonDown(COwnerCtl*, OwnerKeyFlags, QPoint) override { throw std::runtime_error("the preview is gone"); }
        // The count of releases shows that events still reach the owner after the press that
        // threw.
        void OnLButtonUp(COwnerCtl*, OwnerKeyFlags, QPoint) override { ++ups; }
        int ups = 0;
    } owner;
    // Must exist before the press, as it records the box that the exception leads to.
    ui::ScriptedPrompt prompt;
    COwnerCtl control(&owner);
    control.resize(20, 20);
    ownerSendMouse(&control, QEvent::MouseButtonPress, Qt::LeftButton, {2, 2});
    ownerSendMouse(&control, QEvent::MouseButtonRelease, Qt::LeftButton, {2, 2});
    // Stops the test here if there is no box, since the next line reads the first one.
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_EQ(prompt.messages()[0].text, QStringLiteral("the preview is gone"));
    EXPECT_EQ(owner.ups, 1);
}

// The control takes a placeholder's place in its dialog's layout; it is a sink of the
// application's event source exactly as long as it lives.
TEST(OwnerCtlTest, AttachingReplacesThePlaceholderAndTheSinkLivesWithTheControl)
{
    QStringList log;
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* first = new QLineEdit(&dialog);
    auto* frame = new QWidget(&dialog);
    frame->setObjectName("preview");
    frame->setMinimumSize(120, 90);
    // The field takes index 0, so the placeholder has index 1, the place the control must have
    // afterwards.
    layout->addWidget(first);
    layout->addWidget(frame);

    // The pointer goes on owning the control after the dialog has become its parent. That works
    // because the control is deleted first, by the reset below or by the order of declaration, and
    // a deleted QObject takes itself off its parent's list.
    auto control = std::make_unique<LoggingCtl>(nullptr, &log);
    // The last check needs this to be a reference to the live list; a copy would still hold the
    // deleted control.
    const auto& sinks = GetApplicationEventSource().sinks();
    // Construction alone registers the sink, before any attaching. The cast matters because the
    // list holds EventSink pointers, and that base may lie at another address than the control
    // itself.
    EXPECT_NE(std::find(sinks.begin(), sinks.end(), static_cast<EventSink*>(control.get())), sinks.end());
    // An unknown name gives false and leaves the control as it was, without a call to OnAttached,
    // as the empty log shows.
    EXPECT_FALSE(control->AttachToDlgItem("missing", &dialog));
    EXPECT_TRUE(log.isEmpty());
    ASSERT_TRUE(control->AttachToDlgItem("preview", &dialog));
    EXPECT_EQ(log, QStringList{"own OnAttached"});
    EXPECT_EQ(control->parentWidget(), &dialog);
    EXPECT_EQ(layout->indexOf(control.get()), 1);
    // The size limit was set on the placeholder, so the control must have taken it over.
    EXPECT_EQ(control->minimumSize(), QSize(120, 90));
    // The control now answers to the placeholder's name, and the placeholder itself is no longer
    // found in the dialog.
    EXPECT_EQ(dialog.findChildren<QWidget*>("preview"), QList<QWidget*>{control.get()});

    // Kept because the control's own pointer is null after the reset. It is only compared with the
    // list's entries, never followed.
    EventSink* sink = control.get();
    control.reset();
    EXPECT_EQ(std::find(sinks.begin(), sinks.end(), sink), sinks.end());
}
