// DPX reader (SMPTE 268M, one image per file): recognises the file, classifies
// it as one of the supported flavours and splits it into the pixel payload
// (carried by FFV1), the bytes before and after it and the non-zero padding
// bits inside it (kept as reversibility data). Also the conformance check and
// the header-field edit of DPX files.
#pragma once

#include "core/buffer.h"
#include "formats/input_base_uncompressed.h"

#include <map>
#include <memory>

namespace dpx_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    Magic,
    Version,
    OffsetToData,
    DataSize,
    EditWrite,
    EditBeyondHeader,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    OffsetToImageData,
    EncryptionKey,
    ImageOrientation,
    NumberOfElements,
    DataSign,
    Encoding,
    EndOfLinePadding,
    FrameRateMismatch,
    FrameRateMissing,
    Flavor,
    LineNotOnBlock,
    InternalError,
    AlternEndOfLine,
    EmptyImage,
    Max
};
} // namespace unsupported
namespace invalid
{
enum code : uint8_t
{
    OffsetToImageData,
    TotalImageFileSize,
    Version,
    DittoKey,
    DittoKeyDiffers,
    NumberOfElements,
    Packing,
    Max
};
} // namespace invalid
} // namespace dpx_issue

// One row of the DPX flavour table: the file's pixel layout of that flavour,
// read by the reader, the raw-frame layouts, the decoders' layout check and
// the transform factory. Rows are matched on colour, bit depth, bit 0 of the
// byte order and packing; the block columns and the flags take no part.
struct dpx_tested
{
    uint8_t ColorSpace; // raw_color: 0 RGB, 1 RGBA, 2 Y
    uint8_t BitDepth;
    uint8_t BigEndian;
    uint8_t Packing; // 0 Packed, 1 FilledA, 2 FilledB
    uint8_t PixelsPerBlock = 0;
    uint8_t BytesPerBlock = 0;
    uint8_t Flags = 0; // dpx::Row_* bits

    bool operator==(const dpx_tested& Other) const
    {
        return ColorSpace == Other.ColorSpace && BitDepth == Other.BitDepth &&
               ((BigEndian ^ Other.BigEndian) & 1) == 0 && Packing == Other.Packing;
    }
};

// Where a payload's padding bits are: every line is LineBytes long and made
// of DataBytes whose padding repeats with Pattern (8 bytes, the same at every
// line start), then TailBytes (up to 4) with their own masks.
struct dpx_padding_layout
{
    uint64_t Lines = 0;
    uint64_t LineBytes = 0;
    uint64_t DataBytes = 0;
    uint8_t Pattern[8] = {};
    uint8_t TailBytes = 0;
    uint8_t TailMask[4] = {};

    bool HasPattern() const;
    uint64_t PayloadSize() const { return Lines * LineBytes; }
    // The mask of the payload byte at Offset (the reference of the searches).
    uint8_t MaskAt(uint64_t Offset) const;
};

class dpx : public input_base_uncompressed_video
{
public:
    enum flavor : uint8_t
    {
        Raw_RGB_8,
        Raw_RGB_10_FilledA_LE,
        Raw_RGB_10_FilledA_BE,
        Raw_RGB_12_FilledA_LE,
        Raw_RGB_12_Packed_BE,
        Raw_RGB_12_FilledA_BE,
        Raw_RGB_16_LE,
        Raw_RGB_16_BE,
        Raw_RGBA_8,
        Raw_RGBA_10_FilledA_LE,
        Raw_RGBA_10_FilledA_BE,
        Raw_RGBA_12_FilledA_LE,
        Raw_RGBA_12_Packed_BE,
        Raw_RGBA_12_FilledA_BE,
        Raw_RGBA_16_LE,
        Raw_RGBA_16_BE,
        Raw_Y_8,
        Raw_Y_10_FilledA_BE,
        Raw_Y_10_FilledB_BE,
        Raw_Y_12_Packed_BE,
        Raw_Y_16_LE,
        Raw_Y_16_BE,
        Flavor_Max
    };

    // The flavour table, indexed by the row (the low byte of the flavour word).
    static const dpx_tested Flavors[Flavor_Max];
    // Row flags.
    static constexpr uint8_t Row_LineMayEndInBlock = 1; // any width, lines may end inside a block
    static constexpr uint8_t Row_VFlipAccepted = 2;     // bottom-up files accepted
    static constexpr uint8_t Row_AlternAccepted = 4;    // lines without end-of-line padding accepted

    // Flag bits of the flavour word above the row index.
    static constexpr uint64_t Flag_VFlip = 0x200;   // stored bottom to top
    static constexpr uint64_t Flag_Altern = 0x400;  // 10-bit luma lines run on without end-of-line padding
    static constexpr uint64_t Flag_Unpadded = 0x800; // lines not rounded to a 32-bit word (12-bit RGB, odd widths)

