/*
 * Exercises block_data, which hands out a block's payload followed by padding, and block_pool,
 * which recycles the buffers that its copies live in. A block starts with one reference held by
 * its creator, Data() adds one per call, and the Release() that drops the last one frees the block
 * and returns a copy's buffer to the pool. The cases compare payloads with known random bytes to
 * show when a block points into the mapped file, when it is copied and when its bytes cannot be
 * had.
 */
#include "matroska/block_data.h"
#include "matroska/block_pool.h"

#include "core/filemap.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

using test_support::RandomBytes;
using test_support::temp_dir;

// A count of 0 passes, which the case without padding relies on.
bool Zeros(const uint8_t* data, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        if (data[i])
            return false;
    return true;
}

TEST(BlockPool, SizesAndReuse)
{
    block_pool pool;
    uint64_t capacity = 0;
    auto first = pool.Get(1000, capacity);
    // A new buffer gets a quarter more than was asked: 1000 + 250 = 1250.
    EXPECT_EQ(capacity, 1250u);
    uint8_t* address = first.get();
    first[1249] = 1; // the whole capacity is usable
    pool.Put(std::move(first), capacity);
    EXPECT_EQ(pool.Count(), 1u);

    auto again = pool.Get(1100, capacity);
    // 1100 fits in the 1250 bytes given back, so the same memory returns and the capacity reported
    // is the buffer's own, not one worked out from the new size.
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(capacity, 1250u);
    EXPECT_EQ(pool.Count(), 0u);
    pool.Put(std::move(again), capacity);

    // Too small: freed on the way, a new one a quarter larger.
    auto larger = pool.Get(2000, capacity);
    EXPECT_EQ(capacity, 2500u);
    EXPECT_EQ(pool.Count(), 0u);
    pool.Put(std::move(larger), capacity);

    // Taken from the most recently given back; smaller ones on top are freed.
    auto big_one = pool.Get(10, capacity);
    EXPECT_EQ(capacity, 2500u);
    uint64_t small_capacity = 0;
    auto small_one = pool.Get(3, small_capacity);
    // The pool is empty here because the 2500-byte buffer is still out, so a new one is made; a
    // quarter of 3 rounds down to 0.
    EXPECT_EQ(small_capacity, 3u);
    // The order matters: the small buffer must go in last to lie on top, so that the request for
    // 100 has to discard it before reaching the 2500-byte one, leaving the pool empty.
    pool.Put(std::move(big_one), capacity);
    pool.Put(std::move(small_one), small_capacity);
    EXPECT_EQ(pool.Count(), 2u);
    auto taken = pool.Get(100, capacity);
    EXPECT_EQ(capacity, 2500u);
    EXPECT_EQ(pool.Count(), 0u);
    pool.Put(std::move(taken), capacity);

    // A null buffer is ignored whatever capacity comes with it, so the count stays at 1.
    pool.Put(nullptr, 7);
    EXPECT_EQ(pool.Count(), 1u);
}

TEST(BlockPool, ManyThreads)
{
    block_pool pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 200; ++i)
            {
                // Sizes run from 1 to 500 and differ between threads, so a buffer taken back is
                // sometimes large enough and sometimes has to be replaced.
                uint64_t size = uint64_t(1 + (i * 37 + t * 11) % 500), capacity = 0;
                auto buffer = pool.Get(size, capacity);
                ASSERT_GE(capacity, size);
                std::memset(buffer.get(), t, size);
                pool.Put(std::move(buffer), capacity);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // A thread holds at most one buffer at a time, so no more than 8 exist at once, and the last
    // Put leaves at least one behind.
    EXPECT_GE(pool.Count(), 1u);
    EXPECT_LE(pool.Count(), 8u);
}

// The members initialize in declaration order, and path needs both dir and bytes, so it must stay
// last.
struct mapped_file
{
    temp_dir dir;
    std::string bytes = RandomBytes(20000, 7);
    std::string path = dir.Write("blocks.mkv", bytes);
};

