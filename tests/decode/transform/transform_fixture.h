// Test side of the pixel transforms: a description of every target layout,
// a plain reference writer of each (written from the file formats' rules,
// value by value, without the transforms' placement arithmetic), the forward
// colour transform that makes FFV1-style lines from a picture, and a runner
// that writes a picture through the transforms as a grid of slices.
#pragma once

#include "core/raw_frame.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace transform_test
{

enum class packing
{
    Bytes8,      // one byte per component
    Values16,    // one 16-bit value per component, shifted left by shift
    Word10,      // one 32-bit word per pixel: K1 << 22 | K2 << 12 | K3 << 2
    Stream12,    // 12-bit components from bit 0 of 32-bit big-endian words up
    Filled10,    // three 10-bit components per big-endian (or LE) word at first + step i
    MsbBits,     // components of sample_bits bits, most significant bit first
    Exr,         // OpenEXR scan lines: header, B G R half floats
    V210,        // v210 4:2:2
};

struct layout
{
    std::string name;
    raw_frame_kind kind;
    uint64_t flavor;        // row, plus DPX flag bits
    int colour_kind;        // 0 RCT, 1 passthrough
    int components;         // file components per pixel (1, 3, 4)
    int coded_bits;         // FFV1 sample depth
    bool exchanged;         // green and blue exchanged in the stream
    packing pack;
    int sample_bits;        // written bits per component (MsbBits)
    int shift = 0;          // Values16
    bool big_endian = false;
    int first = 0, step = 0; // Filled10
    bool planar = false;
    bool grey_from_rgb = false; // TIFF grey rows coded as RGB: the sample is G'
    // Geometry of the plane (the layout table).
    uint64_t bits_per_block;
    uint64_t pixels_per_block;
    uint64_t alignment;     // 32 DPX, 8 TIFF, 0 EXR, 64 AVI
};

// Every layout of the factory's table (DPX rows 0-21, with the bottom-up and
// alternate end-of-line variants; TIFF rows 0-28; OpenEXR; AVI v210).
const std::vector<layout>& Layouts();
// Those whose planes have several pixels per block (seam cells).
std::vector<layout> SeamLayouts();
bool HasSeams(const layout& l);

// A picture: file components, values below 2^coded_bits; for v210 three
// planes Y (W), Cb, Cr (W / 2).
struct picture
{
    uint64_t width = 0, height = 0;
    int components = 0;
    std::vector<uint32_t> k; // pixel (x, y) component c at (y W + x) C + c
    std::vector<uint32_t> y, cb, cr; // v210
};
picture RandomPicture(const layout& l, uint64_t width, uint64_t height, std::mt19937& rng);

// Lays out the frame's plane for the layout as the layout table says.
void LayOut(raw_frame& frame, const layout& l, uint64_t width, uint64_t height, uint64_t slices_per_line);
// Fills the plane and its seam buffer with junk.
void Junk(raw_frame& frame, std::mt19937& rng);

// The file payload the layout gives for the picture.
std::vector<uint8_t> Reference(const layout& l, const picture& p);

// One slice: columns [c0, c1) and rows [r0, r1) of a grid of n x m.
struct slice
{
    uint64_t c0, c1, r0, r1;
};
// The slices of an n x m grid, one per cell.
std::vector<slice> Grid(uint64_t n, uint64_t m);
// Writes the picture through the transforms, slice by slice, then finalizes
// with (n, m). Returns false when a transform reported a failure.
bool Write(raw_frame& frame, const layout& l, const picture& p, const std::vector<slice>& slices, uint64_t n, uint64_t m);

std::vector<uint8_t> PlaneBytes(const raw_frame& frame);
// Where two byte strings differ first ("" when equal).
std::string Diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

} // namespace transform_test
