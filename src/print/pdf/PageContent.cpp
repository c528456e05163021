#include "print/pdf/PageContent.h"

#include "print/pdf/BuiltInProfiles.h"
#include "print/pdf/PdfCanvas.h"

#include "foundation/Exceptions.h"
#include "foundation/MemoryStream.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/model/Layout.h"
#include "imaging/model/MaskHolder.h"
#include "imaging/model/ObjectMask.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/model/Placeholders.h"
#include "imaging/model/RasterGraphic.h"
#include "imaging/model/Render.h"
#include "imaging/pixels/Bitmap.h"
#include "imaging/pixels/BitmapCodec.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>
#include <numbers>

using namespace vekImage;

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kPixelsPerInch = 300.0;
// Room left around an object with layer effects: a shadow or glow reaches beyond its frame.
constexpr int kEffectsRoom = 150;

TVekFrame inInches(const TVekFrame& frame) { return ConvertFrameUnits(frame, VekUnitInch); }

// Where an object sits on the page: its bottom-left corner in points (y up) and the turn of its
// bottom edge, so that its own coordinates run right and up from that corner in points.
struct Placement {
    QPointF origin;
    double turns = 0;
    double width = 0;  // points
    double height = 0; // points
};

// EXIF orientations as counter-clockwise quarter turns; -1 for the mirrored ones.
int exifTurns(int orientation)
{
    switch (orientation) {
    case 3: return 2;
    case 6: return 3;
    case 8: return 1;
    case 2:
    case 4:
    case 5:
    case 7: return -1;
    default: return 0;
    }
}

// The one component of a picture (RGB32) whose every pixel is grey; null when one is not.
QImage greyOf(const QImage& image)
{
    QImage grey(image.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        throw std::bad_alloc();
    const int wide = image.width();
    for (int y = 0, high = image.height(); y < high; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < wide; ++x) {
            const QRgb p = row[x];
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                return {};
            out[x] = uchar(qRed(p));
        }
    }
    return grey;
}

bool isNetworkPath(const QString& path)
{
    return path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
}

