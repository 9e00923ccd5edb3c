#include "cli/prompts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The two ends of a pipe as streams: the test writes the answers into one
// end and the question reads them from the other.
struct answers
{
    explicit answers(const std::string& text)
    {
        int fds[2];
        if (pipe(fds) == 0)
        {
            ssize_t written = write(fds[1], text.data(), text.size());
            (void)written;
            close(fds[1]);
            in = fdopen(fds[0], "r");
        }
        out = tmpfile();
    }
    ~answers()
    {
        if (in)
            fclose(in);
        if (out)
            fclose(out);
    }
    std::string Printed()
    {
        std::string text;
        std::rewind(out);
        int c;
        while ((c = std::fgetc(out)) != EOF)
            text += char(c);
        return text;
    }
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
};

const std::string Blank60(60, ' ');

TEST(Prompts, OverwriteAnswers)
{
    struct row
    {
        const char* typed;
        int expected;
    };
    for (const row& r : {row{"y\n", 2}, row{"Y\n", 2}, row{"yes\n", 2}, row{"n\n", 1}, row{" y\n", 1}, row{"\n", 1}, row{"", 1},
                         row{"y", 2}})
    {
        answers a(r.typed);
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, nullptr, "dir/f.dpx", "", true, nullptr, nullptr), r.expected) << r.typed;
        EXPECT_EQ(a.Printed(), Blank60 + "\rFile 'dir/f.dpx' already exists. Overwrite? [y/N] " + Blank60 + "\r\n") << r.typed;
    }
}

TEST(Prompts, OverwriteForAllFiles)
{
    // "y" then "Y" to the second question: every later question of the run
    // is answered yes without asking.
    int mode = 0;
    {
        answers a("y\nY\n");
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, &mode, "a.dpx", " in output", true, nullptr, nullptr), 2);
        EXPECT_EQ(a.Printed(), Blank60 + "\rFile 'a.dpx' already exists in output. Overwrite? [y/N] " + Blank60 +
                                   "\rUse this choice for all other files? [y/N] \n");
        EXPECT_EQ(mode, 2);
    }
    {
        answers a("");
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, &mode, "b.dpx", "", true, nullptr, nullptr), 2);
        EXPECT_EQ(a.Printed(), ""); // nothing asked
    }

    // "n" to the second question keeps asking.
    mode = 0;
    {
        answers a("n\nn\ny\n");
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, &mode, "a.dpx", "", true, nullptr, nullptr), 1);
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, &mode, "b.dpx", "", true, nullptr, nullptr), 2);
        EXPECT_EQ(mode, 0);
    }

    // Without the may-remember flag there is no second question.
    {
        answers a("y\ny\n");
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, &mode, "a.dpx", "", false, nullptr, nullptr), 2);
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(a.Printed().find("Use this choice"), std::string::npos);
    }

    // -y and -n answer without printing.
    for (int given : {1, 2})
    {
        answers a("y\n");
        int m = given;
        EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, &m, "a.dpx", "", true, nullptr, nullptr), given);
        EXPECT_EQ(a.Printed(), "");
    }
}

TEST(Prompts, OverwritePausesTheProgressLine)
{
    std::atomic<bool> paused{false};
    std::condition_variable condition;
    answers a("y\n");
    // The paused flag is up while the answer is read: a reader thread would
    // see it; here the flag is down again afterwards.
    EXPECT_EQ(Ask_Overwrite_On(a.in, a.out, nullptr, "a.dpx", "", false, &paused, &condition), 2);
    EXPECT_FALSE(paused.load());
}

TEST(Prompts, YesNo)
{
    // An answer through a pipe is not echoed, and the end of the input is a
    // no: the question's line is ended either way.
    for (auto [typed, expected] : {std::pair<const char*, bool>{"y\n", true}, {"Yes please\n", true}, {"n\n", false}, {"", false},
                                   {" y\n", false}, {"y", true}})
    {
        answers a(typed);
        EXPECT_EQ(Ask_YesNo_On(a.in, a.out, "Do you want to continue despite warnings?"), expected) << typed;
        EXPECT_EQ(a.Printed(), "Do you want to continue despite warnings? [y/N] \n");
    }
}

TEST(Prompts, YesNoOnATerminal)
{
    // A line typed on a terminal is ended by the terminal's echo; the end of
    // the input (Ctrl+D) is a no, and the question ends its line itself.
    for (auto [typed, expected, printed] :
         {std::tuple<const char*, bool, const char*>{"y\n", true, "Go on? [y/N] "}, {"n\n", false, "Go on? [y/N] "},
          {"\x04", false, "Go on? [y/N] \n"}})
    {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_NE(master, -1);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_NE(slave, -1);
        ASSERT_EQ(write(master, typed, std::strlen(typed)), ssize_t(std::strlen(typed)));
        std::FILE* in = fdopen(slave, "r");
        answers a("");
        EXPECT_EQ(Ask_YesNo_On(in, a.out, "Go on?"), expected) << typed;
        EXPECT_EQ(a.Printed(), printed) << typed;
        std::fclose(in);
        close(master);
    }
}

TEST(Prompts, StandardInputThroughAPipe)
{
    // The questions as main stores them, answered through a pipe on the
    // standard input of a child process.
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        dup2(input[0], 0);
        dup2(output[1], 2);
        close(input[1]);
        close(output[0]);
        int mode = 0;
        int first = Ask_Overwrite(&mode, "x.dpx", "", true, nullptr, nullptr);
        bool second = Ask_YesNo("Go on?");
        bool third = Ask_YesNo("Again?"); // end of input: no
        _exit(first == 2 && mode == 0 && second && !third ? 0 : 1);
    }
    close(input[0]);
    close(output[1]);
    const std::string typed = "y\nn\nyes\n";
    ASSERT_EQ(write(input[1], typed.data(), typed.size()), ssize_t(typed.size()));
    close(input[1]);
    std::string printed;
    char chunk[256];
    ssize_t n;
    while ((n = read(output[0], chunk, sizeof(chunk))) > 0)
        printed.append(chunk, size_t(n));
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(printed, Blank60 + "\rFile 'x.dpx' already exists. Overwrite? [y/N] " + Blank60 +
                           "\rUse this choice for all other files? [y/N] \nGo on? [y/N] \nAgain? [y/N] \n");
}

} // namespace
