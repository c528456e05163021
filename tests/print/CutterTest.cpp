// The SCR cutter: batches, cut lines byte for byte, the codes drawn into saved bitmaps, the
// settings and the checks of its setup dialog.
#include "PrintTestSources.h"

#include "imaging/model/Composite.h"
#include "imaging/pixels/BitmapCodec.h"
#include "imaging/text/Text.h"
#include "platform/settings/Settings.h"
#include "print/Cutter.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Runs a CSCRCutter through whole batches and compares its cut file, its stored settings and its
// drawn codes with fixed expectations. A batch goes from OpenCutFile, which takes the number,
// through a first WriteCutLine that stands for the header page, to the lines of the subjects, and
// ends in CloseCutFile, whose argument tells whether the file is kept or deleted. The code value
// that each WriteCutLine leaves behind is the one DrawCode then paints, so the two must be called
// in that order. Settings reach the cutter through the profile section the fixture clears, or
// through SetSettings.
class CutterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test writes its files
        // to an invalid path.
        ASSERT_TRUE(dir.isValid());
        // Each test starts from the defaults with the cut files in its own folder.
        settings::RegistryKey::deleteKey(settings::Root::CurrentUser, settings::profilePath(ScrCutterSection()));
        // Must follow the delete above, which would take this entry with it. The folder "cuts"
        // does not exist yet: opening a cut file has to make it.
        settings::writeProfileString(ScrCutterSection(), QStringLiteral("Path"), dir.filePath(QStringLiteral("cuts")));
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a missing cut file shows up as a
        // difference from the expected bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Each test has its own fixture object, and with it a new folder that goes when the object
    // does.
    QTemporaryDir dir;
};

TEST_F(CutterTest, CutLinesByteForByte)
{
    // The texts are separated by tabs, and a quoted one doubles its inner quotes: the second entry
    // reads back as Class, "B". Two commas, quotes and @-fields in one list check that none of
    // them splits an entry.
    settings::writeProfileString(ScrCutterSection(), QStringLiteral("Lines"),
                                 QStringLiteral("@name\t\"Class, \"\"B\"\"\"\t@long\t@n"));
    CSCRCutter cutter;
    EXPECT_EQ(cutter.Settings().lines[1], QStringLiteral("Class, \"B\""));
    ASSERT_TRUE(cutter.OpenCutFile(QStringLiteral("job")));
    // The default first batch is also the lowest number CheckScrBatchNumbers accepts. The file is
    // named after it; the job name "job" appears nowhere in the path.
    EXPECT_EQ(cutter.BatchNumber(), 32767u);
    EXPECT_EQ(cutter.CutFilePath(), dir.filePath(QStringLiteral("cuts/32767.TXT")));

    EXPECT_TRUE(cutter.WriteCutLine(QStringLiteral("header"), 5.0f, 1)); // the header page: no line
    // The header page carries the batch number as its code. The count of the prints starts at 1
    // with the next line.
    EXPECT_EQ(cutter.CodeValue(), 32767);

    TableInfoSource first;
    first.values[QStringLiteral("name")] = com::Variant(QStringLiteral("Ann, Smith"));
    // Ten characters more than a text may have: the expected line holds 80 of them.
    first.values[QStringLiteral("long")] = com::Variant(QString(90, QLatin1Char('x')));
    first.values[QStringLiteral("n")] = com::Variant(std::int32_t(7)); // a number adds nothing
    // The subject's texts go out with its first line only. The line for "b" below still has the
    // four commas but nothing between them, so the number of columns stays the same.
    ASSERT_TRUE(cutter.BeginSubject(first));
    EXPECT_TRUE(cutter.WriteCutLine(QStringLiteral("a"), 5.98f, 1));
    EXPECT_EQ(cutter.CodeValue(), 1);
    EXPECT_TRUE(cutter.WriteCutLine(QStringLiteral("b"), 7.0f, 2));

    TableInfoSource second;
    // The carriage return and the line feed each become a space, giving "Bo  Lee" with two spaces;
    // left as they are they would break the record in two. The fields this subject lacks come out
    // empty.
    second.values[QStringLiteral("name")] = com::Variant(QStringLiteral("Bo\r\nLee"));
    ASSERT_TRUE(cutter.BeginSubject(second));
    EXPECT_TRUE(cutter.WriteCutLine(QStringLiteral("c"), 3.004f, 3));
    EXPECT_TRUE(cutter.WriteCutLine(QStringLiteral("d"), 5.98f, 1));
    ASSERT_TRUE(cutter.CloseCutFile(true));

    // The first column counts prints across the whole batch, the second counts subjects, the third
    // is the length in hundredths (5.98 gives 598, 3.004 gives 300) and the twelfth is the last
    // argument of WriteCutLine. The texts follow, each closed by a comma, so a comma inside a text
    // is written as an underscore: "Ann, Smith" becomes "Ann_ Smith".
    const QByteArray expected = "1,1,598,0,1,0,0,0,0,0,0,1,Ann_ Smith,Class_ \"B\"," + QByteArray(80, 'x')
        + ",\r\n"
          "2,1,700,0,1,0,0,0,0,0,0,2,,,,\r\n"
          "3,2,300,0,1,0,0,0,0,0,0,3,Bo  Lee,Class_ \"B\",,\r\n"
          "4,2,598,0,1,0,0,0,0,0,0,1,,,,\r\n";
    EXPECT_EQ(readFile(cutter.CutFilePath()), expected);
}

