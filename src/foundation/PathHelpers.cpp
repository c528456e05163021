#include "foundation/PathHelpers.h"

#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// The folder/file split also stops at a drive letter's ':'.
bool isSplitSeparator(QChar c)
{
    return isSeparator(c) || c == u':';
}

bool hasDrivePrefix(const QString& path)
{
    return path.size() >= 2 && path[0].isLetter() && path[1] == u':';
}

// The separator a path already uses (its last one), a Windows drive's '\', else the platform's.
QChar separatorOf(const QString& path, const QString& other = {})
{
    for (const QString* text : {&path, &other}) {
        for (qsizetype i = text->size(); i-- > 0;) {
            if (isSeparator(text->at(i)))
                return text->at(i);
        }
    }
    return hasDrivePrefix(path) ? QChar(u'\\') : QChar(u'/');
}

// Index where the file name starts: after the last separator before the final character.
qsizetype fileNameStart(const QString& path)
{
    for (qsizetype i = path.size() - 1; i-- > 0;) {
        if (isSplitSeparator(path[i]))
            return i + 1;
    }
    return 0;
}

QString nativePath(QString path)
{
    path.replace(u'\\', u'/');
    return path;
}

bool ensureFolder(const QString& folder)
{
    const QString native = nativePath(folder);
    if (QFileInfo(native).isDir())
        return true;
    return QDir().mkdir(native);
}

// The length of the UTF-8 sequence at `at`, 0 where the bytes there are none.
qsizetype utf8SequenceAt(const QByteArray& bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    qsizetype length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || at + length > bytes.size())
        return 0;
    // Overlong forms and surrogates are no UTF-8 either: the decoder's own answer settles them.
    const QByteArray sequence = bytes.mid(at, length);
    const QString decoded = QString::fromUtf8(sequence);
    return decoded.toUtf8() == sequence ? length : 0;
}

// A name from the file system, its bytes that are not UTF-8 shown as "\xE9": the user can tell
// it from its twin and find it.
QString shownName(const QByteArray& name)
{
    QString shown;
    for (qsizetype i = 0; i < name.size();) {
        if (const qsizetype length = utf8SequenceAt(name, i)) {
            shown += QString::fromUtf8(name.mid(i, length));
            i += length;
        } else {
            shown += QString::asprintf("\\x%02X", unsigned(static_cast<unsigned char>(name[i])));
            ++i;
        }
    }
    return shown;
}

} // namespace

QString AppendBackslash(const QString& path)
{
    if (path.isEmpty() || isSeparator(path.back()))
        return path;
    return path + separatorOf(path);
}

QString GetFolderOfPath(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 1; --i) {
        if (isSplitSeparator(path[i]))
            return path.left(i);
    }
    return {};
}

QString GetFileNameOfPath(const QString& path)
{
    return path.mid(fileNameStart(path));
}

