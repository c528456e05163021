/*
 * Checks cut marks as a stored and copied value, and the cutting of a page into pieces by them.
 * The archive tests write a set of marks, read it back under altered schema numbers, and feed in a
 * false count. The piece tests hand marks and a page size to BuildCutRecords and compare each
 * record's centre, size, soft marks and flag. Hard marks divide the page, while soft ones are only
 * passed on inside the piece they fall in.
 */
#include "designs/CutMarks.h"

#include "foundation/Archive.h"
#include "foundation/VekFrame.h"

#include <gtest/gtest.h>

namespace {

// Offsets in the list are read in the given units; nothing is converted here.
CCutMarks marksOf(std::initializer_list<CutMark> list, bool alongX = true, std::int32_t units = vekImage::VekUnitInch)
{
    CCutMarks marks;
    marks.setAlongX(alongX);
    marks.setUnits(units);
    marks.setMarks(list);
    return marks;
}

} // namespace

TEST(CutMarks, WriteReadRoundTripAndSchemas)
{
    // The three marks are hard only, flagged only and both, so each bit of the flag byte is
    // written alone and together.
    const CCutMarks written = marksOf({{1.5, true, false}, {2.25, false, true}, {3.0, true, true}}, false,
                                      vekImage::VekUnitMillimetre);
    vek::TArchiveMemory<> archive;
    written.Write(archive);
    // Schema word, axis byte, units and count make 11 bytes; each mark adds an 8-byte offset and a
    // flag byte, 38 in all.
    EXPECT_EQ(archive.Size(), 2u + 1 + 4 + 4 + 3 * 9);
    // The schema 0x0100 is stored low byte first.
    EXPECT_EQ(archive.Data()[0], 0x00);
    EXPECT_EQ(archive.Data()[1], 0x01);
    // The header's 11 bytes and the first offset's 8 come before this flag byte; the next one lies
    // 9 bytes on.
    EXPECT_EQ(archive.Data()[2 + 1 + 4 + 4 + 8], 0x01);   // hard
    EXPECT_EQ(archive.Data()[2 + 1 + 4 + 4 + 17], 0x02);  // pieceFlag only

    // Any schema of the 0x01 family reads; another family is refused.
    for (const auto& [schema, readable] : std::vector<std::pair<std::uint16_t, bool>>{
             {0x0100, true}, {0x0105, true}, {0x01FF, true}, {0x0200, false}, {0x0000, false}}) {
        // Only the two schema bytes of the copy change, so a readable schema must give back
        // exactly the marks written.
        std::vector<std::uint8_t> bytes(archive.Data(), archive.Data() + archive.Size());
        bytes[0] = std::uint8_t(schema);
        bytes[1] = std::uint8_t(schema >> 8);
        vek::TArchiveMemory<> in(bytes.data(), std::uint32_t(bytes.size()));
        CCutMarks read;
        if (readable) {
            read.Read(in);
            EXPECT_EQ(read, written) << std::hex << schema;
        } else {
            try {
                read.Read(in);
                ADD_FAILURE() << "schema " << std::hex << schema << " was read";
            } catch (const vek::ArchiveException& error) {
                EXPECT_EQ(error.code(), vek::ArchiveBadSchema);
            }
        }
    }
}

TEST(CutMarks, HostileCountIsRefusedBeforeAllocating)
{
    vek::TArchiveMemory<> archive;
    archive.WriteWord(0x0100);
    archive.WriteByte(1);
    archive.WriteLong(3);
    // The count claims over two thousand million marks, about 19 GB at 9 bytes each, while one
    // mark follows. It has to be checked against what the stream still holds.
    archive.WriteLong(0x7FFFFFFF);
    archive.WriteDouble(1.0);
    archive.WriteByte(1);
    vek::TArchiveMemory<> in(const_cast<std::uint8_t*>(archive.Data()), archive.Size());
    CCutMarks read;
    const CCutMarks before = read;
    try {
        read.Read(in);
        ADD_FAILURE() << "a count the stream cannot hold was read";
    } catch (const vek::ArchiveException& error) {
        EXPECT_EQ(error.code(), vek::ArchiveEndOfFile);
    }
    // A failed read leaves the object as it was.
    EXPECT_EQ(read, before);
}

TEST(CutMarks, CopiesShareMarksUntilChanged)
{
    CCutMarks a = marksOf({{1.0, true, false}});
    CCutMarks b = a;
    // The addresses are compared, not the contents: a copy uses the same list until editMarks
    // gives it one of its own.
    EXPECT_EQ(&a.marks(), &b.marks());
    b.editMarks().push_back({2.0, false, false});
    EXPECT_EQ(a.marks().size(), 1u);
    EXPECT_EQ(b.marks().size(), 2u);
    EXPECT_NE(a, b);
    b.editMarks().pop_back();
    b.setDirty(true);
    // The lists are separate by now, so equality has to compare the marks themselves.
    EXPECT_EQ(a, b) << "dirty is not part of the value";
}

