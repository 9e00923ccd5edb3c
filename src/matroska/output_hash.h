// MD5 of the Matroska file being read, fed by the reader's walk in file order
// as it passes the bytes (so the file is read only once), paused while the walk
// jumps ahead to the reversibility data and resumed when it comes back.
#pragma once

#include "core/md5_context.h"

#include <cstdint>

class output_hash
{
public:
    output_hash() { MD5_Init(&Context); }

    // Feeds the `length` bytes that follow the bytes hashed so far; `base` is
    // the address of file offset 0 in the caller's view.
    void Update(const uint8_t* base, uint64_t length);
    void MD5_Final(uint8_t digest[16]);

    md5_context Context;
    uint64_t Count = 0; // bytes hashed so far: the next byte to hash is at this offset
    bool Paused = false;
};
