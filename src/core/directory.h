// An open folder, so that many files of one folder can be opened relative to
// it (openat) without walking the whole path for each of them.
#pragma once

#include <string>

class directory
{
public:
    directory() = default;
    ~directory() { Close(); }
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;

    // 0 on success, 1 on failure. An empty path opens the current folder.
    int Open(const std::string& path);
    // Opens the folder part of a file path (up to and including its last
    // '/'), the current folder when the path has none.
    int OpenParent(const std::string& file_path);
    void Close();
    bool IsOpen() const { return descriptor_ != -1; }

    int Descriptor() const { return descriptor_; }
    const std::string& Path() const { return path_; }

    // The name to give openat for a file directly inside this folder, pointing
    // into the characters of `path`; null when the folder is not open or
    // `path` is not a plain name inside it. Only whole path components match:
    // the folder "scan" never serves "scan2/a.dpx" nor "scana.dpx".
    const char* RelativeName(const char* path) const;

private:
    int descriptor_ = -1;
    std::string path_; // exactly as passed to Open
};
