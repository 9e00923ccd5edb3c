/*
 * Checks where the program looks for an ffmpeg executable and for the libavcodec library. One
 * group of tests feeds path texts to the functions that build folder lists; another fills a
 * temporary folder with candidates and checks which one the search picks. The folder lists are
 * passed in as arguments, so most cases do not depend on what the machine has installed. In both
 * searches the order of the candidates decides, with the qz names before the plain ones.
 */
#include "decode/ffmpeg/ffmpeg_search.h"

#include "decode/ffmpeg/ffmpeg_build.h"
#include "decode/ffmpeg/ffmpeg_functions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.h"

namespace
{

using strings = std::vector<std::string>;

TEST(FFmpegSearch, PathDirectories)
{
    // An entry counts only if it starts with '/', so "~/bin" is dropped like any relative folder.
    // All trailing slashes go: "/a///" gives "/a", and "/" gives the empty text, to which "/name"
    // can be appended.
    struct
    {
        const char* Path;
        strings Directories;
    } cases[] = {
        {"/usr/local/bin:/usr/bin:/bin", {"/usr/local/bin", "/usr/bin", "/bin"}},
        // a relative folder, a trailing '/', an empty entry and "//", which
        // becomes the root's empty folder
        {"relative:/dir/:://", {"/dir", ""}},
        {"/a///:/:", {"/a", ""}},
        {":/a:", {"/a"}},
        {"/with space/bin:/x y/", {"/with space/bin", "/x y"}},
        {"bin:./bin:~/bin", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Path_Directories(c.Path), c.Directories) << c.Path;
    // A null pointer is what getenv gives when PATH is not set.
    EXPECT_EQ(Path_Directories(nullptr), strings());
}

TEST(FFmpegSearch, ExecutableDirectories)
{
    // Paths that do not exist stay as they are.
    EXPECT_EQ(Executable_Directories("/nonexistent/tool/inkwashed"),
              (strings{"/nonexistent/tool", "/nonexistent/tool/ffmpeg", "/nonexistent/tool/ffmpeg/lib", "/nonexistent/tool/ffmpeg/bin"}));
    // The folder of a file in the root is the empty text, so the subfolders still come out as
    // absolute paths.
    EXPECT_EQ(Executable_Directories("/nonexistent-inkwashed"), (strings{"", "/ffmpeg", "/ffmpeg/lib", "/ffmpeg/bin"}));
    // Without a slash there is no folder to name, and the list is empty instead of pointing to the
    // current directory.
    EXPECT_EQ(Executable_Directories("nonexistent-inkwashed"), strings());
    EXPECT_EQ(Executable_Directories(""), strings());
    // The length of 19 keeps the zero byte and the text after it in the string. The path ends at
    // that byte, so "/nonexistent/a" is what remains and its folder is "/nonexistent".
    EXPECT_EQ(Executable_Directories(std::string("/nonexistent/a\0/b/c", 19)).front(), "/nonexistent");

    // A link is resolved to the folder of its target, also when that path is
    // longer than 1024 bytes.
    test_support::temp_dir dir;
    std::string deep = dir.Path();
    // Each round adds 101 bytes. The length comes from many folders because a single name is
    // limited to 255 bytes on common file systems.
    while (deep.size() < 1500)
        deep += "/" + std::string(100, 'd');
    std::string tool = dir.Write(deep.substr(dir.Path().size() + 1) + "/inkwashed", "tool");
    std::filesystem::create_directories(dir.File("bin"));
    std::filesystem::create_symlink(tool, dir.File("bin/inkwashed"));
    strings directories = Executable_Directories(dir.File("bin/inkwashed"));
    ASSERT_EQ(directories.size(), 4u);
    // The expected path is resolved too, so the comparison holds even if the temporary folder is
    // itself reached through a link.
    EXPECT_EQ(directories[0], std::filesystem::canonical(deep).string());
    EXPECT_EQ(directories[3], directories[0] + "/ffmpeg/bin");

    // This process: the folder of the test executable.
    directories = Executable_Directories();
    ASSERT_EQ(directories.size(), 4u);
    EXPECT_EQ(directories[0], std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

// Builds a tool folder and two PATH folders inside one temporary folder. The tool itself is never
// created, so its path stays unresolved and results can be compared with the paths that Place
// returns.
class FFmpegBinary : public ::testing::Test
{
protected:
    // An executable script, a file without execute permission or a folder.
    enum kind
    {
        script,
        not_executable,
        folder,
        link_to_script,
    };
    // Creates the parent folders and then the entry, and returns its full path, which is the text
    // the search should give for it.
    std::string Place(const std::string& path, kind k)
    {
        std::string full = dir.File(path);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        switch (k)
        {
        case script:
            dir.Write(path, "#!/bin/sh\nexit 0\n");
            chmod(full.c_str(), 0755);
            break;
        case not_executable:
            dir.Write(path, "#!/bin/sh\nexit 0\n");
            chmod(full.c_str(), 0644);
            break;
        case folder:
            std::filesystem::create_directories(full);
            // A folder with execute permission passes a plain permission check, so the search also
            // has to look at the type of the entry.
            chmod(full.c_str(), 0755);
            break;
        case link_to_script:
            // The target gets a name the search does not look for, so it can be found only through
            // the link.
            Place(path + ".target", script);
            std::filesystem::create_symlink(full + ".target", full);
            break;
        }
        return full;
    }
    strings ExecutableDirs() { return Executable_Directories(dir.File("tool dir/inkwashed")); }
    // The relative entry and the trailing slash are there to be removed; two folders remain.
    strings PathDirs() { return Path_Directories((dir.File("path one") + ":relative:" + dir.File("path two/")).c_str()); }

    test_support::temp_dir dir;
};

TEST_F(FFmpegBinary, QzFirstEverywhereThenPlainBesideTheTool)
{
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), "");

    // A plain ffmpeg in PATH is never taken: the shell finds it by itself.
    Place("path one/ffmpeg", script);
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), "");

