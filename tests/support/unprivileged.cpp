/*
 * Runs a piece of a test as a user without privileges and makes programs reachable for such a
 * user. Under root, AsUnprivileged forks: the child drops root, runs the piece and writes its text
 * into a pipe, while the parent reads to the end of the pipe and then judges the exit status.
 * Without root, no child and no copy is needed, and the functions return early.
 */
#include "support/unprivileged.h"

#include <cerrno>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{

namespace
{

// Exit status by which the child tells the parent that root could not be dropped, apart from other
// failures.
constexpr int NotDropped = 3;

void WriteAll(int descriptor, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

bool AsUnprivileged(const std::function<std::string()>& piece, std::string& text)
{
    if (geteuid() != 0)
    {
        text = piece();
        return true;
    }
    int channel[2];
    if (pipe(channel) != 0)
    {
        text = "no pipe";
        return false;
    }
    const pid_t child = fork();
    if (child == -1)
    {
        close(channel[0]);
        close(channel[1]);
        text = "no child process";
        return false;
    }
    if (child == 0)
    {
        close(channel[0]);
        if (!GiveUpRoot())
            _exit(NotDropped);
        WriteAll(channel[1], piece());
        close(channel[1]);
        // _exit runs none of the exit handlers inherited from the parent and flushes none of its
        // copied stdio buffers.
        _exit(0);
    }
    // With this end still open, read would not see the end of the text after the child is gone.
    close(channel[1]);
    text.clear();
    char chunk[4096];
    for (;;)
    {
        const ssize_t n = read(channel[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, size_t(n));
    }
    close(channel[0]);
    int status = 0;
    // Waiting comes after reading, because a child with more text than the pipe holds blocks until
    // it is read.
    while (waitpid(child, &status, 0) == -1 && errno == EINTR)
    {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    text = WIFEXITED(status) && WEXITSTATUS(status) == NotDropped ? "the privileges of root could not be given up"
                                                                   : "the unprivileged child process failed";
    return false;
}

bool GiveUpRoot()
{
    if (geteuid() != 0)
        return true;
    // The groups first: once the user is given up, they could not be.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return false;
    return geteuid() != 0;
}

reachable_program::reachable_program(const std::string& program)
{
    if (geteuid() != 0)
    {
        path_ = program;
        return;
    }
    namespace fs = std::filesystem;
    folder_ = std::make_unique<temp_dir>();
    const std::string copy = folder_->File(fs::path(program).filename().string());
    std::error_code error;
    fs::copy_file(program, copy, error);
    // path_ is still empty here, which is how the caller learns of a failure.
    if (error || chmod(folder_->Path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0)
        return;
    path_ = copy;
}

} // namespace test_support
