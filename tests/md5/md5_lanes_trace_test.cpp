#include "md5/md5_lanes.h"
#include "md5/md5_lanes_pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.h"

namespace
{

const char* const ChildSwitch = "INKWASHED_MD5_LANES_TRACE_CHILD";

// Body of the child process of the test below: hashes on the lanes from a
// few threads and leaves the workers running for the exit to stop.
TEST(Md5LanesTrace, ChildHashesOnTheLanes)
{
    if (!std::getenv(ChildSwitch))
        GTEST_SKIP() << "runs as the child process of ExitStopsWorkersBeforeTheTraceIsWritten";
    md5_lanes_testing::settings lanes_alone;
    lanes_alone.threshold = 1;
    md5_lanes_testing::Configure(lanes_alone);
    std::vector<uint8_t> data(1 << 20, 0x3C);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            md5_context context;
            MD5_Init(&context);
            const md5_part part{data.data(), data.size()};
            MD5_Lanes_Hash(&context, &part, 1, 0);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GE(md5_lanes_testing::Counts().workers, 1u);
}

// The pool is built with its calibration records and is stopped at exit
// before the trace recorder writes the workers' records.
TEST(Md5LanesTrace, ExitStopsWorkersBeforeTheTraceIsWritten)
{
    if (!MD5_Lanes_SimdLevel())
        GTEST_SKIP() << "no vector kernel on this processor";
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    test_support::temp_dir dir;
    const std::string trace_file = dir.File("trace.json");
    const int status = test_support::Run(std::string(ChildSwitch) + "=1 INKWASHED_TRACE='" + trace_file + "' '" + self +
                                         "' --gtest_filter=Md5LanesTrace.ChildHashesOnTheLanes >/dev/null 2>&1");
    ASSERT_EQ(status, 0);
    const std::string json = test_support::ReadFile(trace_file);
    for (const char* name : {"\"name\":\"MD5 lanes measure\"", "\"name\":\"MD5 lanes cost (%)\"",
                             "\"name\":\"MD5 lanes\"", "\"name\":\"MD5 lanes active\"", "\"name\":\"MD5 lanes wait\"",
                             "\"args\":{\"name\":\"MD5 lanes"})
        EXPECT_NE(json.find(name), std::string::npos) << name;
    EXPECT_TRUE(json.find("\"name\":\"MD5 lanes from ") != std::string::npos ||
                json.find("\"name\":\"MD5 lanes not used\"") != std::string::npos);
    EXPECT_EQ(json.substr(json.size() < 4 ? 0 : json.size() - 4), "\n]}\n");
}

} // namespace
