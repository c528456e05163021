#include "print/pdf/Pdf.h"
#include "print/pdf/PdfCanvas.h"

#include "foundation/Exceptions.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/pixels/BitmapCodec.h"

#include <QFile>
#include <QFileDevice>
#include <QRandomGenerator>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

namespace {

// The pieces the file is written in.
constexpr qint64 kWriteChunk = 256 * 1024;

void throwIfNotFinite(double value)
{
    if (!std::isfinite(value))
        throw CMyException(E_INVALIDARG, QStringLiteral("A PDF number must be finite."));
}

// Characters that end a name: white space, delimiters, and '#' itself.
bool nameNeedsEscape(uchar c)
{
    return c <= 0x20 || c >= 0x7F || c == '#' || c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '['
           || c == ']' || c == '{' || c == '}' || c == '%';
}

void formatValue(QByteArray& out, const CPdf::VALUE& value, int level);

void formatDictionary(QByteArray& out, const CPdf::DICTIONARY& dictionary, int level)
{
    out += "<<";
    for (const auto& [key, entry] : dictionary.entries()) {
        if (level > 0) {
            out += CPdf::kEol;
            out += QByteArray(level, '\t');
        } else {
            out += ' ';
        }
        out += '/';
        out += key;
        out += ' ';
        formatValue(out, entry, level > 0 ? level + 1 : 0);
    }
    if (level > 0) {
        out += CPdf::kEol;
        out += QByteArray(level - 1, '\t');
    } else {
        out += ' ';
    }
    out += ">>";
}

void formatValue(QByteArray& out, const CPdf::VALUE& value, int level)
{
    using Kind = CPdf::VALUE::Kind;
    switch (value.kind()) {
    case Kind::None:
        break;
    case Kind::Boolean:
        out += value.toBool() ? "true" : "false";
        break;
    case Kind::Integer:
        out += QByteArray::number(qlonglong(value.toInteger()));
        break;
    case Kind::Real: {
        throwIfNotFinite(value.toReal());
        // Negative zero is zero.
        const double real = value.toReal() == 0 ? 0.0 : value.toReal();
        QByteArray text = QByteArray::number(real, 'f', 1);
        out += text == "-0.0" ? QByteArray("0.0") : text;
        break;
    }
    case Kind::Number:
        out += PdfNumber(value.toReal());
        break;
    case Kind::String:
        out += '(';
        for (const char c : value.bytes()) {
            // Balanced or not, parentheses are escaped: a stray one would end the string early.
            if (c == '\\' || c == '(' || c == ')')
                out += '\\';
            if (c == '\r') {
                out += "\\r"; // a bare CR would be read as a line end, not as itself
                continue;
            }
            out += c;
        }
        out += ')';
        break;
    case Kind::HexString:
        out += '<';
        out += value.bytes().toHex();
        out += '>';
        break;
    case Kind::Array:
        out += '[';
        for (const CPdf::VALUE& element : value.elements()) {
            out += ' ';
            formatValue(out, element, 0);
        }
        out += " ]";
        break;
    case Kind::Dictionary:
        formatDictionary(out, value.toDictionary(), level);
        break;
    case Kind::Name:
        out += '/';
        for (const char c : value.bytes()) {
            if (nameNeedsEscape(uchar(c))) {
                out += '#';
                out += QByteArray(1, c).toHex();
            } else {
                out += c;
            }
        }
        break;
    case Kind::Reference:
        out += QByteArray::number(value.toReference());
        out += " 0 R";
        break;
    }
}

} // namespace

// ---- values ----------------------------------------------------------------------------------

CPdf::VALUE::VALUE(const VALUE& other)
    : m_kind(other.m_kind), m_bool(other.m_bool), m_integer(other.m_integer), m_real(other.m_real),
      m_bytes(other.m_bytes), m_array(other.m_array),
      m_dictionary(other.m_dictionary ? std::make_unique<DICTIONARY>(*other.m_dictionary) : nullptr)
{
}

