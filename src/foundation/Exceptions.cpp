/*
 * Composes the texts of exceptions and turns a caught exception into a message box. At a catch
 * site, ReportCurrentException rethrows what is being handled to learn its type, then picks the
 * matching box function; these end in showError, which asks the user prompt. The source place that
 * composeMessage writes into a message is cut out again by shownText before a box shows it, and
 * goes to the log instead. An exception that leaves no text to show gets the unexpected-error box.
 */
#include "foundation/Exceptions.h"

#include "platform/com/ComObject.h"
#include "platform/settings/Settings.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UserPrompt.h"

#include <QRegularExpression>

#include <cstdio>

namespace {

constexpr int kUnexpectedErrorString = 1282;

std::string composeMessage(HRESULT hr, const char* codeName, const char* sourcePath, int line)
{
    QString text = hresultText(hr);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.isEmpty())
        text = QString::fromUtf8(codeName ? codeName : "");
    text += QLatin1Char(' ') + sourceFileName(sourcePath) + QLatin1Char('(') + QString::number(line) + QLatin1Char(')');
    return text.toStdString();
}

// The source file and line a thrower's message names (" File.cpp(123)", or on a line of its
// own), wherever in the message it stands: a composed message may quote another's.
const QRegularExpression& sourcePlace()
{
    // The leading \s* takes the blank or line feed before the place as well, so "Disk full
    // Store.cpp(88)" becomes "Disk full". Being static, the pattern is built once.
    static const QRegularExpression place(QStringLiteral("\\s*\\b[\\w-]+\\.(?:cpp|cc|cxx|h|hpp)\\(\\d+\\)"));
    return place;
}

// What a box shows of an exception: its message without the source places, which are left to
// the log for whoever looks into the failure; an archive failure in words.
QString shownText(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    QString shown;
    // The words for an archive failure are made from its code alone, so its message is used only
    // for the log.
    if (const auto* archive = dynamic_cast<const vek::ArchiveException*>(&error))
        shown = QStringLiteral("Data stored by the program cannot be read: %1.").arg(archiveFailureWords(*archive));
    else
        shown = QString(text).remove(sourcePlace()).trimmed();
    // Only a message that names a source place is logged, with line feeds turned to blanks so that
    // it stays one log entry.
    if (text.contains(sourcePlace()))
        qWarning("%s", qUtf8Printable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    return shown;
}

int showError(const QString& title, const QString& text)
{
    ui::MessageBoxRequest request;
    request.title = title.isEmpty() ? ui::applicationName() : title;
    request.text = text;
    request.buttons = ui::Buttons::Ok;
    request.icon = ui::Icon::Error;
    request.flags = ui::MB_ICONHAND | ui::MB_TASKMODAL | ui::MB_SETFOREGROUND | ui::MB_TOPMOST;
    return int(ui::userPrompt().messageBox(request));
}

} // namespace

QString sourceFileName(const char* path)
{
    QString text = QString::fromUtf8(path ? path : "");
    // lastIndexOf gives -1 for a separator that is absent, so the larger result is the last
    // separator of either kind, and -1 means the path is already a bare name.
    int cut = std::max(text.lastIndexOf(QLatin1Char('\\')), text.lastIndexOf(QLatin1Char('/')));
    return cut >= 0 ? text.mid(cut + 1) : text;
}

CMyException::CMyException(HRESULT hr, const char* codeName, const char* sourcePath, int line)
    : m_hr(hr), m_message(composeMessage(hr, codeName, sourcePath, line))
{
}

CMyException::CMyException(HRESULT hr, const QString& message) : m_hr(hr), m_message(message.toStdString()) {}

namespace vek {

const char* archiveCodeName(std::int32_t code)
{
    static const char* const names[] = {"Unknown", "Generic", "ReadOnly", "EndOfFile",
                                        "WriteOnly", "BadIndex", "BadClass", "BadSchema"};
    // The range test guards the array index: codes come as plain integers, so -1 or 8 must not
    // reach the table.
    return code >= 0 && code <= 7 ? names[code] : "Unknown";
}

} // namespace vek

