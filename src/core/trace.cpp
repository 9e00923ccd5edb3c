/*
 * Records timed events into one buffer per thread and, at process exit, turns the buffers into a
 * JSON file and summary tables. A static object reads the environment before main and switches
 * recording on; from then on each recording function appends to the calling thread's buffer
 * without a lock. A thread's first record registers its buffer under the recorder's mutex. Write
 * takes the same mutex and reads the buffers, so the recording threads must have stopped by then.
 */
#include "core/trace.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace trace
{

// A constant initializer takes effect before dynamic initialization, so it cannot reset the flag
// after SwitchOn has set it.
bool detail::EnabledFlag = false;

namespace
{

// Caches the thread's buffer after the first lookup. The recorder owns the buffer, so this pointer
// is not freed when the thread ends.
thread_local thread_data* Local = nullptr;

void WriteAtExit()
{
    if (Enabled())
        Recorder().Write();
}

// Runs before every static object of default priority, in any unit, so that
// the exit writer is registered first and therefore runs last.
struct switch_on
{
    switch_on()
    {
        const char* name = std::getenv("INKWASHED_TRACE");
        if (!name || !*name)
            return;
        recorder& r = Recorder();
        r.OutputFileName = name;
        r.StartTime = Now();
        // Set after the file name and start time, so that recording finds both in place.
        detail::EnabledFlag = true;
        std::atexit(WriteAtExit);
    }
};
#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
switch_on SwitchOn;

inline void Append(const event& e)
{
    // No lock is needed: a thread appends only to its own buffer, and the registry mutex is taken
    // just once, when that buffer is created.
    thread_data* data = Local;
    if (!data)
        data = &ThreadData();
    data->Events.push_back(e);
}

} // namespace

recorder& Recorder()
{
    // Allocated and never deleted, so that code running late in process exit can still reach the
    // buffers whatever the order of static destruction.
    static recorder* r = new recorder;
    return *r;
}

uint64_t Now()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

uint64_t ThreadCpuTime()
{
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t))
        return 0;
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

thread_data& ThreadData()
{
    if (Local)
        return *Local;
    auto owned = std::make_unique<thread_data>();
    thread_data* data = owned.get();
    // Room for the first 1024 events, so that early records do not pay for repeated reallocation
    // inside the stages being timed.
    data->Events.reserve(1024);
    recorder& r = Recorder();
    {
        std::lock_guard<std::mutex> lock(r.Mutex);
        r.Threads.push_back(std::move(owned));
    }
    // Cached only after registration succeeded: if push_back throws, the buffer is freed and Local
    // stays null instead of dangling.
    Local = data;
    return *data;
}

void detail::Complete(const char* name, uint64_t begin, uint64_t end, uint64_t id, uint64_t cpu)
{
    Append({name, begin, end, id, cpu, kind_complete});
}

void detail::Span(const char* name, uint64_t begin, uint64_t end, uint64_t id)
{
    Append({name, begin, end, id, None, kind_span});
}

void detail::Counter(const char* name, uint64_t value)
{
    uint64_t now = Now();
    Append({name, now, now, None, value, kind_counter});
}

void detail::Instant(const char* name, uint64_t id)
{
    uint64_t now = Now();
    Append({name, now, now, id, None, kind_instant});
}

void detail::SetThreadName(const char* name)
{
    ThreadData().ThreadName = name;
}

void scope::Begin()
{
    Start = Now();
    // A start time of 0 would mark the scope inactive, so the CPU clock is not read for it.
    CpuStart = Start ? ThreadCpuTime() : 0;
}

void scope::Finish() noexcept
{
    uint64_t end = Now();
    uint64_t cpu = ThreadCpuTime();
    try
    {
        Complete(Name, Start, end, Id, cpu - CpuStart);
    }
    catch (...)
    {
        // A stage that cannot be stored is lost; the work it timed is not.
    }
    // Marks the scope as ended, so the destructor after an explicit End records nothing more.
    Start = 0;
}

namespace
{

struct stage_total
{
    uint64_t Count = 0;
    uint64_t Total = 0;
    uint64_t Cpu = 0;
    uint64_t Max = 0;
};

// Names are plain constants; quotes, backslashes and control characters are
// escaped anyway so that the file always parses.
void PutJsonText(FILE* f, const char* text)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text ? text : ""); *c; c++)
    {
        if (*c == '"' || *c == '\\')
            std::fprintf(f, "\\%c", *c);
        else if (*c < 0x20)
            std::fprintf(f, "\\u%04x", *c);
        else
            std::fputc(*c, f);
    }
}

