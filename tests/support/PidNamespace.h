// A forked child that goes on as a process of a container on this machine: in a pid namespace of
// its own, under a process number that no process here has, so that this machine's process
// table says nothing about it. Needs root (CAP_SYS_ADMIN); a test that cannot have it says so.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <linux/sched.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pidnamespace {

// A process number no process here has now: that of a child that has just ended. Numbers are
// handed out in turn, so it stays free for as long as a test lasts.
inline pid_t freeNumberHere()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0)
        return -1;
    ::waitpid(child, nullptr, 0);
    return child;
}

// Called in a forked child: returns in a process of a new pid namespace whose number there is
// `number` (true), or at once in the child itself when no namespace can be made (false). The
// processes between (the child, and the namespace's first process) wait for it and end with its
// status; killed, they end it too. They close `runsOwn` first: descriptors whose end tells the
// test that the process is gone, held by it alone.
inline bool continueInOwnPidNamespace(pid_t number, std::initializer_list<int> runsOwn)
{
    if (number <= 1 || ::unshare(CLONE_NEWPID) != 0)
        return false;
    const auto waitAndEnd = [&runsOwn](pid_t child) {
        for (const int fd : runsOwn)
            ::close(fd);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    };
    const pid_t first = ::fork();
    if (first < 0)
        ::_exit(120);
    if (first > 0)
        waitAndEnd(first);
    // The namespace's first process: the child's end ends it, and its own end every process in
    // the namespace. (Its parent is outside: getppid() says 0 here.)
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit(121);
    pid_t numbers[1] = {number};
    clone_args arguments;
    std::memset(&arguments, 0, sizeof arguments);
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<__u64>(numbers);
    arguments.set_tid_size = 1;
    const long run = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (run < 0)
        ::_exit(122);
    if (run > 0)
        waitAndEnd(pid_t(run));
    return true;
}

} // namespace pidnamespace
