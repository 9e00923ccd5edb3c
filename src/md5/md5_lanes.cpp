/*
 * Updates MD5 contexts, either on the calling thread or up to eight at a time in SIMD lanes run by
 * worker threads. A caller's job lives on its own stack: Submit queues a pointer to it and blocks
 * until a worker sets done, or hashes it in 1 MiB steps when too few jobs are present to pay for a
 * pass. A worker takes a batch, brings each job to a block boundary, runs the kernel without
 * holding the mutex, then refills the batch from the queue. One mutex guards the queue and the
 * counters, and one condition variable serves submitters and workers alike, hence notify_all.
 */
#include "md5/md5_lanes.h"

#include "md5/md5_lanes_pool.h"
#include "core/platform.h"
#include "core/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace
{

using clock_type = std::chrono::steady_clock;

constexpr uint64_t ScalarStep = 0x100000;      // bytes a submitter hashes between offers to the lanes
constexpr uint64_t MaxBlocksPerPass = 0x4000;  // 1 MiB per lane
// Keeps the length within unsigned long where that type has 32 bits.
constexpr uint64_t ScalarPiece = 0x40000000;   // largest single MD5_Update
constexpr auto HoldLimit = std::chrono::seconds(3);
constexpr auto ShortHold = std::chrono::milliseconds(2);

// Null until the first Get; the exit handler takes no argument, so it finds the pool here.
md5_lanes* process_pool = nullptr;

void AtExit_MD5Lanes()
{
    // The pool's memory stays: a late caller (a static destructor that still
    // hashes) then finds it stopped and hashes on its own thread.
    if (process_pool)
        process_pool->Shutdown();
}

} // namespace

int MD5_Lanes_SimdLevel()
{
    return int(platform::SimdLevel());
}

uint64_t MD5_Lanes_Count() { return MD5_Lanes_SimdLevel() ? 8 : 1; }

// Hashes the parts in order as one continuous stream and returns only when all of it is in the
// context. The parts and their bytes must stay unchanged until then, since a worker thread may be
// reading them.
void MD5_Lanes_Hash(md5_context* context, const md5_part* parts, uint64_t part_count, uint64_t jobs_hint)
{
    if (!MD5_Lanes_SimdLevel())
    {
        trace::scope scope("MD5 scalar");
        MD5_Scalar_Update(context, parts, part_count, 0);
        return;
    }
    md5_job job;
    job.context = context;
    job.parts = parts;
    job.part_count = part_count;
    job.jobs_hint = jobs_hint;
    // Nothing to hash: a hinted empty job would otherwise wait in a held
    // batch for companions.
    if (!job.RemainsMoreThan(0))
        return;
    md5_lanes::Get().Submit(job);
}

// Calls must come in pairs, true then false, because they move a counter. While it is above zero,
// workers do not hold batches back for more jobs.
void MD5_Lanes_Waiting(bool blocked)
{
    if (MD5_Lanes_SimdLevel())
        md5_lanes::Get().Waiting(blocked);
}

// The start offset applies to the first part alone and must not exceed its size: parts of 100 and
// 50 bytes with start 30 hash 70 and then 50 bytes.
void MD5_Scalar_Update(md5_context* context, const md5_part* parts, uint64_t count, uint64_t start)
{
    for (uint64_t i = 0; i < count; i++, start = 0)
    {
        const uint8_t* p = parts[i].data + start;
        uint64_t left = parts[i].size - start;
        while (left)
        {
            const uint64_t n = std::min(left, ScalarPiece);
            MD5_Update(context, p, static_cast<unsigned long>(n));
            p += n;
            left -= n;
        }
    }
}

// --- jobs -------------------------------------------------------------------

bool md5_job::RemainsMoreThan(uint64_t limit) const
{
    uint64_t sum = 0;
    for (uint64_t i = part_index; i < part_count; i++)
    {
        const uint64_t left = parts[i].size - (i == part_index ? part_offset : 0);
        // The sum never exceeds the limit, so the subtraction cannot wrap. With limit 100 and
        // parts of 60 and 50, the second part compares 50 with 40 and the answer is true.
        if (left > limit - sum)
            return true;
        sum += left;
    }
    return false;
}

// Hashes at most limit bytes from the job's current position and tells whether any remain. The
// position is stored in the job, so the lanes can go on from where this stopped.
bool md5_job::HashScalar(uint64_t limit)
{
    while (part_index < part_count && limit)
    {
        const uint64_t left = parts[part_index].size - part_offset;
        if (!left)
        {
            part_index++;
            part_offset = 0;
            continue;
        }
        const uint64_t n = std::min(left, limit);
        md5_part piece{parts[part_index].data + part_offset, n};
        MD5_Scalar_Update(context, &piece, 1, 0);
        part_offset += n;
        limit -= n;
    }
    return RemainsMoreThan(0);
}

