// Conformance check of DPX headers (--quorl): findings are warnings of the
// type non-conforming and do not stop anything.
#include "formats/dpx.h"

#include <algorithm>
#include <cstring>

namespace
{

// Fields that change from frame to frame and take no part in the comparison
// with the reference header; the second group lies beyond 1664 bytes.
struct varying_field
{
    uint32_t Offset;
    uint32_t Size;
};
const varying_field VaryingFields[] = {{36, 100}, {136, 24}, {1432, 100}, {1532, 24}};
const varying_field VaryingFields_Industry[] = {{1676, 4}, {1712, 4}, {1920, 4}, {1929, 1}};

} // namespace

void dpx::Conformance_Check()
{
    using namespace dpx_issue;
    uint64_t TrueSize = std::max(FileSize, Buffer.Size());

    Cursor = 4;
    uint32_t OffsetToImageData = Get_X4();
    if (OffsetToImageData < 1664 || OffsetToImageData > TrueSize)
        Invalid(invalid::OffsetToImageData);
    uint32_t Version = Get_B4();
    if (Version == 0 || Version == 0x76312E30 || Version == 0x76322E30)
        Invalid(invalid::Version);
    Cursor = 16;
    if (Get_X4() != FileSize)
        Invalid(invalid::TotalImageFileSize);
    uint32_t DittoKey = Get_X4();
    if (DittoKey > 1 && DittoKey != 0xFFFFFFFF)
        Invalid(invalid::DittoKey);

    Cursor = 770;
    uint64_t Elements = Get_X2();
    if (!Elements || Elements > 8)
    {
        Invalid(invalid::NumberOfElements);
        Elements = std::min<uint64_t>(Elements, 8);
    }
    if (Buffer.Size() < 772)
        Elements = 0;
    else if (Elements * 72 > Buffer.Size() - 772)
        Elements = (Buffer.Size() - 772) / 72;
    for (uint64_t i = 0; i < Elements; i++)
    {
        Cursor = 804 + 72 * i;
        if (Get_X2() > 2)
            Invalid(invalid::Packing);
        Get_X2(); // encoding, not judged
        uint32_t ElementOffset = Get_X4();
        if (!i && !ElementOffset)
            ElementOffset = OffsetToImageData;
        else if (i && (ElementOffset < 1664 || ElementOffset > TrueSize))
        {
            Undecodable(undecodable::OffsetToData);
            continue;
        }
        if (ElementOffset < OffsetToImageData)
            Invalid(invalid::OffsetToImageData);
    }

    // Reference header: the first file that says it is the same as the
    // previous frame gives it; every later file is compared with it.
    if (Reference)
    {
        if (Buffer.Size() < ReferenceSize)
        {
            // A header cut short cannot be the same.
            Invalid(invalid::DittoKeyDiffers);
            return;
        }
        for (const varying_field& Field : VaryingFields)
            std::memcpy(Reference.get() + Field.Offset, Buffer[Field.Offset], Field.Size);
        if (Buffer.Size() >= 2048)
            for (const varying_field& Field : VaryingFields_Industry)
                std::memcpy(Reference.get() + Field.Offset, Buffer[Field.Offset], Field.Size);
        if (std::memcmp(Reference.get(), Buffer.Data(), ReferenceSize))
            Invalid(invalid::DittoKeyDiffers);
    }
    else if (!DittoKey && Buffer.Size() >= 1664)
    {
        // Only bytes that exist are kept; the copy is always 2048 bytes so
        // that the frame-varying fields can be written into it.
        uint64_t Size = std::clamp<uint64_t>(OffsetToImageData, 1664, 2048);
        Size = std::min(Size, Buffer.Size());
        Reference = std::make_unique<uint8_t[]>(2048);
        std::memcpy(Reference.get(), Buffer.Data(), Size);
        ReferenceSize = Size;
    }
}
