// FLAC tracks: libFLAC's stream decoder fed block by block from memory. Each
// decoded FLAC frame is interleaved into the track's raw frame in the sample
// layout of the restored file (width, sign, byte order from its stored
// header) and handed on at once, so a block of several FLAC frames reaches
// the frame writer as several pieces.
#pragma once

#include <FLAC/stream_decoder.h>

#include "matroska/base_wrapper.h"

class flac_wrapper : public audio_wrapper
{
public:
    flac_wrapper();
    ~flac_wrapper() override;

    // Decodes every FLAC frame of the block. True when the decoder is
    // missing, a frame fails or is reported by libFLAC (a frame that fails
    // its CRC comes out as silence), or the block ends inside a frame.
    bool Process(const uint8_t* data, size_t size, data_holder* holder) override;
    // The "fLaC" marker and STREAMINFO of the codec private data.
    bool OutOfBand(const uint8_t* data, size_t size) override;

    FLAC__StreamDecoder* decoder = nullptr; // null when it could not be set up
    const uint8_t* input = nullptr;         // the unread rest of the current block
    size_t input_size = 0;
    uint64_t consumed = 0; // bytes handed to libFLAC since creation
    uint8_t channels = 0;
    uint8_t stream_bits = 0;
    bool block_error = false; // libFLAC reported a stream error in the current block

private:
    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client);
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client);
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const channel_samples[], void* client);
    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client);
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client);

    // Samples in the restored file's layout.
    void Interleave(const FLAC__Frame* frame, const FLAC__int32* const channel_samples[]);
};
