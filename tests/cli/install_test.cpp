// make install: the install rules of this build put the executable and its
// manual page below the prefix, here inside a temporary DESTDIR, and nothing
// else; the installed executable runs and man finds the installed page. The
// Makefile builds and installs the tree it sits in, even from a copy of a
// built checkout.
#include "cli/help.h"

#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <utility>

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

// A checkout copied with its build folder (cp -a) still has a cache, makefiles
// and objects that name the first tree. The project's Makefile and scripts
// run here over a small project with the same targets, whose installed file
// says which tree it was configured from.
TEST(Install, CopyOfABuiltCheckoutBuildsAndInstallsItself)
{
    namespace fs = std::filesystem;
    temp_dir work;
    const std::string original = work.Path() + "/original";
    for (const char* name : {"Makefile", "tools/fresh-build-folder.sh", "tools/install-deps.sh", "tools/deps.txt"})
    {
        fs::create_directories(fs::path(original + "/" + name).parent_path());
        fs::copy_file(INKWASHED_SOURCE_DIR "/" + std::string(name), original + "/" + name);
    }
    const std::string project = "cmake_minimum_required(VERSION 3.16)\n"
                                "project(tree NONE)\n"
                                "file(WRITE ${CMAKE_BINARY_DIR}/tree.txt \"${PROJECT_SOURCE_DIR}\\n\")\n"
                                "add_custom_target(inkwashed ALL)\n"
                                "add_custom_target(inkwashed_man_page ALL)\n"
                                "install(FILES ${CMAKE_BINARY_DIR}/tree.txt DESTINATION share)\n";
    work.Write("original/CMakeLists.txt", project);

    // The make that runs the tests (make test SANITIZE=1) hands its own
    // variables down through the environment: the small project's make
    // starts without them.
    const auto make = [&](const std::string& tree, const std::string& arguments) {
        const std::string log = work.File("make.txt");
        const int status = test_support::Run("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u BUILD -u SANITIZE -u TSAN -u DESTDIR "
                                             "make --no-print-directory -C '" + tree + "' " + arguments + " >'" + log + "' 2>&1");
        return std::make_pair(status, test_support::ReadFile(log));
    };
    const auto installed_tree = [&](const std::string& prefix) { return test_support::ReadFile(prefix + "/share/tree.txt"); };

    auto [status, log] = make(original, "install PREFIX='" + work.Path() + "/p0'");
    ASSERT_EQ(status, 0) << log;
    ASSERT_EQ(installed_tree(work.Path() + "/p0"), original + "\n");
    const std::string manifest = original + "/build/install_manifest.txt";
    const std::string manifest_before = test_support::ReadFile(manifest);
    const fs::file_time_type manifest_time = fs::last_write_time(manifest);

    const std::string copy = work.Path() + "/copy";
    ASSERT_EQ(test_support::Run("cp -a '" + original + "' '" + copy + "'"), 0);
    std::tie(status, log) = make(copy, "install PREFIX='" + work.Path() + "/p1'");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("build was configured for " + original + "; configuring it afresh for " + copy + "."), std::string::npos)
        << log;
    EXPECT_EQ(log.find("CMake Error"), std::string::npos) << log;
    EXPECT_EQ(installed_tree(work.Path() + "/p1"), copy + "\n");
    EXPECT_EQ(test_support::ReadFile(manifest), manifest_before);
    EXPECT_EQ(fs::last_write_time(manifest), manifest_time);
    EXPECT_TRUE(fs::exists(copy + "/build/install_manifest.txt"));

    // Configured for itself now: the next install keeps the folder.
    std::tie(status, log) = make(copy, "install PREFIX='" + work.Path() + "/p2'");
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("configuring it afresh"), std::string::npos) << log;
    EXPECT_EQ(installed_tree(work.Path() + "/p2"), copy + "\n");

    // The other entry points configure the copy's folder for it too.
    const std::string second = work.Path() + "/second";
    ASSERT_EQ(test_support::Run("cp -a '" + original + "' '" + second + "'"), 0);
    std::tie(status, log) = make(second, "configure");
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(test_support::ReadFile(second + "/build/CMakeCache.txt").find("CMAKE_HOME_DIRECTORY:INTERNAL=" + second + "\n"),
              std::string::npos);

    // A step that fails stops make with a failure.
    const std::string broken = work.Path() + "/broken";
    ASSERT_EQ(test_support::Run("cp -a '" + original + "' '" + broken + "'"), 0);
    work.Write("broken/CMakeLists.txt", project + "message(FATAL_ERROR \"broken tree\")\n");
    std::tie(status, log) = make(broken, "install PREFIX='" + work.Path() + "/p3'");
    EXPECT_NE(status, 0) << log;
    EXPECT_NE(log.find("broken tree"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(work.Path() + "/p3"));
    EXPECT_EQ(test_support::ReadFile(manifest), manifest_before);
}

} // namespace
