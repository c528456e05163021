#include "print/PrintToBitmap.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "foundation/PathHelpers.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/BitmapFiles.h"
#include "print/OutputFiles.h"
#include "print/OutputFolderCalls.h"
#include "print/IndexLine.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr HRESULT kBitmapPathNotFound = hresultFromWin32(3);   // ERROR_PATH_NOT_FOUND
constexpr HRESULT kBitmapNotEnoughMemory = hresultFromWin32(8); // ERROR_NOT_ENOUGH_MEMORY
constexpr HRESULT kBitmapWriteFault = hresultFromWin32(29);     // ERROR_WRITE_FAULT
constexpr HRESULT kCannotCopy = hresultFromWin32(82);     // ERROR_CANNOT_MAKE
constexpr HRESULT kBitmapFileExists = hresultFromWin32(80);     // ERROR_FILE_EXISTS
constexpr HRESULT kBitmapCancelled = hresultFromWin32(1223);    // ERROR_CANCELLED, nothing to tell
// Numbers a page tries before its run gives up: as many as a PDF's name tries.
constexpr int kBitmapNumbersTried = 10000;


QString displayPath(CTheDocument* document) { return document ? document->GetDisplayPathName() : QString(); }

} // namespace

CPrintToBitmap::CPrintToBitmap(CTheDocument* document) : CPrintTo(document) {}

CPrintToBitmap::~CPrintToBitmap() = default;

OutputFolderThread& CPrintToBitmap::FolderThread()
{
    if (!m_folderThread)
        m_folderThread = std::make_shared<OutputFolderThread>(GetProgress(), GetPrintSettings().GetOutputFolder());
    return *m_folderThread;
}

bool CPrintToBitmap::Close(bool)
{
    m_folderThread.reset();
    return true;
}

bool CPrintToBitmap::Open()
{
    const QString folder = GetPrintSettings().GetOutputFolder();
    // On a thread of its own where a window waits: a share that does not answer holds that
    // thread, and Abort ends the wait.
    struct Opening {
        bool notKept = false; // the folder's name is not the one it has on disk, for `why`
        QString why;
        QString cannotCreate; // the box's words when the folder cannot be made
    };
    auto opening = std::make_shared<Opening>();
    const FolderAnswer answer = CallOnOutputFolder(GetProgress(), folder, [opening, folder] {
        if (!folder.isEmpty() && !FolderNameIsKept(folder, &opening->why)) {
            opening->notKept = true;
            return;
        }
        if (folder.isEmpty() || QDir().mkpath(folder)) {
            // A file a killed run was writing by sequential number goes.
            RunMark::clearDeadRuns(folder.isEmpty() ? QStringLiteral(".") : folder, QLatin1String(kOutputRunPrefix),
                                   OutputRunLeftovers());
            return;
        }
        opening->cannotCreate = CannotCreateFolderText(folder);
    });
    if (answer == FolderAnswer::Aborted)
        return SetError(kBitmapCancelled, true);
    if (opening->notKept)
        return SetError(kBitmapPathNotFound, opening->why);
    if (opening->cannotCreate.isEmpty()) {
        // The pages' files are written, named and looked up on a thread of the run's own, which
        // a share that stops answering holds while the window waits.
        m_folderThread = std::make_shared<OutputFolderThread>(GetProgress(), folder);
        return true;
    }
    ui::messageBox(opening->cannotCreate, ui::Buttons::Ok, ui::Icon::Error);
    return SetError(kBitmapPathNotFound, true);
}

bool CPrintToBitmap::RenderPage(IPrintProgress*, CPage& page, int copies, int sequence)
{
    CCutMarks marks;
    page.GetCutMarks(marks);
    const bool sequential = GetPrintSettings().filenameUse == 2;
    if (!GetPrintSettings().cutMarksOn || marks.IsEmpty()) {
        m_pieces = 0;
        if (sequential && !PassOverUsedNumbers(page, copies, sequence))
            return false;
        return WritePage(page, copies, sequence);
    }
    const QSizeF inches = PageInches(page);
    std::vector<CutRecord> records;
    BuildCutRecords(marks, records, vekImage::VekUnitInch, float(inches.width()), float(inches.height()));
    m_pieces = int(records.size());
    if (sequential && !PassOverUsedNumbers(page, copies, sequence))
        return false;
    for (int i = 0; i < int(records.size()); ++i)
        if (!WritePiece(page, copies, sequence, i, records[std::size_t(i)]))
            return false;
    return true;
}

