// Damaged source files, packed with the real inkwashed as a user does: the
// summary of the run names each file a reader found damaged, with the name
// the other reports of the run give it (its stored name), so that one bad
// frame among thousands can be found.
#include "cli/analysis_fixture.h"
#include "workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using test_cli::program_result;
using test_cli::workspace;

// reel/scans/reel_000001.dpx ... with `count` small DPX frames.
void WriteReel(const workspace& w, unsigned count)
{
    dpx_fixture::spec spec;
    spec.Width = 16;
    spec.Height = 4;
    test_cli::WriteDpxSequence(w.work, "reel/scans", "reel_00", 1, count, spec);
}

std::string Frame(unsigned number)
{
    std::string digits = std::to_string(number);
    return "reel/scans/reel_" + std::string(6 - digits.size(), '0') + digits + ".dpx";
}

// The lines under the first line that starts with `entry`, each without its
// seven-space indent.
std::vector<std::string> Samples(const std::string& text, const std::string& entry)
{
    std::vector<std::string> samples;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);)
    {
        if (inside)
        {
            if (line.rfind("       ", 0) != 0)
                break;
            samples.push_back(line.substr(7));
        }
        else
            inside = line.rfind(entry, 0) == 0;
    }
    return samples;
}

} // namespace

TEST(DamagedSources, DamagedFrameOfASequenceIsNamed)
{
    struct damage
    {
        const char* what;
        uintmax_t size; // the frame's size after the damage
        const char* message;
    };
    // Cut inside its header, the frame's image data would start after its end.
    for (const damage& d : {damage{"empty", 0, "file smaller than expected."}, damage{"cut", 1000, "offset to data."}})
    {
        SCOPED_TRACE(d.what);
        workspace w;
        WriteReel(w, 8);
        fs::resize_file(w.Path(Frame(4)), d.size);

        program_result r = w.Inkwashed({"--check", "reel"});
        EXPECT_NE(r.status, 0);
        const std::string output = r.err + r.out;
        EXPECT_EQ(Samples(output, std::string("Error: undecodable DPX ") + d.message), std::vector<std::string>{Frame(4)}) << output;
        EXPECT_FALSE(fs::exists(w.Path("reel.mkv")));
    }
}

TEST(DamagedSources, TenNamesThenEllipsis)
{
    // An edit goes on through every file of the sequence: twelve empty
    // frames are counted, ten of them named, and the list says there were
    // more.
    workspace w;
    WriteReel(w, 20);
    std::set<std::string> empty;
    for (unsigned number = 5; number < 17; number++)
    {
        fs::resize_file(w.Path(Frame(number)), 0);
        empty.insert(Frame(number));
    }

    program_result r = w.Inkwashed({"--edit", "Creator=INKwashed", "reel"});
    EXPECT_NE(r.status, 0);
    const std::string output = r.err + r.out;
    EXPECT_NE(output.find("Error: undecodable DPX file smaller than expected (x12).\n"), std::string::npos) << output;
    std::vector<std::string> samples = Samples(output, "Error: undecodable DPX file smaller than expected");
    ASSERT_EQ(samples.size(), 11u) << output;
    EXPECT_EQ(samples.back(), "...");
    samples.pop_back();
    // In the order the parsing threads met them, each once.
    EXPECT_EQ(std::set<std::string>(samples.begin(), samples.end()).size(), 10u) << output;
    for (const std::string& name : samples)
        EXPECT_EQ(empty.count(name), 1u) << name;
}
