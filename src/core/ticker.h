// A line on the terminal redrawn in place by a thread of its own: the thread
// ticks at once, then once a period (a second), until the line is complete,
// the owner stops it or, for a line that a question ends, something wakes it
// early. What a tick draws, when the line is complete and how it ends are
// the line's own functions; the ticker holds the thread, its mutex and the
// period.
//
// The pause flag and the wake-up condition belong to the owner, who hands
// them to the code that asks the user questions: a question raises the flag
// (the ticks draw nothing) and notifies the condition while it waits.
//
// Threads: Start, Stop and Running on the owner's threads (several may stop
// at once); the line's functions on the ticker's thread, under the ticker's
// mutex, and the update given to Stop under that mutex too, so that it
// happens between two ticks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ticker
{
public:
    // How a wait between two ticks ended.
    enum class wake : uint8_t
    {
        timeout, // the period passed
        early,   // notified (a question) or woken spuriously
        stop,    // the owner stops the line
    };

    // The line the thread draws, and how it ends.
    struct line
    {
        std::function<void()> Tick; // one tick: draws what changed; not called while paused
        std::function<bool()> Done; // the line is complete: no wait for a further tick
        std::function<void()> End;  // after the last tick: erases or sums up the line
        // An early wake-up ends the line (a question ends it until the owner
        // stops and starts it again); else only a stop does.
        bool EndsOnWake = false;
        // A wait that finds the line complete is followed by one more tick,
        // which draws where it ended; else the line ends as it was drawn.
        bool TicksWhenDone = false;
        const char* ThreadName = nullptr; // for the trace, when given
    };

    ticker(std::atomic<bool>& paused, std::condition_variable& wake_up, std::chrono::milliseconds period = std::chrono::seconds(1));
    // Stops the thread.
    ~ticker();
    ticker(const ticker&) = delete;
    ticker& operator=(const ticker&) = delete;

    // Starts the thread on the line, unless a thread exists (also one whose
    // line has ended: it stays until Stop).
    void Start(line Line);
    // When a thread exists: runs Update (when given) under the mutex, wakes
    // the thread, joins it and forgets it. Otherwise nothing.
    void Stop(const std::function<void()>& Update = nullptr);
    // A thread exists, running or ended on its own.
    bool Running();

    // The thread's loop: ticks, waits through Wait, until the line ends;
    // then End. Tests drive it with their own waits, without a thread.
    static void Run(const line& Line, const std::atomic<bool>& Paused, const std::function<wake()>& Wait);

private:
    void Thread(line Line);

    std::atomic<bool>& paused_;
    std::condition_variable& wake_up_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;            // held by the thread except while it waits
    bool stop_ = false;           // under mutex_
    std::mutex control_;          // one Start or Stop at a time
    std::unique_ptr<std::thread> thread_;
};
