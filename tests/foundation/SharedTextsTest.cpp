#include "foundation/SharedTexts.h"

#include <gtest/gtest.h>

#include <QHash>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string latin1Text(int i)
{
    // Lengths 1 to 40, so that texts cross from block to block at every offset.
    std::string text(1, 'S');
    text += std::to_string(i * 7919);
    text.resize(std::size_t(1 + i % 40), char('a' + i % 26));
    return text;
}

} // namespace

TEST(SharedTexts, TextsAreTheTextsTheyWereMadeFromAcrossBlocks)
{
    std::vector<QString> made;
    {
        SharedTexts texts;
        for (int i = 0; i < 5000; ++i) {
            const std::string text = latin1Text(i);
            made.push_back(texts.FromLatin1(text.data(), qsizetype(text.size())));
        }
    } // the maker goes first: the texts keep their blocks
    for (int i = 0; i < 5000; ++i) {
        SCOPED_TRACE(i);
        const std::string text = latin1Text(i);
        const QString expected = QString::fromLatin1(text.data(), qsizetype(text.size()));
        ASSERT_EQ(made[std::size_t(i)], expected);
        ASSERT_EQ(qHash(made[std::size_t(i)]), qHash(expected));
        // utf16() gives the units in place, ended by a zero.
        ASSERT_EQ(made[std::size_t(i)].utf16()[made[std::size_t(i)].size()], 0);
    }
}

TEST(SharedTexts, EmptyLongAndHighTextsAreMadeAsQtMakesThem)
{
    SharedTexts texts;
    EXPECT_TRUE(texts.FromLatin1("", 0).isEmpty());
    EXPECT_FALSE(texts.FromLatin1("", 0).isNull()) << "an empty text read is empty, not null";
    const std::string longText(std::size_t(SharedTexts::kLongest + 1), 'x');
    EXPECT_EQ(texts.FromLatin1(longText.data(), qsizetype(longText.size())), QString::fromStdString(longText));
    EXPECT_EQ(texts.FromLatin1("\xE9t\xE9", 3), QString::fromLatin1("\xE9t\xE9", 3));
}

TEST(SharedTexts, ChangingATextLeavesTheOthersInItsBlockAsTheyWere)
{
    SharedTexts texts;
    QString first = texts.FromLatin1("alpha", 5);
    QString second = texts.FromLatin1("beta", 4);
    const QString third = texts.FromLatin1("gamma", 5);
    QString copy = second;

    first.append(QStringLiteral("-more"));
    second[0] = QLatin1Char('B');
    copy.resize(2);
    EXPECT_EQ(first, QStringLiteral("alpha-more"));
    EXPECT_EQ(second, QStringLiteral("Beta"));
    EXPECT_EQ(copy, QStringLiteral("be"));
    EXPECT_EQ(third, QStringLiteral("gamma"));

    // The last text standing in a block may grow in place over the places of texts gone.
    QString last;
    {
        SharedTexts alone;
        last = alone.FromLatin1("x", 1);
        QString gone = alone.FromLatin1("yyyy", 4);
    }
    last.append(QStringLiteral("zzzzzzzz"));
    last.prepend(QStringLiteral("<"));
    EXPECT_EQ(last, QStringLiteral("<xzzzzzzzz"));
}
