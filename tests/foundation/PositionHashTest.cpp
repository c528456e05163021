#include "foundation/PositionHash.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A list of texts filed by position, checked against a plain map of what it must answer: the
// first position of a text where the first counts (FindOrAdd), the latest where the latest does
// (Assign). Hashes that many texts share walk the probes past other texts' slots, across growth.
struct Case {
    const char* name;
    std::function<std::uint32_t(const QString&)> hash;
    bool reserved; // room made for every text beforehand, or grown as they come
};

const Case kCases[] = {
    {"text hashes", [](const QString& text) { return HashText(text); }, false},
    {"text hashes, reserved", [](const QString& text) { return HashText(text); }, true},
    {"one hash for all", [](const QString&) { return 0x9E3779B9u; }, false},
    {"a few hashes side by side", [](const QString& text) { return std::uint32_t(text.size() % 3) << 30; }, false},
    {"a few hashes side by side, reserved", [](const QString& text) { return std::uint32_t(text.size() % 3) << 30; }, true},
};

// 600 texts, each filed twice or three times over in turn, with a few never filed.
std::vector<QString> textsFiled()
{
    std::vector<QString> texts;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 600; ++i)
            if (round < 2 || i % 4 == 0)
                texts.push_back(QStringLiteral("T%1").arg(i * 7919 % 1000));
    return texts;
}

TEST(PositionHash, FindsTheFirstOrTheLatestPositionOfEachTextWhateverItsHashShares)
{
    const std::vector<QString> texts = textsFiled();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PositionHash first;
        PositionHash latest;
        if (c.reserved) {
            first.Reserve(texts.size());
            latest.Reserve(texts.size());
        }
        std::map<QString, std::uint32_t> firstOf;
        std::map<QString, std::uint32_t> latestOf;
        for (std::uint32_t position = 0; position < texts.size(); ++position) {
            const QString& text = texts[position];
            const auto same = [&](std::uint32_t at) { return texts[at] == text; };
            const std::uint32_t hash = c.hash(text);
            bool made = false;
            const std::uint32_t found = first.FindOrAdd(hash, same, [&] {
                made = true;
                return position;
            });
            const bool known = firstOf.count(text) != 0;
            EXPECT_EQ(made, !known) << text.toStdString();
            EXPECT_EQ(found, known ? firstOf[text] : position) << text.toStdString();
            firstOf.emplace(text, position);
            latest.Assign(hash, same, position);
            latestOf[text] = position;
            ASSERT_EQ(first.size(), firstOf.size());
            ASSERT_EQ(latest.size(), latestOf.size());
        }
        const PositionHash copy(latest);
        for (int i = 0; i < 1100; ++i) {
            const QString text = QStringLiteral("T%1").arg(i);
            const auto same = [&](std::uint32_t at) { return texts[at] == text; };
            const auto wanted = [&](const std::map<QString, std::uint32_t>& of) {
                const auto at = of.find(text);
                return at == of.end() ? PositionHash::kNone : at->second;
            };
            EXPECT_EQ(first.Find(c.hash(text), same), wanted(firstOf)) << text.toStdString();
            EXPECT_EQ(latest.Find(c.hash(text), same), wanted(latestOf)) << text.toStdString();
            EXPECT_EQ(copy.Find(c.hash(text), same), wanted(latestOf)) << text.toStdString();
        }
    }
}

} // namespace