CPdf::VALUE& CPdf::VALUE::operator=(const VALUE& other)
{
    if (this != &other) {
        VALUE copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CPdf::VALUE::~VALUE() = default;

CPdf::VALUE CPdf::VALUE::boolean(bool value)
{
    VALUE v;
    v.m_kind = Kind::Boolean;
    v.m_bool = value;
    return v;
}

CPdf::VALUE CPdf::VALUE::integer(std::int64_t value)
{
    VALUE v;
    v.m_kind = Kind::Integer;
    v.m_integer = value;
    return v;
}

CPdf::VALUE CPdf::VALUE::real(double value)
{
    VALUE v;
    v.m_kind = Kind::Real;
    v.m_real = value;
    return v;
}

CPdf::VALUE CPdf::VALUE::number(double value)
{
    VALUE v;
    v.m_kind = Kind::Number;
    v.m_real = value;
    return v;
}

CPdf::VALUE CPdf::VALUE::string(const QByteArray& bytes)
{
    VALUE v;
    v.m_kind = Kind::String;
    v.m_bytes = bytes;
    return v;
}

CPdf::VALUE CPdf::VALUE::hexString(const QByteArray& bytes)
{
    VALUE v;
    v.m_kind = Kind::HexString;
    v.m_bytes = bytes;
    return v;
}

CPdf::VALUE CPdf::VALUE::array(std::vector<VALUE> elements)
{
    VALUE v;
    v.m_kind = Kind::Array;
    v.m_array = std::move(elements);
    return v;
}

CPdf::VALUE CPdf::VALUE::dictionary(const DICTIONARY& dictionary)
{
    VALUE v;
    v.m_kind = Kind::Dictionary;
    v.m_dictionary = std::make_unique<DICTIONARY>(dictionary);
    return v;
}

CPdf::VALUE CPdf::VALUE::name(const QByteArray& name)
{
    VALUE v;
    v.m_kind = Kind::Name;
    v.m_bytes = name;
    return v;
}

CPdf::VALUE CPdf::VALUE::reference(std::uint32_t number)
{
    VALUE v;
    v.m_kind = Kind::Reference;
    v.m_integer = number;
    return v;
}

const CPdf::DICTIONARY& CPdf::VALUE::toDictionary() const
{
    static const DICTIONARY empty;
    return m_dictionary ? *m_dictionary : empty;
}

CPdf::DICTIONARY& CPdf::VALUE::toDictionary()
{
    if (!m_dictionary)
        m_dictionary = std::make_unique<DICTIONARY>();
    return *m_dictionary;
}

CPdf::DICTIONARY::DICTIONARY(const QByteArray& type)
{
    if (!type.isEmpty())
        Set("Type", VALUE::name(type));
}

void CPdf::DICTIONARY::Set(const QByteArray& key, const VALUE& value)
{
    Item(key) = value;
}

CPdf::VALUE& CPdf::DICTIONARY::Item(const QByteArray& key)
{
    const auto found = m_index.constFind(key);
    if (found != m_index.constEnd())
        return m_entries[std::size_t(*found)].second;
    m_index.insert(key, int(m_entries.size()));
    m_entries.emplace_back(key, VALUE());
    return m_entries.back().second;
}

const CPdf::VALUE* CPdf::DICTIONARY::find(const QByteArray& key) const
{
    const auto found = m_index.constFind(key);
    return found == m_index.constEnd() ? nullptr : &m_entries[std::size_t(*found)].second;
}

QByteArray CPdf::Format(const VALUE& value, int level)
{
    QByteArray out;
    formatValue(out, value, level);
    return out;
}

QByteArray PdfNumber(double value)
{
    throwIfNotFinite(value);
    return vekImage::pdfNumber(value);
}

QByteArray CPdf::ToPdfPath(const QString& path)
{
    QString text = path;
    text.replace(QLatin1String("\\\\"), QLatin1String("/"));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text.toUtf8();
}

// ---- stream bodies ---------------------------------------------------------------------------

void CPdf::FILE_DATA::Write(OUTPUT& out)
{
    out.write(m_bytes);
    // A camera or a copy that stopped short of the end marker leaves a picture every decoder
    // shows whole, but a reader that checks the stream (a print shop's preflight) calls it cut
    // short: the stream gets the marker the file lacks.
    const qsizetype n = m_bytes.size();
    if (n >= 2 && !(uchar(m_bytes[n - 2]) == 0xFF && uchar(m_bytes[n - 1]) == 0xD9)) {
        static const char marker[2] = {char(0xFF), char(0xD9)};
        // A last lone 0xFF is the marker's first byte.
        if (uchar(m_bytes[n - 1]) == 0xFF)
            out.write(marker + 1, 1);
        else
            out.write(marker, 2);
    }
}

void CPdf::MEMORY_DATA::Write(OUTPUT& out)
{
    if (m_count > 0)
        out.write(m_bytes, m_count);
}

namespace {

// A deflate state kept by each thread that compresses, for every stream it compresses: a run
// compresses hundreds of small streams, and a fresh state for each (a quarter megabyte to get and
// touch) and a zeroed buffer of the text's size cost the compressing thread more than the
// compressing. The bytes are those compress2 gives at the same level.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }

    // Empty when zlib fails.
    QByteArray compress(const char* source, qint64 size, int level)
    {
        if (size < 0 || std::uint64_t(size) > std::numeric_limits<uInt>::max() / 2)
            return CompressToVector(source, size, level);
        if (!m_ready) {
            if (deflateInit(&m_stream, level) != Z_OK)
                return {};
            m_ready = true;
            m_level = level;
        } else if (deflateReset(&m_stream) != Z_OK) {
            return {};
        }
        if (level != m_level) {
            if (deflateParams(&m_stream, level, Z_DEFAULT_STRATEGY) != Z_OK)
                return {};
            m_level = level;
        }
        // Room for the worst the text can give: one call finishes it.
        const uLong room = deflateBound(&m_stream, uLong(size));
        QByteArray out(qsizetype(room), Qt::Uninitialized);
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source));
        m_stream.avail_in = uInt(size);
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = uInt(room);
        const int result = deflate(&m_stream, Z_FINISH);
        if (result != Z_STREAM_END)
            return {};
        out.truncate(qsizetype(m_stream.total_out));
        out.squeeze();
        return out;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    int m_level = Z_DEFAULT_COMPRESSION;
};

} // namespace

