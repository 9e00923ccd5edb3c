/*
 * Checks how a command line becomes the state of a run object. Most tests pass an argument list
 * through Parse, which captures both output streams around ParseCommandLine, and then compare the
 * return value, the text on stderr and the fields left in the object. Larger groups of cases are
 * tables played by RunRows, with a new object for each row so that no setting carries over. The
 * tests near the end also call a few free helpers directly, for the current directory, the thread
 * default and the options barred from editing. Tests that change something process-wide, such as
 * the working directory, put it back themselves.
 */
#include "cli/command_line.h"
#include "cli/ffmpeg_probes.h"
#include "cli/global.h"
#include "cli/help.h"
#include "decode/ffmpeg/ffmpeg_functions.h"

#include "cli/fake_ffmpeg.h"
#include "support/action_bits.h"
#include "support/command_arguments.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using test_support::Bits;
using test_support::command_arguments;
using options = std::map<std::string, std::string>;

// What one parse produced outside the run object: the returned value and the complete text of both
// streams. A result of 0 means the arguments were accepted, 1 that one was refused.
struct outcome
{
    int result;
    std::string out;
    std::string err;
};

// Parses {"inkwashed", args...}.
outcome Parse(global& run, const std::vector<std::string>& args)
{
    // The program name takes index 0, so the first entry of args is argument 1. The positions
    // expected in hidden_arguments count the same way.
    const command_arguments arguments(args);
    // Both captures have to start before the parse and end after it. No expectation belongs
    // between them, as a failure message printed there would land in the captured text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = run.ParseCommandLine(arguments.argv(), arguments.argc());
    // Fetching the text also ends the capture. Both streams have to be released before the next
    // Parse, since googletest aborts when a stream is captured twice at the same time.
    std::string err = testing::internal::GetCapturedStderr();
    return {result, testing::internal::GetCapturedStdout(), err};
}

// The contact has to be a macro that expands to a string literal, because it is joined to its
// neighbours at compile time.
const std::string SupportLine = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such option.\n";

// Builds the refusal used for ffmpeg-style options. With a value, NotTested("-v", "info") starts
// with "Error: option -v info not yet tested."; an empty value stands for a missing one and leaves
// no stray blank behind the option.
std::string NotTested(const std::string& option, const std::string& value = std::string())
{
    return "Error: option " + option + (value.empty() ? "" : " " + value) + " not yet tested.\n" + SupportLine;
}

// The refusal for the tool's own options when they come last and their value is absent. NotTested
// covers the same situation for ffmpeg-style options.
std::string Missing(const std::string& option) { return "Error: missing argument for option '" + option + "'.\n"; }

