#include "core/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.h"
#include "support/temp_dir.h"

// The recorder switches on before main and writes at exit, so the tests run
// scenarios in a child: this test binary again, with INKWASHED_TRACE set and a
// filter that selects one of the disabled scenario tests below.

namespace
{

struct child_result
{
    int Status = -1;
    std::string Err;
    std::string Json;
    bool JsonExists = false;
};

// env is a prefix of shell assignments or an env(1) call, e.g.
// "INKWASHED_TRACE='/x/t.json'".
child_result RunScenario(const test_support::temp_dir& dir, const std::string& scenario, const std::string& env)
{
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string err = dir.File(scenario + ".err");
    child_result r;
    r.Status = test_support::Run(env + " '" + self + "' --gtest_also_run_disabled_tests --gtest_filter='TraceScenario.DISABLED_" + scenario +
                                 "' >/dev/null 2>'" + err + "'");
    r.Err = test_support::ReadFile(err);
    std::string json = dir.File(scenario + ".json");
    r.JsonExists = std::filesystem::exists(json);
    r.Json = test_support::ReadFile(json);
    return r;
}

child_result RunTraced(const test_support::temp_dir& dir, const std::string& scenario)
{
    return RunScenario(dir, scenario, "INKWASHED_TRACE='" + dir.File(scenario + ".json") + "'");
}

bool JsonParses(const std::string& path)
{
    return test_support::Run("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + path + "'") == 0;
}

// The lines of the summary whose first column is the given name.
std::vector<std::string> Row(const std::string& summary, const std::string& name)
{
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::vector<std::string> columns;
        std::string w;
        while (words >> w)
            columns.push_back(w);
        // Names may hold one blank ("Pool 1"): join the first two words when
        // the name asks for it.
        if (!columns.empty() && name.find(' ') != std::string::npos && columns.size() > 1)
        {
            columns[0] += " " + columns[1];
            columns.erase(columns.begin() + 1);
        }
        if (!columns.empty() && columns[0] == name && line.compare(0, name.size(), name) == 0)
            return columns;
    }
    return {};
}

const char* const QuotedName = "quote\"back\\slash";

} // namespace

// Scenarios, run only in the child.

TEST(TraceScenario, DISABLED_Empty) {}

TEST(TraceScenario, DISABLED_Mixed)
{
    ASSERT_TRUE(trace::Enabled());
    uint64_t t0 = trace::Now();

    // Main thread: one stage with id and CPU time, one without id, an explicit
    // end before the destructor, a span without id, instants and a counter.
    trace::Complete("with id", t0, t0 + 3000000, 7, 1000000000);
    trace::Complete("without id", t0, t0 + 1000000, trace::None, 2000000);
    {
        trace::scope s("ended early");
        s.End();
    }
    trace::Span("span", t0, t0 + 500000, trace::None);
    trace::Instant("tick", 12);
    trace::Instant("tick");
    trace::Counter("queue", 42);
    trace::Complete(QuotedName, t0, t0 + 1000, trace::None, trace::None);

    // Two nested stages: busy 2 s, CPU only of the outer one.
    std::thread([t0] {
        trace::SetThreadName("Nested");
        trace::Complete("outer", t0, t0 + 2000000000, trace::None, 1000000000);
        trace::Complete("inner", t0 + 500000000, t0 + 1000000000, trace::None, 400000000);
    }).join();

    // Three threads of one name, one after the other.
    for (int i = 0; i < 3; i++)
        std::thread([] {
            trace::SetThreadName("Pool");
            trace::scope s("pool job");
        }).join();

    // A thread with counters and instants only.
    std::thread([] {
        trace::SetThreadName("Counters");
        trace::Counter("level", 3);
        trace::Instant("tock");
    }).join();

    // Torn down at exit: both must run before the trace is written.
    static struct teardown
    {
        ~teardown() { trace::Instant("static teardown"); }
    } Teardown;
    std::atexit([] { trace::Instant("atexit teardown"); });
}

TEST(TraceTest, OffWhenUnsetOrEmpty)
{
    test_support::temp_dir dir;
    child_result empty = RunScenario(dir, "Mixed", "INKWASHED_TRACE=");
    EXPECT_EQ(empty.Err.find("Trace:"), std::string::npos);
    child_result unset = RunScenario(dir, "Mixed", "env -u INKWASHED_TRACE");
    EXPECT_EQ(unset.Err.find("Trace:"), std::string::npos);
    EXPECT_FALSE(unset.JsonExists);
    // The scenario asserts that tracing is on, so it fails here; what matters
    // is that nothing was written.
    EXPECT_NE(unset.Status, 0);
}

TEST(TraceTest, OffInThisProcess)
{
    if (std::getenv("INKWASHED_TRACE"))
        GTEST_SKIP() << "INKWASHED_TRACE is set";
    EXPECT_FALSE(trace::Enabled());
    trace::scope s("nothing");
    trace::Counter("nothing", 1);
    s.End();
}

