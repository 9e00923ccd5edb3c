/*
 * Drives a line's callbacks from a background thread until the line completes, a wake-up ends it
 * or Stop is called. One mutex serializes starting and stopping; the other guards the stop flag
 * and is given up by the thread only during its timed wait.
 */
#include "core/ticker.h"

#include "core/trace.h"

ticker::ticker(std::atomic<bool>& paused, std::condition_variable& wake_up, std::chrono::milliseconds period)
    : paused_(paused), wake_up_(wake_up), period_(period)
{
}

ticker::~ticker()
{
    Stop();
}

void ticker::Start(line Line)
{
    std::lock_guard<std::mutex> control(control_);
    if (thread_)
        return;
    {
        // An earlier Stop leaves the flag set; without this reset a new thread would end at its
        // first wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }
    thread_ = std::make_unique<std::thread>(&ticker::Thread, this, std::move(Line));
}

void ticker::Stop(const std::function<void()>& Update)
{
    std::lock_guard<std::mutex> control(control_);
    if (!thread_)
        return;
    {
        // The thread holds the mutex while it ticks: the update and the stop
        // land between two ticks, and the wake-up cannot be missed.
        std::lock_guard<std::mutex> lock(mutex_);
        if (Update)
            Update();
        stop_ = true;
    }
    // The mutex is free again here: the thread must retake it to leave its wait and run End.
    wake_up_.notify_all();
    thread_->join();
    thread_.reset();
}

bool ticker::Running()
{
    std::lock_guard<std::mutex> control(control_);
    return thread_ != nullptr;
}

void ticker::Run(const line& Line, const std::atomic<bool>& Paused, const std::function<wake()>& Wait)
{
    for (;;)
    {
        if (!Paused.load() && Line.Tick)
            Line.Tick();
        if (Line.Done && Line.Done())
            break;
        const wake How = Wait();
        if (How == wake::stop || (How == wake::early && Line.EndsOnWake))
            break;
        if (!Line.TicksWhenDone && Line.Done && Line.Done())
            break;
    }
    if (Line.End)
        Line.End();
}

void ticker::Thread(line Line)
{
    if (Line.ThreadName)
        trace::SetThreadName(Line.ThreadName);
    std::unique_lock<std::mutex> lock(mutex_);
    Run(Line, paused_, [this, &lock] {
        // A stop can land before this thread first takes the mutex; its notification is then
        // already gone, and waiting would delay the join by up to a period.
        if (stop_)
            return wake::stop;
        const bool timed_out = wake_up_.wait_for(lock, period_) == std::cv_status::timeout;
        if (stop_)
            return wake::stop;
        return timed_out ? wake::timeout : wake::early;
    });
}
