#include "formats/dpx.h"

#include "core/errors.h"

#include <algorithm>
#include <cstring>

namespace
{

const char* const UndecodableMessages[dpx_issue::undecodable::Max] = {
    "file smaller than expected",
    "file header",
    "version number of header format",
    "offset to data",
    "expected data size is bigger than real file size",
    "file can not be written (edit)",
    "field after the header of the file (edit)",
};

const char* const UnsupportedMessages[dpx_issue::unsupported::Max] = {
    "offset to image data in bytes",
    "encryption key",
    "image orientation",
    "number of image elements",
    "data sign",
    "encoding",
    "end-of-line padding",
    "\"Frame rate of original (frames/s)\" not same as \"Temporal sampling rate or frame rate (Hz)\"",
    "\"Frame rate of original (frames/s)\" or \"Temporal sampling rate or frame rate (Hz)\" not present",
    "flavor (Descriptor / BitDepth / Packing / Endianness combination)",
    "line not ending on a block boundary",
    "internal error",
    "(non conforming) alternate end of line non padding",
    "pixels per line or lines per image element 0",
};

const char* const InvalidMessages[dpx_issue::invalid::Max] = {
    "offset to image data in bytes",
    "total image file size",
    "version number of header format",
    "ditto key",
    "ditto key is set to \"same as the previous frame\" but header data differs",
    "number of image elements",
    "packing field value",
};

const error_messages_registration Registration(error_kind::dpx, UndecodableMessages, UnsupportedMessages, InvalidMessages);

enum packing : uint8_t
{
    Packed,
    FilledA,
    FilledB,
};

using namespace raw_color;

// Keys whose byte order or packing makes no difference to the layout. The
// packing value 3 has no meaning of its own.
struct dpx_alias
{
    dpx_tested Key;
    uint8_t Flavor;
};

const dpx_alias Aliases[] = {
    {{RGB, 8, 0, 1}, 0},   {{RGB, 8, 1, 0}, 0},   {{RGB, 8, 1, 1}, 0},   {{RGB, 16, 0, 1}, 6},
    {{RGB, 16, 1, 1}, 7},  {{RGBA, 8, 0, 1}, 8},  {{RGBA, 8, 1, 0}, 8},  {{RGBA, 8, 1, 1}, 8},
    {{RGBA, 16, 0, 1}, 14}, {{RGBA, 16, 1, 1}, 15}, {{Y, 8, 0, 0}, 16},    {{Y, 8, 0, 1}, 16},
    {{Y, 8, 1, 0}, 16},    {{Y, 8, 1, 1}, 16},    {{Y, 16, 0, 1}, 20},   {{Y, 16, 1, 1}, 21},
    {{Y, 16, 0, 3}, 20},   {{Y, 16, 1, 3}, 21},
};

const char* const PackingNames[] = {"Packed", "FilledA", "FilledB"};

// Scanners that write 10-bit lines without end-of-line padding.
const char* const AlternCreators[] = {"Lasergraphics Inc.", "Lasergraphics Director V", "Lasergraphics ScanStation V",
                                      "DIAMANT-Film"};
const char* const AlternDevices[] = {"Scanity"};

// End of the generic file, image and orientation headers, the last bytes the
// reader reads to find the flavour (the input device name at 1556 among
// them). The payload starts after them: the restoring side has only the
// bytes before the payload, in which it must find the same flavour.
constexpr uint32_t GenericHeaderEnd = 1664;

bool Mul(uint64_t a, uint64_t b, uint64_t& Result)
{
    return !__builtin_mul_overflow(a, b, &Result);
}

bool Add(uint64_t a, uint64_t b, uint64_t& Result)
{
    return !__builtin_add_overflow(a, b, &Result);
}

} // namespace

