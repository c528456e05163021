/*
 * Checks how variants are emptied and handed to objects, and how a folder is asked for. Two local
 * classes stand in for the receiving object: one records what it is given and returns a result the
 * test can set, the other has no value interface. Folder answers are queued in a scripted prompt
 * before the calls that use them up.
 */
#include "foundation/PathHelpers.h"
#include "foundation/VariantHelpers.h"

#include "platform/ui/UserPrompt.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ValueTaker : public IVariantValue {
public:
    HRESULT SetValue(const com::Variant& value) override
    {
        taken = value;
        ++calls;
        return result;
    }
    com::Variant taken;
    int calls = 0;
    HRESULT result = S_OK;
};

class NoValue : public com::IUnknown {};

TEST(VariantHelpersTest, EmptyVariantsAndHandingValuesToObjects)
{
    com::Variant value(42);
    EXPECT_FALSE(IsVariantEmpty(value));
    ClearVariant(value);
    EXPECT_TRUE(IsVariantEmpty(value));
    value = com::Variant(QString("text"));
    InitVariant(value);
    EXPECT_EQ(value.vt(), com::VT_EMPTY);
    EXPECT_FALSE(IsVariantEmpty(com::Variant::null())) << "VT_NULL is a value, not an empty variant";

    auto taker = std::make_shared<ValueTaker>();
    EXPECT_TRUE(ApplyVariantToObject(com::Variant(), taker));
    EXPECT_EQ(taker->calls, 0) << "an empty variant is not passed on";

    EXPECT_TRUE(ApplyVariantToObject(com::Variant(7), taker));
    EXPECT_EQ(taker->calls, 1);
    EXPECT_EQ(taker->taken, com::Variant(7));

    // Neither target can take the 7, so the answer is false without an exception. An empty variant
    // succeeds even with a null object, because nothing has to be handed over.
    EXPECT_FALSE(ApplyVariantToObject(com::Variant(7), std::make_shared<NoValue>()));
    EXPECT_FALSE(ApplyVariantToObject(com::Variant(7), nullptr));
    EXPECT_TRUE(ApplyVariantToObject(com::Variant(), nullptr));

    taker->result = E_INVALIDARG;
    try {
        ApplyVariantToObject(com::Variant(QString("x")), taker);
        ADD_FAILURE() << "a failing object must raise its error";
    } catch (const ComError& error) {
        EXPECT_EQ(error.error(), E_INVALIDARG);
    }
}

TEST(VariantHelpersTest, BrowseForFolderFallsBackToTheInitialFolder)
{
    ui::ScriptedPrompt prompt;
    // Two answers serve three calls, so the last call finds the queue used up.
    prompt.queueFolder("/srv/jobs");
    prompt.queueFolder("");
    EXPECT_EQ(BrowseForFolder("/home", "Choose"), "/srv/jobs");
    EXPECT_EQ(BrowseForFolder("/home", "Choose"), "/home") << "a choice without a path";
    EXPECT_EQ(BrowseForFolder("/home", "Choose"), "/home") << "cancelled";
}

} // namespace
