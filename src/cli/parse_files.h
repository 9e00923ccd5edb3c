// Running readers over the inputs: RunParser, the one place where a reader
// parses one file (the first file of an input, the later files of a
// sequence, a Matroska input), and the analysis of the later files of a
// numbered sequence, in order on the calling thread or by worker threads.
//
// Threads: ParseFiles runs on the main thread. With two io threads or more,
// it starts io_threads - 1 worker threads and works as the last one itself;
// the workers take files through one atomic index, each with its own reader
// (prepared from the first file's reader) and its own file map, and are all
// joined before ParseFiles returns. They share the run's error registry, hash
// store and reversibility writer, which lock themselves; the writer appends
// the files' records in file order whatever order they finish in.
#pragma once

#include "cli/file_list.h"
#include "cli/run_records.h"

#include <atomic>
#include <cstdint>
#include <vector>

class core;
class directory;
class filemap;
class input_base;
class input_base_uncompressed;

// Parses one file with the reader: the reader takes a copy of the run's
// action bits (with the padding check when `force_padding`), the run's hash
// store and the timing record (may be null). True when the run must stop:
// an OpenEXR input to encode without --check, or any error in the registry
// (with the advice of output version 2 when the reversibility data became
// too big).
bool RunParser(core& run, input_base& reader, filemap& file_map, parse_info_rates* timing, bool force_padding);

// A file the reader recognised is present: with --hash its MD5 says so to
// the run's hash store. Without it, the conformance check still compares the
// names of the checksum lists among the inputs with the files present: the
// store is given the reader's file name alone.
void PresentFile_Give(core& run, const input_base& reader);

// Parses files[1 ..] of a sequence whose first file the reader has parsed
// (`first_map` is its file map). `first_file_padding`: the first file had
// non-zero padding bits, so every file is checked for them. True on failure
// or when the user asked to stop.
bool ParseFiles(core& run, input_base_uncompressed& first_reader, filemap& first_map, const std::vector<FileEntry>& files,
                bool first_file_padding);

// What the workers of one sequence share.
struct parse_files_shared
{
    core* run = nullptr;
    std::atomic<uint64_t> next{1};
    uint64_t count = 0;
    const std::vector<FileEntry>* files = nullptr;
    bool first_file_padding = false;
    // 0: mapped; all ones: read whole into memory; else the bytes to read.
    uint64_t read_size = 0;
    directory* folder = nullptr;
    const sequence_format* format = nullptr; // null: files are not compared with the first
    std::atomic<bool> failed{false};
    std::atomic<bool> ran_out{false};
};

// One worker's loop: takes the next file until none is left, a file failed
// (unless editing, which goes on) or the user asked to stop.
void ParseFiles_Worker(parse_files_shared& shared, input_base_uncompressed& reader, filemap& file_map);

// Opens files[index], parses it and compares it with the first file. True on
// failure.
bool ParseFiles_File(core& run, input_base_uncompressed& reader, filemap& file_map, const std::vector<FileEntry>& files,
                     bool first_file_padding, uint64_t read_size, directory* folder, uint64_t index,
                     const sequence_format* format);

// The name a reader stores for a file: the path without the run's leading
// base_path_length characters, with '/' separators.
std::string RelativeName(const core& run, const std::string& name);