// Only a '.' inside the file name counts: one in a folder name would otherwise cut the title out
// of the folder ("C:\my.photos\a" has no extension and its title is "a").
QString GetFileTitleOfPath(const QString& path)
{
    const QString name = GetFileNameOfPath(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QString GetFileExtension(const QString& path)
{
    const QString name = GetFileNameOfPath(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (name.isEmpty())
        return folder;
    const bool folderEnds = isSplitSeparator(folder.back());
    const bool nameStarts = isSeparator(name.front());
    // Only a doubled separator is dropped: "C:" + "\b" is the drive's root folder b, which
    // "C:b" (relative to the drive's current folder) is not.
    if (folderEnds && nameStarts)
        return folder.back() == u':' ? folder + name : folder + name.mid(1);
    if (folderEnds || nameStarts)
        return folder + name;
    return folder + separatorOf(folder, name) + name;
}

void SplitFolderAndFile(QString& path, QString& file)
{
    qsizetype split = path.size();
    while (split > 0 && !isSplitSeparator(path[split - 1]))
        --split;
    file = path.mid(split);
    path.truncate(split);
}

bool CreateFolderPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    qsizetype start = 0;
    if (path.size() >= 3 && hasDrivePrefix(path) && isSeparator(path[2])) {
        start = 3;
    } else if (path.startsWith(QStringLiteral("\\\\"))) {
        qsizetype end = 2;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        if (end == path.size())
            return false;
        start = end + 1;
    }
    for (qsizetype i = start; i < path.size(); ++i) {
        if (isSeparator(path[i]) && !ensureFolder(path.left(i + 1)))
            return false;
    }
    if (!isSeparator(path.back()) && !ensureFolder(path))
        return false;
    return true;
}

bool FolderNameIsKept(const QString& folder, QString* why)
{
    // Only a decoded name holds the replacement character where bytes were lost.
    if (!folder.contains(QChar::ReplacementCharacter))
        return true;
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(nativePath(folder)));
    const QString given = QDir::toNativeSeparators(folder);
    QString parent = QStringLiteral("/");
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part.contains(QChar::ReplacementCharacter)) {
            // The parent is reached by a name that holds no lost bytes: it is listed by the
            // bytes its entries have, to find one that the name was decoded from.
            DIR* const dir = ::opendir(QFile::encodeName(parent).constData());
            if (!dir) {
                const int error = errno;
                // Nothing is below a folder that is not there: what is made there is no twin.
                if (error == ENOENT || error == ENOTDIR)
                    return true;
                if (why)
                    *why = QStringLiteral("The folder %1 cannot be used: %2 cannot be read to tell which folder the "
                                          "name %3 stands for (%4).")
                               .arg(given, QDir::toNativeSeparators(parent), part,
                                    QString::fromLocal8Bit(std::strerror(error)));
                return false;
            }
            const QByteArray kept = QFile::encodeName(part);
            QByteArray lost;
            while (const dirent* entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                if (name != kept && QFile::decodeName(name) == part) {
                    lost = name;
                    break;
                }
            }
            ::closedir(dir);
            if (!lost.isEmpty()) {
                if (why)
                    *why = QStringLiteral("The folder %1 cannot be used: the name of the folder %2 is not UTF-8 "
                                          "text, and the program cannot reach that folder by its name. Rename the "
                                          "folder or choose another one.")
                               .arg(given, QDir::toNativeSeparators(parent + shownName(lost)));
                return false;
            }
        }
        parent += part + QLatin1Char('/');
    }
    return true;
}

bool CanonicalizePath(QString& path)
{
    if (path.isEmpty())
        return false;
    path = QDir::cleanPath(QDir::current().absoluteFilePath(nativePath(path)));
    return true;
}

QString GetModuleFolder()
{
    QString program;
    if (QCoreApplication::instance())
        program = QCoreApplication::applicationFilePath();
    if (program.isEmpty())
        program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    qsizetype split = program.size();
    while (split > 0 && !isSeparator(program[split - 1]))
        --split;
    if (split == 0)
        return {};
    // The root keeps its separator, as a drive's "C:\" does.
    if (split == 1 || (split == 3 && hasDrivePrefix(program)))
        return program.left(split);
    return program.left(split - 1);
}

QString BrowseForFolder(const QString& initialFolder, const QString& title)
{
    const QString chosen = ui::userPrompt().browseForFolder(title, initialFolder);
    return chosen.isEmpty() ? initialFolder : chosen;
}

QString CleanFileNameText(QString text)
{
    static const QString reserved = QStringLiteral("\"\\/:|><?*");
    for (QChar& c : text)
        if (reserved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        text = QStringLiteral("_");
    return text;
}

QString OutputTitleOfJob(const QString& jobTitle)
{
    // Only the extension goes: the title holds no folder, and a ':' or '/' in it is a character
    // to replace, not a separator.
    QString title = jobTitle;
    if (const qsizetype dot = title.lastIndexOf(QLatin1Char('.')); dot > 0)
        title.truncate(dot);
    return CleanFileNameText(title);
}
