/*
 * Keeps a stack of nested busy messages, decides when the newest becomes visible, and disables the
 * main window meanwhile. BusyStack holds the entries and the timing and acts through BusyDisplay,
 * which the shell implements with one dialog and the main frame; the free functions at the end
 * work on one stack for the whole process. Every begin needs its end, also one that returned
 * ticket 0, because a nesting count decides when the window is enabled again. During work that
 * blocks the event loop, BusyProgress has to be called for a delayed dialog to appear.
 */
#include "app/BusyMessage.h"

#include "app/MainFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// ---- the stack ----

int BusyStack::Begin(const QString& text, std::int64_t delayMs, bool cancellable)
{
    // Cancel is offered only with a text of its own: an entry that borrows the text of the message
    // below it cannot be cancelled.
    BusyEntry entry{text, cancellable && !text.isEmpty(), false, 0};
    std::int64_t delay = delayMs;
    bool push = true;
    if (!m_stack.empty()) {
        BusyEntry& newest = m_stack.back();
        // The dialog is about to be handed to the new entry, so a click on Cancel is saved in the
        // old one; reshowNewest brings it back from there.
        if (!newest.cancelled)
            newest.cancelled = m_display.isCancelled();
        if (m_display.isShown()) {
            m_shown = true;
            delay = 0;
        }
        if (entry.text.isEmpty())
            entry.text = newest.text;
    } else if (entry.text.isEmpty()) {
        push = false;
    }
    int ticket = 0;
    if (push) {
        const std::int64_t now = m_clock();
        if (m_stack.empty()) {
            m_shown = delay == 0;
            m_showTime = now + delay;
        } else if (m_shown || delay == 0 || now >= m_showTime) {
            m_shown = true;
            delay = 0;
        } else {
            // A nested message never postpones the dialog. Begun at 1000 with a delay of 500, the
            // first is due at 1500; a second at 1200 with a delay of 1000 keeps 1500 and waits
            // 300.
            m_showTime = std::min(m_showTime, now + delay);
            delay = m_showTime - now;
        }
        entry.ticket = ticket = ++m_lastTicket;
        m_stack.push_back(entry);
        // The pointer leads into the vector and is good only until the stack changes; the dialog
        // copies what it needs during the call.
        m_display.present(&m_stack.back(), delay);
    }
    // The argument means disable: true turns the frame off.
    m_display.enableFrame(true);
    ++m_nesting;
    return ticket;
}

void BusyStack::reshowNewest()
{
    const std::int64_t now = m_clock();
    std::int64_t delay = 0;
    if (!m_shown && now < m_showTime)
        delay = m_showTime - now;
    else
        m_shown = true;
    m_display.present(&m_stack.back(), delay);
}

void BusyStack::End(int ticket)
{
    if (ticket != 0) {
        const auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](const BusyEntry& e) { return e.ticket == ticket; });
        // Returning before the nesting count keeps a repeated end from enabling the frame while
        // another message still runs.
        if (it == m_stack.end())
            return; // ended already
        const bool wasNewest = it + 1 == m_stack.end();
        // An empty text marks an entry as ended. With tickets 1, 2 and 3, ending 2 removes nothing
        // yet; ending 3 then removes both and shows 1 again.
        it->text.clear();
        while (!m_stack.empty() && m_stack.back().text.isEmpty())
            m_stack.pop_back();
        if (wasNewest && !m_stack.empty())
            reshowNewest();
        if (m_stack.empty())
            m_display.stop();
    }
    if (m_nesting > 0 && --m_nesting == 0)
        m_display.enableFrame(false);
}

// ---- the dialog ----

CBusyDlg::CBusyDlg(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("busyDialog"));
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setMinimumWidth(260);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setCursor(Qt::BusyCursor);
    setCursor(Qt::WaitCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->addWidget(m_label);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_cancelled = true;
        m_cancel->setEnabled(false);
    });
}

