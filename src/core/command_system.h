// Runs one shell command line in the foreground, as `system` does, knowing
// the process it started: the encoding command goes through here, so that a
// signal that stops the run can be passed on to ffmpeg and the run waits
// for it to end. (Command_Run, core/command.h, collects a command's output
// instead.)
//
// The line is run as /bin/sh -c line: callers quote outside text themselves
// (QuoteForShell).
#pragma once

#include <atomic>
#include <functional>
#include <string>

// The command keeps the caller's standard streams and process group. While
// it runs, SIGINT and SIGQUIT are ignored in this process (a Ctrl+C typed at
// the terminal reaches the command, which is in the same process group, and
// the caller learns of it from the command's status); the command starts
// with their default action (unless this process was ignoring them already).
//
// `child`, when given, holds the command's process id from its start until it
// has ended, 0 otherwise: a signal handler may pass a signal on to it. It is
// cleared before the ended process is reaped, so that a signal sent to that id
// can never reach another process that took the id over. `started`, when
// given, runs on the calling thread right after the start, before the wait.
//
// Returns the wait status (WIFEXITED, WEXITSTATUS...), or -1 when the command
// could not be started or its status could not be learned. The dispositions
// it changes are the process's: one call at a time, from one thread.
int Command_System(const std::string& command_line, std::atomic<int>* child = nullptr,
                   const std::function<void()>& started = nullptr);
