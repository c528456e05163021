// CPrintToPdf: the back-end that writes a print run into one new PDF file: a PDF page per printed
// page of the page's exact size, or one per cut part; photos as their own JPEG bytes, written
// once per run. The file is complete after a good Close and absent after any failed or aborted
// run; an earlier PDF of the same name is never overwritten.
#pragma once

#include "print/PrintTo.h"

#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>

class CPdf;
class CPdfPageContent;
class IPdfJobImages;
class OutputFolderThread;
class RunMark;
struct PdfNaming;
namespace vekImage {
class JpegCheckAhead;
}

class CPrintToPdf : public CPrintTo {
public:
    explicit CPrintToPdf(CTheDocument* document);
    ~CPrintToPdf() override;

    bool Open() override;
    bool StartJob(IPrintProgress* job) override;
    bool RenderPage(IPrintProgress* job, CPage& page, int copies, int sequence) override;
    bool Close(bool ok) override;

    // The file being written; empty before Open.
    QString GetFilePath() const { return m_path; }
    // The run's private folder for the pages' temporary files; empty when there is none.
    QString GetTemporaryFolder() const;

    // Numbers for the file name (taken modulo 10,000); a random start when not set.
    using NumberSource = std::function<int()>;
    void SetNameSource(NumberSource source) { m_names = std::move(source); }
    // What the job says of its images; the document's answers when not set.
    void SetJobImages(std::shared_ptr<IPdfJobImages> images) { m_jobImages = std::move(images); }

private:
    bool WritePart(CPage& page, const QSizeF& pageInches, const QRectF& part);
    void Release();
    // Finishes the file and names it, on the run's folder thread: the failure, if any.
    std::exception_ptr FinishWriter();

    QString m_path;
    NumberSource m_names;
    std::shared_ptr<IPdfJobImages> m_jobImages;
    // How the run names its file: the folder, by sequential number or by title, the first
    // number tried and how many on from it the name is.
    QString m_folder;
    bool m_sequential = false;
    QString m_prefix;
    QString m_title;
    std::int64_t m_firstNumber = 0;
    int m_taken = 0;
    // How the whole file gets its name, made on the run's folder thread; where the file system
    // has no unnamed files, the file is under a temporary name of the run's own beside its final
    // one until then. And the run's mark there.
    std::shared_ptr<PdfNaming> m_naming;
    std::unique_ptr<RunMark> m_outputMark;
    // The run's calls on its output folder, in order: its pages' writes, the naming, the clearing.
    std::shared_ptr<OutputFolderThread> m_folderThread;
    // The run's private folder under the system's temporary one, and its mark there.
    QString m_temporary;
    std::unique_ptr<RunMark> m_temporaryMark;
    std::unique_ptr<CPdf> m_writer;
    std::unique_ptr<CPdfPageContent> m_content;
    // The run's pictures read and checked beside the page's walk; one run's at a time.
    std::unique_ptr<vekImage::JpegCheckAhead> m_readAhead;
};

// The file name of a run: the job title without its extension, characters that cannot stand in
// a file name replaced, then "_" and the number in four digits.
QString PdfFileName(const QString& jobTitle, int number);
// The file name by sequential number: the prefix, characters that cannot stand in a file name
// replaced, then the number.
QString PdfSequentialFileName(const QString& prefix, std::int64_t number);

// Registers the PDF back-end in the back-end factory.
void RegisterPdfBackEnd();

// Tests: the back-end writes as on a file system without unnamed files (FAT, exFAT, some shares).
void SetPdfUnnamedFilesRefused(bool refused);
