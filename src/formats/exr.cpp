/*
 * Parses an OpenEXR header and accepts uncompressed half-float RGB whose lines lie end to end, a
 * form whose line headers can be rebuilt from the frame size. ParseBuffer runs the steps over one
 * moving Cursor: magic and version, attributes, flavour, then the offset table, which is read from
 * where the attributes ended. The attributes fill a temporary header, which FindFlavor turns into
 * Width, Height and Flavor; the offset table check depends on those three. Problems are recorded
 * as issues while parsing goes on where it can, and the payload range is stored only for a
 * supported file.
 */
#include "formats/exr.h"

#include "core/errors.h"

#include <algorithm>

namespace
{

const char* const UndecodableMessages[exr_issue::undecodable::Max] = {
    "file smaller than expected",
    "file header",
    "Version number",
    "Version flags",
    "Expected data size is bigger than real file size",
};

const char* const UnsupportedMessages[exr_issue::unsupported::Max] = {
    "chList features (pLinear / reserved / xSampling / ySampling)",
    "compression",
    "dataWindow",
    "displayWindow",
    "framesPerSecond",
    "imageRotation",
    "lineOrder",
    "screenWindowCenter",
    "screenWindowWidth",
    "header field name",
    "flavor (colorSpace / pixelType combination)",
    "internal error",
};

const char* const InvalidMessages[exr_issue::invalid::Max] = {
    "Size of field name",
    "Size of chList",
    "Size of chList channel name",
};

const error_messages_registration Registration(error_kind::exr, UndecodableMessages, UnsupportedMessages, InvalidMessages);

using namespace raw_color;

enum sample_type : uint8_t
{
    Unsigned,
    Signed,
    Float,
    NoType = 0xFF,
};

constexpr uint32_t Magic = 0x762f3101;
constexpr uint32_t LongNames = 0x040000; // bit 10 of the little-endian version field
constexpr uint32_t FlagsMask = 0xFBFFFF;
constexpr uint32_t KeyBGR = 0x524742;    // 'B', 'G', 'R' in bytes 0, 1, 2

} // namespace

// The defaults match no row of Flavors, so a file without a channel list ends as an unsupported
// flavour.
struct exr::header
{
    uint8_t ColorSpace = NoColor;
    uint8_t BitDepth = 0;
    uint8_t SampleType = NoType;
    int32_t DataMaxX = 0;
    int32_t DataMaxY = 0;
    int32_t DisplayMaxX = 0;
    int32_t DisplayMaxY = 0;
    bool DisplaySeen = false;
    bool UnknownAttribute = false;
};

const exr_tested exr::Flavors[exr::Flavor_Max] = {
    {RGB, 16, Float, 6, 1}, // three 2-byte samples a pixel
};

// A null type makes the row a name prefix that accepts any type. Attribute_Count must equal the
// number of rows: one row too few would leave a null name, which FindAttribute would read.
const exr::attribute exr::Attributes[exr::Attribute_Count] = {
    {"acesImageContainerFlag", "int", Attribute_Skip},
    {"adoptedNeutral", "v2f", Attribute_Skip},
    {"arri.", nullptr, Attribute_Skip},
    {"camera", nullptr, Attribute_Skip},
    {"capDate", "string", Attribute_Skip},
    {"captureRate", "rational", Attribute_CaptureRate},
    {"channels", "chlist", Attribute_Channels},
    {"chromaticities", "chromaticities", Attribute_Skip},
    {"com.arri.", nullptr, Attribute_Skip},
    {"comments", "string", Attribute_Skip},
    {"compression", "compression", Attribute_Compression},
    {"dataWindow", "box2i", Attribute_DataWindow},
    {"displayWindow", "box2i", Attribute_DisplayWindow},
    {"dpx/", nullptr, Attribute_Skip},
    {"expTime", "float", Attribute_Skip},
    {"focalLength", "float", Attribute_Skip},
    {"focus", "float", Attribute_Skip},
    {"framesPerSecond", "rational", Attribute_FramesPerSecond},
    {"gamma", "float", Attribute_Skip},
    {"imageCounter", "int", Attribute_Skip},
    {"imageRotation", "float", Attribute_ImageRotation},
    {"interim.", nullptr, Attribute_Skip},
    {"isoSpeed", "float", Attribute_Skip},
    {"lensMake", "string", Attribute_Skip},
    {"lensModel", "string", Attribute_Skip},
    {"lensSerialNumber", "string", Attribute_Skip},
    {"lineOrder", "lineOrder", Attribute_LineOrder},
    {"originalImageFlag", "int", Attribute_Skip},
    {"owner", "string", Attribute_Skip},
    {"pixelAspectRatio", "float", Attribute_Skip},
    {"reelName", "string", Attribute_Skip},
    {"recorderFirmwareVersion", "string", Attribute_Skip},
    {"recorderMake", "string", Attribute_Skip},
    {"recorderModel", "string", Attribute_Skip},
    {"screenWindowCenter", "v2f", Attribute_ScreenWindowCenter},
    {"screenWindowWidth", "float", Attribute_ScreenWindowWidth},
    {"shoot_scene_clip_number", "string", Attribute_Skip},
    {"shutterAngle", "float", Attribute_Skip},
    {"storageMediaSerialNumber", "string", Attribute_Skip},
    {"timeCode", "timecode", Attribute_Skip},
    {"timecodeRate", "int", Attribute_Skip},
    {"writer", "string", Attribute_Skip},
    {"uk.ltd.filmlight.", nullptr, Attribute_Skip},
};

