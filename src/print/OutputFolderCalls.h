// A print run's calls on its output folder, made off the interface thread: a share that stops
// answering holds a thread of its own, while the run's thread turns its event loop, so that the
// Printing dialog paints, names the folder it waits for, and hears Abort. A call the run gave up
// on goes on alone and undoes what it made once the share answers.
#pragma once

#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

class IPrintProgress;

enum class FolderAnswer {
    Answered, // the call returned: what it made is the run's
    Aborted,  // Abort was pressed first: the call is left to undo what it makes
};

// What the Printing dialog says while a call waits on `folder`.
QString WaitingForOutputFolderText(const QString& folder);
// The same for a design file read on a thread of its own; without a folder (a look not yet at
// one), the design folders.
QString WaitingForDesignFolderText(const QString& folder, const QString& file = QString());

// Keeps the windows answering until `ready` answers true or the run is aborted (false then), as
// CPrintTo::PumpUntil does; once the wait has lasted a moment the progress shows `waitText`.
bool PumpUntilNaming(IPrintProgress* progress, const QString& waitText, const std::function<bool()>& ready);
// The same for a wait whose folder may change as it goes (a look from one design folder to the
// next): `waitText` is asked again at each turn once the moment has passed.
bool PumpUntilNaming(IPrintProgress* progress, const std::function<QString()>& waitText,
                     const std::function<bool()>& ready);

// Runs `call` on a thread of its own while this thread keeps the windows answering; once the wait
// has lasted a moment, the progress names `folder`. Aborted first, the call goes on alone and
// `leftBehind` runs on its thread once it returns: both must own all they touch. Without a
// progress (no Printing dialog, so no window to keep answering) the call is made here.
FolderAnswer CallOnOutputFolder(IPrintProgress* progress, const QString& folder, std::function<void()> call,
                                std::function<void()> leftBehind = {});

// Runs `work`, which undoes what a run made in its output folder, on a thread of its own, and
// waits for it as CallOnOutputFolder does; a run already aborted waits half a second at most, so
// that its dialog ends whatever the share does, and the work ends alone. Made here without a
// progress.
void ClearOnOutputFolder(IPrintProgress* progress, const QString& folder, std::function<void()> work);

// Calls and clearings still on their threads, the ones left behind included.
int OutputFolderCallsRunning();

class QFile;

// Tests: the bytes a run's folder thread holds before the run waits for it; 0 for the usual.
void SetOutputFolderQueueLimitForTests(qint64 bytes);

// One thread of a run's own for its calls on its output folder, made in the order given: a page's
// writes queued while the run goes on to the next, a call waited for as CallOnOutputFolder waits,
// a clearing last. Without a progress every call is made at once on the caller's thread. The
// thread ends once the handle has gone and its work is done; nothing ever waits for it to end.
class OutputFolderThread {
public:
    OutputFolderThread(IPrintProgress* progress, QString folder);
    ~OutputFolderThread();
    OutputFolderThread(const OutputFolderThread&) = delete;
    OutputFolderThread& operator=(const OutputFolderThread&) = delete;

    // Queues `work` that holds `bytes`, which may be dropped when the run clears; waits with the
    // windows answering while more than a few megabytes are queued, so that a share that stops
    // holds the run's pages, not its memory. False, the work queued nonetheless, when the run
    // was aborted meanwhile.
    bool queue(std::function<void()> work, qint64 bytes = 0);
    // `work` made after what is queued, never dropped; no one waits for it.
    void queueKept(std::function<void()> work);
    // `call` made after what is queued, waited for as CallOnOutputFolder waits for it.
    FolderAnswer call(std::function<void()> call, std::function<void()> leftBehind = {});
    // `work` made after what is queued, the queued work not yet begun dropped, waited for as
    // ClearOnOutputFolder waits for it.
    void clear(std::function<void()> work);
    // Whether calls are made at once on the caller's thread: there is no thread, or the caller
    // is the thread itself.
    bool callsHere() const;

private:
    struct Shared;
    bool pumpUntil(bool abortEnds, const std::function<bool()>& ready, const std::function<bool()>& giveUp);
    std::shared_ptr<Shared> m_shared; // null: calls are made at once
    IPrintProgress* m_progress;
    QString m_folder;
};

// A file written on a run's OutputFolderThread: a write is queued and answered at once, and
// fails once an earlier one has failed, with its words; waitForBytesWritten waits for what is
// queued. Written from the thread itself, the file is written at once. A close that fails leaves
// the device open with its error; the next close closes it.
class OutputFolderFile : public QIODevice {
public:
    OutputFolderFile(std::unique_ptr<QFile> file, std::shared_ptr<OutputFolderThread> thread);
    ~OutputFolderFile() override;

    bool isSequential() const override { return true; }
    qint64 bytesToWrite() const override;
    bool waitForBytesWritten(int msecs) override;
    void close() override;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::shared_ptr<OutputFolderThread> m_thread;
};
