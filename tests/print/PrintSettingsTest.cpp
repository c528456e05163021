/*
 * Checks how print settings survive the trip through the profile, which stored device modes are
 * accepted, and how output file names are put together. Settings live in the one object that
 * GetPrintSettings() returns and under the current user's Print key, so state would leak between
 * tests if the fixture did not reset both. A test either writes profile values, loads and
 * compares, or sets fields, saves, resets the object and loads again, so that a match has to come
 * from the profile. File names come from small CPrintTo subclasses whose RenderPage only reports
 * success, as nothing is drawn here.
 */
#include "TestPages.h"

#include "platform/settings/Settings.h"
#include "print/PrintSettings.h"
#include "print/PrintTo.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kPrint = QStringLiteral("Print");

class PrintSettingsTest : public ::testing::Test {
protected:
    // Clears the stored key as well as the object in memory: with either left over, a load could
    // show values of an earlier case. The table loops below also call this directly to start each
    // row afresh.
    void SetUp() override
    {
        settings::RegistryKey::deleteKey(settings::Root::CurrentUser, settings::profilePath(kPrint));
        GetPrintSettings() = CPrintSettings();
    }
    // Resets only the object in memory. What a test wrote to the profile stays there until the
    // next SetUp() deletes the key.
    void TearDown() override { GetPrintSettings() = CPrintSettings(); }

    // A section that cannot be opened counts as holding no such value, so the EXPECT_FALSE checks
    // also pass when the whole section is absent.
    static bool stored(const QString& section, const QString& key)
    {
        settings::RegistryKey k;
        if (settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(section), false, &k) != 0)
            return false;
        return k.valueNames().contains(key);
    }
};

TEST_F(PrintSettingsTest, LoadClampsOutOfRangeValuesAndTakesLegacyKeys)
{
    // Not every bad value falls back to 0: FilenameUse 9 and BitmapRotate 6 load as 2, while
    // ToScript 7, ToFile 3 and FilenameWhat -1 load as 0. The old Batch value fills two fields,
    // which its row folds into one number: batchCount 5 and batchPrint 1 give 5 * 10 + 1 = 51.
    struct Case {
        const char* key;
        int value;
        // Called after the load, so it reads the settings as they are then, not as they were when
        // the table was built.
        std::function<int()> read;
        int expected;
    } cases[] = {
        {"ToScript", 7, [] { return GetPrintSettings().target; }, 0},
        {"ToScript", 4, [] { return GetPrintSettings().target; }, 4},
        {"FilenameUse", 9, [] { return GetPrintSettings().filenameUse; }, 2},
        {"FilenameWhat", -1, [] { return GetPrintSettings().printWhat; }, 0},
        {"BitmapRotate", 6, [] { return GetPrintSettings().bitmapRotate; }, 2},
        {"ToFile", 3, [] { return GetPrintSettings().toFile; }, 0},
        {"Batch", 5, [] { return GetPrintSettings().batchCount * 10 + GetPrintSettings().batchPrint; }, 51},
        {"FilenameUsePDF", 1, [] { return GetPrintSettings().pdfNaming; }, 1},
        {"FilenameUsePDF", 3, [] { return GetPrintSettings().pdfNaming; }, 0},
    };
    for (const Case& c : cases) {
        // Drops the previous row's value, so the load sees only the one written next.
        SetUp();
        settings::writeProfileInt(kPrint, QLatin1String(c.key), c.value);
        LoadPrintSettings();
        EXPECT_EQ(c.read(), c.expected) << c.key << " " << c.value;
    }

    SetUp();
    // The single old profile name has to reach both profileKRW and profileBitmap. The save then
    // writes it under the new names and removes the old values, so a later load cannot take the
    // old ones again.
    settings::writeProfileString(kPrint, QStringLiteral("IcmProfile"), QStringLiteral("old.icc"));
    settings::writeProfileInt(kPrint, QStringLiteral("Batch"), 5);
    LoadPrintSettings();
    EXPECT_EQ(GetPrintSettings().profileKRW, QStringLiteral("old.icc"));
    EXPECT_EQ(GetPrintSettings().profileBitmap, QStringLiteral("old.icc"));
    SavePrintSettings();
    EXPECT_FALSE(stored(kPrint, QStringLiteral("IcmProfile")));
    EXPECT_FALSE(stored(kPrint, QStringLiteral("Batch")));
    EXPECT_FALSE(stored(QStringLiteral("Print\\BmpDump"), QStringLiteral("Current")));
    EXPECT_EQ(settings::getProfileString(kPrint, QStringLiteral("IcmProfileKRW")), QStringLiteral("old.icc"));

    CPrintSettings& s = GetPrintSettings();
    s.target = CPrintSettings::ToBmpDump;
    // The folder goes to the slot of the current target. A bitmap dump has none, so the call
    // changes nothing and the getter stays empty; for the PDF target the folder lands in slot 3.
    s.SetOutputFolder(QStringLiteral("/x"));
    EXPECT_TRUE(s.GetOutputFolder().isEmpty());
    s.target = CPrintSettings::ToPdf;
    s.SetOutputFolder(QStringLiteral("/pdf"));
    EXPECT_EQ(s.folders[3], QStringLiteral("/pdf"));
}

