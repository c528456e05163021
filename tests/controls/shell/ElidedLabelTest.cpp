#include "controls/shell/ElidedLabel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

const QChar kEllipsis(0x2026);

// A window of a label and nothing else, shown at the width it asks for.
struct LabelWindow {
    explicit LabelWindow(CElidedLabel::Cut cut) : label(new CElidedLabel(20, cut, &window))
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(label);
        window.show();
    }
    QWidget window;
    CElidedLabel* label;
};

} // namespace

// Whatever the text, the label asks for the same room and holds a bounded part of it; a text
// longer than its width shows cut, with an ellipsis where it was cut, on one line and as plain
// text.
TEST(ElidedLabel, ShowsWhatItsWidthHoldsAndAsksForNoMore)
{
    const QString million(1000000, QLatin1Char('W'));
    QString surrogates;
    for (int i = 0; i < 3000; ++i)
        surrogates += QString::fromUtf8("\xF0\x9F\x98\x80"); // an emoji: a surrogate pair each
    struct Case {
        const char* what;
        CElidedLabel::Cut cut;
        QString text;
        bool cut_;
    } cases[] = {
        {"a short name", CElidedLabel::Cut::End, QStringLiteral("Anna Berg"), false},
        {"a name of a million letters", CElidedLabel::Cut::End, million, true},
        {"a file of a million letters", CElidedLabel::Cut::Middle, million + QStringLiteral(".pdf"), true},
        {"emoji, each two units", CElidedLabel::Cut::End, surrogates, true},
        {"a name with line breaks", CElidedLabel::Cut::End, QStringLiteral("Anna\nBerg\r\n") + million, true},
        {"a name that looks like markup", CElidedLabel::Cut::End, QStringLiteral("<b>Bold</b>"), false},
    };
    LabelWindow reference(CElidedLabel::Cut::End);
    const QSize asked = reference.label->sizeHint();
    const QSize least = reference.label->minimumSizeHint();
    const int windowWidth = reference.window.width();
    for (const Case& c : cases) {
        LabelWindow shown(c.cut);
        shown.label->setFullText(c.text);
        QApplication::processEvents();
        EXPECT_EQ(shown.label->sizeHint(), asked) << c.what;
        EXPECT_EQ(shown.label->minimumSizeHint(), least) << c.what;
        EXPECT_EQ(shown.window.width(), windowWidth) << c.what;
        EXPECT_LE(shown.label->heldText().size(), CElidedLabel::kHeldChars + 1) << c.what;
        const QString text = shown.label->text();
        EXPECT_LE(QFontMetrics(shown.label->font()).horizontalAdvance(text), shown.label->contentsRect().width()) << c.what;
        EXPECT_FALSE(text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) << c.what;
        EXPECT_EQ(shown.label->textFormat(), Qt::PlainText) << c.what;
        if (c.cut_) {
            EXPECT_TRUE(text.contains(kEllipsis)) << c.what;
            if (c.cut == CElidedLabel::Cut::End) {
                EXPECT_TRUE(text.endsWith(kEllipsis)) << c.what;
            } else {
                EXPECT_TRUE(text.endsWith(QStringLiteral(".pdf"))) << c.what << ": a file keeps the end that names it";
            }
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text[i].isHighSurrogate()) {
                    EXPECT_TRUE(i + 1 < text.size() && text[i + 1].isLowSurrogate()) << c.what << ": a character cut in two";
                }
            }
        } else {
            EXPECT_EQ(text, c.text) << c.what;
        }
    }
}

// A wider label shows more of the same text: the cut follows the width the window gives it.
TEST(ElidedLabel, ShowsMoreWhenWidened)
{
    LabelWindow shown(CElidedLabel::Cut::End);
    shown.label->setFullText(QString(5000, QLatin1Char('x')));
    QApplication::processEvents();
    const qsizetype narrow = shown.label->text().size();
    shown.window.resize(shown.window.width() * 3, shown.window.height());
    QApplication::processEvents();
    EXPECT_GT(shown.label->text().size(), narrow);
    EXPECT_TRUE(shown.label->text().endsWith(kEllipsis));
}
