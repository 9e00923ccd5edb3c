/*
 * Holds one folder open and turns full paths into names relative to its descriptor. Open closes
 * the previous folder first, so a failed call leaves the object closed.
 */
#include "core/directory.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int directory::Open(const std::string& path)
{
    Close();
    std::string copy = path.empty() ? std::string(".") : path;
    // A trailing '/' is dropped except after a volume name ("c:/").
    if (copy.size() > 1 && copy.back() == '/' && copy[copy.size() - 2] != ':')
        copy.pop_back();
    int descriptor = open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor == -1)
        return 1;
    descriptor_ = descriptor;
    // The caller's spelling is kept because RelativeName compares characters: a folder opened as
    // "scan" does not match "./scan/a.dpx".
    path_ = path;
    return 0;
}

int directory::OpenParent(const std::string& file_path)
{
    size_t slash = file_path.rfind('/');
    return Open(slash == std::string::npos ? std::string() : file_path.substr(0, slash + 1));
}

void directory::Close()
{
    if (descriptor_ == -1)
        return;
    close(descriptor_);
    descriptor_ = -1;
    path_.clear();
}

const char* directory::RelativeName(const char* path) const
{
    if (descriptor_ == -1 || !path)
        return nullptr;
    size_t length = path_.size();
    if (std::strncmp(path, path_.c_str(), length) != 0)
        return nullptr;
    const char* rest = path + length;
    // The folder's own path must end at a component boundary of `path`.
    if (length && path_.back() != '/')
    {
        if (*rest != '/')
            return nullptr;
        ++rest;
    }
    // Refuses the folder's own path and anything deeper: for "scan", the path "scan/sub/a.dpx"
    // leaves "sub/a.dpx", which still has a slash.
    if (!*rest || std::strchr(rest, '/'))
        return nullptr;
    return rest;
}