void CPrintToBitmap::PrefetchPage(CPage& page)
{
    const CPrintSettings& s = GetPrintSettings();
    if (s.indexLineOn)
        return;
    CCutMarks marks;
    page.GetCutMarks(marks);
    if (s.cutMarksOn && !marks.IsEmpty())
        return;
    // The bitmap WritePage makes for the page.
    QSize pixels;
    QString message;
    if (!OutputBitmapSize(PageInches(page), s.bitmapDPI, &pixels, &message))
        return;
    PrefetchPageOnDevice(QRect(QPoint(0, 0), pixels), page, SheetInches(pixels, s.bitmapDPI), s.align);
}

bool CPrintToBitmap::PassOverUsedNumbers(CPage& page, int copies, int sequence)
{
    CPrintSettings& s = GetPrintSettings();
    const auto following = [](std::int32_t number) {
        return number >= CPrintSettings::kLargestNextNumber || number < 0 ? 0 : number + 1;
    };
    // The names a number gives the page's files, made here from the settings: looked at on the
    // folder thread, a few numbers at a time (the first is almost always free).
    const auto namesAt = [&] {
        QStringList names;
        for (int section = m_pieces > 0 ? 0 : -1; section < std::max(m_pieces, 0); ++section) {
            const QString path = GetFilePath(page, copies, sequence, section);
            names << path;
            if (s.toFileCopies && copies > 1)
                for (int n = 1; n <= copies; ++n)
                    names << NumberedCopyPath(path, n);
        }
        return names;
    };
    for (int tried = 0, batch = 1; tried < kBitmapNumbersTried; tried += batch, batch = 64) {
        batch = std::min(batch, kBitmapNumbersTried - tried);
        struct Look {
            std::vector<QStringList> numbers;
            int free = -1;
        };
        auto look = std::make_shared<Look>();
        const std::int32_t first = s.filenameNextNo;
        for (int i = 0; i < batch; ++i) {
            look->numbers.push_back(namesAt());
            s.filenameNextNo = following(s.filenameNextNo);
        }
        s.filenameNextNo = first;
        const FolderAnswer answer = FolderThread().call([look] {
            for (int i = 0; i < int(look->numbers.size()) && look->free < 0; ++i) {
                // Whatever is under the name, a link to nothing too, holds the number.
                const auto used = [](const QString& name) {
                    struct stat st {};
                    return ::lstat(QFile::encodeName(name).constData(), &st) == 0 || errno != ENOENT;
                };
                if (std::none_of(look->numbers[std::size_t(i)].begin(), look->numbers[std::size_t(i)].end(), used))
                    look->free = i;
            }
        });
        if (answer == FolderAnswer::Aborted)
            return SetError(kBitmapCancelled, true);
        for (int i = 0; i < (look->free < 0 ? batch : look->free); ++i)
            s.filenameNextNo = following(s.filenameNextNo);
        if (look->free >= 0)
            return true;
    }
    return SetError(kBitmapFileExists, QStringLiteral("The files %1 and the %2 numbers after it are in use.")
                                     .arg(QDir::toNativeSeparators(GetFilePath(page, copies, sequence, m_pieces > 0 ? 0 : -1)))
                                     .arg(kBitmapNumbersTried - 1));
}

bool CPrintToBitmap::EndPage(IPrintProgress*, bool notAborted)
{
    if (notAborted && GetPrintSettings().filenameUse == 2)
        GetPrintSettings().AdvanceNextNumber();
    return true;
}

