#include "cli/global.h"
#include "cli/progress_indicator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string Erase = "\r" + std::string(60, ' ') + "\r";

TEST(ProgressLine, PercentSpeedAndDecimals)
{
    progress_line line;
    clock_type::time_point t0 = clock_type::now();
    line.Start(t0);
    // The first line has no speed.
    EXPECT_EQ(line.Tick(0, 10000, t0), "\rAnalyzing files (0%)    ");
    EXPECT_EQ(line.Tick(3700, 10000, t0 + milliseconds(1000)), "\rAnalyzing files (37%), 3700 files/s    ");
    // Unchanged: nothing drawn for three ticks, then a decimal more each tick
    // while the finer value does not move either.
    EXPECT_EQ(line.Tick(3710, 10000, t0 + milliseconds(2000)), "");
    EXPECT_EQ(line.Tick(3720, 10000, t0 + milliseconds(3000)), "");
    EXPECT_EQ(line.Tick(3730, 10000, t0 + milliseconds(4000)), "");
    EXPECT_EQ(line.Tick(3745, 10000, t0 + milliseconds(5000)), "\rAnalyzing files (37.4%), 11 files/s    ");
    EXPECT_EQ(line.Tick(3747, 10000, t0 + milliseconds(6000)), "\rAnalyzing files (37.47%), 2 files/s    ");
    // At most two decimals; an unchanged value draws nothing.
    EXPECT_EQ(line.Tick(3747, 10000, t0 + milliseconds(7000)), "");
    EXPECT_EQ(line.Tick(10000, 10000, t0 + milliseconds(9000)), "\rAnalyzing files (100.00%), 2084 files/s    ");

    // The speed is measured from the start until a line was drawn.
    progress_line still;
    still.Start(t0);
    EXPECT_EQ(still.Tick(10, 100, t0 + milliseconds(1000)), "\rAnalyzing files (10%)    ");
    EXPECT_EQ(still.Tick(20, 100, t0 + milliseconds(2000)), "\rAnalyzing files (20%), 10 files/s    ");
}

TEST(ProgressLine, CountPastTheTotalAndEmptyTotal)
{
    progress_line over;
    clock_type::time_point t0 = clock_type::now();
    over.Start(t0);
    // Several readers tried one file: the line stops at 100%.
    EXPECT_EQ(over.Tick(5, 4, t0), "\rAnalyzing files (100%)    ");

    progress_line empty;
    empty.Start(t0);
    EXPECT_EQ(empty.Tick(0, 0, t0), "\rAnalyzing files (100%)    ");

    // No time passed since the last measure: no speed, no division.
    progress_line same;
    same.Start(t0);
    EXPECT_EQ(same.Tick(0, 10, t0), "\rAnalyzing files (0%)    ");
    EXPECT_EQ(same.Tick(5, 10, t0), "\rAnalyzing files (50%)    ");
}

TEST(ProgressIndicator, ThreadDrawsAndStops)
{
    global run;
    // Stop without a thread, or twice, does nothing.
    run.ProgressIndicator_Stop();

    testing::internal::CaptureStderr();
    run.ProgressIndicator_Start(0); // the total is reached before the first wait
    run.ProgressIndicator_Stop();
    run.ProgressIndicator_Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\rAnalyzing files (100%)    " + Erase);

    // Counts past the total end the line at 100%.
    testing::internal::CaptureStderr();
    run.ProgressIndicator_Start(2);
    for (int i = 0; i < 3; ++i)
        run.ProgressIndicator_Increment();
    run.ProgressIndicator_Stop();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.substr(printed.size() - Erase.size()), Erase);
    EXPECT_EQ(printed.find("150"), std::string::npos) << printed;
    EXPECT_FALSE(run.progress_ticker.Running());

    // Stop while the thread waits: the count becomes the total.
    testing::internal::CaptureStderr();
    run.ProgressIndicator_Start(10);
    run.ProgressIndicator_Increment();
    run.ProgressIndicator_Stop();
    printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.substr(printed.size() - Erase.size()), Erase);
    EXPECT_EQ(run.progress_count.load(), 10u);
}

TEST(ProgressIndicator, WorkersStopTheLineTogether)
{
    // Analysis workers that refuse their files stop the line at the same
    // moment: one joins the thread, the others find it gone.
    global run;
    testing::internal::CaptureStderr();
    for (int round = 0; round < 20; ++round)
    {
        run.ProgressIndicator_Start(100);
        std::vector<std::thread> workers;
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&run] {
                run.ProgressIndicator_Increment();
                run.ProgressIndicator_Stop();
            });
        for (std::thread& worker : workers)
            worker.join();
        EXPECT_FALSE(run.progress_ticker.Running());
    }
    testing::internal::GetCapturedStderr();
}

TEST(ProgressIndicator, QuietStartsNothing)
{
    global run;
    run.quiet = true;
    testing::internal::CaptureStderr();
    run.ProgressIndicator_Start(5);
    EXPECT_FALSE(run.progress_ticker.Running());
    run.ProgressIndicator_Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProgressIndicator, APromptEndsTheLine)
{
    global run;
    testing::internal::CaptureStderr();
    run.ProgressIndicator_Start(10);
    // As the overwrite question does: pause and notify; the thread ends and
    // draws nothing more, a later Start draws nothing until Stop.
    run.progress_paused = true;
    run.progress_condition.notify_one();
    run.ProgressIndicator_Start(10);
    run.progress_paused = false;
    run.ProgressIndicator_Stop();
    EXPECT_FALSE(run.progress_ticker.Running());
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.substr(printed.size() - Erase.size()), Erase);
}

TEST(ProgressIndicator, DestroyingTheRunObjectStopsTheThread)
{
    testing::internal::CaptureStderr();
    {
        global run;
        run.ProgressIndicator_Start(100);
    }
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.substr(printed.size() - Erase.size()), Erase);
}

} // namespace
