// Picture field tokens and the name reader they share with text patterns.
#include "joblists/InfoSources.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One call as the source received it. An optional scope keeps a null pointer apart from a scope
// that was passed, which a plain string could not do.
struct Request {
    std::optional<QString> scope;
    QString key;
    std::int32_t arg = 0;
    std::int32_t mode = 0;
    std::int32_t pictureArg = 0;
    const ItemAttributes* context = nullptr;

    // Compares every member, the context by address: a request matches only if it carries the very
    // same attributes object.
    friend bool operator==(const Request&, const Request&) = default;
};

// Records every request; answers the keys it holds (scope "" is none).
class RecordingSource : public CInfoSource {
public:
    std::vector<Request> requests;
    std::vector<std::pair<QString, QString>> answers; // "scope|key" or "key", and the text given

    bool GetInfoWithContext(const ItemAttributes* context, const QString* scope, const QString& key,
                            std::int32_t arg, com::Variant* out, std::int32_t mode, std::int32_t pictureArg) override
    {
        // Recorded before the lookup, so requests that get no answer are listed too. That is how
        // the tests see the order in which names are tried.
        requests.push_back({scope ? std::optional<QString>(*scope) : std::nullopt, key, arg, mode, pictureArg, context});
        const QString asked = scope ? *scope + QLatin1Char('|') + key : key;
        for (const auto& [name, value] : answers) {
            if (name == asked) {
                *out = com::Variant::fromBstr(value);
                return true;
            }
        }
        // Returning false without touching the output marks the name as unknown, which sends the
        // evaluation on to its next form of the name.
        return false;
    }
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override
    {
        // Forwards with a null context so that both entry points land in one list. A caller that
        // loses the context is then caught by the comparison of requests.
        return GetInfoWithContext(nullptr, scope, key, arg, out, mode, pictureArg);
    }
};

// Gives every variant that is not a string one visible marker, so a missing answer cannot pass for
// an empty text.
QString text(const com::Variant& value)
{
    return value.vt() == com::VT_BSTR ? value.bstrVal() : QStringLiteral("<empty>");
}

} // namespace

TEST(FieldToken, WholeTokenFirstThenScopeAndKey)
{
    const ItemAttributes attributes;
    struct Case {
        const char* token;
        std::vector<std::pair<QString, QString>> answers;
        const char* result;
        std::vector<Request> asked; // context and mode are checked apart
    };
    const QString folder = QStringLiteral("folder");
    // Each row lists the requests in the order they must arrive. For folder:"class photo" the
    // whole token comes first with argument 0; after the split the scope is folder, the key loses
    // its quotes and the argument becomes 1, which marks a delimited name.
    const Case cases[] = {
        {"@photo", {{"photo", "P"}}, "P", {{std::nullopt, "photo", 0, 1, 1, nullptr}}},
        // The whole token is asked first, colon and all; only then split.
        {"@folder:photo", {{"folder:photo", "W"}}, "W", {{std::nullopt, "folder:photo", 0, 1, 1, nullptr}}},
        {"@folder:photo", {{"folder|photo", "S"}}, "S",
         {{std::nullopt, "folder:photo", 0, 1, 1, nullptr}, {folder, "photo", 0, 1, 1, nullptr}}},
        // No leading "@" is needed.
        {"folder:\"class photo\"", {{"folder|class photo", "Q"}}, "Q",
         {{std::nullopt, "folder:\"class photo\"", 0, 1, 1, nullptr}, {folder, "class photo", 1, 1, 1, nullptr}}},
        // A delimited first name is never a scope.
        {"@\"a:b\":c", {}, "<empty>",
         {{std::nullopt, "\"a:b\":c", 0, 1, 1, nullptr}, {std::nullopt, "a:b", 1, 1, 1, nullptr}}},
        {"@", {}, "<empty>", {}},
        {"", {}, "<empty>", {}},
        // Letters whose low byte is a delimiter's stay in the name (U+013A after "l", U+0140).
        {"@na\u013Ame\u0140x.y", {{"na\u013Ame\u0140x", "L"}}, "L",
         {{std::nullopt, "na\u013Ame\u0140x.y", 0, 1, 1, nullptr}, {std::nullopt, "na\u013Ame\u0140x", 0, 1, 1, nullptr}}},
    };
    for (const Case& c : cases) {
        RecordingSource source;
        source.answers = c.answers;
        const QString token = QString::fromUtf8(c.token);
        // The third argument, 1 here, must come back as the last number of each request; the null
        // token test passes 0 and expects 0.
        const com::Variant value = EvaluateFieldToken(source, &token, 1, &attributes);
        EXPECT_EQ(text(value), QString::fromUtf8(c.result)) << c.token;
        // Stops before the indexing below could run past the recorded requests. It also proves
        // that the rows for "@" and for an empty token ask nothing at all.
        ASSERT_EQ(source.requests.size(), c.asked.size()) << c.token;
        for (std::size_t i = 0; i < c.asked.size(); ++i) {
            Request expected = c.asked[i];
            // The table holds null for the context; the real address goes in here, so each request
            // must have passed on the caller's attributes.
            expected.context = &attributes;
            EXPECT_EQ(source.requests[i], expected) << c.token << " request " << i;
        }
    }
}

TEST(FieldToken, NullTokenAsksForThePictureTheContextChooses)
{
    ItemAttributes attributes;
    attributes.values.emplace(QStringLiteral("Fill"), com::Variant::fromI4(2));
    // Attribute names are found whatever their case: stored as "Fill", looked up as "fill".
    ASSERT_NE(attributes.find(QStringLiteral("fill")), nullptr);

    RecordingSource source;
    source.answers = {{QString(), QStringLiteral("picture")}};
    // A null token is not the same as an empty one: it makes exactly one request, without a scope,
    // where an empty token makes none.
    EXPECT_EQ(text(EvaluateFieldToken(source, nullptr, 0, &attributes)), QStringLiteral("picture"));
    ASSERT_EQ(source.requests.size(), 1u);
    EXPECT_EQ(source.requests[0], (Request{std::nullopt, QString(), 0, CInfoSource::ImageMode, 0, &attributes}));

    // With no answer and no context the result is an empty variant, not a failure.
    RecordingSource silent;
    EXPECT_EQ(EvaluateFieldToken(silent, nullptr, 1, nullptr).vt(), com::VT_EMPTY);
}

TEST(FieldToken, PatternNamesKeepEveryCharacterUpToADelimiter)
{
    // Answers every name with its parts in brackets, a star marking argument 1. Since it would
    // also have answered an unsplit "a:b", the expected "[a|b]" shows that patterns split the name
    // at once, while a picture token is asked whole first.
    class Echo : public CInfoSource {
    public:
        bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t,
                     std::int32_t) override
        {
            *out = com::Variant::fromBstr(QStringLiteral("[%1%2%3]").arg(scope ? *scope + "|" : QString(), key,
                                                                          arg ? "*" : ""));
            return true;
        }
    } echo;
    // The delimiter that ends a bare name stays in the output: in "@a:b c" the name stops at the
    // space, giving "[a|b] c". Angle brackets are removed and let the name contain a space, and a
    // doubled "@" yields a plain one.
    const std::pair<const char*, const char*> cases[] = {
        {"@\u013A\u0140\u0125x.", "[\u013A\u0140\u0125x]."}, // low bytes ":", "@", "%" are not delimiters
        {"@a:b c", "[a|b] c"},
        {"@<first name>!", "[first name*]!"},
        {"@@x", "@x"},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(ExpandFieldPattern(echo, QString::fromUtf8(pattern)), QString::fromUtf8(expected)) << pattern;
    }
}
