#include "pages/DesignFileAnswers.h"

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "platform/ui/UserPrompt.h"

#include <set>
#include <utility>

namespace {

DesignFileAnswers* g_runAnswers = nullptr;

} // namespace

DesignFileAnswers::DesignFileAnswers() : m_outer(g_runAnswers) { g_runAnswers = this; }

DesignFileAnswers::~DesignFileAnswers() { g_runAnswers = m_outer; }

DesignFileChoice AskDesignFileError(const DesignFileException& error)
{
    if (g_runAnswers) {
        const auto kept = g_runAnswers->m_answers.find(error.path());
        if (kept != g_runAnswers->m_answers.end())
            return kept->second;
    }
    ui::MessageBoxRequest request;
    request.text = error.message();
    request.buttons = ui::Buttons::AbortRetryIgnore;
    request.icon = ui::Icon::Warning;
    DesignFileChoice choice = DesignFileChoice::Abort;
    switch (ui::userPrompt().messageBox(request)) {
    case ui::Answer::Retry:
        // The user may have put the file right: the run's remembered file stamps are read anew.
        FileStampSpan::Forget();
        choice = DesignFileChoice::Retry;
        break;
    case ui::Answer::Ignore:
        choice = DesignFileChoice::Ignore;
        break;
    default:
        break;
    }
    // Retry asks again while the file is still unreadable; Abort ends the run.
    if (g_runAnswers && choice == DesignFileChoice::Ignore)
        g_runAnswers->m_answers[error.path()] = choice;
    return choice;
}

bool UsingDesignFiles(const std::function<void()>& use)
{
    for (;;) {
        try {
            use();
            return true;
        } catch (const DesignFileException& error) {
            switch (AskDesignFileError(error)) {
            case DesignFileChoice::Abort:
                throw CReportedException(error);
            case DesignFileChoice::Retry:
                // The user may have put a good copy in place meanwhile.
                DesignCollection::instance().Rescan(false);
                continue;
            case DesignFileChoice::Ignore:
                return false;
            }
        }
    }
}

void TellDesignFileError(const DesignFileException& error)
{
    static std::set<std::pair<QString, QString>> told;
    if (!told.emplace(error.path(), error.message()).second)
        return;
    ui::messageBox(error.message(), ui::Buttons::Ok, ui::Icon::Warning);
}