TEST(CommandLine, NoArgumentPrintsTheUsageAndSetsNothing)
{
    global run;
    // Built by hand instead of through Parse because the usage text repeats argv[0] as it was
    // typed, here with the leading "./".
    const char* argv[] = {"./inkwashed"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.ParseCommandLine(argv, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Usage: \"./inkwashed [options] DirectoryName [options]\"\n"
              "\"./inkwashed --help\" for displaying more information\n"
              "or \"man ./inkwashed\" for displaying the man page\n");
    // Bits writes the index of each set action followed by a blank, so an empty string means that
    // no action is set. The empty executable name and the zero thread count below show that this
    // early return also skips the defaults filled in after a full parse.
    EXPECT_EQ(Bits(run.actions), "");
    EXPECT_FALSE(run.hashes);
    EXPECT_TRUE(run.bin_name.empty());
    EXPECT_EQ(run.io_threads, 0u);
}

TEST(CommandLine, DefaultsOfANewRunObject)
{
    global run;
    EXPECT_FALSE(run.edit_mode);
    // Zero stands for "not chosen yet": a successful parse replaces it with a count derived from
    // the hardware, while --io-threads refuses 0 as a value.
    EXPECT_EQ(run.io_threads, 0u);
    EXPECT_EQ(run.attachment_max_size, -1);
    EXPECT_EQ(run.io_method, filemap::method_mmap);
    EXPECT_FALSE(run.display_command);
    EXPECT_FALSE(run.file_inputs_accepted);
    EXPECT_FALSE(run.file_given);
    EXPECT_FALSE(run.output_name_given);
    EXPECT_FALSE(run.decoder_given);
    EXPECT_FALSE(run.quiet);
    EXPECT_FALSE(run.show_stats);
    EXPECT_EQ(Bits(run.actions), "");
}

// A run object can be parsed into more than once, so the parse has to put every setting below back
// to its default instead of trusting the constructor. Each one is first given a value that differs
// from the default, otherwise a missing reset would go unnoticed.
TEST(CommandLine, DefaultsAfterParsing)
{
    global run;
    run.io_method = filemap::method_fopen;
    // Settings a run object may hold from an earlier parse.
    run.attachment_max_size = 4096;
    run.edit_mode = true;
    // The default is an even multiple of a thread count, so a leftover 7 can not be mistaken for
    // it on any machine.
    run.io_threads = 7;
    run.display_command = run.file_inputs_accepted = run.file_given = true;
    run.output_name_given = run.decoder_given = run.quiet = run.show_stats = true;
    outcome o = Parse(run, {"scans"});
    ASSERT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Actions 0, 1 and 3 are what a plain input gives. The tables further down are easiest to read
    // as differences from this set.
    EXPECT_EQ(Bits(run.actions), "0 1 3 ");
    EXPECT_EQ(run.inputs, std::vector<std::string>{"scans"});
    // "scans" is argument 1, and a plain input is left out of the parameter list written to the
    // log.
    EXPECT_EQ(run.hidden_arguments, std::set<int>{1});
    EXPECT_TRUE(run.hashes);
    EXPECT_EQ(run.io_method, filemap::method_mmap);
    EXPECT_EQ(run.attachment_max_size, -1);
    EXPECT_FALSE(run.bin_name_given);
    EXPECT_FALSE(run.bin_name.empty()); // the default executable, or "ffmpeg"
    EXPECT_FALSE(run.log_text);
    EXPECT_TRUE(run.ffmpeg_output_options.empty());
    // hardware_concurrency may return 0 when the count is unknown. The parser then counts 4, which
    // makes the default 2 * 4 = 8.
    unsigned hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(run.io_threads, 2u * (hardware ? hardware : 4));
    EXPECT_FALSE(run.edit_mode);
    EXPECT_FALSE(run.display_command || run.file_inputs_accepted || run.file_given || run.output_name_given ||
                 run.decoder_given || run.quiet || run.show_stats);
}

TEST(CommandLine, HelpAndVersionGoOnParsing)
{
    global run;
    // Help alone is a success even though no input is named, unlike an option whose value is
    // missing.
    outcome o = Parse(run, {"--help"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, HelpText() + "\n");

    global both;
    o = Parse(both, {"-h", "--version", "scans"});
    EXPECT_EQ(o.result, 0);
    // The texts appear in the order of the options, help before version, and the input after them
    // is still recorded.
    EXPECT_EQ(o.out, HelpText() + "\n" + Product_Name() + " " + Product_Version() + "\n");
    EXPECT_EQ(both.inputs, std::vector<std::string>{"scans"});

    // The edit help of every reader, DPX first, then parsing goes on.
    global edit;
    // Only the first five characters are compared, exactly the length of "DPX:" with its line
    // break, so the rest of the edit help may change without touching this test.
    o = Parse(edit, {"--help-edit", "--hash"});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out.compare(0, 5, "DPX:\n"), 0) << o.out;
    EXPECT_NE(o.out.find("  Creator\n"), std::string::npos);
    EXPECT_TRUE(edit.actions[Action_Hash]);
}

// A libavcodec library named with -b is the library the decoders load; the
// executable is still the default one, or the one of another -b.
TEST(CommandLine, BinNameMayNameTheLibraryAndTheExecutable)
{
    // The result is 0 with bin_name_given still false: a library name is accepted by -b but does
    // not count as a choice of executable.
    global library_only;
    outcome o = Parse(library_only, {"-b", "/opt/ff/lib/libavcodec.so.59", "scans"});
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_FALSE(library_only.bin_name_given);
    EXPECT_EQ(library_only.bin_name, DefaultBinName());

    global both;
    // The two values go to different places, so the second -b does not conflict with the first.
    o = Parse(both, {"--bin-name", "/opt/ff/lib/libavcodec.so.59", "-b", "/opt/ff/bin/ffmpeg"});
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_TRUE(both.bin_name_given);
    EXPECT_EQ(both.bin_name, "/opt/ff/bin/ffmpeg");
    // The reset takes no run object: the library choice lives outside both objects and would
    // otherwise be carried into later tests. The checks above are EXPECT, not ASSERT, so this line
    // is reached even when one of them fails.
    FFmpeg_Load_Reset();
}

// One row per edge of the option table: the arguments, the result, what
// goes to stderr, and what the run object holds afterwards.
struct row
{
    // Without the program name, which Parse adds.
    std::vector<std::string> args;
    int result;
    std::string err;
    // May be nullptr when the result and the message say enough; RunRows then skips it.
    std::function<void(const global&)> check;
};

// Plays the rows in order and goes on after a failure, so one run reports every row that is wrong.
// An ASSERT inside a row's check leaves only that check, not the loop.
void RunRows(const std::vector<row>& rows)
{
    for (const row& r : rows)
    {
        // Joins the arguments as "[--check][0]". The brackets keep blanks and empty values visible
        // in a failure report.
        std::string shown;
        for (const std::string& a : r.args)
            shown += "[" + a + "]";
        // Attaches the arguments to any failure until the end of this iteration, including those
        // raised inside the row's check. Without it a failure would not tell which row it came
        // from.
        SCOPED_TRACE(shown);
        global run;
        outcome o = Parse(run, r.args);
        EXPECT_EQ(o.result, r.result);
        EXPECT_EQ(o.err, r.err);
        if (r.check)
            r.check(run);
    }
}

// Compare each row with the default "0 1 3 ". For example, --hash adds 2, while --quorl adds 4 and
// drops 0 and 1, which --encode and --decode bring back. Since --none keeps what earlier options
// chose, "--check-padding --none" still shows 5 and 6 beside 17.
TEST(CommandLine, ActionOptions)
{
    // The returned check keeps the pointer, not a copy of the text, so pass string literals only;
    // a temporary string would be gone by the time RunRows calls the check.
    auto bits = [](const char* expected) { return [expected](const global& run) { EXPECT_EQ(Bits(run.actions), expected); }; };
    const std::string check_0 = "Warning: \" --check 0\" is deprecated, use \" --no-check-padding\" instead.\n\n";
    RunRows({
        {{"--check"}, 0, "", bits("0 3 12 13 ")},
        // The next argument is parsed as it stands.
        {{"--check", "--hash"}, 0, "", bits("0 2 3 12 13 ")},
        {{"--check", "scans"}, 0, "", [](const global& run) {
             // Same bits as for --check alone: a following word that is not one of the deprecated
             // values stays an input.
             EXPECT_EQ(Bits(run.actions), "0 3 12 13 ");
             EXPECT_EQ(run.inputs, std::vector<std::string>{"scans"});
         }},
        // Deprecated values: only the padding bits, and the value is taken.
        {{"--check", "0"}, 0, check_0, [](const global& run) {
             // Same bits as --no-check-padding gives, and without 12 and 13, which a bare --check
             // would set. The empty input list shows that "0" was consumed as the value.
             EXPECT_EQ(Bits(run.actions), "0 1 3 6 ");
             EXPECT_TRUE(run.inputs.empty());
         }},
        {{"--check", "full"}, 0, "Warning: \" --check full\" is deprecated, use \" --check-padding\" instead.\n\n", bits("0 1 3 5 6 ")},
        {{"--all"}, 0, "", bits("0 1 2 3 4 5 6 7 12 13 14 17 ")},
        {{"--none"}, 0, "", bits("17 ")},
        {{"--check-padding", "--none"}, 0, "", bits("5 6 17 ")},
        // A later option overrides an earlier one.
        {{"--all", "--no-quorl"}, 0, "", bits("0 1 2 3 5 6 7 12 13 14 17 ")},
        {{"--accept-gaps", "--no-accept-gaps"}, 0, "", bits("0 1 3 8 ")},
        {{"--no-accept-gaps", "--accept-gaps"}, 0, "", bits("0 1 3 7 ")},
        {{"--quorl"}, 0, "", bits("3 4 ")},
        {{"--quorl", "--no-quorl", "--encode", "--decode"}, 0, "", bits("0 1 3 ")},
        {{"--info", "--no-info"}, 0, "", bits("3 ")},
        {{"--no-check"}, 0, "", bits("0 1 3 13 ")},
        {{"--check", "--quick-check"}, 0, "", bits("0 3 ")},
        {{"--check-padding", "--quick-check-padding"}, 0, "", bits("0 1 3 ")},
        {{"--no-check-padding"}, 0, "", bits("0 1 3 6 ")},
        {{"--no-coherency", "--no-decode", "--no-encode", "--hash", "--no-hash"}, 0, "", bits("")},
        {{"--coherency", "--compute-output-hash"}, 0, "", bits("0 1 3 17 ")},
        {{"--framemd5-an", "--no-framemd5"}, 0, "", bits("0 1 3 16 ")},
        {{"--framemd5-name", "f.md5"}, 0, "", [](const global& run) {
             EXPECT_EQ(Bits(run.actions), "0 1 3 15 ");
             EXPECT_EQ(run.framemd5_name, "f.md5");
         }},
        {{"--output-version", "2"}, 0, "", bits("0 1 3 10 ")},
        {{"--output-version", "2", "--output-version", "1"}, 0, "", bits("0 1 3 ")},
        {{"--decoder", "internal+vulkan1"}, 0, "", [](const global& run) {
             // One value may join several choices with "+". Here it sets two action bits and
             // records device 1, while decoder_value keeps the text as it was typed.
             EXPECT_EQ(Bits(run.actions), "0 1 3 19 21 ");
             EXPECT_EQ(run.vulkan_devices, std::vector<uint64_t>{1});
             EXPECT_TRUE(run.decoder_given);
             EXPECT_EQ(run.decoder_value, "internal+vulkan1");
         }},
    });
}

TEST(CommandLine, SettingOptions)
{
    // Rows that share a row with several options also prove that each option takes exactly one
    // value: an extra or a missing step would shift everything behind it.
    RunRows({
        {{"-s", "4096"}, 0, "", [](const global& run) { EXPECT_EQ(run.attachment_max_size, 4096); }},
        // The leading integer, sign kept, nothing else checked.
        {{"--attachment-max-size", "12abc"}, 0, "", [](const global& run) { EXPECT_EQ(run.attachment_max_size, 12); }},
        {{"--attachment-max-size", "-2"}, 0, "", [](const global& run) { EXPECT_EQ(run.attachment_max_size, -2); }},
        {{"-s", "MiB"}, 0, "", [](const global& run) { EXPECT_EQ(run.attachment_max_size, 0); }},
        {{"-d", "-o", "out.mkv", "-r", "data.bin", "--show-stats", "--file"}, 0, "", [](const global& run) {
             EXPECT_TRUE(run.display_command);
             EXPECT_EQ(run.output_name, "out.mkv");
             EXPECT_TRUE(run.output_name_given);
             // output_name_seen is reserved for a plain argument that follows -i. A name given
             // with -o sets output_name_given alone, so later options are still read as the tool's
             // own.
             EXPECT_FALSE(run.output_name_seen);
             EXPECT_EQ(run.reversibility_file_name, "data.bin");
             EXPECT_TRUE(run.show_stats);
             EXPECT_TRUE(run.file_given);
             EXPECT_TRUE(run.file_inputs_accepted);
         }},
        {{"--display-command", "--output-name", "o.mkv", "--inkwashed-file-name", "r"}, 0, "", [](const global& run) {
             EXPECT_TRUE(run.display_command);
             EXPECT_EQ(run.output_name, "o.mkv");
             EXPECT_EQ(run.reversibility_file_name, "r");
         }},
        {{"--quiet"}, 0, "", [](const global& run) {
             EXPECT_TRUE(run.quiet);
             // --quiet is held twice, as a flag for the tool and as a log level for ffmpeg. Both
             // --quiet and -v write the "loglevel" key, which is why the later -v in the next row
             // replaces the value.
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"loglevel", "warning"}}));
         }},
        {{"--quiet", "-v", "error"}, 0, "", [](const global& run) {
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"loglevel", "error"}}));
         }},
        {{"-loglevel", "warning"}, 0, "", [](const global& run) {
             // It works the other way round too: asking ffmpeg for the "warning" level makes the
             // tool quiet.
             EXPECT_TRUE(run.quiet);
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"loglevel", "warning"}}));
         }},
        {{"-threads", "0", "--io-threads", "3", "--io", "fopen"}, 0, "", [](const global& run) {
             // Zero is a valid -threads value and is passed on as text, whereas --io-threads is a
             // number of the tool's own and replaces the computed default.
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"threads", "0"}}));
             EXPECT_EQ(run.io_threads, 3u);
             EXPECT_EQ(run.io_method, filemap::method_fopen);
         }},
        {{"-framerate", "24000/1001"}, 0, "", [](const global& run) {
             // The frame rate describes the source, so it goes into the input options; the other
             // ffmpeg-style options in these tables go into the output options.
             EXPECT_EQ(run.ffmpeg_input_options, (options{{"framerate", "24000/1001"}}));
         }},
        {{"-b", "my ffmpeg"}, 0, "", [](const global& run) {
             // A name with a blank is stored already quoted, as one word for the shell. The plain
             // path in the next row stays unquoted, so bin_name is command text rather than a path
             // to open.
             EXPECT_EQ(run.bin_name, "\"my ffmpeg\"");
             EXPECT_TRUE(run.bin_name_given);
         }},
        {{"--bin-name", "/opt/ff/ffmpeg"}, 0, "", [](const global& run) { EXPECT_EQ(run.bin_name, "/opt/ff/ffmpeg"); }},
        // The log's parameter list leaves out inputs, the log name with its
        // option, and the answers; -i inputs and "." stay in it.
        {{"a", "--log-name", "run.log", "-y", "-i", "b", "c.mkv", "-n"}, 0, "", [](const global& run) {
             EXPECT_EQ(run.log_name, "run.log");
             // Has to be an ASSERT, because the next line dereferences the pointer. Naming a log
             // creates an empty text, while without --log-name the pointer stays null.
             ASSERT_TRUE(run.log_text);
             EXPECT_EQ(*run.log_text, "");
             // Counting from 1: a is 1, --log-name 2, run.log 3, -y 4, -i 5, b 6, c.mkv 7 and -n
             // 8. Only 5, 6 and 7 remain visible.
             EXPECT_EQ(run.hidden_arguments, (std::set<int>{1, 2, 3, 4, 8}));
             EXPECT_EQ(run.inputs, (std::vector<std::string>{"a", "b"}));
         }},
        // The last answer wins, in ffmpeg's options too.
        {{"-n", "-y"}, 0, "", [](const global& run) {
             // The map holds the last answer alone. The opposite key has to be removed, or ffmpeg
             // would receive both -y and -n.
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"y", ""}}));
             EXPECT_EQ(run.answer_mode, 2);
         }},
        {{"-y", "-n"}, 0, "", [](const global& run) {
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"n", ""}}));
             EXPECT_EQ(run.answer_mode, 1);
         }},
    });
}

