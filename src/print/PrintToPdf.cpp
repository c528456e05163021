#include "print/PrintToPdf.h"

#include "designs/CutMarks.h"
#include "document/Document.h"
#include "foundation/Exceptions.h"
#include "foundation/PathHelpers.h"
#include "imaging/pixels/JpegCheckAhead.h"
#include "pages/Page.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"
#include "print/Cutter.h"
#include "print/OutputFiles.h"
#include "print/OutputFolderCalls.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "print/PrintStrings.h"
#include "print/pdf/PageContent.h"
#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include "details/ImagesList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr HRESULT kPathNotFound = hresultFromWin32(3); // ERROR_PATH_NOT_FOUND
constexpr HRESULT kFileExists = hresultFromWin32(80);  // ERROR_FILE_EXISTS
constexpr HRESULT kCannotMake = hresultFromWin32(82);  // ERROR_CANNOT_MAKE
constexpr int kNames = 10000;
constexpr double kPointsPerInch = 72.0;

// The job's answers about its images.
class DocumentImages : public IPdfJobImages {
public:
    explicit DocumentImages(CTheDocument* document) : m_document(document) {}

    PdfImageFacts ImageFacts(const QString& key) override
    {
        PdfImageFacts facts;
        if (!m_document)
            return facts;
        try {
            if (!m_document->ImageExists(key))
                return facts;
            facts.list = m_document->FindImageList(key);
            facts.corrections = m_document->GetImageCorrections(key);
            facts.changesPixels =
                !m_document->GetImageExtraSettings(key).IsZero() || m_document->GetImageChromaKey(key).Keys();
        } catch (...) {
            // A record that cannot be read says nothing about its file: the picture goes out as
            // the page shows it.
            facts.changesPixels = true;
        }
        return facts;
    }

    // A list's profile as the job holds it: a built-in code, or -2 with the embedded bytes.
    // A list whose bytes cannot be had gets no colour space rather than a wrong one.
    PdfListProfile ListProfile(std::int32_t list) override
    {
        PdfListProfile profile;
        if (!m_document || !m_document->IsJobOpen())
            return profile;
        profile.code = m_document->ExtractColorProfile(list);
        if (profile.code != -2)
            return profile;
        struct Collect : CTheDocument::ColorProfileStreamOut {
            QByteArray bytes;
            bool write(const char* data, std::size_t count) override
            {
                bytes.append(data, qsizetype(count));
                return true;
            }
        } sink;
        if (!m_document->ReadColorProfile(sink, list) || sink.bytes.isEmpty())
            return {};
        profile.bytes = std::move(sink.bytes);
        return profile;
    }

    // A photo the PDF takes as it is is read again whole: on the run's file thread where its path
    // may lead onto a share, as the photo's own load was.
    void ReadPhotoFile(const QString& path, std::function<void()> read) override
    {
        ImageFileLoadWait::CallOnFile(path, std::move(read));
    }

private:
    CTheDocument* m_document;
};

QSizeF pageInches(CPage& page)
{
    vekImage::TVekSize size;
    page.GetPageSize(size);
    const vekImage::TVekSize inches = size.ConvertUnits(vekImage::VekUnitInch);
    return QSizeF(inches.width, inches.height);
}

} // namespace

QString PdfFileName(const QString& jobTitle, int number)
{
    return QStringLiteral("%1_%2.pdf").arg(OutputTitleOfJob(jobTitle)).arg(number, 4, 10, QLatin1Char('0'));
}

QString PdfSequentialFileName(const QString& prefix, std::int64_t number)
{
    // The prefix is typed by the user: it may hold a separator, which must not lead the file
    // out of the chosen folder.
    return CleanFileNameText(prefix + QString::number(number) + QStringLiteral(".pdf"));
}

