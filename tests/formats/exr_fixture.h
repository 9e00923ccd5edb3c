// Test-side OpenEXR writer: a single-part scan-line file with any attribute
// list (the usual ones of an uncompressed B, G, R half-float image by
// default), its offset table and scan lines, built on the shared byte writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exr_fixture
{

struct attribute
{
    std::string Name;
    std::string Type;
    std::vector<uint8_t> Value;
};

struct channel
{
    std::string Name;
    uint32_t PixelType = 1; // 0 uint, 1 half, 2 float
    uint8_t Linear = 0;
    int32_t SamplingX = 1;
    int32_t SamplingY = 1;
};

// Value bytes of the common attribute types.
std::vector<uint8_t> ChannelList(const std::vector<channel>& Channels);
std::vector<uint8_t> Box(int32_t MinX, int32_t MinY, int32_t MaxX, int32_t MaxY);
std::vector<uint8_t> Int(uint32_t Value);
std::vector<uint8_t> Float(float Value);
std::vector<uint8_t> Rational(uint32_t Numerator, uint32_t Denominator);

// The attributes of a plain B, G, R half image of that size, in the order
// OpenEXR writes them.
std::vector<attribute> Standard(uint32_t Width, uint32_t Height);

struct spec
{
    uint32_t Width = 5;
    uint32_t Height = 3;
    uint32_t VersionField = 0x02000000; // read big-endian: version byte, then flags
    std::vector<attribute> Attributes = Standard(5, 3);
    // Bytes per sample in the scan lines (2 for half; 4 for float files).
    uint32_t SampleBytes = 2;
    std::vector<uint8_t> Trailer;
    uint32_t Seed = 1;
};

struct file
{
    std::vector<uint8_t> Bytes;
    uint64_t TableOffset = 0; // where the offset table starts
    uint64_t PayloadOffset = 0;
    uint64_t PayloadSize = 0;
};

file Make(const spec& Spec);

} // namespace exr_fixture
