// A print run's calls on its output folder, made off the interface thread: a share that stops
// answering holds a thread of its own, while the run's thread turns its event loop, so that the
// Printing dialog paints, names the folder it waits for, and hears Abort. A call the run gave up
// on goes on alone and undoes what it made once the share answers.
#pragma once

#include <QString>

#include <functional>

class IPrintProgress;

enum class FolderAnswer {
    Answered, // the call returned: what it made is the run's
    Aborted,  // Abort was pressed first: the call is left to undo what it makes
};

// What the Printing dialog says while a call waits on `folder`.
QString WaitingForOutputFolderText(const QString& folder);
// The same for a design file read on a thread of its own.
QString WaitingForDesignFolderText(const QString& folder, const QString& file);

// Keeps the windows answering until `ready` answers true or the run is aborted (false then), as
// CPrintTo::PumpUntil does; once the wait has lasted a moment the progress shows `waitText`.
bool PumpUntilNaming(IPrintProgress* progress, const QString& waitText, const std::function<bool()>& ready);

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
