// Numbered image sequences and the coherency checks between their files and
// between the tracks of a run.
//
// DetectSequence finds the other files of the sequence whose first file has
// just been recognised, takes them out of the run's file list (so they are
// not offered again as inputs) and builds what the ffmpeg command needs: the
// name pattern ("%0<width>d" in place of the number), the first and last
// numbers as written and, when the numbering has gaps, the list of every file.
// The number is the last run of at most 9 digits of the file's own name.
//
// Gaps go to the error registry (input coherency) as warnings, as errors with
// --no-accept-gaps, and not at all with --accept-gaps; the sequence goes on
// after a gap in every case.
#pragma once

#include "cli/file_list.h"
#include "cli/run_records.h"
#include "core/action_flags.h"

#include <cstdint>
#include <string>
#include <vector>

class errors;
class input_base_uncompressed;

// `list` is the run's sorted file list, `index` the position of the first
// file. With `check_on_disk` the members are found on disk (one file was
// given as input) instead of in the list; with `probe_next_file` a file that
// follows the last member on disk forces the file list, so that a pattern
// cannot take it too. Names in the reports leave out `base_path_length`
// characters.
void DetectSequence(std::vector<FileEntry>& list, bool check_on_disk, bool probe_next_file, size_t index,
                    std::vector<FileEntry>& sequence_files, uint64_t base_path_length, std::string& pattern,
                    std::string& first_number, std::string& last_number, std::string& file_list_text,
                    const action_flags& actions, errors* registry);

// Reports (input coherency, incoherent) the shortest and the longest stream
// when they differ by more than one second.
void CheckDurations(const std::vector<double>& durations, const std::vector<std::string>& names, errors* registry);

// Compares a later file of a sequence with its first file: flavour, frame
// size and orientation. True when something differs; each difference is
// reported (input coherency, unsupported) with the file's name.
bool CompareWithFirstFile(const sequence_format& first, const input_base_uncompressed& reader, errors* registry);

// Decimal texts of any length, as sequence numbers are written.
// Adds one, keeping the width ("0099" gives "0100", "999" gives "1000").
void DecimalIncrement(std::string& number);
// Compares the values (leading zeros ignored): -1, 0 or 1.
int DecimalCompare(const std::string& a, const std::string& b);
