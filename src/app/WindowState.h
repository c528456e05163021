// The main window's state between runs (section "Window State"): its placement as the 44-byte
// record the program always stored, and the last mode.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>

#include <cstdint>

// Eleven little-endian 32-bit words: length, flags, show command (1 normal, 2 minimised,
// 3 maximised), minimised position, maximised position, normal rectangle (left, top, right,
// bottom). A length of 0: no placement known.
struct WindowPlacement {
    static constexpr int kBytes = 44;
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
    std::uint32_t showCmd = 0;
    std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    bool isKnown() const { return length != 0; }
    bool isMaximized() const { return showCmd == 3; }
    QRect normalRect() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
    void setNormalRect(const QRect& rect);

    QByteArray toBytes() const;
    // A record of any other length is no placement.
    static WindowPlacement fromBytes(const QByteArray& bytes);
};

struct WindowState {
    WindowPlacement placement;
    int lastMode = -1;

    void Load();
    void Save() const;
};

WindowState& GetWindowState();

// Where the main window goes: the stored normal rectangle, moved onto the primary screen when it
// is on no screen at all; without a placement, three quarters of the primary screen, centred.
QRect PlacementGeometry(const WindowPlacement& placement, const QList<QRect>& screens, const QRect& primary);
