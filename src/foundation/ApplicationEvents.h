// The application's event source: process-wide notifications that are no one object's own, such
// as a change of the design files.
#pragma once

#include "foundation/Events.h"

EventSource& GetApplicationEventSource();
