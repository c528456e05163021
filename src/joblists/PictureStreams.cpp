/*
 * Turns graphics, and the paired pictures of masks and backgrounds, into little-endian byte
 * streams and back. Composer writes the fixed fields and lets the engine append each picture;
 * Parser walks the same fields in the same order and hands the pictures out as slices for
 * loadBitmap. A graphic stream starts with a head, decoded by readHead, and goes on with a raster
 * or vector payload that has a schema word of its own. Failures come back as an empty result with
 * a fault value, or as an exception, for instance when a fixed field is cut short.
 */
#include "joblists/PictureStreams.h"

#include "details/ImageProcessing.h"
#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/pixels/RuntimeBitmap.h"

#include <QtEndian>

#include <algorithm>

namespace picturestreams {

namespace {

using vekImage::BitmapPtr;

constexpr std::uint16_t kSchema = 0x0100;
constexpr std::uint16_t kSchemaWithMask = 0x0200;

// Composes with the engine writing straight into the bytes, and length fields patched after.
class Composer {
public:
    void word(std::uint16_t value) { put(value); }
    void dword(std::uint32_t value) { put(value); }
    // A 32-bit length that lengthEnd fills in with the bytes written after it.
    std::uint64_t lengthStart()
    {
        const std::uint64_t at = m_stream.position();
        dword(0);
        return at;
    }
    void lengthEnd(std::uint64_t at)
    {
        const std::uint64_t end = m_stream.position();
        seek(at);
        // The 4 is the length field itself, which the stored length leaves out. In a raster
        // graphic without a mask the draft's field lies at 12, after a 10-byte head and a 2-byte
        // schema; a draft of 100 bytes ends at 116, and 116 - 12 - 4 = 100 is stored.
        dword(std::uint32_t(end - at - 4));
        // Back to the end, or the next write would land on top of the picture just saved.
        seek(end);
    }
    void bitmap(const BitmapPtr& bitmap, int format)
    {
        bitmap->setSaveFormat(format, 0);
        vekImage::checkEngineResult(bitmap->saveToStream(m_stream), vekImage::IBitmap::kIid);
    }
    storage::Stream& stream() { return m_stream; }
    const QByteArray& bytes() const { return m_stream.data(); }

private:
    template <class T>
    void put(T value)
    {
        value = qToLittleEndian(value);
        vekImage::writeBytes(m_stream, &value, sizeof value);
    }
    void seek(std::uint64_t to)
    {
        vekImage::checkEngineResult(m_stream.seek(std::int64_t(to), storage::SeekOrigin::Set, nullptr),
                                    vekImage::IBitmap::kIid);
    }
    vekImage::ByteArrayStream m_stream;
};

// Reads the fixed fields; the pictures between them are handed out as checked slices.
class Parser {
public:
    explicit Parser(const QByteArray& bytes) : m_bytes(bytes) {}
    std::uint16_t word() { return qFromLittleEndian<std::uint16_t>(take(2)); }
    std::uint32_t dword() { return qFromLittleEndian<std::uint32_t>(take(4)); }
    // Cannot wrap, because take, slice and skip keep m_at within the size. Their checks compare a
    // count with what remains instead of adding it to m_at, so a huge stored length cannot
    // overflow the sum.
    std::uint64_t remaining() const { return std::uint64_t(m_bytes.size()) - m_at; }
    // The next count bytes, without copying; false (and nothing taken) when fewer are left.
    bool slice(std::uint64_t count, QByteArray* out)
    {
        // The slice points into the parser's source bytes, so those must outlive it.
        if (count > remaining())
            return false;
        *out = QByteArray::fromRawData(m_bytes.constData() + m_at, qsizetype(count));
        m_at += count;
        return true;
    }
    // The rest, without taking it.
    QByteArray peekRest() const
    {
        return QByteArray::fromRawData(m_bytes.constData() + m_at, qsizetype(remaining()));
    }
    void skip(std::uint64_t count) { m_at += std::min(count, remaining()); }

private:
    const char* take(std::uint64_t count)
    {
        if (count > remaining())
            throw vek::ArchiveException(vek::ArchiveEndOfFile);
        const char* at = m_bytes.constData() + m_at;
        m_at += count;
        return at;
    }
    // Held by reference: the caller's array must stay alive and unchanged while the parser and its
    // slices are in use.
    const QByteArray& m_bytes;
    std::uint64_t m_at = 0;
};

// A bitmap read by the engine from these bytes (*used: how many it took); null when it cannot.
BitmapPtr loadBitmap(const QByteArray& bytes, std::uint64_t* used = nullptr)
{
    if (bytes.isEmpty())
        return nullptr;
    BitmapPtr bitmap = NewEngineBitmap();
    // Failing to create a bitmap at all throws, whereas bytes the engine refuses give null, which
    // callers report as a fault of the stream.
    if (!bitmap)
        throw vekImage::EngineError(E_POINTER, vekImage::IBitmap::kIid);
    vekImage::ByteArrayStream stream(bytes);
    if (FAILED(bitmap->loadFromStream(stream)))
        return nullptr;
    if (used)
        *used = stream.position();
    return bitmap;
}

struct GraphicHead {
    std::int32_t kind = 0;
    // -1 stands for no transparent colour; parseRaster then turns to the mask.
    std::int32_t transparency = -1;
    bool hasMask = false;
    BitmapPtr mask; // null with hasMask: the engine could not read it
};

// Schema, kind, transparency and mask; false for a schema this program does not know.
bool readHead(Parser& in, GraphicHead& head)
{
    // Only the high byte decides, so 0x0100 and 0x0105 both count as major 1.
    const int major = in.word() >> 8;
    if (major != 1 && major != 2)
        return false;
    head.kind = std::int32_t(in.dword());
    head.transparency = std::int32_t(in.dword());
    if (major == 2) {
        // The mask carries no length: its own form says where it ends and the payload begins.
        head.hasMask = true;
        std::uint64_t used = 0;
        head.mask = loadBitmap(in.peekRest(), &used);
        // After a failed load used is still 0 and nothing is skipped, so in no longer stands at
        // the payload; ParseGraphicStream stops there, while ParseGraphicTransparency needs no
        // payload.
        in.skip(used);
    }
    return true;
}

void setFault(GraphicFault* fault, GraphicFault value)
{
    if (fault)
        *fault = value;
}

CGraphicImage parseRaster(Parser& in, const GraphicHead& head, bool final, GraphicFault* fault)
{
    const int major = in.word() >> 8;
    if (major != 1 && major != 2)
        throw vekImage::EngineError(E_POINTER, vekImage::IBitmap::kIid);
    // The draft comes first and is sliced even when the final picture is wanted, since its length
    // is the way to the final's field.
    const std::uint32_t draftLength = in.dword();
    QByteArray draft;
    if (!in.slice(draftLength, &draft)) {
        setFault(fault, GraphicFault::NoPicture);
        return {};
    }
    QByteArray picture = draft;
    if (final) {
        const std::uint32_t finalLength = in.dword();
        // This replaces the draft, so a final left out with length 0 ends as NoPicture below and
        // does not fall back to the draft.
        if (!in.slice(finalLength, &picture)) {
            setFault(fault, GraphicFault::NoPicture);
            return {};
        }
    }
    if (picture.isEmpty()) {
        setFault(fault, GraphicFault::NoPicture);
        return {};
    }
    BitmapPtr bitmap = loadBitmap(picture);
    if (!bitmap) {
        setFault(fault, GraphicFault::ForeignBody);
        return {};
    }
    // A transparent colour wins over a mask. With neither, removeMask makes sure the bitmap
    // carries no mask from its own saved form.
    if (head.transparency != -1)
        vekImage::checkEngineResult(bitmap->setTransparentColour(head.transparency), vekImage::IBitmap::kIid);
    else if (head.mask)
        vekImage::checkEngineResult(bitmap->setMaskBitmap(head.mask), vekImage::IBitmap::kIid);
    else
        vekImage::checkEngineResult(bitmap->removeMask(), vekImage::IBitmap::kIid);
    return CGraphicImage(bitmap, head.transparency, head.mask);
}

CGraphicImage parseVector(Parser& in, GraphicFault* fault)
{
    const int major = in.word() >> 8;
    // Unlike parseRaster, an unknown payload schema here is reported as a fault and does not
    // throw.
    if (major != 1 && major != 2) {
        setFault(fault, GraphicFault::NoPicture);
        return {};
    }
    const std::uint32_t length = in.dword();
    QByteArray data;
    if (!in.slice(length, &data) || data.isEmpty()) {
        setFault(fault, GraphicFault::NoPicture);
        return {};
    }
    auto file = std::make_shared<vekImage::GraphicFile>();
    try {
        vekImage::ByteArrayStream stream(data);
        file->load(stream);
    } catch (const vekImage::EngineError&) {
        setFault(fault, GraphicFault::ForeignBody);
        return {};
    }
    return CGraphicImage(std::shared_ptr<vekImage::IGraphicFile>(file));
}

} // namespace

QByteArray ComposeGraphicStream(const CGraphicImage& graphic, bool leaveOutFinal, std::uint64_t draftBytes)
{
    Composer out;
    const BitmapPtr& mask = graphic.GetMaskBitmap();
    // The schema word is the reader's sole sign that a mask follows, so it must agree with the
    // mask written below.
    out.word(mask ? kSchemaWithMask : kSchema);
    out.dword(std::uint32_t(graphic.GetKind()));
    out.dword(std::uint32_t(graphic.GetTransparentColour()));
    if (mask)
        out.bitmap(mask, 0);
    if (graphic.GetKind() == CGraphicImage::Raster) {
        const BitmapPtr& source = graphic.GetSourceBitmap();
        out.word(kSchema);
        // Both length fields are written even when a bitmap is absent. Its length is then 0, which
        // keeps the layout fixed and reads back as NoPicture.
        std::uint64_t at = out.lengthStart();
        if (source)
            out.bitmap(CreateRuntimeBitmap(source, draftBytes, true), 1);
        out.lengthEnd(at);
        at = out.lengthStart();
        if (source && !leaveOutFinal)
            out.bitmap(source, 1);
        out.lengthEnd(at);
    } else if (graphic.GetKind() == CGraphicImage::Vector) {
        out.word(kSchema);
        const std::uint64_t at = out.lengthStart();
        if (const auto& file = graphic.GetSourceObject())
            file->save(out.stream());
        out.lengthEnd(at);
    }
    return out.bytes();
}

CGraphicImage ParseGraphicStream(const QByteArray& bytes, bool final, GraphicFault* fault)
{
    setFault(fault, GraphicFault::None);
    Parser in(bytes);
    GraphicHead head;
    // A kind other than Raster or Vector is turned away here, so the choice at the end needs just
    // one test.
    if (!readHead(in, head) || (head.kind != CGraphicImage::Raster && head.kind != CGraphicImage::Vector)) {
        setFault(fault, GraphicFault::NotAGraphic);
        return {};
    }
    if (head.hasMask && !head.mask) {
        // Without the mask's end the payload cannot be found.
        setFault(fault, GraphicFault::ForeignBody);
        return {};
    }
    return head.kind == CGraphicImage::Raster ? parseRaster(in, head, final, fault) : parseVector(in, fault);
}

// Reads just the first six bytes and returns the kind as stored, without checking that it is
// Raster or Vector.
std::int32_t ParseGraphicKind(const QByteArray& bytes)
{
    Parser in(bytes);
    const int major = in.word() >> 8;
    if (major != 1 && major != 2)
        return 0;
    return std::int32_t(in.dword());
}

std::pair<std::int32_t, vekImage::BitmapPtr> ParseGraphicTransparency(const QByteArray& bytes)
{
    Parser in(bytes);
    GraphicHead head;
    if (!readHead(in, head))
        return {-1, nullptr};
    return {head.transparency, head.mask};
}

// Writes a schema word, then each picture behind its own length. A null picture keeps its field
// with length 0, so two nulls give 2 + 4 + 4 = 10 bytes.
QByteArray ComposePictureStream(const vekImage::BitmapPtr& first, const vekImage::BitmapPtr& second)
{
    Composer out;
    out.word(kSchema);
    std::uint64_t at = out.lengthStart();
    if (first)
        out.bitmap(first, 0);
    out.lengthEnd(at);
    at = out.lengthStart();
    if (second)
        out.bitmap(second, 0);
    out.lengthEnd(at);
    return out.bytes();
}

vekImage::BitmapPtr ParsePictureStream(const QByteArray& bytes, bool second, bool* foreign)
{
    if (foreign)
        *foreign = false;
    Parser in(bytes);
    if ((in.word() >> 8) != 0x01)
        return nullptr;
    // Read as signed, so a stored 0x80000000 or above turns negative and is refused before the
    // slice is tried.
    const std::int32_t firstLength = std::int32_t(in.dword());
    QByteArray picture;
    if (firstLength < 0 || !in.slice(std::uint32_t(firstLength), &picture))
        return nullptr;
    if (second) {
        (void)in.dword(); // the second picture's length: the rest of the stream is the picture
        picture = in.peekRest();
    }
    // An absent picture returns before loading, so foreign stays false; it is set only when there
    // were bytes and the engine could not read them.
    if (picture.isEmpty())
        return nullptr;
    BitmapPtr bitmap = loadBitmap(picture);
    if (!bitmap && foreign)
        *foreign = true;
    return bitmap;
}

} // namespace picturestreams
