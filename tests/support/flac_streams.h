// Real FLAC streams for the audio tests, made at run time by an independent
// encoder (ffmpeg, flac or sox) from raw PCM that sox synthesises
// repeatably: the codec private data a Matroska muxer stores ("fLaC" and the
// metadata blocks), the FLAC frames one by one as ffprobe's FLAC parser cuts
// them, and the PCM they decode to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support
{

struct flac_stream
{
    std::vector<uint8_t> codec_private;
    std::vector<std::vector<uint8_t>> frames;
    // Interleaved signed little-endian samples of bits / 8 bytes.
    std::vector<uint8_t> pcm;
};

// tool: "ffmpeg", "flac" or "sox"; bits 16 or 24. False with a message when
// a tool is missing or failed.
bool Flac_Make(const temp_dir& dir, const std::string& tool, unsigned bits, unsigned channels, unsigned sample_rate,
               double seconds, flac_stream& stream, std::string& message);

// Codec private data and frames of a FLAC file (pcm stays empty).
bool Flac_Split(const std::string& flac_path, flac_stream& stream, std::string& message);
// ffmpeg's FLAC encoding of any audio file, split.
bool Flac_Encode(const temp_dir& dir, const std::string& name, const std::string& input_path, flac_stream& stream, std::string& message);

} // namespace test_support
