// The option parser: global::ParseCommandLine (a member of the run object,
// global.h) reads the process arguments once, left to right, into the run's
// settings. Options and paths may be mixed in any order; a later option
// overrides an earlier one. The value syntax of the richer options belongs to
// option_values.cpp, the ffmpeg-style options to ffmpeg_options.cpp.
//
// Called once, on the main thread, before anything else of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class global;

// The options that cannot go with --edit, which changes files in place and
// neither encodes, decodes nor checks. Any ffmpeg-style option counts too.
bool IsEditIncompatibleOption(const std::string& argument);
// Their names, each long name followed by its short one, as the option table
// lists them.
std::vector<std::string> EditIncompatibleOptions();

// Puts every setting that an option of the table changes to its value when
// the option is not given (the attachment limit -1, mmap access, 0 analysis
// threads, every switch off). The run object's constructor calls it, and the
// parser again when it starts; the action bits are the parser's alone.
void CommandLine_Defaults(global& run);

// The refusal of a run whose arguments hold options but no input: "Error: no
// input given." and, for each value an option took that names an existing
// file or folder, that it was taken as the option's value and how to give it
// as an input. Returns 1.
int Error_NoInput(const global& run);

// The analysis threads when --io-threads is not given: the hardware
// concurrency (4 when the system reports none) times 4 when the run only
// edits, else times 2.
uint64_t IoThreads_Default(unsigned hardware_threads, bool editing_only);

// The input that "." (also "./" and ".\") stands for in `current_directory`:
// ".." followed by the directory's last component with its leading
// separator, so that the input has the folder's own name ("/data/shots"
// gives "../shots"). Empty when the directory is unknown.
std::string CurrentDirectoryInput(const std::string& current_directory);
