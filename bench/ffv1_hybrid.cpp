// Frames per second of the hybrid FFV1 scheduler on the clip of the own
// decoder's benchmark (bench_clip.h), decoding into the 10-bit DPX layout
// (RGB FilledA, big-endian) with every core: the own decoder alone,
// libavcodec on the processor alone, and both side by side, each through the
// scheduler, in the same run. The run ends with ratio_vs_best= (the
// hybrid's frames per second over the faster single decoder's): the
// scheduler must not lose what its best slot can do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_clip.h"
#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffmpeg/data_holder.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "decode/ffmpeg/raw_frame_ready.h"
#include "formats/dpx.h"
#include "matroska/output_item.h"

namespace
{

using namespace bench;

// The packet bytes stay in memory for the whole run, with the decoders'
// padding after them: the holder hands them out in place.
class packet_holder : public data_holder
{
public:
    explicit packet_holder(const uint8_t* data) : data_(data) {}
    const uint8_t* Data(bool) override { return data_; }
    void Release() override {}
    ~packet_holder() override = default;

private:
    const uint8_t* data_;
};

// Decoded frames come back here; each item is free again once reported.
class frame_sink : public raw_frame_ready
{
public:
    void FrameReady(frame_token* token, bool error) override
    {
        output_item* item = static_cast<output_item*>(token);
        std::lock_guard<std::mutex> lock(mutex);
        failed = failed || error;
        free_items.push_back(item);
        cv.notify_all();
    }
    output_item* Take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return !free_items.empty(); });
        output_item* item = free_items.back();
        free_items.pop_back();
        return item;
    }
    void WaitAll(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this, count] { return free_items.size() == count; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<output_item*> free_items;
    bool failed = false;
};

const std::vector<std::vector<uint8_t>>& PaddedPackets()
{
    static std::vector<std::vector<uint8_t>> packets = [] {
        std::vector<std::vector<uint8_t>> out = Clip().packets;
        for (std::vector<uint8_t>& p : out)
            p.resize(p.size() + ffv1_frame_hybrid::Padding(), 0);
        return out;
    }();
    return packets;
}

// Decodes the whole clip once; false when a frame failed.
bool DecodeClip(ThreadPool& pool, bool internal, bool ffmpeg)
{
    clip& c = Clip();
    const auto& packets = PaddedPackets();
    frame_sink sink;
    // As many frames as the scheduler keeps in flight, each with its planes
    // kept from frame to frame, as the decoded-frame queue recycles them.
    const size_t depth = ffv1_frame_hybrid::FramesInFlight_Max();
    std::vector<std::unique_ptr<output_item>> items(depth);
    for (auto& item : items)
    {
        item = std::make_unique<output_item>();
        item->frame = std::make_unique<raw_frame>();
        item->frame->Kind = RawFrame_DPX;
        item->frame->Flavor = dpx::Raw_RGB_10_FilledA_BE;
        sink.free_items.push_back(item.get());
    }
    raw_frame track_frame;
    track_frame.Kind = RawFrame_DPX;
    track_frame.Flavor = dpx::Raw_RGB_10_FilledA_BE;

    ffv1_frame_hybrid hybrid(&pool, internal, ffmpeg, {});
    hybrid.sink = &sink;
    hybrid.output = &track_frame;
    hybrid.OutOfBand(c.record.data(), c.record.size());
    hybrid.SetWidth(c.width);
    hybrid.SetHeight(c.height);
    std::vector<packet_holder> holders;
    holders.reserve(packets.size());
    for (const auto& p : packets)
        holders.emplace_back(p.data());
    for (size_t i = 0; i < packets.size(); i++)
    {
        output_item* item = sink.Take();
        item->frame->OrderNumber = i;
        hybrid.frames_remaining = int64_t(packets.size() - i - 1);
        hybrid.Process(packets[i].data(), c.packets[i].size(), &holders[i], item->frame.get(), item);
    }
    sink.WaitAll(depth);
    hybrid.Flush();
    return !sink.failed;
}

std::map<std::string, std::pair<uint64_t, uint64_t>>& Shares()
{
    static std::map<std::string, std::pair<uint64_t, uint64_t>> shares;
    return shares;
}

void BM_Hybrid(benchmark::State& state, bool internal, bool ffmpeg, const char* key)
{
    ThreadPool pool(Cores());
    pool.init();
    const size_t frames = Clip().packets.size();
    double best = 0;
    const uint64_t ours_before = DecoderStats().frames[decoder_internal].load();
    const uint64_t ffmpeg_before = DecoderStats().frames[decoder_ffmpeg_cpu].load();
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        if (!DecodeClip(pool, internal, ffmpeg))
            state.SkipWithError("a frame failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(frames) / seconds);
    }
    state.counters["fps"] = best;
    Fps()[key] = best;
    // Which slot decoded how much, over all iterations.
    Shares()[key] = {DecoderStats().frames[decoder_internal].load() - ours_before, DecoderStats().frames[decoder_ffmpeg_cpu].load() - ffmpeg_before};
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    if (!FFmpeg_Load(&error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (auto [name, internal, ffmpeg] : {std::tuple{"ours", true, false}, std::tuple{"ffmpeg_cpu", false, true}, std::tuple{"hybrid", true, true}})
        benchmark::RegisterBenchmark(name, BM_Hybrid, internal, ffmpeg, name)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Clip();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Clip().dir);

    auto& fps = Fps();
    const double best = std::max(fps["ours"], fps["ffmpeg_cpu"]);
    std::printf("ours_fps=%.2f\n", fps["ours"]);
    std::printf("ffmpeg_cpu_fps=%.2f\n", fps["ffmpeg_cpu"]);
    std::printf("hybrid_fps=%.2f (threads %u)\n", fps["hybrid"], Cores());
    const auto share = Shares()["hybrid"];
    std::printf("hybrid_frames_ours=%llu hybrid_frames_ffmpeg_cpu=%llu\n", (unsigned long long)share.first, (unsigned long long)share.second);
    if (best > 0)
        std::printf("ratio_vs_best=%.2f\n", fps["hybrid"] / best);
    return 0;
}
