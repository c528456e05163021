/*
 * Keeps the list of cut marks along one axis of a page, stores it in a stream of a compound file,
 * and splits a page into pieces at those marks. The list sits behind a shared pointer: readers get
 * a constant reference, and editing copies it first when someone else holds it too. Write and Read
 * must agree on the byte layout, and the storage methods wrap them with opening the stream.
 * BuildCutRecords uses only the public view of the marks and turns them into one record per piece.
 */
#include "designs/CutMarks.h"

#include "foundation/Exceptions.h"
#include "foundation/Options.h"
#include "foundation/VekFrame.h"

#include <algorithm>

using namespace vekImage;

namespace {

const QString kCutMarksStream = QStringLiteral("@CutMarks");
// Reading checks the high byte alone, so 0x0101 would still be read as this layout while 0x0200 is
// refused.
constexpr std::uint16_t kSchema = 0x0100;
// offset and flags
constexpr std::uint64_t kMarkBytes = 9;

// Asked at each construction and Reset; a later change of the option does not touch marks that
// already exist.
std::int32_t optionUnits()
{
    return GetOptions().UseMetricUnits ? VekUnitMillimetre : VekUnitInch;
}

// Stands in for a null list, so marks() can return a reference without allocating.
const std::vector<CutMark>& noMarks()
{
    static const std::vector<CutMark> empty;
    return empty;
}

} // namespace

CCutMarks::CCutMarks() : m_units(optionUnits()) {}

// Lets go of this object's share of the list; another holder keeps its marks.
void CCutMarks::Reset()
{
    m_alongX = true;
    m_units = optionUnits();
    m_marks.reset();
}

const std::vector<CutMark>& CCutMarks::marks() const
{
    return m_marks ? *m_marks : noMarks();
}

// Makes the list exist and belong to this object alone before handing it out. The check is made
// only at the call, so take the reference anew once the list may have become shared.
std::vector<CutMark>& CCutMarks::editMarks()
{
    if (!m_marks)
        m_marks = std::make_shared<std::vector<CutMark>>();
    else if (m_marks.use_count() > 1)
        m_marks = std::make_shared<std::vector<CutMark>>(*m_marks);
    return *m_marks;
}

// Puts a new list in place instead of changing the old one, which other holders may still be
// reading.
void CCutMarks::setMarks(std::vector<CutMark> marks)
{
    m_marks = std::make_shared<std::vector<CutMark>>(std::move(marks));
}

// Compares lists by content, so a null list equals an empty one. Units are compared as codes: the
// same places given in inches and in millimetres are not equal.
bool operator==(const CCutMarks& a, const CCutMarks& b)
{
    return a.m_alongX == b.m_alongX && a.m_units == b.m_units && a.marks() == b.marks();
}

void CCutMarks::Write(vek::Archive& archive) const
{
    archive.WriteWord(kSchema);
    archive.WriteByte(m_alongX ? 1 : 0);
    archive.WriteLong(m_units);
    const auto& list = marks();
    archive.WriteLong(std::int32_t(list.size()));
    for (const CutMark& mark : list) {
        archive.WriteDouble(mark.offset);
        // Bit 1 is hard and bit 2 is pieceFlag, so a hard mark with the flag is stored as 3.
        archive.WriteByte(std::uint8_t((mark.hard ? 1 : 0) | (mark.pieceFlag ? 2 : 0)));
    }
}

// Reads into locals and assigns at the end, so an exception on the way leaves the object as it
// was.
void CCutMarks::Read(vek::Archive& archive)
{
    const std::uint16_t schema = archive.ReadWord();
    if ((schema >> 8) != 0x01)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadSchema);
    const bool alongX = archive.ReadByte() != 0;
    const std::int32_t units = archive.ReadLong();
    const std::int32_t count = archive.ReadLong();
    if (count < 0)
        THROW_ARCHIVE_EXCEPTION(vek::ArchiveBadIndex);
    // A hostile count must not size the list before the stream shows it holds that many marks.
    archive.RequireRemaining(std::uint64_t(count) * kMarkBytes);
    // The reservation comes after the length check: a count of 3 needs 27 remaining bytes, and a
    // count the stream cannot back never gets here.
    std::vector<CutMark> list;
    list.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i) {
        CutMark mark;
        mark.offset = archive.ReadDouble();
        const std::uint8_t flags = archive.ReadByte();
        mark.hard = (flags & 1) != 0;
        mark.pieceFlag = (flags & 2) != 0;
        list.push_back(mark);
    }
    m_alongX = alongX;
    m_units = units;
    setMarks(std::move(list));
}

QString CCutMarks::StreamName()
{
    return kCutMarksStream;
}

