// A one-line label for a text the user gave (a subject's name, a file, a printer) in a window of
// fixed purpose: it shows what its width holds, cut with an ellipsis, and asks for the same
// width whatever the text, so that no text widens its window.
#pragma once

#include "controls/shell/ElidedText.h"

#include <QLabel>

class CElidedLabel : public QLabel {
public:
    // Where the text is cut: at its end (a name), or in its middle (a file, whose end names it).
    enum class Cut { End, Middle };
    // The label asks for `hintChars` average characters of its font.
    explicit CElidedLabel(int hintChars, Cut cut = Cut::End, QWidget* parent = nullptr);

    // Shows the text as one line, plain (a "<b>" in a name is no markup).
    void setFullText(const QString& text);
    // What the label holds of the last text: the text itself up to kHeldChars, else its start
    // (and, cut in the middle, its end) with an ellipsis between.
    const QString& heldText() const { return m_held; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // However long the text, only so much of it is kept and laid out.
    static constexpr qsizetype kHeldChars = elidedtext::kHeldChars;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showElided();

    int m_hintChars;
    Cut m_cut;
    QString m_held;
};