TEST_F(CutterTest, BatchesWrapAndEachIsTakenWhenItIsUsed)
{
    settings::writeProfileInt(ScrCutterSection(), QStringLiteral("Batch From"), 40000);
    settings::writeProfileInt(ScrCutterSection(), QStringLiteral("Batch To"), 40002);
    settings::writeProfileInt(ScrCutterSection(), QStringLiteral("Batch Next"), 40001);
    CSCRCutter cutter;
    // Starting at 40001 in the range 40000 to 40002, the number after the upper end is the lower
    // end again. 40001 comes round twice, and the second opening must succeed although that batch
    // has been used before.
    const std::uint32_t expected[] = {40001, 40002, 40000, 40001};
    for (std::uint32_t batch : expected) {
        ASSERT_TRUE(cutter.OpenCutFile({}));
        EXPECT_EQ(cutter.BatchNumber(), batch);
        // Written at once: a run that dies here does not hand the number to the next run.
        EXPECT_EQ(LoadScrCutterSettings().batchNext, batch == 40002 ? 40000u : batch + 1);
        EXPECT_TRUE(cutter.CloseCutFile(true));
    }
}

TEST_F(CutterTest, AFailedRunDeletesOnlyTheFileItOpened)
{
    CSCRCutter cutter;
    ASSERT_TRUE(cutter.OpenCutFile({}));
    const QString first = cutter.CutFilePath();
    // The first line after opening is the header page, so this puts no record into the file.
    ASSERT_TRUE(cutter.WriteCutLine({}, 1, 1));
    ASSERT_TRUE(cutter.CloseCutFile(true));
    ASSERT_TRUE(QFile::exists(first));

    // The next batch cannot open its file: a plain file stands where the folder should be.
    ScrCutterSettings s = cutter.Settings();
    s.path = dir.filePath(QStringLiteral("blocked"));
    // The blocker must exist before the next opening, which can then neither make the folder nor
    // put a file into it.
    QFile blocker(s.path);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    cutter.SetSettings(s);
    EXPECT_FALSE(cutter.OpenCutFile({}));
    EXPECT_NE(cutter.LastError(), 0);
    // With no file open, one call may still pass as the header page, which writes nothing; the two
    // together must not. If the first already fails, the second is not made.
    EXPECT_FALSE(cutter.WriteCutLine({}, 1, 1) && cutter.WriteCutLine({}, 1, 1));
    // There is nothing to close or delete here, and that counts as success. The earlier batch's
    // finished file must not be taken for this run's own.
    EXPECT_TRUE(cutter.CloseCutFile(false));
    EXPECT_TRUE(QFile::exists(first));

    // A run that fails after opening deletes its own file.
    s.path = dir.filePath(QStringLiteral("cuts"));
    cutter.SetSettings(s);
    ASSERT_TRUE(cutter.OpenCutFile({}));
    // This opening must have got a number other than the first batch's: with the same path, the
    // deletion below would remove the finished file too, and the last check would fail.
    const QString third = cutter.CutFilePath();
    EXPECT_TRUE(QFile::exists(third));
    EXPECT_TRUE(cutter.CloseCutFile(false));
    EXPECT_FALSE(QFile::exists(third));
    EXPECT_TRUE(QFile::exists(first));
}

TEST_F(CutterTest, AFileThatCannotBeOpenedFailsWithTheSystemError)
{
    // A folder stands where the batch's file should go.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("cuts/32767.TXT"))));
    CSCRCutter cutter;
    EXPECT_FALSE(cutter.OpenCutFile({}));
    // 5 is the Windows code for "access denied", wrapped as an HRESULT.
    EXPECT_EQ(cutter.LastError(), hresultFromWin32(5));
    EXPECT_EQ(LoadScrCutterSettings().batchNext, 32768u); // the number stays used
}

