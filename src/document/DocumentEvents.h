// The events the job document fires to the windows and pages that watch it.
#pragma once

#include "foundation/Events.h"

#include <QString>

// Tells watchers of the job document what happened through the event's class alone, adding a
// string where the class is not enough. Related events share an empty base, so one reference type
// can stand for the whole family.
class FileEvent : public Event {};
class FileNewEvent : public FileEvent {};
class FileOpenEvent : public FileEvent {};
class FileSavingEvent : public FileEvent {};
class FileSavedEvent : public FileEvent {};
class FileSavingAsEvent : public FileEvent {};
class FileClosingEvent : public FileEvent {};
class FileCloseEvent : public FileEvent {};
class FileFreezeEvent : public FileEvent {};
class FileUnfreezeEvent : public FileEvent {};

class QueuesEvent : public Event {};
class QueuesSelectedEvent : public QueuesEvent {
public:
    // Inside the parentheses the name means the parameter, which is left moved from; a constructor
    // body would have to read this->queueId.
    explicit QueuesSelectedEvent(QString queueId) : queueId(std::move(queueId)) {}
    QString queueId;
};

// Derives straight from Event, so a QueuesEvent reference cannot bind to it.
class PackSetSelectedEvent : public Event {
public:
    explicit PackSetSelectedEvent(QString packSet) : packSet(std::move(packSet)) {}
    QString packSet;
};

class TemplateFolderEvent : public Event {
public:
    explicit TemplateFolderEvent(QString folder) : folder(std::move(folder)) {}
    QString folder;
};

class PrePrintEvent : public Event {};
class PostPrintEvent : public Event {};

// Holds no id itself: code given this base must reach the derived class to learn which image.
class ImageEvent : public Event {};
// An image's detail values changed; carries the image's id.
class ImageChangedEvent : public ImageEvent {
public:
    explicit ImageChangedEvent(QString imageId) : imageId(std::move(imageId)) {}
    QString imageId;
};
