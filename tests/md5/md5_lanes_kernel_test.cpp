/*
 * Checks the vector MD5 kernels, which advance eight independent MD5 states by a number of 64-byte
 * blocks in one call, against the scalar block function. The parameterized tests run once per
 * kernel and skip those the processor cannot execute. State is laid out as state[word][lane], so a
 * column is one lane's chaining value and is updated in place. The remaining tests cover the
 * choice of kernel by SIMD level and the rule that turns measured times into a job threshold.
 */
#include "md5/md5_lanes.h"
#include "md5/md5_lanes_kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

struct kernel_case
{
    const char* name;
    md5_lanes_kernel kernel;
    int level; // SIMD level the kernel needs
};

const kernel_case Kernels[] = {
    {"Avx2", MD5_Lanes_Kernel_Avx2, 1},
    {"Avx512", MD5_Lanes_Kernel_Avx512, 2},
};

class Md5LanesKernel : public ::testing::TestWithParam<kernel_case>
{
protected:
    // A skip in SetUp keeps the test body from running, so a kernel is not entered on a processor
    // without its instructions.
    void SetUp() override
    {
        if (MD5_Lanes_SimdLevel() < GetParam().level)
            GTEST_SKIP() << "processor lacks the instructions of this kernel";
    }
};

// Each lane against MD5_Blocks from the same chaining words, on eight random
// inputs at unaligned addresses.
TEST_P(Md5LanesKernel, EveryLaneMatchesTheBlockFunction)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 random(0x5EED);
    // Runs 0 to 10 one by one, then 15 and 20. Zero is included because a kernel given no blocks
    // must leave the state as it was.
    for (uint64_t blocks = 0; blocks <= 20; blocks += (blocks < 10 ? 1 : 5))
    {
        // One buffer for all lanes, each lane at an odd offset of its own.
        const size_t stride = blocks * 64 + 13;
        // Lane 7 ends at 7 * stride + 15 + blocks * 64, which is 8 * stride + 2. The extra 64
        // bytes keep that inside the buffer.
        std::vector<uint8_t> buffer(8 * stride + 64);
        for (uint8_t& byte : buffer)
            byte = static_cast<uint8_t>(random());
        const uint8_t* addresses[8];
        uint32_t state[4][8];
        for (int j = 0; j < 8; j++)
        {
            addresses[j] = buffer.data() + j * stride + 1 + 2 * j;
            for (int row = 0; row < 4; row++)
                state[row][j] = static_cast<uint32_t>(random());
        }
        // The kernel overwrites its input state, so the starting words are saved for the scalar
        // run.
        uint32_t before[4][8];
        std::memcpy(before, state, sizeof(state));

        GetParam().kernel(state, addresses, blocks);

        for (int j = 0; j < 8; j++)
        {
            // The chaining words are set directly, without MD5_Init, so each lane is compared from
            // its own random state.
            md5_context context{};
            context.a = before[0][j];
            context.b = before[1][j];
            context.c = before[2][j];
            context.d = before[3][j];
            if (blocks)
                MD5_Blocks(&context, addresses[j], blocks * 64);
            EXPECT_EQ(state[0][j], context.a) << "blocks " << blocks << " lane " << j;
            EXPECT_EQ(state[1][j], context.b) << "blocks " << blocks << " lane " << j;
            EXPECT_EQ(state[2][j], context.c) << "blocks " << blocks << " lane " << j;
            EXPECT_EQ(state[3][j], context.d) << "blocks " << blocks << " lane " << j;
        }
    }
}

// Lanes may read the same input. Equal start words and equal data must then give eight equal
// columns; whether the values are right is left to the test above.
TEST_P(Md5LanesKernel, LanesSharingAnAddressGiveEqualColumns)
{
    // Three blocks plus the 5 bytes skipped at the front to make the address unaligned.
    std::vector<uint8_t> data(3 * 64 + 5);
    std::mt19937 random(7);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    const uint8_t* addresses[8];
    uint32_t state[4][8];
    for (int j = 0; j < 8; j++)
    {
        addresses[j] = data.data() + 5;
        // The standard MD5 start values, the same in every lane.
        state[0][j] = 0x67452301;
        state[1][j] = 0xEFCDAB89;
        state[2][j] = 0x98BADCFE;
        state[3][j] = 0x10325476;
    }
    GetParam().kernel(state, addresses, 3);
    for (int j = 1; j < 8; j++)
        for (int row = 0; row < 4; row++)
            EXPECT_EQ(state[row][j], state[row][0]);
}

// The name function makes the kernel's name the test suffix, such as Avx512.
INSTANTIATE_TEST_SUITE_P(Kernels, Md5LanesKernel, ::testing::ValuesIn(Kernels),
                         [](const ::testing::TestParamInfo<kernel_case>& info) { return info.param.name; });

TEST(Md5LanesKernel, SelectFollowsTheSimdLevel)
{
    if (MD5_Lanes_SimdLevel() == 2)
    {
        EXPECT_EQ(MD5_Lanes_Kernel_Select(), &MD5_Lanes_Kernel_Avx512);
    }
    else if (MD5_Lanes_SimdLevel() == 1)
    {
        EXPECT_EQ(MD5_Lanes_Kernel_Select(), &MD5_Lanes_Kernel_Avx2);
    }
    // Both vector levels work on eight lanes; level 0 counts as one.
    EXPECT_EQ(MD5_Lanes_Count(), MD5_Lanes_SimdLevel() ? 8u : 1u);
}

// The calibration's rule: the smallest n with 0.8 n above the cost ratio.
TEST(Md5LanesThreshold, FromCostRatio)
{
    struct row
    {
        double lanes_ns, scalar_ns;
        uint64_t threshold;
    };
    // 160 / 100 is 1.6, and 0.8 * 2 is not above it, so the threshold is 3. 630 / 100 still gives
    // 8, since 0.8 * 8 is 6.4, but 640 / 100 does not and gives 9, the highest result. A scalar
    // time of 0 allows no ratio and gives 3.
    const row rows[] = {
        {0, 100, 1},   {79, 100, 1},  {80, 100, 2},  {160, 100, 3},  {200, 100, 3}, {630, 100, 8},
        {640, 100, 9}, {650, 100, 9}, {1e12, 1, 9},  {100, 0, 3},    {0, 0, 3},     {250, 100, 4},
        {500, 100, 7}, {5000, 1000, 7},
    };
    for (const row& r : rows)
        EXPECT_EQ(MD5_Lanes_ThresholdFromTimes(r.lanes_ns, r.scalar_ns), r.threshold)
            << r.lanes_ns << " / " << r.scalar_ns;
    // The names are indexed by threshold minus one: entry 0 belongs to threshold 1, entry 8 to
    // threshold 9.
    EXPECT_STREQ(MD5_Lanes_ThresholdNames[0], "MD5 lanes from 1 job");
    EXPECT_STREQ(MD5_Lanes_ThresholdNames[8], "MD5 lanes not used");
}

} // namespace
