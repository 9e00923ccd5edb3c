/*
 * Asks a question on one stream and reads the answer from another. The public calls bind these to
 * standard error and standard input. Ask_Overwrite_On raises the pause flag around its first
 * question and may store the answer in the caller's mode, which later calls then return without
 * asking.
 */
#include "cli/prompts.h"

#include <unistd.h>

namespace
{

// One line without its line feed; empty at the end of the input. `ended`
// (may be null) tells whether a line feed ended it.
std::string ReadLine(std::FILE* in, bool* ended = nullptr)
{
    std::string line;
    for (;;)
    {
        // Kept as an int so that EOF stays distinct from every character.
        int c = std::fgetc(in);
        // Rewritten at each character, so it ends up describing the last one read. A "y" cut off
        // by the end of the input is returned with `ended` false and still counts as a yes.
        if (ended)
            *ended = c == '\n';
        if (c == EOF || c == '\n')
            break;
        line += char(c);
    }
    return line;
}

bool IsYes(const std::string& line) { return !line.empty() && (line[0] == 'y' || line[0] == 'Y'); }

// Blanks over the progress line, back to its start.
void ClearLine(std::FILE* out) { std::fputs("                                                            \r", out); }

// The flag is stored before the notification, so a thread that wakes finds the new value.
void SetPaused(std::atomic<bool>* paused, std::condition_variable* condition, bool value)
{
    if (paused)
        paused->store(value);
    if (condition)
        condition->notify_one();
}

} // namespace

int Ask_Overwrite_On(std::FILE* in, std::FILE* out, int* answer_mode, const std::string& name, const std::string& suffix,
                     bool may_remember, std::atomic<bool>* paused, std::condition_variable* condition)
{
    // A mode of 0 means undecided, so the question is asked.
    if (answer_mode && *answer_mode)
        return *answer_mode;

    SetPaused(paused, condition, true);
    ClearLine(out);
    std::string question = "File '" + name + "' already exists" + suffix + ". Overwrite? [y/N] ";
    std::fputs(question.c_str(), out);
    std::fflush(out);
    std::string line = ReadLine(in);
    SetPaused(paused, condition, false);
    ClearLine(out);

    int answer = IsYes(line) ? 2 : 1;
    if (answer_mode && may_remember)
    {
        std::fputs("Use this choice for all other files? [y/N] ", out);
        std::fflush(out);
        // A no is remembered as well: the stored 1 makes later calls keep their files without
        // asking.
        if (IsYes(ReadLine(in)))
            *answer_mode = answer;
    }
    std::fputs("\n", out);
    std::fflush(out);
    return answer;
}

bool Ask_YesNo_On(std::FILE* in, std::FILE* out, const std::string& question)
{
    std::fputs((question + " [y/N] ").c_str(), out);
    std::fflush(out);
    bool ended = false;
    std::string line = ReadLine(in, &ended);
    // Both cases leave the cursor on the question's line, since no typed Enter was echoed there.
    if (!ended || !isatty(fileno(in)))
    {
        std::fputs("\n", out);
        std::fflush(out);
    }
    return IsYes(line);
}

int Ask_Overwrite(int* answer_mode, const std::string& name, const std::string& suffix, bool may_remember,
                  std::atomic<bool>* paused, std::condition_variable* condition)
{
    return Ask_Overwrite_On(stdin, stderr, answer_mode, name, suffix, may_remember, paused, condition);
}

bool Ask_YesNo(const std::string& question) { return Ask_YesNo_On(stdin, stderr, question); }
