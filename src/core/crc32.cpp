/*
 * Computes the CRC sixteen bytes at a time with tables built at compile time. The register is kept
 * byte-swapped, so it shifts right and lines up with little-endian loads. The input is taken
 * bytewise up to a 16-byte boundary, then in blocks, then bytewise to the end.
 */
#include "core/crc32.h"

#include <array>
#include <cstring>

namespace
{

using crc_tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr uint32_t ByteSwap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

constexpr crc_tables MakeTables()
{
    crc_tables t{};
    for (uint32_t i = 0; i < 256; i++)
    {
        // For i = 1, seven shifts give 0x80000000 and the eighth leaves 0x04C11DB7, stored as
        // 0xB71DC104.
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 0x80000000) ? (r << 1) ^ 0x04C11DB7 : (r << 1);
        t[0][i] = ByteSwap(r);
    }
    // t[k][i] is the effect of byte i followed by k zero bytes, so a block's first byte uses T[15]
    // and its last T[0].
    for (size_t k = 1; k < 16; k++)
        for (size_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr crc_tables T = MakeTables();

inline uint64_t LoadLE64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v; // x86-64 is little-endian
}

} // namespace

uint32_t ComputeCrc32(const uint8_t* data, size_t size)
{
    uint32_t r = 0;
    const uint8_t* end = data + size;
    while (data < end && (reinterpret_cast<uintptr_t>(data) & 15))
        r = (r >> 8) ^ T[0][(r ^ *data++) & 0xFF];
    // For a short range this can lie before data, and the block loop is then skipped.
    const uint8_t* body_end = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t(15));
    while (data < body_end)
    {
        uint64_t x = LoadLE64(data) ^ r;
        uint64_t y = LoadLE64(data + 8);
        r = T[0][(y >> 56) & 0xFF] ^ T[1][(y >> 48) & 0xFF] ^ T[2][(y >> 40) & 0xFF] ^ T[3][(y >> 32) & 0xFF]
          ^ T[4][(y >> 24) & 0xFF] ^ T[5][(y >> 16) & 0xFF] ^ T[6][(y >> 8) & 0xFF] ^ T[7][y & 0xFF]
          ^ T[8][(x >> 56) & 0xFF] ^ T[9][(x >> 48) & 0xFF] ^ T[10][(x >> 40) & 0xFF] ^ T[11][(x >> 32) & 0xFF]
          ^ T[12][(x >> 24) & 0xFF] ^ T[13][(x >> 16) & 0xFF] ^ T[14][(x >> 8) & 0xFF] ^ T[15][x & 0xFF];
        data += 16;
    }
    while (data < end)
        r = (r >> 8) ^ T[0][(r ^ *data++) & 0xFF];
    return r;
}