TEST(BlockData, InPlaceKeepsTheMappingAlive)
{
    mapped_file f;
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(f.path), 0);
    auto pool = std::make_shared<block_pool>();
    const uint8_t* payload = map.Data() + 1000;
    auto* block = new block_data(&map, pool, payload, 500, 64, true);
    EXPECT_FALSE(block->IsCopied());
    const uint8_t* data = block->Data(false);
    EXPECT_EQ(data, payload); // no copy
    // One reference from the construction and one from Data().
    EXPECT_EQ(block->References(), 2u);
    block->Release(); // the reader's reference

    // The reader moves on: its own mapping goes, the block's bytes stay.
    map.Close();
    // 564 is the 500 payload bytes plus 64 of padding. In place, the padding is simply the file's
    // next bytes, not zeros.
    EXPECT_EQ(0, std::memcmp(data, f.bytes.data() + 1000, 564));
    block->Release();
    EXPECT_EQ(pool->Count(), 0u); // nothing was taken from the pool
}

TEST(BlockData, CopiesWithZeroedPadding)
{
    mapped_file f;
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(f.path), 0);
    auto pool = std::make_shared<block_pool>();

    struct test_case
    {
        const char* what;
        uint64_t offset, size, padding;
        bool in_file;
        bool force;
    };
    // The file has 20000 bytes, so a block at 19700 with 300 bytes ends exactly at its end and the
    // 64 bytes of padding would reach 20064. Such a block is copied even when in_file says
    // otherwise.
    const test_case cases[] = {
        {"padding past the end of the file", 20000 - 300, 300, 64, false, false},
        {"caller claims in file, padding is not", 20000 - 300, 300, 64, true, false},
        {"forced copy of an in-place block", 4000, 777, 64, true, true},
        {"forced copy without padding", 4000, 777, 0, true, true},
        {"empty payload", 20000, 0, 16, false, false},
    };
    for (const test_case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint8_t* payload = map.Data() + c.offset;
        auto* block = new block_data(&map, pool, payload, c.size, c.padding, c.in_file);
        const uint8_t* data = block->Data(c.force);
        EXPECT_TRUE(block->IsCopied());
        EXPECT_NE(data, payload);
        EXPECT_FALSE(block->IsUnreadable());
        if (c.size)
        {
            EXPECT_EQ(0, std::memcmp(data, f.bytes.data() + c.offset, c.size));
        }
        EXPECT_TRUE(Zeros(data + c.size, c.padding));
        // A later in-place request keeps the copy.
        EXPECT_EQ(block->Data(false), data);
        // Three releases match the construction and the two Data() calls; one fewer would keep the
        // buffer out of the pool.
        block->Release();
        block->Release();
        block->Release();
        EXPECT_EQ(pool->Count(), 1u); // the copy buffer went back
    }
}

TEST(BlockData, WithoutFileMap)
{
    std::string bytes = RandomBytes(100, 3);
    auto pool = std::make_shared<block_pool>();
    // With no file map there is no mapping to keep alive, so the bytes are copied during
    // construction even though in_file is true.
    auto* block = new block_data(nullptr, pool, reinterpret_cast<const uint8_t*>(bytes.data()), 100, 8, true);
    bytes.assign(100, 'x'); // the caller's memory is not read again
    const uint8_t* data = block->Data(false);
    EXPECT_EQ(0, std::memcmp(data, RandomBytes(100, 3).data(), 100));
    EXPECT_TRUE(Zeros(data + 100, 8));
    block->Release();
    block->Release();

    // Without a pool the copy is freed with the block.
    auto* alone = new block_data(nullptr, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), 50, 4, false);
    EXPECT_EQ(alone->Data(true)[0], 'x');
    alone->Release();
    alone->Release();
}

