// Pages with their resources, JPEG image XObjects, ICC colour spaces, soft masks and forms.
#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include "foundation/Exceptions.h"
#include "imaging/pixels/BitmapCodec.h"
#include "platform/storage/RegularFile.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

using VALUE = CPdf::VALUE;

// Only what every PDF reader's DCTDecode takes passes through as the file's own bytes.
bool readersDecode(const vekImage::JpegInfo& info)
{
    return (info.isBaseline() || info.isProgressive()) && info.precision == 8
           && (info.components == 1 || info.components == 3);
}

// The entries every image starts with, before its colour space.
CPdf::DICTIONARY imageDictionary(const vekImage::JpegInfo& info)
{
    CPdf::DICTIONARY dictionary("XObject");
    dictionary.Set("Subtype", VALUE::name("Image"));
    dictionary.Set("Width", VALUE::integer(info.width));
    dictionary.Set("Height", VALUE::integer(info.height));
    dictionary.Set("BitsPerComponent", VALUE::integer(8));
    dictionary.Set("Interpolate", VALUE::boolean(true));
    return dictionary;
}

QByteArray alternateSpace(int components)
{
    switch (components) {
    case 1: return "DeviceGray";
    case 4: return "DeviceCMYK";
    default: return "DeviceRGB";
    }
}

} // namespace

void CPdf::AddPage(PAGE_CANVAS& canvas)
{
    checkUsable();
    writePendingStreams(kMostPending);
    // Compressed first: a content that cannot be made leaves no page naming it.
    canvas.Length();
    const std::uint32_t content = writePageObject(canvas);
    WriteStreamObject(DICTIONARY(), canvas, content);
}

void CPdf::AddPageBeside(std::unique_ptr<PAGE_CANVAS> canvas)
{
    checkUsable();
    if (!canvas)
        throw CMyException(E_POINTER, QStringLiteral("No page to write."));
    writePendingStreams(kMostPending);
    const std::uint32_t content = writePageObject(*canvas);
    compressBeside(content, std::move(canvas), false);
}

std::uint32_t CPdf::writePageObject(PAGE_CANVAS& canvas)
{
    if (m_pageTree == 0)
        m_pageTree = NewObjectNumber();
    const std::uint32_t page = NewObjectNumber();
    const std::uint32_t content = NewObjectNumber();
    DICTIONARY dictionary("Page");
    dictionary.Set("Parent", VALUE::reference(m_pageTree));
    // The page's exact size: whole points would cut an A4 page short by most of a point.
    dictionary.Set("MediaBox", VALUE::array({VALUE::number(0), VALUE::number(0), VALUE::number(canvas.Width()),
                                             VALUE::number(canvas.Height())}));
    dictionary.Set("Resources", VALUE::dictionary(BuildResources(canvas)));
    dictionary.Set("Contents", VALUE::reference(content));
    WriteObject(page, VALUE::dictionary(dictionary));
    m_pages.push_back(page);
    return content;
}

CPdf::DICTIONARY CPdf::maskDictionary(const vekImage::JpegInfo& info)
{
    DICTIONARY dictionary = imageDictionary(info);
    dictionary.Set("ColorSpace", VALUE::name(alternateSpace(info.components)));
    // The engine's masks are dark where the picture shows; read inverted, a luminosity soft mask
    // takes them the right way round. Photos never get this: a grey portrait would print as a
    // negative.
    dictionary.Set("S", VALUE::name("Alpha"));
    std::vector<VALUE> decode;
    for (int c = 0; c < info.components; ++c) {
        decode.push_back(VALUE::integer(1));
        decode.push_back(VALUE::integer(0));
    }
    dictionary.Set("Decode", VALUE::array(std::move(decode)));
    return dictionary;
}

CPdf::DICTIONARY CPdf::photoDictionary(const vekImage::JpegInfo& info, IMAGE_REFS refs)
{
    DICTIONARY dictionary = imageDictionary(info);
    // A list's profile describes the list's colour photos; a grey photo keeps DeviceGray.
    if (refs.colourSpace != 0 && iccComponents(refs.colourSpace) == info.components)
        dictionary.Set("ColorSpace", VALUE::reference(refs.colourSpace));
    else
        dictionary.Set("ColorSpace", VALUE::name(alternateSpace(info.components)));
    if (refs.softMask != 0)
        dictionary.Set("SMask", VALUE::reference(refs.softMask));
    return dictionary;
}

