// AIFF reader: "FORM" files of form type "AIFF" or "AIFC" (AIFF-C) holding
// uncompressed PCM samples. Recognises the file, walks its chunks, finds one
// of 90 PCM flavours from the "COMM" chunk and splits the file into the bytes
// before the first sample (through the "SSND" offset and block-size fields),
// the samples, and the bytes after them.
#pragma once

#include "formats/input_base_uncompressed.h"
#include "formats/riff_chunks.h"

#include <cstdint>
#include <string>

namespace aiff_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    FormChunkSize,
    CommChunkSize,
    TruncatedChunk,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    CommCompressionType,
    CommNotBeforeData,
    Flavor,
    SsndOffset,
    Max
};
} // namespace unsupported
} // namespace aiff_issue

// One AIFF flavour.
struct aiff_tested
{
    uint8_t SampleRateCode; // 0 44100 Hz, 1 48000 Hz, 2 96000 Hz
    uint8_t BitDepth;
    uint8_t Channels;
    uint8_t Sign;      // 0 unsigned, 1 signed
    uint8_t BigEndian; // compared on its lowest bit

    bool operator==(const aiff_tested& Other) const
    {
        return SampleRateCode == Other.SampleRateCode && BitDepth == Other.BitDepth && Channels == Other.Channels &&
               Sign == Other.Sign && ((BigEndian ^ Other.BigEndian) & 1) == 0;
    }
};

// Row = 30 × rate code + position.
constexpr uint8_t AIFF_Flavor_Count = 90;
extern const aiff_tested AIFF_Tested[AIFF_Flavor_Count];

// The row's values; 0 (false) for a row of 90 or more.
uint8_t AIFF_Flavor_BitDepth(uint8_t Row);
uint8_t AIFF_Flavor_Sign(uint8_t Row);
bool AIFF_Flavor_Endianness(uint8_t Row);
uint8_t AIFF_Flavor_Channels(uint8_t Row);
uint8_t AIFF_Flavor_SampleRateCode(uint8_t Row);
// "PCM/44kHz/16bit/2ch/S/BE" and so on; empty for a row of 90 or more.
std::string AIFF_Flavor_Name(uint8_t Row);

class aiff : public input_base_uncompressed_audio, private riff_chunks::handler
{
public:
    explicit aiff(errors* Errors);

    uint8_t BitDepth() const override { return AIFF_Flavor_BitDepth((uint8_t)Flavor); }
    uint8_t Sign() const override { return AIFF_Flavor_Sign((uint8_t)Flavor); }
    bool Endianness() const override { return AIFF_Flavor_Endianness((uint8_t)Flavor); }
    std::string Flavor_String() const override;

    void Undecodable(aiff_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(aiff_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }

    // Offsets of the sample bytes of the last parse (valid once an "SSND"
    // chunk was met).
    uint64_t DataBegin() const { return DataBegin_; }
    uint64_t DataEnd() const { return DataEnd_; }

protected:
    void ParseBuffer() override;
    void BufferOverflow() override { Undecodable(aiff_issue::undecodable::BufferOverflow); }

private:
    enum lookup : uint32_t
    {
        Lookup_Other,
        Lookup_File,
        Lookup_Form,
    };
    void ChunkSize(uint32_t Lookup, uint64_t Key, uint64_t& Size) override;
    uint32_t Chunk(uint32_t Lookup, uint64_t Key) override;
    void Common();
    void SoundData();

    riff_chunks* Walker = nullptr; // during ParseBuffer only
    bool DataFlag = false;
    uint64_t DataBegin_ = 0;
    uint64_t DataEnd_ = 0;
};
