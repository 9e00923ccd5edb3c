#include "cli/ffmpeg_probes.h"
#include "cli/global.h"

#include "decode/ffmpeg/ffmpeg_functions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// The start of what Debian 12's ffmpeg prints for -version.
const char DebianVersion[] =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened\n"
    "libavutil      57. 28.100 / 57. 28.100\n"
    "libavcodec     59. 37.100 / 59. 37.100\n"
    "libavformat    59. 27.100 / 59. 27.100\n";

TEST(FFmpegVersionParse, Table)
{
    struct row
    {
        std::string output;
        std::string version;
        int libavcodec;
    };
    const row rows[] = {
        {DebianVersion, "5.1.9-0+deb12u1", (59 << 16) | (37 << 8) | 100},
        // The second triple is the library in use.
        {"ffmpeg version 8.0 Copyright\nlibavcodec 62. 0.102 / 62. 3.100\n", "8.0", (62 << 16) | (3 << 8) | 100},
        // Only the first triple.
        {"ffmpeg version 7.1\nlibavcodec 61.19.100\n", "7.1", (61 << 16) | (19 << 8) | 100},
        {"ffmpeg version 7.1\nlibavcodec 61.19.100 / 61.20\n", "7.1", (61 << 16) | (19 << 8) | 100},
        // Two numbers are not a version; a later matching line replaces an earlier one.
        {"ffmpeg version 7.1\nlibavcodec 61.19\n", "7.1", 0},
        {"ffmpeg version 7.1\nlibavcodec 60.1.1\nlibavcodec 61.2.3\n", "7.1", (61 << 16) | (2 << 8) | 3},
        // The word must start the line.
        {"ffmpeg version 7.1\n  libavcodec 61.19.100\n", "7.1", 0},
        // No "version " word; Windows line ends.
        {"ffmpeg-qz N-1234-gabc\r\nlibavcodec 62.1.100 / 62.1.100\r\n", "N-1234-gabc", (62 << 16) | (1 << 8) | 100},
        // A first line without a blank gives no version.
        {"ffmpeg\nlibavcodec 59.37.100\n", "", (59 << 16) | (37 << 8) | 100},
        {"", "", 0},
        // Only the first 255 bytes of a line are read: the rest of a long
        // line is not a line of its own.
        {"ffmpeg version 1\n" + std::string(255, 'x') + "libavcodec 61.1.1\n", "1", 0},
        {"ffmpeg version 1\nlibavcodec 99999999999.1.1\n", "1", 0},
    };
    for (const row& r : rows)
    {
        ffmpeg_version_info info = FFmpegVersion_Parse(r.output);
        EXPECT_EQ(info.version, r.version) << r.output;
        EXPECT_EQ(info.libavcodec, r.libavcodec) << r.output;
    }
}

