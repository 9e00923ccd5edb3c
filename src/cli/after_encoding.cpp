#include "cli/after_encoding.h"

#include "cli/core.h"
#include "cli/reader_factory.h"
#include "core/errors.h"
#include "core/filemap.h"
#include "formats/input_base_uncompressed.h"
#include "reversibility/reversibility_writer.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Creates `name` exclusively and empty (never through a link): false when
// it could be made.
bool CreateExclusive(const std::string& name)
{
    int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor == -1)
        return true;
    close(descriptor);
    return false;
}

// Creates, exclusively and empty, the first of name, name.1 ... name.99 that
// does not exist, so that a rename onto it can replace only this run's own
// reservation, never a file that was there. Empty when none could be made.
std::string ReserveName(const std::string& name)
{
    for (int n = 0; n < 100; ++n)
    {
        std::string candidate = n ? name + "." + std::to_string(n) : name;
        if (!CreateExclusive(candidate))
            return candidate;
        if (errno != EEXIST && errno != ELOOP)
            break;
    }
    return std::string();
}

// The registry's codes of a restored file that differs from its source: the
// check's "files are not same" and, by MD5, "files from output are not same
// as files from source".
constexpr uint8_t OutputCheck_NotSame = 0;
constexpr uint8_t HashLists_NotSame = 0;

// The sources named by the check as differing from what the produced file
// restores (at most ten of each kind of finding).
std::vector<std::string> NotSame_Names(errors& registry)
{
    std::vector<std::string> names = registry.Texts(error_kind::output_check, error_type::undecodable, OutputCheck_NotSame);
    std::vector<std::string> by_md5 = registry.Texts(error_kind::hash_lists, error_type::undecodable, HashLists_NotSame);
    names.insert(names.end(), by_md5.begin(), by_md5.end());
    return names;
}

// The source file holds bits inside its payload that the codec does not
// carry (non-zero padding bits): its reader, searching every padding bit,
// has some to hand on.
bool PaddingBits_Found(const std::string& path)
{
    filemap map;
    map.RegularFilesOnly(true);
    if (map.Open_ReadMode(path, 0, filemap::method_mmap))
        return false;
    errors findings; // what the readers find here is not the run's
    for (int32_t kind = 0; kind < RawFormat_KindCount; ++kind)
    {
        std::unique_ptr<input_base_uncompressed> reader = CreateParser(kind, &findings, nullptr);
        reader->ActionFlags.set(Action_Encode);
        reader->ActionFlags.set(Action_CheckPadding);
        reader->KeepHandOff = true;
        reader->Parse(map);
        if (reader->IsDetected())
            return reader->IsSupported() && !reader->LastHandOff().In.Empty();
    }
    return false;
}

} // namespace

bool Version2_Pass(core& run, const std::string& output)
{
    if (!run.display_command)
        return Version2_Append(run.reversibility_file_name, output, &run.errors);

    // The printed command appends the file named reversibility_file_name
    // after the output: the first-pass data moves aside and the version-2
    // data is made under the name the command uses.
    run.writer.Close();
    std::string aside = ReserveName(run.reversibility_file_name + ".tmp");
    if (aside.empty())
    {
        run.errors.Error(error_kind::file_output, error_type::undecodable, intermediate_write::CannotCreateFile,
                         run.reversibility_file_name + ".tmp");
        return true;
    }
    if (run.writer.Rename(aside))
    {
        std::remove(aside.c_str());
        return true;
    }
    // The name is free again: it is made anew, exclusively, so that the
    // version-2 data goes into a file of this run and never through a link
    // or into a file someone put there meanwhile.
    if (CreateExclusive(run.reversibility_file_name))
    {
        run.errors.Error(error_kind::file_output, error_type::undecodable, intermediate_write::CannotCreateFile,
                         run.reversibility_file_name);
        run.writer.Remove();
        return true;
    }
    const bool failed = Version2_Append(aside, run.reversibility_file_name, &run.errors);
    run.writer.Remove();
    return failed;
}

