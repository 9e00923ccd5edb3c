// The whole command line on any arguments: the input, cut at its zero bytes,
// is the argument list after the program name. The option values themselves
// have a target of their own (cli_option_values); this one checks what the
// parser makes of their order and mixture.
//
// No command runs here: this target's own Command_Run takes the place of
// the one that starts a shell, and checks that the only command the parser
// asks for is the full-help probe of the named executable, whose name is one
// shell word. Oracles on an accepted command line: the settings hold only
// the option values that may reach the ffmpeg command, no name for the
// command holds a line break, every input and hidden position comes from
// the arguments, and the defaults of the end of parsing are applied.
#include "cli/ffmpeg_probes.h"
#include "cli/global.h"
#include "cli/option_values.h"
#include "core/command.h"

#include "fuzz_support.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// The edit help is written with stdio; the replay's own summary also goes
// to standard output, so the descriptor is only borrowed during a parse.
class quiet_stdout
{
public:
    quiet_stdout()
    {
        static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::fflush(stdout);
        saved_ = dup(1);
        if (null_fd >= 0)
            dup2(null_fd, 1);
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0)
        {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

const global* Parsing = nullptr;

bool IsDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A name the shell takes as one word without expanding anything: safe
// characters only, or double quotes around a text whose double quotes,
// dollar signs, backslashes and backquotes are escaped.
bool IsOneShellWord(const std::string& word)
{
    if (word.empty())
        return false;
    if (word[0] != '"')
        return word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./-+,:@%~") ==
               std::string::npos;
    if (word.size() < 2 || word.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < word.size(); ++i)
    {
        char c = word[i];
        if (c == '\\')
        {
            if (i + 2 >= word.size() || std::string("\"$\\`").find(word[i + 1]) == std::string::npos)
                return false;
            ++i;
        }
        else if (c == '"' || c == '$' || c == '`')
            return false;
    }
    return true;
}

bool OneOf(const std::string& value, std::initializer_list<const char*> accepted)
{
    for (const char* a : accepted)
        if (value == a)
            return true;
    return false;
}

void CheckOutputOptions(const global& run)
{
    const auto& o = run.ffmpeg_output_options;
    for (const auto& [key, value] : o)
    {
        bool allowed = false;
        if (key == "g" || key == "slices")
            allowed = IsDigits(value) && value.find_first_not_of('0') != std::string::npos;
        else if (key == "threads")
            allowed = IsDigits(value) && value.size() <= 10;
        else if (key == "loglevel")
            allowed = OneOf(value, {"error", "warning"});
        else if (key == "c:a")
            allowed = OneOf(value, {"copy", "flac"});
        else if (key == "c:v")
            allowed = OneOf(value, {"ffv1", "ffv1_vulkan"});
        else if (key == "coder")
            allowed = OneOf(value, {"0", "1", "2"});
        else if (key == "context" || key == "slicecrc")
            allowed = OneOf(value, {"0", "1"});
        else if (key == "level")
            allowed = OneOf(value, {"0", "1", "3"});
        else if (key == "f")
            allowed = value == "matroska";
        else if (key == "y" || key == "n")
            allowed = value.empty();
        else if (key == "init_hw_device")
            allowed = value.size() == 11 && value.compare(0, 10, "vulkan=vk:") == 0 && value[10] >= '0' && value[10] <= '9';
        else if (key == "vf")
            allowed = value == "hwupload";
        fuzz::Expect(allowed, "an ffmpeg output option holds only a value it accepts");
    }
    fuzz::Expect(!(o.count("y") && o.count("n")), "-y and -n never both reach ffmpeg");
    fuzz::Expect(run.answer_mode == (o.count("y") ? 2 : o.count("n") ? 1 : 0), "the answer mode follows -y and -n");
    for (const auto& [key, value] : run.ffmpeg_input_options)
        fuzz::Expect(key == "framerate" && IsPositiveRate(value), "the only input option is a positive rate");
}

void CheckAccepted(const global& run, const std::vector<std::string>& args)
{
    fuzz::Expect(run.hashes != nullptr, "the hash store is made");
    fuzz::Expect(run.io_threads > 0, "the io threads have their default");
    fuzz::Expect(IsOneShellWord(run.bin_name), "the ffmpeg executable is one shell word");
    fuzz::Expect(run.bin_name_given || run.bin_name == DefaultBinName(), "the default executable when none is named");
    fuzz::Expect(!run.actions[9] && !run.actions[Action_HeaderOnly] && !run.actions[Action_QuickCheck],
                 "no option sets the bits that belong to readers and checks");
    fuzz::Expect(!run.actions[Action_EncoderVulkan] || run.decoder_given || run.actions[Action_DecoderAuto],
                 "the Vulkan encoder chooses the decoder automatically unless one is named");
    fuzz::Expect(!run.edit_mode || !run.output_name_given, "no output name with --edit");
    fuzz::Expect((run.log_text != nullptr) == !run.log_name.empty(), "the log text is made when a log is named");
    for (const std::string* name : {&run.output_name, &run.reversibility_file_name, &run.framemd5_name})
        fuzz::Expect(name->find('\n') == std::string::npos, "no name for the ffmpeg command holds a line break");
    fuzz::Expect(run.output_arguments.empty() || run.output_name_seen, "output arguments follow the output name");
    CheckOutputOptions(run);

    const std::set<std::string> given(args.begin(), args.end());
    for (const std::string& input : run.inputs)
        fuzz::Expect(given.count(input) || input.compare(0, 3, "../") == 0, "an input is an argument or the current folder");
    for (int position : run.hidden_arguments)
        fuzz::Expect(position >= 1 && size_t(position) <= args.size(), "hidden positions are argument positions");
}

} // namespace

// The shell is never started: the probe's command is checked and answered
// with a help text that lists a few options.
command_result Command_Run(const std::string& command_line)
{
    fuzz::Expect(Parsing != nullptr, "commands run only while parsing");
    const std::string executable = Parsing->bin_name.empty() ? DefaultBinName() : Parsing->bin_name;
    fuzz::Expect(command_line == executable + " -hide_banner -h full 2>/dev/null",
                 "the only command is the full-help probe of the named executable");
    fuzz::Expect(IsOneShellWord(executable), "the probed executable is one shell word");
    command_result result;
    result.ExitStatus = executable.size() % 3 ? 0 : 1;
    result.Output = "-y    overwrite\n-stdin   interaction\n  -filter_complex  <string>\n";
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refusals, help and version print; nothing of them matters here.
    static std::streambuf* const printed_err = std::cerr.rdbuf(nullptr);
    static std::streambuf* const printed_out = std::cout.rdbuf(nullptr);
    (void)printed_err;
    (void)printed_out;

    std::vector<std::string> args;
    if (size)
    {
        std::string text(reinterpret_cast<const char*>(data), size);
        size_t begin = 0;
        for (;;)
        {
            size_t end = text.find('\0', begin);
            args.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            if (end == std::string::npos || args.size() == 256)
                break;
            begin = end + 1;
        }
    }
    std::vector<const char*> argv = {"inkwashed"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());

    global run;
    int result;
    {
        quiet_stdout quiet;
        Parsing = &run;
        result = run.ParseCommandLine(argv.data(), int(argv.size()));
        Parsing = nullptr;
    }
    fuzz::Expect(result == 0 || result == 1, "the parser answers 0 or 1");
    if (argv.size() < 2)
        fuzz::Expect(result == 0 && !run.hashes, "no argument only prints the usage");
    else if (!result)
        CheckAccepted(run, args);
    std::cerr.clear();
    std::cout.clear();
    return 0;
}
