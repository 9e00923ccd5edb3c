// The element walk: recognition, the size rules, the jump ahead to the
// reversibility data and back, buffered read methods and the output MD5.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include "reversibility/reversibility.h"
#include "matroska_fixture.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

// A small document: one audio-like track stored single-file, one masked
// track with two files, and an attachment record.
std::string Document()
{
    std::string track0 = EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "clip/a.wav") + RevPayload(id::BeforeData, "RIFFhead")
                                                             + RevPayload(id::AfterData, "tail"));
    std::string track1 = EbmlElement(id::InkWashedTrack, RevPayload(id::MaskFileName, "clip/f_0.dpx") + RevPayload(id::MaskBeforeData, "SDPXhead"));
    std::string block0 = EbmlElement(id::InkWashedBlock, EbmlElement(id::MaskFileName, EbmlStoredPayload(std::string(12, '\0')))
                                                             + RevPayload(id::BeforeData, "one"));
    std::string block1 = EbmlElement(id::InkWashedBlock, EbmlElement(id::MaskFileName, EbmlStoredPayload(std::string(11, '\0') + "\x01"))
                                                             + RevPayload(id::BeforeData, "two") + RevPayload(id::InData, "in"));
    return RevHeader(1) + RevSegment() + track0 + track1 + block0 + block1;
}

// The Clusters hold no block, only filler (the walk's tests decode nothing).
mkv_layout Layout()
{
    mkv_layout l;
    l.tracks = {mkv_track{"A_FLAC"}, mkv_track{"V_FFV1", 0, 64, 48}};
    for (int c = 0; c < 3; c++)
        l.clusters.push_back({Filler("audio"), Filler("video")});
    return l;
}

// A check by MD5 only, which writes nothing: the stores' tracks are
// prepared (a single-file store then counts its one file).
action_flags Checking()
{
    return action_flags().set(Action_Check).set(Action_OutputHash);
}
std::string Prepared(std::string stores)
{
    stores.replace(stores.find("count 0 single"), 14, "count 1 single");
    return stores;
}
// No report of the reader's own kind (the tracks of the walk's tests have no
// frames for their stored files).
bool NoWalkReport(const std::string& report)
{
    return report.find("Matroska") == std::string::npos;
}

const char* const ExpectedStores = "segment: none\n"
                                   "track 0: count 0 single\n0 name clip/a.wav\n0 before RIFFhead\n0 after tail\n"
                                   "track 1: count 2\n0 name clip/f_0.dpx\n0 before one\n1 name clip/f_0.dpy\n1 before two\n1 in in\n";

TEST(MatroskaWalk, NotRecognised)
{
    std::string header_only = EbmlElement(id::EBML, EbmlElement(id::DocType, "matroska"));
    for (const std::string& bytes : {std::string(), std::string("abc"), std::string("\x1A\x45\xDF", 3), std::string("RIFF....WAVE"), header_only,
                                     header_only + EbmlElement(0xEC, std::string(20, '\0')),
                                     // An EBML header that runs past the end: no Segment, nothing known.
                                     std::string("\x1A\x45\xDF\xA3\x88", 5) + "abc"})
    {
        reader_run r;
        EXPECT_TRUE(r.Bytes(bytes)) << bytes.size();
        EXPECT_EQ(r.Report(), "");
    }
}

TEST(MatroskaWalk, ReversibilityDataWhereverItStands)
{
    struct place
    {
        const char* what;
        bool attachments_after_clusters;
        bool seek_head;
        bool version2;
    };
    const place places[] = {
        {"attachments before the clusters", false, true, false},
        {"attachments after the clusters, listed in the SeekHead", true, true, false},
        {"attachments after the clusters, no SeekHead", true, false, false},
        {"version-2 root after the Segment", false, true, true},
        {"version-2 root after the Segment, no SeekHead", false, false, true},
    };
    for (const place& p : places)
    {
        mkv_layout l = Layout();
        l.seek_head = p.seek_head;
        l.attachments_after_clusters = p.attachments_after_clusters;
        if (p.version2)
            l.after_segment = RevRoot(Document());
        else
            l.attachments = {{"scan.inkwashed_reversibility_data", Document()}};
        reader_run r;
        EXPECT_FALSE(r.Bytes(BuildMatroska(l))) << p.what;
        EXPECT_EQ(r.Stores(), ExpectedStores) << p.what;
        EXPECT_EQ(r.m->LibraryName(), "INKwashed") << p.what;
        EXPECT_EQ(r.m->INKwashed_LibraryNameVersion_Get(), std::string("INKwashed ") + INKWASHED_VERSION) << p.what;
        EXPECT_EQ(r.Report(), "") << p.what;
    }
}