    // Both lib and bin get a plain ffmpeg; lib comes earlier in the list of tool folders and wins.
    std::string plain = Place("tool dir/ffmpeg/lib/ffmpeg", script);
    Place("tool dir/ffmpeg/bin/ffmpeg", script);
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), plain);

    // ffmpeg-qz in PATH goes before a plain ffmpeg beside the tool.
    std::string qz_path = Place("path two/ffmpeg-qz", script);
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), qz_path);

    // This is the last of the tool's folders, yet it goes before PATH. The result is the path of
    // the link, not of its target.
    std::string qz_tool = Place("tool dir/ffmpeg/bin/ffmpeg-qz", link_to_script);
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), qz_tool);
}

TEST_F(FFmpegBinary, WhatIsNotARunnableFileIsPassedOver)
{
    Place("tool dir/ffmpeg-qz", folder);
    Place("tool dir/ffmpeg/ffmpeg-qz", not_executable);
    Place("path one/ffmpeg-qz", folder);
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), "");
    std::string found = Place("tool dir/ffmpeg/lib/ffmpeg-qz", script);
    EXPECT_EQ(FFmpeg_Binary_Find(ExecutableDirs(), PathDirs()), found);

    // On failure the output text must keep its old value. The folder searched here holds just the
    // file without execute permission.
    std::string out = "unchanged";
    EXPECT_FALSE(Executable_Find_In(dir.File("tool dir/ffmpeg"), "ffmpeg-qz", out));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(FFmpegBinary, ToolPathWithoutFolder)
{
    // No folders of the tool: ffmpeg-qz is searched in PATH only, and a plain
    // ffmpeg is never found.
    strings none = Executable_Directories("inkwashed-without-folder");
    Place("path one/ffmpeg", script);
    EXPECT_EQ(FFmpeg_Binary_Find(none, PathDirs()), "");
    std::string qz = Place("path two/ffmpeg-qz", script);
    EXPECT_EQ(FFmpeg_Binary_Find(none, PathDirs()), qz);
}

TEST(FFmpegBinaryOfThisProcess, FoundFileIsRunnable)
{
    std::string found = FFmpeg_Binary_Find();
    // A machine may have neither program, so an empty result is accepted.
    if (!found.empty())
    {
        std::string name = std::filesystem::path(found).filename();
        EXPECT_TRUE(name == "ffmpeg-qz" || name == "ffmpeg") << found;
        EXPECT_EQ(access(found.c_str(), X_OK), 0) << found;
    }
}

TEST(FFmpegSearch, LibraryCandidates)
{
    strings candidates = FFmpeg_Library_Candidates(Executable_Directories("/t/inkwashed"), {"/s1", "/s2", "/s3"});
    // Seven folders times two names give 14 candidates. Every folder is tried with the qz name
    // before the first plain name, so a qz library in the last system folder goes before a plain
    // one beside the tool.
    const std::string qz = ffmpeg_build::AvcodecQzName, plain = ffmpeg_build::AvcodecName;
    EXPECT_EQ(candidates, (strings{"/t/" + qz, "/t/ffmpeg/" + qz, "/t/ffmpeg/lib/" + qz, "/t/ffmpeg/bin/" + qz, "/s1/" + qz, "/s2/" + qz, "/s3/" + qz,
                                   "/t/" + plain, "/t/ffmpeg/" + plain, "/t/ffmpeg/lib/" + plain, "/t/ffmpeg/bin/" + plain, "/s1/" + plain, "/s2/" + plain,
                                   "/s3/" + plain}));

    // Without folders of the tool only the system folders remain.
    candidates = FFmpeg_Library_Candidates(Executable_Directories("inkwashed-without-folder"), FFmpeg_SystemLibraryDirectories());
    // Three system folders times two names: index 0 is the qz name in the first folder, index 5
    // the plain name in the third.
    ASSERT_EQ(candidates.size(), 6u);
    EXPECT_EQ(candidates[0], std::string(ffmpeg_build::SystemLibraryDirectories[0]) + "/" + qz);
    EXPECT_EQ(candidates[5], std::string(ffmpeg_build::SystemLibraryDirectories[2]) + "/" + plain);
}

} // namespace
