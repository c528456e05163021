// The PDF writer: one file written front to back in a single pass, each object as soon as it is
// complete, then the page tree, the catalog, the cross-reference table and the trailer. Pages,
// JPEG images (their own bytes), ICC colour spaces, soft masks and forms are made here; the
// content of pages and forms is drawn on the canvases of PdfCanvas.h.
//
// Every write is checked: the first failure throws CMyException and leaves the writer failed, so
// that every later call throws too and the broken file is deleted (by Abort, by Finish, or by the
// destructor) instead of being left behind.
#pragma once

#include "imaging/pixels/BitmapCodec.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QSize>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CPdf {
public:
    class DICTIONARY;
    class OUTPUT;
    class CANVAS;
    class PAGE_CANVAS;
    class FORM_CANVAS;
    class GROUP_FORM_CANVAS;
    class TRANSPARENCY_FORM_CANVAS;

    // One PDF value. Copies are deep: arrays and dictionaries are values, not shared.
    class VALUE {
    public:
        enum class Kind : int {
            None = 0,       // written as nothing at all
            Boolean = 1,
            Integer = 2,
            Real = 3,       // fixed notation with one digit after the point
            String = 4,     // literal string, '\\', '(' and ')' escaped
            HexString = 5,
            Array = 6,
            Dictionary = 7,
            Name = 8,
            Reference = 9,  // object number, generation 0
            Number = 10,    // a real in the content streams' format: up to 6 significant digits
        };

        VALUE() = default;
        VALUE(const VALUE& other);
        VALUE(VALUE&& other) noexcept = default;
        VALUE& operator=(const VALUE& other);
        VALUE& operator=(VALUE&& other) noexcept = default;
        ~VALUE();

        static VALUE boolean(bool value);
        static VALUE integer(std::int64_t value);
        static VALUE real(double value);
        static VALUE number(double value);
        static VALUE string(const QByteArray& bytes);
        static VALUE hexString(const QByteArray& bytes);
        static VALUE array(std::vector<VALUE> elements = {});
        static VALUE dictionary(const DICTIONARY& dictionary);
        static VALUE name(const QByteArray& name);
        static VALUE reference(std::uint32_t number);

        Kind kind() const { return m_kind; }
        bool toBool() const { return m_bool; }
        std::int64_t toInteger() const { return m_integer; }
        double toReal() const { return m_real; }
        std::uint32_t toReference() const { return std::uint32_t(m_integer); }
        const QByteArray& bytes() const { return m_bytes; }  // string, hex string or name
        const std::vector<VALUE>& elements() const { return m_array; }
        std::vector<VALUE>& elements() { return m_array; }
        const DICTIONARY& toDictionary() const;
        DICTIONARY& toDictionary();

    private:
        Kind m_kind = Kind::None;
        bool m_bool = false;
        std::int64_t m_integer = 0;
        double m_real = 0;
        QByteArray m_bytes;
        std::vector<VALUE> m_array;
        std::unique_ptr<DICTIONARY> m_dictionary;
    };

    // Entries in insertion order; a key set again keeps its place.
    class DICTIONARY {
    public:
        // A non-empty type makes the first entry "Type" with that name.
        explicit DICTIONARY(const QByteArray& type = {});

        void Set(const QByteArray& key, const VALUE& value);
        // The value slot of a key, appended (kind None) when the key is absent.
        VALUE& Item(const QByteArray& key);
        const VALUE* find(const QByteArray& key) const;
        bool isEmpty() const { return m_entries.empty(); }
        const std::vector<std::pair<QByteArray, VALUE>>& entries() const { return m_entries; }

    private:
        std::vector<std::pair<QByteArray, VALUE>> m_entries;
        QHash<QByteArray, int> m_index;
    };

    // Where stream bodies go: counts the bytes and checks every write.
    class OUTPUT {
    public:
        void write(const char* data, qint64 size);
        void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
        qint64 offset() const { return m_offset; }

    private:
        friend class CPdf;
        explicit OUTPUT(CPdf& pdf) : m_pdf(pdf) {}
        CPdf& m_pdf;
        qint64 m_offset = 0;
    };

    // The body of a stream object.
    class STREAM_DATA {
    public:
        virtual ~STREAM_DATA() = default;
        // The body is Flate-compressed.
        virtual bool IsCompressed() { return false; }
        virtual void Write(OUTPUT& out) = 0;
        // The body's byte count, or -1 when it is known only once written.
        virtual qint64 Length() { return -1; }
    };

    // A JPEG file's bytes as one read of the file gave them (see PHOTO). A file without its end
    // marker gets one. Its length is told after the bytes, as a file copied in pieces had it.
    class FILE_DATA : public STREAM_DATA {
    public:
        explicit FILE_DATA(QByteArray bytes) : m_bytes(std::move(bytes)) {}
        void Write(OUTPUT& out) override;

    private:
        QByteArray m_bytes;
    };

    // Caller-owned bytes that must live until the object is written.
    class MEMORY_DATA : public STREAM_DATA {
    public:
        MEMORY_DATA(const void* bytes, qint64 count) : m_bytes(static_cast<const char*>(bytes)), m_count(count) {}
        void Write(OUTPUT& out) override;
        qint64 Length() override { return m_count; }

    private:
        const char* m_bytes;
        qint64 m_count;
    };

    class EMPTY_DATA : public STREAM_DATA {
    public:
        void Write(OUTPUT&) override {}
        qint64 Length() override { return 0; }
    };

    // Text that grows and is Flate-compressed lazily, at most once per growth.
    class TEXT_DATA : public STREAM_DATA {
    public:
        bool IsCompressed() override { return m_compress; }
        void Write(OUTPUT& out) override;
        qint64 Length() override;
        const QByteArray& Text() const { return m_text; }

    protected:
        void append(const QByteArray& text) { m_text += text; }
        void append(const char* bytes, qint64 count) { m_text.append(bytes, count); }

    private:
        // The zlib level of the text.
        static constexpr int kContentLevel = 1;
        void compressIfGrown();
        bool m_compress = true;
        QByteArray m_text;
        qint64 m_compressedLength = 0;
        QByteArray m_compressed;
    };

    // Collects an embedded colour profile streamed out of the job.
    class STREAM_OUT {
    public:
        bool write(const void* bytes, qint64 count);
        const QByteArray& bytes() const { return m_bytes; }

    private:
        QByteArray m_bytes;
    };

    // An image XObject as written: all 0 when the file was not taken and nothing was written.
    struct IMAGE_INFO {
        std::uint32_t number = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // What an image refers to: its ICC colour space and its soft-mask image (0: none).
    struct IMAGE_REFS {
        std::uint32_t colourSpace = 0;
        std::uint32_t softMask = 0;
    };

    enum class ImageStorage { Embedded, Referenced };

    // A photo's JPEG file read whole at one moment, with what those bytes say of themselves: the
    // bytes that go into the file are the ones whose header gave the image its size and colour,
    // and a file another program rewrites meanwhile cannot put another picture's bytes under
    // them. Only ReadPhoto makes one.
    class PHOTO {
    public:
        PHOTO() = default;
        const vekImage::JpegInfo& Info() const { return m_info; }
        const QByteArray& Bytes() const { return m_bytes; }

    private:
        friend class CPdf;
        QByteArray m_bytes;
        vekImage::JpegInfo m_info;
    };
    // False (nothing read) unless the file is a JPEG that every reader decodes (8-bit baseline or
    // progressive, 1 or 3 components) and holds the whole picture: a file caught while another
    // program writes it is refused, as a decoder would refuse it.
    static bool ReadPhoto(const QString& path, PHOTO* photo);

    // Creates (or truncates) the file at path. Throws CMyException when it cannot be created.
    CPdf(const QString& path, double version);
    // Writes into a device open for writing. `path` names the file behind it, deleted by Abort
    // and on failure; empty when there is none to delete. A file opened unbuffered names the
    // cause of a full disk (a buffered one may answer "Unknown error"). A device other than a file
    // that writes on a thread of its own tells what waits (bytesToWrite), waits for it
    // (waitForBytesWritten), and is left open by a close that failed.
    CPdf(std::unique_ptr<QIODevice> device, const QString& path, double version);
    // A device that is a file not yet under its name (without a name, or under a temporary one
    // its owner removes): `name` puts it under its name once it is whole (its last byte flushed,
    // before its close) and answers the path it took, which is `path` unless that was taken
    // meanwhile; it throws when it cannot. Until then nothing is under the name, so a run that
    // never finishes (a crash, a kill) leaves no file that could pass for a finished one, and a
    // failure deletes nothing under the name (which may be another's file by then).
    CPdf(std::unique_ptr<QIODevice> device, const QString& path, double version, std::function<QString()> name);
    // Finishes a writer still open; a writer that failed, or fails finishing, deletes its file.
    ~CPdf();

    CPdf(const CPdf&) = delete;
    CPdf& operator=(const CPdf&) = delete;

    const QString& path() const { return m_path; }
    bool isClosed() const { return m_closed; }
    bool hasFailed() const { return m_failed; }

    // Numbers start at 1 and are never reused; a number reserved and never written becomes a
    // null object at Finish, so the cross-reference table never points at nothing.
    std::uint32_t NewObjectNumber();
    std::uint32_t WriteObject(std::uint32_t number, const VALUE& value);
    std::uint32_t AddObject(const VALUE& value);
    std::uint32_t WriteStreamObject(DICTIONARY dictionary, STREAM_DATA& data, std::uint32_t number);
    std::uint32_t AddStreamObject(DICTIONARY dictionary, STREAM_DATA& data);

    // Page tree (an empty one when no page was added), catalog, cross-reference table, trailer,
    // then the close, checked. On failure the file is deleted and the failure thrown.
    void Finish();
    // Closes and deletes the file, whatever state the writer is in.
    void Abort();

    // Pages and resources.
    void AddPage(PAGE_CANVAS& canvas);
    // The same, with the page's content compressed on the writer's thread while the caller goes
    // on to the next page (see WriteFormXObjectBeside): the page is in the file's page order at
    // once, its content follows once ready. Content that cannot be compressed fails the call
    // that writes it, and the file with it.
    void AddPageBeside(std::unique_ptr<PAGE_CANVAS> canvas);
    // A mask image: grey samples inverted ("Decode" [1 0]) so that a luminosity soft mask reads
    // them the right way.
    IMAGE_INFO AddImage(const QString& path, ImageStorage storage = ImageStorage::Embedded);
    // Takes the file as it is only when ReadPhoto takes it (embedded), or its header tells the
    // same (referenced); anything else answers the zero record and writes nothing, so that the
    // caller sends the picture through the engine's raster instead.
    IMAGE_INFO WriteImageXObject(const QString& path, ImageStorage storage, IMAGE_REFS refs);
    // The same for a file whose header the caller has read already (readJpegFileInfo): a
    // referenced image is described by it; an embedded one is read whole and described by what
    // was read, and refused when that is no longer the picture the header told of.
    IMAGE_INFO WriteImageXObject(const QString& path, ImageStorage storage, IMAGE_REFS refs,
                                 const vekImage::JpegInfo& info);
    // A photo read by ReadPhoto, embedded.
    IMAGE_INFO WriteImageXObject(const PHOTO& photo, IMAGE_REFS refs);
    // The same two from JPEG bytes in memory (a picture encoded for the file), embedded.
    IMAGE_INFO AddImage(const QByteArray& jpeg);
    IMAGE_INFO WriteImageXObject(const QByteArray& jpeg, IMAGE_REFS refs);
    // An ICCBased colour space of `components` (1, 3 or 4) over the profile's bytes.
    std::uint32_t WriteIccColourSpace(STREAM_DATA& data, int components = 3);
    // The components come from the profile's header; 0 (nothing written) for a profile that is
    // not grey, RGB or CMYK, or too short to be one.
    std::uint32_t WriteIccColourSpaceFromMemory(const void* bytes, qint64 count);
    std::uint32_t GetSoftMaskState(std::uint32_t image);
    // Helvetica in the WinAnsi encoding with every glyph `glyphWidth` thousandths of an em wide:
    // the font of text that is there to be read, not seen. Written once per file.
    std::uint32_t GetTextLayerFont(int glyphWidth);
    std::uint32_t WriteFormXObject(FORM_CANVAS& form);
    // The same, with the form's text compressed on a thread of the writer's own while the caller
    // goes on: the number is answered at once, and the form is written once its text is ready,
    // in the order given (at the latest by Finish). A form that cannot be compressed fails the
    // call that writes it.
    std::uint32_t WriteFormXObjectBeside(std::unique_ptr<FORM_CANVAS> form);
    DICTIONARY BuildResources(CANVAS& canvas);

    // The colour components of an ICC colour space written here, 0 for any other number.
    int iccComponents(std::uint32_t colourSpace) const;

    // A value as the writer puts it in the file, at an indent level.
    static QByteArray Format(const VALUE& value, int level);
    // A stored path in the form a PDF names an outside file by: every backslash (a pair counting as one) a slash.
    static QByteArray ToPdfPath(const QString& path);

    // The line end of everything written.
    static constexpr const char* kEol = "\r\n";

private:
    // The page's object with its size and resources, added to the page tree; the number its
    // content stream is to be written under.
    std::uint32_t writePageObject(PAGE_CANVAS& canvas);
    friend class OUTPUT;
    void open(double version);
    // Bytes go to the file in pieces of a quarter megabyte, each written whole or failed with
    // its cause.
    void put(const char* data, qint64 size);
    void put(const QByteArray& bytes) { put(bytes.constData(), bytes.size()); }
    void writeUnwritten();
    void writeOut(const char* data, qint64 size);
    [[noreturn]] void fail(const QString& reason);
    // Leaves the writer failed (unless it failed already) for the reason given, or for what the
    // exception says: every later call throws that. The caller throws its failure on.
    void recordFailure(const QString& reason);
    void recordFailure(const std::exception_ptr& failure);
    void checkUsable() const;
    void checkNumber(std::uint32_t number) const;
    void WritePageTree();
    void WriteCatalog();
    void WriteXrefAndTrailer();
    void closeDevice();
    DICTIONARY formDictionary(FORM_CANVAS& form);
    // Writes the streams whose text is ready, in order up to the first that is not, waiting for
    // the oldest while more than `most` are left.
    void writePendingStreams(std::size_t most);
    // A canvas whose text goes to the compressor thread, written by writePendingStreams.
    void compressBeside(std::uint32_t number, std::unique_ptr<CANVAS> canvas, bool form);
    void removeFile();
    IMAGE_INFO writeReference(std::uint32_t number, DICTIONARY dictionary, const QString& path,
                              const vekImage::JpegInfo& info);
    IMAGE_INFO writePhoto(DICTIONARY dictionary, const PHOTO& photo);
    DICTIONARY maskDictionary(const vekImage::JpegInfo& info);
    DICTIONARY photoDictionary(const vekImage::JpegInfo& info, IMAGE_REFS refs);

    QString m_path;
    std::function<QString()> m_name;
    bool m_named = false;
    std::unique_ptr<QIODevice> m_device;
    // What put took and the file has not yet: the writer gathers the pieces itself, so that the
    // file can be unbuffered, and a disk that takes only part of a write answers the rest with
    // its reason (a full disk). A buffered file loses that reason.
    QByteArray m_unwritten;
    OUTPUT m_output{*this};
    std::vector<qint64> m_offsets{0};
    std::uint32_t m_pageTree = 0;
    std::uint32_t m_catalog = 0;
    std::vector<std::uint32_t> m_pages;
    std::map<std::uint32_t, std::uint32_t> m_softMasks;
    std::map<int, std::uint32_t> m_textLayerFonts;
    std::map<std::uint32_t, int> m_iccComponents;
    bool m_closed = false;
    bool m_failed = false;
    QString m_failure;
    // Forms and page contents whose text the compressing thread works on. The thread is
    // declared after them, so that it goes first: it is done with every canvas before any goes.
    class COMPRESSOR;
    struct COMPRESSION;
    struct CompressorEnd {
        void operator()(COMPRESSOR* compressor) const;
    };
    struct PendingStream {
        std::uint32_t number = 0;
        std::unique_ptr<CANVAS> canvas;
        bool form = false;
        std::shared_ptr<COMPRESSION> compression;
    };
    // At most this many wait: a thread that falls behind holds the pages' text, not the run's.
    static constexpr std::size_t kMostPending = 32;
    std::vector<PendingStream> m_pendingStreams;
    std::unique_ptr<COMPRESSOR, CompressorEnd> m_compressor;
};

// zlib's compress2 into a buffer of n × 1.1 + 12 bytes, doubled while it is too small. Empty when
// compression fails otherwise.
QByteArray CompressToVector(const char* source, qint64 size, int level);

// The number format of content streams: general notation with at most 6 significant digits, no
// trailing zeros, never an exponent (which content syntax does not accept).
QByteArray PdfNumber(double value);
