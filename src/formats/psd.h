// PSD reader (Adobe Photoshop document, version 1): recognises documents
// whose merged image is raw grayscale or RGB of 8 or 16 bits with no extra
// channel, and splits them into the bytes before the merged image (header,
// colour mode data, image resources, layers, compression word), the merged
// image (carried by FFV1) and the bytes after it. A merged image is laid out
// as a planar big-endian TIFF frame: each flavour names its TIFF flavour.
#pragma once

#include "formats/input_base_uncompressed.h"

namespace psd_issue
{
namespace undecodable
{
enum code : uint8_t
{
    BufferOverflow,
    Version,
    DataSize,
    Max
};
} // namespace undecodable
namespace unsupported
{
enum code : uint8_t
{
    Psb,
    Width,
    Height,
    Depth,
    ColorMode,
    Channels,
    Compression,
    Max
};
} // namespace unsupported
} // namespace psd_issue

// One flavour row: colour (0 RGB, 1 RGBA, 2 Y), depth, TIFF flavour of the
// same layout.
struct psd_tested
{
    uint8_t ColorSpace;
    uint8_t BitDepth;
    uint8_t TiffFlavor;
};

class psd : public input_base_uncompressed_video
{
public:
    enum flavor : uint8_t
    {
        Raw_RGB_8,
        Raw_RGB_16,
        Raw_Y_8,
        Raw_Y_16,
        Flavor_Max
    };
    static const psd_tested Flavors[Flavor_Max];

    explicit psd(errors* Errors);
    ~psd() override;

    std::string Flavor_String() const override;
    static std::string Flavor_Name(uint64_t Flavor);
    // The TIFF flavour whose layout, transforms and planes serve for a PSD
    // flavour (the low 8 bits select the row, unchecked).
    static uint8_t TiffFlavor(uint64_t Flavor) { return Flavors[(uint8_t)Flavor].TiffFlavor; }

    void Undecodable(psd_issue::undecodable::code Code) { input_base::Undecodable((error::undecodable::code)Code); }
    void Unsupported(psd_issue::unsupported::code Code) { input_base::Unsupported((error::unsupported::code)Code); }


protected:
    void ParseBuffer() override;
    void BufferOverflow() override;

private:
    // The steps of ParseBuffer.
    struct header;
    bool ParseHeader(header& Header);
    uint8_t FindFlavor(const header& Header);
};
