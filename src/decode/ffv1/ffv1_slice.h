// One FFV1 slice (RFC 9043): its header, its symbol coder and the decoding of
// its planes line by line, each line handed at once to the pixel transform of
// the target layout. A slice object belongs to one position of one frame slot
// of the frame decoder and keeps its context states from frame to frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffv1/coder.h"
#include "decode/ffv1/parameters.h"
#include "decode/ffv1/rangecoder.h"
#include "decode/ffv1/transform_link.h"

#include "core/raw_frame.h"

class ffv1_slice
{
public:
    explicit ffv1_slice(ffv1_parameters& parameters);
    ffv1_slice(const ffv1_slice&) = delete;
    ffv1_slice& operator=(const ffv1_slice&) = delete;

    // Per-frame fields, before Decode. size includes the footer.
    void Setup(const uint8_t* data, uint64_t size, bool key_frame, bool first_in_frame, raw_frame* frame,
               std::atomic<bool>* frame_error);
    // Decodes the slice into the frame; failures go to the frame's error flag
    // and the decoder's first error, an allocation failure as
    // "FFV1-SLICE-memory:1".
    void Decode();
    // Decodes slices of one frame (up to FFV1_MAX_LANES of them) on this
    // thread, their lines interleaved when they are range coded: the same
    // samples, the same checks and the same failures, slice by slice, as
    // Decode on each. A slice that fails leaves the others to go on.
    static void Decode(ffv1_slice* const* slices, size_t count);
    // The slice header (version 3); false when it is unusable.
    bool Header_Read();
    // Records key (when given) as the decoder's first error and marks the
    // frame as failed.
    void Error(const char* key);

    // Which transform factory writes the lines (the frame decoder's).
    transform_create_function TransformCreate = nullptr;

    uint32_t picture_structure = 0xFFFFFFFF;
    uint32_t sar_num = 0;
    uint32_t sar_den = 0;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t quant_table_index[MAX_CONTEXT_SETS] = {};
    ffv1_parameters& parameters;
    rangecoder coder;
    raw_frame* frame = nullptr;
    std::atomic<bool>* frame_error = nullptr;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    bool key_frame = false;
    bool first_in_frame = false;
    std::unique_ptr<coder_base> symbol_coder;

    // The cells of the slice grid this frame's header claims (valid when
    // grid_valid), for the frame decoder's coverage check.
    uint32_t grid_x = 0, grid_y = 0, grid_w = 0, grid_h = 0;
    bool grid_valid = false;

private:
    // Everything before the planes: the header, the coder, the transform and
    // the line buffers; false when the slice has failed already. Throws
    // std::bad_alloc.
    bool Begin();
    bool Coder_Prepare();
    // The planes of the slices that began, lines interleaved.
    template <typename coder_t>
    static void Planes_Decode(ffv1_slice* const* slices, size_t count);
    // The end of the content: the transform's verdict, the last decision,
    // overflow, leftover bytes and the footer's error status.
    void End();

    // What the symbol coder was built for and the table sets its contexts
    // were initialised with at the last key frame: a non-key frame continues
    // only with the same.
    uint32_t coder_type_ = 0;
    uint32_t coder_bits_ = 0;
    uint64_t coder_count_ = 0;
    uint32_t coder_index_[MAX_CONTEXT_SETS] = {};
    // The contexts hold the state of the last key frame of this slice.
    bool contexts_ready_ = false;
    // Two lines per plane, reused from frame to frame.
    std::vector<int32_t> lines_;
    // Between Begin and End: where the Golomb-Rice part starts and the
    // transform that takes the lines.
    size_t content_start_ = 0;
    std::unique_ptr<transform_base> transform_;
};

// The raw-frame creation flags word of the parameters.
raw_frame_create_flags Ffv1_CreateFlags(const ffv1_parameters& parameters);

// Largest sample_bits decoded: a sample and the sum of two neighbours stay
// within a signed 32-bit integer.
constexpr uint32_t FFV1_MAX_SAMPLE_BITS = 30;
// The error key of parameters this decoder cannot decode (samples too wide,
// chroma subsampling beyond what the raw-frame flags hold), or none.
const char* Ffv1_Unsupported(const ffv1_parameters& parameters);
