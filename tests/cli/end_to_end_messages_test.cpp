// What the inkwashed executable tells the user when a run cannot do what was
// asked, run as a user runs it with the real ffmpeg: the name and the reason
// of what it refuses, and what to do instead.
#include "cli/analysis_fixture.h"
#include "formats/dpx.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;
using test_cli::program_result;
using test_cli::workspace;
using test_support::Lines;

class EndToEndMessages : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"})); }
};

// No .mkv file anywhere in the work folder, and the temporary folder as
// empty as it was.
void ExpectNothingLeft(const workspace& w)
{
    for (const auto& entry : fs::recursive_directory_iterator(w.work.Path()))
        EXPECT_NE(entry.path().extension(), ".mkv") << entry.path();
    for (const auto& entry : fs::directory_iterator(w.tmp.Path()))
        ADD_FAILURE() << "left in the temporary folder: " << entry.path();
}

// Inputs the run cannot take are named, with why: the system's reason for
// a file that cannot be opened, the folder that holds nothing to pack, and
// the same refusal for empty files alone as for small files alone.
TEST_F(EndToEndMessages, RefusedInputsAreNamedWithTheReason)
{
    const std::string contact = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such ";
    struct row
    {
        const char* what;
        const char* make; // shell command in the work folder
        std::vector<std::string> arguments;
        bool unprivileged; // run as a user the permission bits concern
        std::string expected;
    };
    const row rows[] = {
        {"no such file", "true", {"nonexistent"}, false,
         "\nError: undecodable file (can not be open).\n       nonexistent (No such file or directory)\n"},
        {"unreadable file", "cp reel/f_0001.dpx locked.dpx && chmod 0 locked.dpx", {"locked.dpx"}, true,
         "\nError: undecodable file (can not be open).\n       locked.dpx (Permission denied)\n"},
        {"unreadable file in a folder", "chmod 0 reel/f_0002.dpx", {"reel"}, true,
         "\nError: undecodable file (can not be open).\n       reel/f_0002.dpx (Permission denied)\n"},
        {"empty folder", "mkdir empty", {"empty"}, false,
         "Error: input file names structure is not recognized.\n       empty\n" + contact + "input.\n"},
        {"empty files only", "mkdir z && : > z/empty.dpx && : > z/empty.txt", {"z"}, false,
         "Error: no A/V content detected.\n" + contact + "content.\n"},
        {"small files only", "mkdir t && echo notes > t/notes.txt", {"t"}, false,
         "Error: no A/V content detected.\n" + contact + "content.\n"},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.what);
        workspace w;
        ASSERT_EQ(chmod(w.work.Path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(w.tmp.Path().c_str(), 0777), 0);
        w.Shell("mkdir reel");
        w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 2 -pix_fmt rgb48be -f image2 reel/f_%04d.dpx");
        w.Shell("chmod -R a+rX reel && " + std::string(r.make));

        program_result run{};
        if (r.unprivileged)
        {
            // The build folder may be one only root can enter.
            const test_support::reachable_program program(INKWASHED_EXECUTABLE);
            ASSERT_FALSE(program.Path().empty());
            w.executable = program.Path();
            std::string text;
            ASSERT_TRUE(test_support::AsUnprivileged(
                [&] {
                    program_result p = w.Inkwashed(r.arguments, 600);
                    return std::to_string(p.status) + "\n" + p.err;
                },
                text))
                << text;
            run.status = std::stoi(text);
            run.err = text.substr(text.find('\n') + 1);
        }
        else
            run = w.Inkwashed(r.arguments, 600);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(r.expected), std::string::npos) << run.err;
        ExpectNothingLeft(w);
    }
}

