/*
 * Checks how a page size per design kind is read from text settings, handed out in the user's
 * units and written back, and how a colon-separated size code is parsed. The size table, the
 * options, the "Design" settings section and Qt's default locale are shared by the whole process,
 * so the fixture resets them around its tests. Settings must be written before LoadDesignSizes,
 * which reads them into the table that GetDesignSize and SaveDesignSizes then use.
 */
#include "designs/DesignSizes.h"

#include "foundation/Options.h"
#include "platform/settings/Settings.h"

#include <QLocale>

#include <gtest/gtest.h>

using vekImage::VekUnitInch;
using vekImage::VekUnitMillimetre;
using vekImage::VekUnitPixel;
using vekImage::VekUnitRelative;

namespace {

class DesignSizes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearDesignSizes();
        for (int kind = 0; kind <= 11; ++kind)
            settings::writeProfileString("Design", QStringLiteral("Size%1").arg(kind), QString());
        GetOptions().UseMetricUnits = false;
    }
    void TearDown() override
    {
        ClearDesignSizes();
        GetOptions().UseMetricUnits = false;
        // One test switches the default locale to German; left in place, it would reach every
        // later test in the process.
        QLocale::setDefault(QLocale::c());
    }
};

} // namespace

TEST_F(DesignSizes, StoredValuesByKindAndUnitClass)
{
    struct Case {
        int kind;
        const char* stored;
        DesignSizeRecord expected;   // in inches, as New gets it without the metric option
    };
    const std::vector<Case> cases = {
        {8, "4 210 297", {VekUnitInch, 210 / 25.4, 297 / 25.4}},
        {9, "1 5 5", {VekUnitInch, 8, 2}},          // abstract unit refused for a measured kind
        {9, "0 5 5", {VekUnitInch, 8, 2}},          // unit 0 refused
        {8, "3 4.5", {VekUnitInch, 8, 2}},          // too few fields
        {1, "1 300 200", {VekUnitPixel, 300, 200}}, // abstract kind keeps abstract units
        {1, "3 3 2", {VekUnitRelative, 1, 1}},      // ... and refuses measured ones
        {5, "5 2880 1440", {VekUnitInch, 2, 1}},    // twips
        {10, "3 7.25 9.5", {VekUnitInch, 7.25, 9.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each row needs a fresh start: without this, Size8 from the first row would still be
        // stored when the second row loads kind 9.
        SetUp();
        settings::writeProfileString("Design", QStringLiteral("Size%1").arg(c.kind), QString::fromLatin1(c.stored));
        LoadDesignSizes();
        const DesignSizeRecord size = GetDesignSize(c.kind);
        // A refused value for an abstract kind is expected back as 1 by 1 inches, so the row's
        // relative unit is compared as inches.
        const int expectedUnits = c.expected.units == VekUnitRelative ? VekUnitInch : c.expected.units;
        EXPECT_EQ(size.units, expectedUnits);
        EXPECT_NEAR(size.width, c.expected.width, 1e-9);
        EXPECT_NEAR(size.height, c.expected.height, 1e-9);
    }
}

TEST_F(DesignSizes, MetricOptionAndSaveWithoutPlaceholders)
{
    settings::writeProfileString("Design", "Size8", "3 8 2");
    LoadDesignSizes();
    GetOptions().UseMetricUnits = true;
    const DesignSizeRecord mm = GetDesignSize(8);
    EXPECT_EQ(mm.units, VekUnitMillimetre);
    // 8 inches * 25.4 = 203.2 mm.
    EXPECT_NEAR(mm.width, 203.2, 1e-9);
    // A kind asked for without a stored size gets a placeholder that is never written.
    EXPECT_EQ(GetDesignSize(5).width, 1.0);
    RememberDesignSize(6, DesignSizeRecord{VekUnitPixel, 640.5, 480});
    // Written the same way whatever the locale.
    QLocale::setDefault(QLocale(QLocale::German));
    SaveDesignSizes();
    EXPECT_EQ(settings::getProfileString("Design", "Size5"), QString());
    EXPECT_EQ(settings::getProfileString("Design", "Size6"), QStringLiteral("1 640.5 480"));
    // The metric option converts only what GetDesignSize returns; the stored record keeps its
    // inches.
    EXPECT_EQ(settings::getProfileString("Design", "Size8"), QStringLiteral("3 8 2"));
    // Kind 9 was never stored, yet its default of 8 by 2 inches is written, unlike the placeholder
    // for kind 5.
    EXPECT_EQ(settings::getProfileString("Design", "Size9"), QStringLiteral("3 8 2"));
}

TEST(DesignSizeCodes, Parse)
{
    const auto [size, number] = ParseDesignSize(QStringLiteral("2032:2540:3"));
    EXPECT_EQ(size.units, VekUnitMillimetre);
    // Lengths in the code are hundredths of a millimetre: 2032 / 100 = 20.32.
    EXPECT_DOUBLE_EQ(size.width, 20.32);
    EXPECT_DOUBLE_EQ(size.height, 25.4);
    EXPECT_EQ(number, 3);
    const auto [empty, none] = ParseDesignSize(QString());
    EXPECT_EQ(empty.units, VekUnitRelative);
    EXPECT_EQ(empty.width, 1.0);
    EXPECT_EQ(none, 0);
}
