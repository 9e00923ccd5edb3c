// Matroska files made by the real tools: ffmpeg attaching the reversibility
// data before the Clusters, mkvpropedit adding it after them, and the
// version-2 root appended after ffmpeg's output by the reversibility writer.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "matroska_fixture.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

bool Require(const char* tool)
{
    if (HaveProgram(tool))
        return true;
    ADD_FAILURE() << "the tool " << tool << " is missing; run make deps";
    return false;
}

struct real_files
{
    temp_dir dir;
    std::string before, after, head, lut;
    std::string doc_path;

    real_files()
    {
        before = std::string(3000, '\0');
        for (size_t i = 0; i < before.size(); i++)
            before[i] = char(i * 7 + (i >> 4));
        after = "trailer";
        head = "RIFF....WAVEfmt ";
        std::vector<reversibility_file_info> sequence;
        std::vector<std::string> names;
        for (int i = 0; i < 3; i++)
            names.push_back("scan/f_" + std::to_string(i) + ".dpx");
        for (int i = 0; i < 3; i++)
        {
            reversibility_file_info info;
            info.FileName = names[i];
            info.BeforeData = reinterpret_cast<const uint8_t*>(before.data());
            info.BeforeData_Size = before.size();
            info.AfterData = reinterpret_cast<const uint8_t*>(after.data());
            info.AfterData_Size = after.size();
            sequence.push_back(info);
        }
        reversibility_file_info audio;
        audio.NoMask = true;
        audio.FileName = "scan/sound.wav";
        audio.BeforeData = reinterpret_cast<const uint8_t*>(head.data());
        audio.BeforeData_Size = head.size();
        reversibility_file_info sidecar;
        sidecar.NoMask = true;
        sidecar.Attachment = true;
        sidecar.FileName = "scan/notes.txt";
        sidecar.FileSize = 12;
        // An attachment stored inside the data whose bytes do not compress,
        // so that mkvpropedit finds no room for the document before the
        // Clusters.
        lut.resize(20000);
        uint32_t x = 1;
        for (char& c : lut)
            c = char((x = x * 1103515245 + 12345) >> 24);
        reversibility_file_info table;
        table.NoMask = true;
        table.Attachment = true;
        table.FileName = "scan/grade.lut";
        table.InData = reinterpret_cast<const uint8_t*>(lut.data());
        table.InData_Size = lut.size();
        doc_path = dir.Write("scan.inkwashed_reversibility_data", WriterDocument({sequence, {audio}, {sidecar}, {table}}));
    }

    // Two tracks, like the document: FFV1 video and FLAC audio.
    std::string Encode(const std::string& name, const std::string& extra)
    {
        std::string out = dir.File(name);
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000:duration=0.12 "
                              "-frames:v 3 -c:v ffv1 -c:a flac " + extra + " " + QuoteForShell(out);
        EXPECT_EQ(test_support::Run(command), 0) << command;
        return out;
    }
};

std::string Md5sum(const std::string& path)
{
    return Capture("md5sum " + QuoteForShell(path)).substr(0, 32);
}

TEST(MatroskaRealFiles, AttachedByFfmpegAddedByMkvpropeditAppendedAsVersion2)
{
    if (!Require("ffmpeg") || !Require("mkvpropedit") || !Require("md5sum"))
        return;
    real_files f;

    std::string v1 = f.Encode("v1.mkv", "-attach " + QuoteForShell(f.doc_path) + " -metadata:s:t mimetype=application/octet-stream");

    std::string added = f.Encode("added.mkv", "");
    ASSERT_EQ(test_support::Run("mkvpropedit -q " + QuoteForShell(added) + " --attachment-mime-type application/octet-stream --add-attachment "
                  + QuoteForShell(f.doc_path)),
              0);
    // The document went after the Clusters: the reader must jump ahead to it.
    std::string layout = Capture("mkvinfo -v -v " + QuoteForShell(added));
    size_t attachments = layout.find("+ Attachments at "), cluster = layout.find("+ Cluster at ");
    ASSERT_TRUE(attachments != std::string::npos && cluster != std::string::npos) << layout;
    EXPECT_GT(std::stoull(layout.substr(attachments + 17)), std::stoull(layout.substr(cluster + 13))) << layout;

    std::string v2 = f.Encode("v2.mkv", "");
    EXPECT_EQ(AppendVersion2(f.doc_path, v2), "");

    std::string stores;
    for (const std::string& path : {v1, added, v2})
    {
        reader_run r(action_flags().set(Action_Info));
        EXPECT_FALSE(r.File(path)) << path;
        EXPECT_EQ(r.m->LibraryName(), "INKwashed") << path;
        ASSERT_EQ(r.m->Tracks().size(), 2u) << path;
        EXPECT_EQ(r.m->Tracks()[0]->format, TrackFormat_FFV1) << path; // VFW, with an FFV1 header
        EXPECT_EQ(r.m->Tracks()[1]->format, TrackFormat_FLAC) << path;
        if (stores.empty())
        {
            stores = r.Stores();
            EXPECT_NE(stores.find("0 name scan/f_0.dpx\n"), std::string::npos) << stores;
            EXPECT_NE(stores.find("2 name scan/f_2.dpx\n2 before " + f.before + "\n2 after trailer\n"), std::string::npos) << stores;
            EXPECT_NE(stores.find("track 1: count 0 single\n0 name scan/sound.wav\n0 before RIFF....WAVEfmt \n"), std::string::npos) << stores;
        }
        else
            EXPECT_EQ(r.Stores(), stores) << path;
        ASSERT_EQ(r.m->Attachments().count("scan/notes.txt"), 1u) << path;
        EXPECT_EQ(r.m->Attachments().at("scan/notes.txt").ExpectedSize, 12u) << path;
        ASSERT_EQ(r.m->Attachments().count("scan/grade.lut"), 1u) << path;
        EXPECT_EQ(r.m->Attachments().at("scan/grade.lut").ActualSize, 20000u) << path;

        // The MD5 of the file as it is read, also after the jump ahead (the
        // stored headers do not belong to these frames: the check's reports
        // do not matter here).
        reader_run md5(action_flags().set(Action_Check).set(Action_OutputHash));
        md5.m->HashOnlyCheck = true;
        testing::internal::CaptureStdout();
        md5.File(path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInfo: Output file MD5 is " + Md5sum(path) + ".\n") << path;
    }
}

} // namespace