// A typed row needs both name and type to match: "owner" stored as an int finds nothing and counts
// as unknown. A prefix row compares just the start of the name, so "camera" also covers
// "cameraModel".
const exr::attribute* exr::FindAttribute(std::string_view Name, std::string_view Type)
{
    for (const attribute& Entry : Attributes)
    {
        if (Entry.Type ? (Name == Entry.Name && Type == Entry.Type) : Name.substr(0, std::string_view(Entry.Name).size()) == Entry.Name)
            return &Entry;
    }
    return nullptr;
}

exr::exr(errors* Errors_) : input_base_uncompressed_video(Errors_, error_kind::exr, true)
{
}

exr::~exr() = default;

std::string exr::Flavor_Name(uint64_t Flavor)
{
    // The modulo keeps any number inside the table.
    const exr_tested& Row = Flavors[(uint8_t)Flavor % Flavor_Max];
    // Named big-endian although OpenEXR stores little-endian samples: names
    // are shown to users and matched by prefix, they stay as they are.
    return "EXR/" + Raw_Flavor_String(Row.BitDepth, Row.SampleType, true, Row.ColorSpace);
}

std::string exr::Flavor_String() const
{
    return Flavor_Name(Flavor);
}

void exr::BufferOverflow()
{
    Undecodable(exr_issue::undecodable::BufferOverflow);
}

// False, for an empty list or one without its zero at End, stops the header parse. A channel
// refused inside the loop moves Cursor to End instead, so that the closing check can still pass
// and the remaining attributes are read, with the issue already recorded.
bool exr::ChannelList(uint32_t Size, header& Header)
{
    using namespace exr_issue;
    if (!Size)
    {
        Invalid(invalid::ChannelListSize);
        return false;
    }
    // End is the list's last byte, its terminating zero.
    const uint64_t End = Cursor + Size - 1;
    const uint8_t* Data = Buffer.Data();
    uint32_t Key = 0;
    uint32_t ListType = 0;
    unsigned Index = 0;
    // An entry takes k + 17 bytes: the name, its zero and four 4-byte values. Fewer than 17 bytes
    // left cannot hold even an empty name, and any such rest is caught after the loop because
    // Cursor is not at End.
    while (End - Cursor >= 17)
    {
        uint64_t k = 0;
        while (k < 256 && Cursor + k < End && Data[Cursor + k])
            k++;
        // Tested before the values are read, so that the four reads below stay inside the list.
        if (k + 17 > End - Cursor)
        {
            Invalid(invalid::ChannelListSize);
            Cursor = End;
            break;
        }
        if (!k || k > 255)
        {
            Invalid(invalid::ChannelNameSize);
            Cursor = End;
            break;
        }
        // One-letter names are packed in file order: B, G, R give 0x42 | 0x47 << 8 | 0x52 << 16 =
        // KeyBGR. A longer name or a fifth channel sets all bits, and later ORs cannot clear them;
        // a fourth letter fills the top byte, so it cannot match either.
        if (k == 1 && Index < 4)
            Key |= (uint32_t)Data[Cursor] << (8 * Index);
        else
            Key = (uint32_t)-1;
        Cursor += k + 1;
        uint32_t PixelType = Get_L4();
        if (!Index)
            ListType = PixelType;
        else if (PixelType != ListType)
            ListType = (uint32_t)-1;
        Index++;
        uint32_t Linear = Get_L4(); // pLinear and three reserved bytes
        uint32_t SamplingX = Get_L4();
        uint32_t SamplingY = Get_L4();
        if (Linear || SamplingX != 1 || SamplingY != 1)
        {
            Unsupported(unsupported::ChannelFeatures);
            Cursor = End;
            break;
        }
    }
    if (Cursor != End || Get_L1())
    {
        Invalid(invalid::ChannelListSize);
        Cursor = End;
        return false;
    }

    if (Key == KeyBGR)
        Header.ColorSpace = RGB;
    // Channels of differing types left ListType at all ones, which falls to the default and keeps
    // NoType, so no flavour matches.
    switch (ListType)
    {
    case 0: Header.BitDepth = 32; Header.SampleType = Unsigned; break;
    case 1: Header.BitDepth = 16; Header.SampleType = Float; break;
    case 2: Header.BitDepth = 32; Header.SampleType = Float; break;
    default: break;
    }
    return true;
}