// A stand-in for the ffmpeg executable: a shell script that prints `output`
// for -version and ends with `status`.
std::string FakeFFmpeg(const test_support::temp_dir& dir, const std::string& name, const std::string& output, int status)
{
    std::string script = "#!/bin/sh\n"
                         "[ \"$1\" = -version ] || exit 9\n"
                         "cat <<'EOF'\n" +
                         output + "EOF\necho 'noise on stderr' >&2\nexit " + std::to_string(status) + "\n";
    std::string path = dir.Write(name, script);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(FFmpegVersion, ProbeOfAFakeExecutable)
{
    test_support::temp_dir dir;
    global run;
    run.SetBinName(FakeFFmpeg(dir, "ffmpeg", DebianVersion, 0));
    EXPECT_EQ(run.FFmpegVersion(), "5.1.9-0+deb12u1");
    EXPECT_EQ(run.libavcodec_version, (59 << 16) | (37 << 8) | 100);
    EXPECT_TRUE(run.ffmpeg_version_probed);
    // Debian's libavcodec 59 is older than 62.1.100.
    EXPECT_TRUE(run.LibavcodecIsOlder());

    // The probe runs once per run object, also when it failed.
    run.bin_name = "/nonexistent/ffmpeg";
    EXPECT_EQ(run.FFmpegVersion(), "5.1.9-0+deb12u1");

    global recent;
    recent.SetBinName(FakeFFmpeg(dir, "recent", "ffmpeg version 8.0\nlibavcodec 62. 0.102 / 62. 3.100\n", 0));
    EXPECT_EQ(recent.FFmpegVersion(), "8.0");
    EXPECT_FALSE(recent.LibavcodecIsOlder());

    global first_triple;
    first_triple.SetBinName(FakeFFmpeg(dir, "first", "ffmpeg version 7\nlibavcodec 61.19.100\n", 0));
    EXPECT_TRUE(first_triple.LibavcodecIsOlder());

    // A failing executable leaves the version empty even when it printed one.
    global failing;
    failing.SetBinName(FakeFFmpeg(dir, "failing", DebianVersion, 1));
    EXPECT_EQ(failing.FFmpegVersion(), "");
    EXPECT_EQ(failing.libavcodec_version, 0);
    EXPECT_FALSE(failing.LibavcodecIsOlder()); // unknown is not older

    global missing;
    missing.SetBinName(dir.File("missing"));
    EXPECT_EQ(missing.FFmpegVersion(), "");
}

TEST(FFmpegVersion, TheRealExecutable)
{
    ASSERT_TRUE(test_support::HaveProgram("ffmpeg")) << "ffmpeg (tools/deps.txt) is missing";
    global run;
    run.SetBinName("ffmpeg");
    EXPECT_FALSE(run.FFmpegVersion().empty());
    EXPECT_GT(run.libavcodec_version, 0);
}

TEST(SetBinName, QuotingForTheShell)
{
    test_support::temp_dir dir;
    struct row
    {
        std::string value;
        std::string stored;
    };
    const row rows[] = {
        {"/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
        {"~/bin/ffmpeg-qz_7.1+x,y:z@h%20", "~/bin/ffmpeg-qz_7.1+x,y:z@h%20"},
        {"/opt/my ffmpeg/ffmpeg", "\"/opt/my ffmpeg/ffmpeg\""},
        {"ff$(rm -rf x)`y`\\", "\"ff\\$(rm -rf x)\\`y\\`\\\\\""},
        // Already starting with a double quote: quoted again as a whole, never
        // pasted into the command as shell text.
        {"\"/opt/ff\"; rm x", "\"\\\"/opt/ff\\\"; rm x\""},
        {"\"/opt/my ffmpeg/ffmpeg\"", "\"\\\"/opt/my ffmpeg/ffmpeg\\\"\""},
    };
    for (const row& r : rows)
    {
        global run;
        EXPECT_EQ(run.SetBinName(r.value), 0);
        EXPECT_EQ(run.bin_name, r.stored) << r.value;
    }

    // A path with a blank runs.
    global spaced;
    spaced.SetBinName(FakeFFmpeg(dir, "my folder/ff mpeg", "ffmpeg version 6.0\n", 0));
    EXPECT_EQ(spaced.FFmpegVersion(), "6.0");

    // A libavcodec library: taken by the loader, the executable stays.
    global library;
    library.bin_name = "ffmpeg";
    EXPECT_EQ(library.SetBinName(dir.File("libavcodec.so.59")), 0);
    EXPECT_EQ(library.bin_name, "ffmpeg");
    FFmpeg_Load_Reset();
}

TEST(DefaultBinName, FoundOrBare)
{
    std::string name = DefaultBinName();
    std::string found = FFmpeg_Binary_Find();
    if (found.empty())
        EXPECT_EQ(name, "ffmpeg");
    else
        EXPECT_EQ(name, "\"" + found + "\"");
}

TEST(CpuDescription, NameAndThreads)
{
    EXPECT_EQ(CpuDescription("  Intel(R) Xeon(R) CPU  ", 8), "Intel(R) Xeon(R) CPU (8 threads)");
    EXPECT_EQ(CpuDescription("", 8), "unknown CPU (8 threads)");
    EXPECT_EQ(CpuDescription("   ", 0), "unknown CPU");
    EXPECT_EQ(CpuDescription("\tname\t", 2), "\tname\t (2 threads)"); // only the space character is trimmed
    std::string here = CpuDescription();
    EXPECT_NE(here.find(" threads)"), std::string::npos) << here;
}

} // namespace
