#include "core/filemap.h"

#include "core/directory.h"
#include "core/file.h"
#include "core/platform_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Linux moves at most this many bytes per read call, whatever was asked.
const uint64_t kMaxReadChunk = 0x7ffff000;

std::atomic<uint64_t> read_in_memory_limit{134217728};

const uint8_t* AddressOfOffset(const uint8_t* memory, uint64_t offset)
{
    // The window's memory minus its file offset: an address that may lie far
    // outside any object, computed as an integer so that no pointer overflows.
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(memory) - uintptr_t(offset));
}

// Relative to `folder` when the file lies directly inside it, else by path;
// `mode` for a file that O_CREAT makes.
int OpenPath(const char* path, int flags, directory* folder, mode_t mode = 0)
{
    int descriptor = -1;
    if (folder)
        if (const char* name = folder->RelativeName(path))
            descriptor = openat(folder->Descriptor(), name, flags, mode);
    if (descriptor == -1)
        descriptor = open(path, flags, mode);
    return descriptor;
}

// OpenRegularFile, with the file type of what it refused for not being a
// regular file in `refused` (0 when it refused nothing for that reason).
int OpenRegular(const char* path, int flags, directory* folder, uint32_t& refused, mode_t mode = 0)
{
    // Looked at before the open: a device is never opened, a FIFO never
    // waited for.
    if ((refused = NotRegularFileType(path, folder)))
    {
        // What is not a regular file has no system error to tell.
        errno = 0;
        return -1;
    }
    int descriptor = OpenPath(path, flags | O_NONBLOCK, folder, mode);
    if (descriptor == -1)
        return -1;
    // The file may have changed since it was looked at: what was opened
    // decides.
    struct stat info = {};
    const bool looked = fstat(descriptor, &info) == 0;
    if (!looked || !S_ISREG(info.st_mode))
    {
        // What is not a regular file has no system error to tell.
        const int error = looked ? 0 : errno;
        if (looked)
            refused = uint32_t(info.st_mode & S_IFMT);
        close(descriptor);
        errno = error;
        return -1;
    }
    // Reads and writes of a regular file do not care, but the descriptor is
    // handed on as an ordinary blocking one.
    int status = fcntl(descriptor, F_GETFL);
    if (status != -1)
        fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK);
    return descriptor;
}

int OpenFile(const char* path, int flags, directory* folder, bool regular_only, uint32_t& refused)
{
    refused = 0;
    return regular_only ? OpenRegular(path, flags, folder, refused) : OpenPath(path, flags, folder);
}

bool FileSize(int descriptor, uint64_t& size)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0 || info.st_size < 0)
        return false;
    size = uint64_t(info.st_size);
    return true;
}

} // namespace

struct filemap::window
{
    std::unique_ptr<std::ifstream> Stream; // method 1
    FILE* File = nullptr;                  // method 2
    int Descriptor = -1;                   // method 3
    uint64_t Offset = 0;                   // file offset of Memory[0]
    uint64_t Size = 0;                     // bytes of Memory
    std::unique_ptr<uint8_t[]> Memory;
    uint64_t Position = 0; // file offset of the handle; all ones when unknown

    window() = default;
    window(const window&) = delete;
    window& operator=(const window&) = delete;
    // Closes the handle of its method.
    ~window();

    // Reads until `count` bytes or the end of the file: a short read is not
    // the end of the file. Bytes read, or -1 on a read error.
    int64_t Read(int method, uint8_t* destination, uint64_t count);
    bool Seek(int method, uint64_t offset);
};