bool CPrintToBitmap::CreateBitmap(QSizeF inches, CBitmapDC& dc)
{
    const int dpi = GetPrintSettings().bitmapDPI;
    QSize pixels;
    QString message;
    // A resolution or size out of bounds would ask for a bitmap no machine has: the user is told
    // why before anything is allocated.
    if (!OutputBitmapSize(inches, dpi, &pixels, &message)) {
        ui::messageBox(message, ui::Buttons::Ok, ui::Icon::Error);
        return SetError(E_INVALIDARG, true);
    }
    if (!dc.Create(dpi, dpi, pixels.width(), pixels.height()))
        return SetError(kBitmapNotEnoughMemory, false);
    return true;
}

bool CPrintToBitmap::WritePage(CPage& page, int copies, int sequence)
{
    const CPrintSettings& s = GetPrintSettings();
    const QString path = GetFilePath(page, copies, sequence, -1);
    if (GetProgress())
        GetProgress()->SetFileName(path);
    const QSizeF inches = PageInches(page);
    QSizeF output = inches;
    IndexLineRequest line;
    if (s.indexLineOn) {
        line = PageIndexLine(page, displayPath(GetDocument()));
        output = IndexLineOutputSize(inches.width(), inches.height(), line.settings, s.align);
    }
    CBitmapDC dc;
    if (!CreateBitmap(output, dc))
        return false;
    return DrawAndSave(dc, page, copies, sequence, -1, [&](QImage& image) {
        if (s.indexLineOn) {
            DrawPageWithIndexLine(image, dc.dpiX(), page, line, s.align);
        } else {
            QPainter painter(&image);
            DrawPageOnDevice(painter, image.rect(), page, SheetInches(image.size(), dc.dpiX()), PageMirror::No,
                             s.align);
        }
    });
}

bool CPrintToBitmap::WritePiece(CPage& page, int copies, int sequence, int piece, const CutRecord& record)
{
    const QString path = GetFilePath(page, copies, sequence, piece);
    if (GetProgress())
        GetProgress()->SetFileName(path);
    const double w = ConvertLengthUnits(record.width, record.units, vekImage::VekUnitInch);
    const double h = ConvertLengthUnits(record.height, record.units, vekImage::VekUnitInch);
    CBitmapDC dc;
    if (!CreateBitmap(QSizeF(w, h), dc))
        return false;
    return DrawAndSave(dc, page, copies, sequence, piece, [&](QImage& image) {
        QPainter painter(&image);
        DrawPageInFrame(painter, image.rect(), page, SheetInches(image.size(), dc.dpiX()), CutRecordFrame(record),
                        PageMirror::No, GetPrintSettings().align);
    });
}

bool CPrintToBitmap::DrawAndSave(CBitmapDC& dc, CPage& page, int copies, int sequence, int section,
                                 const std::function<void(QImage&)>& draw)
{
    try {
        draw(dc.image());
    } catch (...) {
        return SetFailure(std::current_exception());
    }
    if (IsPrintAborted())
        return false;
    if (!SaveBitmap(dc, page, copies, sequence, section))
        return false;
    PumpMessages();
    return !IsPrintAborted();
}

