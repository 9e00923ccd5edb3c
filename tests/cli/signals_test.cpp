#include "cli/global.h"
#include "cli/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct outcome
{
    int status = 0;
    std::string printed; // standard error of the child
};

// Runs `body` in a child process whose standard error is captured; the child
// ends with the body's result unless a signal ends it first.
template <typename F>
outcome InChild(F body)
{
    outcome result;
    int output[2];
    if (pipe(output) != 0)
        return result;
    pid_t child = fork();
    if (child == 0)
    {
        dup2(output[1], 2);
        close(output[0]);
        _exit(body());
    }
    close(output[1]);
    char chunk[256];
    ssize_t n;
    while ((n = read(output[0], chunk, sizeof(chunk))) > 0)
        result.printed.append(chunk, size_t(n));
    close(output[0]);
    waitpid(child, &result.status, 0);
    return result;
}

const std::string StopMessage = "\nStopping, press Ctrl+C again for terminating now.\n";

TEST(SigInt, FirstCtrlCInTheArmedSpanAsksForAStop)
{
    outcome once = InChild([] {
        global run;
        if (SigInt_Install(run) != 0)
            return 3;
        run.stop_armed = true;
        kill(getpid(), SIGINT);
        // The stop is asked once; the process goes on.
        return run.stop_requested.load() ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(once.status)) << once.status;
    EXPECT_EQ(WEXITSTATUS(once.status), 0);
    EXPECT_EQ(once.printed, StopMessage);
    EXPECT_EQ(StopMessage.size(), 51u);
}

TEST(SigInt, SecondCtrlCEndsTheProcess)
{
    outcome twice = InChild([] {
        global run;
        SigInt_Install(run);
        run.stop_armed = true;
        kill(getpid(), SIGINT);
        kill(getpid(), SIGINT);
        return 0; // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(twice.status)) << twice.status;
    EXPECT_EQ(WTERMSIG(twice.status), SIGINT);
    EXPECT_EQ(twice.printed, StopMessage); // printed once only
}

TEST(SigInt, CtrlCOutsideTheArmedSpanEndsTheProcess)
{
    // Before arming (options, file list) and after disarming (the check
    // after encoding).
    for (bool was_armed : {false, true})
    {
        outcome result = InChild([was_armed] {
            global run;
            SigInt_Install(run);
            if (was_armed)
            {
                run.stop_armed = true;
                run.stop_armed = false;
            }
            kill(getpid(), SIGINT);
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
        EXPECT_EQ(WTERMSIG(result.status), SIGINT);
        EXPECT_EQ(result.printed, "");
    }
}

TEST(SigInt, ReadsAreRestartedAfterTheFirstCtrlC)
{
    // SA_RESTART: a blocking read interrupted by the graceful stop goes on
    // and gets its data.
    outcome result = InChild([] {
        global run;
        SigInt_Install(run);
        run.stop_armed = true;
        int fds[2];
        if (pipe(fds) != 0)
            return 3;
        pid_t parent = getpid();
        pid_t helper = fork();
        if (helper == 0)
        {
            usleep(100000);
            kill(parent, SIGINT);
            usleep(100000);
            ssize_t w = write(fds[1], "x", 1);
            _exit(w == 1 ? 0 : 1);
        }
        char c = 0;
        ssize_t n = read(fds[0], &c, 1);
        int status = 0;
        waitpid(helper, &status, 0);
        return n == 1 && c == 'x' && run.stop_requested.load() ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_EQ(result.printed, StopMessage);
}

} // namespace
