// The raw-format readers by kind: the factory that the first-file step and
// the sequence workers build their readers with, and the --help-edit listing
// that walks it.
#pragma once

#include <cstdint>
#include <memory>

class errors;
class input_base_uncompressed;

// Kinds 0 to 6 in the order the analysis tries them: DPX, TIFF, OpenEXR,
// WAV, AIFF, AVI, PSD.
constexpr int32_t RawFormat_KindCount = 7;

// A new reader of that kind reporting into `registry` (may be null); null for
// any other kind. With a template, the reader is prepared from it to parse
// further files of the same sequence: same reversibility writer, detected and
// supported state and format state.
std::unique_ptr<input_base_uncompressed> CreateParser(int32_t kind, errors* registry, const input_base_uncompressed* from);

// Prints the --help-edit text of every raw format, in kind order. Returns 0.
int PrintHelpEdit();
