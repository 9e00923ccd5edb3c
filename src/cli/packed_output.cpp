/*
 * Writes a run's output through temporary files, so that the real names appear only at the end.
 * Reserve checks both names, then creates one temporary file per name in use; Commit renames them
 * and Discard drops them. The two targets carry the state between these calls: the real name,
 * whether a file stood there, and the temporary file. A refusal travels as a text, empty meaning
 * go on, and the first one found ends the work.
 */
#include "cli/packed_output.h"

#include "cli/after_encoding.h"
#include "cli/core.h"
#include "cli/run_reports.h"

#include <iostream>

#include <sys/stat.h>

namespace
{

// The folder part of a name: "." when it has none.
std::string FolderOf(const std::string& name)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 would leave an empty folder, so "/a.mkv" gives "/", while "out/a.mkv"
    // gives "out".
    return slash ? name.substr(0, slash) : "/";
}

std::string WithReason(const std::string& text, int error_number)
{
    // An error number of 0 means there is no system reason to add.
    return error_number ? text + " (" + SystemErrorText(error_number) + ")" : text;
}

} // namespace

std::string packed_output::Check(core& run, target& t)
{
    struct stat info;
    if (stat(FolderOf(t.name).c_str(), &info) || !S_ISDIR(info.st_mode))
        return "the folder of " + t.name + " does not exist";
    // Nothing can be found under the name, so there is nothing to ask about and `existed` stays
    // false.
    if (stat(t.name.c_str(), &info))
        return std::string();
    if (!S_ISREG(info.st_mode))
        return t.name + " is not a regular file";
    // Set before the answer is known, but any answer other than Overwrite_Always refuses the name.
    // When Commit later reads `existed` as leave to replace, that leave has been given.
    t.existed = true;
    int answer = run.answer_mode;
    // With no callback to ask through, an undecided mode counts as a no.
    if (answer == Overwrite_Ask)
        answer = run.ask_overwrite ? run.ask_overwrite(&run.answer_mode, t.name, std::string(), false, &run.progress_paused,
                                                       &run.progress_condition)
                                   : Overwrite_Never;
    return answer == Overwrite_Always ? std::string() : t.name + " already exists and is kept as it was";
}

int packed_output::Reserve(core& run, const std::string& first_input)
{
    // Drops what an earlier reservation left, before the names and flags below are set anew.
    Discard();
    first_input_ = first_input;
    output_.name = run.output_name;
    output_.existed = false;
    framemd5_.name = run.actions[Action_FrameMd5] ? run.framemd5_name : std::string();
    framemd5_.existed = false;

    std::string refusal = Check(run, output_);
    // That the two are not one file, nor an input, was checked before the
    // analysis (WrittenNames_Refused).
    if (refusal.empty() && !framemd5_.name.empty())
        refusal = Check(run, framemd5_);
    for (target* t : {&output_, &framemd5_})
    {
        // Once one target fails, the later ones are skipped; an empty name is a framemd5 file that
        // was not requested.
        if (!refusal.empty() || t->name.empty())
            continue;
        if (t->temporary.Open_Temporary(std::string(), t->name))
            refusal = WithReason(t->name + " can not be written", t->temporary.LastError());
        // ffmpeg writes it by its name.
        t->temporary.Close();
    }
    if (refusal.empty())
        return 0;
    // The output may already be reserved when the framemd5 file fails, so both are dropped.
    output_.temporary.Discard();
    framemd5_.temporary.Discard();
    NotEncoded_Report(refusal, first_input);
    return 1;
}

int packed_output::Rename(target& t)
{
    // Copied before the commit, so that the error text can still name the temporary file.
    const std::string temporary = t.temporary.TemporaryPath();
    const int result = t.temporary.Commit(t.existed);
    if (!result)
        return 0;
    // A file created after Check found the name free is not replaced: `existed` is false, and the
    // commit reports already_exists.
    const std::string reason = result == file::already_exists
                                   ? t.name + " appeared meanwhile and is kept as it was"
                                   : WithReason(temporary + " can not be renamed to " + t.name, t.temporary.LastError());
    if (&t == &output_)
        NotEncoded_Report(reason, first_input_);
    else
        std::cerr << "\nError: " << reason << "." << std::endl;
    return 1;
}

int packed_output::Commit()
{
    // The framemd5 file is renamed only after the output was. If that second rename fails, the
    // result is 1 but the output keeps its real name.
    int result = Rename(output_);
    if (!result && framemd5_.temporary.IsTemporary())
        result = Rename(framemd5_);
    output_.temporary.Discard();
    framemd5_.temporary.Discard();
    return result;
}

std::string packed_output::Discard()
{
    std::string warning;
    if (output_.temporary.IsTemporary())
    {
        // The path is copied first because the lstat below needs it after the discard: if lstat
        // still finds the file, the removal failed.
        const std::string temporary = output_.temporary.TemporaryPath();
        output_.temporary.Discard();
        struct stat info;
        if (!lstat(temporary.c_str(), &info))
            warning = IncompleteWarning(temporary);
        else
            warning = "Warning: the output is incomplete and is removed: nothing was written to " + output_.name +
                      (output_.existed ? ", the file there is kept as it was." : ".");
    }
    framemd5_.temporary.Discard();
    return warning;
}
