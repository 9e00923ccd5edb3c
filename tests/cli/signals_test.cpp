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
        if (StopSignals_Install(run) != 0)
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
        StopSignals_Install(run);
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
            StopSignals_Install(run);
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
        StopSignals_Install(run);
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

const std::string TerminateMessage = "\nStopping on a termination signal, a second one terminates now.\n";

TEST(StopSignals, TermAndHupAsTheFirstCtrlC)
{
    // SIGTERM and SIGHUP ask for the stop once in the armed span; a second
    // one ends the process with that signal.
    for (int signal_number : {SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal_number);
        outcome once = InChild([signal_number] {
            global run;
            if (StopSignals_Install(run) != 0)
                return 3;
            run.stop_armed = true;
            kill(getpid(), signal_number);
            return run.stop_requested.load() ? 0 : 4;
        });
        ASSERT_TRUE(WIFEXITED(once.status)) << once.status;
        EXPECT_EQ(WEXITSTATUS(once.status), 0);
        EXPECT_EQ(once.printed, TerminateMessage);

        outcome twice = InChild([signal_number] {
            global run;
            StopSignals_Install(run);
            run.stop_armed = true;
            kill(getpid(), signal_number);
            kill(getpid(), signal_number);
            return 0; // not reached
        });
        ASSERT_TRUE(WIFSIGNALED(twice.status)) << twice.status;
        EXPECT_EQ(WTERMSIG(twice.status), signal_number);
        EXPECT_EQ(twice.printed, TerminateMessage);

        outcome outside = InChild([signal_number] {
            global run;
            StopSignals_Install(run);
            kill(getpid(), signal_number);
            return 0; // not reached
        });
        ASSERT_TRUE(WIFSIGNALED(outside.status)) << outside.status;
        EXPECT_EQ(WTERMSIG(outside.status), signal_number);
        EXPECT_EQ(outside.printed, "");
    }
}

TEST(StopSignals, PassedOnToTheRunningCommand)
{
    // The process of StopSignals_Child gets the signal when it asks for the
    // stop, and when it ends this process (a stop was asked already), so that
    // the command never outlives it. The command says that it got it on the
    // standard error it shares (the test reads that to its end).
    for (bool stop_asked : {false, true})
    {
        SCOPED_TRACE(stop_asked);
        outcome result = InChild([stop_asked] {
            global run;
            StopSignals_Install(run);
            run.stop_armed = true;
            run.stop_requested = stop_asked;
            int ready[2];
            if (pipe(ready) != 0)
                return 3;
            pid_t command = fork();
            if (command == 0)
            {
                static volatile sig_atomic_t received = 0;
                signal(SIGTERM, [](int) { received = 1; });
                alarm(60); // never left waiting
                if (write(ready[1], "r", 1) != 1)
                    _exit(5);
                while (!received)
                    pause();
                const char said[] = "got it\n";
                if (write(2, said, sizeof(said) - 1) != ssize_t(sizeof(said) - 1))
                    _exit(6);
                _exit(0);
            }
            char c;
            if (read(ready[0], &c, 1) != 1)
                return 6;
            StopSignals_Child().store(command);
            kill(getpid(), SIGTERM);
            int status = 0;
            waitpid(command, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 7;
        });
        if (!stop_asked)
        {
            ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
            EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.printed;
            EXPECT_EQ(result.printed, TerminateMessage + "got it\n");
        }
        else
        {
            ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
            EXPECT_EQ(WTERMSIG(result.status), SIGTERM);
            EXPECT_EQ(result.printed, "got it\n");
        }
    }
}

TEST(StopSignals, AHangupIgnoredAtTheStartStaysIgnored)
{
    outcome result = InChild([] {
        signal(SIGHUP, SIG_IGN);
        global run;
        StopSignals_Install(run);
        run.stop_armed = true;
        kill(getpid(), SIGHUP);
        struct sigaction action;
        sigaction(SIGHUP, nullptr, &action);
        return !run.stop_requested.load() && action.sa_handler == SIG_IGN ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_EQ(result.printed, "");
}

} // namespace
