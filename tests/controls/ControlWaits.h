// Waiting in widget tests: events are processed until a condition holds or a deadline passes,
// never for a fixed time.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace ctlwait {

template <typename Condition>
bool waitUntil(Condition&& condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

} // namespace ctlwait
