#include "designs/FolderWatch.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What a folder's watch tells: names made, removed and renamed there, the folder's own changes
// and its end. A file's: its bytes and its times changed, the file renamed or removed.
constexpr std::uint32_t kFolderChanges =
    IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFileChanges = IN_ATTRIB | IN_MODIFY | IN_MOVE | IN_MOVE_SELF | IN_DELETE_SELF;

} // namespace

std::shared_ptr<FolderWatch> FolderWatch::make(int* error)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    return std::shared_ptr<FolderWatch>(new FolderWatch(fd));
}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FolderWatch::add(const QString& path, bool folder, int* error) const
{
    const int watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), folder ? kFolderChanges : kFileChanges);
    if (watch < 0 && error)
        *error = errno;
    return watch;
}

void FolderWatch::remove(int watch) const
{
    if (watch >= 0)
        ::inotify_rm_watch(m_fd, watch);
}

void FolderWatch::takeChanges(const std::function<void(const Change&)>& take) const
{
    // The kernel hands out whole events only, as many as fit.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            Change change;
            change.watch = event.wd;
            change.gone = (event.mask & IN_IGNORED) != 0;
            change.overflow = (event.mask & IN_Q_OVERFLOW) != 0;
            take(change);
        }
    }
}
