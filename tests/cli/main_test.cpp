#include "cli/analysis_fixture.h"
#include "cli/workspace.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using test_support::temp_dir;

struct program_result
{
    int status;
    std::string printed; // standard error
};

// Runs the inkwashed executable with TMPDIR in `tmp`.
program_result Program(const std::string& arguments, const temp_dir& tmp)
{
    std::string err = tmp.File("stderr.txt");
    int status = test_support::Run("TMPDIR='" + tmp.Path() + "' '" INKWASHED_EXECUTABLE "' " + arguments + " 2>'" + err + "'");
    program_result result{status, test_support::ReadFile(err)};
    std::filesystem::remove(err);
    return result;
}

TEST(Program, StartsRunsAndEnds)
{
    temp_dir dir;
    temp_dir tmp;
    dir.Write("film/a0001.dpx", "x");

    // No argument: the usage on stdout, the empty track report on stderr.
    program_result none = Program("", tmp);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.printed, "\n");

    // A folder whose only file is no picture: it would be an attachment
    // alone, which the run refuses.
    program_result folder = Program("'" + dir.File("film") + "'", tmp);
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.printed.find("Error: no A/V content detected.\n"), std::string::npos) << folder.printed;
    // The run's reversibility data file, made in the temporary folder, is
    // gone again.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));

    program_result two = Program("'" + dir.File("film") + "' '" + dir.Path() + "'", tmp);
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.printed.rfind("Error: input contains several directories, is it intended?\n", 0), 0u) << two.printed;
}

TEST(Program, WarningsQuestionWithNoTerminalToAnswer)
{
    // A gap in the numbering is a warning; with the standard input at its
    // end the question is answered no, its line ends, and the run says that
    // nothing is encoded.
    temp_dir dir;
    temp_dir tmp;
    test_cli::WriteDpxSequence(dir, "film", "film_", 1, 2, dpx_fixture::spec());
    test_cli::WriteDpxSequence(dir, "film", "film_", 4, 1, dpx_fixture::spec());
    program_result run = Program("--no-check-padding '" + dir.File("film") + "' </dev/null", tmp);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.printed.find("Do you want to continue despite warnings? [y/N] \n"), std::string::npos) << run.printed;
    EXPECT_NE(run.printed.find("\nError: warnings not accepted, " + dir.File("film") + " is not encoded.\n"), std::string::npos)
        << run.printed;
    EXPECT_FALSE(std::filesystem::exists(dir.File("film.mkv")));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

TEST(Program, OptionsWithoutAnInput)
{
    // A folder named like a value that an option takes, and a file so named.
    test_cli::workspace w;
    w.Shell("mkdir 1 && echo notes > notes.txt");
    const std::string no_input = "Error: no input given.\n";
    struct
    {
        std::vector<std::string> arguments;
        int status;
        std::string err; // its end
    } cases[] = {
        {{"--hash"}, 1, no_input},
        {{"--check", "1"},
         1,
         no_input + "       \"1\" is taken as the value of --check, not as the folder 1;\n"
                    "       write ./1 to give it as an input (\"--check 1\" stands for --check-padding).\n"},
        {{"--check", "0"}, 1, no_input},
        {{"--log-name", "notes.txt", "-y"},
         1,
         no_input + "       \"notes.txt\" is taken as the value of --log-name, not as the file notes.txt;\n"
                    "       to give it as an input, name it as an argument of its own, not after --log-name.\n"},
        // Help and version are the whole work of such a run.
        {{"--version", "--hash"}, 0, ""},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases)
    {
        test_cli::program_result r = w.Inkwashed(c.arguments, 300);
        SCOPED_TRACE(c.arguments.front() + " " + r.err);
        EXPECT_EQ(r.status, c.status);
        ASSERT_GE(r.err.size(), c.err.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
    }
    // Nothing was written: the log file named is the user's file as it was.
    EXPECT_EQ(test_support::ReadFile(w.Path("notes.txt")), "notes\n");
    EXPECT_TRUE(std::filesystem::is_empty(w.Path("1")));

    // Given as an input, the folder is taken as such.
    test_cli::program_result input = w.Inkwashed({"--check", "./1"}, 300);
    EXPECT_EQ(input.err.find(no_input), std::string::npos) << input.err;
}

TEST(Program, NamesDifferingByLeadingZerosAreNamedAsTheyAre)
{
    // s_003.dpx and s_04.dpx: no pattern reads both. Both files are named,
    // and nothing says that a check ran, since none did.
    test_cli::workspace w;
    test_cli::WriteDpxSequence(w.work, "lz", "s_", 3, 2, dpx_fixture::spec());
    w.Shell("mv lz/s_0003.dpx lz/s_003.dpx && mv lz/s_0004.dpx lz/s_04.dpx");
    test_cli::program_result r = w.Inkwashed({"--check", "--no-check-padding", "lz"}, 300);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: undecodable file names (sequence names e.g. 09 and 9).\n       lz/s_003.dpx\n       lz/s_04.dpx\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("was checked"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(w.Path("lz.mkv")));
}

} // namespace
