/*
 * Finds the ICC profile the desktop has set for the primary screen, trying a property on the X
 * root window first and then the file that colord names over D-Bus. The constructor records the X
 * connection, the screen number and the output name, and ReadDesktopProfile later works from these
 * alone. Both lookups report a failure as an empty value, so a missing connection or a silent
 * service just moves the search on or ends it. installDesktopProfile hands the reader to the
 * profile cache.
 */
#include "colour/ui/DesktopProfile.h"
#include "platform/storage/RegularFile.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace colour {

namespace {

const QString kColord = QStringLiteral("org.freedesktop.ColorManager");
// A desktop service that does not answer must not hold up the first preview for long.
constexpr int kColordTimeoutMs = 2000;

QByteArray iccPropertyName(int screen)
{
    // Screen 0 has the bare name, and screen 2 gives _ICC_PROFILE_2.
    return screen > 0 ? QByteArrayLiteral("_ICC_PROFILE_") + QByteArray::number(screen) : QByteArrayLiteral("_ICC_PROFILE");
}

// A property of a colord object, through the standard properties interface; invalid when it does
// not answer.
QVariant colordProperty(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kColord, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    // A call that times out ends the whole lookup in colordProfileFile, so a silent service costs
    // one wait and not one for each step.
    const QDBusMessage reply = bus.call(get, QDBus::Block, kColordTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its value in a variant, which is taken off here. A reply of another type gives an
    // invalid QVariant.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

} // namespace

QByteArray readXIccProfile(xcb_connection_t* connection, int screen)
{
    if (!connection || xcb_connection_has_error(connection) || screen < 0)
        return {};
    // The first root window is used for whatever screen number is given: the number selects the
    // property's name, not the window.
    const xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!roots.rem)
        return {};
    const QByteArray name = iccPropertyName(screen);
    // Only an atom the server already knows can name a set property.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    // The server counts the length in 32-bit words. Rounding down and adding one asks for more
    // bytes than the limit: a limit of 10 would give 3 words, or 12 bytes.
    const std::uint32_t words = std::uint32_t(kMaxProfileSize / 4 + 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, roots.data->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
                               nullptr),
        &std::free);
    // A property that is not set comes back with format 0, so this test covers it too.
    if (!property || property->format != 8)
        return {};
    const int length = xcb_get_property_value_length(property.get());
    // The value lies inside the reply, which is freed on return, so the bytes are copied out.
    return QByteArray(static_cast<const char*>(xcb_get_property_value(property.get())), length);
}

QString colordProfileFile(const QDBusConnection& bus, const QString& outputName)
{
    if (!bus.isConnected() || outputName.isEmpty())
        return {};
    QDBusMessage find = QDBusMessage::createMethodCall(kColord, QStringLiteral("/org/freedesktop/ColorManager"), kColord,
                                                       QStringLiteral("FindDeviceByProperty"));
    find << QStringLiteral("XRANDR_name") << outputName;
    const QDBusMessage device = bus.call(find, QDBus::Block, kColordTimeoutMs);
    if (device.type() != QDBusMessage::ReplyMessage || device.arguments().isEmpty())
        return {};
    const QString devicePath = qvariant_cast<QDBusObjectPath>(device.arguments().constFirst()).path();
    const QVariant profiles = colordProperty(bus, devicePath, kColord + QStringLiteral(".Device"), QStringLiteral("Profiles"));
    // The list may arrive still marshalled or already converted to object paths, so both forms are
    // read.
    QList<QDBusObjectPath> paths;
    if (profiles.canConvert<QDBusArgument>())
        qvariant_cast<QDBusArgument>(profiles) >> paths;
    else
        paths = qvariant_cast<QList<QDBusObjectPath>>(profiles);
    // colord keeps the device's default profile first.
    if (paths.isEmpty())
        return {};
    // An invalid variant turns into an empty string, so a failure here also reads as no profile.
    return colordProperty(bus, paths.constFirst().path(), kColord + QStringLiteral(".Profile"), QStringLiteral("Filename"))
        .toString();
}

DesktopProfile::DesktopProfile()
{
    // Taken on the GUI thread: the cache may ask from a drawing thread, where Qt's screens are
    // not to be touched; the X connection and the bus are safe there.
    auto* application = qGuiApp;
    // The members then keep their defaults, a null connection and an empty output name, with which
    // both lookups return empty.
    if (!application)
        return;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    // indexOf gives -1 for a screen that is not in the list, which becomes 0 here.
    m_screen = std::max(0, int(QGuiApplication::screens().indexOf(primary)));
    m_output = primary->name();
    // The interface is null when Qt does not run on X11; the connection stays null and only colord
    // is asked.
    if (auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>())
        m_connection = x11->connection();
}

bool DesktopProfile::ReadDesktopProfile(QByteArray& bytes, QString& origin)
{
    bytes = readXIccProfile(m_connection, m_screen);
    if (!bytes.isEmpty()) {
        origin = QStringLiteral("the X server's %1").arg(QString::fromLatin1(iccPropertyName(m_screen)));
        return true;
    }
    const QString file = colordProfileFile(QDBusConnection::systemBus(), m_output);
    if (file.isEmpty())
        return false;
    QFile profile;
    if (!storage::openRegularFile(profile, file, nullptr))
        return false;
    // One byte past the limit is requested, so that an oversized file can be told from one exactly
    // at it.
    bytes = profile.read(kMaxProfileSize + 1);
    origin = QStringLiteral("colord (%1)").arg(file);
    return !bytes.isEmpty();
}

void installDesktopProfile() { IcmCache::instance().SetDesktopProfile(std::make_shared<DesktopProfile>()); }

} // namespace colour
