// A print server that answers slowly, or not at all: a TCP relay of the test's own on the
// loopback, in front of the private scheduler's port. Each answer of the server (its first bytes
// after a request of the client) is held for the relay's delay before it is passed on; a silent
// relay holds them until it is given a delay again. The rest of an answer follows at once, or a
// gap after the answer's head, as a busy server or a lost packet on the way leaves it. It can
// play a server that drops the connection once it has read a request whole, without an answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SlowRelay {
public:
    static constexpr std::chrono::milliseconds kSilent{-1};

    explicit SlowRelay(quint16 target) : m_target(target)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~SlowRelay()
    {
        m_stop.store(true);
        wake();
        if (m_thread.joinable())
            m_thread.join();
        for (const Link& link : m_links)
            ::close(link.client), ::close(link.server);
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // 0 when the relay could not listen.
    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // How long each answer is held from now on (kSilent: until the next call); answers held now
    // go on after the new delay, counted from now.
    void setDelay(std::chrono::milliseconds delay)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_delayMs = delay.count();
            m_delayChanged = true;
        }
        wake();
    }
    // Answers held and passed on so far.
    int answersHeld() const { return m_answers.load(); }
    // From now on the answer to a request of more than `bytes` (a job's, its document with it) is
    // not passed on: both ends of the link are closed instead. 0: every answer is passed on.
    void dropAnswersToRequestsOver(std::size_t bytes) { m_dropOver.store(bytes); }
    // Links closed so in place of an answer.
    int answersDropped() const { return m_dropped.load(); }
    // From now on what follows an answer's head (its status line and fields, to the blank line)
    // is passed on `gap` after the head.
    void setGapAfterHeads(std::chrono::milliseconds gap) { m_gapMs.store(gap.count()); }

private:
    struct Link {
        int client = -1;
        int server = -1;
        bool asked = false;      // the client sent something since the server last answered
        std::size_t askedBytes = 0; // how much
        std::string held;        // the answer's first bytes, held back
        std::int64_t due = -1;   // when they go on (-1: nothing held, LLONG_MAX: silent)
        bool rest = false;       // what is held is the rest of an answer whose head went on
    };

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static std::int64_t nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static bool sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= std::size_t(sent);
        }
        return true;
    }
    void wake()
    {
        if (m_wake[1] >= 0) {
            const char byte = 0;
            (void)!::write(m_wake[1], &byte, 1);
        }
    }
    std::int64_t dueFromNow()
    {
        const std::lock_guard lock(m_mutex);
        return m_delayMs < 0 ? LLONG_MAX : nowMs() + m_delayMs;
    }

    void run()
    {
        // Bounded: as many links as a print run opens, and the relay ends with the test.
        constexpr std::size_t kMaxLinks = 64;
        char buffer[65536];
        while (!m_stop.load()) {
            bool changed = false;
            {
                const std::lock_guard lock(m_mutex);
                changed = std::exchange(m_delayChanged, false);
            }
            if (changed)
                for (Link& link : m_links)
                    if (link.due >= 0)
                        link.due = dueFromNow();
            std::int64_t next = LLONG_MAX;
            for (Link& link : m_links) {
                if (link.due >= 0 && link.due <= nowMs()) {
                    // The head goes on alone; the rest, held or still to come from the server
                    // (which is not read meanwhile), after the gap.
                    const std::int64_t gap = link.rest ? 0 : m_gapMs.load();
                    const std::size_t headEnd = link.held.find("\r\n\r\n");
                    const std::size_t send = gap > 0 && headEnd != std::string::npos ? headEnd + 4 : link.held.size();
                    sendAll(link.client, link.held.data(), send);
                    link.held.erase(0, send);
                    if (!link.rest)
                        ++m_answers;
                    link.rest = gap > 0;
                    link.due = gap > 0 ? nowMs() + gap : -1;
                }
                if (link.due >= 0)
                    next = std::min(next, link.due);
            }
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (const Link& link : m_links) {
                fds.push_back({link.client, POLLIN, 0});
                // A held answer holds the rest of it back too.
                fds.push_back({link.server, short(link.due >= 0 ? 0 : POLLIN), 0});
            }
            const int timeout = next == LLONG_MAX ? 1000 : int(std::clamp<std::int64_t>(next - nowMs(), 0, 1000));
            if (::poll(fds.data(), fds.size(), timeout) < 0)
                continue;
            if (fds[0].revents)
                (void)!::read(m_wake[0], buffer, sizeof(buffer));
            std::vector<Link> open;
            for (std::size_t i = 0; i < m_links.size(); ++i) {
                Link& link = m_links[i];
                const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
                bool ended = false;
                if (fromClient) {
                    const ssize_t got = ::recv(link.client, buffer, sizeof(buffer), 0);
                    ended = got <= 0 || !sendAll(link.server, buffer, std::size_t(got));
                    link.asked = got > 0;
                    // A request after a head (the rest of one sent after "100 Continue") is
                    // answered anew: nothing of the last answer is left to follow.
                    if (got > 0 && link.rest && link.held.empty())
                        link.rest = false, link.due = -1;
                    if (got > 0)
                        link.askedBytes += std::size_t(got);
                }
                if (!ended && fromServer) {
                    const ssize_t got = ::recv(link.server, buffer, sizeof(buffer), 0);
                    if (got <= 0) {
                        ended = true;
                    } else if (link.asked && m_dropOver.load() > 0 && link.askedBytes > m_dropOver.load()) {
                        ended = true;
                        ++m_dropped;
                    } else if (link.asked) {
                        link.asked = false;
                        link.askedBytes = 0;
                        link.held.assign(buffer, std::size_t(got));
                        link.due = dueFromNow();
                    } else {
                        ended = !sendAll(link.client, buffer, std::size_t(got));
                    }
                }
                if (ended) {
                    ::close(link.client);
                    ::close(link.server);
                } else {
                    open.push_back(std::move(link));
                }
            }
            if ((fds[1].revents & POLLIN) && m_links.size() < kMaxLinks) {
                Link link;
                link.client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                link.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = loopback(m_target);
                if (link.client >= 0 && link.server >= 0
                    && ::connect(link.server, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
                    open.push_back(link);
                } else {
                    ::close(link.client);
                    ::close(link.server);
                }
            }
            m_links = std::move(open);
        }
    }

    quint16 m_target;
    quint16 m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::int64_t m_delayMs = 0;
    bool m_delayChanged = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answers{0};
    std::atomic<std::size_t> m_dropOver{0};
    std::atomic<int> m_dropped{0};
    std::atomic<std::int64_t> m_gapMs{0};
    std::vector<Link> m_links;
    std::thread m_thread;
};