// Colour, bit depth, byte order, packing; pixels and bytes per block; flags.
#define ROW(Color, Bits, BE, Pack, Pixels, Bytes, RowFlags) {Color, Bits, BE, Pack, Pixels, Bytes, RowFlags}
const dpx_tested dpx::Flavors[dpx::Flavor_Max] = {
    ROW(RGB, 8, 0, Packed, 1, 3, 0),
    ROW(RGB, 10, 0, FilledA, 1, 4, 0),
    ROW(RGB, 10, 1, FilledA, 1, 4, 0),
    ROW(RGB, 12, 0, FilledA, 1, 6, 0),
    ROW(RGB, 12, 1, Packed, 8, 36, Row_LineMayEndInBlock | Row_VFlipAccepted),
    ROW(RGB, 12, 1, FilledA, 1, 6, 0),
    ROW(RGB, 16, 0, Packed, 1, 6, 0),
    ROW(RGB, 16, 1, Packed, 1, 6, 0),
    ROW(RGBA, 8, 0, Packed, 1, 4, 0),
    ROW(RGBA, 10, 0, FilledA, 3, 16, 0),
    ROW(RGBA, 10, 1, FilledA, 3, 16, 0),
    ROW(RGBA, 12, 0, FilledA, 1, 8, 0),
    ROW(RGBA, 12, 1, Packed, 2, 12, 0),
    ROW(RGBA, 12, 1, FilledA, 1, 8, 0),
    ROW(RGBA, 16, 0, Packed, 1, 8, 0),
    ROW(RGBA, 16, 1, Packed, 1, 8, 0),
    ROW(Y, 8, 0, Packed, 1, 1, 0),
    ROW(Y, 10, 1, FilledA, 3, 4, Row_LineMayEndInBlock | Row_AlternAccepted),
    ROW(Y, 10, 1, FilledB, 3, 4, Row_LineMayEndInBlock | Row_AlternAccepted),
    ROW(Y, 12, 1, Packed, 8, 12, Row_LineMayEndInBlock | Row_VFlipAccepted),
    ROW(Y, 16, 0, Packed, 1, 2, 0),
    ROW(Y, 16, 1, Packed, 1, 2, 0),
};
#undef ROW

dpx::dpx(errors* Errors_) : input_base_uncompressed_video(Errors_, error_kind::dpx, true)
{
}

dpx::~dpx() = default;

uint8_t dpx::PixelsPerBlock(uint32_t Flavor_)
{
    return Flavors[Flavor_ & 0xFF].PixelsPerBlock;
}

uint8_t dpx::BytesPerBlock(uint32_t Flavor_)
{
    return Flavors[Flavor_ & 0xFF].BytesPerBlock;
}

bool dpx::MayHavePaddingBits(uint32_t Flavor_)
{
    uint8_t Index = Flavor_ & 0xFF;
    if (Index >= Flavor_Max)
        return false;
    const dpx_tested& Row = Flavors[Index];
    return Row.Packing != Packed && Row.BitDepth % 8;
}

bool dpx::MayHavePaddingBits(uint32_t Flavor_, uint32_t Width_)
{
    if (MayHavePaddingBits(Flavor_))
        return true;
    uint8_t Index = Flavor_ & 0xFF;
    if (Index >= Flavor_Max)
        return false;
    const dpx_tested& Row = Flavors[Index];
    uint64_t Bits = (uint64_t)Width_ * ColorspaceToChannelCount(Row.ColorSpace) * Row.BitDepth;
    return Bits % 32;
}

uint64_t dpx::LineAlignmentBits(uint64_t Flavor_)
{
    return IsUnpadded(Flavor_) ? 16 : 32;
}

uint64_t dpx::LineBits(uint64_t Flavor_, uint64_t Width_)
{
    uint8_t Index = Flavor_ & 0xFF;
    if (Index >= Flavor_Max)
        return 0;
    const dpx_tested& Row = Flavors[Index];
    uint64_t BlockBits = (uint64_t)Row.BytesPerBlock * 8;
    // Widths are 32-bit, so this cannot overflow.
    uint64_t Bits = Width_ / Row.PixelsPerBlock * BlockBits + Width_ % Row.PixelsPerBlock * (BlockBits / Row.PixelsPerBlock);
    uint64_t Alignment = LineAlignmentBits(Flavor_);
    return (Bits + Alignment - 1) / Alignment * Alignment;
}

