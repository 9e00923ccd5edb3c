/*
 * Checks the range decoder against the test encoder and at the limits of its input. The round-trip
 * tests generate random operations, encode them and replay the same list through the decoder,
 * comparing values and the final byte offset. Encoder and decoder adapt their states as they go,
 * so both sides must use the same table, the same contexts and the same order of operations. The
 * remaining tests cover the transition tables, empty and very short buffers, oversized exponents
 * and an end set before the end of the data.
 */
#include "decode/ffv1/rangecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/ffv1_encoder.h"

namespace
{

using test_support::range_encoder;

// A custom table as a stream may carry one: the default table with every
// entry moved a little, entry 0 left non-zero on purpose.
std::vector<uint8_t> CustomTable(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> t(default_state_transition, default_state_transition + 256);
    for (int i = 1; i < 256; i++)
    {
        // Moves the entry by -4 to +4 and clamps it to 1..254. A default entry of 0 with a draw of
        // 2 would become -2 and is stored as 1, so entries 1 to 255 are never zero.
        int v = int(t[i]) + int(rng() % 9) - 4;
        t[i] = uint8_t(v < 1 ? 1 : (v > 254 ? 254 : v));
    }
    t[0] = 77;
    return t;
}

struct operation
{
    int kind; // 0 decision, 1 unsigned, 2 signed
    int context;
    // 64 bits wide so that one field holds the full unsigned 32-bit range as well as negative
    // values.
    int64_t value;
};

// Random decisions and symbols over a few contexts, with exponents up to 31.
std::vector<operation> RandomOperations(uint32_t seed, size_t count)
{
    std::mt19937 rng(seed);
    std::vector<operation> ops;
    for (size_t i = 0; i < count; i++)
    {
        operation op;
        op.kind = int(rng() % 3);
        op.context = int(rng() % 4);
        // Context 0 yields a 1 in about 2 of 8 draws, context 3 in about 5 of 8.
        if (op.kind == 0)
            op.value = (rng() % 8) < (uint32_t(op.context) + 2) ? 1 : 0; // skewed, so states move
        else
        {
            int e = int(rng() % 33);
            // Draws the bit length first, so small and large magnitudes are equally covered: e = 0
            // gives 0, e = 5 gives 16 to 31, and e = 32 takes a full random word.
            uint32_t magnitude = e == 32 ? rng() : (e ? (rng() & ((1u << (e - 1)) - 1)) | (1u << (e - 1)) : 0);
            if (op.kind == 1)
                op.value = magnitude;
            else
            {
                // Keeps the magnitude within 31 bits, so that either sign fits an int32_t.
                magnitude &= 0x7FFFFFFF;
                op.value = (rng() & 1) ? -int64_t(magnitude) : int64_t(magnitude);
            }
        }
        ops.push_back(op);
    }
    return ops;
}

// Encodes the operations, the terminating decision with state 129, and a
// tail of foreign bytes (what follows the range-coded part in a slice).
std::vector<uint8_t> Encode(const std::vector<operation>& ops, const uint8_t* table, size_t& coded_length,
                            size_t tail)
{
    range_encoder enc(table);
    // Four contexts of 32 states, each starting at 128. Plain decisions use state 0 of a context,
    // which the symbols of that context also adapt.
    std::vector<std::vector<uint8_t>> ctx(4, std::vector<uint8_t>(32, 128));
    for (const operation& op : ops)
    {
        if (op.kind == 0)
            enc.Put(ctx[op.context][0], int(op.value));
        else if (op.kind == 1)
            enc.PutU(ctx[op.context].data(), uint32_t(op.value));
        else
            enc.PutS(ctx[op.context].data(), int32_t(op.value));
    }
    uint8_t s129 = 129;
    enc.Put(s129, 0);
    // The length is taken before the tail is appended, so it marks where the decoder has to stop.
    coded_length = enc.Terminate();
    std::vector<uint8_t> out = enc.bytes;
    for (size_t i = 0; i < tail; i++)
        out.push_back(uint8_t(0xA5 ^ i));
    return out;
}

void Decode(const std::vector<operation>& ops, const uint8_t* table, const std::vector<uint8_t>& data,
            size_t coded_length)
{
    rangecoder dec;
    // Without this call the decoder would follow different state transitions from the encoder and
    // drift away from it.
    dec.States_Set(table);
    dec.Init(data.data(), data.size());
    std::vector<states_struct> ctx(4);
    for (size_t i = 0; i < ops.size(); i++)
    {
        const operation& op = ops[i];
        int64_t got;
        if (op.kind == 0)
            got = dec.b(ctx[op.context]);
        else if (op.kind == 1)
            got = dec.u(ctx[op.context]);
        else
            got = dec.s(ctx[op.context]);
        // States adapt with each operation, so one mismatch makes the later values meaningless;
        // the helper stops at the first.
        ASSERT_EQ(got, op.value) << "operation " << i << " kind " << op.kind;
    }
    // The terminating decision has to be consumed before the offset is compared, since the encoder
    // wrote it ahead of Terminate.
    uint8_t s129 = 129;
    dec.b(s129);
    EXPECT_FALSE(dec.HasBufferOverflow());
    EXPECT_EQ(dec.Offset_Get(), coded_length);
}

TEST(RangeCoder, DefaultTableShape)
{
    const uint8_t head[] = {0, 0, 0, 0, 0, 0, 0, 0, 20, 21};
    EXPECT_EQ(std::memcmp(default_state_transition, head, sizeof(head)), 0);
    // These are the last nine entries, 247 to 255.
    const uint8_t tail[] = {248, 248, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(default_state_transition + 256 - sizeof(tail), tail, sizeof(tail)), 0);
}

TEST(RangeCoder, RoundTripsWithDefaultAndCustomTables)
{
    std::vector<uint8_t> custom = CustomTable(7);
    for (uint32_t seed = 1; seed <= 40; seed++)
    {
        // Odd seeds use the default table and even seeds the custom one; the operation count grows
        // from 51 to 2001.
        const uint8_t* table = seed % 2 ? default_state_transition : custom.data();
        std::vector<operation> ops = RandomOperations(seed, 1 + seed * 50);
        // With a tail, the decoder is given a buffer longer than the coded part and must still
        // report the coded length as its offset.
        for (size_t tail : {size_t(0), size_t(9)})
        {
            size_t length;
            std::vector<uint8_t> data = Encode(ops, table, length, tail);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " tail " << tail);
            Decode(ops, table, data, length);
            // A fatal assertion inside Decode leaves just that helper, so the test has to check
            // for it and return by itself.
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(RangeCoder, LongRunsOfLikelyDecisions)
{
    // States pushed to their extremes make ranges shrink by single units,
    // the case where the byte load and the carry matter most.
    std::vector<operation> ops;
    // Context 0 sees ones with a 0 at every 500th step, and context 1 below sees zeros with a 1 at
    // every 700th. Each rare decision hits a state that has adapted far the other way.
    for (int i = 0; i < 3000; i++)
        ops.push_back({0, 0, i % 500 == 499 ? 0 : 1});
    for (int i = 0; i < 3000; i++)
        ops.push_back({0, 1, i % 700 == 699 ? 1 : 0});
    size_t length;
    std::vector<uint8_t> data = Encode(ops, default_state_transition, length, 3);
    Decode(ops, default_state_transition, data, length);
}

TEST(RangeCoder, CustomTableKeepsZeroStateZero)
{
    std::vector<uint8_t> custom = CustomTable(3);
    rangecoder dec;
    dec.States_Set(custom.data());
    EXPECT_EQ(dec.transition[0][0], 0);
    // The table for a decision of 1 is the custom one as given, including entry 0. The table for 0
    // is its mirror: if custom[200] were 210, transition[0][56] would be 256 - 210 = 46. Index 0
    // has no mirror partner within the table and is expected to be 0.
    EXPECT_EQ(dec.transition[1][0], 77);
    for (int i = 1; i < 256; i++)
        EXPECT_EQ(dec.transition[0][i], uint8_t(256 - custom[256 - i]));
}

TEST(RangeCoder, EmptyBufferDecodesZerosAndOverflowsAtOnce)
{
    rangecoder dec;
    dec.Init(nullptr, 0);
    EXPECT_TRUE(dec.HasBufferOverflow());
    states_struct st;
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(dec.b(st), 0);
    // All-zero decisions spell the smallest non-zero symbol.
    EXPECT_EQ(dec.u(st), 1u);
    // The sign decision is zero as well, which means positive.
    EXPECT_EQ(dec.s(st), 1);
    EXPECT_TRUE(dec.HasBufferOverflow());
    EXPECT_EQ(dec.Offset_Get(), 0u);
}

TEST(RangeCoder, OneByteBuffer)
{
    const uint8_t data[] = {0xC3};
    rangecoder dec;
    dec.Init(data, 1);
    EXPECT_EQ(dec.low, 0xC3u);
    EXPECT_FALSE(dec.HasBufferOverflow());
    uint8_t s = 128;
    // The first decision appends one implied zero byte: low 0xC300 against
    // range 0xFF00 - 0x7F80 = 0x7F80 gives a 1.
    EXPECT_EQ(dec.b(s), 1);
    // The 1 takes the upper part of the range, so the split is subtracted and low becomes 0x4380.
    EXPECT_EQ(dec.low, 0xC300u - 0x7F80u);
    EXPECT_FALSE(dec.HasBufferOverflow());
    // The implied zero byte does not count as consumed input.
    EXPECT_EQ(dec.Offset_Get(), 1u);
    // Keep deciding until a further byte would be needed.
    states_struct st;
    for (int i = 0; i < 64; i++)
        dec.b(st);
    EXPECT_TRUE(dec.HasBufferOverflow());
    // The offset stays at the buffer's length however many implied bytes were used.
    EXPECT_EQ(dec.Offset_Get(), 1u);
}

TEST(RangeCoder, ExponentOf32FailsTheDecoder)
{
    range_encoder enc(default_state_transition);
    std::vector<uint8_t> st(32, 128);
    // Writes an exponent one step beyond the largest that a 32-bit value can have.
    enc.PutExponentOnes(st.data(), 32);
    for (int i = 0; i < 16; i++)
        enc.Put(st[0], 1); // data that would decode if the coder went on
    enc.Terminate();
    for (bool is_signed : {false, true})
    {
        // A fresh decoder per pass, because the failure is lasting: it shows up as an overflow and
        // later decisions return 0, although ones were encoded there.
        rangecoder dec;
        dec.Init(enc.bytes.data(), enc.bytes.size());
        states_struct s;
        EXPECT_EQ(is_signed ? uint32_t(dec.s(s)) : dec.u(s), 0u);
        EXPECT_TRUE(dec.HasBufferOverflow());
        states_struct other;
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(dec.b(other), 0);
        // After the failure the whole buffer counts as consumed.
        EXPECT_EQ(dec.Offset_Get(), enc.bytes.size());
    }
}

TEST(RangeCoder, ExponentOf31StillDecodes)
{
    range_encoder enc(default_state_transition);
    std::vector<uint8_t> st(32, 128);
    // The two unsigned values are the extremes of exponent 31: all lower bits set, then none. The
    // signed pair has the largest magnitude that fits with either sign, 0x7FFFFFFF.
    enc.PutU(st.data(), 0xFFFFFFFFu);
    enc.PutU(st.data(), 0x80000000u);
    enc.PutS(st.data(), INT32_MIN + 1);
    enc.PutS(st.data(), 0x7FFFFFFF);
    enc.Terminate();
    rangecoder dec;
    dec.Init(enc.bytes.data(), enc.bytes.size());
    states_struct s;
    EXPECT_EQ(dec.u(s), 0xFFFFFFFFu);
    EXPECT_EQ(dec.u(s), 0x80000000u);
    EXPECT_EQ(dec.s(s), INT32_MIN + 1);
    EXPECT_EQ(dec.s(s), 0x7FFFFFFF);
    EXPECT_FALSE(dec.HasBufferOverflow());
}

TEST(RangeCoder, EndSetExcludesTheFooter)
{
    range_encoder enc(default_state_transition);
    std::vector<uint8_t> st(32, 128);
    for (int i = 0; i < 50; i++)
        enc.PutU(st.data(), uint32_t(i * 37));
    size_t length = enc.Terminate();
    std::vector<uint8_t> data = enc.bytes;
    data.insert(data.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); // a footer that must not be read

    rangecoder dec;
    dec.Init(data.data(), data.size());
    // Init received the buffer with the footer, so this call is what moves the end back to the
    // coded part.
    dec.End_Set(length);
    states_struct s;
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(dec.u(s), uint32_t(i * 37));
    EXPECT_FALSE(dec.HasBufferOverflow());
    // Past the end the decoder only sees zeros, whatever the footer holds.
    for (int i = 0; i < 100; i++)
    {
        // A fresh state of 128 roughly halves the range each time, so 100 decisions ask for about
        // 12 more bytes, well over the 5 of the footer.
        uint8_t even = 128;
        dec.b(even);
    }
    EXPECT_TRUE(dec.HasBufferOverflow());
    EXPECT_LE(dec.Offset_Get(), length);
}

} // namespace
