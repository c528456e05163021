// The stream forms of graphics, masks and backgrounds: every length field holds exactly the bytes
// the engine wrote, what was stored reads back, and a stream whose lengths leave it gives no
// picture instead of reading past its end.
#include "joblists/PictureStreams.h"

#include "foundation/Exceptions.h"
#include "imaging/model/EngineError.h"
#include "imaging/model/ObjectStream.h"
#include "imaging/model/VectorGraphic.h"
#include "imaging/pixels/RuntimeBitmap.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace picturestreams;

// Checks picture streams by working out each offset by hand and comparing the bytes there with
// what the engine itself saves for the same bitmap. Small helpers make one-colour bitmaps and a
// vector picture, and read little-endian numbers at an offset. The first test walks composed
// graphics field by field and then parses them back, the second damages one good graphic at chosen
// offsets, and the third does both for streams that hold two pictures. Most damage is reported as
// a missing picture, but a stream cut inside its leading fields throws.
vekImage::BitmapPtr bitmap(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    auto result = vekImage::Bitmap::create();
    EXPECT_EQ(result->setPixels(image), S_OK);
    return result;
}

// Gives the bytes the stream should contain for this picture. The format is set on the shared
// bitmap, not on the stream, so each call names its own: 0 for masks and two-picture streams, 1
// for drafts and finals.
QByteArray engineBytes(const vekImage::BitmapPtr& source, int format)
{
    vekImage::ByteArrayStream stream;
    source->setSaveFormat(format, 0);
    EXPECT_EQ(source->saveToStream(stream), S_OK);
    return stream.data();
}

// Works at any offset, aligned or not, but checks no bounds: the caller must know that at + 4 lies
// within the bytes.
std::uint32_t dwordAt(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + at);
}
std::uint16_t wordAt(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<std::uint16_t>(bytes.constData() + at);
}

std::shared_ptr<vekImage::IGraphicFile> svg()
{
    auto file = std::make_shared<vekImage::GraphicFile>();
    EXPECT_EQ(file->loadData("<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
                             "<rect width='30' height='20' fill='red'/></svg>"),
              S_OK);
    return file;
}

// The limit for a draft, counted at three bytes a pixel: 9216. The 400 by 300 source would need
// 360000, so its draft has to be scaled down.
constexpr std::uint64_t kDraftBytes = 64 * 48 * 3;

} // namespace

