/*
 * Runs the multi-lane MD5 engine through its public calls and compares each digest with plain
 * scalar MD5 over the same parts. Jobs are lists of ranges into one shared block of random bytes,
 * hashed after an optional prefix has already gone into the context. The fixture sets the engine's
 * threshold, worker limit, kernel and SIMD level for a test and restores the defaults afterwards.
 * Beyond the digests, the tests read the engine's counters to see whether jobs ran on the lanes,
 * were handed back to the caller or were held in the queue.
 */
#include "md5/md5_lanes.h"
#include "md5/md5_lanes_pool.h"
#include "support/simd_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

// The engine's test settings with the kernel level (-1: the detected one),
// which the platform's override sets for every kernel family.
struct settings
{
    uint64_t threshold = 0;
    uint64_t max_workers = 0;
    md5_lanes_kernel kernel = nullptr;
    int level = -1;
    // How many worker starts are made to fail, counted from the first.
    uint64_t failing_thread_starts = 0;
};

// Random bytes shared read-only by every job of a test.
const std::vector<uint8_t>& Pool()
{
    // Filled once, on first use. Initialization of a local static is thread-safe, and the bytes do
    // not change afterwards, so jobs on many threads can read them without a lock.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(3 << 20);
        std::mt19937_64 random(42);
        // 3 MiB is a multiple of 8, so the last 8-byte copy ends exactly at the end of the vector.
        for (size_t i = 0; i < v.size(); i += 8)
        {
            const uint64_t x = random();
            std::memcpy(v.data() + i, &x, 8);
        }
        return v;
    }();
    return bytes;
}

struct digest
{
    uint8_t bytes[16];
    bool operator==(const digest& o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
};

// Lets a failed EXPECT_EQ print digests as hex text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const digest& d)
{
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : d.bytes)
        out << hex[b >> 4] << hex[b & 15];
    return out;
}

// A context that has already taken `prefix` bytes, as a reader's would.
md5_context Started(size_t prefix)
{
    md5_context context;
    MD5_Init(&context);
    // The prefix comes from the end of the pool. Both digest functions start here, so they begin
    // with identical contexts.
    MD5_Update(&context, Pool().data() + Pool().size() - prefix, prefix);
    return context;
}

// The reference result: the parts go through MD5_Update in order, as if they were one message.
digest ScalarDigest(const std::vector<md5_part>& parts, size_t prefix)
{
    md5_context context = Started(prefix);
    for (const md5_part& part : parts)
        MD5_Update(&context, part.data, part.size);
    digest d;
    MD5_Final(d.bytes, &context);
    return d;
}

// Same start and same finish as ScalarDigest, with the engine in between. MD5_Final works on the
// caller's context, so the engine must leave it with all parts taken in, including the bytes of an
// unfinished block. The hint tells it how many jobs to expect.
digest LanesDigest(const std::vector<md5_part>& parts, size_t prefix, uint64_t hint)
{
    md5_context context = Started(prefix);
    MD5_Lanes_Hash(&context, parts.data(), parts.size(), hint);
    digest d;
    MD5_Final(d.bytes, &context);
    return d;
}

std::vector<md5_part> Parts(std::initializer_list<uint64_t> sizes, size_t skew = 0)
{
    std::vector<md5_part> parts;
    size_t offset = skew;
    for (uint64_t size : sizes)
    {
        parts.push_back({Pool().data() + offset, size});
        // The gap of 7 bytes keeps parts from being adjacent and varies their alignment: sizes 1,
        // 63, 65, 100 start at 0, 8, 78 and 150. The wrap keeps each later start below 1.5 MiB, so
        // a part of up to 1.5 MiB fits in the 3 MiB pool.
        offset = (offset + size + 7) % (Pool().size() / 2);
    }
    return parts;
}

