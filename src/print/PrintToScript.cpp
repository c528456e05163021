#include "print/PrintToScript.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "foundation/Archive.h"
#include "foundation/Exceptions.h"
#include "foundation/PathHelpers.h"
#include "imaging/pixels/Bitmap.h"
#include "pages/Page.h"
#include "pages/PageDrawing.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/OutputFiles.h"
#include "print/OutputFolderCalls.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <cerrno>
#include <cstring>

namespace {

constexpr HRESULT kScriptPathNotFound = hresultFromWin32(3); // ERROR_PATH_NOT_FOUND
constexpr HRESULT kScriptCancelled = hresultFromWin32(1223); // ERROR_CANCELLED, nothing to tell

QByteArray cutMarksBytes(const CPage& page)
{
    CCutMarks marks;
    page.GetCutMarks(marks);
    vek::ArchiveMemory archive;
    marks.Write(archive);
    return archive.ToByteArray();
}

// The page's storage is the file's: a page kept after the run must not hold it open. What the
// page stores there, the file's pages name instead of carrying it again.
class ImageInterfaceScope {
public:
    ImageInterfaceScope(CPage& page, KrwFileWriter& writer) : m_page(page)
    {
        m_page.SetImageInterface(writer.BitmapStorage());
        m_page.SetStoredBitmapSink([&writer](const QString& stream, const vekImage::BitmapPtr& bitmap) {
            writer.KeepBitmap(stream, bitmap);
        });
    }
    ~ImageInterfaceScope()
    {
        m_page.SetStoredBitmapSink({});
        m_page.SetImageInterface(nullptr);
    }
    ImageInterfaceScope(const ImageInterfaceScope&) = delete;
    ImageInterfaceScope& operator=(const ImageInterfaceScope&) = delete;

private:
    CPage& m_page;
};

// The cause in the system's words where it has them, as the PDF output says it: a full disk is
// "No space left on device".
QString CauseOf(HRESULT hr)
{
    if (hr == STG_E_MEDIUMFULL)
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString cause = hresultText(hr).trimmed();
    return cause.isEmpty() ? hresultName(hr) : cause;
}

// A run that fails leaves no file: its folder is named, not the name the file would have had.
QString WriteFailure(const QString& path, HRESULT hr, const QString& why)
{
    return QStringLiteral("No print-job file can be made in %1: %2")
        .arg(QDir::toNativeSeparators(QFileInfo(path).path()), why.isEmpty() ? CauseOf(hr) : why);
}

} // namespace

CPrintToScript::CPrintToScript(CTheDocument* document) : CPrintTo(document)
{
}

// A back-end dropped without a good Close is a failed run: the writer deletes its file.
CPrintToScript::~CPrintToScript() = default;

bool CPrintToScript::Open()
{
    const QString folder = GetPrintSettings().GetOutputFolder();
    // The run's calls on its folder and file are made on a thread of its own where a window
    // waits: a share that does not answer holds that thread, and Abort ends the wait.
    m_folderThread = std::make_shared<OutputFolderThread>(GetProgress(), folder);
    struct Looking {
        bool notKept = false; // the folder's name is not the one it has on disk, for `why`
        QString why;
        bool cannotCreate = false;
    };
    auto looking = std::make_shared<Looking>();
    const FolderAnswer answer = m_folderThread->call([looking, folder] {
        if (folder.isEmpty())
            return;
        looking->notKept = !FolderNameIsKept(folder, &looking->why);
        looking->cannotCreate = !looking->notKept && !QDir().mkpath(folder);
    });
    if (answer == FolderAnswer::Aborted)
        return SetError(kScriptCancelled, true);
    if (looking->notKept)
        return SetError(kScriptPathNotFound, looking->why);
    if (looking->cannotCreate) {
        ui::messageBox(CannotCreateFolderText(folder), ui::Buttons::Ok, ui::Icon::Error);
        return SetError(kScriptPathNotFound, true);
    }
    const QString title = GetDocument() ? GetDocument()->GetJobTitle() : QStringLiteral("<untitled>");
    KrwJobHeader header = KrwJobHeader::ForNow(ui::applicationName(), title);
    try {
        header.individualProfile = ListProfile(CTheDocument::kIndividualImages);
        header.groupProfile = ListProfile(CTheDocument::kGroupImages);
    } catch (const CMyException& error) {
        return SetError(error.Error(), false);
    }
    const HRESULT hr = m_writer.Create(folder, header, m_names, m_folderThread);
    if (hr == kScriptCancelled)
        return SetError(hr, true);
    if (FAILED(hr))
        return SetError(hr, QStringLiteral("No print-job file can be made in %1: %2")
                                .arg(QDir::toNativeSeparators(folder.isEmpty() ? QDir::currentPath() : folder), CauseOf(hr)));
    return true;
}

