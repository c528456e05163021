// Reading the desktop's display profile from a real X server (a private Xvfb whose root window
// is given the profile as a colour daemon gives it) and from a colord that answers on a private bus.
#include "colour/ui/DesktopProfile.h"

#include "../ColourTestSupport.h"
#include "XServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

using namespace colour;
using namespace colour::test;

// Qt 6.4 keeps a registered object's tree node until its bus connection is freed, which happens
// after the leak check of a test process: its bytes are Qt's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:QDBusConnection::registerObject\n"; }

namespace {

// Sets an 8-bit CARDINAL property of the root window as a desktop's colour daemon does, on a
// connection of its own (xprop sets at most 64 items, too few for a profile).
bool setRootProperty(const QString& display, const QString& name, const QByteArray& bytes)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(connection)) {
        const QByteArray atomName = name.toLatin1();
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(atomName.size()), atomName.constData()), nullptr);
        if (atom) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_generic_error_t* error = xcb_request_check(
                connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
                                                        std::uint32_t(bytes.size()), bytes.constData()));
            done = !error;
            std::free(error);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return done;
}

// What xprop, the desktop's own tool, reads of a root property.
QString xprop(const QString& display, const QStringList& arguments)
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    run.setProcessEnvironment(environment);
    run.start("xprop", QStringList{"-root"} + arguments);
    run.waitForFinished(30000);
    return QString::fromLatin1(run.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(DesktopProfile, ReadsTheRootWindowsIccProfile)
{
    testx::XServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb";
    if (QStandardPaths::findExecutable("xprop").isEmpty())
        GTEST_SKIP() << "no xprop";
    // Our connection stays open throughout: the server forgets its root properties when its last
    // client goes.
    xcb_connection_t* connection = xcb_connect(x.display.toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    EXPECT_TRUE(readXIccProfile(connection, 0).isEmpty()) << "no profile set yet";

    const QByteArray adobe = fileBytes(systemProfile("compatibleWithAdobeRGB1998.icc"));
    const QByteArray srgb = fileBytes(systemProfile("sRGB.icc"));
    ASSERT_TRUE(setRootProperty(x.display, "_ICC_PROFILE", adobe));
    ASSERT_TRUE(setRootProperty(x.display, "_ICC_PROFILE_1", srgb));
    EXPECT_TRUE(xprop(x.display, {"_ICC_PROFILE"}).startsWith("_ICC_PROFILE(CARDINAL) = 0, 0, 2, 68"));
    struct Case {
        int screen;
        QByteArray expected;
    };
    const Case cases[] = {{0, adobe}, {1, srgb}, {2, {}}, {-1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QByteArray read = readXIccProfile(connection, c.screen);
        EXPECT_EQ(read.size(), c.expected.size());
        EXPECT_EQ(read, c.expected);
    }
    // A property of 32-bit items is no profile.
    xprop(x.display, {"-f", "_ICC_PROFILE_2", "32c", "-set", "_ICC_PROFILE_2", "1,2,3"});
    EXPECT_EQ(xprop(x.display, {"_ICC_PROFILE_2"}), "_ICC_PROFILE_2(CARDINAL) = 1, 2, 3");
    EXPECT_TRUE(readXIccProfile(connection, 2).isEmpty());
    EXPECT_TRUE(readXIccProfile(nullptr, 0).isEmpty());
    xcb_disconnect(connection);
}

namespace {

// colord as far as the reader asks it: one display device by its XRandR name, with profiles.
class FakeColord : public QDBusVirtualObject {
public:
    FakeColord(QString output, QStringList files) : m_output(std::move(output)), m_files(std::move(files)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> arguments = message.arguments();
        QDBusMessage reply;
        if (message.member() == "FindDeviceByProperty") {
            if (arguments.value(0).toString() == "XRANDR_name" && arguments.value(1).toString() == m_output)
                reply = message.createReply(QVariant::fromValue(QDBusObjectPath(kDevice)));
            else
                reply = message.createErrorReply("org.freedesktop.ColorManager.NotFound", "no such device");
        } else if (message.member() == "Get" && message.path() == kDevice && arguments.value(1).toString() == "Profiles") {
            QList<QDBusObjectPath> profiles;
            for (int i = 0; i < m_files.size(); ++i)
                profiles << QDBusObjectPath(QStringLiteral("/org/freedesktop/ColorManager/profiles/p%1").arg(i));
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(profiles))));
        } else if (message.member() == "Get" && arguments.value(1).toString() == "Filename") {
            const int index = message.path().section('p', -1).toInt();
            reply = message.createReply(QVariant::fromValue(QDBusVariant(m_files.value(index))));
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }

private:
    inline static const QString kDevice = QStringLiteral("/org/freedesktop/ColorManager/devices/xrandr_HDMI_1");
    QString m_output;
    QStringList m_files;
};

// A private bus; stopped when the object goes.
struct PrivateBus {
    bool start()
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && !daemon.canReadLine())
            daemon.waitForReadyRead(100);
        address = QString::fromLatin1(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(2000);
    }
    QProcess daemon;
    QString address;
};

} // namespace

TEST(DesktopProfile, AsksColordForTheOutputsProfile)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    const QString adobe = systemProfile("compatibleWithAdobeRGB1998.icc");
    // The service answers on a thread of its own, as colord would from its process.
    QThread serviceThread;
    serviceThread.start();
    FakeColord colord("HDMI-1", {adobe, systemProfile("sRGB.icc")});
    colord.moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-colord");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ColorManager", &colord, QDBusConnection::SubPath));
    ASSERT_TRUE(service.registerService("org.freedesktop.ColorManager"));
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "colord-client");
    ASSERT_TRUE(client.isConnected());

    struct Case {
        const char* output;
        QString file;
    };
    const Case cases[] = {{"HDMI-1", adobe}, {"DP-2", {}}, {"", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(colordProfileFile(client, c.output), c.file);
    }
    service.unregisterService("org.freedesktop.ColorManager");
    // Without colord on the bus the desktop sets no profile, and says so at once.
    EXPECT_EQ(colordProfileFile(client, "HDMI-1"), QString());
    service = QDBusConnection(QString());
    client = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus("fake-colord");
    QDBusConnection::disconnectFromBus("colord-client");
    serviceThread.quit();
    serviceThread.wait();
}
