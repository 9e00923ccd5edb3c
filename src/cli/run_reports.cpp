#include "cli/run_reports.h"

#include "cli/core.h"
#include "cli/output_name.h"
#include "core/file.h"
#include "core/filemap.h"

#include <iostream>

namespace
{

size_t CommonLength(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The name without the first `skip` characters (all of it when shorter).
std::string Shown(const std::string& name, size_t skip)
{
    return skip < name.size() ? name.substr(skip) : std::string();
}

// The warnings were not accepted: nothing is encoded.
int Refused(const core& run)
{
    if (run.actions[Action_Encode] && !run.streams.empty())
        NotEncoded_Report("warnings not accepted", FirstInput(run));
    return 1;
}

} // namespace

const std::string& Stream_DisplayName(const stream& s)
{
    return s.pattern.empty() ? s.first_file_name : s.pattern;
}

std::string CommonPrefix(const core& run)
{
    std::string prefix;
    bool first = true;
    auto narrow = [&](const std::string& name) {
        if (first)
        {
            prefix = name;
            first = false;
        }
        else
            prefix.resize(CommonLength(prefix, name));
    };
    for (const stream& s : run.streams)
        narrow(Stream_DisplayName(s));
    for (const attachment& a : run.attachments)
        narrow(a.path);
    for (const attachment& a : run.empty_files)
        narrow(a.path);
    size_t last = prefix.find_last_of('/');
    prefix.resize(last == std::string::npos ? 0 : last + 1);
    return prefix;
}

std::string LogHeader_Text(core& run, const char* const* argv, int argc, const std::string& prefix)
{
    std::string text = "INKwashed " INKWASHED_VERSION;
    if (run.actions[Action_Encode])
    {
        std::string version = run.FFmpegVersion();
        if (!version.empty())
            text += ", FFmpeg " + version;
    }
    text += "\nParameters used:";
    for (int p = 1; p < argc; ++p)
    {
        if (run.hidden_arguments.count(p))
            continue;
        std::string argument = argv[p] ? argv[p] : "";
        if (argument == "-b" || argument == "--bin-name")
        {
            ++p;
            continue;
        }
        text += ' ' + argument;
    }
    text += "\n";

    std::string package;
    if (!prefix.empty())
    {
        package = prefix;
        if (package.back() == '/')
            package.pop_back();
        size_t last = package.find_last_of('/');
        if (last != std::string::npos)
            package.erase(0, last + 1);
    }
    text += "\n";
    if (!package.empty())
        text += "Package name: " + package + "\n";
    return text;
}

std::string TrackReport_Text(const core& run, const std::string& prefix)
{
    std::string text;
    uint64_t number = 0;
    for (const stream& s : run.streams)
    {
        if (number)
            text += "\n";
        text += "Track " + std::to_string(++number) + ":\n " + Shown(Stream_DisplayName(s), prefix.size());
        if (!s.pattern.empty())
            text += "\n (" + s.first_number + " --> " + s.last_number + (s.file_list_text.empty() ? "" : ", with gaps") + ")";
        text += "\n " + s.flavour_name;
    }
    if (!run.attachments.empty() || !run.empty_files.empty())
    {
        text += "\nAttachments:";
        for (const attachment& a : run.attachments)
            text += "\n " + Shown(a.path, prefix.size());
        // They travel in the reversibility data alone.
        for (const attachment& a : run.empty_files)
            text += "\n " + Shown(a.path, prefix.size()) + " (empty)";
    }
    return text;
}

void RunReports(core& run, const char* const* argv, int argc)
{
    if (run.quiet)
        return;
    std::string prefix = CommonPrefix(run);
    // The header opens the log, also when the inputs wrote to it already
    // (what a Matroska input held, while it was restored).
    if (run.log_text)
        run.log_text->insert(0, LogHeader_Text(run, argv, argc, prefix));
    std::string report = TrackReport_Text(run, prefix);
    std::cerr << report << std::endl;
    if (run.log_text)
    {
        std::string& log = *run.log_text;
        // The report begins on a line of its own.
        if (!report.empty() && !log.empty() && log.back() != '\n')
            log += '\n';
        log += report + "\n";
    }
}

int WarningsQuestion(core& run)
{
    if (!run.errors.HasWarnings())
        return 0;
    run.report_shown = run.errors.ReportText();
    std::cerr << run.report_shown << std::endl;
    switch (run.answer_mode)
    {
    case Overwrite_Never:
        return Refused(run);
    case Overwrite_Always:
        return 0;
    default:
        break;
    }
    bool ask = (run.actions[Action_Encode] && !run.streams.empty()) ||
               (run.actions[Action_Check] && !run.errors.HasErrors() && !run.output_name.empty() && !run.streams.empty());
    if (!ask)
        return 0;
    if (!run.ask_yes_no || !run.ask_yes_no("Do you want to continue despite warnings?"))
        return Refused(run);
    return 0;
}

std::string FirstInput(const core& run)
{
    return run.inputs.empty() ? std::string() : run.inputs.front();
}

void NotEncoded_Report(const std::string& reason, const std::string& input)
{
    std::cerr << "\nError: " << reason << ", " << input << " is not encoded." << std::endl;
}

int LogFile_Write(core& run, int result)
{
    if (!run.log_text)
        return result;
    // The log is written beside its name and takes it once complete: what
    // stands under the name is never opened (a FIFO would hold the open for
    // ever) nor cut (a second name of another file would cut that file too);
    // only a regular file or a link is replaced, as the answer allows.
    if (NotRegularFile(run.log_name))
    {
        std::cerr << "Error: File '" << run.log_name << "' is not a regular file.\n";
        return result ? result : 1;
    }
    // Nor is it written over a file the run restored or compared. Its name
    // was refused when it was one of them, but a name that led nowhere then
    // may lead to one once the restore made it (a file system that takes
    // names differing in case or in Unicode form for one name).
    for (const restored_files& files : run.restored)
    {
        const size_t i = SameFile_Among(run.log_name, files.folder, files.names);
        if (i == files.names.size())
            continue;
        std::cerr << "Error: File '" << run.log_name << "' is the file " << files.folder << files.names[i] << " that the run "
                  << (files.decoded ? "restored" : "checked") << ", the log is not written over it.\n";
        return result ? result : 1;
    }
    file log;
    if (log.Open_Temporary(std::string(), run.log_name) != file::ok)
    {
        std::cerr << "Error: File '" << run.log_name << "' can not be created.\n";
        return result ? result : 1;
    }
    const std::string& text = *run.log_text;
    int written = log.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (written == file::ok)
        written = log.Commit(false);
    if (written == file::already_exists)
    {
        bool overwrite = false;
        if (run.answer_mode == Overwrite_Never)
            std::cerr << "Error: File '" << run.log_name << "' already exists.\n";
        else if (run.answer_mode == Overwrite_Always)
            overwrite = true;
        else
            overwrite = run.ask_yes_no && run.ask_yes_no("File '" + run.log_name + "' already exists. Overwrite?");
        if (!overwrite)
            return 1;
        // Commit never replaces what is not a regular file: the name may
        // lead to one since the question was asked.
        written = log.Commit(true);
    }
    if (written != file::ok)
    {
        std::cerr << "Error: File '" << run.log_name << "' can not be written.\n";
        return result ? result : 1;
    }
    return result;
}
