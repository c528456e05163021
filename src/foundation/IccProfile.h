// A small reader of ICC colour profiles: walks the header and tag table of a profile from any
// byte source, hands each tag to a visitor, and decodes the text-like tags. It never
// interprets colour data.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class QIODevice;

namespace vek {

// The 128-byte profile header in file layout. Numbers are big-endian as read, or host order
// after a walk with iccReader::HostOrder.
struct IccHeader
{
    std::uint32_t size;
    std::uint32_t preferredCmm;
    std::uint32_t version;
    std::uint32_t deviceClass;
    std::uint32_t colourSpace;
    std::uint32_t connectionSpace;
    std::uint16_t dateTime[6];
    std::uint32_t signature; // 'acsp'
    std::uint32_t platform;
    std::uint32_t flags;
    std::uint32_t manufacturer;
    std::uint32_t model;
    std::uint32_t attributes[2];
    std::uint32_t renderingIntent;
    std::int32_t illuminant[3]; // s15.16 fixed point
    std::uint32_t creator;
    std::uint8_t profileId[16];
    std::uint8_t reserved[28];
};
static_assert(sizeof(IccHeader) == 128);

// The texts of a 'text', 'desc' or 'mluc' tag. For 'mluc' each record is one Unicode text whose
// language holds the language code in its high half and the country code in its low half. Every pointer points into the tag data it was decoded
// from, which must outlive the result.
struct IccTextTag
{
    struct Unicode
    {
        std::uint32_t language = 0;
        const std::uint8_t* text = nullptr; // big-endian UTF-16 units
        std::size_t length = 0;             // in units
        QString toString() const;
    };

    const char* narrow = nullptr;
    std::size_t narrowLength = 0;
    std::vector<Unicode> unicode;
    std::uint16_t scriptCode = 0;
    const char* script = nullptr;
    std::size_t scriptLength = 0;

    void clear();
};

class iccReader
{
public:
    enum Flags : unsigned { HostOrder = 1 };
    enum Result : int {
        Done = 0,
        SkipTag = 2,         // a visitor's answer: do not read this tag's data
        EndOfData = -2,      // a byte source's answer: the data ends before the count
        NotAProfile = -3,
        Malformed = -4,
        NotTextTag = -5,
    };

    static constexpr std::uint32_t kMaxTags = 5000;
    static constexpr std::uint32_t kMaxTagSize = 0x7FFFF;

    class ByteSource
    {
    public:
        virtual ~ByteSource() = default;
        // 0 when count bytes were read, EndOfData when the data ends first, another negative
        // code on failure.
        virtual int read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    };

    class Visitor
    {
    public:
        virtual ~Visitor() = default;
        // 0 goes on; anything else ends the walk with that code.
        virtual int header(IccHeader& header) = 0;
        // Called first with no data: 0 asks for the data, SkipTag skips the tag. Called again
        // with the data: 0 or SkipTag go on. Any other answer ends the walk with it.
        virtual int tag(std::uint32_t signature, const std::uint8_t* data, std::uint32_t size) = 0;
    };

    static int ReadHeader(ByteSource& source, unsigned flags, Visitor& visitor);
    static int DecodeTextTag(const std::uint8_t* data, std::size_t size, IccTextTag& result);
};

// Byte sources over memory and over an open device (a file).
class IccMemorySource : public iccReader::ByteSource
{
public:
    IccMemorySource(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
    explicit IccMemorySource(const QByteArray& bytes) : IccMemorySource(bytes.constData(), std::size_t(bytes.size())) {}
    int read(std::uint64_t offset, void* buffer, std::size_t count) override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

class IccDeviceSource : public iccReader::ByteSource
{
public:
    explicit IccDeviceSource(QIODevice& device) : m_device(device) {}
    int read(std::uint64_t offset, void* buffer, std::size_t count) override;

    static constexpr int kReadFailed = -1;

private:
    QIODevice& m_device;
};

constexpr std::uint32_t iccSignature(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16
           | std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

// Code pages the narrow conversion knows.
constexpr unsigned kCodePageAnsi = 0; // the legacy code page: Windows-1252
constexpr unsigned kCodePageWindows1252 = 1252;
constexpr unsigned kCodePageAscii = 20127;
constexpr unsigned kCodePageLatin1 = 28591;
constexpr unsigned kCodePageUtf8 = 65001;

// Wide (UTF-16) text to a narrow code page. Characters the code page cannot hold become the
// default character ("?" when none is given) and set usedDefault. False for an unknown code page,
// a null text or a length below -1; a length of -1 means up to the first NUL.
bool WideToNarrow(unsigned codePage, unsigned flags, const char16_t* wide, int length, QByteArray& narrow,
                  const char* defaultChar = nullptr, bool* usedDefault = nullptr);

} // namespace vek
