// The helper of the tests that run as a user without privileges: a program
// that lies in a folder only its owner can enter (a checkout in root's home,
// mode 700) still runs as that user, through its reachable copy.
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using test_support::temp_dir;

// What `program -u` prints when run as the user without privileges.
std::string UserOf(const std::string& program)
{
    std::string text;
    if (!test_support::AsUnprivileged([&program] { return test_support::Capture("'" + program + "' -u 2>/dev/null"); }, text))
        return "failed: " + text;
    return text;
}

TEST(Unprivileged, ProgramInAPrivateFolderRunsFromItsReachableCopy)
{
    temp_dir home; // mode 700, as root's home
    const std::string program = home.File("checkout/id");
    std::filesystem::create_directories(home.File("checkout"));
    std::filesystem::copy_file("/usr/bin/id", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    const bool root = geteuid() == 0;
    const std::string user = (root ? "65534" : std::to_string(geteuid())) + "\n";
    {
        const test_support::reachable_program copy(program);
        ASSERT_FALSE(copy.Path().empty());
        EXPECT_EQ(UserOf(copy.Path()), user);
        if (root)
        {
            // The fault the copy mends: the user can not reach the program.
            EXPECT_EQ(UserOf(program), "");
            EXPECT_NE(copy.Path(), program);
            EXPECT_FALSE(copy.Path().starts_with(home.Path()));
        }
        else
            EXPECT_EQ(copy.Path(), program);
    }
    // The copy goes with its holder; the program stays.
    EXPECT_TRUE(std::filesystem::exists(program));
}

} // namespace
