// The analysis progress line: "Analyzing files (37%), 112 files/s", redrawn
// in place once a second by a thread of its own. The percentage gains a
// decimal (up to two) each second it stays the same after four unchanged
// ones, so that a slow analysis still shows movement.
#include "cli/progress_indicator.h"

#include "cli/global.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace
{

const char ClearText[] = "\r                                                            \r";

} // namespace

void global::ProgressIndicator_Start(uint64_t total)
{
    if (progress_thread || quiet)
        return;
    progress_count = 0;
    progress_total = total;
    progress_thread = std::make_unique<std::thread>(&global::ProgressIndicator_Show, this);
}

void global::ProgressIndicator_Stop()
{
    // Workers that refuse a file stop the line too, possibly together.
    std::lock_guard<std::mutex> stopping(progress_stop_mutex);
    if (!progress_thread)
        return;
    {
        std::lock_guard<std::mutex> lock(progress_mutex);
        if (progress_count.load() < progress_total)
            progress_count = progress_total;
    }
    progress_condition.notify_one();
    progress_thread->join();
    progress_thread.reset();
}

std::string progress_line::Tick(uint64_t count, uint64_t total, std::chrono::steady_clock::time_point now)
{
    // Several readers may try one file, so the count can pass the total; the
    // line then stays at 100%. A total of 0 is complete from the start.
    auto value_now = [&]() -> uint64_t {
        if (!total || count >= total)
            return scale;
        uint64_t value = uint64_t(float(count) * float(scale) / float(total));
        return value < scale ? value : scale;
    };

    uint64_t value = value_now();
    if (shown && value == last)
    {
        ++unchanged;
        if (unchanged >= 4)
            while (value == last && scale < 10000)
            {
                scale *= 10;
                last *= 10;
                ++decimals;
                value = value_now();
            }
    }
    else
        unchanged = 0;
    if (shown && value == last)
        return std::string();

    float speed = 0;
    if (shown)
    {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - measure_time).count();
        if (elapsed > 0)
            speed = float(count - measure_count) * 1000 / float(elapsed);
    }
    if (shown)
    {
        measure_time = now;
        measure_count = count;
    }
    std::ostringstream line;
    line << std::fixed << std::setprecision(decimals) << "\rAnalyzing files (" << double(value) * 100 / double(scale) << "%)";
    if (speed != 0)
        line << ", " << std::setprecision(0) << speed << " files/s";
    line << "    ";
    last = value;
    shown = true;
    return line.str();
}

void global::ProgressIndicator_Show()
{
    progress_line line;
    line.Start(std::chrono::steady_clock::now());
    std::unique_lock<std::mutex> lock(progress_mutex);
    for (;;)
    {
        if (!progress_paused.load())
        {
            std::string text = line.Tick(progress_count.load(), progress_total, std::chrono::steady_clock::now());
            if (!text.empty())
                std::fputs(text.c_str(), stderr);
        }
        if (progress_count.load() >= progress_total)
            break;
        if (progress_condition.wait_for(lock, std::chrono::seconds(1)) != std::cv_status::timeout)
            break;
        if (progress_count.load() >= progress_total)
            break;
    }
    std::fputs(ClearText, stderr);
}
