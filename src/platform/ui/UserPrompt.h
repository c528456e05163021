// The user-prompt layer: message boxes, file and folder choices, busy messages and the wait
// cursor that model code asks for. The GUI installs an implementation on Qt dialogs; tests
// install a scripted one; without either, a headless one answers with the default button.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace ui {

// The answers, with the platform's values (IDOK 1 … IDNO 7).
enum class Answer : int { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

enum class Buttons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };

enum class Icon { None, Error, Question, Warning, Information };

// Message box flags kept for callers that pass the platform's word.
constexpr std::uint32_t MB_ICONHAND = 0x10;
constexpr std::uint32_t MB_ICONQUESTION = 0x20;
constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;
constexpr std::uint32_t MB_TASKMODAL = 0x2000;
constexpr std::uint32_t MB_SETFOREGROUND = 0x10000;
constexpr std::uint32_t MB_TOPMOST = 0x40000;

struct MessageBoxRequest {
    QString title; // empty: the application's name
    QString text;
    // A longer text the box offers to show, in a part the user can scroll and copy from (a full
    // list the text only counts); empty: none.
    QString detailedText;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    int defaultButton = 0; // 0-based
    std::uint32_t flags = 0;
};

struct FileDialogRequest {
    bool save = false;
    QString title;
    QString folder;
    QString fileName;
    QString filter;       // Qt filter text: "Jobs (*.qrx);;All files (*)"
    QString defaultSuffix;
    bool overwritePrompt = true;
    bool mustExist = true;
    int filterIndex = 0;              // the filter offered first, 0-based in `filter`
    int* chosenFilterIndex = nullptr; // when set, receives the filter chosen on OK
    // When set, the open dialog offers a "Setup" button that runs it (the import's parameters)
    // and stays open.
    std::function<void()> setup;
};

using BusyTicket = int;

class UserPrompt {
public:
    virtual ~UserPrompt() = default;

    virtual Answer messageBox(const MessageBoxRequest& request) = 0;
    // The chosen path, or an empty text when cancelled.
    virtual QString chooseFile(const FileDialogRequest& request) = 0;
    // The chosen folder, or initialFolder when cancelled.
    virtual QString browseForFolder(const QString& title, const QString& initialFolder) = 0;
    virtual BusyTicket beginBusyMessage(const QString& text, int delayMs) = 0;
    virtual void endBusyMessage(BusyTicket ticket) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // The shell's part of a file command: the main window's title and the recently-used list.
    virtual void setMainWindowTitle(const QString& title) { (void)title; }
    virtual void addRecentFile(const QString& path) { (void)path; }
    // The notes dialog on a copy of the text: true (with the edited text) when it ended with OK.
    virtual bool editNotes(QString* text, bool editable) { (void)text, (void)editable; return false; }
    // A long operation on the interface thread says it is still going: a busy message whose
    // delay has passed is shown and painted (no events are processed).
    virtual void busyProgress() {}
    // Whether the user pressed Cancel in the busy message.
    virtual bool busyCancelled() const { return false; }
};

// The installed prompt (the headless one until something else is installed).
UserPrompt& userPrompt();
// Installs a prompt; returns the previous one. Null reinstalls the headless prompt.
UserPrompt* setUserPrompt(UserPrompt* prompt);

// The application's name: the title of every message box without a title of its own.
QString applicationName();
void setApplicationName(const QString& name);

// Shorthands for model code.
void busyProgress();
bool busyCancelled();
Answer messageBox(const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None, int defaultButton = 0);
Answer messageBox(int stringId, Buttons buttons = Buttons::Ok, Icon icon = Icon::None, int defaultButton = 0);

// Answers nothing on screen: every box takes its default button, file dialogs are cancelled.
// Each box's text goes to the standard error stream so that a headless run still says it.
class HeadlessPrompt : public UserPrompt {
public:
    Answer messageBox(const MessageBoxRequest& request) override;
    QString chooseFile(const FileDialogRequest&) override { return {}; }
    QString browseForFolder(const QString&, const QString& initialFolder) override { return initialFolder; }
    BusyTicket beginBusyMessage(const QString&, int) override { return ++m_lastTicket; }
    void endBusyMessage(BusyTicket) override {}
    void setWaitCursor(bool) override {}

private:
    BusyTicket m_lastTicket = 0;
};