uint64_t dpx::PayloadSize(uint64_t Flavor_, uint64_t Width_, uint64_t Height_)
{
    uint8_t Index = Flavor_ & 0xFF;
    if (Index >= Flavor_Max)
        return (uint64_t)-1;
    const dpx_tested& Row = Flavors[Index];
    uint64_t Size;
    if (IsAltern(Flavor_))
    {
        // The whole picture runs on as one line of 3-pixel words.
        uint64_t Pixels;
        if (!Mul(Width_, Height_, Pixels))
            return (uint64_t)-1;
        uint64_t Blocks = Pixels / Row.PixelsPerBlock + (Pixels % Row.PixelsPerBlock ? 1 : 0);
        if (!Mul(Blocks, Row.BytesPerBlock, Size))
            return (uint64_t)-1;
        return Size;
    }
    if (!Mul(LineBits(Flavor_, Width_) / 8, Height_, Size))
        return (uint64_t)-1;
    return Size;
}

std::string dpx::Flavor_String() const
{
    uint8_t Index = Flavor & 0xFF;
    if (Index >= Flavor_Max)
        return std::string();
    const dpx_tested& Row = Flavors[Index];
    std::string Name = "DPX/" + Raw_Flavor_String(Row.BitDepth, 0, Row.BigEndian, Row.ColorSpace);
    if (Row.BitDepth % 8)
    {
        Name += '/';
        Name += PackingNames[Row.Packing];
    }
    return Name;
}

void dpx::CopyState(const input_base_uncompressed& First_)
{
    const dpx* First = dynamic_cast<const dpx*>(&First_);
    if (!First)
        return;
    if (First->Reference)
    {
        Reference = std::make_unique_for_overwrite<uint8_t[]>(2048);
        std::memcpy(Reference.get(), First->Reference.get(), 2048);
        ReferenceSize = First->ReferenceSize;
    }
    EditMap = First->EditMap;
    EditBigEndian = First->EditBigEndian;
    InData_ = First->InData_;
    InDataUsed_ = First->InDataUsed_;
    InDataKnownZero_ = First->InDataKnownZero_;
}

uint64_t dpx::ChooseLineLayout(uint64_t Flavor_, uint64_t Offset, bool& Refused)
{
    // Only 12-bit RGB filled lines at odd widths end inside a 32-bit word;
    // writers round them up to the word, others may not: take the layout
    // that the size fits, padded first.
    uint8_t Index = Flavor_ & 0xFF;
    if ((Index != Raw_RGB_12_FilledA_LE && Index != Raw_RGB_12_FilledA_BE) || !(Width & 1))
        return 0;
    uint64_t Padded = PayloadSize(Flavor_, Width, Height);
    uint64_t Unpadded = PayloadSize(Flavor_ | Flag_Unpadded, Width, Height);
    auto Decide = [&](uint64_t Size) {
        uint64_t End;
        if (Add(Offset, Padded, End) && End <= Size)
            return 0;
        if (Add(Offset, Unpadded, End) && End <= Size)
            return 1;
        return 2;
    };

    // The decoding side has only the stored header: there the total image
    // file size field is all that tells the two layouts apart.
    int FromHeader = 0;
    uint64_t SavedCursor = Cursor;
    if (Buffer.Size() >= 20)
    {
        Cursor = 16;
        uint32_t Total = Get_X4();
        if (Total && Total != 0xFFFFFFFF)
            FromHeader = Decide(Total);
        if (FromHeader == 2)
            FromHeader = 0;
    }
    Cursor = SavedCursor;
    if (ActionFlags[Action_HeaderOnly])
        return FromHeader ? Flag_Unpadded : 0;

    int FromFile = Decide(std::max(FileSize, Buffer.Size()));
    if (FromFile == 2 || FromFile != FromHeader)
    {
        Unsupported(dpx_issue::unsupported::LineNotOnBlock);
        Refused = true;
        return 0;
    }
    return FromFile ? Flag_Unpadded : 0;
}

