// The text-image control over the engine's real text object: keys, mouse and input methods give
// the text, selection and signals of an editor; the caret sits on the glyphs of the engine's own
// render, the hit test is its inverse, and the control shows exactly what the engine draws.
#include "designer/VekTextImageCtl.h"

#include "imaging/model/ObjectStream.h"
#include "imaging/model/Render.h"
#include "imaging/model/StreamLimits.h"
#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include <functional>

using namespace vekImage;

namespace {

// Gives the object one font over its whole range (0 to -1) and a frame in inches. The 4 x 1
// default matters to the callers: the control takes its text rectangle's proportions from it.
std::shared_ptr<TextObject> ctlTestText(const QString& content, double widthInches = 4.0, double heightInches = 1.0)
{
    auto text = std::make_shared<TextObject>();
    LogFontRecord font;
    font.faceName = QStringLiteral("Liberation Sans");
    font.height = 128;   // a character size of 0.5
    text->setFont(0, -1, font);
    text->setText(content);
    text->setSize(TVekSize(VekUnitInch, widthInches, heightInches));
    return text;
}

// The smallest rectangle holding every pixel darker than mid grey. It grows by union from a null
// rectangle, so a picture without ink gives an empty one. QRect's right and bottom are the last
// pixel inside, which is why callers add 1 before comparing them with a caret edge.
QRect ctlTestInk(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The middle of a position's caret, in the control's coordinates, ready to be clicked. It uses the
// text rectangle without the scroll offset, so it fits only text that has not scrolled; the
// placed-text test moves the frame by the offset itself.
QPoint ctlTestCaretPoint(const CVekTextImageCtl& control, int position)
{
    const QLineF caret = control.textLayout()->caretLine(position, control.textRect());
    return caret.center().toPoint();
}

// One user action. The kind decides which fields are read: text for Keys, Commit,
// PreeditThenCommit and Paste; key and modifiers for Key; position for the clicks; position and to
// for Drag. Cut reads none and works on the selection as it stands.
struct CtlStep {
    enum Kind { Keys, Key, Commit, PreeditThenCommit, Paste, Click, ShiftClick, DoubleClick, Drag, Cut };
    Kind kind;
    QString text{};
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int position = 0;
    int to = 0;
};

// These helpers fill CtlStep by position, so reordering its fields changes what they set.
CtlStep keys(const QString& text) { return {CtlStep::Keys, text}; }
CtlStep key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { return {CtlStep::Key, {}, k, m}; }
CtlStep at(CtlStep::Kind kind, int position, int to = 0) { return {kind, {}, 0, Qt::NoModifier, position, to}; }
CtlStep withText(CtlStep::Kind kind, const QString& text) { return {kind, text}; }

// One row of the editing test: the text and selection to start from, the steps, then the state
// they must leave. Anchor and caret go to setSelection in that order, while start and end are what
// selectionStart and selectionEnd must report.
struct CtlCase {
    const char* name;
    QString text;
    int anchor;
    int caret;
    std::vector<CtlStep> steps;
    QString expected;
    int start;
    int end;
    // Backspace and Enter count as characters here (\b and \r). The rows for Delete, arrows,
    // paste, cut and input methods expect nothing.
    QString keyPresses = {};      // the characters the key-press signal carried
    bool swallowEnter = false;
    QString clipboard = {};       // expected on the clipboard afterwards (when not empty)
    // Runs on the object before the control is given it, so the control meets the prepared state
    // from the start.
    std::function<void(TextObject&)> before = {};
    std::function<void(const TextObject&)> check = {};
};

// The mask names the attribute this format speaks for and effects gives its value, so both need
// the bold bit: the mask alone would ask for bold to be off.
CharFormat ctlTestBold()
{
    CharFormat bold;
    bold.mask = CfmBold;
    bold.effects = CfeBold;
    return bold;
}

} // namespace

// Each row gets a fresh object and control, so no text, selection or signal carries over; the
// clipboard is the one thing the rows share.
TEST(VekTextImageCtl, KeysMouseAndInputMethodsEditTheObject)
{
    // Positions count characters, and a paragraph break is one. In "ab\rcd" c starts at 3, so Home
    // from 4 gives 3 and Shift+End reaches 5. In "one two three" two Ctrl+Rights go to 4 and 8,
    // then Ctrl+Shift+Left leaves 4 to 8 selected. The paste turns \r\n and \n into \r and drops
    // the tab and the control character: 14 characters go in at 1, so the caret ends at 15. The
    // double-click at 8 takes "world" and its space, 6 to 12.
    const CtlCase cases[] = {
        {"typing takes the insertion format", QStringLiteral("ab"), 2, 2, {keys(QStringLiteral("cd"))},
         QStringLiteral("abcd"), 4, 4, QStringLiteral("cd"), false, {},
         [](TextObject& t) { t.setCharFormat(2, 2, ctlTestBold()); },
         [](const TextObject& t) {
             // Bold was set on the empty range at 2, so it must reach only what is typed there:
             // "ab" stays plain and "cd" becomes bold.
             EXPECT_FALSE(t.charFormat(0, 2, CfmBold).bold());
             const CharFormat typed = t.charFormat(2, 4, CfmBold);
             EXPECT_TRUE((typed.mask & CfmBold) && typed.bold());
         }},
        {"backspace, home, delete", QStringLiteral("Hello"), 5, 5,
         {key(Qt::Key_Backspace), key(Qt::Key_Backspace), key(Qt::Key_Home), key(Qt::Key_Delete)},
         QStringLiteral("el"), 0, 0, QStringLiteral("\b\b")},
        {"delete at the end keeps the terminator", QStringLiteral("ab"), 2, 2, {key(Qt::Key_Delete)},
         QStringLiteral("ab"), 2, 2},
        {"enter is a paragraph break", QStringLiteral("ab"), 1, 1, {key(Qt::Key_Return)}, QStringLiteral("a\rb"), 2, 2,
         QStringLiteral("\r")},
        {"enter swallowed by the key-press signal", QStringLiteral("ab"), 1, 1, {key(Qt::Key_Return)},
         QStringLiteral("ab"), 1, 1, QStringLiteral("\r"), true},
        {"shift and arrows select, typing replaces", QStringLiteral("Hello world"), 0, 0,
         {key(Qt::Key_Right, Qt::ShiftModifier), key(Qt::Key_Right, Qt::ShiftModifier),
          key(Qt::Key_Right, Qt::ShiftModifier), keys(QStringLiteral("J"))},
         QStringLiteral("Jlo world"), 1, 1, QStringLiteral("J")},
        {"a left arrow collapses a selection to its start", QStringLiteral("Hello"), 1, 4, {key(Qt::Key_Left)},
         QStringLiteral("Hello"), 1, 1},
        {"ctrl words", QStringLiteral("one two three"), 0, 0,
         {key(Qt::Key_Right, Qt::ControlModifier), key(Qt::Key_Right, Qt::ControlModifier),
          key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier)},
         QStringLiteral("one two three"), 4, 8},
        {"home and shift end within a paragraph", QStringLiteral("ab\rcd"), 4, 4,
         {key(Qt::Key_Home), key(Qt::Key_End, Qt::ShiftModifier)}, QStringLiteral("ab\rcd"), 3, 5},
        {"down moves to the next line", QStringLiteral("ab\rcd"), 1, 1, {key(Qt::Key_Down)}, QStringLiteral("ab\rcd"),
         4, 4},
        {"ctrl backspace removes the word before", QStringLiteral("one two"), 7, 7,
         {key(Qt::Key_Backspace, Qt::ControlModifier)}, QStringLiteral("one "), 4, 4, QStringLiteral("\b")},
        {"an input method commits \u00e9", QStringLiteral("caf"), 3, 3,
         {withText(CtlStep::PreeditThenCommit, QStringLiteral("\u00e9"))}, QStringLiteral("caf\u00e9"), 4, 4},
        {"an input method replaces the character before", QStringLiteral("cafe"), 4, 4,
         {withText(CtlStep::Commit, QStringLiteral("\u00e9"))}, QStringLiteral("caf\u00e9"), 4, 4},
        {"a multi-line paste", QStringLiteral("<>"), 1, 1,
         {withText(CtlStep::Paste, QStringLiteral("one\r\ntwo\nthree\tx\u0007"))},
         QStringLiteral("<one\rtwo\rthreex>"), 15, 15},
        {"cut puts plain text on the clipboard", QStringLiteral("Hi\rthere you"), 0, 8, {at(CtlStep::Cut, 0)},
         QStringLiteral(" you"), 0, 0, {}, false, QStringLiteral("Hi\nthere")},
        {"select all and delete", QStringLiteral("all of it"), 3, 3,
         {key(Qt::Key_A, Qt::ControlModifier), key(Qt::Key_Delete)}, QString(), 0, 0},
        {"click then shift-click", QStringLiteral("Hello world"), 0, 0,
         {at(CtlStep::Click, 6), at(CtlStep::ShiftClick, 11)}, QStringLiteral("Hello world"), 6, 11},
        {"double-click takes the word and its space", QStringLiteral("Hello world again"), 0, 0,
         {at(CtlStep::DoubleClick, 8)}, QStringLiteral("Hello world again"), 6, 12},
        {"drag selects", QStringLiteral("Hello world"), 0, 0, {at(CtlStep::Drag, 1, 4)}, QStringLiteral("Hello world"),
         1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = ctlTestText(c.text);
        if (c.before)
            c.before(*object);
        CVekTextImageCtl control;
        control.resize(600, 200);
        control.SetObject(object);
        control.show();
        QString pressed;
        // The signal hands over the character by reference, so the slot can change what the
        // control goes on to insert. It is recorded before it is zeroed, which is why the
        // swallowed Enter still expects \r among the key presses while the text stays "ab".
        QObject::connect(&control, &CVekTextImageCtl::keyPress, [&](int& character) {
            pressed += QChar(char16_t(character));
            if (c.swallowEnter && character == 13)
                character = 0;
        });
        // No real selection is -1 to -1, so a row in which no signal arrives fails. The connection
        // is made before setSelection, so a row whose steps move nothing, such as Delete at the
        // end, can be met by the signal from its starting selection.
        std::pair<int, int> signalled{-1, -1};
        QObject::connect(&control, &CVekTextImageCtl::selectionChanged,
                         [&](int start, int end) { signalled = {start, end}; });
        control.setSelection(c.anchor, c.caret);

        for (const CtlStep& step : c.steps) {
            switch (step.kind) {
            case CtlStep::Keys:
                QTest::keyClicks(&control, step.text);
                break;
            case CtlStep::Key:
                QTest::keyClick(&control, Qt::Key(step.key), step.modifiers);
                break;
            case CtlStep::Commit: {
                // A dead key composed over the character before the caret.
                QInputMethodEvent event(QString(), {});
                // Replaces one character starting one before the caret: in "cafe" with the caret
                // at 4 that is the e at 3, and the caret ends at 4 again.
                event.setCommitString(step.text, -1, 1);
                QApplication::sendEvent(&control, &event);
                break;
            }
            case CtlStep::PreeditThenCommit: {
                QInputMethodEvent preedit(QStringLiteral("\u00b4"), {});
                QApplication::sendEvent(&control, &preedit);
                // Comparing with the row's starting text holds only while this is the first step
                // that could change it.
                EXPECT_EQ(object->text(), c.text) << "a preedit is not yet text";
                QInputMethodEvent commit(QString(), {});
                commit.setCommitString(step.text);
                QApplication::sendEvent(&control, &commit);
                break;
            }
            case CtlStep::Paste:
                // The paste goes through the real clipboard and the shortcut, so the control's own
                // conversion of line ends and control characters is what gets tested.
                QGuiApplication::clipboard()->setText(step.text);
                QTest::keyClick(&control, Qt::Key_V, Qt::ControlModifier);
                break;
            case CtlStep::Cut:
                QTest::keyClick(&control, Qt::Key_X, Qt::ControlModifier);
                break;
            case CtlStep::Click:
                QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, ctlTestCaretPoint(control, step.position));
                break;
            case CtlStep::ShiftClick:
                QTest::mouseClick(&control, Qt::LeftButton, Qt::ShiftModifier,
                                  ctlTestCaretPoint(control, step.position));
                break;
            case CtlStep::DoubleClick: {
                // On the middle of the character after the position.
                const QPoint a = ctlTestCaretPoint(control, step.position);
                const QPoint b = ctlTestCaretPoint(control, step.position + 1);
                // Halfway between two carets lies well inside the glyph, so rounding to whole
                // pixels cannot move the click onto a neighbour.
                QTest::mouseDClick(&control, Qt::LeftButton, Qt::NoModifier, (a + b) / 2);
                break;
            }
            case CtlStep::Drag:
                QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, ctlTestCaretPoint(control, step.position));
                // The move has to come between press and release: the press sets the anchor and
                // the move carries the caret to the other end.
                QTest::mouseMove(&control, ctlTestCaretPoint(control, step.to));
                QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, ctlTestCaretPoint(control, step.to));
                break;
            }
        }
        EXPECT_EQ(object->text(), c.expected);
        EXPECT_EQ(control.selectionStart(), c.start);
        EXPECT_EQ(control.selectionEnd(), c.end);
        EXPECT_EQ(signalled, std::make_pair(c.start, c.end)) << "the last selection-changed signal";
        EXPECT_EQ(pressed, c.keyPresses);
        // An empty expectation means the clipboard is not checked, since it may still hold what an
        // earlier row put there.
        if (!c.clipboard.isEmpty()) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        }
        if (c.check)
            c.check(*object);
    }
}

