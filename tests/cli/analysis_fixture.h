// Test-side runs of the analysis: a run object set up as the option parser
// leaves it, the inputs discovered and sorted as the run driver does, and the
// input loop over core::ParseFile with the reversibility writer closed at the
// end. Also writers of small input folders (DPX sequences, WAV files).
#pragma once

#include "cli/core.h"
#include "formats/dpx_fixture.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace test_cli
{

// A run with the default action bits (encode, decode, coherency), its hash
// store, the given inputs, one io thread per default hardware thread pair,
// and the reversibility data going to `reversibility_name` (empty: none).
std::unique_ptr<core> NewRun(const std::vector<std::string>& inputs, const std::string& reversibility_name);

// Discovery, sort, the writer's settings and the input loop, then the
// writer closed and the progress line stopped, as the run driver does
// before its reports; the result of the first failing step, else 0.
int Analyse(core& run);

// Writes `count` DPX files name0001.dpx... under folder (numbers from
// `first`, 4 digits) from `spec`; file i gets seed spec.Seed + i and, when
// the spec names a creator, "<creator> <i>" in its header.
void WriteDpxSequence(const test_support::temp_dir& dir, const std::string& folder, const std::string& name, unsigned first,
                      unsigned count, dpx_fixture::spec spec);

// What a run printed on stderr and stdout.
struct output
{
    std::string err, out;
    int result = 0;
};
// Analyse with stderr and stdout captured.
output AnalyseCaptured(core& run);

// Reads a whole file.
std::vector<uint8_t> ReadBytes(const std::string& path);

} // namespace test_cli