double Micro(uint64_t from, uint64_t to)
{
    // Nanoseconds to microseconds, the unit of trace-event timestamps. The signed cast keeps a
    // time before the start negative: from 5000 to 3000 gives -2.0 rather than a huge number.
    return double(int64_t(to - from)) / 1000.0;
}

void WriteJson(FILE* f, const std::vector<std::unique_ptr<thread_data>>& threads, const std::vector<std::string>& names, uint64_t start)
{
    std::fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", f);
    for (size_t i = 0; i < threads.size(); i++)
    {
        // The first thread's name record is the only one without a leading comma, so every later
        // record can start with one. The thread's index serves as its tid and also sets the
        // display order.
        std::fprintf(f, "%s{\"ph\":\"M\",\"pid\":1,\"tid\":%zu,\"name\":\"thread_name\",\"args\":{\"name\":\"", i ? ",\n" : "", i);
        PutJsonText(f, names[i].c_str());
        std::fputs("\"}}", f);
        std::fprintf(f, ",\n{\"ph\":\"M\",\"pid\":1,\"tid\":%zu,\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":%zu}}", i, i);
        for (const event& e : threads[i]->Events)
        {
            switch (e.Kind)
            {
            case kind_complete:
                std::fprintf(f, ",\n{\"ph\":\"X\",\"pid\":1,\"tid\":%zu,\"name\":\"", i);
                PutJsonText(f, e.Name);
                std::fprintf(f, "\",\"ts\":%.3f,\"dur\":%.3f,\"args\":{", Micro(start, e.Begin), Micro(e.Begin, e.End));
                if (e.Value != None)
                    std::fprintf(f, "\"cpu_ms\":%.3f%s", double(e.Value) / 1e9 * 1000.0, e.Id != None ? "," : "");
                if (e.Id != None)
                    std::fprintf(f, "\"frame\":%" PRIu64, e.Id);
                std::fputs("}}", f);
                break;
            case kind_span:
                // A begin and end pair matched by category and id, not a single "X" record: spans
                // may overlap on one thread, where "X" records are expected to nest.
                std::fprintf(f, ",\n{\"ph\":\"b\",\"cat\":\"span\",\"id\":%" PRIu64 ",\"pid\":1,\"tid\":%zu,\"name\":\"", e.Id, i);
                PutJsonText(f, e.Name);
                std::fprintf(f, "\",\"ts\":%.3f,\"args\":{\"frame\":%" PRIu64 "}}", Micro(start, e.Begin), e.Id);
                std::fprintf(f, ",\n{\"ph\":\"e\",\"cat\":\"span\",\"id\":%" PRIu64 ",\"pid\":1,\"tid\":%zu,\"name\":\"", e.Id, i);
                PutJsonText(f, e.Name);
                std::fprintf(f, "\",\"ts\":%.3f}", Micro(start, e.End));
                break;
            case kind_counter:
                std::fprintf(f, ",\n{\"ph\":\"C\",\"pid\":1,\"tid\":%zu,\"name\":\"", i);
                PutJsonText(f, e.Name);
                std::fprintf(f, "\",\"ts\":%.3f,\"args\":{\"value\":%lld}}", Micro(start, e.Begin), static_cast<long long>(e.Value));
                break;
            case kind_instant:
                std::fprintf(f, ",\n{\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":%zu,\"name\":\"", i);
                PutJsonText(f, e.Name);
                std::fprintf(f, "\",\"ts\":%.3f", Micro(start, e.Begin));
                if (e.Id != None)
                    std::fprintf(f, ",\"args\":{\"frame\":%" PRIu64 "}", e.Id);
                std::fputs("}", f);
                break;
            default:
                break;
            }
        }
    }
    std::fputs("\n]}\n", f);
}

// Busy time is the length of the union of the thread's stages; CPU time counts
// only the stages that open a new stretch of busy time, so that nested stages
// are not counted twice.
void BusyTime(const thread_data& thread, uint64_t& busy, uint64_t& cpu, bool& any)
{
    std::vector<const event*> stages;
    for (const event& e : thread.Events)
        if (e.Kind == kind_complete)
            stages.push_back(&e);
    busy = 0;
    cpu = 0;
    any = !stages.empty();
    if (!any)
        return;
    std::sort(stages.begin(), stages.end(), [](const event* a, const event* b) {
        // For equal starts the longer stage comes first, so the enclosing stage supplies the CPU
        // time and the nested one adds none.
        return a->Begin != b->Begin ? a->Begin < b->Begin : a->End > b->End;
    });
    uint64_t s = stages[0]->Begin;
    // An empty stretch to begin with: the first stage passes the test below, adds a length of 0
    // and has its CPU time counted.
    uint64_t e = s;
    for (const event* stage : stages)
    {
        // Stages 0-10 (CPU 6), 2-5 (CPU 2) and 20-25 (CPU 4): the second lies inside the first and
        // adds nothing, the third closes the stretch 0-10 and opens another. Busy time is 10 + 5 =
        // 15, CPU time 6 + 4 = 10.
        if (stage->Begin >= e)
        {
            busy += e - s;
            s = stage->Begin;
            if (stage->Value != None)
                cpu += stage->Value;
        }
        e = std::max(e, stage->End);
    }
    busy += e - s;
}

} // namespace

