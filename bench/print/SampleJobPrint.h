// The sample class job (30 subjects) written, its designs found, and printed through the
// program's own print path: what the benchmarks of whole runs share.
#pragma once

#include "SampleJob.h"

#include "designs/DesignCollection.h"
#include "document/Document.h"
#include "document/DocumentEvents.h"
#include "foundation/Options.h"
#include "print/JobPageFactory.h"
#include "print/PrintProgress.h"
#include "print/PrintRun.h"
#include "print/PrintSettings.h"
#include "vintrel/Vintrel.h"
#include "vintrel/VintrelJob.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace samplejobprint {

// No dialogs: the print run takes the settings as they are.
class Host : public IPrintHost {
public:
    bool IsMainWindowEnabled() override { return true; }
    void SetMainWindowEnabled(bool) override {}
    bool RunPrintDialog(CTheDocument*, CVintrel&, PrintSelection&) override { return true; }
    std::unique_ptr<IPrintProgress> CreateProgressDialog() override { return nullptr; }
    void RunPrintSetupDialog() override {}
};

// The limit's decode of picture files: libjpeg-turbo's own call for a JPEG, into 32-bit pixels as
// the program draws them; Qt's reader for anything else.
class PlainDecoder {
public:
    PlainDecoder() : m_handle(tjInitDecompress()) {}
    ~PlainDecoder() { tjDestroy(m_handle); }
    PlainDecoder(const PlainDecoder&) = delete;
    PlainDecoder& operator=(const PlainDecoder&) = delete;

    void decode(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = file.readAll();
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        int width = 0, height = 0, sampling = 0, colourspace = 0;
        if (tjDecompressHeader3(m_handle, data, (unsigned long)bytes.size(), &width, &height, &sampling, &colourspace) == 0) {
            const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
            m_pixels.resize(std::size_t(width) * std::size_t(height) * 4);
            tjDecompress2(m_handle, data, (unsigned long)bytes.size(), m_pixels.data(), width, width * 4, height,
                          cmyk ? TJPF_CMYK : TJPF_BGRX, 0);
            benchmark::DoNotOptimize(m_pixels.data());
            return;
        }
        benchmark::DoNotOptimize(QImage::fromData(bytes));
    }

private:
    tjhandle m_handle;
    std::vector<unsigned char> m_pixels;
};

// The limit of a run that printed `pdf` from the pictures in `jobFolder`: each picture file
// decoded once (PlainDecoder), the PDF's bytes written to a file beside it; its seconds.
inline double limitSeconds(const QString& jobFolder, const QByteArray& pdf, const QString& scratch)
{
    const auto start = std::chrono::steady_clock::now();
    PlainDecoder decoder;
    const QDir folder(jobFolder);
    for (const QString& name : folder.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files))
        decoder.decode(folder.filePath(name));
    {
        QFile copy(scratch);
        copy.open(QIODevice::WriteOnly);
        copy.write(pdf);
    }
    QFile::remove(scratch);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes the job made by `recipe` into the folder with default options and print settings, and
// makes its designs the ones found. False with the error when the job cannot be written.
inline bool prepare(const QString& folder, samplejob::Written* written, QString* error,
                    const samplejob::Recipe& recipe = samplejob::Recipe::classSample())
{
    GetOptions() = COptions();
    GetPrintSettings() = CPrintSettings();
    if (!samplejob::writeSampleJob(folder, recipe, written, error))
        return false;
    DesignCollection& designs = DesignCollection::instance();
    designs.SetSearchPathMode(1);
    designs.SetSearchPaths({written->designFolder});
    designs.Rescan(true);
    return true;
}

// One run of the job's pages of the kinds asked for to the target, into the folder, from opening
// the job to closing the file, with the decoded pictures kept within `budget` bytes (0: the
// machine's default); its seconds.
inline double print(const QString& jobPath, CPrintSettings::Target target, const QString& out, bool packs = true,
                    bool composites = true, bool groups = true, std::size_t budget = 0)
{
    QDir().mkpath(out);
    const auto start = std::chrono::steady_clock::now();
    {
        CTheDocument doc;
        doc.OpenJobFile(jobPath, false);
        CPrintSettings& settings = GetPrintSettings();
        settings.target = target;
        settings.SetOutputFolder(out);
        settings.pictureBudget = budget;
        CVintrel::SetPackageInclude(packs, composites, groups);
        CVintrel vintrel(&doc, MakeDocumentVintrelJob(doc));
        FileOpenEvent opened;
        vintrel.OnEvent(&doc, &opened);
        vintrel.SelectAllFolders();
        JobPageFactory factory(&doc);
        Host host;
        OnFilePrint(&doc, vintrel, host, factory);
        FileClosingEvent closing;
        vintrel.OnEvent(&doc, &closing);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace samplejobprint
