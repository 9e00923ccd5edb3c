/*
 * Manages the heap blocks behind the owning types and hands them from one object to another. The
 * pointer and size live in the base class, which frees nothing, so the methods here pair each
 * new[] with one delete[]. A method that replaces a block allocates the new one before it frees
 * the old one, and only then records the new pointer and size.
 */
#include "core/buffer.h"

#include <algorithm>
#include <cstring>

buffer& buffer::operator=(const buffer& other)
{
    if (this != &other)
        Create(other);
    return *this;
}

buffer& buffer::operator=(buffer&& other) noexcept
{
    if (this != &other)
    {
        // The old block must go before AssignBase overwrites the only pointer to it. Clearing the
        // source afterwards keeps its destructor from freeing the block taken over here.
        delete[] MutableData();
        AssignBase(other);
        other.ClearBase();
    }
    return *this;
}

void buffer::Create(uint64_t size)
{
    // The new block is allocated before the old one is freed, so that an
    // allocation failure leaves the buffer unchanged.
    uint8_t* block = size ? new uint8_t[size] : nullptr;
    delete[] MutableData();
    AssignBase(block, size);
}

void buffer::Create(const uint8_t* data, uint64_t size)
{
    // Copy into the new block before freeing the old one: this also makes
    // a copy from the buffer's own bytes safe.
    uint8_t* block = size ? new uint8_t[size] : nullptr;
    if (size)
        std::memcpy(block, data, size);
    delete[] MutableData();
    AssignBase(block, size);
}

void buffer::Clear()
{
    delete[] MutableData();
    ClearBase();
}

void buffer::Resize(uint64_t size)
{
    if (!size)
    {
        Clear();
        return;
    }
    if (size <= Size())
    {
        // Only the recorded size shrinks, and the block's real length is not kept: after 100 bytes
        // are cut to 40, a Resize to 60 allocates again and copies 40.
        AssignKeepDataBase(size);
        return;
    }
    // Bytes past the old size stay uninitialised.
    uint8_t* block = new uint8_t[size];
    if (Size())
        std::memcpy(block, Data(), Size());
    delete[] MutableData();
    AssignBase(block, size);
}

void buffer::SetZero()
{
    if (Size())
        std::memset(Data(), 0, Size());
}

uint64_t buffer::SetZero(uint64_t offset, uint64_t count)
{
    if (offset >= Size())
        return 0;
    // The offset is below Size(), so the subtraction cannot wrap: with 10 bytes, offset 8 and
    // count 5, two bytes are cleared and 2 is returned.
    count = std::min(count, Size() - offset);
    std::memset(Data() + offset, 0, count);
    return count;
}

uint64_t buffer::CopyLimit(uint64_t offset, const buffer_base& source)
{
    if (offset >= Size())
        return 0;
    uint64_t count = std::min(source.Size(), Size() - offset);
    // memmove, because the source may be a range inside this same buffer.
    if (count)
        std::memmove(Data() + offset, source.Data(), count);
    return count;
}

buffer_or_view& buffer_or_view::operator=(buffer_or_view&& other) noexcept
{
    if (this == &other)
        return *this;
    Clear();
    AssignBase(other);
    owned_ = other.owned_;
    other.ClearBase();
    other.owned_ = false;
    return *this;
}

void buffer_or_view::Create(uint64_t size)
{
    uint8_t* block = new uint8_t[size]; // a zero-length block keeps the pointer non-null
    Clear();
    AssignBase(block, size);
    owned_ = true;
}

uint8_t* buffer_or_view::DataForModification()
{
    // Borrowed bytes are copied on the first request to write, so the lender's stay unchanged;
    // later calls return the same owned block.
    if (!owned_ && Size())
    {
        uint8_t* block = new uint8_t[Size()];
        std::memcpy(block, Data(), Size());
        AssignKeepSizeBase(block);
        owned_ = true;
    }
    return MutableData();
}

void buffer_or_view::Resize(uint64_t size)
{
    if (size <= Size())
    {
        // Unlike buffer::Resize, a size of 0 keeps the pointer, and an owned block stays allocated
        // until it is replaced or cleared.
        AssignKeepDataBase(size);
        return;
    }
    uint8_t* block = new uint8_t[size];
    if (Size())
        std::memcpy(block, Data(), Size());
    // A view that grows becomes an owner of its copy and leaves the borrowed bytes alone.
    if (owned_)
        delete[] MutableData();
    AssignBase(block, size);
    owned_ = true;
}

void buffer_or_view::Clear()
{
    if (owned_)
        delete[] MutableData();
    owned_ = false;
    ClearBase();
}
