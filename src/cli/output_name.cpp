#include "cli/output_name.h"

#include "cli/core.h"

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>

namespace
{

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

// The absolute path without links as far as the path exists, followed by
// the components that do not exist yet as written; empty when not even the
// current folder resolves.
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
            return (resolved == "/" ? std::string() : resolved) + "/" + tail;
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
    return std::string();
}

bool OutputNames_Refused(core& run)
{
    struct
    {
        const char* what;
        const std::string& name;
        bool written;
    } outputs[] = {
        {"output file", run.output_name, true},
        {"framemd5 file", run.framemd5_name, bool(run.actions[Action_FrameMd5])},
    };
    for (const auto& output : outputs)
    {
        if (!output.written)
            continue;
        const std::string reason = OutputName_Conflict(output.name, run.inputs, run.files);
        if (reason.empty())
            continue;
        run.ProgressIndicator_Stop();
        std::cerr << "Error: the " << output.what << " " << output.name << " " << reason << ".\n"
                  << "Please choose an output name outside of the inputs." << std::endl;
        return true;
    }
    return false;
}
