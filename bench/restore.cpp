// Restoring DPX files from a Matroska file against ffmpeg writing the same
// DPX files. The clip is the own decoder's benchmark clip (1920x1080 10-bit
// RGB with film-like grain, FFV1 version 3, 24 slices with CRCs, every frame
// a key frame), made here from DPX files: ffmpeg writes them, the DPX reader
// hands their headers to the reversibility writer, and ffmpeg encodes them
// with the reversibility data attached, as the tool does. Both restore the
// whole clip into a tmpfs folder (/dev/shm): the Matroska reader with its
// pool of one worker per core, and "ffmpeg -i clip.mkv -f image2
// out_%06d.dpx". The run prints both frame rates, their ratio
// (ratio_vs_ffmpeg=, ours over ffmpeg's), and the reader's peak memory for
// the clip and for a clip twice as long (flat when the restore keeps no
// frame it has written).
//
// INKWASHED_BENCH_FRAMES overrides the frame count (60);
// INKWASHED_BENCH_DIR names the folder of the sources and clips (a temporary
// folder under /tmp by default, removed at the end).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/errors.h"
#include "core/filemap.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "formats/dpx.h"
#include "matroska/matroska.h"
#include "reversibility/reversibility_writer.h"

namespace
{

using clock_type = std::chrono::steady_clock;

int Frames()
{
    const char* v = std::getenv("INKWASHED_BENCH_FRAMES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 60;
}

unsigned Cores()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 8;
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
    {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string Number(int n)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%06d", n);
    return text;
}

// DPX sources, their reversibility data and the Matroska file of them.
std::string MakeClip(const std::string& dir, int frames)
{
    std::string src = dir + "/src" + std::to_string(frames);
    std::filesystem::create_directories(src);
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"testsrc2=size=1920x1080:rate=24,noise=alls=12:allf=t\" -frames:v "
        + std::to_string(frames) + " -pix_fmt gbrp10le -c:v dpx -start_number 0 " + QuoteForShell(src + "/f_%06d.dpx"));

    std::string doc = dir + "/clip" + std::to_string(frames) + ".inkwashed_reversibility_data";
    errors reg;
    {
        reversibility_writer writer;
        writer.Name = doc;
        writer.Channel.Errors = &reg;
        for (int i = 0; i < frames; i++)
        {
            dpx reader(&reg);
            reader.ActionFlags.set(Action_Encode);
            reader.Writer = &writer;
            reader.FileName = "src/f_" + Number(i) + ".dpx";
            reader.OrderNumber = uint64_t(i);
            filemap map;
            if (map.Open_ReadMode(src + "/f_" + Number(i) + ".dpx") || reader.Parse(map) || !reader.IsSupported())
            {
                std::fprintf(stderr, "DPX file %d not supported\n%s\n", i, reg.ReportText().c_str());
                std::exit(1);
            }
        }
        writer.Close();
    }
    std::string mkv = dir + "/clip" + std::to_string(frames) + ".mkv";
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y -xerror -framerate 24 -r 24 -f image2 -c:v dpx -start_number 0 -i "
        + QuoteForShell(src + "/f_%06d.dpx") + " -c:v ffv1 -g 1 -level 3 -slicecrc 1 -slices 24 -threads 8 -attach " + QuoteForShell(doc)
        + " -metadata:s:1 mimetype=application/octet-stream -metadata:s:1 \"filename=INKwashed reversibility data\" -f matroska "
        + QuoteForShell(mkv));
    std::filesystem::remove_all(src);
    std::filesystem::remove(doc);
    return mkv;
}

// Seconds of the Matroska reader restoring the clip into out, in a child
// process so that its peak memory is its own; the peak in KiB goes to rss.
double Restore(const std::string& mkv, const std::string& out, long& rss)
{
    std::filesystem::remove_all(out);
    int pipe_fds[2];
    if (pipe(pipe_fds))
        std::exit(1);
    pid_t child = fork();
    if (!child)
    {
        close(pipe_fds[0]);
        auto start = clock_type::now();
        {
            errors reg;
            int answer = 2;
            ThreadPool pool(Cores());
            pool.init();
            matroska reader(out + "/", &answer, nullptr, &pool, &reg);
            reader.Quiet = true;
            reader.ActionFlags.set(Action_Decode);
            filemap map;
            if (map.Open_ReadMode(mkv, 0, filemap::method_mmap, 0, 0x10000000, false) || reader.Parse(map))
                _exit(2);
            reader.Shutdown();
            std::string report = reg.ReportText();
            if (!report.empty())
            {
                std::fprintf(stderr, "%s\n", report.c_str());
                _exit(3);
            }
        }
        double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        double values[2] = {seconds, double(usage.ru_maxrss)};
        if (write(pipe_fds[1], values, sizeof(values)) != sizeof(values))
            _exit(4);
        _exit(0);
    }
    close(pipe_fds[1]);
    double values[2] = {0, 0};
    bool got = read(pipe_fds[0], values, sizeof(values)) == sizeof(values);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status))
    {
        std::fprintf(stderr, "the restore failed\n");
        std::exit(1);
    }
    rss = long(values[1]);
    return values[0];
}

double Ffmpeg(const std::string& mkv, const std::string& out)
{
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    auto start = clock_type::now();
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + QuoteForShell(mkv) + " -f image2 " + QuoteForShell(out + "/out_%06d.dpx"));
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

} // namespace

int main()
{
    const int frames = Frames();
    std::string dir;
    const char* given = std::getenv("INKWASHED_BENCH_DIR");
    bool keep = given && *given;
    if (keep)
        dir = given;
    else
    {
        char folder[] = "/tmp/inkwashed-restore-bench-XXXXXX";
        if (!mkdtemp(folder))
            return 1;
        dir = folder;
    }
    std::string shm = "/dev/shm/inkwashed-restore-bench-" + std::to_string(getpid());

    std::string clip = MakeClip(dir, frames);
    std::string longer = MakeClip(dir, frames * 2);

    // One warm-up of each, then the measured runs.
    long rss = 0, rss_longer = 0;
    Restore(clip, shm + "/ours", rss);
    Ffmpeg(clip, shm + "/ffmpeg");
    double ours = Restore(clip, shm + "/ours", rss);
    double theirs = Ffmpeg(clip, shm + "/ffmpeg");
    Restore(longer, shm + "/ours", rss_longer);
    std::filesystem::remove_all(shm);
    if (!keep)
        std::filesystem::remove_all(dir);

    double ours_fps = frames / ours, ffmpeg_fps = frames / theirs;
    std::printf("frames=%d cores=%u\n", frames, Cores());
    std::printf("inkwashed_fps=%.2f ffmpeg_fps=%.2f\n", ours_fps, ffmpeg_fps);
    std::printf("peak_rss_kib=%ld peak_rss_kib_twice_the_frames=%ld\n", rss, rss_longer);
    std::printf("ratio_vs_ffmpeg=%.2f\n", ours_fps / ffmpeg_fps);
    return 0;
}
