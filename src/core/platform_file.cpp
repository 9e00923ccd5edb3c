/*
 * Keeps the differences between macOS and Linux behind plain functions that hold no state between
 * calls. The cache and read-ahead calls are hints whose results are ignored, so a refused hint
 * never fails a read. The rename goes from the strongest guarantee to the weakest and reports an
 * error number, while the memory query reports 0 on failure. On Linux that query passes the text
 * of /proc/meminfo to ParseMemAvailable and turns to sysinfo when the answer is 0.
 */
#include "core/platform_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach/mach.h>
#endif

void File_NoReadAhead(int descriptor)
{
#ifdef __APPLE__
    fcntl(descriptor, F_RDAHEAD, 0);
#else
    // A length of 0 means up to the end of the file, so the hint covers all of it.
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
#endif
}

void File_NoCache_Begin(int descriptor)
{
#ifdef __APPLE__
    fcntl(descriptor, F_NOCACHE, 1);
#else
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_NOREUSE);
#endif
}

void File_NoCache_End(int descriptor)
{
#ifdef __APPLE__
    (void)descriptor;
#else
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
#endif
}

int File_RenameNoReplace(const std::string& from, const std::string& to)
{
#ifdef __APPLE__
    if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0)
        return 0;
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
#endif
    // These three errors are taken as "not supported here" and lead to the weaker ways below;
    // another error, EEXIST included, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without the exclusive rename: a hard link fails when the
    // name is taken.
    if (link(from.c_str(), to.c_str()) == 0)
    {
        unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor hard links (FAT, some network shares): the test and the rename are
    // two steps there.
    struct stat info;
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
    if (lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

uint64_t ParseMemAvailable(const std::string& meminfo)
{
    std::istringstream in(meminfo);
    std::string line;
    while (std::getline(in, line))
    {
        static const char key[] = "MemAvailable:";
        if (line.compare(0, sizeof(key) - 1, key) != 0)
            continue;
        std::istringstream fields(line.substr(sizeof(key) - 1));
        uint64_t value = 0;
        std::string unit;
        if (!(fields >> value))
            return 0;
        fields >> unit;
        if (unit.empty())
            return value;
        // The bound keeps the product within 64 bits. "16 kB" gives 16384; a larger value or
        // another unit gives 0.
        if (unit == "kB" && value <= UINT64_MAX / 1024)
            return value * 1024;
        return 0;
    }
    return 0;
}

uint64_t FreeMemorySize()
{
#ifdef __APPLE__
    vm_size_t page_size = 0;
    vm_statistics64_data_t stats;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (host_page_size(mach_host_self(), &page_size) != KERN_SUCCESS
     || host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count) != KERN_SUCCESS)
        return 0;
    return (uint64_t(stats.free_count) + stats.inactive_count + stats.purgeable_count) * page_size;
#else
    std::ifstream in("/proc/meminfo");
    if (in)
    {
        std::ostringstream text;
        text << in.rdbuf();
        if (uint64_t available = ParseMemAvailable(text.str()))
            return available;
    }
    // Kernels before 3.14 have no MemAvailable: free plus buffer pages.
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    // Both counts are in units of mem_unit bytes, and the sum is widened to 64 bits before it is
    // multiplied.
    return (uint64_t(info.freeram) + info.bufferram) * info.mem_unit;
#endif
}
