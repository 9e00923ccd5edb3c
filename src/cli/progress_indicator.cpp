// The analysis progress line: "Analyzing files (37%), 112 files/s", redrawn
// in place once a second by the run's ticker. The percentage gains a
// decimal (up to two) each second it stays the same after four unchanged
// ones, so that a slow analysis still shows movement. A question during the
// analysis notifies the ticker, which ends the line until it is stopped and
// started again.
#include "cli/progress_indicator.h"

#include "cli/global.h"

#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>

namespace
{

const char ClearText[] = "\r                                                            \r";

} // namespace

void global::ProgressIndicator_Start(uint64_t total)
{
    // A line that a question ended stays until Stop: it is not drawn again.
    if (progress_ticker.Running() || quiet)
        return;
    progress_count = 0;
    progress_total = total;
    auto text = std::make_shared<progress_line>();
    text->Start(std::chrono::steady_clock::now());
    ticker::line line;
    line.Tick = [this, text] { ProgressIndicator_Show(*text); };
    line.Done = [this] { return progress_count.load() >= progress_total; };
    line.End = [] { std::fputs(ClearText, stderr); };
    line.EndsOnWake = true;
    progress_ticker.Start(std::move(line));
}

void global::ProgressIndicator_Stop()
{
    // Workers that refuse a file stop the line too, possibly together.
    progress_ticker.Stop([this] {
        if (progress_count.load() < progress_total)
            progress_count = progress_total;
    });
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

void global::ProgressIndicator_Show(progress_line& line)
{
    std::string text = line.Tick(progress_count.load(), progress_total, std::chrono::steady_clock::now());
    if (!text.empty())
        std::fputs(text.c_str(), stderr);
}
