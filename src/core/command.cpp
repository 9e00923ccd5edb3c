#include "core/command.h"

#include "core/platform.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Closes a descriptor once, when the scope ends.
struct descriptor
{
    int Fd = -1;
    ~descriptor() { Close(); }
    void Close()
    {
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
    }
};

// Waits for the child, also through interruptions by signal handlers.
bool Wait(pid_t child, int& status)
{
    for (;;)
    {
        if (waitpid(child, &status, 0) == child)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

command_result Command_Run(const std::string& command_line)
{
    command_result result;

    // Both ends are closed on exec, so a command started at the same time by
    // another thread never holds the write end open; the child gets its own
    // copy of the write end as descriptor 1 through the file action.
    int ends[2];
    if (!platform::PipeCloseOnExec(ends))
        return result;
    descriptor read_end{ends[0]};
    descriptor write_end{ends[1]};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions))
        return result;
    int failed = posix_spawn_file_actions_adddup2(&actions, write_end.Fd, STDOUT_FILENO);
    pid_t child = -1;
    if (!failed)
    {
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char* argv[] = {shell, option, const_cast<char*>(command_line.c_str()), nullptr};
        failed = posix_spawn(&child, shell, &actions, nullptr, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return result;

    // Only the child may hold the write end now, so the reads below see the
    // end of the output when the command (and whatever it started with the
    // same standard output) has finished writing.
    write_end.Close();
    char chunk[4096];
    for (;;)
    {
        ssize_t n = read(read_end.Fd, chunk, sizeof(chunk));
        if (n > 0)
            result.Output.append(chunk, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    read_end.Close();

    int status = 0;
    if (!Wait(child, status))
        return result;
    if (WIFEXITED(status))
        result.ExitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
    return result;
}
