/*
 * Takes the later files of a sequence through opening, parsing, reporting as present and
 * comparison with the first file's format. ParseFiles decides how much of each file to read, then
 * loops on the calling thread or lets several threads draw file indexes from one shared counter. A
 * true result means stop or failure on the whole way up, from RunParser through ParseFiles_File to
 * the shared `failed` flag and the caller. Outside edit mode a failure ends the taking of files;
 * in edit mode the remaining files are still parsed and the failure is returned at the end.
 */
#include "cli/parse_files.h"

#include "cli/core.h"
#include "cli/reader_factory.h"
#include "cli/sequence.h"
#include "core/directory.h"
#include "core/errors.h"
#include "core/filemap.h"
#include "core/text.h"
#include "formats/hashes.h"
#include "formats/input_base_uncompressed.h"

#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

namespace
{

// The thread works with a plain pointer to this reader, so the entry must stay in place until the
// thread is joined.
struct worker_data
{
    std::thread thread;
    std::unique_ptr<input_base_uncompressed> reader; // null for the calling thread's entry
};

void ParseFiles_WorkerThread(parse_files_shared* shared, input_base_uncompressed* reader)
{
    // Local to the thread, so each worker reuses one map for all its files and shares it with no
    // other.
    filemap file_map;
    ParseFiles_Worker(*shared, *reader, file_map);
}

} // namespace

std::string RelativeName(const core& run, const std::string& name)
{
    // With base_path_length 5, "/a/b/c.dpx" becomes "c.dpx". A name no longer than the base gives
    // an empty text instead of an out-of-range substr.
    std::string relative = run.base_path_length < name.size() ? name.substr(run.base_path_length) : std::string();
    ReplaceBackslashes(relative);
    return relative;
}

bool RunParser(core& run, input_base& reader, filemap& file_map, parse_info_rates* timing, bool force_padding)
{
    // Copied afresh for every file, so a padding check forced for one call does not stay on for
    // the next.
    reader.ActionFlags = run.actions;
    if (force_padding)
        reader.ActionFlags.set(Action_CheckPadding);
    reader.HashStore = run.hashes.get();
    reader.RatesOut = timing;

    reader.Parse(file_map);
    // Counted before the outcome is looked at, so a file that fails still moves the progress on.
    run.ProgressIndicator_Increment();

    // This stop records no error in the registry: the true result alone carries it to the caller.
    if (reader.ParserKind == error_kind::exr && reader.IsDetected() && run.actions[Action_Encode] && !run.actions[Action_Check])
    {
        run.ProgressIndicator_Stop();
        std::cerr << "EXR support depends a lot on the FFmpeg version you have, it is safer to double check the output,\n"
                     "use --check for adding checks after the encoding."
                  << std::endl;
        return true;
    }
    // The registry belongs to the whole run, so an error reported by another worker also makes
    // this call return true.
    if (run.errors.HasErrors())
    {
        // The exchange comes last in the condition, so the flag is raised only for this error, and
        // among workers that meet it together just one prints the advice.
        if (run.errors.ReportText().find("becoming too big") != std::string::npos && !run.big_data_reported.exchange(true))
        {
            run.ProgressIndicator_Stop();
            std::cerr << "Error: the reversibility file is becoming big.\n"
                         "       FFmpeg, used for muxing the output, has some issues with big\n"
                         "       attachments, and such big reversibility file is not expected\n"
                         "       with such compression, we prefer to be safe and we reject the\n"
                         "       compression.\n"
                         "       Use \"--output-version 2\" option for supporting\n"
                         "       such big reversibility file. Decoding will not be possible\n"
                         "       with INKwashed older than version 21.09.\n"
                      << std::endl;
        }
        return true;
    }
    return false;
}

bool ParseFiles_File(core& run, input_base_uncompressed& reader, filemap& file_map, const std::vector<FileEntry>& files,
                     bool first_file_padding, uint64_t read_size, directory* folder, uint64_t index,
                     const sequence_format* format)
{
    const FileEntry& entry = files[index];
    if (OpenOrReport(file_map, entry.name, entry.size, &run.errors, run.edit_mode, read_size, folder))
        return true;
    // Also when only checking: the reader's reports name the file.
    reader.FileName = RelativeName(run, entry.name);
    reader.OrderNumber = index;
    // In edit mode the reader is used again after a file that failed, so the earlier error state
    // must not count against this one.
    if (run.edit_mode)
        reader.ClearErrorState();
    if (RunParser(run, reader, file_map, nullptr, first_file_padding))
        return true;
    PresentFile_Give(run, reader);
    if (format)
        return CompareWithFirstFile(*format, reader, &run.errors);
    return false;
}

void PresentFile_Give(core& run, const input_base& reader)
{
    if (run.actions[Action_Quorl] && !run.actions[Action_Hash] && run.hashes && reader.IsDetected() && !reader.FileName.empty())
        run.hashes->FromPresentFile(reader.FileName);
}