TEST(MatroskaWalk, NoReversibilityData)
{
    reader_run r(action_flags().set(Action_Info));
    EXPECT_FALSE(r.Bytes(BuildMatroska(Layout())));
    EXPECT_EQ(r.m->INKwashed_LibraryNameVersion_Get(), "");
    EXPECT_EQ(r.m->ReversibilityHashes(), nullptr);
    EXPECT_EQ(r.Report(), "");
}

TEST(MatroskaWalk, TrackNumbersAndSizes)
{
    {
        mkv_layout l;
        l.tracks = {mkv_track{"V_FFV1", 0, 1920, 1080}, mkv_track{"A_FLAC"}};
        reader_run r;
        r.Bytes(BuildMatroska(l));
        EXPECT_EQ(r.m->TrackNumbers(), (std::vector<uint64_t>{1, 2}));
        EXPECT_TRUE(r.m->TrackNumbersInOrder());
        EXPECT_EQ(r.m->Tracks()[0]->width, 1920u);
        EXPECT_EQ(r.m->Tracks()[0]->height, 1080u);
        EXPECT_EQ(r.m->Tracks()[1]->format, TrackFormat_FLAC);
    }
    {
        mkv_layout l;
        l.tracks = {mkv_track{"V_FFV1", 2, 70000, 200}, mkv_track{"A_FLAC", 1}};
        reader_run r;
        r.Bytes(BuildMatroska(l));
        EXPECT_EQ(r.m->TrackNumbers(), (std::vector<uint64_t>{2, 1}));
        EXPECT_FALSE(r.m->TrackNumbersInOrder());
        EXPECT_EQ(r.m->Tracks()[0]->width, 0u) << "a 3-byte PixelWidth reads as 0";
        EXPECT_EQ(r.m->Tracks()[0]->height, 200u);
    }
}

// A Segment of unknown size, one that claims more than the file holds, and
// the quick check, which reads no further than the Segment header.
TEST(MatroskaWalk, SegmentSizeRules)
{
    mkv_layout l = Layout();
    l.attachments = {{"doc", Document()}};
    {
        l.segment_unknown_size = true;
        reader_run r;
        EXPECT_FALSE(r.Bytes(BuildMatroska(l)));
        EXPECT_EQ(r.Stores(), ExpectedStores);
        EXPECT_NE(r.Report().find("segment size is set as unknown"), std::string::npos) << r.Report();

        reader_run quick(action_flags().set(Action_QuickCheck));
        EXPECT_FALSE(quick.Bytes(BuildMatroska(l)));
        EXPECT_EQ(quick.m->LibraryName(), "");
        EXPECT_NE(quick.Report().find("segment size is set as unknown"), std::string::npos);
        l.segment_unknown_size = false;
    }
    {
        std::string file = BuildMatroska(l);
        std::string cut = file.substr(0, file.size() - 3);
        reader_run r;
        EXPECT_FALSE(r.Bytes(cut));
        EXPECT_EQ(r.Stores(), ExpectedStores);
        EXPECT_NE(r.Report().find("segment end offset is bigger than file size"), std::string::npos) << r.Report();
    }
    {
        reader_run quick(action_flags().set(Action_QuickCheck));
        EXPECT_FALSE(quick.Bytes(BuildMatroska(l)));
        EXPECT_EQ(quick.m->LibraryName(), "") << "a quick check reads the Segment header only";
        EXPECT_EQ(quick.Report(), "");
    }
}

