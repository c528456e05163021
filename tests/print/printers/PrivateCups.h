// A CUPS scheduler of the test's own: server root, socket, spool and logs in a temporary folder,
// CUPS_SERVER pointing at its socket, and one cups-pdf queue writing into the folder. It listens
// on a loopback port too, for a test that reaches it as a server on the network. cups-pdf
// reads its settings only from /etc/cups, so the queue's own settings file is put there for the
// test's life under a name of its own.
#pragma once

#include <cups/cups.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PrivateCups {
public:
    // Empty when it runs; else why it cannot run here.
    QString start()
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/sbin/cupsd")))
            return QStringLiteral("cupsd is not installed (Debian package cups)");
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
            return QStringLiteral("the cups-pdf back-end is not installed (Debian package printer-driver-cups-pdf)");
        if (QStandardPaths::findExecutable(QStringLiteral("lpadmin")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
            return QStringLiteral("lpadmin or pdfinfo is missing (Debian packages cups-client, poppler-utils)");
        if (geteuid() != 0)
            return QStringLiteral("cups-pdf takes its output folder only from /etc/cups and runs its back-end as "
                                  "root: the test needs root to give its queue a folder of its own");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString root = m_dir.path();
        for (const char* sub : {"spool", "tmp", "cache", "state", "log", "out"})
            QDir(root).mkpath(QLatin1String(sub));
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther);
        QFile::setPermissions(root + QStringLiteral("/out"), QFileDevice::Permissions(0x7777));
        m_socket = root + QStringLiteral("/cups.sock");
        if (m_port == 0)
            m_port = freeLoopbackPort();
        write(QStringLiteral("cupsd.conf"),
              QStringLiteral("Listen %1\nListen 127.0.0.1:%2\nLogLevel info\nBrowsing Off\nDefaultAuthType None\nWebInterface No\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                  .arg(m_socket)
                  .arg(m_port));
        write(QStringLiteral("cups-files.conf"),
              QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nTempDir %1/tmp\nCacheDir %1/cache\n"
                             "StateDir %1/state\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                             "PageLog %1/log/page_log\nDataDir /usr/share/cups\nServerBin /usr/lib/cups\n"
                             "User lp\nGroup lp\nSandboxing Relaxed\n")
                  .arg(root));
        for (const char* sub : {"spool", "tmp", "cache"})
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("lp"), root + QLatin1Char('/') + QLatin1String(sub)});

        m_queueTag = QStringLiteral("brackmoor-test-%1").arg(QCoreApplication::applicationPid());
        m_pdfConf = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(m_queueTag);
        QFile conf(m_pdfConf);
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1 for the queue's output folder").arg(m_pdfConf);
        conf.write(QStringLiteral("Out %1/out\nAnonDirName %1/out\nUserUMask 0000\nGrp root\nLabel 1\n").arg(root).toUtf8());
        conf.close();

        m_cupsd.setProgram(QStringLiteral("/usr/sbin/cupsd"));
        m_cupsd.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                              QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
        m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
        m_cupsd.start();
        if (!m_cupsd.waitForStarted(5000))
            return QStringLiteral("cupsd did not start: %1").arg(m_cupsd.errorString());
        for (int i = 0; i < 100 && !QFileInfo::exists(m_socket); ++i)
            QThread::msleep(50);
        if (!QFileInfo::exists(m_socket))
            return QStringLiteral("cupsd did not listen: %1").arg(QString::fromLocal8Bit(m_cupsd.readAll()));
        serveClientsAt(m_socket);
        if (!addQueue())
            return QStringLiteral("lpadmin could not add the cups-pdf queue");
        return {};
    }

    // The queue, added (again) and taking jobs.
    bool addQueue() const
    {
        return QProcess::execute(QStringLiteral("lpadmin"),
                                 {QStringLiteral("-h"), m_socket, QStringLiteral("-p"), queue(), QStringLiteral("-E"),
                                  QStringLiteral("-v"), QStringLiteral("cups-pdf:/") + m_queueTag, QStringLiteral("-P"),
                                  QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd")})
               == 0;
    }
    // A raw queue (no driver, no filters) to `device`: it hands a job on as soon as it starts it.
    bool addRawQueue(const QString& name, const QString& device) const
    {
        return QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-h"), m_socket, QStringLiteral("-p"), name,
                                                            QStringLiteral("-E"), QStringLiteral("-v"), device})
               == 0;
    }
    // The hold the queue puts on a job that names none ("indefinite", "no-hold").
    bool setDefaultHold(const QString& name, const QString& until) const
    {
        return QProcess::execute(QStringLiteral("lpadmin"),
                                 {QStringLiteral("-h"), m_socket, QStringLiteral("-p"), name, QStringLiteral("-o"),
                                  QStringLiteral("job-hold-until-default=") + until})
            == 0;
    }
    // Every job not yet done, held ones too, cancelled.
    bool cancelAll() const
    {
        return QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-h"), m_socket, QStringLiteral("-a")}) == 0;
    }
    bool removeQueue() const
    {
        return QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-h"), m_socket, QStringLiteral("-x"), queue()}) == 0;
    }
    // The queue refuses (or takes again) the jobs sent to it.
    bool acceptJobs(bool accept) const
    {
        return QProcess::execute(accept ? QStringLiteral("cupsaccept") : QStringLiteral("cupsreject"),
                                 {QStringLiteral("-h"), m_socket, queue()})
               == 0;
    }

    // The scheduler stopped as a server that stops answering is (its socket still takes
    // connections), and going on again; true once it is in that state.
    bool pause() { return signalAndWait(SIGSTOP, 'T'); }
    bool resume() { return signalAndWait(SIGCONT, 0); }
    // The scheduler ended, everything else as it was (start() brings it back).
    void kill()
    {
        resume();
        m_cupsd.terminate();
        if (!m_cupsd.waitForFinished(5000)) {
            m_cupsd.kill();
            m_cupsd.waitForFinished(2000);
        }
        QFile::remove(m_socket);
    }

    void stop()
    {
        resume();
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            if (!m_cupsd.waitForFinished(5000)) {
                m_cupsd.kill();
                m_cupsd.waitForFinished(2000);
            }
        }
        if (!m_pdfConf.isEmpty())
            QFile::remove(m_pdfConf);
        qunsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }

    ~PrivateCups() { stop(); }

    // The server the program's calls ask: the scheduler's socket, its port ("127.0.0.1:port"), or
    // anything else a user may set.
    static void serveClientsAt(const QString& server)
    {
        qputenv("CUPS_SERVER", server.toLocal8Bit());
        // The library keeps the server a thread named once: this one names it again.
        cupsSetServer(nullptr);
    }
    quint16 port() const { return m_port; }
    // Bytes sent to the scheduler's port that it has not read (a stopped scheduler reads none).
    qint64 unreadAtPort() const
    {
        qint64 unread = 0;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile file{QString::fromLatin1(table)};
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // "sl local_address rem_address st tx_queue:rx_queue ...", addresses as "HEX:PORT".
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() < 5 || fields[1].split(':').value(1).toUInt(nullptr, 16) != m_port)
                    continue;
                unread += fields[4].split(':').value(1).toLongLong(nullptr, 16);
            }
        }
        return unread;
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // The states of the jobs the scheduler has taken (IPP job-state: 9 completed, 7 cancelled).
    std::vector<int> jobStates() const
    {
        std::vector<int> states;
        http_t* http = httpConnect2(m_socket.toLocal8Bit().constData(), 0, nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (!http)
            return states;
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
        ipp_t* response = cupsDoRequest(http, request, "/");
        for (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM); a;
             a = ippFindNextAttribute(response, "job-state", IPP_TAG_ENUM))
            states.push_back(ippGetInteger(a, 0));
        ippDelete(response);
        httpClose(http);
        return states;
    }

    QString queue() const { return QStringLiteral("brackmoor_pdf"); }
    QString outFolder() const { return m_dir.path() + QStringLiteral("/out"); }
    // The lines of the scheduler's log that contain `text`.
    int loggedLines(const QString& text) const
    {
        QFile log(m_dir.path() + QStringLiteral("/log/error_log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')).filter(text).size());
    }
    const QString& socket() const { return m_socket; }

    // The PDFs cups-pdf has written so far.
    QStringList pdfs() const
    {
        QStringList files;
        for (const QFileInfo& info : QDir(outFolder()).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed))
            files << info.filePath();
        return files;
    }
    // Waits until every job the scheduler took is done and at least `count` PDFs are there: a
    // PDF shows up while cups-pdf still writes it, so the job's end is what counts.
    QStringList waitForPdfs(int count, int timeoutMs = 30000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            if (pdfs().size() >= count && jobCount(QStringLiteral("not-completed")) == 0)
                break;
            QThread::msleep(100);
        }
        return pdfs();
    }
    void clearOutput() const
    {
        for (const QString& file : pdfs())
            QFile::remove(file);
    }
    // Jobs the scheduler has taken, finished or not.
    int jobCount(const QString& which = QStringLiteral("all")) const
    {
        QProcess lpstat;
        lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-h"), m_socket, QStringLiteral("-W"), which,
                                                QStringLiteral("-o"), queue()});
        lpstat.waitForFinished(5000);
        return QString::fromLocal8Bit(lpstat.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    }

