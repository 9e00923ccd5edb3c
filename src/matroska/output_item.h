// One frame on its way from the reading thread through a decoder to an
// output thread. The reading thread creates it and hands it to the track's
// decoded-frame queue, which owns it until it is written; decoders only pass
// it back as the frame's token through raw_frame_ready::FrameReady and fill
// its frame.
#pragma once

#include "core/buffer.h"
#include "core/raw_frame.h"
#include "decode/ffmpeg/raw_frame_ready.h"

#include <cstdint>
#include <memory>
#include <string>

struct output_item : frame_token
{
    // Stored bytes of the frame's source file: before, after and inside its
    // payload.
    buffer pre;
    buffer post;
    buffer in;
    std::string file_name;  // stored relative name of the restored file
    uint64_t file_size = 0; // stored size; 0 or all ones when not stored
    bool has_block_data = false; // pre, post, in and file_name belong to this frame
    bool unreadable = false; // the file's stored bytes cannot be read: reported by the reading thread, never written
    bool ordered = false;   // written one at a time, in submission order, by the track's own writer
    uint64_t order = 0;     // sequence number among ordered items
    std::unique_ptr<raw_frame> frame; // filled by the decoder; back to the queue once written
    bool error = false;     // set by FrameReady: the frame could not be decoded
};
