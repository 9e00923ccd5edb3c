// Test-side encoding: source files analysed by the format readers, their
// records handed to the run's reversibility writer, and the real ffmpeg
// encoding them into a Matroska file with the reversibility data attached
// (output version 1) or appended by the writer's version-2 pass, in the form
// the run's command builder gives the command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_matroska
{

struct source
{
    source(std::string format_, std::vector<std::string> names_, std::string pattern_ = std::string(), uint64_t first_number_ = 0)
        : format(std::move(format_)), names(std::move(names_)), pattern(std::move(pattern_)), first_number(first_number_)
    {
    }
    // "dpx", "tiff", "psd", "exr", "wav", "aiff", "avi", or "attachment".
    std::string format;
    // Relative to the root, '/' separators, beginning with the input
    // folder's name; an image sequence lists every file in order.
    std::vector<std::string> names;
    // Image sequences: ffmpeg's input pattern relative to the root and the
    // first number.
    std::string pattern;
    uint64_t first_number;
    // The names stored for the files, when not their relative names.
    std::vector<std::string> stored = {};
};

struct encoding
{
    std::string root;
    std::vector<source> sources;
    int version = 1;
    bool hash = false; // FileMD5 of every file
    std::string mkv;   // the output
    std::string doc;   // the reversibility data file (made beside the output when empty)
};

// Empty on success, else what failed.
std::string Encode(encoding& e);

// Restores the file with the Matroska reader into out_dir and compares every
// source file with its restored copy; empty when all are equal, else a
// description of the differences and of the registry's report.
// method: the file-access method; threads: the decoding pool's size (none
// below 2).
std::string RestoreAndCompare(const encoding& e, const std::string& out_dir, int method = 0, unsigned threads = 0);

// The check by MD5 only, as after an encoding with hashes: every restored
// file's MD5 against the one stored; the registry's report.
std::string HashCheck(const encoding& e);

} // namespace test_matroska
