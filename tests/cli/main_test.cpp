#include "cli/analysis_fixture.h"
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

} // namespace
