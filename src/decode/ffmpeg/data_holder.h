// The bytes of one Matroska block as a decoder sees them: a decoder that
// keeps a block beyond the call that handed it over takes a reference with
// Data and gives it back with Release, on whatever thread it finishes.
//
// Header only, and here with the decoders that hold blocks (the libavcodec
// and hybrid paths); the Matroska side's block data implements it.
#pragma once

#include <cstdint>

class data_holder
{
public:
    // The address of the block's bytes, with one more reference taken. The
    // bytes stay valid and unchanged until that reference is released.
    // force_copy: the bytes are a private copy followed by zeroed padding;
    // without it they may be read in place in the mapped file, where the
    // padding is whatever the file holds next.
    virtual const uint8_t* Data(bool force_copy) = 0;
    // Drops one reference; the last one frees the holder.
    virtual void Release() = 0;

protected:
    // Holders free themselves through Release.
    virtual ~data_holder() = default;
};
