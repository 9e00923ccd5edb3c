// The run object: the settings and shared state of `global`, then the run's
// file list, its output description and its single reversibility writer.
// Destruction order matters: the writer (which closes its file) goes first,
// then the output description, then the file list, then `global`.
#pragma once

#include "cli/file_list.h"
#include "cli/global.h"
#include "cli/run_records.h"
#include "reversibility/reversibility_writer.h"

#include <string>
#include <vector>

struct ffmpeg_decode_failure;
class restore_tally;

// The files a restore or a check of one Matroska file writes or compares:
// the output folder and the stored names below it.
struct restored_files
{
    std::string folder;
    std::vector<std::string> names;
    bool decoded = false; // written, else compared
};

class core : public global
{
public:
    core();
    ~core() override;

    std::vector<FileEntry> files;          // the input files in natural order
    std::vector<stream> streams;           // one per output track of the ffmpeg command
    std::vector<attachment> attachments;   // small files that travel as attachments
    // Empty files among the inputs: ffmpeg cannot attach them, so they travel
    // in the reversibility data alone (name and size 0) and are listed with
    // the attachments in the track report.
    std::vector<attachment> empty_files;
    reversibility_writer writer;           // the run's reversibility data
    // The refusal of too big reversibility data was printed: the workers that
    // meet it after the first one stay silent.
    std::atomic<bool> big_data_reported{false};
    // The error summary as the warnings question printed it: the end of the
    // run does not print the same summary again.
    std::string report_shown;
    // What the restores and checks of the run wrote or compared, kept while
    // a log is kept: the log is never written over one of those files.
    std::vector<restored_files> restored;

    // One invocation: options, inputs, encoding or decoding, checks and
    // reports. Returns the process exit code.
    int Run(const char* const* argv, int argc);
    // The run after its options: everything that follows the option parser,
    // on the settings as they stand (argv and argc only go into the log).
    int Run_WithOptions(const char* const* argv, int argc);

    // --- Input dispatch (input_dispatch.cpp, parse_uncompressed.cpp) ---

    // Offers entry `index` of `files` to the Matroska input driver, then to
    // the raw-format readers; a file nobody recognises becomes an attachment
    // when it is small. 0, or a failure code after the reason was reported.
    int ParseFile(size_t index);
    // Decodes, checks or describes a Matroska input (the check after
    // encoding too, without a name); sets `handled` when the input is a
    // Matroska file.
    int ParseFile_Compressed(parse_info& info, const std::string* file_name);
    // Tries the raw-format readers in kind order, then a hash list (with
    // conformance checks), then the reader of unknown files; a recognised
    // raw input becomes one stream. 0 or 1.
    int ParseFile_Uncompressed(parse_info& info, size_t index);
};

// What a restore (decode) or check stopped by the user did: the files done,
// then those not done, at most their first ten names, "..." for more.
std::string StopText(const restore_tally& tally, bool decode, const std::string& output_folder);

// "\nInfo: Output file MD5 is not computed, --compute-output-hash needs
// --check.": said where the MD5 would have been shown, when
// --compute-output-hash was given and the produced or given Matroska file is
// not read whole (a quick check, --no-check, --info alone).
std::string OutputHash_NotComputed_Text();

// Whether a check stopped by this decoder failure is run again with one Vulkan
// decoder fewer on the failing device: a Vulkan decoder that failed early (in
// the first 256 frames, or before 1/256 of the file was read).
bool DecoderRetry_Wanted(const ffmpeg_decode_failure& failure, double progress_fraction);