// The caller has checked that Size bytes remain in the buffer. Issues found in a value do not stop
// the parse; only a broken channel list returns false.
bool exr::Attribute(const attribute* Entry, uint32_t Size, header& Header)
{
    using namespace exr_issue;
    const uint64_t ValueEnd = Cursor + Size;
    switch (Entry->Handling)
    {
    case Attribute_Skip:
        break;
    case Attribute_CaptureRate:
    case Attribute_FramesPerSecond:
    {
        // framesPerSecond wins over captureRate in either order: it overwrites the rate, while
        // captureRate sets it only when it is still 0. A zero term is an issue for framesPerSecond
        // and is ignored for captureRate. For example, 24000 / 1001 gives about 23.976.
        bool Fps = Entry->Handling == Attribute_FramesPerSecond;
        if (Size != 8)
        {
            Unsupported(unsupported::FramesPerSecond);
            break;
        }
        uint32_t Numerator = Get_L4();
        uint32_t Denominator = Get_L4();
        if (Fps && (!Numerator || !Denominator))
            Unsupported(unsupported::FramesPerSecond);
        else if (Numerator && Denominator && RatesOut && (Fps || RatesOut->FrameRate == 0.0))
            RatesOut->FrameRate = (double)Numerator / Denominator;
        break;
    }
    case Attribute_Channels:
        if (!ChannelList(Size, Header))
            return false;
        break;
    case Attribute_Compression:
        // Only the value 0, no compression, passes: the offset table check relies on all lines
        // having the same size.
        if (Size != 1 || Get_L1())
            Unsupported(unsupported::Compression);
        break;
    case Attribute_DataWindow:
    case Attribute_DisplayWindow:
    {
        bool Data = Entry->Handling == Attribute_DataWindow;
        unsupported::code Code = Data ? unsupported::DataWindow : unsupported::DisplayWindow;
        if (Size != 16)
        {
            Unsupported(Code);
            break;
        }
        int32_t MinX = (int32_t)Get_L4();
        int32_t MinY = (int32_t)Get_L4();
        int32_t MaxX = (int32_t)Get_L4();
        int32_t MaxY = (int32_t)Get_L4();
        // Maxima below 1 would make a width or height of 0 or less.
        if (MinX || MinY || MaxX < 1 || MaxY < 1)
            Unsupported(Code);
        if (Data)
        {
            Header.DataMaxX = MaxX;
            Header.DataMaxY = MaxY;
        }
        else
        {
            Header.DisplayMaxX = MaxX;
            Header.DisplayMaxY = MaxY;
            if (MaxX && MaxY)
                Header.DisplaySeen = true;
        }
        break;
    }
    case Attribute_ImageRotation:
        // The float is compared by its bits, so only +0.0 passes; -0.0 has its sign bit set and is
        // refused.
        if (Size != 4 || Get_L4())
            Unsupported(unsupported::ImageRotation);
        break;
    case Attribute_LineOrder:
        if (Size != 1 || Get_L1())
            Unsupported(unsupported::LineOrder);
        break;
    case Attribute_ScreenWindowCenter:
        if (Size != 8 || Get_L8())
            Unsupported(unsupported::ScreenWindowCenter);
        break;
    case Attribute_ScreenWindowWidth:
        if (Size != 4 || Get_BF4() != 1.0)
            Unsupported(unsupported::ScreenWindowWidth);
        break;
    }
    // Set whatever was read above, since a value of unexpected size is left unread.
    Cursor = ValueEnd;
    return true;
}

