/*
 * Checks the platform helpers against what the running Linux system itself reports. The parsers
 * for /proc text get literal tables, while the queries on the machine are compared with /proc, the
 * filesystem, fcntl or pthread calls made by the test. Expected SIMD values are worked out from
 * the detected features, so the same test holds on processors with different abilities. Tests that
 * change the working directory or the SIMD cap put it back before they end.
 */
#include "core/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "support/simd_level.h"
#include "support/temp_dir.h"

namespace
{

TEST(Platform, CpuInfoModelName)
{
    // The key must match as a whole: "model" and "model names" are both passed over. With several
    // processors listed the first name wins, and a missing or blank name gives an empty string.
    struct
    {
        const char* Text;
        const char* Name;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.00GHz\nstepping\t: 7\n"
         "processor\t: 1\nmodel name\t: second\n",
         "Intel(R) Xeon(R) CPU @ 2.00GHz"},
        {"model name: no tab", "no tab"},
        {"model name\t:\n", ""},
        {"model\t\t: 85\nmodel names\t: x\n", ""}, // other keys only
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::CpuInfo_ModelName(c.Text), c.Name) << c.Text;
}

TEST(Platform, MemInfoAvailable)
{
    // The kB figure is multiplied by 1024, so the largest one that fits is 2^54 - 1 =
    // 18014398509481983. One more would make 2^64 bytes, and that gives 0, as do an absent line
    // and a figure that is no number.
    struct
    {
        const char* Text;
        uint64_t Bytes;
    } cases[] = {
        {"MemTotal:       16315412 kB\nMemFree:         1022104 kB\nMemAvailable:   12345678 kB\nBuffers:  1 kB\n", 12345678ull * 1024},
        {"MemTotal:       16315412 kB\nMemFree:         1022104 kB\n", 0},  // old kernels: absent
        {"MemAvailable:   x kB\n", 0},
        {"MemAvailable:   99999999999999999999999 kB\n", 0},                 // overflows 64 bits
        {"MemAvailable:   18014398509481984 kB\n", 0},                       // bytes overflow 64 bits
        {"MemAvailable:   18014398509481983 kB", 18014398509481983ull * 1024}, // no final line feed
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MemInfo_Available(c.Text), c.Bytes) << c.Text;
}

TEST(Platform, SystemQueriesOnThisMachine)
{
    EXPECT_GT(platform::FreeMemory(), 0u);
    std::string self = platform::ExecutablePath();
    EXPECT_EQ(self, std::filesystem::read_symlink("/proc/self/exe").string());
    // Ties the test to the name of its own binary: renaming the test executable breaks this line.
    EXPECT_EQ(std::filesystem::path(self).filename(), "test_core");
    std::string cpuinfo = test_support::ReadFile("/proc/cpuinfo");
    // Some kernels list no model name, depending on the architecture, so a name is demanded only
    // where /proc/cpuinfo has one.
    if (cpuinfo.find("model name") != std::string::npos)
    {
        EXPECT_FALSE(platform::ProcessorName().empty());
    }
    platform::SetThreadQos(platform::thread_qos::utility); // a hint only: nothing to see
}

TEST(Platform, ProcessorNameFromCpuId)
{
#if defined(__x86_64__) || defined(__i386__)
    // The brand string the processor reports: printable text up to its NUL.
    // It need not equal the kernel's model name (a hypervisor may name the
    // processor one way to the kernel and another through CPUID), so the
    // name /proc lists is what ProcessorName prefers.
    std::string brand = platform::CpuId_BrandString();
    EXPECT_FALSE(brand.empty());
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound. The cast
    // prints the offending byte as a number from 0 to 255.
    for (char c : brand)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(static_cast<unsigned char>(c));
    std::string listed = platform::CpuInfo_ModelName(test_support::ReadFile("/proc/cpuinfo"));
    EXPECT_EQ(platform::ProcessorName(), listed.empty() ? brand : listed);
#endif
}

TEST(Platform, CurrentDirectoryOfAnyLength)
{
    test_support::temp_dir dir;
    std::string deep = dir.Path();
    // Each pass adds 101 characters, a slash and a name of 100, which keeps every added component
    // below the usual limit of 255 while the whole path grows past 1500.
    while (deep.size() < 1500) // past the 1024 bytes of a fixed buffer
        deep += "/" + std::string(100, 'd');
    std::filesystem::create_directories(deep);
    // The working directory belongs to the whole process. It is saved first, with an ASSERT that
    // it is known, and restored before the results are compared, so a failed comparison cannot
    // leave later tests in the deep directory.
    std::string saved = platform::CurrentDirectory();
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(chdir(deep.c_str()), 0);
    std::string here = platform::CurrentDirectory();
    ASSERT_EQ(chdir(saved.c_str()), 0);
    // The system returns the directory with symbolic links resolved, so the expected path is made
    // canonical too, in case the temporary directory is reached through a link.
    EXPECT_EQ(here, std::filesystem::canonical(deep).string());
    EXPECT_GT(here.size(), 1024u);
}

