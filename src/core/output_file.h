// The record of one file being restored, or compared with the file already
// on disk.
#pragma once

#include "core/file.h"
#include "core/filemap.h"
#include "core/md5_context.h"

#include <cstdint>
#include <memory>

struct output_file
{
    file File;          // the file being written, under its temporary name until complete
    filemap Existing;   // the file on disk, when it is compared instead
    uint64_t BytesDone = 0; // all ones marks a failed file
    std::unique_ptr<md5_context> MD5; // running MD5 when hashes are compared
    bool Damaged = false; // a piece of it could not be decoded: it never takes its real name
    bool Replace = false; // the user agreed to replace the different file under its name
    bool Given = false;   // the hash stores know of the file: its MD5, or its name once it failed

    // Members are destroyed in reverse order: the MD5 context, the map, then
    // the file (which removes a temporary file never committed).
};
