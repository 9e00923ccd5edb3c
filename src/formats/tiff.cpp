/*
 * Recognises TIFF files whose first image is stored uncompressed in one continuous run of strips,
 * and hands the position of that pixel data to the base class. ParseBuffer drives one pass:
 * ParseDirectory collects the tags into an ifd, CheckDirectory and FindFlavor refuse what does not
 * fit, and ParseStrips compares the strip layout with the picture size. Problems are mostly
 * reported and collected rather than ending the parse at once, so one run can name several of
 * them. The steps share the read cursor, the list of byte ranges read as metadata, and a flag for
 * rational values, which ParseBuffer resets first. The static flavour tables also serve other code
 * that needs block sizes, plane counts or names without a file.
 */
#include "formats/tiff.h"

#include "core/errors.h"

#include <algorithm>

namespace
{

// The array is sized by Max, so an entry left out still compiles and leaves a null pointer at the
// end. Add a message together with its code, in the same position.
const char* const UndecodableMessages[tiff_issue::undecodable::Max] = {
    "file smaller than expected",
    "file header",
    "IFD tag type",
    "IFD tag count",
    "FirstIFDOffset",
    "NrOfDirectories",
    "Expected data size is bigger than real file size",
};

const char* const UnsupportedMessages[tiff_issue::unsupported::Max] = {
    "IFD tag values not same",
    "NewSubfileType",
    "SubfileType",
    "ImageWidth",
    "BitsPerSample",
    "ImageHeight",
    "PhotometricInterpretation",
    "FillOrder",
    "Orientation",
    "PlanarConfiguration",
    "ExtraSamples",
    "ExtraSamples / SamplesPerPixel coherency",
    "SamplesPerPixel",
    "empty StripOffsets",
    "empty StripBytesCounts",
    "SampleFormat",
    "StripOffsets / StripBytesCounts sizes coherency",
    "non continuous strip offsets",
    "IFD tag",
    "IFD unknown tag",
    "incoherent StripOffsets",
    "flavor (PhotometricInterpretation / SamplesPerPixel / BitsPerSample / Endianness combination)",
    "pixels in slice not on a 32-bit boundary",
    "Compression",
    "RowsPerStrip",
    "RowsPerStrip / StripBytesCounts coherency",
    "missing RowsPerStrip",
    "IFD or IFD tag values inside the strips (pixel data)",
};

// Ties both message lists to the error kind that the constructor passes to the base class.
const error_messages_registration Registration(error_kind::tiff, UndecodableMessages, UnsupportedMessages);

using namespace raw_color;

// True when the product fits 64 bits. On overflow Result holds the wrapped value, so callers must
// test the return before using it.
bool Mul(uint64_t a, uint64_t b, uint64_t& Result)
{
    return !__builtin_mul_overflow(a, b, &Result);
}

bool Add(uint64_t a, uint64_t b, uint64_t& Result)
{
    return !__builtin_add_overflow(a, b, &Result);
}

// Directory tags and what the reader does with them.
enum tag_handling : uint8_t
{
    Tag_Unknown,
    Tag_Read,
    Tag_Ignored,
    Tag_Refused,
    Tag_RowsPerStrip,
    Tag_IccProfile,
};

// Both ends are inclusive; a single tag has First equal to Last.
struct tag_range
{
    uint16_t First, Last;
    tag_handling Handling;
};

// Sorted by tag; tags between the ranges are unknown.
const tag_range Tags[] = {
    {254, 259, Tag_Read},      // NewSubfileType to Compression
    {262, 262, Tag_Read},      // PhotometricInterpretation
    {263, 265, Tag_Ignored},   // Threshholding, CellWidth, CellLength
    {266, 266, Tag_Read},      // FillOrder
    {269, 272, Tag_Ignored},   // DocumentName, ImageDescription, Make, Model
    {273, 274, Tag_Read},      // StripOffsets, Orientation
    {277, 277, Tag_Read},      // SamplesPerPixel
    {278, 278, Tag_RowsPerStrip},
    {279, 279, Tag_Read},      // StripByteCounts
    {280, 283, Tag_Ignored},   // Min/MaxSampleValue, X/YResolution
    {284, 284, Tag_Read},      // PlanarConfiguration
    {285, 287, Tag_Ignored},   // PageName, XPosition, YPosition
    {288, 289, Tag_Refused},   // FreeOffsets, FreeByteCounts
    {290, 291, Tag_Ignored},   // GrayResponseUnit, GrayResponseCurve
    {292, 293, Tag_Refused},   // T4Options, T6Options
    {296, 297, Tag_Ignored},   // ResolutionUnit, PageNumber
    {300, 301, Tag_Ignored},   // -, TransferFunction
    {305, 306, Tag_Ignored},   // Software, DateTime
    {315, 316, Tag_Ignored},   // Artist, HostComputer
    {317, 317, Tag_Refused},   // Predictor
    {318, 319, Tag_Ignored},   // WhitePoint, PrimaryChromaticities
    {320, 320, Tag_Refused},   // ColorMap
    {321, 321, Tag_Ignored},   // HalftoneHints
    {322, 325, Tag_Refused},   // tiles
    {332, 334, Tag_Refused},   // InkSet, InkNames, NumberOfInks
    {336, 337, Tag_Refused},   // DotRange, TargetPrinter
    {338, 339, Tag_Read},      // ExtraSamples, SampleFormat
    {340, 342, Tag_Ignored},   // SMin/SMaxSampleValue, TransferRange
    {512, 515, Tag_Refused},   // JPEG
    {517, 521, Tag_Refused},   // JPEG
    {529, 532, Tag_Ignored},   // YCbCr, ReferenceBlackWhite
    {700, 700, Tag_Ignored},   // XMP packet
    {33432, 33432, Tag_Ignored},
    {33723, 33723, Tag_Ignored}, // IPTC
    {34377, 34377, Tag_Ignored}, // Photoshop resources
    {34665, 34665, Tag_Ignored}, // Exif directory
    {34675, 34675, Tag_IccProfile},
    {34853, 34853, Tag_Ignored}, // GPS directory
    {35244, 35244, Tag_Ignored},
    {37724, 37724, Tag_Ignored}, // ImageSourceData
    {50341, 50341, Tag_Ignored}, // PrintImageMatching
};

// A tag in a gap of the table makes the file unsupported: 260 lies between 259 and 262, so it
// comes back as Tag_Unknown and CheckDirectory refuses it. To accept a new tag, add it to the
// table.
tag_handling Handling(uint16_t Tag)
{
    for (const tag_range& Range : Tags)
        if (Tag >= Range.First && Tag <= Range.Last)
            return Range.Handling;
    return Tag_Unknown;
}

// Value size by field type (TIFF 6.0); 0 for the types the reader refuses.
uint8_t ValueSize(uint16_t Type)
{
    // Indexed by field type: BYTE and ASCII take 1 byte, SHORT 2, LONG 4 and RATIONAL 8. Type 0
    // and types above 5 give 0, which Get_TagValue reports as an error.
    static const uint8_t Sizes[6] = {0, 1, 1, 2, 4, 8};
    return Type < 6 ? Sizes[Type] : 0;
}

} // namespace

