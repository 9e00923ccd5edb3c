/*
 * Compares whole byte sequences written by byte_writer: nested chunks first, then big-endian
 * numbers.
 */
#include "support/byte_writer.h"

#include <gtest/gtest.h>

namespace
{

using test_support::byte_writer;

TEST(ByteWriter, ByteOrdersChunksAndExtended)
{
    byte_writer w;
    w.OpenChunk("RIFF");
    w.Text("WAVE");
    w.OpenChunk("data");
    w.U8(7);
    w.CloseChunk();
    w.CloseChunk();
    // The inner size 1 leaves out the pad byte; the outer 14 is 4 + 8 + 1 + 1 and counts it.
    std::vector<uint8_t> expected = {'R', 'I', 'F', 'F', 14, 0, 0, 0, 'W', 'A', 'V', 'E',
                                     'd', 'a', 't', 'a', 1, 0, 0, 0, 7, 0};
    EXPECT_EQ(w.Data(), expected);

    byte_writer b(true);
    b.U16(0x0102).U32(0x03040506).Extended80(44100);
    // 44100 lies between 2^15 and 2^16, so the exponent is 16383 + 15 = 0x400E and the mantissa
    // starts with 0xAC44.
    std::vector<uint8_t> be = {1, 2, 3, 4, 5, 6, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b.Data(), be);
}

} // namespace
