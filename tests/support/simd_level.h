// Caps the kernel level of every vector kernel family (MD5 lanes, colour
// transforms, plane packers) through the platform's one override, for the
// life of the object; no level leaves the detected one. The cap is lifted on
// destruction.
#pragma once

#include "core/platform.h"

#include <optional>

namespace test_support
{

class simd_level_cap
{
public:
    explicit simd_level_cap(std::optional<platform::simd_level> level = std::nullopt) { Set(level); }
    ~simd_level_cap() { platform::SimdLevel_ClearOverride(); }
    simd_level_cap(const simd_level_cap&) = delete;
    simd_level_cap& operator=(const simd_level_cap&) = delete;

    void Set(std::optional<platform::simd_level> level)
    {
        if (level)
            platform::SimdLevel_Override(*level);
        else
            platform::SimdLevel_ClearOverride();
    }
};

} // namespace test_support