// Once -i has been seen, the first plain argument is the output name. From there on, arguments the
// tool does not handle itself are kept word for word and in order in output_arguments instead of
// the options map.
TEST(CommandLine, InputOutputNameAndOutputArguments)
{
    RunRows({
        {{"-i", "a.dpx", "b.mkv", "-c:v", "ffv1"}, 0, "", [](const global& run) {
             EXPECT_EQ(run.inputs, std::vector<std::string>{"a.dpx"});
             EXPECT_TRUE(run.hidden_arguments.empty());
             EXPECT_EQ(run.output_name, "b.mkv");
             EXPECT_TRUE(run.output_name_given && run.output_name_seen && run.input_option_seen && run.file_inputs_accepted);
             EXPECT_EQ(run.output_arguments, (std::vector<std::string>{"-c:v", "ffv1"}));
             EXPECT_TRUE(run.ffmpeg_output_options.empty());
         }},
        // The tool's own options still act after the output name.
        {{"-i", "a.dpx", "b.mkv", "--hash", "-y", "-threads", "2", "-metadata", "title=x y", "-v", "error"}, 0, "",
         [](const global& run) {
             EXPECT_EQ(Bits(run.actions), "0 1 2 3 ");
             // "title=x y" stays a single element with its blank, so whoever builds the command
             // has to quote it.
             EXPECT_EQ(run.output_arguments, (std::vector<std::string>{"-metadata", "title=x y"}));
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"loglevel", "error"}, {"threads", "2"}, {"y", ""}}));
         }},
        // Before the output name, ffmpeg-style options are the tool's.
        {{"-i", "a.dpx", "-c:v", "ffv1", "b.mkv", "-slices", "4"}, 0, "", [](const global& run) {
             // The same kind of option lands in two places depending on its position: -c:v before
             // b.mkv goes into the map, -slices after it into the list.
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"c:v", "ffv1"}}));
             EXPECT_EQ(run.output_name, "b.mkv");
             EXPECT_EQ(run.output_arguments, (std::vector<std::string>{"-slices", "4"}));
         }},
        // Before any -i, a plain argument is an input, whatever follows.
        {{"a", "b"}, 0, "", [](const global& run) {
             EXPECT_EQ(run.inputs, (std::vector<std::string>{"a", "b"}));
             EXPECT_FALSE(run.output_name_given);
         }},
        {{"-i", "a.dpx", "b.mkv", "-i", "c.wav"}, 1, "-i after first output file name not tested\n", nullptr},
        {{"-i", "a.dpx", "b.mkv", "-framerate", "24"}, 1, "-framerate after first output file name not tested\n", nullptr},
        // A lone dash is a name.
        {{"-"}, 0, "", [](const global& run) { EXPECT_EQ(run.inputs, std::vector<std::string>{"-"}); }},
    });
}

