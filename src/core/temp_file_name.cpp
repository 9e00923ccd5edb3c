/*
 * Builds names from a given name, the process id and a counter; MakeTempFileName proves a name
 * free by creating the file, while PartialFileName only composes text and touches no file.
 */
#include "core/temp_file_name.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

const char PartialSuffix[] = ".inkwashed_partial";

std::string MakeTempFileName(const std::string& name, const std::string& suffix)
{
    const char* variable = std::getenv("TMPDIR");
    std::string folder = variable && *variable ? variable : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    std::string stem = folder + name + '.' + std::to_string(getpid());
    for (int n = 0; n < 100; ++n)
    {
        std::string candidate = stem + (n ? '.' + std::to_string(n) : std::string()) + suffix;
        int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor != -1)
        {
            // Only the path is returned: the empty file stays on disk and keeps the name taken.
            close(descriptor);
            return candidate;
        }
        if (errno != EEXIST && errno != ELOOP)
            return std::string(); // the folder itself refuses: another place is needed
    }
    return std::string();
}

std::string PartialFileName(const std::string& name, unsigned n)
{
    std::string tail = '.' + std::to_string(getpid()) + (n ? '.' + std::to_string(n) : std::string()) + PartialSuffix;
    constexpr size_t NameMax = 255;
    size_t keep = name.size();
    // Only the name is cut, so the process id and number that tell candidates apart survive. With
    // process id 1234 and n = 0 the tail has 23 bytes, which leaves 232 for the name.
    if (keep + tail.size() > NameMax)
    {
        keep = NameMax - tail.size();
        // Not inside a UTF-8 sequence: back to the byte that starts one.
        while (keep && (uint8_t(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + tail;
}
