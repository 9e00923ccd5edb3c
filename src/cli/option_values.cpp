/*
 * Turns option values into the state of `global`: action flags, names, decoder choice and the
 * option maps for ffmpeg. A setter returns 0 when it takes the value, or prints a refusal on
 * standard error and returns 1. Some setters also switch off actions that conflict with theirs, so
 * the order of calls matters, above all in SetAll, which SetEdit uses to clear earlier choices.
 * The text checks at the top are stricter than the C number parsers they rely on.
 */
#include "cli/option_values.h"

#include "cli/global.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <iostream>

namespace
{

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Refusal of a numeric option: Invalid "<option> <value>"<ending>.
int Error_Invalid(const std::string& option, const std::string& value, const char* ending)
{
    std::cerr << "Invalid \"" << option << ' ' << value << '"' << ending << std::endl;
    return 1;
}

void Warning_Deprecated(const std::string& value, const char* replacement)
{
    std::cerr << "Warning: \" --check " << value << "\" is deprecated, use \" " << replacement << "\" instead.\n" << std::endl;
}

// A device part of --decoder: "vulkan" and up to three digits; the index, or
// -1 when the part is no device.
int DeviceIndex(const std::string& part)
{
    // "vulkan" alone gives 0 and "vulkan12" gives 12. The length limit keeps the index at 999 or
    // less, so the sum below can't overflow.
    static const std::string word = "vulkan";
    if (part.size() < word.size() || part.size() > word.size() + 3 || part.compare(0, word.size(), word) != 0)
        return -1;
    int index = 0;
    for (size_t i = word.size(); i < part.size(); ++i)
    {
        if (!IsDigit(part[i]))
            return -1;
        index = index * 10 + (part[i] - '0');
    }
    return index;
}

} // namespace

int Error_Missing(const std::string& option)
{
    std::cerr << "Error: missing argument for option '" << option << "'." << std::endl;
    return 1;
}

int Error_NotTested(const std::string& option, const std::optional<std::string>& value)
{
    std::cerr << "Error: option " << option;
    if (value)
        std::cerr << ' ' << *value;
    std::cerr << " not yet tested." << '\n'
              << "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such option." << std::endl;
    return 1;
}

bool IsNonNegativeInteger(const std::string& text)
{
    // strtoull would accept leading blanks and a sign, even a minus that wraps around to a large
    // number, so the first character has to be a digit.
    if (text.empty() || !IsDigit(text[0]))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // 2147483647 is the largest value accepted. Comparing `end` with the full size refuses
    // trailing characters, including anything after an embedded null.
    return errno != ERANGE && end == text.c_str() + text.size() && value < (1ULL << 31);
}

bool IsPositiveRate(const std::string& text)
{
    // strtod would skip blanks before each number; a rate written with any
    // whitespace is refused as a whole.
    for (char c : text)
        if (IsSpace(c))
            return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // Cleared once for both numbers, so a range error in either the dividend or the divisor is
    // still seen at the end.
    errno = 0;
    double value = std::strtod(begin, &end);
    if (end == begin)
        return false;
    if (*end == '/')
    {
        const char* second = end + 1;
        double divisor = std::strtod(second, &end);
        if (end == second)
            return false;
        value /= divisor;
    }
    // The two bounds also refuse the results of a zero divisor: "1/0" gives infinity, which is
    // above DBL_MAX, and "0/0" gives NaN, which fails every comparison.
    return errno != ERANGE && end == begin + text.size() && value > 0 && value <= DBL_MAX;
}

int global::SetEncode(bool value)
{
    actions[Action_Encode] = value;
    return 0;
}

int global::SetDecode(bool value)
{
    actions[Action_Decode] = value;
    return 0;
}

int global::SetHash(bool value)
{
    actions[Action_Hash] = value;
    return 0;
}

int global::SetCoherency(bool value)
{
    actions[Action_Coherency] = value;
    return 0;
}

int global::SetQuorl(bool value)
{
    actions[Action_Quorl] = value;
    // Only turning the action on touches decoding and encoding; turning it off does not bring them
    // back.
    if (value)
    {
        SetDecode(false);
        SetEncode(false);
    }
    return 0;
}

