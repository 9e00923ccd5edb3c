// The process-wide pool behind MD5_Lanes_Hash: jobs, the pool and its workers.
// Internal to the engine and its tests.
#pragma once

#include "md5/md5_lanes.h"
#include "md5/md5_lanes_kernel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// One MD5_Lanes_Hash call. It lives in the caller's frame for the whole call;
// the pool holds pointers to it. The position (part_index, part_offset) and
// the context belong to the submitting thread while the job is neither queued
// nor in a batch, and to the worker that took it into its batch until that
// worker sets done.
struct md5_job
{
    md5_context* context = nullptr;
    const md5_part* parts = nullptr;
    uint64_t part_count = 0;
    uint64_t part_index = 0;
    uint64_t part_offset = 0;
    uint64_t jobs_hint = 0;
    std::chrono::steady_clock::time_point deadline{};
    bool done = false;        // guarded by the pool's mutex
    bool scalar_only = false; // guarded by the pool's mutex

    // Whether more than limit bytes are left to hash.
    bool RemainsMoreThan(uint64_t limit) const;
    // Hashes up to limit bytes with scalar MD5; returns whether bytes are left.
    bool HashScalar(uint64_t limit);
    // Feeds scalar MD5 until the stream is at a block boundary with whole
    // blocks ahead inside the current part, and returns how many (0 when the
    // job is finished).
    uint64_t AlignToBlock();
    // Records that a kernel hashed bytes in place from the current position.
    void Advance(uint64_t bytes);
};

// Scalar MD5 of the parts, the first one from byte start on.
void MD5_Scalar_Update(md5_context* context, const md5_part* parts, uint64_t count, uint64_t start);

class md5_lanes
{
public:
    static md5_lanes& Get();

    md5_lanes();
    ~md5_lanes();
    md5_lanes(const md5_lanes&) = delete;
    md5_lanes& operator=(const md5_lanes&) = delete;

    void Submit(md5_job& job);
    void Waiting(bool blocked);

    // Times the kernel against scalar MD5; returns the threshold, 1 to 9.
    static uint64_t Measure(md5_lanes_kernel kernel);

    // Sets stop and joins every worker. The pool may be started again by
    // Restart (tests only); after the exit-time shutdown submissions are
    // hashed on the caller's thread.
    void Shutdown();

private:
    friend struct md5_lanes_testing;

    void Worker();
    bool StartWorker();
    void BatchWait(std::unique_lock<std::mutex>& lock);

    std::mutex mutex;
    std::condition_variable condition;
    std::deque<md5_job*> queue;
    std::vector<std::thread> workers;
    uint64_t max_workers = 1;
    uint64_t threshold = 9;
    uint64_t idle_workers = 0;
    uint64_t free_lanes = 0;
    uint64_t scalar_active = 0;
    uint64_t waiting = 0;
    bool stop = false;

    md5_lanes_kernel kernel = nullptr;
    uint64_t measured_threshold = 9;
    // Test hooks and counts, guarded by mutex.
    uint64_t failing_thread_starts = 0;
    uint64_t kernel_passes = 0;
    uint64_t handed_back = 0;
};

// Internal hook for the tests: forces the engine's choices. Not an option of
// the program. Configure must be called while no hash is in flight, and after
// a change of the kernel level (platform::SimdLevel_Override), which it
// follows when it chooses the kernel.
struct md5_lanes_testing
{
    struct settings
    {
        uint64_t threshold = 0;   // 0: the calibrated one
        uint64_t max_workers = 0; // 0: the hardware concurrency
        md5_lanes_kernel kernel = nullptr; // null: MD5_Lanes_Kernel_Select
        uint64_t failing_thread_starts = 0; // this many worker starts fail
    };
    struct counts
    {
        uint64_t workers;
        uint64_t kernel_passes;
        uint64_t handed_back;
        uint64_t queued;
        uint64_t threshold;
    };
    static void Configure(const settings& s);
    static counts Counts();
};
