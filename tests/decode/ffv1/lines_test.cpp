// The line decoder's own range decisions against rangecoder::s, the
// reference: the same symbols, states and end position on random streams of
// every length around the point where it leaves its fast path, and on a
// symbol whose exponent runs to 32.
#include "decode/ffv1/ffv1_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/ffv1_encoder.h"

namespace
{

// Decodes count symbols with both decoders, each from its own copy of the
// context states, and compares everything they leave behind; whether the
// reference failed.
bool Compare(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& contexts, size_t contexts_count)
{
    std::vector<uint8_t> states_ref(contexts_count * CONTEXT_SIZE, 128), states_line = states_ref;
    rangecoder ref, line_coder;
    ref.Init(bytes.data(), bytes.size());
    line_coder.Init(bytes.data(), bytes.size());
    std::vector<int32_t> expected, got;
    for (uint32_t c : contexts)
        expected.push_back(ref.s(states_ref.data() + c * CONTEXT_SIZE));
    {
        range_line_decoder line(line_coder);
        for (uint32_t c : contexts)
            got.push_back(line.Symbol(states_line.data() + c * CONTEXT_SIZE));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(states_line, states_ref);
    EXPECT_EQ(line_coder.low, ref.low);
    EXPECT_EQ(line_coder.range, ref.range);
    EXPECT_EQ(line_coder.next, ref.next);
    EXPECT_EQ(line_coder.HasBufferOverflow(), ref.HasBufferOverflow());
    return ref.HasBufferOverflow();
}

TEST(RangeLineDecoder, MatchesTheReferenceDecoder)
{
    std::mt19937 rng(11);
    for (size_t symbols = 1; symbols < 400; symbols += 1 + symbols / 8)
    {
        // Encoded symbols of mixed sizes, then decoded one by one past
        // their end (the decoders run into the implied zeros).
        test_support::range_encoder e(default_state_transition);
        std::vector<uint8_t> states(8 * CONTEXT_SIZE, 128);
        std::vector<uint32_t> contexts;
        for (size_t i = 0; i < symbols; i++)
        {
            uint32_t c = rng() % 8;
            int bits = int(rng() % 20);
            int32_t v = int32_t(rng() & ((1u << bits) - 1)) * (rng() % 2 ? 1 : -1);
            e.PutS(states.data() + c * CONTEXT_SIZE, v);
            contexts.push_back(c);
        }
        e.Terminate();
        for (size_t extra = 0; extra < 40; extra++)
            contexts.push_back(uint32_t(rng() % 8));
        SCOPED_TRACE(symbols);
        Compare(e.bytes, contexts, 8);
    }
}

TEST(RangeLineDecoder, RandomBytesOfEveryLengthAroundTheFastPathLimit)
{
    std::mt19937 rng(5);
    for (size_t size = 0; size < 3 * range_line_decoder::MaxSymbolBytes; size++)
    {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        std::vector<uint32_t> contexts(size / 2 + 10);
        for (uint32_t& c : contexts)
            c = rng() % 3;
        SCOPED_TRACE(size);
        Compare(bytes, contexts, 3);
    }
}

TEST(RangeLineDecoder, ExponentOf32FailsLikeTheReference)
{
    test_support::range_encoder e(default_state_transition);
    std::vector<uint8_t> states(CONTEXT_SIZE, 128);
    for (int i = 0; i < 5; i++)
        e.PutS(states.data(), 3);
    e.PutExponentOnes(states.data(), 40);
    e.Terminate();
    std::vector<uint8_t> bytes = e.bytes;
    bytes.resize(bytes.size() + 200, 0x55); // far from the end: the fast path meets the failure
    EXPECT_TRUE(Compare(bytes, std::vector<uint32_t>(12, 0), 1));
}

} // namespace
