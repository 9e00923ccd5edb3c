// The run object: the settings and shared state of `global`, then the run's
// file list, its output description and its single reversibility writer.
// Destruction order matters: the writer (which closes its file) goes first,
// then the output description, then the file list, then `global`.
#pragma once

#include "cli/file_list.h"
#include "cli/global.h"
#include "cli/run_records.h"
#include "reversibility/reversibility_writer.h"

#include <vector>

class core : public global
{
public:
    core();
    ~core() override;

    std::vector<FileEntry> files;          // the input files in natural order
    std::vector<stream> streams;           // one per output track of the ffmpeg command
    std::vector<attachment> attachments;   // small files that travel as attachments
    reversibility_writer writer;           // the run's reversibility data

    // One invocation: options, inputs, encoding or decoding, checks and
    // reports. Returns the process exit code.
    int Run(const char* const* argv, int argc);
};