void CPdf::TEXT_DATA::compressIfGrown()
{
    if (!m_compress || m_text.size() == m_compressedLength)
        return;
    // Page text is mostly the numbers of outlines. Level 1 takes two thirds of the time of level
    // 4, the level used before, for 13 % more bytes of the same text; with the outlines' numbers
    // written to the places a printer can show, it packs a run's pages smaller than level 4 did.
    thread_local Deflater deflater;
    m_compressed = deflater.compress(m_text.constData(), m_text.size(), kContentLevel);
    // An empty result would make a stream that claims Flate data and holds none.
    if (m_compressed.isEmpty() && !m_text.isEmpty())
        throw CMyException(E_OUTOFMEMORY, QStringLiteral("The page content cannot be compressed."));
    m_compressedLength = m_text.size();
}

qint64 CPdf::TEXT_DATA::Length()
{
    if (m_text.isEmpty())
        return 0;
    if (!m_compress)
        return m_text.size();
    compressIfGrown();
    return m_compressed.size();
}

void CPdf::TEXT_DATA::Write(OUTPUT& out)
{
    if (Length() == 0)
        return;
    out.write(m_compress ? m_compressed : m_text);
}

bool CPdf::STREAM_OUT::write(const void* bytes, qint64 count)
{
    if (count > 0)
        m_bytes.append(static_cast<const char*>(bytes), count);
    return true;
}

