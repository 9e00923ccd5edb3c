// Codec wrappers: the one object per Matroska track that hides which decoder
// serves the track's codec and how it delivers frames. The track decoder
// creates it with Wrapper_Create (wrapper_create.h), gives it the codec
// private data once, the frame size or the sample format, then every block.
//
// A synchronous wrapper (FLAC, PCM) decodes a block at once into `output`, the
// track's raw frame, and hands the frame on with raw_frame::Process. An
// asynchronous wrapper (FFV1) accepts the block in Decode and reports the
// finished frame later, exactly once, through `sink`.
//
// Every operation is called from the track's reading thread only; a wrapper
// keeps no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

class data_holder;
class raw_frame;
class raw_frame_ready;
struct output_item;

class base_wrapper
{
public:
    base_wrapper() = default;
    virtual ~base_wrapper() = default;
    base_wrapper(const base_wrapper&) = delete;
    base_wrapper& operator=(const base_wrapper&) = delete;

    // Decodes one block into `output` and hands the frame on. True on
    // failure; a wrapper without synchronous decoding always fails.
    virtual bool Process(const uint8_t* data, size_t size, data_holder* holder);
    // The track's codec private data. The track decoder does not use the
    // result.
    virtual bool OutOfBand(const uint8_t* data, size_t size);
    // Zero bytes the decoder may read after each block's data.
    virtual size_t Padding() const { return 0; }
    // Blocks go through Decode and the decoded-frame queue.
    virtual bool IsAsync() const { return false; }
    // Accepts one block; the frame is reported later through `sink`, with
    // `user`. The base reports every frame as failed at once.
    virtual void Decode(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, output_item* user);
    // Frames the decoder may hold at once.
    virtual uint64_t FramesInFlight_Max() const { return 2; }
    // The track's last block was given.
    virtual void Flush() {}

    // Frames the reversibility data still describes after the next block,
    // -1 when unknown; set by the track decoder before each Decode.
    int64_t frames_remaining = -1;
    raw_frame* output = nullptr;     // the track's frame; not owned
    raw_frame_ready* sink = nullptr; // the track's decoded-frame queue; not owned
};

class video_wrapper : public base_wrapper
{
public:
    virtual void SetWidth(uint32_t /*width*/) {}
    virtual void SetHeight(uint32_t /*height*/) {}
};

class audio_wrapper : public base_wrapper
{
public:
    // From the stored file header: bits per sample of the restored file,
    // sign code (0 unsigned, 1 signed, 2 float) and byte order.
    void SetSampleFormat(uint8_t bit_depth, uint8_t sign, bool big_endian);

    uint8_t bit_depth = 0;
    // Float samples: 1. Else up to 8 bits: the sign code; above: 1 for big
    // endian.
    uint8_t format_code = 0;
};