// Sizes that do not fit: an element that runs past its parent's end (by its
// size or by its header), or of unknown size, or whose ID starts with a zero
// byte, is damage, said with where it stands, and the walk ends there; a
// header cut by the end of the file ends the walk.
TEST(MatroskaWalk, ElementsThatDoNotFit)
{
    std::string doc = Document();
    std::string attachments = EbmlElement(id::Attachments, EbmlElement(id::AttachedFile, EbmlElement(id::FileName, "doc") + EbmlElement(id::FileData, doc)));
    std::string header = EbmlElement(id::EBML, EbmlElement(id::DocType, "matroska"));
    auto segment = [&](const std::string& body) { return header + EbmlElement(id::Segment, body); };

    // A child whose size runs past its parent's end, and a child whose
    // header starts inside the parent and ends after it.
    std::string straddling_size = EbmlElement(id::Tracks, EbmlId(id::TrackEntry) + EbmlSize(1000) + EbmlElement(id::CodecID, "A_FLAC"));
    std::string straddling_header = EbmlElement(id::Tracks, EbmlElement(id::TrackEntry, EbmlElement(id::CodecID, "A_FLAC")) + EbmlId(id::CodecPrivate));
    // The header of the following element, cut in the middle: the Tracks
    // end after its ID's first byte.
    std::string straddling_id = EbmlElement(id::Tracks, EbmlElement(id::TrackEntry, EbmlElement(id::CodecID, "A_FLAC")) + "\x63");
    std::string zero_id = EbmlElement(id::Tracks, EbmlElement(id::TrackEntry, EbmlElement(id::CodecID, "A_FLAC")) + std::string(1, '\0') + EbmlElement(id::TrackEntry, ""));
    struct row
    {
        const char* what;
        const std::string& tracks;
        const char* expected; // * stands for a number
    };
    const row rows[] = {
        {"size", straddling_size, "TrackEntry at byte * in Tracks, 1000 bytes declared, * left in its parent\n"},
        {"header", straddling_header, "unknown element at byte * in Tracks, * bytes declared, 0 left in its parent\n"},
        {"ID", straddling_id, "unknown element at byte * in Tracks, * bytes declared, 0 left in its parent\n"},
        {"zero", zero_id, "unknown element at byte * in Tracks, size unknown, * left in its parent\n"},
    };
    for (const row& w : rows)
    {
        reader_run r;
        EXPECT_FALSE(r.Bytes(segment(w.tracks + attachments)));
        EXPECT_TRUE(r.m->IsFatal()) << w.what;
        EXPECT_EQ(r.m->Tracks().size(), &w.tracks == &straddling_size ? 0u : 1u) << w.what;
        EXPECT_EQ(r.m->LibraryName(), "") << w.what << ": nothing after the damage is read";
        const std::string report = r.Report();
        EXPECT_TRUE(HasText(report, std::string("Error: undecodable Matroska element bigger than its parent (damaged file).\n       ") + w.expected))
            << w.what << "\n" << report;
    }

    // Headers cut by the end of the file, at every byte.
    std::string file = segment(EbmlElement(id::Tracks, EbmlElement(id::TrackEntry, EbmlElement(id::CodecID, "A_FLAC")))) + "\x1F\x43\xB6\x75\x10";
    for (size_t cut = file.size() - 5; cut <= file.size(); cut++)
    {
        reader_run r;
        EXPECT_FALSE(r.Bytes(file.substr(0, cut)));
        EXPECT_EQ(r.m->Tracks().size(), 1u);
    }
    // A view that ends before the file does: nothing past it is read.
    reader_run r;
    std::string whole = segment(attachments);
    EXPECT_FALSE(r.Bytes(whole.substr(0, whole.size() / 2), whole.size()));
}

TEST(MatroskaWalk, OutputMD5AlsoAfterTheJump)
{
    for (bool after : {false, true})
    {
        mkv_layout l = Layout();
        l.attachments = {{"doc", Document()}};
        l.attachments_after_clusters = after;
        // Clusters large enough for several feeds of the MD5.
        for (auto& cluster : l.clusters)
            cluster[1].payload = std::string(700000, char(0x5A + after));
        std::string file = BuildMatroska(l);
        reader_run r(Checking());
        r.m->HashOnlyCheck = true;
        testing::internal::CaptureStdout();
        r.Bytes(file);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "\nInfo: Output file MD5 is " + MD5Hex(MD5Of(file)) + ".\n");
    }
    // No reversibility data: no MD5.
    reader_run r(Checking());
    r.m->HashOnlyCheck = true;
    testing::internal::CaptureStdout();
    r.Bytes(BuildMatroska(Layout()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The buffered read methods see the file through a window that slides along
// it: the walk, the jump and the return read the same bytes as a mapping.
TEST(MatroskaWalk, BufferedReadMethods)
{
    temp_dir dir;
    for (bool version2 : {false, true})
    for (bool crc32 : {false, true})
    {
        mkv_layout l = Layout();
        l.crc32 = crc32;
        l.attachments_after_clusters = true;
        for (int c = 0; c < 5; c++)
            l.clusters.push_back({Filler(std::string(400000, char('a' + c)))});
        if (version2)
            l.after_segment = RevRoot(Document());
        else
            l.attachments = {{"doc", Document()}};
        std::string file = BuildMatroska(l);
        std::string path = dir.Write("clip.mkv", file);
        std::string expected_md5 = "\nInfo: Output file MD5 is " + MD5Hex(MD5Of(file)) + ".\n";
        for (int method : {filemap::method_mmap, filemap::method_fstream, filemap::method_fopen, filemap::method_open})
            for (uint64_t window : {uint64_t(0x10000000), uint64_t(4096), uint64_t(70000)})
            {
                reader_run r(Checking());
                r.m->HashOnlyCheck = true;
                testing::internal::CaptureStdout();
                EXPECT_FALSE(r.File(path, method, window));
                EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_md5) << method << " " << window;
                EXPECT_EQ(r.Stores(), Prepared(ExpectedStores)) << method << " " << window;
                EXPECT_TRUE(NoWalkReport(r.Report())) << r.Report();
            }
    }
}

} // namespace
