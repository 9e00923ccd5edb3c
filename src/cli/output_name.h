// The files a packing run writes under names the user chose (-o, and the
// framemd5 sidecar of --framemd5-name) must not be its sources: ffmpeg would
// replace an input, or the output would land among the files of an input
// folder, before anything said so. Restores and checks use -o as a folder
// and never come here.
#pragma once

#include "cli/file_list.h"

#include <string>
#include <vector>

class core;

// Why `name` may not be written by a run of these inputs (as written) and
// listed files, in the words "is one of the inputs", "is inside the input
// directory " + folder or "is the input file " + file + " under another
// name"; empty when it may. An existing file is compared by device and inode
// (a link or another spelling of an input is caught), one that does not exist
// yet by the folders above its resolved path. The listed files are read only
// when the existing file has several names.
std::string OutputName_Conflict(const std::string& name, const std::vector<std::string>& inputs,
                                const std::vector<FileEntry>& files);

// Checks the output name and the framemd5 name the user gave. On a conflict
// prints on stderr "Error: the output file " (or "the framemd5 file ") + name
// + " " + the reason + "." and the line "Please choose an output name outside
// of the inputs.", and returns true.
bool OutputNames_Refused(core& run);
