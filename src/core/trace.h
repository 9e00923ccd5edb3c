// Trace recorder: timed stages, spans, counters and instants recorded by any
// thread, written at process exit as a trace-event JSON file (the Chrome
// trace-event format) plus summary tables on stderr.
//
// Tracing is on for the whole process when the environment variable
// INKWASHED_TRACE names an output file; it is read once, before main. When it
// is off every recording call is one test of a global flag and nothing is
// allocated.
//
// Names (stages, counters, instants, threads) are not copied: pass string
// constants that live until exit. Times are nanoseconds of the steady clock;
// an id or value equal to trace::None means none.
//
// Exit ordering: the recorder switches on and registers its exit writer with
// std::atexit before any ordinary static object of the program is constructed
// (init priority 101). Functions registered with std::atexit later, and
// destructors of static objects, therefore run before the trace is written:
// a worker pool that records into the trace must be stopped and joined from
// one of those (for instance an atexit function registered when the pool
// starts), so that its threads no longer record when the writer reads their
// buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trace
{

constexpr uint64_t None = ~uint64_t(0);

enum event_kind : uint8_t
{
    kind_complete = 0, // a stage with its duration and thread CPU time
    kind_span = 1,     // begin and end measured by the caller, maybe on other threads
    kind_counter = 2,
    kind_instant = 3,
};

struct event
{
    const char* Name;
    uint64_t Begin;
    uint64_t End; // equal to Begin for counters and instants
    uint64_t Id;
    uint64_t Value; // thread CPU nanoseconds of a stage, or the counter value
    uint8_t Kind;
};

struct thread_data
{
    std::vector<event> Events;
    const char* ThreadName = nullptr; // null shows as "Main"
};

namespace detail
{
// Written once before main, read only afterwards.
extern bool EnabledFlag;
void Complete(const char* name, uint64_t begin, uint64_t end, uint64_t id, uint64_t cpu);
void Span(const char* name, uint64_t begin, uint64_t end, uint64_t id);
void Counter(const char* name, uint64_t value);
void Instant(const char* name, uint64_t id);
void SetThreadName(const char* name);
} // namespace detail

inline bool Enabled()
{
    return detail::EnabledFlag;
}

uint64_t Now();
// CPU time of the calling thread; 0 when the clock cannot be read.
uint64_t ThreadCpuTime();
// The calling thread's buffer, created and registered on first use. It is
// never freed, so the writer can read the records of threads that have ended.
thread_data& ThreadData();

inline void Complete(const char* name, uint64_t begin, uint64_t end, uint64_t id, uint64_t cpu)
{
    if (Enabled())
        detail::Complete(name, begin, end, id, cpu);
}
inline void Span(const char* name, uint64_t begin, uint64_t end, uint64_t id)
{
    if (Enabled())
        detail::Span(name, begin, end, id);
}
inline void Counter(const char* name, uint64_t value)
{
    if (Enabled())
        detail::Counter(name, value);
}
inline void Instant(const char* name, uint64_t id = None)
{
    if (Enabled())
        detail::Instant(name, id);
}
inline void SetThreadName(const char* name)
{
    if (Enabled())
        detail::SetThreadName(name);
}

// A stage timed from construction to End() or destruction, recorded once.
class scope
{
public:
    explicit scope(const char* name, uint64_t id = None) : Name(name), Id(id)
    {
        if (Enabled())
            Begin();
    }
    ~scope() { End(); }
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

    void End() noexcept
    {
        if (Start)
            Finish();
    }

private:
    void Begin();
    void Finish() noexcept;

    const char* Name;
    uint64_t Id;
    uint64_t Start = 0; // 0: inactive (tracing off, or already ended)
    uint64_t CpuStart = 0;
};

// One per process, created when tracing is switched on and never destroyed.
class recorder
{
public:
    // Writes the JSON file and the summary on stderr, once.
    void Write();

    std::mutex Mutex;
    std::vector<std::unique_ptr<thread_data>> Threads; // in the order of their first record
    std::string OutputFileName;
    uint64_t StartTime = 0;
    bool Written = false;
};

recorder& Recorder();

} // namespace trace
