// What the tool relies on of the ffmpeg executable of tools/deps.txt: its two
// probes and an encoding command of the kind the tool builds, all run through
// Command_Run as the tool runs them.
#include "core/command.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace
{

using test_support::Lines;

class FFmpegExecutable : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(test_support::HaveProgram("ffmpeg")) << "ffmpeg of tools/deps.txt is not installed"; }
};

TEST_F(FFmpegExecutable, VersionProbe)
{
    command_result r = Command_Run("ffmpeg -version 2>/dev/null");
    ASSERT_TRUE(r.Succeeded()) << r.ExitStatus;
    std::vector<std::string> lines = Lines(r.Output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 15), "ffmpeg version ") << lines[0];
    EXPECT_NE(lines[0][15], ' ');

    int libavcodec_lines = 0;
    for (const std::string& line : lines)
    {
        if (line.compare(0, 10, "libavcodec"))
            continue;
        unsigned v[6];
        EXPECT_EQ(std::sscanf(line.c_str(), "libavcodec %u.%u.%u / %u.%u.%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6) << line;
        EXPECT_GT(v[3], 0u);
        libavcodec_lines++;
    }
    EXPECT_EQ(libavcodec_lines, 1);
}

TEST_F(FFmpegExecutable, OptionProbeListsTheEncodingOptions)
{
    command_result r = Command_Run("ffmpeg -hide_banner -h full 2>/dev/null");
    ASSERT_TRUE(r.Succeeded()) << r.ExitStatus;
    std::vector<std::string> names;
    for (const std::string& line : Lines(r.Output))
    {
        size_t dash = line.find_first_not_of(' ');
        if (dash == std::string::npos || line[dash] != '-')
            continue;
        size_t end = line.find_first_of(" \t", dash);
        names.push_back(line.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1));
    }
    // "-i" is not listed: it is the form of every input.
    for (const char* option : {"xerror", "framerate", "r", "f", "safe", "c", "start_number", "pattern_type", "map", "attach", "metadata", "coder", "context", "g",
                               "level", "slices", "slicecrc", "threads", "loglevel", "y", "n", "init_hw_device", "vf", "an"})
        EXPECT_NE(std::find(names.begin(), names.end(), option), names.end()) << option;
}

// A TIFF sequence as an image pattern and as a concatenation list, FFV1
// with slice CRCs, an attachment and a framemd5 sidecar; in a folder whose
// name holds a blank and a quote, passed quoted for the shell.
TEST_F(FFmpegExecutable, EncodingCommand)
{
    test_support::temp_dir dir;
    std::string folder = dir.Path() + "/scan \"one\"";
    ASSERT_EQ(test_support::Run("mkdir " + QuoteForShell(folder)), 0);
    command_result made = Command_Run("ffmpeg -v error -f lavfi -i testsrc=s=16x16:r=24:d=0.125 -pix_fmt rgb48le -start_number 0 " +
                                      QuoteForShell(folder + "/f%02d.tif") + " </dev/null");
    ASSERT_TRUE(made.Succeeded());
    dir.Write("list.txt", "file " + std::string("'") + folder + "/f00.tif'\noption pattern_type none\nduration 0.041667\nfile '" + folder +
                              "/f01.tif'\noption pattern_type none\nduration 0.041667\n");
    std::string side = dir.Write("side.txt", "checksums\n");
    std::string output = folder + "/out.mkv", sidecar = folder + "/out.framemd5";

    std::string command = "ffmpeg -xerror -loglevel error -framerate 24 -f image2 -c:v tiff -start_number 0 -i " + QuoteForShell(folder + "/f%02d.tif") +
                          " -f concat -safe 0 -i " + QuoteForShell(dir.File("list.txt")) +
                          " -map 0 -map 1 -c:v ffv1 -level 3 -coder 1 -context 1 -g 1 -slices 4 -slicecrc 1 -threads 2 -attach " + QuoteForShell(side) +
                          " -metadata:s:2 mimetype=application/octet-stream -metadata:s:2 " + QuoteForShell("filename=side.txt") + " -f matroska " +
                          QuoteForShell(output) + " -f framemd5 " + QuoteForShell(sidecar) + " </dev/null";
    command_result r = Command_Run(command);
    ASSERT_TRUE(r.Succeeded()) << r.ExitStatus << "\n" << command;
    EXPECT_EQ(test_support::ReadFile(output).substr(0, 4), "\x1A\x45\xDF\xA3");
    EXPECT_NE(test_support::ReadFile(output).find("side.txt"), std::string::npos);
    EXPECT_NE(test_support::ReadFile(sidecar).find("#format: frame checksums"), std::string::npos);

    // A missing input fails the command with a status that is not 0.
    r = Command_Run("ffmpeg -xerror -loglevel quiet -i " + QuoteForShell(folder + "/missing.tif") + " -c:v ffv1 -f matroska -y " + QuoteForShell(output) +
                    " </dev/null");
    EXPECT_FALSE(r.Succeeded());
    EXPECT_GT(r.ExitStatus, 0);
}

} // namespace
