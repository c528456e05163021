/*
 * Draws a text object through the engine's layout and turns keys, mouse and input-method events
 * into edits of that object. The object owns the text; the control keeps a cached copy in `m_text`
 * and `m_layout`, rebuilt by `ensureLayout` when `m_stale` is set. Edits from the keyboard,
 * clipboard and input methods meet in `replaceSelection`, while keyboard and mouse caret moves go
 * through `moveCaret`. Positions count UTF-16 units from 0 to `lastPosition()`, just before the
 * terminator. `m_scroll` is derived from the caret, so `keepCaretInView` has to run before
 * `layoutTarget()` is used for drawing.
 */
#include "designer/VekTextImageCtl.h"

#include "imaging/model/StreamLimits.h"
#include "platform/ui/UserPrompt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace vekImage;

namespace {

// Pixels kept free on each side. `placeTextRect` and `keepCaretInView` must use the same value, or
// a caret inside the fitted frame could count as out of view and scroll the text.
constexpr int kTextImageMargin = 4;

// Clipboard and input text as the object holds it: every line break (CR LF, LF, CR, the
// paragraph separator) becomes one paragraph break; other control characters are dropped.
QString textImagePlainToObject(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            // Skips the LF of a CR LF pair, so "a", CR, LF, "b" gives one break and not an empty
            // paragraph between the two.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            result += RichText::kParagraphBreak;
        } else if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            // The Unicode line separator becomes a paragraph break as well.
            result += RichText::kParagraphBreak;
        } else if (c.category() != QChar::Other_Control) {
            // Tabs belong to the dropped control category, so "a", tab, "b" arrives as "ab".
            result += c;
        }
    }
    return result;
}

// Combining marks count as part of a word, so that a letter followed by a separate accent does not
// split it for word moves and double-clicks.
bool textImageWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

} // namespace

CVekTextImageCtl::CVekTextImageCtl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer erases the background with this set, so `paintEvent` has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
}

CVekTextImageCtl::~CVekTextImageCtl() = default;

void CVekTextImageCtl::SetObject(std::shared_ptr<TextObject> object)
{
    // The caret goes back to 0 because old positions mean nothing in another text. The layout is
    // only marked stale here, and listeners are told last, when the new state is complete.
    m_object = std::move(object);
    m_anchor = 0;
    m_caret = 0;
    m_preedit.clear();
    m_stale = true;
    m_microFocusStale = true;
    update();
    notifySelection();
}

void CVekTextImageCtl::SetPlacedFrame(const TVekSize& frame)
{
    m_placedFrame = frame;
    m_stale = true;
    m_microFocusStale = true;
    update();
}

TVekSize CVekTextImageCtl::frame() const
{
    return m_object ? layoutFrame(m_object->textFrame(), m_placedFrame) : m_placedFrame;
}

TVekSize CVekTextImageCtl::layoutFrame(const TVekSize& own, const TVekSize& placed)
{
    // A placed frame counts only with an absolute unit and finite sizes above zero. An own frame
    // of 1 x 1 relative in a placed 3 x 2 gives 3 x 2; an own frame in an absolute unit is
    // returned whatever the placed one is.
    const bool usable = placed.units != VekUnitRelative && std::isfinite(placed.width)
                        && std::isfinite(placed.height) && placed.width > 0.0 && placed.height > 0.0;
    return own.units == VekUnitRelative && usable ? placed : own;
}

void CVekTextImageCtl::SetProperty2(std::int32_t revision)
{
    m_revision = revision;
    m_stale = true;
    // The object may have lost characters behind the control's back.
    const int last = m_object ? std::max(0, m_object->textLength() - 1) : 0;
    // Clamped against the object's own length, as `m_text` still holds the characters of the last
    // layout. A `textLength()` of 4 allows positions 0 to 3.
    m_anchor = std::clamp(m_anchor, 0, last);
    m_caret = std::clamp(m_caret, 0, last);
    m_microFocusStale = true;
    update();
}

const TextBoxLayout* CVekTextImageCtl::textLayout() const
{
    ensureLayout();
    // The control owns the layout and replaces it at the next relayout, so callers should not keep
    // this pointer across a change.
    return m_layout.get();
}

QRect CVekTextImageCtl::textRect() const
{
    ensureLayout();
    return m_textRect;
}

QPointF CVekTextImageCtl::textOffset() const
{
    keepCaretInView();
    // The offset is the scroll negated: a scroll of 30 to the right draws the text 30 pixels
    // further left.
    return -m_scroll;
}