std::optional<KrwProfile> CPrintToScript::ListProfile(std::int32_t listId) const
{
    CTheDocument* document = GetDocument();
    if (!document || !document->IsJobOpen())
        return std::nullopt;
    KrwProfile profile;
    profile.code = document->ExtractColorProfile(listId);
    if (profile.code == 0)
        return std::nullopt;
    if (profile.code == -2) {
        STREAM_OUT sink(profile.bytes);
        document->ReadColorProfile(sink, listId);
    }
    return profile;
}

bool CPrintToScript::StartJob(IPrintProgress* job)
{
    if (job)
        job->SetFileName(QFileInfo(m_writer.Path()).fileName());
    return true;
}

bool CPrintToScript::RenderPage(IPrintProgress*, CPage& page, int copies, int)
{
    if (!m_writer.BitmapStorage())
        return SetError(E_UNEXPECTED, false);
    // A write the folder thread made for an earlier page failed: the file is named with the
    // cause, as for a write that fails here, whichever write of the page's meets it.
    const auto fileFailed = [this] {
        const HRESULT hr = m_writer.Failure();
        return SetError(hr, WriteFailure(m_writer.Path(), hr, QString()));
    };
    if (FAILED(m_writer.Failure()))
        return fileFailed();
    const ImageInterfaceScope scope(page, m_writer);
    try {
        return WritePage(page, copies);
    } catch (...) {
        if (FAILED(m_writer.Failure()))
            return fileFailed();
        return SetFailure(std::current_exception());
    }
}

bool CPrintToScript::WritePage(CPage& page, int copies)
{
    KrwPageRecord record;
    record.title = page.GetTitle();
    // The page builds this image with its pictures already in its holes (and their bitmaps stored
    // by key while it holds the file's storage): the file is read without a job, so nothing may
    // wait for an access event to fill a hole.
    const vekImage::ImagePtr image = page.GetPageImage(2);
    if (!image)
        return SetError(0, false);
    vekImage::TVekSize size;
    page.GetPageSize(size);
    const vekImage::TVekSize inches = size.ConvertUnits(vekImage::VekUnitInch);
    const auto w = float(inches.width);
    const auto h = float(inches.height);
    if (!(w > 0) || !(h > 0))
        return SetError(0, false);

    // The preview is drawn from the page as it prints: its pictures are loaded already, where the
    // page's draft image would load each of them again as a draft (made from its file when the
    // job keeps none), for a picture of some 175,000 pixels whatever the page's shape (373 x 467
    // on an 8 x 10 inch page, 132 x 1321 on a 2 x 20 inch strip).
    // Pictures found missing or unreadable while the preview was drawn are asked about as every
    // output asks (once a run): Ignore stores the page without them, Retry draws it again, and
    // Abort ends the run with the file deleted. Nothing goes into the file before the answer.
    page.ForgetImageFileErrors();
    std::shared_ptr<vekImage::Bitmap> preview;
    do {
        preview = RenderScriptPageImage(*image, ScriptPageImageBox(w, h), m_previewPixels);
        // Aborted while it was drawn, the page goes no further: the pictures it left unloaded
        // are no missing files to ask about.
        if (IsPrintAborted())
            return false;
        if (!preview)
            return SetError(E_OUTOFMEMORY, false);
    } while (page.AskAboutImageFileErrors());

    record.composite = page.HasSeparateLayer();
    record.name = QStringLiteral("Page%1").arg(m_writer.PageCount());
    record.copies = copies;
    record.width = w;
    record.height = h;
    record.cutMarks = cutMarksBytes(page);
    record.align = GetPrintSettings().align;
    // An image the engine cannot store fails the page, with nothing of it left in the file.
    QString why;
    const HRESULT hr = m_writer.AddPage(record, *image, preview, &why);
    if (FAILED(hr))
        return SetError(hr, WriteFailure(m_writer.Path(), hr, why));
    return true;
}

bool CPrintToScript::Close(bool ok)
{
    // A run that failed on a page still ends with ok from some callers: the file is only kept
    // when every page went in.
    const QString path = m_writer.Path();
    const HRESULT hr = m_writer.Close(ok && !HasFailed());
    m_folderThread.reset();
    if (hr == kScriptCancelled)
        return SetError(hr, true);
    if (FAILED(hr))
        return SetError(hr, WriteFailure(path, hr, QString()));
    return true;
}

void RegisterScriptBackEnd()
{
    RegisterPrintTarget(PrintTargetKind::PrintJobFile,
                        [](CTheDocument* document) { return std::make_unique<CPrintToScript>(document); });
}