QByteArray CompressToVector(const char* source, qint64 size, int level)
{
    if (size < 0)
        return {};
    uLongf capacity = uLongf(std::uint64_t(size) * 110 / 100 + 12);
    for (;;) {
        QByteArray buffer(qsizetype(capacity), '\0');
        uLongf produced = capacity;
        const int result = compress2(reinterpret_cast<Bytef*>(buffer.data()), &produced,
                                     reinterpret_cast<const Bytef*>(source), uLong(size), level);
        if (result == Z_OK) {
            buffer.truncate(qsizetype(produced));
            return buffer;
        }
        if (result != Z_BUF_ERROR)
            return {};
        capacity *= 2;
    }
}

// ---- the writer ------------------------------------------------------------------------------

void CPdf::OUTPUT::write(const char* data, qint64 size)
{
    m_pdf.put(data, size);
}

CPdf::CPdf(const QString& path, double version) : m_path(path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw CMyException(E_CANNOT_CREATE_FILE, QStringLiteral("The PDF file %1 cannot be created: %2").arg(path, file->errorString()));
    m_device = std::move(file);
    open(version);
}

CPdf::CPdf(std::unique_ptr<QIODevice> device, const QString& path, double version)
    : m_path(path), m_device(std::move(device))
{
    if (!m_device || !m_device->isWritable()) {
        m_closed = true;
        throw CMyException(E_CANNOT_CREATE_FILE, QStringLiteral("The PDF file %1 is not open for writing.").arg(path));
    }
    open(version);
}

CPdf::CPdf(std::unique_ptr<QIODevice> device, const QString& path, double version, std::function<QString()> name)
    : m_path(path), m_name(std::move(name)), m_device(std::move(device))
{
    if (!m_device || !m_device->isWritable()) {
        m_closed = true;
        throw CMyException(E_CANNOT_CREATE_FILE, QStringLiteral("The PDF file %1 is not open for writing.").arg(path));
    }
    open(version);
}

void CPdf::open(double version)
{
    try {
        QByteArray header = "%PDF-" + QByteArray::number(version, 'f', 1) + kEol;
        header += "%\x7F\x80\x81\x82";
        header += kEol;
        header += kEol;
        put(header);
    } catch (...) {
        Abort();
        throw;
    }
}

CPdf::~CPdf()
{
    if (m_closed)
        return;
    if (m_failed) {
        Abort();
        return;
    }
    try {
        Finish();
    } catch (...) {
        // Finish has deleted what it could not complete; a destructor has no one to tell.
    }
}

void CPdf::fail(const QString& reason)
{
    recordFailure(reason);
    throw CMyException(STG_E_WRITEFAULT, m_failure);
}

void CPdf::recordFailure(const QString& reason)
{
    if (!m_failed) {
        m_failed = true;
        m_failure = reason;
    }
}

void CPdf::recordFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        recordFailure(QString::fromUtf8(error.what()));
    } catch (...) {
        recordFailure(QStringLiteral("The PDF file %1 cannot be written.").arg(m_path));
    }
}

void CPdf::checkUsable() const
{
    if (m_closed)
        throw CMyException(E_UNEXPECTED, QStringLiteral("The PDF file %1 is already closed.").arg(m_path));
    if (m_failed)
        throw CMyException(STG_E_WRITEFAULT, m_failure);
}

void CPdf::checkNumber(std::uint32_t number) const
{
    if (number == 0 || number >= m_offsets.size())
        throw CMyException(E_INVALIDARG, QStringLiteral("PDF object %1 was never reserved.").arg(number));
    if (m_offsets[number] != 0)
        throw CMyException(E_INVALIDARG, QStringLiteral("PDF object %1 is written already.").arg(number));
}

void CPdf::put(const char* data, qint64 size)
{
    checkUsable();
    if (size <= 0)
        return;
    if (m_unwritten.size() + size > kWriteChunk) {
        writeUnwritten();
        if (size >= kWriteChunk) {
            writeOut(data, size);
            m_output.m_offset += size;
            return;
        }
    }
    m_unwritten.append(data, qsizetype(size));
    m_output.m_offset += size;
}

