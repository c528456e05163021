// The pages' side of the reads made for them on a thread of their own: how many times they were
// told that the reads asked for have ended, and a wait for the next time.
#pragma once

#include "document/Document.h"
#include "foundation/ApplicationEvents.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

struct ReadsTold : EventSink {
    ReadsTold() { GetApplicationEventSource().Subscribe(this); }

    int OnEvent(EventSource*, Event* event) override
    {
        if (dynamic_cast<ImageFilesRead*>(event))
            ++reads;
        return 0;
    }

    // Turns the event loop until told more than `before` times; false at the deadline.
    bool waitPast(int before, const QDeadlineTimer& deadline)
    {
        while (reads <= before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return reads > before;
    }

    int reads = 0;
};
