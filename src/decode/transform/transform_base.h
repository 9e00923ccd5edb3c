// Pixel transforms: each decoded FFV1 line is written at once into plane 0 of
// a raw frame, in the exact byte layout of the file being restored (DPX,
// TIFF, OpenEXR, AVI v210). There is no intermediate picture.
//
// A transform object covers one rectangle (x, y, w, h) of one frame: one slice
// of the own decoder, or one band of full lines of the libavcodec path. It is
// called once per line, first line first.
#pragma once

#include "core/raw_frame.h"

#include <cstdint>
#include <cstring>
#include <memory>

class transform_base
{
public:
    virtual ~transform_base() = default;

    // Converts one line. Each argument is one decoded line of one plane
    // (signed 32-bit samples, one per pixel), or none.
    //  - Colour kind 0 (RGB streams, reversible colour transform): plane0 Y,
    //    plane1 Cb, plane2 Cr, plane3 alpha or none, one call per line.
    //  - Colour kind 1 (YCbCr streams, passthrough): one line of one plane in
    //    plane0, the lines of a slice plane after plane.
    virtual void From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3) = 0;

    // True when the lines handed in do not fit the target layout (no
    // transform exists for the frame's layout and the stream's colour kind, a
    // plane the layout needs is missing, or planes the layout cannot hold
    // arrived): the decoder must count the frame as failed, since the
    // restored file would not be exact. Asked after the last line.
    virtual bool Failed() const { return failed_; }

protected:
    // The opening of a From that writes one line of the rectangle: false,
    // and the transform failed, when the planes handed in do not fit
    // (accepted false) or the rectangle's lines are all written (lines_left
    // 0, e.g. chroma lines of a YCbCr stream offered to a luma layout); else
    // the line is counted.
    bool Line_Begin(bool accepted, uint64_t& lines_left)
    {
        if (!accepted || !lines_left)
        {
            failed_ = true;
            return false;
        }
        --lines_left;
        return true;
    }

    bool failed_ = false;
};

// What the factory gives for a combination outside its table: writes nothing
// and reports the frame as failed.
class transform_null final : public transform_base
{
public:
    transform_null() { failed_ = true; }
    void From(const int32_t*, const int32_t*, const int32_t*, const int32_t*) override {}
};

// Names a layout's transform class after its flavour row when the class adds
// nothing to the template it is made of (many layouts differ only by
// template parameters), so that the factory's tables and the tests name
// every row's class the same way.
#define INKWASHED_TRANSFORM_CLASS(name, ...)                                                                                              \
    class name : public __VA_ARGS__                                                                                                         \
    {                                                                                                                                       \
        using base_type = __VA_ARGS__;                                                                                                      \
                                                                                                                                            \
    public:                                                                                                                                 \
        using base_type::base_type;                                                                                                         \
    };

