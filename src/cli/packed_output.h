// The files a packing run has ffmpeg write: the Matroska output and, with
// --framemd5, the framemd5 sidecar. A file of the user under one of these
// names is never met by ffmpeg: before ffmpeg starts, each name goes through
// the overwrite rules (the question, -y, -n) and must be in a folder that
// exists; then an empty file is created exclusively beside it under a
// temporary name (PartialFileName), which ffmpeg writes (with -y, as the file
// is the run's own) and the version-2 pass appends to. Only a complete
// encoding gives the files their real names (Commit), the output first; a
// failed or stopped run removes them (Discard, also on destruction), and
// what stood under the real names stays as it was.
//
// Used on the main thread by the ffmpeg step (Reserve) and the run driver
// (Commit or Discard after the version-2 pass).
#pragma once

#include "core/file.h"

#include <string>

class core;

class packed_output
{
public:
    // Checks the output name and, with --framemd5, the framemd5 name (both
    // set by the command builder), asks about the existing ones, then
    // reserves the temporary files. 0, or 1 after a refusal printed as
    // "Error: <reason>, <first_input> is not encoded." (a file kept at the
    // user's answer, a folder that does not exist, a name that is no regular
    // file, a temporary file that cannot be made); nothing is reserved then.
    // That the names are not one file, nor an input, is checked before the
    // analysis (WrittenNames_Refused).
    int Reserve(core& run, const std::string& first_input);

    // The files are reserved and wait for Commit or Discard.
    bool IsReserved() const { return output_.temporary.IsTemporary(); }
    // The names ffmpeg writes and the version-2 pass appends to (the
    // temporary files); empty when not reserved, or without --framemd5.
    const std::string& Output() const { return output_.temporary.TemporaryPath(); }
    const std::string& FrameMd5() const { return framemd5_.temporary.TemporaryPath(); }

    // Gives the files their real names, replacing what stood there only when
    // the user agreed to it. 0, or 1 after an error printed as for Reserve;
    // what was not renamed is then removed.
    int Commit();
    // Removes the temporary files. Returns the warning to give about the
    // output: empty when none was reserved; else that the incomplete output
    // is removed and nothing was written under its name (and that the file
    // there is kept as it was), or, when it could not be removed, that it is
    // incomplete and must not be used.
    std::string Discard();

private:
    struct target
    {
        std::string name;     // the real name
        bool existed = false; // a file stood there when the run asked
        file temporary;
    };
    // The refusal of `name`, or empty when it may be written (asks when it
    // exists).
    std::string Check(core& run, target& t);
    int Rename(target& t);

    target output_;
    target framemd5_;
    std::string first_input_;
};