// What the file header says, as the steps of ParseBuffer pass it on.
struct dpx::header
{
    uint32_t IndustryHeaderLength = 0;
    uint8_t Descriptor = 0;
    uint8_t ColorSpace = NoColor;
    uint8_t Packing = 0;
    uint64_t Offset = 0;   // of the image data: the element's offset when set, else the file's
    uint64_t TrueSize = 0; // the file's size, or the buffer's when larger
};

void dpx::ParseBuffer()
{
    header Header;
    if (!ParseHeader(Header))
        return;
    bool Altern = AlternEndOfLine(Header);
    ParseFrameRate(Header);
    uint8_t Index = FindFlavor(Header, Altern);
    if (HasErrors())
        return;
    if (Index == 0xFF)
    {
        ParseBuffer_End();
        return;
    }

    bool Refused = false;
    uint64_t End;
    uint64_t Word = SplitPayload(Index, Altern, Header, Refused, End);
    bool Supported = !Refused && !HasErrors();
    if (Supported)
        SetSupported();
    Flavor = Word;
    if (Supported)
    {
        PayloadOffset_ = Header.Offset;
        PayloadEnd_ = End;
        if (HandOffWanted() && !ActionFlags[Action_HeaderOnly])
            PaddingBits();
    }
    HandOff_Payload(Supported, Header.Offset, End, InData());
    ParseBuffer_End();
}

// Magic, version and the fixed fields of the file and image headers. False
// when the file is not read further.
bool dpx::ParseHeader(header& Header)
{
    using namespace dpx_issue;
    if (!Magic_Find(0x53445058, 0x58504453)) // "SDPX", or "XPDS" little-endian
    {
        Undecodable(undecodable::Magic);
        return false;
    }
    SetDetected();
    if (HasBufferOverflow())
        return false;

    uint32_t OffsetToImageData = Get_X4();
    uint32_t Version = Get_B4();
    if (Version != 0 && Version != 0x56312E30 && Version != 0x56322E30 && Version != 0x76312E30 &&
        Version != 0x76322E30)
    {
        Undecodable(undecodable::Version);
        return false;
    }

    Cursor = 28;
    Header.IndustryHeaderLength = Get_X4();
    if (Header.IndustryHeaderLength == 0xFFFFFFFF)
        Header.IndustryHeaderLength = 0;
    Cursor = 660;
    uint32_t EncryptionKey = Get_X4();
    if (EncryptionKey != 0 && EncryptionKey != 0xFFFFFFFF)
        Unsupported(unsupported::EncryptionKey);
    Cursor = 768;
    Orientation = Get_X2();
    if (Get_X2() != 1)
        Unsupported(unsupported::NumberOfElements);
    Width = Get_X4();
    Height = Get_X4();
    if (!Width || !Height)
        Unsupported(unsupported::EmptyImage);
    if (Get_X4() != 0)
        Unsupported(unsupported::DataSign);
    Cursor = 800;
    Header.Descriptor = Get_L1();
    Header.ColorSpace = Header.Descriptor == 50 ? RGB : Header.Descriptor == 51 ? RGBA : Header.Descriptor == 6 ? Y : NoColor;
    Cursor = 803;
    Depth = Get_L1();
    Header.Packing = (uint8_t)Get_X2();
    if (Get_X2() != 0)
        Unsupported(unsupported::Encoding);
    uint32_t ElementOffset = Get_X4();
    Header.TrueSize = std::max(FileSize, Buffer.Size());
    Header.Offset = OffsetToImageData;
    if (ElementOffset)
    {
        if (ElementOffset < GenericHeaderEnd || ElementOffset > Header.TrueSize)
            Undecodable(undecodable::OffsetToData);
        else if (ElementOffset != OffsetToImageData)
            Unsupported(unsupported::OffsetToImageData);
        Header.Offset = ElementOffset;
    }
    else if (OffsetToImageData < GenericHeaderEnd)
        Undecodable(undecodable::OffsetToData);
    if (Get_X4() != 0)
        Unsupported(unsupported::EndOfLinePadding);
    return true;
}