void CCutMarks::WriteToStorage(storage::Storage& root, bool readOnly)
{
    storage::StreamPtr stream;
    HRESULT hr = root.openStream(kCutMarksStream, readOnly ? storage::STGM_SHARE_EXCLUSIVE
                                                           : storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE,
                                 &stream);
    // A stream that is not there yet is created; any other failure is thrown.
    if (hr == STG_E_FILENOTFOUND)
        hr = root.createStream(kCutMarksStream,
                               storage::STGM_CREATE | storage::STGM_READWRITE | storage::STGM_SHARE_EXCLUSIVE, &stream);
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    vek::ArchiveStream archive(stream);
    Write(archive);
    // A shorter list than the one stored must not leave the old tail behind.
    archive.Truncate();
    // Reached only when writing and truncating did not throw, so a failed save leaves the object
    // marked as changed.
    m_dirty = false;
}

// Returns false when the storage has no such stream, leaving the object untouched; that is a
// normal case, not an error.
bool CCutMarks::ReadFromStorage(storage::Storage& root)
{
    storage::StreamPtr stream;
    const HRESULT hr = root.openStream(kCutMarksStream, storage::STGM_SHARE_EXCLUSIVE, &stream);
    if (hr == STG_E_FILENOTFOUND)
        return false;
    if (FAILED(hr))
        throw CMyException(hr, "hr", __FILE__, __LINE__);
    vek::ArchiveStream archive(stream);
    Read(archive);
    return true;
}

// Appends to records without clearing them. With an extent of 10, soft marks at 2 and 7 and a hard
// one at 4, the first piece runs 0 to 4 with a soft cut at 2, the second 4 to 10 with a soft cut
// at 3, measured from its own start.
void BuildCutRecords(const CCutMarks& cutMarks, std::vector<CutRecord>& records, std::int32_t pageUnits,
                     float pageWidth, float pageHeight)
{
    const bool alongX = cutMarks.alongX();
    const std::int32_t units = cutMarks.units();
    const double pageAlong = alongX ? pageWidth : pageHeight;
    const double across = alongX ? pageHeight : pageWidth;
    // Comparisons are made in the marks' units and results converted back: a 10 inch page with
    // marks in millimetres has an extent of 254.
    const double extent = ConvertLengthUnits(pageAlong, pageUnits, units);
    const auto toPage = [&](double value) { return ConvertLengthUnits(value, units, pageUnits); };

    // Only marks strictly inside the page cut it; taken in offset order, with a hard mark
    // winning over a soft one at the same place.
    std::vector<CutMark> marks;
    // The last piece carries the flag of the nearest mark at or past the page's end.
    const CutMark* tail = nullptr;
    // A mark at or before 0 is dropped altogether, while one exactly at the extent counts as past
    // the end.
    for (const CutMark& mark : cutMarks.marks()) {
        if (mark.offset > 0.0 && mark.offset < extent)
            marks.push_back(mark);
        else if (mark.offset >= extent && (!tail || mark.offset < tail->offset))
            tail = &mark;
    }
    std::stable_sort(marks.begin(), marks.end(), [](const CutMark& a, const CutMark& b) {
        if (a.offset != b.offset)
            return a.offset < b.offset;
        // Putting the hard mark first makes it close the piece; a soft mark at the same offset
        // then falls on the next piece's start and is dropped.
        return a.hard && !b.hard;
    });

    double start = 0.0;
    std::size_t next = 0;
    while (start < extent) {
        // Each piece gets a list of its own, empty rather than null when it has no soft cuts.
        auto soft = std::make_shared<std::vector<float>>();
        double end = extent;
        bool pieceFlag = tail && tail->pieceFlag;
        // The position in the marks carries over between pieces, so each mark is used once.
        while (next < marks.size()) {
            const CutMark& mark = marks[next++];
            if (mark.hard) {
                end = mark.offset;
                // A piece takes the flag of the hard mark that ends it, in place of the tail's.
                pieceFlag = mark.pieceFlag;
                break;
            }
            if (mark.offset > start)
                soft->push_back(float(toPage(mark.offset - start)));
        }
        // A second hard mark at the same offset would give a piece of no length, which is skipped.
        if (end > start) {
            CutRecord record;
            record.units = pageUnits;
            const double centreAlong = toPage(start + (end - start) / 2.0);
            const double lengthAlong = toPage(end - start);
            // Across the run a piece always spans the whole page and is centred on it.
            if (alongX) {
                record.centreX = centreAlong;
                record.width = lengthAlong;
                record.centreY = across / 2.0;
                record.height = across;
            } else {
                record.centreY = centreAlong;
                record.height = lengthAlong;
                record.centreX = across / 2.0;
                record.width = across;
            }
            record.softCuts = std::move(soft);
            record.softAxis = alongX ? 1 : 2;
            record.pieceFlag = pieceFlag;
            records.push_back(std::move(record));
        }
        start = std::max(start, end);
        if (end >= extent)
            break;
    }
}
