// The FFV1 fuzz targets may mend the CRCs of their input, so that the fuzzer
// reaches what lies behind a CRC check instead of stopping at it: the
// configuration record's last 4 bytes, and the footer of every slice of a
// version 3 frame with slice CRCs, become the CRC that makes the check pass.
#pragma once

#include "core/crc32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz
{

// A block followed by its CRC stored big-endian checks to 0; ComputeCrc32
// gives the register byte-reversed, so its bytes go in from the low end.
inline void Crc_Append(uint8_t* block, size_t size_without_crc)
{
    uint32_t reversed = ComputeCrc32(block, size_without_crc);
    for (int i = 0; i < 4; i++)
        block[size_without_crc + i] = uint8_t(reversed >> (8 * i));
}

inline void Record_MendCrc(std::vector<uint8_t>& record)
{
    if (record.size() >= 4)
        Crc_Append(record.data(), record.size() - 4);
}

// Slices from the end of the frame, each ending in an 8-byte footer whose
// first 3 bytes give the slice's size without the footer.
inline void Frame_MendCrcs(std::vector<uint8_t>& frame)
{
    size_t remaining = frame.size();
    while (remaining >= 8)
    {
        uint8_t* footer = frame.data() + remaining - 8;
        size_t total = (size_t(footer[0]) << 16 | size_t(footer[1]) << 8 | footer[2]) + 8;
        if (total > remaining)
            return;
        Crc_Append(frame.data() + remaining - total, total - 4);
        remaining -= total;
    }
}

} // namespace fuzz
