// Busy messages of long operations on the interface thread (saving and compacting the job): a
// small frameless note with a text and an optional Cancel button, shown after a delay, while the
// main window's menus and frames are disabled. Messages nest; the newest is shown.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class CMainFrame_Vintrel;

struct BusyEntry {
    QString text;
    bool cancellable = false;
    bool cancelled = false; // the Cancel button's state, kept while a newer message has the dialog
    int ticket = 0;
};

// What the stack asks of the dialog and the main window.
class BusyDisplay {
public:
    virtual ~BusyDisplay() = default;
    // Shows the entry after delayMs (0: at once); null hides the dialog.
    virtual void present(const BusyEntry* entry, std::int64_t delayMs) = 0;
    virtual bool isShown() const = 0;
    virtual bool isCancelled() const = 0;
    virtual void stop() = 0;
    virtual void enableFrame(bool disable) = 0;
};

// The stack of messages on a steady clock (milliseconds). Tickets are never reused: a ticket
// ended twice ends nothing else.
class BusyStack {
public:
    using Clock = std::function<std::int64_t()>;
    BusyStack(BusyDisplay& display, Clock clock) : m_display(display), m_clock(std::move(clock)) {}

    // 0 when nothing was pushed (no text on an empty stack); the frame is disabled all the same.
    int Begin(const QString& text, std::int64_t delayMs, bool cancellable);
    void End(int ticket);

    const std::vector<BusyEntry>& entries() const { return m_stack; }
    int nesting() const { return m_nesting; }

private:
    void reshowNewest();

    BusyDisplay& m_display;
    Clock m_clock;
    std::vector<BusyEntry> m_stack;
    bool m_shown = true;
    std::int64_t m_showTime = 0;
    int m_nesting = 0;
    int m_lastTicket = 0;
};

// The one dialog, on the interface thread: frameless, shown without taking the focus.
class CBusyDlg : public QWidget {
    Q_OBJECT
public:
    explicit CBusyDlg(QWidget* parent);
    void present(const BusyEntry* entry, std::int64_t delayMs, std::int64_t now);
    // Shows the dialog once its time has come, and paints it.
    void progress(std::int64_t now);
    bool isCancelled() const { return m_cancelled; }
    bool isPending() const { return m_pending; }
    QLabel* label() const { return m_label; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void showNow();

    QLabel* m_label;
    QPushButton* m_cancel;
    bool m_cancelled = false;
    bool m_pending = false;
    std::int64_t m_showAt = 0;
};

// The shell's busy messages (the user-prompt layer's begin and end).
int BeginBusyMessage(const QString& text, std::int64_t delayMs, bool cancellable);
void UpdateBusyState(int ticket);
void BusyProgress();
bool BusyCancelled();
void SetBusyMainFrame(CMainFrame_Vintrel* frame);
void StopBusyDialogs();
CBusyDlg* CurrentBusyDialog();
// For tests: the clock the busy messages read.
void SetBusyClock(BusyStack::Clock clock);
