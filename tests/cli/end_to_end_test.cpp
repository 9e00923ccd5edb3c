// The inkwashed executable with the real ffmpeg: folders of small files made
// by ffmpeg, ImageMagick and the test writers are packed (with the full check
// after encoding), restored into another folder and compared with the
// sources byte for byte.
#include "core/text.h"
#include "formats/tiff_fixture.h"
#include "support/programs.h"
#include "workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using test_cli::ExpectSameTree;
using test_cli::program_result;
using test_cli::RoundTrip;
using test_cli::Tree;
using test_cli::workspace;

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

std::vector<std::string> PartialFiles(const std::string& root);

// Side files of a restored folder changed since: without leave to replace
// (-n) they are kept and reported, with -y they are replaced with the
// restored ones and keep their permissions.
void ReplaceChangedSideFiles(const workspace& w, const std::string& folder)
{
    const std::string docs = "restored_" + folder + "/" + folder + "/docs/";
    w.Shell("echo changed > " + docs + "notes.xml && echo changed > " + docs + "checksums.md5 && chmod 0600 " + docs + "notes.xml");
    program_result kept = w.Inkwashed({"-n", folder + ".mkv", "-o", "restored_" + folder});
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_NE(kept.err.find("Error: undecodable files are not same.\n"), std::string::npos) << kept.err;
    for (const char* name : {"notes.xml", "checksums.md5"})
    {
        EXPECT_NE(kept.err.find("       " + folder + "/docs/" + name + "\n"), std::string::npos) << kept.err;
        EXPECT_EQ(test_support::ReadFile(w.Path(docs + name)), "changed\n");
    }
    program_result replaced = w.Inkwashed({"-y", folder + ".mkv", "-o", "restored_" + folder});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.err.find("Error:"), std::string::npos) << replaced.err;
    ExpectSameTree(w.Path(folder), w.Path("restored_" + folder + "/" + folder));
    struct stat st;
    ASSERT_EQ(stat(w.Path(docs + "notes.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PartialFiles(w.Path("restored_" + folder)), std::vector<std::string>());
}

TEST_F(EndToEnd, ArchiveFolderWithSidecarsAndVersionTwo)
{
    workspace w;
    w.Shell("mkdir -p reel/scans reel/sound reel/docs");
    w.FFmpeg("-f lavfi -i testsrc2=size=30x6:rate=24 -frames:v 4 -pix_fmt gbrp10be -f image2 reel/scans/r_%05d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000 -t 0.16 -c:a pcm_s24le reel/sound/r.wav");
    w.Shell("cd reel && md5sum scans/* sound/* > docs/checksums.md5 && printf '<reel id=\"1\"/>\\n' > docs/notes.xml && : > docs/empty.txt");
    RoundTrip(w, "reel", {"--hash"});
    ReplaceChangedSideFiles(w, "reel");

    // Version 2: the reversibility data and the small files follow the
    // Matroska data.
    w.Shell("mkdir -p two && cp -r reel/* two/");
    RoundTrip(w, "two", {"--output-version", "2"});
    ReplaceChangedSideFiles(w, "two");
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

TEST_F(EndToEnd, AnUnavailableDecoderIsRefusedBeforeAnythingIsWritten)
{
    workspace w;
    w.Shell("mkdir -p reel");
    w.FFmpeg("-f lavfi -i testsrc2=size=24x4:rate=24 -frames:v 3 -pix_fmt rgb24 -f image2 reel/f_%04d.dpx");
    const std::string refused = "Error: decoder value 'vulkan999' is not available (unable to find Vulkan device with index 999).\n";

    // The check after encoding would decode with it: refused before ffmpeg
    // runs, nothing is left.
    program_result checked = w.Inkwashed({"--check", "reel", "--decoder", "vulkan999"}, 600);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.err.find(refused), std::string::npos) << checked.err;
    EXPECT_FALSE(fs::exists(w.Path("reel.mkv")));
    EXPECT_TRUE(fs::is_empty(w.tmp.Path()));

    // No check follows: the decoder is never used, the run packs.
    program_result unchecked = w.Inkwashed({"--no-check", "reel", "--decoder", "vulkan999"}, 600);
    ASSERT_EQ(unchecked.status, 0) << unchecked.err;
    EXPECT_EQ(unchecked.err.find(refused), std::string::npos) << unchecked.err;

    // A restore that would decode with it: refused before any file is made;
    // with a decoder that is there it restores as before.
    program_result restore = w.Inkwashed({"reel.mkv", "-o", "restored", "--decoder", "vulkan999"}, 600);
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.err.find(refused), std::string::npos) << restore.err;
    EXPECT_TRUE(Tree(w.Path("restored")).empty());
    program_result internal = w.Inkwashed({"reel.mkv", "-o", "restored", "--decoder", "internal"}, 600);
    ASSERT_EQ(internal.status, 0) << internal.err;
    ExpectSameTree(w.Path("reel"), w.Path("restored/reel"));
}

TEST_F(EndToEnd, OutputHashIsComputedOrSaidWhyNot)
{
    workspace w;
    w.Shell("mkdir -p reel");
    w.FFmpeg("-f lavfi -i testsrc2=size=24x4:rate=24 -frames:v 2 -pix_fmt rgb24 -f image2 reel/f_%04d.dpx");
    const std::string not_computed = "\nInfo: Output file MD5 is not computed, --compute-output-hash needs --check.\n";

    // The full check reads the whole file: its MD5 is printed.
    program_result full = w.Inkwashed({"-y", "--check", "--compute-output-hash", "reel"}, 600);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string md5 = test_support::Capture("md5sum " + QuoteForShell(w.Path("reel.mkv"))).substr(0, 32);
    EXPECT_NE(full.out.find("\nInfo: Output file MD5 is " + md5 + ".\n"), std::string::npos) << full.out;
    EXPECT_EQ(full.out.find(not_computed), std::string::npos) << full.out;

    // The quick check and --no-check do not read it whole: one line says so.
    // So does a Matroska input that is only described.
    const std::vector<std::vector<std::string>> unread = {
        {"-y", "--compute-output-hash", "reel"},
        {"-y", "--no-check", "--compute-output-hash", "reel"},
        {"--info", "--compute-output-hash", "reel.mkv"},
    };
    for (const std::vector<std::string>& arguments : unread)
    {
        program_result r = w.Inkwashed(arguments, 600);
        SCOPED_TRACE(arguments[1]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(not_computed), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Output file MD5 is " + md5), std::string::npos) << r.out;
    }

    // Not asked: not said.
    program_result plain = w.Inkwashed({"-y", "reel"}, 600);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("Output file MD5"), std::string::npos) << plain.out;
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

// Runs refused before the command, with or without -d, remove the
// reversibility data file they reserved in the temporary folder, and an
// output name among the inputs is refused before anything is written; with
// the same names a restore and a check against the sources still work.
TEST_F(EndToEnd, RefusedRunsLeaveTheInputsAndTheTemporaryFolderAsTheyWere)
{
    workspace w;
    w.Shell("mkdir -p reel noav rc");
    // 10-bit DPX may hold padding bits: without a padding option it is refused.
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 2 -pix_fmt gbrp10be -f image2 reel/reel_%06d.dpx");
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 3 -pix_fmt rgb24 -f image2 rc/rc_%06d.dpx");
    w.Shell("echo notes > noav/notes.txt && (cd rc && md5sum rc_*.dpx > rc.md5)");
    const auto sources = [&w] { return std::make_pair(Tree(w.Path("reel")), Tree(w.Path("rc"))); };
    const auto before = sources();

    const std::string padding = "Error: data may contain non-zero padding bits";
    const std::string no_content = "Error: no A/V content detected.";
    const std::string outside = "\nPlease choose an output name outside of the inputs.\n";
    const struct
    {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-d", "reel", "-o", "junk.mkv"}, padding},
        {{"reel", "-o", "junk.mkv"}, padding},
        {{"-d", "noav"}, no_content},
        {{"noav"}, no_content},
        {{"-y", "--check", "--hash", "rc", "-o", "rc/rc_000002.dpx"},
         "Error: the output file rc/rc_000002.dpx is inside the input directory rc." + outside},
        {{"-y", "--check", "rc", "-o", "rc/rc.md5"}, "Error: the output file rc/rc.md5 is inside the input directory rc." + outside},
        {{"-y", "rc/rc_000001.dpx", "--file", "-o", "./rc/rc_000001.dpx"},
         "Error: the output file ./rc/rc_000001.dpx is one of the inputs." + outside},
        {{"-d", "rc", "-o", "rc/new/rc.mkv"}, "Error: the output file rc/new/rc.mkv is inside the input directory rc." + outside},
        {{"-y", "--framemd5", "--framemd5-name", "rc/rc.framemd5", "rc"},
         "Error: the framemd5 file rc/rc.framemd5 is inside the input directory rc." + outside},
    };
    for (const auto& c : cases)
    {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += " " + a;
        SCOPED_TRACE(shown);
        program_result refused = w.Inkwashed(c.arguments);
        EXPECT_EQ(refused.status, 1) << refused.err << refused.out;
        EXPECT_NE((refused.err + refused.out).find(c.message), std::string::npos) << refused.err << refused.out;
        // No command was printed to keep the reversibility data for.
        EXPECT_EQ(refused.out.find(" -f matroska "), std::string::npos) << refused.out;
        EXPECT_TRUE(fs::is_empty(w.tmp.Path())) << w.tmp.Path();
        EXPECT_FALSE(fs::exists(w.Path("junk.mkv")));
        EXPECT_TRUE(sources() == before);
    }

    // -o is the folder of a restore, and the folder of the sources a check
    // compares with: neither is refused.
    program_result pack = w.Inkwashed({"-y", "rc"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    program_result restore = w.Inkwashed({"rc.mkv", "-o", "restored"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    ExpectSameTree(w.Path("rc"), w.Path("restored/rc"));
    program_result check = w.Inkwashed({"--check", "rc.mkv", "-o", "."});
    EXPECT_EQ(check.status, 0) << check.err << check.out;
    EXPECT_NE(check.out.find("Reversibility was checked, no issue detected."), std::string::npos) << check.out;
    EXPECT_TRUE(sources() == before);
    EXPECT_TRUE(fs::is_empty(w.tmp.Path())) << w.tmp.Path();
}

// Files below `root` whose name holds the temporary suffix of a restored
// file not yet complete.
std::vector<std::string> PartialFiles(const std::string& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".inkwashed_partial") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// Every file the restore left under a real name is exact; returns how many
// there are.
size_t ExpectRestoredFilesExact(const std::string& source, const std::string& restored, const std::vector<std::string>& not_compared = {})
{
    std::map<std::string, std::string> a = Tree(source), b = Tree(restored);
    for (const auto& [name, content] : b)
    {
        if (std::find(not_compared.begin(), not_compared.end(), name) != not_compared.end())
            continue;
        auto found = a.find(name);
        if (found == a.end())
        {
            ADD_FAILURE() << name << " is no source file";
            continue;
        }
        EXPECT_TRUE(found->second == content) << name << " is under its name and differs";
    }
    return b.size();
}

// A folder seq of `frames` small DPX frames and a WAV file of `seconds`
// seconds, packed into seq.mkv.
void PackSequenceWithSound(const workspace& w, int frames, const std::string& seconds)
{
    w.Shell("mkdir -p seq");
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v " + std::to_string(frames) + " -pix_fmt rgb24 -f image2 seq/frame_%06d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + seconds + " -c:a pcm_s16le seq/sound.wav");
    program_result pack = w.Inkwashed({"seq"});
    ASSERT_EQ(pack.status, 0) << pack.err;
}

// A restore stopped with Ctrl+C stops at the next block, keeps what is
// complete, removes what is not, says which files were not restored and
// fails. The restore runs on one thread, so the question about a differing
// file (the 10th frame) holds it at a known place while the Ctrl+C comes;
// meanwhile it has reserved no reversibility data file.
TEST_F(EndToEnd, CtrlCWhileRestoring)
{
    workspace w;
    ASSERT_NO_FATAL_FAILURE(PackSequenceWithSound(w, 30, "1.25"));
    w.work.Write("out/seq/frame_000010.dpx", "the user's own file");

    int input[2], errors[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(errors), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        dup2(input[0], 0);
        dup2(errors[1], 2);
        int out = open(w.tmp.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        close(input[1]);
        close(errors[0]);
        if (chdir(w.work.Path().c_str()) != 0)
            _exit(120);
        setenv("TMPDIR", w.tmp.Path().c_str(), 1);
        alarm(120); // never left hanging
        execl(INKWASHED_EXECUTABLE, INKWASHED_EXECUTABLE, "seq.mkv", "-o", "out", "-threads", "1", static_cast<char*>(nullptr));
        _exit(121);
    }
    close(input[0]);
    close(errors[1]);

    std::string err;
    auto read_until = [&](const std::string& what) {
        char chunk[4096];
        while (err.find(what) == std::string::npos)
        {
            pollfd p = {errors[0], POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0)
                return false;
            ssize_t n = read(errors[0], chunk, sizeof(chunk));
            if (n <= 0)
                return false;
            err.append(chunk, size_t(n));
        }
        return true;
    };
    const bool asked = read_until("Overwrite? [y/N] ");
    EXPECT_TRUE(asked) << err;
    if (asked)
    {
        // A restore reserves no reversibility data file.
        for (const auto& entry : fs::directory_iterator(w.tmp.Path()))
            EXPECT_EQ(entry.path().filename().string().find("inkwashed_reversibility_data"), std::string::npos) << entry.path();
        // Frames before the question are there already, the sound not yet.
        EXPECT_TRUE(fs::exists(w.Path("out/seq/frame_000009.dpx")));
        EXPECT_FALSE(fs::exists(w.Path("out/seq/sound.wav")));
    }
    kill(child, SIGINT);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back while the thread waits in a read
    // inside the C library, so the message comes once the answer is read.
    constexpr bool said_while_asking = false;
#else
    constexpr bool said_while_asking = true;
#endif
    if (said_while_asking)
        EXPECT_TRUE(read_until("Stopping, press Ctrl+C again for terminating now.")) << err;
    const char answers[] = "n\nn\n";
    EXPECT_EQ(write(input[1], answers, sizeof(answers) - 1), ssize_t(sizeof(answers) - 1));
    close(input[1]);
    read_until("\x01"); // to the end
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;

    EXPECT_NE(err.find("Stopping, press Ctrl+C again for terminating now."), std::string::npos) << err;
    EXPECT_NE(err.find("Stopped by the user."), std::string::npos) << err;
    EXPECT_EQ(err.find("reversibility data file"), std::string::npos) << err;
    EXPECT_NE(err.find("\nInfo: 9 files restored in out/, 22 files not restored:\n      seq/frame_000010.dpx\n      seq/frame_000011.dpx\n"),
              std::string::npos)
        << err;
    // Complete files stay, exact; the rest is not there, not even partly.
    EXPECT_EQ(ExpectRestoredFilesExact(w.Path("seq"), w.Path("out/seq"), {"frame_000010.dpx"}), 10u);
    EXPECT_EQ(test_support::ReadFile(w.Path("out/seq/frame_000010.dpx")), "the user's own file");
    EXPECT_FALSE(fs::exists(w.Path("out/seq/frame_000011.dpx")));
    EXPECT_FALSE(fs::exists(w.Path("out/seq/sound.wav")));
    EXPECT_EQ(PartialFiles(w.Path("out")), std::vector<std::string>());
}

// A disk that takes no more (here a file size limit, as a process can set
// it without privileges): the file that does not fit is not left under its
// name, the error says which file and why, and the files that fit are
// restored.
TEST_F(EndToEnd, RestoreOnAFullDisk)
{
    workspace w;
    ASSERT_NO_FATAL_FAILURE(PackSequenceWithSound(w, 3, "2"));

    const std::string command = "cd " + QuoteForShell(w.work.Path()) + " && TMPDIR=" + QuoteForShell(w.tmp.Path()) +
                                " sh -c 'trap \"\" XFSZ; ulimit -f 200; exec \"$0\" seq.mkv -o out' " + QuoteForShell(INKWASHED_EXECUTABLE) +
                                " </dev/null >/dev/null 2>" + QuoteForShell(w.tmp.File("err.txt"));
    const int status = test_support::Run(command);
    const std::string err = test_support::ReadFile(w.tmp.File("err.txt"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("Error: undecodable cannot write in the file.\n       seq/sound.wav (File too large)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Error: undecodable file not restored (incomplete or not exact: not written under its name).\n       seq/sound.wav\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(w.Path("out/seq/sound.wav")));
    EXPECT_EQ(ExpectRestoredFilesExact(w.Path("seq"), w.Path("out/seq")), 3u);
    EXPECT_EQ(PartialFiles(w.Path("out")), std::vector<std::string>());
}

// Where the first element of that ID (as it stands in the file) ends: the
// offset just past its content. 0 when there is none.
size_t ElementEnd(const std::string& file, const std::string& element_id)
{
    size_t at = file.find(element_id);
    if (at == std::string::npos)
        return 0;
    at += element_id.size();
    const uint8_t first = uint8_t(file[at]);
    size_t length = 1;
    while (!(first & (0x80 >> (length - 1))))
        length++;
    uint64_t size = first & (0xFF >> length);
    for (size_t i = 1; i < length; i++)
        size = size << 8 | uint8_t(file[at + i]);
    return at + length + size_t(size);
}

// An archive with one changed byte is said to be damaged, naming the element
// that holds it, and the restore fails: in a Cluster (output version 1), in
// the reversibility data after the Segment (output version 2).
TEST_F(EndToEnd, DamagedArchiveIsSaidToBeDamaged)
{
    workspace w;
    w.Shell("mkdir -p reel");
    w.FFmpeg("-f lavfi -i testsrc2=size=24x4:rate=24 -frames:v 3 -pix_fmt rgb48be -f image2 reel/f_%03d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.05 -c:a pcm_s16le reel/sound.wav");
    struct damage
    {
        const char* version;
        std::string element_id;
        std::string named;
    };
    const damage damages[] = {
        {"1", "\x1F\x43\xB6\x75", "       Cluster at byte "},
        {"2", "\x20\x72\x63", "       reversibility data after the Segment at byte "},
    };
    for (const damage& d : damages)
    {
        SCOPED_TRACE(d.version);
        program_result pack = w.Inkwashed({"--hash", "--output-version", d.version, "reel"});
        ASSERT_EQ(pack.status, 0) << pack.err << pack.out;
        std::string file = test_support::ReadFile(w.Path("reel.mkv"));
        const size_t end = ElementEnd(file, d.element_id);
        ASSERT_GT(end, 1u);
        file[end - 1] = char(file[end - 1] ^ 0x10);
        w.work.Write("damaged.mkv", file);
        program_result restore = w.Inkwashed({"damaged.mkv", "-o", std::string("restored_") + d.version});
        EXPECT_NE(restore.status, 0);
        const std::string said = restore.out + restore.err;
        EXPECT_NE(said.find("Error: undecodable Matroska CRC-32 mismatch (damaged file).\n" + d.named), std::string::npos) << said;
        fs::remove(w.Path("reel.mkv"));
    }
}

// A file named as a Matroska file that does not begin with an EBML header
// is said to be a damaged or foreign one, not offered as a raw input.
TEST_F(EndToEnd, NamedMatroskaWithoutEbmlHeader)
{
    workspace w;
    w.work.Write("notes.mkv", std::string("plain text, not Matroska\n"));
    w.work.Write("cut.mkv", std::string("\x1A\x45\xDF\xA3\x80", 5));
    for (const char* name : {"notes.mkv", "cut.mkv"})
    {
        program_result r = w.Inkwashed({name});
        EXPECT_NE(r.status, 0) << name;
        EXPECT_NE(r.err.find(std::string("Error: ") + name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("it is a damaged Matroska file or not a Matroska file."), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--file"), std::string::npos) << r.err;
    }
}

// What is not a regular file among the inputs is never read: the run names
// it as it names a file that cannot be opened (a dangling link stands for
// one here) and ends as it does then, instead of waiting for ever on a FIFO.
TEST_F(EndToEnd, InputsThatAreNotRegularFiles)
{
    enum kind
    {
        nothing, // the path exists already
        fifo,
        socket,
        link_to_fifo,
    };
    struct row
    {
        const char* path; // where the input is made in the work folder
        kind made;
        std::vector<std::string> arguments;
        bool same_as_unreadable; // a dangling link at the path is the reference run
    };
    const row rows[] = {
        {"film/zz", fifo, {"--check", "film"}, true},
        {"film/zz", socket, {"--check", "film"}, true},
        {"film/zz", link_to_fifo, {"--check", "film"}, true},
        {"film/frame_000004.dpx", fifo, {"--check", "film"}, true}, // one more frame of the sequence
        // Found on disk after the named first frame; a dangling link is not
        // found there.
        {"film/frame_000004.dpx", fifo, {"--check", "film/frame_000001.dpx"}, false},
        {"pipe", fifo, {"--check", "pipe"}, true},
        {"sock", socket, {"sock"}, true},
        {"/dev/null", nothing, {"/dev/null"}, false},
    };
    const unsigned watchdog = 120;
    for (const row& r : rows)
    {
        SCOPED_TRACE(std::string(r.path) + " " + std::to_string(r.made) + " " + r.arguments.back());
        workspace w;
        w.Shell("mkdir -p film");
        w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 3 -pix_fmt gbrp10be -f image2 film/frame_%06d.dpx");
        const std::string path = r.made == nothing ? std::string(r.path) : w.Path(r.path);

        program_result reference{};
        if (r.same_as_unreadable)
        {
            ASSERT_EQ(symlink(w.Path("nowhere").c_str(), path.c_str()), 0);
            reference = w.Inkwashed(r.arguments, watchdog);
            EXPECT_NE(reference.err.find("Error: undecodable file (can not be open).\n       " + std::string(r.path) +
                                         " (No such file or directory)\n"),
                      std::string::npos)
                << reference.err;
            ASSERT_EQ(unlink(path.c_str()), 0);
        }

        switch (r.made)
        {
        case fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case socket:
            ASSERT_TRUE(test_support::MakeUnixSocket(path));
            break;
        case link_to_fifo:
            ASSERT_EQ(mkfifo(w.Path("fifo").c_str(), 0600), 0);
            ASSERT_EQ(symlink(w.Path("fifo").c_str(), path.c_str()), 0);
            break;
        case nothing:
            break;
        }
        program_result run = w.Inkwashed(r.arguments, watchdog);
        EXPECT_EQ(run.status, 1) << run.err; // not the watchdog's 124 or 137
        EXPECT_NE(run.err.find("Error: undecodable file (can not be open).\n       " + std::string(r.path) + " (not a regular file)\n"),
                  std::string::npos)
            << run.err;
        for (const auto& entry : fs::recursive_directory_iterator(w.work.Path()))
            EXPECT_NE(entry.path().extension(), ".mkv") << entry.path();
        // The reversibility data file reserved in the temporary folder is gone.
        EXPECT_TRUE(fs::is_empty(w.tmp.Path()));
        if (r.same_as_unreadable)
        {
            EXPECT_EQ(run.status, reference.status);
            EXPECT_EQ(run.out, reference.out);
        }
    }
}

// Files whose names begin with a dot stay out of the archive and the run
// names them; a link to a regular file is packed with the bytes it points to.
TEST_F(EndToEnd, DotFilesAreNamedAndLinksArePacked)
{
    workspace w;
    w.Shell("mkdir -p scan/sub");
    w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 3 -pix_fmt gbrp10be -f image2 scan/frame_%06d.dpx");
    w.Shell("echo notes > scan/a.txt && echo hidden > scan/.notes && echo hidden > scan/sub/.DS_Store && "
            "echo left > scan/sub/.old.inkwashed_reversibility_data && echo linked > outside.txt && ln -s ../outside.txt scan/b.txt");

    program_result pack = w.Inkwashed({"--check", "scan"}, 600);
    ASSERT_EQ(pack.status, 0) << pack.err << pack.out;
    EXPECT_NE(pack.err.find("Info: files whose names begin with a dot are left out:\n      scan/.notes\n      scan/sub/.DS_Store\n\n"),
              std::string::npos)
        << pack.err;
    EXPECT_EQ(pack.err.find(".old"), std::string::npos) << pack.err;

    program_result restore = w.Inkwashed({"scan.mkv", "-o", "restored"}, 600);
    ASSERT_EQ(restore.status, 0) << restore.err << restore.out;
    std::map<std::string, std::string> expected = Tree(w.Path("scan"));
    for (const char* left_out : {".notes", "sub/.DS_Store", "sub/.old.inkwashed_reversibility_data"})
        ASSERT_EQ(expected.erase(left_out), 1u) << left_out;
    // Tree names a link by the path of its target.
    ASSERT_EQ(expected.erase("../outside.txt"), 1u);
    expected["b.txt"] = "linked\n";
    std::map<std::string, std::string> restored = Tree(w.Path("restored/scan"));
    EXPECT_FALSE(fs::is_symlink(w.Path("restored/scan/b.txt")));
    for (const auto& [name, content] : restored)
        EXPECT_EQ(expected.count(name), 1u) << name;
    for (const auto& [name, content] : expected)
        EXPECT_TRUE(restored.count(name) && restored[name] == content) << name;
}

} // namespace

namespace
{

// What stands under a restored file's name and is not a regular file (a
// FIFO, a link to one, a folder), or where a folder of its name should be,
// is never opened nor replaced, whatever the kind of file and the answer
// mode: the file is said not written, with what stands there, the other
// files are restored, the run fails, and nothing waits on a FIFO. A check
// against such a folder says the files are not the same.
TEST_F(EndToEnd, WhatStandsUnderARestoredNameAndIsNotARegularFile)
{
    workspace w;
    w.Shell("mkdir -p reel/scans reel/sound avi");
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 3 -pix_fmt rgb24 -f image2 reel/scans/r_%05d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000 -t 0.1 -c:a pcm_s24le reel/sound/r.wav");
    w.FFmpeg("-f lavfi -i testsrc2=size=48x4:rate=25 -f lavfi -i sine=r=48000 -t 0.08 -c:v v210 -c:a pcm_s16le avi/clip.avi");
    w.Shell("echo notes > reel/notes.txt");
    const unsigned watchdog = 120;
    for (const auto& [version, archive] : {std::pair<const char*, const char*>{"1", "v1.mkv"}, {"2", "v2.mkv"}})
    {
        program_result pack = w.Inkwashed({"--output-version", version, "reel", "-o", archive}, 600);
        ASSERT_EQ(pack.status, 0) << pack.err;
    }
    program_result pack = w.Inkwashed({"avi"}, 600);
    ASSERT_EQ(pack.status, 0) << pack.err;

    enum standing
    {
        fifo,
        link_to_fifo,
        folder,
        fifo_as_folder, // a FIFO where the folder of the name should be
    };
    struct row
    {
        const char* archive;
        const char* name; // of the restored file, below the output folder
        standing what;
        std::vector<std::string> options;
        const char* report; // the file's report, before the name
        const char* reason; // after the name
    };
    const char* CannotWrite = "Error: undecodable cannot write in the file.\n";
    const char* CannotCreate = "Error: undecodable cannot create file.\n";
    const char* NotSame = "Error: undecodable files are not same.\n";
    const row rows[] = {
        {"v1.mkv", "reel/notes.txt", fifo, {}, CannotWrite, " (not a regular file)"},
        {"v2.mkv", "reel/notes.txt", fifo, {}, CannotWrite, " (not a regular file)"},
        {"v1.mkv", "reel/notes.txt", folder, {"-y"}, CannotWrite, " (Is a directory)"},
        {"v2.mkv", "reel/notes.txt", link_to_fifo, {"-n"}, CannotWrite, " (not a regular file)"},
        {"v1.mkv", "reel/scans/r_00002.dpx", fifo, {"-y"}, CannotWrite, " (not a regular file)"},
        {"v2.mkv", "reel/scans/r_00002.dpx", folder, {}, CannotWrite, " (Is a directory)"},
        {"v1.mkv", "reel/sound/r.wav", fifo, {"-n"}, CannotWrite, " (not a regular file)"},
        {"v2.mkv", "reel/sound/r.wav", folder, {"-y"}, CannotWrite, " (Is a directory)"},
        {"v1.mkv", "reel/sound/r.wav", fifo_as_folder, {"-y"}, CannotCreate, " (Not a directory)"},
        {"avi.mkv", "avi/clip.avi", fifo, {"-y"}, CannotWrite, " (not a regular file)"},
        {"avi.mkv", "avi/clip.avi", folder, {}, CannotWrite, " (Is a directory)"},
        {"v1.mkv", "reel/notes.txt", fifo, {"--check"}, NotSame, " (not a regular file)"},
        {"v2.mkv", "reel/scans/r_00002.dpx", folder, {"--check"}, NotSame, " (Is a directory)"},
        {"avi.mkv", "avi/clip.avi", fifo, {"--check"}, NotSame, " (not a regular file)"},
    };
    int n = 0;
    for (const row& r : rows)
    {
        std::string shown = std::string(r.archive) + " " + r.name + " " + std::to_string(r.what);
        for (const std::string& o : r.options)
            shown += " " + o;
        SCOPED_TRACE(shown);
        const std::string out = "out" + std::to_string(n++);
        const bool check = !r.options.empty() && r.options[0] == "--check";
        if (check)
        {
            // Checked against a folder the archive was restored into.
            program_result restore = w.Inkwashed({r.archive, "-o", out}, watchdog);
            ASSERT_EQ(restore.status, 0) << restore.err;
            fs::remove(w.Path(out + "/" + r.name));
        }
        std::string path = w.Path(out + "/" + r.name);
        if (r.what == fifo_as_folder)
            path = path.substr(0, path.rfind('/'));
        fs::create_directories(path.substr(0, path.rfind('/')));
        switch (r.what)
        {
        case fifo:
        case fifo_as_folder:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case link_to_fifo:
            ASSERT_EQ(mkfifo(w.Path(out + ".fifo").c_str(), 0600), 0);
            ASSERT_EQ(symlink(w.Path(out + ".fifo").c_str(), path.c_str()), 0);
            break;
        case folder:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
        }
        struct stat before = {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        std::vector<std::string> arguments = r.options;
        arguments.insert(arguments.end(), {r.archive, "-o", out});
        program_result run = w.Inkwashed(arguments, watchdog);
        EXPECT_EQ(run.status, 1) << run.err; // not the watchdog's 124 or 137
        EXPECT_NE(run.err.find(r.report + std::string("       ") + r.name + r.reason + "\n"), std::string::npos) << run.err;
        if (!check)
        {
            EXPECT_NE(run.err.find("Error: undecodable file not restored (incomplete or not exact: not written under its name).\n       " +
                                   std::string(r.name) + "\n"),
                      std::string::npos)
                << run.err;
        }
        else
        {
            EXPECT_NE(run.out.find("Reversibility was checked, issues detected, see below."), std::string::npos) << run.out;
        }
        struct stat after = {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Every other file is restored, exact; nothing is left half-written.
        const std::string top = std::string(r.name).substr(0, std::string(r.name).find('/'));
        const size_t total = Tree(w.Path(top)).size();
        EXPECT_EQ(ExpectRestoredFilesExact(w.Path(top), w.Path(out + "/" + top)), total - 1);
        EXPECT_EQ(PartialFiles(w.Path(out)), std::vector<std::string>());
    }
}

} // namespace
