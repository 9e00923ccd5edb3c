// AVI reader: files of one uncompressed 10-bit 4:2:2 video stream in the
// v210 layout, optionally followed by one PCM audio stream. The file is
// encoded whole: its video payloads go to FFV1, its audio payloads to FLAC
// (or a PCM copy), and every byte outside the payloads (headers, indexes,
// chunk headers, pad bytes, other chunks) is collected into one in-data
// block. Walking that block again in header-only mode recovers where each
// payload belongs in the source file.
#pragma once

#include "formats/input_base_uncompressed_compound.h"
#include "formats/riff_chunks.h"
#include "formats/wav.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avi_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    RiffChunkSize,
    // 2: fmt_issue
    TruncatedChunk = fmt_issue::undecodable::FmtChunkSize + 1,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    RF64,
    // 1 to 9 and 11: fmt_issue
    FmtFormatTagNotHandler = fmt_issue::unsupported::FmtNotBeforeData + 1,
    VideoStrfSize = fmt_issue::unsupported::Flavor + 1,
    VideoStrfHandler,
    VideoCompression,
    VideoWidth,
    VideoBitCount,
    VideoSizeOfImage,
    LineNotOnBlock,
    TrackCount,
    VideoNotFirst,
    AudioNotSecond,
    AudioChunkNotBlockAligned,
    VideoHeight,
    Max
};
} // namespace unsupported
} // namespace avi_issue

// One row of the AVI video flavour table: the bit depth of the 4:2:2 YCbCr
// samples and the payload's blocks.
struct avi_tested
{
    uint8_t BitDepth;
    uint8_t PixelsPerBlock;
    uint8_t BytesPerBlock;
};

class avi : public input_base_uncompressed_compound, private riff_chunks::handler
{
public:
    enum flavor : uint8_t
    {
        Raw_YUV_422_10_v210,
        Flavor_Max
    };
    static const avi_tested Flavors[Flavor_Max];

    // One stream list, four-character codes read big endian.
    struct track
    {
        uint32_t fccType = 0;
        uint32_t fccHandler = 0;
    };

    explicit avi(errors* Errors);

    // The audio stream's PCM row (0, 0 and false without audio).
    uint8_t BitDepth() const override;
    uint8_t Sign() const override;
    bool Endianness() const override { return false; }
    uint64_t TrackCount() const override { return Tracks.size(); }
    std::string Flavor_String() const override { return "AVI/v210"; }

    // The blocks of v210 (12 pixels in 32 bytes), whatever the row.
    static uint8_t PixelsPerBlock(uint8_t /*Flavor*/) { return Flavors[Raw_YUV_422_10_v210].PixelsPerBlock; }
    static uint8_t BytesPerBlock(uint8_t /*Flavor*/) { return Flavors[Raw_YUV_422_10_v210].BytesPerBlock; }

    uint16_t GetWidth() const { return Width16; }
    uint64_t GetFrameCount() const { return FrameCount; }
    double GetFrameRate() const { return FrameRate; }
    // The audio stream's PCM row, 0xFF without one.
    uint8_t AudioFlavor() const { return AudioRow; }
    const std::vector<track>& Tracks_Get() const { return Tracks; }

    void Undecodable(avi_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(avi_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }
    void Unsupported(fmt_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }

protected:
    void ParseBuffer() override;
    void BufferOverflow() override { Undecodable(avi_issue::undecodable::BufferOverflow); }

private:
    enum lookup : uint32_t
    {
        Lookup_Other,
        Lookup_File,
        Lookup_Avi,
        Lookup_Avix,
        Lookup_Header,
        Lookup_Stream,
        Lookup_Movi,
    };
    uint32_t Chunk(uint32_t Lookup, uint64_t Key) override;
    void StreamHeader();
    void StreamFormat();
    void AudioFormat();
    void VideoFormat();
    void Movi();
    void Payload(uint16_t Type);

    riff_chunks* Walker = nullptr; // during ParseBuffer only
    uint16_t Width16 = 0;
    uint16_t Height16 = 0;
    uint32_t AudioBlockAlign = 0;
    uint8_t AudioRow = 0xFF;
    bool MoviSeen = false;
    bool VideoFormatSeen = false;
    // Bytes outside the payloads, collected in an encoding walk; grows as
    // the walk goes.
    std::vector<uint8_t> Collection;
    uint64_t LastPayloadEnd = 0;
    uint64_t FrameCount = 0;
    double FrameRate = 0;
    std::vector<track> Tracks;
};
