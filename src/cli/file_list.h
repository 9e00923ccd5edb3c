// Input discovery: the paths of the command line become the run's list of
// files (every file under a given folder, found by a recursive walk, and
// every file given by name), sorted in natural order, with the number of
// leading characters that the stored relative names leave out, so that they
// begin with the input folder's own name.
//
// Everything here runs on the main thread before the analysis starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class directory;
class errors;
class filemap;

// One file of the run. `size` 0 means unknown: the opening code asks the
// file system (discovery always stores 0).
struct FileEntry
{
    std::string name;
    uint64_t size = 0;

    bool operator==(const FileEntry&) const = default;
};

// Natural order of two byte strings: runs of decimal digits compare by
// value (the one with fewer leading zeros first when the values are equal), a
// digit sorts before any other byte, other bytes compare as unsigned bytes.
// -1, 0 or 1. A total order: 0 only for equal strings.
int NaturalCompare(const std::string& a, const std::string& b);

// a before b in natural order of their names.
inline bool operator<(const FileEntry& a, const FileEntry& b) { return NaturalCompare(a.name, b.name) < 0; }

// True when `stat` succeeds and names a folder.
bool IsDirectory(const std::string& path);

// The position at which the name of the file's parent folder begins
// ("a/b/c.dpx" gives 2, "c.dpx" 0, "./c.dpx" 2).
uint64_t ParentFolderOffset(const std::string& path);

// Appends every file found under the folder (the names of the walk are
// folder + "/" + entry name). Files whose names begin with '.' and the tool's
// own reversibility data files are left out; folders beginning with '.' are
// walked. The paths of the files left out for their leading '.' go to
// `dot_files` when given (the reversibility data files do not, whatever their
// names). A folder that cannot be listed (the given one or one below it) is
// appended to `unreadable`, so the caller can refuse the run instead of
// packing an archive with missing files.
void WalkDirectory(const std::string& folder, std::vector<FileEntry>& files, std::vector<std::string>& unreadable,
                   std::vector<std::string>* dot_files = nullptr);

// One entry of a listing. `directory_kind`: 1 a folder, 0 anything else the
// listing reports, -1 a type the listing does not report (the entry is then
// asked with lstat, so that it is neither skipped nor followed when it is a
// link).
void WalkDirectory_Entry(const std::string& folder, const std::string& entry_name, bool hidden, std::vector<FileEntry>& files,
                         int directory_kind, uint64_t size, std::vector<std::string>& unreadable,
                         std::vector<std::string>* dot_files = nullptr);

// "Info: files whose names begin with a dot are left out:" and the names, at
// most ten and then "...", one per line; empty without names.
std::string DotFiles_Text(const std::vector<std::string>& names);

// Opens an input for reading: read into memory when `read_in_memory_size` is
// not 0, else mapped. A writable open that fails is tried again read-only.
// What is not a regular file is never opened. On failure reports "file (can
// not be open)" with the name as sample text, followed by " (not a regular
// file)" for such a file, else by the system's reason between parentheses
// ("(No such file or directory)", "(Permission denied)") when it gave one
// (input coherency, when a registry is given), and returns true.
bool OpenOrReport(filemap& map, const std::string& name, uint64_t size, errors* registry, bool writable,
                  uint64_t read_in_memory_size, directory* folder);
