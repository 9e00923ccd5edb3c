// Starts a program with an argument vector (never through a shell), in a
// folder of its own, with standard input from /dev/null and its output into
// two files, and waits for it at most a given time: a program still running
// then is killed with its whole process group.
#pragma once

#include <string>
#include <vector>

struct process_result
{
    bool Started = false;  // false: fork or exec failed (Error says why)
    bool TimedOut = false;
    int ExitCode = -1;     // when it exited
    int Signal = 0;        // when a signal ended it
    double Seconds = 0;
    std::string Error;

    bool Exited() const { return Started && !TimedOut && Signal == 0; }
};

struct process_options
{
    std::string Directory;      // the program's current folder
    std::string StdoutFile;     // created or truncated
    std::string StderrFile;
    double TimeoutSeconds = 30;
    std::vector<std::string> Environment; // NAME=value, added to the inherited environment
};

process_result RunProcess(const std::vector<std::string>& arguments, const process_options& options);