void CVekTextImageCtl::keepCaretInView() const
{
    ensureLayout();
    if (!m_layout) {
        m_scroll = QPointF();
        return;
    }
    // The least scroll that shows the caret, and none while the caret is in view without one,
    // so that the text sits in its frame as printed whenever it can.
    const QRectF room = QRectF(rect()).adjusted(kTextImageMargin, kTextImageMargin, -kTextImageMargin,
                                                -kTextImageMargin);
    // Measured in the unscrolled frame, so that the scroll worked out below is absolute and does
    // not build on the previous one.
    const QLineF caret = m_layout->caretLine(m_caret, m_textRect);
    // `least` is the smallest scroll that shows the caret's far end and `most` the largest that
    // still shows its near end. With a room from 4 to 196 and a caret from 249 to 250, they are 54
    // and 245: a scroll of 0 becomes 54, and one of 60 stays.
    auto follow = [](double scroll, double low, double high, double roomLow, double roomHigh) {
        const double least = high - roomHigh;
        const double most = low - roomLow;
        if (least > most)
            return most;   // a caret taller than the room shows its top
        if (least <= 0.0 && 0.0 <= most)
            return 0.0;
        return std::clamp(scroll, least, most);
    };
    const double left = std::min(caret.x1(), caret.x2());
    // One pixel more for the width of the caret's pen, which would otherwise be cut off at the
    // right edge.
    const double right = std::max(caret.x1(), caret.x2()) + 1.0;
    const double top = std::min(caret.y1(), caret.y2());
    const double bottom = std::max(caret.y1(), caret.y2());
    m_scroll = QPointF(follow(m_scroll.x(), left, right, room.left(), room.right()),
                       follow(m_scroll.y(), top, bottom, room.top(), room.bottom()));
}

void CVekTextImageCtl::ensureLayout() const
{
    if (m_stale)
        relayout();
}

QSize CVekTextImageCtl::sizeHint() const
{
    return QSize(400, 160);
}

void CVekTextImageCtl::relayout() const
{
    m_stale = false;
    // Has to come first: the aspect given to the layout is taken from the whole-pixel rectangle
    // set here, so that the layout matches the area it is drawn into.
    placeTextRect();
    if (!m_object) {
        m_layout.reset();
        // A lone terminator makes `lastPosition()` 0, so positions clamp to 0 without an object.
        m_text = QString(RichText::kParagraphBreak);
    } else {
        const RichText rich = m_object->richText();
        m_text = rich.characters(0, rich.length());
        const double aspect = double(m_textRect.width()) / std::max(1, m_textRect.height());
        m_layout = std::make_unique<TextBoxLayout>(rich, m_object->options(), aspect);
    }
}

void CVekTextImageCtl::placeTextRect() const
{
    // The frame's proportions, as large as the control allows, centred; on whole pixels so that
    // the glyphs land where the engine's own draw of the object at this size puts them.
    const QRect room = rect().adjusted(kTextImageMargin, kTextImageMargin, -kTextImageMargin, -kTextImageMargin);
    // Stays square without an object or a usable frame. The clamp further down keeps extreme
    // proportions from producing pixel sizes too large for an int.
    double aspect = 1.0;
    if (m_object) {
        const TVekSize shown = frame();
        if (std::isfinite(shown.width) && std::isfinite(shown.height) && shown.width > 0.0 && shown.height > 0.0)
            aspect = std::clamp(shown.width / shown.height, 1e-3, 1e3);
    }
    int width = std::max(1, room.width());
    // Tries the full width first and falls back to the full height. A 400 x 160 control leaves a
    // room of 392 x 152; with an aspect of 2 the height would be 196, so the frame becomes 304 x
    // 152 with its left edge at 48.
    int height = int(std::lround(width / aspect));
    if (height > room.height()) {
        height = std::max(1, room.height());
        width = std::max(1, int(std::lround(height * aspect)));
    }
    m_textRect = QRect(room.left() + (room.width() - width) / 2, room.top() + (room.height() - height) / 2,
                       std::max(1, width), std::max(1, height));
}

void CVekTextImageCtl::resizeEvent(QResizeEvent*)
{
    m_stale = true;
    m_microFocusStale = true;
    update();
}

int CVekTextImageCtl::lastPosition() const
{
    ensureLayout();
    // The terminator is the last character and the caret may stand before it but not after it:
    // "abc" is held as four characters and its last position is 3.
    return int(m_text.size()) - 1;
}

