/*
 * Exercises the pool from construction through init, submit and shutdown, including calls that are
 * repeated, left out or made out of order. Jobs hand back their result or exception through
 * futures, and the tests wait on these instead of sleeping. Where timing matters, promises and the
 * stopping flag force one fixed order of events. Jobs may be submitted before init, but they run
 * only once it has started the workers.
 */
#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Lives outside the test because CountStart is a plain function and can capture nothing. It is
// atomic since several workers may call it at once.
std::atomic<int> Starts{0};
void CountStart()
{
    Starts++;
}

TEST(ThreadPool, RunsEveryJobOnceAndCallsTheStartFunctionPerWorker)
{
    Starts = 0;
    std::atomic<int> runs[10] = {};
    {
        ThreadPool pool(4, CountStart);
        pool.init();
        pool.init(); // no second set of threads
        std::vector<std::future<void>> futures;
        for (int i = 0; i < 10; i++)
            futures.push_back(pool.submit([&runs, i] { runs[i]++; }));
        // Waits for all ten jobs before shutdown, which would drop those still in the queue.
        for (auto& f : futures)
            f.get();
        pool.shutdown();
    }
    for (auto& r : runs)
        EXPECT_EQ(r.load(), 1);
    // Read after the pool is gone: fast workers can finish the ten jobs before the last worker has
    // started.
    EXPECT_EQ(Starts.load(), 4);
}

TEST(ThreadPool, ResultsOfTheDecoderShapes)
{
    ThreadPool pool(2, nullptr);
    pool.init();
    // Slice check: first size shared by reference, second by value.
    size_t shared = 5;
    auto check = [](size_t& first, size_t second) { return first + second == 12; };
    // Arguments are stored by value, so std::ref is what makes the job see this very variable. It
    // must outlive the job, which the get() below ensures. Here 5 + 7 gives 12.
    std::future<bool> ok = pool.submit(check, std::ref(shared), size_t(7));
    // Band job: both sizes by reference.
    size_t from = 3, to = 10;
    std::future<int> band = pool.submit([](const size_t& a, const size_t& b) { return int(b - a); }, std::cref(from), std::cref(to));
    EXPECT_TRUE(ok.get());
    EXPECT_EQ(band.get(), 7);
    pool.shutdown();
}

TEST(ThreadPool, ArgumentsAreStoredByValue)
{
    // No init yet, so both jobs stay queued while the sources of their arguments change or
    // disappear.
    ThreadPool pool(1, nullptr);
    std::future<std::string> result;
    {
        std::string name = "frame 1";
        result = pool.submit([](const std::string& s) { return s + "!"; }, name);
        name = "changed";
    } // the argument's source is gone before any worker runs
    auto owned = std::make_unique<int>(41);
    // A unique_ptr cannot be copied, so the pool has to move it in on submit and out again for the
    // call.
    std::future<int> moved = pool.submit([](std::unique_ptr<int> p) { return *p + 1; }, std::move(owned));
    pool.init();
    EXPECT_EQ(result.get(), "frame 1!");
    EXPECT_EQ(moved.get(), 42);
    pool.shutdown();
}

TEST(ThreadPool, TaskExceptionReachesTheWaiterAndThePoolGoesOn)
{
    ThreadPool pool(2, nullptr);
    pool.init();
    std::future<int> bad = pool.submit([]() -> int { throw std::runtime_error("slice broken"); });
    EXPECT_THROW(bad.get(), std::runtime_error);
    EXPECT_EQ(pool.submit([] { return 3; }).get(), 3);
    pool.shutdown();
}

TEST(ThreadPool, ShutdownTwiceAndDestructionWithoutShutdown)
{
    {
        ThreadPool pool(3, nullptr);
        pool.init();
        pool.shutdown();
        pool.shutdown();
    }
    {
        ThreadPool pool(3, nullptr);
        pool.init();
        EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
    } // the destructor stops and joins the workers
    {
        ThreadPool never_started(2, nullptr);
    }
    SUCCEED();
}

TEST(ThreadPool, TasksQueuedAtShutdownNeverRunAndTheirFuturesBreak)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> second_ran{false};
    // Declared outside the block so that they outlive the pool and can show what became of jobs
    // that did not run.
    std::future<void> second, late;
    {
        ThreadPool pool(1, nullptr);
        pool.init();
        std::promise<void> running;
        std::future<void> first = pool.submit([opened, &running] {
            running.set_value();
            opened.wait();
        });
        // The only worker must be inside the first job before the second is queued; otherwise
        // shutdown could drop the first one too.
        running.get_future().wait();
        second = pool.submit([&second_ran] { second_ran = true; });
        // Shutdown waits for the busy worker, and that worker waits for the gate. Called on this
        // thread, it would block before the gate opens.
        std::thread stopper([&pool] { pool.shutdown(); });
        // The stopper sets the shutdown flag while the worker is busy.
        while (!pool.stopping())
            std::this_thread::yield();
        gate.set_value();
        stopper.join();
        first.get();
        // Submitting after shutdown does not throw here; the error appears when the future is
        // read.
        late = pool.submit([] {});
    }
    EXPECT_FALSE(second_ran.load());
    EXPECT_THROW(second.get(), std::future_error);
    EXPECT_THROW(late.get(), std::future_error);
}

TEST(ThreadPool, ManyTasksFromSeveralThreads)
{
    ThreadPool pool(3, nullptr);
    pool.init();
    constexpr int Submitters = 4, PerSubmitter = 2000;
    std::vector<std::thread> submitters;
    std::vector<int64_t> sums(Submitters);
    // s is captured by copy because the loop goes on changing it. Each thread adds to its own
    // element of sums, so no lock is needed, and the totals are read only after the joins.
    for (int s = 0; s < Submitters; s++)
        submitters.emplace_back([&, s] {
            std::vector<std::future<int64_t>> futures;
            for (int i = 0; i < PerSubmitter; i++)
                futures.push_back(pool.submit([](int64_t a, int64_t b) { return a * b; }, int64_t(s + 1), int64_t(i)));
            for (auto& f : futures)
                sums[s] += f.get();
        });
    for (auto& t : submitters)
        t.join();
    pool.shutdown();
    // The numbers 0 to 1999 add up to 1999000, so the last submitter, with factor 4, must reach
    // 7996000. A lost or doubled job would change the sum, except the one for i = 0.
    for (int s = 0; s < Submitters; s++)
        EXPECT_EQ(sums[s], int64_t(s + 1) * PerSubmitter * (PerSubmitter - 1) / 2);
}

} // namespace
