#include "cli/command_line.h"

#include "cli/ffmpeg_command.h"
#include "cli/ffmpeg_probes.h"
#include "cli/global.h"
#include "cli/help.h"
#include "cli/option_values.h"
#include "cli/reader_factory.h"
#include "core/platform.h"
#include "formats/hashes.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include <sys/stat.h>

namespace
{

// Where the parser stands in the argument list. An option that needs a value
// takes the next argument whatever it looks like.
struct parser
{
    global& run;
    const char* const* argv;
    int argc;
    int position;

    const char* Argument() const { return argv[position]; }
    bool HasNext() const { return position + 1 < argc; }
    // Moves onto the value of the option at the current position; null (and
    // no move) when the option is the last argument.
    const char* NextValue()
    {
        if (!HasNext())
            return nullptr;
        return argv[++position];
    }
};

// The value of an option that names a file of the ffmpeg command; null after
// a refusal.
const char* NameValue(parser& p, const char* what)
{
    const char* option = p.Argument();
    const char* value = p.NextValue();
    if (!value)
    {
        Error_Missing(option);
        return nullptr;
    }
    if (LineBreak_Refused(what, value))
        return nullptr;
    return value;
}

// The options whose value is handed to a setter as it stands; a missing
// value is refused with Error_Missing.
template <int (global::*setter)(const std::string&)>
int WithValue(parser& p)
{
    const char* option = p.Argument();
    const char* value = p.NextValue();
    if (!value)
        return Error_Missing(option);
    return (p.run.*setter)(value);
}

int AttachmentMaxSize(parser& p)
{
    const char* option = p.Argument();
    const char* value = p.NextValue();
    if (!value)
        return Error_Missing(option);
    // The leading decimal integer, sign kept; 0 when the value starts with
    // no number.
    p.run.attachment_max_size = std::strtoll(value, nullptr, 10);
    return 0;
}

int Check(parser& p)
{
    // Only the deprecated values after --check are taken as its value; any
    // other argument after it is parsed as it stands.
    if (p.HasNext())
        return p.run.SetCheck_Value(p.argv[p.position + 1], p.position);
    return p.run.SetCheck(true);
}

int FrameMd5Name(parser& p)
{
    const char* value = NameValue(p, "framemd5 file name");
    if (!value)
        return 1;
    p.run.SetFrameMd5FileName(value);
    return p.run.SetFrameMd5(true);
}

int LogName(parser& p)
{
    // The log's parameter list leaves out the option and its value.
    p.run.hidden_arguments.insert(p.position);
    const char* option = p.Argument();
    const char* value = p.NextValue();
    if (!value)
        return Error_Missing(option);
    p.run.SetLogName(value);
    p.run.hidden_arguments.insert(p.position);
    return 0;
}

int OutputName(parser& p)
{
    const char* value = NameValue(p, "output name");
    if (!value)
        return 1;
    return p.run.SetOutputName(value);
}

int ReversibilityFileName(parser& p)
{
    const char* value = NameValue(p, "reversibility data file name");
    if (!value)
        return 1;
    p.run.reversibility_file_name = value;
    return 0;
}

int Quiet(parser& p)
{
    p.run.ffmpeg_output_options["loglevel"] = "warning";
    p.run.quiet = true;
    return 0;
}

int Input(parser& p)
{
    if (p.run.output_name_seen)
    {
        std::cerr << "-i after first output file name not tested" << std::endl;
        return 1;
    }
    const char* value = p.NextValue();
    if (!value)
        return Error_NotTested("-i");
    p.run.inputs.emplace_back(value);
    p.run.input_option_seen = true;
    return p.run.SetAcceptFiles();
}

int FrameRate(parser& p)
{
    if (p.run.output_name_seen)
    {
        std::cerr << "-framerate after first output file name not tested" << std::endl;
        return 1;
    }
    const char* value = p.NextValue();
    if (!value)
        return Error_NotTested("-framerate");
    return p.run.SetFrameRate(value);
}

int IoThreads(parser& p)
{
    const char* value = p.NextValue();
    if (!value)
        return Error_Missing("--io-threads");
    return p.run.SetIoThreads(value);
}

int LogLevel(parser& p)
{
    const std::string option = p.Argument();
    const char* value = p.NextValue();
    if (!value)
        return Error_NotTested(option);
    const std::string level = value;
    if (level != "error" && level != "warning")
        return Error_NotTested(option, level);
    p.run.ffmpeg_output_options["loglevel"] = level;
    p.run.quiet = true;
    return 0;
}

int Threads(parser& p)
{
    const char* value = p.NextValue();
    if (!value)
        return Error_NotTested("-threads");
    return p.run.SetThreads(value);
}

// -y and -n: ffmpeg gets the answer too; the last of them wins.
int Answer(parser& p, const char* key, const char* other, int mode)
{
    p.run.ffmpeg_output_options[key] = std::string();
    p.run.ffmpeg_output_options.erase(other);
    p.run.answer_mode = mode;
    p.run.hidden_arguments.insert(p.position);
    return 0;
}

// Whether an option may go with --edit, which changes files in place and
// neither encodes, decodes nor checks.
enum option_edit : bool
{
    Edit_Accepted = false,
    Edit_Refused = true,
};

// One option: its names, what it does, and what holds when it is not given.
struct long_option
{
    const char* name;
    const char* short_name; // null when there is none
    int (*apply)(parser&);
    option_edit edit = Edit_Accepted;
    // In effect before any argument, as if given first: applied when parsing
    // starts (the run object itself is built with every action bit clear).
    bool implied = false;
    // Puts the setting the option changes to its value when the option is
    // not given, for the run object's constructor and the parser's start.
    // Null when the option changes a setting of another row, or one that
    // starts empty.
    void (*initial)(global&) = nullptr;
};

// A name is found wherever its row stands, and every option is applied where
// it stands on the command line, also after the output name. The rows that
// --edit refuses keep the order in which EditIncompatibleOptions lists them.
// Constant, so that the run object, built before the program's other static
// objects, can take its defaults from it.
constexpr long_option LongOptions[] = {
    {"--all", nullptr, [](parser& p) { return p.run.SetAll(true); }, Edit_Refused},
    {"--attachment-max-size", "-s", AttachmentMaxSize, Edit_Accepted, false, [](global& g) { g.attachment_max_size = -1; }},
    {"--bin-name", "-b", WithValue<&global::SetBinName>, Edit_Refused},
    {"--check", nullptr, Check, Edit_Refused},
    {"--check-padding", nullptr, [](parser& p) { return p.run.SetCheckPadding(true); }, Edit_Refused},
    {"--compute-output-hash", nullptr, [](parser& p) { p.run.output_hash_given = true; return p.run.SetOutputHash(); },
     Edit_Refused, false, [](global& g) { g.output_hash_given = false; }},
    {"--accept-gaps", nullptr, [](parser& p) { return p.run.SetAcceptGaps(true); }},
    {"--coherency", nullptr, [](parser& p) { return p.run.SetCoherency(true); }, Edit_Accepted, true},
    {"--quorl", nullptr, [](parser& p) { return p.run.SetQuorl(true); }},
    {"--decode", nullptr, [](parser& p) { return p.run.SetDecode(true); }, Edit_Refused, true},
    {"--decoder", nullptr, WithValue<&global::SetDecoder>, Edit_Refused, false, [](global& g) { g.decoder_given = false; }},
    {"--display-command", "-d", [](parser& p) { return p.run.SetDisplayCommand(); }, Edit_Refused, false,
     [](global& g) { g.display_command = false; }},
    {"--edit", nullptr, WithValue<&global::SetEdit>, Edit_Accepted, false, [](global& g) { g.edit_mode = false; }},
    {"--encode", nullptr, [](parser& p) { return p.run.SetEncode(true); }, Edit_Refused, true},
    {"--framemd5", nullptr, [](parser& p) { return p.run.SetFrameMd5(true); }, Edit_Refused},
    {"--framemd5-an", nullptr, [](parser& p) { p.run.SetFrameMd5An(true); return p.run.SetFrameMd5(true); }, Edit_Refused},
    {"--framemd5-name", nullptr, FrameMd5Name, Edit_Refused},
    {"--hash", nullptr, [](parser& p) { return p.run.SetHash(true); }, Edit_Refused},
    {"--file", nullptr, [](parser& p) { p.run.file_given = true; return p.run.SetAcceptFiles(); }, Edit_Accepted, false,
     [](global& g) { g.file_given = g.file_inputs_accepted = false; }},
    {"--log-name", nullptr, LogName},
    {"--help", "-h", [](parser& p) { p.run.information_printed = true; return PrintHelp(); }},
    {"--help-edit", nullptr, [](parser& p) { p.run.information_printed = true; return PrintHelpEdit(); }},
    {"--info", nullptr, [](parser& p) { return p.run.SetInfo(true); }, Edit_Refused},
    {"--no-accept-gaps", nullptr, [](parser& p) { p.run.SetAcceptGaps(false); p.run.actions[Action_RefuseGaps] = true; return 0; }},
    {"--no-check", nullptr, [](parser& p) { return p.run.SetCheck(false); }},
    {"--no-check-padding", nullptr, [](parser& p) { return p.run.SetCheckPadding(false); }},
    {"--no-coherency", nullptr, [](parser& p) { return p.run.SetCoherency(false); }},
    {"--no-quorl", nullptr, [](parser& p) { return p.run.SetQuorl(false); }},
    {"--no-decode", nullptr, [](parser& p) { return p.run.SetDecode(false); }},
    {"--no-encode", nullptr, [](parser& p) { return p.run.SetEncode(false); }},
    {"--no-framemd5", nullptr, [](parser& p) { return p.run.SetFrameMd5(false); }},
    {"--no-hash", nullptr, [](parser& p) { return p.run.SetHash(false); }},
    {"--no-info", nullptr, [](parser& p) { return p.run.SetInfo(false); }},
    {"--none", nullptr, [](parser& p) { return p.run.SetAll(false); }},
    {"--quick-check", nullptr, [](parser& p) { return p.run.SetQuickCheck(); }},
    {"--quick-check-padding", nullptr, [](parser& p) { return p.run.SetQuickCheckPadding(); }},
    {"--version", nullptr, [](parser& p) { p.run.information_printed = true; return PrintVersion(); }},
    {"--io", nullptr, WithValue<&global::SetIO>, Edit_Refused, false, [](global& g) { g.io_method = filemap::method_mmap; }},
    {"--output-name", "-o", OutputName, Edit_Refused, false, [](global& g) { g.output_name_given = false; }},
    {"--output-version", nullptr, WithValue<&global::SetOutputVersion>, Edit_Refused},
    {"--quiet", nullptr, Quiet, Edit_Accepted, false, [](global& g) { g.quiet = false; }},
    {"--inkwashed-file-name", "-r", ReversibilityFileName, Edit_Refused},
    {"--show-stats", nullptr, [](parser& p) { p.run.show_stats = true; return 0; }, Edit_Refused, false,
     [](global& g) { g.show_stats = false; }},
    {"-i", nullptr, Input},
    {"--io-threads", nullptr, IoThreads, Edit_Accepted, false, [](global& g) { g.io_threads = 0; }},
    {"-framerate", nullptr, FrameRate},
    {"-loglevel", "-v", LogLevel},
    {"-n", nullptr, [](parser& p) { return Answer(p, "n", "y", 1); }},
    {"-threads", nullptr, Threads, Edit_Refused},
    {"-y", nullptr, [](parser& p) { return Answer(p, "y", "n", 2); }},
};

const long_option* FindOption(const std::string& argument)
{
    for (const long_option& option : LongOptions)
        if (argument == option.name || (option.short_name && argument == option.short_name))
            return &option;
    return nullptr;
}

bool IsCurrentDirectory(const std::string& argument) { return argument == "." || argument == "./" || argument == ".\\"; }

// The arguments the option at `option_position` took as its values: those the
// parser moved past.
void ValuesTaken(parser& p, const std::string& option, int option_position)
{
    for (int k = option_position + 1; k <= p.position && k < p.argc; ++k)
        p.run.option_values.emplace_back(option, p.argv[k]);
}

} // namespace