// What one piece must be, measured along the cut axis. Soft offsets count from the start of the
// piece, not of the page.
struct Piece {
    double centre;
    double length;
    std::vector<float> soft;
    bool pieceFlag;
};

struct CutCase {
    const char* name;
    std::vector<CutMark> marks;
    bool alongX;
    std::vector<Piece> pieces;
};

// In the unsorted case the hard marks 2 and 6 give the pieces 0-2, 2-6 and 6-10, and the soft mark
// at 4 becomes 2 within the second. A piece takes its flag from the hard mark that ends it, even
// one exactly at the page's end, which cuts nothing off; without such a mark the flag is false.
TEST(CutMarks, BuildCutRecordsTable)
{
    // A page of 10 x 4 inches; the marks are in inches too, except where a case says.
    const std::vector<CutCase> cases = {
        {"no marks", {}, true, {{5, 10, {}, false}}},
        {"soft marks only", {{2, false, false}, {7, false, false}}, true, {{5, 10, {2, 7}, false}}},
        {"one hard mark at half", {{5, true, false}}, true, {{2.5, 5, {}, false}, {7.5, 5, {}, false}}},
        {"hard mark at and past the extent", {{10, true, true}, {12, true, false}}, true, {{5, 10, {}, true}}},
        {"unsorted", {{6, true, false}, {2, true, true}, {4, false, false}}, true,
         {{1, 2, {}, true}, {4, 4, {2}, false}, {8, 4, {}, false}}},
        {"duplicate hard marks give no empty piece", {{3, true, false}, {3, true, false}}, true,
         {{1.5, 3, {}, false}, {6.5, 7, {}, false}}},
        {"negative and zero marks are ignored", {{-1, true, false}, {0, true, false}, {-2, false, false}}, true,
         {{5, 10, {}, false}}},
        {"soft mark at a hard mark stays out of the next piece", {{4, true, false}, {4, false, false}, {6, false, false}}, true,
         {{2, 4, {}, false}, {7, 6, {2}, false}}},
        {"vertical axis", {{1, true, false}}, false, {{0.5, 1, {}, false}, {2.5, 3, {}, false}}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCutMarks marks;
        marks.setAlongX(c.alongX);
        marks.setUnits(vekImage::VekUnitInch);
        marks.setMarks(c.marks);
        std::vector<CutRecord> records;
        BuildCutRecords(marks, records, vekImage::VekUnitInch, 10.0f, 4.0f);
        // Fatal, because the loop uses the same index for both lists.
        ASSERT_EQ(records.size(), c.pieces.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const CutRecord& r = records[i];
            const Piece& p = c.pieces[i];
            EXPECT_EQ(r.units, vekImage::VekUnitInch);
            EXPECT_DOUBLE_EQ(c.alongX ? r.centreX : r.centreY, p.centre) << i;
            EXPECT_DOUBLE_EQ(c.alongX ? r.width : r.height, p.length) << i;
            // Across the axis each piece spans the whole page: centre 2 and height 4 when cutting
            // along x, centre 5 and width 10 otherwise.
            EXPECT_DOUBLE_EQ(c.alongX ? r.centreY : r.centreX, c.alongX ? 2.0 : 5.0) << i;
            EXPECT_DOUBLE_EQ(c.alongX ? r.height : r.width, c.alongX ? 4.0 : 10.0) << i;
            EXPECT_EQ(r.softAxis, c.alongX ? 1 : 2);
            // The list is there even for a piece without soft marks, so it can be read without a
            // check.
            ASSERT_TRUE(r.softCuts);
            EXPECT_EQ(*r.softCuts, p.soft) << i;
            EXPECT_EQ(r.pieceFlag, p.pieceFlag) << i;
        }
    }
}

TEST(CutMarks, BuildCutRecordsConvertsUnits)
{
    // Marks in millimetres on a page in inches: a hard mark at 127 mm halves a 10 inch page.
    CCutMarks marks;
    marks.setUnits(vekImage::VekUnitMillimetre);
    // 127 / 25.4 = 5 and 50.8 / 25.4 = 2 inches. The axis is left at its default, which the
    // expected widths show to be x.
    marks.setMarks({{127.0, true, false}, {50.8, false, false}});
    std::vector<CutRecord> records;
    BuildCutRecords(marks, records, vekImage::VekUnitInch, 10.0f, 4.0f);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NEAR(records[0].width, 5.0, 1e-9);
    EXPECT_NEAR(records[1].centreX, 7.5, 1e-9);
    ASSERT_EQ(records[0].softCuts->size(), 1u);
    // Soft cuts are held as float, so the tolerance is wider than for the piece sizes.
    EXPECT_NEAR((*records[0].softCuts)[0], 2.0f, 1e-5);
}
