#include "cli/output_name.h"

#include "cli/core.h"
#include "cli/ffmpeg_command.h"
#include "cli/run_reports.h"
#include "core/text.h"

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>

namespace
{

const char* const LogFile = "log file";
const char* const NotRegular = "is not a regular file";

struct file_id
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_id&) const = default;
};

// The file a path leads to, links followed as ffmpeg follows them when it
// opens the output; false when there is none.
bool Identify(const std::string& path, file_id& id, struct stat* info = nullptr)
{
    struct stat s;
    if (stat(path.c_str(), &s))
        return false;
    id = {s.st_dev, s.st_ino};
    if (info)
        *info = s;
    return true;
}

// The components that do not exist yet after the folder that does, "." and
// ".." taken as they will be once the folders are made (a run makes the
// folders of what it writes).
std::string Resolved_Join(std::string resolved, const std::string& tail)
{
    for (const std::string& component : PathComponents(tail))
    {
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
        {
            const size_t slash = resolved.find_last_of('/');
            resolved.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        resolved += "/" + component;
    }
    return resolved.empty() ? std::string("/") : resolved;
}

// The absolute path without links as far as the path exists, followed by
// the components that do not exist yet; empty when not even the current
// folder resolves.
std::string Resolved(const std::string& path)
{
    std::string head = path.empty() ? std::string(".") : path;
    std::string tail;
    for (;;)
    {
        if (char* real = realpath(head.c_str(), nullptr))
        {
            std::string resolved = real;
            std::free(real);
            if (tail.empty())
                return resolved;
            return Resolved_Join(resolved == "/" ? std::string() : resolved, tail);
        }
        if (head == "." || head == "/")
            return std::string();
        while (head.size() > 1 && head.back() == '/')
            head.pop_back();
        const size_t slash = head.find_last_of('/');
        const std::string last = slash == std::string::npos ? head : head.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        head = slash == std::string::npos ? std::string(".") : head.substr(0, slash ? slash : 1);
    }
}

} // namespace

std::string OutputName_Conflict(const std::string& name, const std::vector<std::string>& inputs,
                                const std::vector<FileEntry>& files)
{
    if (name.empty())
        return std::string();
    file_id output;
    struct stat output_info;
    const bool exists = Identify(name, output, &output_info);

    std::vector<std::pair<file_id, const std::string*>> folders;
    for (const std::string& input : inputs)
    {
        file_id id;
        struct stat info;
        if (!Identify(input, id, &info))
            continue;
        if (exists && id == output)
            return "is one of the inputs";
        if (S_ISDIR(info.st_mode))
            folders.push_back({id, &input});
    }

    // Every folder above the output, up to the root, by its identity: a
    // spelling through a link or "..", or from inside the folder, is caught.
    std::string above = folders.empty() ? std::string() : Resolved(name);
    while (above.size() > 1)
    {
        const size_t slash = above.find_last_of('/');
        if (slash == std::string::npos)
            break;
        above.resize(slash ? slash : 1);
        file_id id;
        if (!Identify(above, id))
            continue;
        for (const auto& [folder, input] : folders)
            if (id == folder)
                return "is inside the input directory " + *input;
    }

    // A source file with a second name outside the inputs would be cut by
    // the output's truncation all the same.
    if (exists && S_ISREG(output_info.st_mode) && output_info.st_nlink > 1)
        for (const FileEntry& entry : files)
        {
            file_id id;
            if (Identify(entry.name, id) && id == output)
                return "is the input file " + entry.name + " under another name";
        }
    if (exists && !S_ISREG(output_info.st_mode))
        return NotRegular;
    return std::string();
}

bool SameFile(const std::string& a, const std::string& b)
{
    file_id a_id, b_id;
    const bool a_exists = Identify(a, a_id);
    const bool b_exists = Identify(b, b_id);
    if (a_exists || b_exists)
        return a_exists && b_exists && a_id == b_id;
    const std::string resolved = Resolved(a);
    return !resolved.empty() && resolved == Resolved(b);
}

size_t SameFile_Among(const std::string& name, const std::string& folder, const std::vector<std::string>& names)
{
    // A path that does not exist is the same file only as another that does
    // not either and resolves to the same path: both end with the same
    // component. One that exists may have other names: each is looked at.
    file_id id;
    if (Identify(name, id))
    {
        for (size_t i = 0; i < names.size(); ++i)
        {
            file_id other;
            if (Identify(folder + names[i], other) && other == id)
                return i;
        }
        return names.size();
    }
    const std::string resolved = Resolved(name);
    if (resolved.empty())
        return names.size();
    const std::string last = resolved.substr(resolved.find_last_of('/') + 1);
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& other = names[i];
        if (!last.empty() && (other.size() < last.size() || other.compare(other.size() - last.size(), last.size(), last) ||
                              (other.size() > last.size() && other[other.size() - last.size() - 1] != '/')))
            continue;
        if (SameFile(name, folder + other))
            return i;
    }
    return names.size();
}

std::string RestoredNames_Refusal(const core& run, const std::string& folder, const std::vector<std::string>& names)
{
    if (!run.log_text || run.log_name.empty())
        return std::string();
    const size_t i = SameFile_Among(run.log_name, folder, names);
    if (i == names.size())
        return std::string();
    return std::string("Error: the ") + LogFile + " " + run.log_name + " is the file " + folder + names[i] + " that the run " +
           (run.actions[Action_Decode] ? "restores" : "checks") +
           ".\nPlease choose a log name that is not one of the files the run restores or checks.\n";
}

std::vector<written_name> WrittenNames(const core& run, bool packing)
{
    std::vector<written_name> names;
    const std::string first_input = FirstInput(run);
    if (packing && !first_input.empty())
    {
        names.push_back({"output file", run.output_name.empty() ? DefaultName(first_input, ".mkv") : run.output_name});
        if (run.actions[Action_FrameMd5])
            names.push_back({"framemd5 file", run.framemd5_name.empty() ? DefaultName(first_input, ".framemd5") : run.framemd5_name});
        // A name the run made in the temporary folder is new and its own.
        if (!run.reversibility_file_name.empty() && !run.reversibility_file_temporary)
            names.push_back({"reversibility data file", run.reversibility_file_name});
    }
    if (run.log_text && !run.log_name.empty())
        names.push_back({LogFile, run.log_name});
    return names;
}

bool WrittenNames_Refused(core& run, bool packing)
{
    const std::vector<written_name> names = WrittenNames(run, packing);
    for (size_t i = 0; i < names.size(); ++i)
    {
        const written_name& written = names[i];
        std::string reason = OutputName_Conflict(written.name, run.inputs, run.files);
        const char* advice = "Please choose an output name outside of the inputs.";
        if (reason == NotRegular)
            advice = "Please choose a new name, or the name of a regular file.";
        for (size_t j = 0; reason.empty() && j < i; ++j)
            if (SameFile(names[j].name, written.name))
            {
                reason = std::string("is also the ") + names[j].what;
                advice = "Please choose a different name for each file the run writes.";
            }
        if (reason.empty())
            continue;
        run.ProgressIndicator_Stop();
        std::cerr << "Error: the " << written.what << " " << written.name << " " << reason << ".\n" << advice << std::endl;
        // The log would go where it was refused at the end of the run.
        if (written.what == LogFile)
            run.log_text.reset();
        return true;
    }
    return false;
}