void recorder::Write()
{
    // Keeps new threads from registering during the write; it does not hold back a thread
    // appending to a buffer it already has.
    std::lock_guard<std::mutex> lock(Mutex);
    if (Written)
        return;
    Written = true;
    // Taken before the output, so that writing the file does not count as run time.
    uint64_t endTime = Now();

    // Display names: a name shared by several threads gets its ordinal.
    std::vector<std::string> names;
    std::map<std::string, size_t> perName;
    for (const std::unique_ptr<thread_data>& t : Threads)
    {
        names.emplace_back(t->ThreadName ? t->ThreadName : "Main");
        perName[names.back()]++;
    }
    // A second pass, because the first must finish counting before a shared name is known as such:
    // Worker, Main, Worker become "Worker 1", "Main", "Worker 2". Both maps are looked up before
    // the suffix changes the name.
    std::map<std::string, size_t> ordinal;
    for (std::string& name : names)
        if (perName[name] > 1)
        {
            size_t n = ++ordinal[name];
            name += ' ';
            name += std::to_string(n);
        }

    if (FILE* f = std::fopen(OutputFileName.c_str(), "w"))
    {
        WriteJson(f, Threads, names, StartTime);
        std::fclose(f);
    }

    std::map<std::string, stage_total> stages;
    std::map<std::string, uint64_t> instants;
    for (const std::unique_ptr<thread_data>& t : Threads)
        for (const event& e : t->Events)
        {
            if (e.Kind == kind_complete || e.Kind == kind_span)
            {
                // Keyed by text, not by pointer, so equal names from different constants share a
                // row. Spans land in the same table as stages but carry no CPU time.
                stage_total& s = stages[e.Name ? e.Name : ""];
                uint64_t duration = e.End - e.Begin;
                s.Count++;
                s.Total += duration;
                if (e.Value != None)
                    s.Cpu += e.Value;
                s.Max = std::max(s.Max, duration);
            }
            else if (e.Kind == kind_instant)
                instants[e.Name ? e.Name : ""]++;
        }

    uint64_t runTime = endTime - StartTime;
    std::fprintf(stderr, "\nTrace: %.3f s, written to %s\n", double(runTime) / 1e9, OutputFileName.c_str());
    std::fprintf(stderr, "%-32s %8s %10s %10s %10s %10s\n", "Stage", "Count", "Total (s)", "CPU (s)", "Mean (ms)", "Max (ms)");
    // A row exists only once an event was counted in it, so the mean never divides by zero.
    for (const auto& [name, s] : stages)
        std::fprintf(stderr, "%-32s %8" PRIu64 " %10.3f %10.3f %10.3f %10.3f\n", name.c_str(), s.Count, double(s.Total) / 1e9,
                     double(s.Cpu) / 1e9, double(s.Total) / double(s.Count) / 1e6, double(s.Max) / 1e6);
    for (const auto& [name, count] : instants)
        std::fprintf(stderr, "%-32s %8" PRIu64 "\n", name.c_str(), count);
    std::fprintf(stderr, "%-32s %10s %8s %10s\n", "Thread", "Busy (s)", "Busy (%)", "CPU (s)");
    for (size_t i = 0; i < Threads.size(); i++)
    {
        uint64_t busy, cpu;
        bool any;
        BusyTime(*Threads[i], busy, cpu, any);
        // A thread with only spans, counters or instants has no busy time to show; its row is
        // skipped while the index still matches its name.
        if (!any)
            continue;
        // Busy for 2 s of an 8 s run gives 25.0.
        double share = runTime ? double(busy) / double(runTime) * 100.0 : 0.0;
        std::fprintf(stderr, "%-32s %10.3f %8.1f %10.3f\n", names[i].c_str(), double(busy) / 1e9, share, double(cpu) / 1e9);
    }
}

} // namespace trace