// The caret of every position lies between the ink of the glyphs before it and after it in the
// engine's own draw of the same object at the same size; a click at the caret gives it back.
TEST(VekTextImageCtl, CaretOnTheEnginesGlyphEdgesAndClicksFindIt)
{
    // Narrow letters, digits, wide letters and two spaces, so that an error in the advance of one
    // kind of glyph adds up along the line and shows.
    const QString content = QStringLiteral("Hill 1234 mum");
    auto object = ctlTestText(content);
    CVekTextImageCtl control;
    control.resize(620, 220);
    control.SetObject(object);
    control.show();
    const QRect target = control.textRect();
    // In pixels: room for whole-pixel ink bounds against a caret placed in fractions.
    const double tolerance = 1.5;
    // Draws the whole text but leaves ink only for one range. The rest is turned white instead of
    // being removed, so the glyphs of the range stay where the full line puts them. The colours go
    // on a copy, which leaves the control's object alone.
    auto inkOfRange = [&](int from, int to) {
        TextObject painted(*object);
        CharFormat white;
        white.mask = CfmColour;
        white.colour = 0x00FFFFFF;
        painted.setCharFormat(0, -1, white);
        CharFormat black;
        black.mask = CfmColour;
        black.colour = 0;
        painted.setCharFormat(from, to, black);
        return drawnPicture(painted, target.size());
    };
    const int length = int(content.size());
    // The end is included: 13 characters have 14 caret positions.
    for (int position = 0; position <= length; ++position) {
        SCOPED_TRACE(position);
        control.setSelection(position, position);
        const QLineF caret = control.caretLine();
        // The caret is in control coordinates while the engine's picture starts at 0, so the
        // frame's left edge comes off here and its top is added back for the vertical checks
        // below.
        const double x = caret.x1() - target.left();
        if (position > 0) {
            const QRect before = ctlTestInk(inkOfRange(0, position));
            // Adding 1 turns the last inked column into the glyph's right edge. After a space the
            // ink ends at the glyph before it, which still satisfies this one-sided check.
            EXPECT_LE(before.right() + 1, x + tolerance);
        }
        // A space has no ink: the ink found after it would be the next glyph's, a whole space
        // further right, and the closeness check would fail.
        if (position < length && content.at(position) != u' ') {
            const QRect after = ctlTestInk(inkOfRange(position, length));
            EXPECT_GE(after.left(), x - tolerance);
            // On the edge: the next glyph's ink starts within its side bearing of the caret.
            EXPECT_LT(after.left() - x, 0.12 * caret.length() + tolerance);
            // One glyph alone, to see that the caret spans its full height from top to bottom.
            const QRect glyph = ctlTestInk(inkOfRange(position, position + 1));
            EXPECT_GE(glyph.top() + target.top(), caret.y1() - tolerance);
            EXPECT_LE(glyph.bottom() + 1 + target.top(), caret.y2() + tolerance);
        }
        // The hit test: a click at the caret, and just beside it, puts the caret back there.
        control.setSelection(0, 0);
        // A pixel to either side must still resolve to this position, so the hit test has to
        // choose the nearest caret and not simply the glyph under the pointer.
        for (const double dx : {0.0, -1.0, 1.0}) {
            QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, (caret.center() + QPointF(dx, 0)).toPoint());
            EXPECT_EQ(control.caretPosition(), position) << dx;
        }
    }
}

