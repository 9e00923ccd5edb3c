// Throughput of the FFV1 entropy decoders per residual: range-coded signed
// symbols through coder_rangecoder and Golomb-Rice values with run mode
// through coder_golombrice, called the way a slice decoder's sample loop does
// (concrete coder type, context from a small table). The input is
// pseudo-random bytes, which both coders read as a busy stream of short
// values.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "decode/ffv1/coder.h"

namespace
{

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

std::vector<int32_t> Contexts(size_t count, int32_t context_count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> contexts(count);
    for (int32_t& c : contexts)
        c = int32_t(rng() % uint32_t(context_count));
    return contexts;
}

constexpr uint32_t LINE = 1920;
constexpr size_t SAMPLES = LINE * 64;

void BM_RangeResidual(benchmark::State& state)
{
    std::vector<quant_table_set> sets(MAX_QUANT_TABLES, quant_table_set{});
    sets[0].context_count = 666;
    std::vector<uint8_t> initial[MAX_QUANT_TABLES];
    initial[0].assign(666 * CONTEXT_SIZE, 128);
    std::vector<uint8_t> data = RandomBytes(SAMPLES * 4, 1);
    std::vector<int32_t> contexts = Contexts(LINE, 666, 2);
    coder_rangecoder coder(sets.data(), 1, initial);
    const uint32_t table_index[1] = {0};
    rangecoder rc;
    int64_t sum = 0;
    for (auto _ : state)
    {
        coder.Contexts_Alloc(table_index);
        rc.Init(data.data(), data.size());
        coder.Coder_Set(&rc);
        for (size_t line = 0; line < SAMPLES / LINE; line++)
        {
            coder.Plane_Set(0, LINE);
            for (uint32_t x = 0; x < LINE; x++)
                sum += coder.Residual_Get(contexts[x]);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES));
}
BENCHMARK(BM_RangeResidual);

void BM_GolombRiceResidual(benchmark::State& state)
{
    std::vector<quant_table_set> sets(MAX_QUANT_TABLES, quant_table_set{});
    sets[0].context_count = 666;
    std::vector<uint8_t> data = RandomBytes(SAMPLES * 4, 3);
    // Context 0 (run mode) about one sample in eight, as in flat areas.
    std::vector<int32_t> contexts = Contexts(LINE, 666, 4);
    for (size_t i = 0; i < contexts.size(); i += 8)
        contexts[i] = 0;
    coder_golombrice coder(sets.data(), 1, 8);
    const uint32_t table_index[1] = {0};
    int64_t sum = 0;
    for (auto _ : state)
    {
        coder.Contexts_Alloc(table_index);
        coder.stream.Attach(data.data(), data.size());
        coder.Reset();
        for (size_t line = 0; line < SAMPLES / LINE; line++)
        {
            coder.Plane_Set(0, LINE);
            for (uint32_t x = 0; x < LINE; x++)
                sum += coder.Residual_Get(contexts[x]);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES));
}
BENCHMARK(BM_GolombRiceResidual);

void BM_RangeDecision(benchmark::State& state)
{
    std::vector<uint8_t> data = RandomBytes(1 << 20, 5);
    rangecoder rc;
    int64_t sum = 0;
    for (auto _ : state)
    {
        rc.Init(data.data(), data.size());
        states_struct st;
        for (int i = 0; i < (1 << 20); i++)
            sum += rc.b(st.states[i & 31]);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_RangeDecision);

} // namespace

BENCHMARK_MAIN();
