/*
 * Settles which ffmpeg executable and FFmpeg libraries a run may use, and refuses at the start a
 * run whose choices can not be met. FFmpegVersion runs the executable once and keeps the parsed
 * result in the global state, where LibavcodecIsOlder and CheckDecoders find it. The executable
 * must therefore be named with SetBinName before the first probe, as nothing here resets it.
 * CheckDecoders goes from the libraries to recorded failures, Vulkan devices and finally the
 * executable; it prints no refusal itself but leaves the text in decoder_check_message and returns
 * false.
 */
#include "cli/ffmpeg_probes.h"

#include "cli/global.h"
#include "core/command.h"
#include "core/platform.h"
#include "core/text.h"
#include "decode/ffmpeg/ffmpeg_build.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffmpeg/vulkan_devices.h"

#include <iostream>
#include <thread>

namespace
{

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// scanf-like reading of "libavcodec %u.%u.%u / %u.%u.%u": blanks may stand
// before each number; returns how many numbers were read.
int ReadLibavcodecLine(const std::string& line, unsigned numbers[6])
{
    static const std::string word = "libavcodec";
    // The word has to stand at the very start of the line; a line shorter than the word compares
    // unequal and reads as 0 numbers.
    if (line.compare(0, word.size(), word) != 0)
        return 0;
    size_t pos = word.size();
    int count = 0;
    for (; count < 6; ++count)
    {
        // The fourth number follows a slash, which may have blanks before it, while the dots must
        // touch the digits before them. "libavcodec 60. 31.102 / 60. 31.102" gives 6, and the same
        // line without the slash part gives 3.
        if (count == 3)
        {
            while (pos < line.size() && IsBlank(line[pos]))
                ++pos;
            if (pos >= line.size() || line[pos] != '/')
                break;
            ++pos;
        }
        else if (count)
        {
            if (pos >= line.size() || line[pos] != '.')
                break;
            ++pos;
        }
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] < '0' || line[pos] > '9')
            break;
        unsigned value = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
        {
            // Further digits are consumed but no longer added, so the value stays at 999999999 at
            // most and can not overflow. A number that long is beyond the limits of VersionNumber,
            // which turns it into 0.
            if (value < 100000000)
                value = value * 10 + unsigned(line[pos] - '0');
            ++pos;
        }
        numbers[count] = value;
    }
    return count;
}

// Packs a version so that two of them compare as plain integers: 60.31.102 becomes 0x3C1F66. A
// part too large for its field would spill into the next one, so it gives 0, the value for
// unknown; the limit on major also keeps the int positive.
int VersionNumber(unsigned major, unsigned minor, unsigned micro)
{
    if (major > 0x7FFF || minor > 0xFF || micro > 0xFF)
        return 0;
    return int((major << 16) | (minor << 8) | micro);
}

// A name the shell takes as it stands: letters, digits and _ . / - + , : @ % ~.
bool IsShellSafe(const std::string& text)
{
    for (char c : text)
    {
        // Plain ASCII ranges do not depend on the locale, and bytes of non-ASCII names fall
        // outside them, so such names get quoted.
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (char s : std::string("_./-+,:@%~"))
            safe = safe || c == s;
        if (!safe)
            return false;
    }
    return true;
}

} // namespace

int global::SetBinName(const std::string& value)
{
    // A libavcodec library named here is the one the decoders load; the
    // executable's name stays as it was.
    if (FFmpeg_LibraryPath_Set(value))
        return 0;
    // Quoted whole whenever it holds anything else, also when it starts with
    // a double quote: a value is one file name, never a piece of shell text.
    bin_name = IsShellSafe(value) ? value : QuoteForShell(value);
    return 0;
}

std::string DefaultBinName()
{
    std::string path = FFmpeg_Binary_Find();
    return path.empty() ? std::string("ffmpeg") : QuoteForShell(path);
}

std::string global::FFmpegVersion()
{
    if (ffmpeg_version_probed)
        return ffmpeg_version;
    // Set before the command runs, so a failed probe is not repeated: later calls return the
    // stored text at once.
    ffmpeg_version_probed = true;
    // bin_name is pasted into a shell command as it is, which is why it must already be quoted
    // when it is stored.
    command_result result = Command_Run(bin_name + " -version 2>/dev/null");
    if (!result.Succeeded())
        return ffmpeg_version;
    ffmpeg_version_info info = FFmpegVersion_Parse(result.Output);
    ffmpeg_version = info.version;
    libavcodec_version = info.libavcodec;
    return ffmpeg_version;
}

