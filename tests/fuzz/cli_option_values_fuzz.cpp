// The option values of the command line on any text: the first byte chooses
// the option, the rest is its value. Oracles: an accepted --decoder value
// names at most eight devices of index 999 or less, none more than twice,
// and a refused one changes nothing; the number tests accept only what their
// rules allow; --edit stores the text around the first '='.
#include "cli/global.h"
#include "cli/option_values.h"

#include "fuzz_support.h"

#include <iostream>
#include <map>
#include <string>

namespace
{

bool IsDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    // The loop passes an empty text, so emptiness is refused here.
    return !text.empty();
}

void Decoder(const std::string& value)
{
    global run;
    // Starting from a known choice gives a refusal something to preserve: if the second call
    // fails, the value, the internal bit and the empty device list must still be those set here.
    run.SetDecoder("internal");
    int result = run.SetDecoder(value);
    if (result)
    {
        fuzz::Expect(run.decoder_value == "internal" && run.actions[Action_DecoderInternal] && run.vulkan_devices.empty(),
                     "a refused --decoder value changes nothing");
        return;
    }
    fuzz::Expect(run.decoder_value == value, "an accepted --decoder value is kept as written");
    fuzz::Expect(run.vulkan_devices.size() <= 8, "at most eight devices");
    std::map<uint64_t, int> uses;
    for (uint64_t device : run.vulkan_devices)
    {
        fuzz::Expect(device <= 999, "device indexes have at most three digits");
        // A device's count starts at 0 in the map and grows before the comparison, so a list such
        // as 3,3 reaches 2 and passes, while a third 3 fails.
        fuzz::Expect(++uses[device] <= 2, "a device is named at most twice");
    }
    fuzz::Expect(run.actions[Action_DecoderVulkan] == !run.vulkan_devices.empty(), "the Vulkan bit follows the device list");
    fuzz::Expect(run.actions[Action_DecoderAuto] == (value == "auto"), "only auto chooses automatically");
}

void Numbers(const std::string& value)
{
    if (IsNonNegativeInteger(value))
    {
        fuzz::Expect(IsDigits(value), "an integer is made of digits");
        // Leading zeros go first, so that length can stand for magnitude. For a text of zeros
        // alone the search gives npos, which std::min turns into the text's size, leaving an empty
        // string that passes as below the limit.
        std::string significant = value.substr(std::min(value.find_first_not_of('0'), value.size()));
        // Two digit strings of the same length compare as text in numeric order: 0002147483647
        // becomes 2147483647, which sorts before 2147483648 and passes.
        fuzz::Expect(significant.size() < 10 || (significant.size() == 10 && significant < "2147483648"), "an integer is below 2^31");
        global run;
        fuzz::Expect(run.SetThreads(value) == 0 && run.ffmpeg_output_options["threads"] == value, "-threads takes an integer as written");
    }
    if (IsPositiveRate(value))
    {
        fuzz::Expect(value.find_first_of(" \t\n\r\f\v") == std::string::npos, "a rate has no whitespace");
        fuzz::Expect(value[0] != '-', "a rate is not negative");
        global run;
        fuzz::Expect(run.SetFrameRate(value) == 0 && run.ffmpeg_input_options["framerate"] == value, "-framerate takes a rate as written");
    }
}

void Edit(const std::string& value)
{
    global run;
    int result = run.SetEdit(value);
    size_t equal = value.find('=');
    fuzz::Expect((result == 0) == (equal != std::string::npos), "--edit needs key=value");
    // Success implies an '=' by the check above, so equal is a real position here. With a=b=c the
    // key is a and the value b=c; either side may be empty.
    if (!result)
        fuzz::Expect(run.edit_values.size() == 1 && run.edit_values.begin()->first == value.substr(0, equal) &&
                         run.edit_values.begin()->second == value.substr(equal + 1),
                     "--edit splits at the first '='");
}

void Others(const std::string& value)
{
    global run;
    // A position that is still 0 after the call means the value was not consumed.
    int position = 0;
    run.SetCheck_Value(value, position);
    fuzz::Expect(position == 0 || value == "0" || value == "1" || value == "partial" || value == "full",
                 "only the deprecated --check values are consumed");
    fuzz::Expect((run.SetOutputVersion(value) == 0) == (value == "1" || value == "2"), "output versions are 1 and 2");
    int io = run.SetIO(value);
    // A result of 1 is a refusal, after which the method is not checked.
    fuzz::Expect(io == 1 || (run.io_method >= 0 && run.io_method <= 3), "io methods are 0 to 3");
    run.SetIoThreads(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The refusals print; nothing of them matters here.
    static std::streambuf* const printed = std::cerr.rdbuf(nullptr);
    (void)printed;
    // The option byte must exist before data[0] is read, and size - 1 would wrap around at 0.
    if (!size)
        return 0;
    std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder makes every byte a valid choice: 65 leaves 1 and tests the rest as a number.
    switch (data[0] % 4)
    {
    case 0:
        Decoder(value);
        break;
    case 1:
        Numbers(value);
        break;
    case 2:
        Edit(value);
        break;
    default:
        Others(value);
        break;
    }
    std::cerr.clear();
    return 0;
}