// Byte order helpers.
inline void Put16LE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put16BE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void Put32LE(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline void Put32BE(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void Put64BE(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}
template <bool BigEndian>
inline void Put32(uint8_t* p, uint32_t v)
{
    if constexpr (BigEndian)
        Put32BE(p, v);
    else
        Put32LE(p, v);
}
template <bool BigEndian>
inline void Put16(uint8_t* p, uint32_t v)
{
    if constexpr (BigEndian)
        Put16BE(p, v);
    else
        Put16LE(p, v);
}

// Bit writer, most significant bit first: appends the low n bits of value
// (n <= 16) to the accumulator and stores every completed byte at out.
inline void PutBits(uint8_t*& out, uint32_t& acc, uint32_t& count, uint32_t value, uint32_t n)
{
    acc = (acc << n) | (value & ((uint32_t(1) << n) - 1));
    count += n;
    while (count > 7)
    {
        count -= 8;
        *out++ = uint8_t(acc >> count);
    }
}

// Inverse of the JPEG 2000 reversible colour transform for one pixel, with
// the offset 2^N of the coded depth N. The file components in file order:
// K1 red, then green and blue; at 10, 12 and 14 bits without alpha the stream
// carries green and blue exchanged (Exchanged: K2 = G' + Cb', K3 = G').
template <int N, bool Exchanged>
inline void Rct_Pixel(int32_t y, int32_t cb, int32_t cr, uint32_t& k1, uint32_t& k2, uint32_t& k3)
{
    constexpr int32_t Offset = int32_t(1) << N;
    cb -= Offset;
    cr -= Offset;
    int32_t g = y - ((cb + cr) >> 2); // arithmetic shift: floor division by 4
    k1 = uint32_t(g + cr);
    if constexpr (Exchanged)
    {
        k2 = uint32_t(g + cb);
        k3 = uint32_t(g);
    }
    else
    {
        k2 = uint32_t(g);
        k3 = uint32_t(g + cb);
    }
}

// Seam slots: plane 0's extra buffer holds, for every line, S cells of U bytes
// (U = alignment / 8: 4 for DPX, 1 for TIFF, 8 for v210). The cell of the grid
// boundary at pixel e (0 < e <= W) is cell ceil(e S / W) - 1 of its line; for
// the FFV1 slice positions floor(s W / S) that is cell s - 1.

// The cell of the slice starting at pixel x on line y: cell ceil(x S / W).
uint8_t* SeamSlot_Get(const raw_frame::plane* plane, uint64_t x, uint64_t y, uint64_t unit);
// Index of the cell of the boundary at pixel e (0 < e <= W).
uint64_t SeamSlot_Index(const raw_frame::plane* plane, uint64_t e);

// The seam cells one slice writes on each of its lines. A slice whose line
// ends inside a unit parks that unit's part in the cell of its right boundary
// (indexed by the boundary, so that a slice spanning several grid columns
// parks it where the finalize callback merges it). The cells of grid
// boundaries inside the slice are zeroed on every line, so that the callback
// merges nothing stale into units the slice wrote whole.
struct seam_cells
{
    uint8_t* end = nullptr;   // cell of the right boundary on the current line; null: none
    uint8_t* inner = nullptr; // first cell of the boundaries inside the slice
    uint64_t inner_bytes = 0;
    int64_t advance = 0; // bytes from the cells of one written line to those of the next

    // line: the plane line of the slice's first written line; backwards for
    // bottom-up layouts, whose next written line is the one above.
    void Init(const raw_frame::plane* plane, uint64_t x, uint64_t w, uint64_t line, uint64_t unit, bool with_end, bool backwards);
    // After each line.
    void Next()
    {
        if (inner_bytes)
        {
            std::memset(inner, 0, inner_bytes);
            inner += advance;
        }
        if (end)
            end += advance;
    }
};

// Finalize callbacks (raw frame, slices across n, slices down m): OR every
// parked cell into the unit at its slice boundary, for every line.
void FinalizeSeams_Dpx(raw_frame* frame, uint64_t n, uint64_t m);
void FinalizeSeams_Tiff(raw_frame* frame, uint64_t n, uint64_t m);

// DPX flavour word bits above the row index.
inline bool Transform_IsVFlip(uint64_t flavor)
{
    return flavor & 0x200;
}
inline bool Transform_IsAltern(uint64_t flavor)
{
    return flavor & 0x400;
}

// Positioning shared by the DPX transforms: a byte cursor that moves from line
// to line by a signed advance (negative for bottom-up layouts).
class transform_dpx : public transform_base
{
public:
    transform_dpx(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

protected:
    void Next() { cursor_ += line_advance_; }

    uint8_t* cursor_;
    uint64_t w_;
    int64_t line_advance_;
    uint64_t lines_left_;
    // Bytes of line padding after the slice's last pixel: the slice that ends
    // the line writes them as zeros (non-zero padding comes back through the
    // frame's in-data).
    uint64_t pad_;
};

// Bit-packed TIFF lines (10 and 12 bits, chunky).
class transform_tiff_packed : public transform_base
{
public:
    transform_tiff_packed(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

protected:
    void Next()
    {
        line_ += bytes_per_line_;
        seam_.Next();
    }
    // The incomplete last byte of a slice line: to the seam cell when the
    // slice has one, else at out.
    void Last(uint8_t* out, uint8_t byte)
    {
        if (seam_.end)
            *seam_.end = byte;
        else
            *out = byte;
    }
    uint8_t* line_;
    uint64_t w_;
    uint64_t bytes_per_line_;
    uint32_t start_bit_offset_;
    seam_cells seam_;
    uint64_t lines_left_;
};

// TIFF layouts made of fixed-width samples, chunky or planar, written through
// a scratch line: Convert fills it (sample j of pixel i at i + j w), Write
// packs it.
class transform_tiff_generic : public transform_base
{
public:
    transform_tiff_generic(raw_frame* frame, uint64_t x, uint64_t y, uint64_t w, uint64_t h, uint64_t samples, uint64_t sample_bits,
                           bool planar, bool little_endian_16);

    void From(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3) override;

protected:
    // False when the planes handed in do not fit (the line is then skipped).
    virtual bool Convert(const int32_t* plane0, const int32_t* plane1, const int32_t* plane2, const int32_t* plane3) = 0;
    void Write(uint64_t index, const uint32_t* values, uint64_t count);

    std::unique_ptr<uint32_t[]> scratch_;
    uint64_t w_;
    uint64_t samples_;
    uint32_t sample_bits_;
    bool little_endian_16_;
    uint64_t plane_count_;
    uint8_t* line_[3];
    seam_cells seam_[3];
    uint64_t bytes_per_line_;
    uint32_t start_bit_offset_;
    uint64_t lines_left_;
};
