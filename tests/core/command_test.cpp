#include "core/command.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/temp_dir.h"

namespace
{

TEST(Command, ExitStatusAndOutput)
{
    struct
    {
        const char* Line;
        int ExitStatus;
        std::string Output;
    } cases[] = {
        {"printf 'a b\\nc'", 0, "a b\nc"},
        {"echo out; echo err >&2; exit 3", 3, "out\n"},   // the output stays also on failure
        {"exit 255", 255, ""},
        {"true 2>/dev/null", 0, ""},
        {"/nonexistent/ffmpeg-qz -version 2>/dev/null", 127, ""}, // the shell could not run it
        {"printf 'a\\000b'", 0, std::string("a\0b", 3)},          // bytes, not a C string
    };
    for (const auto& c : cases)
    {
        command_result r = Command_Run(c.Line);
        EXPECT_EQ(r.ExitStatus, c.ExitStatus) << c.Line;
        EXPECT_EQ(r.Succeeded(), c.ExitStatus == 0) << c.Line;
        EXPECT_EQ(r.Signal, 0) << c.Line;
        EXPECT_EQ(r.Output, c.Output) << c.Line;
    }
}

// A signal is a failure, never exit status 0, also when the output read so
// far looks complete.
TEST(Command, SignalIsFailure)
{
    for (int signal : {SIGTERM, SIGKILL, SIGSEGV})
    {
        command_result r = Command_Run("echo partial; kill -" + std::to_string(signal) + " $$; echo never");
        EXPECT_EQ(r.ExitStatus, -1) << signal;
        EXPECT_EQ(r.Signal, signal);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_EQ(r.Output, "partial\n");
    }
}

TEST(Command, LongOutputAndShellQuoting)
{
    // More than a pipe holds, so the reading must go on while the command runs.
    command_result r = Command_Run("head -c 1000000 /dev/zero | tr '\\000' x");
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.Output, std::string(1000000, 'x'));

    // A program in a folder whose name has a blank, run through its quoted path.
    test_support::temp_dir dir;
    std::string program = dir.Write("with blank/fake ffmpeg", "#!/bin/sh\necho \"ffmpeg version 5.1-x $1\"\nexit 0\n");
    ASSERT_EQ(test_support::Run("chmod 755 '" + program + "'"), 0);
    r = Command_Run("\"" + program + "\" -version 2>/dev/null");
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.Output, "ffmpeg version 5.1-x -version\n");
}

} // namespace