TEST_F(PrintSettingsTest, SharpeningTheLutListAndTheNextNumberAreKept)
{
    CPrintSettings& s = GetPrintSettings();
    s.sharpen = SharpenValues{true, 5, 80};
    colour::LutEntry entry;
    entry.setName(QStringLiteral("warm"));
    s.lutList.Append(entry);
    SavePrintSettings();
    GetPrintSettings() = CPrintSettings();
    LoadPrintSettings();
    EXPECT_EQ(GetPrintSettings().sharpen, (SharpenValues{true, 5, 80}));
    // An assertion rather than an expectation, because at(0) below needs an entry to be there.
    ASSERT_EQ(GetPrintSettings().lutList.GetCount(), 1);
    EXPECT_EQ(GetPrintSettings().lutList.at(0).name(), QStringLiteral("warm"));

    GetPrintSettings().filenameNextNo = 41;
    // No SavePrintSettings() follows: advancing writes the new number, 42, to the profile by
    // itself.
    GetPrintSettings().AdvanceNextNumber();
    EXPECT_EQ(settings::getProfileInt(kPrint, QStringLiteral("FilenameNextNo"), 0), 42) << "stored when it advances";
}

// The sequential number stays within what the Print dialog takes (0 to the largest 32-bit
// number): after the largest it runs round to 0, and a stored number below the range loads as 0;
// the profile holds each number as it advances.
TEST_F(PrintSettingsTest, TheNextNumberStaysWithinTheRangeThePrintDialogTakes)
{
    constexpr std::int32_t top = 2147483647;
    // A number below the range restarts at 0 instead of counting up, so -5 gives 0 and not -4. The
    // lowest 32-bit number is written as -top - 1 because its positive counterpart does not fit in
    // the type.
    const struct {
        std::int32_t from;
        std::int32_t next;
    } advances[] = {{0, 1}, {1, 2}, {41, 42}, {top - 1, top}, {top, 0}, {-5, 0}, {-top - 1, 0}};
    for (const auto& c : advances) {
        GetPrintSettings().filenameNextNo = c.from;
        GetPrintSettings().AdvanceNextNumber();
        EXPECT_EQ(GetPrintSettings().filenameNextNo, c.next) << c.from;
        // The default of -1 is not an expected result of any row, so a number that was never
        // stored cannot pass as a match.
        EXPECT_EQ(settings::getProfileInt(kPrint, QStringLiteral("FilenameNextNo"), -1), c.next) << c.from;
    }
    using settings::RegistryValue;
    // With nothing stored the number starts at 1, not 0. The two large DWORDs turn negative when
    // read as signed 32-bit numbers, 2147483650 becoming -2147483646 and 4294967295 becoming -1,
    // which puts them below the range.
    const struct {
        const char* name;
        std::optional<RegistryValue> stored;
        std::int32_t loaded;
    } loads[] = {
        {"none stored", std::nullopt, 1},
        {"0", RegistryValue::fromDword(0), 0},
        {"the largest", RegistryValue::fromDword(2147483647u), top},
        {"3 past the largest", RegistryValue::fromDword(2147483650u), 0},
        {"all bits set", RegistryValue::fromDword(4294967295u), 0},
        {"a negative text", RegistryValue::fromString(QStringLiteral("-3")), 0},
    };
    for (const auto& c : loads) {
        SetUp();
        if (c.stored) {
            // The value is set on the key itself so that the row decides its type too, a DWORD or
            // a text.
            settings::RegistryKey key;
            ASSERT_EQ(settings::RegistryKey::open(settings::Root::CurrentUser, settings::profilePath(kPrint), true, &key), 0);
            ASSERT_EQ(key.setValue(QStringLiteral("FilenameNextNo"), *c.stored), 0);
        }
        LoadPrintSettings();
        EXPECT_EQ(GetPrintSettings().filenameNextNo, c.loaded) << c.name;
    }
}

