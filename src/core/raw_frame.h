// One frame of restored output under construction: the payload laid out byte
// for byte as the target raw file stores it (a main buffer, or planes of
// blocks), the bytes before and after it, and the bytes combined into it by
// exclusive or. A finished frame goes to a frame sink.
#pragma once

#include "core/buffer.h"

#include <cstdint>
#include <memory>
#include <vector>

class raw_frame;

// Layout family of a frame.
enum raw_frame_kind : uint8_t
{
    RawFrame_None = 0, // no planes: the main buffer carries the bytes (audio)
    RawFrame_FFV1 = 1, // produced by nothing
    RawFrame_DPX = 2,
    RawFrame_TIFF = 3, // PSD frames too, through their TIFF flavour
    RawFrame_EXR = 4,
    RawFrame_AVI = 5,  // v210
};

// The word the decoders build from the FFV1 parameters for the layouts'
// RawFrame_Create (formats/raw_frame_layouts.h):
//   bits 0-5   bits per raw sample - 1
//   bit 6      chroma planes present
//   bit 7      alpha (extra) plane present
//   bits 8-11  horizontal chroma divisor (1 << log2 subsampling)
//   bits 12-15 vertical chroma divisor
//   bits 16-23 colour space (0 YCbCr, 1 RGB)
//   bits 24-31 slices per line - 1
using raw_frame_create_flags = uint64_t;

inline raw_frame_create_flags CreateFlags_Make(uint64_t bits_per_raw_sample, bool chroma_planes, bool alpha, unsigned log2_h_chroma_subsample,
                                               unsigned log2_v_chroma_subsample, uint64_t colorspace_type, uint64_t slices_per_line)
{
    return ((bits_per_raw_sample - 1) & 0x3F) | (uint64_t(chroma_planes) << 6) | (uint64_t(alpha) << 7)
         | ((uint64_t(1) << log2_h_chroma_subsample & 0xF) << 8) | ((uint64_t(1) << log2_v_chroma_subsample & 0xF) << 12)
         | ((colorspace_type & 0xFF) << 16) | (((slices_per_line - 1) & 0xFF) << 24);
}
inline uint64_t CreateFlags_BitsPerRawSample(raw_frame_create_flags f) { return (f & 0x3F) + 1; }
inline bool CreateFlags_ChromaPlanes(raw_frame_create_flags f) { return (f >> 6) & 1; }
inline bool CreateFlags_Alpha(raw_frame_create_flags f) { return (f >> 7) & 1; }
inline uint64_t CreateFlags_HorizontalDivisor(raw_frame_create_flags f) { return (f >> 8) & 0xF; }
inline uint64_t CreateFlags_VerticalDivisor(raw_frame_create_flags f) { return (f >> 12) & 0xF; }
inline uint64_t CreateFlags_ColorSpace(raw_frame_create_flags f) { return (f >> 16) & 0xFF; }
inline uint64_t CreateFlags_SlicesPerLine(raw_frame_create_flags f) { return ((f >> 24) & 0xFF) + 1; }

// Receiver of finished frames (the frame writer). Frames are handed over,
// never deleted through this interface.
class raw_frame_process
{
public:
    virtual void FrameCall(raw_frame* frame) = 0;

protected:
    ~raw_frame_process() = default;
};

// Run once per frame after all slices are written, with the slice grid the
// decoder used (slices per line, slice rows); merges the seam cells.
using raw_frame_finalize = void (*)(raw_frame* frame, uint64_t slices_x, uint64_t slices_y);

class raw_frame
{
public:
    // One plane as a grid of blocks: a block is the smallest run of pixels
    // that fills a whole number of bits of the file's packing. Its bytes are
    // allocated once and never cleared: the transforms write every byte.
    class plane
    {
    public:
        // Throws std::bad_alloc when the sizes overflow or memory runs out,
        // std::invalid_argument for 0 pixels per block.
        plane(uint64_t width, uint64_t height, uint64_t bits_per_block, uint64_t pixels_per_block, uint64_t line_start_bits,
              int64_t line_end_bits, uint64_t alignment, uint64_t slice_count);
        plane(const plane&) = delete;
        plane& operator=(const plane&) = delete;

        buffer& Buffer() { return buffer_; }
        const buffer& Buffer() const { return buffer_; }
        // One cell of alignment / 8 bytes per slice and line, for the unit
        // that two slices share at their boundary; empty without slice count.
        buffer& Buffer_Extra() { return buffer_extra_; }
        const buffer& Buffer_Extra() const { return buffer_extra_; }

        uint64_t Width() const { return width_; }
        uint64_t Height() const { return height_; }
        uint64_t BitsPerBlock() const { return bits_per_block_; }
        uint64_t PixelsPerBlock() const { return pixels_per_block_; }
        uint64_t Line_SliceCount() const { return line_slice_count_; }
        uint64_t LineStartBits() const { return line_start_bits_; }
        int64_t LineEndBits() const { return line_end_bits_; }
        uint64_t Alignment() const { return alignment_; }

