/*
 * Turns SVG text or metafile bytes into a renderer and draws the picture into a frame, with
 * fitting, clipping and colour conversion. Loading by path and by bytes meet in loadBytes, which
 * replaces the kept bytes and the renderer together once the new picture has proved valid.
 * VectorGraphic owns such a file as a child and watches it for changes. When drawing, it settles
 * the box and the colour transform itself, so the file must not fit the picture again. Streams
 * hold the SVG bytes, from which loading builds the renderer anew.
 */
#include "imaging/model/VectorGraphic.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/ColourLayer.h"
#include "imaging/model/Metafile.h"
#include "imaging/model/ObjectStream.h"
#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

#include <optional>

namespace vekImage {

namespace {

// Vector files larger than this are refused rather than read whole.
constexpr qint64 kMaxVectorFileBytes = 64 * 1024 * 1024;

// Saves the painter's state for the scope's life.
class PainterStateScope {
public:
    // Restoring undoes the latest save, so scopes on one painter must nest, and the painter must
    // outlive them.
    explicit PainterStateScope(QPainter& painter) : m_painter(painter) { m_painter.save(); }
    ~PainterStateScope() { m_painter.restore(); }
    PainterStateScope(const PainterStateScope&) = delete;
    PainterStateScope& operator=(const PainterStateScope&) = delete;

private:
    QPainter& m_painter;
};

// A cheap first sieve: an XML declaration passes whatever the document is, and the renderer's own
// validity test turns other XML away later. The search within the first 4096 bytes finds a root
// that follows a comment or a doctype.
bool looksLikeSvg(const QByteArray& data)
{
    const QByteArray head = data.left(4096).trimmed();
    return head.startsWith("<?xml") || head.startsWith("<svg") || head.contains("<svg");
}

} // namespace

GraphicFile::GraphicFile() = default;
GraphicFile::~GraphicFile() = default;

// The error text is not copied: it belongs to a load, and the copy has made none.
GraphicFile::GraphicFile(const GraphicFile& other)
    : IImage(other), ImageBase(other), IGraphicFile(other), m_data(other.m_data), m_renderer(other.m_renderer)
{
}

QUuid GraphicFile::classId() const
{
    return clsid::GraphicFile;
}

HRESULT GraphicFile::loadFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return E_CANNOT_FIND_IMAGE_FILE;
    QFile file;
    if (!storage::openRegularFile(file, path, nullptr))
        return E_CANNOT_OPEN_IMAGE_FILE;
    // S_FALSE rather than a failure, so the caller may still try the file as a bitmap. Exactly
    // 67108864 bytes still pass.
    if (file.size() > kMaxVectorFileBytes)
        return S_FALSE;
    QByteArray bytes;
    // The limit goes along again because the file may have grown since its size was taken.
    if (!storage::readRegularFile(path, kMaxVectorFileBytes, &bytes, nullptr))
        return E_CANNOT_OPEN_IMAGE_FILE;
    return loadBytes(bytes, QDir::toNativeSeparators(path));
}

HRESULT GraphicFile::loadData(const QByteArray& data)
{
    return loadBytes(data, QString());
}

HRESULT GraphicFile::loadBytes(const QByteArray& data, const QString& name)
{
    QByteArray svg = data;
    const bool metafile = metafileKind(data) != MetafileKind::None;
    QString why;
    if (metafile) {
        // A file that says it is a metafile and cannot be read is damaged, not a bitmap.
        const MetafileSvg converted = metafileToSvg(data);
        svg = converted.svg;
        why = converted.error;
    } else if (!looksLikeSvg(data)) {
        return S_FALSE;
    }
    // Only a failed metafile conversion leaves the SVG empty here, since empty input does not pass
    // the SVG test above.
    auto renderer = svg.isEmpty() ? nullptr : std::make_shared<QSvgRenderer>(svg);
    if (metafile && (!renderer || !renderer->isValid())) {
        if (why.isEmpty())
            why = QStringLiteral("its drawing cannot be shown");
        m_error = name.isEmpty() ? QStringLiteral("The metafile cannot be read: %1.").arg(why)
                                 : QStringLiteral("The metafile \"%1\" cannot be read: %2.").arg(name, why);
        return E_FILE_INVALID;
    }
    // The renderer cannot be null here: a metafile without one has returned already, and SVG text
    // is not empty.
    if (!renderer->isValid())
        return S_FALSE;
    m_data = svg;
    m_renderer = std::move(renderer);
    m_error.clear();
    // Comes last, so that a listener asking for the size or drawing at once meets the new picture.
    notifyChanged();
    return S_OK;
}

QSizeF GraphicFile::naturalSize() const
{
    if (!m_renderer)
        return {};
    // The view box keeps fractions, so one of 100.5 by 50 stays so, while the default size is in
    // whole numbers.
    const QRectF box = m_renderer->viewBoxF();
    if (!box.isEmpty())
        return box.size();
    return QSizeF(m_renderer->defaultSize());
}

TVekSize GraphicFile::size() const
{
    const QSizeF natural = naturalSize();
    if (natural.isEmpty())
        return ImageBase::size();
    return TVekSize(VekUnitPixel, natural.width(), natural.height(), 0.0);
}