// The PDF target's folder and naming are stored and read back; a profile from before they
// existed names its PDF files after the job, as it always did, in its PDF folder.
TEST_F(PrintSettingsTest, ThePdfFolderAndNamingRoundTripAndOldProfilesLoad)
{
    settings::writeProfileString(kPrint, QStringLiteral("FilenamePathPDF"), QStringLiteral("/old/pdf"));
    LoadPrintSettings();
    EXPECT_EQ(GetPrintSettings().pdfNaming, CPrintSettings::PdfByJobTitle);
    EXPECT_TRUE(GetPrintSettings().pdfPrefix.isEmpty());
    EXPECT_EQ(GetPrintSettings().folders[3], QStringLiteral("/old/pdf"));

    CPrintSettings& s = GetPrintSettings();
    s.pdfNaming = CPrintSettings::PdfBySequentialNumber;
    // The space at the end is part of the prefix and must come back from the profile untrimmed.
    s.pdfPrefix = QStringLiteral("Class 5A ");
    s.folders[3] = QStringLiteral("/new/pdf");
    SavePrintSettings();
    GetPrintSettings() = CPrintSettings();
    LoadPrintSettings();
    EXPECT_EQ(GetPrintSettings().pdfNaming, CPrintSettings::PdfBySequentialNumber);
    EXPECT_EQ(GetPrintSettings().pdfPrefix, QStringLiteral("Class 5A "));
    EXPECT_EQ(GetPrintSettings().folders[3], QStringLiteral("/new/pdf"));
}