int CVekTextImageCtl::clampPosition(int position) const
{
    // The inner max keeps the upper bound from falling below 0, as `std::clamp` needs its bounds
    // in order.
    return std::clamp(position, 0, std::max(0, lastPosition()));
}

QLineF CVekTextImageCtl::caretLine() const
{
    ensureLayout();
    if (!m_layout)
        return QLineF(m_textRect.topLeft(), m_textRect.bottomLeft());
    // Updates `m_scroll`, which `layoutTarget()` reads on the next line.
    keepCaretInView();
    return m_layout->caretLine(m_caret, layoutTarget());
}

void CVekTextImageCtl::setSelection(int anchor, int caret)
{
    // Unlike `moveCaret`, this leaves a format chosen for the next typing alone and notifies even
    // when the selection stays the same.
    m_anchor = clampPosition(anchor);
    m_caret = clampPosition(caret);
    updateMicroFocus();
    update();
    notifySelection();
}

void CVekTextImageCtl::selectAll()
{
    setSelection(0, lastPosition());
}

void CVekTextImageCtl::notifySelection()
{
    m_lastStart = selectionStart();
    m_lastEnd = selectionEnd();
    Q_EMIT selectionChanged(m_lastStart, m_lastEnd);
}

void CVekTextImageCtl::moveCaret(int position, Extend extend)
{
    position = clampPosition(position);
    // Collapsing a selection is a move even if the caret stays: with the anchor at 2 and the caret
    // at 5, a plain move to 5 drops the selection. Anything else that changes nothing returns
    // early, so a mouse drag within one position neither clears the chosen format nor sends a
    // signal.
    const bool moved = position != m_caret || (extend == Extend::Move && m_anchor != m_caret);
    m_caret = position;
    if (extend == Extend::Move)
        m_anchor = position;
    if (!moved)
        return;
    // As in any rich edit: a format chosen for the next typing belongs to the caret's old place.
    if (m_object)
        m_object->setInsertionState(0);
    updateMicroFocus();
    update();
    notifySelection();
}

void CVekTextImageCtl::removeRange(int start, int end)
{
    if (!m_object || start >= end)
        return;
    m_object->removeText(start, end);
}

