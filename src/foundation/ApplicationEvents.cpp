/*
 * Fires idle and exit events through one shared source and returns what the sinks left in them.
 */
#include "foundation/ApplicationEvents.h"

EventSource& GetApplicationEventSource()
{
    static EventSource source;
    return source;
}

QEvent::Type BitmapDeviceEvent::eventType()
{
    // Registered once, since a further registerEventType call would give another number.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool FireIdleTimeEvent()
{
    IdleTimeEvent event;
    GetApplicationEventSource().Fire(&event);
    return event.moreIdleTime;
}

bool FireExitingEvent()
{
    ExitingEvent event;
    GetApplicationEventSource().Fire(&event);
    return !event.veto;
}