void CPdf::writeUnwritten()
{
    if (m_unwritten.isEmpty())
        return;
    writeOut(m_unwritten.constData(), m_unwritten.size());
    // Kept at its size for the next pieces.
    m_unwritten.resize(0);
}

void CPdf::writeOut(const char* data, qint64 size)
{
    // A short write is not yet a failure; one that takes nothing is, and names its cause.
    for (qint64 done = 0; done < size;) {
        const qint64 written = m_device->write(data + done, size - done);
        if (written <= 0)
            fail(QStringLiteral("The PDF file %1 cannot be written: %2").arg(m_path, m_device->errorString()));
        done += written;
    }
}

std::uint32_t CPdf::NewObjectNumber()
{
    checkUsable();
    m_offsets.push_back(0);
    return std::uint32_t(m_offsets.size() - 1);
}

std::uint32_t CPdf::WriteObject(std::uint32_t number, const VALUE& value)
{
    checkUsable();
    checkNumber(number);
    const qint64 at = m_output.offset();
    QByteArray text = QByteArray::number(number) + " 0 obj" + kEol;
    formatValue(text, value, 1);
    text += kEol;
    text += "endobj";
    text += kEol;
    text += kEol;
    put(text);
    m_offsets[number] = at;
    return number;
}

std::uint32_t CPdf::AddObject(const VALUE& value)
{
    return WriteObject(NewObjectNumber(), value);
}

std::uint32_t CPdf::WriteStreamObject(DICTIONARY dictionary, STREAM_DATA& data, std::uint32_t number)
{
    checkUsable();
    checkNumber(number);
    const qint64 length = data.Length();
    std::uint32_t lengthObject = 0;
    if (length != -1) {
        dictionary.Set("Length", VALUE::integer(length));
    } else {
        lengthObject = NewObjectNumber();
        dictionary.Set("Length", VALUE::reference(lengthObject));
    }
    if (data.IsCompressed())
        dictionary.Set("Filter", VALUE::name("FlateDecode"));

    const qint64 at = m_output.offset();
    QByteArray head = QByteArray::number(number) + " 0 obj" + kEol;
    formatValue(head, VALUE::dictionary(dictionary), 1);
    head += kEol;
    head += "stream";
    head += kEol;
    put(head);
    const qint64 start = m_output.offset();
    try {
        data.Write(m_output);
    } catch (const std::exception& error) {
        // Half a stream is in the file: nothing after it can make the file whole again.
        recordFailure(QString::fromUtf8(error.what()));
        throw;
    }
    const qint64 end = m_output.offset();
    if (length != -1 && end - start != length)
        fail(QStringLiteral("A stream of the PDF file %1 wrote %2 bytes where it promised %3.").arg(m_path).arg(end - start).arg(length));
    QByteArray tail;
    if (end != start)
        tail += kEol;
    tail += "endstream";
    tail += kEol;
    tail += "endobj";
    tail += kEol;
    tail += kEol;
    put(tail);
    m_offsets[number] = at;
    if (lengthObject != 0)
        WriteObject(lengthObject, VALUE::integer(end - start));
    return number;
}

std::uint32_t CPdf::AddStreamObject(DICTIONARY dictionary, STREAM_DATA& data)
{
    return WriteStreamObject(std::move(dictionary), data, NewObjectNumber());
}

void CPdf::WritePageTree()
{
    // A run without pages still gets a page tree, empty, so that the catalog has one to name.
    if (m_pageTree == 0)
        m_pageTree = NewObjectNumber();
    DICTIONARY tree("Pages");
    std::vector<VALUE> kids;
    kids.reserve(m_pages.size());
    for (const std::uint32_t page : m_pages)
        kids.push_back(VALUE::reference(page));
    tree.Set("Kids", VALUE::array(std::move(kids)));
    tree.Set("Count", VALUE::integer(qint64(m_pages.size())));
    WriteObject(m_pageTree, VALUE::dictionary(tree));
}

