// The FFV1 parameters (RFC 9043 "Parameters"): read out of band from the
// configuration record of a version 3 track, or in band from every key frame
// of a version 0 or 1 stream. One block per frame decoder, read by all its
// slices; it also holds the decoder's first error, a fixed key text such as
// "FFV1-HEADER-version-OUTOFBAND:1".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffv1/rangecoder.h"

constexpr size_t MAX_QUANT_TABLES = 8;

// One quantisation table set (RFC 9043 QuantizationTableSet): five tables
// mapping a neighbour difference (taken modulo 256) to a context step, and
// the number of contexts their sum can reach, sign folded.
struct quant_table_set
{
    int32_t tables[5][256];
    uint64_t context_count;
};

struct ffv1_parameters
{
    ffv1_parameters();
    ffv1_parameters(const ffv1_parameters&) = delete;
    ffv1_parameters& operator=(const ffv1_parameters&) = delete;

    uint32_t version = 0;
    uint32_t micro_version = 0;
    uint32_t coder_type = 0; // 0 Golomb-Rice, 1 range coder (a custom table when state_transition is set)
    uint32_t colorspace_type = 0; // 0 YCbCr, 1 RGB through the reversible colour transform
    uint32_t bits_per_raw_sample = 0;
    bool chroma_planes = false;
    uint32_t log2_h_chroma_subsample = 0;
    uint32_t log2_v_chroma_subsample = 0;
    bool extra_plane = false;
    uint32_t num_h_slices = 0;
    uint32_t num_v_slices = 0;
    uint32_t quant_table_set_count = 0;
    quant_table_set quant_table_sets[MAX_QUANT_TABLES];
    uint32_t ec = 0;
    uint32_t intra = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The custom state transition table (coder_type 2), none with the default.
    std::unique_ptr<uint8_t[]> state_transition;
    // Initial context states of each set (context_count x 32 bytes) for the
    // range coder.
    std::vector<uint8_t> initial_states[MAX_QUANT_TABLES];

    // Derived values.
    uint64_t footer_size = 0;
    uint64_t quant_index_count = 0;
    uint64_t plane_count = 0;
    uint8_t sample_bits = 0;
    int32_t sample_mask = 0;
    bool has_configuration_record = false;
    bool signed16_prediction = false;

    std::atomic<const char*> first_error{nullptr};
};

// Reads the Parameters with a range coder set on their first byte; true on
// error, after recording the key. out_of_band: from the configuration record
// (version 3 only) rather than from a key frame (versions 0 and 1). A failed
// parse keeps what it read before the failing field.
bool Parameters_Read(ffv1_parameters& parameters, rangecoder& coder, bool out_of_band);

// Reads a whole configuration record (a Matroska track's codec private data):
// its CRC-32, the Parameters and the slice grid. An empty record reads
// nothing and succeeds. true on error, after recording the key. The coder
// must hold the default state tables.
bool ConfigurationRecord_Read(ffv1_parameters& parameters, rangecoder& coder, const uint8_t* data, size_t size);

// Records key as the first error unless one is recorded already; returns true
// so that callers can return it as their failure.
bool Error_Set(ffv1_parameters& parameters, const char* key);
// The first recorded error key, or none.
const char* Error_Get(const ffv1_parameters& parameters);
