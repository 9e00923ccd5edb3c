// Read access to a file, presented as one view of the whole file whatever way
// the bytes are obtained: mapped, read whole (or its first bytes) into an
// aligned block, or through a window that slides along the file.
#pragma once

#include "core/buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

class directory;

// The view's size is always the file size, and Data() + offset addresses file
// byte `offset` whenever that byte is in memory. Which bytes are in memory
// depends on the method: all of them for a mapping, [0, AvailableSize()) for a
// read into memory (a partial read keeps the whole file size as view size),
// the current window for the buffered methods. AvailableEnd() is the bound a
// parser must respect.
class filemap : public buffer_view
{
public:
    enum method : int
    {
        method_mmap = 0,     // "mmap": the whole file mapped
        method_fstream = 1,  // "fstream": window read through an input file stream
        method_fopen = 2,    // "fopen": window read through fopen/fread
        method_open = 3,     // "open": window read through open/read
        method_in_memory = 4 // whole file or first bytes in an aligned block
    };

    // A whole-file mapping, shared with block readers that keep bytes of it
    // after the map moved on; the last Release unmaps it.
    struct mapping
    {
        uint8_t* Address;
        uint64_t Length;
        std::atomic<uint64_t> References;

        void Release();
    };

    filemap();
    ~filemap();
    filemap(const filemap&) = delete;
    filemap& operator=(const filemap&) = delete;

    // 0 on success, 1 on failure (then the map is closed). `size` 0 asks the
    // file for its size, any other value is trusted. [begin, end) is the first
    // window of a buffered method; end 0 (or end <= begin) asks for a window
    // over the rest of the file. The writable flag matters for mmap only.
    int Open_ReadMode(const std::string& path, uint64_t size = 0, int method = method_mmap, uint64_t begin = 0, uint64_t end = 0, bool writable = false);
    int Open_ReadMode(const char* path, uint64_t size, int method, uint64_t begin, uint64_t end, bool writable, directory* folder);
    // Reads `count` first bytes (all ones: the whole file). A whole read above
    // the read-in-memory limit, with a read error, or of a file that grew
    // while being read falls back to a mapping.
    int Open_ReadInMemory(const char* path, uint64_t count, bool writable, uint64_t size = 0, directory* folder = nullptr);
    int Open_ReadInMemory(const std::string& path, uint64_t count, bool writable, uint64_t size = 0, directory* folder = nullptr)
    {
        return Open_ReadInMemory(path.c_str(), count, writable, size, folder);
    }
    // 1 when closing the descriptor fails, else 0.
    int Close();
    // Buffered methods: the window starts at `begin` afterwards (a move
    // within or just past the window reads only the new bytes, any other move
    // repositions the handle). mmap: maps the file again. Read the view again
    // after the call.
    int Remap(uint64_t begin = 0, uint64_t end = 0);
    // Writes view bytes [begin, end) back at the same file offsets.
    int WriteBack(uint64_t begin, uint64_t end);
    // How far the view's bytes are present (for a window, its end, which may
    // lie beyond the file size).
    uint64_t AvailableSize() const;
    // min(Size(), AvailableSize()): no byte at or past it may be read.
    uint64_t AvailableEnd() const;
    // Copies file bytes with pread, without touching the mapping (mmap only).
    // True on failure.
    bool ReadAt(uint64_t offset, uint8_t* destination, uint64_t count);
    // The current mapping with one more reference, or null.
    mapping* Mapping_AddRef();

    // With it set, the opens that follow refuse what is not a regular file (a
    // FIFO, a socket, a device, a folder; a link is followed) as
    // OpenRegularFile does: the path is looked at first, so such a file is
    // not opened at all; one that took the file's place since is opened
    // without blocking and closed again after fstat, so a FIFO without a
    // writer cannot hold the open and a device is never read. Unset, a FIFO
    // is read as a stream of the given size.
    void RegularFilesOnly(bool only) { regular_only_ = only; }
    // The file type (the S_IFMT bits of st_mode) of what the last open refused
    // as not a regular file; 0 when it refused nothing for that reason.
    uint32_t NotRegularType() const { return not_regular_type_; }

    bool IsOpen() const { return descriptor_ != -1 || window_; }
    // After an open (or a mapping) that failed: the system's error number,
    // 0 when the failure had none (what is not a regular file, a method
    // that does not exist).
    int LastError() const { return last_error_; }
    bool IsWritable() const { return writable_; }
    int Method() const { return method_; }
    // First byte of the current window (buffered methods), else 0.
    uint64_t WindowOffset() const;

    // The method of an option word ("mmap", "fstream", "fopen", "open"); -1
    // when the word names none.
    static int MethodFromName(const std::string& name);

private:
    struct window;

    int Remap_Window(uint64_t begin);
    int Remap_Mapping();
    // Closes the map after a failure and keeps `error` for LastError; 1.
    int OpenFailed(int error);

    int descriptor_ = -1;
    int last_error_ = 0;
    std::unique_ptr<window> window_;
    int method_ = method_mmap;
    bool writable_ = false;
    bool regular_only_ = false;
    uint32_t not_regular_type_ = 0;
    mapping* mapping_ = nullptr;
    uint64_t bytes_read_ = 0;
    uint8_t* aligned_block_ = nullptr;
    uint64_t aligned_capacity_ = 0;
};

// The file type (the S_IFMT bits of st_mode) of what `stat` finds at the
// path when it is something else than a regular file (a FIFO, a socket, a
// device, a folder); 0 for a regular file and when nothing can be looked at
// there. A link is followed. A file directly inside the open `folder` is
// asked relative to it.
uint32_t NotRegularFileType(const std::string& path, directory* folder = nullptr);
inline bool NotRegularFile(const std::string& path, directory* folder = nullptr)
{
    return NotRegularFileType(path, folder) != 0;
}
// How a report names what is not a regular file, by its file type: the
// system's text for a folder ("Is a directory"), else "not a regular file".
std::string NotRegularFileText(uint32_t type);

// Opens a file with the flags of open(2) and refuses what is not a regular
// file (a FIFO, a socket, a device, a folder), the way every open of a file
// the user gave is made: what stat names as such is never opened; since the
// file may change after that look, the open does not block (a FIFO without
// a writer cannot hold it) and what was opened is asked again with fstat,
// then closed when it is not a regular file. The descriptor comes back
// blocking. A file directly inside the open `folder` is opened relative to
// it. -1 on failure: `not_regular` (when given) is then true for a file
// refused as not a regular file; otherwise errno tells why the open failed.
int OpenRegularFile(const char* path, int flags, directory* folder = nullptr, bool* not_regular = nullptr);
// The same for an open that may create the file (O_CREAT, with `mode`), by
// path: `refused_type` gets the file type (the S_IFMT bits) of what was
// refused for not being a regular file, 0 when nothing was.
int OpenRegularFile(const char* path, int flags, mode_t mode, uint32_t& refused_type);

// Largest file that Open_ReadInMemory reads whole (128 MiB at start).
uint64_t ReadInMemoryLimit();
void SetReadInMemoryLimit(uint64_t limit);
// min(free memory / 4 / readers, 1 GiB); `current` when the free memory or
// the reader count is 0.
uint64_t ComputeReadInMemoryLimit(uint64_t free_memory, uint64_t readers, uint64_t current);
// Sets the limit for that many files read at the same time from the memory
// the system has free now.
void UpdateReadInMemoryLimit(uint64_t readers);
