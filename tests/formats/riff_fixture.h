// Test-side writers of WAV/RF64, AIFF/AIFF-C and AVI files, built on the
// shared byte writer, bit-exact to the layouts the readers expect, plus the
// restore of an AVI file from its in-data and payload positions.
#pragma once

#include "support/byte_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace riff_fixture
{

using test_support::byte_writer;

// Payload bytes that are rarely 0, different at every offset.
std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed = 1);

// A WAVE format chunk.
struct fmt
{
    uint16_t Tag = 1;
    uint16_t Channels = 2;
    uint32_t Rate = 48000;
    uint16_t Bits = 16;
    // Extensible (tag 0xFFFE): the sub-format's tag is Tag.
    bool Extensible = false;
    uint32_t Mask = 0;
    uint16_t ValidBits = 0; // 0: Bits
    uint16_t CbSize = 22;
    uint32_t SubFormatBase = 0x00100000;
    // Tag 1 or 3: bytes after the 16 (cbSize and padding).
    std::vector<uint8_t> Extra;

    uint16_t BlockAlign() const { return (uint16_t)(Channels * Bits / 8); }
};
void FmtChunk(byte_writer& W, const fmt& F);

// "RIFF" size "WAVE", "fmt ", "data" of DataBytes (padded when odd), then
// Trailer after the RIFF chunk.
std::vector<uint8_t> Wav(const fmt& F, uint32_t DataBytes, const std::vector<uint8_t>& Trailer = {});

// "RF64" with RiffHeaderSize in its header (all ones as written by tools),
// a ds64 chunk with the real sizes, "fmt ", and "data" declaring
// DataDeclared.
struct rf64
{
    fmt Format;
    uint32_t DataBytes = 8000;
    uint32_t RiffHeaderSize = 0xFFFFFFFF;
    uint32_t DataDeclared = 0xFFFFFFFF;
    bool Ds64 = true;
    uint64_t Ds64RiffSize = 0; // 0: the real one
    uint64_t Ds64DataSize = (uint64_t)-1; // all ones: DataBytes
    uint32_t TableLength = 0;
};
std::vector<uint8_t> Rf64(const rf64& Layout);

// An AIFF "COMM" chunk; Compression null writes the plain AIFF form.
void CommChunk(byte_writer& W, uint16_t Channels, uint32_t Frames, uint16_t Bits, long double Rate,
               const char* Compression);
// "FORM" "AIFF" or "AIFC" (with "FVER") holding COMM and SSND.
std::vector<uint8_t> Aiff(uint16_t Channels, uint16_t Bits, long double Rate, const char* Compression,
                          uint32_t SampleBytes, uint32_t SsndOffset = 0);

// One AVI stream: "strh" with fccType and fccHandler, "strf" as given.
struct avi_stream
{
    std::string Type = "vids";
    uint32_t Handler = 0;
    uint32_t Scale = 1;
    uint32_t Rate = 25;
    std::vector<uint8_t> Strf;
    uint32_t StrhSize = 56;
};
// A BITMAPINFOHEADER; SizeImage 0: width × height × 8 / 3.
std::vector<uint8_t> VideoStrf(uint32_t Width, uint32_t Height, uint16_t BitCount = 20, const char* Compression = "v210",
                               uint32_t SizeImage = 0);
std::vector<uint8_t> AudioStrf(const fmt& F);
avi_stream VideoStream(uint32_t Width, uint32_t Height);
avi_stream AudioStream(const fmt& F);

struct avi_chunk
{
    std::string Id; // "00dc", "01wb", "JUNK", ...; "LIST" opens a nested list of Nested
    uint32_t Size = 0;
    std::vector<avi_chunk> Nested;
};

struct avi_payload
{
    uint16_t Type; // 0 video, 1 audio
    uint64_t Offset;
    uint32_t Size;
};

struct avi_layout
{
    std::vector<avi_stream> Streams;
    std::vector<avi_chunk> Movi;
    // Chunks of an "AVIX" part after the first one, none when empty.
    std::vector<avi_chunk> Avix;
    bool Index = true; // an idx1 chunk after the movi list
    bool OddJunk = true; // a 3-byte chunk in the header list
    bool PadOdd = true; // pad bytes after odd chunks
};

struct avi_file
{
    std::vector<uint8_t> Bytes;
    std::vector<avi_payload> Payloads; // in file order
};
avi_file Avi(const avi_layout& Layout);

// The file rebuilt from the in-data and the payloads of the source file put
// back at the given in-data offsets, in order.
std::vector<uint8_t> AviRestore(const std::vector<uint8_t>& InData, const std::vector<uint64_t>& Offsets,
                                const std::vector<uint64_t>& SourceOffsets, const std::vector<uint32_t>& Sizes,
                                const std::vector<uint8_t>& Source);

} // namespace riff_fixture
