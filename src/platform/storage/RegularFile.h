// Opening a file named by settings, a job, a template or a dialog: only a regular file is taken.
// A named pipe would block the open (or the first read) until something writes into it, a device
// reads without end and a folder reads nothing, so each is refused with its reason before a byte
// is read; the open itself never waits.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace storage {

// An open file descriptor of a regular file, or why there is none (a sentence part that follows
// the file's name, e.g. "it is a named pipe", or the system's reason).
struct RegularFile {
    int fd = -1;
    int error = 0;  // errno of a failed open; EINVAL for a path that is not a regular file
    QString why;

    bool isOpen() const { return fd >= 0; }
};

// Opens path with `flags` (O_RDONLY or O_RDWR; O_CLOEXEC is added) without blocking, and keeps
// the descriptor only when it is a regular file (a symbolic link is followed to what it names).
// The caller owns the descriptor.
RegularFile openRegularFile(const QString& path, int flags);

// The same into a QFile for reading (the QFile closes the descriptor); false with why.
bool openRegularFile(QFile& file, const QString& path, QString* why);

// The whole of a regular file, at most maxBytes; false with why (too large, or not a regular
// file). A file that changes while it is read (rewritten in place by another program) is read
// again, and refused when it keeps changing: the bytes are the file as it was at one moment,
// never the head of one version and the tail of another.
bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* why);

// Why path names no regular file, as a sentence part that follows its name ("it is a named
// pipe, not a file", "it is a loop of symbolic links that leads back to itself"); empty for a
// regular file, and for a path that is missing or cannot be looked at, which the system's own
// reason says.
QString whyNotARegularFile(const QString& path);

// Why no folder can be made at path: the first of it and its parents that is there and is no
// folder, or is a loop of symbolic links, named with what it is ("\"/srv/pdf\" is a named pipe,
// not a folder"); empty when there is none.
QString whyNoFolderAt(const QString& path);

} // namespace storage
