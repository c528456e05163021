/*
 * Checks how sharpening values are stored, both as a byte record in an archive and as integers in
 * a profile section. The archive tests write through one helper and read back through another that
 * turns an archive exception into its code, so success and each kind of failure compare as plain
 * integers. The profile test works on real per-user settings under a section of its own, which it
 * clears before and after.
 */
#include "_common/include/SharpenValues.h"

#include "foundation/Archive.h"
#include "platform/settings/Settings.h"

#include <gtest/gtest.h>

namespace {

QByteArray stored(const SharpenValues& values)
{
    vek::TArchiveMemory<> archive;
    WriteSharpenValues(archive, values);
    return archive.ToByteArray();
}

// Reads bytes into values; the archive exception's code, or -1 when the read succeeded.
int readInto(QByteArray bytes, SharpenValues& values)
{
    vek::TArchiveMemory<> archive(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    try {
        ReadSharpenValues(archive, values);
        return -1;
    } catch (const vek::ArchiveException& error) {
        return error.code();
    }
}

TEST(SharpenValuesTest, StoredFormRoundTripsWithItsByteLayout)
{
    const SharpenValues values{true, 5, 75};
    const QByteArray bytes = stored(values);
    // Mark '*', minor version 0, major version 1, on 1, then two 16-bit numbers, low byte first:
    // 05 00 is 5 and 4B 00 is 75. The length is given because the literal holds zero bytes.
    EXPECT_EQ(bytes, QByteArray("*\x00\x01\x01\x05\x00\x4B\x00", 8));

    SharpenValues read;
    EXPECT_EQ(readInto(bytes, read), -1);
    EXPECT_EQ(read, values);

    // Any minor version of 1 reads alike.
    QByteArray minor = bytes;
    minor[1] = '\xFF';
    read = {};
    EXPECT_EQ(readInto(minor, read), -1);
    EXPECT_EQ(read, values);
}

TEST(SharpenValuesTest, DamagedRecordsAreRefusedAndLeaveTheValues)
{
    const QByteArray good = stored({true, 7, 20});
    struct {
        const char* what;
        QByteArray bytes;
        int code;
    } const cases[] = {
        {"wrong mark", QByteArray("#").append(good.mid(1)), vek::ArchiveBadSchema},
        {"major version 2", QByteArray(good).replace(2, 1, "\x02"), vek::ArchiveBadSchema},
        {"major version 0", QByteArray(good).replace(2, 1, QByteArray(1, '\0')), vek::ArchiveBadSchema},
        {"empty", QByteArray(), vek::ArchiveEndOfFile},
        {"cut in the strength", good.left(7), vek::ArchiveEndOfFile},
        {"cut after the version", good.left(3), vek::ArchiveEndOfFile},
    };
    for (const auto& c : cases) {
        // Every field differs from the good record's {true, 7, 20}, so a read that stored even one
        // field before failing would show.
        SharpenValues values{false, 5, 33};
        EXPECT_EQ(readInto(c.bytes, values), c.code) << c.what;
        EXPECT_EQ(values, (SharpenValues{false, 5, 33})) << c.what;
    }
}

TEST(SharpenValuesTest, StoredKernelOutsideThreeFiveSevenReadsAsThree)
{
    for (std::uint16_t kernel : {0, 1, 4, 9, 0xFFFF}) {
        SharpenValues values;
        // An odd kernel is no read error: only the kernel changes, while the strength stays 60.
        EXPECT_EQ(readInto(stored({true, kernel, 60}), values), -1);
        EXPECT_EQ(values, (SharpenValues{true, 3, 60})) << kernel;
    }
}

TEST(SharpenValuesTest, LoadFromTheProfile)
{
    const QString section = "Sharpen\\SharpenValuesTest";
    settings::RegistryKey::deleteKey(settings::Root::CurrentUser, settings::profilePath(section));

    EXPECT_EQ(LoadSharpenValues(section), (SharpenValues{false, 3, 50})) << "defaults of a missing section";

    // Any nonzero On counts as true, and strength is clamped to 16 bits: 70000 gives 0xFFFF, -1
    // gives 0.
    struct {
        int on, kernel, strength;
        SharpenValues expected;
    } const cases[] = {
        {1, 5, 80, {true, 5, 80}},
        {2, 7, 0, {true, 7, 0}},
        {0, 4, 50, {false, 3, 50}},
        {0, -3, 70000, {false, 3, 0xFFFF}},
        {1, 3, -1, {true, 3, 0}},
    };
    for (const auto& c : cases) {
        settings::writeProfileInt(section, "On", c.on);
        settings::writeProfileInt(section, "Kernel", c.kernel);
        settings::writeProfileInt(section, "Strength", c.strength);
        EXPECT_EQ(LoadSharpenValues(section), c.expected) << c.on << " " << c.kernel << " " << c.strength;
    }

    // No field equals its default {false, 3, 50}, so a load that missed the section could not
    // pass.
    SaveSharpenValues(section, {true, 7, 42});
    EXPECT_EQ(LoadSharpenValues(section), (SharpenValues{true, 7, 42}));
    EXPECT_EQ(LoadSharpenSettings("SharpenValuesTest"), (SharpenValues{true, 7, 42})) << "a user's own section";
    settings::RegistryKey::deleteKey(settings::Root::CurrentUser, settings::profilePath(section));
}

} // namespace