bool CPrintToBitmap::SaveBitmap(CBitmapDC& dc, CPage& page, int copies, int sequence, int section)
{
    const CPrintSettings& s = GetPrintSettings();
    vekImage::EncodeOptions options;
    if (!vekImage::fileFormatFromTypeNumber(s.bitmapFormat, &options.format))
        options.format = vekImage::FileFormat::Jpeg;
    options.quality = vekImage::jpegQualityFromCode(s.bitmapQuality);
    options.dpiX = dc.dpiX();
    options.dpiY = dc.dpiY();
    QImage pixels = dc.Release();
    com::Variant lut;
    if (!s.lut.isEmpty())
        s.lutList.FindByName(s.lut).GetSettings(lut);
    if (!lut.isEmpty() || s.sharpen.On) {
        if (const QString problem = OutputCorrectionsProblem(s.lut, lut, s.sharpen); !problem.isEmpty())
            return SetError(E_INVALIDARG, problem);
        // The print LUT and sharpening are the engine's, as on every other output.
        const auto bitmap = vekImage::Bitmap::create();
        HRESULT result = bitmap->setPixels(pixels);
        if (SUCCEEDED(result) && !lut.isEmpty())
            result = bitmap->ApplyLutSettings(lut);
        if (SUCCEEDED(result) && s.sharpen.On)
            result = bitmap->sharpen(s.sharpen.Kernel, s.sharpen.Strength);
        if (FAILED(result))
            return SetError(result, false);
        pixels = bitmap->image();
    }
    const QImage oriented = OrientOutputBitmap(pixels, s.mirror, s.bitmapRotate);
    if (s.filenameUse == 2) {
        if (!PlaceNumberedFile(oriented, options, page, copies, sequence, section))
            return false;
    } else {
        // The engine writes through a save file: a failed write leaves no partial file behind.
        // On the folder thread; given up on (Abort), the file it wrote goes once it is written.
        struct Saving {
            QString path;
            QString error;
            bool written = false;
        };
        auto saving = std::make_shared<Saving>();
        saving->path = GetFilePath(page, copies, sequence, section);
        const FolderAnswer answer = FolderThread().call(
            [saving, oriented, options] {
                const auto written = vekImage::encodeImageFile(oriented, saving->path, options);
                saving->written = written.ok();
                saving->error = written.error;
            },
            [saving] {
                if (saving->written)
                    QFile::remove(saving->path);
            });
        if (answer == FolderAnswer::Aborted)
            return SetError(kBitmapCancelled, true);
        // The box names the file and why it could not be written (a full disk, a name too long for
        // the folder), as the other outputs do.
        if (!saving->written)
            return SetError(kBitmapWriteFault, saving->error);
    }
    const QString path = GetFilePath(page, copies, sequence, section);
    if (s.toFileCopies && copies > 1) {
        auto message = std::make_shared<QString>();
        auto made = std::make_shared<bool>(false);
        const FolderAnswer answer = FolderThread().call(
            [path, copies, message, made] { *made = MakeNumberedCopies(path, copies, message.get()); },
            [path, copies] {
                QFile::remove(path);
                for (int n = 1; n <= copies; ++n)
                    QFile::remove(NumberedCopyPath(path, n));
            });
        if (answer == FolderAnswer::Aborted)
            return SetError(kBitmapCancelled, true);
        if (!*made)
            return SetError(kCannotCopy, *message);
    }
    return true;
}

