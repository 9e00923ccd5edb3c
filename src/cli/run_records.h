// The records that carry the inputs through the analysis into the encoding
// command: `parse_info` (one input while it is dispatched), `attachment` (a
// small file that travels with the output), `stream` (one output track of the
// ffmpeg command) and `sequence_format` (the format of a sequence's first
// file, against which the later files are compared).
#pragma once

#include "cli/file_list.h"
#include "core/filemap.h"
#include "core/run_shared.h"

#include <cstdint>
#include <string>
#include <vector>

class core;
class reversibility_writer;

// The sample format of a sound track as its source file stores it: the bit
// depth (0: no sound), the sign as the PCM flavour tables give it (0
// unsigned, 1 signed, 2 floating point) and the byte order.
struct sample_format
{
    uint8_t bit_depth = 0;
    uint8_t sign = 0;
    bool big_endian = false;
};

struct parse_info
{
    // Binds the record to the run and its reversibility writer; everything
    // else starts empty, zero or false.
    explicit parse_info(core& run_object);
    parse_info(const parse_info&) = delete;
    parse_info& operator=(const parse_info&) = delete;

    const std::string* name = nullptr; // the input's entry in the run's files; null for the check after encoding
    filemap file_map;
    std::vector<FileEntry> files;      // the first file, then the other members of its sequence
    std::string pattern;               // sequence name pattern, or a lone image file's own name
    std::string first_number;          // as written in the names; empty for a lone file
    std::string last_number;
    std::string file_list_text;        // every name of the sequence, one a line; only with gaps
    std::string flavour_name;
    std::string slices;                // FFV1 slice count of a video input, decimal
    uint64_t slice_rows = 0;           // its grid: lines of slices, slices a line
    uint64_t slice_columns = 0;
    std::string video_filter;          // the stream's own video filter ("vflip" for a bottom-up DPX), else empty
    sample_format sound;               // of a WAV, an AIFF or the sound of an AVI file
    parse_info_rates timing;           // filled by the reader of the first file
    uint64_t extra_tracks = 0;
    uint64_t avi_frame_count = 0;
    double avi_frame_rate = 0;
    bool handled = false;              // recognised (Matroska or raw format)
    bool is_avi = false;
    core* run;
    reversibility_writer* writer;
};

struct attachment
{
    std::string path;          // the file name as listed in the run's files
    std::string relative_name; // path without the run's base_path_length characters, '/' separators
};

struct stream
{
    std::string first_file_name; // full path of the input's first file
    // Set only for a numbered sequence (pattern and first number both set).
    std::string pattern;
    std::string first_number;
    std::string last_number;
    std::string file_list_text;
    std::string flavour_name;
    std::string slices;          // empty for audio
    uint64_t slice_rows = 0;     // the grid of that count (lines of slices, slices a line); 0 for audio
    uint64_t slice_columns = 0;
    std::string frame_rate;      // the -framerate option, else the reader's rate with six decimals, else empty
    // This stream's own video filter ("vflip": a bottom-up DPX sequence is
    // put upright), empty when none; applied to this stream only, before any
    // filter the user gave for all video (see ComposeVideoFilter).
    std::string video_filter;
    // The sample format of the sound tracks (a WAV, an AIFF, the sound of an
    // AVI file); no bit depth for image sequences.
    sample_format sound;
    uint64_t frame_count = 0;    // AVI frame count, or files of the sequence; 0 for audio
    double duration = 0;         // seconds
    uint64_t extra_tracks = 0;   // AVI tracks beyond the first
    bool is_avi = false;
};

struct sequence_format
{
    uint64_t flavour = uint64_t(-1);
    std::string flavour_name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t orientation = 0; // TIFF Orientation tag; 0 for the other formats
};

// The filter chain of one video stream: the stream's own filter first (so
// that the user's filter sees the picture upright), then the user's "vf"
// option; either may be empty.
std::string ComposeVideoFilter(const std::string& stream_filter, const std::string& user_filter);