void CPdf::WriteCatalog()
{
    DICTIONARY catalog("Catalog");
    catalog.Set("Pages", VALUE::reference(m_pageTree));
    m_catalog = AddObject(VALUE::dictionary(catalog));
}

void CPdf::WriteXrefAndTrailer()
{
    // Numbers reserved for objects that never came (an image whose read failed) are written as
    // null objects: an "n" entry at offset 0 would point readers at the header.
    for (std::size_t number = 1; number < m_offsets.size(); ++number) {
        if (m_offsets[number] != 0)
            continue;
        const qint64 at = m_output.offset();
        put(QByteArray::number(qulonglong(number)) + " 0 obj" + kEol + "null" + kEol + "endobj" + kEol + kEol);
        m_offsets[number] = at;
    }

    put(kEol);
    const qint64 xref = m_output.offset();
    QByteArray text = "xref";
    text += kEol;
    text += "0 " + QByteArray::number(qulonglong(m_offsets.size())) + kEol;
    text.reserve(text.size() + qsizetype(m_offsets.size()) * 20);
    char entry[32];
    for (std::size_t number = 0; number < m_offsets.size(); ++number) {
        std::snprintf(entry, sizeof entry, "%010lld %05d %c\r\n", static_cast<long long>(m_offsets[number]),
                      number == 0 ? 65535 : 0, number == 0 ? 'f' : 'n');
        text += QByteArray(entry, 20);
    }
    put(text);

    QByteArray id(16, '\0');
    QRandomGenerator* random = QRandomGenerator::global();
    for (char& byte : id)
        byte = char(random->generate() & 0xFF);
    DICTIONARY trailer;
    trailer.Set("Size", VALUE::integer(qint64(m_offsets.size())));
    trailer.Set("Root", VALUE::reference(m_catalog));
    trailer.Set("ID", VALUE::array({VALUE::hexString(id), VALUE::hexString(id)}));
    QByteArray end = "trailer";
    end += kEol;
    formatValue(end, VALUE::dictionary(trailer), 1);
    end += kEol;
    end += "startxref";
    end += kEol;
    end += QByteArray::number(xref);
    end += kEol;
    end += "%%EOF";
    put(end);
}

void CPdf::Finish()
{
    if (m_closed)
        checkUsable();
    try {
        checkUsable();
        writePendingStreams(0);
        WritePageTree();
        WriteCatalog();
        WriteXrefAndTrailer();
        closeDevice();
        m_closed = true;
    } catch (...) {
        Abort();
        throw;
    }
}

void CPdf::closeDevice()
{
    if (!m_device || !m_device->isOpen())
        return;
    writeUnwritten();
    // A buffered file reports a full disk only when its buffer goes out, and a device that writes
    // on a thread of its own once its writes are done: both are checked as every write is. A
    // device that writes at once has nothing waiting.
    auto* file = qobject_cast<QFileDevice*>(m_device.get());
    if (file ? !file->flush() : m_device->bytesToWrite() > 0 && !m_device->waitForBytesWritten(-1))
        fail(QStringLiteral("The PDF file %1 cannot be written: %2").arg(m_path, m_device->errorString()));
    if (m_name) {
        m_path = m_name();
        m_named = true;
    }
    m_device->close();
    // Such a device is left open by a close that failed.
    if (file ? file->error() != QFileDevice::NoError : m_device->isOpen())
        fail(QStringLiteral("The PDF file %1 cannot be closed: %2").arg(m_path, m_device->errorString()));
}

void CPdf::Abort()
{
    m_closed = true;
    m_unwritten.clear();
    if (m_device && m_device->isOpen())
        m_device->close();
    removeFile();
}

void CPdf::removeFile()
{
    if (m_name && !m_named)
        return;
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}
