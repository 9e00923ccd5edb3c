// Scalar MD5 (RFC 1321). The multi-lane engine reads and writes the fields
// directly, so their layout and the split byte count are part of the contract:
// the byte count is count_high * 2^29 + count_low, count_low < 2^29, and the
// first (count_low & 63) bytes of pending are the bytes of the open block.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_context
{
    uint32_t count_low;
    uint32_t count_high;
    uint32_t a, b, c, d;
    uint8_t pending[64];
};

void MD5_Init(md5_context* ctx);
void MD5_Update(md5_context* ctx, const void* data, unsigned long size);
void MD5_Final(uint8_t digest[16], md5_context* ctx);

// Block function: size is a non-zero multiple of 64. Returns the address just
// past the data.
const void* MD5_Blocks(md5_context* ctx, const void* data, size_t size);