bool IsEditIncompatibleOption(const std::string& argument)
{
    const long_option* option = FindOption(argument);
    return option && option->edit == Edit_Refused;
}

std::vector<std::string> EditIncompatibleOptions()
{
    std::vector<std::string> names;
    for (const long_option& option : LongOptions)
    {
        if (option.edit != Edit_Refused)
            continue;
        names.emplace_back(option.name);
        if (option.short_name)
            names.emplace_back(option.short_name);
    }
    return names;
}

void CommandLine_Defaults(global& run)
{
    for (const long_option& option : LongOptions)
        if (option.initial)
            option.initial(run);
}

int Error_NoInput(const global& run)
{
    std::cerr << "Error: no input given.\n";
    // A value an option took may be the input the user meant: a folder named
    // 1 after --check, which takes 1 as its deprecated value.
    for (const auto& [option, value] : run.option_values)
    {
        struct stat st;
        if (stat(value.c_str(), &st))
            continue;
        const std::string what = std::string(S_ISDIR(st.st_mode) ? "the folder " : "the file ") + value;
        std::cerr << "       \"" << value << "\" is taken as the value of " << option << ", not as " << what << ";\n";
        if (const char* stands_for = option == "--check" ? DeprecatedCheckValue_Option(value) : nullptr)
            std::cerr << "       write ./" << value << " to give it as an input (\"--check " << value << "\" stands for " << stands_for
                      << ").\n";
        else
            std::cerr << "       to give it as an input, name it as an argument of its own, not after " << option << ".\n";
    }
    std::cerr << std::flush;
    return 1;
}

