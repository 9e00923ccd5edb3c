// A fixed set of worker threads fed from one FIFO queue. Work goes in as a
// callable with its arguments and comes back as a future; the pool knows
// nothing of the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// A small thread-safe FIFO.
template <typename T>
class SafeQueue
{
public:
    bool empty()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Queue.empty();
    }

    void enqueue(const T& t)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Queue.push_back(t);
    }

    void enqueue(T&& t)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Queue.push_back(std::move(t));
    }

    // False when empty; otherwise moves the front element into t.
    bool dequeue(T& t)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Queue.empty())
            return false;
        t = std::move(Queue.front());
        Queue.pop_front();
        return true;
    }

private:
    std::deque<T> Queue;
    std::mutex Mutex;
};

// Lifecycle: constructed (no thread runs) -> init (threads start) -> shutdown
// (threads stop and are joined) -> destroyed. shutdown may be called more than
// once and the destructor calls it, so a pool is never destroyed with running
// threads. Tasks still queued at shutdown never run; their futures become
// broken (std::future_error) when the pool is destroyed. Submitters wait for
// their own futures before they shut the pool down.
//
// Lock order: the pool mutex, then the queue's mutex, never the reverse.
// Tasks run with no lock held.
class ThreadPool
{
public:
    // thread_start, when set, runs first on every worker (to name the thread
    // for the trace, to lower its scheduling class).
    explicit ThreadPool(size_t threads, void (*thread_start)() = nullptr);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the workers; a second call does nothing.
    void init();
    // Stops and joins every worker; later calls do nothing.
    void shutdown();

    size_t size() const { return Workers.size(); }
    // Whether shutdown has begun: tasks queued from then on never run.
    bool stopping()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Shutdown;
    }

    // Queues f(args...) and returns the future of its result; an exception
    // thrown by f reaches the waiter through the future. The callable and the
    // arguments are stored by value (pass std::ref to share a variable with
    // the task, which must then outlive it).
    template <typename F, typename... Args>
    auto submit(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>
    {
        using result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
        auto task = std::make_shared<std::packaged_task<result()>>(
            [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable -> result {
                return std::invoke(std::move(f), std::move(args)...);
            });
        std::future<result> future = task->get_future();
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Queue.enqueue(std::function<void()>([task] { (*task)(); }));
        }
        Condition.notify_one();
        return future;
    }

private:
    class ThreadWorker
    {
    public:
        ThreadWorker(uint64_t id, ThreadPool* pool) : Id(id), Pool(pool) {}
        void operator()();

    private:
        uint64_t Id;
        ThreadPool* Pool;
    };

    bool Shutdown = false;
    bool Started = false;
    SafeQueue<std::function<void()>> Queue;
    std::vector<std::thread> Workers;
    std::mutex Mutex;
    std::condition_variable Condition;
    void (*ThreadStart)();
};
