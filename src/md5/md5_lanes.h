// Multi-lane MD5: hashes the byte ranges of many threads at once, up to eight
// streams per pass of a vector kernel, with the digests of scalar MD5.
#pragma once

#include "core/md5_context.h"

#include <cstdint>

// One byte range of a stream; the engine reads it in place and never keeps it
// beyond the call.
struct md5_part
{
    const uint8_t* data;
    uint64_t size;
};

// Adds the bytes of parts[0 .. part_count) in order to context, exactly as
// MD5_Update over their concatenation would. Blocks until done. Any number of
// threads may call it at once, each with its own context. jobs_hint is how
// many calls the caller expects to be in flight together (0 = no expectation,
// above 8 counts as 8); the engine may hold a batch back for that many.
void MD5_Lanes_Hash(md5_context* context, const md5_part* parts, uint64_t part_count, uint64_t jobs_hint);

// 8 when a vector kernel is usable, else 1.
uint64_t MD5_Lanes_Count();

// A thread that feeds the engine calls it with true just before it blocks on
// something else (or runs out of work) and with false when that ends, so that
// no batch waits for companions that will not come. Balanced true/false.
void MD5_Lanes_Waiting(bool blocked);

// 0 no kernel usable, 1 AVX2 kernel, 2 AVX-512VL kernel: the platform's
// kernel level (platform::SimdLevel).
int MD5_Lanes_SimdLevel();
