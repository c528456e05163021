#include "pages/DesignFileAnswers.h"

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "foundation/Exceptions.h"
#include "foundation/FileStamps.h"
#include "platform/ui/UserPrompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {

DesignFileAnswers* g_runAnswers = nullptr;

bool anyTemplates()
{
    const auto& files = DesignCollection::instance().Files();
    return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.second->kind >= 0; });
}

// A Retry takes the files as they are now, from a scan that follows a look at the design folders:
// the run's event loop turns meanwhile (its Printing dialog paints), and a folder that does not
// answer ends the wait with the designs as they were, to be asked about again.
void rescanForRetry()
{
    DesignCollection& designs = DesignCollection::instance();
    if (!QCoreApplication::instance()) {
        // No event loop to take a look's answer, and no window to keep answering.
        designs.Rescan(false);
        return;
    }
    designs.RescanWhenAnswering(false, true);
    const auto answered = [&designs] {
        return !designs.IsScanWaitingForLook() || !designs.IsLookingAgain() || !designs.FolderNotAnswering().isEmpty();
    };
    if (answered())
        return;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answered())
            loop.quit();
    });
    poll.start();
    loop.exec();
}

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
                rescanForRetry();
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
    // Said from what the last scan, or a look since, found: a look waits on a share that does not
    // answer, and the window never does. Its answer tells the pages, which ask again.
    const DesignCollection& designs = DesignCollection::instance();
    QStringList folders;
    if (!designs.TemplateFolder().isEmpty())
        folders << designs.TemplateFolder();
    folders << designs.SearchFolders();
    // The scan took its files from these folders and those below them: a folder holds templates
    // when a design file of the last scan lies below it.
    std::vector<QString> below;
    for (const QString& folder : folders) {
        const QString canonical = designs.ScannedFolder(folder);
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
    qsizetype slow = 0;
    std::set<QString> seen;
    for (std::size_t i = 0; i < std::size_t(folders.size()); ++i) {
        const QString& folder = folders[qsizetype(i)];
        if (!seen.insert(QDir::cleanPath(folder)).second)
            continue;
        // A folder that holds templates but does not answer may hold others by now.
        if (folder == designs.FolderNotAnswering()) {
            // The share mounted inside it, where the look waits, rather than the folder that answers.
            const QString away = designs.ShareNotAnswering().isEmpty() ? folder : designs.ShareNotAnswering();
            said << QStringLiteral("The design folder \"%1\" does not answer").arg(QDir::toNativeSeparators(away));
            continue;
        }
        // One that answers, if slowly, is not said to be away: its designs come once looked at.
        if (folder == designs.FolderAnsweringSlowly()) {
            said << QStringLiteral("The design folder \"%1\" answers slowly: it is being looked at")
                        .arg(QDir::toNativeSeparators(folder));
            ++slow;
            continue;
        }
        if (holding[i])
            continue;
        const QString fault = designs.FolderFault(folder);
        // A folder no scan has found yet, while one is under way: its templates are coming, not
        // absent (a share's library takes a while to list).
        if (below[i].isEmpty() && fault.isEmpty() && designs.IsScanWaitingForLook()) {
            said << QStringLiteral("The design folder \"%1\" is being looked at: its templates are coming")
                        .arg(QDir::toNativeSeparators(folder));
            ++slow;
            continue;
        }
        said << (fault.isEmpty()
                     ? QStringLiteral("The design folder \"%1\" holds no templates").arg(QDir::toNativeSeparators(folder))
                     : fault);
    }
    if (said.isEmpty())
        return {};
    const bool cannotLayOut = !anyTemplates && slow < said.size();
    return said.join(QStringLiteral(". ")) + (cannotLayOut ? QStringLiteral(": no page can be laid out.") : QStringLiteral("."));
}

QString DesignUnusableCause(CDesigns& designs, const QString& name, const QString& what)
{
    if (!designs.HasDesign(name))
        // It may be on a share mounted since the last scan: the answer of the look tells the pages,
        // and a print run waits for it.
        DesignCollection::instance().LookAgainIfFoldersChanged();
    if (!designs.HasDesign(name)) {
        // A design folder missing, empty or no folder at all is the likely cause: named alone when
        // no folder holds a template, for then no page of any kind can be laid out.
        const QString folders = DesignFolderNote();
        if (!folders.isEmpty() && !anyTemplates())
            return folders;
        const QString missing = QStringLiteral("There is no %1 among the design files").arg(what);
        return folders.isEmpty() ? missing : missing + QStringLiteral(". ") + folders;
    }
    try {
        designs.FindDesign(name);
        return {};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const CMyException& error) {
        // A file refused (a named pipe, a device, a link that leads nowhere) or unreadable: its
        // sentence names the file.
        return DesignFileErrorInWords(error.message());
    } catch (...) {
        return DesignFileErrorInWords(DesignFileError(QString(), std::current_exception()).message());
    }
}
