// CPrintToScript: the back-end that writes a print run into a print-job (KRW) file for software
// that prints it later: per page its image description and preview in "@Images", the bitmaps its
// images reference in "@Bitmaps" (stored by the page, once per key) and its record in "@Header".
// The file is complete after a good Close, and absent after any failed or aborted run.
#pragma once

#include "document/Document.h"
#include "print/KrwFile.h"
#include "print/PrintTo.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>
#include <optional>

class OutputFolderThread;
namespace vekImage {
class Bitmap;
}

class CPrintToScript : public CPrintTo {
public:
    explicit CPrintToScript(CTheDocument* document);
    ~CPrintToScript() override;

    bool Open() override;
    bool StartJob(IPrintProgress* job) override;
    bool RenderPage(IPrintProgress* job, CPage& page, int copies, int sequence) override;
    bool Close(bool ok) override;

    // The file being written; empty before Open and after Close.
    QString GetFilePath() const { return m_writer.Path(); }

    // Numbers for the file name (0-9999 after the modulo); a random start when not set.
    void SetNameSource(KrwFileWriter::NumberSource source) { m_names = std::move(source); }

    // Receives a list's embedded colour profile for the file's header.
    class STREAM_OUT : public CTheDocument::ColorProfileStreamOut {
    public:
        explicit STREAM_OUT(QByteArray& bytes) : m_bytes(bytes) {}
        bool write(const char* bytes, std::size_t count) override
        {
            m_bytes.append(bytes, qsizetype(count));
            return true;
        }

    private:
        QByteArray& m_bytes;
    };

private:
    bool WritePage(CPage& page, int copies);
    // A list's profile record: none for a list without one.
    std::optional<KrwProfile> ListProfile(std::int32_t listId) const;

    // The run's calls on its output folder, in order: the file's making, writes, commit and naming.
    std::shared_ptr<OutputFolderThread> m_folderThread;
    KrwFileWriter m_writer;
    KrwFileWriter::NumberSource m_names;
    QImage m_previewPixels; // each page's preview is drawn in these, once its bitmap is gone
};

// Registers the back-end for print-job files in the back-end factory.
void RegisterScriptBackEnd();