// The words of the option a refusal advises: what stands between the
// double quotes of its line "       \"<option>\" packs them ...".
std::vector<std::string> AdvisedOption(const std::string& err)
{
    const std::string begin = "       \"";
    const size_t end = err.find("\" packs them with one ");
    const size_t start = end == std::string::npos ? end : err.rfind(begin, end);
    if (start == std::string::npos)
        return {};
    std::istringstream words(err.substr(start + begin.size(), end - start - begin.size()));
    std::vector<std::string> option;
    for (std::string word; words >> word;)
        option.push_back(word);
    return option;
}

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Sequences the tool would pack each with its own slice count or frame rate
// are refused with every track's value and the option that packs them all
// with one; packed with that option, every file is restored exactly.
TEST_F(EndToEndMessages, DifferingTrackSettingsNameTheOptionThatPacksThem)
{
    struct row
    {
        const char* what;
        void (*make)(const workspace& w); // makes the folder "mix"
        std::string expected;             // the lines under the refusal
    };
    const row rows[] = {
        {"10-bit and 16-bit DPX",
         [](const workspace& w) {
             w.Shell("mkdir mix");
             w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 2 -pix_fmt gbrp10be -f image2 mix/a_%04d.dpx");
             w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 2 -pix_fmt rgb48be -f image2 mix/b_%04d.dpx");
         },
         "Error: untested multiple slices counts.\n"
         "       Track 1 (a_%04d.dpx): 16 slices\n"
         "       Track 2 (b_%04d.dpx): 24 slices\n"
         "       \"-slices 16\" packs them with one slice count.\n"},
        {"10-bit DPX, 16-bit DPX of another size, 16-bit TIFF",
         [](const workspace& w) {
             w.Shell("mkdir mix");
             w.FFmpeg("-f lavfi -i testsrc2=size=1440x64:rate=24 -frames:v 1 -pix_fmt gbrp10be -f image2 mix/a_%04d.dpx");
             w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 2 -pix_fmt rgb48be -f image2 mix/b_%04d.dpx");
             w.FFmpeg("-f lavfi -i testsrc2=size=40x12:rate=24 -frames:v 2 -pix_fmt rgb48le -compression_algo raw mix/t_%04d.tif");
         },
         "Error: untested multiple slices counts.\n"
         "       Track 1 (a_%04d.dpx): 64 slices\n"
         "       Track 2 (b_%04d.dpx): 24 slices\n"
         "       Track 3 (t_%04d.tif): 24 slices\n"
         "       \"-slices 24\" packs them with one slice count.\n"},
        {"DPX at 24 and 25 frames per second",
         [](const workspace& w) {
             dpx_fixture::spec spec;
             spec.SetRow(dpx::Raw_RGB_16_BE);
             spec.Width = 36;
             spec.Height = 8;
             spec.FrameRateOriginal = FloatBits(24);
             test_cli::WriteDpxSequence(w.work, "mix", "a_", 1, 2, spec);
             spec.FrameRateOriginal = FloatBits(25);
             test_cli::WriteDpxSequence(w.work, "mix", "b_", 1, 2, spec);
         },
         "Error: untested multiple frame rates.\n"
         "       Track 1 (a_%04d.dpx): 24 frames per second\n"
         "       Track 2 (b_%04d.dpx): 25 frames per second\n"
         "       \"-framerate 24\" packs them with one frame rate.\n"},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.what);
        workspace w;
        r.make(w);
        program_result refused = w.Inkwashed({"--check", "mix"}, 600);
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find(r.expected), std::string::npos) << refused.err;
        ExpectNothingLeft(w);

        const std::vector<std::string> option = AdvisedOption(refused.err);
        ASSERT_EQ(option.size(), 2u) << refused.err;
        test_cli::RoundTrip(w, "mix", option);
    }
}

