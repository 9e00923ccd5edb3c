#include "core/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace
{

using wake = ticker::wake;

// The loop driven by scripted waits, without a thread: Done becomes true
// once `done_after` waits have passed (as if each wait let the work go on).
struct loop_case
{
    const char* what;
    std::vector<wake> waits;
    uint64_t done_after;
    bool ends_on_wake;
    bool ticks_when_done;
    int ticks;
};

const loop_case LoopCases[] = {
    {"complete from the start: one tick", {}, 0, true, false, 1},
    {"a tick a period until complete", {wake::timeout, wake::timeout, wake::timeout}, 3, true, false, 3},
    {"one more tick after the wait that completes it", {wake::timeout, wake::timeout, wake::timeout}, 3, false, true, 4},
    {"an early wake ends a line that a question ends", {wake::early}, 99, true, false, 1},
    {"an early wake is one more tick for another line", {wake::early, wake::early, wake::stop}, 99, false, true, 3},
    {"a stop ends without a further tick", {wake::timeout, wake::stop}, 99, false, true, 2},
    {"a stop ends a line that a question ends", {wake::stop}, 99, true, false, 1},
};

TEST(Ticker, LoopEndsAsTheLineSays)
{
    for (const loop_case& c : LoopCases)
    {
        SCOPED_TRACE(c.what);
        size_t waited = 0;
        int ticks = 0, ends = 0;
        ticker::line line;
        line.Tick = [&] { ++ticks; };
        line.Done = [&] { return waited >= c.done_after; };
        line.End = [&] {
            EXPECT_EQ(ends, 0);
            ++ends;
        };
        line.EndsOnWake = c.ends_on_wake;
        line.TicksWhenDone = c.ticks_when_done;
        std::atomic<bool> paused{false};
        ticker::Run(line, paused, [&] {
            if (waited >= c.waits.size())
            {
                ADD_FAILURE() << "waited once more than scripted";
                return wake::stop;
            }
            return c.waits[waited++];
        });
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(waited, c.waits.size());
        EXPECT_EQ(ends, 1);
    }
}

TEST(Ticker, PausedTicksDrawNothingButTheLineGoesOn)
{
    std::atomic<bool> paused{false};
    std::string drawn;
    int waited = 0;
    ticker::line line;
    line.Tick = [&] { drawn += std::to_string(waited); };
    line.Done = [&] { return waited >= 4; };
    ticker::Run(line, paused, [&] {
        ++waited;
        paused = waited == 1 || waited == 2; // a question waits over two ticks
        return wake::timeout;
    });
    // The ticks after the first two waits were paused; the fourth wait
    // found the line complete.
    EXPECT_EQ(drawn, "03");
}

// The thread around the loop. A period of an hour never passes in a test:
// what ends the waits is the stop or a notification.
constexpr std::chrono::hours Never(1);

TEST(Ticker, ThreadTicksAndStopJoinsIt)
{
    std::atomic<bool> paused{false};
    std::condition_variable wake_up;
    ticker t(paused, wake_up, Never);
    EXPECT_FALSE(t.Running());
    bool updated = false;
    t.Stop([&] { updated = true; }); // no thread: nothing
    EXPECT_FALSE(updated);

    std::atomic<int> ticks{0};
    bool updated_before_end = false;
    ticker::line line;
    line.Tick = [&] { ++ticks; };
    line.End = [&] { updated_before_end = updated; };
    line.ThreadName = "Ticker test";
    t.Start(line);
    EXPECT_TRUE(t.Running());

    // A second line while the first runs is not started.
    ticker::line other;
    other.Tick = [] { ADD_FAILURE() << "a second line ticked"; };
    t.Start(other);

    t.Stop([&] { updated = true; });
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(updated_before_end) << "the update happens before the line ends";
    EXPECT_GE(ticks.load(), 1);

    // Started again after the stop.
    int again = 0;
    ticker::line complete;
    complete.Tick = [&] { ++again; };
    complete.Done = [] { return true; };
    t.Start(complete);
    t.Stop();
    EXPECT_EQ(again, 1);
}

TEST(Ticker, AWakeEndsTheLineUntilStop)
{
    std::atomic<bool> paused{false};
    std::condition_variable wake_up;
    ticker t(paused, wake_up, Never);
    std::atomic<bool> ended{false};
    std::atomic<int> ticks{0};
    ticker::line line;
    line.Tick = [&] { ++ticks; };
    line.End = [&] { ended = true; };
    line.EndsOnWake = true;
    t.Start(line);
    // As a question does: notify until the thread, once in its wait, ends.
    while (!ended)
    {
        wake_up.notify_all();
        std::this_thread::yield();
    }
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_TRUE(t.Running()) << "an ended line stays until Stop";
    t.Start(line); // nothing: the ended thread is still there
    t.Stop();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(ticks.load(), 1);
}

TEST(Ticker, SeveralStopAtOnce)
{
    std::atomic<bool> paused{false};
    std::condition_variable wake_up;
    ticker t(paused, wake_up, Never);
    for (int round = 0; round < 10; ++round)
    {
        t.Start(ticker::line());
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 4; ++i)
            stoppers.emplace_back([&t] { t.Stop(); });
        for (std::thread& stopper : stoppers)
            stopper.join();
        EXPECT_FALSE(t.Running());
    }
}

TEST(Ticker, DestroyingTheTickerStopsTheThread)
{
    std::atomic<bool> paused{false};
    std::condition_variable wake_up;
    std::atomic<int> ends{0};
    {
        ticker t(paused, wake_up, Never);
        ticker::line line;
        line.End = [&] { ++ends; };
        t.Start(line);
    }
    EXPECT_EQ(ends.load(), 1);
}

} // namespace