namespace {

// Whether the bytes hold the whole picture. A file written over in place reads, for a moment, as
// the head of the new picture: its header is whole and tells a picture the bytes do not hold.
bool wholePicture(const QByteArray& jpeg)
{
    const qsizetype n = jpeg.size();
    if (n >= 2 && uchar(jpeg[n - 2]) == 0xFF && uchar(jpeg[n - 1]) == 0xD9)
        return true;
    // Without its end marker: the decoder tells a picture that only lacks it (a camera or a copy
    // that stopped just short) from one cut short.
    return vekImage::decodeJpegScaled(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(n), 1, 8).ok();
}

bool photoOf(const QByteArray& jpeg, vekImage::JpegInfo* info)
{
    return vekImage::readJpegInfo(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(jpeg.size()), info)
           && readersDecode(*info) && wholePicture(jpeg);
}

// The same picture as far as its image object tells it.
bool sameDescription(const vekImage::JpegInfo& a, const vekImage::JpegInfo& b)
{
    return a.width == b.width && a.height == b.height && a.components == b.components
           && a.frameMarker == b.frameMarker && a.precision == b.precision;
}

} // namespace

bool CPdf::ReadPhoto(const QString& path, PHOTO* photo)
{
    // The file as it was at one moment: one that another program writes over while it is read is
    // read again.
    PHOTO read;
    if (!storage::readRegularFile(path, vekImage::kMaxPictureFileBytes, &read.m_bytes, nullptr)
        || !photoOf(read.m_bytes, &read.m_info))
        return false;
    *photo = std::move(read);
    return true;
}

CPdf::IMAGE_INFO CPdf::AddImage(const QString& path, ImageStorage storage)
{
    checkUsable();
    if (storage == ImageStorage::Embedded) {
        PHOTO photo;
        if (!ReadPhoto(path, &photo))
            return {};
        return writePhoto(maskDictionary(photo.m_info), photo);
    }
    vekImage::JpegInfo info;
    if (!vekImage::readJpegFileInfo(path, &info) || !readersDecode(info))
        return {};
    return writeReference(NewObjectNumber(), maskDictionary(info), path, info);
}

CPdf::IMAGE_INFO CPdf::WriteImageXObject(const QString& path, ImageStorage storage, IMAGE_REFS refs)
{
    checkUsable();
    if (storage == ImageStorage::Embedded) {
        PHOTO photo;
        if (!ReadPhoto(path, &photo))
            return {};
        return WriteImageXObject(photo, refs);
    }
    vekImage::JpegInfo info;
    if (!vekImage::readJpegFileInfo(path, &info))
        return {};
    return WriteImageXObject(path, storage, refs, info);
}

CPdf::IMAGE_INFO CPdf::WriteImageXObject(const QString& path, ImageStorage storage, IMAGE_REFS refs,
                                         const vekImage::JpegInfo& info)
{
    checkUsable();
    if (!readersDecode(info))
        return {};
    if (storage == ImageStorage::Embedded) {
        PHOTO photo;
        if (!ReadPhoto(path, &photo) || !sameDescription(photo.m_info, info))
            return {};
        return WriteImageXObject(photo, refs);
    }
    return writeReference(NewObjectNumber(), photoDictionary(info, refs), path, info);
}

CPdf::IMAGE_INFO CPdf::WriteImageXObject(const PHOTO& photo, IMAGE_REFS refs)
{
    checkUsable();
    if (photo.m_bytes.isEmpty() || !readersDecode(photo.m_info))
        return {};
    return writePhoto(photoDictionary(photo.m_info, refs), photo);
}

CPdf::IMAGE_INFO CPdf::AddImage(const QByteArray& jpeg)
{
    checkUsable();
    vekImage::JpegInfo info;
    if (!photoOf(jpeg, &info))
        return {};
    DICTIONARY dictionary = maskDictionary(info);
    dictionary.Set("Filter", VALUE::name("DCTDecode"));
    MEMORY_DATA body(jpeg.constData(), jpeg.size());
    const std::uint32_t number = WriteStreamObject(std::move(dictionary), body, NewObjectNumber());
    return {number, std::uint32_t(info.width), std::uint32_t(info.height)};
}