void exr::ParseBuffer()
{
    using namespace exr_issue;

    BigEndian = true;
    if (!Magic_Find(Magic, Magic))
    {
        Undecodable(undecodable::Magic);
        return;
    }
    SetDetected();
    uint32_t VersionField = Get_B4();
    if (HasBufferOverflow())
        return;
    // Read big-endian, the version number is the top byte: the bytes 02 04 00 00 give 0x02040000,
    // version 2 with long names. FlagsMask covers all the other flag bits, so tiled, deep and
    // multi-part files are refused.
    if (VersionField >> 24 != 2)
    {
        Undecodable(undecodable::Version);
        return;
    }
    if (VersionField & FlagsMask)
    {
        Undecodable(undecodable::VersionFlags);
        return;
    }
    BigEndian = false;

    header Header;
    ParseAttributes((VersionField & LongNames) ? 255 : 31, Header);
    // FindFlavor comes first in the test so that its issues are recorded even when the attributes
    // already had errors.
    if (!FindFlavor(Header) || HasErrors())
        return;

    uint64_t First, PayloadEnd;
    if (!ParseOffsetTable(First, PayloadEnd))
        Undecodable(undecodable::DataSize);

    if (!HasErrors())
        SetSupported();
    bool Supported = IsSupported();
    if (Supported)
    {
        PayloadOffset_ = First;
        PayloadEnd_ = PayloadEnd;
    }
    // Also reached when the offset table was refused; ParseOffsetTable gives both bounds a value
    // on every path.
    HandOff_Payload(Supported, First, PayloadEnd, buffer_view(), FileSize);
}

// The header's attributes, up to the empty name, into Header; names and
// types are at most Limit bytes long.
void exr::ParseAttributes(uint64_t Limit, header& Header)
{
    using namespace exr_issue;
    const uint64_t Size = Buffer.Size();
    const uint8_t* Data = Buffer.Data();
    while (Cursor < Size)
    {
        uint64_t n = 0;
        // The scan may go one byte past Limit, which tells a name that is too long from one of
        // exactly Limit bytes: with 31, a 32-byte name stops at n = 32 and is refused.
        while (n <= Limit && Cursor + n < Size && Data[Cursor + n])
            n++;
        if (Cursor + n >= Size || n > Limit)
        {
            Invalid(invalid::FieldNameSize);
            break;
        }
        if (!n)
        {
            Cursor++;
            break;
        }
        uint64_t TypeStart = Cursor + n + 1;
        uint64_t t = 0;
        while (t <= Limit && TypeStart + t < Size && Data[TypeStart + t])
            t++;
        // The four size bytes must fit with at least one byte after them, so Size - Cursor below
        // cannot wrap.
        if (TypeStart + t >= Size || t > Limit || TypeStart + t + 1 + 4 >= Size)
        {
            Invalid(invalid::FieldNameSize);
            break;
        }
        std::string_view Name((const char*)Data + Cursor, n);
        std::string_view Type((const char*)Data + TypeStart, t);
        Cursor = TypeStart + t + 1;
        uint32_t ValueSize = Get_L4();
        if (ValueSize > Size - Cursor)
        {
            Invalid(invalid::FieldNameSize);
            break;
        }
        const attribute* Entry = FindAttribute(Name, Type);
        if (!Entry)
        {
            // Skipped for now; FindFlavor reports it once, however many unknown attributes there
            // are.
            Header.UnknownAttribute = true;
            Cursor += ValueSize;
        }
        else if (!Attribute(Entry, ValueSize, Header))
            break;
    }
}