// What the directory says, with the defaults the format gives.
struct tiff::ifd
{
    // The _Present flags tell an absent tag from one whose value is 0 or could not be read, since
    // both leave 0 in the value.
    uint32_t NewSubfileType = 0;
    // Only the presence of the tag counts; its value is read but not kept.
    bool SubfileType = false;
    bool ImageWidth_Present = false;
    uint32_t ImageWidth = 0;
    bool ImageLength_Present = false;
    uint32_t ImageLength = 0;
    bool BitsPerSample_Present = false;
    uint32_t BitsPerSample = 0;
    bool Compression_Present = false;
    uint32_t Compression = 0;
    bool Photometric_Present = false;
    uint32_t Photometric = 0;
    uint32_t FillOrder = 1;
    uint32_t Orientation = 1;
    uint32_t SamplesPerPixel = 1;
    bool RowsPerStrip_Present = false;
    // The default stands for a strip without a line limit: ParseStrips takes the smaller of this
    // and the height, which gives one strip per plane.
    uint32_t RowsPerStrip = 0xFFFFFFFF;
    uint32_t PlanarConfiguration = 1;
    bool ExtraSamples_Present = false;
    uint32_t ExtraSamples = 0;
    uint32_t SampleFormat = 1;
    // The two lists run in parallel: entry i of each describes strip i. ParseBuffer stops before
    // ParseStrips if their lengths differ.
    std::vector<uint32_t> StripOffsets;
    std::vector<uint32_t> StripByteCounts;
    // Set by a refused tag, and also by a rational value in a tag that is read as a number.
    bool RefusedTag = false;
    bool UnknownTag = false;
};

//---------------------------------------------------------------------------
// Flavour tables