// The object is changed first and the caches afterwards. An empty `typed` deletes the selection,
// which is how Backspace, Delete and `cut` use it.
void CVekTextImageCtl::replaceSelection(const QString& typed)
{
    if (!m_object)
        return;
    const QString text = textImagePlainToObject(typed);
    const int start = selectionStart();
    if (text.isEmpty() && start == selectionEnd())
        return;
    // A text longer than a design file can hold would be lost with the design at its next open:
    // the typing or the paste stops here, and says why.
    const qint64 length = qint64(m_object->richText().length()) - (selectionEnd() - start) + text.size();
    // Tested before anything is removed, so a refused paste leaves both text and selection intact.
    // Pure deletions pass even in a text that is already too long. The length includes the
    // terminator, hence the message names one character less.
    if (!text.isEmpty() && length > vekImage::kMaxTextLength) {
        ui::messageBox(QStringLiteral("The text cannot take this: a text may hold at most %1 characters")
                           .arg(vekImage::limitText(vekImage::kMaxTextLength - 1)),
                       ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    if (start != selectionEnd() && !text.isEmpty()) {
        // Typing over a selection writes in the format of its first character, unless a format
        // was chosen for the typing.
        const CharFormat first = m_object->charFormat(start, start + 1, CfmAll);
        // The first character's format has to be read before this, since the character goes away
        // here.
        removeRange(start, selectionEnd());
        // Read again after the removal, so that the test sees the object's present insertion
        // format and not that of an earlier copy.
        const RichText after = m_object->richText();
        if (!after.hasInsertionFormat())
            m_object->setInsertionFormat(first);
    } else {
        removeRange(start, selectionEnd());
    }
    if (!text.isEmpty())
        m_object->insertText(start, text);
    // Must precede `clampPosition`, which lays out again only when stale. Typing "xy" at the end
    // of "abc" puts the caret at 5; against the old text it would be clamped back to 3.
    m_stale = true;
    m_anchor = m_caret = clampPosition(start + int(text.size()));
    updateMicroFocus();
    update();
    notifySelection();
}

int CVekTextImageCtl::previousCharacter(int position) const
{
    if (position <= 0)
        return 0;
    --position;
    // Steps over both halves of a surrogate pair, so the caret does not stop inside one character.
    // With a pair at 1 and 2, position 3 goes to 1.
    if (position > 0 && m_text.at(position).isLowSurrogate() && m_text.at(position - 1).isHighSurrogate())
        --position;
    return position;
}

int CVekTextImageCtl::nextCharacter(int position) const
{
    if (position >= lastPosition())
        return lastPosition();
    ++position;
    // The forward counterpart: with a pair at 1 and 2, position 1 goes to 3.
    if (position < lastPosition() && m_text.at(position).isLowSurrogate() && m_text.at(position - 1).isHighSurrogate())
        ++position;
    return position;
}

int CVekTextImageCtl::wordStartBefore(int position) const
{
    // Passes the separators first and then the word: in "one two", 7 goes to 4 and 4 goes to 0.
    // Paragraph breaks are separators here, so the move can cross into the paragraph before.
    while (position > 0 && !textImageWordCharacter(m_text.at(position - 1)))
        --position;
    while (position > 0 && textImageWordCharacter(m_text.at(position - 1)))
        --position;
    return position;
}

int CVekTextImageCtl::wordStartAfter(int position) const
{
    const int last = lastPosition();
    while (position < last && textImageWordCharacter(m_text.at(position)))
        ++position;
    // Stops at a paragraph break, so that a word move halts at the paragraph's end first.
    while (position < last && !textImageWordCharacter(m_text.at(position)) && m_text.at(position) != u'\r')
        ++position;
    // Steps over the break only when the move began right at it. In "one", break, "two", a move
    // from 1 stops at 3 and the next goes from 3 to 4; without this the caret would stay stuck
    // there.
    if (position < last && m_text.at(position) == u'\r' && position == m_caret)
        ++position;
    return position;
}

int CVekTextImageCtl::lineEdge(int position, bool end) const
{
    if (!m_layout)
        return position;
    const QLineF caret = m_layout->caretLine(position, m_textRect);
    // An x far outside any line makes `positionAt` settle on the edge of the line at the caret's
    // middle height. Both calls use the unscrolled frame, so the scroll does not matter.
    const double x = end ? 1e9 : -1e9;
    return m_layout->positionAt(QPointF(x, (caret.y1() + caret.y2()) / 2), m_textRect);
}

int CVekTextImageCtl::lineAbove(int position, int direction) const
{
    if (!m_layout)
        return position;
    const QLineF caret = m_layout->caretLine(position, m_textRect);
    const double height = caret.y2() - caret.y1();
    // Looks one caret height away from the caret's middle, with -1 for up and 1 for down. A caret
    // from y 20 to 40 probes at 10 or 50. The x is that of the present caret; no column is
    // remembered between presses.
    const double y = (caret.y1() + caret.y2()) / 2 + direction * height;
    return m_layout->positionAt(QPointF(caret.x1(), y), m_textRect);
}

bool CVekTextImageCtl::handleShortcut(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        return false;
    }
    return true;
}

bool CVekTextImageCtl::event(QEvent* event)
{
    // The dialog's shortcuts and default button must not take the keys that edit the text.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste
            || key == QKeySequence::SelectAll || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || key->key() == Qt::Key_Home || key->key() == Qt::Key_End || key->key() == Qt::Key_Backspace
            || key->key() == Qt::Key_Delete
            || (!key->text().isEmpty() && key->text().front().category() != QChar::Other_Control)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press to this
            // widget instead of triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CVekTextImageCtl::keyPressEvent(QKeyEvent* event)
{
    // The movement helpers read `m_text` and `m_layout` directly, so both have to be current
    // before a key is handled.
    ensureLayout();
    if (!m_object) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (handleShortcut(event))
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool word = modifiers & Qt::ControlModifier;
    const Extend extend = (modifiers & Qt::ShiftModifier) ? Extend::Select : Extend::Move;
    const bool selection = m_anchor != m_caret;
    switch (event->key()) {
    case Qt::Key_Left:
        // A plain arrow on a selection only collapses it to the side of the arrow: with 2 to 5
        // selected, Left goes to 2 and Right to 5. With Shift or Ctrl the move starts from the
        // caret.
        if (!selection || extend == Extend::Select || word)
            moveCaret(word ? wordStartBefore(m_caret) : previousCharacter(m_caret), extend);
        else
            moveCaret(selectionStart(), extend);
        return;
    case Qt::Key_Right:
        if (!selection || extend == Extend::Select || word)
            moveCaret(word ? wordStartAfter(m_caret) : nextCharacter(m_caret), extend);
        else
            moveCaret(selectionEnd(), extend);
        return;
    case Qt::Key_Up:
        moveCaret(lineAbove(m_caret, -1), extend);
        return;
    case Qt::Key_Down:
        moveCaret(lineAbove(m_caret, 1), extend);
        return;
    case Qt::Key_Home:
        moveCaret(word ? 0 : lineEdge(m_caret, false), extend);
        return;
    case Qt::Key_End:
        moveCaret(word ? lastPosition() : lineEdge(m_caret, true), extend);
        return;
    case Qt::Key_Backspace: {
        int character = 8;
        Q_EMIT keyPress(character);
        if (character == 0)
            return;
        if (!selection) {
            if (m_caret == 0)
                return;
            // Stretches the selection over what is to go, one character or back to a word start,
            // so that `replaceSelection` can delete it like any other selection.
            m_anchor = word ? wordStartBefore(m_caret) : previousCharacter(m_caret);
        }
        replaceSelection(QString());
        return;
    }
    case Qt::Key_Delete:
        if (!selection) {
            // Nothing but the terminator follows the last position, and that must stay.
            if (m_caret >= lastPosition())
                return;
            m_anchor = word ? wordStartAfter(m_caret) : nextCharacter(m_caret);
        }
        replaceSelection(QString());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        int character = 13;
        Q_EMIT keyPress(character);
        // A handler can only swallow Enter; any other value still gives a paragraph break.
        if (character != 0)
            replaceSelection(QString(RichText::kParagraphBreak));
        return;
    }
    default:
        break;
    }
    const QString typed = event->text();
    if (typed.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    QString kept;
    for (const QChar c : typed) {
        if (c.category() == QChar::Other_Control)
            continue;
        // Handlers may replace a character as well as swallow it: the value they leave is what
        // gets typed. They see single UTF-16 units, so a surrogate pair arrives as two signals.
        int character = c.unicode();
        Q_EMIT keyPress(character);
        if (character != 0)
            kept += QChar(char16_t(character));
    }
    if (kept.isEmpty()) {
        // Keys such as Escape carry only a control character and go on to the parent class, so
        // that a dialog can act on them. A character swallowed by a handler ends here.
        if (typed.front().category() == QChar::Other_Control)
            QWidget::keyPressEvent(event);
        return;
    }
    replaceSelection(kept);
}

void CVekTextImageCtl::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_object) {
        event->ignore();
        return;
    }
    if (event->replacementLength() > 0) {
        // The range to replace is counted from the caret: with the caret at 5, a start of -2 and a
        // length of 2 select 3 to 5. `replaceSelection` then swaps that selection for the
        // committed text, or deletes it when there is none.
        const int from = clampPosition(m_caret + event->replacementStart());
        const int to = clampPosition(from + event->replacementLength());
        m_anchor = from;
        m_caret = to;
    }
    if (!event->commitString().isEmpty() || event->replacementLength() > 0)
        replaceSelection(event->commitString());
    // Composed text stays out of the object until it is committed; `paintEvent` draws it at the
    // caret.
    m_preedit = event->preeditString();
    updateMicroFocus();
    update();
    event->accept();
}

