// The content of one PDF page drawn from a page image of the engine: its objects walked in
// order, photos written once per run as their own JPEG bytes where the file is the picture,
// everything else that paints pixels as deduplicated engine rasters, masks as soft masks, clips
// kept, text and shapes as vector operators with their words as an invisible text layer, the
// contents of placeholders (a composite's cells) object by object. Placement stays in fractional
// points.
#pragma once

#include "print/pdf/Pdf.h"

#include "_common/include/ImageCorrections.h"
#include "foundation/Md5.h"
#include "imaging/model/Image.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <utility>

class QImage;

namespace vekImage {
class IBitmap;
class IPdfOperators;
class IPlaceholder;
}

// What the job says of one of its images, as far as its PDF form depends on it.
struct PdfImageFacts {
    std::int32_t list = 0;        // -2 individual, -1 group, 0 none
    ImageCorrections corrections; // rotation, mirrors, LUT, sharpening
    bool changesPixels = false;   // adjustments or keying: the file is not the picture shown
};

// An images list's colour profile: a built-in code 1..9, or -2 with the profile's own bytes.
struct PdfListProfile {
    std::int32_t code = 0;
    QByteArray bytes;
};

// The job images as the PDF output asks about them; the back-end answers from the document.
class IPdfJobImages {
public:
    virtual ~IPdfJobImages() = default;
    virtual PdfImageFacts ImageFacts(const QString& key) = 0;
    virtual PdfListProfile ListProfile(std::int32_t list) = 0;
    // Runs `read`, which reads the photo file at `path`, where a read of it may wait: off the
    // window's thread when the file may lie on a share that stops answering, else here. `read`
    // owns what it touches (given up on, it goes on alone); what the wait throws is thrown here.
    virtual void ReadPhotoFile(const QString& path, std::function<void()> read)
    {
        (void)path;
        read();
    }
};

// The digest by which equal pictures are written once: size, format and pixel rows, 128 bits.
using PixelDigest = std::array<std::uint64_t, 2>;
PixelDigest PixelDigestOf(const QImage& image);

class CPdfPageContent {
public:
    explicit CPdfPageContent(CPdf& writer);
    CPdfPageContent(const CPdfPageContent&) = delete;
    CPdfPageContent& operator=(const CPdfPageContent&) = delete;

    void SetJobImages(IPdfJobImages* images) { m_jobImages = images; }
    // "PDF_References": photos on network paths are named by the file instead of copied in.
    void SetReferences(bool on) { m_references = on; }

    // The ICC colour space of a list's profile (0: none), each distinct profile written once.
    std::uint32_t ListColourSpace(const PdfListProfile& profile);
    void SetListColourSpace(std::int32_t list, std::uint32_t space) { m_listSpaces[list] = space; }
    std::uint32_t BuiltInColourSpace(int code);

    // Draws the part of the page (inches from the page's top-left) into the canvas, whose size
    // is the part's in points. The whole page is the part from 0,0 of the page's size, and
    // nothing on it is culled.
    void FillPage(CPdf::PAGE_CANVAS& canvas, const vekImage::ImagePtr& pageImage, const QSizeF& pageInches,
                  const QRectF& part);

    // A picture written as a JPEG image with its transparency as a soft mask, once per
    // distinct pixels.
    CPdf::IMAGE_INFO EngineRaster(const vekImage::IBitmap& bitmap, std::uint32_t colourSpace);
    // A mask (grey is opacity) as a soft-mask image, once per distinct pixels.
    CPdf::IMAGE_INFO EngineMask(const vekImage::IBitmap& mask);

private:
    struct Walk;
    struct JobImage {
        CPdf::IMAGE_INFO info;
        int turns = 0; // quarter turns counter-clockwise from the file to the picture shown
    };

    // dynamic_cast<To*>(object), answered from what the first cast found for the object's class:
    // the engine's interfaces are virtual bases, and a cast's search of a picture's dozen bases,
    // comparing their names, was an eighth of a composite's walk.
    template <class To>
    To* as(vekImage::IImage* object);

