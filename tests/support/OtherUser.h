// Work done as another, unprivileged user in a child process: as root (CI runs as root) the
// mode bits of files and folders bind nobody, so a test of a read-only file or a folder the user
// may not write to runs its command there. The child only does model work, then _exits with the
// body's answer; the boxes it showed come back to the parent.
#pragma once

#include "platform/ui/UserPrompt.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace otheruser {

// The user a command runs as where it must meet a file or folder it may not write to.
constexpr uid_t kOtherUser = 65534;

inline bool isRoot()
{
    return ::geteuid() == 0;
}

// What a child process did: its exit status (-1 when it did not exit; 97 when it could not
// become the other user; 98 when the body threw), and the texts of the boxes it showed.
struct ChildRun {
    int exit = -1;
    QStringList shown;
};

// Runs body in a child process, as the other user when asked and this process is root. The
// boxes are those the prompt records in the child.
inline ChildRun inChild(ui::ScriptedPrompt& prompt, const std::function<int()>& body, bool asOtherUser = false)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (asOtherUser && isRoot()) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0
                || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
                ::_exit(97);
        }
        const std::size_t before = prompt.messages().size();
        int result = 99;
        try {
            result = body();
        } catch (...) {
            result = 98;
        }
        QByteArray said;
        for (std::size_t i = before; i < prompt.messages().size(); ++i)
            said += prompt.messages()[i].text.toUtf8() + '\x1e';
        (void)!::write(channel[1], said.constData(), std::size_t(said.size()));
        ::_exit(result);
    }
    ::close(channel[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildRun run;
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (const QByteArray& text : said.split('\x1e'))
        if (!text.isEmpty())
            run.shown << QString::fromUtf8(text);
    return run;
}

} // namespace otheruser