void GraphicFile::draw(const DrawContext& context, const TVekFrame& frame)
{
    if (!m_renderer)
        return;
    const FitMode mode = context.fitModeFor(*this);
    const QSizeF natural = naturalSize();
    const TVekFrame box = fitPictureInFrame(frame, natural.width(), natural.height(), mode);
    const auto transform = context.transformFor(*this);
    // Declared outside the condition so that the clip lasts until drawing ends.
    std::optional<FrameClip> clip;
    if (mode == FitModeFill)
        clip.emplace(context, frame);
    ObjectPainter op(context, box);
    if (!op.isVisible())
        return;
    // A drawing's colours are spread over paths, gradients and embedded pictures: it is drawn at
    // device resolution and converted there (only what reaches the device).
    const QRectF target = op.isRotated() ? op.exactRect() : QRectF(op.rect());
    // Nothing outside the picture's frame is part of the picture: a metafile's outlines overhang
    // it by half their pen, and an SVG's shapes may lie past its view box.
    const PainterStateScope scope(op.painter());
    // Intersecting narrows a clip the painter already has, where replacing would discard it.
    op.painter().setClipRect(target, Qt::IntersectClip);
    // The callback must draw on the painter it is handed, which need not be the one above.
    drawConverted(op.painter(), transform.get(), target, [&](QPainter& painter) { m_renderer->render(&painter, target); });
}

void GraphicFile::saveContent(QDataStream& out) const
{
    out << m_data;
}

void GraphicFile::loadContent(QDataStream& in, std::uint32_t)
{
    QByteArray data;
    in >> data;
    // Must precede the empty test, or a broken read would pass for a file stored without a
    // picture.
    checkStream(in);
    if (data.isEmpty()) {
        m_data.clear();
        m_renderer.reset();
        return;
    }
    auto renderer = std::make_shared<QSvgRenderer>(data);
    if (!renderer->isValid())
        throwBadStream(QStringLiteral("vector picture"));
    m_data = data;
    m_renderer = std::move(renderer);
}

VectorGraphic::VectorGraphic(const VectorGraphic& other)
    : IImage(other), ImageBase(other), IVectorGraphic(other), LayerEffectsHolder(other)
{
    // The copy gets its own file, so reloading one graphic's file leaves the other's drawing
    // alone.
    if (other.m_file)
        m_file = std::dynamic_pointer_cast<IGraphicFile>(other.m_file->clone());
    watch(m_file.get());
}

VectorGraphic::~VectorGraphic()
{
    // Runs while m_file is still alive, as members are destroyed after this body.
    stopWatching();
}

std::vector<const IImage*> VectorGraphic::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    if (m_file)
        result.push_back(m_file.get());
    return result;
}

QUuid VectorGraphic::classId() const
{
    return clsid::VectorGraphic;
}

TVekSize VectorGraphic::size() const
{
    return m_file && !m_file->isEmpty() ? m_file->size() : ImageBase::size();
}

void VectorGraphic::setGraphicFile(const std::shared_ptr<IGraphicFile>& file)
{
    // Checked before anything changes, so a refused file leaves the present one in place.
    checkNoCycle(*this, file.get(), iid::VectorGraphic);
    // A file reloaded in place changes the graphic's drawing: its changes are the graphic's.
    replaceWatched(m_file, file);
    notifyChanged();
}

void VectorGraphic::draw(const DrawContext& context, const TVekFrame& frame)
{
    // The drawing is passed as a callback, which must use the context and frame it receives, not
    // the outer ones.
    drawWithLayerEffects(context, *this, frame, layerEffects(),
                         [this](const DrawContext& inner, const TVekFrame& f) { drawContent(inner, f); });
}

void VectorGraphic::drawContent(const DrawContext& context, const TVekFrame& frame) const
{
    if (!m_file)
        return;
    // The graphic's mode rules; the box has the picture's proportions and the file fills it.
    const FitMode mode = context.fitModeFor(*this);
    const TVekSize natural = m_file->size();
    const TVekFrame box = fitPictureInFrame(frame, natural.width, natural.height, mode);
    std::optional<FrameClip> clip;
    if (mode == FitModeFill)
        clip.emplace(context, frame);
    // The file is the graphic's drawing: it takes the graphic's colour space.
    DrawContext inner = context.withTransformFor(*m_file, context.transformFor(*this));
    // The box already has the right proportions; without the override the file would apply its own
    // mode a second time.
    inner.fitOverride = FitModeStretch;
    m_file->draw(inner, box);
}

void VectorGraphic::saveContent(QDataStream& out) const
{
    writeObject(out, m_file.get());
    m_layerEffects.save(out);
}

void VectorGraphic::loadContent(QDataStream& in, std::uint32_t version)
{
    ImagePtr object = readObject(in);
    auto file = std::dynamic_pointer_cast<IGraphicFile>(object);
    // A null object is valid and means a graphic without a file; only an object of another type is
    // refused.
    if (object && !file)
        throwBadStream(QStringLiteral("graphic file expected"));
    LayerEffectList effects;
    // Version 1 content ends after the file, so reading effects there would eat into whatever
    // follows. The list then stays empty.
    if (version >= 2 && !effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    // Members change only after everything has been read, so a bad stream leaves the graphic as it
    // was.
    replaceWatched(m_file, file);
    m_layerEffects = effects;
}

} // namespace vekImage
