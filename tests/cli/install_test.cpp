// make install: the install rules of this build put the executable and its
// manual page below the prefix, here inside a temporary DESTDIR, and nothing
// else; the installed executable runs and man finds the installed page.
#include "cli/help.h"

#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace
{

using test_support::temp_dir;

TEST(Install, ExecutableAndManPageIntoDestdir)
{
    ASSERT_TRUE(test_support::Programs({"man"}));
    temp_dir root;
    temp_dir logs;
    const std::string log = logs.File("install.txt");
    // Every install writes its list of files into the build folder; one left
    // by sudo make install belongs to root and could not be written over.
    std::filesystem::remove(INKWASHED_BINARY_DIR "/install_manifest.txt");
    ASSERT_EQ(test_support::Run("DESTDIR='" + root.Path() + "' '" INKWASHED_CMAKE_COMMAND "' --install '" INKWASHED_BINARY_DIR
                                "' --prefix /usr/local >'" + log + "' 2>&1"),
              0)
        << test_support::ReadFile(log);

    namespace fs = std::filesystem;
    std::set<std::string> installed;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.Path()))
        if (!entry.is_directory())
            installed.insert(fs::relative(entry.path(), root.Path()).string());
    const std::string executable = "usr/local/bin/inkwashed";
    const std::string page = "usr/local/share/man/man1/inkwashed.1";
    ASSERT_EQ(installed, (std::set<std::string>{executable, page}));
    using fs::perms;
    EXPECT_EQ(fs::status(root.File(executable)).permissions() & perms::all,
              perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
    EXPECT_EQ(fs::status(root.File(page)).permissions() & perms::all,
              perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

    const std::string version = logs.File("version.txt");
    EXPECT_EQ(test_support::Run("'" + root.File(executable) + "' --version >'" + version + "'"), 0);
    EXPECT_EQ(test_support::ReadFile(version), "INKwashed " + std::string(Product_Version()) + "\n");
    EXPECT_EQ(test_support::ReadFile(root.File(page)), test_support::ReadFile(INKWASHED_MAN_PAGE));

    // man looks for section 1 pages in man1/ below each folder of MANPATH;
    // written to a pipe, the page comes as plain text.
    const std::string manpath = "MANPATH='" + root.Path() + "/usr/local/share/man' ";
    EXPECT_EQ(test_support::Capture(manpath + "man -w inkwashed 2>&1"), root.File(page) + "\n");
    const std::string shown = test_support::Capture(manpath + "MANWIDTH=80 man inkwashed 2>&1");
    for (const char* expected : {"INKWASHED(1)", "NAME", "- encoding and decoding of raw audio-visual data", "--check-padding",
                                 "--inkwashed-file-name value | -r value", "inkwashed --all scans/reel_01"})
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
    EXPECT_NE(shown.find("INKwashed " + std::string(Product_Version())), std::string::npos) << shown;
}

} // namespace
