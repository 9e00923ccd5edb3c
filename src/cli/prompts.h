// The two questions the run asks on the terminal, stored as callbacks in the
// run object by `main`: whether to overwrite a file that exists, and a yes/no
// question. Questions go to standard error, answers come from standard input;
// an answer is yes when its line begins with 'y' or 'Y' (so "yes" is yes and
// " y" is no), and the end of the input reads as an empty line, a no.
//
// Callers serialise the questions themselves (the frame writer holds its
// prompt mutex while it asks).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <string>

// Returns 1 (keep the file) or 2 (overwrite). When `answer_mode` points to a
// non-zero value, that value is the answer and nothing is asked. While the
// question waits, `paused` is raised and `condition` notified, so that a
// progress line stops drawing. With `may_remember` (and an answer mode to
// store it in) a second question offers to give the same answer to every
// later question of the run.
int Ask_Overwrite(int* answer_mode, const std::string& name, const std::string& suffix, bool may_remember,
                  std::atomic<bool>* paused, std::condition_variable* condition);

// Prints the question and " [y/N] ", reads one line. Does not touch the
// progress line. The line of the question is ended when the answer did not
// come as a line typed on a terminal (whose echo ends it): an answer from a
// pipe or a file, or the end of the input, which is a no.
bool Ask_YesNo(const std::string& question);

// The same questions on other streams (tests answer them through a pipe).
int Ask_Overwrite_On(std::FILE* in, std::FILE* out, int* answer_mode, const std::string& name, const std::string& suffix,
                     bool may_remember, std::atomic<bool>* paused, std::condition_variable* condition);
bool Ask_YesNo_On(std::FILE* in, std::FILE* out, const std::string& question);