CPdf::IMAGE_INFO CPdf::WriteImageXObject(const QByteArray& jpeg, IMAGE_REFS refs)
{
    checkUsable();
    vekImage::JpegInfo info;
    if (!photoOf(jpeg, &info))
        return {};
    DICTIONARY dictionary = photoDictionary(info, refs);
    dictionary.Set("Filter", VALUE::name("DCTDecode"));
    MEMORY_DATA body(jpeg.constData(), jpeg.size());
    const std::uint32_t number = WriteStreamObject(std::move(dictionary), body, NewObjectNumber());
    return {number, std::uint32_t(info.width), std::uint32_t(info.height)};
}

CPdf::IMAGE_INFO CPdf::writePhoto(DICTIONARY dictionary, const PHOTO& photo)
{
    dictionary.Set("Filter", VALUE::name("DCTDecode"));
    FILE_DATA body(photo.m_bytes);
    const std::uint32_t number = WriteStreamObject(std::move(dictionary), body, NewObjectNumber());
    return {number, std::uint32_t(photo.m_info.width), std::uint32_t(photo.m_info.height)};
}

CPdf::IMAGE_INFO CPdf::writeReference(std::uint32_t number, DICTIONARY dictionary, const QString& path,
                                      const vekImage::JpegInfo& info)
{
    dictionary.Set("FFilter", VALUE::name("DCTDecode"));
    DICTIONARY file("Filespec");
    file.Set("F", VALUE::string(ToPdfPath(path)));
    dictionary.Set("F", VALUE::dictionary(file));
    EMPTY_DATA body;
    WriteStreamObject(std::move(dictionary), body, number);
    return {number, std::uint32_t(info.width), std::uint32_t(info.height)};
}

std::uint32_t CPdf::WriteIccColourSpace(STREAM_DATA& data, int components)
{
    checkUsable();
    const std::uint32_t space = NewObjectNumber();
    const std::uint32_t profile = NewObjectNumber();
    WriteObject(space, VALUE::array({VALUE::name("ICCBased"), VALUE::reference(profile)}));
    DICTIONARY dictionary;
    dictionary.Set("N", VALUE::integer(components));
    dictionary.Set("Alternate", VALUE::name(alternateSpace(components)));
    WriteStreamObject(std::move(dictionary), data, profile);
    m_iccComponents[space] = components;
    return space;
}

std::uint32_t CPdf::WriteIccColourSpaceFromMemory(const void* bytes, qint64 count)
{
    checkUsable();
    // The header's data colour space (bytes 16-19) tells the components; a profile of any other
    // space cannot stand behind an ICCBased colour space.
    if (!bytes || count < 128)
        return 0;
    const QByteArray signature(static_cast<const char*>(bytes) + 16, 4);
    int components = 0;
    if (signature == "GRAY")
        components = 1;
    else if (signature == "RGB ")
        components = 3;
    else if (signature == "CMYK")
        components = 4;
    else
        return 0;
    MEMORY_DATA data(bytes, count);
    return WriteIccColourSpace(data, components);
}

int CPdf::iccComponents(std::uint32_t colourSpace) const
{
    const auto found = m_iccComponents.find(colourSpace);
    return found == m_iccComponents.end() ? 0 : found->second;
}

std::uint32_t CPdf::GetSoftMaskState(std::uint32_t image)
{
    checkUsable();
    const auto cached = m_softMasks.find(image);
    if (cached != m_softMasks.end())
        return cached->second;
    TRANSPARENCY_FORM_CANVAS form(0, 0, FORM_CANVAS::Box{0, 1, 0, 1});
    form.DrawImage(image, 0, 0, 1, 1, 0);
    const std::uint32_t formNumber = WriteFormXObject(form);
    DICTIONARY mask("Mask");
    mask.Set("S", VALUE::name("Luminosity"));
    mask.Set("G", VALUE::reference(formNumber));
    mask.Set("BC", VALUE::array({VALUE::real(0), VALUE::real(0), VALUE::real(0)}));
    DICTIONARY state("ExtGState");
    state.Set("SMask", VALUE::dictionary(mask));
    const std::uint32_t number = AddObject(VALUE::dictionary(state));
    m_softMasks.emplace(image, number);
    return number;
}

