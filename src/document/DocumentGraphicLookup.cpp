// The graphic look-up: a graphic asked for by name, as a job graphic (its draft from the job,
// its final picture from its own file) or as a file named directly, through the draft and final
// graphics caches.
#include "document/Document.h"
#include "document/DocumentPictures.h"
#include "document/DocumentState.h"

#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"

#include <QFileInfo>

namespace {

void checkEngine(HRESULT hr)
{
    if (FAILED(hr))
        vekImage::checkEngineResult(hr, vekImage::IBitmap::kIid);
}

} // namespace

QString CTheDocument::FindGraphicFile(const QString& storedPath) const
{
    return ResolveFilePath(storedPath, FileSearch::Graphics);
}

QString CTheDocument::FindGraphicFileWithExtensions(const QString& name) const
{
    QString found = FindGraphicFile(name);
    if (!found.isEmpty() || name.isEmpty())
        return found;
    for (const char* extension : {".JPG", ".JPEG", ".PNG", ".TIF"}) {
        found = FindGraphicFile(name + QLatin1String(extension));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString CTheDocument::ResolveGraphicFile(const QString& storedPath) const
{
    const QString found = FindGraphicFile(storedPath);
    return found.isEmpty() ? ResolveFilePath(storedPath) : found;
}

CGraphicCacheEntry CTheDocument::GetGraphic(const QString& name, bool final)
{
    PicturesState& pictures = Pictures();

    if (!pictures.graphics.Contains(name)) {
        // A file named directly: drafts and finals alike are kept in the draft cache, and used
        // while the file's modification time is the one they were loaded at.
        const QString path = FindGraphicFileWithExtensions(name);
        if (path.isEmpty())
            return {};
        GraphicCache& cache = pictures.draftGraphics;
        const QDateTime kept = cache.Has(name) ? cache.GetFileTime(name) : QDateTime();
        const GraphicFileRead read = ReadGraphicFile(path, kept);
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
    const QString found = file.isEmpty() ? QString() : ResolveGraphicFile(file);
    const QByteArray fileText = file.toUtf8();
    if (!final) {
        CGraphicCacheEntry entry(LoadGraphic(name, false), fileText, found.toUtf8());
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

    if (!found.isEmpty()) {
        const GraphicFileRead read = ReadGraphicFile(found);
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
