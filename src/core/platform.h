// The one place where operating-system facilities that differ between macOS
// and Linux are reached. Callers never test the platform themselves; a new
// facility gets its own function here with one branch per system.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{

// --- Processor ---

// The processor's brand name as the system gives it (macOS: sysctl
// "machdep.cpu.brand_string"; Linux: "model name" of /proc/cpuinfo, else the
// brand string of CPUID), not trimmed; empty when unknown.
std::string ProcessorName();
// The brand string of the x86 CPUID leaves 0x80000002-4, not trimmed; empty
// when the processor has none.
std::string CpuId_BrandString();

// Vector instruction sets usable by this process, detected once at run time.
// The only place that asks the processor: kernels choose through SimdLevel.
struct cpu_features
{
    bool Avx2 = false;
    bool Avx512F = false;
    bool Avx512VL = false;
    bool Avx512BW = false;
};
const cpu_features& CpuFeatures();

// Levels of the vector kernels, each including the ones below it. Every
// kernel family (the MD5 lanes, the colour-transform kernels, the plane
// packers) takes its variant from SimdLevel and from nothing else, so that
// one override reaches all of them. AVX2 and AVX-512 kernels are compiled
// with per-function target attributes and called only at their level.
enum class simd_level : int
{
    scalar = 0, // no vector kernel: the scalar references
    avx2 = 1,   // AVX2
    avx512 = 2, // AVX-512F, AVX-512VL and AVX-512BW
};
// The highest level the processor offers, from CpuFeatures.
simd_level SimdLevel_Detected();
// The level kernels use: the detected one, lowered by the override. Cheap
// enough to ask once per line.
simd_level SimdLevel();
// Test hook, not an option of the program: caps SimdLevel at level (a cap
// above the detected level changes nothing) for every kernel family, until
// SimdLevel_ClearOverride. Set it while no kernel runs; an engine that
// chooses its kernel once (the MD5 pool) is reconfigured after the change.
void SimdLevel_Override(simd_level level);
void SimdLevel_ClearOverride();

// --- Memory ---

// Bytes of memory that can be had without swapping: free plus reclaimable
// pages (macOS: free, inactive and purgeable pages of the host statistics;
// Linux: MemAvailable of /proc/meminfo, else free and buffer memory from
// sysinfo). 0 when unknown.
uint64_t FreeMemory();

// --- Process ---

// The current working directory, of any length; empty when it cannot be read.
std::string CurrentDirectory();

// The path of the running executable (macOS: _NSGetExecutablePath, not
// resolved; Linux: /proc/self/exe, resolved). Empty when unknown.
std::string ExecutablePath();

// Makes a pipe whose two ends are closed when the process, or a child it
// starts at the same time from another thread, runs a new program (Linux:
// pipe2 with O_CLOEXEC, in one step; macOS, which lacks pipe2: pipe, then
// FD_CLOEXEC on both ends). False when no pipe could be made.
bool PipeCloseOnExec(int ends[2]);

// --- Threads ---

// Quality-of-service classes of the calling thread, with the values of the
// macOS classes. Linux has no equivalent: the hint does nothing there.
enum class thread_qos : uint32_t
{
    user_interactive = 0x21,
    user_initiated = 0x19,
    standard = 0x15,
    utility = 0x11,
    background = 0x09,
};
void SetThreadQos(thread_qos qos);

// Names the calling thread for the system's debuggers and process lists.
// Linux keeps at most 15 bytes of a name: a longer one is cut there (the
// trace, which keeps names whole, is named separately).
void SetThreadName(const char* name);
// The name as the system keeps it: the first 15 bytes on Linux, the first 63
// on macOS.
std::string SystemThreadName(const char* name);

// --- Parsers of the Linux /proc texts, exposed for tests ---

// The value of the first "model name" line of a /proc/cpuinfo text.
std::string CpuInfo_ModelName(const std::string& cpuinfo);
// MemAvailable of a /proc/meminfo text in bytes; 0 when absent or unreadable.
uint64_t MemInfo_Available(const std::string& meminfo);

} // namespace platform
