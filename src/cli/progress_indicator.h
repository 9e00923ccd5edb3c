// The text of the analysis progress line, tick by tick: the ticker's thread
// asks it once a second through global::ProgressIndicator_Show.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class progress_line
{
public:
    // The time the speed is first measured from.
    void Start(std::chrono::steady_clock::time_point now) { measure_time = now; }

    // The line to draw for `count` files of `total` at `now`
    // ("\rAnalyzing files (37.4%), 3 files/s    "), or an empty text when
    // the value shown does not change.
    std::string Tick(uint64_t count, uint64_t total, std::chrono::steady_clock::time_point now);

private:
    bool shown = false;     // a value was shown
    uint64_t last = 0;      // the last value shown: the percentage times scale / 100
    uint64_t scale = 100;
    int decimals = 0;
    unsigned unchanged = 0; // ticks in a row without a change
    std::chrono::steady_clock::time_point measure_time;
    uint64_t measure_count = 0;
};