bool global::LibavcodecIsOlder()
{
    // Called for its side effect of filling libavcodec_version. An unknown version, 0, does not
    // count as older.
    FFmpegVersion();
    return libavcodec_version && unsigned(libavcodec_version) < ffmpeg_build::ExecutableAvcodecOlderBelow;
}

namespace
{

const char* DeviceKind(bool is_gpu) { return is_gpu ? "GPU or of its driver" : "Vulkan implementation"; }

// A frame that no decoder could take over: what failed, and what to try.
std::string FailureMessage(const ffmpeg_decode_failure& failure)
{
    // Frames are counted from 0 inside and from 1 in the message: frame_number 0 is shown as frame
    // 1.
    std::string text = "Error: " + DecodeFailure_Describe(failure) + " failed to decode the frame " +
                       std::to_string(failure.frame_number + 1) + ",\n" +
                       "       which no other decoder can decode again (not a keyframe, or no other\n"
                       "       decoder for it), decoding is stopped. It may be an issue of this\n"
                       "       decoder";
    if (failure.is_vulkan)
        text += std::string(" (e.g. of the ") + DeviceKind(failure.is_gpu) + ")";
    text += " or of the file, test with\n";
    if (failure.is_vulkan && failure.decoders_on_device > 1)
    {
        std::string device = "vulkan";
        // Index 0 is written without a number: device 0 gives "internal+vulkan", device 2 gives
        // "internal+vulkan2".
        if (failure.device_index)
            device += std::to_string(failure.device_index);
        text += "       1 vulkan decoder on this device, e.g. --decoder internal+" + device + ".";
    }
    else
        text += "       the internal decoder, --decoder internal.";
    return text;
}

} // namespace

bool global::CheckDecoders(bool matroska_input)
{
    // A check of the produced file runs after the encoding.
    const bool check_follows = (actions[Action_Encode] || actions[Action_Check]) && !display_command &&
                               (!actions[Action_CheckChosen] || actions[Action_Check]);
    // Libraries matter only when something will be decoded. With an encoding and no choice about
    // the check, check_follows is true, as the check may still be turned on later; a choice
    // against it (Action_CheckChosen without Action_Check) makes it false.
    const bool wants_libraries =
        (actions[Action_DecoderFFmpeg] || actions[Action_DecoderVulkan]) && (matroska_input || check_follows);
    const std::string not_available = "Error: decoder value '" + decoder_value + "' is not available (";

    std::string error;
    if (wants_libraries && !FFmpeg_Load(&error))
    {
        decoder_check_message = not_available + error + ").";
        return false;
    }

    ffmpeg_decode_failure failure;
    // Looked at whichever decoder was chosen, as it does not depend on wants_libraries.
    if (DecodeFailure_First_Get(failure))
    {
        decoder_check_message = FailureMessage(failure);
        return false;
    }

    auto not_found = [&](int64_t index) {
        return not_available + "unable to find Vulkan device with index " + std::to_string(index) + ").";
    };
    if (wants_libraries)
    {
        // -1 stands for no recorded device problem. Any other index ends in a refusal, and the
        // branches below only select its wording.
        int64_t index = DecodeFailure_DeviceIndex_Get();
        if (index != -1)
        {
            std::string name;
            bool is_gpu = true;
            bool unsupported = false;
            if (!DecodeFailure_VulkanIssue_Get(name, is_gpu, unsupported))
                decoder_check_message = not_found(index);
            else if (unsupported)
                decoder_check_message = not_available +
                                        "the FFmpeg ffv1_vulkan decoder does not support this stream, e.g. FFV1 version 0 or 1, "
                                        "or is not in this FFmpeg build, not an issue of the file).";
            else
                decoder_check_message = not_available + "the FFmpeg ffv1_vulkan decoder can not be initialized on " +
                                        (name.empty() ? "the Vulkan device with index " + std::to_string(index) : name) +
                                        ", issue of this decoder, e.g. of the " + DeviceKind(is_gpu) + ", not of the file).";
            return false;
        }

        // The devices named by --decoder are opened once, before anything is
        // analysed, encoded or decoded: a device that is not there is refused
        // at once, not after hours of encoding. Their contexts stay in the
        // pool for the decoders.
        if (actions[Action_DecoderVulkan] && !vulkan_device_unavailable)
        {
            // Without a value the devices were not tried yet, -1 means that none failed to open,
            // and anything else is the first index that failed. The result is kept, so a second
            // call of CheckDecoders does not open them again.
            vulkan_device_unavailable = -1;
            for (uint64_t device : vulkan_devices)
                if (!Vulkan_Device_Open(device))
                {
                    vulkan_device_unavailable = int64_t(device);
                    break;
                }
        }
        if (actions[Action_DecoderVulkan] && *vulkan_device_unavailable != -1)
        {
            decoder_check_message = not_found(*vulkan_device_unavailable);
            return false;
        }
    }

    // The automatic decoder choice of the ffv1_vulkan encoder falls back to
    // the own decoder for the check when the libraries are not there; an
    // explicit --decoder auto is left as it is.
    if (actions[Action_DecoderAuto] && actions[Action_EncoderVulkan] && !decoder_given && !matroska_input && check_follows &&
        !FFmpeg_Load(&error))
    {
        // The load is tried last in the condition, so only when a fallback would matter, and its
        // failure has filled the error text shown below. With the automatic choice now off, a
        // later call does not repeat the notice.
        actions[Action_DecoderAuto] = false;
        actions[Action_DecoderInternal] = true;
        if (!quiet)
        {
            ProgressIndicator_Stop();
            std::cerr << "Info: FFmpeg Vulkan decoder is not available (" << error << "),\n"
                      << "      internal decoder is used for the check after encoding.\n"
                      << std::endl;
        }
    }

    // The version probe stands last so that the executable is started only for a real encoding of
    // raw input. An empty version text is taken as an executable that can not be run.
    if (matroska_input || !actions[Action_Encode] || display_command || !FFmpegVersion().empty())
        return true;
    decoder_check_message = "Error: FFmpeg binary " + bin_name + " can not be run, it is needed for encoding";
    if (!bin_name_given)
        decoder_check_message += " (ffmpeg-qz or ffmpeg is searched in the directory of the executable, in its ffmpeg, "
                                 "ffmpeg/lib or ffmpeg/bin subdirectory or in PATH)";
    decoder_check_message += ".";
    return false;
}