class Md5Lanes : public ::testing::Test
{
protected:
    // The level goes to the platform's cap, not to the engine's settings. A negative level removes
    // the cap, so the detected level applies again.
    void Configure(const settings& s)
    {
        level_cap.Set(s.level < 0 ? std::nullopt : std::optional(platform::simd_level(s.level)));
        md5_lanes_testing::Configure({s.threshold, s.max_workers, s.kernel, s.failing_thread_starts});
    }
    // Both settings outlive the test object, so without this a later test would run with the
    // kernel or threshold of an earlier one.
    void TearDown() override { Configure(settings()); }
    test_support::simd_level_cap level_cap;
    bool HaveLanes() const { return MD5_Lanes_SimdLevel() != 0; }
};

// Ranges that straddle blocks, empty ranges and a context with bytes pending,
// on the lanes alone (threshold 1), never on them (9) and without the pool.
TEST_F(Md5Lanes, PartsGiveTheDigestOfTheirConcatenation)
{
    // The sizes aim at the seams: 63 + 1 completes a block across two parts, 128 + 1 leaves one
    // byte over, and 64 * 0x4001 is one block more than 1 MiB.
    const std::vector<std::vector<md5_part>> jobs = {
        Parts({}),           Parts({0}),          Parts({0, 0, 0}),     Parts({1, 63, 65, 100}),
        Parts({64}),         Parts({128, 1}, 3),  Parts({0, 640, 0, 64}, 1), Parts({63, 1, 64 * 100 + 1}),
        Parts({5 << 18, 77}), Parts({(1 << 20) * 2 + 3, 0, 64 * 0x4001}, 9),
    };
    const settings modes[] = {{1, 0, nullptr, -1, 0}, {9, 0, nullptr, -1, 0}, {0, 0, nullptr, 0, 0}};
    for (const settings& mode : modes)
    {
        Configure(mode);
        // Prefixes 5 and 70 leave 5 and 6 bytes pending in the context; 0 and 64 leave none.
        for (size_t prefix : {0, 5, 64, 70})
            for (size_t i = 0; i < jobs.size(); i++)
                EXPECT_EQ(LanesDigest(jobs[i], prefix, 0), ScalarDigest(jobs[i], prefix))
                    << "threshold " << mode.threshold << " level " << mode.level << " job " << i << " prefix " << prefix;
    }
}

TEST_F(Md5Lanes, EmptyJobLeavesTheContextAlone)
{
    for (const settings& mode : {settings{1, 0, nullptr, -1, 0}, settings{0, 0, nullptr, 0, 0}})
    {
        Configure(mode);
        for (const std::vector<md5_part>& parts : {Parts({}), Parts({0, 0})})
        {
            // 37 bytes are pending here, so the comparison also covers the partly filled block
            // buffer and not just the chaining words.
            md5_context context = Started(37);
            md5_context before = context;
            MD5_Lanes_Hash(&context, parts.data(), parts.size(), 8);
            EXPECT_EQ(std::memcmp(&context, &before, sizeof(context)), 0);
        }
    }
}

TEST_F(Md5Lanes, LevelZeroIsScalarWithoutPool)
{
    Configure({0, 0, nullptr, 0, 0});
    EXPECT_EQ(MD5_Lanes_SimdLevel(), 0);
    EXPECT_EQ(MD5_Lanes_Count(), 1u);
    MD5_Lanes_Waiting(true); // does nothing at level 0
    MD5_Lanes_Waiting(false);
    const auto parts = Parts({100000, 3});
    EXPECT_EQ(LanesDigest(parts, 0, 8), ScalarDigest(parts, 0));
    // Level 0 must not start any worker, even though the job above carried a hint of 8.
    EXPECT_EQ(md5_lanes_testing::Counts().workers, 0u);
}

