/*
 * Builds ordered folder and file lists from the executable's path, PATH and the build's system
 * folders. The library candidates are only listed, and the loader tests them; for the executable
 * each file is tested here and the first match wins. Joining always adds "/", so folders are kept
 * without a trailing one and the root is "".
 */
#include "decode/ffmpeg/ffmpeg_search.h"

#include "core/platform.h"
#include "decode/ffmpeg/ffmpeg_build.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The empty suffix comes first, so the tool's own folder is searched before its subfolders.
const char* const ExecutableDirectorySuffixes[] = {"", "/ffmpeg", "/ffmpeg/lib", "/ffmpeg/bin"};

} // namespace

std::vector<std::string> Executable_Directories(const std::string& executable_path)
{
    std::vector<std::string> directories;
    // Cuts at the first NUL, for a path handed over with its buffer's padding; without one, find
    // gives npos and the whole string is kept.
    std::string path = executable_path.substr(0, executable_path.find('\0'));
    if (!path.empty())
    {
        // realpath with no buffer allocates what the path needs: no fixed
        // limit cuts a deep folder.
        if (char* resolved = realpath(path.c_str(), nullptr))
        {
            path = resolved;
            std::free(resolved);
        }
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return directories;
    // "/opt/t/app" gives "/opt/t", "/opt/t/ffmpeg", "/opt/t/ffmpeg/lib" and "/opt/t/ffmpeg/bin".
    std::string directory = path.substr(0, slash);
    for (const char* suffix : ExecutableDirectorySuffixes)
        directories.push_back(directory + suffix);
    return directories;
}

std::vector<std::string> Executable_Directories()
{
    return Executable_Directories(platform::ExecutablePath());
}

std::vector<std::string> Path_Directories(const char* path_value)
{
    std::vector<std::string> directories;
    if (!path_value)
        return directories;
    std::string value(path_value);
    size_t begin = 0;
    // "/usr/bin/::bin:/" gives "/usr/bin" and "": the empty entry and the relative "bin" are
    // skipped.
    while (begin < value.size())
    {
        size_t end = value.find(':', begin);
        if (end == std::string::npos)
            end = value.size();
        std::string entry = value.substr(begin, end - begin);
        // Moved on before the skip below, or a skipped entry would loop for ever; after the last
        // entry it passes the size and ends the loop.
        begin = end + 1;
        if (entry.empty() || entry[0] != '/')
            continue;
        while (entry.size() > 1 && entry.back() == '/')
            entry.pop_back();
        if (entry == "/")
            entry.clear();
        directories.push_back(entry);
    }
    return directories;
}

bool Executable_Find_In(const std::string& directory, const char* name, std::string& out)
{
    std::string candidate = directory + "/" + name;
    struct stat info;
    // The regular file test is needed because a folder can pass X_OK too, as search permission.
    if (stat(candidate.c_str(), &info) || !S_ISREG(info.st_mode) || access(candidate.c_str(), X_OK))
        return false;
    out = candidate;
    return true;
}

std::string FFmpeg_Binary_Find(const std::vector<std::string>& executable_directories, const std::vector<std::string>& path_directories)
{
    std::string found;
    for (const std::string& directory : executable_directories)
        if (Executable_Find_In(directory, "ffmpeg-qz", found))
            return found;
    for (const std::string& directory : path_directories)
        if (Executable_Find_In(directory, "ffmpeg-qz", found))
            return found;
    // A plain ffmpeg in PATH is left to the shell's own search.
    for (const std::string& directory : executable_directories)
        if (Executable_Find_In(directory, "ffmpeg", found))
            return found;
    return std::string();
}

std::vector<std::string> FFmpeg_Library_Candidates(const std::vector<std::string>& executable_directories, const std::vector<std::string>& system_directories)
{
    std::vector<std::string> candidates;
    // The name is the outer loop, so a qz library in the last system folder still comes before a
    // plain one beside the tool. With four executable and three system folders this lists 14
    // files.
    for (const char* name : {ffmpeg_build::AvcodecQzName, ffmpeg_build::AvcodecName})
    {
        for (const std::string& directory : executable_directories)
            candidates.push_back(directory + "/" + name);
        for (const std::string& directory : system_directories)
            candidates.push_back(directory + "/" + name);
    }
    return candidates;
}

std::vector<std::string> FFmpeg_SystemLibraryDirectories()
{
    return std::vector<std::string>(std::begin(ffmpeg_build::SystemLibraryDirectories), std::end(ffmpeg_build::SystemLibraryDirectories));
}