private:
    // A port no one listens on now, on the loopback only.
    static quint16 freeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        quint16 port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    // 0: any state but stopped.
    bool signalAndWait(int signal, char state)
    {
        const qint64 pid = m_cupsd.processId();
        if (pid <= 0 || ::kill(pid_t(pid), signal) != 0)
            return false;
        for (int i = 0; i < 500; ++i) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // "pid (name) S ...": the state follows the name's closing bracket.
            const QByteArray line = stat.readAll();
            const qsizetype at = line.lastIndexOf(')') + 2;
            const char now = at > 1 && at < line.size() ? line[at] : '?';
            if (state ? now == state : now != 'T' && now != 't')
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    void write(const QString& name, const QString& text)
    {
        QFile file(m_dir.path() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
    QProcess m_cupsd;
    QString m_socket;
    quint16 m_port = 0;
    QString m_queueTag;
    QString m_pdfConf;
};

// Resumes the server when a test stays in a call to it past the deadline: a call that waits in
// the library on the interface thread then ends (and fails the test) instead of hanging it.
class ResumeWhenStuck {
public:
    explicit ResumeWhenStuck(PrivateCups& cups)
        : m_thread([this, &cups] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
                  m_fired = true;
                  cups.resume();
              }
          })
    {
    }
    ~ResumeWhenStuck()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    // The server had to be resumed.
    bool fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};
