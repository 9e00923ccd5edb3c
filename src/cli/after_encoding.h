// The steps of the run that follow the ffmpeg command: the version-2 pass,
// which appends the reversibility data after the Matroska file that ffmpeg
// wrote (or, with -d, prepares the file that the printed command appends);
// the report of a stop asked with Ctrl+C or a termination signal; and the
// check after encoding, which
// reads the new file back through the Matroska input driver to prove that the
// source files can be restored from it, and says so when they cannot.
//
// Everything here runs on the main thread, after the encoding.
#pragma once

#include <string>

class core;

// Appends the version-2 reversibility data to `output` (the file ffmpeg
// wrote; with -d, the printed command's file is prepared instead). Failures
// go to the error registry (the run then fails at its error summary); true
// when there was one.
bool Version2_Pass(core& run, const std::string& output);

// "\nStopped by the user" and whether the reversibility data file is gone,
// then `output_warning` (what the stopped encoding left at the output), when
// not empty, on a line of its own.
void StopReport(core& run, bool reversibility_deleted, const std::string& output_warning);
// "Warning: " + name + " is incomplete, it must not be used.": said of a file
// the run wrote that holds no exact archive of the sources.
std::string IncompleteWarning(const std::string& name);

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
