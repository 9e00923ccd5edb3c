/*
 * Runs a program as a child in a process group of its own and reports how it ended. RunProcess
 * opens the output files and builds the argument and environment arrays before the fork;
 * StartChild sets up the descriptors and calls exec, while the parent polls until the child ends
 * or its time is up. Through the group, one kill also reaches processes the program started and
 * left in it.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Only async-signal-safe calls between fork and exec: the child writes its
// failure on the inherited standard error and leaves with 127.
[[noreturn]] void StartChild(char* const* argv, char* const* envp, const process_options& options, int out, int err)
{
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The originals are closed on exec, but the copies made by dup2 do not inherit that flag and
    // stay open for the program.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    if (!options.Directory.empty() && chdir(options.Directory.c_str()) != 0)
        _exit(127);
    execvpe(argv[0], argv, envp);
    // Reached when exec fails; the parent sees this as exit code 127.
    _exit(127);
}

} // namespace

process_result RunProcess(const std::vector<std::string>& arguments, const process_options& options)
{
    process_result result;
    if (arguments.empty())
    {
        result.Error = "no program";
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out = open(options.StdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(options.StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
    {
        result.Error = std::string("cannot create the output files: ") + std::strerror(errno);
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        return result;
    }
    // The child's environment: the inherited one with the given entries
    // replacing those of the same names, built before the fork.
    std::vector<std::string> environment = options.Environment;
    for (char** e = environ; *e; e++)
    {
        std::string entry = *e;
        // The name keeps its '=', so a given TMPDIR= does not replace an inherited TMPDIRS=.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : options.Environment)
            replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        StartChild(argv.data(), envp.data(), options, out, err);
    // Saved at once, since close may change errno.
    int fork_errno = errno;
    close(out);
    close(err);
    if (pid < 0)
    {
        result.Error = std::string("cannot start a process: ") + std::strerror(fork_errno);
        return result;
    }
    result.Started = true;
    setpgid(pid, pid); // also from the parent, so that the kill below reaches it in any case

    int status = 0;
    auto deadline = start + std::chrono::duration<double>(options.TimeoutSeconds);
    // Doubles from 0.5 ms to 8 ms, so short runs are noticed soon and long ones cost few wake-ups.
    auto pause = std::chrono::microseconds(500);
    for (;;)
    {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
        {
            result.Error = std::string("waitpid: ") + std::strerror(errno);
            break;
        }
        // Checked after waitpid, so a program found to have ended does not count as timed out.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            result.TimedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            break;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5))
            pause *= 2;
    }
    // Whatever the program started in its group ends with it.
    kill(-pid, SIGKILL);
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // After a timeout the status would show the SIGKILL sent above. ExitCode stays -1 and Signal
    // 0, so this is not taken for a crash of the program.
    if (!result.TimedOut)
    {
        if (WIFEXITED(status))
            result.ExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.Signal = WTERMSIG(status);
    }
    return result;
}
