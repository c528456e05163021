// Kernel watches on folders and files, set from any thread. A watch is set by a path, which on a
// share that does not answer waits as long as the share does: the scan that finds the paths sets
// them on its own thread, and the interface thread only reads the changes and lets watches go,
// neither of which looks at a path.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class FolderWatch {
public:
    // A new set of watches; null when the kernel gives none (no inotify, its limit reached).
    static std::shared_ptr<FolderWatch> make(int* error = nullptr);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The descriptor to wait on for changes; read with takeChanges.
    int descriptor() const { return m_fd; }
    // Sets a watch on the folder or file; its number, or -1 when it cannot be set. A path of a
    // file or folder already watched gives that watch's number; `error` takes why it could not
    // (ENOSPC: the user's limit of watches reached). Any thread.
    int add(const QString& path, bool folder, int* error = nullptr) const;
    // Lets a watch go; it never looks at the path. Any thread.
    void remove(int watch) const;

    struct Change {
        int watch = -1;
        bool gone = false;     // the watch ended: its file or folder is gone, or it was let go
        bool overflow = false; // the kernel dropped changes: anything may have changed
    };
    // The changes that came so far, each given to `take`; never waits.
    void takeChanges(const std::function<void(const Change&)>& take) const;

private:
    explicit FolderWatch(int fd) : m_fd(fd) {}

    int m_fd = -1;
};
