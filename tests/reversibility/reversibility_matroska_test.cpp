// Cross-checks with real Matroska files made by ffmpeg: a version-1 document
// attached by ffmpeg comes back identical, and a file with the version-2
// document appended is still read by ffprobe.
#include "reversibility/reversibility_writer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/filemap.h"
#include "core/text.h"
#include "support/programs.h"
#include "support/reversibility_test_reader.h"
#include "support/temp_dir.h"

namespace
{

using test_support::Capture;
using test_support::ReadFile;

// Writes a document describing three files and returns its path. The heads differ in one byte only
// and the tails are equal. The callers read the document once w has been destroyed on return.
std::string WriteDocument(const test_support::temp_dir& dir, errors& reg)
{
    reversibility_writer w;
    w.Name = dir.File("scan.inkwashed_reversibility_data");
    w.Channel.Errors = &reg;
    std::vector<uint8_t> head(2048), tail{1, 2, 3, 4};
    // i * 31 alone would repeat every 256 bytes, and the shifted term breaks that: byte 0 is 0,
    // while byte 256 is (7936 + 8) mod 256 = 8.
    for (size_t i = 0; i < head.size(); i++)
        head[i] = uint8_t(i * 31 + (i >> 5));
    for (uint64_t order = 0; order < 3; order++)
    {
        reversibility_file_info info;
        info.FileName = "scan/f_" + std::to_string(order) + ".dpx";
        // The same buffer serves all three files, so the pointers in info describe this file's
        // bytes only until the next pass changes them.
        head[200] = uint8_t(order);
        info.BeforeData = head.data();
        info.BeforeData_Size = head.size();
        info.AfterData = tail.data();
        info.AfterData_Size = tail.size();
        w.AddFile(info, order);
    }
    return w.Name;
}

// Makes a two-frame FFV1 file and returns its path, or an empty string when ffmpeg fails, which
// callers must check. extra goes into the shell command as it is, so paths in it must already be
// quoted. It stands before the output name because ffmpeg applies options to the file that follows
// them.
std::string MakeMatroska(const test_support::temp_dir& dir, const std::string& extra)
{
    std::string out = dir.File("out.mkv");
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 2 -c:v ffv1 "
                          + extra + " " + QuoteForShell(out);
    if (test_support::Run(command) != 0)
        return std::string();
    return out;
}

TEST(ReversibilityMatroska, Version1AttachedByFfmpegComesBackIdentical)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    test_support::temp_dir dir;
    errors reg;
    std::string doc = WriteDocument(dir, reg);
    ASSERT_EQ(reg.ReportText(), "");
    // The Matroska muxer needs a MIME type for an attachment, and s:t addresses the attachment
    // streams.
    std::string mkv = MakeMatroska(dir, "-attach " + QuoteForShell(doc) + " -metadata:s:t mimetype=application/octet-stream");
    ASSERT_FALSE(mkv.empty());

    std::string extracted = dir.File("extracted");
    ASSERT_TRUE(test_support::Programs({"mkvextract"}));
    // mkvextract numbers attachments from 1, and this file has just one.
    ASSERT_EQ(test_support::Run("mkvextract -q " + QuoteForShell(mkv) + " attachments 1:" + QuoteForShell(extracted) + " >/dev/null"), 0);
    std::string original = ReadFile(doc);
    EXPECT_EQ(ReadFile(extracted), original);

    test_reversibility::document parsed;
    std::string error;
    ASSERT_TRUE(test_reversibility::ReadDocument(reinterpret_cast<const uint8_t*>(original.data()), original.size(), parsed, error)) << error;
    ASSERT_EQ(parsed.tracks.size(), 1u);
    EXPECT_EQ(parsed.tracks[0].files.size(), 3u);
}

TEST(ReversibilityMatroska, Version2AppendedFileStillReadsInFfprobe)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}));
    test_support::temp_dir dir;
    errors reg;
    std::string doc = WriteDocument(dir, reg);
    std::string mkv = MakeMatroska(dir, "");
    ASSERT_FALSE(mkv.empty());
    std::string before = ReadFile(mkv);

    Version2_Append(doc, mkv, &reg);
    EXPECT_EQ(reg.ReportText(), "");
    std::string after = ReadFile(mkv);
    ASSERT_GT(after.size(), before.size());
    // Appending must leave each earlier byte as it was, including the sizes and offsets stored
    // inside the Matroska file.
    EXPECT_EQ(after.substr(0, before.size()), before);

    // Error output is merged into the captured text, so a complaint about the appended bytes would
    // break the exact comparison as well.
    std::string probe = Capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + QuoteForShell(mkv) + " 2>&1");
    EXPECT_EQ(probe, "ffv1\n");
    // The pipeline's status is that of grep, and -x demands a whole line: a count of 2 passes, 12
    // or 20 does not.
    EXPECT_EQ(test_support::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + QuoteForShell(mkv)
                  + " | grep -qx 2"),
              0);

    // Only the added bytes are parsed, which shows that they form a complete document with a
    // header of their own.
    std::string appended = after.substr(before.size());
    test_reversibility::document parsed;
    std::string error;
    ASSERT_TRUE(test_reversibility::ReadDocument(reinterpret_cast<const uint8_t*>(appended.data()), appended.size(), parsed, error)) << error;
    EXPECT_EQ(parsed.version, 2u);
    ASSERT_EQ(parsed.tracks.size(), 1u);
    EXPECT_EQ(parsed.tracks[0].files[2].name, "scan/f_2.dpx");
}

} // namespace
