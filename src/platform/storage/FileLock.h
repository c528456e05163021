// Whole files as the commands that copy, move and replace them must treat them: the share locks
// a compound-file opener takes, held on a file without opening it as a storage; replacement by
// rename that never goes past another opener's locks; and the identity of two paths.
#pragma once

#include "platform/com/HResult.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace storage {

// Which file a path names: its device and inode, or none when nothing is there.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;

    static FileIdentity of(const QString& path);
    bool operator==(const FileIdentity&) const = default;
};

// The locks an opener with a storage mode (access and sharing) would take, held on the file at a
// path: a command that is about to replace or read a whole file holds them, so that it fails as
// an open would while another opener holds the file, and no opener comes in between.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // S_OK with the locks held; S_OK with nothing held when no file is at path (a replacement
    // then puts one there only while none is); STG_E_LOCKVIOLATION when an opener in this process
    // or another excludes this mode; otherwise the error an open of the file would give.
    HRESULT lock(const QString& path, std::uint32_t mode);
    void release();

    bool isHeld() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    const FileIdentity& identity() const { return m_identity; }
    // The open file under the locks (readable), or -1.
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    QString m_path;
    FileIdentity m_identity;
};

// The error of a rename across file systems (the platform's ERROR_NOT_SAME_DEVICE): the caller
// copies instead.
constexpr HRESULT STG_E_NOTSAMEDEVICE_RENAME = hresultFromWin32(17);

// Puts the file at from in the place of the file at to by one rename, so that to names either
// file whole, never a mixture. expected is what the caller found at to (a held lock's identity,
// or none): when to names something else by now, nothing is replaced and the result is
// STG_E_ACCESSDENIED (another file is there) or STG_E_FILEALREADYEXISTS (one appeared).
HRESULT replaceFile(const QString& from, const QString& to, const FileIdentity& expected);

// Makes a new, empty file beside path (same folder, so that a rename can put it in path's place),
// named after it, with path's permissions when path exists. Its path goes to *created.
HRESULT createFileBeside(const QString& path, QString* created);

// A new file made beside a target (as createFileBeside makes one) that its maker holds as in the
// making until it has taken the target's place or is gone: by a lock of its own, apart from the
// share locks, so that the maker can still open it as a storage and copy into it, while a command
// toward the same target tells it from what a killed maker left (removeLeftoversBeside).
class FileBeside {
public:
    FileBeside() = default;
    ~FileBeside() { release(); }
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    HRESULT create(const QString& target);
    // The file's path, or empty before create.
    const QString& path() const { return m_path; }
    // Removes the file unless its name has gone to another file meanwhile, and lets it go.
    void remove();
    // Lets the file go as it is: it has taken the target's place.
    void release();

private:
    int m_fd = -1;
    QString m_path;
};

namespace detail {
// The steps of FileBeside::create, in the order a folder that takes unnamed files sees them (made
// unnamed, its record written, given its name); elsewhere the file is named first.
enum class MakingStep { Unnamed, Recorded, Named };
// A check tests set at each step, to kill the maker there. Null removes it.
using MakingStepCheck = std::function<void(MakingStep)>;
void setMakingStepCheck(MakingStepCheck check);
} // namespace detail

// Removes from a folder the files that commands made there (as FileBeside makes them) and left
// when they were killed, whatever their target, with the records of their making: only those
// whose record is the running user's and still names the very file its maker made (the same
// inode, born at the same moment), that no maker holds and no opener has open. A record whose
// file is gone goes too. Everything else, links and files that cannot be looked at among them, is
// left alone.
void removeLeftoversIn(const QString& folder);
// The same for the folder of target, before a command toward it makes a file there.
void removeLeftoversBeside(const QString& target);

// Removes the file at path when it is a plain file that no opener has open and no maker holds
// (the leftover of a killed command): true when it was removed or nothing was there.
bool removeUnheldFile(const QString& path);

// Gives file the permissions of target when target exists, else those of a new file (read and
// write for all, less the process's mask): a temporary file (made for its owner alone) that is to
// take target's place on a shared folder must be as open to the other stations as target was.
HRESULT matchPermissions(const QString& file, const QString& target);

// Copies every byte read from the open file sourceFd into the file at target (which it
// truncates first) and syncs it to disk.
HRESULT copyFileContents(int sourceFd, const QString& target);

// The file a path leads to: the path with its links resolved when something is there, else the
// path itself. Replacing a file replaces this one, so a link keeps leading to the job.
QString resolvedFilePath(const QString& path);

// Whether two paths name one existing file: equal canonical paths. A missing file is the same as
// nothing, not even itself.
bool isSameFile(const QString& a, const QString& b);

} // namespace storage
