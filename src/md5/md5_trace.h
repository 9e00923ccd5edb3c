// The engine's trace records go through these few calls, so that the engine
// builds with or without the trace recorder of the core library.
#pragma once

#include <cstdint>

#if __has_include("core/trace.h")
#include "core/trace.h"

namespace md5_trace
{
using scope = trace::scope;
inline void Counter(const char* name, uint64_t value) { trace::Counter(name, value); }
inline void Instant(const char* name) { trace::Instant(name, UINT64_MAX); }
inline void SetThreadName(const char* name) { trace::SetThreadName(name); }
} // namespace md5_trace

#else

namespace md5_trace
{
struct scope
{
    explicit scope(const char*) {}
    void End() {}
};
inline void Counter(const char*, uint64_t) {}
inline void Instant(const char*) {}
inline void SetThreadName(const char*) {}
} // namespace md5_trace

#endif
