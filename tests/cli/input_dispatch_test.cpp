// The Matroska input driver: what it says about Matroska files, where it
// restores them, and the check again with one Vulkan decoder fewer.
#include "cli/analysis_fixture.h"

#include <gtest/gtest.h>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

// A Matroska file written by ffmpeg alone: no reversibility data.
std::string PlainMatroska(const temp_dir& dir)
{
    std::string path = dir.File("plain.mkv");
    int status = test_support::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=1 -frames:v 2 -c:v ffv1 '" + path + "'");
    EXPECT_EQ(status, 0) << "ffmpeg (tools/deps.txt) is needed";
    return path;
}

TEST(MatroskaInput, PlainFFmpegFile)
{
    temp_dir dir;
    std::string mkv = PlainMatroska(dir);

    // --info: nothing created it, no error.
    auto info = NewRun({mkv}, dir.File("doc.rev"));
    info->SetInfo(true);
    info->log_text = std::make_unique<std::string>();
    output o = AnalyseCaptured(*info);
    EXPECT_EQ(o.result, 0) << o.err << info->errors.ReportText();
    EXPECT_EQ(o.out.find("created by"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("Error"), std::string::npos) << o.err;
    EXPECT_TRUE(info->streams.empty());
    EXPECT_TRUE(info->attachments.empty());

    // Decoding: no reversibility data is an error.
    auto decode = NewRun({mkv}, dir.File("doc.rev"));
    decode->quiet = false;
    decode->log_text = std::make_unique<std::string>();
    o = AnalyseCaptured(*decode);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("\nError: No reversibility data found."), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Files are in"), std::string::npos) << o.out;
    EXPECT_NE(decode->log_text->find("\nInfo: No reversibility data found.\nError: No reversibility data found."),
              std::string::npos)
        << *decode->log_text;
    EXPECT_TRUE(decode->attachments.empty());
}

} // namespace