std::uint32_t CPdf::GetTextLayerFont(int glyphWidth)
{
    checkUsable();
    if (const auto cached = m_textLayerFonts.find(glyphWidth); cached != m_textLayerFonts.end())
        return cached->second;
    DICTIONARY font("Font");
    font.Set("Subtype", VALUE::name("Type1"));
    font.Set("BaseFont", VALUE::name("Helvetica"));
    font.Set("Encoding", VALUE::name("WinAnsiEncoding"));
    constexpr int kFirst = 32, kLast = 255;
    font.Set("FirstChar", VALUE::integer(kFirst));
    font.Set("LastChar", VALUE::integer(kLast));
    std::vector<VALUE> widths(std::size_t(kLast - kFirst + 1), VALUE::integer(glyphWidth));
    font.Set("Widths", VALUE::array(std::move(widths)));
    const std::uint32_t number = AddObject(VALUE::dictionary(font));
    m_textLayerFonts.emplace(glyphWidth, number);
    return number;
}

CPdf::DICTIONARY CPdf::formDictionary(FORM_CANVAS& form)
{
    DICTIONARY dictionary("XObject");
    dictionary.Set("Subtype", VALUE::name("Form"));
    dictionary.Set("FormType", VALUE::integer(1));
    const FORM_CANVAS::Box& box = form.box();
    dictionary.Set("BBox", VALUE::array({VALUE::real(box.xMin), VALUE::real(box.yMin), VALUE::real(box.xMax),
                                         VALUE::real(box.yMax)}));
    if (form.HasGroup())
        dictionary.Set("Group", VALUE::dictionary(form.GroupDictionary()));
    dictionary.Set("Resources", VALUE::dictionary(BuildResources(form)));
    dictionary.Set("Length", VALUE::integer(form.Length()));
    return dictionary;
}

std::uint32_t CPdf::WriteFormXObject(FORM_CANVAS& form)
{
    checkUsable();
    return AddStreamObject(formDictionary(form), form);
}

std::uint32_t CPdf::WriteFormXObjectBeside(std::unique_ptr<FORM_CANVAS> form)
{
    checkUsable();
    if (!form)
        throw CMyException(E_POINTER, QStringLiteral("No form to write."));
    writePendingStreams(kMostPending);
    const std::uint32_t number = NewObjectNumber();
    compressBeside(number, std::move(form), true);
    return number;
}

// One stream's text handed to the compressing thread: done once the canvas holds its compressed
// bytes, or the reason it could not.
struct CPdf::COMPRESSION {
    CANVAS* canvas = nullptr;
    qint64 bytes = 0;
    std::atomic<bool> done{false};
    std::exception_ptr failure; // set before done
};

// The writer's compressing thread, one per file, and the streams it has yet to compress in the
// order given. Waking a thread costs the writer more than compressing a caption form: the thread
// is woken only when it is idle and enough text waits for it (or the writer waits for a stream),
// and the writer is woken only while it waits; a busy thread takes what comes without a word.
class CPdf::COMPRESSOR {
public:
    COMPRESSOR() : m_thread([this] { run(); }) {}
    COMPRESSOR(const COMPRESSOR&) = delete;
    COMPRESSOR& operator=(const COMPRESSOR&) = delete;
    // What was not begun is left; what is being compressed is finished first.
    ~COMPRESSOR()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_one();
        m_thread.join();
    }

    void add(std::shared_ptr<COMPRESSION> compression)
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const qint64 bytes = compression->bytes;
            m_queue.push_back(std::move(compression));
            m_waitingBytes += bytes;
            wake = m_idle && m_waitingBytes >= kWakeBytes;
            if (wake)
                m_idle = false;
        }
        if (wake)
            m_work.notify_one();
    }

    void wait(const COMPRESSION& compression)
    {
        if (compression.done.load(std::memory_order_acquire))
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!compression.done.load(std::memory_order_acquire)) {
            if (m_idle) {
                m_idle = false;
                m_work.notify_one();
            }
            m_writerWaits = true;
            m_finished.wait(lock);
        }
        m_writerWaits = false;
    }

