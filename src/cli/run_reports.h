// What the run tells before it encodes and what it keeps at the end: the log
// header, the track report (every stream and attachment found), the question
// asked when warnings were recorded, and the log file with its own overwrite
// rules. The log text exists only when a log name was given; other steps
// append to it on the way (statistics, Matroska reports).
//
// Everything here runs on the main thread, after the analysis threads ended.
#pragma once

#include <cstdint>
#include <string>

class core;
struct stream;

// The name a stream is shown by: its sequence pattern, else its first file.
const std::string& Stream_DisplayName(const stream& s);

// The leading text shared by the display names of every stream and the path
// of every attachment and empty file, cut after its last '/' or '\' (empty when it holds
// neither). Its length is left out of every name the track report shows.
std::string CommonPrefix(const core& run);

// "INKwashed <version>[, FFmpeg <version>]\nParameters used: <arguments>\n\n",
// then "Package name: <folder>\n" when the inputs share a folder. The
// arguments leave out the hidden positions and "-b"/"--bin-name" with the
// path after them.
std::string LogHeader_Text(core& run, const char* const* argv, int argc, const std::string& prefix);

// "Track 1:\n <name>\n (<first> --> <last>[, with gaps])\n <flavour>" per
// stream, then "\nAttachments:" and one line per attachment, then one per
// empty file with " (empty)".
std::string TrackReport_Text(const core& run, const std::string& prefix);

// The reports of the run before encoding, unless quiet: the log header (when
// a log is kept) at the start of the log, whatever was written to it before,
// and the track report, on stderr and at the end of the log.
void RunReports(core& run, const char* const* argv, int argc);

// When warnings were recorded: prints the registry's report and, depending
// on the answer mode and on what the run is about to do, asks whether to go
// on. 1 when the run must stop, else 0; a stop before encoding says that the
// input is not encoded.
int WarningsQuestion(core& run);

// The first input as the user wrote it (empty when there is none): the name
// the "not encoded" reports give.
std::string FirstInput(const core& run);
// "\nError: <reason>, <input> is not encoded." on stderr.
void NotEncoded_Report(const std::string& reason, const std::string& input);

// Writes the log text to the log file, when a log is kept: under a temporary
// name beside it, which takes the log name once the text is complete (what
// stands under the name is never opened; something that is not a regular
// file, or a file the run restored or compared, is refused). `result` is the
// run's result so far, returned changed as the rules say (an existing file
// that is not to be replaced gives 1 whatever the result was; a file that
// cannot be created or written, or is refused, gives 1 only when the result
// was 0).
int LogFile_Write(core& run, int result);
