/*
 * Turns result codes into names and readable messages by way of one constant table. A lookup by
 * code serves both the name and the text; where the table gives no text, codes of the form
 * 0x8007xxxx get a second chance in a short list of Win32 errors. The error object builds on this:
 * its message is the component's own description if there is one, then the text found here, and
 * last the bare code in hexadecimal. That message is built on the first request for it as a C
 * string and kept in the object.
 */
#include "platform/com/HResult.h"

#include <array>

namespace {

// One row of the table. Both pointers refer to string literals, so rows own nothing and what they
// point to stays valid for the whole run.
struct HResultEntry {
    HRESULT hr;
    const char* name;
    const char* text; // null: the system has no text for it
};

// Texts follow the platform's wording; codes the platform words with inserts ("%1 could not
// be found.") get the same sentence without the insert.
constexpr std::array kHResults = {
    HResultEntry{S_OK, "S_OK", "The operation completed successfully."},
    HResultEntry{S_FALSE, "S_FALSE", nullptr},
    HResultEntry{E_NOTIMPL, "E_NOTIMPL", "Not implemented"},
    HResultEntry{E_NOINTERFACE, "E_NOINTERFACE", "No such interface supported"},
    HResultEntry{E_POINTER, "E_POINTER", "Invalid pointer"},
    HResultEntry{E_ABORT, "E_ABORT", "Operation aborted"},
    HResultEntry{E_FAIL, "E_FAIL", "Unspecified error"},
    HResultEntry{E_UNEXPECTED, "E_UNEXPECTED", "Catastrophic failure"},
    HResultEntry{E_ACCESSDENIED, "E_ACCESSDENIED", "Access is denied."},
    HResultEntry{E_HANDLE, "E_HANDLE", "The handle is invalid."},
    HResultEntry{E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory resources are available to complete this operation."},
    HResultEntry{E_INVALIDARG, "E_INVALIDARG", "The parameter is incorrect."},
    HResultEntry{CO_E_PATHTOOLONG, "CO_E_PATHTOOLONG", nullptr},
    HResultEntry{DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "Type mismatch."},
    HResultEntry{DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "Out of present range."},
    HResultEntry{DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "Bad variable type."},
    HResultEntry{DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED", "Memory is locked."},
    HResultEntry{DISP_E_BADINDEX, "DISP_E_BADINDEX", "Invalid index."},
    HResultEntry{STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION", "Unable to perform requested operation."},
    HResultEntry{STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", "The file could not be found."},
    HResultEntry{STG_E_PATHNOTFOUND, "STG_E_PATHNOTFOUND", "The path could not be found."},
    HResultEntry{E_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE", "The filename or extension is too long."},
    HResultEntry{STG_E_TOOMANYOPENFILES, "STG_E_TOOMANYOPENFILES", "There are insufficient resources to open another file."},
    HResultEntry{STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED", "Access Denied."},
    HResultEntry{STG_E_INVALIDHANDLE, "STG_E_INVALIDHANDLE", "Attempted an operation on an invalid object."},
    HResultEntry{STG_E_INSUFFICIENTMEMORY, "STG_E_INSUFFICIENTMEMORY", "There is insufficient memory available to complete operation."},
    HResultEntry{STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER", "Invalid pointer error."},
    HResultEntry{STG_E_NOMOREFILES, "STG_E_NOMOREFILES", "There are no more entries to return."},
    HResultEntry{STG_E_DISKISWRITEPROTECTED, "STG_E_DISKISWRITEPROTECTED", "Disk is write-protected."},
    HResultEntry{STG_E_SEEKERROR, "STG_E_SEEKERROR", "An error occurred during a seek operation."},
    HResultEntry{STG_E_WRITEFAULT, "STG_E_WRITEFAULT", "A disk error occurred during a write operation."},
    HResultEntry{STG_E_READFAULT, "STG_E_READFAULT", "A disk error occurred during a read operation."},
    HResultEntry{STG_E_SHAREVIOLATION, "STG_E_SHAREVIOLATION", "A share violation has occurred."},
    HResultEntry{STG_E_LOCKVIOLATION, "STG_E_LOCKVIOLATION", "A lock violation has occurred."},
    HResultEntry{STG_E_FILEALREADYEXISTS, "STG_E_FILEALREADYEXISTS", "The file already exists."},
    HResultEntry{STG_E_INVALIDPARAMETER, "STG_E_INVALIDPARAMETER", "Invalid parameter error."},
    HResultEntry{STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL", "There is insufficient disk space to complete operation."},
    HResultEntry{STG_E_ABNORMALAPIEXIT, "STG_E_ABNORMALAPIEXIT", "Illegal write of non-simple property to simple property set."},
    HResultEntry{STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER", "The file is not a valid compound file."},
    HResultEntry{STG_E_INVALIDNAME, "STG_E_INVALIDNAME", "The name is not valid."},
    HResultEntry{STG_E_UNKNOWN, "STG_E_UNKNOWN", "An unexpected error occurred."},
    HResultEntry{STG_E_UNIMPLEMENTEDFUNCTION, "STG_E_UNIMPLEMENTEDFUNCTION", "That function is not implemented."},
    HResultEntry{STG_E_INVALIDFLAG, "STG_E_INVALIDFLAG", "Invalid flag error."},
    HResultEntry{STG_E_INUSE, "STG_E_INUSE", "Attempted to use an object that is busy."},
    HResultEntry{STG_E_NOTCURRENT, "STG_E_NOTCURRENT", "The storage has been changed since the last commit."},
    HResultEntry{STG_E_REVERTED, "STG_E_REVERTED", "Attempted to use an object that has ceased to exist."},
    HResultEntry{STG_E_CANTSAVE, "STG_E_CANTSAVE", "Can't save."},
    HResultEntry{STG_E_OLDFORMAT, "STG_E_OLDFORMAT", "The compound file was produced with an incompatible version of storage."},
    HResultEntry{STG_E_OLDDLL, "STG_E_OLDDLL", "The compound file was produced with a newer version of storage."},
    HResultEntry{STG_E_SHAREREQUIRED, "STG_E_SHAREREQUIRED", "Share.exe or equivalent is required for operation."},
    HResultEntry{STG_E_NOTFILEBASEDSTORAGE, "STG_E_NOTFILEBASEDSTORAGE", "Illegal operation called on non-file based storage."},
    HResultEntry{STG_E_DOCFILECORRUPT, "STG_E_DOCFILECORRUPT", "The compound file is corrupt."},
    HResultEntry{STG_E_DOCFILETOOLARGE, "STG_E_DOCFILETOOLARGE", "The compound file is too large for the current implementation."},
    HResultEntry{STG_E_NOTSIMPLEFORMAT, "STG_E_NOTSIMPLEFORMAT", "The compound file was not created with the STGM_SIMPLE flag."},
    HResultEntry{STG_S_CONVERTED, "STG_S_CONVERTED", nullptr},
    HResultEntry{E_CANNOT_CREATE_FILE, "E_CANNOT_CREATE_FILE", nullptr},
    HResultEntry{E_CANNOT_OPEN_FILE, "E_CANNOT_OPEN_FILE", nullptr},
    HResultEntry{E_FILE_INVALID, "E_FILE_INVALID", nullptr},
    HResultEntry{E_CANNOT_CREATE_BITMAP, "E_CANNOT_CREATE_BITMAP", nullptr},
    HResultEntry{E_CANNOT_FIND_IMAGE_FILE, "E_CANNOT_FIND_IMAGE_FILE", nullptr},
    HResultEntry{E_CANNOT_OPEN_IMAGE_FILE, "E_CANNOT_OPEN_IMAGE_FILE", nullptr},
};

// Linear search that returns the first match, so of two rows with the same code the later one
// would never be found. The pointer leads into the constant table, and null means that the code
// has no row, which is different from a row whose text is null.
const HResultEntry* findEntry(HRESULT hr)
{
    for (const auto& entry : kHResults)
        if (entry.hr == hr)
            return &entry;
    return nullptr;
}

// Win32 errors reach us as 0x8007xxxx; the few the program meets have texts of their own.
const char* win32Text(std::uint32_t code)
{
    // The cases are decimal, while codes are mostly seen in hexadecimal: 0x80070070 arrives here
    // as 0x70, which is 112, the full disk. Null for the rest lets hresultText end with an empty
    // text.
    switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 33: return "The process cannot access the file because another process has locked a portion of the file.";
    case 80: return "The file exists.";
    case 112: return "There is not enough space on the disk.";
    case 183: return "Cannot create a file when that file already exists.";
    case 234: return "More data is available.";
    case 1804: return "The specified datatype is invalid.";
    case 3005: return "The print spooler did not take the document.";
    default: return nullptr;
    }
}

} // namespace

QString hresultName(HRESULT hr)
{
    const HResultEntry* entry = findEntry(hr);
    // The names are plain ASCII, so reading them as Latin-1 is exact.
    return entry ? QString::fromLatin1(entry->name) : QString();
}

QString hresultText(HRESULT hr)
{
    // A row without text does not end the search here: it goes on to the Win32 test, and from
    // there to the empty text. The table comes first, so its wording wins for 0x8007xxxx codes
    // that have a row.
    if (const HResultEntry* entry = findEntry(hr); entry && entry->text)
        return QString::fromLatin1(entry->text);
    // The upper 16 bits must be exactly 0x8007, and the lower 16 are then the Win32 error.
    // 0x80070020 passes and gives 0x20, or 32, the text for a file in use by another process. A
    // storage code such as 0x80030020 fails the test, although its lower half is the same.
    if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u)
        if (const char* text = win32Text(static_cast<std::uint32_t>(hr) & 0xFFFFu))
            return QString::fromLatin1(text);
    return {};
}

QString ComError::errorMessage() const
{
    // The component's description wins even where the code has a text of its own, as it comes with
    // the particular failure.
    if (!m_description.isEmpty())
        return m_description;
    QString text = hresultText(m_hr);
    if (!text.isEmpty())
        return text;
    // The cast to unsigned keeps the minus sign out: E_CANNOT_CREATE_FILE has no text and ends as
    // "Unknown error 0x80080200". Only the digits are put in upper case, not the "0x" before them.
    // There is no padding, so S_FALSE gives "Unknown error 0x1".
    return QStringLiteral("Unknown error 0x") + QString::number(static_cast<std::uint32_t>(m_hr), 16).toUpper();
}

const char* ComError::what() const noexcept
{
    // Building the message allocates memory and may throw, which must not leave a noexcept method,
    // as that would end the program.
    try {
        // errorMessage never returns an empty text, so an empty m_what can only mean that the
        // message has not been built yet.
        if (m_what.empty())
            m_what = errorMessage().toStdString();
    } catch (...) {
        // A literal needs no allocation. m_what is still empty in this case, so the next call
        // tries again.
        return "COM error";
    }
    // The pointer belongs to this object and must not be used after the exception is gone.
    return m_what.c_str();
}