private:
    // A page's text is some kilobytes, a caption form's less: the thread is woken about once a
    // few pages.
    static constexpr qint64 kWakeBytes = 32 * 1024;

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (m_queue.empty()) {
                m_idle = true;
                m_work.wait(lock);
                m_idle = false;
                continue;
            }
            const std::shared_ptr<COMPRESSION> next = std::move(m_queue.front());
            m_queue.pop_front();
            m_waitingBytes -= next->bytes;
            lock.unlock();
            // The canvas is the writer's again only once done says so.
            try {
                next->canvas->Length();
            } catch (...) {
                next->failure = std::current_exception();
            }
            lock.lock();
            next->done.store(true, std::memory_order_release);
            if (m_writerWaits)
                m_finished.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<COMPRESSION>> m_queue;
    qint64 m_waitingBytes = 0;
    bool m_idle = false;
    bool m_writerWaits = false;
    bool m_stop = false;
    // Last: it starts once all the above are made.
    std::thread m_thread;
};

void CPdf::CompressorEnd::operator()(COMPRESSOR* compressor) const
{
    delete compressor;
}

void CPdf::compressBeside(std::uint32_t number, std::unique_ptr<CANVAS> canvas, bool form)
{
    // One thread: compressing is a small part of a run's work, and the machine is shared.
    if (!m_compressor)
        m_compressor.reset(new COMPRESSOR);
    auto compression = std::make_shared<COMPRESSION>();
    compression->canvas = canvas.get();
    compression->bytes = canvas->Text().size();
    PendingStream pending;
    pending.number = number;
    pending.canvas = std::move(canvas);
    pending.form = form;
    pending.compression = compression;
    // Once handed over, the canvas must be kept: the room to keep it is made first.
    m_pendingStreams.reserve(m_pendingStreams.size() + 1);
    // Nothing here touches the canvas until the compression is done.
    m_compressor->add(std::move(compression));
    m_pendingStreams.push_back(std::move(pending));
}

void CPdf::writePendingStreams(std::size_t most)
{
    std::size_t written = 0;
    try {
        for (; written < m_pendingStreams.size(); ++written) {
            PendingStream& pending = m_pendingStreams[written];
            const COMPRESSION& compression = *pending.compression;
            if (m_pendingStreams.size() - written <= most && !compression.done.load(std::memory_order_acquire))
                break;
            m_compressor->wait(compression);
            if (compression.failure)
                std::rethrow_exception(compression.failure);
            if (pending.form)
                WriteStreamObject(formDictionary(static_cast<FORM_CANVAS&>(*pending.canvas)), *pending.canvas,
                                  pending.number);
            else
                WriteStreamObject(DICTIONARY(), *pending.canvas, pending.number);
        }
    } catch (...) {
        // The stream's number is named by its page or form already: the file cannot be made
        // whole without it, and the writer fails with it.
        m_pendingStreams.erase(m_pendingStreams.begin(), m_pendingStreams.begin() + std::ptrdiff_t(written) + 1);
        recordFailure(std::current_exception());
        throw;
    }
    m_pendingStreams.erase(m_pendingStreams.begin(), m_pendingStreams.begin() + std::ptrdiff_t(written));
}

CPdf::DICTIONARY CPdf::BuildResources(CANVAS& canvas)
{
    DICTIONARY resources;
    resources.Set("ProcSet", VALUE::array({VALUE::name("PDF"), VALUE::name("Text"), VALUE::name("ImageB"),
                                           VALUE::name("ImageC"), VALUE::name("ImageI")}));
    if (!canvas.imageNames().empty()) {
        DICTIONARY images;
        for (const auto& [image, name] : canvas.imageNames())
            images.Set(name, VALUE::reference(image));
        resources.Set("XObject", VALUE::dictionary(images));
    }
    DICTIONARY states;
    for (const auto& [image, name] : canvas.softMaskNames())
        states.Set(name, VALUE::reference(GetSoftMaskState(image)));
    if (!states.isEmpty())
        resources.Set("ExtGState", VALUE::dictionary(states));
    DICTIONARY fonts;
    for (const auto& [name, glyphWidth] : canvas.textLayerFonts())
        fonts.Set(name, VALUE::reference(GetTextLayerFont(glyphWidth)));
    if (!fonts.isEmpty())
        resources.Set("Font", VALUE::dictionary(fonts));
    return resources;
}