void ParseFiles_Worker(parse_files_shared& shared, input_base_uncompressed& reader, filemap& file_map)
{
    core& run = *shared.run;
    for (;;)
    {
        // Relaxed order is enough, as the counter only has to give each worker a different index.
        // It starts at 1 because file 0 is already parsed, and an index at or past the count
        // simply ends the loop.
        uint64_t index = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= shared.count || (shared.failed.load() && !run.edit_mode) || run.stop_requested.load())
            break;
        if (ParseFiles_File(run, reader, file_map, *shared.files, shared.first_file_padding, shared.read_size, shared.folder,
                            index, shared.format))
        {
            shared.failed = true;
            // Files after this one wait for its turn in the writer, which
            // will not come: they give up.
            if (reader.Writer)
                reader.Writer->Stop();
        }
    }
    // The first worker without a file tells the MD5 engine not to hold
    // batches back for the jobs this sequence will not send any more.
    if (reader.MD5_ExpectedJobs && !shared.ran_out.exchange(true))
        input_base::MD5_Waiting(true);
}

bool ParseFiles(core& run, input_base_uncompressed& first_reader, filemap& first_map, const std::vector<FileEntry>& files,
                bool first_file_padding)
{
    // The header is enough only when editing with no action that needs the rest of the file; a
    // padding check forced by the first file rules it out too.
    bool header_only = run.edit_mode && !run.actions[Action_Encode] && !run.actions[Action_Hash] &&
                       !run.actions[Action_Quorl] && !run.actions[Action_CheckPadding] && !first_file_padding;
    uint64_t read_size = header_only ? first_reader.HeaderSize() : 0;
    if (!run.edit_mode && run.actions[Action_Hash])
    {
        read_size = UINT64_MAX;
        UpdateReadInMemoryLimit(run.io_threads);
    }

    directory folder;
    directory* folder_used = nullptr;
    // The size test protects files[1]. If the folder cannot be opened, `folder_used` stays null.
    if (header_only && files.size() > 1 && !folder.OpenParent(files[1].name))
        folder_used = &folder;

    std::unique_ptr<sequence_format> format;
    // The values are copied because first_reader itself goes on to parse later files, and the
    // comparison must stay with the first one.
    if (run.actions[Action_Encode])
    {
        format = std::make_unique<sequence_format>();
        format->flavour = first_reader.Flavor;
        format->flavour_name = first_reader.Flavor_String();
        format->width = first_reader.Width;
        format->height = first_reader.Height;
        format->orientation = first_reader.Orientation;
    }

    // A setting of 0 or 1 means no extra threads: the first reader and its map take every file in
    // order.
    if (run.io_threads < 2)
    {
        bool edit_failed = false;
        for (uint64_t index = 1; index < files.size(); ++index)
        {
            if (run.stop_requested.load())
                return true;
            if (ParseFiles_File(run, first_reader, first_map, files, first_file_padding, read_size, folder_used, index,
                                format.get()))
            {
                if (!run.edit_mode)
                    return true;
                edit_failed = true;
            }
        }
        return edit_failed;
    }

    // Lives on this stack frame while the workers hold its address, which is why they are all
    // joined before the function returns.
    parse_files_shared shared;
    shared.run = &run;
    shared.count = files.size();
    shared.files = &files;
    shared.first_file_padding = first_file_padding;
    shared.read_size = read_size;
    shared.folder = folder_used;
    shared.format = format.get();

    const uint64_t threads = run.io_threads;
    // A hint of 0, when not hashing, also keeps the workers from signalling that they ran out of
    // files.
    const uint64_t hint = run.actions[Action_Hash] ? input_base::MD5_JobsHint(threads) : 0;
    first_reader.MD5_ExpectedJobs = hint;
    // Sized once, so entries do not move while threads use their readers. Entry 0 stands for the
    // calling thread and stays empty: 4 io threads start at most 3 workers.
    std::vector<worker_data> workers(threads);
    for (uint64_t i = 1; i < threads; ++i)
    {
        worker_data& worker = workers[i];
        worker.reader = CreateParser(first_reader.ParserKind, &run.errors, &first_reader);
        if (!worker.reader)
        {
            // Without a reader the sequence counts as failed, and outside edit mode the other
            // workers stop at their next file.
            shared.failed = true;
            continue;
        }
        worker.reader->MD5_ExpectedJobs = hint;
        try
        {
            worker.thread = std::thread(ParseFiles_WorkerThread, &shared, worker.reader.get());
        }
        catch (const std::system_error&)
        {
            // Fewer workers: the others, and this thread, take its files.
            break;
        }
    }
    // The calling thread works too, so the files are taken even if no thread could be started.
    ParseFiles_Worker(shared, first_reader, first_map);
    // Entry 0 and entries whose thread did not start are not joinable and are passed over.
    for (worker_data& worker : workers)
        if (worker.thread.joinable())
            worker.thread.join();
    workers.clear();

    // Undoes the waiting state that the first idle worker switched on, once no worker can still
    // send a job.
    if (shared.ran_out.load())
        input_base::MD5_Waiting(false);
    // The first reader outlives this call, so the hint for this sequence is taken back.
    first_reader.MD5_ExpectedJobs = 0;
    return shared.failed.load() || run.stop_requested.load();
}
