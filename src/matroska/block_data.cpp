#include "matroska/block_data.h"

#include "core/trace.h"

#include <cstring>
#include <new>

block_data::block_data(filemap* map, std::shared_ptr<block_pool> pool, const uint8_t* data, uint64_t size, uint64_t padding, bool in_file)
    : data_(data), map_(map), pool_(std::move(pool)), size_(size), padding_(padding)
{
    if (size_ + padding_ < size_)
        throw std::bad_alloc();
    // In place only inside a whole-file mapping, whose reference keeps the
    // bytes where they are; the caller's flag alone is not trusted to keep
    // reads inside the map.
    if (in_file && map_ && InMemory(data_, size_ + padding_))
        mapping_ = map_->Mapping_AddRef();
    if (!mapping_)
        Copy();
}

block_data::~block_data()
{
    if (mapping_)
        mapping_->Release();
    if (pool_buffer_ && pool_)
        pool_->Put(std::move(pool_buffer_), pool_buffer_capacity_);
}

const uint8_t* block_data::Data(bool force_copy)
{
    const uint8_t* result;
    {
        std::lock_guard<std::mutex> lock(copy_mutex_);
        if (!pool_buffer_ && (force_copy || !mapping_))
            Copy();
        result = data_;
    }
    references_.fetch_add(1);
    return result;
}

void block_data::Release()
{
    if (references_.fetch_sub(1) == 1)
        delete this;
}

bool block_data::IsCopied()
{
    std::lock_guard<std::mutex> lock(copy_mutex_);
    return pool_buffer_ != nullptr;
}

bool block_data::FileOffset(const uint8_t* data, uint64_t& offset) const
{
    // As integers: the base of a window is a computed address outside any
    // object, and the block may come from memory unrelated to the map.
    uintptr_t base = reinterpret_cast<uintptr_t>(map_->Data());
    uintptr_t address = reinterpret_cast<uintptr_t>(data);
    if (!base || address < base || address - base >= map_->Size())
        return false;
    offset = uint64_t(address - base);
    return true;
}

bool block_data::InMemory(const uint8_t* data, uint64_t count) const
{
    uint64_t offset;
    if (!FileOffset(data, offset))
        return false;
    uint64_t end = map_->AvailableEnd();
    return offset >= map_->WindowOffset() && count <= end && offset <= end - count;
}

void block_data::Copy()
{
    trace::scope span("Copy block");
    uint64_t total = size_ + padding_;
    uint64_t capacity = total;
    std::unique_ptr<uint8_t[]> copy;
    if (pool_)
        copy = pool_->Get(total, capacity);
    else
        copy = std::make_unique_for_overwrite<uint8_t[]>(total ? total : 1);

    // pread first where the map allows it: the file's bytes without
    // touching the mapping.
    uint64_t offset;
    if (size_)
    {
        if (!map_ || !FileOffset(data_, offset))
            std::memcpy(copy.get(), data_, size_); // memory of the caller's own
        else if (size_ > map_->Size() - offset || map_->ReadAt(offset, copy.get(), size_))
        {
            if (InMemory(data_, size_))
                std::memcpy(copy.get(), data_, size_);
            else
            {
                std::memset(copy.get(), 0, size_);
                unreadable_ = true;
            }
        }
    }
    std::memset(copy.get() + size_, 0, padding_);

    if (pool_buffer_ && pool_)
        pool_->Put(std::move(pool_buffer_), pool_buffer_capacity_);
    pool_buffer_ = std::move(copy);
    pool_buffer_capacity_ = capacity;
    data_ = pool_buffer_.get();
}