    void requestPrintPictures(const vekImage::ImagePtr& object);
    void walk(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
              const vekImage::TVekFrame& maskFrame);
    void visit(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
               const vekImage::TVekFrame& maskFrame);
    void emitPlaceholder(Walk& walk, const vekImage::ParseItemPtr& item, const vekImage::IPlaceholder& placeholder,
                         const std::shared_ptr<vekImage::IBitmap>& mask, const vekImage::TVekFrame& maskFrame);
    void emitLeaf(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
                  const vekImage::TVekFrame& maskFrame);
    bool emitRaster(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
                    const vekImage::TVekFrame& maskFrame);
    bool emitVector(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
                    const vekImage::TVekFrame& maskFrame);
    void emitRendered(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
                      const vekImage::TVekFrame& maskFrame);
    const JobImage* passThrough(const QString& key, const vekImage::IImage& object, const PdfImageFacts& facts,
                                std::uint32_t colourSpace);
    void beginObject(Walk& walk, const vekImage::ParseItemPtr& item, const std::shared_ptr<vekImage::IBitmap>& mask,
                     const vekImage::TVekFrame& maskFrame);
    PixelDigest digestOf(const QImage& picture);
    CPdf::IMAGE_INFO writeJpeg(const QImage& picture, bool mask, std::uint32_t colourSpace, std::uint32_t softMask);
    // Opaque colours (RGB32) written once per digest, with their soft mask.
    CPdf::IMAGE_INFO writeRaster(const std::pair<PixelDigest, std::uint32_t>& digest, const QImage& opaque,
                                 std::uint32_t softMask);
    // A soft mask from how clear each pixel is (Grayscale8: 0 opaque, 255 clear), once per
    // distinct pixels.
    CPdf::IMAGE_INFO softMaskOf(const QImage& clear);
    struct RecordedVectors {
        std::optional<QByteArray> operators; // empty: the object has no vector form
        std::uint32_t form = 0;              // the form XObject that holds them, if written as one
        bool invisibleText = false;          // they name the invisible text's font
    };
    // A vector object as drawn: its stored form and the pixels it is drawn into.
    struct VectorKey {
        QByteArray form;
        int wide = 0;
        int high = 0;
        bool operator==(const VectorKey& other) const
        {
            return wide == other.wide && high == other.high && form == other.form;
        }
    };
    struct VectorKeyHash {
        std::size_t operator()(const VectorKey& key) const
        {
            return std::size_t(qHash(key.form, std::size_t(key.wide) * 31 + std::size_t(key.high)));
        }
    };
    RecordedVectors recordedVectors(const vekImage::ImagePtr& object, vekImage::IPdfOperators& vectors, int wide,
                                    int high);
    // The object's stored form (see storedForm), kept while the object lives unchanged.
    std::optional<QByteArray> storedFormOf(const vekImage::ImagePtr& object);

    CPdf& m_writer;
    // Where each class met keeps each interface asked for, from its start (kNoInterface: it has none).
    static constexpr std::ptrdiff_t kNoInterface = PTRDIFF_MIN;
    struct CastKeyHash {
        std::size_t operator()(const std::pair<const std::type_info*, const std::type_info*>& key) const
        {
            return std::hash<const void*>()(key.first) * 31 + std::hash<const void*>()(key.second);
        }
    };
    std::unordered_map<std::pair<const std::type_info*, const std::type_info*>, std::ptrdiff_t, CastKeyHash> m_casts;
    IPdfJobImages* m_jobImages = nullptr;
    bool m_references = true;
    std::map<QString, JobImage> m_written;
    std::set<QString> m_notPassable;
    std::map<QString, PdfImageFacts> m_facts;
    std::map<std::pair<PixelDigest, std::uint32_t>, CPdf::IMAGE_INFO> m_rasters;
    std::map<PixelDigest, CPdf::IMAGE_INFO> m_masks;
    std::unordered_map<qint64, PixelDigest> m_digests; // by QImage::cacheKey()
    std::map<std::int32_t, std::uint32_t> m_listSpaces;
    std::map<int, std::uint32_t> m_builtInSpaces;
    std::map<Md5Digest, std::uint32_t> m_profileSpaces;
    // The pixels an object is rendered into, kept for the next one of its size: a class's
    // composites render the same title on every page, and fresh pages of memory cost more than
    // drawing it.
    QImage m_layer;
    // Each distinct vector object of a size, known by its stored form, is recorded once per
    // file: a class of 300 shows every caption on each of its 300 composites, and recording the
    // outlines of the glyphs is most of the cost of a composite.
    // Hashed: the stored forms of a page's captions are hundreds of bytes that start alike, and
    // an ordered map compared them byte by byte at every step down its tree.
    std::unordered_map<VectorKey, RecordedVectors, VectorKeyHash> m_vectors;
    std::size_t m_vectorBytes = 0;
    // A class's composites show the same caption objects page after page: storing one to know
    // what it draws cost more than placing it. Known by address, and only for the object that
    // was there (alive) with the change count it had.
    struct KnownForm {
        std::weak_ptr<const vekImage::IImage> object;
        std::uint64_t serial = 0;
        QByteArray form;
    };
    std::unordered_map<const vekImage::IImage*, KnownForm> m_knownForms;
    std::size_t m_knownFormBytes = 0;
    // The image each object drawn as pixels went out as (none: it painted nothing), by what
    // determines its pixels, for objects that hold no picture.
    std::map<QByteArray, std::optional<CPdf::IMAGE_INFO>> m_renderings;
    std::size_t m_renderingBytes = 0;
};
