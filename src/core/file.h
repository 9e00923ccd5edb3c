// The write side of a file: opens a path below a base folder, creating the
// missing folders, and writes, seeks, truncates and closes with small result
// codes (never exceptions).
#pragma once

#include <cstdint>
#include <string>

class file
{
public:
    // Result codes of the operations; the file-writer messages of the error
    // registry are numbered one lower.
    enum result : int
    {
        ok = 0,
        cannot_create_directory = 1,
        cannot_create_file = 2, // also Seek and SetEndOfFile on a closed file
        already_exists = 3,
        cannot_write = 4,       // any other open failure; write, close or truncation failure
        cannot_seek = 5,
    };

    file() = default;
    ~file() { Close(); }
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    // Opens base + name (plain concatenation) write-only, created when absent
    // (mode 0644), exclusively or truncated when asked; missing parent
    // folders are created (mode 0755) when the first open fails.
    int Open(const std::string& base, const std::string& name, bool exclusive, bool truncate);
    // Writes the whole range at the current position.
    int Write(const uint8_t* data, uint64_t size);
    // Origin 1: from the current position, 2: from the end, else from the start.
    int Seek(uint64_t offset, int origin = 0);
    // Cuts the file at the current position.
    int SetEndOfFile();
    int Close();
    bool IsOpen() const { return descriptor_ != -1; }
    // The name given to the last successful Open (without the base).
    const std::string& Path() const { return path_; }

private:
    int descriptor_ = -1;
    std::string path_;
};