int64_t filemap::window::Read(int method, uint8_t* destination, uint64_t count)
{
    uint64_t done = 0;
    while (done < count)
    {
        uint64_t chunk = std::min(count - done, kMaxReadChunk);
        uint64_t got = 0;
        switch (method)
        {
        case method_fstream:
            Stream->read(reinterpret_cast<char*>(destination + done), std::streamsize(chunk));
            if (Stream->bad())
                return -1;
            got = uint64_t(Stream->gcount());
            if (got < chunk)
            {
                Stream->clear(); // end of file: later reads and seeks must work
                return int64_t(done + got);
            }
            break;
        case method_fopen:
            got = fread(destination + done, 1, chunk, File);
            if (got < chunk)
            {
                bool failed = ferror(File);
                clearerr(File);
                if (failed)
                    return -1;
                return int64_t(done + got);
            }
            break;
        default:
        {
            ssize_t result = read(Descriptor, destination + done, chunk);
            if (result < 0)
            {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (!result)
                return int64_t(done);
            got = uint64_t(result);
            break;
        }
        }
        done += got;
    }
    return int64_t(done);
}

filemap::window::~window()
{
    if (File)
        fclose(File);
    if (Descriptor != -1)
        close(Descriptor);
}

bool filemap::window::Seek(int method, uint64_t offset)
{
    if (offset > uint64_t(INT64_MAX))
        return false;
    switch (method)
    {
    case method_fstream:
        Stream->clear();
        Stream->seekg(std::streamoff(offset));
        return !Stream->fail();
    case method_fopen:
        return fseeko(File, off_t(offset), SEEK_SET) == 0;
    default:
        return lseek(Descriptor, off_t(offset), SEEK_SET) != -1;
    }
}

void filemap::mapping::Release()
{
    if (References.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        munmap(Address, Length);
        delete this;
    }
}

filemap::filemap() = default;

filemap::~filemap()
{
    Close();
    free(aligned_block_);
}

int filemap::Open_ReadMode(const std::string& path, uint64_t size, int method, uint64_t begin, uint64_t end, bool writable)
{
    return Open_ReadMode(path.c_str(), size, method, begin, end, writable, nullptr);
}

int filemap::Open_ReadMode(const char* path, uint64_t size, int method, uint64_t begin, uint64_t end, bool writable, directory* folder)
{
    Close();
    last_error_ = 0;
    writable_ = writable;
    not_regular_type_ = 0;

    if (method == method_fstream || method == method_fopen || method == method_open)
    {
        // The buffered methods only read, whatever the writable flag says.
        method_ = method;
        window_ = std::make_unique<window>();
        window* w = window_.get();
        if (method == method_fstream)
        {
            std::ios::openmode mode = std::ios::in | std::ios::binary;
            if (!size)
                mode |= std::ios::ate;
            // A stream opens by name only: the file is looked at just before.
            if (regular_only_ && (not_regular_type_ = NotRegularFileType(path)))
                return OpenFailed(0);
            errno = 0;
            w->Stream = std::make_unique<std::ifstream>(path, mode);
            if (!w->Stream->is_open())
                return OpenFailed(errno);
            if (!size)
            {
                std::streamoff end_position = w->Stream->tellg();
                if (end_position < 0)
                    return OpenFailed(errno);
                size = uint64_t(end_position);
                w->Position = size;
            }
        }
        else
        {
            int descriptor = -1;
            if (method == method_fopen)
            {
                // fread over the descriptor, so that the open itself is
                // the one of the other methods.
                descriptor = OpenFile(path, O_RDONLY | O_CLOEXEC, nullptr, regular_only_, not_regular_type_);
                if (descriptor != -1 && !(w->File = fdopen(descriptor, "rb")))
                {
                    close(descriptor);
                    descriptor = -1;
                }
            }
            else
                descriptor = w->Descriptor = OpenFile(path, O_RDONLY | O_CLOEXEC, nullptr, regular_only_, not_regular_type_);
            if (descriptor == -1 || (!size && !FileSize(descriptor, size)))
                return OpenFailed(errno);
        }

        // A window never needs to be larger than the file: the rest of a
        // window past the end of the file would stay undefined anyway.
        w->Size = end > begin ? end - begin : size;
        w->Size = std::min(w->Size, size);
        try
        {
            w->Memory = std::make_unique_for_overwrite<uint8_t[]>(w->Size ? w->Size : 1);
        }
        catch (const std::bad_alloc&)
        {
            return OpenFailed(ENOMEM);
        }
        // The window ends at offset 0, so that the first Remap reads a full
        // window from the start of the handle.
        w->Offset = 0 - w->Size;
        AssignBase(w->Memory.get() + w->Size, size);
        errno = 0;
        if (Remap(begin, end))
            return OpenFailed(errno);
        return 0;
    }

    if (method != method_mmap)
        return 1;
    int descriptor = OpenFile(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, folder, regular_only_, not_regular_type_);
    if (descriptor == -1)
        return OpenFailed(errno);
    descriptor_ = descriptor;
    if (folder)
        File_NoReadAhead(descriptor);
    if (!size && !FileSize(descriptor, size))
        return OpenFailed(errno);
    AssignBase(nullptr, size);
    return Remap(0, 0);
}

int filemap::Open_ReadInMemory(const char* path, uint64_t count, bool writable, uint64_t size, directory* folder)
{
    Close();
    last_error_ = 0;
    writable_ = writable;
    not_regular_type_ = 0;
    method_ = method_in_memory;
    bool whole = count == UINT64_MAX;

    int descriptor = OpenFile(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, whole ? nullptr : folder, regular_only_, not_regular_type_);
    if (descriptor == -1)
        return OpenFailed(errno);
    descriptor_ = descriptor;
    if (whole)
        File_NoCache_Begin(descriptor);
    else
        File_NoReadAhead(descriptor);
    if (!size && !FileSize(descriptor, size))
        return OpenFailed(errno);
    if (whole && size > ReadInMemoryLimit())
    {
        Close();
        return Open_ReadMode(path, size, method_mmap, 0, 0, writable, nullptr);
    }

    count = std::min(count, size);
    if (!count)
        return 0;

    // A whole read asks for more than the file had, so a file that grew since
    // its size was taken is noticed.
    uint64_t block_size = whole ? ((count >> 12) + 1) << 12 : count;
    if (block_size > aligned_capacity_)
    {
        free(aligned_block_);
        aligned_block_ = nullptr;
        aligned_capacity_ = 0;
        void* block = nullptr;
        if (int error = posix_memalign(&block, 4096, block_size))
            return OpenFailed(error);
        aligned_block_ = static_cast<uint8_t*>(block);
        aligned_capacity_ = block_size;
    }

    uint64_t done = 0;
    int read_error = 0;
    bool failed = false;
    while (done < count)
    {
        ssize_t result = read(descriptor, aligned_block_ + done, std::min(block_size - done, kMaxReadChunk));
        if (result < 0)
        {
            if (errno == EINTR)
                continue;
            read_error = errno;
            failed = true;
            break;
        }
        if (!result)
            break;
        done += uint64_t(result);
    }
    bytes_read_ = done;
    if (whole)
    {
        File_NoCache_End(descriptor);
        if (failed)
        {
            Close();
            return Open_ReadMode(path, size, method_mmap, 0, 0, writable, nullptr);
        }
        if (done > count)
        {
            Close();
            return Open_ReadMode(path, 0, method_mmap, 0, 0, writable, nullptr);
        }
        AssignBase(aligned_block_, done);
        return 0;
    }
    // A read error is not a short file: the caller must not parse a header
    // cut by an I/O failure as if the file ended there.
    if (failed)
        return OpenFailed(read_error);
    AssignBase(aligned_block_, size);
    return 0;
}

int filemap::OpenFailed(int error)
{
    Close();
    last_error_ = error;
    return 1;
}

int filemap::Close()
{
    if (method_ == method_in_memory)
        bytes_read_ = 0; // the aligned block stays for the next open
    else if (window_)
        window_.reset();
    else if (mapping_)
    {
        mapping_->Release();
        mapping_ = nullptr;
    }
    else if (Data())
        munmap(MutableData(), Size());
    ClearBase();
    method_ = method_mmap;
    writable_ = false;

    int result = 0;
    if (descriptor_ != -1)
    {
        if (close(descriptor_) != 0)
            result = 1;
        descriptor_ = -1;
    }
    return result;
}

int filemap::Remap(uint64_t begin, uint64_t /*end*/)
{
    if (!Size())
        return 0; // an empty file is never mapped nor read
    if (method_ == method_in_memory)
        return 1;
    if (window_)
        return Remap_Window(begin);
    return Remap_Mapping();
}

int filemap::Remap_Mapping()
{
    if (mapping_)
    {
        mapping_->Release();
        mapping_ = nullptr;
        ClearKeepSizeBase();
    }
    void* address = mmap(nullptr, Size(), writable_ ? PROT_READ | PROT_WRITE : PROT_READ, writable_ ? MAP_SHARED : MAP_PRIVATE, descriptor_, 0);
    if (address == MAP_FAILED)
        return OpenFailed(errno);
    AssignKeepSizeBase(static_cast<uint8_t*>(address));
    mapping_ = new mapping{static_cast<uint8_t*>(address), Size(), {1}};
    return 0;
}

int filemap::Remap_Window(uint64_t begin)
{
    window& w = *window_;
    // Modular distance from the old window start: within one window size the
    // bytes kept are moved down and only the new tail is read.
    uint64_t shift = begin - w.Offset;
    uint64_t from;
    uint8_t* destination;
    uint64_t count;
    if (shift <= w.Size)
    {
        uint64_t keep = w.Size - shift;
        if (keep && shift)
            std::memmove(w.Memory.get(), w.Memory.get() + shift, keep);
        from = begin + keep;
        destination = w.Memory.get() + keep;
        count = shift;
    }
    else
    {
        from = begin;
        destination = w.Memory.get();
        count = w.Size;
    }
    w.Offset = begin;
    AssignKeepSizeBase(AddressOfOffset(w.Memory.get(), begin));
    if (!count)
        return 0;

    if (w.Position != from)
    {
        if (!w.Seek(method_, from))
        {
            w.Position = UINT64_MAX;
            return 1;
        }
        w.Position = from;
    }
    int64_t got = w.Read(method_, destination, count);
    if (got < 0)
    {
        w.Position = UINT64_MAX;
        return 1;
    }
    w.Position += uint64_t(got);
    return 0;
}

int filemap::WriteBack(uint64_t begin, uint64_t end)
{
    if (method_ != method_in_memory)
        return method_ == method_mmap && writable_ && mapping_ ? 0 : 1; // already in the shared mapping
    if (!writable_ || begin > end || end > bytes_read_)
        return 1;
    const uint8_t* data = Data() + begin;
    uint64_t remaining = end - begin;
    uint64_t offset = begin;
    while (remaining)
    {
        ssize_t result = pwrite(descriptor_, data, std::min(remaining, kMaxReadChunk), off_t(offset));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return 1;
        data += result;
        offset += uint64_t(result);
        remaining -= uint64_t(result);
    }
    return 0;
}

uint64_t filemap::AvailableSize() const
{
    if (method_ == method_in_memory)
        return bytes_read_;
    if (window_)
        return window_->Offset + window_->Size;
    return Size();
}

uint64_t filemap::AvailableEnd() const
{
    return std::min(Size(), AvailableSize());
}

uint64_t filemap::WindowOffset() const
{
    return window_ ? window_->Offset : 0;
}

bool filemap::ReadAt(uint64_t offset, uint8_t* destination, uint64_t count)
{
    if (method_ != method_mmap || descriptor_ == -1 || offset > Size() || count > Size() - offset)
        return true;
    while (count)
    {
        ssize_t result = pread(descriptor_, destination, std::min(count, kMaxReadChunk), off_t(offset));
        if (result > 0)
        {
            destination += result;
            offset += uint64_t(result);
            count -= uint64_t(result);
        }
        else if (result == -1 && errno == EINTR)
            continue;
        else
            return true;
    }
    return false;
}

filemap::mapping* filemap::Mapping_AddRef()
{
    if (!mapping_)
        return nullptr;
    mapping_->References.fetch_add(1, std::memory_order_relaxed);
    return mapping_;
}

int filemap::MethodFromName(const std::string& name)
{
    static const char* const names[] = {"mmap", "fstream", "fopen", "open"};
    for (int i = 0; i < 4; ++i)
        if (name == names[i])
            return i;
    return -1;
}

uint64_t ReadInMemoryLimit()
{
    return read_in_memory_limit.load(std::memory_order_relaxed);
}

void SetReadInMemoryLimit(uint64_t limit)
{
    read_in_memory_limit.store(limit, std::memory_order_relaxed);
}

uint64_t ComputeReadInMemoryLimit(uint64_t free_memory, uint64_t readers, uint64_t current)
{
    if (!free_memory || !readers)
        return current;
    return std::min<uint64_t>(free_memory / 4 / readers, 0x40000000);
}

void UpdateReadInMemoryLimit(uint64_t readers)
{
    SetReadInMemoryLimit(ComputeReadInMemoryLimit(FreeMemorySize(), readers, ReadInMemoryLimit()));
}

uint32_t NotRegularFileType(const std::string& path, directory* folder)
{
    struct stat info;
    const char* name = folder ? folder->RelativeName(path.c_str()) : nullptr;
    if ((name ? fstatat(folder->Descriptor(), name, &info, 0) : stat(path.c_str(), &info)) != 0)
        return 0;
    return S_ISREG(info.st_mode) ? 0 : uint32_t(info.st_mode & S_IFMT);
}

std::string NotRegularFileText(uint32_t type)
{
    if (type == S_IFDIR)
        return SystemErrorText(EISDIR);
    return "not a regular file";
}

int OpenRegularFile(const char* path, int flags, directory* folder, bool* not_regular)
{
    uint32_t refused = 0;
    const int descriptor = OpenRegular(path, flags, folder, refused);
    if (not_regular)
        *not_regular = refused != 0;
    return descriptor;
}

int OpenRegularFile(const char* path, int flags, mode_t mode, uint32_t& refused_type)
{
    refused_type = 0;
    return OpenRegular(path, flags, nullptr, refused_type, mode);
}