namespace {

// What the back-end's runs name of their own in the system's temporary folder: a folder each.
const QString kTemporaryPrefix = QStringLiteral("brackmoor-pdf-");
const RunLeftovers kTemporaryLeftovers{{}, {QString()}};

std::atomic<bool> unnamedFilesRefused{false};

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The file's name for the number `steps` on from the first tried; the numbers run round past the
// largest, as the stored next number does.
QString pdfPathAfter(const QString& folder, bool sequential, const QString& prefix, const QString& title,
                     std::int64_t firstNumber, int steps)
{
    const QString name = sequential
        ? PdfSequentialFileName(prefix, std::int32_t((firstNumber + steps)
                                                     % (std::int64_t(CPrintSettings::kLargestNextNumber) + 1)))
        : PdfFileName(title, int((firstNumber + steps) % kNames));
    return AppendBackslash(folder) + name;
}

// What a run's Open makes in its folders, on a thread of its own (CallOnOutputFolder) where a
// window waits: it owns all it touches, and undoes what it made when the run gave up on it.
struct PdfOpening {
    // Asked.
    QString folder;
    std::function<QString(int)> pathAfter;
    bool unnamedRefused = false;
    // Made, or why not: a failure with its words (reported: told in a box of its own).
    HRESULT fault = S_OK;
    QString faultText;
    bool faultInBox = false;
    QString temporary;
    std::unique_ptr<RunMark> temporaryMark;
    QString path;
    int taken = 0;
    std::unique_ptr<QFile> file;
    int unnamedHandle = -1;
    QString partial;
    std::unique_ptr<RunMark> outputMark;

    void make();
    void undo()
    {
        file.reset();
        if (!partial.isEmpty())
            QFile::remove(partial);
        outputMark.reset();
        if (!temporary.isEmpty())
            QDir(temporary).removeRecursively();
        temporaryMark.reset();
    }

private:
    void fail(HRESULT code, const QString& text = {}, bool inBox = false)
    {
        undo();
        fault = code;
        faultText = text;
        faultInBox = inBox;
    }
};

void PdfOpening::make()
{
    QString why;
    // The output folder's name must be the one it has on disk: a run would make a twin of the
    // folder beside it and write there.
    if (!folder.isEmpty() && !FolderNameIsKept(folder, &why))
        return fail(kPathNotFound, why);
    if (!folder.isEmpty() && !CreateFolderPath(folder))
        return fail(kPathNotFound, CannotCreateFolderText(folder), true);

    // The run's own folder, named by no one else: nothing left by another run can be taken
    // for this run's pictures, and nothing of anyone else's is emptied. What killed runs left
    // there goes first.
    // (A missing system temporary folder reads as an empty path, which would put the folder
    // in the current one.)
    const QString system = QDir::tempPath();
    if (!system.isEmpty()) {
        RunMark::clearDeadRuns(system, kTemporaryPrefix, kTemporaryLeftovers);
        temporaryMark = RunMark::make(system, kTemporaryPrefix, nullptr);
        if (temporaryMark && ::mkdir(QFile::encodeName(temporaryMark->pathOf(QString())).constData(), 0700) == 0)
            temporary = temporaryMark->pathOf(QString());
    }
    if (temporary.isEmpty())
        return fail(kCannotMake);

    // The file is created only where no file is: an earlier run's PDF is never written over.
    // By sequential number, a number whose file exists is passed over as a used one.
    bool found = false;
    for (int i = 0; i < kNames && !found; ++i) {
        const QString tried = pathAfter(i);
        // Tried as a new file, so that a name the file system refuses is known now rather than
        // when the run is done; the name is then left free until the file is whole.
        QFile candidate(tried);
        if (candidate.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            candidate.close();
            candidate.remove();
            path = tried;
            taken = i;
            found = true;
        } else if (!QFileInfo::exists(tried)) {
            // A name the file system refuses (too long for it, say) is no used number.
            why = QStringLiteral("The PDF file %1 cannot be created: %2")
                      .arg(QDir::toNativeSeparators(QDir(folder).absoluteFilePath(QFileInfo(tried).fileName())),
                           candidate.errorString());
            break;
        }
    }
    if (!found)
        return why.isEmpty() ? fail(kFileExists) : fail(kCannotMake, why);
    // Where the file system allows, the file is written without a name and gets it only once
    // whole: a run killed half way leaves no PDF under the name. Elsewhere (FAT, exFAT, some
    // shares) it is written under a temporary name of the run's own beside it, which a later
    // run into the folder clears once this run is known to be dead.
    const QString where = QFileInfo(path).absolutePath();
    RunMark::clearDeadRuns(where, QLatin1String(kOutputRunPrefix), OutputRunLeftovers());
    if (!unnamedRefused) {
        const int fd = ::open(QFile::encodeName(where).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        auto unnamedFile = std::make_unique<QFile>();
        // Unbuffered: the writer gathers its pieces itself, and a full disk then names its cause.
        if (fd >= 0 && unnamedFile->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            file = std::move(unnamedFile);
            unnamedHandle = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!file) {
        QString error;
        outputMark = RunMark::make(where, QLatin1String(kOutputRunPrefix), &error);
        int fd = -1;
        if (outputMark) {
            fd = outputMark->createFile(QStringLiteral(".pdf.partial"), &partial);
            if (fd < 0) {
                error = systemText(errno);
                partial.clear();
            }
        }
        auto partialFile = std::make_unique<QFile>();
        if (fd < 0 || !partialFile->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) {
                error = partialFile->errorString();
                ::close(fd);
            }
            return fail(kCannotMake, QStringLiteral("The PDF file %1 cannot be created: %2")
                                         .arg(QDir::toNativeSeparators(path), error));
        }
        file = std::move(partialFile);
    }
    // The file is written on the thread that waits for this one.
    if (QCoreApplication* app = QCoreApplication::instance())
        file->moveToThread(app->thread());
}

} // namespace

// How a run's whole file gets its name, on the run's folder thread: it owns all it touches.
struct PdfNaming {
    std::function<QString(int)> pathAfter;
    int unnamedHandle = -1;
    // Steps on from the number tried first, and the path: the ones chosen at the start until the
    // file is named.
    int taken = 0;
    QString path;
    QString partial;
    bool named = false;

