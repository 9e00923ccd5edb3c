/*
 * Checks the bit reader, the Golomb-Rice decoder with its adaptive contexts, and the two residual
 * coders built on Golomb-Rice and range coding. Most coder tests write a stream with a test-side
 * encoder, then feed it to the decoder with the same order of resets, plane settings and contexts,
 * since both sides adapt after each sample and one skipped step would shift the rest. A decoder is
 * set up by allocating its contexts, attaching its input and resetting it before residuals are
 * read. Other tests feed hand-built or random bytes and check bounds instead of values. Random
 * generators have fixed seeds, so a failure repeats.
 */
#include "decode/ffv1/coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/ffv1_encoder.h"

namespace
{

using test_support::bit_writer;
using test_support::golombrice_encoder;
using test_support::range_encoder;

// ---- BitStream and GR_Decode ----

TEST(BitStream, ReadsMsbFirstAndFlagsOverflow)
{
    // The reads cross byte borders on purpose. After 1 and 0, the six bits left of 0xA5 are
    // 100101, or 0x25. The 32-bit read starts in the middle of 0x3C and ends in the middle of
    // 0x12, which leaves 72 - 8 - 4 - 32 = 28 bits.
    const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
    BitStream bs;
    bs.Attach(data, sizeof(data));
    EXPECT_EQ(bs.GetB(), 1u);
    EXPECT_EQ(bs.GetB(), 0u);
    EXPECT_EQ(bs.Get4(6), 0x25u);
    EXPECT_EQ(bs.Offset_Get(), 1u);
    EXPECT_EQ(bs.Get4(0), 0u);
    EXPECT_EQ(bs.Get4(4), 0x3u);
    EXPECT_EQ(bs.Offset_Get(), 2u); // a partly read byte counts whole
    EXPECT_EQ(bs.Get4(32), 0xCFF00123u);
    EXPECT_EQ(bs.Remain(), 28u);
    EXPECT_FALSE(bs.overflow);
    EXPECT_EQ(bs.Get4(29), 0u); // one bit too many: all of it is used up
    EXPECT_TRUE(bs.overflow);
    EXPECT_EQ(bs.Remain(), 0u);
    EXPECT_EQ(bs.Offset_Get(), sizeof(data));
    EXPECT_EQ(bs.GetB(), 0u);
}

TEST(BitStream, EmptyBuffer)
{
    BitStream bs;
    // Without data, a read of zero bits is still no overflow, while the first real bit sets the
    // flag and the offset stays at 0.
    bs.Attach(nullptr, 0);
    EXPECT_EQ(bs.Get4(0), 0u);
    EXPECT_FALSE(bs.overflow);
    EXPECT_EQ(bs.GetB(), 0u);
    EXPECT_TRUE(bs.overflow);
    EXPECT_EQ(bs.Offset_Get(), 0u);
}

// The unsigned Golomb-Rice code of a signed value, as an encoder writes it.
void PutGolomb(bit_writer& w, int32_t value, int k, int bits)
{
    // Signs are folded into the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3. The sum is done in 64
    // bits so that negating the smallest int32_t cannot overflow.
    uint64_t m = value >= 0 ? uint64_t(value) * 2 : uint64_t(-int64_t(value)) * 2 - 1;
    // Short form: m >> k zeros, a one, then the low k bits of m. For value -3 and k = 1, m is 5,
    // which gives two zeros, a one and the bit 1.
    if ((m >> k) < 12)
    {
        w.Put(0, unsigned(m >> k));
        w.PutBit(1);
        w.Put(uint32_t(m), unsigned(k));
    }
    else
    {
        w.Put(0, 12);
        // Escape form, without a closing one after the 12 zeros. Here m is at least 12, so m - 11
        // does not go below zero, and for a value within the sample range m is at most 2^bits - 1,
        // so the rest fits in the given number of bits.
        w.Put(uint32_t(m - 11), unsigned(bits));
    }
}

TEST(GolombRice, RoundTripsEveryParameter)
{
    std::mt19937 rng(5);
    for (int bits : {8, 9, 17})
        for (int k = 0; k <= GR_MAX_K; k++)
        {
            bit_writer w;
            std::vector<int32_t> values;
            for (int i = 0; i < 200; i++)
            {
                int32_t limit = int32_t(1) << (bits - 1);
                // Covers the signed range of the sample depth, -128 to 127 for 8 bits. With a
                // small k nearly all of these become escapes, so every fourth value is replaced by
                // one from -12 to 11.
                int32_t v = int32_t(rng() % uint32_t(2 * limit)) - limit;
                if (i % 4 == 0)
                    v = int32_t(rng() % 24) - 12; // short codes
                values.push_back(v);
                PutGolomb(w, v, k, bits);
            }
            std::vector<uint8_t> bytes = w.Bytes();
            BitStream bs;
            bs.Attach(bytes.data(), bytes.size());
            for (size_t i = 0; i < values.size(); i++)
                ASSERT_EQ(GR_Decode(bs, bits, k), values[i]) << "bits " << bits << " k " << k << " value " << i;
            EXPECT_FALSE(bs.overflow);
            // The last code may end inside a byte. As a partly read byte counts whole, the offset
            // still has to equal the full length.
            EXPECT_EQ(bs.Offset_Get(), bytes.size());
        }
}

TEST(GolombRice, TwelveZerosAreFollowedByRawBits)
{
    bit_writer w;
    w.Put(0, 12);
    w.Put(0x1FF, 9); // 511 + 11 = 522: even, so 261
    w.Put(0, 12);
    w.Put(0, 9); // 11: odd, so -6
    std::vector<uint8_t> bytes = w.Bytes();
    BitStream bs;
    bs.Attach(bytes.data(), bytes.size());
    EXPECT_EQ(GR_Decode(bs, 9, 3), 261);
    EXPECT_EQ(GR_Decode(bs, 9, 3), -6);
    // Each escape takes 12 + 9 = 21 bits whatever k is, so two take 42. The k of 3 passed above
    // must not cause three more bits to be read.
    EXPECT_EQ(bs.Remain(), uint64_t(bytes.size()) * 8 - 42);
    EXPECT_FALSE(bs.overflow);
}

TEST(GolombRice, PrefixCutByTheEndOfTheData)
{
    const uint8_t data[] = {0x00};
    BitStream bs;
    bs.Attach(data, 1);
    // 8 zero bits then nothing: the prefix ends there, k = 0 reads nothing
    // more, and the overflow is still recorded.
    EXPECT_EQ(GR_Decode(bs, 8, 0), 4);
    EXPECT_TRUE(bs.overflow);
    EXPECT_EQ(bs.Offset_Get(), 1u);
    // With nothing left, the prefix is empty and the two low bits read as zero, so the result is
    // 0. Decoding past the end has to finish with a defined value, not loop in search of a one.
    EXPECT_EQ(GR_Decode(bs, 8, 2), 0);
}

TEST(GrContext, ParameterIsTheSmallestFittingShiftUpToTheBound)
{
    for (int32_t count = 1; count <= 128; count++)
        for (int32_t error_sum : {0, 1, 2, 3, 4, 5, 7, 8, 100, 255, 256, 257, 65535, 65536, 1 << 20, 0x7FFFFFFF})
        {
            GR_Context c;
            c.count = count;
            c.error_sum = error_sum;
            int expected = 0;
            // A plain search as the reference: the smallest k with count << k >= error_sum. For
            // count 3 and error_sum 8, the steps 3, 6, 12 give k = 2. The shift is done in 64 bits
            // because a large k would overflow an int32_t.
            while (expected < GR_MAX_K && (int64_t(count) << expected) < error_sum)
                expected++;
            ASSERT_EQ(c.K(), expected) << count << " " << error_sum;
        }
}

TEST(GrContext, HalvesAtCount128)
{
    GR_Context c;
    c.count = 128;
    c.error_sum = 1001;
    c.drift = -7;
    c.bias = 3;
    // The halving comes before the increment: 128 / 2 + 1 = 65. The drift is shifted, not divided,
    // so -7 rounds down to -4, where a division would give -3. As -4 lies within the allowed drift
    // for count 65, the bias stays as it is.
    c.Update();
    EXPECT_EQ(c.count, 65);
    EXPECT_EQ(c.error_sum, 500);
    EXPECT_EQ(c.drift, -4);
    EXPECT_EQ(c.bias, 3);
}

TEST(GrContext, BiasAndDriftStayBounded)
{
    GR_Context c;
    c.bias = 127;
    c.drift = 5;
    c.count = 10;
    // The count rises from 10 to 11 before the drift is corrected, hence the 11 below. A positive
    // drift would raise the bias, which is already at its upper limit. The second update runs with
    // count 12, as the count is not set back in between.
    c.Update();
    EXPECT_EQ(c.bias, 127);
    EXPECT_EQ(c.drift, -6); // min(5 - 11, 0)
    c.bias = -128;
    c.drift = -100;
    c.Update();
    EXPECT_EQ(c.bias, -128);
    EXPECT_EQ(c.drift, -11); // max(-100 + 12, 1 - 12)
}

// ---- coder_golombrice ----

quant_table_set* Sets(std::vector<quant_table_set>& storage, std::vector<uint64_t> counts)
{
    // The returned pointer leads into the caller's vector, so that vector has to outlive its users
    // and must not be resized meanwhile. There may be at most MAX_QUANT_TABLES counts, since the
    // loop writes by index without a check.
    storage.assign(MAX_QUANT_TABLES, quant_table_set{});
    for (size_t i = 0; i < counts.size(); i++)
        storage[i].context_count = counts[i];
    return storage.data();
}

// One residual with the context it is coded in. The context is an index within its set, and in the
// Golomb-Rice tests context 0 is the one that can start a run.
struct sample
{
    size_t set;
    int32_t context;
    int32_t residual;
};

struct line
{
    size_t set;
    uint32_t width;
    bool reset; // start of a plane
    std::vector<sample> samples;
};

// Lines as a slice decoder would ask for them: runs of context 0 with zero
// residuals, broken by non-zero samples, other contexts in between, lines
// that end inside a run, and values across the whole sample range.
std::vector<line> RandomLines(uint32_t seed, int bits, const std::vector<uint64_t>& counts)
{
    std::mt19937 rng(seed);
    std::vector<line> lines;
    int32_t half = int32_t(1) << (bits - 1);
    for (int i = 0; i < 60; i++)
    {
        line l;
        // Picks one of three sets, so the caller has to pass at least three non-zero counts.
        l.set = rng() % 3;
        // Every tenth line can be up to 700 samples wide, which leaves room for long runs; the
        // others have at most 40, so that many lines end inside a run.
        l.width = 1 + rng() % (i % 10 == 0 ? 700 : 40);
        l.reset = i % 15 == 0;
        bool in_run = false;
        for (uint32_t x = 0; x < l.width; x++)
        {
            if (rng() % 16 == 0)
                in_run = !in_run;
            // Context 0 can also be drawn outside a run stretch, which gives runs that are broken
            // off after a few samples.
            int32_t context = in_run ? 0 : int32_t(rng() % counts[l.set]);
            int32_t residual;
            uint32_t kind = rng() % 10;
            // In a run stretch, kinds 8 and 9 fail both tests and fall through to the full range,
            // so about one sample in five breaks the run with a value of any size. Outside, seven
            // in ten are small, from -4 to 4.
            if (in_run && kind < 8)
                residual = 0;
            else if (kind < 7)
                residual = int32_t(rng() % 9) - 4;
            else
                residual = int32_t(rng() % uint32_t(2 * half)) - half;
            l.samples.push_back({l.set, context, residual});
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

TEST(CoderGolombRice, RoundTripsRunModeAndContexts)
{
    std::vector<uint64_t> counts = {5, 9, 3};
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, counts);
    const uint32_t table_index[3] = {0, 1, 2};
    for (int bits : {8, 9, 11, 17})
        for (uint32_t seed = 1; seed <= 6; seed++)
        {
            SCOPED_TRACE(testing::Message() << "bits " << bits << " seed " << seed);
            std::vector<line> lines = RandomLines(seed * 31 + uint32_t(bits), bits, counts);
            golombrice_encoder enc(counts, bits, log2_run);
            enc.Reset();
            for (const line& l : lines)
            {
                if (l.reset)
                    enc.Reset();
                enc.Plane_Set(l.set, l.width);
                for (const sample& s : l.samples)
                    enc.Put(s.context, s.residual);
            }
            std::vector<uint8_t> bytes = enc.Finish();

            coder_golombrice dec(sets, 3, bits);
            dec.Contexts_Alloc(table_index);
            dec.stream.Attach(bytes.data(), bytes.size());
            dec.Reset();
            // A reference to the same object, so calls through either name share one stream and
            // one set of contexts and can be mixed freely.
            coder_base& base = dec;
            size_t n = 0;
            for (const line& l : lines)
            {
                if (l.reset)
                    base.Reset();
                base.Plane_Set(l.set, l.width);
                for (const sample& s : l.samples)
                {
                    // Half the calls through the base, as a caller without
                    // the concrete type would make them.
                    int32_t got = n % 2 ? base.Residual_Get(s.context) : dec.Residual_Get(s.context);
                    ASSERT_EQ(got, s.residual) << "sample " << n;
                    n++;
                }
            }
            EXPECT_FALSE(base.HasBufferOverflow());
            EXPECT_EQ(base.Offset_Get(), bytes.size());
        }
}

TEST(CoderGolombRice, RunPastTheLineEndKeepsRunIndex)
{
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, {4});
    const uint32_t table_index[1] = {0};
    bit_writer w;
    w.PutBit(1); // a run of 1 << log2_run[20] = 64 samples, longer than the line
    w.PutBit(0); // next line: run ended at once (index 20: log2_run 6 bits of length)
    w.Put(2, 6); // two more zeros
    // The k of 2 is what a fresh context yields: count 1 and error_sum 4 need 1 << 2. A run is
    // ended by a non-zero sample, so the code holds 0 for the value 1.
    PutGolomb(w, 0, 2, 8); // then the sample that ends the run: 0 + 1
    std::vector<uint8_t> bytes = w.Bytes();

    coder_golombrice dec(sets, 1, 8);
    dec.Contexts_Alloc(table_index);
    dec.stream.Attach(bytes.data(), bytes.size());
    dec.Reset();
    dec.run_index = 20;
    dec.Plane_Set(0, 10);
    for (int x = 0; x < 10; x++)
        ASSERT_EQ(dec.Residual_Get(0), 0);
    EXPECT_EQ(dec.run_index, 20u);
    dec.Plane_Set(0, 10);
    // A new line leaves run mode but keeps the index, so the next length field is still 6 bits
    // wide.
    EXPECT_EQ(dec.run_mode, 0);
    EXPECT_EQ(dec.run_index, 20u);
    EXPECT_EQ(dec.Residual_Get(0), 0);
    // The index drops as soon as the interrupted run's length has been read, not when the run is
    // over.
    EXPECT_EQ(dec.run_index, 19u);
    // Contexts 3 and 1 are passed while the run is still active: the run supplies the zero
    // whatever the context is, and the sample that ends it is then decoded in context 1.
    EXPECT_EQ(dec.Residual_Get(3), 0);
    EXPECT_EQ(dec.Residual_Get(1), 1);
    EXPECT_EQ(dec.run_mode, 0);
    EXPECT_FALSE(dec.HasBufferOverflow());
}

TEST(CoderGolombRice, CraftedStreamsStayDefined)
{
    // Each code is the longest non-escape code for the current parameter
    // (11 zeros, a one, k ones): its value is about 6 << k, so error_sum and
    // with it k would grow without end. The parameter stops at its bound and
    // the sums do not wrap. Escapes of 31-bit samples do the same.
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, {2});
    const uint32_t table_index[1] = {0};
    for (int bits : {8, 17, 31})
        for (bool escapes : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "bits " << bits << " escapes " << escapes);
            bit_writer w;
            // Follows the decoder's context step by step, because the stream has to be written
            // with the k the decoder will have at that sample. Reading K, undoing the sign and
            // updating must stay in this order, or the codes no longer line up.
            GR_Context mirror;
            for (int i = 0; i < 3000; i++)
            {
                int k = mirror.K();
                uint32_t u;
                if (escapes)
                {
                    w.Put(0, 12);
                    w.Put(0xFFFFFFFFu, unsigned(bits));
                    u = uint32_t(0xFFFFFFFFu >> (32 - bits)) + 11;
                }
                else
                {
                    w.Put(0, 11);
                    w.PutBit(1);
                    w.Put(0xFFFFFFFFu, unsigned(k));
                    // Equals 12 * 2^k - 1, the largest value whose prefix is still 11 zeros. For k
                    // = 2 this is 44 + 3 = 47, which unfolds to -24, or 6 << 2 in size.
                    u = (11u << k) | uint32_t((uint64_t(1) << k) - 1);
                }
                int32_t v = int32_t((u >> 1) ^ (0u - (u & 1)));
                // The context's sign rule: while the drift is below minus half the count, the
                // coded value is inverted. It has to be tested before the context takes in the new
                // value.
                if (2 * mirror.drift + mirror.count < 0)
                    v = -1 - v;
                mirror.Add(v);
                mirror.Update();
            }
            std::vector<uint8_t> bytes = w.Bytes();
            coder_golombrice dec(sets, 1, bits);
            dec.Contexts_Alloc(table_index);
            dec.stream.Attach(bytes.data(), bytes.size());
            dec.Reset();
            // Wider than the 3000 samples, so no line end comes in between. Only context 1 is used
            // below, which keeps run mode out of this test.
            dec.Plane_Set(0, 100000);
            int max_k = 0;
            int32_t half = int32_t(1) << (bits - 1);
            for (int i = 0; i < 3000; i++)
            {
                int32_t r = dec.Residual_Get(1);
                ASSERT_GE(r, -half);
                ASSERT_LT(r, half);
                GR_Context& c = dec.contexts[0][1];
                ASSERT_GE(c.count, 1);
                ASSERT_LE(c.count, 128);
                ASSERT_GE(c.error_sum, 0);
                ASSERT_LE(c.drift, 0);
                ASSERT_GE(c.drift, 1 - c.count);
                max_k = std::max(max_k, c.K());
            }
            EXPECT_FALSE(dec.HasBufferOverflow());
            // A narrow escape has a bounded size: with 8 bits it is 255 + 11 = 266, so 133, and k
            // need not climb to its limit. The bound is expected only where the values can keep
            // growing or are 31 bits wide.
            if (!escapes || bits == 31)
            {
                EXPECT_EQ(max_k, GR_MAX_K);
            }
        }
}

