/*
 * Passes FFV1 blocks to the decoder; the split wrapper supplies the completion that reports the
 * frame, the hybrid one hands on sink, holder and user.
 */
#include "matroska/ffv1_wrapper.h"

#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/data_holder.h"
#include "matroska/output_item.h"

bool ffv1_split_wrapper::OutOfBand(const uint8_t* data, size_t size)
{
    decoder->frame = output;
    return decoder->OutOfBand(data, size);
}

void ffv1_split_wrapper::Decode(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, output_item* user)
{
    // The decoder reads the bytes until the frame is done: a holder keeps
    // them, its reference given back by the completion.
    if (holder)
        data = holder->Data(false);
    decoder->frame = frame;
    // A local copy, so the completion does not read the wrapper's members later.
    raw_frame_ready* frame_sink = sink;
    decoder->Process(data, size, [frame_sink, holder, user](bool error) {
        // This may free the block, so its bytes must not be read afterwards.
        if (holder)
            holder->Release();
        frame_sink->FrameReady(user, error);
        // Failed frames are counted too.
        DecoderStats().frames[decoder_internal]++;
    });
    if (!holder)
        decoder->WaitIdle();
}

bool ffv1_hybrid_wrapper::OutOfBand(const uint8_t* data, size_t size)
{
    decoder->output = output;
    return decoder->OutOfBand(data, size);
}

void ffv1_hybrid_wrapper::Decode(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, output_item* user)
{
    // Refreshed before each block, as Process takes neither value as an argument.
    decoder->sink = sink;
    decoder->frames_remaining = frames_remaining;
    decoder->Process(data, size, holder, frame, user);
}

void ffv1_hybrid_wrapper::SetWidth(uint32_t width)
{
    // Also set here, so the decoder has the frame even before OutOfBand.
    decoder->output = output;
    decoder->SetWidth(width);
}
