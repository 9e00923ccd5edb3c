// The --edit of an input's files in two phases, so that a file the user may
// not write stops the edit before any file is changed rather than half way
// through a sequence. First every file of the input is opened for writing
// and closed again at once (a sequence of any length stays within the
// process's limit of open files), refusing what is not a regular file as the
// inputs' opens do; then the readers change them one by one, each file
// opened again for its own write by the inputs' open, which refuses a file
// that became something else in between. A write that fails in that second
// phase (the file became unwritable or no regular file in between, the write
// itself failed) leaves the others as they are: the run then tells which
// files it has changed, from the run's edit record.
//
// Runs on the main thread, before the sequence's workers start or after they
// are joined. Messages stop the analysis progress line first and go to stderr.
#pragma once

#include "cli/file_list.h"
#include "formats/edit_record.h"

#include <string>
#include <vector>

class core;

// The first phase for the files of one input. True when a file can not be
// opened for writing: the files that can not be (the first ten, with the
// reason: the system's, or "not a regular file") and what the run has
// changed so far are printed.
bool EditFiles_OpenCheck(core& run, const std::vector<FileEntry>& files);

// After an edit that could not finish: "Edit: no file is changed." or the
// files the run changed, printed.
void EditFiles_Report(core& run);

// The text of the report: "Edit: no file is changed.\n", or "Edit: the edit
// is incomplete, " + the count + " changed:\n" and one line per run of
// files, a run of three or more consecutive files of a sequence as "first to
// last".
std::string EditFiles_ChangedText(const std::vector<edit_record::file>& changed);
