// The inkwashed executable with the real ffmpeg: folders of small files made
// by ffmpeg, ImageMagick and the test writers are packed (with the full check
// after encoding), restored into another folder and compared with the
// sources byte for byte.
#include "core/text.h"
#include "formats/tiff_fixture.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;
using test_support::temp_dir;

struct program_result
{
    int status;
    std::string out;
    std::string err;
};

// A work folder (the current folder of every run) and a temporary folder of
// the tool's own.
struct workspace
{
    temp_dir work;
    temp_dir tmp;

    std::string Path(const std::string& name) const { return work.File(name); }

    program_result Inkwashed(const std::vector<std::string>& arguments) const
    {
        std::string command = "cd " + QuoteForShell(work.Path()) + " && TMPDIR=" + QuoteForShell(tmp.Path()) + " " +
                              QuoteForShell(INKWASHED_EXECUTABLE);
        for (const std::string& a : arguments)
            command += " " + QuoteForShell(a);
        command += " </dev/null >" + QuoteForShell(tmp.File("out.txt")) + " 2>" + QuoteForShell(tmp.File("err.txt"));
        int status = test_support::Run(command);
        program_result result{status, test_support::ReadFile(tmp.File("out.txt")), test_support::ReadFile(tmp.File("err.txt"))};
        fs::remove(tmp.File("out.txt"));
        fs::remove(tmp.File("err.txt"));
        return result;
    }

    // ffmpeg with the arguments, in the work folder.
    void FFmpeg(const std::string& arguments) const
    {
        ASSERT_EQ(test_support::Run("cd " + QuoteForShell(work.Path()) + " && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                    arguments),
                  0)
            << arguments;
    }

    void Shell(const std::string& command) const
    {
        ASSERT_EQ(test_support::Run("cd " + QuoteForShell(work.Path()) + " && " + command), 0) << command;
    }
};

// Every regular file below `root`, by its path relative to it.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    if (!fs::is_directory(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = test_support::ReadFile(entry.path().string());
    return files;
}

// The restored folder holds exactly the source files, byte for byte.
void ExpectSameTree(const std::string& source, const std::string& restored)
{
    std::map<std::string, std::string> a = Tree(source), b = Tree(restored);
    ASSERT_FALSE(a.empty()) << source;
    for (const auto& [name, content] : a)
    {
        auto found = b.find(name);
        ASSERT_NE(found, b.end()) << name << " not restored";
        EXPECT_TRUE(found->second == content) << name << " differs (" << found->second.size() << " bytes, source " << content.size() << ")";
    }
    EXPECT_EQ(a.size(), b.size()) << restored;
}

// Packs the folder with the full check, restores the archive into another
// folder and compares.
void RoundTrip(const workspace& w, const std::string& folder, std::vector<std::string> options = {})
{
    options.insert(options.begin(), "--check");
    options.push_back(folder);
    program_result pack = w.Inkwashed(options);
    ASSERT_EQ(pack.status, 0) << pack.err << pack.out;
    EXPECT_NE(pack.out.find("Reversibility was checked, no issue detected."), std::string::npos) << pack.out;
    ASSERT_TRUE(fs::exists(w.Path(folder + ".mkv")));

    program_result restore = w.Inkwashed({folder + ".mkv", "-o", "restored_" + folder});
    ASSERT_EQ(restore.status, 0) << restore.err << restore.out;
    ExpectSameTree(w.Path(folder), w.Path("restored_" + folder + "/" + folder));
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"})); }
};

// Every DPX flavour that ffmpeg writes.
class EndToEndDpx : public EndToEnd, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(EndToEndDpx, RoundTrip)
{
    workspace w;
    w.Shell("mkdir -p scan");
    w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 3 -pix_fmt " + std::string(GetParam()) +
             " -f image2 scan/frame_%06d.dpx");
    RoundTrip(w, "scan");
}

INSTANTIATE_TEST_SUITE_P(EveryFlavourFFmpegWrites, EndToEndDpx,
                         ::testing::Values("gray", "gray16le", "gray16be", "rgb24", "rgba", "rgb48le", "rgb48be", "rgba64le",
                                           "rgba64be", "gbrp10le", "gbrp10be", "gbrp12le", "gbrp12be"));

// Images and sound of the other formats, one folder each: the files ffmpeg
// (or ImageMagick) makes of them.
struct sample
{
    const char* name;
    const char* make; // shell command in the work folder, making the folder's files
};

