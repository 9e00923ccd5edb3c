/*
 * Takes single-dash ffmpeg options from the command line into the run's ffmpeg_output_options,
 * keyed by name without the dash, then fills the gaps with FFV1/FLAC defaults. SetFFmpegOption
 * stores a value only after checking it against what its option accepts; an option it does not
 * handle goes to RejectOption, which asks the executable for its help merely to choose the error
 * message. SetFFmpegDefaults has to run after the last option is stored, because it keeps existing
 * entries and derives others from them. The help and encoder probes each split into a function
 * that runs the command and one that searches its text.
 */
#include "cli/ffmpeg_options.h"

#include "cli/ffmpeg_probes.h"
#include "cli/global.h"
#include "cli/option_values.h"
#include "core/command.h"

#include <cstring>
#include <iostream>

namespace
{

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The executable's output, one line at a time; a line longer than `piece`
// bytes is cut there, as a reader of fixed-size pieces would see its start.
template <typename line_function>
void ForEachLineStart(const std::string& text, size_t piece, line_function&& examine)
{
    // Empty lines and a last line without a line break are passed too. The walk ends early as soon
    // as `examine` returns true.
    size_t begin = 0;
    while (begin < text.size())
    {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (examine(text.substr(begin, std::min(end - begin, piece))))
            return;
        // Continues after the line break, not after the cut, so the tail of an overlong line is
        // dropped and never taken for a line of its own.
        begin = end + 1;
    }
}

int Refuse_Invalid(const std::string& option, const std::string& value)
{
    std::cerr << "Invalid \"" << option << ' ' << value << "\" value, it must be a number" << std::endl;
    return 1;
}

// "ffv1_vulkan" or "ffv1_vulkan:" and one decimal digit: the device index as
// text ("0" without the suffix), empty when the value is neither.
std::string VulkanEncoderDevice(const std::string& value)
{
    static const std::string word = "ffv1_vulkan";
    if (value == word)
        return "0";
    // The size test comes first so that the index of the ':' is in range. It also limits the
    // device to one digit: "ffv1_vulkan:2" gives "2", while "ffv1_vulkan:10" is one character too
    // long and gives an empty text.
    if (value.size() == word.size() + 2 && value.compare(0, word.size(), word) == 0 && value[word.size()] == ':'
        && value.back() >= '0' && value.back() <= '9')
        return std::string(1, value.back());
    return std::string();
}

} // namespace

bool IsPositiveInteger(const std::string& text)
{
    // The second test excludes zero however it is spelled: "000" holds nothing but '0', while
    // "010" passes.
    return IsNonNegativeInteger(text) && text.find_first_not_of('0') != std::string::npos;
}

void FFmpegOption_Names(const std::string& option, std::string& name, std::string& alternative)
{
    // substr(1) throws on an empty text, hence the separate case.
    name = option.empty() ? std::string() : option.substr(1);
    size_t colon = name.find(':');
    if (colon != std::string::npos)
        name.resize(colon);
    alternative = name.size() >= 3 && name.compare(0, 2, "no") == 0 ? name.substr(2) : std::string();
}

bool FFmpegHelp_ListsOption(const std::string& help, const std::string& option)
{
    std::string name, alternative;
    FFmpegOption_Names(option, name, alternative);
    bool found = false;
    ForEachLineStart(help, 1023, [&](const std::string& line) {
        size_t pos = 0;
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] != '-')
            return false;
        ++pos;
        size_t end = line.find_first_of(" [<\r\n", pos);
        std::string word = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Without the empty test, a line holding a lone dash would match an option that has no
        // alternative. Overwriting `found` on each line is harmless because a match ends the walk.
        found = word == name || (!alternative.empty() && word == alternative);
        return found;
    });
    return found;
}

int FFmpegKnowsOption(const std::string& executable, const std::string& option)
{
    command_result result = Command_Run(executable + " -hide_banner -h full 2>/dev/null");
    // Kept apart from 0 so that RejectOption does not call an option unknown when the help could
    // not be read.
    if (!result.Succeeded())
        return -1;
    return FFmpegHelp_ListsOption(result.Output, option) ? 1 : 0;
}

bool FFmpegEncoders_Lists(const std::string& list, const std::string& encoder)
{
    bool found = false;
    ForEachLineStart(list, 1023, [&](const std::string& line) {
        size_t pos = 0;
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        // Skips the capability letters to reach the name. In " V..... ffv1 text" the letters end
        // at 7, the name starts at 8 and ends at 12, so four characters are compared. A line with
        // a single word has no name and is passed over.
        size_t flags_end = line.find_first_of(" \t", pos);
        if (flags_end == std::string::npos || flags_end == pos)
            return false;
        pos = flags_end;
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        size_t end = line.find_first_of(" \t\r", pos);
        // Compares the whole word, so "ffv1" is not found in a line naming "ffv1_vulkan".
        found = line.compare(pos, end == std::string::npos ? std::string::npos : end - pos, encoder) == 0;
        return found;
    });
    return found;
}

int FFmpegKnowsEncoder(const std::string& executable, const std::string& encoder)
{
    command_result result = Command_Run(executable + " -hide_banner -encoders 2>/dev/null");
    if (!result.Succeeded())
        return -1;
    return FFmpegEncoders_Lists(result.Output, encoder) ? 1 : 0;
}

