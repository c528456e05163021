// The limits of a stored object hold both ways: what the reader takes is stored and read back,
// and what it would refuse as damage is refused by the writer, naming the limit, rather than
// stored as a success that cannot be read again.
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/NamesTable.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/StreamLimits.h"
#include "imaging/text/Text.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vekImage;
using com::Variant;

namespace {

QByteArray bytesOf(const IImage* object)
{
    ByteArrayStream stream;
    saveObject(stream, object);
    return stream.data();
}

TVekFrame unit() { return TVekFrame(VekUnitInch, 1, 1, 1, 1, 0); }

// Composites within composites, `depth` objects deep counting the outermost.
std::shared_ptr<Composite> nested(int depth)
{
    auto top = Composite::create();
    auto current = top;
    for (int i = 1; i < depth; ++i) {
        auto next = Composite::create();
        current->Add(Variant(), QString(), unit(), {}, next);
        current = next;
    }
    return top;
}

// A text of `length` characters; with `runs`, in that many parts of alternating formats: every
// other character of the first ones bold, the last part running to the end.
ImagePtr text(int length, int runs = 0)
{
    auto object = std::make_shared<TextObject>();
    object->setText(QString(length, QLatin1Char('x')));
    LogFontRecord bold;
    bold.weight = 700;
    for (int i = 1; i < runs; i += 2)
        object->setFont(i, i == runs - 1 ? -1 : i + 1, bold);
    return object;
}

// A value `depth` arrays deep: an array of one element holding the next.
Variant arrays(int depth)
{
    Variant value = Variant(std::int32_t(1));
    for (int i = 0; i < depth; ++i) {
        auto array = std::make_shared<com::SafeArray>(com::VT_VARIANT, std::vector<com::SafeArrayBound>{{0, 1}});
        array->setAt(0, value);
        value = Variant::fromArray(array);
    }
    return value;
}

struct LimitCase {
    const char* name;
    std::function<ImagePtr(int extra)> make; // at the limit with 0, one past it with 1
    const char* says;                        // the refusal names the limit
};

const LimitCase kCases[] = {
    {"text length", [](int extra) { return text(kMaxTextLength - 1 + extra); }, "more than 262,143 characters"},
    {"object nesting", [](int extra) -> ImagePtr { return nested(kMaxObjectNesting + extra); }, "more than 64 deep"},
    {"text runs",
     [](int extra) { return text(2 * (kMaxTextRuns + extra), kMaxTextRuns + extra); },
     "more than 65,536 differently formatted parts"},
    {"names table rows",
     [](int extra) -> ImagePtr {
         auto table = std::make_shared<NamesTable>();
         for (std::uint32_t i = 0; i < kMaxNamesTableRows + std::uint32_t(extra); ++i)
             table->addRow(QString());
         return table;
     },
     "more than 100,000 rows"},
    {"layer effects",
     [](int extra) -> ImagePtr {
         auto object = std::make_shared<TextObject>();
         object->setText(QStringLiteral("x"));
         for (int i = 0; i < kMaxLayerEffects + extra; ++i)
             object->addEffect(createEffect(DropShadowSettings::defaults(EffectUnitsInch)));
         return object;
     },
     "More than 1,024 layer effects"},
    {"attribute array elements",
     [](int extra) -> ImagePtr {
         auto object = Composite::create();
         auto array = std::make_shared<com::SafeArray>(
             com::VT_I4, std::vector<com::SafeArrayBound>{{0, std::uint32_t(kMaxArrayElements + extra)}});
         object->setAttribute(QStringLiteral("many"), Variant::fromArray(array));
         return object;
     },
     "more than 1,048,576 elements"},
    {"attribute value nesting",
     [](int extra) -> ImagePtr {
         auto object = Composite::create();
         object->setAttribute(QStringLiteral("deep"), arrays(kMaxValueNesting + extra));
         return object;
     },
     "nested more than 4 deep"},
};

} // namespace

TEST(StreamLimits, EachLimitIsStoredAndReadBackAndOnePastItIsRefusedBeforeItIsWritten)
{
    for (const LimitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const ImagePtr atLimit = c.make(0);
        EXPECT_NO_THROW(checkStorable(atLimit.get()));
        ByteArrayStream stored(bytesOf(atLimit.get()));
        EXPECT_NO_THROW(loadObject(stored)) << "what the writer stores, the reader takes";

        const ImagePtr past = c.make(1);
        try {
            checkStorable(past.get());
            ADD_FAILURE() << "the check took what the reader refuses";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.error(), STG_E_DOCFILETOOLARGE);
            EXPECT_TRUE(error.errorMessage().contains(QLatin1String(c.says))) << error.errorMessage().toStdString();
        }
        ByteArrayStream target;
        EXPECT_THROW(saveObject(target, past.get()), EngineError) << "the save itself refuses it too";
    }
}

// An object to be put into a composite is checked at the depth it will be stored at.
TEST(StreamLimits, AnObjectIsCheckedAtTheDepthItWillBeStoredWithin)
{
    EXPECT_NO_THROW(checkStorable(nested(kMaxObjectNesting - 1).get(), 1));
    EXPECT_THROW(checkStorable(nested(kMaxObjectNesting).get(), 1), EngineError);
    EXPECT_NO_THROW(checkStorable(nested(kMaxObjectNesting).get())) << "the depth is given back after a refusal";
}
