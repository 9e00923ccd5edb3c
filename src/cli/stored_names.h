// Every file a packing run archives must come back from a restore under its
// own name. The reading side repairs stored names (a '\' becomes '/', a name
// that is not valid UTF-8 is read as Windows-1252) for archives written
// where such names are usual; on this system both are plain name bytes, and
// a file so named would be restored under another name. Such files are
// refused before the first input is packed, so that nothing is read, written
// or encoded for a run that could not give them back.
#pragma once

#include "cli/file_list.h"

#include <cstddef>
#include <string>
#include <vector>

class core;

// One file whose stored name a restore would change: its stored name and
// why (StoredName_Change).
struct stored_name_problem
{
    std::string name;
    std::string reason;
};

// The files of `files` from `first` on whose stored names (the path without
// its first `base_path_length` characters) a restore would change, in list
// order.
std::vector<stored_name_problem> StoredNames_Problems(const std::vector<FileEntry>& files, size_t first,
                                                      uint64_t base_path_length);

// The refusal: one line "Error: file name " + name + " would come back as "
// + the restored name + ": it " + reason + "." per file (at most ten, then
// how many more), and the advice to rename them.
std::string StoredNames_Text(const std::vector<stored_name_problem>& problems);

// Checks the files of the run from files[first] on. On a problem prints the
// refusal on stderr and returns true.
bool StoredNames_Refused(core& run, size_t first);
