// The process's own memory figures, as the kernel reports them in /proc/self/status.
#pragma once

#include <QByteArray>
#include <QFile>

#include <cstring>

namespace benchsupport {

// A field of the status ("VmRSS:", "VmHWM:") in kilobytes; 0 when it cannot be read.
inline long long statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

inline double statusMegabytes(const char* field)
{
    return double(statusKilobytes(field)) / 1024.0;
}

inline long long residentKilobytes()
{
    return statusKilobytes("VmRSS:");
}

} // namespace benchsupport