TEST(CommandLine, MissingAndRefusedValues)
{
    // In the first rows the option is the last argument, so there is nothing to take as its value.
    // The later rows supply a value that is refused: matching is exact, so "2.0" is not version 2,
    // "MMAP" is not "mmap", and "+2" fails although it could be read as a number.
    RunRows({
        {{"-s"}, 1, Missing("-s"), nullptr},
        {{"--attachment-max-size"}, 1, Missing("--attachment-max-size"), nullptr},
        {{"-b"}, 1, Missing("-b"), nullptr},
        {{"--decoder"}, 1, Missing("--decoder"), nullptr},
        {{"--edit"}, 1, Missing("--edit"), nullptr},
        {{"--framemd5-name"}, 1, Missing("--framemd5-name"), nullptr},
        {{"--log-name"}, 1, Missing("--log-name"), nullptr},
        {{"-o"}, 1, Missing("-o"), nullptr},
        {{"--output-version"}, 1, Missing("--output-version"), nullptr},
        {{"-r"}, 1, Missing("-r"), nullptr},
        {{"--io"}, 1, Missing("--io"), nullptr},
        {{"--io-threads"}, 1, Missing("--io-threads"), nullptr},
        {{"-i"}, 1, NotTested("-i"), nullptr},
        {{"-framerate"}, 1, NotTested("-framerate"), nullptr},
        {{"-loglevel"}, 1, NotTested("-loglevel"), nullptr},
        {{"-v", "info"}, 1, NotTested("-v", "info"), nullptr},
        {{"-threads"}, 1, NotTested("-threads"), nullptr},
        {{"-c:a"}, 1, NotTested("-c:a"), nullptr},
        {{"-threads", "+2"}, 1, "Invalid \"-threads +2\" value, it must be 0 or a positive number\n", nullptr},
        {{"--io-threads", "0"}, 1, "Invalid \"--io-threads 0\" value, it must be a non zero positive number.\n", nullptr},
        {{"--output-version", "2.0"}, 1, "Error: unknown version value '2.0'.\n", nullptr},
        {{"--io", "MMAP"}, 1, "Error: unknown io value 'MMAP'.\n", nullptr},
        {{"--decoder", "internal+internal"}, 1, "Error: unknown decoder value 'internal+internal'.\n", nullptr},
        {{"--edit", "novalue"}, 1,
         "Error: --edit value 'novalue' is not in the key=value form.\nSee --help-edit for the list of keys.\n", nullptr},
        // Nothing after a refusal is parsed.
        {{"--output-version", "3", "--hash", "x"}, 1, "Error: unknown version value '3'.\n", [](const global& run) {
             // Parsing stops at the refused value: the hash bit and the input behind it are
             // absent, and the executable name has not received its default.
             EXPECT_FALSE(run.actions[Action_Hash]);
             EXPECT_TRUE(run.inputs.empty());
             EXPECT_TRUE(run.bin_name.empty());
         }},
        // An unknown long option is refused without asking ffmpeg.
        {{"--frobnicate"}, 1, "Error: unknown option --frobnicate.\nSee --help for the list of options.\n", nullptr},
    });
}