#define ROW(Color, Bits, BE, Bytes, Pixels, Planar) {Color, Bits, BE, Bytes, Pixels, Planar}
// The position of a row is its flavour number, which the alias table below repeats as plain
// numbers, so inserting or reordering rows means renumbering the aliases. A block is the smallest
// group of pixels that fills whole bytes: RGB at 10 bits needs 4 pixels, 4 * 30 = 120 bits = 15
// bytes. Planar rows count one component only, so the same depth takes 4 * 10 = 40 bits = 5 bytes.
const tiff_tested tiff::Flavors[tiff::Flavor_Max] = {
    ROW(RGB, 8, 0, 3, 1, 0),   ROW(RGB, 16, 0, 6, 1, 0),  ROW(RGB, 16, 1, 6, 1, 0),  ROW(RGBA, 8, 0, 4, 1, 0),
    ROW(RGBA, 16, 0, 8, 1, 0), ROW(Y, 8, 0, 1, 1, 0),     ROW(Y, 16, 0, 2, 1, 0),    ROW(Y, 16, 1, 2, 1, 0),
    ROW(RGB, 12, 0, 9, 2, 0),  ROW(Y, 12, 0, 3, 2, 0),    ROW(Y, 10, 0, 5, 4, 0),    ROW(RGB, 10, 0, 15, 4, 0),
    ROW(Y, 14, 0, 7, 4, 0),    ROW(RGB, 14, 0, 21, 4, 0), ROW(Y, 2, 0, 1, 4, 0),     ROW(Y, 4, 0, 1, 2, 0),
    ROW(Y, 6, 0, 3, 4, 0),     ROW(RGB, 2, 0, 3, 4, 0),   ROW(RGB, 4, 0, 3, 2, 0),   ROW(RGB, 6, 0, 9, 4, 0),
    ROW(RGB, 8, 0, 1, 1, 1),   ROW(RGB, 16, 0, 2, 1, 1),  ROW(RGB, 16, 1, 2, 1, 1),  ROW(RGB, 10, 0, 5, 4, 1),
    ROW(RGB, 12, 0, 3, 2, 1),  ROW(RGB, 14, 0, 7, 4, 1),  ROW(RGB, 2, 0, 1, 4, 1),   ROW(RGB, 4, 0, 1, 2, 1),
    ROW(RGB, 6, 0, 3, 4, 1),
};
#undef ROW

#define ALIAS(Color, Bits, Planar, Flavor) {{Color, Bits, 1, 0, 0, Planar}, Flavor}
// Big-endian files that share the row of their little-endian counterpart. Depth 16 is absent
// because byte order matters there: RGB and Y have big-endian rows of their own, while big-endian
// RGBA at 16 bits has neither row nor alias and is refused. The block sizes in the keys are 0, as
// in the key FindFlavor builds.
const tiff_alias tiff::Aliases[tiff::Alias_Count] = {
    ALIAS(RGB, 8, 0, 0),   ALIAS(RGBA, 8, 0, 3),  ALIAS(Y, 8, 0, 5),     ALIAS(RGB, 12, 0, 8),  ALIAS(Y, 12, 0, 9),
    ALIAS(Y, 10, 0, 10),   ALIAS(RGB, 10, 0, 11), ALIAS(Y, 14, 0, 12),   ALIAS(RGB, 14, 0, 13), ALIAS(Y, 2, 0, 14),
    ALIAS(Y, 4, 0, 15),    ALIAS(Y, 6, 0, 16),    ALIAS(RGB, 2, 0, 17),  ALIAS(RGB, 4, 0, 18),  ALIAS(RGB, 6, 0, 19),
    ALIAS(RGB, 8, 1, 20),  ALIAS(RGB, 10, 1, 23), ALIAS(RGB, 12, 1, 24), ALIAS(RGB, 14, 1, 25), ALIAS(RGB, 2, 1, 26),
    ALIAS(RGB, 4, 1, 27),  ALIAS(RGB, 6, 1, 28),
};
#undef ALIAS

// Only the low 8 bits of the flavour select the row, and they are not checked here or in the two
// functions below: the caller must make sure they are under Flavor_Max.
uint8_t tiff::PlaneCount(uint64_t Flavor)
{
    const tiff_tested& Row = Flavors[(uint8_t)Flavor];
    if (!Row.Planar)
        return 1;
    return ColorspaceToChannelCount(Row.ColorSpace);
}

uint8_t tiff::BytesPerBlock(uint64_t Flavor)
{
    return Flavors[(uint8_t)Flavor].BytesPerBlock;
}

uint8_t tiff::PixelsPerBlock(uint64_t Flavor)
{
    return Flavors[(uint8_t)Flavor].PixelsPerBlock;
}