int global::SetInfo(bool value)
{
    actions[Action_Info] = value;
    if (value)
    {
        SetDecode(false);
        SetEncode(false);
    }
    return 0;
}

int global::SetCheck(bool value)
{
    actions[Action_Check] = value;
    // Records that the check was set explicitly, on or off. SetQuickCheck clears this mark along
    // with the action, which makes it different from SetCheck(false).
    actions[Action_CheckChosen] = true;
    if (value)
        SetDecode(false);
    return 0;
}

int global::SetQuickCheck()
{
    actions[Action_Check] = false;
    actions[Action_CheckChosen] = false;
    return 0;
}

int global::SetCheckPadding(bool value)
{
    actions[Action_CheckPadding] = value;
    actions[Action_CheckPaddingChosen] = true;
    return 0;
}

int global::SetQuickCheckPadding()
{
    actions[Action_CheckPadding] = false;
    actions[Action_CheckPaddingChosen] = false;
    return 0;
}

int global::SetAcceptGaps(bool value)
{
    actions[Action_AcceptGaps] = value;
    // Cleared for both values, so the latest call replaces an earlier request to refuse gaps.
    actions[Action_RefuseGaps] = false;
    return 0;
}

int global::SetFrameMd5(bool value)
{
    actions[Action_FrameMd5] = value;
    return 0;
}

int global::SetFrameMd5An(bool value)
{
    actions[Action_FrameMd5NoAudio] = value;
    return 0;
}

int global::SetFrameMd5FileName(const std::string& value)
{
    framemd5_name = value;
    return 0;
}

int global::SetOutputHash()
{
    actions[Action_OutputHash] = true;
    return 0;
}

int global::SetOutputName(const std::string& value)
{
    output_name = value;
    // Kept apart from the name itself, so that a name given as an empty text still counts as
    // given.
    output_name_given = true;
    return 0;
}

int global::SetLogName(const std::string& value)
{
    log_name = value;
    return 0;
}

int global::SetDisplayCommand()
{
    display_command = true;
    return 0;
}

int global::SetAcceptFiles()
{
    file_inputs_accepted = true;
    return 0;
}

int global::SetAll(bool value)
{
    // Each later call may undo a side effect of an earlier one (--quorl and
    // --info turn encoding and decoding off, which the end turns on again).
    SetInfo(value);
    // SetCheck(true) below also turns decoding off, one more reason for SetDecode and SetEncode to
    // come after all three.
    SetQuorl(value);
    if (value)
        SetCheck(true);
    else
        SetQuickCheck();
    // With false, the padding choice made so far is left alone, unlike the check itself, which
    // SetQuickCheck resets.
    if (value)
        SetCheckPadding(true);
    SetAcceptGaps(value);
    SetCoherency(value);
    SetDecode(value);
    SetEncode(value);
    SetHash(value);
    SetOutputHash();
    return 0;
}

const char* DeprecatedCheckValue_Option(const std::string& value)
{
    if (value == "0" || value == "partial")
        return "--no-check-padding";
    if (value == "1" || value == "full")
        return "--check-padding";
    return nullptr;
}

int global::SetCheck_Value(const std::string& value, int& position)
{
    // Without a deprecated value this is a plain --check: the text is not consumed and `position`
    // stays where it is.
    const char* replacement = DeprecatedCheckValue_Option(value);
    if (!replacement)
        return SetCheck(true);
    // Only the four deprecated values get here, so false means "0" or "partial". The check action
    // itself is not changed, only the padding check.
    SetCheckPadding(value == "1" || value == "full");
    ++position;
    Warning_Deprecated(value, replacement);
    return 0;
}

int global::SetOutputVersion(const std::string& value)
{
    if (value == "1")
        actions[Action_Version2] = false;
    else if (value == "2")
        actions[Action_Version2] = true;
    else
    {
        std::cerr << "Error: unknown version value '" << value << "'." << std::endl;
        return 1;
    }
    return 0;
}

int global::SetIO(const std::string& value)
{
    // A negative result means the name is unknown; the method chosen earlier is then kept.
    int method = filemap::MethodFromName(value);
    if (method < 0)
    {
        std::cerr << "Error: unknown io value '" << value << "'." << std::endl;
        return 1;
    }
    io_method = method;
    return 0;
}

