// PCM tracks: the block's samples are already in the restored file's layout
// (the stored header tells which one), so each block is handed on as it is.
#pragma once

#include "matroska/base_wrapper.h"

class pcm_wrapper : public audio_wrapper
{
public:
    // The frame's main buffer becomes a view of the block (no copy) for the
    // length of the call.
    bool Process(const uint8_t* data, size_t size, data_holder* holder) override;
};
