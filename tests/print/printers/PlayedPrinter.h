// A printer on the network, played by the test: it takes connections on a loopback port, as a
// printer's raw port does, and keeps count of what they brought. A raw queue sending to it
// prints a job as fast as the scheduler starts it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class PlayedPrinter {
public:
    PlayedPrinter()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~PlayedPrinter()
    {
        m_stop.store(true);
        if (m_wake[1] >= 0)
            (void)!::write(m_wake[1], "", 1);
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_open)
            ::close(fd);
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    QString deviceUri() const { return QStringLiteral("socket://127.0.0.1:%1").arg(m_port); }
    // Bytes received so far, and connections that brought some and ended (documents printed).
    std::uint64_t bytes() const { return m_bytes.load(); }
    int documents() const { return m_documents.load(); }

private:
    void run()
    {
        std::vector<std::uint64_t> brought;
        char buffer[65536];
        while (!m_stop.load()) {
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (int fd : m_open)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) <= 0)
                continue;
            for (std::size_t i = m_open.size(); i-- > 0;) {
                if (!fds[2 + i].revents)
                    continue;
                const ssize_t got = ::recv(m_open[i], buffer, sizeof(buffer), 0);
                if (got > 0) {
                    brought[i] += std::uint64_t(got);
                    m_bytes += std::uint64_t(got);
                    continue;
                }
                if (brought[i] > 0)
                    ++m_documents;
                ::close(m_open[i]);
                m_open.erase(m_open.begin() + std::ptrdiff_t(i));
                brought.erase(brought.begin() + std::ptrdiff_t(i));
            }
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_open.push_back(fd);
                    brought.push_back(0);
                }
            }
        }
    }

    quint16 m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::vector<int> m_open;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<int> m_documents{0};
    std::thread m_thread;
};