TEST_F(PrintSettingsTest, ADeviceModeThatIsNotOursGivesTheQueueDefaults)
{
    PrinterDeviceMode mode;
    mode.queueName = QStringLiteral("pdf");
    mode.pageSizeKey = QStringLiteral("na_index-4x6_4x6in");
    mode.orientation = PrinterDeviceMode::Landscape;
    mode.resolution = 300;
    mode.copies = 2;
    mode.cupsOptions = {{QStringLiteral("media-type"), QStringLiteral("photo")}};
    const QByteArray good = mode.Serialise();
    // The intact bytes must parse first; otherwise the damaged copies made from them below could
    // be refused for some other reason.
    ASSERT_EQ(PrinterDeviceMode::Parse(good), mode);

    QByteArray windows(220, '\0'); // a DEVMODE: the device name in its first 32 wide characters
    const QString name = QStringLiteral("HP LaserJet");
    memcpy(windows.data(), name.utf16(), std::size_t(name.size()) * 2);
    QByteArray hugeLength = good;
    // These offsets, and the version byte at 4 below, follow the layout Serialise() writes and
    // must move with it. Here a length inside the data claims far more bytes than the array holds,
    // so parsing has to compare it with what is left.
    hugeLength[6] = char(0xFF), hugeLength[7] = char(0xFF), hugeLength[8] = char(0xFF);
    QByteArray wrongVersion = good;
    wrongVersion[4] = 9;
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"windows device mode", windows},
        {"truncated", good.left(good.size() - 3)},
        {"header only", good.left(10)},
        {"length past the end", hugeLength},
        {"other version", wrongVersion},
        {"empty", QByteArray()},
    };
    // Each array is tried twice: straight through Parse(), and stored in the profile and read by
    // Load(), which must then leave devMode empty.
    for (const Case& c : cases) {
        EXPECT_FALSE(PrinterDeviceMode::Parse(c.bytes)) << c.name;
        settings::writeProfileBinary(QStringLiteral("Print\\Printer"), QStringLiteral("DevMode"), c.bytes);
        CPrinterSettings printer;
        printer.Load(QStringLiteral("Print\\Printer"));
        EXPECT_FALSE(printer.devMode) << c.name;
    }
    CPrinterSettings printer;
    printer.name = QStringLiteral("pdf");
    printer.devMode = mode;
    // Replaces the last refused bytes under the same section. This printer was given only a name
    // and a device mode, and no ICMProfile value may appear for it.
    printer.Save(QStringLiteral("Print\\Printer"));
    EXPECT_FALSE(stored(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile")));
    CPrinterSettings loaded;
    loaded.Load(QStringLiteral("Print\\Printer"));
    EXPECT_EQ(loaded, printer);
}

TEST_F(PrintSettingsTest, FileNamesAreBuiltAndCleaned)
{
    testpages::TestPage page(nullptr, QString());
    // An index or section of -1 and a copy count of 0 add nothing to the name. Section and index
    // count from 0 but are printed from 1, so number 12, section 0 and 2 copies give
    // job12^1(2).jpg, and index 4 gives #5. A page text of one or two dots is replaced whole by an
    // underscore, even behind a prefix.
    struct Case {
        const char* name;
        int use;
        const char* text; // the page text the use picks
        int copies, index, section;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"number with section and copies", 2, "", 2, -1, 0, "jpg", "job12^1(2).jpg"},
        {"number never takes the index", 2, "", 0, 4, -1, "jpg", "job12.jpg"},
        {"image number with index", 0, "0007", 1, 4, -1, "jpg", "job0007#5(1).jpg"},
        {"title with slash and colon", 3, "a/b:c", 0, -1, -1, "png", "joba_b_c.png"},
        {"title with reserved and control characters", 3, "x\"y<z>|?*\t\\", 0, -1, -1, "", "jobx_y_z______"},
        {"dot dot", 4, "..", 0, -1, -1, "tif", "job_.tif"},
        {"dot", 1, ".", 0, -1, -1, "tif", "job_.tif"},
    };
    for (const Case& c : cases) {
        CPrintSettings& s = GetPrintSettings();
        s.filenamePre = QStringLiteral("job");
        s.filenameNextNo = 12;
        s.filenameUse = c.use;
        s.filenameExt = QLatin1String(c.ext);
        // All four texts are set alike, so the row's text is found whichever one its use picks.
        // Use 2 takes the number 12 instead.
        page.title = page.numberText = page.nameText = page.extraText = QString::fromUtf8(c.text);
        struct Target : CPrintTo {
            using CPrintTo::CPrintTo;
            bool RenderPage(IPrintProgress*, CPage&, int, int) override { return true; }
        } target(nullptr);
        EXPECT_EQ(target.GetFileName(page, c.copies, c.index, c.section), QString::fromUtf8(c.expected)) << c.name;
    }
    GetPrintSettings().folders[0] = QStringLiteral("/out");
    struct Target : CPrintTo {
        using CPrintTo::CPrintTo;
        bool RenderPage(IPrintProgress*, CPage&, int, int) override { return true; }
    } target(nullptr);
    EXPECT_TRUE(target.GetFilePath(page, 0, -1, -1).startsWith(QStringLiteral("/out/job")));
}