TEST_F(CutterTest, FullDiskFailsTheLine)
{
    // On Linux every write to /dev/full fails for lack of space. Where the device is missing, the
    // case cannot be made and the test is skipped.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP();
    CSCRCutter cutter;
    ScrCutterSettings s = cutter.Settings();
    s.path = dir.filePath(QStringLiteral("full"));
    cutter.SetSettings(s);
    ASSERT_TRUE(QDir().mkpath(s.path));
    // The link bears the name of the default first batch, so the cutter opens the device instead
    // of a new file. It has to be in place before OpenCutFile.
    ASSERT_EQ(symlink("/dev/full", (s.path + QStringLiteral("/32767.TXT")).toLocal8Bit().constData()), 0);
    ASSERT_TRUE(cutter.OpenCutFile({}));
    EXPECT_TRUE(cutter.WriteCutLine({}, 1, 1));
    // The header call above had nothing to write and passed. The first real record must fail
    // within its own call, not later at the close, so that the run can stop at that print.
    EXPECT_FALSE(cutter.WriteCutLine({}, 1, 1));
    // 112 is the Windows code for a full disk.
    EXPECT_EQ(cutter.LastError(), hresultFromWin32(112));
}

// Reads the 32 cells of a code run back from a picture, starting at the first cell's centre.
std::uint32_t ReadCells(const QImage& image, QPoint first, QPoint step)
{
    std::uint32_t cells = 0;
    for (int i = 0; i < 32; ++i) {
        const QPoint at = first + step * i;
        // The first cell ends up as the highest bit. Mid-grey is the limit between black and
        // white.
        cells = (cells << 1) | (qGray(image.pixel(at)) < 128 ? 1u : 0u);
    }
    return cells;
}

std::uint32_t Expected(std::uint16_t value)
{
    // Packed in the same order as ReadCells, first cell highest, so that the two words can be
    // compared directly.
    std::uint32_t cells = 0;
    for (bool black : ScrCodeCells(value))
        cells = (cells << 1) | (black ? 1u : 0u);
    return cells;
}

TEST_F(CutterTest, CodesDecodedFromSavedPictures)
{
    // Literal words, because the comparisons below take ScrCodeCells as their measure. The value
    // sits inverted between AA and 55: 0 gives sixteen black cells, FFFF, and 0x8001 gives 7FFE.
    EXPECT_EQ(Expected(0), 0xAAFFFF55u);
    EXPECT_EQ(Expected(0x8001), 0xAA7FFE55u);

    CSCRCutter cutter;
    ASSERT_TRUE(cutter.OpenCutFile({}));
    ASSERT_TRUE(cutter.WriteCutLine({}, 0, 1)); // header: code = batch number
    const QRect image(40, 40, 400, 400);        // 4 × 4 inches at 100 dpi: cells of 5 pixels
    const QSizeF inches(4, 4);
    // The 32 cells of 5 pixels take 160, centred on 240: from 160 up to 320. So the first centre
    // is 162 from the low end and 317 from the high end, and 37 and 442 lie three pixels outside
    // the image's edges at 40 and 439.
    struct Case {
        int position;
        QPoint first;
        QPoint step;
    };
    // First cell centres: left runs down, right up, top leftwards, bottom rightwards.
    const Case cases[] = {
        {6, QPoint(37, 240 - 80 + 2), QPoint(0, 5)},
        {7, QPoint(442, 240 + 80 - 3), QPoint(0, -5)},
        {8, QPoint(240 + 80 - 3, 37), QPoint(-5, 0)},
        {9, QPoint(240 - 80 + 2, 442), QPoint(5, 0)},
    };
    QTemporaryDir out;
    for (int print = 0; print < 3; ++print) {
        if (print > 0) {
            // Moves the code on by one. All four positions are then drawn from the same value, as
            // drawing does not count.
            ASSERT_TRUE(cutter.WriteCutLine({}, 4, 1));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.position);
            QImage bitmap(480, 480, QImage::Format_RGB32);
            bitmap.fill(Qt::white);
            {
                // The painter has its own block because it must be finished before the bitmap is
                // saved.
                QPainter painter(&bitmap);
                cutter.DrawCode(painter, image, inches, c.position);
            }
            const QString file = out.filePath(QStringLiteral("p%1-%2.png").arg(print).arg(c.position));
            ASSERT_TRUE(vekImage::encodeImageFile(bitmap, file, {}).ok());
            const QImage saved(file);
            const std::uint16_t value = print == 0 ? std::uint16_t(32767) : std::uint16_t(print);
            EXPECT_EQ(ReadCells(saved, c.first, c.step), Expected(value));
            // Nothing inside the image rectangle.
            for (int y = image.top(); y <= image.bottom(); y += 7) {
                for (int x = image.left(); x <= image.right(); x += 7) {
                    ASSERT_EQ(saved.pixel(x, y), qRgb(255, 255, 255));
                }
            }
        }
    }
    // A page of zero pixels per inch: nothing drawn. Other positions: nothing drawn.
    for (const auto& [rect, position] : {std::pair{QRect(10, 10, 3, 3), 6}, std::pair{image, 5}}) {
        QImage bitmap(480, 480, QImage::Format_RGB32);
        bitmap.fill(Qt::white);
        QPainter painter(&bitmap);
        cutter.DrawCode(painter, rect, inches, position);
        // The painter is still in scope here, so it is ended by hand before the pixels are
        // compared.
        painter.end();
        QImage white(480, 480, QImage::Format_RGB32);
        white.fill(Qt::white);
        EXPECT_EQ(bitmap, white);
    }
    EXPECT_TRUE(cutter.CloseCutFile(true));
}