    // Puts the whole file under its name, or under the next free one when another run has taken
    // it meanwhile; the path it took.
    QString nameWhenWhole();
};

QString PdfNaming::nameWhenWhole()
{
    // Another run (another station on a shared folder) may have finished a file under this name
    // since the run chose it: the run then takes the next free number, as it would have at its
    // start, and never writes over that file.
    for (int step = taken; step < taken + kNames; ++step) {
        const QString tried = pathAfter(step);
        const int error = partial.isEmpty() ? NameUnnamedFile(unnamedHandle, tried) : PlaceWithoutOverwriting(partial, tried);
        if (error == EEXIST)
            continue;
        if (error != 0)
            throw CMyException(E_CANNOT_CREATE_FILE, QStringLiteral("The PDF file %1 cannot be created: %2")
                                                         .arg(QDir::toNativeSeparators(tried), systemText(error)));
        partial.clear();
        taken = step;
        path = tried;
        named = true;
        return path;
    }
    throw CMyException(E_CANNOT_CREATE_FILE, QStringLiteral("The PDF file %1 cannot be created: %2")
                                                 .arg(QDir::toNativeSeparators(path), systemText(EEXIST)));
}

void SetPdfUnnamedFilesRefused(bool refused)
{
    unnamedFilesRefused = refused;
}

CPrintToPdf::CPrintToPdf(CTheDocument* document) : CPrintTo(document)
{
}

// A back-end dropped without a good Close is a failed run: its file goes with it.
CPrintToPdf::~CPrintToPdf()
{
    Release();
}

QString CPrintToPdf::GetTemporaryFolder() const
{
    return m_temporary;
}

void CPrintToPdf::Release()
{
    m_readAhead.reset();
    m_content.reset();
    // What the run has in its output folder goes on the run's folder thread, after what is
    // queued there, which a share that stopped answering holds rather than the window: the
    // writer and its file, then a file not yet under its name (this run's alone). The mark goes
    // last, so that a clearing run never finds what it covers unmarked while the run is still at it.
    QString partial = m_naming ? std::exchange(m_naming->partial, QString()) : QString();
    m_naming.reset();
    if (m_writer || !partial.isEmpty() || m_outputMark) {
        struct Left {
            std::unique_ptr<CPdf> writer;
            QString partial;
            std::unique_ptr<RunMark> mark;
        };
        auto left = std::make_shared<Left>();
        left->writer = std::move(m_writer);
        left->partial = std::move(partial);
        left->mark = std::move(m_outputMark);
        const auto clear = [left] {
            if (left->writer && !left->writer->isClosed())
                left->writer->Abort();
            left->writer.reset();
            if (!left->partial.isEmpty())
                QFile::remove(left->partial);
            left->mark.reset();
        };
        if (m_folderThread)
            m_folderThread->clear(clear);
        else
            ClearOnOutputFolder(GetProgress(), m_folder, clear);
    }
    m_folderThread.reset();
    // The folder goes with everything in it, whatever a failed page left there.
    if (!m_temporary.isEmpty())
        QDir(m_temporary).removeRecursively();
    m_temporary.clear();
    m_temporaryMark.reset();
}

std::exception_ptr CPrintToPdf::FinishWriter()
{
    // The last bytes, the naming and the close are made on the folder thread after the pages
    // queued there. Given up on (Abort), the thread finishes alone, then removes what it made.
    struct Ending {
        std::unique_ptr<CPdf> writer;
        std::unique_ptr<RunMark> mark;
        std::exception_ptr failure;
    };
    auto ending = std::make_shared<Ending>();
    ending->writer = std::move(m_writer);
    ending->mark = std::move(m_outputMark);
    const std::shared_ptr<PdfNaming> naming = m_naming;
    const int firstTaken = naming->taken;
    const FolderAnswer answer = m_folderThread->call(
        [ending] {
            try {
                ending->writer->Finish();
            } catch (...) {
                ending->failure = std::current_exception();
            }
        },
        [ending, naming] {
            if (!ending->failure && naming->named)
                QFile::remove(naming->path);
            ending->writer.reset();
            if (!naming->partial.isEmpty())
                QFile::remove(naming->partial);
            ending->mark.reset();
        });
    if (answer == FolderAnswer::Aborted) {
        m_naming.reset();
        return std::make_exception_ptr(CMyException(hresultFromWin32(1223), QString())); // ERROR_CANCELLED
    }
    m_writer = std::move(ending->writer);
    m_outputMark = std::move(ending->mark);
    if (naming->named) {
        m_path = naming->path;
        m_taken = naming->taken;
        // Another run took the name meanwhile: the number stored is the one the file took.
        if (m_sequential && m_taken != firstTaken) {
            CPrintSettings& numbers = GetPrintSettings();
            numbers.filenameNextNo =
                std::int32_t((m_firstNumber + m_taken) % (std::int64_t(CPrintSettings::kLargestNextNumber) + 1));
            numbers.AdvanceNextNumber();
        }
    }
    return ending->failure;
}

bool CPrintToPdf::Open()
{
    Release();
    const CPrintSettings& settings = GetPrintSettings();
    m_folder = settings.GetOutputFolder();
    m_sequential = settings.pdfNaming == CPrintSettings::PdfBySequentialNumber;
    m_prefix = settings.pdfPrefix;
    m_title = GetDocument() ? GetDocument()->GetJobTitle() : QStringLiteral("<untitled>");
    m_firstNumber = m_sequential
        ? qMax<std::int64_t>(settings.filenameNextNo, 0)
        : ((m_names ? m_names() : int(QRandomGenerator::global()->bounded(kNames))) % kNames + kNames) % kNames;

    // A share that does not answer holds the call's thread, not the window's, and Abort ends the
    // wait; a call given up on undoes what it made once the share answers.
    auto opening = std::make_shared<PdfOpening>();
    opening->folder = m_folder;
    opening->pathAfter = [folder = m_folder, sequential = m_sequential, prefix = m_prefix, title = m_title,
                          first = m_firstNumber](int steps) {
        return pdfPathAfter(folder, sequential, prefix, title, first, steps);
    };
    opening->unnamedRefused = unnamedFilesRefused;
    if (CallOnOutputFolder(GetProgress(), m_folder, [opening] { opening->make(); }, [opening] { opening->undo(); })
        == FolderAnswer::Aborted)
        return SetError(hresultFromWin32(1223), true); // ERROR_CANCELLED, nothing to tell
    if (opening->fault != S_OK) {
        m_path.clear();
        if (opening->faultInBox) {
            ui::messageBox(opening->faultText, ui::Buttons::Ok, ui::Icon::Error);
            return SetError(opening->fault, true);
        }
        return SetError(opening->fault, opening->faultText);
    }
    m_temporary = opening->temporary;
    m_temporaryMark = std::move(opening->temporaryMark);
    m_path = opening->path;
    m_taken = opening->taken;
    m_naming = std::make_shared<PdfNaming>();
    m_naming->pathAfter = opening->pathAfter;
    m_naming->unnamedHandle = opening->unnamedHandle;
    m_naming->taken = m_taken;
    m_naming->path = m_path;
    m_naming->partial = opening->partial;
    m_outputMark = std::move(opening->outputMark);
    // The pages' bytes are written on a thread of the run's own where a window waits: a share
    // that stops answering holds that thread, and the run waits with the windows answering.
    m_folderThread = std::make_shared<OutputFolderThread>(GetProgress(), m_folder);
    std::unique_ptr<QIODevice> file = std::move(opening->file);
    if (!m_folderThread->callsHere())
        file = std::make_unique<OutputFolderFile>(std::unique_ptr<QFile>(static_cast<QFile*>(file.release())),
                                                  m_folderThread);
    if (m_sequential) {
        // Stored at once, as for bitmap files: a crash must not hand the number out again.
        CPrintSettings& numbers = GetPrintSettings();
        numbers.filenameNextNo = std::int32_t((m_firstNumber + m_taken) % (std::int64_t(CPrintSettings::kLargestNextNumber) + 1));
        numbers.AdvanceNextNumber();
    }

    try {
        m_writer = std::make_unique<CPdf>(std::move(file), m_path, 1.5,
                                          [naming = m_naming] { return naming->nameWhenWhole(); });
        m_content = std::make_unique<CPdfPageContent>(*m_writer);
        if (!m_jobImages)
            m_jobImages = std::make_shared<DocumentImages>(GetDocument());
        m_content->SetJobImages(m_jobImages.get());
        m_content->SetReferences(settings.pdfReferences);
        for (const std::int32_t list : {-2, -1})
            m_content->SetListColourSpace(list, m_content->ListColourSpace(m_jobImages->ListProfile(list)));
        m_readAhead = std::make_unique<vekImage::JpegCheckAhead>();
    } catch (...) {
        const HRESULT hr = ExceptionCode(std::current_exception());
        Release();
        m_path.clear();
        return SetError(hr, false);
    }
    return true;
}

bool CPrintToPdf::StartJob(IPrintProgress* job)
{
    if (job)
        job->SetFileName(QFileInfo(m_path).fileName());
    return true;
}

bool CPrintToPdf::RenderPage(IPrintProgress*, CPage& page, int, int)
{
    // A page printed with several copies is written once: a reader prints it as often as asked.
    const CPrintSettings& settings = GetPrintSettings();
    const QSizeF inches = pageInches(page);
    CCutMarks marks;
    page.GetCutMarks(marks);
    if (!settings.cutMarksOn || (marks.IsEmpty() && !settings.printCutter))
        return WritePart(page, inches, QRectF(QPointF(0, 0), inches));
    std::vector<CutRecord> records;
    BuildCutRecords(marks, records, vekImage::VekUnitInch, float(inches.width()), float(inches.height()));
    for (const CutRecord& record : records) {
        const double w = ConvertLengthUnits(record.width, record.units, vekImage::VekUnitInch);
        const double h = ConvertLengthUnits(record.height, record.units, vekImage::VekUnitInch);
        const double x = ConvertLengthUnits(record.centreX, record.units, vekImage::VekUnitInch) - w / 2;
        const double y = ConvertLengthUnits(record.centreY, record.units, vekImage::VekUnitInch) - h / 2;
        if (!WritePart(page, inches, QRectF(x, y, w, h))) {
            // The cutter hears that the print it was told of did not come out whole.
            if (settings.printCutter) {
                if (CCutter* cutter = GetCutter())
                    cutter->EndPage(false);
            }
            return false;
        }
    }
    return true;
}

bool CPrintToPdf::WritePart(CPage& page, const QSizeF& pageInches, const QRectF& part)
{
    if (IsPrintAborted())
        return false;
    if (!m_writer || !m_content)
        return SetError(E_UNEXPECTED, false);
    if (!(part.width() > 0) || !(part.height() > 0))
        return SetError(E_INVALIDARG, false);
    // A run of days on a share: other stations take a run whose names have not changed for a
    // day for a dead one.
    if (m_outputMark)
        m_folderThread->queue([mark = m_outputMark.get()] { mark->keepFresh(); });
    if (m_temporaryMark)
        m_temporaryMark->keepFresh();
    try {
        page.SetImageFolder(AppendBackslash(m_temporary));
        // Pictures found missing while the page was filled are asked about as every output asks
        // (once a run); Retry fills the page again.
        page.ForgetImageFileErrors();
        for (;;) {
            // The page's exact size: whole points would cut an A4 page short by most of a point.
            auto canvas = std::make_unique<CPdf::PAGE_CANVAS>(part.width() * kPointsPerInch,
                                                              part.height() * kPointsPerInch);
            const vekImage::ImagePtr image = page.GetPageImage(2);
            // The pictures the page's holes load are read and checked beside the walk, which
            // meanwhile writes what comes before them; but the first: the walk meets it before a
            // reader could have read it, and reads it itself.
            if (m_readAhead) {
                std::vector<QString> files = page.PrintPictureFiles();
                if (!files.empty())
                    files.erase(files.begin());
                m_readAhead->readAhead(files);
            }
            m_content->FillPage(*canvas, image, pageInches, part);
            // Aborted while its cells went out, the page is dropped unfinished: the pictures it
            // left unloaded are no missing files to ask about.
            if (IsPrintAborted())
                return false;
            if (page.AskAboutImageFileErrors())
                continue;
            // Compressed beside the next page's walk: a class's composites are a tenth of their
            // time compressed in turn.
            m_writer->AddPageBeside(std::move(canvas));
            break;
        }
    } catch (...) {
        return SetFailure(std::current_exception());
    }
    PumpMessages();
    return !IsPrintAborted();
}

bool CPrintToPdf::Close(bool ok)
{
    // A run that failed on a page may still end with ok from some callers: the file is kept
    // only when every page went in.
    std::exception_ptr failure;
    if (m_writer && ok && !HasFailed()) {
        m_content.reset();
        // Its message names the file and the cause (a full disk met by the last bytes).
        failure = FinishWriter();
    }
    Release();
    if (failure)
        return SetFailure(failure);
    return true;
}

void RegisterPdfBackEnd()
{
    RegisterPrintTarget(PrintTargetKind::Pdf,
                        [](CTheDocument* document) { return std::make_unique<CPrintToPdf>(document); });
}