class EndToEndFormat : public EndToEnd, public ::testing::WithParamInterface<sample>
{
};

TEST_P(EndToEndFormat, RoundTrip)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    workspace w;
    const std::string folder = GetParam().name;
    w.Shell("mkdir -p " + folder + " && cd " + folder + " && " + GetParam().make);
    RoundTrip(w, folder);
}

#define FFMPEG "ffmpeg -nostdin -hide_banner -loglevel error -y "
INSTANTIATE_TEST_SUITE_P(
    TiffPsdAndSound, EndToEndFormat,
    ::testing::Values(
        sample{"tiff8", FFMPEG "-f lavfi -i testsrc2=size=24x6:rate=24 -frames:v 2 -pix_fmt rgb24 -compression_algo raw t_%04d.tif"},
        sample{"tiff16", FFMPEG "-f lavfi -i testsrc2=size=24x6:rate=24 -frames:v 2 -pix_fmt rgb48le -compression_algo raw t_%04d.tif"},
        sample{"psd", "convert -size 20x6 gradient:red-blue p_0001.psd && convert -size 20x6 gradient:green-white p_0002.psd"},
        sample{"wav", FFMPEG "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.05 -ac 2 -c:a pcm_s24le sound.wav"},
        sample{"rf64", FFMPEG "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.05 -c:a pcm_s16le -rf64 always sound.wav"},
        sample{"aiff", FFMPEG "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.05 -c:a pcm_s16be sound.aif"}),
    [](const ::testing::TestParamInfo<sample>& info) { return std::string(info.param.name); });
#undef FFMPEG

TEST_F(EndToEnd, AviWithSound)
{
    workspace w;
    w.Shell("mkdir -p avi");
    w.FFmpeg("-f lavfi -i testsrc2=size=48x4:rate=25 -f lavfi -i sine=r=48000 -t 0.08 -c:v v210 -c:a pcm_s16le avi/clip.avi");
    RoundTrip(w, "avi");
}

TEST_F(EndToEnd, ArchiveFolderWithSidecarsAndVersionTwo)
{
    workspace w;
    w.Shell("mkdir -p reel/scans reel/sound reel/docs");
    w.FFmpeg("-f lavfi -i testsrc2=size=30x6:rate=24 -frames:v 4 -pix_fmt gbrp10be -f image2 reel/scans/r_%05d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000 -t 0.16 -c:a pcm_s24le reel/sound/r.wav");
    w.Shell("cd reel && md5sum scans/* sound/* > docs/checksums.md5 && printf '<reel id=\"1\"/>\\n' > docs/notes.xml && : > docs/empty.txt");
    RoundTrip(w, "reel", {"--hash"});

    // Version 2: the reversibility data and the small files follow the
    // Matroska data.
    w.Shell("mkdir -p two && cp -r reel/* two/");
    RoundTrip(w, "two", {"--output-version", "2"});
    std::string streams = test_support::Capture("ffprobe -v error -show_entries stream=codec_type -of csv " +
                                                QuoteForShell(w.Path("two.mkv")));
    EXPECT_EQ(streams, "stream,video\nstream,audio\n");
}