// True when a line ends inside a byte. For Y at 10 bits (5 bytes per 4 pixels), width 5 gives 5 *
// 40 / 4 = 50 bits, 2 past a byte boundary, so 6 bits are left over; width 4 gives 40 bits and
// none. An unknown row gives false.
bool tiff::MayHavePaddingBits(uint64_t Flavor, uint64_t Width)
{
    uint8_t Index = (uint8_t)Flavor;
    if (Index >= Flavor_Max)
        return false;
    uint64_t Bits;
    if (!Mul(Width, (uint64_t)Flavors[Index].BytesPerBlock * 8, Bits))
        return true; // no real line is that long; it would not end on a byte either way
    return (Bits / Flavors[Index].PixelsPerBlock) % 8 != 0;
}

// Gives an empty string for an unknown row, so it can be called with an unchecked flavour.
std::string tiff::Flavor_Name(uint64_t Flavor)
{
    if ((uint8_t)Flavor >= Flavor_Max)
        return std::string();
    const tiff_tested& Row = Flavors[(uint8_t)Flavor];
    std::string Name = "TIFF/" + Raw_Flavor_String(Row.BitDepth, 0, Row.BigEndian, Row.ColorSpace);
    if (Row.Planar)
        Name += "/Planar";
    return Name;
}

//---------------------------------------------------------------------------

tiff::tiff(errors* Errors_) : input_base_uncompressed_video(Errors_, error_kind::tiff, true)
{
}

tiff::~tiff() = default;

std::string tiff::Flavor_String() const
{
    return Flavor_Name(Flavor);
}

void tiff::BufferOverflow()
{
    Undecodable(tiff_issue::undecodable::BufferOverflow);
}

// Reads Count values at the cursor and returns the first, or 0 when the list is empty or not in
// the input. Without a Values list the tag must boil down to one number: BitsPerSample 8, 8, 8
// gives 8, while 8, 8, 4 is reported as unsupported. With a list the values may differ and are
// appended to it.
uint32_t tiff::Get_TagValues(uint32_t Count, uint8_t Size, std::vector<uint32_t>* Values)
{
    // The whole list must be in the input; a hostile count is refused here,
    // before anything is read or reserved.
    uint64_t Bytes;
    if (!Count || !Mul(Count, Size, Bytes) || !Need(Bytes))
        return 0;
    if (Values)
        Values->reserve(Values->size() + Count);
    uint32_t First = 0;
    bool Differ = false;
    for (uint32_t i = 0; i < Count; i++)
    {
        // Any size other than 1 or 2 is read as 4 bytes, so callers must keep 8-byte values out.
        uint32_t Value = Size == 1 ? Get_L1() : Size == 2 ? Get_X2() : Get_X4();
        if (!i)
            First = Value;
        else if (Value != First)
            Differ = true;
        if (Values)
            Values->push_back(Value);
    }
    if (Differ && !Values)
        Unsupported(tiff_issue::unsupported::TagValuesNotSame);
    return First;
}

// Expects the cursor just after the tag number and leaves it after the 4-byte value field, on the
// error paths too. These skip what is still unread of the entry: 8 bytes after a bad type, 4 after
// a count of 0. A failure returns 0.
uint32_t tiff::Get_TagValue(std::vector<uint32_t>* Values)
{
    using namespace tiff_issue;
    uint16_t Type = Get_X2();
    uint8_t Size = ValueSize(Type);
    if (!Size)
    {
        Undecodable(undecodable::TagType);
        Cursor += 8;
        return 0;
    }
    uint32_t Count = Get_X4();
    if (!Count)
    {
        Undecodable(undecodable::TagCount);
        Cursor += 4;
        return 0;
    }
    // Kept before the cursor may jump to values stored elsewhere, so that it can be brought back.
    uint64_t FieldEnd = Cursor + 4;
    if (Size == 8)
    {
        // RATIONAL where a number is read: no 8-byte value is read and the
        // file is refused as for a refused tag.
        RationalMet_ = true;
        Cursor = FieldEnd;
        return 0;
    }
    // Up to 4 bytes of values sit in the entry itself; a longer list leaves its offset there.
    // Three SHORT values take 6 bytes and are therefore read from elsewhere, while one or two are
    // read in place.
    uint64_t Bytes = (uint64_t)Count * Size; // at most 2^34, no overflow
    uint32_t First;
    if (Bytes <= 4)
        First = Get_TagValues(Count, Size, Values);
    else
    {
        Cursor = Get_X4();
        // Remembered so that ParseBuffer can refuse a file whose tag values lie within the pixel
        // data.
        HeaderRanges_.emplace_back(Cursor, Cursor + Bytes);
        First = Get_TagValues(Count, Size, Values);
    }
    Cursor = FieldEnd;
    return First;
}

