// The run driver: the body of one invocation, from the options to the exit
// code. It fixes the order of the steps, the span in which a first Ctrl+C
// (or SIGTERM, SIGHUP) is a graceful stop (from the sorted file list to the
// removal of the reversibility data file), and how the result code is
// formed: the input loop, the ffmpeg command and the check after encoding put
// their own code in place of a 0; every other step sets 1 only while the
// result is still 0, so the first failure's code stays.
#include "cli/after_encoding.h"
#include "cli/command_line.h"
#include "cli/core.h"
#include "cli/ffmpeg_command.h"
#include "cli/output_name.h"
#include "cli/packed_output.h"
#include "cli/run_reports.h"
#include "cli/sequence.h"
#include "cli/statistics.h"
#include "core/errors.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "formats/hashes.h"
#include "matroska/wrapper_create.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace
{

// "Edit: content to edit not found." or the formats met that have nothing
// to edit, then the hint.
void EditReport(const core& run)
{
    std::cerr << "\n";
    if (run.edit_refused_kinds.none())
        std::cerr << "Edit: content to edit not found.\n";
    for (size_t kind = 0; kind < run.edit_refused_kinds.size(); ++kind)
        if (run.edit_refused_kinds[kind])
            std::cerr << "Edit: " << ParserName(int32_t(kind)) << " files can not be edited.\n";
    std::cerr << "See --help-edit for the list of formats and keys." << std::endl;
}

// The conformance check without --hash compares the names of the checksum
// lists with the files present, never their digests: said, so that a list
// of wrong digests is not taken as checked.
void DigestsNotCompared_Report(core& run)
{
    const std::string text = "Info: the MD5s of the checksum lists were not compared with the files, --hash compares them.";
    std::cerr << text << std::endl;
    if (run.log_text)
        *run.log_text += text + "\n";
}

} // namespace

int core::Run(const char* const* argv, int argc)
{
    FFmpeg_Load_Reset();
    stop_requested = false;

    int result = ParseCommandLine(argv, argc);
    if (result)
        return result;
    // Options alone have nothing to work on; without any argument the usage
    // was printed, and help or version asked for are the run's whole work.
    if (argc >= 2 && inputs.empty() && !information_printed)
        return Error_NoInput(*this);
    return Run_WithOptions(argv, argc);
}

int core::Run_WithOptions(const char* const* argv, int argc)
{
    Vulkan_ExplicitDevices = vulkan_devices;
    Stats_Reset(show_stats);
    DecodeFailure_DeviceIndex_Set(-1);

    int result = BuildFileList(files);
    if (result)
        return result;
    if (!std::is_sorted(files.begin(), files.end()))
        std::stable_sort(files.begin(), files.end());
    // The log is written at the end of every run, restores and checks
    // included: its name is checked before anything is read or written.
    if (WrittenNames_Refused(*this, false))
        return 1;

    stop_armed = true;
    writer.Name = reversibility_file_name;
    writer.SystemChosenName = reversibility_file_temporary;
    writer.Channel = PromptChannel();
    if (actions[Action_Version2])
        writer.Mode = 2;

    // The first-file step of a sequence takes the sequence's other members
    // out of the list: its size is read again on every turn.
    for (size_t i = 0; i < files.size(); ++i)
    {
        result = ParseFile(i);
        if (result || stop_requested)
            break;
    }
    writer.Close();
    if (stop_requested && !result)
        result = 1;

    if (actions[Action_Coherency])
        CheckDurations(durations, duration_names, &errors);
    // A source whose MD5 differs from a checksum list found among the inputs
    // is an error, and nothing is encoded. Files a list does not name, and
    // names of a list that are not there, are reported only by the
    // conformance check, which needs no digest for them.
    bool differs_from_lists = false;
    bool digests_not_compared = false;
    if ((actions[Action_Hash] || actions[Action_Quorl]) && hashes)
    {
        const bool errors_before = errors.HasErrors();
        hashes->ReportCoverage = bool(actions[Action_Quorl]);
        hashes->NoMoreHashFiles();
        hashes->Finish();
        differs_from_lists = !errors_before && errors.HasErrors();
        if (actions[Action_Hash])
        {
            // Hashes computed later (the files restored by the check after
            // encoding) are compared with the digests computed from their
            // sources, under the sources' names, and every finding is an
            // error. The store is closed now also when no list was read.
            hashes->ComputedAsReference = true;
            hashes->ReportAsErrors = true;
            hashes->ReportCoverage = true;
            hashes->NoMoreHashFiles();
        }
        else
        {
            // Names alone: nothing to compare the restored files with.
            digests_not_compared = hashes->HashFiles_Count() != 0;
            hashes.reset();
        }
    }
    ProgressIndicator_Stop();
    RunReports(*this, argv, argc);
    if (digests_not_compared && !quiet)
        DigestsNotCompared_Report(*this);
    if (differs_from_lists && !result)
    {
        if (actions[Action_Encode] && !streams.empty())
            NotEncoded_Report("source files differ from their checksum lists (see below)", FirstInput(*this));
        result = 1;
    }
    if (!result && errors.HasWarnings() && WarningsQuestion(*this))
        result = 1;
    if (stop_requested && !result)
        result = 1;

    // ffmpeg writes temporary files beside the output and the framemd5
    // sidecar; they take their real names only once the encoding and the
    // version-2 data are complete, else they are removed and the files that
    // stood under those names stay as they were.
    packed_output packed;
    bool command_printed = false;
    if (!result && actions[Action_Encode])
    {
        auto start = std::chrono::steady_clock::now();
        ffmpeg_outcome outcome;
        result = RunFFmpeg(*this, writer.Mode == 2, packed, &outcome);
        command_printed = outcome.printed;
        if (stop_requested && !result)
            result = 1;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result && show_stats && !display_command && !streams.empty())
            EncodingStatistics_Report(*this, elapsed);
    }

    bool version2_failed = false;
    if (!result && actions[Action_Encode] && writer.Mode == 2 && !streams.empty())
        version2_failed = Version2_Pass(*this, packed.Output());

    // What a failed or stopped encoding left is said after the stop report.
    std::string output_warning;
    if (packed.IsReserved())
    {
        if (!result && !version2_failed && !stop_requested)
            result = packed.Commit();
        else
            output_warning = packed.Discard();
    }

    // Only a command printed with -d, and no stop, keeps the file: the
    // command names it and removes it itself. A run refused or failed before
    // the command was printed leaves nothing in the temporary folder.
    bool reversibility_deleted = false;
    if (!command_printed || stop_requested)
        // The empty file reserved in the temporary folder goes too, even
        // when nothing was written to it.
        reversibility_deleted = !writer.Remove() || (writer.SystemChosenName && !writer.IsOpened());
    stop_armed = false;

    if (stop_requested)
        StopReport(*this, reversibility_deleted, output_warning);
    else if (!output_warning.empty())
        std::cerr << output_warning << std::endl;

    check_outcome check;
    if (CheckAfterEncoding_Wanted(*this, result))
        result = CheckAfterEncoding(*this, &check);
    else
        CheckAfterEncoding_Skipped(*this, result);

    if (!result && edit_mode && !edit_applied && !inputs.empty())
    {
        EditReport(*this);
        result = 1;
    }
    if (errors.HasErrors())
    {
        const std::string report = errors.ReportText();
        if (report != report_shown)
            std::cerr << report << std::endl;
        if (!result)
            result = 1;
    }
    // After the findings that name the files: the produced file is kept, and
    // must not be used.
    NotSame_Report(*this, check);
    return LogFile_Write(*this, result);
}
