// Cut marks: positions along one axis of a design's page at which the printed sheet is cut, and
// the cut records (one per printed piece) that the output back-ends receive.
#pragma once

#include "foundation/Archive.h"
#include "platform/storage/Storage.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CutMark {
    double offset = 0.0;   // in the marks' units, from the page's start edge on the cut axis
    bool hard = false;     // splits the page into separately printed pieces
    bool pieceFlag = false; // carried to the record of the piece this mark ends

    friend bool operator==(const CutMark&, const CutMark&) = default;
};

class CCutMarks {
public:
    CCutMarks();

    void Reset();
    bool IsEmpty() const { return !m_marks || m_marks->empty(); }

    bool dirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }
    bool alongX() const { return m_alongX; }
    void setAlongX(bool alongX) { m_alongX = alongX; }
    std::int32_t units() const { return m_units; }
    void setUnits(std::int32_t units) { m_units = units; }

    const std::vector<CutMark>& marks() const;
    // The marks for changing: a body shared with another copy is made private first.
    std::vector<CutMark>& editMarks();
    void setMarks(std::vector<CutMark> marks);

    // `dirty` is not part of the value.
    friend bool operator==(const CCutMarks& a, const CCutMarks& b);

    void Write(vek::Archive& archive) const;
    void Read(vek::Archive& archive);

    // The "@CutMarks" stream of a design's root storage. Writing opens the stream, or creates
    // it when missing, and clears `dirty`.
    void WriteToStorage(storage::Storage& root, bool readOnly);
    // The stream of a template file that holds the marks.
    static QString StreamName();
    // A storage without the stream leaves the marks as they are and answers false.
    bool ReadFromStorage(storage::Storage& root);

private:
    bool m_dirty = false;
    bool m_alongX = true;
    std::shared_ptr<std::vector<CutMark>> m_marks;
    std::int32_t m_units = 3;
};

// One printed piece of a page: its frame in the page's units, the soft cuts inside it (from the
// piece's start edge) and the flag of the mark that ended it.
struct CutRecord {
    std::int32_t units = 3;
    double centreX = 0.0;
    double centreY = 0.0;
    double width = 0.0;
    double height = 0.0;
    double reserved = 0.0;
    std::shared_ptr<const std::vector<float>> softCuts;
    std::int32_t softAxis = 1;   // 1 x, 2 y
    bool pieceFlag = false;
};

// The pieces of a page cut by the marks. Marks are taken in offset order; marks at or below the
// page start and at or beyond its end are ignored, and no piece of zero length is recorded.
void BuildCutRecords(const CCutMarks& marks, std::vector<CutRecord>& records, std::int32_t pageUnits,
                     float pageWidth, float pageHeight);