// The frame size from the data window (the display window must be the
// same), and the flavour of the channels; false when no row has them.
bool exr::FindFlavor(const header& Header)
{
    using namespace exr_issue;
    if (Header.DisplaySeen && (Header.DisplayMaxX != Header.DataMaxX || Header.DisplayMaxY != Header.DataMaxY))
        Unsupported(unsupported::DisplayWindow);
    // The window's maxima are inclusive: 1919 gives a width of 1920. The cast comes before the
    // addition because adding 1 to the largest int32_t would overflow.
    Width = (uint32_t)Header.DataMaxX + 1;
    Height = (uint32_t)Header.DataMaxY + 1;
    Depth = Header.BitDepth;
    if (Header.UnknownAttribute)
        Unsupported(unsupported::FieldName);
    // The bit depth must match too: three 32-bit channels do not have the
    // 6-byte blocks of the half-float row.
    exr_tested Key{Header.ColorSpace, Header.BitDepth, Header.SampleType};
    bool Found = Key == Flavors[0] && Key.BitDepth == Flavors[0].BitDepth;
    if (Found)
        Flavor = Raw_RGB_16_Float;
    else
        Unsupported(unsupported::Flavor);
    return Found;
}

// The offset table after the header: one offset a line, the lines one after
// another from the first offset (First), each an 8-byte header and its
// samples, up to PayloadEnd. False when the table or the lines are not so.
bool exr::ParseOffsetTable(uint64_t& First, uint64_t& PayloadEnd)
{
    const uint64_t Size = Buffer.Size();
    const bool HeaderOnly = ActionFlags[Action_HeaderOnly];
    const uint64_t TableStart = Cursor;
    // Keeps a huge Height from sending the loop below past the end of the buffer.
    const bool Short = (Size - TableStart) / 8 < Height;
    First = Get_L8();
    // For a width of 1920: 6 * 1920 + 8 = 11528 bytes a line. With 1080 lines the table takes 8640
    // bytes, and PayloadEnd is First + 12450240.
    const uint64_t LineSize = BytesPerBlock(Flavor) * (uint64_t)Width + 8;
    PayloadEnd = 0;
    bool Valid = !Short && !HasBufferOverflow() && First >= TableStart + 8 * (uint64_t)Height;
    if (Valid)
    {
        // First comes from the file and can be near the 64-bit limit, so each sum is checked; a
        // wrapped offset could otherwise pass as valid.
        uint64_t Expected;
        Valid = !__builtin_add_overflow(First, LineSize, &Expected);
        for (uint32_t Line = 1; Valid && Line < Height; Line++)
        {
            Valid = Get_L8() == Expected && !__builtin_add_overflow(Expected, LineSize, &Expected);
        }
        // A header-only parse does not need the payload in the buffer, so its end is not compared
        // with Size, and the line headers below are not read.
        Valid = Valid && !__builtin_mul_overflow((uint64_t)Height, LineSize, &PayloadEnd) &&
                !__builtin_add_overflow(First, PayloadEnd, &PayloadEnd) && (HeaderOnly || PayloadEnd <= Size);
    }
    // FFV1 carries the samples only: the restore writes each line's header
    // as the line number and the byte count of its samples, so the file's
    // headers must say exactly that.
    if (Valid && !HeaderOnly)
    {
        const uint8_t* Data = Buffer.Data();
        const uint64_t SampleBytes = LineSize - 8;
        for (uint64_t Line = 0; Valid && Line < Height; Line++)
        {
            // In bounds because PayloadEnd was checked against Size. At a width of 1920 the sixth
            // line must hold 5 and 11520; counting from 0 fits because the data window has to
            // start at 0.
            const uint8_t* Header = Data + First + Line * LineSize;
            const uint32_t Y = (uint32_t)Header[0] | (uint32_t)Header[1] << 8 | (uint32_t)Header[2] << 16 |
                               (uint32_t)Header[3] << 24;
            const uint32_t Bytes = (uint32_t)Header[4] | (uint32_t)Header[5] << 8 | (uint32_t)Header[6] << 16 |
                                   (uint32_t)Header[7] << 24;
            Valid = Y == Line && Bytes == SampleBytes;
        }
    }
    return Valid;
}
