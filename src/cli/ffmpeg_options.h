// The single-dash options of the ffmpeg executable that the command line
// accepts and passes on to the encoding command (global::SetFFmpegOption,
// global::RejectOption and the defaults of global::SetFFmpegDefaults are
// members of the run object), and the probes that ask the executable what it
// knows: an option in its full help, an encoder in its encoder list.
//
// Values are stored as plain texts in the run's `ffmpeg_output_options`; the
// command builder quotes every one of them for the shell.
#pragma once

#include <string>

// The whole positive decimal integers that -g and -slices take: digits only,
// above 0 and below 2^31.
bool IsPositiveInteger(const std::string& text);

// The name that the full help of the executable is searched for: the option
// without its dash, up to its first ':' ("-c:v" gives "c"), and, for a name
// of at least 3 characters beginning with "no", the name without those two
// letters as an alternative ("-nostdin": "nostdin" or "stdin"; otherwise the
// alternative is empty).
void FFmpegOption_Names(const std::string& option, std::string& name, std::string& alternative);

// Whether the full help (" -hide_banner -h full") lists an option: a line
// that, after blanks, begins with '-' and the name, ended by a blank, '[',
// '<', a carriage return or the end of the line. Only the first 1023 bytes of
// a line are read as its start.
bool FFmpegHelp_ListsOption(const std::string& help, const std::string& option);

// Asks the executable (a text ready for the shell: `bin_name`) for its full
// help. -1 when it cannot be run or ends with a status other than 0, 1 when
// it lists the option, 0 otherwise.
int FFmpegKnowsOption(const std::string& executable, const std::string& option);

// Whether the encoder list (" -hide_banner -encoders") names an encoder: a
// line whose second word is the name, after the capability letters.
bool FFmpegEncoders_Lists(const std::string& list, const std::string& encoder);

// Asks the executable for its encoders, with the same results as
// FFmpegKnowsOption.
int FFmpegKnowsEncoder(const std::string& executable, const std::string& encoder);
