/*
 * Runs a thread that waits for the destructor's signal and ends the process when it does not come
 * in time.
 */
#include "support/watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace test_support
{

watchdog::watchdog(int seconds, std::string what)
    : thread_([this, seconds, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate sees done_ even when the destructor set it before this wait began.
          if (!condition_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; }))
          {
              std::fprintf(stderr, "watchdog: %s\n", what.c_str());
              std::_Exit(1);
          }
      })
{
}

watchdog::~watchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    condition_.notify_all();
    thread_.join();
}

} // namespace test_support