void tiff::ParseBuffer()
{
    using namespace tiff_issue;
    // State left by an earlier parse must go first: old ranges could make a good file look as if
    // its header lay in the strips.
    InDataUsed_ = false;
    RationalMet_ = false;
    HeaderRanges_.clear();
    const uint64_t Size = Buffer.Size();

    // Too short for the byte-order mark, the magic number and the directory offset; the input is
    // left undetected, without an error.
    if (Size < 8)
        return;
    if (!Magic_Find(0x4d4d002a, 0x49492a00)) // "MM\0*" or "II*\0"
    {
        Undecodable(undecodable::Magic);
        return;
    }
    SetDetected();

    ifd Ifd;
    if (!ParseDirectory(Ifd))
        return;
    CheckDirectory(Ifd);
    uint8_t Index = FindFlavor(Ifd);
    // ParseStrips relies on this test: it takes element 0 of both lists, indexes them in step and
    // computes Height - 1. CheckDirectory has already reported the empty or unequal lists and a
    // zero size.
    if (HasErrors() || Index == 0xFF || Ifd.StripOffsets.empty() ||
        Ifd.StripOffsets.size() != Ifd.StripByteCounts.size())
        return;
    Width = Ifd.ImageWidth;
    Height = Ifd.ImageLength;
    Orientation = 1;
    // The cast loses nothing, as FindFlavor gives no row for a depth above 255.
    Depth = (uint8_t)Ifd.BitsPerSample;

    uint64_t ChainEnd;
    bool ChainValid = ParseStrips(Ifd, Index, ChainEnd);

    // The payload: the planes one after another, lines top to bottom. It
    // and the strip chain must lie in the input, unless only the stored
    // header is parsed.
    const uint64_t BitsPerLine = (uint64_t)Width * BytesPerBlock(Index) * 8 / PixelsPerBlock(Index);
    // Each line starts on a new byte, so a partial last byte counts whole: 50 bits take 7 bytes.
    const uint64_t BytesPerLine = (BitsPerLine + 7) / 8;
    const uint64_t Lines = (uint64_t)Height * PlaneCount(Index);
    const uint64_t PayloadOffset = Ifd.StripOffsets[0];
    uint64_t PayloadSize, PayloadEnd;
    bool PayloadValid = Mul(BytesPerLine, Lines, PayloadSize) && Add(PayloadOffset, PayloadSize, PayloadEnd);
    // The size computed from the picture must equal the sum of the strips exactly. PayloadEnd is
    // tested last because it may be unset when the multiplication overflowed.
    if (!PayloadValid || PayloadEnd != ChainEnd)
        Unsupported(unsupported::StripOffsetsIncoherent);
    // Metadata inside the payload would belong to both the header part and the image part of the
    // file.
    if (PayloadValid && HeaderInPayload(PayloadOffset, PayloadEnd))
        Unsupported(unsupported::HeaderInStrips);
    bool HeaderOnly = ActionFlags[Action_HeaderOnly];
    // The size limits do not apply to a header-only parse, where the pixel data is not expected in
    // the buffer. Arithmetic that overflowed is refused in either case.
    if (!PayloadValid || !ChainValid || (!HeaderOnly && (PayloadEnd > Size || ChainEnd > Size)))
    {
        Undecodable(undecodable::DataSize);
        return;
    }

    if (!HasErrors())
        SetSupported();
    bool Supported = IsSupported();
    if (Supported)
    {
        // Set before PaddingBits, which takes the payload's position from these members.
        PayloadOffset_ = PayloadOffset;
        PayloadEnd_ = PayloadEnd;
        if (!HeaderOnly && ActionFlags[Action_CheckPadding] && HandOffWanted() && BitsPerLine % 8)
            PaddingBits(BytesPerLine, BitsPerLine, Lines);
    }
    // Called for an unsupported file as well, with Supported telling the two cases apart.
    HandOff_Payload(Supported, PayloadOffset, PayloadEnd, InData(), FileSize);
}