void StopReport(core& run, bool reversibility_deleted, const std::string& output_warning)
{
    run.ProgressIndicator_Stop();
    std::cerr << "\nStopped by the user" << (reversibility_deleted ? ", the reversibility data file is deleted." : ".")
              << std::endl;
    if (!output_warning.empty())
        std::cerr << output_warning << std::endl;
}

namespace
{

// The encoding ran and succeeded, the command was not only printed, no error
// was recorded, and a produced file holds streams.
bool EncodedOutput_Checkable(const core& run, int result)
{
    return !result && run.actions[Action_Encode] && !run.display_command && !run.errors.HasErrors() && !run.output_name.empty()
           && !run.streams.empty();
}

} // namespace

bool CheckAfterEncoding_Wanted(const core& run, int result)
{
    // Only an explicit --no-check turns it off; without any check option it
    // is the quick check.
    return EncodedOutput_Checkable(run, result) && (!run.actions[Action_CheckChosen] || run.actions[Action_Check]);
}

void CheckAfterEncoding_Skipped(core& run, int result)
{
    // Nothing reads the produced file: the MD5 asked for is not computed.
    if (!run.output_hash_given || !EncodedOutput_Checkable(run, result) || CheckAfterEncoding_Wanted(run, result))
        return;
    const std::string text = OutputHash_NotComputed_Text() + "\n";
    std::cout << text << std::flush;
    if (run.log_text)
        *run.log_text += text;
}

int CheckAfterEncoding(core& run, check_outcome* outcome)
{
    parse_info info(run);
    const std::string produced = run.output_name;
    int result = info.file_map.Open_ReadMode(produced, 0, filemap::method_mmap);
    if (result)
    {
        std::cerr << "\nError: " << produced << " can not be opened, it can not be checked." << std::endl;
        return result;
    }

    // With --hash and no -o, the restored files are compared with the MD5s
    // computed during the analysis; otherwise with the source files.
    if (!run.actions[Action_Hash])
        run.output_name_given = true;
    // The folder that precedes every stored name: the restored paths are the
    // source files themselves.
    const std::string& first_input = run.inputs.empty() ? std::string() : run.inputs.front();
    run.output_name = first_input.substr(0, std::min<uint64_t>(run.base_path_length, first_input.size()));
    run.actions[Action_QuickCheck] = !run.actions[Action_Check];
    run.actions[Action_Decode] = false;
    run.actions[Action_Hash] = false;

    result = run.ParseFile_Compressed(info, &produced);
    if (!result && !info.handled)
    {
        std::cout << "\nError: " << produced << "\n       output file can not be checked! Is it fine?" << std::endl;
        result = 1;
    }

    const std::vector<std::string> not_same = NotSame_Names(run.errors);
    if (outcome && !not_same.empty())
    {
        outcome->not_same = true;
        // Padding bits are not searched in every file without the option,
        // and a file whose bits were not searched loses them.
        if (!run.actions[Action_CheckPadding])
        {
            std::string folder = run.output_name;
            if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
                folder += '/';
            for (const std::string& name : not_same)
                if (PaddingBits_Found(folder + name))
                {
                    outcome->padding_bits_in = name;
                    break;
                }
        }
    }
    run.output_name = produced;
    return result;
}

std::string IncompleteWarning(const std::string& name)
{
    return "Warning: " + name + " is incomplete, it must not be used.";
}

void NotSame_Report(const core& run, const check_outcome& outcome)
{
    if (!outcome.not_same)
        return;
    std::cerr << IncompleteWarning(run.output_name) << std::endl;
    if (!outcome.padding_bits_in.empty())
        std::cerr << "Info: non-zero padding bits found in " << outcome.padding_bits_in << ",\n"
                  << "      re-encode with --check-padding option." << std::endl;
}
