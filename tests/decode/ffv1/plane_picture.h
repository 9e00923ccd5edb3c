// A test-side target for the FFV1 decoder: a raw frame of no file layout
// whose transforms store the decoded planes as plain 16-bit arrays, laid out
// like ffmpeg's planar raw video of the same stream (Y, U, V, A or G, B, R,
// A), so that a decoded frame compares byte for byte with ffmpeg -f rawvideo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/raw_frame.h"
#include "decode/ffv1/transform_link.h"

struct picture_format
{
    bool rgb = false;
    bool chroma = false;
    bool alpha = false;
    int log2_h = 0;
    int log2_v = 0;
    int bits = 8; // bits per sample of the raw video (1 byte per sample up to 8, else 2, little-endian)
};

// The format of an ffmpeg pixel format name; false for one not handled here.
bool PictureFormat_Get(const std::string& pix_fmt, picture_format& format);

class plane_picture : public raw_frame
{
public:
    plane_picture(uint32_t width, uint32_t height, const picture_format& format);

    uint32_t PlaneWidth(int p) const;
    uint32_t PlaneHeight(int p) const;
    int PlaneCount() const { return 1 + (format.chroma ? 2 : 0) + (format.alpha ? 1 : 0); }
    // The planes as ffmpeg's raw video holds them.
    std::vector<uint8_t> Bytes() const;

    uint32_t width;
    uint32_t height;
    picture_format format;
    std::vector<uint16_t> planes[4];
};

// The transform factory of plane_picture frames.
std::unique_ptr<transform_base> PlaneTransform_Create(raw_frame* frame, int colour_kind, uint64_t bits, uint64_t x, uint64_t y,
                                                      uint64_t w, uint64_t h);

class ThreadPool;
namespace test_support
{
struct ffv1_stream;
}

// Every packet of a stream decoded into plane_picture frames (a fresh one
// per frame, two may be in flight), with the decoder's slices per job
// (ffv1_frame::Interleave, 0 for its own choice) and a transform factory of
// plane_picture frames.
struct decoded_stream
{
    std::vector<uint8_t> bytes;  // the frames one after the other
    std::vector<int> failed;     // per frame: the done flag, -1 when done never came
    std::string first_error;     // the decoder's first error key, empty for none
};

decoded_stream DecodeStream(const test_support::ffv1_stream& stream, const picture_format& format, ThreadPool* pool,
                            uint64_t interleave = 0, transform_create_function create = PlaneTransform_Create);
