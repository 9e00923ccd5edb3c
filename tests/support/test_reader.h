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

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class errors;
class input_base_uncompressed;

namespace test_support
{

// A check run on every whole file a test reader parses, before the parse.
// The format tests install the restore property there (tests/formats/
// restorable.cpp), so that each file a test builds or patches is checked for
// free. None by default.
using file_check = void (*)(const input_base_uncompressed& Reader, const uint8_t* Data, size_t Size);
inline file_check FileCheck = nullptr;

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
        Check(Bytes.data(), Bytes.size(), Size);
        return format::Parse(buffer_view(Bytes.data(), Bytes.size()), Size);
    }
    bool Parse(std::initializer_list<uint8_t> Bytes, uint64_t Size = (uint64_t)-1)
    {
        return Parse(std::vector<uint8_t>(Bytes), Size);
    }
    bool Parse(const std::string& Bytes, uint64_t Size = (uint64_t)-1)
    {
        Check(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), Size);
        return format::Parse(buffer_view(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()), Size);
    }

    parse_info_rates Rates;

private:
    void Check(const uint8_t* Data, size_t Size, uint64_t FileSize) const
    {
        // Bytes given with a larger file size are a partial read, not a file.
        if (FileCheck && (FileSize == (uint64_t)-1 || FileSize == Size))
            FileCheck(*this, Data, Size);
    }
};

// The bytes of a view, to compare with.
inline std::vector<uint8_t> Bytes(const buffer_view& View)
{
    return std::vector<uint8_t>(View.Data(), View.Data() + View.Size());
}

} // namespace test_support
