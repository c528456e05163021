#include "pages/DesignFileAnswers.h"

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <set>
#include <utility>
#include <vector>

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

QString DesignFolderNote()
{
    DesignCollection& designs = DesignCollection::instance();
    // A folder missing at the last scan and there now would be said to hold no templates while
    // it may hold many: it is scanned first.
    designs.LookAgainIfFolderAppeared();
    QStringList folders;
    if (!designs.TemplateFolder().isEmpty())
        folders << designs.TemplateFolder();
    folders << designs.SearchFolders();
    // The scan took its files from these folders and those below them: a folder holds templates
    // when a design file of the last scan lies below it.
    std::vector<QString> below;
    for (const QString& folder : folders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        below.push_back(canonical.isEmpty() ? QString() : canonical + QLatin1Char('/'));
    }
    bool anyTemplates = false;
    std::vector<bool> holding(folders.size(), false);
    for (const auto& [path, record] : designs.Files()) {
        if (record->kind < 0)
            continue;
        anyTemplates = true;
        for (std::size_t i = 0; i < below.size(); ++i)
            if (!holding[i] && !below[i].isEmpty() && record->path.startsWith(below[i]))
                holding[i] = true;
    }
    QStringList said;
    std::set<QString> seen;
    for (std::size_t i = 0; i < std::size_t(folders.size()); ++i) {
        const QString& folder = folders[qsizetype(i)];
        if (holding[i] || !seen.insert(QDir::cleanPath(folder)).second)
            continue;
        const QString shown = QDir::toNativeSeparators(folder);
        said << (QFileInfo(folder).isDir() ? QStringLiteral("The design folder \"%1\" holds no templates").arg(shown)
                                           : QStringLiteral("The design folder \"%1\" is missing").arg(shown));
    }
    if (said.isEmpty())
        return {};
    return said.join(QStringLiteral(". ")) + (anyTemplates ? QStringLiteral(".") : QStringLiteral(": no page can be laid out."));
}
