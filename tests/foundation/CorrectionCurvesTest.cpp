// Image correction curves: factor rules and their clamps, the stored form, the tone tables.
#include "foundation/CorrectionCurves.h"

#include "foundation/Archive.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Takes the six values in their stored order: three colour channels, gamma, contrast and the
// sixth. Nothing is clamped here, so tests can pass values outside the ranges.
CorrectionValues Values(std::int32_t c0, std::int32_t c1, std::int32_t c2, std::int32_t g,
                        std::int32_t k, std::int32_t s)
{
    return CorrectionValues{c0, c1, c2, g, k, s};
}

QByteArray Stored(const CorrectionValues& values)
{
    vek::ArchiveMemory archive;
    WriteCorrectionValues(archive, values);
    return archive.ToByteArray();
}

// The bytes are taken by value because the archive works directly on the buffer it is given, which
// must be writable and outlive it. The values start at zero, so a field that a record lacks reads
// as 0.
CorrectionValues ReadBack(QByteArray bytes)
{
    vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
    CorrectionValues values{};
    ReadGeneralSettings(archive, values);
    return values;
}

// Builds a record by hand, so that schemas and lengths the writer would not produce can be read
// too.
QByteArray Record(std::uint16_t schema, std::initializer_list<float> factors)
{
    vek::ArchiveMemory archive;
    archive.WriteWord(schema);
    for (float f : factors)
        archive.WriteFloat(f);
    return archive.ToByteArray();
}

bool IsIdentity(const std::array<std::uint8_t, 256>& table)
{
    for (int v = 0; v < 256; ++v)
        if (table[v] != v)
            return false;
    return true;
}

} // namespace

TEST(CorrectionCurves, FactorsOfValuesWithTheirClamps)
{
    struct Case { std::int32_t value; float colour, contrast, sixth; };
    // A colour value v gives 1 + v/20 above zero and 1 + v/80 below it, so 10 gives 1.5 and -20
    // gives 0.75. Contrast and the sixth are v/50, held to -20..20 and -20..40. Without the colour
    // clamp at -40, a value of -80 would give a gamma of 0.
    const Case cases[] = {
        {0, 1.0f, 0.0f, 0.0f},
        {20, 2.0f, 0.4f, 0.4f},
        {-20, 0.75f, -0.4f, -0.4f},
        {10, 1.5f, 0.2f, 0.2f},
        {40, 3.0f, 0.4f, 0.8f},
        {-40, 0.5f, -0.4f, -0.4f},
        {41, 3.0f, 0.4f, 0.8f},                          // beyond every range
        {-80, 0.5f, -0.4f, -0.4f},                       // raw rule: gamma 0
        {-1000000, 0.5f, -0.4f, -0.4f},                  // raw rule: negative gamma
        {std::numeric_limits<std::int32_t>::max(), 3.0f, 0.4f, 0.8f},
        {std::numeric_limits<std::int32_t>::min(), 0.5f, -0.4f, -0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        EXPECT_FLOAT_EQ(ColourFactor(c.value), c.colour);
        EXPECT_FLOAT_EQ(ContrastFactor(c.value), c.contrast);
        EXPECT_FLOAT_EQ(SixthFactor(c.value), c.sixth);
        EXPECT_FLOAT_EQ(GetScaledSetting(Values(0, 0, 0, 0, 0, c.value)), c.sixth);
    }
    // A value that is not a number gives the neutral factor.
    EXPECT_FLOAT_EQ(ColourFactor(std::nan("")), 1.0f);
}

TEST(CorrectionCurves, ValuesOfFactorsRoundAndClamp)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float factor; std::int32_t colour, contrast, sixth; };
    // The inverse rules: colour is (f - 1) x 20 from 1 upwards and (f - 1) x 80 below, the other
    // two are f x 50, and all are then rounded and clamped. So 1.125 gives 2.5 and then 3, while
    // 0.2 as contrast gives 10. An infinite factor gives 0, not the limit that 100 reaches.
    const Case cases[] = {
        {1.0f, 0, 20, 40},
        {0.75f, -20, 20, 38},   // 0.75 x 40 / 0.8 = 37.5 rounds away from zero
        {2.0f, 20, 20, 40},
        {0.2f, -40, 10, 10},
        {0.3f, -40, 15, 15},
        {-0.2f, -40, -10, -10},
        {1.125f, 3, 20, 40},    // 2.5 rounds away from zero
        {0.96875f, -3, 20, 40}, // -2.5 as well
        {0.0f, -40, 0, 0},
        {100.0f, 40, 20, 40},
        {-100.0f, -40, -20, -20},
        {inf, 0, 0, 0},
        {-inf, 0, 0, 0},
        {nan, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.factor));
        EXPECT_EQ(ColourValueOfFactor(c.factor), c.colour);
        EXPECT_EQ(ContrastValueOfFactor(c.factor), c.contrast);
        EXPECT_EQ(SixthValueOfFactor(c.factor), c.sixth);
    }
}

