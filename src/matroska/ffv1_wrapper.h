// FFV1 tracks: the own decoder alone (split wrapper), or the hybrid scheduler
// that runs it beside libavcodec on the processor and on Vulkan devices
// (hybrid wrapper). Both decode asynchronously: Decode accepts a block and
// the frame is reported later through `sink`, on whatever thread finishes it.
#pragma once

#include <memory>

#include "decode/ffmpeg/ffv1_frame_hybrid.h"
#include "decode/ffv1/ffv1_frame.h"
#include "matroska/base_wrapper.h"

template <typename decoder_type>
class ffv1_wrapper : public video_wrapper
{
public:
    explicit ffv1_wrapper(std::unique_ptr<decoder_type> decoder_) : decoder(std::move(decoder_)) {}

    bool IsAsync() const override { return true; }
    void SetWidth(uint32_t width) override { decoder->SetWidth(width); }
    void SetHeight(uint32_t height) override { decoder->SetHeight(height); }

    std::unique_ptr<decoder_type> decoder;
};

class ffv1_split_wrapper : public ffv1_wrapper<ffv1_frame>
{
public:
    using ffv1_wrapper::ffv1_wrapper;

    bool OutOfBand(const uint8_t* data, size_t size) override;
    // Without a holder the call returns only once the frame is decoded (the
    // bytes are the caller's).
    void Decode(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, output_item* user) override;
    uint64_t FramesInFlight_Max() const override { return 5; }
};

class ffv1_hybrid_wrapper : public ffv1_wrapper<ffv1_frame_hybrid>
{
public:
    using ffv1_wrapper::ffv1_wrapper;

    bool OutOfBand(const uint8_t* data, size_t size) override;
    void Decode(const uint8_t* data, size_t size, data_holder* holder, raw_frame* frame, output_item* user) override;
    size_t Padding() const override { return ffv1_frame_hybrid::Padding(); }
    uint64_t FramesInFlight_Max() const override { return ffv1_frame_hybrid::FramesInFlight_Max(); }
    void Flush() override { decoder->Flush(); }
    void SetWidth(uint32_t width) override;
};
