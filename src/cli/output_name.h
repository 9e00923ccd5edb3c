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
// reversibility data and checks only the log: before the input loop, and
// against the files it restores or compares once an archive's stored names
// are read.
#pragma once

#include "cli/file_list.h"

#include <cstddef>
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

// The first of `names` whose path below `folder` (folder + name) is the same
// file as `name`, as SameFile tells; names.size() when none is. `name` is
// compared with each path only where it could be that file: when it does
// not exist, only with paths of the same last component.
size_t SameFile_Among(const std::string& name, const std::string& folder, const std::vector<std::string>& names);

// The log of a run that restores or checks a Matroska file may not be one of
// the files the run writes or compares: `folder` (the output folder)
// followed by one of `names` (the file's stored names). The refusal, "Error:
// the log file " + log name + " is the file " + that path + " that the run
// restores." ("checks" when the run does not decode) and a line with what
// to choose instead, each ending with a newline; empty when no log is kept
// or it is none of them.
std::string RestoredNames_Refusal(const core& run, const std::string& folder, const std::vector<std::string>& names);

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
