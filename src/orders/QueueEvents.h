// The events the print queues fire on the document's event source, for queue views.
#pragma once

#include "foundation/Events.h"

#include <QString>

#include <cstdint>

class QueueEvent : public Event {
public:
    QueueEvent(QString queueId, QString entryKey) : queueId(std::move(queueId)), entryKey(std::move(entryKey)) {}
    QString queueId;
    QString entryKey;
};

// An existing entry's copies changed by an add.
class QueueChangeEvent : public QueueEvent {
public:
    using QueueEvent::QueueEvent;
};

// An entry was appended.
class QueueAddEvent : public QueueEvent {
public:
    using QueueEvent::QueueEvent;
};

// A character typed in the main window that no focused control wanted.
class QueueKeyEvent : public Event {
public:
    QueueKeyEvent(int character, std::uint8_t shiftDown, int flag) : character(character), shiftDown(shiftDown), flag(flag) {}
    int character;
    std::uint8_t shiftDown;
    int flag;
};

// Around a bulk import into the current queue.
class QueueMultipleBeginEvent : public Event {
public:
    explicit QueueMultipleBeginEvent(QString queueId) : queueId(std::move(queueId)) {}
    QString queueId;
};

class QueueMultipleEndEvent : public Event {
public:
    explicit QueueMultipleEndEvent(QString queueId) : queueId(std::move(queueId)) {}
    QString queueId;
};
