#include "matroska/flac_wrapper.h"

#include <cstdio>
#include <cstring>

#include "core/raw_frame.h"

flac_wrapper::flac_wrapper()
{
    decoder = FLAC__stream_decoder_new();
    if (!decoder)
        return;
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    // No seek, length or end-of-stream callback: the stream is read block by
    // block from memory and never sought.
    if (FLAC__stream_decoder_init_stream(decoder, Read, nullptr, Tell, nullptr, nullptr, Write, Metadata, Error, this) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_delete(decoder);
        decoder = nullptr;
    }
}

flac_wrapper::~flac_wrapper()
{
    if (decoder)
        FLAC__stream_decoder_delete(decoder);
}

bool flac_wrapper::Process(const uint8_t* data, size_t size, data_holder* /*holder*/)
{
    if (!decoder)
        return true;
    input = data;
    input_size = size;
    block_error = false;
    bool failed = false;
    for (;;)
    {
        if (!FLAC__stream_decoder_process_single(decoder))
        {
            failed = true;
            break;
        }
        FLAC__uint64 position;
        if (!FLAC__stream_decoder_get_decode_position(decoder, &position))
        {
            failed = true;
            break;
        }
        if (position == consumed)
            break;
        // The decoder stopped short of the block's end and will read nothing
        // more: the rest of the block is lost.
        FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
        {
            failed = true;
            break;
        }
    }
    input = nullptr;
    input_size = 0;

    // A block that ended inside a frame left the decoder at the end of its
    // stream (or aborted) with part of the frame buffered; the next block
    // starts with a clean input and a search for the next frame.
    FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
        FLAC__stream_decoder_flush(decoder);
    return failed || block_error;
}

bool flac_wrapper::OutOfBand(const uint8_t* data, size_t size)
{
    return Process(data, size, nullptr);
}

FLAC__StreamDecoderReadStatus flac_wrapper::Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    flac_wrapper& w = *static_cast<flac_wrapper*>(client);
    // libFLAC asks again and again while it is given nothing and told to go
    // on: an empty block must end its stream.
    if (*bytes && !w.input_size)
    {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t count = *bytes < w.input_size ? *bytes : w.input_size;
    if (count)
        std::memcpy(buffer, w.input, count);
    w.input += count;
    w.input_size -= count;
    w.consumed += count;
    *bytes = count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_wrapper::Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    *offset = static_cast<flac_wrapper*>(client)->consumed;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void flac_wrapper::Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    flac_wrapper& w = *static_cast<flac_wrapper*>(client);
    w.channels = uint8_t(metadata->data.stream_info.channels);
    w.stream_bits = uint8_t(metadata->data.stream_info.bits_per_sample);
    w.bit_depth = w.stream_bits;
}

void flac_wrapper::Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
{
    static_cast<flac_wrapper*>(client)->block_error = true;
    std::fprintf(stderr, "Got FLAC error : %s\n", FLAC__StreamDecoderErrorStatusString[status]);
}

FLAC__StreamDecoderWriteStatus flac_wrapper::Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const channel_samples[], void* client)
{
    flac_wrapper& w = *static_cast<flac_wrapper*>(client);
    // The interleaving reads one sample array per STREAMINFO channel: a frame
    // with another channel count has not that many arrays.
    if (!w.output || frame->header.channels != w.channels || w.bit_depth < 8)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    w.Interleave(frame, channel_samples);
    w.output->Process();
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

namespace
{

// One sample layout of the restored file, one loop.
template <typename store>
uint8_t* Interleave_Loop(uint8_t* out, const FLAC__int32* const samples[], uint32_t count, uint32_t channels, store put)
{
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t c = 0; c < channels; c++)
            out = put(out, samples[c][i]);
    return out;
}

} // namespace

void flac_wrapper::Interleave(const FLAC__Frame* frame, const FLAC__int32* const channel_samples[])
{
    const uint32_t count = frame->header.blocksize;
    const uint64_t bytes_per_sample = bit_depth >= 24 ? 3 : bit_depth / 8;
    const uint64_t need = uint64_t(count) * channels * bytes_per_sample;
    buffer_or_view& buffer = output->Buffer();
    if (!buffer.IsOwned() || buffer.Size() < need)
        buffer.Create(need);
    uint8_t* start = buffer.DataForModification();
    uint8_t* out = start;
    const bool big_endian = format_code & 1;

    if (bytes_per_sample == 1)
    {
        // Wider streams keep their top 8 bits (a 16-bit stream of an 8-bit
        // file).
        const int shift = stream_bits > 8 ? stream_bits - 8 : 0;
        if (format_code == 0)
            out = Interleave_Loop(out, channel_samples, count, channels, [shift](uint8_t* o, FLAC__int32 v) {
                *o = uint8_t((v >> shift) + 128);
                return o + 1;
            });
        else
            out = Interleave_Loop(out, channel_samples, count, channels, [shift](uint8_t* o, FLAC__int32 v) {
                *o = uint8_t(v >> shift);
                return o + 1;
            });
    }
    else if (bytes_per_sample == 2)
    {
        if (big_endian)
            out = Interleave_Loop(out, channel_samples, count, channels, [](uint8_t* o, FLAC__int32 v) {
                o[0] = uint8_t(v >> 8);
                o[1] = uint8_t(v);
                return o + 2;
            });
        else
            out = Interleave_Loop(out, channel_samples, count, channels, [](uint8_t* o, FLAC__int32 v) {
                o[0] = uint8_t(v);
                o[1] = uint8_t(v >> 8);
                return o + 2;
            });
    }
    else
    {
        if (big_endian)
            out = Interleave_Loop(out, channel_samples, count, channels, [](uint8_t* o, FLAC__int32 v) {
                o[0] = uint8_t(v >> 16);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v);
                return o + 3;
            });
        else
            out = Interleave_Loop(out, channel_samples, count, channels, [](uint8_t* o, FLAC__int32 v) {
                o[0] = uint8_t(v);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v >> 16);
                return o + 3;
            });
    }
    buffer.Resize(uint64_t(out - start));
}
