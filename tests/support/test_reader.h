// A format reader as the format tests drive it: it keeps its hand-off without
// a writer (the split it would give the writer), encodes, and parses byte
// vectors and strings. The options change that where a test needs another
// mode; the defaults of a test file are the template's second argument:
//   using reader = test_support::test_reader<wav, test_support::reader_options{.Rates = true}>;
//   reader Reader(&Registry);
//   reader Decoder(nullptr, {.HeaderOnly = true, .Rates = true});
#pragma once

#include "core/action_flags.h"
#include "core/buffer.h"
#include "core/run_shared.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class errors;

namespace test_support
{

struct reader_options
{
    bool Encode = true;       // Action_Encode: refusals are reported
    bool KeepHandOff = true;  // the last hand-off is kept without a writer
    bool HeaderOnly = false;  // Action_HeaderOnly: the stored header only
    bool CheckPadding = false; // Action_CheckPadding
    bool Rates = false;       // RatesOut points at the reader's Rates
};

template <class format, reader_options Defaults = reader_options{}>
struct test_reader : format
{
    explicit test_reader(errors* Registry = nullptr, reader_options Options = Defaults) : format(Registry)
    {
        this->KeepHandOff = Options.KeepHandOff;
        if (Options.Encode)
            this->ActionFlags.set(Action_Encode);
        if (Options.HeaderOnly)
            this->ActionFlags.set(Action_HeaderOnly);
        if (Options.CheckPadding)
            this->ActionFlags.set(Action_CheckPadding);
        if (Options.Rates)
            this->RatesOut = &Rates;
    }
    // True when the bytes were not detected as the format.
    bool Parse(const std::vector<uint8_t>& Bytes, uint64_t Size = (uint64_t)-1)
    {
        return format::Parse(buffer_view(Bytes.data(), Bytes.size()), Size);
    }
    bool Parse(std::initializer_list<uint8_t> Bytes, uint64_t Size = (uint64_t)-1)
    {
        return Parse(std::vector<uint8_t>(Bytes), Size);
    }
    bool Parse(const std::string& Bytes, uint64_t Size = (uint64_t)-1)
    {
        return format::Parse(buffer_view(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()), Size);
    }

    parse_info_rates Rates;
};

// The bytes of a view, to compare with.
inline std::vector<uint8_t> Bytes(const buffer_view& View)
{
    return std::vector<uint8_t>(View.Data(), View.Data() + View.Size());
}

} // namespace test_support
