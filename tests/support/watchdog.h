// Ends the test process when a step hangs (a blocked open, a decoder that
// never returns), so that the test fails at once instead of leaving the suite
// to its time limit. Armed for the lifetime of the object.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support
{

class watchdog
{
public:
    // After `seconds` without the object ending, `what` is printed on stderr
    // and the process ends with status 1.
    watchdog(int seconds, std::string what);
    ~watchdog();
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace test_support