// The log file begins with its header, and every report in it stands on
// lines of its own: also what a restore reports while it reads the archive,
// before the header is made.
TEST_F(EndToEndMessages, TheLogBeginsWithItsHeader)
{
    workspace w;
    w.Shell("mkdir reel");
    w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 2 -pix_fmt rgb48be -f image2 reel/f_%04d.dpx");
    program_result pack = w.Inkwashed({"reel", "--log-name", "pack.log"}, 600);
    ASSERT_EQ(pack.status, 0) << pack.err;
    program_result restore = w.Inkwashed({"reel.mkv", "-o", "out", "--log-name", "restore.log"}, 600);
    ASSERT_EQ(restore.status, 0) << restore.err;

    const std::string version = "INKwashed " INKWASHED_VERSION;
    const std::vector<std::string> packed = Lines(test_support::ReadFile(w.Path("pack.log")));
    const std::vector<std::string> restored = Lines(test_support::ReadFile(w.Path("restore.log")));
    for (const std::vector<std::string>* log : {&packed, &restored})
    {
        ASSERT_GE(log->size(), 2u);
        EXPECT_EQ((*log)[0].rfind(version, 0), 0u) << (*log)[0];
        EXPECT_EQ((*log)[1].rfind("Parameters used:", 0), 0u) << (*log)[1];
    }
    auto has = [](const std::vector<std::string>& log, const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    EXPECT_TRUE(has(packed, "Package name: reel"));
    EXPECT_TRUE(has(packed, "Track 1:"));
    EXPECT_TRUE(has(restored, "Info: Reversibility data created by " + version + ".")) << test_support::ReadFile(w.Path("restore.log"));
}

// A 10-bit DPX whose second file has a padding bit set (the first has none,
// so the padding bits are not searched in every file): the check after
// encoding finds that the produced file does not restore it, the run ends
// with the warning that the file must not be used and with the option that
// keeps padding bits, and with that option the folder is packed exactly.
TEST_F(EndToEndMessages, AFileThatDoesNotRestoreItsSourcesMustNotBeUsed)
{
    const std::vector<std::vector<std::string>> packings = {{"--check"}, {"--check", "--hash"}, {"--check", "--no-check-padding"}};
    for (const std::vector<std::string>& packing : packings)
    {
        SCOPED_TRACE(packing.back());
        workspace w;
        w.Shell("mkdir scan");
        w.FFmpeg("-f lavfi -i testsrc2=size=36x8:rate=24 -frames:v 2 -pix_fmt gbrp10be -f image2 scan/f_%04d.dpx");
        {
            // The lowest bit of the first 32-bit word of the picture: one
            // of the two padding bits of the 10-bit samples filled to words.
            std::fstream dpx(w.Path("scan/f_0002.dpx"), std::ios::in | std::ios::out | std::ios::binary);
            unsigned char offset[4];
            dpx.seekg(4);
            dpx.read(reinterpret_cast<char*>(offset), 4);
            const std::streamoff picture = std::streamoff(offset[0]) << 24 | offset[1] << 16 | offset[2] << 8 | offset[3];
            char last;
            dpx.seekg(picture + 3);
            dpx.get(last);
            dpx.seekp(picture + 3);
            dpx.put(char(last | 1));
            ASSERT_TRUE(dpx.good());
        }

        std::vector<std::string> arguments = packing;
        arguments.push_back("scan");
        program_result pack = w.Inkwashed(arguments, 600);
        EXPECT_EQ(pack.status, 1) << pack.err;
        const std::string end = "\n       scan/f_0002.dpx\n\n"
                                "Warning: scan.mkv is incomplete, it must not be used.\n"
                                "Info: non-zero padding bits found in scan/f_0002.dpx,\n"
                                "      re-encode with --check-padding option.\n";
        ASSERT_GE(pack.err.size(), end.size()) << pack.err;
        EXPECT_EQ(pack.err.substr(pack.err.size() - end.size()), end) << pack.err;
        EXPECT_TRUE(fs::exists(w.Path("scan.mkv")));
        fs::remove(w.Path("scan.mkv"));

        test_cli::RoundTrip(w, "scan", {"--check-padding"});
    }
}

} // namespace