// The first directory: its entries into Ifd, each tag as the tag table says
// (read, ignored, refused or unknown). False when the directory is not in
// the input.
bool tiff::ParseDirectory(ifd& Ifd)
{
    using namespace tiff_issue;
    const uint64_t Size = Buffer.Size();
    uint32_t FirstIFDOffset = Get_X4();
    // An offset equal to the size passes this test; reading the entry count then overflows and
    // ends the parse below.
    if (FirstIFDOffset > Size)
    {
        Undecodable(undecodable::FirstIFDOffset);
        return false;
    }
    Cursor = FirstIFDOffset;
    uint16_t Count = Get_X2();
    if (HasBufferOverflow())
        return false;
    // Twelve bytes per entry plus the 4-byte offset of the next directory: with 10 entries, 124
    // bytes must follow the count. Once this holds, the entries themselves lie wholly in the
    // input.
    if (Cursor + 12 * (uint64_t)Count + 4 > Size)
    {
        Undecodable(undecodable::NrOfDirectories);
        return false;
    }
    // The file header and the directory itself, from its 2-byte count to the next-directory
    // offset, are the first ranges that must stay out of the pixel data.
    HeaderRanges_.emplace_back(0, 8);
    HeaderRanges_.emplace_back(FirstIFDOffset, Cursor + 12 * (uint64_t)Count + 4);

    for (uint16_t i = 0; i < Count; i++)
    {
        // Entries have a fixed length, so the next one is found from here however much of this one
        // was read.
        uint64_t EntryEnd = Cursor + 12;
        uint16_t Tag = Get_X2();
        switch (Handling(Tag))
        {
        case Tag_Read:
            // Each tag marked Tag_Read in the table needs a case here; without one it would be
            // skipped silently. A single-value tag that occurs twice keeps the later value,
            // whereas the strip lists grow.
            switch (Tag)
            {
            case 254: Ifd.NewSubfileType = Get_TagValue(); break;
            // Read only so that a bad type or count is reported; the tag's presence is enough to
            // refuse the file.
            case 255: Get_TagValue(); Ifd.SubfileType = true; break;
            case 256: Ifd.ImageWidth = Get_TagValue(); Ifd.ImageWidth_Present = true; break;
            case 257: Ifd.ImageLength = Get_TagValue(); Ifd.ImageLength_Present = true; break;
            case 258: Ifd.BitsPerSample = Get_TagValue(); Ifd.BitsPerSample_Present = true; break;
            case 259: Ifd.Compression = Get_TagValue(); Ifd.Compression_Present = true; break;
            case 262: Ifd.Photometric = Get_TagValue(); Ifd.Photometric_Present = true; break;
            case 266: Ifd.FillOrder = Get_TagValue(); break;
            case 273: Get_TagValue(&Ifd.StripOffsets); break;
            case 274: Ifd.Orientation = Get_TagValue(); break;
            case 277: Ifd.SamplesPerPixel = Get_TagValue(); break;
            case 279: Get_TagValue(&Ifd.StripByteCounts); break;
            case 284: Ifd.PlanarConfiguration = Get_TagValue(); break;
            case 338: Ifd.ExtraSamples = Get_TagValue(); Ifd.ExtraSamples_Present = true; break;
            case 339: Ifd.SampleFormat = Get_TagValue(); break;
            }
            break;
        case Tag_RowsPerStrip:
        {
            uint16_t Type = Get_X2();
            uint32_t ValueCount = Get_X4();
            Ifd.RowsPerStrip_Present = true;
            // Stays 0 unless the tag holds one BYTE, SHORT or LONG, and CheckDirectory refuses a
            // present tag of 0. These sizes fit the value field, so no offset has to be followed.
            Ifd.RowsPerStrip = 0;
            if (ValueCount == 1 && (Type == 1 || Type == 3 || Type == 4))
                Ifd.RowsPerStrip = Get_TagValues(1, ValueSize(Type));
            break;
        }
        case Tag_IccProfile:
        {
            Cursor += 2;
            uint32_t ValueCount = Get_X4();
            uint32_t Offset = Get_X4();
            // The profile is not read, only checked to lie in the input; up to 4 bytes sit in the
            // entry itself. Testing the offset first keeps Size - Offset from wrapping below zero.
            if (ValueCount > 4 && !(Offset <= Size && ValueCount <= Size - Offset))
                Undecodable(undecodable::BufferOverflow);
            break;
        }
        case Tag_Ignored:
            break;
        case Tag_Refused:
            // Only noted here, so that several such tags lead to one report from CheckDirectory.
            Ifd.RefusedTag = true;
            break;
        case Tag_Unknown:
            Ifd.UnknownTag = true;
            break;
        }
        Cursor = EntryEnd;
    }
    Get_X4(); // next directory: only the first image is examined
    if (RationalMet_)
        Ifd.RefusedTag = true;
    return true;
}

