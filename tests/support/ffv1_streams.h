// Real FFV1 streams for the decoder's cross-checks, made at run time by the
// ffmpeg executable: a Matroska file is encoded from a lavfi source, its
// packets are taken out one file per frame, its configuration record from the
// hex dump of the track's codec private data (without the byte that pads it
// in the file), and ffmpeg's own decoding of the same file as raw video is
// the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support
{

struct ffv1_stream
{
    std::string pix_fmt; // the stream's pixel format as ffprobe names it
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> record; // configuration record; empty for versions 0 and 1
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> reference; // every frame, ffmpeg -f rawvideo in reference_pix_fmt
    std::string reference_pix_fmt;
};

// Encodes `frames` frames of `source` (a lavfi graph with its size, e.g.
// "testsrc2=size=37x21") in pix_fmt with the FFV1 options given (e.g.
// "-level 3 -slices 4 -coder 1"), in two passes when asked. The reference is
// decoded in reference_pix_fmt, or in the stream's own format when empty.
// Returns false with a message when a tool failed.
bool Ffv1_Make(const temp_dir& dir, const std::string& name, const std::string& source, int frames, const std::string& pix_fmt,
               const std::string& options, bool two_pass, const std::string& reference_pix_fmt, ffv1_stream& stream,
               std::string& message);

// The FFV1 stream of ffmpeg's encoding of any input ("-i 'scan_%04d.dpx'"),
// with the FFV1 options given; the reference is the stream decoded in its
// own pixel format.
bool Ffv1_Encode(const temp_dir& dir, const std::string& name, const std::string& input, const std::string& options, ffv1_stream& stream,
                 std::string& message);
// The stream, packets and reference of a Matroska file holding FFV1 video.
bool Ffv1_Extract(const temp_dir& dir, const std::string& name, const std::string& mkv, const std::string& reference_pix_fmt,
                  ffv1_stream& stream, std::string& message);

// A lavfi source of width x height (odd sizes too): the moving test pattern
// with temporal grain, in 16-bit RGB before the encoder's own conversion, so
// that deep formats get values in all their bits.
std::string Ffv1_Source(uint32_t width, uint32_t height);

// Bytes from the hex dump lines of ffprobe -show_data ("00000000: 5606 1e2f ...").
std::vector<uint8_t> HexDump_Parse(const std::string& text);

} // namespace test_support