TEST(CoderGolombRice, RandomBytesStayDefined)
{
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, {7, 7, 7});
    const uint32_t table_index[3] = {0, 1, 2};
    std::mt19937 rng(11);
    for (int round = 0; round < 20; round++)
    {
        std::vector<uint8_t> bytes(1 + rng() % 4000);
        for (uint8_t& b : bytes)
            b = uint8_t(rng() % 4 ? rng() : 0); // zero bytes make long prefixes and runs
        int bits = 8 + round % 10;
        coder_golombrice dec(sets, 3, bits);
        dec.Contexts_Alloc(table_index);
        dec.stream.Attach(bytes.data(), bytes.size());
        dec.Reset();
        int32_t half = int32_t(1) << (bits - 1);
        for (int l = 0; l < 200; l++)
        {
            uint32_t width = 1 + rng() % 300;
            dec.Plane_Set(size_t(l % 3), width);
            for (uint32_t x = 0; x < width; x++)
            {
                int32_t r = dec.Residual_Get(int32_t(rng() % 7));
                ASSERT_GE(r, -half);
                // The upper limit is inclusive here, unlike in the crafted streams: context 0
                // occurs, and a sample that ends a run has one added when it is not negative, so
                // 127 can become 128 at 8 bits.
                ASSERT_LE(r, half);
            }
        }
        // The lines often ask for far more samples than the bytes hold, so this also checks that
        // the offset stops at the end of the data.
        EXPECT_LE(dec.Offset_Get(), bytes.size());
    }
}

