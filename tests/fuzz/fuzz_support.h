// What the fuzz targets share: the check that stops the run when an input
// breaks a target's oracle (libFuzzer then keeps that input as a crash), and
// a reader of the control bytes some targets take from the front of their
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz
{

// Stops the process with the broken property's text when the condition is
// false; a fuzzing run reports it as a crash and keeps the input.
inline void Expect(bool condition, const char* property)
{
    if (condition)
        return;
    std::fprintf(stderr, "oracle: %s\n", property);
    std::abort();
}

// Control bytes at the front of an input; reads past the end give 0, so
// every input, even an empty one, is a valid choice of controls.
class input
{
public:
    input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t U8()
    {
        if (pos_ >= size_)
            return 0;
        return data_[pos_++];
    }
    uint16_t U16()
    {
        uint16_t high = U8();
        return uint16_t(high << 8 | U8());
    }
    uint32_t U32()
    {
        uint32_t high = U16();
        return high << 16 | U16();
    }
    // Up to n bytes from the cursor, as a pointer into the input.
    const uint8_t* Take(size_t n, size_t& taken)
    {
        taken = n < size_ - pos_ ? n : size_ - pos_;
        const uint8_t* p = data_ + pos_;
        pos_ += taken;
        return p;
    }
    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace fuzz