// Returns how many whole blocks the current part can give to the kernel, or 0 once the job is
// finished. Bytes that do not fill a block go through MD5_Update: with 10 bytes pending and 200
// available, 54 complete the block and the remaining 146 give 2.
uint64_t md5_job::AlignToBlock()
{
    while (part_index < part_count)
    {
        const uint64_t avail = parts[part_index].size - part_offset;
        if (!avail)
        {
            part_index++;
            part_offset = 0;
            continue;
        }
        const uint32_t pending = context->count_low & 63;
        if (!pending && avail >= 64)
            return avail / 64;
        const uint64_t len = std::min<uint64_t>(pending ? 64 - pending : avail, avail);
        MD5_Update(context, parts[part_index].data + part_offset, static_cast<unsigned long>(len));
        part_offset += len;
    }
    return 0;
}

// Accounts for blocks the kernel has hashed, which bypassed MD5_Update. The range must lie within
// the current part.
void md5_job::Advance(uint64_t bytes)
{
    part_offset += bytes;
    // The same count arithmetic as MD5_Update.
    const uint32_t old = context->count_low;
    context->count_low = (old + static_cast<uint32_t>(bytes)) & 0x1FFFFFFF;
    // The low word keeps 29 bits of the byte count, so a smaller result means a carry: 0x1FFFFFC0
    // plus 64 becomes 0 and adds one to the high word.
    if (context->count_low < old)
        context->count_high++;
    context->count_high += static_cast<uint32_t>(bytes >> 29);
}

// --- the pool ---------------------------------------------------------------

md5_lanes& md5_lanes::Get()
{
    // The static initializer runs once even when several threads arrive together. The pool is
    // never deleted, only shut down at exit.
    static md5_lanes* const pool = [] {
        process_pool = new md5_lanes();
        std::atexit(AtExit_MD5Lanes);
        return process_pool;
    }();
    return *pool;
}

md5_lanes::md5_lanes()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    max_workers = hardware ? hardware : 1;
    // Reserved up front so that adding a worker does not have to move the vector.
    workers.reserve(max_workers);
    kernel = MD5_Lanes_Kernel_Select();
    measured_threshold = Measure(kernel);
    threshold = measured_threshold;
}

md5_lanes::~md5_lanes() { Shutdown(); }

// Can be called again once stopped. Workers leave only when the queue is empty, so jobs already
// queued are finished or handed back first.
void md5_lanes::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    condition.notify_all();
    // Joined without the mutex, which the workers need in order to finish. The vector cannot
    // change meanwhile, because Submit starts no worker once stop is set.
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    workers.clear();
}

// Call with the mutex held. The worker is counted idle before its thread runs, so the next
// submitters already see its eight lanes; a failed start takes the count back.
bool md5_lanes::StartWorker()
{
    idle_workers++;
    try
    {
        if (failing_thread_starts)
        {
            failing_thread_starts--;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        workers.emplace_back(&md5_lanes::Worker, this);
        return true;
    }
    catch (const std::exception&)
    {
        idle_workers--;
        return false;
    }
}

void md5_lanes::Submit(md5_job& job)
{
    // Set once per submission: a job offered to the lanes again later keeps its first deadline.
    job.deadline = clock_type::now() + HoldLimit;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        if (!job.scalar_only)
        {
            uint64_t available = free_lanes + 8 * idle_workers;
            const uint64_t needed = queue.size() + 1;
            bool started = true;
            // A further worker is started only when the jobs that find no lane reach the
            // threshold. With threshold 3, one free lane and no idle worker, that is the fourth
            // queued job: 4 >= 1 + 3.
            if (!stop && (workers.empty() || (needed >= available + threshold && workers.size() < max_workers)))
            {
                started = StartWorker();
                if (started)
                    available += 8;
            }
            // A job is only queued while some worker is there to take it: after
            // the exit-time shutdown, or when a worker cannot be started, the
            // caller hashes it.
            if (started && !stop && !workers.empty() && (available >= needed || workers.size() < max_workers))
            {
                trace::scope scope("MD5 lanes wait");
                job.done = false;
                queue.push_back(&job);
                condition.notify_all();
                condition.wait(lock, [&] { return job.done; });
                // Still set to false means a worker hashed everything; otherwise the job was
                // handed back and is hashed below.
                if (!job.scalar_only)
                    return;
            }
            else
                job.scalar_only = true;
        }

        // A short remainder is finished here in one go, without another offer to the lanes.
        if (!job.RemainsMoreThan(ScalarStep))
        {
            lock.unlock();
            trace::scope scope("MD5 scalar");
            job.HashScalar(UINT64_MAX);
            return;
        }
        scalar_active++;
        lock.unlock();
        bool more;
        {
            trace::scope scope("MD5 scalar");
            more = job.HashScalar(ScalarStep);
        }
        lock.lock();
        scalar_active--;
        if (!more)
            return;
        // After each step, counts the queued jobs, the other scalar submitters and this one. Once
        // they could fill a worthwhile batch, the job is offered to the lanes again.
        if (queue.size() + scalar_active + 1 >= threshold)
            job.scalar_only = false;
    }
}

