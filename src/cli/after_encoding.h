// The steps of the run that follow the ffmpeg command: the version-2 pass,
// which appends the reversibility data after the Matroska file that ffmpeg
// wrote (or, with -d, prepares the file that the printed command appends);
// the report of a stop asked with Ctrl+C; the warning on an output that a
// failed or stopped command left behind; and the check after encoding, which
// reads the new file back through the Matroska input driver to prove that the
// source files can be restored from it, and says so when they cannot.
//
// Everything here runs on the main thread, after the encoding.
#pragma once

#include <cstdint>
#include <string>

class core;

// Appends the version-2 reversibility data; failures go to the error
// registry (the run then fails at its error summary).
void Version2_Pass(core& run);

// "\nStopped by the user" and whether the reversibility data file is gone,
// then, when the output is incomplete, the warning below.
void StopReport(core& run, bool reversibility_deleted, bool output_incomplete);
// "Warning: <output> is incomplete, it must not be used."
void IncompleteWarning(const core& run);

// What the output file was before the command ran, so that a failed command
// is known to have left a file of its own (and not a file of the user that it
// refused to replace).
struct output_state
{
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_seconds = 0, modified_nanoseconds = 0;

    static output_state Of(const std::string& path);
    bool operator==(const output_state&) const = default;
};

// Whether the check after encoding runs: the encoding ran and succeeded, the
// command was not only printed, no --no-check, no error recorded, a produced
// file and streams in it.
bool CheckAfterEncoding_Wanted(const core& run, int result);
// What a run says when the check after encoding is off (--no-check) while
// it would have run: that the output MD5 of --compute-output-hash is not
// computed, when that was asked for.
void CheckAfterEncoding_Skipped(core& run, int result);

// What the check found about the produced file beyond its result code.
struct check_outcome
{
    // Files restored from it differ from their sources ("files are not
    // same", or their MD5 differs from the one computed from the source):
    // it does not restore the sources exactly.
    bool not_same = false;
    // The first of those sources found to hold non-zero padding bits, which
    // only the padding check of every file (--check-padding) keeps; empty
    // when none does or the run had that check.
    std::string padding_bits_in;
};

// The check itself; 0, the open's code when the produced file cannot be
// opened, 1 when it is no Matroska file, else the Matroska driver's result.
// Changes the output-name-given flag and the action bits for the check, as
// the rest of the run no longer reads them; the output name is the produced
// file's again afterwards. `outcome` may be null.
int CheckAfterEncoding(core& run, check_outcome* outcome = nullptr);
// The end of a run whose produced file does not restore its sources: the
// warning that it must not be used and, when padding bits are the cause,
// the option that keeps them. Nothing when the check found no such file.
void NotSame_Report(const core& run, const check_outcome& outcome);
