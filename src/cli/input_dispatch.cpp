// The input dispatch: every input is offered to the Matroska input driver,
// then to the raw-format attempts; what nobody recognises travels as an
// attachment when it is small. The Matroska input driver decodes, checks or
// describes a Matroska file (also the file just encoded, for the check after
// encoding) and reports the outcome.
//
// Runs on the main thread. The decoding pool and the reader's own threads
// run only inside RunParser and are ended (reader first, then pool) before
// the driver goes on.
#include "cli/core.h"
#include "cli/output_name.h"
#include "cli/parse_files.h"
#include "cli/statistics.h"
#include "cli/stored_names.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "core/trace.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "formats/hashes.h"
#include "matroska/matroska.h"
#include "matroska/wrapper_create.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

namespace
{

void PoolThread_Start()
{
    trace::SetThreadName("Pool");
}

// The -threads output option, else the hardware concurrency.
uint64_t DecodingThreads(const core& run)
{
    uint64_t threads = 0;
    auto option = run.ffmpeg_output_options.find("threads");
    if (option != run.ffmpeg_output_options.end())
        threads = std::strtoull(option->second.c_str(), nullptr, 10);
    if (!threads)
        threads = std::thread::hardware_concurrency();
    return threads;
}

void Log(core& run, const std::string& text)
{
    if (run.log_text)
        *run.log_text += text;
}

// A file given by name as ".mkv" that the Matroska reader did not recognise
// (no EBML header, or no Segment after it) is a damaged Matroska file, or
// another kind of file under that name: said as such, not offered to the
// raw-format readers, which would ask for --file or pack it. Files found in
// an input folder travel as they are.
bool NamedMatroska_Refused(core& run, const std::string& name, const filemap& map)
{
    if (name.size() < 4 || std::find(run.inputs.begin(), run.inputs.end(), name) == run.inputs.end())
        return false;
    std::string suffix = name.substr(name.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (suffix != ".mkv")
        return false;
    static const uint8_t EbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
    const bool ebml = map.AvailableEnd() >= 4 && !std::memcmp(map.Data(), EbmlMagic, 4);
    run.ProgressIndicator_Stop();
    std::cerr << "Error: " << name << (ebml ? " holds no Matroska Segment" : " does not begin with an EBML header") << ",\n"
              << "       it is a damaged Matroska file or not a Matroska file." << std::endl;
    return true;
}

} // namespace

std::string StopText(const restore_tally& tally, bool decode, const std::string& output_folder)
{
    const uint64_t done = tally.DoneCount();
    const uint64_t not_done = tally.NotDoneCount();
    std::string text = "\nInfo: " + FilesCount(done) + (decode ? " restored in " + output_folder : " checked");
    if (!not_done)
        return text + ".\n";
    text += ", " + FilesCount(not_done) + (decode ? " not restored:" : " not checked:");
    return text + NameLines(tally.NotDoneNames(), not_done) + "\n";
}

std::string OutputHash_NotComputed_Text()
{
    return "\nInfo: Output file MD5 is not computed, --compute-output-hash needs --check.";
}

bool DecoderRetry_Wanted(const ffmpeg_decode_failure& failure, double progress_fraction)
{
    return failure.is_vulkan && (progress_fraction < 1.0 / 256 || failure.frame_number < 256);
}

int core::ParseFile(size_t index)
{
    parse_info info(*this);
    const FileEntry& entry = files[index];
    info.name = &entry.name;
    if (OpenOrReport(info.file_map, entry.name, entry.size, &errors, edit_mode, 0, nullptr))
        return 1;

    int result = ParseFile_Compressed(info, info.name);
    if (result || info.handled)
        return result;
    if (NamedMatroska_Refused(*this, entry.name, info.file_map))
        return 1;
    // Before the first input to pack, the names of what the run writes are
    // checked against the inputs and one another, and the names of the files
    // to pack against what a restore gives back.
    if (actions[Action_Encode] && streams.empty() && attachments.empty() && empty_files.empty() &&
        (WrittenNames_Refused(*this, true) || StoredNames_Refused(*this, index)))
        return 1;
    // The first input to pack: the reversibility data gets its file. A run
    // that only restores reserves none.
    if (actions[Action_Encode] && reversibility_file_name.empty())
    {
        ReversibilityFile_Choose();
        writer.Name = reversibility_file_name;
        writer.SystemChosenName = reversibility_file_temporary;
    }
    result = ParseFile_Uncompressed(info, index);
    if (result || info.handled)
        return result;

    // Nobody recognised the file.
    const std::string& name = files[index].name;
    uint64_t limit = attachment_max_size == -1 ? 0x400000 : uint64_t(attachment_max_size);
    uint64_t size = info.file_map.Size();
    if (size < limit)
    {
        attachment a;
        a.path = name;
        a.relative_name = RelativeName(*this, name);
        // ffmpeg refuses to attach an empty file; its name and size travel
        // in the reversibility data, which restores it.
        if (size)
            attachments.push_back(std::move(a));
        else
            empty_files.push_back(std::move(a));
        return 0;
    }
    std::cout << "Error: " << name << " is not small, expected to be an attachment?\n"
              << "Use --attachment-max-size for bigger attachments (current maximum is " << limit << " bytes),\n"
              << "or contact " INKWASHED_SUPPORT_CONTACT " if you want support of such file." << std::endl;
    return 1;
}

int core::ParseFile_Compressed(parse_info& info, const std::string* file_name)
{
    std::string output_folder;
    if (output_name.empty() && info.name)
        output_folder = *info.name + ".INKwashed/";
    else
    {
        output_folder = output_name;
        if (!output_folder.empty() && output_folder.back() != '/' && output_folder.back() != '\\')
            output_folder += '/';
    }

    const bool hash_only = !actions[Action_Decode] && !output_name_given;
    std::string checked_what = hash_only ? "Decoding" : "Reversibility";

    int result = 0;
    bool failed = false;
    // The input was read as a Matroska file: only then did a check run.
    bool read_as_matroska = false;
    std::vector<std::string> unlisted;
    decoder_stats& stats = DecoderStats();
    uint64_t counts[3] = {};
    double elapsed_seconds = 0;
    double media_seconds = 0;

    // A check after encoding with the automatic decoder choice may try the
    // file again when a Vulkan decoder failed early.
    const bool retry_allowed = actions[Action_DecoderAuto] && !actions[Action_Decode] && file_name && !errors.HasErrors() &&
                               !errors.HasWarnings();
    // The stored names of the files the last attempt wrote or compared.
    std::vector<std::string> accepted;

    while (!info.handled)
    {
        const uint64_t threads = DecodingThreads(*this);
        std::unique_ptr<ThreadPool> pool;
        if (threads >= 2)
        {
            pool = std::make_unique<ThreadPool>(threads, PoolThread_Start);
            pool->init();
        }
        auto reader = std::make_unique<matroska>(output_folder, &answer_mode, ask_overwrite, pool.get(), &errors);
        reader->Quiet = quiet;
        reader->FinalSpeedLine = !show_stats;
        reader->DecoderShare = show_stats;
        reader->HashOnlyCheck = hash_only;
        // A Ctrl+C stops the walk as a failed decoder does, at the next block;
        // the frames in flight are written first.
        reader->DecoderCheck = [this] { return !stop_requested.load() && CheckDecoders(true); };
        if (file_name)
            reader->FileName = *file_name;
        reader->IoMethod = uint32_t(io_method);
        // The log is written at the end of the run: never over a file this
        // restore writes or this check compares. Refused before the first of
        // them is touched; said once the walk has ended.
        std::string refusal;
        accepted.clear();
        if (log_text && !hash_only)
            reader->StoredNamesCheck = [this, &output_folder, &refusal, &accepted](std::vector<std::string> names) {
                refusal = RestoredNames_Refusal(*this, output_folder, names);
                if (!refusal.empty())
                    return false;
                accepted.insert(accepted.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
                return true;
            };

        uint64_t before[3];
        for (int k = 0; k < 3; ++k)
            before[k] = stats.frames[k].load();
        auto start = std::chrono::steady_clock::now();
        bool stop = RunParser(*this, *reader, info.file_map, &info.timing, false);
        elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        media_seconds = double(reader->Timestamp_Get()) / 1000;
        for (int k = 0; k < 3; ++k)
            counts[k] = stats.frames[k].load() - before[k];

        ffmpeg_decode_failure failure;
        if (retry_allowed && reader->IsStopped() && !stop_requested.load() && DecodeFailure_First_Get(failure) &&
            DecoderRetry_Wanted(failure, reader->ProgressFraction()))
        {
            // The reader's shutdown ends its tracks' use of the pool.
            reader.reset();
            pool.reset();
            Vulkan_DecoderCounts[failure.device_index] = failure.decoders_on_device - 1;
            DecodeFailure_Reset();
            errors.ClearErrors();
            decoder_check_message.clear();
            if (!quiet || log_text)
            {
                std::string text = "\nInfo: " + DecodeFailure_Describe(failure) + " failed to decode the frame " +
                                   std::to_string(failure.frame_number + 1) + ",\n      checking again with " +
                                   (failure.decoders_on_device < 2 ? std::string("no")
                                                                   : std::to_string(failure.decoders_on_device - 1)) +
                                   " vulkan decoder on this device.\n";
                if (!quiet)
                    std::cerr << text;
                Log(*this, text);
            }
            info.file_map.Close();
            if (OpenOrReport(info.file_map, *file_name, 0, &errors, false, 0, nullptr))
            {
                result = 1;
                break;
            }
            continue;
        }

        // What was restored and what was not, after a Ctrl+C or damage that
        // ended the walk.
        auto tell_restored = [&] {
            reader->Shutdown();
            std::string text = StopText(reader->Tally(), actions[Action_Decode], output_folder);
            std::cerr << text << std::flush;
            Log(*this, text);
        };
        if (reader->IsRefused())
        {
            ProgressIndicator_Stop();
            std::cerr << refusal << std::flush;
            // The log would go where it was refused at the end of the run.
            log_text.reset();
            info.handled = true;
            result = 1;
            failed = true;
        }
        else if (reader->IsStopped() && stop_requested.load())
        {
            tell_restored();
            info.handled = true;
            result = 1;
            failed = true;
        }
        else if (stop)
        {
            if (reader->IsFatal() && (actions[Action_Decode] || actions[Action_Check]))
                tell_restored();
            result = 1;
        }
        else if (reader->IsStopped())
        {
            std::cerr << '\n' << decoder_check_message << std::endl;
            Log(*this, "\n" + decoder_check_message + "\n");
            info.handled = true;
            result = 1;
            failed = true;
        }
        else if (reader->IsDetected())
        {
            info.handled = true;
            reader->Shutdown();
            if (::hashes* stored = reader->ReversibilityHashes())
            {
                checked_what = "Reversibility";
                unlisted = stored->Unlisted;
            }
            const std::vector<std::string>& attachments_unlisted = reader->UnlistedAttachments();
            unlisted.insert(unlisted.end(), attachments_unlisted.begin(), attachments_unlisted.end());

            std::string created_by = reader->INKwashed_LibraryNameVersion_Get();
            if (actions[Action_Info] || log_text)
            {
                std::string text;
                if (!created_by.empty())
                    text += "\nInfo: Reversibility data created by " + created_by + ".";
                else if (actions[Action_Decode])
                    text += "\nInfo: No reversibility data found.";
                if (reader->ReversibilityHashes())
                    text += "\nInfo: Uncompressed file hashes (used by reversibility check) present.";
                if (::hashes* lists = reader->HashListHashes())
                    if (uint64_t count = lists->HashFiles_Count())
                        text += "\nInfo: " + std::to_string(count) + " hash file" + (count > 1 ? "s" : "") +
                                " (used by conformance check) found.";
                std::cout << std::endl;
                if (actions[Action_Info])
                    std::cout << text;
                Log(*this, text);
            }
            if ((actions[Action_Decode] || actions[Action_Check]) && created_by.empty())
            {
                std::cerr << "\nError: No reversibility data found.";
                Log(*this, "\nError: No reversibility data found.");
                result = 1;
                failed = true;
            }
        }
        read_as_matroska = reader->IsDetected() && !reader->IsRefused();
        // The reader's shutdown ends its tracks' use of the pool.
        reader.reset();
        pool.reset();
        break;
    }

    if (log_text && !accepted.empty())
        restored.push_back({output_folder, std::move(accepted), bool(actions[Action_Decode])});

    std::string report;
    for (const ffmpeg_decode_failure& failure : DecodeFailure_List_Get())
        if (!quiet || log_text)
            report += "\nInfo: " + DecodeFailure_Describe(failure) + " failed to decode the frame " +
                      std::to_string(failure.frame_number + 1) + ",\n      decoded by the " +
                      (failure.internal_fallback ? "internal" : "FFmpeg ffv1") +
                      " decoder, this decoder was not used for next frames.";
    if (info.handled && !quiet && !failed)
    {
        if (actions[Action_Decode])
            std::cout << "\nInfo: Files are in " << output_folder << ".";
        if (actions[Action_Check] && !errors.HasErrors())
            report += "\nInfo: " + checked_what + " was checked, no issue detected.";
    }
    if (read_as_matroska && actions[Action_Check] && errors.HasErrors())
        report += "\nInfo: " + checked_what + " was checked, issues detected, see below.";
    if (info.handled && !failed && output_hash_given && !matroska::OutputHash_Computed(actions))
        report += OutputHash_NotComputed_Text();
    if (!unlisted.empty() && !quiet)
    {
        std::sort(unlisted.begin(), unlisted.end());
        unlisted.erase(std::unique(unlisted.begin(), unlisted.end()), unlisted.end());
        report += "\nInfo: files present but not listed in source, not checked (e.g. attachments added after the encoding):" +
                  NameLines(unlisted, unlisted.size());
    }
    if (show_stats && info.handled && !failed)
        report += DecodingStatistics_Text(counts[0], counts[1], counts[2], media_seconds, elapsed_seconds);
    if (!report.empty() && report.back() != '\n')
        report += '\n';
    std::cout << report;
    Log(*this, report);
    return result;
}
