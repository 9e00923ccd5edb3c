/*
 * Builds a run, takes it through discovery, sorting and parsing, and writes or reads the files
 * tests need. Settings a test changes, such as the version-2 action, must be set between NewRun
 * and Analyse, which copies them into the writer.
 */
#include "cli/analysis_fixture.h"

#include "cli/ffmpeg_probes.h"
#include "formats/hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace test_cli
{

std::unique_ptr<core> NewRun(const std::vector<std::string>& inputs, const std::string& reversibility_name)
{
    // On the heap, so the address of its error registry, handed to the hash store below, survives
    // the return.
    auto run = std::make_unique<core>();
    run->actions[Action_Encode] = run->actions[Action_Decode] = run->actions[Action_Coherency] = true;
    run->hashes = std::make_unique<hashes>(&run->errors);
    run->inputs = inputs;
    run->io_threads = 4;
    run->quiet = true;
    run->answer_mode = Overwrite_Always;
    run->reversibility_file_name = reversibility_name;
    run->bin_name = DefaultBinName();
    return run;
}

int Analyse(core& run)
{
    int result = run.BuildFileList(run.files);
    if (result)
        return result;
    std::stable_sort(run.files.begin(), run.files.end());
    run.writer.Name = run.reversibility_file_name;
    run.writer.SystemChosenName = run.reversibility_file_temporary;
    // Never 1, so no run here switches version when its data grows past the size limit.
    run.writer.Mode = run.actions[Action_Version2] ? 2 : 0;
    for (size_t i = 0; i < run.files.size(); ++i)
    {
        result = run.ParseFile(i);
        if (result || run.stop_requested)
            break;
    }
    // Reached after a failed or stopped parse too, but not after a failed discovery.
    run.writer.Close();
    // A stop can leave the loop with result 0; it must still count as a failure.
    if (run.stop_requested && !result)
        result = 1;
    run.ProgressIndicator_Stop();
    return result;
}

output AnalyseCaptured(core& run)
{
    output o;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    o.result = Analyse(run);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

void WriteDpxSequence(const test_support::temp_dir& dir, const std::string& folder, const std::string& name, unsigned first,
                      unsigned count, dpx_fixture::spec spec)
{
    // Kept apart because the loop overwrites spec: creator "A" gives "A 0", "A 1", not "A 0 1".
    const std::string creator = spec.Creator;
    const uint32_t seed = spec.Seed;
    for (unsigned i = 0; i < count; ++i)
    {
        spec.Seed = seed + i;
        if (!creator.empty())
            spec.Creator = creator + " " + std::to_string(i);
        dpx_fixture::file f = dpx_fixture::Make(spec);
        char number[16];
        // Pads to at least four digits: 7 gives 0007, 12345 stays whole.
        std::snprintf(number, sizeof(number), "%04u", first + i);
        dir.Write(folder + "/" + name + number + ".dpx", f.Bytes.data(), f.Bytes.size());
    }
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace test_cli
