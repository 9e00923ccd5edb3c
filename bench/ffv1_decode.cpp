// Frames per second of the own FFV1 decoder against ffmpeg on the same clip:
// 1920x1080 10-bit RGB with film-like grain, FFV1 version 3, 24 slices with
// CRCs, every frame a key frame. The clip is made with the installed ffmpeg;
// its packets are decoded from memory into the 10-bit DPX layout (RGB FilledA,
// big-endian), on the calling thread and on a pool of one worker per core,
// and ffmpeg decodes the file to the null muxer with 1 thread and with as
// many as there are cores. The run ends with the two ratios (ours divided by
// ffmpeg's frames per second).
//
// INKWASHED_BENCH_FRAMES overrides the frame count (60), e.g. for a profile;
// INKWASHED_BENCH_CLIP names a clip to use instead of making one (it is then
// kept).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffv1/ffv1_frame.h"
#include "formats/dpx.h"
#include "ffv1_clip.h"

namespace
{

using namespace bench_clip;

std::map<std::string, double>& Fps()
{
    static std::map<std::string, double> fps;
    return fps;
}

// Decodes every packet of the clip into DPX frames (four in turn: two are
// in flight at most).
void DecodeClip(ThreadPool* pool, bool& failed)
{
    clip& c = Clip();
    ffv1_frame decoder(pool);
    decoder.SetWidth(c.width);
    decoder.SetHeight(c.height);
    decoder.OutOfBand(c.record.data(), c.record.size());
    static raw_frame frames[4];
    for (raw_frame& f : frames)
    {
        f.Kind = RawFrame_DPX;
        f.Flavor = dpx::Raw_RGB_10_FilledA_BE;
    }
    std::atomic<bool> any_failed{false};
    for (size_t i = 0; i < c.packets.size(); i++)
    {
        decoder.frame = &frames[i % 4];
        decoder.frame->OrderNumber = i;
        decoder.Process(c.packets[i].data(), c.packets[i].size(), [&any_failed](bool f) {
            if (f)
                any_failed = true;
        });
    }
    decoder.WaitIdle();
    failed = any_failed;
}

void BM_Ours(benchmark::State& state, unsigned threads, const char* key)
{
    std::unique_ptr<ThreadPool> pool;
    if (threads > 1)
    {
        pool = std::make_unique<ThreadPool>(threads);
        pool->init();
    }
    size_t frames = Clip().packets.size();
    double best = 0;
    for (auto _ : state)
    {
        bool failed = false;
        auto start = std::chrono::steady_clock::now();
        DecodeClip(pool.get(), failed);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed)
            state.SkipWithError("a frame failed");
        best = std::max(best, double(frames) / seconds);
    }
    state.counters["fps"] = best;
    Fps()[key] = best;
}

void BM_Ffmpeg(benchmark::State& state, unsigned threads, const char* key)
{
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads " + std::to_string(threads) + " -i '" + Clip().path +
                          "' -f null -";
    size_t frames = Clip().packets.size();
    double best = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(frames) / seconds);
    }
    state.counters["fps"] = best;
    Fps()[key] = best;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned cores = Cores();
    benchmark::RegisterBenchmark("ffmpeg_1_thread", BM_Ffmpeg, 1u, "ffmpeg_single")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours_1_thread", BM_Ours, 1u, "ours_single")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ffmpeg_" + std::to_string(cores) + "_threads").c_str(), BM_Ffmpeg, cores, "ffmpeg_all")
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ours_" + std::to_string(cores) + "_threads").c_str(), BM_Ours, cores, "ours_all")
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Clip();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Clip().dir);

    auto& fps = Fps();
    std::printf("ffmpeg_single_thread_fps=%.2f\n", fps["ffmpeg_single"]);
    std::printf("ours_single_thread_fps=%.2f\n", fps["ours_single"]);
    std::printf("ffmpeg_all_cores_fps=%.2f (threads %u)\n", fps["ffmpeg_all"], cores);
    std::printf("ours_all_cores_fps=%.2f (threads %u)\n", fps["ours_all"], cores);
    if (fps["ffmpeg_single"] > 0 && fps["ffmpeg_all"] > 0)
    {
        std::printf("ratio_single_thread=%.2f\n", fps["ours_single"] / fps["ffmpeg_single"]);
        std::printf("ratio_all_cores=%.2f\n", fps["ours_all"] / fps["ffmpeg_all"]);
    }
    return 0;
}
