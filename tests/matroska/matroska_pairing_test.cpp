// An AVI file stands for several Matroska tracks (its video and each audio
// stream) but has no InkWashedTrack of its own: its elements are in the
// segment element. The InkWashedTrack elements of the inputs after it must be
// paired with the tracks after the AVI's.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "encode_fixture.h"
#include "reversibility/reversibility.h"
#include "matroska_fixture.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

std::string Name(const reversibility* store)
{
    return store ? std::string(store->DataAt(reversibility::Kind_FileName, 0)) : std::string("none");
}

struct avi_and_wav
{
    temp_dir dir;
    avi_and_wav()
    {
        std::string src = dir.Path() + "/src";
        EXPECT_EQ(Run("mkdir -p " + QuoteForShell(src) + " && cd " + QuoteForShell(src)
                      + " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=96x8:r=25:d=0.12 -f lavfi -i sine=f=440:d=0.12 -c:v v210 -c:a pcm_s16le a.avi"
                        " && ffmpeg -nostdin -v error -y -f lavfi -i sine=f=880:d=0.12 -c:a pcm_s16le b.wav && printf 'notes' > 0.txt"),
                  0);
    }
};

TEST(MatroskaPairing, TracksAfterAnAviFile)
{
    avi_and_wav f;
    for (int version : {1, 2})
        for (bool sidecar : {false, true})
        {
            encoding e;
            e.root = f.dir.Path();
            e.version = version;
            if (sidecar)
                e.sources.push_back({"attachment", {"src/0.txt"}});
            e.sources.push_back({"avi", {"src/a.avi"}});
            e.sources.push_back({"wav", {"src/b.wav"}});
            e.mkv = f.dir.File("out" + std::to_string(version) + (sidecar ? "s" : "") + ".mkv");
            ASSERT_EQ(Encode(e), "");

            reader_run r;
            EXPECT_FALSE(r.File(e.mkv));
            ASSERT_EQ(r.m->Tracks().size(), 3u) << version << sidecar;
            EXPECT_EQ(r.m->Tracks()[0]->format, TrackFormat_FFV1);
            EXPECT_EQ(r.m->Tracks()[2]->format, TrackFormat_FLAC);
            EXPECT_EQ(Name(r.m->SegmentStore()), "src/a.avi") << version << sidecar;
            EXPECT_EQ(Name(r.m->Tracks()[0]->store.get()), "none") << version << sidecar;
            EXPECT_EQ(Name(r.m->Tracks()[1]->store.get()), "none") << version << sidecar;
            EXPECT_EQ(Name(r.m->Tracks()[2]->store.get()), "src/b.wav") << version << sidecar;
            EXPECT_EQ(r.Report(), "");
        }
}

// The other order cannot be told apart in the stored data (the WAV's track
// element would come first): the encoding refuses it.
TEST(MatroskaPairing, AviAfterAnotherTrackIsRefusedWhenEncoding)
{
    avi_and_wav f;
    encoding e;
    e.root = f.dir.Path();
    e.sources.push_back({"wav", {"src/b.wav"}});
    e.sources.push_back({"avi", {"src/a.avi"}});
    e.mkv = f.dir.File("out.mkv");
    std::string result = Encode(e);
    EXPECT_NE(result.find("container file (must be the only one and come before any track)"), std::string::npos) << result;
}

} // namespace
