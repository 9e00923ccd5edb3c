// WAV reader: RIFF/WAVE and its 64-bit variant RF64 with little-endian PCM
// samples, integer or IEEE float. Recognises the file, walks its chunks,
// classifies the format chunk as one of 75 PCM flavours and splits the file
// into the bytes before the first sample, the samples of the "data" chunk
// (carried by FLAC or copied as PCM) and the bytes after them.
//
// Also the PCM flavour table and the format-chunk test, which the AVI reader
// uses for its audio stream.
#pragma once

#include "formats/input_base_uncompressed.h"
#include "formats/riff_chunks.h"

#include <cstdint>
#include <string>

// The codes of the format-chunk test (PCM_Format_Parse), which the WAV and
// AVI readers share: the test reports them under the calling reader's kind,
// and both readers' lists leave these places to them. Unsupported code 10 is
// each reader's own.
namespace fmt_issue
{
namespace undecodable
{
enum code : uint8_t
{
    FmtChunkSize = 2,
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    FmtFormatTag = 1,
    FmtAvgBytesPerSec,
    FmtBlockAlign,
    FmtExtension,
    FmtCbSize,
    FmtValidBitsPerSample,
    FmtChannelMask,
    FmtSubFormat,
    FmtNotBeforeData,
    Flavor = FmtNotBeforeData + 2,
};
} // namespace unsupported
} // namespace fmt_issue

namespace wav_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    RiffChunkSize,
    // 2: fmt_issue
    DataChunkNotFound = fmt_issue::undecodable::FmtChunkSize + 1,
    Ds64Size,
    Ds64DataSize,
    TruncatedChunk,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    RF64_TableLength,
    // 1 to 9 and 11: fmt_issue
    Ds64NotBeforeData = fmt_issue::unsupported::FmtNotBeforeData + 1,
    DataNotBlockAligned = fmt_issue::unsupported::Flavor + 1,
    ExtraDataBig,
    Max
};
} // namespace unsupported
} // namespace wav_issue

// One PCM flavour: all little endian.
struct wav_tested
{
    uint8_t SampleRateCode; // 0 44100 Hz, 1 48000 Hz, 2 96000 Hz
    uint8_t BitDepth;
    uint8_t Channels;
    uint8_t Format; // 0 unsigned, 1 signed, 2 IEEE float

    bool operator==(const wav_tested& Other) const
    {
        return SampleRateCode == Other.SampleRateCode && BitDepth == Other.BitDepth && Channels == Other.Channels &&
               Format == Other.Format;
    }
};

// The PCM flavours of the WAV reader and of the AVI reader's audio stream;
// row = 25 × rate code + position.
constexpr uint8_t PCM_Flavor_Count = 75;
extern const wav_tested PCM_Tested[PCM_Flavor_Count];

// Row of a format chunk's values (format tag 1 integer or 3 float), 0xFF when
// none matches.
uint8_t PCM_Flavor_Find(uint16_t FormatTag, uint16_t Channels, uint32_t SampleRate, uint16_t BitDepth);
// The row's values; 0 for a row of 75 or more.
uint8_t PCM_Flavor_BitDepth(uint8_t Row);
uint8_t PCM_Flavor_Sign(uint8_t Row);
uint8_t PCM_Flavor_Channels(uint8_t Row);
uint8_t PCM_Flavor_SampleRateCode(uint8_t Row);
inline bool PCM_Flavor_Endianness(uint8_t /*Row*/) { return false; }
// "PCM/48kHz/24bit/2ch/S/LE" and so on; empty for a row of 75 or more.
std::string PCM_Flavor_Name(uint8_t Row);

// The values of a WAVE format chunk (WAVEFORMATEX or WAVEFORMATEXTENSIBLE).
struct pcm_format
{
    uint16_t FormatTag = 0; // the sub-format's tag for an extensible chunk
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint32_t ChannelMask = 0;
    uint8_t Row = 0xFF; // PCM flavour, 0xFF when none
};

// Reads and tests a format chunk from the reader's cursor to End and reports
// what does not fit under the reader's kind (fmt_issue): undecodable
// FmtChunkSize for a chunk of fewer than 16 bytes, the unsupported codes
// from FmtAvgBytesPerSec to FmtSubFormat, and Flavor. ForAvi applies the AVI audio stream's channel-mask
// rules. Returns false when the test ended before the flavour lookup.
bool PCM_Format_Parse(input_base& Reader, uint64_t End, bool ForAvi, pcm_format& Format);
// True when the mask is accepted for the channel count with format tag
// 0xFFFE.
bool PCM_ChannelMask_IsAccepted(uint16_t Channels, uint32_t Mask, bool ForAvi);

class wav : public input_base_uncompressed_audio, private riff_chunks::handler
{
public:
    explicit wav(errors* Errors);

    uint8_t BitDepth() const override { return PCM_Flavor_BitDepth((uint8_t)Flavor); }
    uint8_t Sign() const override { return PCM_Flavor_Sign((uint8_t)Flavor); }
    bool Endianness() const override { return false; }
    std::string Flavor_String() const override;

    void Undecodable(wav_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(wav_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }
    void Unsupported(fmt_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }

    // Offsets of the sample bytes of the last parse (valid once a "data"
    // chunk was met).
    uint64_t DataBegin() const { return DataBegin_; }
    uint64_t DataEnd() const { return DataEnd_; }
    bool IsRF64() const { return RF64; }

protected:
    void ParseBuffer() override;
    void BufferOverflow() override { Undecodable(wav_issue::undecodable::BufferOverflow); }

private:
    enum lookup : uint32_t
    {
        Lookup_Other,
        Lookup_File,
        Lookup_Wave,
    };
    void ChunkSize(uint32_t Lookup, uint64_t Key, uint64_t& Size) override;
    uint32_t Chunk(uint32_t Lookup, uint64_t Key) override;
    void Ds64();
    void Format();
    void Data();

    riff_chunks* Walker = nullptr; // during ParseBuffer only
    uint64_t Ds64DataSize = 0;
    uint32_t BlockAlign = 0;
    bool RF64 = false;
    bool DataFlag = false;
    uint64_t DataBegin_ = 0;
    uint64_t DataEnd_ = 0;
};