// A lone job runs on the lanes with threshold 1, is handed back with any
// higher one and never sees the lanes with 9.
TEST_F(Md5Lanes, ThresholdDecidesWhetherALoneJobUsesTheLanes)
{
    if (!HaveLanes())
        GTEST_SKIP() << "no vector kernel on this processor";
    const auto parts = Parts({(1 << 20) * 2 + 100});
    for (uint64_t threshold : {1, 3, 9})
    {
        // Each turn relies on Configure starting the counters afresh: the passes made with
        // threshold 1 would otherwise break the expected 0 of the next turns.
        Configure({threshold, 0, nullptr, -1, 0});
        EXPECT_EQ(LanesDigest(parts, 0, 0), ScalarDigest(parts, 0));
        const auto counts = md5_lanes_testing::Counts();
        if (threshold == 1)
        {
            EXPECT_GT(counts.kernel_passes, 1u) << "over 1 MiB takes several passes";
            EXPECT_EQ(counts.handed_back, 0u);
        }
        else
        {
            // The digest was right although no kernel ran, so the caller must have hashed the job
            // itself after it was handed back.
            EXPECT_EQ(counts.kernel_passes, 0u);
            EXPECT_GE(counts.handed_back, 1u);
        }
    }
}

struct threaded_case
{
    const char* name;
    settings mode;
};

const threaded_case ThreadedCases[] = {
    {"Threshold1", {1, 0, nullptr, -1, 0}},
    {"Threshold3", {3, 0, nullptr, -1, 0}},
    {"Threshold9", {9, 0, nullptr, -1, 0}},
    {"Level0", {0, 0, nullptr, 0, 0}},
    {"Avx2Threshold2", {2, 0, MD5_Lanes_Kernel_Avx2, -1, 0}},
    {"OneWorkerThreshold1", {1, 1, nullptr, -1, 0}},
    {"TwoWorkersThreshold3", {3, 2, nullptr, -1, 0}},
};

// Joins the fixture's Configure and TearDown with a parameter made of a mode and a number of
// threads.
class Md5LanesThreads : public Md5Lanes, public ::testing::WithParamInterface<std::tuple<threaded_case, int>>
{
};

// Many threads hash random multi-part jobs, with and without hints, each
// declaring itself waiting once it runs out of work, as the file readers do.
TEST_P(Md5LanesThreads, DigestsEqualScalarMd5)
{
    const threaded_case& c = std::get<0>(GetParam());
    const int threads = std::get<1>(GetParam());
    Configure(c.mode);
    // The hint never exceeds the number of lanes: 3 threads give 3, 16 give 8, and at level 0 it
    // is 1. One or two threads give no hint.
    const uint64_t hint = threads < 3 ? 0 : std::min<uint64_t>(threads, MD5_Lanes_Count());

    // The threads just count mismatches; the expectation is checked on the test thread after the
    // joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            // A seed per thread gives each one its own jobs and the same jobs on every run.
            std::mt19937_64 random(1000 + t);
            for (int j = 0; j < 3; j++)
            {
                // The first job has 1 to 4 parts. Later ones have 0 to 3, so empty jobs are mixed
                // in with the others.
                std::vector<md5_part> parts(random() % 4 + (j == 0 ? 1 : 0));
                for (md5_part& part : parts)
                {
                    const uint64_t kind = random() % 10;
                    // Four in ten parts are below 200 bytes, four below 200000, and two lie
                    // between 1 MiB and 2.5 MiB. The largest stays below the pool's 3 MiB, so the
                    // subtraction on the next line cannot wrap.
                    part.size = kind < 4 ? random() % 200 : kind < 8 ? random() % 200000 : (1 << 20) + random() % (3 << 19);
                    part.data = Pool().data() + random() % (Pool().size() - part.size);
                }
                const size_t prefix = random() % 3 == 0 ? random() % 70 : 0;
                // The middle job goes without a hint, so hinted and unhinted jobs meet in the
                // engine.
                if (!(LanesDigest(parts, prefix, j == 1 ? 0 : hint) == ScalarDigest(parts, prefix)))
                    failures++;
            }
            // This thread brings no more jobs. Saying so keeps the others' jobs from being held
            // back for it.
            MD5_Lanes_Waiting(true);
        });
    for (std::thread& thread : pool)
        thread.join();
    // One false for each true above. An unbalanced call would still count as a blocked producer in
    // later tests.
    for (int t = 0; t < threads; t++)
        MD5_Lanes_Waiting(false);
    EXPECT_EQ(failures.load(), 0);

    // The counters are checked for thresholds 1 and 9 alone. In between, whether the lanes run
    // depends on how many jobs happen to meet.
    const auto counts = md5_lanes_testing::Counts();
    if (c.mode.level != 0 && c.mode.threshold == 9)
    {
        EXPECT_EQ(counts.kernel_passes, 0u);
    }
    else if (c.mode.level != 0 && c.mode.threshold == 1)
    {
        EXPECT_GT(counts.kernel_passes, 0u);
    }
}