TEST(CorrectionCurves, StoredFormOfNoCorrection)
{
    const QByteArray bytes = Stored(Values(0, 0, 0, 0, 0, 0));
    // A schema word and five floats make 22 bytes. The word is stored low byte first, so 0x0100
    // appears as 00 01.
    ASSERT_EQ(bytes.size(), 2 + 5 * 4);
    EXPECT_EQ(std::uint8_t(bytes[0]), 0x00);
    EXPECT_EQ(std::uint8_t(bytes[1]), 0x01);
    const float expected[] = {1, 1, 1, 1, 0};
    for (int i = 0; i < 5; ++i) {
        float f;
        // The floats start at offset 2, which is not aligned for a float, so they are copied out
        // instead of being read through a pointer.
        std::memcpy(&f, bytes.constData() + 2 + 4 * i, 4);   // little-endian host
        EXPECT_EQ(f, expected[i]) << i;
    }
    // A sixth value other than 0 moves the record to schema 0x0200 and adds a sixth float, for 26
    // bytes in all.
    const QByteArray withSixth = Stored(Values(0, 0, 0, 0, 0, 5));
    ASSERT_EQ(withSixth.size(), 2 + 6 * 4);
    EXPECT_EQ(std::uint8_t(withSixth[1]), 0x02);
}

TEST(CorrectionCurves, EveryValueInRangeSurvivesItsStoredForm)
{
    for (int index = 0; index < 6; ++index) {
        // The three channels and gamma share one range; contrast and the sixth have their own.
        const std::int32_t lo = index <= CorrectionGamma ? kColourValueMin
            : index == CorrectionContrast ? kContrastValueMin : kSixthValueMin;
        const std::int32_t hi = index <= CorrectionGamma ? kColourValueMax
            : index == CorrectionContrast ? kContrastValueMax : kSixthValueMax;
        // Values are stored as float factors, so the rounding on reading must restore the exact
        // integer: 7 as a colour is stored as 1.35 and has to come back as 7.
        for (std::int32_t v = lo; v <= hi; ++v) {
            CorrectionValues values{};
            values[index] = v;
            // The neighbour gets a value valid in all the ranges, so a field read from the wrong
            // place shows up. The remainder wraps from the sixth back to the first.
            values[(index + 1) % 6] = -3;
            EXPECT_EQ(ReadBack(Stored(values)), values) << "index " << index << " value " << v;
        }
    }
}

