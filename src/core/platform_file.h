// Host-specific services of file access: cache and read-ahead hints on a
// descriptor, a rename that never replaces, and the amount of memory the
// system could hand out now.
#pragma once

#include <cstdint>
#include <string>

// Only a few bytes of the file are wanted: no read-ahead.
void File_NoReadAhead(int descriptor);
// The file is read once, whole: its pages should not stay in the cache.
// Linux has no uncached buffered read (O_DIRECT needs aligned offsets and
// lengths, which tail reads are not, and tmpfs refuses it), so the pages are
// announced as read once before the read and dropped after it.
void File_NoCache_Begin(int descriptor);
void File_NoCache_End(int descriptor);

// Renames `from` to `to` only when nothing stands at `to`, in one step where
// the file system allows it (Linux: renameat2 with RENAME_NOREPLACE; macOS:
// renamex_np with RENAME_EXCL), else through a hard link. 0 on success, else
// the system's error number: EEXIST when something stands at `to`.
int File_RenameNoReplace(const std::string& from, const std::string& to);

// Memory that can be given to the process without swapping, in bytes; 0 when
// it cannot be learned. Reclaimable pages (inactive cache) count as free.
uint64_t FreeMemorySize();
// The "MemAvailable:" value of a /proc/meminfo text, in bytes; 0 when absent.
uint64_t ParseMemAvailable(const std::string& meminfo);