void md5_lanes::Waiting(bool blocked)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (blocked)
            waiting++;
        else
            waiting--;
    }
    condition.notify_all();
}

// Holds a new batch back while fewer jobs are queued than their hints ask
// for, up to the earliest deadline; a job without hint holds it at most 2 ms,
// and only when scalar-hashing submitters could still lift it to the
// threshold.
void md5_lanes::BatchWait(std::unique_lock<std::mutex>& lock)
{
    trace::scope scope("MD5 batch wait");
    // Fixed on entry, so repeated wake-ups do not extend the 2 ms.
    const clock_type::time_point short_deadline = clock_type::now() + ShortHold;
    for (;;)
    {
        if (stop || waiting)
            return;
        // Only jobs beyond the lanes other workers have free count towards a new batch: 5 queued
        // with 2 lanes free leave 3.
        const uint64_t excess = queue.size() > free_lanes ? queue.size() - free_lanes : 0;
        uint64_t smallest = 8;
        clock_type::time_point earliest = clock_type::time_point::max();
        bool give_up = false;
        for (const md5_job* job : queue)
        {
            if (job->jobs_hint)
            {
                smallest = std::min(smallest, job->jobs_hint);
                earliest = std::min(earliest, job->deadline);
                continue;
            }
            // Waiting is pointless when the threshold is already met, when even the scalar
            // submitters could not lift the count to it, or when this job has too little left.
            give_up = excess >= threshold || excess + scalar_active < threshold || !job->RemainsMoreThan(ScalarStep);
            earliest = short_deadline;
            break;
        }
        if (give_up || excess >= smallest)
            return;
        // No deadline was found because the queue is empty: another worker took the jobs while the
        // mutex was released.
        if (earliest == clock_type::time_point::max())
            condition.wait(lock);
        else if (condition.wait_until(lock, earliest) == std::cv_status::timeout)
            return;
    }
}