ffmpeg_version_info FFmpegVersion_Parse(const std::string& output)
{
    ffmpeg_version_info info;
    // The output is read in pieces of at most 255 bytes: only the piece that
    // begins a line is examined.
    constexpr size_t piece = 255;
    size_t begin = 0;
    bool first = true;
    while (begin < output.size())
    {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(begin, std::min(end - begin, piece));
        // Continues after the whole line, including what was cut off beyond 255 bytes, so the rest
        // of a long line is never mistaken for a new one.
        begin = end + 1;
        if (first)
        {
            first = false;
            size_t blank = line.find(' ');
            // The version then stays empty, which CheckDecoders treats like a failed run.
            if (blank == std::string::npos)
                continue;
            size_t start = blank + 1;
            if (line.compare(start, 8, "version ") == 0)
                start += 8;
            size_t stop = line.find_first_of(" \r\n", start);
            info.version = line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
            continue;
        }
        unsigned n[6] = {};
        int count = ReadLibavcodecLine(line, n);
        // The numbers before the slash are those ffmpeg was built with, those after it belong to
        // the library it runs with, so the second three win. With 3 to 5 numbers read the first
        // three serve, and with fewer the line changes nothing.
        if (count == 6)
            info.libavcodec = VersionNumber(n[3], n[4], n[5]);
        else if (count >= 3)
            info.libavcodec = VersionNumber(n[0], n[1], n[2]);
    }
    return info;
}

std::string CpuDescription(std::string name, unsigned threads)
{
    size_t first = name.find_first_not_of(' ');
    size_t last = name.find_last_not_of(' ');
    // Testing first is enough: both searches fail together, for an empty name or one of spaces
    // only, and that becomes "unknown CPU".
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    if (name.empty())
        name = "unknown CPU";
    // hardware_concurrency may return 0 when the count is not known; the part in parentheses is
    // then left out.
    if (threads)
        name += " (" + std::to_string(threads) + " threads)";
    return name;
}

std::string CpuDescription() { return CpuDescription(platform::ProcessorName(), std::thread::hardware_concurrency()); }
