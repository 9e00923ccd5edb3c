/*
 * Checks CRC-32 and MD5 against known values and against separate computations: a bit by bit CRC,
 * the test digests of the MD5 standard and the md5sum program. Md5Hex runs Init, Update and Final
 * over the data in one piece and is the yardstick for the test that splits its input. Random data
 * comes from fixed seeds, so a failure repeats.
 */
#include "core/crc32.h"
#include "core/md5_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace
{

std::string Hex(const uint8_t* d, size_t n)
{
    std::string s;
    // Two hex digits and the terminating zero.
    char b[3];
    for (size_t i = 0; i < n; i++)
    {
        std::snprintf(b, sizeof(b), "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string Md5Hex(const void* data, size_t size)
{
    md5_context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, size);
    uint8_t digest[16];
    MD5_Final(digest, &ctx);
    return Hex(digest, 16);
}

// CRC with polynomial 0x04C11DB7, highest bit first, starting at 0 and without a final inversion,
// one bit at a time: plain enough to be the reference for ComputeCrc32.
uint32_t CrcBitwise(const uint8_t* data, size_t size)
{
    uint32_t r = 0;
    for (size_t i = 0; i < size; i++)
    {
        r ^= uint32_t(data[i]) << 24;
        for (int b = 0; b < 8; b++)
            r = (r & 0x80000000) ? (r << 1) ^ 0x04C11DB7 : (r << 1);
    }
    // ComputeCrc32 gives the value with its bytes reversed: 0x89A1897F for "123456789" comes out
    // as 0x7F89A189.
    return __builtin_bswap32(r);
}

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(ComputeCrc32(nullptr, 0), 0u);
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x89, 0xA1, 0x89, 0x7F};
    EXPECT_EQ(ComputeCrc32(digits, 9), 0x7F89A189u);
    // The four bytes after the digits are their CRC, highest byte first; running over data
    // followed by its own CRC leaves 0.
    EXPECT_EQ(ComputeCrc32(digits, 13), 0u);
}

TEST(Crc32, EveryAlignmentAndLengthMatchesBitwiseReference)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> data(300);
    for (auto& b : data)
        b = uint8_t(rng());
    // At most 15 + 259 = 274 of the 300 bytes are read.
    for (size_t offset = 0; offset < 16; offset++)
        for (size_t len = 0; len < 260; len++)
            ASSERT_EQ(ComputeCrc32(data.data() + offset, len), CrcBitwise(data.data() + offset, len))
                << offset << " " << len;
}

TEST(Md5, Rfc1321Vectors)
{
    struct
    {
        const char* text;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& v : vectors)
        EXPECT_EQ(Md5Hex(v.text, std::strlen(v.text)), v.digest) << v.text;
}

TEST(Md5, AnySplitGivesTheSameDigest)
{
    std::mt19937 rng(2);
    std::vector<uint8_t> data(300);
    for (auto& b : data)
        b = uint8_t(rng());
    const std::string whole = Md5Hex(data.data(), data.size());
    // The splits fall on and beside the ends of 64 byte blocks, so that a partly filled block is
    // completed exactly, left short or overrun by the next part.
    for (size_t first : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 200})
        for (size_t second : {0, 1, 8, 63, 64, 100})
        {
            md5_context ctx;
            MD5_Init(&ctx);
            MD5_Update(&ctx, data.data(), first);
            MD5_Update(&ctx, data.data() + first, 0);
            // Limited to what is left, so the third part may be empty: 200 + 100 uses up all 300
            // bytes.
            size_t n2 = std::min(second, data.size() - first);
            MD5_Update(&ctx, data.data() + first, n2);
            MD5_Update(&ctx, data.data() + first + n2, data.size() - first - n2);
            uint8_t digest[16];
            MD5_Final(digest, &ctx);
            ASSERT_EQ(Hex(digest, 16), whole) << first << " " << second;
            // MD5_Final wipes the whole context, so another hash with it has to begin with
            // MD5_Init.
            md5_context zero{};
            EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof(ctx)));
        }
}

TEST(Md5, CountCarriesIntoHighWord)
{
    md5_context ctx;
    MD5_Init(&ctx);
    ctx.count_low = 0x1FFFFFC0; // 64 bytes short of 2^29
    std::vector<uint8_t> data(128, 0x5A);
    MD5_Update(&ctx, data.data(), 128);
    // The low word counts bytes up to 2^29, which is 2^32 bits, and then carries: 2^29 - 64 + 128
    // leaves 64.
    EXPECT_EQ(ctx.count_high, 1u);
    EXPECT_EQ(ctx.count_low, 64u);
}

// Digests equal md5sum's on random data of every length 0..1000 (hashed as
// one file per length through one md5sum call) and on a few large buffers.
TEST(Md5, MatchesMd5sum)
{
    test_support::temp_dir dir;
    std::mt19937 rng(3);
    std::vector<std::string> expected;
    std::string cmd = "cd '" + dir.Path() + "' && md5sum";
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 1000; n++)
        sizes.push_back(n);
    sizes.push_back(1 << 20);
    // 17 bytes past a multiple of 64, so the last block is a partial one.
    sizes.push_back((3 << 20) + 17);
    for (size_t i = 0; i < sizes.size(); i++)
    {
        std::vector<uint8_t> data(sizes[i]);
        for (auto& b : data)
            b = uint8_t(rng());
        std::string name = "f" + std::to_string(i);
        dir.Write(name, data.data(), data.size());
        expected.push_back(Md5Hex(data.data(), data.size()));
        cmd += " " + name;
    }
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    size_t i = 0;
    while (std::fgets(line, sizeof(line), p))
    {
        // Protects the lookups below if md5sum prints more lines than there are files.
        ASSERT_LT(i, expected.size());
        // md5sum prints one line per file in the order of the arguments, with the 32 hex digits
        // first.
        EXPECT_EQ(std::string(line, 32), expected[i]) << "size " << sizes[i];
        i++;
    }
    EXPECT_EQ(pclose(p), 0);
    // Catches missing lines, which the loop alone would let pass.
    EXPECT_EQ(i, expected.size());
}

} // namespace
