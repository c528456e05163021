// CPrintToBitmap: the back-end that writes each page (or each cut piece of a page) as an image
// file into the bitmap output folder, at the bitmap resolution, in the chosen format, turned and
// mirrored as set, optionally as numbered copies.
#pragma once

#include "print/PrintTo.h"

#include <QImage>
#include <QRectF>
#include <QSize>

#include <functional>
#include <memory>

class OutputFolderThread;
struct CutRecord;
struct IndexLineRequest;

namespace vekImage {
struct EncodeOptions;
}

class CPrintToBitmap : public CPrintTo {
public:
    explicit CPrintToBitmap(CTheDocument* document);
    ~CPrintToBitmap() override;

    bool Open() override;
    bool RenderPage(IPrintProgress* job, CPage& page, int copies, int sequence) override;
    bool EndPage(IPrintProgress* job, bool notAborted) override;
    bool Close(bool ok) override;
    // A whole page without an index line: its drafts for the bitmap's pixels.
    void PrefetchPage(CPage& page) override;

    bool WritePage(CPage& page, int copies, int sequence);
    bool WritePiece(CPage& page, int copies, int sequence, int piece, const CutRecord& record);

private:
    // The run's folder thread, made at Open (or at the first page written without one).
    OutputFolderThread& FolderThread();
    // Checks the resolution and size, then makes the white bitmap; false (recorded, reported
    // where the user must hear why) when it cannot be made.
    bool CreateBitmap(QSizeF inches, CBitmapDC& dc);
    // Turns, mirrors and writes the bitmap of the page's section (-1 for the whole page), then
    // makes the numbered copies.
    bool SaveBitmap(CBitmapDC& dc, CPage& page, int copies, int sequence, int section);
    // Draws into dc, then saves it unless the run was aborted meanwhile; a throwing draw fails the
    // page with its code.
    bool DrawAndSave(CBitmapDC& dc, CPage& page, int copies, int sequence, int section,
                     const std::function<void(QImage&)>& draw);
    // By sequential number: moves the number on past those some file of the page would have;
    // false (recorded) when every number tried is used.
    bool PassOverUsedNumbers(CPage& page, int copies, int sequence);
    // Writes the encoded file under a name of the run's own and gives it the page's name only
    // where no file has it, taking the next free number when one has come meanwhile.
    bool PlaceNumberedFile(const QImage& image, const vekImage::EncodeOptions& options, CPage& page, int copies,
                           int sequence, int section);

    // The page's pieces (0: the whole page), for the names it takes.
    int m_pieces = 0;
    // The run's calls on its output folder: the pages' files written and named there, and the
    // numbers looked up.
    std::shared_ptr<OutputFolderThread> m_folderThread;
};

// The file as the bitmap back-end writes it: mirrored ("Mirror"), then turned clockwise by
// quarter turns ("BitmapRotate" 0-3).
QImage OrientOutputBitmap(const QImage& image, bool mirror, int quarterTurns);

// The page with the index line beside it, in the output's own orientation: the page is turned a
// quarter when the line's room comes from its height, and the line is drawn in its margin.
void DrawPageWithIndexLine(QImage& bitmap, int dpi, CPage& page, const IndexLineRequest& line, int align);
// Whether the index line's position and "Align" turn the page of w × h inches in its bitmap.
bool IndexLineTurnsPage(double w, double h, int position, int align);

// Registers the back-end for bitmap files in the back-end factory.
void RegisterBitmapBackEnd();
