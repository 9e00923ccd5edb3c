/*
 * Answers questions about the processor, memory, paths, pipes and threads with one branch for
 * macOS and one for Linux. Failures come back as an empty string, 0 or false, except in the thread
 * setters, which drop the system's result. The Linux texts are read by one helper and parsed by
 * functions that take the text as an argument, so parsing does not depend on the running system.
 * Processor features are detected once and reduced to a level, which a process-wide atomic cap can
 * lower at any time.
 */
#include "core/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <pthread.h>
#include <pthread/qos.h>
#include <sys/sysctl.h>
#else
#include <pthread.h>
#include <sys/sysinfo.h>
#endif

namespace platform
{

namespace
{

#ifndef __APPLE__
// Reads a whole /proc text; empty when it cannot be read. /proc files report
// no size, so read until the end.
std::string ReadProcText(const char* path)
{
    std::string text;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return text;
    char chunk[4096];
    size_t n;
    // A read error ends the loop just as the end of the file does, and the text gathered so far is
    // returned.
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        text.append(chunk, n);
    std::fclose(f);
    return text;
}
#endif

// The lines of a text one by one, without their line feeds.
template <typename F>
void ForEachLine(const std::string& text, F f)
{
    // f returns true to stop the walk. A last line without a line feed is still delivered, while a
    // final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (f(text.substr(pos, end - pos)))
            return;
        pos = end + 1;
    }
}

cpu_features DetectCpuFeatures()
{
    // On other processors the fields keep their false defaults, which leads to the scalar level.
    cpu_features f;
#if defined(__x86_64__) || defined(__i386__)
    // Needed when the question is asked during static initialisation, possibly before the compiler
    // runtime has filled its own feature table.
    __builtin_cpu_init();
    f.Avx2 = __builtin_cpu_supports("avx2");
    f.Avx512F = __builtin_cpu_supports("avx512f");
    f.Avx512VL = __builtin_cpu_supports("avx512vl");
    f.Avx512BW = __builtin_cpu_supports("avx512bw");
#endif
    return f;
}

} // namespace

std::string CpuInfo_ModelName(const std::string& cpuinfo)
{
    std::string name;
    ForEachLine(cpuinfo, [&name](const std::string& line) {
        // "model name\t: Intel(R) ..."
        static const std::string key = "model name";
        if (line.compare(0, key.size(), key) != 0)
            return false;
        // Only blanks may stand between the key and the colon, so a longer key that merely begins
        // with "model name" is passed over.
        size_t colon = line.find_first_not_of(" \t", key.size());
        if (colon == std::string::npos || line[colon] != ':')
            return false;
        // A line with nothing after the colon still ends the search, with an empty name.
        size_t value = line.find_first_not_of(" \t", colon + 1);
        name = value == std::string::npos ? std::string() : line.substr(value);
        return true;
    });
    return name;
}

uint64_t MemInfo_Available(const std::string& meminfo)
{
    uint64_t bytes = 0;
    ForEachLine(meminfo, [&bytes](const std::string& line) {
        // "MemAvailable:   12345678 kB"
        static const std::string key = "MemAvailable:";
        if (line.compare(0, key.size(), key) != 0)
            return false;
        size_t pos = line.find_first_not_of(' ', key.size());
        uint64_t kib = 0;
        bool digits = false;
        for (; pos != std::string::npos && pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; pos++)
        {
            unsigned digit = unsigned(line[pos] - '0');
            // Tests before multiplying that kib * 10 + digit still fits in 64 bits.
            if (kib > (UINT64_MAX - digit) / 10)
                return true; // unreadable: leave 0
            kib = kib * 10 + digit;
            digits = true;
        }
        // The number is taken as KiB without looking at the unit after it: 2048 gives 2097152
        // bytes. A line without digits, or a value too large to convert, leaves 0, which callers
        // read as unknown.
        if (digits && kib <= UINT64_MAX / 1024)
            bytes = kib * 1024;
        return true;
    });
    return bytes;
}

std::string ProcessorName()
{
#ifdef __APPLE__
    char text[256];
    size_t size = sizeof(text);
    // A name that does not fit the buffer makes the call fail as well, and gives an empty string.
    if (sysctlbyname("machdep.cpu.brand_string", text, &size, nullptr, 0))
        return std::string();
    text[sizeof(text) - 1] = '\0';
    return std::string(text);
#else
    std::string name = CpuInfo_ModelName(ReadProcText("/proc/cpuinfo"));
    if (name.empty())
        name = CpuId_BrandString(); // /proc not mounted, or a kernel that lists no model name
    return name;
#endif
}

std::string CpuId_BrandString()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int regs[4];
    // Leaf 0x80000000 reports the highest extended leaf in its first register; the text needs all
    // of the leaves up to 0x80000004.
    if (!__get_cpuid(0x80000000, &regs[0], &regs[1], &regs[2], &regs[3]) || regs[0] < 0x80000004)
        return std::string();
    // Three leaves of 16 bytes fill 48, and the zeroed 49th ends the string even when the
    // processor uses every byte. The registers are copied in the order EAX, EBX, ECX, EDX, which
    // is the order of the text.
    char text[49] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy(text + leaf * 16, regs, 16);
    }
    return std::string(text); // up to the first NUL
#else
    return std::string();
#endif
}

const cpu_features& CpuFeatures()
{
    // A local static is initialised once even when several threads arrive together, so later calls
    // only read it.
    static const cpu_features features = DetectCpuFeatures();
    return features;
}

