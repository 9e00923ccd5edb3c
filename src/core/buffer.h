// Byte buffers: a plain range, an owning buffer, a borrowing view, and a
// buffer that either owns or borrows its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A pointer and a length with no ownership: copying one copies only the pair, and the derived type
// decides whether the bytes are freed. The destructor is not virtual, so an owning object must not
// be deleted through a pointer to this type.
class buffer_base
{
public:
    buffer_base() = default;
    buffer_base(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    const uint8_t* Data() const { return data_; }
    uint64_t Size() const { return size_; }
    bool Empty() const { return !size_; }
    // False for a zero-length block even when its pointer is set. Empty() looks at the size alone,
    // so after ClearKeepSizeBase with a nonzero size an object is neither empty nor true.
    explicit operator bool() const { return data_ && size_; }
    // The offset is not checked against Size().
    const uint8_t* operator[](uint64_t offset) const { return data_ + offset; }
    operator std::string() const { return size_ ? std::string(reinterpret_cast<const char*>(data_), size_) : std::string(); }

    // Building blocks of the derived types: nothing is copied or freed.
    void AssignBase(const uint8_t* data, uint64_t size) { data_ = data; size_ = size; }
    void AssignBase(const buffer_base& other) { data_ = other.data_; size_ = other.size_; }
    void AssignKeepSizeBase(const uint8_t* data) { data_ = data; }
    void AssignKeepDataBase(uint64_t size) { size_ = size; }
    void ClearBase() { data_ = nullptr; size_ = 0; }
    void ClearKeepSizeBase() { data_ = nullptr; }

protected:
    // Lets owning types free or write their bytes through the one const pointer stored here.
    // Writing is valid only where the bytes themselves are writable.
    uint8_t* MutableData() const { return const_cast<uint8_t*>(data_); }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// Sole owner of a block from new[]: copies duplicate the bytes, while moves pass on the pointer
// and empty the source.
class buffer : public buffer_base
{
public:
    buffer() = default;
    // Not explicit, so passing a view where a buffer is expected copies all its bytes.
    buffer(const buffer_base& other) { Create(other); }
    // The base starts empty instead of being copied, because Create frees the current pointer,
    // which would otherwise be the block of the other object.
    buffer(const buffer& other) : buffer_base() { Create(other); }
    buffer(buffer&& other) noexcept : buffer_base(other) { other.ClearBase(); }
    ~buffer() { delete[] MutableData(); }

    buffer& operator=(const buffer& other);
    buffer& operator=(buffer&& other) noexcept;

    void Create(uint64_t size);
    void Create(const uint8_t* data, uint64_t size);
    void Create(const buffer_base& other) { Create(other.Data(), other.Size()); }
    void Clear();
    void Resize(uint64_t size);
    void SetZero();
    uint64_t SetZero(uint64_t offset, uint64_t count);
    uint64_t CopyLimit(uint64_t offset, const buffer_base& source);
    uint64_t CopyLimit(const buffer_base& source) { return CopyLimit(0, source); }

    // Hides the base accessor: through a buffer, even a const one, the bytes are writable, but
    // through a buffer_base reference they are read-only.
    uint8_t* Data() const { return MutableData(); }
    uint8_t* operator[](uint64_t offset) const { return MutableData() + offset; }
};

// Borrows its bytes and never frees them, so they must outlive the view. A Resize or Clear of the
// owner can leave it dangling.
class buffer_view : public buffer_base
{
public:
    buffer_view() = default;
    buffer_view(const uint8_t* data, uint64_t size) : buffer_base(data, size) {}
    buffer_view(const buffer_base& other) : buffer_base(other) {}
    buffer_view(const buffer_view& other) = default;
    buffer_view(buffer_view&& other) noexcept : buffer_base(other) { other.ClearBase(); }
    buffer_view& operator=(const buffer_view& other) = default;
    buffer_view& operator=(buffer_view&& other) noexcept
    {
        if (this != &other)
        {
            AssignBase(other);
            other.ClearBase();
        }
        return *this;
    }
};

class buffer_or_view : public buffer_base
{
public:
    buffer_or_view() = default;
    buffer_or_view(const uint8_t* data, uint64_t size) : buffer_base(data, size) {}
    // Borrows even when the argument is itself an owner, which must then outlive this object or
    // its first copy for modification.
    buffer_or_view(const buffer_base& other) : buffer_base(other) {}
    buffer_or_view(const buffer& other) : buffer_base(other) {}
    // The ownership test runs before the body clears the source. An empty buffer has a null
    // pointer, so nothing is owned then.
    buffer_or_view(buffer&& other) noexcept : buffer_base(other), owned_(other.Data() != nullptr) { other.ClearBase(); }
    buffer_or_view(buffer_or_view&& other) noexcept : buffer_base(other), owned_(other.owned_)
    {
        other.ClearBase();
        other.owned_ = false;
    }
    // A shallow copy of an owning object would free its bytes twice.
    buffer_or_view(const buffer_or_view&) = delete;
    buffer_or_view& operator=(const buffer_or_view&) = delete;
    buffer_or_view& operator=(buffer_or_view&& other) noexcept;
    ~buffer_or_view() { Clear(); }

    void Create(uint64_t size);
    uint8_t* DataForModification();
    void Resize(uint64_t size);
    void Clear();
    bool IsOwned() const { return owned_; }

private:
    // True only while the pointer is a block from new[] that this object must free.
    bool owned_ = false;
};
