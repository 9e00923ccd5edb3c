/*
 * Advances an MD5 over the file, with Count locating the next byte to hash.
 */
#include "matroska/output_hash.h"

void output_hash::Update(const uint8_t* base, uint64_t length)
{
    if (!length)
        return;
    ::MD5_Update(&Context, base + Count, length);
    Count += length;
}

void output_hash::MD5_Final(uint8_t digest[16])
{
    ::MD5_Final(digest, &Context);
}