// The compiler runtime's detection agrees with the kernel's flags line.
TEST(Platform, CpuFeaturesMatchTheKernelFlags)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "x86-64 only";
#else
    std::string cpuinfo = test_support::ReadFile("/proc/cpuinfo");
    size_t flags = cpuinfo.find("\nflags");
    if (flags == std::string::npos)
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    // Starts after the line feed that was part of the search. The added space lets the last flag
    // on the line match the pattern used below, which wants a space on both sides so that one flag
    // is not found inside a longer one.
    std::string line = cpuinfo.substr(flags + 1, cpuinfo.find('\n', flags + 1) - flags - 1) + " ";
    auto has = [&line](const char* flag) { return line.find(std::string(" ") + flag + " ") != std::string::npos; };
    const platform::cpu_features& f = platform::CpuFeatures();
    EXPECT_EQ(f.Avx2, has("avx2"));
    EXPECT_EQ(f.Avx512F, has("avx512f"));
    EXPECT_EQ(f.Avx512VL, has("avx512vl"));
    EXPECT_EQ(f.Avx512BW, has("avx512bw"));
    EXPECT_EQ(&f, &platform::CpuFeatures()) << "detected once";
#endif
}

// The kernel level comes from the detected features; the tests' override
// lowers it for every family and never raises it.
TEST(Platform, SimdLevelFollowsTheFeaturesAndTheOverride)
{
    const platform::cpu_features& f = platform::CpuFeatures();
    const platform::simd_level detected = platform::SimdLevel_Detected();
    // Without AVX2 the level is scalar whatever the AVX-512 bits say, and avx512 needs F, VL and
    // BW together; with one of them missing the level stays avx2.
    EXPECT_EQ(detected, !f.Avx2                                 ? platform::simd_level::scalar
                        : f.Avx512F && f.Avx512VL && f.Avx512BW ? platform::simd_level::avx512
                                                                : platform::simd_level::avx2);
    EXPECT_EQ(platform::SimdLevel(), detected);
    {
        // The cap lasts for this scope: after the closing brace the level must be the detected one
        // again.
        test_support::simd_level_cap cap(platform::simd_level::scalar);
        EXPECT_EQ(platform::SimdLevel(), platform::simd_level::scalar);
        cap.Set(platform::simd_level::avx512);
        EXPECT_EQ(platform::SimdLevel(), detected) << "a cap above the processor changes nothing";
        cap.Set(platform::simd_level::avx2);
        // The minimum relies on the enumerators being ordered scalar, avx2, avx512. On a processor
        // without AVX2 the expected level is still scalar.
        EXPECT_EQ(platform::SimdLevel(), std::min(detected, platform::simd_level::avx2));
    }
    EXPECT_EQ(platform::SimdLevel(), detected);
}

TEST(Platform, PipeCloseOnExec)
{
    int ends[2];
    // An ASSERT, because after a failure the descriptors in the array would be uninitialised and
    // the loop would query and close arbitrary numbers.
    ASSERT_TRUE(platform::PipeCloseOnExec(ends));
    for (int end : ends)
    {
        EXPECT_EQ(fcntl(end, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        close(end);
    }
}

} // namespace

TEST(Platform, LongThreadNamesAreCutForTheSystem)
{
    // Linux keeps 15 characters and a NUL, so the 17 characters of the first name lose their last
    // two. A null name becomes an empty string.
    EXPECT_EQ(platform::SystemThreadName("Vulkan 8 transfer"), "Vulkan 8 transf");
    EXPECT_EQ(platform::SystemThreadName("Ours decoder"), "Ours decoder");
    EXPECT_EQ(platform::SystemThreadName(nullptr), "");

    // A name longer than the system takes still names the thread.
    std::string seen;
    // A separate thread takes the name, which leaves the test runner's own thread alone. The join
    // comes before the string is read, so the two threads never touch it at once.
    std::thread([&seen] {
        platform::SetThreadName("FFmpeg transfer queue");
        char name[64] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        seen = name;
    }).join();
    EXPECT_EQ(seen, "FFmpeg transfer");
}