// Seven modes times five thread counts make 35 tests, with names such as Threshold3_8Threads.
INSTANTIATE_TEST_SUITE_P(Modes, Md5LanesThreads,
                         ::testing::Combine(::testing::ValuesIn(ThreadedCases), ::testing::Values(1, 2, 3, 8, 16)),
                         [](const ::testing::TestParamInfo<std::tuple<threaded_case, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "Threads";
                         });

// Three jobs hinted to expect eight are held back until a producer declares
// itself blocked, which releases them long before their 3-second deadline.
TEST_F(Md5Lanes, HeldBatchIsReleasedByWaiting)
{
    if (!HaveLanes())
        GTEST_SKIP() << "no vector kernel on this processor";
    Configure({3, 0, nullptr, -1, 0});
    std::vector<std::vector<md5_part>> jobs = {Parts({1 << 20}, 0), Parts({(1 << 20) + 5}, 11), Parts({300000}, 99)};
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves.
    std::vector<digest> got(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); i++)
        threads.emplace_back([&, i] { got[i] = LanesDigest(jobs[i], 0, 8); });

    const auto start = std::chrono::steady_clock::now();
    // Polls until all three jobs are queued. The limit of 2 seconds turns a job that never shows
    // up into a failed check instead of an endless loop.
    while (md5_lanes_testing::Counts().queued < jobs.size() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the engine time to start the batch too early, which the passes in the snapshot would
    // then reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto held = md5_lanes_testing::Counts();
    const auto released = std::chrono::steady_clock::now();
    MD5_Lanes_Waiting(true);
    for (std::thread& thread : threads)
        thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - released;
    MD5_Lanes_Waiting(false);

    EXPECT_EQ(held.queued, jobs.size());
    EXPECT_EQ(held.kernel_passes, 0u);
    // Half of the 3-second deadline: a finish this quick shows that the call, not the timeout, let
    // the jobs go.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    EXPECT_GT(md5_lanes_testing::Counts().kernel_passes, 0u);
    for (size_t i = 0; i < jobs.size(); i++)
        EXPECT_EQ(got[i], ScalarDigest(jobs[i], 0)) << i;
}

// A worker that cannot be started costs no hash: its job is hashed by the
// caller, and later starts still work.
TEST_F(Md5Lanes, FailedWorkerStartHashesOnTheCaller)
{
    if (!HaveLanes())
        GTEST_SKIP() << "no vector kernel on this processor";
    // With 1 the first start fails and a later one succeeds. 1000 is far more than the 12 jobs
    // below, so no worker ever starts.
    for (uint64_t failing : {1, 1000})
    {
        Configure({1, 0, nullptr, -1, failing});
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&, t] {
                for (int j = 0; j < 3; j++)
                {
                    // Each thread's first part ends 3 bytes into a block, so the 65 bytes that
                    // follow have to be joined across the seam.
                    const auto parts = Parts({(1 << 19) + 64 * static_cast<uint64_t>(t) + 3, 65}, 17 * t + j);
                    if (!(LanesDigest(parts, 0, 0) == ScalarDigest(parts, 0)))
                        failures++;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0) << failing;
        if (failing == 1000)
            EXPECT_EQ(md5_lanes_testing::Counts().workers, 0u);
        else
            EXPECT_GE(md5_lanes_testing::Counts().workers, 1u);
    }
}

} // namespace
