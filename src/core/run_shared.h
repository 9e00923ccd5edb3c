// Small records that the run shares with the readers, the writers of
// intermediate files and the edit support.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>

// Rates of the input being analysed, all 0 at the start of an input; the
// reader of the first file fills them (the video duration is the frame count
// divided by the frame rate).
struct parse_info_rates
{
    double FrameRate = 0;
    uint64_t FrameCount = 0;
    double SampleRate = 0;
    uint64_t SampleCount = 0;
};

// The run's shared answer to "overwrite an existing file?".
enum overwrite_answer : int
{
    Overwrite_Ask = 0,    // default: ask on the terminal
    Overwrite_Never = 1,  // -n
    Overwrite_Always = 2, // -y
};

// The run's overwrite question: returns the shared answer at once when it is
// not Overwrite_Ask; otherwise raises the waiting flag and notifies the
// condition (so that a progress line pauses), asks on standard error, lowers
// the flag, notifies again and returns Overwrite_Always for an answer that
// begins with 'y' or 'Y', else Overwrite_Never. With ask-for-all it may store
// the choice in the shared answer.
using ask_overwrite_function = int (*)(int* answer, const std::string& name, const std::string& extra, bool ask_for_all,
                                       std::atomic<bool>* waiting, std::condition_variable* condition);

// --edit key=value pairs, ordered by key; a later key replaces the value.
using edit_map = std::map<std::string, std::string>;

// Adds one --edit argument, split at its first '=' (value possibly empty; an
// argument without '=' has an empty value).
inline void EditMap_Add(edit_map& map, const std::string& argument)
{
    size_t equal = argument.find('=');
    if (equal == std::string::npos)
        map[argument] = std::string();
    else
        map[argument.substr(0, equal)] = argument.substr(equal + 1);
}