// Values that end up in the shell command: only the forms each option
// allows, never blanks or shell syntax.
TEST(CommandLine, ValuesThatReachTheShell)
{
    // The whole value has to match. "25fps" is refused here although --attachment-max-size reads
    // "12abc" as 12. Messages repeat the value unchanged, hence the two blanks in "-g  25". The
    // last row is accepted because the executable name is quoted instead: its "$" gets a backslash
    // inside double quotes, so the shell does not expand it.
    RunRows({
        {{"-g", "1;touch x"}, 1, "Invalid \"-g 1;touch x\" value, it must be a number\n", nullptr},
        {{"-g", "25fps"}, 1, "Invalid \"-g 25fps\" value, it must be a number\n", nullptr},
        {{"-g", " 25"}, 1, "Invalid \"-g  25\" value, it must be a number\n", nullptr},
        {{"-g", "0"}, 1, "Invalid \"-g 0\" value, it must be a number\n", nullptr},
        {{"-g", "25"}, 0, "", [](const global& run) { EXPECT_EQ(run.ffmpeg_output_options, (options{{"g", "25"}})); }},
        {{"-slices", "4 $(id)"}, 1, NotTested("-slices", "4 $(id)"), nullptr},
        {{"-slices", "0"}, 1, NotTested("-slices", "0"), nullptr},
        {{"-slices", "24"}, 0, "", [](const global& run) { EXPECT_EQ(run.ffmpeg_output_options, (options{{"slices", "24"}})); }},
        {{"-framerate", "24 "}, 1, "Invalid \"-framerate 24 \" value, it must be a positive number\n", nullptr},
        {{"-framerate", "24\n"}, 1, "Invalid \"-framerate 24\n\" value, it must be a positive number\n", nullptr},
        {{"-framerate", "1/0"}, 1, "Invalid \"-framerate 1/0\" value, it must be a positive number\n", nullptr},
        {{"-threads", "2`id`"}, 1, "Invalid \"-threads 2`id`\" value, it must be 0 or a positive number\n", nullptr},
        {{"-loglevel", "error;id"}, 1, NotTested("-loglevel", "error;id"), nullptr},
        {{"-c:a", "FLAC"}, 1, NotTested("-c:a", "FLAC"), nullptr},
        {{"-b", "ff$(id)"}, 0, "", [](const global& run) { EXPECT_EQ(run.bin_name, "\"ff\\$(id)\""); }},
    });
}

