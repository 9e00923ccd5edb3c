// End to end: source files made by real tools, analysed by the format
// readers, encoded by the real ffmpeg with the reversibility data attached
// (output version 1) or appended (output version 2), then restored by the
// Matroska reader and compared byte for byte with the sources; and the check
// of such a file against the sources in place.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/text.h"
#include "encode_fixture.h"
#include "matroska_fixture.h"
#include "reversibility/reversibility_file_info.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

// Runs a chain of shell commands inside dir/src, so the files they name land there. The
// parentheses make the redirection cover the whole chain, and a failed cd or a failed link of an
// && chain gives a non-zero status. That is recorded as a failure with the commands as text, and
// false tells the caller to stop, as there would be no sources to encode.
bool Make(const temp_dir& dir, const std::string& commands)
{
    std::string src = dir.Path() + "/src";
    std::filesystem::create_directories(src);
    int status = Run("cd " + QuoteForShell(src) + " && ( " + commands + " ) >/dev/null 2>&1");
    EXPECT_EQ(status, 0) << commands;
    return status == 0;
}

// Expands the pattern with 0 to count - 1: ("src/f_%04d.dpx", 3) gives src/f_0000.dpx,
// src/f_0001.dpx and src/f_0002.dpx. The pattern is used as a printf format, so it must hold
// exactly one int conversion.
std::vector<std::string> Names(const std::string& pattern, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
    {
        // snprintf cuts a longer name at 255 characters instead of overrunning the buffer.
        char name[256];
        std::snprintf(name, sizeof(name), pattern.c_str(), i);
        names.push_back(name);
    }
    return names;
}

// The file checked against the sources in place: nothing differs, nothing is
// written.
std::string CheckInPlace(const encoding& e)
{
    errors reg;
    int answer = 1;
    // The reader's folder is the root the sources were encoded from, so a stored name such as
    // src/a.wav leads to the source itself.
    matroska reader(e.root + "/", &answer, nullptr, nullptr, &reg);
    reader.Quiet = true;
    reader.ActionFlags.set(Action_Check);
    filemap map;
    // A file that can't be opened or parsed may leave the report empty, which the callers take as
    // success; this text makes their comparison with "" fail.
    if (map.Open_ReadMode(e.mkv) || reader.Parse(map))
        return "not read";
    reader.Shutdown();
    return reg.ReportText();
}

// One set of sources and the way to make it. The two pointers are not owned: a test that passes
// commands.c_str() must keep its string alive until RestoreEveryWay returns. The paths in sources
// are relative to the temporary folder, hence their src/ prefix, while the commands already run
// inside src.
struct restore_case
{
    const char* what;
    const char* commands;
    std::vector<source> sources;
};

// Makes the sources once, then encodes, restores and checks them for each output version. The
// version number in the names (out1.mkv, restored1) keeps the two rounds apart. A failed encoding
// ends the function through ASSERT_EQ, so version 2 is not tried when version 1 can't be encoded.
void RestoreEveryWay(const restore_case& c)
{
    temp_dir dir;
    if (!Make(dir, c.commands))
        return;
    for (int version : {1, 2})
    {
        encoding e;
        e.root = dir.Path();
        e.version = version;
        // Only version 2 asks for the hash, so both kinds of file are covered; HashCheck below
        // runs under the same condition.
        e.hash = version == 2;
        e.sources = c.sources;
        e.mkv = dir.File("out" + std::to_string(version) + ".mkv");
        std::string result = Encode(e);
        ASSERT_EQ(result, "") << c.what;
        // Version 1 mapped, on the reading thread; version 2 through a
        // buffered window, with a pool of decoding threads.
        std::string restored = dir.File("restored" + std::to_string(version));
        if (version == 1)
        {
            EXPECT_EQ(RestoreAndCompare(e, restored), "") << c.what << ", version 1";
        }
        else
        {
            EXPECT_EQ(RestoreAndCompare(e, restored, filemap::method_fstream, 3), "") << c.what << ", version 2";
        }
        EXPECT_EQ(CheckInPlace(e), "") << c.what << ", version " << version;
        if (e.hash)
        {
            EXPECT_EQ(HashCheck(e), "") << c.what << ", version " << version;
        }
    }
}

