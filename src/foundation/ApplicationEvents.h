// The application's event source: process-wide notifications that are no one object's own, such
// as a change of the design files, the idle passes of the message loop or a scanned barcode.
#pragma once

#include "foundation/Events.h"

#include <QEvent>
#include <QString>

EventSource& GetApplicationEventSource();

// Fired when the message loop has nothing to do and every 100 ms while it stays so. A sink that
// wants to be called again soon sets moreIdleTime.
class IdleTimeEvent : public Event {
public:
    bool moreIdleTime = false;
};

// One switch of the command line, without its leading "/" or "-", after the main window is shown.
class CmdLineParamEvent : public Event {
public:
    explicit CmdLineParamEvent(QString param) : param(std::move(param)) {}
    QString param;
};

// The main window is asked to close; a sink that must keep it open sets veto.
class ExitingEvent : public Event {
public:
    bool veto = false;
};

// The program options changed (the options sheet ended with OK).
class OptionsChange : public Event {};

// A scan of the barcode keyboard wedge, one class per kind letter.
class BCEvent : public Event {
public:
    explicit BCEvent(QString data) : data(std::move(data)) {}
    QString data;
};
class BCSubjectEvent : public BCEvent { using BCEvent::BCEvent; };
class BCImageEvent : public BCEvent { using BCEvent::BCEvent; };
class BCOrderEvent : public BCEvent { using BCEvent::BCEvent; };
class BCRetouchEvent : public BCEvent { using BCEvent::BCEvent; };
class BCDetailsEvent : public BCEvent { using BCEvent::BCEvent; };
class BCPoseEvent : public BCEvent { using BCEvent::BCEvent; };
class BCCommandEvent : public BCEvent { using BCEvent::BCEvent; };
class BCTicketEvent : public BCEvent { using BCEvent::BCEvent; };

// A message of the outside bitmap device ("HalvernBitmap" or "HalvernBitmapNo" with its two
// parameters), sent to every widget of the main window.
class BitmapDeviceEvent : public QEvent {
public:
    static QEvent::Type eventType();
    BitmapDeviceEvent(QString name, qint64 wParam, qint64 lParam)
        : QEvent(eventType()), name(std::move(name)), wParam(wParam), lParam(lParam)
    {
    }
    QString name;
    qint64 wParam;
    qint64 lParam;
};

// Fires an IdleTimeEvent; true when a sink asked for more idle time.
bool FireIdleTimeEvent();
// Fires an ExitingEvent; true when no sink vetoed the exit.
bool FireExitingEvent();
