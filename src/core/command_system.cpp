#include "core/command_system.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Starts /bin/sh -c line with the default action of the signals of
// `defaults`; the process id, or -1 when it could not be started.
pid_t Start(const std::string& command_line, const sigset_t& defaults)
{
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes))
        return -1;
    pid_t pid = -1;
    int failed = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (!failed)
        failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (!failed)
    {
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char* argv[] = {shell, option, const_cast<char*>(command_line.c_str()), nullptr};
        failed = posix_spawn(&pid, shell, nullptr, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : pid;
}

} // namespace

int Command_System(const std::string& command_line, std::atomic<int>* child, const std::function<void()>& started)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction interrupt_before, quit_before;
    sigaction(SIGINT, &ignore, &interrupt_before);
    sigaction(SIGQUIT, &ignore, &quit_before);

    sigset_t defaults;
    sigemptyset(&defaults);
    if (interrupt_before.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGINT);
    if (quit_before.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGQUIT);

    int status = -1;
    const pid_t pid = Start(command_line, defaults);
    if (pid > 0)
    {
        if (child)
            child->store(int(pid));
        if (started)
            started();
        // Waits for the end without reaping: until the id is cleared, it
        // names this process or its remains, never another one.
        siginfo_t info;
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
            ;
        if (child)
            child->store(0);
        while (waitpid(pid, &status, 0) != pid)
            if (errno != EINTR)
            {
                status = -1;
                break;
            }
    }
    sigaction(SIGINT, &interrupt_before, nullptr);
    sigaction(SIGQUIT, &quit_before, nullptr);
    return status;
}
