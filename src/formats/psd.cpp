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

const error_messages Messages = {{
    MessageTable(UndecodableMessages),
    MessageTable(UnsupportedMessages),
    {},
    {},
}};
const error_messages_registration Registration(error_kind::psd, Messages);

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

void psd::ParseBuffer()
{
    using namespace psd_issue;
    PayloadOffset_ = 0;
    PayloadEnd_ = 0;
    uint64_t Size = Buffer.Size();

    // 1-2. Signature.
    if (Size < 4)
        return;
    Cursor = 0;
    BigEndian = true;
    if (Get_B4() != 0x38425053) // "8BPS"
        return;
    SetDetected();

    // 3-4. Header.
    uint16_t Version = Get_B2();
    Cursor += 6; // reserved
    uint16_t Channels = Get_B2();
    uint32_t Rows = Get_B4();
    uint32_t Columns = Get_B4();
    uint16_t BitDepth = Get_B2();
    uint16_t ColorMode = Get_B2();
    if (HasErrors())
        return;
    if (Version == 2)
    {
        Unsupported(unsupported::Psb);
        return;
    }
    if (Version != 1)
    {
        Undecodable(undecodable::Version);
        return;
    }

    // 5. Colour mode data, image resources, layer and mask information.
    for (int Section = 0; Section < 3; Section++)
    {
        uint32_t Length = Get_B4();
        if (HasErrors())
            return;
        if (Length > Size - Cursor)
        {
            Undecodable(undecodable::BufferOverflow);
            return;
        }
        Cursor += Length;
    }

    // 6. Compression of the merged image, which follows.
    uint16_t Compression = Get_B2();
    if (HasErrors())
        return;
    uint64_t PayloadOffset = Cursor;

    // 7. Checks.
    if (!Columns || Columns > MaxSide)
        Unsupported(unsupported::Width);
    if (!Rows || Rows > MaxSide)
        Unsupported(unsupported::Height);
    if (BitDepth != 8 && BitDepth != 16)
        Unsupported(unsupported::Depth);
    uint8_t Color = NoColor;
    uint16_t ExpectedChannels = 0;
    if (ColorMode == 1 || ColorMode == 8) // grayscale, duotone
    {
        Color = Y;
        ExpectedChannels = 1;
    }
    else if (ColorMode == 3)
    {
        Color = RGB;
        ExpectedChannels = 3;
    }
    else
        Unsupported(unsupported::ColorMode);
    if (Color != NoColor && Channels != ExpectedChannels)
        Unsupported(unsupported::Channels);
    if (Compression)
        Unsupported(unsupported::Compression);

    // 8-9. Flavour.
    uint8_t Index = 0xFF;
    for (uint8_t i = 0; i < Flavor_Max && Index == 0xFF; i++)
        if (Flavors[i].ColorSpace == Color && Flavors[i].BitDepth == BitDepth)
            Index = i;
    if (HasErrors() || Index == 0xFF)
        return;
    Flavor = Index;
    Width = Columns;
    Height = Rows;
    Depth = (uint8_t)BitDepth;

    // 10. Merged image: channel after channel. Up to 65535 x 2^32 x 2^32 x 2
    // bytes when the checks above are not reported (not encoding): checked.
    uint64_t PayloadSize, PayloadEnd;
    bool Valid = !__builtin_mul_overflow((uint64_t)Channels * Rows, (uint64_t)Columns * (BitDepth / 8), &PayloadSize) &&
                 !__builtin_add_overflow(PayloadOffset, PayloadSize, &PayloadEnd);
    bool HeaderOnly = ActionFlags[Action_HeaderOnly];
    if (!Valid || (!HeaderOnly && PayloadEnd > Size))
    {
        Undecodable(undecodable::DataSize);
        return;
    }

    // 11-12.
    if (!HasErrors())
        SetSupported();
    if (IsSupported())
    {
        PayloadOffset_ = PayloadOffset;
        PayloadEnd_ = PayloadEnd;
    }
    if (HandOffWanted())
    {
        if (IsSupported())
        {
            buffer_view Before(Buffer.Data(), PayloadOffset);
            buffer_view After;
            if (PayloadEnd < Size)
                After = buffer_view(Buffer[PayloadEnd], Size - PayloadEnd);
            HandOff(Before, After, buffer_view(), FileSize);
        }
        else
            HandOff(buffer_view(), buffer_view(), buffer_view());
    }
}
