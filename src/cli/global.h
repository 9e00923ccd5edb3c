// The settings and shared state of one run: the `global` layer of the run
// object (`core`, core.h, adds the file list, the output description and the
// reversibility writer). The program has exactly one run object, built before
// every other static table and destroyed after them (main.cpp); every part of
// the run reaches it through the reference handed down from `main`.
//
// Threads: the option setters, input discovery, the ffmpeg probes and the
// decoder check run on the main thread before or between the analyses. The
// analysis workers increment `progress_count`, read `stop_requested` and may
// stop the progress line when they refuse a file, several at once; the SIGINT
// handler only touches `stop_armed` and `stop_requested`; prompts from output
// threads write `progress_paused` and notify `progress_condition`.
#pragma once

#include "cli/file_list.h"
#include "core/action_flags.h"
#include "core/errors.h"
#include "core/filemap.h"
#include "core/run_shared.h"
#include "core/ticker.h"
#include "formats/edit_record.h"
#include "reversibility/intermediate_write.h"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class hashes;
class progress_line;

// The overwrite question: (answer mode pointer, file name, suffix text shown
// after "already exists", may-remember flag, paused-flag pointer, condition
// pointer) -> 1 keep the file, 2 overwrite.
using ask_overwrite_callback = ask_overwrite_function;
// The yes/no question: (question text) -> the answer.
using ask_yes_no_callback = bool (*)(const std::string& question);

class global
{
public:
    global();
    virtual ~global();
    global(const global&) = delete;
    global& operator=(const global&) = delete;

    // --- Settings of the command line ---
    //
    // Those without a value here hold, from construction on, the value the
    // option table gives them for when their option is not given
    // (CommandLine_Defaults, command_line.h); the parser puts them back to it
    // when it starts.

    std::map<std::string, std::string> ffmpeg_input_options;  // written before ffmpeg's input
    std::map<std::string, std::string> ffmpeg_output_options; // written before ffmpeg's output
    std::vector<std::string> output_arguments;                // passed to ffmpeg after the output name
    std::map<std::string, std::string> edit_values;           // --edit key=value pairs
    bool edit_mode;
    uint64_t io_threads;                    // analysis threads; 0 until the parser applies its default
    int64_t attachment_max_size;            // bytes; -1 stands for 4 MiB
    std::string reversibility_file_name;
    std::string output_name;                // Matroska output (encoding) or output folder (decoding)
    std::string framemd5_name;
    std::string log_name;
    std::string bin_name;                   // the ffmpeg executable as it goes into a shell command
    int io_method;                          // file access method of the inputs
    bool display_command;                   // -d: the ffmpeg command is printed, not run
    bool file_inputs_accepted;              // an image file is accepted without its folder
    bool file_given;                        // --file
    bool input_has_directory = false;
    bool input_has_file = false;
    bool output_name_given;
    bool decoder_given;
    bool output_hash_given;                 // --compute-output-hash itself (--all and --none set its bit too)
    bool quiet;
    bool show_stats;
    action_flags actions;
    std::vector<uint64_t> vulkan_devices;   // device indexes named by --decoder
    uint64_t base_path_length = 0;          // leading characters the stored relative names leave out
    std::vector<std::string> inputs;        // input paths as written
    std::set<int> hidden_arguments;         // argument positions the log's parameter list leaves out
    int answer_mode = 0;                    // 0 ask, 1 answer no, 2 answer yes
    std::unique_ptr<::hashes> hashes;       // the run's hash-list store
    ::errors errors;                        // the run's error registry
    bool edit_applied = false;
    std::bitset<12> edit_refused_kinds;     // reader kinds met by --edit with nothing to edit
    edit_record edit_changes;               // the files --edit changed, shared by the readers
    ask_overwrite_callback ask_overwrite = nullptr;
    ask_yes_no_callback ask_yes_no = nullptr;
    std::unique_ptr<std::string> log_text;  // the log file being built
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> stop_armed{false};
    std::vector<double> durations;          // seconds, one per analysed stream
    std::vector<std::string> duration_names;
    std::string decoder_check_message;      // left by CheckDecoders for its caller

    // --- Analysis progress line ---

    std::condition_variable progress_condition;
    std::atomic<bool> progress_paused{false};
    std::atomic<uint64_t> progress_count{0};
    uint64_t progress_total = 0;
    ticker progress_ticker{progress_paused, progress_condition}; // the line's thread

    // --- The ffmpeg executable ---

