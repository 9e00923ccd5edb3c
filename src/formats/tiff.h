// TIFF reader (TIFF 6.0, uncompressed, first image only): recognises the file,
// classifies it as one of the supported flavours and splits it into the bytes
// before the first strip (header, directory, values stored before the data),
// the pixel payload (carried by FFV1), the bytes after it (often the
// directory) and the non-zero padding bits at the end of lines.
#pragma once

#include "core/buffer.h"
#include "formats/input_base_uncompressed.h"

#include <utility>
#include <vector>

namespace tiff_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    Magic,
    TagType,
    TagCount,
    FirstIFDOffset,
    NrOfDirectories,
    DataSize,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    TagValuesNotSame,
    NewSubfileType,
    SubfileType,
    ImageWidth,
    BitsPerSample,
    ImageHeight,
    PhotometricInterpretation,
    FillOrder,
    Orientation,
    PlanarConfiguration,
    ExtraSamples,
    ExtraSamplesCoherency,
    SamplesPerPixel,
    StripOffsets,
    StripByteCounts,
    SampleFormat,
    StripsSizeCoherency,
    StripsNotContinuous,
    Tag,
    UnknownTag,
    StripOffsetsIncoherent,
    Flavor,
    SliceNot32bitBoundary,
    Compression,
    RowsPerStrip,
    RowsPerStripCoherency,
    RowsPerStripMissing,
    HeaderInStrips,
    Max
};
} // namespace unsupported
} // namespace tiff_issue

// One flavour row. Compared on colour, bit depth, endianness (as a bool) and
// planar (as a bool); the two block columns take no part.
struct tiff_tested
{
    uint8_t ColorSpace;    // 0 RGB, 1 RGBA, 2 Y
    uint8_t BitDepth;      // per sample
    uint8_t BigEndian;     // 0 little-endian, 1 big-endian
    uint8_t BytesPerBlock; // of one plane for planar rows
    uint8_t PixelsPerBlock;
    uint8_t Planar; // 0 chunky, 1 one plane per component

    bool operator==(const tiff_tested& Other) const
    {
        return BitDepth == Other.BitDepth && (BigEndian != 0) == (Other.BigEndian != 0) &&
               ColorSpace == Other.ColorSpace && (Planar != 0) == (Other.Planar != 0);
    }
};

// A big-endian combination whose bytes are those of a little-endian row
// (bytes or packed bit fields), and the flavour to use for it.
struct tiff_alias
{
    tiff_tested Key;
    uint8_t Flavor;
};

class tiff : public input_base_uncompressed_video
{
public:
    enum flavor : uint8_t
    {
        Raw_RGB_8,
        Raw_RGB_16_LE,
        Raw_RGB_16_BE,
        Raw_RGBA_8,
        Raw_RGBA_16_LE,
        Raw_Y_8,
        Raw_Y_16_LE,
        Raw_Y_16_BE,
        Raw_RGB_12,
        Raw_Y_12,
        Raw_Y_10,
        Raw_RGB_10,
        Raw_Y_14,
        Raw_RGB_14,
        Raw_Y_2,
        Raw_Y_4,
        Raw_Y_6,
        Raw_RGB_2,
        Raw_RGB_4,
        Raw_RGB_6,
        Raw_RGB_8_Planar,
        Raw_RGB_16_LE_Planar,
        Raw_RGB_16_BE_Planar,
        Raw_RGB_10_Planar,
        Raw_RGB_12_Planar,
        Raw_RGB_14_Planar,
        Raw_RGB_2_Planar,
        Raw_RGB_4_Planar,
        Raw_RGB_6_Planar,
        Flavor_Max
    };

    // The flavour table (index = flavour) and the big-endian aliases, shared
    // with the raw-frame layouts and the pixel transforms.
    static const tiff_tested Flavors[Flavor_Max];
    static constexpr size_t Alias_Count = 22;
    static const tiff_alias Aliases[Alias_Count];

    explicit tiff(errors* Errors);
    ~tiff() override;

    std::string Flavor_String() const override;

    void Undecodable(tiff_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(tiff_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }

    // Flavour accessors; the low 8 bits of Flavor index the table (unchecked,
    // except in MayHavePaddingBits).
    static uint8_t PlaneCount(uint64_t Flavor);
    static uint8_t BytesPerBlock(uint64_t Flavor);
    static uint8_t PixelsPerBlock(uint64_t Flavor);
    // True when a line of that width does not end on a byte boundary.
    static bool MayHavePaddingBits(uint64_t Flavor, uint64_t Width);
    // Name of a flavour index ("TIFF/Raw/RGB/8bit/U/LE"...).
    static std::string Flavor_Name(uint64_t Flavor);

    // Rest of one directory entry after its tag: type, count, value or
    // offset. Returns the first value; with a vector, every value is appended.
    uint32_t Get_TagValue(std::vector<uint32_t>* Values = nullptr);
    // Count values of ValueSize (1, 2 or 4) bytes at the cursor. Without a
    // vector, every value must equal the first.
    uint32_t Get_TagValues(uint32_t Count, uint8_t ValueSize, std::vector<uint32_t>* Values = nullptr);

    // The padding bits of the last file (empty when all were zero).
    buffer_view InData() const { return InDataUsed_ ? buffer_view(InData_.Data(), InData_.Size()) : buffer_view(); }

protected:
    void ParseBuffer() override;
    void BufferOverflow() override;

private:
    // The steps of ParseBuffer.
    struct ifd;
    bool ParseDirectory(ifd& Ifd);
    void CheckDirectory(const ifd& Ifd);
    uint8_t FindFlavor(const ifd& Ifd);
    bool ParseStrips(const ifd& Ifd, uint8_t Index, uint64_t& ChainEnd);
    bool HeaderInPayload(uint64_t PayloadOffset, uint64_t PayloadEnd) const;
    void PaddingBits(uint64_t BytesPerLine, uint64_t BitsPerLine, uint64_t Lines);

    buffer InData_; // kept between parses; used only when InDataUsed_
    bool InDataUsed_ = false;
    bool RationalMet_ = false; // a RATIONAL value where a number is read
    // The byte ranges [begin, end) a parse reads to find the flavour and the
    // strips: the file header, the first directory and the values out of
    // line of the tags it reads. The restoring side parses the stored bytes
    // around the payload with zeros in its place, so none may lie in it.
    std::vector<std::pair<uint64_t, uint64_t>> HeaderRanges_;
};
