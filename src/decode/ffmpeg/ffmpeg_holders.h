// Owners of the FFmpeg libraries' frames, packets, buffer references and
// codec contexts: each frees its object through the run-time function table
// when it goes. Objects exist only once FFmpeg_Load returned true, so the
// table is filled whenever a holder has something to free; an empty holder
// calls nothing.
#pragma once

#include <memory>

#include "decode/ffmpeg/ffmpeg_functions.h"

struct av_frame_free_call
{
    void operator()(AVFrame* frame) const { FFmpeg_Functions().av_frame_free(&frame); }
};
struct av_packet_free_call
{
    void operator()(AVPacket* packet) const { FFmpeg_Functions().av_packet_free(&packet); }
};
struct av_buffer_unref_call
{
    void operator()(AVBufferRef* buffer) const { FFmpeg_Functions().av_buffer_unref(&buffer); }
};
struct avcodec_free_context_call
{
    void operator()(AVCodecContext* context) const { FFmpeg_Functions().avcodec_free_context(&context); }
};

using av_frame_ptr = std::unique_ptr<AVFrame, av_frame_free_call>;
using av_packet_ptr = std::unique_ptr<AVPacket, av_packet_free_call>;
// One reference on a reference-counted buffer (a packet's bytes, a device
// context); the buffer goes with its last reference.
using av_buffer_ptr = std::unique_ptr<AVBufferRef, av_buffer_unref_call>;
using avcodec_context_ptr = std::unique_ptr<AVCodecContext, avcodec_free_context_call>;
