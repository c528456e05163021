/*
 * Implements an image container that shows its own picture or, lacking one, that of a hole it
 * links to, scaled under a fit mode kept in a raw byte record. Drawing runs through openAccess,
 * which lets listeners supply or reload the picture, then drawPicture, then closeAccess. Setters
 * that change state call notifyChanged. Streams carry links as names: readLink queues a request in
 * the innermost HoleLinkScope of the thread, and resolve turns it into a pointer or hands it
 * outward. Saving and loading must therefore run inside such a scope for links to be named and
 * restored.
 */
#include "imaging/model/ImageHole.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/Layout.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/RasterGraphic.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vekImage {

namespace {

// Links between shared holes may chain; a longer chain is taken for a loop.
constexpr int kMaxLinkDepth = 16;

} // namespace

std::int32_t HoleRecord::fitMode() const
{
    // Builds the value byte by byte, so it is the same on any host: bytes 2, 1, 0, 0 give 2 + 256
    // = 258, and four bytes of 255 give -1.
    return std::int32_t(std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
                        | std::uint32_t(bytes[3]) << 24);
}

void HoleRecord::setFitMode(std::int32_t mode)
{
    const auto v = std::uint32_t(mode);
    bytes[0] = std::uint8_t(v);
    bytes[1] = std::uint8_t(v >> 8);
    bytes[2] = std::uint8_t(v >> 16);
    bytes[3] = std::uint8_t(v >> 24);
}

ImageHole::ImageHole()
{
    m_record.setFitMode(FitModeFit);
}

// The copy gets its own clone of the image but shares the linked hole, so both holes follow the
// same source.
ImageHole::ImageHole(const ImageHole& other)
    : IImage(other), IImageHole(other), ImageBase(other), LayerEffectsHolder(other),
      m_image(other.m_image ? other.m_image->clone() : nullptr), m_source(other.m_source),
      m_linkName(other.m_linkName), m_record(other.m_record)
{
    // Access listeners belong to the original hole's page; the copy starts without any.
    watch(m_image.get());
    watch(m_source.get());
}

ImageHole::~ImageHole()
{
    // Must run here, while m_image and m_source still hold their objects: members are destroyed
    // only after this body.
    stopWatching();
}

// The linked hole is reported even while the hole's own image hides it.
std::vector<const IImage*> ImageHole::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    if (m_image)
        result.push_back(m_image.get());
    if (m_source)
        result.push_back(m_source.get());
    return result;
}

QUuid ImageHole::classId() const
{
    return clsid::ImageHole;
}

FitMode ImageHole::fitMode() const
{
    const std::int32_t mode = m_record.fitMode();
    // An out-of-range stored mode reads as FitModeFit, but the record keeps its bytes, so saving
    // writes them back unchanged.
    return mode >= FitModeNone && mode <= FitModeStretch ? FitMode(mode) : FitModeFit;
}

void ImageHole::setFitMode(FitMode mode)
{
    if (mode < FitModeNone || mode > FitModeStretch)
        throw EngineError(E_INVALIDARG, iid::ImageHole, QStringLiteral("Invalid fit mode %1").arg(int(mode)));
    // Compares the raw stored value, not fitMode(): a record with an out-of-range mode is
    // rewritten when FitModeFit is set, although fitMode() already answered that.
    if (m_record.fitMode() == mode)
        return;
    m_record.setFitMode(mode);
    notifyChanged();
}

void ImageHole::setImage(const ImagePtr& image)
{
    checkNoCycle(*this, image.get(), iid::ImageHole);
    // Cleared before the early return: setting null on an empty hole would otherwise leave a kept
    // name for writeLink to store again.
    m_linkName.clear();
    // The same image still counts as a change while a link exists, because the link has to be
    // dropped.
    if (image == m_image && !m_source)
        return;
    replaceWatched(m_image, image);
    replaceWatched(m_source, {});
    notifyChanged();
}

void ImageHole::setSource(const std::shared_ptr<IImageHole>& source)
{
    // A link is followed when drawing, as an image is: it may not lead back to the hole.
    checkNoCycle(*this, source.get(), iid::ImageHole);
    m_linkName.clear();
    if (source == m_source)
        return;
    // The hole's own image stays in place and keeps precedence in effectiveImage; the link shows
    // only once that image is gone.
    replaceWatched(m_source, source);
    notifyChanged();
}