    explicit dpx(errors* Errors);
    ~dpx() override;

    uint64_t HeaderSize() const override { return 2048; }
    std::string Flavor_String() const override;

    void Undecodable(dpx_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(dpx_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }
    void Invalid(dpx_issue::invalid::code Code) { input_base::Invalid((error::invalid::code)Code); }

    static bool IsVFlip(uint64_t Flavor) { return Flavor & Flag_VFlip; }
    static bool IsAltern(uint64_t Flavor) { return Flavor & Flag_Altern; }
    static bool IsUnpadded(uint64_t Flavor) { return Flavor & Flag_Unpadded; }
    static uint8_t PixelsPerBlock(uint32_t Flavor);
    static uint8_t BytesPerBlock(uint32_t Flavor);
    static bool MayHavePaddingBits(uint32_t Flavor);
    // Also true when the lines of the row end inside a 32-bit word at this
    // width: those line-end bits carry no sample either.
    static bool MayHavePaddingBits(uint32_t Flavor, uint32_t Width);

    // The one line-stride rule shared with the raw-frame layout: bits of one
    // line, each line starting on a 32-bit word (on a 16-bit word for the
    // unpadded variant). 0 for an invalid row.
    static uint64_t LineAlignmentBits(uint64_t Flavor);
    static uint64_t LineBits(uint64_t Flavor, uint64_t Width);
    // Payload size in bytes, all ones when it does not fit 64 bits.
    static uint64_t PayloadSize(uint64_t Flavor, uint64_t Width, uint64_t Height);
    // Where the padding bits of a payload are; Packing is the file's raw
    // packing value (FilledB is told by it).
    static dpx_padding_layout PaddingLayout(uint64_t Flavor, uint64_t Width, uint64_t Height);

    // Offset of the first payload byte with a set padding bit, or the
    // payload's size: the fast search (one repeating pattern over the whole
    // payload) and the full search (line by line); the scalar references
    // used by the tests are in the padding file.
    static uint64_t Padding_FastSearch(const uint8_t* Payload, const dpx_padding_layout& Layout);
    static uint64_t Padding_FullSearch(const uint8_t* Payload, const dpx_padding_layout& Layout);
    static uint64_t Padding_Search(const uint8_t* Payload, const dpx_padding_layout& Layout);
    // Only the line-end bytes (TailBytes of every line).
    static uint64_t Padding_TailSearch(const uint8_t* Payload, const dpx_padding_layout& Layout);

    buffer_view InData() const { return InDataUsed_ ? buffer_view(InData_.Data(), InData_.Size()) : buffer_view(); }
    uint64_t InData_KnownZero() const { return InDataKnownZero_; }

    void Conformance_Check();

protected:
    void ParseBuffer() override;
    void BufferOverflow() override { Undecodable(dpx_issue::undecodable::BufferOverflow); }
    void CopyState(const input_base_uncompressed& First) override;
    void Edit_Parse(edit_map& Map) override;
    void Edit_Apply() override;
    std::string HelpEdit_Text() const override;
    void MetadataFields_More(std::vector<metadata_field>& Fields) const override;
    void MetadataValues_More(std::vector<std::string>& Values, std::vector<bool>* Marks) const override;

private:
    // The steps of ParseBuffer.
    struct header;
    bool ParseHeader(header& Header);
    bool AlternEndOfLine(const header& Header) const;
    void ParseFrameRate(const header& Header);
    uint8_t FindFlavor(const header& Header, bool Altern);
    uint64_t SplitPayload(uint8_t Index, bool Altern, const header& Header, bool& Refused, uint64_t& End);
    void ParseBuffer_End();

    uint64_t ChooseLineLayout(uint64_t Flavor, uint64_t PayloadOffset, bool& Refused);
    void PaddingBits();
    void InData_Fill(const uint8_t* Payload, const dpx_padding_layout& Layout, uint64_t From);
    // Bytes of the header available for the edit and the metadata: 0 when
    // the magic is missing, else limited to the offset to data.
    uint64_t HeaderBytesAvailable(bool& FileBigEndian) const;
    uint64_t AvailableBytes() const;

    std::map<uint32_t, buffer> EditMap;
    std::map<uint32_t, buffer> EditMap_Swapped;
    bool EditBigEndian = false;
    std::unique_ptr<uint8_t[]> Reference;
    uint64_t ReferenceSize = 0;
    // Kept across files (no allocation while the payload length stays); the
    // bytes below the known-zero prefix are zero.
    buffer InData_;
    bool InDataUsed_ = false;
    uint64_t InDataKnownZero_ = 0;
};

// The header field table (offset, length, type, name, description) of the
// edit, the help text and the metadata.
struct dpx_header_field
{
    uint32_t Offset;
    uint32_t Size;
    metadata_type::kind Kind;
    const char* Name;
    const char* Description;
};
extern const dpx_header_field DPX_HeaderFields[77];