TEST_F(CutterTest, HeaderPageNamesItsBatch)
{
    CSCRCutter cutter;
    ASSERT_TRUE(cutter.OpenCutFile({}));
    // A width of 0 means the one from the settings, here 5 inches. The batch must be open first,
    // since opening it is what takes the number shown on the page.
    const auto page = cutter.CreateHeaderImage(0);
    ASSERT_TRUE(page);
    EXPECT_DOUBLE_EQ(page->size().width, 5.0);
    EXPECT_DOUBLE_EQ(page->size().height, 3.5);
    ASSERT_EQ(page->Count(), 1);
    auto text = com::queryInterface<vekImage::ITextObject>(page->GetItem(com::Variant(QStringLiteral("batch"))));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text().trimmed(), QStringLiteral("Batch 32767"));
    EXPECT_TRUE(cutter.CloseCutFile(true));
}

TEST_F(CutterTest, SettingsRoundTripAndSetupChecks)
{
    {
        CSCRCutter cutter;
        ScrCutterSettings s = cutter.Settings();
        EXPECT_EQ(s.headerWidth, 5.0);
        EXPECT_EQ(cutter.HeaderPageSize(0), QSizeF(5.0, 3.5));
        // A width that is given replaces the setting's; the height stays 3.5.
        EXPECT_EQ(cutter.HeaderPageSize(6.5f), QSizeF(6.5, 3.5));
        s.otherSide = true;
        s.lines = {QStringLiteral("@a"), QStringLiteral("b"), QString(), QStringLiteral("@d")};
        cutter.SetSettings(s);
    } // saved by the destructor
    const ScrCutterSettings back = LoadScrCutterSettings();
    EXPECT_TRUE(back.otherSide);
    // The empty third text keeps its place when saved, otherwise "@d" would have moved up.
    EXPECT_EQ(back.lines[3], QStringLiteral("@d"));
    // "none" is only the fallback, so getting it back shows that the save wrote no header width.
    EXPECT_EQ(settings::getProfileString(ScrCutterSection(), QStringLiteral("Header Width"), QStringLiteral("none")),
              QStringLiteral("none"));

    struct Case {
        std::uint32_t from, to, next;
        int field; // -1: accepted
    };
    // Both ends of 32767 to 65530 are allowed, and a range of a single number is too. The rejected
    // rows miss a limit by one, except the reversed range, which is reported on the From field.
    // The next number must lie within the range.
    const Case cases[] = {
        {32767, 65530, 32767, -1},
        {40000, 40000, 40000, -1},
        {32766, 65530, 40000, ScrBatchCheck::From},
        {32767, 65531, 40000, ScrBatchCheck::To},
        {50000, 40000, 45000, ScrBatchCheck::From},
        {40000, 50000, 39999, ScrBatchCheck::Next},
        {40000, 50000, 50001, ScrBatchCheck::Next},
    };
    for (const Case& c : cases) {
        const auto check = CheckScrBatchNumbers(c.from, c.to, c.next);
        EXPECT_EQ(check ? int(check->field) : -1, c.field) << c.from << " " << c.to << " " << c.next;
    }
    EXPECT_EQ(CheckScrBatchNumbers(1, 65530, 32767)->message, QStringLiteral("Batch number 'from' must be >= 32767"));
}

} // namespace