// A buffered read method: the window slides on with the reader, so a block
// is copied while its bytes are there; bytes beyond the window are never read
// from memory.
TEST(BlockData, BufferedWindow)
{
    mapped_file f;
    for (int method : {filemap::method_fstream, filemap::method_fopen, filemap::method_open})
    {
        SCOPED_TRACE(method);
        filemap map;
        ASSERT_EQ(map.Open_ReadMode(f.path, 0, method, 0, 4096), 0);
        ASSERT_EQ(map.AvailableEnd(), 4096u);
        auto pool = std::make_shared<block_pool>();

        auto* inside = new block_data(&map, pool, map.Data() + 100, 1000, 64, true);
        // The copy is made in the constructor, before any Data() call, since the next Remap takes
        // the bytes away.
        EXPECT_TRUE(inside->IsCopied());
        ASSERT_EQ(map.Remap(8192), 0); // the window moves on
        const uint8_t* data = inside->Data(false);
        EXPECT_EQ(0, std::memcmp(data, f.bytes.data() + 100, 1000));
        EXPECT_TRUE(Zeros(data + 1000, 64));
        inside->Release();
        inside->Release();

        // Now before the window, then across its end: unreadable, all zeros.
        for (uint64_t offset : {uint64_t(100), uint64_t(8192 + 4000)})
        {
            // The window now covers 8192 to 12288. Offset 100 lies before it, and 12192 + 500 =
            // 12692 runs past its end. Both blocks still give 508 readable bytes, payload and
            // padding, as zeros.
            auto* outside = new block_data(&map, pool, map.Data() + offset, 500, 8, true);
            EXPECT_TRUE(outside->IsUnreadable());
            EXPECT_TRUE(Zeros(outside->Data(false), 508));
            outside->Release();
            outside->Release();
        }
        // Inside the moved window.
        auto* moved = new block_data(&map, pool, map.Data() + 9000, 300, 8, true);
        EXPECT_FALSE(moved->IsUnreadable());
        EXPECT_EQ(0, std::memcmp(moved->Data(false), f.bytes.data() + 9000, 300));
        moved->Release();
        moved->Release();
    }
}

TEST(BlockData, ReadInMemory)
{
    mapped_file f;
    filemap map;
    ASSERT_EQ(map.Open_ReadInMemory(f.path, 5000, false), 0);
    auto pool = std::make_shared<block_pool>();
    auto* inside = new block_data(&map, pool, map.Data() + 10, 100, 4, true);
    // Only 5000 bytes are in memory, and 4990 + 100 = 5090 goes beyond them.
    auto* beyond = new block_data(&map, pool, map.Data() + 4990, 100, 4, true);
    map.Close();
    EXPECT_EQ(0, std::memcmp(inside->Data(false), f.bytes.data() + 10, 100));
    EXPECT_TRUE(beyond->IsUnreadable());
    inside->Release();
    inside->Release();
    // A single release is enough, as Data() was not called on this block.
    beyond->Release();
}

// The last release frees the block, on whichever thread it happens.
TEST(BlockData, ReleasedFromManyThreads)
{
    mapped_file f;
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(f.path), 0);
    auto pool = std::make_shared<block_pool>();
    for (int round = 0; round < 50; ++round)
    {
        bool copy = round % 2;
        // Even rounds start in place and odd rounds are copied.
        auto* block = new block_data(&map, pool, map.Data() + round * 10, 200, 64, !copy);
        std::vector<const uint8_t*> seen(8);
        // The fourth call forces a copy. In even rounds the first three pointers lead into the
        // mapping and must stay valid beside the later ones, which lead to the copy.
        for (int t = 0; t < 8; ++t)
            seen[t] = block->Data(t == 3);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([block, &seen, &f, round, t] {
                // The comparison has to come before the release, because this thread's reference
                // may be the last one keeping the bytes alive.
                EXPECT_EQ(0, std::memcmp(seen[t], f.bytes.data() + round * 10, 200));
                block->Release();
            });
        // The creator's reference is the ninth, dropped while the threads are still running, so
        // any of the nine releases may be the one that frees the block.
        block->Release();
        for (std::thread& t : threads)
            t.join();
    }
    map.Close();
    // The joins end one round before the next begins, so at most one copy buffer is in use at a
    // time and the pool reuses it.
    EXPECT_LE(pool->Count(), 1u);
}

} // namespace