TEST(CoderGolombRice, KeyFrameRestartsContexts)
{
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, {3, 6});
    coder_golombrice dec(sets, 2, 8);
    const uint32_t first[2] = {0, 1};
    dec.Contexts_Alloc(first);
    EXPECT_EQ(dec.contexts[0].size(), 3u);
    EXPECT_EQ(dec.contexts[1].size(), 6u);
    // Only two sets are in use, so the third stays empty. Each set takes the size of the table set
    // its index names, which is why swapping the indexes swaps the sizes.
    EXPECT_TRUE(dec.contexts[2].empty());
    // Leaves a trace of an earlier frame; the next allocation has to put every context back to its
    // starting values, not just resize the sets.
    dec.contexts[1][4].error_sum = 99;
    const uint32_t swapped[2] = {1, 0};
    dec.Contexts_Alloc(swapped);
    EXPECT_EQ(dec.contexts[0].size(), 6u);
    EXPECT_EQ(dec.contexts[1].size(), 3u);
    for (const std::vector<GR_Context>& set : dec.contexts)
        for (const GR_Context& c : set)
        {
            EXPECT_EQ(c.count, 1);
            EXPECT_EQ(c.error_sum, 4);
            EXPECT_EQ(c.drift, 0);
            EXPECT_EQ(c.bias, 0);
        }
}

