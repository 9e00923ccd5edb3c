// The first file of an input: every raw-format attempt connects its reader to
// the run and parses the input's first file; when the reader recognises it,
// the decisions that depend on that file are taken here (its sequence, the
// full check of preview formats, the flip of bottom-up DPX, the padding
// bits, edits, the audio codec above 24 bits, the ffv1_vulkan width rule)
// before the rest of the sequence goes to the sequence analysis.
//
// Runs on the main thread. Every message stops the analysis progress line
// first and goes to stderr.
#pragma once

#include "cli/file_list.h"

#include <cstddef>
#include <vector>

class core;
class input_base_uncompressed;
struct parse_info;

// Parses entry `index` of `files` (the run's list) with the reader, unless
// the reader has already recognised a file. True when the run must stop.
bool ParseFile_TryFormat(parse_info& info, input_base_uncompressed& reader, std::vector<FileEntry>& files, size_t index);

// Applies --edit to the file the reader parsed, the first of the input's
// `files`, once every one of them opens for writing (edit_files.h). True to
// refuse (the reason is printed); a format without editable fields that is
// not an image format is only remembered for the run's edit report.
bool ParseFile_Edit(core& run, input_base_uncompressed& reader, const std::vector<FileEntry>& files);

// Refuses an image file given directly on the command line without --file
// (`not_image`: the input is audio or AVI, which are accepted). True to
// refuse, after printing why.
bool ParseFile_CheckFileInput(core& run, bool not_image);

// The filter that puts a bottom-up picture upright, given per stream.
constexpr const char* VerticalFlip_Filter = "vflip";
