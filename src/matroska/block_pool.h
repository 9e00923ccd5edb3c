// Reused copy buffers for Matroska blocks. One pool serves every block of a
// file; a block that has to be copied takes a buffer at least as large as its
// bytes plus padding and gives it back when its last reference goes. Any
// thread may take and give back; the pool lives as long as the reader or any
// block holds it (shared ownership).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class block_pool
{
public:
    struct item
    {
        std::unique_ptr<uint8_t[]> data;
        uint64_t size; // capacity of the buffer
    };

    block_pool() = default;
    block_pool(const block_pool&) = delete;
    block_pool& operator=(const block_pool&) = delete;

    // A buffer of at least `size` bytes and its capacity. Kept buffers are
    // tried from the most recently given back; one too small is freed on the
    // way. Without a fitting one a new buffer a quarter larger than asked is
    // allocated (outside the lock); std::bad_alloc passes on.
    std::unique_ptr<uint8_t[]> Get(uint64_t size, uint64_t& capacity);
    // Keeps the buffer for a later Get. A null buffer is not kept.
    void Put(std::unique_ptr<uint8_t[]> buffer, uint64_t capacity);

    // Buffers kept now (for tests and statistics).
    size_t Count();

private:
    std::mutex mutex_;
    std::vector<item> items_;
};