void CBusyDlg::present(const BusyEntry* entry, std::int64_t delayMs, std::int64_t now)
{
    if (!entry) {
        m_label->clear();
        m_cancel->setEnabled(false);
        m_cancelled = false;
        m_pending = false;
        hide();
        return;
    }
    m_label->setText(entry->text);
    setWindowTitle(entry->text); // what window lists and the X tests know it by
    m_cancelled = entry->cancelled;
    m_cancel->setVisible(entry->cancellable);
    m_cancel->setEnabled(entry->cancellable && !entry->cancelled);
    adjustSize();
    if (QWidget* owner = parentWidget()) {
        QRect rect(QPoint(0, 0), size());
        rect.moveCenter(owner->frameGeometry().center());
        move(rect.topLeft());
    }
    if (delayMs <= 0) {
        showNow();
    } else {
        // The single shot cannot be taken back. showNow and a null entry clear m_pending, and a
        // shot that finds it cleared does nothing.
        m_pending = true;
        m_showAt = now + delayMs;
        // When the loop runs meanwhile, its timer shows the dialog; during a blocking save the
        // operation's progress calls do.
        QTimer::singleShot(int(delayMs), this, [this] {
            if (m_pending)
                showNow();
        });
    }
}

void CBusyDlg::showNow()
{
    m_pending = false;
    show();
    raise();
    // Paints at once instead of posting an update, which would wait for an event loop that a
    // blocking operation does not run.
    repaint();
}

void CBusyDlg::progress(std::int64_t now)
{
    if (m_pending && now >= m_showAt)
        showNow();
    else if (isVisible())
        repaint();
}

// ---- the process-wide messages ----

namespace {

std::int64_t steadyNow()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

class ShellBusyDisplay : public BusyDisplay {
public:
    void present(const BusyEntry* entry, std::int64_t delayMs) override
    {
        if (!entry) {
            if (m_dialog)
                m_dialog->present(nullptr, 0, 0);
            return;
        }
        // Made on first use as a child of the frame. If the frame destroys it, the QPointer turns
        // null and the next message makes a new one.
        if (!m_dialog)
            m_dialog = new CBusyDlg(m_frame.data());
        m_dialog->present(entry, delayMs, clock());
    }
    bool isShown() const override { return m_dialog && m_dialog->isVisible(); }
    bool isCancelled() const override { return m_dialog && m_dialog->isCancelled(); }
    void stop() override { delete m_dialog.data(); }
    void enableFrame(bool disable) override
    {
        if (m_frame)
            m_frame->EnableFrame(disable);
    }

    QPointer<CMainFrame_Vintrel> m_frame;
    QPointer<CBusyDlg> m_dialog;
    BusyStack::Clock clock = steadyNow;
};

ShellBusyDisplay& display()
{
    static ShellBusyDisplay shown;
    return shown;
}

BusyStack& stack()
{
    // The clock is looked up at each call, so SetBusyClock also takes effect on a stack that
    // already exists.
    static BusyStack busy(display(), [] { return display().clock(); });
    return busy;
}

} // namespace

int BeginBusyMessage(const QString& text, std::int64_t delayMs, bool cancellable)
{
    return stack().Begin(text, delayMs, cancellable);
}

void UpdateBusyState(int ticket)
{
    stack().End(ticket);
}

void BusyProgress()
{
    if (display().m_dialog)
        display().m_dialog->progress(display().clock());
}

bool BusyCancelled()
{
    return display().isCancelled();
}

void SetBusyMainFrame(CMainFrame_Vintrel* frame)
{
    display().m_frame = frame;
}

void StopBusyDialogs()
{
    // Only the dialog goes. Entries and nesting count stay, so ends still to come balance their
    // begins.
    display().stop();
}

CBusyDlg* CurrentBusyDialog()
{
    return display().m_dialog;
}

void SetBusyClock(BusyStack::Clock clock)
{
    display().clock = clock ? std::move(clock) : BusyStack::Clock(steadyNow);
}
