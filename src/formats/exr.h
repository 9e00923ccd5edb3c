// OpenEXR reader: recognises single-part scan-line files of three half-float
// channels B, G, R, uncompressed, in increasing line order, with a plain data
// window and only attributes of a known vocabulary. Splits them into the
// bytes before the first scan line (magic, version, header, offset table),
// the scan lines (carried by FFV1, line headers included) and the bytes after
// them, and gives the run the frame rate found in the header.
#pragma once

#include "formats/input_base_uncompressed.h"

#include <string_view>

namespace exr_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    Magic,
    Version,
    VersionFlags,
    DataSize,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    ChannelFeatures,
    Compression,
    DataWindow,
    DisplayWindow,
    FramesPerSecond,
    ImageRotation,
    LineOrder,
    ScreenWindowCenter,
    ScreenWindowWidth,
    FieldName,
    Flavor,
    InternalError,
    Max
};
} // namespace unsupported
namespace invalid
{
enum code : uint8_t
{
    FieldNameSize,
    ChannelListSize,
    ChannelNameSize,
    Max
};
} // namespace invalid
} // namespace exr_issue

// One flavour row: colour (0 RGB, 1 RGBA, 2 Y), bit depth, sample type
// (0 unsigned integer, 1 signed, 2 float), and the payload's blocks. Compared
// on colour and sample type; the bit depth and the blocks take no part.
struct exr_tested
{
    uint8_t ColorSpace;
    uint8_t BitDepth;
    uint8_t SampleType;
    uint8_t BytesPerBlock = 0;
    uint8_t PixelsPerBlock = 0;

    bool operator==(const exr_tested& Other) const
    {
        return ColorSpace == Other.ColorSpace && SampleType == Other.SampleType;
    }
};

class exr : public input_base_uncompressed_video
{
public:
    enum flavor : uint8_t
    {
        Raw_RGB_16_Float,
        Flavor_Max
    };
    static const exr_tested Flavors[Flavor_Max];

    // How the reader treats a header attribute.
    enum attribute_handling : uint8_t
    {
        Attribute_Skip,
        Attribute_CaptureRate,
        Attribute_Channels,
        Attribute_Compression,
        Attribute_DataWindow,
        Attribute_DisplayWindow,
        Attribute_FramesPerSecond,
        Attribute_ImageRotation,
        Attribute_LineOrder,
        Attribute_ScreenWindowCenter,
        Attribute_ScreenWindowWidth,
    };
    // One entry of the attribute vocabulary: a name and type, or a name
    // prefix (Type null) that matches any name beginning with it, any type.
    struct attribute
    {
        const char* Name;
        const char* Type;
        attribute_handling Handling;
    };
    static constexpr size_t Attribute_Count = 43;
    static const attribute Attributes[Attribute_Count];
    // The first entry that matches, or null.
    static const attribute* FindAttribute(std::string_view Name, std::string_view Type);

    explicit exr(errors* Errors);
    ~exr() override;

    std::string Flavor_String() const override;
    static std::string Flavor_Name(uint64_t Flavor);
    // Blocks of the flavour row (the low 8 bits select it, unchecked).
    static uint8_t BytesPerBlock(uint64_t Flavor) { return Flavors[(uint8_t)Flavor].BytesPerBlock; }
    static uint8_t PixelsPerBlock(uint64_t Flavor) { return Flavors[(uint8_t)Flavor].PixelsPerBlock; }

    void Undecodable(exr_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(exr_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }
    void Invalid(exr_issue::invalid::code Code) { input_base::Invalid((error::invalid::code)Code); }


protected:
    void ParseBuffer() override;
    void BufferOverflow() override;

private:
    // The steps of ParseBuffer.
    struct header;
    void ParseAttributes(uint64_t Limit, header& Header);
    bool FindFlavor(const header& Header);
    bool ParseOffsetTable(uint64_t& First, uint64_t& PayloadEnd);
    // Returns false when the attribute loop must end.
    bool Attribute(const attribute* Entry, uint32_t Size, header& Header);
    bool ChannelList(uint32_t Size, header& Header);
};
