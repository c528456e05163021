// HRESULT values, their names and texts, and the error object raised by calls into components.
#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <string>

using HRESULT = std::int32_t;

constexpr HRESULT makeHResult(std::uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = makeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = makeHResult(0x80004002);
constexpr HRESULT E_POINTER = makeHResult(0x80004003);
constexpr HRESULT E_ABORT = makeHResult(0x80004004);
constexpr HRESULT E_FAIL = makeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = makeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = makeHResult(0x80070005);
constexpr HRESULT E_HANDLE = makeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = makeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = makeHResult(0x80070057);
constexpr HRESULT CO_E_PATHTOOLONG = makeHResult(0x80040212);

// Variant conversion failures.
constexpr HRESULT DISP_E_TYPEMISMATCH = makeHResult(0x80020005);
constexpr HRESULT DISP_E_OVERFLOW = makeHResult(0x8002000A);
constexpr HRESULT DISP_E_BADVARTYPE = makeHResult(0x80020008);
constexpr HRESULT DISP_E_ARRAYISLOCKED = makeHResult(0x8002000D);
constexpr HRESULT DISP_E_BADINDEX = makeHResult(0x8002000B);

// Structured storage.
constexpr HRESULT STG_E_INVALIDFUNCTION = makeHResult(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = makeHResult(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = makeHResult(0x80030003);
constexpr HRESULT STG_E_TOOMANYOPENFILES = makeHResult(0x80030004);
constexpr HRESULT STG_E_ACCESSDENIED = makeHResult(0x80030005);
constexpr HRESULT STG_E_INVALIDHANDLE = makeHResult(0x80030006);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = makeHResult(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = makeHResult(0x80030009);
constexpr HRESULT STG_E_NOMOREFILES = makeHResult(0x80030012);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = makeHResult(0x80030013);
constexpr HRESULT STG_E_SEEKERROR = makeHResult(0x80030019);
constexpr HRESULT STG_E_WRITEFAULT = makeHResult(0x8003001D);
constexpr HRESULT STG_E_READFAULT = makeHResult(0x8003001E);
constexpr HRESULT STG_E_SHAREVIOLATION = makeHResult(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = makeHResult(0x80030021);
constexpr HRESULT STG_E_FILEALREADYEXISTS = makeHResult(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = makeHResult(0x80030057);
constexpr HRESULT STG_E_MEDIUMFULL = makeHResult(0x80030070);
constexpr HRESULT STG_E_ABNORMALAPIEXIT = makeHResult(0x800300FA);
constexpr HRESULT STG_E_INVALIDHEADER = makeHResult(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = makeHResult(0x800300FC);
constexpr HRESULT STG_E_UNKNOWN = makeHResult(0x800300FD);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = makeHResult(0x800300FE);
constexpr HRESULT STG_E_INVALIDFLAG = makeHResult(0x800300FF);
constexpr HRESULT STG_E_INUSE = makeHResult(0x80030100);
constexpr HRESULT STG_E_NOTCURRENT = makeHResult(0x80030101);
constexpr HRESULT STG_E_REVERTED = makeHResult(0x80030102);
constexpr HRESULT STG_E_CANTSAVE = makeHResult(0x80030103);
constexpr HRESULT STG_E_OLDFORMAT = makeHResult(0x80030104);
constexpr HRESULT STG_E_OLDDLL = makeHResult(0x80030105);
constexpr HRESULT STG_E_SHAREREQUIRED = makeHResult(0x80030106);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = makeHResult(0x80030107);
constexpr HRESULT STG_E_DOCFILECORRUPT = makeHResult(0x80030109);
constexpr HRESULT STG_E_DOCFILETOOLARGE = makeHResult(0x80030111);
constexpr HRESULT STG_E_NOTSIMPLEFORMAT = makeHResult(0x80030112);
constexpr HRESULT STG_S_CONVERTED = makeHResult(0x00030200);

// The program's own codes.
constexpr HRESULT E_CANNOT_CREATE_FILE = makeHResult(0x80080200);
constexpr HRESULT E_CANNOT_OPEN_FILE = makeHResult(0x80080201);
constexpr HRESULT E_FILE_INVALID = makeHResult(0x80080203);
constexpr HRESULT E_CANNOT_CREATE_BITMAP = makeHResult(0x80080205);
constexpr HRESULT E_CANNOT_FIND_IMAGE_FILE = makeHResult(0x80080210);
constexpr HRESULT E_CANNOT_OPEN_IMAGE_FILE = makeHResult(0x80080211);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT hresultFromWin32(std::uint32_t error)
{
    return error == 0 ? 0 : makeHResult(0x80070000u | (error & 0xFFFFu));
}

// ERROR_FILENAME_EXCED_RANGE: a file name longer than the file system takes.
constexpr HRESULT E_FILENAME_EXCED_RANGE = hresultFromWin32(206);

constexpr std::uint32_t hresultFacility(HRESULT hr) { return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFFu; }

// The symbolic name of an HRESULT ("E_INVALIDARG"), or an empty text for one we do not know.
QString hresultName(HRESULT hr);

// The system's message text for an HRESULT, as the platform words it (without a final line
// end), or an empty text when the system has none: the program's own 0x800802xx codes have none.
QString hresultText(HRESULT hr);

// The error raised by calls into components (the platform's COM error object): an HRESULT,
// optionally with the source, description and interface of the component that failed.
class ComError : public std::exception {
public:
    explicit ComError(HRESULT hr) : m_hr(hr) {}
    ComError(HRESULT hr, QString description, QString source = {}, QUuid guid = {})
        : m_hr(hr), m_description(std::move(description)), m_source(std::move(source)), m_guid(guid), m_hasErrorInfo(true)
    {
    }

    HRESULT error() const noexcept { return m_hr; }
    bool hasErrorInfo() const noexcept { return m_hasErrorInfo; }
    const QString& description() const noexcept { return m_description; }
    const QString& source() const noexcept { return m_source; }
    const QUuid& guid() const noexcept { return m_guid; }

    // The text a user reads: the description when there is one, else the system's text for
    // the HRESULT, else "Unknown error 0x…".
    QString errorMessage() const;
    const char* what() const noexcept override;

private:
    HRESULT m_hr;
    QString m_description;
    QString m_source;
    QUuid m_guid;
    bool m_hasErrorInfo = false;
    mutable std::string m_what;
};

// Raises a ComError for a failed HRESULT; does nothing for success codes.
inline void throwIfFailed(HRESULT hr)
{
    if (FAILED(hr))
        throw ComError(hr);
}