// Own image first, then the chain of sources, taking the first image found. At most 16 linked
// holes are examined (depth 0 to 15); an image held only by the 17th is not found and the result
// is null.
ImagePtr ImageHole::effectiveImage() const
{
    if (m_image)
        return m_image;
    auto link = m_source;
    for (int depth = 0; link && depth < kMaxLinkDepth; ++depth) {
        if (ImagePtr image = link->image())
            return image;
        link = link->source();
    }
    return nullptr;
}

void ImageHole::setHoleRecord(const HoleRecord& record)
{
    if (record == m_record)
        return;
    // The mode inside the record is not range-checked here; fitMode() handles a bad one when
    // reading.
    m_record = record;
    notifyChanged();
}

void ImageHole::adviseAccess(IImageAccessEvents* listener)
{
    // Null and repeated listeners are ignored, so a listener hears each event once and a single
    // unadviseAccess removes it.
    if (listener && std::find(m_accessListeners.begin(), m_accessListeners.end(), listener) == m_accessListeners.end())
        m_accessListeners.push_back(listener);
}

void ImageHole::unadviseAccess(IImageAccessEvents* listener)
{
    m_accessListeners.erase(std::remove(m_accessListeners.begin(), m_accessListeners.end(), listener),
                            m_accessListeners.end());
}

void ImageHole::draw(const DrawContext& context, const TVekFrame& frame)
{
    // This shared pointer keeps the picture alive to the end of the draw, even if a listener
    // replaces the hole's image meanwhile.
    const ImagePtr picture = openAccess((context.flags & DrawPrintTransform) != 0);
    if (!picture)
        return;
    drawWithLayerEffects(context, *this, frame, layerEffects(), [&](const DrawContext& inner, const TVekFrame& f) {
        drawPicture(inner, f, *picture);
    });
    closeAccess();
}

ImagePtr ImageHole::openAccess(bool print)
{
    // Listeners may load the picture now: on the screen only when the hole has none yet, for
    // print every time (the page then puts in its final picture instead of a draft).
    const auto listeners = m_accessListeners;
    // A callback may advise or unadvise listeners, which would invalidate iteration over the
    // member list. The loops walk a copy instead, and this check skips those removed since, whose
    // pointers may no longer be valid.
    auto stillAdvised = [this](IImageAccessEvents* l) {
        return std::find(m_accessListeners.begin(), m_accessListeners.end(), l) != m_accessListeners.end();
    };
    // effectiveImage() is asked again for each listener, so on the screen the requests stop once
    // one listener has supplied a picture.
    for (IImageAccessEvents* listener : listeners) {
        if (!stillAdvised(listener))
            continue;
        if (print)
            listener->imageRequestedForPrint(*this);
        else if (!effectiveImage())
            listener->imageRequested(*this);
    }

    // A graphic whose file changed since its pixels were read asks its page to reload it.
    if (const auto graphic = std::dynamic_pointer_cast<IRasterGraphic>(effectiveImage());
        graphic && graphic->needsRefresh()) {
        // needsRefresh() was tested once before this loop, so the remaining listeners are told
        // even if the first has already reloaded the graphic.
        for (IImageAccessEvents* listener : listeners) {
            if (!stillAdvised(listener))
                continue;
            if (print)
                listener->graphicRefreshRequestedForPrint(*this);
            else
                listener->graphicRefreshRequested(*this);
        }
    }

    // Fetched afresh, since the callbacks above may have set or replaced the image.
    ImagePtr picture = effectiveImage();
    if (!picture)
        return nullptr;
    for (IImageAccessEvents* listener : listeners) {
        if (stillAdvised(listener))
            listener->imageAccessStarting(*this);
    }
    return picture;
}

void ImageHole::closeAccess()
{
    // Copies and rechecks as openAccess does, but from the list as it stands now.
    const auto listeners = m_accessListeners;
    for (IImageAccessEvents* listener : listeners) {
        if (std::find(m_accessListeners.begin(), m_accessListeners.end(), listener) != m_accessListeners.end())
            listener->imageAccessEnded(*this);
    }
}