TEST(CommandLine, NamesWithALineBreakAreRefused)
{
    // The message shows the break as a backslash and an "n", which keeps the error itself on one
    // line.
    const std::string tail = " holds a line break, which the ffmpeg command can not take.\n";
    // The output name is tried both ways it can be given, with -o and as the plain argument after
    // -i, since both have to pass the same check.
    RunRows({
        {{"-o", "out\n.mkv"}, 1, "Error: the output name \"out\\n.mkv\"" + tail, nullptr},
        {{"-i", "a.dpx", "b\nc.mkv"}, 1, "Error: the output name \"b\\nc.mkv\"" + tail, nullptr},
        {{"-r", "data\n"}, 1, "Error: the reversibility data file name \"data\\n\"" + tail, nullptr},
        {{"--framemd5-name", "\nf"}, 1, "Error: the framemd5 file name \"\\nf\"" + tail, nullptr},
        // Inputs are names of files that exist: discovery and the command
        // builder deal with them.
        {{"a\nb"}, 0, "", [](const global& run) { EXPECT_EQ(run.inputs, std::vector<std::string>{"a\nb"}); }},
    });
}

TEST(CommandLine, Edit)
{
    RunRows({
        {{"--edit", "a=b", "scans"}, 0, "", [](const global& run) {
             EXPECT_TRUE(run.edit_mode);
             EXPECT_EQ(run.edit_values, (options{{"a", "b"}}));
             // Editing replaces the default actions 0, 1 and 3 with 17 alone, the same set that
             // --none gives.
             EXPECT_EQ(Bits(run.actions), "17 ");
             unsigned hardware = std::thread::hardware_concurrency();
             // Editing doubles the usual thread default: with 8 hardware threads it is 32 instead
             // of 16.
             EXPECT_EQ(run.io_threads, 4u * (hardware ? hardware : 4));
         }},
        // Conformance checks while editing read as much as an encoding.
        {{"--edit", "a=b", "--quorl", "scans"}, 0, "", [](const global& run) {
             unsigned hardware = std::thread::hardware_concurrency();
             EXPECT_EQ(run.io_threads, 2u * (hardware ? hardware : 4));
         }},
        {{"--edit", "a=b", "-o", "x"}, 1, "Error: option -o can not be used with --edit.\n", nullptr},
        // Only the first edit-incompatible option is named.
        {{"--hash", "--edit", "a=b", "--decode"}, 1, "Error: option --hash can not be used with --edit.\n", nullptr},
        {{"--edit", "a=b", "-i", "in", "out"}, 1, "Error: output file name 'out' can not be used with --edit.\n", nullptr},
        // An ffmpeg-style option is accepted first and refused at the end,
        // after every other argument was taken.
        {{"--edit", "a=b", "-g", "5", "--output-version", "3"}, 1, "Error: unknown version value '3'.\n", nullptr},
        {{"--edit", "a=b", "-g", "5", "scans"}, 1, "Error: option -g can not be used with --edit.\n", [](const global& run) {
             // The input is present although the result is 1, because -g is refused only after the
             // last argument. In the row before, the bad version value stops the parse first, so
             // its message wins.
             EXPECT_EQ(run.inputs, std::vector<std::string>{"scans"});
         }},
        // Values are never taken for options.
        {{"--edit", "a=b", "-o", "--hash"}, 1, "Error: option -o can not be used with --edit.\n", nullptr},
        {{"--log-name", "-d", "--edit", "a=b", "--edit", "a=c"}, 0, "", [](const global& run) {
             // Editing the same key twice keeps the later value.
             EXPECT_EQ(run.edit_values, (options{{"a", "c"}}));
             // "-d" was taken as the log name. Had it been read as an option, the row would also
             // fail, because -d is barred with --edit.
             EXPECT_FALSE(run.display_command);
         }},
    });
}

