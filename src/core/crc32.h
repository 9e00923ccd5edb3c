// The CRC that FFV1 stores after its configuration record and its slices:
// polynomial 0x04C11DB7, most significant bit first, initial register 0, no
// final inversion. The result is the register in byte-reversed form; a range
// that ends with its own CRC stored big-endian gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ComputeCrc32(const uint8_t* data, size_t size);
