// The files a run writes under names the user chose, or that it derives from
// the first input: the Matroska output, the framemd5 sidecar, the
// reversibility data file named with -r and the log file. None of them may
// be an input (a source, a checksum list, a Matroska file being restored or
// checked), nor lie inside an input folder, nor be another of these names,
// nor be something that is not a regular file (a FIFO would hold the writer
// for ever, a device or a folder cannot take the file). The check runs
// before anything is written: for the log of every run before the input
// loop, for all of them before the first input to pack. A run that only
// restores or checks Matroska files takes -o for a folder, writes no
// reversibility data and checks only the log.
#pragma once

#include "cli/file_list.h"

#include <string>
#include <vector>

class core;

// Why `name` may not be written by a run of these inputs (as written) and
// listed files, in the words "is one of the inputs", "is inside the input
// directory " + folder, "is the input file " + file + " under another name"
// or "is not a regular file"; empty when it may. An existing file is
// compared by device and inode (a link or another spelling of an input is
// caught), one that does not exist yet by the folders above its resolved
// path. The listed files are read only when the existing file has several
// names.
std::string OutputName_Conflict(const std::string& name, const std::vector<std::string>& inputs,
                                const std::vector<FileEntry>& files);

// Both names lead to the same file: the same device and inode when both
// exist, else the same path once links, "." and ".." are resolved as far as
// the path exists.
bool SameFile(const std::string& a, const std::string& b);

// One name the run writes, with the noun its messages give the file.
struct written_name
{
    const char* what; // "output file", "framemd5 file", "reversibility data file", "log file"
    std::string name;
};

// The names the run writes, in the order they are checked: with `packing`,
// the output (as given, else its default name), the framemd5 sidecar when
// one is asked for, the reversibility data file when -r named it and the log
// file; without, the log file alone. Names not given are left out.
std::vector<written_name> WrittenNames(const core& run, bool packing);

// Checks WrittenNames. On the first refusal prints on stderr "Error: the " +
// noun + " " + name + " " + the reason + "." (OutputName_Conflict's reason,
// or "is also the " + noun of an earlier name) and a line with what to
// choose instead, and returns true. A refused log name drops the log text:
// the run writes no log over what it named.
bool WrittenNames_Refused(core& run, bool packing);
