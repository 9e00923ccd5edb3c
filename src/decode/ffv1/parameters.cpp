/*
 * Turns the coded FFV1 stream header into the parameters the slices decode with, and keeps the
 * first error met. ConfigurationRecord_Read checks the framing and CRC of a record and passes its
 * payload to Parameters_Read, which key frames without a record reach directly. That function
 * reads the fields strictly in stream order, quantization tables before initial states, and
 * derives the dependent values last. Failure is returned as true throughout, with a key recorded
 * by Error_Set, and leaves the parameters partly overwritten.
 */
#include "decode/ffv1/parameters.h"

#include <cstring>

#include "core/crc32.h"

namespace
{

// Every layout the tool restores holds at most 16 bits per sample.
constexpr uint32_t MAX_BITS_PER_RAW_SAMPLE = 16;
// The raw-frame flags word keeps each chroma divisor in 4 bits.
constexpr uint32_t MAX_LOG2_CHROMA_SUBSAMPLE = 2;
// The raw-frame flags word keeps the slices across a line, minus one, in
// 8 bits.
constexpr uint32_t MAX_H_SLICES = 256;
// The product of the five table sizes; 16384 contexts at most.
constexpr uint64_t MAX_QUANT_SCALE = 32768;

// One table of a set (RFC 9043 QuantizationTable): run lengths of equal
// steps over entries 0 to 127, each step scale times larger than the last,
// mirrored with the opposite sign over 128 to 255.
bool QuantizationTable_Read(ffv1_parameters& parameters, rangecoder& coder, int32_t table[256], uint64_t scale,
                            uint64_t& len_count)
{
    states_struct state;
    uint64_t v = 0;
    uint64_t k = 0;
    while (k < 128)
    {
        uint64_t len = uint64_t(coder.u(state)) + 1;
        // A run may at most fill the entries left, 8 of them when k is 120, so the writes stay in
        // the lower half and the loop ends at exactly 128.
        if (len > 128 - k)
            return Error_Set(parameters, "FFV1-HEADER-QuantizationTable-len:1");
        // With scale 5 and runs of 1, 2 and 125, entry 0 gets 0, entries 1 and 2 get 5, and the
        // rest get 10.
        for (uint64_t i = 0; i < len; i++)
            table[k + i] = int32_t(scale * v);
        k += len;
        v++;
    }
    for (k = 1; k < 128; k++)
        table[256 - k] = -table[k];
    // Entry 128 stands for the difference -128, which has no positive partner, so it shares the
    // value of -127.
    table[128] = -table[127];
    len_count = v;
    return false;
}

bool QuantizationTableSet_Read(ffv1_parameters& parameters, rangecoder& coder, size_t index)
{
    quant_table_set& set = parameters.quant_table_sets[index];
    uint64_t scale = 1;
    for (int j = 0; j < 5; j++)
    {
        uint64_t len_count;
        if (QuantizationTable_Read(parameters, coder, set.tables[j], scale, len_count))
            return true;
        // A table of n steps yields 2n - 1 distinct values, counting the negative ones. Three
        // steps give -2 to 2, so the next table counts in units of 5 and the sum of all five
        // entries stays unique.
        scale *= 2 * len_count - 1;
        // Tested after every table, which also keeps scale * v within 32 bits for the next one.
        if (scale > MAX_QUANT_SCALE)
            return Error_Set(parameters, "FFV1-HEADER-QuantizationTable-scale:1");
    }
    // Contexts of opposite sign share one entry. Five tables of three steps give scale 3125, sums
    // from -1562 to 1562, and so 1563 contexts.
    set.context_count = (scale + 1) / 2;
    if (parameters.coder_type == 1)
        parameters.initial_states[index].resize(set.context_count * CONTEXT_SIZE);
    return false;
}

// Initial states of one set as deltas from the same state of the previous
// context (RFC 9043 initial_state_delta). states is null when they are read
// only to be skipped (Golomb-Rice streams).
void InitialStates_Read(rangecoder& coder, states_struct delta_states[CONTEXT_SIZE], uint8_t* states,
                        uint64_t context_count)
{
    for (uint64_t j = 0; j < context_count; j++)
        for (size_t k = 0; k < CONTEXT_SIZE; k++)
        {
            // Decoded even when the states are skipped, because the fields that follow depend on
            // the coder's position.
            uint32_t delta = uint32_t(coder.s(delta_states[k]));
            if (!states)
                continue;
            uint32_t pred = j ? states[(j - 1) * CONTEXT_SIZE + k] : 128;
            // The sum wraps modulo 256: 128 with a delta of -3 gives 125, 250 with a delta of 10
            // gives 4.
            states[j * CONTEXT_SIZE + k] = uint8_t(pred + delta);
        }
}

void Derived_Set(ffv1_parameters& p)
{
    p.signed16_prediction = p.colorspace_type == 0 && p.bits_per_raw_sample == 16 && p.coder_type == 1;
    // The footer holds a 3-byte slice size and, with error correction on, a status byte and a
    // 4-byte CRC.
    p.footer_size = p.version < 3 ? 0 : (p.ec ? 8 : 3);
    if (p.colorspace_type == 0)
    {
        p.plane_count = 1 + 2 * uint64_t(p.chroma_planes) + uint64_t(p.extra_plane);
        // Both chroma planes share one index, which is counted even when there are no chroma
        // planes.
        p.quant_index_count = 2 + uint64_t(p.extra_plane);
        p.sample_bits = uint8_t(p.bits_per_raw_sample < 8 ? 8 : p.bits_per_raw_sample);
    }
    else
    {
        p.plane_count = p.extra_plane ? 4 : 3;
        p.quant_index_count = p.plane_count - 1;
        // The colour transform codes differences, which need one bit more than the samples: 8-bit
        // RGB is coded in 9 bits.
        p.sample_bits = uint8_t(p.bits_per_raw_sample + 1);
    }
    p.sample_mask = int32_t((uint32_t(1) << p.sample_bits) - 1);
}

} // namespace