// Whether the file comes from a scanner whose 10-bit lines run on without
// end-of-line padding (told by the creator or the input device name).
bool dpx::AlternEndOfLine(const header& Header) const
{
    if (Depth != 10 || Header.Descriptor == 50)
        return false;
    auto Begins = [&](uint64_t FieldOffset, const char* Signature) {
        size_t Length = std::strlen(Signature);
        return Length <= Buffer.Size() && FieldOffset <= Buffer.Size() - Length &&
               !std::memcmp(Buffer[FieldOffset], Signature, Length);
    };
    for (const char* Signature : AlternCreators)
        if (Begins(160, Signature))
            return true;
    for (const char* Signature : AlternDevices)
        if (Begins(1556, Signature))
            return true;
    return false;
}

// The frame rate of the television header, for the first file of a sequence.
void dpx::ParseFrameRate(const header& Header)
{
    if (!RatesOut || !Header.IndustryHeaderLength)
        return;
    Cursor = 1724;
    double FrameRateOfOriginal = Get_BF4();
    Cursor = 1940;
    double TemporalRate = Get_BF4();
    if (FrameRateOfOriginal && TemporalRate && FrameRateOfOriginal != TemporalRate)
        Unsupported(dpx_issue::unsupported::FrameRateMismatch);
    RatesOut->FrameRate = FrameRateOfOriginal ? FrameRateOfOriginal : TemporalRate;
}

// The flavour row of the header's colour, depth, byte order and packing (a
// row of the table or an alias), set as the flavour; 0xFF when none. Bottom-up
// files and the alternate end of line are refused where the row has no
// layout for them.
uint8_t dpx::FindFlavor(const header& Header, bool Altern)
{
    using namespace dpx_issue;
    dpx_tested Key{Header.ColorSpace, Depth, BigEndian, Header.Packing};
    uint8_t Index = 0xFF;
    for (uint8_t i = 0; i < Flavor_Max && Index == 0xFF; i++)
        if (Flavors[i] == Key)
            Index = i;
    for (size_t i = 0; i < sizeof(Aliases) / sizeof(Aliases[0]) && Index == 0xFF; i++)
        if (Aliases[i].Key == Key)
            Index = Aliases[i].Flavor;
    if (Index == 0xFF)
    {
        Unsupported(unsupported::Flavor);
        return Index;
    }
    Flavor = Index;
    if (Orientation == 2 && !(Flavors[Index].Flags & Row_VFlipAccepted))
        Unsupported(unsupported::ImageOrientation);
    if (Altern && !(Flavors[Index].Flags & Row_AlternAccepted))
        Unsupported(unsupported::AlternEndOfLine);
    return Index;
}

// The flavour word (the row with its bottom-up, alternate end-of-line and
// unpadded bits) and the payload's end; Refused when the lines do not fit
// the row's blocks or the payload is not in the file, or, when bytes are
// handed on, not in the buffer (a partial read holds only the header).
uint64_t dpx::SplitPayload(uint8_t Index, bool Altern, const header& Header, bool& Refused, uint64_t& End)
{
    using namespace dpx_issue;
    if (Width % Flavors[Index].PixelsPerBlock && !(Flavors[Index].Flags & Row_LineMayEndInBlock))
    {
        Unsupported(unsupported::LineNotOnBlock);
        Refused = true;
    }
    uint64_t Word = Index;
    if (Orientation == 2)
        Word |= Flag_VFlip;
    if (Altern)
        Word |= Flag_Altern;
    if (!Refused)
        Word |= ChooseLineLayout(Word, Header.Offset, Refused);
    uint64_t Size = PayloadSize(Word, Width, Height);
    if (!Add(Header.Offset, Size, End))
        End = (uint64_t)-1;
    if (!Refused && !ActionFlags[Action_HeaderOnly] && (End > Header.TrueSize || (HandOffWanted() && End > Buffer.Size())))
    {
        Undecodable(undecodable::DataSize);
        Refused = true;
    }
    return Word;
}

