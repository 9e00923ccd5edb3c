/*
 * Runs queued tasks on a fixed set of threads: init fills the worker slots, each worker sleeps on
 * the pool's condition until a task or shutdown arrives, and shutdown wakes and joins them.
 */
#include "core/thread_pool.h"

ThreadPool::ThreadPool(size_t threads, void (*thread_start)()) : Workers(threads), ThreadStart(thread_start) {}

ThreadPool::~ThreadPool()
{
    // Destroying a joinable std::thread ends the process: stop the workers
    // here when the owner has not.
    shutdown();
}

void ThreadPool::init()
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (Started || Shutdown)
        return;
    Started = true;
    for (size_t i = 0; i < Workers.size(); i++)
        Workers[i] = std::thread(ThreadWorker(i, this));
}

void ThreadPool::shutdown()
{
    {
        // Set under the mutex, so that a worker between testing its wait condition and falling
        // asleep cannot miss the notification.
        std::lock_guard<std::mutex> lock(Mutex);
        Shutdown = true;
    }
    Condition.notify_all();
    for (std::thread& worker : Workers)
        if (worker.joinable())
            worker.join();
}

void ThreadPool::ThreadWorker::operator()()
{
    if (Pool->ThreadStart)
        Pool->ThreadStart();
    for (;;)
    {
        std::function<void()> task;
        bool dequeued;
        {
            std::unique_lock<std::mutex> lock(Pool->Mutex);
            Pool->Condition.wait(lock, [this] { return Pool->Shutdown || !Pool->Queue.empty(); });
            // Tested before the queue, so shutdown wins even while tasks are waiting.
            if (Pool->Shutdown)
                return;
            dequeued = Pool->Queue.dequeue(task);
        }
        if (dequeued)
            task();
    }
}
