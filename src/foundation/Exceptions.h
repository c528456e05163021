// The program's exceptions: CMyException (an HRESULT with a message naming the source file and
// line) and the archive exception of every stored collection's reader; plus the message boxes
// that catch sites use to show them.
#pragma once

#include "platform/com/HResult.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

class CMyException : public std::exception {
public:
    // The message is the system's text for hr (without its final line feed), or the code name
    // when the system has none, then a blank and "file(line)".
    CMyException(HRESULT hr, const char* codeName, const char* sourcePath, int line);
    // A message composed by the caller.
    CMyException(HRESULT hr, const QString& message);

    HRESULT Error() const noexcept { return m_hr; }
    QString message() const { return QString::fromStdString(m_message); }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    HRESULT m_hr;
    std::string m_message;
};

// A failure the user has been told of already, in a box of its own that they answered (Abort in
// a missing-file box): it still ends what it interrupts, but whoever reports failures shows no
// second box for it.
class CReportedException : public CMyException {
public:
    explicit CReportedException(const CMyException& shown) : CMyException(shown) {}
};

// Throws a CMyException for an HRESULT named in the source, located at the throw site.
#define THROW_MY_EXCEPTION(hr) throw CMyException((hr), #hr, __FILE__, __LINE__)

// The file name of a source path: the part after its last backslash or slash, or the whole path.
QString sourceFileName(const char* path);

namespace vek {

enum ArchiveCode : std::int32_t {
    ArchiveUnknown = 0,
    ArchiveGeneric = 1,
    ArchiveReadOnly = 2,
    ArchiveEndOfFile = 3,
    ArchiveWriteOnly = 4,
    ArchiveBadIndex = 5,
    ArchiveBadClass = 6,
    ArchiveBadSchema = 7,
};

// The name of an archive code as messages give it; "Unknown" for a code outside 0..7.
const char* archiveCodeName(std::int32_t code);

template <class = void>
class TArchiveException : public std::exception {
public:
    // "Archive Exception " and the code's name.
    explicit TArchiveException(std::int32_t code)
        : m_code(code), m_message(std::string("Archive Exception ") + archiveCodeName(code))
    {
    }
    // "Archive Exception [name]", a line feed, "file(line)".
    TArchiveException(std::int32_t code, const char* sourcePath, int line)
        : m_code(code),
          m_message(std::string("Archive Exception [") + archiveCodeName(code) + "]\n"
                    + sourceFileName(sourcePath).toStdString() + "(" + std::to_string(line) + ")")
    {
    }

    std::int32_t code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::int32_t m_code;
    std::string m_message;
};

using ArchiveException = TArchiveException<void>;

} // namespace vek

// What a failed archive read means, in words that can follow the name of what was read, with
// the code's name: "its data ends too soon (EndOfFile)", "its data is in a form this version of
// the program does not read (BadSchema)", ...
QString archiveFailureWords(const vek::ArchiveException& error);

// Throws the archive exception with the throw site's location (the collection readers' form).
#define THROW_ARCHIVE_EXCEPTION(code) throw vek::ArchiveException((code), __FILE__, __LINE__)

// Message boxes for failures, shown through the user-prompt layer. Each returns the answer. The
// boxes never show the source file and line that a thrower named (they go to the log): an
// archive failure is shown in words with its code's name.
int ReportException(const std::exception& error);
int ShowExceptionText(const std::exception& error);
int ShowComError(const ComError& error);
int ShowUnexpectedError();
// Inside a catch block: shows the exception being handled with the one of the three above that
// fits it; a CReportedException is not shown again (the answer is Ok).
int ReportCurrentException();

// The text ShowExceptionText shows for an exception (empty for one without a text), for the
// boxes that show it among words of their own.
QString shownExceptionText(const std::exception& error);

// The text ShowComError shows for an error, and the title it uses (empty: the application's name).
QString comErrorText(const ComError& error);
QString comErrorTitle(const ComError& error);
