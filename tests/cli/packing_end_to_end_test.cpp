// The ffmpeg step of a packing run, with the inkwashed executable: the
// framemd5 sidecar of every track and a re-pack that fails over a good
// archive (the real ffmpeg), and a termination signal while the encoding runs
// (a stand-in ffmpeg that waits for it).
#include "cli/fake_ffmpeg.h"
#include "core/temp_file_name.h"
#include "core/text.h"
#include "support/programs.h"
#include "workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using test_cli::program_result;
using test_cli::workspace;
using test_support::ReadFile;

class PackingEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(test_support::Programs({"ffmpeg"})); }
};

// The hash lines of one stream of a framemd5 text, without the stream index
// that begins them.
std::vector<std::string> StreamLines(const std::string& framemd5, unsigned stream)
{
    std::vector<std::string> lines;
    const std::string start = std::to_string(stream) + ",";
    size_t begin = 0;
    while (begin < framemd5.size())
    {
        size_t end = framemd5.find('\n', begin);
        if (end == std::string::npos)
            end = framemd5.size();
        const std::string line = framemd5.substr(begin, end - begin);
        if (line.compare(0, start.size(), start) == 0)
            lines.push_back(line.substr(start.size()));
        begin = end + 1;
    }
    return lines;
}

// ffmpeg's framemd5 of the arguments' first output stream.
std::string FFmpegFrameMd5(const workspace& w, const std::string& arguments)
{
    w.FFmpeg(arguments + " -f framemd5 framemd5.txt");
    return ReadFile(w.Path("framemd5.txt"));
}

// Two image sequences and two 24-bit sound files: the sidecar holds every
// track in the order of the archive's tracks. The pictures are hashed as
// decoding the archive gives them; the sound at 24 bits, as the sources store
// it (noise, so that the low 8 bits of every sample count).
TEST_F(PackingEndToEnd, FrameMd5OfEveryTrack)
{
    workspace w;
    w.Shell("mkdir -p reel/a reel/b");
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 3 -pix_fmt gbrp10le -f image2 reel/a/a_%04d.dpx");
    w.FFmpeg("-f lavfi -i testsrc=size=16x8:rate=24 -frames:v 3 -pix_fmt gbrp10le -f image2 reel/b/b_%04d.dpx");
    w.FFmpeg("-f lavfi -i anoisesrc=sample_rate=48000:seed=1 -t 0.125 -c:a pcm_s24le reel/s1.wav");
    w.FFmpeg("-f lavfi -i anoisesrc=sample_rate=48000:seed=2 -t 0.125 -ac 2 -c:a pcm_s24le reel/s2.wav");
    program_result pack = w.Inkwashed({"--check-padding", "--framemd5", "reel"}, 120);
    ASSERT_EQ(pack.status, 0) << pack.err << pack.out;
    const std::string sidecar = ReadFile(w.Path("reel.framemd5"));

    for (unsigned track : {0u, 1u})
    {
        const std::string decoded = FFmpegFrameMd5(w, "-i reel.mkv -map 0:" + std::to_string(track));
        ASSERT_EQ(StreamLines(decoded, 0).size(), 3u) << decoded;
        EXPECT_EQ(StreamLines(sidecar, track), StreamLines(decoded, 0)) << "track " << track << "\n" << sidecar;
    }
    for (unsigned track : {2u, 3u})
    {
        const std::string source = FFmpegFrameMd5(w, "-i reel/s" + std::to_string(track - 1) + ".wav -c:a pcm_s24le");
        ASSERT_FALSE(StreamLines(source, 0).empty()) << source;
        EXPECT_EQ(StreamLines(sidecar, track), StreamLines(source, 0)) << "track " << track << "\n" << sidecar;
        EXPECT_NE(sidecar.find("#codec_id " + std::to_string(track) + ": pcm_s24le\n"), std::string::npos) << sidecar;
    }
    EXPECT_TRUE(StreamLines(sidecar, 4).empty()) << sidecar;

    // Without the sound: the two picture tracks alone.
    pack = w.Inkwashed({"-y", "--check-padding", "--framemd5-an", "reel"}, 120);
    ASSERT_EQ(pack.status, 0) << pack.err << pack.out;
    const std::string pictures = ReadFile(w.Path("reel.framemd5"));
    EXPECT_EQ(StreamLines(pictures, 0), StreamLines(sidecar, 0));
    EXPECT_EQ(StreamLines(pictures, 1), StreamLines(sidecar, 1));
    EXPECT_TRUE(StreamLines(pictures, 2).empty()) << pictures;
    EXPECT_EQ(pictures.find("#media_type 2"), std::string::npos) << pictures;
}