// Keeps its batch across rounds: finished jobs leave, new ones fill their lanes, and the worker is
// idle again only when the batch is empty. The kernel is copied once, so a change reaches only
// workers started later.
void md5_lanes::Worker()
{
    const md5_lanes_kernel run = kernel;
    trace::SetThreadName("MD5 lanes");

    md5_job* batch[8];
    size_t batch_size = 0;
    md5_job* finished[8];
    size_t finished_size = 0;
    uint64_t share = 0; // this worker's part of free_lanes
    uint32_t state[4][8];
    const uint8_t* addresses[8];

    const auto take = [&] {
        batch[batch_size++] = queue.front();
        queue.pop_front();
    };
    // Moves the jobs that AlignToBlock finds finished out of the batch, in
    // order; returns the fewest blocks the others can give to the lanes.
    const auto align = [&] {
        uint64_t blocks = MaxBlocksPerPass;
        size_t kept = 0;
        for (size_t i = 0; i < batch_size; i++)
        {
            const uint64_t k = batch[i]->AlignToBlock();
            if (!k)
                finished[finished_size++] = batch[i];
            else
            {
                blocks = std::min(blocks, k);
                batch[kept++] = batch[i];
            }
        }
        batch_size = kept;
        return blocks;
    };

    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        if (!batch_size)
        {
            condition.wait(lock, [&] { return free_lanes < queue.size() || (stop && queue.empty()); });
            if (stop && queue.empty())
                break;
            // Jobs the other workers' free lanes will take are theirs.
            if (queue.size() <= free_lanes)
                continue;
            BatchWait(lock);
            // Counted again, since BatchWait releases the mutex and the queue may have changed.
            const uint64_t n = queue.size() > free_lanes ? queue.size() - free_lanes : 0;
            while (batch_size < 8 && batch_size < n)
                take();
            if (!batch_size)
                continue;
            idle_workers--;
            if (batch_size < threshold)
            {
                // Too few to pay for a pass: back to their submitters.
                for (size_t i = 0; i < batch_size; i++)
                {
                    batch[i]->scalar_only = true;
                    batch[i]->done = true;
                }
                handed_back += batch_size;
                batch_size = 0;
                idle_workers++;
                condition.notify_all();
                continue;
            }
        }
        else
        {
            if (batch_size < 8 && !waiting && !stop)
            {
                // A running batch waits for companions only if every job in it has a hint. If
                // eight jobs hinted 8 lose two, 6 + 0 < 8 holds the pass until two more arrive or
                // the earliest deadline passes; an unhinted job in the queue also ends the wait.
                uint64_t smallest = 8;
                clock_type::time_point earliest = clock_type::time_point::max();
                for (size_t i = 0; i < batch_size; i++)
                {
                    if (!batch[i]->jobs_hint)
                    {
                        smallest = 0;
                        break;
                    }
                    smallest = std::min(smallest, batch[i]->jobs_hint);
                    earliest = std::min(earliest, batch[i]->deadline);
                }
                if (batch_size + queue.size() < smallest && clock_type::now() < earliest)
                {
                    trace::scope scope("MD5 batch wait");
                    condition.wait_until(lock, earliest, [&] {
                        if (batch_size + queue.size() >= smallest || waiting || stop)
                            return true;
                        for (const md5_job* job : queue)
                            if (!job->jobs_hint)
                                return true;
                        return false;
                    });
                }
            }
            while (batch_size < 8 && !queue.empty())
                take();
        }

        // Announce the lanes this batch leaves free.
        free_lanes = free_lanes + (8 - batch_size) - share;
        // Remembered so the next round replaces only this worker's part: with free_lanes 5, an old
        // share of 3 and 7 jobs now, 5 + 1 - 3 gives 3.
        share = 8 - batch_size;
        lock.unlock();

        // Works without the mutex, as a job taken from the queue is touched by this worker alone
        // until done is set. Short jobs may all finish here, and then no pass runs.
        const uint64_t blocks = align();
        const bool ran = batch_size != 0;
        if (ran)
        {
            trace::scope scope("MD5 lanes");
            for (size_t j = 0; j < 8; j++)
            {
                // Unused lanes repeat the first job so that the kernel reads valid memory; their
                // results are not copied back.
                const md5_job* job = batch[j < batch_size ? j : 0];
                state[0][j] = job->context->a;
                state[1][j] = job->context->b;
                state[2][j] = job->context->c;
                state[3][j] = job->context->d;
                addresses[j] = job->parts[job->part_index].data + job->part_offset;
            }
            trace::Counter("MD5 lanes active", batch_size);
            // All lanes advance by the smallest count: jobs with 10, 300 and 40 blocks available
            // run 10 blocks.
            run(state, addresses, blocks);
            for (size_t i = 0; i < batch_size; i++)
            {
                md5_context* context = batch[i]->context;
                context->a = state[0][i];
                context->b = state[1][i];
                context->c = state[2][i];
                context->d = state[3][i];
                batch[i]->Advance(blocks * 64);
            }
            // Feeds leftover bytes and finds finished jobs now, so their submitters are released
            // after this pass instead of the next.
            align();
        }

        lock.lock();
        kernel_passes += ran ? 1 : 0;
        if (finished_size)
        {
            // Set under the mutex. Once it is released the submitter may return and its job is
            // gone, so the pointers must not be used again.
            for (size_t i = 0; i < finished_size; i++)
                finished[i]->done = true;
            finished_size = 0;
            condition.notify_all();
        }
        if (!batch_size)
        {
            // An idle worker is counted through idle_workers as eight lanes; leaving its share in
            // free_lanes would count them twice.
            free_lanes -= share;
            share = 0;
            idle_workers++;
        }
    }
    idle_workers--;
}

// --- test hook --------------------------------------------------------------

void md5_lanes_testing::Configure(const settings& s)
{
    if (platform::SimdLevel_Detected() == platform::simd_level::scalar)
        return;
    md5_lanes& pool = md5_lanes::Get();
    // Must precede the lock, as Shutdown takes the same mutex. With the workers joined, the
    // counters can be reset; new workers start at the next Submit and pick up the new kernel.
    pool.Shutdown();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stop = false;
    pool.idle_workers = 0;
    pool.free_lanes = 0;
    pool.kernel_passes = 0;
    pool.handed_back = 0;
    pool.failing_thread_starts = s.failing_thread_starts;
    const unsigned hardware = std::thread::hardware_concurrency();
    pool.max_workers = s.max_workers ? s.max_workers : hardware ? hardware : 1;
    pool.workers.reserve(pool.max_workers);
    pool.threshold = s.threshold ? s.threshold : pool.measured_threshold;
    pool.kernel = s.kernel ? s.kernel : MD5_Lanes_Kernel_Select();
}

md5_lanes_testing::counts md5_lanes_testing::Counts()
{
    // Returns zeros without creating the pool.
    if (!MD5_Lanes_SimdLevel())
        return {};
    md5_lanes& pool = md5_lanes::Get();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return {pool.workers.size(), pool.kernel_passes, pool.handed_back, pool.queue.size(), pool.threshold};
}
