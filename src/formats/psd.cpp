#include "formats/psd.h"

#include "core/errors.h"
#include "formats/tiff.h"

namespace
{

const char* const UndecodableMessages[psd_issue::undecodable::Max] = {
    "file smaller than expected",
    "Version",
    "Expected data size is bigger than real file size",
};

const char* const UnsupportedMessages[psd_issue::unsupported::Max] = {
    "PSB (large document format)",
    "Width",
    "Height",
    "Depth",
    "ColorMode",
    "Channels (alpha or extra channels)",
    "Compression of the merged image (only raw is supported)",
};

const error_messages_registration Registration(error_kind::psd, UndecodableMessages, UnsupportedMessages);

using namespace raw_color;

constexpr uint32_t MaxSide = 30000;

} // namespace

const psd_tested psd::Flavors[psd::Flavor_Max] = {
    {RGB, 8, tiff::Raw_RGB_8_Planar},
    {RGB, 16, tiff::Raw_RGB_16_BE_Planar},
    {Y, 8, tiff::Raw_Y_8},
    {Y, 16, tiff::Raw_Y_16_BE},
};

psd::psd(errors* Errors_) : input_base_uncompressed_video(Errors_, error_kind::psd, true)
{
}

psd::~psd() = default;

std::string psd::Flavor_Name(uint64_t Flavor)
{
    if ((uint8_t)Flavor >= Flavor_Max)
        return std::string();
    const psd_tested& Row = Flavors[(uint8_t)Flavor];
    std::string Name = "PSD/" + Raw_Flavor_String(Row.BitDepth, 0, true, Row.ColorSpace);
    if (Row.ColorSpace != Y)
        Name += "/Planar";
    return Name;
}

std::string psd::Flavor_String() const
{
    return Flavor_Name(Flavor);
}

void psd::BufferOverflow()
{
    Undecodable(psd_issue::undecodable::BufferOverflow);
}

// What the header says, as the steps of ParseBuffer pass it on.
struct psd::header
{
    uint16_t Channels = 0;
    uint32_t Rows = 0;
    uint32_t Columns = 0;
    uint16_t BitDepth = 0;
    uint16_t ColorMode = 0;
    uint16_t Compression = 0;
    uint64_t PayloadOffset = 0; // the merged image, after the compression word
};

void psd::ParseBuffer()
{
    using namespace psd_issue;
    const uint64_t Size = Buffer.Size();

    if (Size < 4)
        return;
    BigEndian = true;
    if (!Magic_Find(0x38425053, 0x38425053)) // "8BPS"
        return;
    SetDetected();

    header Header;
    if (!ParseHeader(Header))
        return;
    uint8_t Index = FindFlavor(Header);
    if (HasErrors() || Index == 0xFF)
        return;
    Flavor = Index;
    Width = Header.Columns;
    Height = Header.Rows;
    Depth = (uint8_t)Header.BitDepth;

    // The merged image: channel after channel. Up to 65535 x 2^32 x 2^32 x 2
    // bytes when the checks are not reported (not encoding): checked.
    uint64_t PayloadSize, PayloadEnd;
    bool Valid = !__builtin_mul_overflow((uint64_t)Header.Channels * Header.Rows, (uint64_t)Header.Columns * (Header.BitDepth / 8),
                                         &PayloadSize) &&
                 !__builtin_add_overflow(Header.PayloadOffset, PayloadSize, &PayloadEnd);
    bool HeaderOnly = ActionFlags[Action_HeaderOnly];
    if (!Valid || (!HeaderOnly && PayloadEnd > Size))
    {
        Undecodable(undecodable::DataSize);
        return;
    }

    if (!HasErrors())
        SetSupported();
    if (IsSupported())
    {
        PayloadOffset_ = Header.PayloadOffset;
        PayloadEnd_ = PayloadEnd;
    }
    HandOff_Payload(IsSupported(), Header.PayloadOffset, PayloadEnd, buffer_view(), FileSize);
}

// The file header, then the lengths of the colour mode data, the image
// resources and the layer and mask information, skipped, up to the
// compression word of the merged image, which follows it. False when the
// file is not read further.
bool psd::ParseHeader(header& Header)
{
    using namespace psd_issue;
    const uint64_t Size = Buffer.Size();
    uint16_t Version = Get_B2();
    Cursor += 6; // reserved
    Header.Channels = Get_B2();
    Header.Rows = Get_B4();
    Header.Columns = Get_B4();
    Header.BitDepth = Get_B2();
    Header.ColorMode = Get_B2();
    if (HasErrors())
        return false;
    if (Version == 2)
    {
        Unsupported(unsupported::Psb);
        return false;
    }
    if (Version != 1)
    {
        Undecodable(undecodable::Version);
        return false;
    }

    for (int Section = 0; Section < 3; Section++)
    {
        uint32_t Length = Get_B4();
        if (HasErrors())
            return false;
        if (Length > Size - Cursor)
        {
            Undecodable(undecodable::BufferOverflow);
            return false;
        }
        Cursor += Length;
    }

    Header.Compression = Get_B2();
    if (HasErrors())
        return false;
    Header.PayloadOffset = Cursor;
    return true;
}

// Refuses the sizes, depths, colour modes, channel counts and compression
// the reader does not restore, and returns the flavour row of the colour and
// depth; 0xFF when none.
uint8_t psd::FindFlavor(const header& Header)
{
    using namespace psd_issue;
    if (!Header.Columns || Header.Columns > MaxSide)
        Unsupported(unsupported::Width);
    if (!Header.Rows || Header.Rows > MaxSide)
        Unsupported(unsupported::Height);
    if (Header.BitDepth != 8 && Header.BitDepth != 16)
        Unsupported(unsupported::Depth);
    uint8_t Color = NoColor;
    uint16_t ExpectedChannels = 0;
    if (Header.ColorMode == 1 || Header.ColorMode == 8) // grayscale, duotone
    {
        Color = Y;
        ExpectedChannels = 1;
    }
    else if (Header.ColorMode == 3)
    {
        Color = RGB;
        ExpectedChannels = 3;
    }
    else
        Unsupported(unsupported::ColorMode);
    if (Color != NoColor && Header.Channels != ExpectedChannels)
        Unsupported(unsupported::Channels);
    if (Header.Compression)
        Unsupported(unsupported::Compression);

    for (uint8_t i = 0; i < Flavor_Max; i++)
        if (Flavors[i].ColorSpace == Color && Flavors[i].BitDepth == Header.BitDepth)
            return i;
    return 0xFF;
}