int global::SetDecoder(const std::string& value)
{
    // Everything is gathered in locals and stored only after the last part is accepted, so a
    // refused value leaves the previous decoder choice whole.
    bool internal = false;
    bool ffmpeg = false;
    bool automatic = false;
    std::vector<uint64_t> devices;
    // "auto" is valid only alone: in "auto+ffmpeg" it is read as a part, matches none of them and
    // is refused.
    if (value == "auto")
        automatic = true;
    else
    {
        size_t begin = 0;
        // Goes through the parts between plus signs: "internal+vulkan+vulkan1" sets `internal` and
        // gives devices 0 and 1. An empty part, as after the plus in "ffmpeg+", is refused.
        for (;;)
        {
            size_t plus = value.find('+', begin);
            std::string part = value.substr(begin, plus == std::string::npos ? std::string::npos : plus - begin);
            bool accepted = false;
            // A repeated "internal" or "ffmpeg" fails its own test, falls through to DeviceIndex,
            // which gives -1, and so ends as a refusal.
            if (!internal && part == "internal")
                accepted = internal = true;
            else if (!ffmpeg && part == "ffmpeg")
                accepted = ffmpeg = true;
            else if (int index = DeviceIndex(part); index >= 0)
            {
                size_t same = 0;
                for (uint64_t device : devices)
                    same += device == uint64_t(index);
                // The same device may be named twice but not three times, and the list holds at
                // most eight entries. Spellings with one index count as the same device, such as
                // "vulkan" and "vulkan0".
                if (same < 2 && devices.size() < 8)
                {
                    devices.push_back(uint64_t(index));
                    accepted = true;
                }
            }
            if (!accepted)
            {
                std::cerr << "Error: unknown decoder value '" << value << "'." << std::endl;
                return 1;
            }
            if (plus == std::string::npos)
                break;
            begin = plus + 1;
        }
    }
    actions[Action_DecoderInternal] = internal;
    actions[Action_DecoderFFmpeg] = ffmpeg;
    actions[Action_DecoderVulkan] = !devices.empty();
    vulkan_devices = std::move(devices);
    vulkan_device_unavailable.reset(); // the new devices are opened when first needed
    actions[Action_DecoderAuto] = automatic;
    decoder_given = true;
    decoder_value = value;
    return 0;
}

int global::SetEdit(const std::string& value)
{
    // Runs before the value is examined, so the actions are already reset when the value is
    // refused. It also runs for each --edit, which drops actions chosen before it.
    SetAll(false);
    size_t equal = value.find('=');
    if (equal == std::string::npos)
    {
        std::cerr << "Error: --edit value '" << value << "' is not in the key=value form.\n"
                  << "See --help-edit for the list of keys." << std::endl;
        return 1;
    }
    // Only the first equal sign separates, so "a=b=c" sets key "a" to "b=c".
    edit_values[value.substr(0, equal)] = value.substr(equal + 1);
    edit_mode = true;
    return 0;
}

int global::SetThreads(const std::string& value)
{
    if (!IsNonNegativeInteger(value))
        return Error_Invalid("-threads", value, " value, it must be 0 or a positive number");
    // The text is passed on as typed; 0 is accepted here, unlike for --io-threads.
    ffmpeg_output_options["threads"] = value;
    return 0;
}

int global::SetIoThreads(const std::string& value)
{
    // Zero stands for both a typed 0 and a text that is no valid integer, so one test refuses
    // both. The conversion can't overflow, since the check has already limited the value.
    io_threads = IsNonNegativeInteger(value) ? std::strtoull(value.c_str(), nullptr, 10) : 0;
    if (!io_threads)
        return Error_Invalid("--io-threads", value, " value, it must be a non zero positive number.");
    return 0;
}

int global::SetFrameRate(const std::string& value)
{
    if (!IsPositiveRate(value))
        return Error_Invalid("-framerate", value, " value, it must be a positive number");
    // Kept as text, so a quotient such as "24000/1001" is not rounded to a floating-point number.
    // It goes with the input options, while the thread count goes with the output options.
    ffmpeg_input_options["framerate"] = value;
    return 0;
}