TVekFrame ImageHole::pictureBox(const TVekFrame& frame, const IImage& picture) const
{
    const TVekSize natural = picture.size();
    FitMode mode = fitMode();
    if (mode == FitModeNone)
        mode = FitModeFit;
    // A picture turned a quarter fits with its extents swapped.
    const bool quarter = natural.rotation == 0.25 || natural.rotation == 0.75;
    // Only rotations of exactly 0.25 or 0.75 swap the extents: a 300 by 200 picture at 0.25 is
    // fitted as 200 by 300.
    const double w = quarter ? natural.height : natural.width;
    const double h = quarter ? natural.width : natural.height;
    return fitPictureInFrame(frame, w, h, mode);
}

void ImageHole::layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent)
{
    // The picture is laid out under the hole, in the box it is drawn in and cut to the hole's
    // frame, so that output that walks the items (PDF) finds it placed and clipped.
    const ParseItemPtr own = layout.addItem(parent, self(), frame, frame);
    // No listener is asked here, so a picture not yet loaded leaves only the hole's own item.
    // Output that needs the picture calls openAccess before laying out.
    if (const ImagePtr picture = effectiveImage())
        picture->layout(layout, pictureBox(frame, *picture), own);
}

void ImageHole::drawPicture(const DrawContext& context, const TVekFrame& frame, IImage& picture) const
{
    FitMode mode = fitMode();
    if (mode == FitModeNone)
        mode = FitModeFit;
    const TVekFrame box = pictureBox(frame, picture);
    // The box already has the picture's proportions (or the hole's, for stretch): the picture
    // fills it exactly instead of fitting itself again by its own mode.
    DrawContext inner = context;
    inner.fitOverride = FitModeStretch;
    if (mode == FitModeFill) {
        // The clip must stay a named local so that it lasts until the draw returns. Other modes
        // draw unclipped and rely on the box lying within the frame.
        FrameClip clip(context, frame);
        picture.draw(inner, box);
    } else {
        picture.draw(inner, box);
    }
}

// Writes the record's bytes raw, so the stream's byte order setting does not affect them. The link
// is left to writeLink, which stores its name.
void ImageHole::writeHole(QDataStream& out) const
{
    out.writeRawData(reinterpret_cast<const char*>(m_record.bytes.data()), int(m_record.bytes.size()));
    writeObject(out, m_image.get());
    // Links to shared holes are made afresh for every rendering and are not stored.
}

void ImageHole::readHole(QDataStream& in, HoleRecord& record, ImagePtr& image) const
{
    if (in.readRawData(reinterpret_cast<char*>(record.bytes.data()), int(record.bytes.size()))
        != int(record.bytes.size()))
        throwBadStream(QStringLiteral("hole record"));
    image = readObject(in);
}

