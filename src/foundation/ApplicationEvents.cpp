#include "foundation/ApplicationEvents.h"

EventSource& GetApplicationEventSource()
{
    static EventSource source;
    return source;
}