// What every parse that reached the flavour ends with: the conformance check
// when asked, and the header edit.
void dpx::ParseBuffer_End()
{
    if (ActionFlags[Action_Quorl])
        Conformance_Check();
    Edit_Apply();
}

dpx_padding_layout dpx::PaddingLayout(uint64_t Flavor_, uint64_t Width_, uint64_t Height_)
{
    dpx_padding_layout Layout;
    uint8_t Index = Flavor_ & 0xFF;
    if (Index >= Flavor_Max)
        return Layout;
    const dpx_tested& Row = Flavors[Index];
    if (IsAltern(Flavor_))
    {
        Layout.Lines = 1;
        Layout.LineBytes = PayloadSize(Flavor_, Width_, Height_);
        if (Layout.LineBytes == (uint64_t)-1)
            return dpx_padding_layout();
    }
    else
    {
        Layout.Lines = Height_;
        Layout.LineBytes = LineBits(Flavor_, Width_) / 8;
    }
    Layout.DataBytes = Layout.LineBytes;

    // Unused bits of every sample container of the filled packings.
    if (Row.Packing != Packed && Row.BitDepth % 8)
    {
        uint8_t Step = Row.BitDepth == 10 ? 4 : 2;
        uint8_t Mask = Row.BitDepth == 10 ? (Row.Packing == FilledB ? 0xC0 : 0x03)
                                              : (Row.Packing == FilledB ? 0xF0 : 0x0F);
        bool First = Row.BigEndian ? Row.Packing == FilledB : Row.Packing == FilledA;
        for (uint8_t i = First ? 0 : Step - 1; i < 8; i += Step)
            Layout.Pattern[i] = Mask;
    }

    auto SetTailWord = [&](uint32_t WordMask) {
        Layout.DataBytes = Layout.LineBytes - 4;
        Layout.TailBytes = 4;
        for (int i = 0; i < 4; i++)
            Layout.TailMask[i] = (uint8_t)(WordMask >> (24 - 8 * i));
    };

    if (Index == Raw_Y_10_FilledA_BE || Index == Raw_Y_10_FilledB_BE)
    {
        // The last word of a line (of the picture, when lines run on) holds
        // r samples from its least significant bit; the rest is padding.
        uint64_t Samples = IsAltern(Flavor_) ? Width_ * Height_ : Width_;
        uint32_t r = Samples % 3;
        if (r && Layout.LineBytes >= 4)
        {
            uint32_t WordMask = Index == Raw_Y_10_FilledB_BE ? 0xFFFFFFFFu << (10 * r)
                                                              : (0xFFFFFFFFu << (10 * r + 2)) | 3;
            SetTailWord(WordMask);
        }
    }
    else if (Row.Packing == Packed && Row.BitDepth == 12)
    {
        // The last word of a line, as a big-endian value, holds its used bits
        // at the least significant end.
        uint64_t Used = Width_ * ColorspaceToChannelCount(Row.ColorSpace) * 12 % 32;
        if (Used && Layout.LineBytes >= 4)
            SetTailWord(0xFFFFFFFFu << Used);
    }
    else if (!IsUnpadded(Flavor_) && (Row.BitDepth % 8 == 0 || Row.PixelsPerBlock == 1))
    {
        // Samples of whole bytes (8 and 16 bits) and the 12-bit filled RGB
        // pixels fill their line from its start; the bytes up to the next
        // 32-bit word carry no sample.
        uint64_t Used = Width_ * Row.BytesPerBlock;
        if (Used < Layout.LineBytes)
        {
            Layout.DataBytes = Used;
            Layout.TailBytes = (uint8_t)(Layout.LineBytes - Used);
            for (int i = 0; i < Layout.TailBytes; i++)
                Layout.TailMask[i] = 0xFF;
        }
    }
    return Layout;
}