int global::SetFFmpegOption(const char* const* argv, int& position, int argc)
{
    const std::string option = argv[position];
    // Must agree with the branches below: a name added here without its own branch would fall
    // through to the end and be stored as "slices".
    static const char* const tested[] = {"-c:a",  "-c:v", "-coder", "-context",  "-f",
                                         "-g",    "-level", "-map", "-slicecrc", "-slices"};
    bool known = false;
    for (const char* name : tested)
        known = known || option == name;
    if (!known)
        return RejectOption(option, bin_name);
    if (position + 1 >= argc)
        return Error_NotTested(option);
    // Moves `position` onto the value, where the caller finds it on return. It stays on the option
    // when the option is unknown or has no value.
    const std::string value = argv[++position];

    // Matches the exact text, so "01" is not "1". A repeated option overwrites the earlier value.
    auto accept_one_of = [&](std::initializer_list<const char*> values, const char* key) {
        for (const char* accepted : values)
            if (value == accepted)
            {
                ffmpeg_output_options[key] = value;
                return 0;
            }
        return Error_NotTested(option, value);
    };

    if (option == "-c:a")
        return accept_one_of({"copy", "flac"}, "c:a");
    if (option == "-c:v")
    {
        if (value == "ffv1")
        {
            ffmpeg_output_options["c:v"] = "ffv1";
            actions[Action_EncoderVulkan] = false;
            // The device and the upload filter served only the Vulkan
            // encoder: with the processor's encoder the filter would hand it
            // frames in device memory.
            ffmpeg_output_options.erase("init_hw_device");
            auto vf = ffmpeg_output_options.find("vf");
            // Removes only the filter that the Vulkan branch sets; another "vf" value stays.
            if (vf != ffmpeg_output_options.end() && vf->second == "hwupload")
                ffmpeg_output_options.erase(vf);
            return 0;
        }
        std::string device = VulkanEncoderDevice(value);
        if (device.empty())
            return Error_NotTested(option, value);
        ffmpeg_output_options["c:v"] = "ffv1_vulkan";
        // "ffv1_vulkan:2" gives "vulkan=vk:2". These entries and the action flag are set together
        // and undone together by the "ffv1" branch above.
        ffmpeg_output_options["init_hw_device"] = "vulkan=vk:" + device;
        ffmpeg_output_options["vf"] = "hwupload";
        actions[Action_EncoderVulkan] = true;
        return 0;
    }
    if (option == "-coder")
        return accept_one_of({"0", "1", "2"}, "coder");
    if (option == "-context")
        return accept_one_of({"0", "1"}, "context");
    if (option == "-f")
        return accept_one_of({"matroska"}, "f");
    if (option == "-g")
    {
        if (!IsPositiveInteger(value))
            return Refuse_Invalid(option, value);
        ffmpeg_output_options["g"] = value;
        return 0;
    }
    if (option == "-level")
        return accept_one_of({"0", "1", "3"}, "level");
    // Accepted without storing anything.
    if (option == "-map")
        return value == "0" ? 0 : Error_NotTested(option, value);
    if (option == "-slicecrc")
        return accept_one_of({"0", "1"}, "slicecrc");
    // -slices
    if (!IsPositiveInteger(value))
        return Error_NotTested(option, value);
    ffmpeg_output_options["slices"] = value;
    return 0;
}

int global::RejectOption(const std::string& option, const std::string& executable)
{
    int known = 0;
    // A name with two dashes is not looked up in ffmpeg, whose options take one, and is reported
    // as unknown without starting a process.
    if (option.compare(0, 2, "--") != 0)
        known = FFmpegKnowsOption(executable.empty() ? DefaultBinName() : executable, option);
    if (known < 0)
        std::cerr << "Error: option " << option << " is unknown, or is an FFmpeg option not yet tested.\n"
                  << "See --help for the list of options, or please contact " INKWASHED_SUPPORT_CONTACT
                     " if you want support of such option."
                  << std::endl;
    else if (known > 0)
        std::cerr << "Error: FFmpeg option " << option << " not yet tested.\n"
                  << "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such option." << std::endl;
    else
        std::cerr << "Error: unknown option " << option << ".\n"
                  << "See --help for the list of options." << std::endl;
    return 1;
}

int global::SetFFmpegDefaults()
{
    auto& o = ffmpeg_output_options;
    // try_emplace leaves a value given by the user as it is, here and below.
    o.try_emplace("f", "matroska");
    o.try_emplace("c:v", "ffv1");
    o.try_emplace("c:a", "flac");
    // The remaining defaults and the level check apply to the "ffv1" encoder alone; with
    // "ffv1_vulkan" nothing more is added.
    if (o["c:v"] != "ffv1")
        return 0;
    o.try_emplace("coder", "1");
    o.try_emplace("context", "1");
    o.try_emplace("g", "1");
    auto slices = o.find("slices");
    bool one_slice = slices != o.end() && slices->second == "1";
    // "-slices 1" alone gives level 1; no slices or "-slices 4" gives level 3, and slicecrc 1 with
    // it.
    o.try_emplace("level", one_slice ? "1" : "3");
    const std::string level = o["level"];
    bool sliceless_level = level == "0" || level == "1";
    if (!sliceless_level)
        o.try_emplace("slicecrc", "1");
    // Reached only with a level the user chose, since the default is 3 unless there is one slice.
    // "-level 1" alone is refused, "-level 1 -slices 1" passes.
    if (sliceless_level && !one_slice)
    {
        std::cerr << "\" -level " << level << "\" does not permit slices, is it intended ? if so, add \" -slices 1\" to the command."
                  << std::endl;
        return 1;
    }
    return 0;
}
