// Bytes for tests that only need many different values: the same size and
// seed always give the same bytes, so a failure can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace test_support
{

inline std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

} // namespace test_support
