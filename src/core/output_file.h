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
    file File;          // the file being written
    filemap Existing;   // the file on disk, when it is compared instead
    uint64_t BytesDone = 0; // all ones marks a failed file
    std::unique_ptr<md5_context> MD5; // running MD5 when hashes are compared

    // Members are destroyed in reverse order: the MD5 context, the map, then
    // the file.
};
