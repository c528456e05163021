/*
 * Reads file stamps and, while a span is open, remembers them for the current thread. The span
 * constructor and destructor count the nesting depth; ReadFileStamp consults the remembered stamps
 * only at a depth above zero, and the outermost destructor empties them.
 */
#include "foundation/FileStamps.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace {

struct Remembered {
    int depth = 0;
    QHash<QString, FileStamp> stamps;
};

// One per thread, so no lock is needed and a span affects only the thread that opened it.
thread_local Remembered t_remembered;

FileStamp statPath(const QString& path)
{
    FileStamp stamp;
    if (path.startsWith(QLatin1Char(':'))) {
        const QFileInfo info(path);
        stamp.exists = info.exists();
        stamp.folder = info.isDir();
        const qint64 msecs = stamp.exists ? info.lastModified().toMSecsSinceEpoch() : 0;
        stamp.seconds = msecs / 1000;
        // Qt gives milliseconds only: 1234 becomes 1 second and 234000000 nanoseconds.
        stamp.nanoseconds = (msecs % 1000) * 1000000;
        return stamp;
    }
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    // Whatever the reason stat fails, the path reads as not there.
    if (native.isEmpty() || ::stat(native.constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.folder = S_ISDIR(info.st_mode);
    stamp.seconds = std::int64_t(info.st_mtim.tv_sec);
    stamp.nanoseconds = std::int64_t(info.st_mtim.tv_nsec);
    return stamp;
}

} // namespace

FileStamp ReadFileStamp(const QString& path)
{
    Remembered& remembered = t_remembered;
    if (remembered.depth == 0 || path.startsWith(QLatin1Char(':')))
        return statPath(path);
    const auto it = remembered.stamps.constFind(path);
    if (it != remembered.stamps.constEnd())
        return *it;
    const FileStamp stamp = statPath(path);
    remembered.stamps.insert(path, stamp);
    return stamp;
}

FileStampSpan::FileStampSpan()
{
    ++t_remembered.depth;
}

FileStampSpan::~FileStampSpan()
{
    if (--t_remembered.depth == 0)
        t_remembered.stamps.clear();
}

void FileStampSpan::Forget()
{
    // The depth stays as it is, so the open span goes on remembering.
    t_remembered.stamps.clear();
}

void FileStampSpan::Remember(const QString& path, const FileStamp& stamp)
{
    if (t_remembered.depth > 0 && !path.startsWith(QLatin1Char(':')))
        t_remembered.stamps.insert(path, stamp);
}

bool FileStampSpan::IsOpen()
{
    return t_remembered.depth > 0;
}
