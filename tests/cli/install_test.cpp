// make install: the install rules of this build put the executable and its
// manual page below the prefix, here inside a temporary DESTDIR, and nothing
// else; the installed executable runs and man finds the installed page. The
// Makefile builds and installs the tree it sits in, even from a copy of a
// built checkout.
#include "cli/help.h"

#include "support/programs.h"
#include "support/temp_dir.h"
#include "workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

// The project's Makefile and scripts over a small project with the same
// targets, in a temporary folder: the tree "original", whose installed file
// says which tree it was configured from.
struct small_checkout
{
    test_support::temp_dir work;
    std::string original = work.Path() + "/original";
    std::string project = "cmake_minimum_required(VERSION 3.16)\n"
                          "project(tree NONE)\n"
                          "file(WRITE ${CMAKE_BINARY_DIR}/tree.txt \"${PROJECT_SOURCE_DIR}\\n\")\n"
                          "add_custom_target(inkwashed ALL)\n"
                          "add_custom_target(inkwashed_man_page ALL)\n"
                          "install(FILES ${CMAKE_BINARY_DIR}/tree.txt DESTINATION share)\n";

    small_checkout()
    {
        namespace fs = std::filesystem;
        for (const char* name : {"Makefile", "tools/fresh-build-folder.sh", "tools/install-deps.sh", "tools/deps.txt"})
        {
            fs::create_directories(fs::path(original + "/" + name).parent_path());
            fs::copy_file(INKWASHED_SOURCE_DIR "/" + std::string(name), original + "/" + name);
        }
        work.Write("original/CMakeLists.txt", project);
    }

    // make in `tree` with the arguments: its status and what it printed.
    // The make that runs the tests (make test SANITIZE=1) hands its own
    // variables down through the environment: the small project's make
    // starts without them.
    std::pair<int, std::string> Make(const std::string& tree, const std::string& arguments) const
    {
        const std::string log = work.File("make.txt");
        const int status = test_support::Run("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u BUILD -u SANITIZE -u TSAN -u DESTDIR "
                                             "make --no-print-directory -C '" + tree + "' " + arguments + " >'" + log + "' 2>&1");
        return std::make_pair(status, test_support::ReadFile(log));
    }
};

// A checkout copied with its build folder (cp -a) still has a cache, makefiles
// and objects that name the first tree: the copy builds and installs itself.
TEST(Install, CopyOfABuiltCheckoutBuildsAndInstallsItself)
{
    namespace fs = std::filesystem;
    small_checkout checkout;
    const temp_dir& work = checkout.work;
    const std::string& original = checkout.original;
    const std::string& project = checkout.project;
    const auto make = [&](const std::string& tree, const std::string& arguments) { return checkout.Make(tree, arguments); };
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

// A build folder given to make that holds a build of another project, or a
// cache the script can not read as one, may hold the user's other work: make
// fails saying so and nothing in the folder is removed, other files
// included.
TEST(Install, BuildFolderOfAnotherProjectIsRefused)
{
    namespace fs = std::filesystem;
    small_checkout checkout;
    const temp_dir& work = checkout.work;
    const std::string folder = work.Path() + "/folder";
    struct
    {
        const char* what;
        std::function<void()> prepare; // leaves a cache in the folder
        const char* message; // after the folder's name
    } cases[] = {
        {"a build of another project",
         [&] {
             work.Write("other/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(other NONE)\n");
             ASSERT_EQ(test_support::Run("'" INKWASHED_CMAKE_COMMAND "' -S '" + work.File("other") + "' -B '" + folder +
                                         "' >/dev/null 2>&1"),
                       0);
         },
         "holds a build of the project other"},
        {"a cache without a source folder", [&] { work.Write("folder/CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=tree\n"); },
         "has a CMakeCache.txt that can not be read as a cache of a project (no source folder in it)"},
        {"a cache without a project name",
         [&] { work.Write("folder/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + work.File("elsewhere") + "\n"); },
         "has a CMakeCache.txt that can not be read as a cache of a project (no project name in it)"},
        {"a cache of bytes", [&] { work.Write("folder/CMakeCache.txt", std::string("\0\x01\xff\n", 4)); },
         "has a CMakeCache.txt that can not be read as a cache of a project (no project name in it)"},
        {"a cache that is a folder", [&] { work.Write("folder/CMakeCache.txt/inside.txt", "inside\n"); },
         "has a CMakeCache.txt that is not a readable file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        work.Write("folder/notes.txt", "the user's own notes\n");
        work.Write("folder/results/run1.txt", "kept\n");
        c.prepare();
        const auto before = test_cli::Tree(folder);
        ASSERT_NE(before.count("notes.txt"), 0u);

        for (const std::string& target : {std::string("build"), std::string("install PREFIX='") + work.Path() + "/p'"})
        {
            SCOPED_TRACE(target);
            auto [status, log] = checkout.Make(checkout.original, target + " BUILD='" + folder + "'");
            EXPECT_NE(status, 0) << log;
            EXPECT_NE(log.find("Error: " + folder + " " + c.message), std::string::npos) << log;
            EXPECT_NE(log.find("nothing in it is removed"), std::string::npos) << log;
            EXPECT_EQ(test_cli::Tree(folder), before);
            EXPECT_FALSE(fs::exists(work.Path() + "/p"));
        }
    }
}

} // namespace
