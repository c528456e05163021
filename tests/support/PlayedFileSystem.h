// A file system played over the real one for the shared whole-file read (storage::FileCalls): its
// type (statfs's f_type), whether its times show a rewrite, and a rewrite of one file at a point of
// a read the test chooses. The reads of the file from its start are counted; during each read
// numbered in `rewriteDuring` (from 1), once half the file has been read, the file is written over
// in place with the other of its two versions (of one size). A file system whose times are too
// coarse to show it keeps them as they were, as exFAT does within its ten milliseconds.
#pragma once

#include "platform/storage/RegularFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>

#include <ctime>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

class PlayedFileSystem {
public:
    static constexpr long kExt4 = 0xEF53;
    static constexpr long kTmpfs = 0x01021994;
    static constexpr long kFat = 0x4d44;
    static constexpr long kExfat = 0x2011BAB0;
    static constexpr long kFuse = 0x65735546;

    // `versions`: what the file holds first, and what the first rewrite writes.
    PlayedFileSystem(QString path, long type, bool keepsTimes, std::set<int> rewriteDuring,
                     std::array<QByteArray, 2> versions)
        : m_path(std::move(path)), m_keepsTimes(keepsTimes), m_rewriteDuring(std::move(rewriteDuring)),
          m_versions(std::move(versions))
    {
        m_calls.fileSystemType = [type](int) { return type; };
        // Times that show each rewrite, or none: they read the same throughout.
        m_calls.fstat = [this](int fd, struct stat* status) {
            const int result = ::fstat(fd, status);
            status->st_mtim = {0, m_keepsTimes ? long(m_rewrites.load()) : 0};
            status->st_ctim = status->st_mtim;
            return result;
        };
        m_calls.pread = [this](int fd, void* into, std::size_t count, off_t at) -> ssize_t {
            if (at != 0)
                return ::pread(fd, into, count, at);
            if (!m_rewriteDuring.count(++m_reads))
                return ::pread(fd, into, count, at);
            const ssize_t got =
                ::pread(fd, into, std::min<std::size_t>(count, std::size_t(m_versions[0].size() / 2)), at);
            writeOver();
            return got;
        };
        m_previous = storage::setFileCalls(&m_calls);
    }
    ~PlayedFileSystem() { storage::setFileCalls(m_previous); }
    PlayedFileSystem(const PlayedFileSystem&) = delete;
    PlayedFileSystem& operator=(const PlayedFileSystem&) = delete;

    // Waits, with a deadline, until the clock the system stamps changes with has passed the last
    // change of the file at path: one changed within the current tick is read twice by a watch
    // for a rewrite, as its times may not show a second change within the same tick.
    static void waitPastChangeOf(const QString& path)
    {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        timespec start {};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            timespec tick {}, now {};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
            if (status.st_ctim.tv_sec < tick.tv_sec
                || (status.st_ctim.tv_sec == tick.tv_sec && status.st_ctim.tv_nsec < tick.tv_nsec))
                return;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            ASSERT_LT(now.tv_sec - start.tv_sec, 10) << "the clock did not pass the file's change";
            ::sched_yield();
        }
    }

    int reads() const { return m_reads; }
    int rewrites() const { return m_rewrites; }

private:
    void writeOver()
    {
        const QByteArray& bytes = m_versions[(m_rewrites + 1) % 2];
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        struct stat before {};
        EXPECT_EQ(::fstat(fd, &before), 0);
        EXPECT_EQ(::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0), bytes.size());
        if (!m_keepsTimes) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            EXPECT_EQ(::futimens(fd, times), 0);
        }
        ::close(fd);
        ++m_rewrites;
    }

    QString m_path;
    bool m_keepsTimes;
    std::set<int> m_rewriteDuring;
    std::array<QByteArray, 2> m_versions;
    storage::FileCalls m_calls;
    const storage::FileCalls* m_previous = nullptr;
    std::atomic<int> m_reads{0};
    std::atomic<int> m_rewrites{0};
};
