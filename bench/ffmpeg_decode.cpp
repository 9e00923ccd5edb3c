// Frames per second of restoring through libavcodec against ffmpeg decoding
// the same clip (bench_clip.h) to the null muxer: the packets go from memory
// through ffv1_frame_ffmpeg into the 10-bit DPX layout (RGB FilledA,
// big-endian, written by a plane packer). With 1 thread everything runs on
// the calling thread; with one thread per core libavcodec runs its slice
// threads, the bands run on a pool of one worker per core, and, as in a
// decoder slot, one thread decodes while another converts the previous
// picture. The run ends with the two ratios (ours divided by ffmpeg's frames
// per second).
#include "bench_clip.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/ffv1_frame_ffmpeg.h"
#include "formats/dpx.h"

namespace
{

using bench::Clip;
using bench::Fps;

// The clip's packets in libavutil buffers with the input padding, made once.
std::vector<AVBufferRef*>& Packets()
{
    static std::vector<std::vector<uint8_t>> padded;
    static std::vector<AVBufferRef*> packets = [] {
        std::vector<AVBufferRef*> list;
        const ffmpeg_functions& av = FFmpeg_Functions();
        for (const auto& bytes : Clip().packets)
        {
            padded.push_back(bytes);
            padded.back().resize(bytes.size() + ffv1_frame_ffmpeg::Padding(), 0);
            list.push_back(av.av_buffer_create(padded.back().data(), padded.back().size(), [](void*, uint8_t*) {}, nullptr,
                                               AV_BUFFER_FLAG_READONLY));
        }
        return list;
    }();
    return packets;
}

raw_frame* Frames()
{
    static raw_frame frames[4];
    for (raw_frame& f : frames)
    {
        f.Kind = RawFrame_DPX;
        f.Flavor = dpx::Raw_RGB_10_FilledA_BE;
    }
    return frames;
}

void DecodeClip(ThreadPool* pool, bool& failed)
{
    bench::clip& c = Clip();
    std::vector<AVBufferRef*>& packets = Packets();
    raw_frame* frames = Frames();
    ffv1_frame_ffmpeg decoder(pool, false, nullptr);
    decoder.SetWidth(c.width);
    decoder.SetHeight(c.height);
    decoder.OutOfBand(c.record.data(), c.record.size());
    failed = false;
    if (!pool)
    {
        for (size_t i = 0; i < packets.size(); i++)
        {
            decoder.frame_number = int64_t(i);
            failed |= decoder.Decode(packets[i], c.packets[i].size());
            decoder.output = &frames[i % 4];
            decoder.output->OrderNumber = i;
            failed |= decoder.Transfer();
        }
        return;
    }

    // A decoder thread (this one) and a transfer thread, at most two
    // pictures apart.
    std::mutex mutex;
    std::condition_variable condition;
    size_t decoded = 0, transferred = 0;
    bool transfer_failed = false;
    std::thread transfer([&] {
        for (size_t i = 0; i < packets.size(); i++)
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                condition.wait(lock, [&] { return decoded > i; });
            }
            decoder.output = &frames[i % 4];
            decoder.output->OrderNumber = i;
            bool f = decoder.Transfer();
            std::lock_guard<std::mutex> lock(mutex);
            transfer_failed |= f;
            ++transferred;
            condition.notify_all();
        }
    });
    for (size_t i = 0; i < packets.size(); i++)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&] { return i < transferred + 2; });
        }
        decoder.frame_number = int64_t(i);
        failed |= decoder.Decode(packets[i], c.packets[i].size());
        std::lock_guard<std::mutex> lock(mutex);
        ++decoded;
        condition.notify_all();
    }
    transfer.join();
    failed |= transfer_failed;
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
    std::string error;
    if (!FFmpeg_Load(&error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return bench::Run(argc, argv, BM_Ours);
}