// Prefix, suffix and extension are typed in Print setup: whatever they hold, the file is made in
// the output folder, for bitmap files and print files alike.
TEST_F(PrintSettingsTest, TypedPartsOfAFileNameCannotLeaveTheOutputFolder)
{
    testpages::TestPage page(nullptr, QString());
    // Separators, colons and tabs become underscores while dots stay, since dots without a
    // separator lead nowhere: "../" before 12 gives ".._12". The extension is cleaned in the same
    // way, so "/../../sh" ends up as "._.._.._sh" after the number.
    struct Case {
        const char* pre;
        const char* post;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"../", "", "jpg", ".._12.jpg"},
        {"/etc/cron.d/", "", "", "_etc_cron.d_12"},
        {"a/../../b", "", "png", "a_.._.._b12.png"},
        {"..\\..\\x", "", "tif", ".._.._x12.tif"},
        {"C:", "", "jpg", "C_12.jpg"},
        {"", "/../up", "jpg", "12_.._up.jpg"},
        {"", "", "/../../sh", "12._.._.._sh"},
        {"tab\there", "", "jpg", "tab_here12.jpg"},
        {"class 5A ", "", "jpg", "class 5A 12.jpg"},
    };
    GetPrintSettings().folders[0] = QStringLiteral("/out");
    struct Target : CPrintTo {
        using CPrintTo::CPrintTo;
        bool RenderPage(IPrintProgress*, CPage&, int, int) override { return true; }
    } target(nullptr);
    for (const Case& c : cases) {
        CPrintSettings& s = GetPrintSettings();
        s.filenamePre = QString::fromUtf8(c.pre);
        s.filenamePost = QString::fromUtf8(c.post);
        s.filenameExt = QString::fromUtf8(c.ext);
        s.filenameNextNo = 12;
        s.filenameUse = 2;
        EXPECT_EQ(target.GetFileName(page, 0, -1, -1), QString::fromUtf8(c.expected)) << c.pre << c.post << c.ext;
        // The folder part must be exactly /out; a separator left in the name would make it longer
        // or different.
        EXPECT_EQ(QFileInfo(target.GetFilePath(page, 0, -1, -1)).path(), QStringLiteral("/out")) << c.pre << c.post << c.ext;
    }
    // A prefix that is the whole name: no page text, no number, no extension.
    CPrintSettings& s = GetPrintSettings();
    s.filenamePre = QStringLiteral("..");
    s.filenamePost = s.filenameExt = QString();
    s.filenameUse = 4;
    page.extraText = QString();
    // Here the dots would be the entire name and so mean the parent folder, unlike ".._12" above,
    // which is an ordinary file name. The whole name is therefore replaced.
    EXPECT_EQ(target.GetFileName(page, 0, -1, -1), QStringLiteral("_"));
}

TEST_F(PrintSettingsTest, ErrorTextsFollowTheCodeMapping)
{
    // The storage code and the Win32 code 3 are different numbers for the same failure, a path
    // that is not found, and must read alike.
    EXPECT_EQ(CPrintTo::ErrorText(STG_E_PATHNOTFOUND), CPrintTo::ErrorText(hresultFromWin32(3)));
    EXPECT_NE(CPrintTo::ErrorText(STG_E_PATHNOTFOUND), QStringLiteral("Print Error"));
    EXPECT_EQ(CPrintTo::ErrorText(makeHResult(0x80040200)), QStringLiteral("Print Error")) << "the program's own codes";
    EXPECT_EQ(CPrintTo::ErrorText(0), QStringLiteral("Print Error"));
    // The printer back-ends' code for a document the spooler did not take says so.
    EXPECT_TRUE(CPrintTo::ErrorText(hresultFromWin32(3005)).startsWith(QStringLiteral("Print Error: ")));
}

} // namespace