        // Bits from the start of one line to the start of the next: the bits
        // before the line end plus the line-end bits (a negative line end,
        // added as an unsigned quantity, takes back the rounding of the last,
        // partial block). Cannot overflow: the constructor checked it.
        uint64_t BitsPerLine() const;
        // The one line rule of every plane and of the layouts that build
        // them: bits of a line before its line-end bits, that is line-start
        // bits, the whole blocks, and a last partial block rounded up to the
        // alignment (0 = none). Throws std::bad_alloc when it does not fit
        // 64 bits. pixels_per_block must not be 0.
        static uint64_t LineBitsBeforeEnd(uint64_t width, uint64_t bits_per_block, uint64_t pixels_per_block, uint64_t line_start_bits,
                                          uint64_t alignment);
        // Bytes of the buffer a plane of that geometry holds, computed
        // without allocating it. Throws std::bad_alloc when the size does not
        // fit 64 bits, std::invalid_argument for 0 pixels per block.
        static uint64_t BufferSize(uint64_t width, uint64_t height, uint64_t bits_per_block, uint64_t pixels_per_block,
                                   uint64_t line_start_bits, int64_t line_end_bits, uint64_t alignment);
        // Bits that carry pixels in a line, without padding.
        uint64_t ValidBitsPerLine() const { return width_ * bits_per_block_ / pixels_per_block_; }
        // Where the transform for pixel x of line y starts writing. Inside a
        // block: without the seam flag, the aligned unit in which the previous
        // pixel begins; with it, the unit in which pixel x begins, or the unit
        // before when it begins exactly on a unit boundary (the unit a slice
        // starting at x shares with the slice before it).
        uint8_t* Buffer_Data(uint64_t x, uint64_t y, bool seam = false) const;

    private:
        buffer buffer_;
        buffer buffer_extra_;
        uint64_t line_start_bits_;
        int64_t line_end_bits_; // negative: no line structure, pixels run on
        uint64_t alignment_;    // bits; 0 = none
        uint64_t line_slice_count_;
        uint64_t width_;
        uint64_t height_;
        uint64_t bits_per_block_;
        uint64_t pixels_per_block_;
    };

    raw_frame() = default;
    raw_frame(const raw_frame&) = delete;
    raw_frame& operator=(const raw_frame&) = delete;

    uint64_t Flavor = 0;            // low byte: row of the format's flavour table; DPX adds 0x200 (bottom-up) and 0x400 (alternate end of line)
    raw_frame_kind Kind = RawFrame_None;
    raw_frame_process* FrameProcess = nullptr; // sink of finished frames; null = none
    uint64_t BytesHandedOn = 0;     // sum of DataSize over every processed frame
    uint64_t OrderNumber = UINT64_MAX; // decode order on the asynchronous path; all ones = none
    raw_frame_finalize FinalizeCallback = nullptr;

    buffer_or_view& Buffer() { return buffer_; }
    const buffer_or_view& Buffer() const { return buffer_; }
    // The main buffer becomes a view of those bytes (whatever it owned is freed).
    void AssignBufferView(const uint8_t* data, uint64_t size);

    void SetPre(buffer_or_view&& bytes) { pre_ = std::move(bytes); }
    void SetPost(buffer_or_view&& bytes) { post_ = std::move(bytes); }
    void SetIn(buffer_or_view&& bytes) { in_ = std::move(bytes); }
    const buffer_or_view& Pre() const { return pre_; }
    const buffer_or_view& Post() const { return post_; }
    const buffer_or_view& In() const { return in_; }

    // The plane at that index, owned by the frame; null beyond the planes.
    plane* Plane(size_t index) const { return index < planes_.size() ? planes_[index].get() : nullptr; }
    // The planes in order, owned by the frame.
    std::vector<plane*> Planes() const;
    size_t PlaneCount() const { return planes_.size(); }
    void AddPlane(std::unique_ptr<plane> p) { planes_.push_back(std::move(p)); }
    void ClearPlanes() { planes_.clear(); }
    // Two frames exchange their planes (a decoded frame and a queue slot).
    void SwapPlanes(raw_frame& other) { planes_.swap(other.planes_); }

    // The planes of a decoded picture are laid out by the format layouts
    // (RawFrame_Create, formats/raw_frame_layouts.h), which know the flavours.
    void Finalize(uint64_t slices_x, uint64_t slices_y)
    {
        if (FinalizeCallback)
            FinalizeCallback(this, slices_x, slices_y);
    }

    // Main buffer plus every plane's bytes (seam cells not counted).
    uint64_t DataSize() const;
    // Pre + max(In, DataSize) + Post: the size of the restored file.
    uint64_t TotalSize() const;
    // Combines In into the payload, hands the frame to the sink and empties
    // In, Pre and Post. Returns false.
    bool Process();

private:
    buffer_or_view buffer_;
    std::vector<std::unique_ptr<plane>> planes_;
    buffer_or_view pre_;
    buffer_or_view post_;
    buffer_or_view in_;
};