// The trailing space matters, as the arguments are appended directly. -nostdin keeps ffmpeg from
// reading the test's input, and -y from asking before it overwrites.
const char* const Ffmpeg = "ffmpeg -nostdin -v error -y ";

TEST(MatroskaRestore, Dpx)
{
    // -start_number 0 is needed because ffmpeg numbers image files from 1 by default, while Names
    // counts from 0.
    std::string commands = std::string(Ffmpeg) + "-f lavfi -i testsrc=size=64x48:rate=24 -frames:v 3 -pix_fmt gbrp10le -c:v dpx -start_number 0 f_%04d.dpx";
    RestoreEveryWay({"DPX 10-bit RGB from ffmpeg", commands.c_str(), {source("dpx", Names("src/f_%04d.dpx", 3), "src/f_%04d.dpx", 0)}});
}

TEST(MatroskaRestore, Tiff)
{
    // Two sequences that differ in size and depth (64x48 in 8 bits, 40x30 in 16 bits), passed
    // below as two separate sources.
    std::string commands = std::string(Ffmpeg) + "-f lavfi -i testsrc=size=64x48:rate=24 -frames:v 3 -pix_fmt rgb24 -compression_algo raw -start_number 0 f_%04d.tif"
                         + " && convert -size 40x30 gradient:red-blue -depth 16 -compress none g_0000.tif"
                         + " && convert -size 40x30 gradient:blue-green -depth 16 -compress none g_0001.tif";
    RestoreEveryWay({"TIFF 8-bit RGB from ffmpeg, 16-bit RGB from ImageMagick (directory after the pixels)", commands.c_str(),
                     {source("tiff", Names("src/f_%04d.tif", 3), "src/f_%04d.tif", 0), source("tiff", Names("src/g_%04d.tif", 2), "src/g_%04d.tif", 0)}});
}

TEST(MatroskaRestore, Psd)
{
    const char* commands = "convert -size 32x24 gradient:red-blue -depth 8 -compress none p_0000.psd"
                           " && convert -size 32x24 gradient:green-yellow -depth 8 -compress none p_0001.psd";
    RestoreEveryWay({"PSD 8-bit RGB from ImageMagick", commands, {source("psd", Names("src/p_%04d.psd", 2), "src/p_%04d.psd", 0)}});
}

TEST(MatroskaRestore, WavAndAiff)
{
    // The two files differ in byte order as well as depth: little-endian samples in the WAV,
    // big-endian in the AIFF.
    std::string commands = std::string(Ffmpeg) + "-f lavfi -i sine=f=440:d=0.2 -ac 2 -c:a pcm_s16le a.wav && " + Ffmpeg
                         + "-f lavfi -i sine=f=660:d=0.2 -c:a pcm_s24be b.aiff";
    RestoreEveryWay({"WAV 16-bit stereo and AIFF 24-bit", commands.c_str(), {source("wav", {"src/a.wav"}), source("aiff", {"src/b.aiff"})}});
}

TEST(MatroskaRestore, AviWithAWavAndSidecars)
{
    // 0.12 s at 25 frames per second gives 3 video frames. The redirections of 0.txt and empty.txt
    // are their own, so they win over the one Make puts around the chain; ": >" creates a file of
    // zero bytes.
    std::string commands = std::string(Ffmpeg)
                         + "-f lavfi -i testsrc=s=96x8:r=25:d=0.12 -f lavfi -i sine=f=440:d=0.12 -c:v v210 -c:a pcm_s16le a.avi && " + Ffmpeg
                         + "-f lavfi -i sine=f=880:d=0.12 -c:a pcm_s16le b.wav && printf 'notes' > 0.txt && : > empty.txt";
    RestoreEveryWay({"AVI v210 + PCM, a WAV after it, a sidecar before it and an empty one", commands.c_str(),
                     {source("attachment", {"src/0.txt"}), source("avi", {"src/a.avi"}), source("wav", {"src/b.wav"}),
                      source("attachment", {"src/empty.txt"})}});
}

} // namespace