// While it lives it is the installed prompt, and keeps the boxes that only tell (an OK button alone)
// rather than show them: a reader that may throw its read away (a job file written over while it
// opens, read again) shows them once it keeps the read, and never those of a read it threw away.
// Every other request goes on to the prompt installed before it.
class HeldMessages : public UserPrompt {
public:
    HeldMessages();
    // Puts the prompt before it back; what is still held is dropped.
    ~HeldMessages() override;
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    // Puts the prompt before it back and shows on it what was held, in order.
    void show();

    Answer messageBox(const MessageBoxRequest& request) override;
    QString chooseFile(const FileDialogRequest& request) override { return next().chooseFile(request); }
    QString browseForFolder(const QString& title, const QString& initialFolder) override
    {
        return next().browseForFolder(title, initialFolder);
    }
    BusyTicket beginBusyMessage(const QString& text, int delayMs) override { return next().beginBusyMessage(text, delayMs); }
    void endBusyMessage(BusyTicket ticket) override { next().endBusyMessage(ticket); }
    void setWaitCursor(bool on) override { next().setWaitCursor(on); }
    void setMainWindowTitle(const QString& title) override { next().setMainWindowTitle(title); }
    void addRecentFile(const QString& path) override { next().addRecentFile(path); }
    bool editNotes(QString* text, bool editable) override { return next().editNotes(text, editable); }
    void busyProgress() override { next().busyProgress(); }
    bool busyCancelled() const override { return next().busyCancelled(); }

private:
    UserPrompt& next() const;
    void uninstall();

    UserPrompt* m_previous = nullptr;
    bool m_installed = true;
    std::vector<MessageBoxRequest> m_held;
};

// The answer a box's default button gives.
Answer defaultAnswer(const MessageBoxRequest& request);

// Answers from a script, and records everything it was asked: for tests.
class ScriptedPrompt : public UserPrompt {
public:
    ScriptedPrompt();
    ~ScriptedPrompt() override;

    // Answers given in order to the next boxes; when the script runs out, the default button.
    void queueAnswer(Answer answer) { m_answers.push_back(answer); }
    void queueFile(const QString& path) { m_files.push_back(path); }
    // The filter the next accepted file dialog ends on; without one, the filter it offered.
    void queueFilterIndex(int index) { m_filterIndexes.push_back(index); }
    void queueFolder(const QString& path) { m_folders.push_back(path); }
    // The text the next notes dialog ends with (OK); without one it is cancelled.
    void queueNotes(const QString& text) { m_notes.push_back(text); }

    const std::vector<MessageBoxRequest>& messages() const { return m_messages; }
    const std::vector<FileDialogRequest>& fileDialogs() const { return m_fileDialogs; }
    QStringList busyMessages() const { return m_busy; }
    int openBusyCount() const { return m_openBusy; }
    const QString& mainWindowTitle() const { return m_title; }
    QStringList recentFiles() const { return m_recent; }
    void clearRecords();

    Answer messageBox(const MessageBoxRequest& request) override;
    QString chooseFile(const FileDialogRequest& request) override;
    QString browseForFolder(const QString& title, const QString& initialFolder) override;
    BusyTicket beginBusyMessage(const QString& text, int delayMs) override;
    void endBusyMessage(BusyTicket ticket) override;
    void setWaitCursor(bool) override {}
    void setMainWindowTitle(const QString& title) override { m_title = title; }
    void addRecentFile(const QString& path) override { m_recent.append(path); }
    bool editNotes(QString* text, bool editable) override;

private:
    UserPrompt* m_previous = nullptr;
    QString m_title;
    QStringList m_recent;
    std::deque<Answer> m_answers;
    std::deque<QString> m_files;
    std::deque<int> m_filterIndexes;
    std::deque<QString> m_folders;
    std::deque<QString> m_notes;
    std::vector<MessageBoxRequest> m_messages;
    std::vector<FileDialogRequest> m_fileDialogs;
    QStringList m_busy;
    int m_openBusy = 0;
    BusyTicket m_lastTicket = 0;
};

} // namespace ui
