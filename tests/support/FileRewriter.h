// A second process that writes files over in place, as a copy onto an existing file or a
// program re-exporting a picture does: truncated, then written again in pieces, with one version's
// bytes and then the other's, round and round until it is killed. Only system calls run in the
// child.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class FileRewriter {
public:
    struct File {
        QByteArray path;   // in the file system's encoding
        QByteArray first;  // what the file holds when the rewriter starts
        QByteArray second; // written first
    };

    // `pause` between rounds paces the writes, so that readers also find whole versions.
    explicit FileRewriter(const std::vector<File>& files, std::chrono::nanoseconds pause = {})
    {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        // Gone with the test, should the test die.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const timespec wait{time_t(pause.count() / 1'000'000'000), long(pause.count() % 1'000'000'000)};
        for (unsigned turn = 1;; ++turn) {
            for (const File& file : files)
                write(file.path, turn % 2 ? file.second : file.first);
            if (pause.count() > 0)
                ::nanosleep(&wait, nullptr);
        }
    }
    ~FileRewriter()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FileRewriter(const FileRewriter&) = delete;
    FileRewriter& operator=(const FileRewriter&) = delete;

    bool started() const { return m_pid > 0; }
    // The child is still writing (it ends only when killed, or on a failed write).
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    [[noreturn]] static void fail(int code) { ::_exit(code); }
    static void write(const QByteArray& path, const QByteArray& bytes)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC);
        if (fd < 0)
            fail(2);
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + at, std::size_t(std::min<qsizetype>(4096, bytes.size() - at)));
            if (n <= 0)
                fail(3);
            at += n;
        }
        ::close(fd);
    }

    pid_t m_pid = -1;
};
