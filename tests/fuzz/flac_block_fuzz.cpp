// The FLAC wrapper on any codec private data and blocks. Input: a control
// byte (bits 0-1 the restored file's sample width: 8, 16, 24 or 32 bits; bit
// 2 signed; bit 3 big endian), a 16-bit big-endian length and that many
// bytes of codec private data, then blocks, each a 16-bit length and its
// bytes. Every block must end (libFuzzer's time limit catches a block that
// waits for bytes forever), and every piece handed on must hold whole sample
// frames of the stream's channels, at most one FLAC frame's worth.
#include "core/raw_frame.h"
#include "matroska/flac_wrapper.h"

#include "fuzz_support.h"

namespace
{

struct piece_check : raw_frame_process
{
    flac_wrapper* wrapper = nullptr;
    void FrameCall(raw_frame* frame) override
    {
        const uint64_t bytes_per_sample = wrapper->bit_depth >= 24 ? 3 : wrapper->bit_depth / 8;
        const uint64_t sample_frame = bytes_per_sample * wrapper->channels;
        const uint64_t size = frame->Buffer().Size();
        fuzz::Expect(sample_frame != 0, "a piece has a sample layout");
        fuzz::Expect(size % sample_frame == 0, "a piece holds whole sample frames");
        fuzz::Expect(size <= 65535 * sample_frame, "a piece is at most one FLAC frame");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::input in(data, size);
    const uint8_t control = in.U8();
    size_t taken;
    const uint8_t* codec_private = in.Take(in.U16(), taken);

    raw_frame frame;
    piece_check check;
    flac_wrapper wrapper;
    check.wrapper = &wrapper;
    frame.FrameProcess = &check;
    wrapper.output = &frame;
    wrapper.OutOfBand(codec_private, taken);
    static const uint8_t widths[] = {8, 16, 24, 32};
    wrapper.SetSampleFormat(widths[control & 3], (control >> 2) & 1, (control >> 3) & 1);

    while (in.RestSize())
    {
        const uint8_t* block = in.Take(in.U16(), taken);
        wrapper.Process(block, taken, nullptr);
    }
    return 0;
}
