// The display's colour profile as the desktop sets it: the X root window's _ICC_PROFILE property
// (_ICC_PROFILE_n for screen n), as colour-managed X desktops publish it, else colord's default
// profile for the output. Either is optional: without an X connection, or without colord on the
// system bus, the desktop simply sets none.
#pragma once

#include "colour/IcmCache.h"

#include <QByteArray>
#include <QString>

struct xcb_connection_t;
class QDBusConnection;

namespace colour {

// The _ICC_PROFILE property of the first root window (for screen 0) or _ICC_PROFILE_n (for screen
// n > 0): its bytes, empty when it is not set or is not 8-bit data. At most kMaxProfileSize + 1
// bytes are read, so an oversized property is seen to be one.
QByteArray readXIccProfile(xcb_connection_t* connection, int screen);

// The file of colord's default profile for the display output of that XRandR name ("HDMI-1"):
// empty when colord does not answer on the bus, knows no such device or gives it no profile.
QString colordProfileFile(const QDBusConnection& bus, const QString& outputName);

// The shell's source: the X server Qt talks to (the primary screen), then colord on the system bus.
class DesktopProfile : public ADesktopProfile {
public:
    DesktopProfile();
    bool ReadDesktopProfile(QByteArray& bytes, QString& origin) override;

private:
    xcb_connection_t* m_connection = nullptr;
    int m_screen = 0;
    QString m_output;
};

// Installs DesktopProfile into the profile cache; call once the GUI application exists.
void installDesktopProfile();

} // namespace colour