TEST_F(EndToEnd, ChecksumListsBesideTheSources)
{
    workspace w;
    w.Shell("mkdir -p sums");
    w.FFmpeg("-f lavfi -i testsrc2=size=24x4:rate=24 -frames:v 2 -pix_fmt rgb48be -f image2 sums/s_%02d.dpx");
    w.Shell("cd sums && md5sum s_01.dpx s_02.dpx > list.md5");
    const std::string real = test_support::Capture("md5sum " + QuoteForShell(w.Path("sums/s_02.dpx"))).substr(0, 32);

    // Right digests: the sources are packed and checked.
    program_result right = w.Inkwashed({"--hash", "--check", "sums"});
    ASSERT_EQ(right.status, 0) << right.err << right.out;
    EXPECT_NE(right.out.find("Reversibility was checked, no issue detected."), std::string::npos) << right.out;
    fs::remove(w.Path("sums.mkv"));

    // One wrong digest: the run fails before encoding and names the file
    // with both digests.
    const std::string wrong = "0123456789abcdef0123456789abcdef";
    w.Shell("cd sums && sed -i '2s/^" + real + "/" + wrong + "/' list.md5");
    const std::string named = "       sums/s_02.dpx (computed " + real + ", listed " + wrong + ")\n";
    program_result differs = w.Inkwashed({"--hash", "--check", "sums"});
    EXPECT_NE(differs.status, 0);
    EXPECT_NE(differs.err.find("Error: undecodable computed hashes are not same as hashes in hash files.\n" + named),
              std::string::npos)
        << differs.err;
    EXPECT_EQ(differs.out.find("no issue detected"), std::string::npos) << differs.out;
    EXPECT_FALSE(fs::exists(w.Path("sums.mkv")));

    // Packed without --hash, the wrong list travels as it is: a restore with
    // --hash compares the restored files with it, a plain restore does not.
    program_result packed = w.Inkwashed({"sums"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    program_result hashed = w.Inkwashed({"--hash", "sums.mkv", "-o", "with_hash"});
    EXPECT_NE(hashed.status, 0);
    EXPECT_NE(hashed.err.find(named), std::string::npos) << hashed.err;
    program_result plain = w.Inkwashed({"sums.mkv", "-o", "plain"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    ExpectSameTree(w.Path("sums"), w.Path("plain/sums"));
}

TEST_F(EndToEnd, ReadOnlySourcesSurviveTheCheck)
{
    workspace w;
    w.Shell("mkdir -p ro");
    w.FFmpeg("-f lavfi -i testsrc2=size=24x4:rate=24 -frames:v 2 -pix_fmt rgb48be -f image2 ro/f_%03d.dpx");
    w.Shell("chmod 0444 ro/* && chmod 0555 ro");
    std::map<std::string, std::string> before = Tree(w.Path("ro"));
    program_result pack = w.Inkwashed({"--check", "ro"});
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(Tree(w.Path("ro")), before);
    struct stat st;
    ASSERT_EQ(stat(w.Path("ro/f_001.dpx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    w.Shell("chmod 0755 ro");
}

TEST_F(EndToEnd, AFlavourTheInstalledFFmpegCannotDecode)
{
    // ffmpeg 5.1 refuses bit-packed 10-bit TIFF: the run fails, says so and
    // leaves no archive that looks finished.
    workspace w;
    w.Shell("mkdir -p packed");
    for (int i = 1; i <= 2; ++i)
    {
        tiff_fixture::spec s;
        s.BitDepth = 10;
        s.Width = 8;
        s.Height = 2;
        s.Seed = uint32_t(i);
        tiff_fixture::file f = tiff_fixture::Make(s);
        w.work.Write("packed/p_" + std::to_string(i) + ".tif", f.Bytes.data(), f.Bytes.size());
    }
    program_result pack = w.Inkwashed({"packed"});
    EXPECT_NE(pack.status, 0);
    EXPECT_NE(pack.err.find("Error: the ffmpeg command failed with exit status"), std::string::npos) << pack.err;
    EXPECT_NE(pack.err.find("packed is not encoded."), std::string::npos) << pack.err;
    if (fs::exists(w.Path("packed.mkv")))
    {
        EXPECT_NE(pack.err.find("Warning: packed.mkv is incomplete, it must not be used."), std::string::npos) << pack.err;
    }
    EXPECT_EQ(pack.out.find("no issue detected"), std::string::npos);
}

TEST_F(EndToEnd, DisplayedCommandRunsAsPrinted)
{
    workspace w;
    w.Shell("mkdir -p shown");
    w.FFmpeg("-f lavfi -i testsrc2=size=24x4:rate=24 -frames:v 2 -pix_fmt rgb24 -f image2 shown/s_%02d.dpx");
    for (const char* version : {"1", "2"})
    {
        SCOPED_TRACE(version);
        program_result shown = w.Inkwashed({"-d", "--output-version", version, "shown"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        ASSERT_FALSE(shown.out.empty());
        w.Shell(shown.out);
        program_result restore = w.Inkwashed({"shown.mkv", "-o", std::string("restored_") + version});
        ASSERT_EQ(restore.status, 0) << restore.err;
        ExpectSameTree(w.Path("shown"), w.Path(std::string("restored_") + version + "/shown"));
        fs::remove(w.Path("shown.mkv"));
        // The printed command removed what it used.
        EXPECT_TRUE(fs::is_empty(w.tmp.Path())) << w.tmp.Path();
    }
}

} // namespace