TEST(PictureStreams, GraphicStreamsHoldTheEnginesBytesAndReadBack)
{
    struct Case {
        const char* name;
        CGraphicImage graphic;
        // When set, a raster's final is expected as a length of 0 with nothing after it.
        bool leaveOutFinal;
    };
    const auto source = bitmap(400, 300, qRgb(10, 200, 30));
    const auto mask = bitmap(400, 300, qRgb(255, 255, 255));
    const Case cases[] = {
        {"raster with final", CGraphicImage(source), false},
        {"raster, final left out", CGraphicImage(source), true},
        {"raster with transparency", CGraphicImage(source, 0x0000FF00), false},
        {"raster with mask", CGraphicImage(source, -1, mask), false},
        {"vector", CGraphicImage(svg()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray stream = ComposeGraphicStream(c.graphic, c.leaveOutFinal, kDraftBytes);
        const bool withMask = c.graphic.GetMaskBitmap() != nullptr;
        // The outer version word tells whether a mask is stored.
        EXPECT_EQ(wordAt(stream, 0), withMask ? 0x0200 : 0x0100);
        EXPECT_EQ(std::int32_t(dwordAt(stream, 2)), c.graphic.GetKind());
        EXPECT_EQ(std::int32_t(dwordAt(stream, 6)), c.graphic.GetTransparentColour());
        // Version word, kind and transparent colour take 2 + 4 + 4 bytes, so the mask or the body
        // starts at 10.
        qsizetype at = 10;
        if (withMask) {
            // No length stands before the mask, so the body after it can only be found from the
            // size of the engine's own bytes.
            const QByteArray maskBytes = engineBytes(mask, 0);
            EXPECT_EQ(stream.mid(at, maskBytes.size()), maskBytes);
            at += maskBytes.size();
        }
        EXPECT_EQ(wordAt(stream, at), 0x0100);
        at += 2;
        if (c.graphic.GetKind() == CGraphicImage::Raster) {
            const QByteArray draft = engineBytes(CreateRuntimeBitmap(source, kDraftBytes, true), 1);
            // Asserted, not just expected, because the offsets below are built on this length.
            ASSERT_EQ(dwordAt(stream, at), std::uint32_t(draft.size()));
            EXPECT_EQ(stream.mid(at + 4, draft.size()), draft);
            at += 4 + draft.size();
            const QByteArray final = c.leaveOutFinal ? QByteArray() : engineBytes(source, 1);
            ASSERT_EQ(dwordAt(stream, at), std::uint32_t(final.size()));
            // Compares everything up to the end, so extra bytes after the final would show too.
            EXPECT_EQ(stream.mid(at + 4), final);
            EXPECT_EQ(stream.size(), at + 4 + final.size());

            const CGraphicImage readDraft = ParseGraphicStream(stream, false);
            ASSERT_EQ(readDraft.GetKind(), CGraphicImage::Raster);
            EXPECT_LE(std::uint64_t(readDraft.GetSourceBitmap()->width()) * readDraft.GetSourceBitmap()->height() * 3,
                      kDraftBytes);
            EXPECT_EQ(readDraft.GetTransparentColour(), c.graphic.GetTransparentColour());
            EXPECT_EQ(readDraft.GetMaskBitmap() != nullptr, withMask);
            // A transparent colour also comes back as a mask on the bitmap itself, while
            // GetMaskBitmap is set only when the stream stored one.
            EXPECT_EQ(readDraft.GetSourceBitmap()->hasMask(), withMask || c.graphic.GetTransparentColour() != -1);
            GraphicFault fault = GraphicFault::None;
            const CGraphicImage readFinal = ParseGraphicStream(stream, true, &fault);
            // The draft does not stand in for a final that was left out: asking for the final
            // gives no picture.
            if (c.leaveOutFinal) {
                EXPECT_EQ(readFinal.GetKind(), CGraphicImage::None);
                EXPECT_EQ(fault, GraphicFault::NoPicture);
            } else {
                ASSERT_EQ(readFinal.GetKind(), CGraphicImage::Raster);
                EXPECT_EQ(readFinal.GetSourceBitmap()->pixels(), source->pixels());
            }
        } else {
            // A vector has a single length and body, the object's own saved form, with no draft
            // and final pair.
            vekImage::ByteArrayStream object;
            c.graphic.GetSourceObject()->save(object);
            ASSERT_EQ(dwordAt(stream, at), std::uint32_t(object.data().size()));
            EXPECT_EQ(stream.mid(at + 4), object.data());
            const CGraphicImage read = ParseGraphicStream(stream, true);
            ASSERT_EQ(read.GetKind(), CGraphicImage::Vector);
            EXPECT_EQ(read.GetSourceObject()->data(), c.graphic.GetSourceObject()->data());
        }
        EXPECT_EQ(ParseGraphicKind(stream), c.graphic.GetKind());
        EXPECT_EQ(ParseGraphicTransparency(stream).first, c.graphic.GetTransparentColour());
    }
}

TEST(PictureStreams, DamagedGraphicStreamsGiveNoPicture)
{
    // With no mask the inner version word is at 10, the draft's length at 12 and its bytes from
    // 16. The fixed offsets below hold only for this layout.
    const QByteArray good = ComposeGraphicStream(CGraphicImage(bitmap(64, 48, qRgb(1, 2, 3))), false, kDraftBytes);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool final;
        GraphicFault fault;
    };
    QByteArray unknownSchema = good;
    // Byte 1 is the high byte of the little-endian version word, so 0x0100 becomes 0x0300.
    unknownSchema[1] = 0x03;
    QByteArray unknownKind = good;
    unknownKind[2] = 7;
    QByteArray draftTooLong = good;
    // Added to the draft's start at 16 this gives 0x80000000, one more than a signed 32-bit number
    // holds, so a bounds check that adds in that type would go wrong.
    qToLittleEndian<std::uint32_t>(0x7FFFFFF0u, draftTooLong.data() + 12);
    QByteArray finalTooLong = good;
    // The final's length follows the draft: 12, plus 4 for the draft's own length, plus the
    // draft's bytes.
    const qsizetype finalAt = 12 + 4 + dwordAt(good, 12);
    qToLittleEndian<std::uint32_t>(std::uint32_t(good.size()), finalTooLong.data() + finalAt);
    QByteArray foreign = good;
    // Only the draft's body is overwritten and its length stays right, so the fault must be
    // ForeignBody and not NoPicture.
    for (qsizetype i = 16; i < finalAt; ++i)
        foreign[i] = char(0xA5);
    const Case cases[] = {
        {"schema 0x0300", unknownSchema, false, GraphicFault::NotAGraphic},
        {"kind 7", unknownKind, false, GraphicFault::NotAGraphic},
        {"draft length past the end", draftTooLong, false, GraphicFault::NoPicture},
        {"draft length past the end, final asked", draftTooLong, true, GraphicFault::NoPicture},
        {"final length past the end", finalTooLong, true, GraphicFault::NoPicture},
        {"a body the engine cannot read", foreign, false, GraphicFault::ForeignBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicFault fault = GraphicFault::None;
        EXPECT_EQ(ParseGraphicStream(c.bytes, c.final, &fault).GetKind(), CGraphicImage::None);
        EXPECT_EQ(fault, c.fault);
    }
    EXPECT_EQ(ParseGraphicKind(unknownSchema), 0);
    // Seven bytes end inside the transparent colour, which lies at 6 to 9.
    EXPECT_THROW(ParseGraphicStream(good.left(7), false), vek::ArchiveException);
    QByteArray badPayload = good;
    // Turns the inner version word into 0x0500. Unlike a wrong outer version, which is returned as
    // a fault, this one throws.
    badPayload[11] = 0x05;
    EXPECT_THROW(ParseGraphicStream(badPayload, false), vekImage::EngineError);
}

TEST(PictureStreams, PictureStreamsOfMasksAndBackgrounds)
{
    // The widths differ so that the checks below can tell which of the two pictures was read.
    const auto first = bitmap(32, 24, qRgb(0, 0, 0));
    const auto second = bitmap(320, 240, qRgb(255, 255, 255));
    const QByteArray good = ComposePictureStream(first, second);
    // The first picture's length is at 2, after the version word, and its bytes start at 6.
    ASSERT_EQ(dwordAt(good, 2), std::uint32_t(engineBytes(first, 0).size()));
    EXPECT_EQ(ParsePictureStream(good, false)->width(), 32);
    EXPECT_EQ(ParsePictureStream(good, true)->width(), 320);

    QByteArray otherSchema = good;
    otherSchema[1] = 0x02;
    QByteArray negative = good;
    qToLittleEndian<std::int32_t>(-4, negative.data() + 2);
    QByteArray pastTheEnd = good;
    // Counted from 6, this length ends 6 bytes past the end of the stream.
    qToLittleEndian<std::int32_t>(std::int32_t(good.size()), pastTheEnd.data() + 2);
    for (const QByteArray& bytes : {otherSchema, negative, pastTheEnd}) {
        EXPECT_EQ(ParsePictureStream(bytes, false), nullptr);
        // The bad length belongs to the first picture, yet asking for the second must fail as
        // well.
        EXPECT_EQ(ParsePictureStream(bytes, true), nullptr);
    }
    bool foreign = false;
    QByteArray garbage = good;
    // Spoils the first 14 bytes of the first picture and leaves its length alone, so the failure
    // is one of content and sets the flag.
    for (qsizetype i = 6; i < 20; ++i)
        garbage[i] = char(0x5A);
    EXPECT_EQ(ParsePictureStream(garbage, false, &foreign), nullptr);
    EXPECT_TRUE(foreign);
    EXPECT_THROW(ParsePictureStream(good.left(3), false), vek::ArchiveException);
}
