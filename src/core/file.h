// The write side of a file: opens a path below a base folder, creating the
// missing folders, and writes, seeks, truncates and closes with small result
// codes (never exceptions).
//
// A restored file is written under a temporary name beside its real one
// (Open_Temporary) and takes its real name only once it is complete and
// known to be right (Commit); otherwise it is removed (Discard). The
// temporary file is this object's alone: created exclusively, and renamed or
// removed only while it is still the file this object created, so that a
// file somebody else put under that name is never taken nor deleted. An
// object destroyed with a temporary file still pending removes it.
//
// After a failure, LastError holds the system's error number (0 when the
// system gave none) and, for cannot_create_directory, FailedFolder the
// folder that could not be made: the reports quote both. LastErrorText is
// the reason in words.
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
        cannot_write = 4,       // any other open failure; write, close, truncation or rename failure
        cannot_seek = 5,
    };

    file() = default;
    ~file();
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    // A pending temporary file changes hands with its descriptor.
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;

    // Opens base + name (plain concatenation) write-only, created when absent
    // (mode 0644), exclusively or truncated when asked; missing parent
    // folders are created (mode 0755) when the first open fails. What stands
    // under the name and is not a regular file (a folder, a FIFO, a socket,
    // a device; a link is followed) is not opened: cannot_write, and
    // NotRegularType says what stands there.
    int Open(const std::string& base, const std::string& name, bool exclusive, bool truncate);
    // Creates, exclusively and without following links, a new empty file in
    // the folder of base + name, under the first free name that
    // PartialFileName gives for the name's last component; missing folders
    // are created as by Open. The real name is kept for Commit.
    int Open_Temporary(const std::string& base, const std::string& name);
    // Closes the temporary file and gives it its real name. replace false:
    // only when nothing stands under that name (already_exists otherwise);
    // true: what stands there is replaced, unless it is not a regular file
    // (a folder, a FIFO, a socket, a device; a link is followed): then
    // cannot_write, and NotRegularType says what stands there. On failure
    // the temporary file stays pending (Discard removes it).
    int Commit(bool replace);
    // Closes the temporary file, when there is one, and removes it.
    void Discard();
    // Gives the file these permission bits (chmod's form).
    int SetPermissions(uint32_t mode);
    // Writes the whole range at the current position.
    int Write(const uint8_t* data, uint64_t size);
    // Origin 1: from the current position, 2: from the end, else from the start.
    int Seek(uint64_t offset, int origin = 0);
    // Cuts the file at the current position.
    int SetEndOfFile();
    int Close();
    bool IsOpen() const { return descriptor_ != -1; }
    // A temporary file waits for Commit or Discard (open or closed).
    bool IsTemporary() const { return !temporary_path_.empty(); }
    const std::string& TemporaryPath() const { return temporary_path_; }
    // The name given to the last successful Open (without the base).
    const std::string& Path() const { return path_; }
    int LastError() const { return error_; }
    // What stood under the real name when Commit refused to replace it for
    // not being a regular file (the S_IFMT bits), else 0.
    uint32_t NotRegularType() const { return not_regular_type_; }
    // The reason of the last failure in words (the system's text, or what
    // stood under the name); empty when there is none to give.
    std::string LastErrorText() const;
    const std::string& FailedFolder() const { return failed_folder_; }

private:
    // Creates the missing folders of path from the top down.
    int CreateFolders(const std::string& path);
    // The pending temporary file is still the one this object created.
    bool TemporaryIsOurs() const;
    void Forget();

    int descriptor_ = -1;
    std::string path_;
    int error_ = 0;
    uint32_t not_regular_type_ = 0;
    std::string failed_folder_;
    std::string temporary_path_; // pending temporary file, empty when none
    std::string target_path_;    // its real name
    uint64_t temporary_device_ = 0;
    uint64_t temporary_inode_ = 0;
};

// The system's text for an error number ("No space left on device").
std::string SystemErrorText(int error_number);
