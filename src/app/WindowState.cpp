/*
 * Converts the main window's placement between a struct and a fixed 44-byte record, and keeps it
 * with the last mode in the settings. Load fills the one state shared through GetWindowState, and
 * Save writes it back. PlacementGeometry uses only its arguments, so the caller passes in the
 * placement and the current screens.
 */
#include "app/WindowState.h"

#include "platform/settings/Settings.h"

#include <QtEndian>

namespace {
const QString kSection = QStringLiteral("Window State");
}

void WindowPlacement::setNormalRect(const QRect& rect)
{
    left = rect.left();
    top = rect.top();
    // Right and bottom lie one past the last pixel: left 10 and width 100 give right 110, and
    // normalRect subtracts the 1 again.
    right = rect.left() + rect.width();
    bottom = rect.top() + rect.height();
}

QByteArray WindowPlacement::toBytes() const
{
    // The order must match fromBytes. The casts keep the bit pattern, so a left of -1920 survives
    // the round trip.
    const std::uint32_t words[11] = {length, flags, showCmd, std::uint32_t(minX), std::uint32_t(minY),
                                     std::uint32_t(maxX), std::uint32_t(maxY), std::uint32_t(left),
                                     std::uint32_t(top), std::uint32_t(right), std::uint32_t(bottom)};
    QByteArray bytes(kBytes, '\0');
    for (int i = 0; i < 11; ++i)
        qToLittleEndian(words[i], bytes.data() + 4 * i);
    return bytes;
}

WindowPlacement WindowPlacement::fromBytes(const QByteArray& bytes)
{
    WindowPlacement p;
    // The default placement has length 0, so a record of the wrong size reads as unknown.
    if (bytes.size() != kBytes)
        return p;
    std::uint32_t w[11];
    for (int i = 0; i < 11; ++i)
        w[i] = qFromLittleEndian<std::uint32_t>(bytes.constData() + 4 * i);
    p.length = w[0];
    p.flags = w[1];
    p.showCmd = w[2];
    p.minX = std::int32_t(w[3]);
    p.minY = std::int32_t(w[4]);
    p.maxX = std::int32_t(w[5]);
    p.maxY = std::int32_t(w[6]);
    p.left = std::int32_t(w[7]);
    p.top = std::int32_t(w[8]);
    p.right = std::int32_t(w[9]);
    p.bottom = std::int32_t(w[10]);
    return p;
}

WindowState& GetWindowState()
{
    static WindowState state;
    return state;
}

void WindowState::Load()
{
    QByteArray bytes;
    if (settings::getProfileBinary(kSection, QStringLiteral("MainPlacement"), &bytes))
        placement = WindowPlacement::fromBytes(bytes);
    else
        placement = {};
    lastMode = settings::getProfileInt(kSection, QStringLiteral("LastMode"), lastMode);
}

void WindowState::Save() const
{
    settings::writeProfileBinary(kSection, QStringLiteral("MainPlacement"), placement.toBytes());
    // -1 means no mode was set; an entry stored earlier is then left alone.
    if (lastMode != -1)
        settings::writeProfileInt(kSection, QStringLiteral("LastMode"), lastMode);
}

QRect PlacementGeometry(const WindowPlacement& placement, const QList<QRect>& screens, const QRect& primary)
{
    // An empty or reversed rectangle counts as unknown too. A 1920 × 1080 primary screen gives a
    // 1440 × 810 window.
    if (!placement.isKnown() || placement.right <= placement.left || placement.bottom <= placement.top) {
        const QSize size(primary.width() * 3 / 4, primary.height() * 3 / 4);
        QRect rect(QPoint(0, 0), size);
        rect.moveCenter(primary.center());
        return rect;
    }
    QRect rect = placement.normalRect();
    // Any overlap with a screen is enough to keep the rectangle unchanged.
    for (const QRect& screen : screens)
        if (screen.intersects(rect))
            return rect;
    // On no screen (a monitor that is gone): onto the primary one, keeping the size it fits.
    rect.setSize(rect.size().boundedTo(primary.size()));
    rect.moveTopLeft(primary.topLeft());
    return rect;
}