QVariant CVekTextImageCtl::inputMethodQuery(Qt::InputMethodQuery query) const
{
    ensureLayout();
    switch (query) {
    case Qt::ImEnabled:
        return m_object != nullptr;
    case Qt::ImCursorRectangle: {
        const QLineF caret = caretLine();
        return QRectF(caret.p1(), QSizeF(1.0, caret.length())).toAlignedRect();
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return m_caret;
    case Qt::ImAnchorPosition:
        return m_anchor;
    case Qt::ImSurroundingText: {
        // Leaves out the terminator. Swapping each break for one line feed keeps the length, so
        // the reported cursor and anchor positions still fit this string.
        QString text = m_text.left(lastPosition());
        return text.replace(RichText::kParagraphBreak, u'\n');
    }
    case Qt::ImCurrentSelection: {
        QString text = m_text.mid(selectionStart(), selectionEnd() - selectionStart());
        return text.replace(RichText::kParagraphBreak, u'\n');
    }
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void CVekTextImageCtl::copy()
{
    if (selectionStart() == selectionEnd())
        return;
    QString text = m_text.mid(selectionStart(), selectionEnd() - selectionStart());
    text.replace(RichText::kParagraphBreak, u'\n');
    QGuiApplication::clipboard()->setText(text);
}

void CVekTextImageCtl::cut()
{
    if (selectionStart() == selectionEnd())
        return;
    // Has to come before the deletion, which takes the selection away.
    copy();
    replaceSelection(QString());
}

void CVekTextImageCtl::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    // The test for empty text matters: a clipboard without text would otherwise delete the
    // selection.
    if (!text.isEmpty())
        replaceSelection(text);
}

void CVekTextImageCtl::mousePressEvent(QMouseEvent* event)
{
    ensureLayout();
    if (event->button() != Qt::LeftButton || !m_layout) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The mouse position is in widget coordinates, so it is matched against the scrolled rectangle
    // in which the text is drawn.
    const int position = m_layout->positionAt(event->position(), layoutTarget());
    moveCaret(position, (event->modifiers() & Qt::ShiftModifier) ? Extend::Select : Extend::Move);
}

void CVekTextImageCtl::mouseMoveEvent(QMouseEvent* event)
{
    ensureLayout();
    if (!(event->buttons() & Qt::LeftButton) || !m_layout)
        return;
    // The anchor stays where the press put it, so dragging extends the selection from there.
    moveCaret(m_layout->positionAt(event->position(), layoutTarget()), Extend::Select);
}

void CVekTextImageCtl::mouseDoubleClickEvent(QMouseEvent* event)
{
    ensureLayout();
    if (event->button() != Qt::LeftButton || !m_layout)
        return;
    const int position = m_layout->positionAt(event->position(), layoutTarget());
    int start = position;
    int end = position;
    while (start > 0 && textImageWordCharacter(m_text.at(start - 1)))
        --start;
    while (end < lastPosition() && textImageWordCharacter(m_text.at(end)))
        ++end;
    // A double-click on a word takes the spaces after it too, as word processors do.
    while (end > start && end < lastPosition() && m_text.at(end) == u' ')
        ++end;
    // With no word character on either side, the selection is left as it was.
    if (start == end)
        return;
    // Caret and anchor both start at the word's beginning, so that `moveCaret` sees a real move
    // and notifies even if the caret already stood at `end`. A double-click on "one" in "one two"
    // selects 0 to 4.
    m_anchor = start;
    m_caret = start;
    moveCaret(end, Extend::Select);
}

void CVekTextImageCtl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The caret and the highlight's colour depend on the focus, so both need a repaint when it
    // changes.
    update();
}

void CVekTextImageCtl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CVekTextImageCtl::paintEvent(QPaintEvent*)
{
    ensureLayout();
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (!m_layout) {
        painter.fillRect(m_textRect, Qt::white);
        return;
    }
    // Settles the scroll before `layoutTarget()` is read; page, selection and text all have to use
    // the same rectangle.
    keepCaretInView();
    const QRectF target = layoutTarget();
    painter.fillRect(target, Qt::white);
    // A line that runs past its frame (no wrap) is seen once scrolled: the page lies under it
    // too, or its end would be drawn over the control's grey.
    for (const QRectF& line : m_layout->rangeRects(0, lastPosition(), target))
        painter.fillRect(QRectF(line.left(), target.top(), line.width(), target.height()).united(line).toAlignedRect(),
                         Qt::white);
    const QList<QRectF> selected = m_layout->rangeRects(m_anchor, m_caret, target);
    if (!selected.isEmpty()) {
        QColor highlight = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
        // Translucent and painted before the text, so the white page shows through and the glyphs
        // stay on top.
        highlight.setAlpha(96);
        for (const QRectF& r : selected)
            painter.fillRect(r, highlight);
    }
    m_layout->draw(painter, target);
    if (m_microFocusStale) {
        // A re-read object tells the input method where the caret went once it is laid out:
        // a refresh itself stays cheap however long the text.
        m_microFocusStale = false;
        updateMicroFocus();
    }
    if (!hasFocus())
        return;
    const QLineF caret = caretLine();
    if (!m_preedit.isEmpty()) {
        // Composed text not yet committed: shown underlined at the caret in the caret's format.
        const CharFormat format = m_object->charFormat(m_caret, m_caret, CfmAll);
        // Sized and placed from the caret's height: a caret 20 pixels long gives a size of 15 and
        // a baseline 16 below its top. The return below leaves the caret line out while text is
        // being composed.
        QFont font = fontForFormat(format, caret.length() * 0.75);
        font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(caret.x1(), caret.y1() + caret.length() * 0.8), m_preedit);
        return;
    }
    painter.setPen(QPen(palette().color(QPalette::Text), 1.0));
    painter.drawLine(caret);
}