// What an object draws follows from its class and its stored form; empty when it cannot be stored.
std::optional<QByteArray> storedForm(const IImage& object)
{
    MemoryStream stored;
    try {
        object.save(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QByteArray key = object.classId().toRfc4122();
    key.append(reinterpret_cast<const char*>(stored.bytes().data()), qsizetype(stored.bytes().size()));
    return key;
}

template <typename T>
void appendRaw(QByteArray& key, const T& value)
{
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void appendFrame(QByteArray& key, const TVekFrame& frame)
{
    appendRaw(key, frame.units);
    for (const double value : {frame.x, frame.y, frame.width, frame.height, frame.rotation})
        appendRaw(key, value);
}

} // namespace

struct CPdfPageContent::Walk {
    CPdf::PAGE_CANVAS& canvas;
    QRectF part;       // inches from the page's top-left
    TVekFrame pageFrame;
    bool cull = false;
    TVekMapping partPixels; // page inches onto the part's 300-ppi pixels
    TVekRect pageInPart;    // the page's 300-ppi pixels, from the part's corner
    TVekMapping pageMapping; // page inches onto the page's 300-ppi pixels, as the page was laid out

    QPointF toPoints(const TVekPoint& point) const
    {
        const TVekPoint p = point.ConvertUnits(VekUnitInch);
        return {(p.x - part.left()) * kPointsPerInch, canvas.Height() - (p.y - part.top()) * kPointsPerInch};
    }

    std::vector<QPointF> polygon(const TVekFrame& frame) const
    {
        const TVekFrame f = inInches(frame);
        return {toPoints(f.GetTopLeft()), toPoints(f.GetTopRight()), toPoints(f.GetBottomRight()),
                toPoints(f.GetBottomLeft())};
    }

    Placement place(const TVekFrame& frame) const
    {
        const TVekFrame f = inInches(frame);
        Placement placement;
        placement.origin = toPoints(f.GetBottomLeft());
        const QPointF right = toPoints(f.GetBottomRight());
        double turns = 0;
        const double dx = right.x() - placement.origin.x();
        const double dy = right.y() - placement.origin.y();
        // Quarter turns stay exact, so that upright and turned objects get clean matrices.
        if (std::abs(dy) < 1e-9 && dx >= 0)
            turns = 0;
        else if (std::abs(dx) < 1e-9)
            turns = dy > 0 ? 0.25 : 0.75;
        else if (std::abs(dy) < 1e-9)
            turns = 0.5;
        else {
            turns = std::atan2(dy, dx) / (2 * std::numbers::pi);
            if (turns < 0)
                turns += 1;
        }
        placement.turns = turns;
        placement.width = f.width * kPointsPerInch;
        placement.height = f.height * kPointsPerInch;
        return placement;
    }

    // Whole points with 2 points of slack on every side, as output always culled: an object that
    // only touches the part's edge is left to the neighbouring part.
    bool outside(const TVekFrame& frame) const
    {
        if (!cull)
            return false;
        const TVekFrame box = GetBoundingFrame(inInches(frame));
        const auto rect = [](double left, double top, double width, double height) {
            const double l = std::round(left * kPointsPerInch) + 2;
            const double t = std::round(top * kPointsPerInch) + 2;
            const double r = std::round((left + width) * kPointsPerInch) - 2;
            const double b = std::round((top + height) * kPointsPerInch) - 2;
            return QRectF(QPointF(l, t), QPointF(r, b));
        };
        const QRectF object = rect(box.x - box.width / 2, box.y - box.height / 2, box.width, box.height);
        const QRectF visible = rect(part.left(), part.top(), part.width(), part.height());
        return !(object.isValid() && visible.isValid() && object.intersects(visible));
    }
};

CPdfPageContent::CPdfPageContent(CPdf& writer) : m_writer(writer) {}

std::uint32_t CPdfPageContent::BuiltInColourSpace(int code)
{
    const auto found = m_builtInSpaces.find(code);
    if (found != m_builtInSpaces.end())
        return found->second;
    const QByteArray profile = builtInIccProfile(code);
    // A profile that cannot be made leaves the images in device colours; no space is kept, so
    // that nothing names a missing object.
    if (profile.isEmpty())
        return 0;
    const std::uint32_t space = m_writer.WriteIccColourSpaceFromMemory(profile.constData(), profile.size());
    if (space != 0)
        m_builtInSpaces.emplace(code, space);
    return space;
}

std::uint32_t CPdfPageContent::ListColourSpace(const PdfListProfile& profile)
{
    if (profile.code >= 1 && profile.code <= 9)
        return BuiltInColourSpace(profile.code);
    if (profile.code != -2 || profile.bytes.isEmpty())
        return 0;
    const Md5Digest digest = Md5OfBuffer(profile.bytes.constData(), std::size_t(profile.bytes.size()));
    const auto found = m_profileSpaces.find(digest);
    if (found != m_profileSpaces.end())
        return found->second;
    const std::uint32_t space = m_writer.WriteIccColourSpaceFromMemory(profile.bytes.constData(), profile.bytes.size());
    m_profileSpaces.emplace(digest, space);
    return space;
}

void CPdfPageContent::FillPage(CPdf::PAGE_CANVAS& canvas, const ImagePtr& pageImage, const QSizeF& pageInches,
                               const QRectF& part)
{
    if (!pageImage)
        throw CMyException(E_FAIL, "E_FAIL", "PrintToPdf", __LINE__);
    const TVekFrame pageFrame = FrameOfSize(TVekSize(VekUnitInch, pageInches.width(), pageInches.height()));
    const TVekRect pagePixels(0, 0, int(std::lround(pageInches.width() * kPixelsPerInch)),
                              int(std::lround(pageInches.height() * kPixelsPerInch)));
    TVekMapping mapping(pagePixels);
    mapping.ToPixels(pageFrame, pagePixels);
    requestPrintPictures(pageImage);
    ImageLayout layout;
    layout.layoutImage(pageImage, pageFrame, mapping);
    if (layout.count() == 0)
        return;

    // The part's pixels start at its rounded top-left corner, as the bitmap output draws a piece.
    const int left = int(std::lround(part.left() * kPixelsPerInch));
    const int top = int(std::lround(part.top() * kPixelsPerInch));
    const TVekRect partRect(0, 0, std::max(1, int(std::lround(part.width() * kPixelsPerInch))),
                            std::max(1, int(std::lround(part.height() * kPixelsPerInch))));
    const TVekRect pageInPart(-left, -top, -left + pagePixels.right, -top + pagePixels.bottom);
    TVekMapping partPixels(partRect);
    partPixels.ToPixels(pageFrame, pageInPart);

    const bool whole = part.topLeft() == QPointF(0, 0) && part.size() == pageInches;
    Walk state{canvas, part, pageFrame, !whole, partPixels, pageInPart, mapping};
    walk(state, layout.item(0), nullptr, TVekFrame(VekUnitRelative, 0, 0, 1, 1, 0));
}

template <class To>
To* CPdfPageContent::as(IImage* object)
{
    if (!object)
        return nullptr;
    // Every object of a class keeps its interfaces at the same distance from its start: the
    // class's layout is fixed, whatever the virtual bases.
    char* const start = static_cast<char*>(dynamic_cast<void*>(object));
    const std::pair<const std::type_info*, const std::type_info*> key{&typeid(*object), &typeid(To)};
    if (const auto found = m_casts.find(key); found != m_casts.end())
        return found->second == kNoInterface ? nullptr : reinterpret_cast<To*>(start + found->second);
    To* const cast = dynamic_cast<To*>(object);
    m_casts.emplace(key, cast ? reinterpret_cast<char*>(cast) - start : kNoInterface);
    return cast;
}

void CPdfPageContent::requestPrintPictures(const ImagePtr& object)
{
    // Holes ask their pages for the final pictures when they are drawn for print, and a graphic
    // whose file changed asks to be reloaded. The page is read through its layout, never drawn:
    // every hole a draw would reach is opened and closed here in the order a draw opens it, each
    // around the holes inside its picture, and nothing is drawn. What a page put into a
    // placeholder is left: its holes are opened as it goes out.
    // A page is thousands of objects, each asked what it is: the casts are answered by class.
    IImage* const raw = object.get();
    if (!raw || as<IPlaceholder>(raw))
        return;
    if (auto* const hole = as<ImageHole>(raw)) {
        const ImagePtr picture = hole->openAccess(true);
        if (!picture)
            return;
        // The hole is let go whatever its picture's holes do.
        try {
            requestPrintPictures(picture);
        } catch (...) {
            hole->closeAccess();
            throw;
        }
        hole->closeAccess();
    } else if (auto* const composite = as<IComposite>(raw)) {
        for (int i = 0, count = composite->Count(); i < count; ++i)
            requestPrintPictures(composite->GetItem(com::Variant::fromI4(i)));
    } else if (auto* const holder = as<IMaskHolder>(raw)) {
        requestPrintPictures(holder->content());
    } else if (auto* const backed = as<IBackgroundable>(raw)) {
        requestPrintPictures(std::dynamic_pointer_cast<IImage>(backed->background()));
    }
}

void CPdfPageContent::walk(Walk& state, const ParseItemPtr& item, const std::shared_ptr<IBitmap>& mask,
                           const TVekFrame& maskFrame)
{
    for (const ParseItemPtr& child : item->children())
        visit(state, child, mask, maskFrame);
}

void CPdfPageContent::visit(Walk& state, const ParseItemPtr& child, const std::shared_ptr<IBitmap>& mask,
                            const TVekFrame& maskFrame)
{
    const ImagePtr object = child->object();
    if (!object || state.outside(child->frame()))
        return;
    std::shared_ptr<IBitmap> childMask = mask;
    TVekFrame childMaskFrame = maskFrame;
    IImage* const raw = object.get();
    if (child->children().empty()) {
        // A leaf: a composite's page is thousands of them, each asked only what it can be.
        if (const auto placeholder = as<IPlaceholder>(raw))
            emitPlaceholder(state, child, *placeholder, childMask, childMaskFrame);
        else
            emitLeaf(state, child, childMask, childMaskFrame);
        return;
    }
    // A container's mask covers everything laid out inside it. A leaf draws its own mask
    // (a picture places it as a soft mask of its own): taken here too, it would mask twice.
    if (!childMask) {
        if (const auto masking = as<IObjectMask>(raw)) {
            if (BitmapPtr own = masking->objectMask(); own && !own->isNull()) {
                childMask = own;
                childMaskFrame = child->frame();
            }
        }
    }
    // Layer effects of a container (a shadow around a hole) surround all it holds: it is
    // drawn whole.
    const auto effects = as<ILayerEffects>(raw);
    if (effects && effects->effectCount() > 0)
        emitRendered(state, child, childMask, childMaskFrame);
    else
        walk(state, child, childMask, childMaskFrame);
}

void CPdfPageContent::emitPlaceholder(Walk& state, const ParseItemPtr& item, const IPlaceholder& placeholder,
                                      const std::shared_ptr<IBitmap>& mask, const TVekFrame& maskFrame)
{
    // A page's layout stops at its placeholders; what the page put into one (a composite's cell:
    // a photo and its caption) is laid out in the placeholder's frame and goes out object by
    // object, so that the photo stays its own image and the caption stays text, uncut.
    const ImagePtr content = placeholder.content();
    if (!content)
        return;
    ImageLayout layout;
    layout.layoutImage(content, item->frame(), state.pageMapping);
    if (layout.count() == 0)
        return;
    // Its holes are given their print pictures as a draw would give them, and let go after: a
    // page of a class holds one cell's full pictures at a time. A picture that cannot be had
    // is asked about by its page on that access.
    std::vector<std::shared_ptr<ImageHole>> open;
    const auto closeAll = [&open] {
        for (const auto& hole : open)
            hole->closeAccess();
        open.clear();
    };
    try {
        for (int i = 0; i < layout.count(); ++i) {
            ImagePtr object = layout.item(i)->object();
            if (auto* const hole = as<ImageHole>(object.get()))
                if (hole->openAccess(true))
                    open.push_back(std::shared_ptr<ImageHole>(std::move(object), hole));
        }
        if (!open.empty())
            layout.layoutImage(content, item->frame(), state.pageMapping);
        // The content is drawn uncut, as the page shows it: a caption wider than its cell stays whole.
        state.canvas.SaveState();
        visit(state, layout.item(0), mask, maskFrame);
        state.canvas.RestoreState();
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

void CPdfPageContent::emitLeaf(Walk& state, const ParseItemPtr& item, const std::shared_ptr<IBitmap>& mask,
                               const TVekFrame& maskFrame)
{
    // Every leaf that paints goes out in one form: its picture, its vectors, or its 300-ppi
    // rendering where it has neither (images inside it, layer effects, a picture's background).
    if (emitRaster(state, item, mask, maskFrame))
        return;
    if (emitVector(state, item, mask, maskFrame))
        return;
    emitRendered(state, item, mask, maskFrame);
}

void CPdfPageContent::beginObject(Walk& state, const ParseItemPtr& item, const std::shared_ptr<IBitmap>& mask,
                                  const TVekFrame& maskFrame)
{
    CPdf::PAGE_CANVAS& canvas = state.canvas;
    canvas.SaveState();
    const ClipDescription clip = item->clip();
    if (clip.kind == 1) {
        canvas.ClipPolygon(state.polygon(clip.frame));
    } else if (clip.kind == 2) {
        for (const TVekFrame& frame : clip.frames)
            canvas.ClipPolygon(state.polygon(frame));
    }
    if (!mask)
        return;
    // The mask lies over its container's frame, in page coordinates; the placement is undone
    // so that the object's own transform starts from the page.
    const CPdf::IMAGE_INFO image = EngineMask(*mask);
    const Placement at = state.place(maskFrame);
    canvas.Transform(at.origin.x(), at.origin.y(), 1, 1, at.turns);
    canvas.ApplySoftMask(image.number, 0, 0, at.width, at.height, 0);
    canvas.Transform(0, 0, 1, 1, at.turns == 0 ? 0 : 1 - at.turns);
    canvas.Transform(-at.origin.x(), -at.origin.y(), 1, 1, 0);
}

bool CPdfPageContent::emitRaster(Walk& state, const ParseItemPtr& item, const std::shared_ptr<IBitmap>& mask,
                                 const TVekFrame& maskFrame)
{
    const ImagePtr object = item->object();
    IImage* const raw = object.get();
    const auto raster = as<IRasterGraphic>(raw);
    if (!raster)
        return false;
    RasterGraphic* const graphic = as<RasterGraphic>(raw);
    const BitmapPtr bitmap = raster->bitmap();
    if (!bitmap || bitmap->isNull())
        return true;
    // A background behind the picture or effects around it are drawn, not placed.
    if (const IBackgroundable* backed = as<IBackgroundable>(raw); backed && backed->background())
        return false;
    if (const ILayerEffects* effects = as<ILayerEffects>(raw); effects && effects->effectCount() > 0)
        return false;

    const QString key = object->attribute(QStringLiteral("id")).toString();
    // What the job says of an image holds for the whole run: asked once.
    auto known = m_facts.find(key);
    if (known == m_facts.end())
        known = m_facts.emplace(key, key.isEmpty() || !m_jobImages ? PdfImageFacts{} : m_jobImages->ImageFacts(key)).first;
    const PdfImageFacts& facts = known->second;
    std::uint32_t space = 0;
    if (key.isEmpty()) {
        space = BuiltInColourSpace(1);
    } else {
        const auto found = m_listSpaces.find(facts.list);
        space = found == m_listSpaces.end() ? 0 : found->second;
    }
    CPdf::IMAGE_INFO image;
    int turns = 0;
    const JobImage* job = key.isEmpty() ? nullptr : passThrough(key, *object, facts, space);
    if (job) {
        image = job->info;
        turns = job->turns;
    } else {
        image = EngineRaster(*bitmap, space);
    }

    // Where the whole picture lands in the object (y down, points), by the crop and the fit the
    // picture is drawn with: a hole has already fitted the object to the picture it shows.
    const Placement at = state.place(item->frame());
    const double w = at.width, h = at.height;
    QRectF source(0, 0, bitmap->width(), bitmap->height());
    if (graphic)
        source = graphic->sourceRect();
    if (source.isEmpty())
        return true;
    FitMode mode = object->fitMode() == FitModeNone ? FitModeFit : object->fitMode();
    if (const ParseItemPtr parent = item->parent(); parent && as<IImageHole>(parent->object().get()))
        mode = FitModeStretch;
    const TVekFrame box = fitPictureInFrame(TVekFrame(VekUnitPixel, w / 2, h / 2, w, h, 0), source.width(),
                                            source.height(), mode);
    const double kx = box.width / source.width();
    const double ky = box.height / source.height();
    const QRectF shown(box.x - box.width / 2, box.y - box.height / 2, box.width, box.height);
    const QRectF whole(shown.left() - source.left() * kx, shown.top() - source.top() * ky, bitmap->width() * kx,
                       bitmap->height() * ky);
    // The same in the object's own coordinates, y up.
    const QRectF placed(whole.left(), h - whole.bottom(), whole.width(), whole.height());

    BitmapPtr own;
    if (const IObjectMask* masking = as<IObjectMask>(raw))
        own = masking->objectMask();
    const bool hasOwn = own && !own->isNull();
    beginObject(state, item, hasOwn ? nullptr : mask, maskFrame);
    CPdf::PAGE_CANVAS& canvas = state.canvas;
    canvas.Transform(at.origin.x(), at.origin.y(), 1, 1, at.turns);
    const double slack = 1e-6;
    if (placed.left() < -slack || placed.top() < -slack || placed.right() > w + slack || placed.bottom() > h + slack)
        canvas.ClipPolygon({QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)});
    if (hasOwn) {
        // The picture's own mask is stretched over the whole picture.
        const CPdf::IMAGE_INFO ownImage = EngineMask(*own);
        canvas.ApplySoftMask(ownImage.number, placed.left(), placed.top(), placed.width(), placed.height(), 0);
    }
    double x = placed.left(), y = placed.top();
    switch (turns) {
    case 1: x += placed.width(); break;
    case 2: x += placed.width(), y += placed.height(); break;
    case 3: y += placed.height(); break;
    default: break;
    }
    canvas.DrawImage(image.number, x, y, placed.width(), placed.height(), turns / 4.0);
    canvas.RestoreState();
    return true;
}

bool CPdfPageContent::emitVector(Walk& state, const ParseItemPtr& item, const std::shared_ptr<IBitmap>& mask,
                                 const TVekFrame& maskFrame)
{
    const ImagePtr object = item->object();
    IPdfOperators* const vectors = as<IPdfOperators>(object.get());
    if (!vectors)
        return false;
    const Placement at = state.place(item->frame());
    if (!(at.width > 0) || !(at.height > 0))
        return true;
    // Recorded at the engine's output resolution; the drawing is then stretched by the fraction
    // of a pixel that the whole-pixel rectangle missed, so that it lands exactly on its frame.
    const int wide = std::max(1, int(std::lround(at.width / kPointsPerInch * kPixelsPerInch)));
    const int high = std::max(1, int(std::lround(at.height / kPointsPerInch * kPixelsPerInch)));
    const RecordedVectors recorded = recordedVectors(object, *vectors, wide, high);
    if (!recorded.operators)
        return false;
    if (!recorded.form && recorded.invisibleText)
        state.canvas.UseTextLayerFont(kPdfInvisibleFont, kPdfInvisibleGlyphWidth);
    beginObject(state, item, mask, maskFrame);
    CPdf::PAGE_CANVAS& canvas = state.canvas;
    canvas.Transform(at.origin.x(), at.origin.y(), 1, 1, at.turns);
    const double sx = at.width / (wide * kPointsPerInch / kPixelsPerInch);
    const double sy = at.height / (high * kPointsPerInch / kPixelsPerInch);
    if (std::abs(sx - 1) > 1e-9 || std::abs(sy - 1) > 1e-9)
        canvas.Transform(0, 0, sx, sy, 0);
    if (recorded.form)
        canvas.DrawImage(recorded.form, 0, 0, 1, 1, 0);
    else
        canvas.WriteRaw(*recorded.operators);
    canvas.RestoreState();
    return true;
}

std::optional<QByteArray> CPdfPageContent::storedFormOf(const ImagePtr& object)
{
    // The change count covers what the object holds only while containers pass their members'
    // changes on.
    if (!ImageBase::changeRelay() && !object->containedObjects().empty())
        return storedForm(*object);
    const std::uint64_t serial = object->changeSerial();
    if (const auto found = m_knownForms.find(object.get()); found != m_knownForms.end()) {
        if (found->second.serial == serial && found->second.object.lock() == object)
            return found->second.form;
        m_knownFormBytes -= std::size_t(found->second.form.size());
        m_knownForms.erase(found);
    }
    std::optional<QByteArray> form = storedForm(*object);
    if (!form)
        return form;
    // Past this the forms known are let go and learnt again.
    constexpr std::size_t kKnownFormBudget = std::size_t(16) << 20;
    if (m_knownFormBytes + std::size_t(form->size()) > kKnownFormBudget) {
        m_knownForms.clear();
        m_knownFormBytes = 0;
    }
    m_knownFormBytes += std::size_t(form->size());
    m_knownForms.emplace(object.get(), KnownForm{object, serial, *form});
    return form;
}

CPdfPageContent::RecordedVectors CPdfPageContent::recordedVectors(const ImagePtr& object, IPdfOperators& vectors,
                                                                  int wide, int high)
{
    const auto record = [&]() -> RecordedVectors {
        QByteArray operators;
        if (!vectors.pdfOperators(QRect(0, 0, wide, high), kPixelsPerInch, 0, operators))
            return {};
        // Looked for once: a caption is placed on page after page.
        const bool invisibleText = operators.contains(QByteArray("/") + kPdfInvisibleFont + ' ');
        return {std::move(operators), 0, invisibleText};
    };
    // What an object draws follows from its class, its stored form and the pixels it is drawn
    // into; one that cannot be stored is recorded every time.
    std::optional<QByteArray> form = storedFormOf(object);
    if (!form)
        return record();
    VectorKey key{std::move(*form), wide, high};
    if (const auto found = m_vectors.find(key); found != m_vectors.end())
        return found->second;
    RecordedVectors recorded = record();
    // Beyond this the run's distinct objects are recorded each time rather than held.
    constexpr std::size_t kVectorBudget = std::size_t(64) << 20;
    const std::size_t cost =
        std::size_t(key.form.size()) + (recorded.operators ? std::size_t(recorded.operators->size()) : 0);
    if (m_vectorBytes + cost > kVectorBudget)
        return recorded;
    // A drawing of some size (a caption's outlines) goes out once as a form that every page
    // showing it names: a class's captions would otherwise be compressed into every composite.
    // The form's box is a page's largest, so that a caption wider than its cell is not cut.
    constexpr qsizetype kFormBytes = 512;
    constexpr double kReach = 14400;
    if (recorded.operators && recorded.operators->size() >= kFormBytes) {
        // Compressed beside the run: a class's captions are a fifth of its time compressed in turn.
        auto form = std::make_unique<CPdf::FORM_CANVAS>(0, 0, CPdf::FORM_CANVAS::Box{-kReach, kReach, -kReach, kReach});
        if (recorded.invisibleText)
            form->UseTextLayerFont(kPdfInvisibleFont, kPdfInvisibleGlyphWidth);
        form->WriteRaw(*recorded.operators);
        recorded.form = m_writer.WriteFormXObjectBeside(std::move(form));
    }
    m_vectorBytes += cost;
    m_vectors.emplace(std::move(key), recorded);
    return recorded;
}

void CPdfPageContent::emitRendered(Walk& state, const ParseItemPtr& item, const std::shared_ptr<IBitmap>& mask,
                                   const TVekFrame& maskFrame)
{
    const ImagePtr object = item->object();
    const TVekFrame frame = item->frame();
    int room = 2;
    if (const auto effects = com::queryInterface<ILayerEffects>(object); effects && effects->effectCount() > 0)
        room = kEffectsRoom;
    const QRect partRect = state.partPixels.deviceRect.ToQRect();
    const QRect layer = pixelRectOf(state.partPixels, frame).adjusted(-room, -room, room, room) & partRect;
    if (layer.isEmpty())
        return;
    const TVekRect& page = state.pageInPart;
    const TVekRect pageInLayer(page.left - layer.left(), page.top - layer.top(), page.right - layer.left(),
                               page.bottom - layer.top());

    // A leaf that holds no picture draws the same pixels wherever its stored form, its frame and
    // the page's place in the layer are the same: a class's group pages show one names table
    // each, and drawing, masking and reading it again on every page cost more than the rest of
    // the page. Pictures are left out: their stored form is their pixels.
    QByteArray key;
    if (item->children().empty() && !com::queryInterface<IRasterGraphic>(object)
        && !com::queryInterface<IImageHole>(object)) {
        if (std::optional<QByteArray> form = storedForm(*object)) {
            key = std::move(*form);
            appendRaw(key, layer.width());
            appendRaw(key, layer.height());
            for (const int edge : {pageInLayer.left, pageInLayer.top, pageInLayer.right, pageInLayer.bottom})
                appendRaw(key, edge);
            appendFrame(key, state.pageFrame);
            appendFrame(key, frame);
        }
    }
    const auto place = [&](const CPdf::IMAGE_INFO& image) {
        beginObject(state, item, mask, maskFrame);
        const double k = kPointsPerInch / kPixelsPerInch;
        const double height = partRect.height() * k;
        // The part's pixel grid may be a fraction of a pixel taller than the page: the layer keeps
        // its place from the top, as the bitmap output draws it.
        const double shift = state.canvas.Height() - height;
        state.canvas.DrawImage(image.number, layer.left() * k, shift + height - (layer.top() + layer.height()) * k,
                               layer.width() * k, layer.height() * k, 0);
        state.canvas.RestoreState();
    };
    if (!key.isEmpty()) {
        if (const auto found = m_renderings.find(key); found != m_renderings.end()) {
            if (found->second)
                place(*found->second);
            return;
        }
    }
    // Beyond this the run's distinct renderings are drawn each time rather than held.
    constexpr std::size_t kRenderingBudget = std::size_t(16) << 20;
    const auto remember = [&](std::optional<CPdf::IMAGE_INFO> image) {
        if (key.isEmpty() || m_renderingBytes + std::size_t(key.size()) > kRenderingBudget)
            return;
        m_renderingBytes += std::size_t(key.size());
        m_renderings.emplace(std::move(key), image);
    };

    QImage& pixels = m_layer;
    if (pixels.size() != layer.size() || !pixels.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied))
        pixels = QImage(layer.size(), QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull())
        throw std::bad_alloc();
    pixels.fill(Qt::transparent);
    {
        TVekMapping mapping(TVekRect(0, 0, layer.width(), layer.height()));
        mapping.ToPixels(state.pageFrame, pageInLayer);
        QPainter painter(&pixels);
        DrawImage(*object, painter, mapping, frame, TVekRenderRecord{1, state.pageFrame}, 0);
    }
    // Alpha reads the same premultiplied or not. The alphas ORed show whether any pixel paints,
    // ANDed whether every one is opaque: a loop without branches over a layer of millions of pixels.
    std::uint32_t anyAlpha = 0, allAlpha = 0xFF;
    const int wide = pixels.width(), high = pixels.height();
    for (int y = 0; y < high && (anyAlpha == 0 || allAlpha == 0xFF); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < wide; ++x) {
            const std::uint32_t alpha = row[x] >> 24;
            anyAlpha |= alpha;
            allAlpha &= alpha;
        }
    }
    const bool any = anyAlpha != 0, opaque = allAlpha == 0xFF;
    if (!any) {
        remember(std::nullopt);
        return;
    }
    // Opaque premultiplied pixels are already the plain colours; others are made straight in
    // place. The layer goes out as any engine raster does, read straight from these pixels: the
    // layer's transparency is its soft mask, made from its alpha in one pass.
    const std::uint32_t space = BuiltInColourSpace(1);
    if (opaque)
        pixels.reinterpretAsFormat(QImage::Format_RGB32);
    else
        pixels.convertTo(QImage::Format_ARGB32);
    const std::pair<PixelDigest, std::uint32_t> digest{PixelDigestOf(pixels), space};
    CPdf::IMAGE_INFO image;
    if (const auto found = m_rasters.find(digest); found != m_rasters.end()) {
        image = found->second;
    } else {
        std::uint32_t softMask = 0;
        if (!opaque) {
            QImage clear(pixels.size(), QImage::Format_Grayscale8);
            if (clear.isNull())
                throw std::bad_alloc();
            for (int y = 0; y < high; ++y) {
                const QRgb* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
                uchar* out = clear.scanLine(y);
                for (int x = 0; x < wide; ++x)
                    out[x] = uchar(255 - qAlpha(row[x]));
            }
            softMask = softMaskOf(clear).number;
            pixels.reinterpretAsFormat(QImage::Format_RGB32);
        }
        image = writeRaster(digest, pixels, softMask);
    }
    remember(image);
    place(image);
}

const CPdfPageContent::JobImage* CPdfPageContent::passThrough(const QString& key, const IImage& object,
                                                              const PdfImageFacts& facts, std::uint32_t colourSpace)
{
    if (const auto found = m_written.find(key); found != m_written.end())
        return &found->second;
    if (m_notPassable.count(key))
        return nullptr;
    const auto refuse = [&] {
        m_notPassable.insert(key);
        return nullptr;
    };

    QString path = object.attribute(QStringLiteral("reference")).toString();
    CPdf::ImageStorage storage = CPdf::ImageStorage::Embedded;
    if (!path.isEmpty()) {
        if (m_references && isNetworkPath(path))
            storage = CPdf::ImageStorage::Referenced;
    } else {
        path = object.attribute(QStringLiteral("file")).toString();
    }
    if (path.isEmpty())
        return refuse();

    // The file goes out as it is only when it is the picture shown: anything that changes its
    // pixels sends the picture through the engine's raster instead.
    const ImageCorrections& c = facts.corrections;
    if (facts.changesPixels || c.mirrorA || c.mirrorB || !c.lut.IsEmpty() || c.sharpen.On)
        return refuse();
    // An embedded photo is read whole, once: what is checked here, what describes it in the file
    // and what goes into the file are those bytes, whatever another program writes over the file
    // meanwhile. A file refused (caught mid-rewrite, cut short) goes out as the picture the page
    // shows.
    // The photo may lie on a share that stops answering: the job's side reads it where a wait
    // on it holds no window.
    struct Read {
        CPdf::PHOTO photo;
        JpegInfo info;
        bool ok = false;
    };
    const auto read = std::make_shared<Read>();
    auto readFile = [read, path, embedded = storage == CPdf::ImageStorage::Embedded] {
        if (embedded) {
            read->ok = CPdf::ReadPhoto(path, &read->photo);
            read->info = read->photo.Info();
        } else {
            read->ok = readJpegFileInfo(path, &read->info);
        }
    };
    if (m_jobImages)
        m_jobImages->ReadPhotoFile(path, std::move(readFile));
    else
        readFile();
    if (!read->ok)
        return refuse();
    const CPdf::PHOTO& photo = read->photo;
    const JpegInfo& info = read->info;
    const int exif = exifTurns(info.orientation);
    if (exif < 0)
        return refuse();
    const int rotation = c.rotation >= 1 && c.rotation <= 3 ? c.rotation : 0;
    const int turns = (exif + rotation) % 4;

    // The picture shown must be the file's, turned: its proportions say so.
    if (const auto raster = dynamic_cast<const IRasterGraphic*>(&object)) {
        const BitmapPtr bitmap = raster->bitmap();
        const double fileWide = turns % 2 ? info.height : info.width;
        const double fileHigh = turns % 2 ? info.width : info.height;
        if (!bitmap || fileWide <= 0 || fileHigh <= 0
            || std::abs(double(bitmap->width()) / bitmap->height() - fileWide / fileHigh) > 0.01 * fileWide / fileHigh)
            return refuse();
    }
    // A referenced photo is only named: the header read is what describes it.
    const CPdf::IMAGE_INFO written = storage == CPdf::ImageStorage::Embedded
                                         ? m_writer.WriteImageXObject(photo, {colourSpace, 0})
                                         : m_writer.WriteImageXObject(path, storage, {colourSpace, 0}, info);
    if (written.number == 0)
        return refuse();
    return &m_written.emplace(key, JobImage{written, turns}).first->second;
}

CPdf::IMAGE_INFO CPdfPageContent::writeJpeg(const QImage& picture, bool mask, std::uint32_t colourSpace,
                                            std::uint32_t softMask)
{
    // Encoded in memory and written straight into the file: no temporary file to write and
    // read back, none to leave behind.
    const auto encoded = encodeJpeg(picture, jpegQualityFromCode(2), kPixelsPerInch, kPixelsPerInch, QByteArray());
    if (!encoded.ok())
        throw CMyException(E_FAIL, encoded.error);
    const CPdf::IMAGE_INFO image =
        mask ? m_writer.AddImage(encoded.value) : m_writer.WriteImageXObject(encoded.value, {colourSpace, softMask});
    if (image.number == 0)
        throw CMyException(E_FAIL, "E_FAIL", "PrintToPdf", __LINE__);
    return image;
}

PixelDigest CPdfPageContent::digestOf(const QImage& picture)
{
    // A picture shown on page after page (a class's photos on each of its composites) is one
    // QImage's data: its cache key changes with any change of the pixels and is never given to
    // other data, so the pixels are read once, not once per cell.
    const qint64 key = picture.cacheKey();
    if (const auto found = m_digests.find(key); found != m_digests.end())
        return found->second;
    const PixelDigest digest = PixelDigestOf(picture);
    m_digests.emplace(key, digest);
    return digest;
}

CPdf::IMAGE_INFO CPdfPageContent::EngineRaster(const IBitmap& bitmap, std::uint32_t colourSpace)
{
    const QImage picture = bitmap.image();
    if (picture.isNull())
        throw CMyException(E_NOINTERFACE, "E_NOINTERFACE", "PrintToPdf", __LINE__);
    // The same pixels under another colour space are another image.
    const std::pair<PixelDigest, std::uint32_t> digest{digestOf(picture), colourSpace};
    if (const auto found = m_rasters.find(digest); found != m_rasters.end())
        return found->second;

    std::uint32_t softMask = 0;
    if (const auto* masked = dynamic_cast<const IBitmapMask*>(&bitmap)) {
        if (const auto opacity = masked->opacityMask())
            softMask = EngineMask(*opacity).number;
    }
    QImage opaque = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (opaque.format() == QImage::Format_ARGB32)
        opaque.reinterpretAsFormat(QImage::Format_RGB32);
    return writeRaster(digest, opaque, softMask);
}

CPdf::IMAGE_INFO CPdfPageContent::writeRaster(const std::pair<PixelDigest, std::uint32_t>& digest, const QImage& opaque,
                                              std::uint32_t softMask)
{
    // Colours as they are where the picture is seen: JPEG keeps no transparency, the soft mask
    // does. A grey picture is one component, a third of the bytes.
    const QImage grey = greyOf(opaque);
    const CPdf::IMAGE_INFO image = writeJpeg(grey.isNull() ? opaque : grey, false, digest.second, softMask);
    m_rasters.emplace(digest, image);
    return image;
}

CPdf::IMAGE_INFO CPdfPageContent::softMaskOf(const QImage& clear)
{
    const PixelDigest digest = PixelDigestOf(clear);
    if (const auto found = m_masks.find(digest); found != m_masks.end())
        return found->second;
    const CPdf::IMAGE_INFO image = writeJpeg(clear, true, 0, 0);
    m_masks.emplace(digest, image);
    return image;
}

CPdf::IMAGE_INFO CPdfPageContent::EngineMask(const IBitmap& mask)
{
    const QImage picture = mask.image();
    if (picture.isNull())
        throw CMyException(E_NOINTERFACE, "E_NOINTERFACE", "PrintToPdf", __LINE__);
    const PixelDigest digest = digestOf(picture);
    if (const auto found = m_masks.find(digest); found != m_masks.end())
        return found->second;
    auto prepared = Bitmap::create();
    HRESULT hr = prepared->copyFrom(mask);
    if (SUCCEEDED(hr))
        hr = prepared->prepareMask();
    if (FAILED(hr))
        throw CMyException(hr, "hr", "PrintToPdf", __LINE__);
    const CPdf::IMAGE_INFO image =
        writeJpeg(prepared->image().convertToFormat(QImage::Format_Grayscale8), true, 0, 0);
    m_masks.emplace(digest, image);
    return image;
}

PixelDigest PixelDigestOf(const QImage& image)
{
    // XXH3's 128 bits: a page's picture is tens of megabytes, which MD5 takes a third of a JPEG
    // encode to read.
    XXH3_state_t* state = XXH3_createState();
    if (!state)
        throw std::bad_alloc();
    XXH3_128bits_reset(state);
    const std::int32_t header[3] = {image.width(), image.height(), std::int32_t(image.format())};
    XXH3_128bits_update(state, header, sizeof header);
    const std::size_t row = std::size_t(image.width()) * std::size_t(image.depth()) / 8;
    for (int y = 0; y < image.height(); ++y)
        XXH3_128bits_update(state, image.constScanLine(y), row);
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    return {hash.low64, hash.high64};
}