// Without focus or selection the control's pixels inside the text's frame are the engine's draw
// of the object at that size: every channel of every pixel within 2 levels.
TEST(VekTextImageCtl, ShowsWhatTheEngineDraws)
{
    // Width and height are the text's frame in inches; control is the widget's size in pixels,
    // chosen with other proportions so that the frame has to be fitted into it.
    struct Case {
        const char* name;
        QString text;
        double width, height;
        bool wrap, fit;
        QSize control;
    } cases[] = {
        {"wide, one line", QStringLiteral("Class of 2026"), 4.0, 1.0, false, false, QSize(600, 200)},
        {"tall, wrapped and centred", QStringLiteral("Portrait day\rfor the whole school, with every name"), 2.0,
         3.0, true, false, QSize(300, 300)},
        {"fitted", QStringLiteral("A long line that must shrink to its frame"), 3.0, 0.5, false, true,
         QSize(500, 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = ctlTestText(c.text, c.width, c.height);
        object->setWrap(c.wrap);
        object->setFitToFrame(c.fit);
        ParagraphFormat centred;
        centred.mask = 1;
        centred.alignment = ParagraphAlignment::Centre;
        object->setParagraphFormat(0, -1, centred);
        CVekTextImageCtl control;
        control.resize(c.control);
        // The control is neither shown nor given focus or a selection, so the grab holds no caret
        // or highlight that the engine would not draw.
        control.SetObject(object);
        const QRect target = control.textRect();
        // The frame's proportions, as large as the control allows.
        EXPECT_NEAR(double(target.width()) / target.height(), c.width / c.height, 0.02);
        // One side must come within 10 pixels of the control's. At 4 : 1 in 600 x 200 the width is
        // the limit, with a height of about 150; at 2 : 3 in 300 x 300 it is the height, with a
        // width of about 200.
        EXPECT_TRUE(target.width() >= c.control.width() - 10 || target.height() >= c.control.height() - 10);
        const QImage shown = control.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(target);
        const QImage engine = drawnPicture(*object, target.size());
        // Stops the test on a mismatch, because the loop below reads both pictures with the bounds
        // of the first.
        ASSERT_EQ(shown.size(), engine.size());
        int worst = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = engine.pixel(x, y);
                // Keeps the largest difference of any single channel, so one wrong pixel fails the
                // row where an average would hide it.
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        EXPECT_LE(worst, 2);
        // Two blank pictures would match perfectly, so the engine's must hold some ink.
        EXPECT_FALSE(ctlTestInk(engine).isEmpty());
    }
}

// A text placed in the designer is 1 x 1 of its item: the control lays it out in the item's
// proportions (not a square), and a line longer than the control scrolls so that the caret, and
// what a click hits, stay where the user sees them.
TEST(VekTextImageCtl, PlacedTextTakesTheItemsFrameAndKeepsTheCaretInView)
{
    auto object = ctlTestText(QString());
    object->setSize(TVekSize(VekUnitRelative, 1.0, 1.0));
    // Without wrapping, the long line has to run past the frame, and that is what makes the
    // control scroll.
    object->setWrap(false);
    CVekTextImageCtl control;
    control.resize(600, 200);
    control.SetObject(object);
    // A relative size of 1 x 1 has no proportions of its own to offer but a square; the placed
    // frame set next replaces it with 4 : 1.
    EXPECT_NEAR(double(control.textRect().width()) / control.textRect().height(), 1.0, 0.02) << "no item: its own";
    control.SetPlacedFrame(TVekSize(VekUnitInch, 4.0, 1.0));
    EXPECT_NEAR(double(control.textRect().width()) / control.textRect().height(), 4.0, 0.02);
    EXPECT_EQ(control.frame(), TVekSize(VekUnitInch, 4.0, 1.0));
    control.show();
    control.setFocus();

    const QString line = QStringLiteral("Sophie Ellington-Marchbanks, Class of 2026, Room 14");
    QTest::keyClicks(&control, line);
    // The length counts the closing terminator, so the typed characters end one before it.
    ASSERT_EQ(object->richText().characters(0, object->textLength() - 1), line);
    const QRect room = control.rect();
    // The caret's bottom may equal the control's height: QRect's bottom is the last row, 199 for a
    // height of 200, hence the added 1.
    const auto inView = [&](const QLineF& caret) {
        return caret.x1() >= room.left() && caret.x1() <= room.right() && caret.y1() >= room.top()
               && caret.y2() <= room.bottom() + 1;
    };
    const QLineF end = control.caretLine();
    EXPECT_TRUE(inView(end)) << end.x1();
    EXPECT_LT(control.textOffset().x(), 0.0) << "the text scrolled left";

    // A click on a glyph seen on screen puts the caret before that glyph.
    const int target = int(line.size()) - 5;
    // The offset moves the frame to where it is seen on screen. The line has 51 characters and the
    // target is 46, before the second o of "Room".
    const QRectF shownFrame = QRectF(control.textRect()).translated(control.textOffset());
    const QPoint click = control.textLayout()->caretLine(target, shownFrame).center().toPoint();
    // A click outside the control would prove nothing about the hit test, so the test stops here.
    ASSERT_TRUE(room.contains(click));
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, click);
    EXPECT_EQ(control.caretPosition(), target);

    QTest::keyClick(&control, Qt::Key_Home);
    EXPECT_TRUE(inView(control.caretLine()));
    // Home must undo the scroll fully, not just far enough to bring the caret into view.
    EXPECT_EQ(control.textOffset(), QPointF()) << "back at the start the text sits in its frame again";
}

// A line longer than its frame, scrolled to its end: the part beyond the frame is drawn on the
// white page too, never over the control's grey.
TEST(VekTextImageCtl, ALineScrolledToItsEndIsDrawnOnWhite)
{
    auto object = ctlTestText(QString());
    object->setSize(TVekSize(VekUnitRelative, 1.0, 1.0));
    object->setWrap(false);
    CVekTextImageCtl control;
    control.resize(600, 200);
    control.SetObject(object);
    control.SetPlacedFrame(TVekSize(VekUnitInch, 4.0, 1.0));
    control.show();
    control.setFocus();
    const QString line = QStringLiteral("Sophie Ellington-Marchbanks, Class of 2026, Room 14");
    QTest::keyClicks(&control, line);
    // Home followed by End makes the control scroll to the end in one move, instead of leaving it
    // where typing had brought it character by character.
    QTest::keyClick(&control, Qt::Key_Home);
    QTest::keyClick(&control, Qt::Key_End);
    ASSERT_LT(control.textOffset().x(), 0.0) << "the text scrolled left";

    const QImage shown = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF shownFrame = QRectF(control.textRect()).translated(control.textOffset());
    // Taken from the control's own palette, so the comparison holds under whatever colours the
    // desktop uses.
    const QColor grey = control.palette().color(QPalette::Window);
    const int length = int(line.size());
    // The last eight characters are " Room 14", the part that lies beyond the frame's own width
    // once the line is too long for it.
    for (const QRectF& glyphs : control.textLayout()->rangeRects(length - 8, length, shownFrame)) {
        // Rounded outwards to whole pixels and cut to the grabbed picture, since pixels outside it
        // cannot be read.
        const QRect area = glyphs.toAlignedRect().intersected(shown.rect());
        // With an empty area the count below would be 0 without a single pixel having been looked
        // at.
        ASSERT_FALSE(area.isEmpty());
        // The line's top and bottom rows hold no ink: any grey there is the control's, not a glyph's
        // edge.
        int onGrey = 0;
        // One row in from each edge, because rounding outwards can add a row that the text only
        // partly covers.
        for (const int y : {area.top() + 1, area.bottom() - 1})
            for (int x = area.left(); x <= area.right(); ++x)
                onGrey += QColor(shown.pixel(x, y)) == grey ? 1 : 0;
        EXPECT_EQ(onGrey, 0) << "the line's end lies on grey in " << area.x() << ", " << area.y() << " "
                             << area.width() << " x " << area.height();
    }
}

// Property 2 is a view revision: the control shows a change made to the object behind its back
// only once the property is set, and keeps the value it was given.
TEST(VekTextImageCtl, PropertyTwoRereadsTheObject)
{
    auto object = ctlTestText(QStringLiteral("before"));
    CVekTextImageCtl control;
    control.resize(400, 120);
    control.SetObject(object);
    control.show();
    // Puts the caret at the end of "before", past the end of the one-character text that replaces
    // it, so that the reread has a position to correct.
    control.setSelection(6, 6);
    const QImage first = control.grab().toImage();
    object->setText(QStringLiteral("x"));
    // A grab paints the control again, so an equal picture means it draws from what it last read
    // and not from the object's present text.
    EXPECT_EQ(control.grab().toImage(), first);
    const std::int32_t revision = control.GetProperty2();
    // Two different values in a row: the property must end on the last one given, revision + 7,
    // and not on a count the control keeps for itself.
    control.SetProperty2(-1);
    control.SetProperty2(revision + 7);
    EXPECT_EQ(control.GetProperty2(), revision + 7);
    EXPECT_NE(control.grab().toImage(), first);
    // The caret stays inside the shorter text.
    EXPECT_EQ(control.caretPosition(), 1);
    // The new character lands at the corrected caret and in the shared object, so the control goes
    // on editing the text it has just reread.
    QTest::keyClicks(&control, QStringLiteral("y"));
    EXPECT_EQ(object->text(), QStringLiteral("xy"));
}

// A text may hold no more characters than a design file can store: a paste or typing that would
// pass it is refused whole and said, a paste that reaches it exactly is taken.
TEST(VekTextImageCtl, APasteStopsAtTheLengthADesignFileCanHold)
{
    // Records the messages the control raises. It serves both rows, so each row clears the records
    // before it starts.
    ui::ScriptedPrompt prompt;
    // Leaves room for exactly ten characters, with one place kept for the terminator. If the
    // 262,143 in the message is the most a text may hold, the base has 262,133: ten more reach the
    // limit and eleven would make 262,144.
    const QString base(kMaxTextLength - 1 - 10, QLatin1Char('x'));
    struct {
        const char* name;
        QString pasted;
        bool taken;
    } cases[] = {
        {"to the limit", QString(10, QLatin1Char('y')), true},
        {"one past it", QString(11, QLatin1Char('y')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clearRecords();
        auto object = ctlTestText(base);
        CVekTextImageCtl control;
        control.resize(600, 200);
        control.SetObject(object);
        control.setSelection(int(base.size()), int(base.size()));
        QGuiApplication::clipboard()->setText(c.pasted);
        QTest::keyClick(&control, Qt::Key_V, Qt::ControlModifier);
        // Refused whole means the length stays at the base; a paste cut down to the ten characters
        // that fit would fail here.
        EXPECT_EQ(object->text().size(), c.taken ? base.size() + c.pasted.size() : base.size());
        if (c.taken) {
            EXPECT_TRUE(prompt.messages().empty());
            // Ties the control's limit to the storage check: the longest text it accepts must also
            // pass there without throwing.
            EXPECT_NO_THROW(checkStorable(object.get()));
        } else {
            // Stops the row unless there is exactly one message, because the next lines read the
            // first.
            ASSERT_EQ(prompt.messages().size(), 1u);
            EXPECT_TRUE(prompt.messages()[0].text.contains(QStringLiteral("262,143 characters")))
                << prompt.messages()[0].text.toStdString();
            // The refused paste left the ten places free, so one more character fits and the
            // message count stays at 1.
            QTest::keyClicks(&control, QStringLiteral("z"));
            EXPECT_EQ(prompt.messages().size(), 1u) << "typing within the limit goes on";
        }
    }
}
