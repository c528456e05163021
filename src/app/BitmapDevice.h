// The outside bitmap device's channel: a local socket "HalvernBitmap" in the user's runtime
// folder, open to the user only. Each line "<name> <wParam> <lParam>" (name "HalvernBitmap" or
// "HalvernBitmapNo", numbers in decimal) is sent to every widget of the main window as a
// BitmapDeviceEvent and answered "0". A line over 256 bytes or of another form ends the
// connection.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QWidget;

class CBitmapDevice : public QObject {
    Q_OBJECT
public:
    explicit CBitmapDevice(QWidget* mainWindow);
    ~CBitmapDevice() override;

    // False when another running instance holds the name (a stale socket file is replaced).
    bool Listen(const QString& name = defaultName());
    bool isListening() const;
    QString serverPath() const;

    static QString defaultName();

    // While it answers true (a print run, a busy window) messages are answered and kept, then
    // sent by DeliverHeld once the hold has ended: their receivers would change the job under
    // the work in progress.
    void SetHeld(std::function<bool()> held) { m_held = std::move(held); }
    void DeliverHeld();

private:
    struct Message {
        QString name;
        qint64 wParam;
        qint64 lParam;
    };
    void newConnection();
    void readLines(QLocalSocket* socket);
    void deliver(const Message& message);

    QPointer<QWidget> m_mainWindow;
    QLocalServer* m_server;
    std::function<bool()> m_held;
    std::vector<Message> m_heldMessages;
};
