// What of a user's text the window hands to the text layout: its start, its end or both, a
// surrogate pair never split, and of a box of lines the lines it can show.
#include "controls/shell/ElidedText.h"

#include <gtest/gtest.h>

namespace {

using elidedtext::kHeldChars;

const QChar kCutMark(0x2026);

// No unpaired half of a surrogate pair.
bool wholeSurrogatePairs(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && (i + 1 == text.size() || !text[i + 1].isLowSurrogate()))
            return false;
        if (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()))
            return false;
    }
    return true;
}

} // namespace

TEST(ElidedText, KeepsTheStartTheEndOrBothOfAnOverlongTextAndNoSplitPair)
{
    const QString name = QStringLiteral("Annabel Lee-Oberhauser ").repeated(50'000);
    QString emoji;
    for (int i = 0; i < 3000; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    // An odd number of units before the pairs and after them, so that a cut falls inside one.
    const QString odd = QStringLiteral("x") + emoji + QStringLiteral("y") + emoji + QStringLiteral("z");
    struct Case {
        const char* what;
        QString text;
        Qt::TextElideMode mode;
        QString held;
    } const cases[] = {
        {"a short name", QStringLiteral("Anna Berg"), Qt::ElideRight, QStringLiteral("Anna Berg")},
        {"as long as is held", name.left(kHeldChars), Qt::ElideMiddle, name.left(kHeldChars)},
        {"its start", name, Qt::ElideRight, name.left(kHeldChars) + kCutMark},
        {"its end", name, Qt::ElideLeft, kCutMark + name.right(kHeldChars)},
        {"both", name, Qt::ElideMiddle, name.left(kHeldChars / 2) + kCutMark + name.right(kHeldChars / 2)},
        {"emoji, its start", odd, Qt::ElideRight, odd.left(kHeldChars - 1) + kCutMark},
        {"emoji, its end", odd, Qt::ElideLeft, kCutMark + odd.right(kHeldChars - 1)},
        {"emoji, both", odd, Qt::ElideMiddle, odd.left(kHeldChars / 2 - 1) + kCutMark + odd.right(kHeldChars / 2 - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString held = elidedtext::heldText(c.text, c.mode);
        EXPECT_EQ(held, c.held);
        EXPECT_TRUE(wholeSurrogatePairs(held));
    }
}

TEST(ElidedText, OfABoxOfLinesKeepsTheLinesItCanShow)
{
    const QString line = QStringLiteral("Annabel Lee-Oberhauser ").repeated(20'000);
    const QString three = QStringLiteral("Anna\nBerg\nCarl");
    struct Case {
        const char* what;
        QString text;
        int lines;
        elidedtext::Wrap wrap;
        QString held;
    } const cases[] = {
        {"short lines", three, 2, elidedtext::Wrap::None, three},
        {"an overlong first line", line + u'\n' + three, 3, elidedtext::Wrap::None,
         line.left(kHeldChars) + kCutMark + QStringLiteral("\nAnna\nBerg")},
        {"an overlong last line", three + u'\n' + line, 9, elidedtext::Wrap::None,
         three + u'\n' + line.left(kHeldChars) + kCutMark},
        {"wrapped", line + u'\n' + three, 2, elidedtext::Wrap::Words, line.left(2 * kHeldChars) + kCutMark},
        {"wrapped, short", three, 1, elidedtext::Wrap::Words, three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(elidedtext::heldLines(c.text, c.lines, c.wrap).toStdString(), c.held.toStdString());
    }
}
