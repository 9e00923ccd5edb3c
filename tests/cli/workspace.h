// The inkwashed executable run as a user runs it, for the tests that pack and
// restore real files: a work folder (the current folder of every run), a
// temporary folder of the tool's own, and the files a run leaves.
#pragma once

#include "support/temp_dir.h"

#include <map>
#include <string>
#include <vector>

namespace test_cli
{

struct program_result
{
    int status;
    std::string out;
    std::string err;
};

struct workspace
{
    test_support::temp_dir work;
    test_support::temp_dir tmp;
    // The program Inkwashed runs; empty: the built inkwashed. A run as
    // another user names a copy that user can reach
    // (test_support::reachable_program).
    std::string executable;

    std::string Path(const std::string& name) const { return work.File(name); }

    // inkwashed with the arguments, in the work folder, with no input. With
    // a watchdog, a run still going after that many seconds is ended (status
    // 124, or 137 when it had to be killed), so that a run that blocks fails
    // its test instead of hanging it.
    program_result Inkwashed(const std::vector<std::string>& arguments, unsigned watchdog_seconds = 0) const;
    // ffmpeg with the arguments, in the work folder; a failure fails the test.
    void FFmpeg(const std::string& arguments) const;
    // A shell command in the work folder; a failure fails the test.
    void Shell(const std::string& command) const;
};

// Every regular file below `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root);

// The restored folder holds exactly the source files, byte for byte.
void ExpectSameTree(const std::string& source, const std::string& restored);

// Packs the folder of the work folder with the full check and the options,
// restores the archive into restored_<folder> and compares.
void RoundTrip(const workspace& w, const std::string& folder, std::vector<std::string> options = {});

} // namespace test_cli