TEST(TraceTest, EmptyProcessWritesHeaderOnly)
{
    test_support::temp_dir dir;
    child_result r = RunTraced(dir, "Empty");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Json, "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n\n]}\n");
    ASSERT_TRUE(test_support::Programs({"python3"}));
    EXPECT_TRUE(JsonParses(dir.File("Empty.json")));

    // The Trace line and the two table headers, no rows.
    std::string expected_tail = "Stage                               Count  Total (s)    CPU (s)  Mean (ms)   Max (ms)\n"
                                "Thread                             Busy (s) Busy (%)    CPU (s)\n";
    ASSERT_EQ(r.Err.compare(0, 8, "\nTrace: "), 0) << r.Err;
    EXPECT_NE(r.Err.find(" s, written to " + dir.File("Empty.json") + "\n"), std::string::npos);
    ASSERT_GE(r.Err.size(), expected_tail.size());
    EXPECT_EQ(r.Err.substr(r.Err.size() - expected_tail.size()), expected_tail);
}

TEST(TraceTest, MixedRecordsWriteValidJsonAndSummary)
{
    test_support::temp_dir dir;
    child_result r = RunTraced(dir, "Mixed");
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_TRUE(test_support::Programs({"python3"}));
    EXPECT_TRUE(JsonParses(dir.File("Mixed.json"))) << r.Json;
    const std::string& j = r.Json;

    // Thread names: the unnamed thread is Main, shared names get ordinals.
    for (const char* name : {"Main", "Nested", "Pool 1", "Pool 2", "Pool 3", "Counters"})
        EXPECT_NE(j.find(std::string("\"name\":\"thread_name\",\"args\":{\"name\":\"") + name + "\"}}"), std::string::npos) << name;
    EXPECT_NE(j.find("\"tid\":0,\"name\":\"thread_name\",\"args\":{\"name\":\"Main\"}}"), std::string::npos);
    EXPECT_NE(j.find("\"tid\":2,\"name\":\"thread_name\",\"args\":{\"name\":\"Pool 1\"}}"), std::string::npos);
    EXPECT_NE(j.find("\"tid\":4,\"name\":\"thread_name\",\"args\":{\"name\":\"Pool 3\"}}"), std::string::npos);

    // Args of stages, span with no id, instants, counters.
    EXPECT_NE(j.find("\"name\":\"with id\",\"ts\":"), std::string::npos);
    EXPECT_NE(j.find("\"dur\":3000.000,\"args\":{\"cpu_ms\":1000.000,\"frame\":7}}"), std::string::npos);
    EXPECT_NE(j.find("\"dur\":1000.000,\"args\":{\"cpu_ms\":2.000}}"), std::string::npos);
    EXPECT_NE(j.find("{\"ph\":\"b\",\"cat\":\"span\",\"id\":18446744073709551615,\"pid\":1,\"tid\":0,\"name\":\"span\""), std::string::npos);
    EXPECT_NE(j.find("\"args\":{\"frame\":18446744073709551615}}"), std::string::npos);
    EXPECT_NE(j.find("{\"ph\":\"e\",\"cat\":\"span\",\"id\":18446744073709551615,\"pid\":1,\"tid\":0,\"name\":\"span\",\"ts\":"), std::string::npos);
    EXPECT_NE(j.find("\"name\":\"tick\",\"ts\":"), std::string::npos);
    EXPECT_NE(j.find(",\"args\":{\"frame\":12}}"), std::string::npos);
    EXPECT_NE(j.find("\"name\":\"queue\",\"ts\":"), std::string::npos);
    EXPECT_NE(j.find(",\"args\":{\"value\":42}}"), std::string::npos);
    EXPECT_NE(j.find("\"name\":\"quote\\\"back\\\\slash\""), std::string::npos);
    EXPECT_EQ(j.compare(j.size() - 4, 4, "\n]}\n"), 0);

    // Exit functions and static destructors registered after start-up ran
    // before the writer.
    EXPECT_NE(j.find("\"name\":\"atexit teardown\""), std::string::npos);
    EXPECT_NE(j.find("\"name\":\"static teardown\""), std::string::npos);

    // Stage table: name, count, total, CPU, mean, max.
    EXPECT_EQ(Row(r.Err, "with"), (std::vector<std::string>{"with", "id", "1", "0.003", "1.000", "3.000", "3.000"}));
    EXPECT_EQ(Row(r.Err, "outer"), (std::vector<std::string>{"outer", "1", "2.000", "1.000", "2000.000", "2000.000"}));
    EXPECT_EQ(Row(r.Err, "span"), (std::vector<std::string>{"span", "1", "0.001", "0.000", "0.500", "0.500"}));
    std::vector<std::string> ended = Row(r.Err, "ended");
    ASSERT_GE(ended.size(), 3u);
    EXPECT_EQ(ended[2], "1") << "an explicit End and the destructor record one stage";
    std::vector<std::string> pool = Row(r.Err, "pool");
    ASSERT_EQ(pool.size(), 7u);
    EXPECT_EQ(pool[2], "3");
    // Instants: name and count only; counters are not listed.
    EXPECT_EQ(Row(r.Err, "tick"), (std::vector<std::string>{"tick", "2"}));
    EXPECT_EQ(Row(r.Err, "tock"), (std::vector<std::string>{"tock", "1"}));
    EXPECT_TRUE(Row(r.Err, "queue").empty());
    EXPECT_TRUE(Row(r.Err, "level").empty());

    // Thread table: nested stages count once, only the outer CPU time.
    std::vector<std::string> nested = Row(r.Err, "Nested");
    ASSERT_EQ(nested.size(), 4u) << r.Err;
    EXPECT_EQ(nested[1], "2.000");
    EXPECT_EQ(nested[3], "1.000");
    EXPECT_EQ(Row(r.Err, "Pool 2").size(), 4u);
    EXPECT_TRUE(Row(r.Err, "Counters").empty()) << "no stages, no row";
}
