// What the file system says of a path (there or not, a folder or a file, when it last changed),
// and spans of work that take files as unchanging: a print run asks the same picture files and
// folders about on every page, and within a span each path is asked of the file system once.
#pragma once

#include <QString>

#include <cstdint>

struct FileStamp {
    bool exists = false;
    bool folder = false;
    // The last modification, since 1970-01-01 UTC.
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    std::int64_t modifiedMSecs() const { return seconds * 1000 + nanoseconds / 1000000; }
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && folder == other.folder && seconds == other.seconds
               && nanoseconds == other.nanoseconds;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of a path: from the file system, or, while a FileStampSpan is open on this thread,
// as the file system answered the first time the span asked (a file that is not there is
// remembered too). Qt resource paths (":/...") are answered through Qt and never remembered.
FileStamp ReadFileStamp(const QString& path);

// While one lives on a thread, that thread's ReadFileStamp remembers what it read. Spans nest;
// what was read is forgotten when the outermost one ends, so a file changed between two spans
// is seen by the second. Other threads are not affected.
class FileStampSpan {
public:
    FileStampSpan();
    ~FileStampSpan();
    FileStampSpan(const FileStampSpan&) = delete;
    FileStampSpan& operator=(const FileStampSpan&) = delete;

    // Forgets what the open span read so far, and goes on remembering: for when the user may
    // have put files right (before retrying a file that could not be read).
    static void Forget();
    // Keeps the stamp another thread read of the path for this thread's open span, as if this
    // thread had read it: a file a thread of its own looked at on a share is not asked about here.
    static void Remember(const QString& path, const FileStamp& stamp);
    static bool IsOpen();
};