// Refuses what the reader does not restore: other images, a width or height
// that is missing or 0, compression, a fill order, orientation or sample
// format other than the default, missing or incoherent strips, refused and
// unknown tags.
void tiff::CheckDirectory(const ifd& Ifd)
{
    using namespace tiff_issue;
    // The tests are independent and none returns early, so each problem of the directory is
    // reported.
    if (Ifd.NewSubfileType)
        Unsupported(unsupported::NewSubfileType);
    if (Ifd.SubfileType)
        Unsupported(unsupported::SubfileType);
    if (!Ifd.ImageWidth_Present || !Ifd.ImageWidth)
        Unsupported(unsupported::ImageWidth);
    if (!Ifd.ImageLength_Present || !Ifd.ImageLength)
        Unsupported(unsupported::ImageHeight);
    if (!Ifd.BitsPerSample_Present)
        Unsupported(unsupported::BitsPerSample);
    if (!Ifd.Photometric_Present)
        Unsupported(unsupported::PhotometricInterpretation);
    if (!Ifd.Compression_Present || Ifd.Compression != 1)
        Unsupported(unsupported::Compression);
    if (Ifd.FillOrder != 1)
        Unsupported(unsupported::FillOrder);
    if (Ifd.StripOffsets.empty())
        Unsupported(unsupported::StripOffsets);
    if (Ifd.Orientation != 1)
        Unsupported(unsupported::Orientation);
    // Catches both a stored 0 and a value ParseDirectory could not use.
    if (Ifd.RowsPerStrip_Present && !Ifd.RowsPerStrip)
        Unsupported(unsupported::RowsPerStrip);
    // A missing tag is accepted only with one sample per pixel, where the default then means a
    // single strip.
    if (!Ifd.RowsPerStrip_Present && Ifd.SamplesPerPixel != 1)
        Unsupported(unsupported::RowsPerStripMissing);
    if (Ifd.StripByteCounts.empty())
        Unsupported(unsupported::StripByteCounts);
    if (Ifd.StripOffsets.size() != Ifd.StripByteCounts.size())
        Unsupported(unsupported::StripsSizeCoherency);
    if (Ifd.PlanarConfiguration != 1 && Ifd.PlanarConfiguration != 2)
        Unsupported(unsupported::PlanarConfiguration);
    if (Ifd.SampleFormat != 1)
        Unsupported(unsupported::SampleFormat);
    if (Ifd.RefusedTag)
        Unsupported(unsupported::Tag);
    if (Ifd.UnknownTag)
        Unsupported(unsupported::UnknownTag);
}

// The flavour row of the directory's colour (photometric interpretation and
// samples per pixel), planar configuration, bit depth and byte order (a row
// of the table or an alias), set as the flavour; 0xFF when none.
uint8_t tiff::FindFlavor(const ifd& Ifd)
{
    using namespace tiff_issue;
    // No table row has this colour, so a combination not listed below ends as an unsupported
    // flavour.
    uint8_t Color = NoColor;
    if (Ifd.Photometric == 1 && Ifd.SamplesPerPixel == 1)
        Color = Y;
    else if (Ifd.Photometric == 2 && Ifd.SamplesPerPixel == 3)
        Color = RGB;
    else if (Ifd.Photometric == 2 && Ifd.SamplesPerPixel == 4)
        Color = RGBA;
    // With one sample per pixel both configurations store the same bytes, so the planar setting is
    // dropped and the ordinary Y rows match.
    bool Planar = Ifd.PlanarConfiguration == 2 && Ifd.SamplesPerPixel > 1;
    // A fourth sample must be declared as unassociated alpha (value 2); with the other colours the
    // tag must be absent.
    if (Color == RGBA ? !(Ifd.ExtraSamples_Present && Ifd.ExtraSamples == 2) : Ifd.ExtraSamples_Present)
        Unsupported(unsupported::ExtraSamples);

    if (!Ifd.BitsPerSample_Present)
        return 0xFF;
    // Tested before the cast to 8 bits, where a depth of 264 would turn into 8 and match a row.
    if (Ifd.BitsPerSample > 255)
    {
        Unsupported(unsupported::Flavor);
        return 0xFF;
    }
    // The block sizes are unknown at this point and left at 0, so a match depends on the
    // comparison not counting them.
    tiff_tested Key{Color, (uint8_t)Ifd.BitsPerSample, BigEndian, 0, 0, Planar};
    uint8_t Index = 0xFF;
    for (uint8_t i = 0; i < Flavor_Max && Index == 0xFF; i++)
        if (Flavors[i] == Key)
            Index = i;
    // Aliases are tried only when no row matched. Big-endian RGB at 10 bits, for instance, ends at
    // row 11.
    for (size_t i = 0; i < Alias_Count && Index == 0xFF; i++)
        if (Aliases[i].Key == Key)
            Index = Aliases[i].Flavor;
    if (Index == 0xFF)
        Unsupported(unsupported::Flavor);
    else
        Flavor = Index;
    return Index;
}