TEST(CorrectionCurves, StoredFormClampsAndReadsOlderRecords)
{
    // Each value is held to its own range: 100 becomes 40 as a colour, and 50 becomes 20 as a
    // contrast.
    EXPECT_EQ(ReadBack(Stored(Values(100, -100, 7, -80, 50, -50))), Values(40, -40, 7, -40, 20, -20));
    // A five-float record has no sixth value. Its contrast factor 0.2 reads as 0.2 x 50 = 10.
    EXPECT_EQ(ReadBack(Record(0x0100, {0.75f, 2.0f, 1.0f, 1.5f, 0.2f})), Values(-20, 20, 0, 10, 10, 0));
    // The low byte of the schema does not matter: 0x01FF reads like 0x0100.
    EXPECT_EQ(ReadBack(Record(0x01FF, {1, 1, 1, 1, 0})), Values(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(ReadBack(Record(0x0200, {1, 1, 1, 1, 0, 0.4f})), Values(0, 0, 0, 0, 0, 20));
}

TEST(CorrectionCurves, DamagedRecordsAreRefusedAndLeaveTheValues)
{
    struct Case { QByteArray bytes; std::int32_t code; };
    // An unknown high byte of the schema is refused as such, while a known schema with too few
    // floats runs into the end of the data. One byte is not even enough for the schema word.
    const Case cases[] = {
        {Record(0x0300, {1, 1, 1, 1, 0}), vek::ArchiveBadSchema},
        {Record(0x0000, {1, 1, 1, 1, 0}), vek::ArchiveBadSchema},
        {Record(0x0200, {1, 1, 1, 1, 0}), vek::ArchiveEndOfFile},
        {Record(0x0100, {1, 1}), vek::ArchiveEndOfFile},
        {QByteArray(1, '\x01'), vek::ArchiveEndOfFile},
        {QByteArray(), vek::ArchiveEndOfFile},
    };
    for (const Case& c : cases) {
        QByteArray bytes = c.bytes;
        vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
        // Distinct values other than 0 reveal a partial result. The record with two floats fails
        // after good data, so the reader must not hand over anything until it has read the whole
        // record.
        CorrectionValues values = Values(1, 2, 3, 4, 5, 6);
        try {
            ReadGeneralSettings(archive, values);
            ADD_FAILURE() << "no exception";
        } catch (const vek::ArchiveException& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_EQ(values, Values(1, 2, 3, 4, 5, 6));
    }
}

TEST(CorrectionCurves, ChannelFactorsActOnDifferencesOnly)
{
    struct Case { CorrectionValues values; float f0, f1, f2; };
    // The colour value behind each factor is half the gap between a channel and the mean of the
    // other two. For 40, 0, 0 that is 20 for the first, giving 2, and (0 - 20) / 2 = -10 for the
    // others, giving 0.875. Equal channels cancel out, whatever their size.
    const Case cases[] = {
        {Values(0, 0, 0, 0, 0, 0), 1, 1, 1},
        {Values(20, 20, 20, 0, 0, 0), 1, 1, 1},
        {Values(-40, -40, -40, 0, 0, 0), 1, 1, 1},
        {Values(40, 0, 0, 0, 0, 0), 2, 0.875f, 0.875f},
        {Values(0, -40, 40, 0, 0, 0), 1, 1 - 30.0f / 80, 2.5f},
        {Values(400, 0, 0, 0, 0, 0), 2, 0.875f, 0.875f},     // clamped to 40 first
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ChannelFactor(c.values, 0), c.f0);
        EXPECT_FLOAT_EQ(ChannelFactor(c.values, 1), c.f1);
        EXPECT_FLOAT_EQ(ChannelFactor(c.values, 2), c.f2);
    }
}

TEST(CorrectionCurves, ToneTablesForRepresentativeValues)
{
    // Table 0 is the master, shaped by gamma and contrast; tables 1 to 3 belong to channels 0 to 2
    // and follow the colour differences.
    struct Probe { int table, entry, value; };
    struct Case { CorrectionValues values; std::initializer_list<Probe> probes; };
    // Gamma g maps v to 255 x (v/255)^(1/g), so at gamma 2 entry 64 becomes 127.7, rounded to 128.
    // Positive contrast stretches the input levels to the full range, and negative contrast
    // narrows the output. In the last case the stretch comes first: (128 - 25) / 205 is 0.502, its
    // root is 0.709, and the entry is 181. Gamma before contrast would give about 194.
    const Case cases[] = {
        // contrast factor 0.2: input levels 25 and 230
        {Values(0, 0, 0, 0, 10, 0), {{0, 0, 0}, {0, 24, 0}, {0, 25, 0}, {0, 128, 128}, {0, 230, 255},
                                     {0, 231, 255}, {0, 255, 255}, {1, 24, 24}}},
        // contrast factor -0.2: output levels 25 and 230
        {Values(0, 0, 0, 0, -10, 0), {{0, 0, 25}, {0, 255, 230}, {0, 128, 128}}},
        // largest contrast: input levels 51 and 204
        {Values(0, 0, 0, 0, 20, 0), {{0, 50, 0}, {0, 51, 0}, {0, 204, 255}, {0, 205, 255}}},
        // gamma 2: a square-root curve
        {Values(0, 0, 0, 20, 0, 0), {{0, 0, 0}, {0, 64, 128}, {0, 1, 16}, {0, 255, 255}, {2, 64, 64}}},
        // gamma 0.5 (and anything below the range): a square curve
        {Values(0, 0, 0, -40, 0, 0), {{0, 128, 64}, {0, 255, 255}, {0, 16, 1}}},
        {Values(0, 0, 0, -100000, 0, 0), {{0, 128, 64}, {0, 255, 255}, {0, 16, 1}}},
        // a red cast: channel 0 at gamma 2, the others at 0.875
        {Values(40, 0, 0, 0, 0, 0), {{1, 64, 128}, {2, 128, 116}, {3, 128, 116}, {0, 128, 128}}},
        // gamma and contrast together on the master only
        {Values(0, 0, 0, 20, 10, 0), {{0, 25, 0}, {0, 230, 255}, {0, 128, 181}, {1, 128, 128}}},
    };
    for (const Case& c : cases) {
        const ToneTables t = BuildToneTables(c.values);
        for (const Probe& p : c.probes)
            EXPECT_EQ(t[p.table][p.entry], p.value) << "table " << p.table << " entry " << p.entry;
    }
}

TEST(CorrectionCurves, ToneTablesAreIdentityWithoutCorrectionAndMonotonicAlways)
{
    // Equal channels have no difference to act on, and the sixth value, 33 here, has no part in
    // the tables.
    for (const CorrectionValues& v : {Values(0, 0, 0, 0, 0, 0), Values(20, 20, 20, 0, 0, 0),
                                      Values(-7, -7, -7, 0, 0, 33)}) {
        const ToneTables t = BuildToneTables(v);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(IsIdentity(t[i])) << i;
    }
    // Includes both ends of the integer type and the values around -80, where an unclamped gamma
    // would reach zero or turn negative. Channel differences between the two ends would overflow
    // if the clamp did not come first.
    const std::int32_t extremes[] = {std::numeric_limits<std::int32_t>::min(), -81, -80, -40, -1,
                                     0, 1, 19, 40, std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t a : extremes) {
        for (std::int32_t b : extremes) {
            // Mixing a and b gives the first channel a cast against the other two and pairs each
            // gamma with each contrast, 100 combinations in all.
            const ToneTables t = BuildToneTables(Values(a, b, b, a, b, a));
            for (int i = 0; i < 4; ++i)
                for (int v = 1; v < 256; ++v)
                    ASSERT_LE(t[i][v - 1], t[i][v]) << a << " " << b << " table " << i << " at " << v;
        }
    }
}

TEST(CorrectionCurves, ToneTableArrayVariant)
{
    const CorrectionValues values = Values(40, -20, 0, 10, 5, 0);
    com::Variant out;
    BuildToneTableArray(values, &out);
    // 0x2011 is VT_ARRAY (0x2000) with VT_UI1 (0x11), an array of unsigned bytes.
    ASSERT_EQ(out.vt(), 0x2011);
    const com::SafeArrayPtr& array = out.array();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->elementType(), com::VT_UI1);
    ASSERT_EQ(array->dimensions(), 2u);
    EXPECT_EQ(array->bounds()[0].lowerBound, 0);
    // The first dimension is the entry and the second the table, so elements are addressed as {v,
    // row}, the reverse of tables[row][v].
    EXPECT_EQ(array->bounds()[0].count, 256u);
    EXPECT_EQ(array->bounds()[1].lowerBound, 0);
    EXPECT_EQ(array->bounds()[1].count, 4u);

    const ToneTables tables = BuildToneTables(values);
    for (std::int32_t row = 0; row < 4; ++row) {
        // Steps of 5 keep the check short and still reach both ends, since 255 is 51 x 5.
        for (std::int32_t v = 0; v < 256; v += 5) {
            com::Variant element;
            ASSERT_EQ(array->getElement({v, row}, &element), 0);
            EXPECT_EQ(element.vt(), com::VT_UI1);
            EXPECT_EQ(element.bVal(), tables[row][v]) << row << " " << v;
        }
    }
}
