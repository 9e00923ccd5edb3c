// The run's action bits as text for test expectations: the positions of the
// set bits in increasing order, each followed by a space ("0 1 3 "), empty
// when none is set.
#pragma once

#include "core/action_flags.h"

#include <string>

namespace test_support
{

inline std::string Bits(const action_flags& actions)
{
    std::string text;
    for (unsigned i = 0; i < actions.size(); ++i)
        if (actions[i])
            text += std::to_string(i) + ' ';
    return text;
}

} // namespace test_support
