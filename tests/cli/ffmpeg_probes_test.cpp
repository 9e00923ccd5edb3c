#include "cli/ffmpeg_probes.h"
#include "cli/global.h"

#include <gtest/gtest.h>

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
