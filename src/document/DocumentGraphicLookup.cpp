// The graphic look-up: a graphic asked for by name, as a job graphic (its draft from the job,
// its final picture from its own file) or as a file named directly, through the draft and final
// graphics caches.
#include "document/Document.h"
#include "document/DocumentPictures.h"
#include "document/DocumentState.h"

#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"
#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QFileInfo>

#include <any>
#include <functional>

namespace {

void checkEngine(HRESULT hr)
{
    if (FAILED(hr))
        vekImage::checkEngineResult(hr, vekImage::IBitmap::kIid);
}

} // namespace

namespace {

using Lookup = std::function<QString(const QString&, CTheDocument::FileSearch)>;

// The name as it is, else with ".JPG", ".JPEG", ".PNG", ".TIF" in turn, where graphics are looked for.
QString findWithExtensions(const Lookup& lookUp, const QString& name)
{
    QString found = lookUp(name, CTheDocument::FileSearch::Graphics);
    if (!found.isEmpty() || name.isEmpty())
        return found;
    for (const char* extension : {".JPG", ".JPEG", ".PNG", ".TIF"}) {
        found = lookUp(name + QLatin1String(extension), CTheDocument::FileSearch::Graphics);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Where graphics are looked for, else where photos are.
QString findGraphicOrImage(const Lookup& lookUp, const QString& storedPath)
{
    const QString found = lookUp(storedPath, CTheDocument::FileSearch::Graphics);
    return found.isEmpty() ? lookUp(storedPath, CTheDocument::FileSearch::Images) : found;
}

} // namespace

QString CTheDocument::FindGraphicFile(const QString& storedPath) const
{
    return ResolveFilePath(storedPath, FileSearch::Graphics);
}

QString CTheDocument::FindGraphicFileWithExtensions(const QString& name) const
{
    return findWithExtensions([this](const QString& path, FileSearch search) { return ResolveFilePath(path, search); },
                              name);
}

QString CTheDocument::ResolveGraphicFile(const QString& storedPath) const
{
    return findGraphicOrImage([this](const QString& path, FileSearch search) { return ResolveFilePath(path, search); },
                              storedPath);
}

GraphicFileRead CTheDocument::lookUpGraphicForPages(const QString& key, const QString& file,
                                                    std::function<QString(const Lookup&)> find, bool readIt,
                                                    QString* found)
{
    struct Look {
        QString found;
        GraphicFileRead read;
    };
    Look look = std::any_cast<Look>(readForPages(
        key, file,
        [lookUp = lookupForThread(), find, readIt](bool* stands) {
            Look look;
            look.found = find(lookUp);
            if (readIt && !look.found.isEmpty())
                look.read = ReadGraphicFile(look.found);
            // Nothing found, or nothing read that is a picture: the pages made again meet the same.
            *stands = look.found.isEmpty() || (readIt && !look.read.bitmap && !look.read.object);
            return std::any(look);
        },
        QDir::isAbsolutePath(file) ? QFileInfo(file).absolutePath() : QString()));
    *found = look.found;
    return std::move(look.read);
}

CGraphicCacheEntry CTheDocument::GetGraphic(const QString& name, bool final)
{
    PicturesState& pictures = Pictures();
    // The window's pages have graphic files looked up and read on the thread that reads their
    // photos: the folders looked in may be on a share that does not answer. The page waits.
    const bool forPages = onInterfaceThreadWaiting();

    if (!pictures.graphics.Contains(name)) {
        // A file named directly: drafts and finals alike are kept in the draft cache, and used
        // while the file's modification time is the one they were loaded at.
        GraphicCache& cache = pictures.draftGraphics;
        const QDateTime kept = cache.Has(name) ? cache.GetFileTime(name) : QDateTime();
        QString path;
        GraphicFileRead read;
        if (forPages) {
            // The pages look again only at a kept file on a local disk; one on a share stands
            // until a print looks it up again.
            if (kept.isValid()) {
                const CGraphicCacheEntry entry = cache.Get(name);
                const QString keptPath = QString::fromUtf8(entry.second);
                if (storage::mayStopAnswering(keptPath) || QFileInfo(keptPath).lastModified() == kept)
                    return entry;
            }
            read = lookUpGraphicForPages(
                QStringLiteral("graphic file/") + name, name,
                [name](const Lookup& lookUp) { return findWithExtensions(lookUp, name); }, true, &path);
            if (path.isEmpty())
                return {};
        } else {
            path = FindGraphicFileWithExtensions(name);
            if (path.isEmpty())
                return {};
            read = ReadGraphicFile(path, kept);
        }
        if (!read.modified.isValid())
            return {};
        if (kept.isValid() && read.modified == kept)
            return cache.Get(name);
        const QDateTime& modified = read.modified;
        CGraphicImage graphic;
        if (read.bitmap)
            graphic = CGraphicImage(read.bitmap, -1, nullptr);
        else if (read.object)
            graphic = CGraphicImage(read.object);
        if (graphic.IsEmpty()) {
            // Found but not a picture this program reads (a Windows metafile, say).
            ReportMissingPicture(name);
            return {};
        }
        CGraphicCacheEntry entry(graphic, name.toUtf8(), path.toUtf8());
        cache.Put(name, entry, modified);
        return entry;
    }

    // A job graphic.
    if (!final && pictures.draftGraphics.Has(name))
        return pictures.draftGraphics.Get(name);
    const QString file = pictures.graphics.Get(name).text;
    const QByteArray fileText = file.toUtf8();
    // Where its file is, and for a final the file read, for the pages on the reading thread.
    QString found;
    GraphicFileRead read;
    const auto lookUp = [&](bool readIt) {
        if (file.isEmpty())
            return;
        if (!forPages) {
            found = ResolveGraphicFile(file);
            return;
        }
        read = lookUpGraphicForPages(
            (readIt ? QStringLiteral("graphic final/") : QStringLiteral("graphic path/")) + name, file,
            [file](const Lookup& lookUp) { return findGraphicOrImage(lookUp, file); }, readIt, &found);
    };
    if (!final) {
        CGraphicImage draft = LoadGraphic(name, false);
        lookUp(false);
        CGraphicCacheEntry entry(std::move(draft), fileText, found.toUtf8());
        pictures.draftGraphics.Put(name, entry);
        return entry;
    }
    if (pictures.finalGraphics.Has(name))
        return pictures.finalGraphics.Get(name);
    auto keep = [&](CGraphicImage graphic, const QString& path) {
        CGraphicCacheEntry entry(std::move(graphic), fileText, path.toUtf8());
        pictures.finalGraphics.Put(name, entry);
        return entry;
    };
    if (GetStoredGraphicKind(name) == CGraphicImage::Vector)
        return keep(LoadGraphic(name, true), QString());
    if (file.isEmpty())
        return keep(LoadGraphic(name, true), QString());

    lookUp(true);
    if (!found.isEmpty()) {
        if (!forPages)
            read = ReadGraphicFile(found);
        if (const vekImage::BitmapPtr& bitmap = read.bitmap) {
            const auto [colour, mask] = ReadGraphicTransparency(name);
            if (colour != -1)
                checkEngine(bitmap->setTransparentColour(colour));
            else if (mask)
                checkEngine(bitmap->setMaskBitmap(mask));
            return keep(CGraphicImage(bitmap, colour, mask), found);
        }
        if (read.object)
            return keep(CGraphicImage(read.object), found);
    }
    // The graphic's file is gone (or no longer loads): output gets what the job stores, its
    // final bitmap or else its draft, and the file is reported, where the print dropped the
    // graphic without a word.
    ReportMissingPicture(file);
    CGraphicImage stored = LoadGraphic(name, true);
    if (stored.IsEmpty())
        stored = LoadGraphic(name, false);
    if (stored.IsEmpty())
        return CGraphicCacheEntry(CGraphicImage(), fileText, found.toUtf8());
    return keep(std::move(stored), found);
}

HRESULT DocumentImageNeighbours::GetGraphicObject(const QString& name, std::int32_t pictureArg, bool* found,
                                                  com::UnknownPtr* object) const
{
    *found = true;
    object->reset();
    try {
        // The look-up fills the document's caches: the answers are the document's own state.
        const CGraphicCacheEntry entry = const_cast<CTheDocument&>(m_document).GetGraphic(name, pictureArg != 0);
        *object = entry.image.GetImage();
        return S_OK;
    } catch (const CMyException& error) {
        return error.Error();
    } catch (const vekImage::EngineError& error) {
        return error.error();
    }
}
