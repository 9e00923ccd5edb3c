#include "core/command_system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>

namespace
{

// The wait status, as `system` gives it.
TEST(CommandSystem, Status)
{
    int status = Command_System("exit 3");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    status = Command_System("/nonexistent/ffmpeg-qz 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 127);
    // The command starts with the default action of SIGINT and SIGQUIT,
    // which this process ignores meanwhile.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM})
    {
        status = Command_System("kill -" + std::to_string(signal) + " $$; exit 7");
        ASSERT_TRUE(WIFSIGNALED(status)) << signal << " " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

// The command's process id is there while it runs, for a signal handler to
// pass a signal on; 0 after. SIGINT and SIGQUIT are ignored here only while
// it runs.
TEST(CommandSystem, ChildWhileItRuns)
{
    std::atomic<int> child{0};
    bool ignored = false, alive = false;
    int status = Command_System("exec sleep 600", &child, [&] {
        struct sigaction interrupt, quit;
        sigaction(SIGINT, nullptr, &interrupt);
        sigaction(SIGQUIT, nullptr, &quit);
        ignored = interrupt.sa_handler == SIG_IGN && quit.sa_handler == SIG_IGN;
        alive = child.load() > 0 && kill(child.load(), 0) == 0;
        if (child.load() > 0)
            kill(child.load(), SIGTERM);
    });
    EXPECT_TRUE(ignored);
    EXPECT_TRUE(alive);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(child.load(), 0);
    struct sigaction interrupt;
    sigaction(SIGINT, nullptr, &interrupt);
    EXPECT_NE(interrupt.sa_handler, SIG_IGN);
}

} // namespace