// Every file below the folder, by its name.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A re-pack with -y over a good archive, on a disk that fills during the
// encoding (a file size limit, as a process can set it without privileges):
// ffmpeg fails, the archive that was there stays byte for byte, and neither
// a temporary output nor the reversibility data stays behind.
TEST_F(PackingEndToEnd, ARepackThatFailsKeepsTheArchive)
{
    workspace w;
    w.Shell("mkdir -p reel");
    w.FFmpeg("-f lavfi -i testsrc2=size=64x64:rate=24 -vf noise=alls=100:allf=t -frames:v 4 -pix_fmt gbrp10le -f image2 "
             "reel/f_%04d.dpx");
    program_result pack = w.Inkwashed({"--check-padding", "reel"}, 120);
    ASSERT_EQ(pack.status, 0) << pack.err;
    const std::string archive = ReadFile(w.Path("reel.mkv"));
    ASSERT_GT(archive.size(), 60000u); // more than the limit below

    test_support::temp_dir printed;
    const std::string command = "cd " + QuoteForShell(w.work.Path()) + " && TMPDIR=" + QuoteForShell(w.tmp.Path()) +
                                " timeout -k 10 120 sh -c 'trap \"\" XFSZ; ulimit -f 100; exec \"$0\" -y --check-padding reel' " +
                                QuoteForShell(INKWASHED_EXECUTABLE) + " </dev/null >/dev/null 2>" + QuoteForShell(printed.File("err.txt"));
    const int status = test_support::Run(command);
    const std::string err = ReadFile(printed.File("err.txt"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("\nError: the ffmpeg command failed with exit status "), std::string::npos) << err;
    EXPECT_NE(err.find("\nWarning: the output is incomplete and is removed: nothing was written to reel.mkv, the file there is "
                       "kept as it was.\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(ReadFile(w.Path("reel.mkv")) == archive);
    EXPECT_EQ(Names(w.work.Path()), (std::vector<std::string>{"f_0001.dpx", "f_0002.dpx", "f_0003.dpx", "f_0004.dpx", "reel",
                                                             "reel.mkv"}));
    EXPECT_EQ(Names(w.tmp.Path()), std::vector<std::string>());
}

// SIGTERM or SIGHUP while ffmpeg encodes, sent to the tool alone or to its
// process group (as a service manager does): ffmpeg is stopped and waited
// for, the output it began and the reversibility data are removed, and the
// run says so and fails as after Ctrl+C. The stand-in behaves as ffmpeg does:
// it has written part of its output and ends with status 255 on the signal.
TEST_F(PackingEndToEnd, TerminationSignalWhileEncoding)
{
    struct
    {
        const char* what;
        int signal_number;
        bool group;
    } cases[] = {
        {"SIGTERM to the tool", SIGTERM, false},
        {"SIGTERM to the group", SIGTERM, true},
        {"SIGHUP to the tool", SIGHUP, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        workspace w;
        w.Shell("mkdir -p reel");
        w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 3 -pix_fmt gbrp10le -f image2 reel/f_%04d.dpx");
        test_support::temp_dir stand_in;
        const std::string pid_file = stand_in.File("ffmpeg.pid");
        test_support::fake_ffmpeg_settings settings;
        settings.output_content = "half a Matroska file";
        settings.also = "trap 'kill $s; exit 255' TERM HUP; sleep 600 & s=$!; echo $$ > " + QuoteForShell(pid_file) + "; wait $s";
        test_support::fake_ffmpeg fake(stand_in, settings);

        int errors[2];
        ASSERT_EQ(pipe(errors), 0);
        pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0)
        {
            setpgid(0, 0);
            int nothing = open("/dev/null", O_RDWR);
            dup2(nothing, 0);
            dup2(nothing, 1);
            dup2(errors[1], 2);
            close(errors[0]);
            if (chdir(w.work.Path().c_str()) != 0)
                _exit(120);
            setenv("TMPDIR", w.tmp.Path().c_str(), 1);
            alarm(120); // never left hanging
            execl(INKWASHED_EXECUTABLE, INKWASHED_EXECUTABLE, "-b", fake.Path().c_str(), "--check-padding", "reel",
                  static_cast<char*>(nullptr));
            _exit(121);
        }
        setpgid(tool, tool);
        close(errors[1]);

        // Until the stand-in runs (or the tool ends: the test then fails).
        std::string err;
        bool open_end = true;
        while (open_end && test_support::ReadFile(pid_file).empty())
        {
            pollfd p = {errors[0], POLLIN, 0};
            if (poll(&p, 1, 1000) > 0)
            {
                char chunk[4096];
                ssize_t n = read(errors[0], chunk, sizeof(chunk));
                if (n > 0)
                    err.append(chunk, size_t(n));
                else
                    open_end = false;
            }
        }
        const int ffmpeg = std::atoi(test_support::ReadFile(pid_file).c_str());
        EXPECT_GT(ffmpeg, 0) << err;
        kill(c.group ? -tool : tool, c.signal_number);
        int status = 0;
        const bool ended = waitpid(tool, &status, 0) == tool;
        // What the tool wrote is in the pipe now. A stand-in left running
        // would hold the pipe open: no read waits for it.
        fcntl(errors[0], F_SETFL, O_NONBLOCK);
        char chunk[4096];
        ssize_t n;
        while ((n = read(errors[0], chunk, sizeof(chunk))) > 0)
            err.append(chunk, size_t(n));
        close(errors[0]);
        // ffmpeg has ended, not left running on its own (else it goes now).
        if (ffmpeg > 0)
        {
            const bool gone = kill(ffmpeg, 0) == -1 && errno == ESRCH;
            EXPECT_TRUE(gone) << err;
            if (!gone)
                kill(-tool, SIGKILL);
        }
        ASSERT_TRUE(ended);
        ASSERT_TRUE(WIFEXITED(status)) << status << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;

        EXPECT_NE(err.find("\nStopping on a termination signal, a second one terminates now.\n"), std::string::npos) << err;
        EXPECT_NE(err.find("\nStopped by the user, the reversibility data file is deleted.\n"
                           "Warning: the output is incomplete and is removed: nothing was written to reel.mkv.\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(Names(w.tmp.Path()), std::vector<std::string>());
        EXPECT_EQ(Names(w.work.Path()), (std::vector<std::string>{"f_0001.dpx", "f_0002.dpx", "f_0003.dpx", "reel"}));
    }
}

} // namespace
