#include "matroska/block_pool.h"

#include <cstdint>
#include <new>

std::unique_ptr<uint8_t[]> block_pool::Get(uint64_t size, uint64_t& capacity)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!items_.empty())
        {
            item last = std::move(items_.back());
            items_.pop_back();
            if (last.size >= size)
            {
                capacity = last.size;
                return std::move(last.data);
            }
            // Too small: freed here, so that the pool follows the block sizes
            // of the file instead of keeping every size it ever met.
        }
    }

    // A quarter more, so that slightly larger blocks later still fit.
    unsigned __int128 wanted = (unsigned __int128)size * 5 / 4;
    if (wanted > (unsigned __int128)SIZE_MAX)
        throw std::bad_alloc();
    uint64_t grown = uint64_t(wanted);
    std::unique_ptr<uint8_t[]> result = std::make_unique_for_overwrite<uint8_t[]>(grown ? grown : 1);
    capacity = grown;
    return result;
}

void block_pool::Put(std::unique_ptr<uint8_t[]> buffer, uint64_t capacity)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(item{std::move(buffer), capacity});
}

size_t block_pool::Count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}