LayerEffectList ImageHole::readEffects(QDataStream& in, std::uint32_t version) const
{
    LayerEffectList effects;
    // For version 1 nothing is read from the stream and the list stays empty.
    if (version >= 2 && !effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    return effects;
}

// Replaces all earlier content, including the link and its kept name, so it must run before
// readLink, which sets that name anew. It does not call notifyChanged itself.
void ImageHole::takeContent(const HoleRecord& record, const ImagePtr& image, const LayerEffectList& effects)
{
    m_record = record;
    replaceWatched(m_image, image);
    replaceWatched(m_source, {});
    m_linkName.clear();
    m_layerEffects = effects;
}

// A live link is written under the name its scope gives it. Without one, the name kept from
// reading is written, but only if the hole has no image. An empty name reads back as no link.
void ImageHole::writeLink(QDataStream& out) const
{
    QString name;
    if (m_source)
        name = HoleLinkScope::nameOf(m_source.get());
    else if (!m_image)
        name = m_linkName;
    out << name;
}

void ImageHole::readLink(QDataStream& in, std::uint32_t version)
{
    // Older content has no name here; reading one would consume bytes that belong to whatever
    // follows.
    if (version < 3)
        return;
    QString name;
    in >> name;
    checkStream(in);
    if (name.isEmpty())
        return;
    // Kept until resolve makes the link, when setSource clears it. If no scope ever knows the
    // name, it stays for writeLink.
    m_linkName = name;
    HoleLinkScope::requestLink(std::dynamic_pointer_cast<IImageHole>(self()), name);
}

// --- HoleLinkScope ---

namespace {
// Top of a per-thread stack of scopes, chained through m_outer.
thread_local HoleLinkScope* t_linkScope = nullptr;
} // namespace

HoleLinkScope::HoleLinkScope() : m_outer(t_linkScope)
{
    t_linkScope = this;
}

// Scopes must end in reverse order of creation, as locals do. Requests not yet resolved are lost
// with the scope.
HoleLinkScope::~HoleLinkScope()
{
    t_linkScope = m_outer;
}

void HoleLinkScope::addNamed(const QString& name, const IImage* object)
{
    // The object is held as a plain pointer and must outlive the scope's use of it. For duplicate
    // names, resolve finds the one added first.
    m_named.emplace_back(name, object);
}

QString HoleLinkScope::nameOf(const IImage* object)
{
    for (const HoleLinkScope* scope = t_linkScope; scope; scope = scope->m_outer) {
        for (const auto& [name, named] : scope->m_named) {
            if (named == object)
                return name;
        }
    }
    return {};
}

void HoleLinkScope::requestLink(const std::shared_ptr<IImageHole>& hole, const QString& name)
{
    // Outside any scope the request is dropped; the hole still has its kept name.
    if (t_linkScope && hole)
        t_linkScope->m_pending.push_back({hole, name});
}

void HoleLinkScope::resolve()
{
    // Taking the list out first leaves the scope empty, so a second resolve does not repeat these
    // links.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (Pending& link : pending) {
        const IImage* target = nullptr;
        for (const auto& [name, named] : m_named) {
            // Case is ignored, so a link to "Logo" finds an object named "LOGO".
            if (QString::compare(name, link.name, Qt::CaseInsensitive) == 0) {
                target = named;
                break;
            }
        }
        // The cast gives null both for an unknown name and for a named object that is not a hole;
        // both are passed outward. At the outermost scope the request ends and the hole keeps its
        // name.
        auto* shared = dynamic_cast<const IImageHole*>(target);
        if (!shared) {
            if (m_outer)
                m_outer->m_pending.push_back(std::move(link));
            continue;
        }
        // The named object is owned by the composite being read; hand the hole a shared
        // pointer to it through the object itself.
        auto* base = dynamic_cast<ImageBase*>(const_cast<IImageHole*>(shared));
        auto source = base ? std::dynamic_pointer_cast<IImageHole>(base->self()) : nullptr;
        if (!source)
            continue;
        // Tested before setSource so that a loop is reported as a damaged stream. Links made
        // earlier in this pass remain set when it throws.
        if (holdsObject(source.get(), link.hole.get()))
            throw EngineError(VEK_E_BADSTREAM, iid::ImageHole,
                              QStringLiteral("Damaged engine object data (linked holes form a loop)"));
        link.hole->setSource(source);
    }
}

void ImageHole::saveContent(QDataStream& out) const
{
    // This order is the stream format and must match loadContent.
    writeHole(out);
    m_layerEffects.save(out);
    writeLink(out);
}

void ImageHole::loadContent(QDataStream& in, std::uint32_t version)
{
    HoleRecord record;
    ImagePtr image;
    // Read into locals, so a failure in the record, image or effects leaves the hole as it was.
    readHole(in, record, image);
    const LayerEffectList effects = readEffects(in, version);
    takeContent(record, image, effects);
    readLink(in, version);
}

QUuid LabeledImage::classId() const
{
    return clsid::LabeledImage;
}

void LabeledImage::setLabel(const com::Variant& label)
{
    // The type is compared too, so an equal value of another variant type still replaces the
    // label.
    if (label.vt() == m_label.vt() && label == m_label)
        return;
    m_label = label;
    notifyChanged();
}

void LabeledImage::setCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    notifyChanged();
}

// The label and caption sit between the hole part and the effects, so the base class's saveContent
// cannot be reused. Effects and link stay last, as the parts that older versions lack.
void LabeledImage::saveContent(QDataStream& out) const
{
    writeHole(out);
    AttributeStore label;
    label.set(QStringLiteral("label"), m_label);
    label.save(out);
    out << m_caption;
    m_layerEffects.save(out);
    writeLink(out);
}

void LabeledImage::loadContent(QDataStream& in, std::uint32_t version)
{
    HoleRecord record;
    ImagePtr image;
    readHole(in, record, image);
    AttributeStore label;
    label.load(in);
    QString caption;
    in >> caption;
    checkStream(in);
    const LayerEffectList effects = readEffects(in, version);
    takeContent(record, image, effects);
    // Set only after the label, caption and effects have been read, so a failure in any of them
    // changes nothing.
    m_label = label.value(QStringLiteral("label"));
    m_caption = caption;
    readLink(in, version);
}

} // namespace vekImage
