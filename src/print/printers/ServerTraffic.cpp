#include "print/printers/ServerTraffic.h"

// The kernel's own description of a connection (with the bytes it received); the C library's
// copy stops short of them. Kept out of the unity batch: the CUPS headers bring that copy in.
#include <linux/tcp.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int peerPort(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return -1;
}

} // namespace

ServerTraffic TrafficFromPort(int port)
{
    ServerTraffic traffic;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return traffic;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The link's text, not fstat(): a descriptor of a file on a share that stopped answering
        // would hold this thread in the share's file system.
        char link[32];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t size = *end == '\0' ? readlink(path.c_str(), link, sizeof link - 1) : -1;
        if (size <= 0 || fd == dirfd(fds))
            continue;
        link[size] = '\0';
        if (std::strncmp(link, "socket:", 7) != 0)
            continue;
        if (peerPort(int(fd)) != port)
            continue;
        tcp_info tcp{};
        socklen_t length = sizeof(tcp);
        if (getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &tcp, &length) != 0
            || length < offsetof(tcp_info, tcpi_bytes_received) + sizeof(tcp.tcpi_bytes_received))
            continue;
        traffic.received += tcp.tcpi_bytes_received;
        ++traffic.connections;
    }
    closedir(fds);
    return traffic;
}
