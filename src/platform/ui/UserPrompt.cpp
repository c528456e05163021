/*
 * Sends message boxes and busy calls to whichever prompt is installed, held in one global pointer,
 * and to a shared headless prompt while that pointer is null. The holding and scripted prompts
 * install themselves when constructed and remember the prompt they displaced, so they nest and are
 * meant to end in the reverse order. The scripted one answers from queues that its calls use up
 * from the front.
 */
#include "platform/ui/UserPrompt.h"

#include "platform/ui/StringTable.h"

#include <cstdio>
#include <utility>

namespace ui {

namespace {

HeadlessPrompt& headless()
{
    static HeadlessPrompt prompt;
    return prompt;
}

// Not owned: whoever installs a prompt keeps it alive for as long as it is installed. Null stands
// for the headless prompt.
UserPrompt* g_prompt = nullptr;

QString& appName()
{
    static QString name = QStringLiteral("Brackmoor");
    return name;
}

} // namespace

UserPrompt& userPrompt()
{
    return g_prompt ? *g_prompt : headless();
}

void busyProgress()
{
    userPrompt().busyProgress();
}

bool busyCancelled()
{
    return userPrompt().busyCancelled();
}

// Returns the raw pointer, null when the headless prompt was in force, so handing the result back
// later restores exactly the earlier state.
UserPrompt* setUserPrompt(UserPrompt* prompt)
{
    UserPrompt* previous = g_prompt;
    g_prompt = prompt;
    return previous;
}

QString applicationName() { return appName(); }
void setApplicationName(const QString& name) { appName() = name; }

Answer messageBox(const QString& text, Buttons buttons, Icon icon, int defaultButton)
{
    MessageBoxRequest request;
    request.title = applicationName();
    request.text = text;
    request.buttons = buttons;
    request.icon = icon;
    request.defaultButton = defaultButton;
    return userPrompt().messageBox(request);
}

Answer messageBox(int stringId, Buttons buttons, Icon icon, int defaultButton)
{
    return messageBox(loadString(stringId), buttons, icon, defaultButton);
}

Answer defaultAnswer(const MessageBoxRequest& request)
{
    static const Answer ok[] = {Answer::Ok};
    static const Answer okCancel[] = {Answer::Ok, Answer::Cancel};
    static const Answer abortRetryIgnore[] = {Answer::Abort, Answer::Retry, Answer::Ignore};
    static const Answer yesNoCancel[] = {Answer::Yes, Answer::No, Answer::Cancel};
    static const Answer yesNo[] = {Answer::Yes, Answer::No};
    static const Answer retryCancel[] = {Answer::Retry, Answer::Cancel};
    const Answer* answers = ok;
    int count = 1;
    switch (request.buttons) {
    case Buttons::Ok: break;
    case Buttons::OkCancel: answers = okCancel; count = 2; break;
    case Buttons::AbortRetryIgnore: answers = abortRetryIgnore; count = 3; break;
    case Buttons::YesNoCancel: answers = yesNoCancel; count = 3; break;
    case Buttons::YesNo: answers = yesNo; count = 2; break;
    case Buttons::RetryCancel: answers = retryCancel; count = 2; break;
    }
    // The flags win over defaultButton, the third button's before the second's. An index the box
    // has no button for falls back to the first: YesNoCancel with index 1 gives No, while YesNo
    // with MB_DEFBUTTON3 gives index 2 of 2 buttons, hence Yes.
    int index = request.defaultButton;
    if (request.flags & MB_DEFBUTTON3)
        index = 2;
    else if (request.flags & MB_DEFBUTTON2)
        index = 1;
    return answers[index >= 0 && index < count ? index : 0];
}

Answer HeadlessPrompt::messageBox(const MessageBoxRequest& request)
{
    QString title = request.title.isEmpty() ? applicationName() : request.title;
    std::fprintf(stderr, "[%s] %s\n", qPrintable(title), qPrintable(request.text));
    return defaultAnswer(request);
}

HeldMessages::HeldMessages() : m_previous(setUserPrompt(this)) {}

HeldMessages::~HeldMessages() { uninstall(); }

void HeldMessages::uninstall()
{
    // Makes the restore happen once: after show() the destructor must not put m_previous back a
    // second time.
    if (!m_installed)
        return;
    m_installed = false;
    // A prompt installed on top of this one since then stays in place.
    if (&userPrompt() == this)
        setUserPrompt(m_previous);
}

// Goes to the remembered prompt and not through userPrompt(), which returns this object while it
// is installed and would recurse without end.
UserPrompt& HeldMessages::next() const { return m_previous ? *m_previous : headless(); }

void HeldMessages::show()
{
    // Uninstalled first, so that a box raised while the held ones are showing reaches the earlier
    // prompt instead of being held. The exchange empties the list before the loop, so a second
    // show() repeats nothing.
    uninstall();
    for (const MessageBoxRequest& request : std::exchange(m_held, {}))
        next().messageBox(request);
}

Answer HeldMessages::messageBox(const MessageBoxRequest& request)
{
    // A box with a choice needs its real answer now. One with OK alone can only be answered Ok, so
    // the caller may go on before the user has seen it.
    if (request.buttons != Buttons::Ok)
        return next().messageBox(request);
    m_held.push_back(request);
    return Answer::Ok;
}

ScriptedPrompt::ScriptedPrompt() : m_previous(setUserPrompt(this)) {}

ScriptedPrompt::~ScriptedPrompt()
{
    if (&userPrompt() == this)
        setUserPrompt(m_previous);
}

void ScriptedPrompt::clearRecords()
{
    m_messages.clear();
    m_fileDialogs.clear();
    m_busy.clear();
}

Answer ScriptedPrompt::messageBox(const MessageBoxRequest& request)
{
    // The copy fixes the title as it is at this moment, so a later change of the application's
    // name does not alter the record.
    MessageBoxRequest recorded = request;
    if (recorded.title.isEmpty())
        recorded.title = applicationName();
    m_messages.push_back(recorded);
    if (m_answers.empty())
        return defaultAnswer(request);
    Answer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

QString ScriptedPrompt::chooseFile(const FileDialogRequest& request)
{
    m_fileDialogs.push_back(request);
    // A cancelled dialog leaves the queued filter indexes and the caller's chosenFilterIndex
    // untouched; the next accepted dialog takes the index.
    if (m_files.empty())
        return {};
    QString path = m_files.front();
    m_files.pop_front();
    int filterIndex = request.filterIndex;
    if (!m_filterIndexes.empty()) {
        filterIndex = m_filterIndexes.front();
        m_filterIndexes.pop_front();
    }
    if (request.chosenFilterIndex)
        *request.chosenFilterIndex = filterIndex;
    return path;
}

QString ScriptedPrompt::browseForFolder(const QString&, const QString& initialFolder)
{
    if (m_folders.empty())
        return initialFolder;
    QString path = m_folders.front();
    m_folders.pop_front();
    return path;
}

bool ScriptedPrompt::editNotes(QString* text, bool editable)
{
    // A read-only dialog counts as cancelled and does not use up the queued text.
    if (m_notes.empty() || !editable)
        return false;
    *text = m_notes.front();
    m_notes.pop_front();
    return true;
}

BusyTicket ScriptedPrompt::beginBusyMessage(const QString& text, int)
{
    m_busy.append(text);
    ++m_openBusy;
    return ++m_lastTicket;
}

void ScriptedPrompt::endBusyMessage(BusyTicket)
{
    // Tickets are not matched, only counted; an end without a begin leaves the count at 0.
    if (m_openBusy > 0)
        --m_openBusy;
}

} // namespace ui
