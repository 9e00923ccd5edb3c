#include "core/file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool Exists(const std::string& path, bool follow)
{
    struct stat info;
    return (follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0;
}

} // namespace

int file::Open(const std::string& base, const std::string& name, bool exclusive, bool truncate)
{
    Close();
    std::string path = base + name;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0) | (truncate ? O_TRUNC : 0);
    int descriptor = open(path.c_str(), flags, 0644);
    if (descriptor == -1)
    {
        // Create the missing folders from the top down. Only '/' separates
        // folders here: '\' is an ordinary character of a name on this host.
        for (size_t i = 1; i < path.size(); ++i)
        {
            if (path[i] != '/')
                continue;
            std::string folder = path.substr(0, i);
            if (Exists(folder, true))
                continue;
            if (mkdir(folder.c_str(), 0755) != 0 && !Exists(folder, true))
                return cannot_create_directory;
        }
        descriptor = open(path.c_str(), flags, 0644);
        if (descriptor == -1)
        {
            if (Exists(path, false))
                return already_exists;
            return exclusive ? cannot_create_file : cannot_write;
        }
    }
    descriptor_ = descriptor;
    path_ = name;
    return ok;
}

int file::Write(const uint8_t* data, uint64_t size)
{
    uint64_t done = 0;
    while (done < size)
    {
        ssize_t result = write(descriptor_, data + done, std::min<uint64_t>(size - done, 0x7ffff000));
        if (result < 0 && errno == EINTR)
            continue; // a signal is no write failure
        if (result <= 0)
            break;
        done += uint64_t(result);
    }
    return done == size ? ok : cannot_write;
}

int file::Seek(uint64_t offset, int origin)
{
    if (descriptor_ == -1)
        return cannot_create_file;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return lseek(descriptor_, off_t(offset), whence) == -1 ? cannot_seek : ok;
}

int file::SetEndOfFile()
{
    if (descriptor_ == -1)
        return cannot_create_file;
    off_t position = lseek(descriptor_, 0, SEEK_CUR);
    if (position == -1 || ftruncate(descriptor_, position) != 0)
        return cannot_write;
    return ok;
}

int file::Close()
{
    if (descriptor_ == -1)
        return ok;
    int result = close(descriptor_);
    descriptor_ = -1;
    path_.clear();
    return result ? cannot_write : ok;
}
