// Frames per second of the own FFV1 decoder against ffmpeg on the same clip
// (bench_clip.h): its packets are decoded from memory into the 10-bit DPX
// layout (RGB FilledA, big-endian), on the calling thread and on a pool of
// one worker per core, and ffmpeg decodes the file to the null muxer with 1
// thread and with as many as there are cores. The run ends with the two
// ratios (ours divided by ffmpeg's frames per second).
#include "bench_clip.h"

#include <memory>

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffv1/ffv1_frame.h"
#include "formats/dpx.h"

namespace
{

using bench::Clip;
using bench::Fps;

// Decodes every packet of the clip into DPX frames (four in turn: two are
// in flight at most).
void DecodeClip(ThreadPool* pool, bool& failed)
{
    bench::clip& c = Clip();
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

} // namespace

int main(int argc, char** argv)
{
    return bench::Run(argc, argv, BM_Ours);
}
