// Throughput of the multi-lane MD5 engine against scalar MD5, each benchmark
// hashing eight independent streams of 16 MiB.
#include "md5/md5_lanes.h"
#include "md5/md5_lanes_kernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

// A multiple of 64, so each stream is whole MD5 blocks and RunKernel can hand it over without a
// tail: 16 MiB / 64 = 262144 blocks.
constexpr size_t StreamBytes = 16 << 20;
constexpr int Streams = 8;

const std::vector<uint8_t>& Data()
{
    // Filled once, on the first call; threads arriving meanwhile wait for the initialisation to
    // end.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(StreamBytes * Streams);
        std::mt19937_64 random(1);
        // The 8-byte copies stay in bounds only while the total size is a multiple of 8.
        for (size_t i = 0; i < v.size(); i += 8)
        {
            const uint64_t x = random();
            std::memcpy(v.data() + i, &x, 8);
        }
        return v;
    }();
    return bytes;
}

const uint8_t* Stream(int j) { return Data().data() + static_cast<size_t>(j) * StreamBytes; }

void BM_Md5Scalar(benchmark::State& state)
{
    // Builds the 128 MiB before the timed loop, so that generating it is not measured.
    Data();
    for (auto _ : state)
        for (int j = 0; j < Streams; j++)
        {
            md5_context context;
            MD5_Init(&context);
            MD5_Update(&context, Stream(j), StreamBytes);
            uint8_t digest[16];
            MD5_Final(digest, &context);
            benchmark::DoNotOptimize(digest);
        }
    state.SetBytesProcessed(state.iterations() * StreamBytes * Streams);
}

void RunKernel(benchmark::State& state, md5_lanes_kernel kernel, int level)
{
    // Running a kernel on a processor without its instructions would end the whole program, so the
    // benchmark is skipped instead.
    if (MD5_Lanes_SimdLevel() < level)
    {
        state.SkipWithError("processor lacks the kernel's instructions");
        return;
    }
    Data();
    const uint8_t* addresses[8];
    for (int j = 0; j < Streams; j++)
        addresses[j] = Stream(j);
    for (auto _ : state)
    {
        // Starts from zeros, not MD5's initial state, and no padding block follows: the results
        // are no real digests, only the block work is timed.
        uint32_t lanes[4][8] = {};
        kernel(lanes, addresses, StreamBytes / 64);
        benchmark::DoNotOptimize(lanes);
    }
    state.SetBytesProcessed(state.iterations() * StreamBytes * Streams);
}

void BM_Md5LanesAvx2(benchmark::State& state) { RunKernel(state, MD5_Lanes_Kernel_Avx2, 1); }
void BM_Md5LanesAvx512(benchmark::State& state) { RunKernel(state, MD5_Lanes_Kernel_Avx512, 2); }

// Eight caller threads, each hashing its own stream through the engine with
// the hint of eight jobs in flight.
void BM_Md5LanesHash(benchmark::State& state)
{
    Data();
    // The thread index must stay below Streams, or the part would lie past the buffer.
    const md5_part part{Stream(state.thread_index()), StreamBytes};
    for (auto _ : state)
    {
        md5_context context;
        MD5_Init(&context);
        MD5_Lanes_Hash(&context, &part, 1, MD5_Lanes_Count());
        uint8_t digest[16];
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    // Counts this thread's stream only; the library sums the threads.
    state.SetBytesProcessed(state.iterations() * StreamBytes);
}

} // namespace

BENCHMARK(BM_Md5Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5LanesAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5LanesAvx512)->Unit(benchmark::kMillisecond);
// Wall time makes the rate include time a caller spends blocked.
BENCHMARK(BM_Md5LanesHash)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