namespace
{

// Stored names that climb out of the folder, or are absolute, or use '\':
// every restored file stays inside the output folder.
TEST(MatroskaRestore, HostileNamesStayInside)
{
    temp_dir dir;
    std::string commands = std::string(Ffmpeg) + "-f lavfi -i testsrc=size=32x24:rate=24 -frames:v 2 -pix_fmt gbrp10le -c:v dpx -start_number 0 f_%04d.dpx && "
                         + Ffmpeg + "-f lavfi -i sine=f=440:d=0.1 -c:a pcm_s16le a.wav && printf 'notes' > n.txt";
    if (!Make(dir, commands))
        return;
    for (int version : {1, 2})
    {
        encoding e;
        e.root = dir.Path();
        e.version = version;
        e.sources = {source("attachment", {"src/n.txt"}), source("dpx", Names("src/f_%04d.dpx", 2), "src/f_%04d.dpx", 0),
                     source("wav", {"src/a.wav"})};
        // From here the stored names replace the real paths. Parent steps and the leading slash
        // are expected to be dropped, not resolved: "/abs/../../a.wav" comes back as abs/a.wav,
        // where resolving it would give a.wav.
        e.sources[0].stored = {"../../notes.txt"};
        e.sources[1].stored = {"..\\..\\up\\f_0000.dpx", "..\\..\\up\\f_0001.dpx"};
        e.sources[2].stored = {"/abs/../../a.wav"};
        e.mkv = dir.File("out" + std::to_string(version) + ".mkv");
        ASSERT_EQ(Encode(e), "");
        // The output folder is one level below deep, so a file that climbed one step out of it
        // would still be found by the walk below.
        std::string out = dir.File("deep/restored" + std::to_string(version));
        EXPECT_EQ(RestoreAndCompare(e, out), "") << version;
        std::vector<std::string> names;
        // The cut removes the output folder and its separator, leaving names such as abs/a.wav to
        // compare.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("deep")))
            if (entry.is_regular_file())
                names.push_back(entry.path().string().substr(out.size() + 1));
        // The order of a directory walk is unspecified.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"abs/a.wav", "notes.txt", "up/f_0000.dpx", "up/f_0001.dpx"})) << version;
        // Otherwise the walk for version 2 would also meet the files of restored1.
        std::filesystem::remove_all(dir.File("deep"));
    }
}

// A check of the stored names before anything is written: it sees the name
// of every file the archive restores, once, before the output folder exists
// (the attachments met before the reversibility data wait for it); accepted,
// the restore is the same as without it, through a mapping or a small
// buffered window; refused, nothing is written nor compared.
TEST(MatroskaRestore, StoredNamesCheckedBeforeAnythingIsTouched)
{
    temp_dir dir;
    std::string commands = std::string(Ffmpeg) + "-f lavfi -i testsrc=size=32x24:rate=24 -frames:v 2 -pix_fmt gbrp10le -c:v dpx -start_number 0 f_%04d.dpx && "
                         + Ffmpeg + "-f lavfi -i sine=f=440:d=0.1 -c:a pcm_s16le a.wav && printf 'notes' > n.txt && : > empty.txt";
    if (!Make(dir, commands))
        return;
    // Kept sorted, because the names collected by the check are sorted before the comparison. The
    // same entries serve as paths under both the source and the output folder.
    const std::vector<std::string> stored = {"src/a.wav", "src/empty.txt", "src/f_0000.dpx", "src/f_0001.dpx", "src/n.txt"};
    for (int version : {1, 2})
    {
        SCOPED_TRACE(version);
        encoding e;
        e.root = dir.Path();
        e.version = version;
        e.hash = version == 2;
        e.sources = {source("attachment", {"src/n.txt"}), source("dpx", Names("src/f_%04d.dpx", 2), "src/f_%04d.dpx", 0),
                     source("wav", {"src/a.wav"}), source("attachment", {"src/empty.txt"})};
        e.mkv = dir.File("out" + std::to_string(version) + ".mkv");
        ASSERT_EQ(Encode(e), "");

        struct outcome
        {
            std::vector<std::string> names;
            int calls = 0;
            bool folder_existed = false;
            bool refused = false;
            std::string report;
        };
        // Runs one reader over the encoded file and gathers what can be observed of it. The inner
        // block destroys the reader before the report is taken, and while the outcome its callback
        // refers to is still alive.
        auto read = [&e](action_flags flags, const std::string& folder, bool accept, int method, uint64_t window) {
            outcome o;
            errors reg;
            int answer = Overwrite_Always;
            {
                matroska reader(folder + "/", &answer, nullptr, nullptr, &reg);
                reader.Quiet = true;
                reader.ActionFlags = flags;
                reader.StoredNamesCheck = [&o, &folder, accept](std::vector<std::string> names) {
                    o.calls++;
                    // All the stored names begin with src/, so that folder would exist if anything
                    // had been restored already. In the runs against the sources it exists from
                    // the start, and the flag is not tested.
                    o.folder_existed |= std::filesystem::exists(folder + "/src");
                    // Appended, not assigned, so a name given twice would make the list differ
                    // from the expected one.
                    o.names.insert(o.names.end(), names.begin(), names.end());
                    return accept;
                };
                filemap map;
                EXPECT_EQ(map.Open_ReadMode(e.mkv, 0, method, 0, window, false), 0);
                reader.Parse(map);
                reader.Shutdown();
                o.refused = reader.IsRefused();
            }
            std::sort(o.names.begin(), o.names.end());
            o.report = reg.ReportText();
            return o;
        };

        const struct
        {
            int method;
            uint64_t window;
        } ways[] = {{filemap::method_mmap, 0x10000000}, {filemap::method_fopen, 4096}};
        for (const auto& way : ways)
        {
            SCOPED_TRACE(way.method);
            const std::string out = dir.File("restored");
            outcome accepted = read(action_flags().set(Action_Decode), out, true, way.method, way.window);
            EXPECT_EQ(accepted.calls, 1);
            EXPECT_FALSE(accepted.folder_existed);
            EXPECT_EQ(accepted.names, stored);
            EXPECT_FALSE(accepted.refused);
            EXPECT_EQ(accepted.report, "");
            for (const std::string& name : stored)
                EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(dir.File(name))) << name;
            // The refused run uses the same folder, and its last expectation is that the folder
            // does not exist.
            std::filesystem::remove_all(out);

            outcome refused = read(action_flags().set(Action_Decode), out, false, way.method, way.window);
            EXPECT_EQ(refused.calls, 1);
            EXPECT_EQ(refused.names, stored);
            EXPECT_TRUE(refused.refused);
            EXPECT_EQ(refused.report, "");
            EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written";
        }

        // A check against the sources: a source that differs is found when
        // the names are accepted, and not even read when they are refused.
        dir.Write("src/n.txt", "other");
        outcome compared = read(action_flags().set(Action_Check), dir.Path(), true, filemap::method_mmap, 0x10000000);
        EXPECT_NE(compared.report.find("files are not same"), std::string::npos) << compared.report;
        // The source still differs here, so an empty report shows that the refusal came before the
        // comparison.
        outcome not_compared = read(action_flags().set(Action_Check), dir.Path(), false, filemap::method_mmap, 0x10000000);
        EXPECT_TRUE(not_compared.refused);
        EXPECT_EQ(not_compared.report, "");
        EXPECT_EQ(ReadFile(dir.File("src/n.txt")), "other");
        // Put back for the next version: encoded from "other", its file would match the altered
        // source and no difference would be reported.
        dir.Write("src/n.txt", "notes");
    }
}

} // namespace
