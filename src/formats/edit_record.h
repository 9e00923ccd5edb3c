// What the --edit of one run changed: the readers' apply step hands every
// file's changed header bytes to Write, which counts the file as changed once
// they reached it. The run owns the record; the readers of all parsing
// threads of a sequence share it (Write and NextInput lock), and the run
// reads Changed once those threads are joined, to tell the user which files
// an edit that could not finish has already changed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class filemap;

class edit_record
{
public:
    struct file
    {
        uint64_t Input;       // the edited input it belongs to, in the run's order
        uint64_t OrderNumber; // its place in the input's sequence
        std::string Name;     // as the reader names it in reports
    };

    // Bytes [Begin, End) of the map are made to reach the file: those of a
    // mapped file are there already, those of a file read into memory are
    // written back. 0 on success, and the file counts as changed; a failed
    // write does not count it, though part of it may have reached the file.
    int Write(filemap& Map, uint64_t Begin, uint64_t End, const std::string& Name, uint64_t OrderNumber);

    // The files written from now on belong to the next edited input.
    void NextInput();

    // The changed files in input order, then in sequence order.
    std::vector<file> Changed() const;

    // The file write itself (filemap::WriteBack when empty): tests put in
    // one that fails for a chosen file. Same result convention as Write.
    std::function<int(filemap& Map, uint64_t Begin, uint64_t End, const std::string& Name)> WriteBack;

private:
    mutable std::mutex Mutex_;
    uint64_t Input_ = 0;
    std::vector<file> Changed_;
};
