/*
 * Registers the English texts of printing in the string table and composes two failure messages
 * from them. Each composer registers first, so it may be called before a CPrintTo exists, and then
 * appends the cause to the looked-up text.
 */
#include "print/PrintStrings.h"

#include "platform/storage/RegularFile.h"
#include "platform/ui/StringTable.h"

#include <QDir>

void RegisterPrintStrings()
{
    // The static's initialiser runs once, so repeated calls add nothing.
    static const bool registered = [] {
        ui::addStrings({
            {594, "Unable to create directory %1!s!"},
            {609, "Cannot open printer"},
            {610, "Print to file"},
            {611, "Brackmoor Print Job file"},
            {612, "Path to print file to"},
            {613, "Print Files"},
            {614, "Bitmap file"},
            {615, "Print Error"},
            {617, "PDF file"},
            {1602, "Color Management"},
            {1603, "Color Management is not enabled"},
            {1604, "Color management is currently enabled, which requires that a color profile be selected."},
            {1712, "Cannot create printer plug-in."},
        });
        return true;
    }();
    (void)registered;
}

QString CannotCreateFolderText(const QString& folder)
{
    RegisterPrintStrings();
    // The placeholder is replaced as plain text, since QString::arg would fill %1 and leave !s!
    // behind.
    QString text = ui::loadString(kStringCannotCreateFolder).replace(QStringLiteral("%1!s!"), QDir::toNativeSeparators(folder));
    if (const QString why = storage::whyNoFolderAt(folder); !why.isEmpty())
        text += QStringLiteral(": ") + why + u'.';
    return text;
}

QString CannotOpenPrinterText(const QString& queue, const QStringList& queues, const QString& server)
{
    RegisterPrintStrings();
    const QString text = ui::loadString(kStringCannotOpenPrinter);
    if (queue.trimmed().isEmpty())
        return text + QStringLiteral(": no printer is chosen. Choose one in Print Setup.");
    // Both values go in with one arg call, so a %1 inside the queue's name is not taken for a
    // placeholder.
    const QString named = QStringLiteral("%1 \"%2\": ").arg(text, queue);
    if (queues.isEmpty() && server.isEmpty())
        return named + QStringLiteral("this computer has no print queue, or its print service (CUPS) is not running.");
    // A server set by the user (a socket path that is no socket, an address) is named as set.
    if (queues.isEmpty())
        return named + QStringLiteral("print server %1 has no print queue, or CUPS is not running there.").arg(server);
    // With 10 queues the first 8 are named, followed by "and 2 more".
    constexpr qsizetype kListed = 8;
    QString listed = queues.mid(0, kListed).join(QStringLiteral(", "));
    if (queues.size() > kListed)
        listed += QStringLiteral(" and %1 more").arg(queues.size() - kListed);
    // arg applies to this literal alone, before the join with named, whose text may hold a % sign
    // of its own.
    return named + QStringLiteral("this computer has no print queue of that name. Its queues: %1. Choose one in Print Setup.").arg(listed);
}
