// Test-side DPX writer: a header with every field the reader looks at, and a
// payload of any supported flavour packed sample by sample, with a mask of
// the bits that carry no sample (the naive reference of the padding search).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dpx_fixture
{

// One row of the flavour table as the file's header says it.
struct row
{
    uint8_t Descriptor; // 50 RGB, 51 RGBA, 6 Y
    uint8_t BitDepth;
    bool BigEndian;
    uint16_t Packing; // 0 Packed, 1 FilledA, 2 FilledB
    const char* Name;
};
extern const row Rows[22];

struct spec
{
    bool BigEndian = true;
    uint8_t Descriptor = 50;
    uint8_t BitDepth = 10;
    uint16_t Packing = 1;
    uint32_t Width = 4;
    uint32_t Height = 2;
    uint16_t Orientation = 0;
    uint32_t OffsetToImageData = 2048;
    uint32_t ElementOffset = 2048; // field at 808
    std::string Version = "V2.0";
    uint32_t DittoKey = 1;
    uint32_t IndustryHeaderLength = 384;
    uint32_t EncryptionKey = 0xFFFFFFFF;
    uint16_t Elements = 1;
    uint32_t DataSign = 0;
    uint16_t Encoding = 0;
    uint32_t EndOfLinePadding = 0;
    std::string Creator;
    std::string InputDevice;
    uint32_t FrameRateOriginal = 0xFFFFFFFF; // float bits
    uint32_t TemporalRate = 0xFFFFFFFF;      // float bits
    uint32_t TotalFileSize = 0;              // 0: the file's size
    // Payload options.
    bool Altern = false;   // 10-bit luma lines run on without padding
    bool Unpadded = false; // lines not rounded to a 32-bit word
    uint32_t Seed = 1;
    // Chance (per padding bit, in 1/65536) that a padding bit is set.
    uint32_t PaddingDensity = 0;
    std::vector<uint8_t> Trailer;

    void SetRow(int Index);
};

struct file
{
    std::vector<uint8_t> Bytes;
    uint64_t PayloadOffset = 0;
    uint64_t PayloadSize = 0;
    // Per payload byte, the bits that carry no sample.
    std::vector<uint8_t> PaddingMask;

    // The payload's padding bits (empty when none is set).
    std::vector<uint8_t> ExpectedInData() const;
};

// Header only: the 2048 (or OffsetToImageData) bytes, with no payload.
std::vector<uint8_t> Header(const spec& Spec, uint64_t FileSize);
file Make(const spec& Spec);

} // namespace dpx_fixture
