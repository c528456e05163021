// Where the storage benchmarks put their files, and their sizes from the environment.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace storage::bench {

// BRACKMOOR_BENCH_DIR: the folder for the benchmark files (default: the temporary folder).
inline QString benchFile(const QString& name)
{
    const char* dir = std::getenv("BRACKMOOR_BENCH_DIR");
    return QDir(dir ? QString::fromLocal8Bit(dir) : QDir::tempPath()).filePath(name);
}

inline long long envNumber(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    return text ? std::atoll(text) : fallback;
}

inline QByteArray randomBytes(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(rng());
    return bytes;
}

// Stops the benchmark on a failed call, saying which.
inline void check(long hr, const char* what)
{
    if (hr < 0) {
        std::fprintf(stderr, "%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr) & 0xFFFFFFFFul);
        std::abort();
    }
}

} // namespace storage::bench
