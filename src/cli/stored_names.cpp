/*
 * Finds files whose names a restore would alter and refuses the run because of them.
 * StoredNames_Refused collects the problems, and only if there are some does it build the text and
 * print it. StoredName_Change supplies the reason, SafeStoredName the name to show as the result.
 */
#include "cli/stored_names.h"

#include "cli/core.h"
#include "core/safe_name.h"

#include <iostream>

namespace
{

constexpr size_t LinesShown = 10;

} // namespace

std::vector<stored_name_problem> StoredNames_Problems(const std::vector<FileEntry>& files, size_t first,
                                                      uint64_t base_path_length)
{
    std::vector<stored_name_problem> problems;
    for (size_t i = first; i < files.size(); ++i)
    {
        const std::string& path = files[i].name;
        // As it is stored, before any repair: the restore sees these bytes.
        std::string name = base_path_length < path.size() ? path.substr(base_path_length) : std::string();
        // An empty reason means that the name comes back unchanged.
        std::string reason = StoredName_Change(name);
        if (!reason.empty())
            problems.push_back({std::move(name), std::move(reason)});
    }
    return problems;
}

std::string StoredNames_Text(const std::vector<stored_name_problem>& problems)
{
    std::string text;
    for (size_t i = 0; i < problems.size() && i < LinesShown; ++i)
    {
        // SafeStoredName works in place, so it gets a copy and the line can show both names.
        std::string restored = problems[i].name;
        SafeStoredName(restored);
        text += "Error: file name " + problems[i].name + " would come back as " + restored + ": it " + problems[i].reason + ".\n";
    }
    // With 12 problems, ten lines are followed by "... and 2 more."; with exactly ten, nothing is
    // added.
    if (problems.size() > LinesShown)
        text += "       ... and " + std::to_string(problems.size() - LinesShown) + " more.\n";
    text += problems.size() == 1 ? "Please rename the file: " : "Please rename the files: ";
    text += "an archive holds only files that a restore gives back under their own names.\n";
    return text;
}

bool StoredNames_Refused(core& run, size_t first)
{
    std::vector<stored_name_problem> problems = StoredNames_Problems(run.files, first, run.base_path_length);
    if (problems.empty())
        return false;
    // Stopped before printing, so that progress output does not mix with the refusal.
    run.ProgressIndicator_Stop();
    std::cerr << StoredNames_Text(problems) << std::flush;
    return true;
}
