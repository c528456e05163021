/*
 * Takes short text lines from local connections and hands each one, as an event, to the main
 * window and the widgets below it. Listen claims the socket name; from then on the event loop
 * drives the work: a new connection is tied to readLines, which checks a line, delivers or keeps
 * it, and then answers. The hold callback chooses between delivering and keeping. Nothing here
 * watches for the end of a hold, so the owner has to call DeliverHeld.
 */
#include "app/BitmapDevice.h"

#include "foundation/ApplicationEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#include <unistd.h>

namespace {
constexpr qint64 kMaxLine = 256;
}

CBitmapDevice::CBitmapDevice(QWidget* mainWindow) : m_mainWindow(mainWindow), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CBitmapDevice::newConnection);
}

CBitmapDevice::~CBitmapDevice()
{
    m_server->close();
}

QString CBitmapDevice::defaultName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("HalvernBitmap"));
}

bool CBitmapDevice::Listen(const QString& name)
{
    // Qt puts a socket with a relative name in the temporary folder; the same path is built here
    // so that the checks below look at the file Qt will use.
    const QString path = QDir::isRelativePath(name) ? QDir::temp().filePath(name) : name;
    // In a folder only the user can enter, the socket is the user's alone as it stands. Elsewhere
    // Qt makes it user-only, through a private folder and a rename, which costs start-up a few
    // milliseconds.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    const bool privateFolder = folder.isDir() && folder.ownerId() == ::getuid() && !(folder.permissions() & others);
    m_server->setSocketOptions(privateFolder ? QLocalServer::NoOptions : QLocalServer::UserAccessOption);
    if (QFileInfo::exists(path)) {
        // Somebody answering on the name: another instance, whose channel stays its own.
        QLocalSocket probe;
        // A file alone does not prove a running server, since a crashed process leaves its socket
        // behind. Only an answer within 200 ms counts as one.
        probe.connectToServer(name);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromServer();
            return false;
        }
    }
    QLocalServer::removeServer(name); // a socket file left by a process that is gone
    if (!m_server->listen(name))
        return false;
    // Without UserAccessOption the socket file's mode follows the umask, so it is narrowed here
    // once the file exists.
    if (privateFolder)
        QFile::setPermissions(m_server->fullServerName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool CBitmapDevice::isListening() const
{
    return m_server->isListening();
}

QString CBitmapDevice::serverPath() const
{
    return m_server->fullServerName();
}

void CBitmapDevice::newConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLines(socket); });
        // Bytes may have arrived before readyRead was connected, and no further signal would
        // announce them.
        readLines(socket);
    }
}

void CBitmapDevice::readLines(QLocalSocket* socket)
{
    while (socket->state() == QLocalSocket::ConnectedState) {
        if (!socket->canReadLine()) {
            // An unfinished line may wait for its rest, but with more than 256 bytes and no
            // newline it can no longer become a valid one.
            if (socket->bytesAvailable() > kMaxLine)
                socket->abort();
            return;
        }
        // The read limit lies above kMaxLine so that an overlong line shows itself by its size.
        // The 256 bytes include the newline.
        const QByteArray line = socket->readLine(kMaxLine + 2);
        if (line.size() > kMaxLine || !line.endsWith('\n')) {
            socket->abort();
            return;
        }
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool okW = false, okL = false;
        // With other than three parts both flags stay false and the test below refuses the line. A
        // doubled space counts too: it yields an empty fourth part.
        const qint64 wParam = parts.size() == 3 ? parts[1].toLongLong(&okW) : 0;
        const qint64 lParam = parts.size() == 3 ? parts[2].toLongLong(&okL) : 0;
        const QString name = parts.isEmpty() ? QString() : QString::fromLatin1(parts[0]);
        if (!okW || !okL || (name != QLatin1String("HalvernBitmap") && name != QLatin1String("HalvernBitmapNo"))) {
            socket->abort();
            return;
        }
        const Message message{name, wParam, lParam};
        if (m_held && m_held())
            m_heldMessages.push_back(message);
        else
            deliver(message);
        socket->write("0\n");
        socket->flush();
    }
}

void CBitmapDevice::deliver(const Message& message)
{
    if (!m_mainWindow)
        return;
    const QList<QWidget*> widgets = m_mainWindow->findChildren<QWidget*>();
    BitmapDeviceEvent event(message.name, message.wParam, message.lParam);
    QCoreApplication::sendEvent(m_mainWindow, &event);
    for (QWidget* widget : widgets) {
        BitmapDeviceEvent each(message.name, message.wParam, message.lParam);
        QCoreApplication::sendEvent(widget, &each);
    }
}

void CBitmapDevice::DeliverHeld()
{
    // A receiver may start work that holds again: what is left waits for the next call.
    while (!m_heldMessages.empty() && !(m_held && m_held())) {
        // Copied and removed before it is sent: a receiver may come back into DeliverHeld or cause
        // another message to be kept, and must not meet this one again.
        const Message message = m_heldMessages.front();
        m_heldMessages.erase(m_heldMessages.begin());
        deliver(message);
    }
}