ffv1_parameters::ffv1_parameters()
{
    std::memset(quant_table_sets, 0, sizeof(quant_table_sets));
}

// Only the first key is kept, since the exchange succeeds only while none is stored. The pointer
// itself is stored, so key must outlive the parameters. The result is always true, so that callers
// can return it as their own failure.
bool Error_Set(ffv1_parameters& parameters, const char* key)
{
    const char* expected = nullptr;
    parameters.first_error.compare_exchange_strong(expected, key, std::memory_order_release,
                                                   std::memory_order_relaxed);
    return true;
}

const char* Error_Get(const ffv1_parameters& parameters)
{
    return parameters.first_error.load(std::memory_order_acquire);
}

bool Parameters_Read(ffv1_parameters& p, rangecoder& coder, bool out_of_band)
{
    states_struct state;

    p.version = coder.u(state);
    // A record needs version 2 or later, a key frame 0 or 1. With the two checks below, version 3
    // is the only one a record can carry.
    if (out_of_band ? p.version < 2 : p.version > 1)
        return Error_Set(p, "FFV1-HEADER-version-OUTOFBAND:1");
    if (p.version == 2)
        return Error_Set(p, "FFV1-HEADER-version-EXPERIMENTAL:1");
    if (p.version > 3)
        return Error_Set(p, "FFV1-HEADER-version-LATERVERSION:1");
    if (p.version > 2)
    {
        p.micro_version = coder.u(state);
        if (p.version == 3 && p.micro_version < 4)
            return Error_Set(p, "FFV1-HEADER-micro_version-EXPERIMENTAL:1");
    }
    else
        p.micro_version = 0;

    p.coder_type = coder.u(state);
    if (p.coder_type > 2)
        return Error_Set(p, "FFV1-HEADER-coder_type:1");
    // Type 2 is range coding with its own transition table. It is stored as type 1, so later tests
    // need only that value and the presence of state_transition tells the two apart.
    if (p.coder_type == 2)
    {
        auto table = std::make_unique_for_overwrite<uint8_t[]>(256);
        table[0] = 0;
        for (int i = 1; i < 256; i++)
        {
            // Entry 0 is not coded; the others are deltas from the default table, summed in 64
            // bits so the range check sees the true value.
            int64_t value = int64_t(coder.s(state)) + default_state_transition[i];
            if (value < 0 || value > 255)
                return Error_Set(p, "FFV1-HEADER-state_transition_delta:1");
            table[i] = uint8_t(value);
        }
        p.state_transition = std::move(table);
        p.coder_type = 1;
    }
    else
        p.state_transition.reset(); // a table read with an earlier key frame no longer applies

    p.colorspace_type = coder.u(state);
    if (p.colorspace_type > 1)
        return Error_Set(p, "FFV1-HEADER-colorspace_type:1");

    // Version 0 does not code the depth; later versions may code 0 to mean 8.
    if (p.version)
    {
        p.bits_per_raw_sample = coder.u(state);
        if (p.bits_per_raw_sample == 0)
            p.bits_per_raw_sample = 8;
        if (p.bits_per_raw_sample > MAX_BITS_PER_RAW_SAMPLE)
            return Error_Set(p, "FFV1-HEADER-bits_per_raw_sample:1");
    }
    else
        p.bits_per_raw_sample = 8;

    p.chroma_planes = coder.b(state);
    p.log2_h_chroma_subsample = coder.u(state);
    if (p.log2_h_chroma_subsample > MAX_LOG2_CHROMA_SUBSAMPLE)
        return Error_Set(p, "FFV1-HEADER-log2_h_chroma_subsample:1");
    p.log2_v_chroma_subsample = coder.u(state);
    if (p.log2_v_chroma_subsample > MAX_LOG2_CHROMA_SUBSAMPLE)
        return Error_Set(p, "FFV1-HEADER-log2_v_chroma_subsample:1");
    p.extra_plane = coder.b(state);

    if (p.version < 2)
    {
        p.num_h_slices = 1;
        p.num_v_slices = 1;
        p.quant_table_set_count = 1;
    }
    else
    {
        p.num_h_slices = coder.u(state) + 1; // wraps to 0 for the largest value, refused with the record
        p.num_v_slices = coder.u(state) + 1;
        p.quant_table_set_count = coder.u(state);
        // The count bounds the indexes into quant_table_sets and initial_states below.
        if (p.quant_table_set_count > MAX_QUANT_TABLES)
            return Error_Set(p, "FFV1-HEADER-quant_table_count:1");
    }

    for (size_t i = 0; i < p.quant_table_set_count; i++)
        if (QuantizationTableSet_Read(p, coder, i))
            return true;

    // The delta contexts of the initial states serve all sets.
    states_struct delta_states[CONTEXT_SIZE];
    for (size_t i = 0; i < p.quant_table_set_count; i++)
    {
        // The flag exists only from version 3 on; for older versions the short circuit leaves the
        // coder untouched.
        bool states_coded = p.version > 2 && coder.b(state);
        uint64_t context_count = p.quant_table_sets[i].context_count;
        if (p.coder_type == 1)
        {
            std::vector<uint8_t>& states = p.initial_states[i];
            if (states_coded)
                InitialStates_Read(coder, delta_states, states.data(), context_count);
            else
                std::memset(states.data(), 128, states.size());
        }
        else if (states_coded)
            InitialStates_Read(coder, delta_states, nullptr, context_count);
    }

    if (p.version < 3)
    {
        p.ec = 0;
        p.intra = 0;
    }
    else
    {
        p.ec = coder.u(state);
        if (p.ec > 1)
            return Error_Set(p, "FFV1-HEADER-ec:1");
        if (p.micro_version)
        {
            p.intra = coder.u(state);
            if (p.intra > 1)
                return Error_Set(p, "FFV1-HEADER-intra:1");
        }
        else
            p.intra = 0;
    }

    // Comes last because it needs the final coder_type, ec and plane fields.
    Derived_Set(p);
    return false;
}

bool ConfigurationRecord_Read(ffv1_parameters& p, rangecoder& coder, const uint8_t* data, size_t size)
{
    // An empty record is not an error and leaves the parameters untouched.
    if (size == 0)
        return false;
    if (size < 4)
        return Error_Set(p, "FFV1-HEADER-END:1");
    // The last 4 bytes are the CRC parity, chosen so that the CRC over the whole record is 0. The
    // coder is then given only the bytes before them.
    if (ComputeCrc32(data, size) != 0)
        return Error_Set(p, "FFV1-HEADER-configuration_record_crc_parity:1");
    coder.Init(data, size - 4);
    if (Parameters_Read(p, coder, true))
        return true;
    // Parameters that needed more bytes than the record holds were read
    // partly from implied zeros.
    if (coder.HasBufferOverflow())
        return Error_Set(p, "FFV1-HEADER-END:1");
    if (p.num_h_slices == 0 || p.num_h_slices > MAX_H_SLICES)
        return Error_Set(p, "FFV1-HEADER-num_h_slices:1");
    if (p.num_v_slices == 0)
        return Error_Set(p, "FFV1-HEADER-num_v_slices:1");
    return false;
}
