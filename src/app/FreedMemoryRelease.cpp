/*
 * Listens for a job being opened or closed and calls the give-back function: soon after an open,
 * but only after a delay following a close.
 */
#include "app/FreedMemoryRelease.h"

#include "app/HeapWarmUp.h"
#include "document/DocumentEvents.h"

#include <QMetaObject>

FreedMemoryRelease::FreedMemoryRelease(QObject* context, HeapWarmUp* warmUp, std::function<void()> giveBack,
                                       std::chrono::milliseconds keptAfterClose)
    : m_context(context), m_warmUp(warmUp), m_giveBack(std::move(giveBack))
{
    m_afterClose.setSingleShot(true);
    m_afterClose.setInterval(keptAfterClose);
    QObject::connect(&m_afterClose, &QTimer::timeout, [this] { m_giveBack(); });
}

int FreedMemoryRelease::OnEvent(EventSource*, Event* event)
{
    if (dynamic_cast<FileOpenEvent*>(event)) {
        if (m_warmUp)
            m_warmUp->Release();
        // What the last close freed went to this open, or goes back with what it freed itself.
        m_afterClose.stop();
        // Queued, so that it runs from the event loop after the handlers of this event have
        // returned. The function is copied, so the call does not need this object.
        QMetaObject::invokeMethod(m_context, [giveBack = m_giveBack] { giveBack(); }, Qt::QueuedConnection);
    } else if (dynamic_cast<FileCloseEvent*>(event)) {
        m_afterClose.start();
    }
    return 0;
}
