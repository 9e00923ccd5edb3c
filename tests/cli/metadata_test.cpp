/*
 * Feeds per-frame field values to the metadata collector and checks the summary it keeps: how a
 * field develops over the sequence, its first and last value, and whether the frames form one run
 * from 0. The sequence tests call Init, then AddFrame in some order or from several threads, and
 * mostly Finish before the results are read. CompareValues, which judges one value against the
 * previous one, is first tested by itself. The fields come from Fields and most values from Frame,
 * which makes them from the frame number alone.
 */
#include "cli/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace
{

// One field of each kind that the CompareValues test uses, in the order in which Frame() lists its
// values. A field added here needs a value at the same place there, or it stays empty.
const std::vector<metadata_field> Fields = {
    {"Format", "Width", "pixels", metadata_type::UnsignedInteger, 1, 4},
    {"Format", "Time code", nullptr, metadata_type::TimeCode, 1, 4},
    {"Format", "File name", nullptr, metadata_type::Text, 1, 100},
    {"Format", "Gamma", nullptr, metadata_type::Float, 1, 4},
};

std::vector<std::string> Frame(uint64_t n)
{
    char tc[16];
    // Two digits, so the time code starts again at 00 when n reaches 100. The text takes 11
    // characters and a terminating null, which fits the 16 bytes.
    std::snprintf(tc, sizeof(tc), "01:00:00:%02u", unsigned(n % 100));
    // The number in the file name is not padded: scan_9.dpx is followed by scan_10.dpx, which is
    // an increase only when the digits are compared as a number.
    return {"1920", tc, "scan_" + std::to_string(n) + ".dpx", "2.2"};
}

TEST(Metadata, CompareValues)
{
    struct row
    {
        metadata::kind before;
        metadata_type::kind kind;
        const char* previous;
        const char* value;
        metadata::kind after;
    };
    // Values with different numbers of digits tell a numeric comparison from a textual one: as
    // text, 10 sorts before 9 and before 2.5. A field that is varying stays varying, and an empty
    // value on either side makes it so.
    const row rows[] = {
        {metadata::constant, metadata_type::UnsignedInteger, "1920", "1920", metadata::constant},
        {metadata::constant, metadata_type::UnsignedInteger, "9", "10", metadata::increasing},
        {metadata::increasing, metadata_type::UnsignedInteger, "10", "9", metadata::varying},
        {metadata::varying, metadata_type::UnsignedInteger, "9", "10", metadata::varying},
        {metadata::constant, metadata_type::Float, "2.5", "10", metadata::increasing},
        {metadata::constant, metadata_type::TimeCode, "01:00:00:09", "01:00:00:10", metadata::increasing},
        {metadata::constant, metadata_type::Text, "f9.dpx", "f10.dpx", metadata::increasing},
        {metadata::constant, metadata_type::Text, "f9.dpx", "g10.dpx", metadata::varying},  // changed beyond the digits
        {metadata::constant, metadata_type::Text, "f9.dpx", "f9.dpx", metadata::constant},
        {metadata::constant, metadata_type::Text, "f09.dpx", "f9.dpx", metadata::varying}, // f9 sorts before f09
        {metadata::constant, metadata_type::UnsignedInteger, "", "10", metadata::varying},
        {metadata::increasing, metadata_type::UnsignedInteger, "10", "", metadata::varying},
        {metadata::increasing, metadata_type::UnsignedInteger, "010", "10", metadata::increasing}, // same value
    };
    for (const row& r : rows)
    {
        // CompareValues() updates its first argument in place, so the row's starting state is
        // copied.
        metadata::kind order = r.before;
        metadata::CompareValues(order, r.kind, r.previous, r.value);
        EXPECT_EQ(int(order), int(r.after)) << r.previous << " -> " << r.value;
    }
    // Runs of digits may differ in length and value, even down to no digits at all (12 against an
    // empty text). A different letter, or one more at the end, makes the shapes differ.
    EXPECT_TRUE(SameShape("a1b22c", "a333b0c"));
    EXPECT_TRUE(SameShape("12", ""));
    EXPECT_FALSE(SameShape("a1b", "a1c"));
    EXPECT_FALSE(SameShape("a1", "a1b"));
}

TEST(Metadata, FramesInOrder)
{
    metadata m;
    m.Init(Fields);
    for (uint64_t n = 0; n < 3; ++n)
        m.AddFrame(n, Frame(n));
    // Order, first and last values are read after Finish() throughout these tests; Ranges and
    // Flags are also read without it.
    m.Finish();
    EXPECT_TRUE(m.SingleRange);
    EXPECT_EQ(m.FrameCount, 3u);
    ASSERT_EQ(m.Fields.size(), 4u);
    EXPECT_EQ(m.Fields[0].Order, metadata::constant);
    EXPECT_EQ(m.Fields[0].FirstValue, "1920");
    EXPECT_EQ(m.Fields[0].LastValue, "1920");
    EXPECT_EQ(m.Fields[1].Order, metadata::increasing);
    EXPECT_EQ(m.Fields[1].FirstValue, "01:00:00:00");
    EXPECT_EQ(m.Fields[1].LastValue, "01:00:00:02");
    EXPECT_EQ(m.Fields[2].Order, metadata::increasing);
    EXPECT_EQ(m.Fields[3].Order, metadata::constant);
    EXPECT_STREQ(m.Fields[0].Unit, "pixels");
}

TEST(Metadata, AnyOrderGivesTheSameResult)
{
    metadata in_order;
    in_order.Init(Fields);
    for (uint64_t n = 0; n < 40; ++n)
        in_order.AddFrame(n, Frame(n));
    in_order.Finish();

    std::vector<uint64_t> order(40);
    for (uint64_t n = 0; n < 40; ++n)
        order[n] = n;
    for (uint32_t seed : {1u, 2u, 3u})
    {
        // Fixed seeds give the same orders on each run with the same standard library, so a
        // failure can be repeated.
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        metadata m;
        m.Init(Fields);
        for (uint64_t n : order)
            m.AddFrame(n, Frame(n));
        // If this second copy counted, the width would no longer be constant and the count would
        // be 41.
        m.AddFrame(order.front(), {"4096", "x", "y", "z"}); // a frame added twice: ignored
        m.Finish();
        EXPECT_TRUE(m.SingleRange);
        EXPECT_EQ(m.FrameCount, 40u);
        for (size_t i = 0; i < Fields.size(); ++i)
        {
            EXPECT_EQ(m.Fields[i].Order, in_order.Fields[i].Order) << i;
            EXPECT_EQ(m.Fields[i].FirstValue, in_order.Fields[i].FirstValue) << i;
            EXPECT_EQ(m.Fields[i].LastValue, in_order.Fields[i].LastValue) << i;
        }
    }

    // 2, 0, 1: one range 0 to 3.
    metadata m;
    m.Init(Fields);
    m.AddFrame(2, Frame(2));
    m.AddFrame(0, Frame(0));
    // Frames 2 and 0 do not touch, so there are two ranges. Frame 1 closes the gap and one range
    // remains, keyed by its first frame, 0, with an End of 3, one past its last frame.
    EXPECT_EQ(m.Ranges.size(), 2u);
    m.AddFrame(1, Frame(1));
    ASSERT_EQ(m.Ranges.size(), 1u);
    EXPECT_EQ(m.Ranges.begin()->first, 0u);
    EXPECT_EQ(m.Ranges.begin()->second.End, 3u);
}

TEST(Metadata, SeparateRunsAndDecreasingValues)
{
    metadata m;
    m.Init(Fields);
    for (uint64_t n = 0; n < 10; ++n)
        m.AddFrame(n, Frame(n));
    // Frames 10 to 19 are missing. The time codes still count as increasing across the gap, from
    // 01:00:00:09 to 01:00:00:20.
    for (uint64_t n = 20; n < 30; ++n)
        m.AddFrame(n, Frame(n));
    m.Finish();
    EXPECT_FALSE(m.SingleRange);
    EXPECT_EQ(m.Fields[1].FirstValue, "01:00:00:00");
    EXPECT_EQ(m.Fields[1].LastValue, "01:00:00:29");
    EXPECT_EQ(m.Fields[1].Order, metadata::increasing);

    // A run not starting at frame 0, and a width that goes down.
    metadata late;
    late.Init(Fields);
    // A list shorter than Fields is accepted; here it holds the width alone.
    late.AddFrame(5, {"2048"});
    late.AddFrame(6, {"1920"});
    late.Finish();
    EXPECT_FALSE(late.SingleRange);
    EXPECT_EQ(late.Fields[0].Order, metadata::varying);
    EXPECT_EQ(late.Fields[1].FirstValue, ""); // missing values are empty
}

TEST(Metadata, AbsentFieldsLoseTheirPresentFlag)
{
    metadata m;
    m.Init(Fields);
    m.AddFrame(0, Frame(0), nullptr);
    // True marks a field as absent from the frame, by its place in Fields, and the list may be
    // shorter than Fields. One frame without the time code is enough to clear bit 0 of its Flags,
    // although frame 0 had it.
    std::vector<bool> absent = {false, true};
    m.AddFrame(1, Frame(1), &absent);
    EXPECT_EQ(m.Fields[0].Flags & 1, 1);
    EXPECT_EQ(m.Fields[1].Flags & 1, 0);
}

TEST(Metadata, WorkersAddConcurrently)
{
    metadata m;
    m.Init(Fields);
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            // fetch_add() hands out each number once, so frames 0 to 399 are added once each, in
            // an order that can change from run to run. A worker stops at its first number of 400
            // or more.
            for (uint64_t n; (n = next.fetch_add(1)) < 400;)
                m.AddFrame(n, Frame(n));
        });
    // The workers are joined first, so that Finish() sees all 400 frames.
    for (std::thread& t : workers)
        t.join();
    m.Finish();
    EXPECT_TRUE(m.SingleRange);
    EXPECT_EQ(m.FrameCount, 400u);
    EXPECT_EQ(m.Fields[2].Order, metadata::increasing);
    EXPECT_EQ(m.Fields[2].LastValue, "scan_399.dpx");
    // Time codes wrap at 100 frames in this fixture: they vary.
    EXPECT_EQ(m.Fields[1].Order, metadata::varying);
}

} // namespace