// ---- coder_rangecoder ----

TEST(CoderRangeCoder, RoundTripsWithInitialStatesPerSet)
{
    std::vector<uint64_t> counts = {4, 10, 2};
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, counts);
    std::vector<uint8_t> initial[MAX_QUANT_TABLES];
    std::mt19937 rng(3);
    for (size_t i = 0; i < 3; i++)
    {
        // Each context owns 32 adaptive states, so context c starts at offset c * 32, as in the
        // encoder call below.
        initial[i].resize(counts[i] * 32);
        for (uint8_t& s : initial[i])
            s = uint8_t(8 + rng() % 241); // the states a stream's statistics can reach
    }
    // The sets are used in another order than stored: context set 0 uses
    // table set 1, and so on.
    const uint32_t table_index[3] = {1, 2, 0};
    coder_rangecoder coder(sets, 3, initial);
    coder_rangecoder* dec = &coder;
    rangecoder rc;

    for (int frame = 0; frame < 3; frame++)
    {
        // Each key frame starts again from the initial states.
        std::vector<std::vector<uint8_t>> enc_states = {initial[1], initial[2], initial[0]};
        range_encoder enc(default_state_transition);
        std::vector<sample> samples;
        for (int i = 0; i < 3000; i++)
        {
            size_t set = size_t(rng() % 3);
            int32_t context = int32_t(rng() % counts[table_index[set]]);
            int32_t residual = int32_t(rng() % 64) - 32;
            if (i % 50 == 0)
                residual = int32_t(rng()); // any 32-bit value
            samples.push_back({set, context, residual});
            enc.PutS(enc_states[set].data() + size_t(context) * 32, residual);
        }
        // One closing bit, coded with a state of its own at 129. Encoding changes the variable, so
        // it is set to 129 again before the decoder reads the bit. That read has to come before
        // the offset is compared with the length.
        uint8_t s129 = 129;
        enc.Put(s129, 0);
        size_t length = enc.Terminate();

        dec->Contexts_Alloc(table_index);
        rc.Init(enc.bytes.data(), enc.bytes.size());
        dec->Coder_Set(&rc);
        dec->Reset();
        for (size_t i = 0; i < samples.size(); i++)
        {
            // Set per sample, since the sets are mixed at random; the adapted states have to
            // survive each switch between sets.
            dec->Plane_Set(samples[i].set, 1);
            ASSERT_EQ(dec->Residual_Get(samples[i].context), samples[i].residual) << "frame " << frame << " " << i;
        }
        rc.b(s129 = 129);
        EXPECT_FALSE(dec->HasBufferOverflow());
        EXPECT_EQ(dec->Offset_Get(), length);
        EXPECT_EQ(dec->capacity[0], counts[1]);
    }
}

TEST(CoderRangeCoder, StatesGrowButNeverShrink)
{
    std::vector<quant_table_set> storage;
    const quant_table_set* sets = Sets(storage, {3, 8});
    std::vector<uint8_t> initial[MAX_QUANT_TABLES];
    initial[0].assign(3 * 32, 10);
    initial[1].assign(8 * 32, 20);
    coder_rangecoder dec(sets, 1, initial);
    const uint32_t small[1] = {0}, large[1] = {1};
    dec.Contexts_Alloc(large);
    EXPECT_EQ(dec.capacity[0], 8u);
    dec.Contexts_Alloc(small);
    // The larger allocation is kept, but its first 3 * 32 states must now come from the small set:
    // 10, not the 20 loaded before.
    EXPECT_EQ(dec.capacity[0], 8u);
    EXPECT_EQ(dec.states[0][0], 10);
    EXPECT_EQ(dec.states[0][3 * 32 - 1], 10);

    // A set without stored states (never read whole) starts from 128.
    initial[0].clear();
    dec.Contexts_Alloc(small);
    EXPECT_EQ(dec.states[0][0], 128);
    EXPECT_FALSE(dec.HasBufferOverflow()); // no range decoder set yet
}

} // namespace
