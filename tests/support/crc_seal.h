// Test-side closing of FFV1 blocks checked by CRC (a slice with its footer, a
// configuration record): the 4 bytes at the end of the block become the
// parity that makes the CRC of the whole block 0, as an encoder writes them.
#pragma once

#include "core/crc32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support
{

// Writes the parity over the last 4 bytes of the block that runs from start
// to the end of bytes. ComputeCrc32 gives the register byte-reversed, so its
// bytes go in from the low end; the other order is tried as well. False when
// neither closes the block (or it is shorter than 4 bytes).
inline bool Crc_Seal(std::vector<uint8_t>& bytes, size_t start = 0)
{
    if (start > bytes.size() || bytes.size() - start < 4)
        return false;
    uint8_t* block = bytes.data() + start;
    const size_t size = bytes.size() - start;
    const uint32_t crc = ComputeCrc32(block, size - 4);
    for (int order = 0; order < 2; order++)
    {
        for (int i = 0; i < 4; i++)
            block[size - 4 + size_t(i)] = uint8_t(crc >> (order ? 8 * (3 - i) : 8 * i));
        if (ComputeCrc32(block, size) == 0)
            return true;
    }
    return false;
}

} // namespace test_support