QString archiveFailureWords(const vek::ArchiveException& error)
{
    QString words;
    switch (error.code()) {
    case vek::ArchiveEndOfFile:
        words = QStringLiteral("its data ends too soon");
        break;
    case vek::ArchiveBadSchema:
        words = QStringLiteral("its data is in a form this version of the program does not read");
        break;
    case vek::ArchiveBadClass:
        words = QStringLiteral("it holds a record of a kind this program does not know");
        break;
    default:
        words = QStringLiteral("its data is damaged");
        break;
    }
    return words + QStringLiteral(" (") + QString::fromLatin1(vek::archiveCodeName(error.code())) + QLatin1Char(')');
}

QString shownExceptionText(const std::exception& error)
{
    return shownText(error);
}

int ReportException(const std::exception& error)
{
    return ShowExceptionText(error);
}

int ShowExceptionText(const std::exception& error)
{
    const char* text = error.what();
    // Two checks are needed: a message may be empty from the start, or become empty once shownText
    // has removed its source place, as "Store.cpp(88)" would.
    if (!text || !*text)
        return ShowUnexpectedError();
    const QString shown = shownText(error);
    if (shown.isEmpty())
        return ShowUnexpectedError();
    return showError({}, shown);
}

int ShowUnexpectedError()
{
    QString text = ui::loadString(kUnexpectedErrorString);
    QString system = hresultText(STG_E_UNKNOWN);
    // The system's text wins; the program's own string is shown only when the system has none.
    if (!system.isEmpty())
        text = system;
    return showError({}, text);
}

int ReportCurrentException()
{
    try {
        // A bare throw needs an exception in flight; called outside a catch block it ends the
        // program through std::terminate. The handler for CReportedException must stay ahead of
        // the one for std::exception, its indirect base, or the user would see a second box.
        throw;
    } catch (const CReportedException&) {
        return int(ui::Answer::Ok);
    } catch (const ComError& error) {
        return ShowComError(error);
    } catch (const std::exception& error) {
        return ReportException(error);
    } catch (...) {
        return ShowUnexpectedError();
    }
}

QString comErrorTitle(const ComError& error)
{
    // An empty title makes showError use the application's name.
    if (!error.hasErrorInfo() || error.source().isEmpty())
        return {};
    const QString source = error.source().left(511);
    // The component's registered name stands in for its programmatic source name.
    QString title = settings::classesRootDefault(source);
    // The lookups run from the source as a key of its own, through the same text under CLSID, to
    // the class factory; if none gives a name, the raw source text is the title.
    if (title.isEmpty())
        title = settings::classesRootDefault(QStringLiteral("CLSID\\") + source);
    if (title.isEmpty())
        title = com::ClassFactory::instance().className(com::guidFromText(source));
    return title.isEmpty() ? source : title;
}

QString comErrorText(const ComError& error)
{
    if (error.hasErrorInfo() && !error.description().isEmpty())
        return error.description().left(511);
    const auto code = static_cast<std::uint32_t>(error.error());
    // Codes from 0x80040200 to 0x8004FFFF are defined by each interface for itself, so the number
    // means nothing without the interface's GUID. Both go into the tag, which takes 49 characters
    // and so fits the buffer.
    if (code >= 0x80040200u && code <= 0x8004FFFFu) {
        const QUuid& g = error.guid();
        char tag[80];
        std::snprintf(tag, sizeof tag, "#{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}#%08X#",
                      g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                      g.data4[4], g.data4[5], g.data4[6], g.data4[7], code);
        return QString::fromLatin1(tag);
    }
    QString text = hresultText(error.error());
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    if (!text.isEmpty())
        return text;
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%0X", code);
    return QString::fromLatin1(fallback);
}

int ShowComError(const ComError& error)
{
    return showError(comErrorTitle(error), comErrorText(error));
}