    std::string ffmpeg_version;
    int libavcodec_version = 0;             // (major << 16) | (minor << 8) | micro; 0 unknown
    bool ffmpeg_version_probed = false;
    bool bin_name_given = false;
    std::string decoder_value;              // --decoder as written, for messages
    // The first Vulkan device of `vulkan_devices` that could not be opened,
    // -1 when all were; unset until CheckDecoders first needs them.
    std::optional<int64_t> vulkan_device_unavailable;
    bool input_option_seen = false;         // an -i option was met
    bool output_name_seen = false;          // the output name after -i was met
    bool information_printed = false;       // --help, --help-edit or --version was printed
    // The arguments that options took as their values, with the option that
    // took each, in command-line order.
    std::vector<std::pair<std::string, std::string>> option_values;

    // The reversibility data file was made by ReversibilityFile_Choose in the
    // temporary folder (empty, exclusively, for this run): it is this run's
    // own file and is removed even when nothing was written to it.
    bool reversibility_file_temporary = false;

    // --- The command line (option_parser.cpp, ffmpeg_options.cpp) ---

    // Fills the settings from the arguments (argv[0] is the program name).
    // 0 to go on, 1 after a refusal whose message is printed. Without any
    // argument it prints the usage and returns 0 with nothing set.
    int ParseCommandLine(const char* const* argv, int argc);
    // One single-dash argument that is none of the tool's own options; may
    // move `position` past its value. 0 accepted, 1 refused.
    int SetFFmpegOption(const char* const* argv, int& position, int argc);
    // Prints why an option is refused, after asking `executable` (the
    // default ffmpeg when empty) whether it is an option of ffmpeg. Returns 1.
    int RejectOption(const std::string& option, const std::string& executable);
    // Fills the encoding options the user left out; 1 after refusing an FFV1
    // level that cannot go with slices.
    int SetFFmpegDefaults();

    // --- Input discovery (file_list.cpp) ---

    // Turns `inputs` into `files`; 0, or 1 after printing why the inputs are
    // refused.
    int BuildFileList(std::vector<FileEntry>& files);
    // Chooses the reversibility data file, when no option named it: a new
    // file in the temporary folder named after the output or the first input
    // (reversibility_file_temporary), else beside that input. Called when
    // the first input to pack is met, so that a run that only restores
    // leaves nothing in the temporary folder.
    void ReversibilityFile_Choose();

    // The channel of every file the run writes (the reversibility data, the
    // concatenation lists): the shared answer, the overwrite question, the
    // analysis progress line's paused flag and condition, and the registry.
    prompt_channel PromptChannel();

    // --- Analysis progress line (progress_indicator.cpp) ---

    void ProgressIndicator_Start(uint64_t total);
    void ProgressIndicator_Increment() { progress_count.fetch_add(1); }
    void ProgressIndicator_Stop();
    // One tick of the line's thread: draws the line when it changed.
    void ProgressIndicator_Show(progress_line& line);

    // --- The ffmpeg executable and the decoders (ffmpeg_probes.cpp) ---

    int SetBinName(const std::string& value);
    std::string FFmpegVersion();
    bool LibavcodecIsOlder();
    bool CheckDecoders(bool matroska_input);

    // --- Option values (option_values.cpp); 0 accepted, 1 refused ---

    int SetEncode(bool value);
    int SetDecode(bool value);
    int SetHash(bool value);
    int SetCoherency(bool value);
    int SetQuorl(bool value);
    int SetInfo(bool value);
    int SetCheck(bool value);
    int SetQuickCheck();
    int SetCheckPadding(bool value);
    int SetQuickCheckPadding();
    int SetAcceptGaps(bool value);
    int SetFrameMd5(bool value);
    int SetFrameMd5An(bool value);
    int SetFrameMd5FileName(const std::string& value);
    int SetOutputHash();
    int SetOutputName(const std::string& value);
    int SetLogName(const std::string& value);
    int SetDisplayCommand();
    int SetAcceptFiles();
    int SetAll(bool value);
    // The deprecated values of --check; `position` is the parser's index of
    // the argument after "--check", moved past the value when it is consumed.
    int SetCheck_Value(const std::string& value, int& position);
    int SetOutputVersion(const std::string& value);
    int SetIO(const std::string& value);
    int SetDecoder(const std::string& value);
    int SetEdit(const std::string& value);
    // The numeric options, with the value the parser found after them.
    int SetThreads(const std::string& value);   // -threads
    int SetIoThreads(const std::string& value); // --io-threads
    int SetFrameRate(const std::string& value); // -framerate
};