TEST(CommandLine, VulkanEncoderChoosesTheDecoderAutomatically)
{
    RunRows({
        {{"-c:v", "ffv1_vulkan:3"}, 0, "", [](const global& run) {
             EXPECT_TRUE(run.actions[Action_EncoderVulkan]);
             EXPECT_TRUE(run.actions[Action_DecoderAuto]);
             // decoder_given records only a choice made with --decoder, so it stays false while
             // the automatic bit is set.
             EXPECT_FALSE(run.decoder_given);
         }},
        {{"-c:v", "ffv1_vulkan", "--decoder", "internal"}, 0, "", [](const global& run) {
             EXPECT_TRUE(run.actions[Action_EncoderVulkan]);
             // An explicit decoder keeps the automatic one from being set, even though it comes
             // after the encoder.
             EXPECT_FALSE(run.actions[Action_DecoderAuto]);
             EXPECT_TRUE(run.actions[Action_DecoderInternal]);
         }},
        {{"-c:v", "ffv1_vulkan", "-c:v", "ffv1"}, 0, "", [](const global& run) {
             // Going back to the plain encoder has to clear both the encoder bit and the automatic
             // decoder bit that came with it; the default set shows nothing is left over.
             EXPECT_EQ(Bits(run.actions), "0 1 3 ");
             EXPECT_EQ(run.ffmpeg_output_options, (options{{"c:v", "ffv1"}}));
         }},
    });
}

