/*
 * Prepares the adaptive state of FFV1's two residual coders and decodes residuals in Golomb-Rice
 * run mode. Contexts_Alloc must run before decoding: it sizes each set from its quantisation
 * table, resets it and points current at the first set. RunResidual then works on current,
 * carrying its run state from one call to the next.
 */
#include "decode/ffv1/coder.h"

#include <algorithm>
#include <cstring>

// Base-2 logarithm of the run length for each run_index: index 4 means 2 pixels, index 40 means 2
// to the 24th.
const uint8_t log2_run[41] = {
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 5, 5, 6,
    6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
};

coder_base::coder_base(const quant_table_set* quant_tables_, uint64_t count_)
    : count(std::min<uint64_t>(count_, MAX_CONTEXT_SETS)), quant_tables(quant_tables_)
{
}

coder_golombrice::coder_golombrice(const quant_table_set* quant_tables_, uint64_t count_, int bits_)
    : coder_base(quant_tables_, count_), bits(std::clamp(bits_, 1, 31)), half(int32_t(1) << (bits - 1)),
      half_mask(half - 1)
{
}

void coder_golombrice::Contexts_Alloc(const uint32_t* quant_table_index)
{
    for (size_t i = 0; i < count; i++)
    {
        contexts[i].assign(quant_tables[quant_table_index[i]].context_count, GR_Context{});
    }
    current = contexts[0].data();
}

// run_mode is 0 outside a run, 1 inside one, and 2 once the run's last stretch is known and a
// coded value follows it.
int32_t coder_golombrice::RunResidual(int32_t context)
{
    if (run_mode == 0)
        run_mode = 1;
    if (run_mode == 1 && run_count == 0)
    {
        // At run_index 4, a one bit means 2 zero residuals; a zero bit means that 1 more bit gives
        // the zeros left before the coded value.
        if (stream.GetB())
        {
            run_count = int32_t(1) << log2_run[run_index];
            // A run reaching past the line end ends with the line and does
            // not lengthen the next ones.
            if (x + uint64_t(run_count) <= width && run_index < 40)
                run_index++;
        }
        else
        {
            run_mode = 2;
            if (run_index > 0)
            {
                unsigned n = log2_run[run_index];
                run_index--;
                run_count = int32_t(stream.Get4(n));
            }
            else
                run_count = 0;
        }
    }
    run_count--;
    if (run_count >= 0)
        return 0;
    run_mode = 0;
    run_count = 0;
    int32_t d = Value(current[context]);
    // A zero would have continued the run, so the code leaves it out: 0 becomes 1, 1 becomes 2,
    // and -1 stays.
    return d >= 0 ? d + 1 : d;
}

coder_rangecoder::coder_rangecoder(const quant_table_set* quant_tables_, uint64_t count_,
                                   const std::vector<uint8_t>* initial_states_)
    : coder_base(quant_tables_, count_), initial_states(initial_states_)
{
}

void coder_rangecoder::Contexts_Alloc(const uint32_t* quant_table_index)
{
    for (size_t i = 0; i < count; i++)
    {
        uint32_t set = quant_table_index[i];
        uint64_t contexts = quant_tables[set].context_count;
        // Storage only grows, so a smaller table reuses it.
        if (capacity[i] < contexts)
        {
            states[i].resize(contexts * CONTEXT_SIZE);
            capacity[i] = contexts;
        }
        // Every key frame restarts from the initial states. A set without
        // stored states (never the case for a range-coded stream whose
        // parameters were read whole) starts from 128 like RFC 9043's default.
        size_t need = size_t(contexts * CONTEXT_SIZE);
        const std::vector<uint8_t>& initial = initial_states[set];
        size_t have = std::min(need, initial.size());
        if (have)
            std::memcpy(states[i].data(), initial.data(), have);
        // Stored states beyond the need are cut off, and missing ones are filled with 128.
        std::memset(states[i].data() + have, 128, need - have);
    }
    current = states[0].data();
}
