/*
 * Checks what an information source gets from its interface when it supplies only GetInfo, and
 * that deleting it through that interface reaches the derived destructor.
 */
#include "joblists/InfoSource.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class TextSource : public CInfoSource {
public:
    // The flag is written when the source is destroyed, so it must outlive the source; the test
    // declares it outside the inner block for that reason.
    explicit TextSource(bool* destroyed) : m_destroyed(destroyed) {}
    ~TextSource() override { *m_destroyed = true; }
    bool GetInfo(const QString* scope, const QString& key, std::int32_t, com::Variant* out, std::int32_t mode,
                 std::int32_t) override
    {
        // Answers only an unscoped text request for "name"; otherwise out is left untouched.
        if (scope || mode != TextMode || key != "name")
            return false;
        *out = com::Variant("Anna");
        return true;
    }

private:
    bool* m_destroyed;
};

} // namespace

TEST(InfoSource, DefaultsAndDestructionThroughTheInterface)
{
    bool destroyed = false;
    {
        std::unique_ptr<CInfoSource> source = std::make_unique<TextSource>(&destroyed);
        EXPECT_FALSE(source->IsMultiple());
        source->MoveFirst();
        EXPECT_FALSE(source->MoveNext());
        source->Close();
        com::Variant direct, withContext;
        EXPECT_TRUE(source->GetInfo(nullptr, "name", 0, &direct, CInfoSource::TextMode, 0));
        // Not overridden above, so the inherited version must reach GetInfo and bring back the
        // same value.
        EXPECT_TRUE(source->GetInfoWithContext(nullptr, nullptr, "name", 0, &withContext, CInfoSource::TextMode, 0));
        EXPECT_EQ(direct, withContext);
        EXPECT_FALSE(source->GetInfoWithContext(nullptr, nullptr, "other", 0, &withContext, 0, 0));
    }
    EXPECT_TRUE(destroyed) << "a source deleted through the interface runs its own destructor";
}
