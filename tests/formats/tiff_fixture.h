// Test-side TIFF writer: a file of either byte order with its directory before
// or after the pixel data, the usual tags of an uncompressed image computed
// from a few numbers, and hooks to replace, remove or add any tag or strip
// list. Line padding bits are zero unless asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace tiff_fixture
{

// One directory entry. The values are written in the field when they fit in
// 4 bytes, else out of line; with Field set, the 4-byte field is written as
// given instead (an offset anywhere, for hostile entries) and Count is used
// as is.
struct entry
{
    uint16_t Tag = 0;
    uint16_t Type = 3; // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::vector<uint32_t> Values;
    std::optional<uint32_t> Field;
    uint32_t Count = 0; // with Field only
};

struct spec
{
    bool BigEndian = false;
    uint8_t ColorSpace = 0; // 0 RGB, 1 RGBA, 2 Y
    uint8_t BitDepth = 8;
    bool Planar = false;
    uint32_t Width = 4;
    uint32_t Height = 3;
    uint32_t RowsPerStrip = 0xFFFFFFFF; // 0: tag absent; above Height: one strip per plane
    bool IfdAfterData = false;
    // Bytes between the last value and the first strip (IFD before data).
    uint32_t GapBeforeData = 0;
    std::vector<uint8_t> Trailer;
    // Lines (payload order) whose padding bits get set; every later line's
    // padding bits are random.
    std::optional<uint64_t> FirstPaddedLine;
    uint32_t Seed = 1;

    std::set<uint16_t> Remove;     // standard tags left out
    std::vector<entry> Replace;    // standard tags written with these values instead
    std::vector<entry> Add;        // further entries
    // Strip lists written verbatim instead of the computed ones.
    std::optional<std::vector<uint32_t>> StripOffsets;
    std::optional<std::vector<uint32_t>> StripByteCounts;
};

struct file
{
    std::vector<uint8_t> Bytes;
    uint64_t IfdOffset = 0;
    uint64_t PayloadOffset = 0;
    uint64_t PayloadSize = 0;
    uint64_t BytesPerLine = 0;
    uint64_t BitsPerLine = 0;
    uint64_t Lines = 0;
    // The in-data the reader must hand on (empty when no padding bit is set).
    std::vector<uint8_t> ExpectedInData;
};

file Make(const spec& Spec);

// Writes a 16- or 32-bit number into a file's bytes in the given order.
void Patch16(std::vector<uint8_t>& Bytes, uint64_t Offset, uint16_t Value, bool BigEndian);
void Patch32(std::vector<uint8_t>& Bytes, uint64_t Offset, uint32_t Value, bool BigEndian);

} // namespace tiff_fixture
