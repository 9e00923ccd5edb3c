// The ffmpeg command that encodes a run: one shell command line for the
// ffmpeg executable with every stream record of the run as an input (an image
// pattern, a concatenation list with the exact duration of every frame, or a
// single file), the FFV1/FLAC options, the attachments and the reversibility
// data as Matroska attachments (output version 1), the output, the extra
// arguments and an optional framemd5 sidecar of every track. It is run in the
// foreground as `system` runs a command (Command_System), writing temporary
// files beside the output and the sidecar (packed_output), or only printed
// with -d, naming them. The concatenation lists are written beside the
// reversibility data file and removed after the run.
//
// Nothing from the command line or from file names reaches the shell as
// shell text: every path goes in double quotes (QuoteForShell) and every
// other value either consists of characters the shell takes as they stand or
// is quoted too. Relative paths that ffmpeg would read as an option or a
// protocol get a "./" prefix, and names holding a line break are refused.
//
// Runs on the main thread, after the analysis.
#pragma once

#include <cstdint>
#include <string>

class core;
class packed_output;
struct sample_format;

// The name the output (suffix ".mkv") or the framemd5 sidecar (".framemd5")
// gets when no option names it: the first input without one trailing '/',
// then the suffix.
std::string DefaultName(const std::string& first_input, const char* suffix);

// Every '%' doubled except the one that starts the number field (the last
// '%' at or before the last digit).
std::string EscapePattern(const std::string& pattern);
// The path between single quotes, every "'" written as "'\''": one word of a
// concatenation list.
std::string QuoteForConcat(const std::string& path);
// True when the path would be read as an image pattern: exactly one number
// field ("%d", "%04d"), every other '%' doubled.
bool LooksLikePattern(const std::string& path);

// The text unchanged when the shell takes it as one plain word (letters,
// digits and _ . / - + , : @ % =), else QuoteForShell of it.
std::string ShellWord(const std::string& text);
// A path as ffmpeg is to read it: a relative path beginning with '-' (an
// option to ffmpeg) or with a ':' in its first component (a protocol to
// ffmpeg) gets "./" in front; other paths are unchanged.
std::string FFmpegPath(const std::string& path);

// The PCM encoder of ffmpeg that writes samples of this format as the source
// stores them ("pcm_s24le", "pcm_u8", "pcm_f32be"...); empty without sound.
std::string PcmEncoder(const sample_format& format);

// The frame rate of a concatenation list: a decimal number (digits, an
// optional point and digits: "24", "23.976024"), optionally "/" and a whole
// divisor. False when nothing else may follow, the rate is 0, the divisor 0,
// or the rate at or below 0.5 or above 1000 frames per second.
bool ConcatRate_Parse(const std::string& text, double& numerator, uint64_t& denominator);
// The concatenation list of a sequence: for every name of `file_list_text`
// (one a line; a relative name is put after `current_directory` and '/'), a
// "file" line, "option pattern_type none" when the name looks like a
// pattern, and the frame's "duration" in seconds with six decimals, chosen so
// that the durations add up to every frame's end time rounded to the
// microsecond. False when the rate is refused.
bool ConcatList_Build(const std::string& file_list_text, const std::string& rate, const std::string& current_directory,
                      std::string& list);

// A name that the ffmpeg command would carry holds a line break, which would
// end the command line, or a line of a concatenation list, in the middle.
// Then prints on stderr "Error: the " + what + " \"" + the name with every
// line break shown as \n + "\" holds a line break, which the ffmpeg command
// can not take.", `advice` on a line of its own when given, and returns true.
bool LineBreak_Refused(const char* what, const std::string& name, const char* advice = nullptr);

// The run's result for a wait status of the command: one whose low byte
// is 0 becomes one more, so that the process exit code (the result modulo
// 256) is never 0 after a failure.
int FFmpegStatus_Fold(int status);

// What the command did, for the run's reports.
struct ffmpeg_outcome
{
    bool ran = false;     // the command was run, not only printed
    bool printed = false; // -d: the command was printed for the user to run
};

// Builds the command for the run's streams and attachments and runs it (or
// prints it with -d, naming the output and the framemd5 sidecar). `version2`:
// the reversibility data is appended after the output instead of attached.
// When it runs, ffmpeg writes the files `packed` reserves (packed_output:
// the overwrite rules applied, temporary names beside the real ones), which
// the caller then commits or discards. Returns 0, 1 after a refusal whose
// reason is printed, or the folded status of the command. `outcome` may be
// null.
int BuildFFmpegCommand(core& run, const std::string& first_input, bool version2, packed_output& packed,
                       ffmpeg_outcome* outcome = nullptr);

// The encoding step of the run: the command when there are streams, 0 when
// there is nothing at all, 1 with "no A/V content" when there are only
// attachments or empty files.
int RunFFmpeg(core& run, bool version2, packed_output& packed, ffmpeg_outcome* outcome = nullptr);
