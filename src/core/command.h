// Runs one shell command line and collects what it writes on its standard
// output. The ffmpeg probes (the version and the option list) go through here,
// so that a command that could not start, or that a signal ended, is never
// taken for one that succeeded.
//
// The line is run as /bin/sh -c line, so the shell's word splitting, quoting
// and redirections apply: callers quote outside text themselves
// (QuoteForShell). Standard input and standard error are the caller's own
// unless the line redirects them. Any thread may call it; the call blocks
// until the command has ended.
#pragma once

#include <string>

struct command_result
{
    // Everything the command wrote on its standard output, also when it failed.
    std::string Output;
    // The exit status (0-255) when the shell ended normally; -1 when the
    // command could not be started, its status could not be learned, or a
    // signal ended it.
    int ExitStatus = -1;
    // The signal that ended the command, else 0.
    int Signal = 0;

    bool Succeeded() const { return ExitStatus == 0; }
};

command_result Command_Run(const std::string& command_line);