TEST(CommandLine, SingleDashOptionsOfFFmpegAreAskedOfTheNamedExecutable)
{
    // The directory is declared first so that it is destroyed last, after the fake executable that
    // was set up with it.
    test_support::temp_dir dir;
    test_support::fake_ffmpeg fake(dir);
    global run;
    outcome o = Parse(run, {"-b", fake.Path(), "-nostdin"});
    EXPECT_EQ(o.result, 1);
    // -nostdin is an option the executable knows but the tool does not support, so the message
    // differs from the one for -q below, which is unknown to both.
    EXPECT_EQ(o.err, "Error: FFmpeg option -nostdin not yet tested.\n" + SupportLine);
    // Exactly one question was put to the executable, for its help.
    EXPECT_EQ(fake.Probes(), "help\n");
    EXPECT_FALSE(fake.Called());

    global other;
    o = Parse(other, {"-b", fake.Path(), "-q", "scans"});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "Error: unknown option -q.\nSee --help for the list of options.\n");
    // The parse ended at -q, before "scans" was reached.
    EXPECT_TRUE(other.inputs.empty());

    global accepted;
    o = Parse(accepted, {"-c:a", "copy", "-map", "0", "-coder", "2", "-context", "0", "-f", "matroska", "-level", "3",
                         "-slicecrc", "0", "scans"});
    EXPECT_EQ(o.result, 0) << o.err;
    // "-map 0" is accepted but leaves no entry here. Its value was still consumed, since "0" does
    // not show up among the inputs below.
    EXPECT_EQ(accepted.ffmpeg_output_options,
              (options{{"c:a", "copy"}, {"coder", "2"}, {"context", "0"}, {"f", "matroska"}, {"level", "3"}, {"slicecrc", "0"}}));
    EXPECT_EQ(accepted.inputs, std::vector<std::string>{"scans"});
}

TEST(CommandLine, CurrentDirectoryBecomesItsOwnName)
{
    // The last component of the path is put behind "../", which names the same folder from inside
    // it. The root has no such component and gives a bare "../", and an empty path stays empty.
    EXPECT_EQ(CurrentDirectoryInput("/data/shots"), "../shots");
    // A backslash is a byte of the folder's name, not a separator.
    EXPECT_EQ(CurrentDirectoryInput("/data/my\\shots"), "../my\\shots");
    EXPECT_EQ(CurrentDirectoryInput("/"), "../");
    EXPECT_EQ(CurrentDirectoryInput(""), "");

    test_support::temp_dir dir;
    test_support::Run("mkdir " + dir.File("shots"));
    char previous[4096];
    // getcwd returns null when the path does not fit the buffer. Stopping here leaves the working
    // directory untouched, as there would be nothing to go back to.
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(dir.File("shots").c_str()), 0);
    global run;
    outcome o = Parse(run, {".", "./", ".\\", "-i", "."});
    // The working directory belongs to the whole process, so it is restored before any check on
    // the outcome; a failing ASSERT placed earlier would leave the other tests inside a temporary
    // folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(o.result, 0) << o.err;
    // Not hidden from the log; after -i the value is taken as written.
    EXPECT_EQ(run.inputs, (std::vector<std::string>{"../shots", "../shots", "../shots", "."}));
    EXPECT_TRUE(run.hidden_arguments.empty());
}

// Two threads per hardware thread, or four when editing. An unknown count of 0 is taken as 4,
// which gives 2 * 4 = 8 and 4 * 4 = 16.
TEST(CommandLine, IoThreadsDefault)
{
    EXPECT_EQ(IoThreads_Default(8, false), 16u);
    EXPECT_EQ(IoThreads_Default(8, true), 32u);
    EXPECT_EQ(IoThreads_Default(0, false), 8u);
    EXPECT_EQ(IoThreads_Default(0, true), 16u);
}

TEST(CommandLine, EditIncompatibleOptions)
{
    // The order matters, because the list is compared as a whole at the end: a new option has to
    // be entered here at the position it has in EditIncompatibleOptions.
    const std::vector<std::string> incompatible = {
        "--all",         "--bin-name",       "-b",        "--check",  "--check-padding", "--compute-output-hash",
        "--decode",      "--decoder",        "--display-command", "-d", "--encode",      "--framemd5",
        "--framemd5-an", "--framemd5-name",  "--hash",    "--info",   "--io",            "--output-name",
        "-o",            "--output-version", "--inkwashed-file-name", "-r", "--show-stats", "-threads"};
    for (const std::string& option : incompatible)
        EXPECT_TRUE(IsEditIncompatibleOption(option)) << option;
    // A false answer does not mean that --edit accepts the option. -g is not in the list either,
    // yet the Edit test expects it to be refused once all arguments are read.
    for (const char* option : {"--none", "-y", "-n", "-i", "--log-name", "--quiet", "-framerate", "--no-hash", "--edit"})
        EXPECT_FALSE(IsEditIncompatibleOption(option)) << option;
    EXPECT_EQ(EditIncompatibleOptions(), incompatible);
}

} // namespace