// The strips: one continuous chain (its end in ChainEnd, summed in 64 bits:
// a 32-bit sum could wrap around to the next offset), RowsPerStrip lines
// each but the last of every plane. Returns whether the chain's end fits 64
// bits.
bool tiff::ParseStrips(const ifd& Ifd, uint8_t Index, uint64_t& ChainEnd)
{
    using namespace tiff_issue;
    const std::vector<uint32_t>& Offsets = Ifd.StripOffsets;
    const std::vector<uint32_t>& Counts = Ifd.StripByteCounts;
    ChainEnd = (uint64_t)Offsets[0] + Counts[0];
    bool ChainValid = true;
    for (size_t i = 1; i < Offsets.size(); i++)
    {
        // Each strip must begin where the one before ended: offsets 8 and 108 with 100 bytes each
        // form a chain ending at 208.
        if (Offsets[i] != ChainEnd)
            Unsupported(unsupported::StripsNotContinuous);
        ChainValid = ChainValid && Add(ChainEnd, Counts[i], ChainEnd);
    }

    uint64_t Planes = PlaneCount(Index);
    uint64_t Rows = std::min(Ifd.RowsPerStrip, Ifd.ImageLength);
    // Must stay the same formula as in ParseBuffer, or the strip sizes and the payload size would
    // disagree.
    uint64_t BytesPerLine = ((uint64_t)Width * BytesPerBlock(Index) * 8 / PixelsPerBlock(Index) + 7) / 8;
    // Keeps a zero out of the division below.
    if (!Rows)
    {
        Unsupported(unsupported::RowsPerStripCoherency);
        return ChainValid;
    }
    // Rounds up: a height of 100 with 32 rows per strip gives 99 / 32 + 1 = 4 strips, the last
    // holding 100 - 96 = 4 lines.
    uint64_t StripsPerPlane = (Height - 1) / Rows + 1;
    uint64_t FullStrip, LastStrip;
    bool Valid = Mul(Rows, BytesPerLine, FullStrip) && Mul(Height - (StripsPerPlane - 1) * Rows, BytesPerLine, LastStrip);
    // The short strip comes at the end of each plane, not just at the end of the file. With 4
    // strips per plane and 3 planes there must be 12, and indices 3, 7 and 11 have the size of the
    // last strip.
    if (!Valid || Counts.size() != StripsPerPlane * Planes)
        Unsupported(unsupported::RowsPerStripCoherency);
    else
        for (size_t i = 0; i < Counts.size(); i++)
            if (Counts[i] != ((i + 1) % StripsPerPlane ? FullStrip : LastStrip))
            {
                Unsupported(unsupported::RowsPerStripCoherency);
                break;
            }
    return ChainValid;
}

// Whether a range the parse read lies (partly) in the payload.
bool tiff::HeaderInPayload(uint64_t PayloadOffset, uint64_t PayloadEnd) const
{
    // Ranges exclude their end, so ones that merely touch do not overlap: a payload starting at 8
    // is clear of the file header, which covers 0 to 8.
    for (const auto& Range : HeaderRanges_)
        if (Range.first < PayloadEnd && PayloadOffset < Range.second)
            return true;
    return false;
}

// Saves padding bits that are not zero into InData_, a buffer as large as the payload that is zero
// everywhere else. Needs a line length that is not a multiple of 8 bits and a payload wholly in
// the buffer; ParseBuffer checks both before the call.
void tiff::PaddingBits(uint64_t BytesPerLine, uint64_t BitsPerLine, uint64_t Lines)
{
    // Covers the unused low bits of a line's last byte: 50 bits leave 2 used, and 0xFF >> 2 = 0x3F
    // selects the other 6.
    uint8_t Mask = 0xFF >> (BitsPerLine % 8);
    const uint8_t* Payload = Buffer[PayloadOffset_];
    uint64_t First = 0;
    // Looks for the first line with a padding bit set. If there is none, the function returns
    // without creating the buffer and InDataUsed_ stays false.
    while (First < Lines && !(Payload[(First + 1) * BytesPerLine - 1] & Mask))
        First++;
    if (First == Lines)
        return;
    uint64_t PayloadSize = PayloadEnd_ - PayloadOffset_;
    if (InData_.Size() != PayloadSize)
        InData_.Create(PayloadSize);
    // The buffer may be left from an earlier parse, and only one byte per line is written below,
    // so the rest has to be cleared.
    InData_.SetZero();
    // Lines before First are known to have zero padding, which the cleared buffer already holds.
    for (uint64_t Line = First; Line < Lines; Line++)
    {
        uint64_t Last = (Line + 1) * BytesPerLine - 1;
        *InData_[Last] = Payload[Last] & Mask;
    }
    InDataUsed_ = true;
}