uint64_t IoThreads_Default(unsigned hardware_threads, bool editing_only)
{
    uint64_t threads = hardware_threads ? hardware_threads : 4;
    return threads * (editing_only ? 4 : 2);
}

std::string CurrentDirectoryInput(const std::string& current_directory)
{
    if (current_directory.empty())
        return std::string();
    size_t separator = current_directory.find_last_of('/');
    return ".." + (separator == std::string::npos ? current_directory : current_directory.substr(separator));
}

int global::ParseCommandLine(const char* const* argv, int argc)
{
    if (argc < 2)
        return PrintUsage(argc >= 1 && argv[0] ? argv[0] : "inkwashed");

    CommandLine_Defaults(*this);
    information_printed = false;
    option_values.clear();
    hashes = std::make_unique<::hashes>(&errors);
    ProgressIndicator_Stop();
    std::string edit_incompatible;

    parser p{*this, argv, argc, 1};
    for (const long_option& option : LongOptions)
        if (option.implied)
            option.apply(p);
    for (; p.position < argc; ++p.position)
    {
        const std::string argument = p.Argument();
        const int option_position = p.position;
        const long_option* option = FindOption(argument);
        if (edit_incompatible.empty() && option && option->edit == Edit_Refused)
            edit_incompatible = argument;

        if (IsCurrentDirectory(argument))
        {
            std::string input = CurrentDirectoryInput(platform::CurrentDirectory());
            if (input.empty())
            {
                std::cerr << "Error: " << argument << " can not be transformed to a directory name." << std::endl;
                return 1;
            }
            inputs.push_back(input);
            continue;
        }

        if (option)
        {
            if (int result = option->apply(p))
                return result;
            ValuesTaken(p, argument, option_position);
            continue;
        }

        if (output_name_seen)
            output_arguments.push_back(argument);
        else if (argument.size() > 1 && argument[0] == '-')
        {
            if (edit_incompatible.empty())
                edit_incompatible = argument;
            if (int result = SetFFmpegOption(argv, p.position, argc))
                return result;
            ValuesTaken(p, argument, option_position);
        }
        else if (input_option_seen)
        {
            if (LineBreak_Refused("output name", argument))
                return 1;
            SetOutputName(argument);
            output_name_seen = true;
            SetAcceptFiles();
        }
        else
        {
            inputs.push_back(argument);
            hidden_arguments.insert(p.position);
        }
    }

    if (edit_mode && !edit_incompatible.empty())
    {
        std::cerr << "Error: option " << edit_incompatible << " can not be used with --edit." << std::endl;
        return 1;
    }
    if (edit_mode && output_name_given)
    {
        std::cerr << "Error: output file name '" << output_name << "' can not be used with --edit." << std::endl;
        return 1;
    }

    bin_name_given = !bin_name.empty();
    if (!bin_name_given)
        bin_name = DefaultBinName();
    if (actions[Action_EncoderVulkan] && !decoder_given)
        actions[Action_DecoderAuto] = true;
    if (!io_threads)
    {
        const bool editing_only = edit_mode && !actions[Action_Encode] && !actions[Action_Hash] &&
                                  !actions[Action_Quorl] && !actions[Action_CheckPadding];
        io_threads = IoThreads_Default(std::thread::hardware_concurrency(), editing_only);
    }
    if (!log_name.empty())
        log_text = std::make_unique<std::string>();
    return 0;
}
