// The steps of the run that follow the ffmpeg command: the version-2 pass,
// which appends the reversibility data after the Matroska file that ffmpeg
// wrote (or, with -d, prepares the file that the printed command appends);
// the report of a stop asked with Ctrl+C or a termination signal; and the
// check after encoding, which
// reads the new file back through the Matroska input driver to prove that the
// source files can be restored from it.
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

// Whether the check after encoding runs: the encoding ran and succeeded, the
// command was not only printed, no --no-check, no error recorded, a produced
// file and streams in it.
bool CheckAfterEncoding_Wanted(const core& run, int result);
// The check itself; 0, the open's code when the produced file cannot be
// opened, 1 when it is no Matroska file, else the Matroska driver's result.
// Changes the output name, the output-name-given flag and the action bits
// for the check, as the rest of the run no longer reads them.
int CheckAfterEncoding(core& run);
