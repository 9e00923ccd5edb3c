// The names a packing run writes, checked against its inputs: the same file
// by another spelling, a link or a second name, a file inside an input folder
// that exists or not yet, and names outside every input.
#include "cli/analysis_fixture.h"
#include "cli/output_name.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using test_support::temp_dir;

TEST(OutputName, ConflictsWithTheInputs)
{
    temp_dir dir;
    dir.Write("rc3/scans/reel_000024.dpx", "frame");
    dir.Write("rc2/reel.md5", "sums");
    dir.Write("elsewhere/readme.txt", "text");
    fs::create_directory_symlink(dir.File("rc3"), dir.File("link_to_rc3"));
    fs::create_hard_link(dir.File("rc3/scans/reel_000024.dpx"), dir.File("elsewhere/second_name.dpx"));
    const std::string rc3 = dir.File("rc3");
    const std::string frame = dir.File("rc3/scans/reel_000024.dpx");
    const std::vector<FileEntry> files = {{frame, 5}};

    const struct
    {
        const char* name;
        std::vector<std::string> inputs; // empty: the folder rc3
        std::string reason;
    } cases[] = {
        {"rc3/scans/reel_000024.dpx", {}, "is inside the input directory " + rc3},
        {"rc3/scans/new.mkv", {}, "is inside the input directory " + rc3},
        {"rc3/no_folder_yet/new.mkv", {}, "is inside the input directory " + rc3},
        {"link_to_rc3/new.mkv", {}, "is inside the input directory " + rc3},
        {"elsewhere/../rc3/new.mkv", {}, "is inside the input directory " + rc3},
        {"rc3", {}, "is one of the inputs"},
        {"rc3/", {}, "is one of the inputs"},
        {"link_to_rc3", {}, "is one of the inputs"},
        {"rc2/reel.md5", {dir.File("rc2")}, "is inside the input directory " + dir.File("rc2")},
        {"rc3/scans/./reel_000024.dpx", {frame}, "is one of the inputs"},
        {"elsewhere/second_name.dpx", {}, "is the input file " + frame + " under another name"},
        {"rc3.mkv", {}, ""},
        {"elsewhere/readme.txt", {}, ""},
        {"rc3/../rc3.mkv", {}, ""},
        {"rc30/new.mkv", {}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> inputs = c.inputs.empty() ? std::vector<std::string>{rc3} : c.inputs;
        EXPECT_EQ(OutputName_Conflict(dir.File(c.name), inputs, files), c.reason);
    }
    EXPECT_EQ(OutputName_Conflict("", {rc3}, files), "");
}

TEST(OutputName, ARefusedNameStopsTheAnalysisBeforeTheFirstInputToPack)
{
    // Packing only: a restore takes -o for its folder.
    for (bool encode : {true, false})
    {
        SCOPED_TRACE(encode);
        temp_dir dir;
        test_cli::WriteDpxSequence(dir, "scan", "scan_", 1, 2, dpx_fixture::spec());
        std::unique_ptr<core> run = test_cli::NewRun({dir.File("scan")}, dir.File("scan.inkwashed_reversibility_data"));
        run->output_name = dir.File("scan/scan.mkv");
        run->actions[Action_Encode] = encode;
        run->actions[Action_CheckPaddingChosen] = true;
        test_cli::output o = test_cli::AnalyseCaptured(*run);
        const std::string message = "Error: the output file " + run->output_name + " is inside the input directory " + dir.File("scan") +
                                    ".\nPlease choose an output name outside of the inputs.\n";
        EXPECT_EQ(o.result, encode ? 1 : 0) << o.err;
        EXPECT_EQ(o.err.find(message) != std::string::npos, encode) << o.err;
        EXPECT_EQ(run->streams.empty(), encode);
        EXPECT_FALSE(fs::exists(run->reversibility_file_name));
    }
}

} // namespace
