// The text-image control: edits an engine text object in place, drawn by the engine's own layout
// and fitted to the control with the proportions of the text's frame, so that its line breaks are
// those of print. Caret, selection, typing with the insertion format, input methods, and the
// clipboard as plain text.
#pragma once

#include "imaging/text/Text.h"

#include <QWidget>

#include <memory>

class CVekTextImageCtl : public QWidget {
    Q_OBJECT
public:
    explicit CVekTextImageCtl(QWidget* parent = nullptr);
    ~CVekTextImageCtl() override;

    // Property 1: the text object shown and edited (null shows an empty control).
    void SetObject(std::shared_ptr<vekImage::TextObject> object);
    std::shared_ptr<vekImage::TextObject> GetObject() const { return m_object; }
    // The frame of the item the text is placed in. A text whose own frame is relative (every
    // text placed in the designer is 1 x 1 of its item) takes this one's proportions and unit,
    // as print does; an empty size means none.
    void SetPlacedFrame(const vekImage::TVekSize& frame);
    // The frame the text is laid out in: its own, or the placed item's for a relative one.
    vekImage::TVekSize frame() const;
    static vekImage::TVekSize layoutFrame(const vekImage::TVekSize& own, const vekImage::TVekSize& placed);
    // Property 2: the view revision. Any set re-reads the object (its text, formats and layout
    // options) and repaints; the value itself is only kept.
    std::int32_t GetProperty2() const { return m_revision; }
    void SetProperty2(std::int32_t revision);

    // The selection runs from the anchor to the caret; start and end are those two ordered.
    int anchorPosition() const { return m_anchor; }
    int caretPosition() const { return m_caret; }
    int selectionStart() const { return std::min(m_anchor, m_caret); }
    int selectionEnd() const { return std::max(m_anchor, m_caret); }
    void setSelection(int anchor, int caret);
    void selectAll();

    void cut();
    void copy();
    void paste();

    // Where the text's frame is drawn, and the caret's line in it (widget coordinates). The text
    // scrolls past the frame's edges to keep the caret in view: textOffset() is how far.
    QRect textRect() const;
    QPointF textOffset() const;
    QLineF caretLine() const;
    // The engine layout the control draws (null without an object).
    const vekImage::TextBoxLayout* textLayout() const;

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // The selection or the text changed: the new selection, ordered.
    void selectionChanged(int start, int end);
    // A character about to be typed (13 for Enter, 8 for Backspace): a handler that sets it to 0
    // swallows the key.
    void keyPress(int& character);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class Extend { Move, Select };

    // The layout follows the object lazily: a change marks it stale, the next use lays out once.
    void relayout() const;
    void ensureLayout() const;
    void placeTextRect() const;
    // The rectangle the layout is drawn into: the frame moved by the scroll.
    QRectF layoutTarget() const { return QRectF(m_textRect).translated(-m_scroll); }
    void keepCaretInView() const;
    int lastPosition() const;
    int clampPosition(int position) const;
    void moveCaret(int position, Extend extend);
    void notifySelection();
    // Replaces the selection with text (dropping line feeds and other control characters but
    // paragraph breaks) and puts the caret after it.
    void replaceSelection(const QString& text);
    void removeRange(int start, int end);
    int previousCharacter(int position) const;
    int nextCharacter(int position) const;
    int wordStartBefore(int position) const;
    int wordStartAfter(int position) const;
    int lineEdge(int position, bool end) const;
    int lineAbove(int position, int direction) const;
    bool handleShortcut(QKeyEvent* event);

    std::shared_ptr<vekImage::TextObject> m_object;
    mutable std::unique_ptr<vekImage::TextBoxLayout> m_layout;
    mutable QString m_text;         // the object's characters with the terminator, as laid out
    mutable QRect m_textRect;
    mutable QPointF m_scroll;
    vekImage::TVekSize m_placedFrame;
    mutable bool m_stale = true;
    bool m_microFocusStale = false;
    std::int32_t m_revision = 0;
    int m_anchor = 0;
    int m_caret = 0;
    QString m_preedit;
    int m_lastStart = -1;
    int m_lastEnd = -1;
};