namespace
{

std::atomic<int> simd_level_cap{-1}; // -1: no override

} // namespace

simd_level SimdLevel_Detected()
{
    static const simd_level level = [] {
        const cpu_features& f = CpuFeatures();
        if (!f.Avx2)
            return simd_level::scalar;
        // All three are required, since the level promises them together; a processor with
        // AVX-512F alone stays at avx2.
        if (f.Avx512F && f.Avx512VL && f.Avx512BW)
            return simd_level::avx512;
        return simd_level::avx2;
    }();
    return level;
}

simd_level SimdLevel()
{
    const simd_level detected = SimdLevel_Detected();
    // Relaxed order is enough because the cap stands alone and no other data is published through
    // it.
    const int cap = simd_level_cap.load(std::memory_order_relaxed);
    // The lower of the two wins: with avx2 detected, a cap of avx512 still gives avx2 and a cap of
    // scalar gives scalar. The stored -1 fails the first test and leaves the detected level.
    return cap >= 0 && cap < int(detected) ? simd_level(cap) : detected;
}

void SimdLevel_Override(simd_level level)
{
    simd_level_cap.store(int(level), std::memory_order_relaxed);
}

void SimdLevel_ClearOverride()
{
    simd_level_cap.store(-1, std::memory_order_relaxed);
}

uint64_t FreeMemory()
{
#ifdef __APPLE__
    vm_size_t page_size;
    if (host_page_size(mach_host_self(), &page_size) != KERN_SUCCESS)
        return 0;
    vm_statistics64_data_t stats;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count) != KERN_SUCCESS)
        return 0;
    // The first count is widened before adding, so the sum and the product are computed in 64
    // bits.
    return (uint64_t(stats.free_count) + stats.inactive_count + stats.purgeable_count) * page_size;
#else
    // 0 stands for a missing or unreadable entry, and sysinfo is asked instead.
    if (uint64_t available = MemInfo_Available(ReadProcText("/proc/meminfo")))
        return available;
    struct sysinfo info;
    if (sysinfo(&info))
        return 0;
    uint64_t units = uint64_t(info.freeram) + uint64_t(info.bufferram);
    // sysinfo counts in units of mem_unit bytes; a zero there is taken as one byte, which also
    // keeps the division below valid.
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    // A product beyond 64 bits is reported as the largest value instead of wrapping to a small
    // one.
    if (units > UINT64_MAX / unit)
        return UINT64_MAX;
    return units * unit;
#endif
}

std::string CurrentDirectory()
{
    // The system allocates a buffer of the path's own size: no length limit.
    char* path = getcwd(nullptr, 0);
    if (!path)
        return std::string();
    // The text is copied first, because the buffer from getcwd belongs to this function and is
    // freed next.
    std::string text(path);
    std::free(path);
    return text;
}

std::string ExecutablePath()
{
#ifdef __APPLE__
    uint32_t size = 0;
    // With a size of 0 this call only stores the needed length in size; the second call fetches
    // the path.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size_t(size) + 1, '\0');
    if (_NSGetExecutablePath(path.data(), &size))
        return std::string();
    return std::string(path.data()); // up to the first NUL
#else
    std::vector<char> path(256);
    for (;;)
    {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return std::string();
        // readlink neither ends the text with a NUL nor reports a cut, so only a result shorter
        // than the buffer is known to be whole. A length equal to the buffer size is treated as
        // cut.
        if (size_t(n) < path.size())
            return std::string(path.data(), size_t(n));
        // The doubling from 256 bytes stops at 1 MiB; a path that fills even that gives an empty
        // string.
        if (path.size() >= (size_t(1) << 20))
            return std::string();
        path.resize(path.size() * 2); // possibly cut: try again larger
    }
#endif
}

std::string SystemThreadName(const char* name)
{
#ifdef __APPLE__
    const size_t limit = 63;
#else
    const size_t limit = 15;
#endif
    // A null name becomes an empty one.
    std::string system(name ? name : "");
    if (system.size() > limit)
        system.resize(limit);
    return system;
}

void SetThreadName(const char* name)
{
    // The cut has to come first: on Linux pthread_setname_np refuses a name of more than 15 bytes
    // outright and would leave the thread's old name in place.
    const std::string system = SystemThreadName(name);
#ifdef __APPLE__
    pthread_setname_np(system.c_str());
#else
    pthread_setname_np(pthread_self(), system.c_str());
#endif
}

bool PipeCloseOnExec(int ends[2])
{
#ifdef __APPLE__
    if (pipe(ends))
        return false;
    for (int i = 0; i < 2; i++)
    {
        if (fcntl(ends[i], F_SETFD, FD_CLOEXEC) == -1)
        {
            // Both ends are closed whichever one failed, so after false the caller has nothing to
            // close. After true it owns both descriptors.
            close(ends[0]);
            close(ends[1]);
            return false;
        }
    }
    return true;
#else
    return pipe2(ends, O_CLOEXEC) == 0;
#endif
}

void SetThreadQos(thread_qos qos)
{
#ifdef __APPLE__
    // The plain cast is valid because thread_qos carries the numeric values of the macOS classes,
    // so those values must not be changed. The 0 is the relative priority within the class.
    pthread_set_qos_class_self_np(static_cast<qos_class_t>(qos), 0);
#else
    (void)qos;
#endif
}

} // namespace platform