bool CPrintToBitmap::PlaceNumberedFile(const QImage& image, const vekImage::EncodeOptions& options, CPage& page,
                                       int copies, int sequence, int section)
{
    // Another station on the folder may take the number while the page is drawn: the file is
    // written under a name of the run's own and then given its name only where none is.
    // The mark lives as long as the file under way: nothing of the run's is left beside the
    // files between pages. All of it on the folder thread; what a call given up on (Abort) made
    // goes once it returns.
    struct Placing {
        QString folder;
        std::unique_ptr<RunMark> mark;
        QString partial;
        QString error;
        QString path;
        int placed = -1; // 0 once the file is under its name, or the errno of the try
    };
    auto placing = std::make_shared<Placing>();
    const QString folder = GetPrintSettings().GetOutputFolder();
    placing->folder = folder.isEmpty() ? QStringLiteral(".") : folder;
    const auto leftBehind = [placing] {
        if (placing->placed == 0)
            QFile::remove(placing->path);
        if (!placing->partial.isEmpty())
            QFile::remove(placing->partial);
        placing->mark.reset();
    };
    FolderAnswer answer = FolderThread().call(
        [placing, image, options] {
            placing->mark = RunMark::make(placing->folder, QLatin1String(kOutputRunPrefix), &placing->error);
            if (!placing->mark)
                return;
            placing->partial = placing->mark->pathOf(QStringLiteral(".partial"));
            const auto written = vekImage::encodeImageFile(image, placing->partial, options);
            if (written.ok())
                return;
            placing->error = written.error;
            QFile::remove(placing->partial);
            placing->mark.reset();
        },
        leftBehind);
    if (answer == FolderAnswer::Aborted)
        return SetError(kBitmapCancelled, true);
    if (!placing->mark) {
        const QString path = GetFilePath(page, copies, sequence, section);
        if (placing->partial.isEmpty())
            return SetError(kBitmapWriteFault, QStringLiteral("The file %1 cannot be created: %2")
                                                   .arg(QDir::toNativeSeparators(path), placing->error));
        // Named as the user knows the file.
        return SetError(kBitmapWriteFault, QString(placing->error).replace(placing->partial, path));
    }
    for (int tried = 0; tried < kBitmapNumbersTried; ++tried) {
        placing->path = GetFilePath(page, copies, sequence, section);
        // Only the page's first file can still take another number: its others share it.
        const bool another = section <= 0;
        answer = FolderThread().call(
            [placing, another] {
                placing->placed = PlaceWithoutOverwriting(placing->partial, placing->path);
                if (placing->placed == 0)
                    placing->partial.clear();
                if (placing->placed == EEXIST && another)
                    return;
                if (!placing->partial.isEmpty())
                    QFile::remove(placing->partial);
                placing->partial.clear();
                placing->mark.reset();
            },
            leftBehind);
        if (answer == FolderAnswer::Aborted)
            return SetError(kBitmapCancelled, true);
        const int error = placing->placed;
        if (error == 0)
            return true;
        if (error != EEXIST || !another || !PassOverUsedNumbers(page, copies, sequence)) {
            if (placing->mark)
                FolderThread().clear(leftBehind);
            return SetError(kBitmapWriteFault, QStringLiteral("The file %1 cannot be created: %2")
                                                   .arg(QDir::toNativeSeparators(placing->path),
                                                        QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    FolderThread().clear(leftBehind);
    return SetError(kBitmapFileExists, QStringLiteral("The file %1 cannot be created: %2")
                                     .arg(QDir::toNativeSeparators(GetFilePath(page, copies, sequence, section)),
                                          QString::fromLocal8Bit(std::strerror(EEXIST))));
}

QImage OrientOutputBitmap(const QImage& image, bool mirror, int quarterTurns)
{
    QImage result = mirror ? image.mirrored(true, false) : image;
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns != 0)
        result = result.transformed(QTransform().rotate(90.0 * turns));
    return result;
}

bool IndexLineTurnsPage(double w, double h, int position, int align)
{
    switch (position) {
    case 1: return false;
    case 2: return true;
    default:
        if (align == 6 || align == 7)
            return false;
        if (align == 8 || align == 9)
            return true;
        return w > h;
    }
}

void DrawPageWithIndexLine(QImage& bitmap, int dpi, CPage& page, const IndexLineRequest& line, int align)
{
    const QSizeF inches = PageInches(page);
    if (!IndexLineTurnsPage(inches.width(), inches.height(), line.settings.position, align)) {
        QPainter painter(&bitmap);
        DrawPageOnDevice(painter, bitmap.rect(), page, SheetInches(bitmap.size(), dpi), PageMirror::No, align, &line);
        return;
    }
    // The room comes from the page's height: the sheet is drawn upright and turned a quarter
    // clockwise into the bitmap, so that the line lies below the page once the file is turned
    // back upright.
    QImage upright(bitmap.height(), bitmap.width(), QImage::Format_RGB888);
    if (upright.isNull())
        throw std::bad_alloc();
    upright.setDotsPerMeterX(bitmap.dotsPerMeterY());
    upright.setDotsPerMeterY(bitmap.dotsPerMeterX());
    upright.fill(Qt::white);
    {
        QPainter painter(&upright);
        DrawPageOnDevice(painter, upright.rect(), page, SheetInches(upright.size(), dpi), PageMirror::No, align,
                         &line);
    }
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, upright.transformed(QTransform().rotate(90)));
}

void RegisterBitmapBackEnd()
{
    RegisterPrintTarget(PrintTargetKind::BitmapFiles,
                        [](CTheDocument* document) { return std::make_unique<CPrintToBitmap>(document); });
}
