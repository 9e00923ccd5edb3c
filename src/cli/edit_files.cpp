/*
 * Probes an input's files for write access before an edit, and words the account of what the run
 * has changed so far. The probe prints its refusals and that account as one message, while the
 * report after an unfinished edit prints the account alone. Both take the changed files from the
 * run's edit record.
 */
#include "cli/edit_files.h"

#include "cli/core.h"
#include "cli/parse_files.h"
#include "core/file.h"
#include "core/filemap.h"
#include "core/text.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

bool EditFiles_OpenCheck(core& run, const std::vector<FileEntry>& files)
{
    run.edit_changes.NextInput();
    uint64_t count = 0;
    std::vector<std::string> shown;
    for (const FileEntry& entry : files)
    {
        // What the inputs refuse is refused here too, before any file is
        // changed: a FIFO would otherwise open at once for reading and
        // writing.
        bool not_regular = false;
        int descriptor = OpenRegularFile(entry.name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, nullptr, &not_regular);
        if (descriptor != -1)
        {
            close(descriptor);
            continue;
        }
        // Saved at once, since the calls that build the message below may overwrite errno.
        const int error = errno;
        // Counting goes on past ten, so the message gives the full total while only ten names are
        // kept.
        if (++count <= 10)
            shown.push_back(RelativeName(run, entry.name) + " (" + (not_regular ? "not a regular file" : SystemErrorText(error)) + ")");
    }
    if (!count)
        return false;

    std::string text = "Edit: " + FilesCount(count) + " can not be opened for writing:" + NameLines(shown, count) + "\n";
    text += EditFiles_ChangedText(run.edit_changes.Changed());
    run.ProgressIndicator_Stop();
    std::cerr << text << std::flush;
    return true;
}

void EditFiles_Report(core& run)
{
    std::string text = EditFiles_ChangedText(run.edit_changes.Changed());
    run.ProgressIndicator_Stop();
    std::cerr << text << std::flush;
}

std::string EditFiles_ChangedText(const std::vector<edit_record::file>& changed)
{
    if (changed.empty())
        return "Edit: no file is changed.\n";
    std::string text = "Edit: the edit is incomplete, " + FilesCount(changed.size()) + " changed:\n";
    for (size_t first = 0; first < changed.size();)
    {
        size_t last = first;
        // A group grows while the input stays the same and the order number rises by exactly one:
        // numbers 4, 5, 6, 9 give "4 to 6" on one line, then 9 alone.
        while (last + 1 < changed.size() && changed[last + 1].Input == changed[first].Input &&
               changed[last + 1].OrderNumber == changed[last].OrderNumber + 1)
            ++last;
        // A difference of 2 means three files; a pair still gets one line each.
        if (last - first >= 2)
            text += "      " + changed[first].Name + " to " + changed[last].Name + "\n";
        else
            for (size_t i = first; i <= last; ++i)
                text += "      " + changed[i].Name + "\n";
        first = last + 1;
    }
    return text;
}
