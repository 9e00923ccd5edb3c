#include "cli/ffmpeg_command.h"

#include "cli/core.h"
#include "cli/ffmpeg_options.h"
#include "cli/packed_output.h"
#include "cli/run_reports.h"
#include "cli/signals.h"
#include "core/command_system.h"
#include "core/platform.h"
#include "core/text.h"
#include "reversibility/intermediate_write.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include <sys/wait.h>

namespace
{

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

void ContactLine(const char* what)
{
    std::cerr << "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such " << what << std::endl;
}

// The image demuxer and decoder of a flavour, empty for audio and AVI.
std::string ImageDecoder(const std::string& flavour_name)
{
    if (StartsWith(flavour_name, "DPX/"))
        return " -c:v dpx";
    if (StartsWith(flavour_name, "TIFF/"))
        return " -c:v tiff";
    if (StartsWith(flavour_name, "PSD/"))
        return " -c:v psd";
    if (StartsWith(flavour_name, "EXR/"))
        // Half floats as 16-bit integers: the bits go through unchanged.
        return " -c:v exr -consider_float16_as_uint16 1";
    return std::string();
}

bool IsExr(const stream& s) { return StartsWith(s.flavour_name, "EXR/"); }

// What the installed ffmpeg must know before anything is encoded with it:
// the option that keeps OpenEXR half floats as they are (without it they
// would be converted, and the restored pictures would differ), and the
// Vulkan encoder when it is asked for. With -d an executable that cannot be
// asked does not stop the printed command.
int CheckEncoderSupport(core& run)
{
    bool exr = false;
    for (const stream& s : run.streams)
        exr = exr || IsExr(s);
    if (exr)
    {
        int known = FFmpegKnowsOption(run.bin_name, "-consider_float16_as_uint16");
        if (known == 0 || (known < 0 && !run.display_command))
        {
            std::cerr << "Error: OpenEXR files can not be encoded losslessly with the FFmpeg binary " << run.bin_name << ",\n"
                      << (known ? "       it can not be run to ask whether it knows the option -consider_float16_as_uint16.\n"
                                : "       it does not know the option -consider_float16_as_uint16 (half floats would be converted).\n")
                      << "Please use an FFmpeg build that knows this option (--bin-name)." << std::endl;
            return 1;
        }
    }
    if (run.ffmpeg_output_options["c:v"] == "ffv1_vulkan")
    {
        int known = FFmpegKnowsEncoder(run.bin_name, "ffv1_vulkan");
        if (known == 0 || (known < 0 && !run.display_command))
        {
            std::cerr << "Error: the FFmpeg binary " << run.bin_name
                      << (known ? " can not be run to ask for its encoders" : " has no ffv1_vulkan encoder")
                      << ", -c:v ffv1_vulkan can not be used.\n"
                      << "Please use an FFmpeg build that has it (--bin-name), or -c:v ffv1." << std::endl;
            return 1;
        }
    }
    return 0;
}

// " -" + key, and " " + value unless the value is empty.
std::string OptionText(const std::string& key, const std::string& value)
{
    return " -" + key + (value.empty() ? std::string() : " " + ShellWord(value));
}

// ffmpeg has said what went wrong; this says what it means for the run.
void Report_Failure(int status, const std::string& first_input)
{
    std::string reason = "the ffmpeg command ";
    if (status == -1)
        reason += "could not be started";
    else if (WIFSIGNALED(status))
        reason += "was ended by signal " + std::to_string(WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        reason += "could not be run (exit status 127)";
    else
        reason += "failed with exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
    NotEncoded_Report(reason, first_input);
}

// The framemd5 output: every track of every input, in the order of the
// Matroska file's tracks (without the sound with --framemd5-an). Pictures
// are hashed as ffmpeg decodes them; each sound track at its source's own
// sample format, so that every bit of a sample counts (ffmpeg's default for
// framemd5 would be 16-bit).
std::string FrameMd5Output(const core& run, const std::string& name)
{
    const bool no_sound = run.actions[Action_FrameMd5NoAudio];
    std::string text;
    for (size_t k = 0; k < run.streams.size(); ++k)
    {
        const stream& s = run.streams[k];
        if (!no_sound)
            text += " -map " + std::to_string(k);
        else if (!s.slices.empty())
            text += " -map " + std::to_string(k) + ":v";
    }
    if (no_sound)
        text += " -an";
    else
    {
        uint64_t sound_track = 0;
        for (const stream& s : run.streams)
        {
            const std::string encoder = PcmEncoder(s.sound);
            if (encoder.empty())
                continue;
            // An AVI file's tracks beyond its video are its sound.
            const uint64_t tracks = s.is_avi ? s.extra_tracks : 1;
            for (uint64_t t = 0; t < tracks; ++t)
                text += " -c:a:" + std::to_string(sound_track++) + " " + encoder;
        }
    }
    return text + " -f framemd5 " + QuoteForShell(FFmpegPath(name));
}

// Everything after the inputs and their maps: the output options, the
// attachments, the output, the extra arguments and the framemd5 output, with
// `options` as the output options and the output and framemd5 named as given.
std::string OutputPart(const core& run, const std::map<std::string, std::string>& options, bool version2, uint64_t next_stream,
                       const std::string& output, const std::string& framemd5)
{
    std::string command;
    // A stream with a filter of its own (a bottom-up DPX sequence is put
    // upright) gets its chain per video output stream, its filter before the
    // filter of all video (the upload of ffv1_vulkan); the other video
    // streams keep that one alone.
    const bool stream_filters =
        std::any_of(run.streams.begin(), run.streams.end(), [](const stream& s) { return !s.video_filter.empty(); });
    for (const auto& [key, value] : options)
        if (!stream_filters || key != "vf")
            command += OptionText(key, value);
    if (stream_filters)
    {
        auto all_video = options.find("vf");
        const std::string user_filter = all_video == options.end() ? std::string() : all_video->second;
        uint64_t video = 0;
        for (const stream& s : run.streams)
        {
            if (s.slices.empty())
                continue; // audio
            std::string chain = ComposeVideoFilter(s.video_filter, user_filter);
            if (!chain.empty())
                command += " -filter:v:" + std::to_string(video) + " " + ShellWord(chain);
            ++video;
        }
    }

    if (!run.actions[Action_Version2])
        for (const attachment& a : run.attachments)
        {
            std::string n = std::to_string(next_stream++);
            command += " -attach " + QuoteForShell(FFmpegPath(a.path)) + " -metadata:s:" + n
                       + " mimetype=application/octet-stream -metadata:s:" + n + " " + QuoteForShell("filename=" + a.relative_name);
        }
    std::string n = std::to_string(next_stream++);
    if (!version2)
        command += " -attach " + QuoteForShell(FFmpegPath(run.reversibility_file_name)) + " -metadata:s:" + n
                   + " mimetype=application/octet-stream -metadata:s:" + n + " \"filename=INKwashed reversibility data\" ";

    command += " -f matroska " + QuoteForShell(FFmpegPath(output));
    for (const std::string& argument : run.output_arguments)
        command += " " + ShellWord(argument);
    if (run.actions[Action_FrameMd5])
        command += FrameMd5Output(run, framemd5);

    return command;
}

void RemoveAll(std::vector<std::unique_ptr<intermediate_write>>& lists)
{
    for (auto& list : lists)
        list->Remove();
    lists.clear();
}

// A track under a refusal, one line: its number and name as the track
// report gave them, and its value.
std::string TrackLine(size_t index, const stream& s, const std::string& prefix, const std::string& value)
{
    const std::string& name = Stream_DisplayName(s);
    return "       Track " + std::to_string(index + 1) + " (" + (prefix.size() < name.size() ? name.substr(prefix.size()) : name) +
           "): " + value + "\n";
}

// The slice count that fits every video track: as many lines of slices as
// the track with the fewest, as many slices a line as the track with the
// fewest. No frame gets more lines or columns than its own grid had, and the
// rule between lines and columns holds as it held for the track of the
// fewest lines. 0 when a frame is too small for 2 lines: the single slice it
// takes does not fit a large frame.
uint64_t CommonSliceCount(const std::vector<stream>& streams)
{
    uint64_t rows = UINT64_MAX, columns = UINT64_MAX;
    for (const stream& s : streams)
        if (!s.slices.empty())
        {
            rows = std::min(rows, s.slice_rows);
            columns = std::min(columns, s.slice_columns);
        }
    return rows >= 2 && rows != UINT64_MAX ? rows * columns : 0;
}

// "24.000000" as "24", "23.976000" as "23.976".
std::string RateText(std::string rate)
{
    if (rate.find('.') == std::string::npos || rate.find('/') != std::string::npos)
        return rate;
    while (rate.back() == '0')
        rate.pop_back();
    if (rate.back() == '.')
        rate.pop_back();
    return rate;
}

// Video tracks whose slice counts differ: each with its count, then the
// option that packs them all with one count.
std::string SlicesRefusal(const core& run)
{
    const std::string prefix = CommonPrefix(run);
    std::string text = "Error: untested multiple slices counts.\n";
    for (size_t i = 0; i < run.streams.size(); ++i)
        if (!run.streams[i].slices.empty())
        {
            const std::string& count = run.streams[i].slices;
            text += TrackLine(i, run.streams[i], prefix, count + (count == "1" ? " slice" : " slices"));
        }
    if (uint64_t count = CommonSliceCount(run.streams))
        text += "       \"-slices " + std::to_string(count) + "\" packs them with one slice count.\n";
    return text;
}

// Video tracks whose frame rates differ: each with its rate, then the option
// that packs them all with the first one (the files are restored as they
// are; the track of another rate plays at that one).
std::string FrameRatesRefusal(const core& run, const std::string& rate)
{
    const std::string prefix = CommonPrefix(run);
    std::string text = "Error: untested multiple frame rates.\n";
    for (size_t i = 0; i < run.streams.size(); ++i)
    {
        const stream& s = run.streams[i];
        if (!s.is_avi && !s.slices.empty() && !s.frame_rate.empty())
            text += TrackLine(i, s, prefix, RateText(s.frame_rate) + " frames per second");
    }
    return text + "       \"-framerate " + RateText(rate) + "\" packs them with one frame rate.\n";
}

} // namespace

std::string DefaultName(const std::string& first_input, const char* suffix)
{
    std::string name = first_input;
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    return name + suffix;
}

std::string EscapePattern(const std::string& pattern)
{
    size_t keep = std::string::npos;
    size_t last_digit = pattern.find_last_of("0123456789");
    if (last_digit != std::string::npos)
        keep = pattern.rfind('%', last_digit);
    std::string result;
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        result += pattern[i];
        if (pattern[i] == '%' && i != keep)
            result += '%';
    }
    return result;
}

std::string QuoteForConcat(const std::string& path)
{
    std::string result = "'";
    for (char c : path)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

bool LooksLikePattern(const std::string& path)
{
    int fields = 0;
    for (size_t i = 0; i < path.size(); ++i)
    {
        if (path[i] != '%')
            continue;
        ++i;
        while (i < path.size() && IsDigit(path[i]))
            ++i;
        if (i >= path.size())
            return false;
        if (path[i] == 'd')
            ++fields;
        else if (path[i] != '%')
            return false;
    }
    return fields == 1;
}

std::string ShellWord(const std::string& text)
{
    if (text.empty())
        return QuoteForShell(text);
    for (char c : text)
    {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
        for (char s : std::string("_./-+,:@%="))
            plain = plain || c == s;
        if (!plain)
            return QuoteForShell(text);
    }
    return text;
}

std::string FFmpegPath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    size_t component_end = path.find('/');
    if (path[0] == '-' || path.substr(0, component_end).find(':') != std::string::npos)
        return "./" + path;
    return path;
}

std::string PcmEncoder(const sample_format& format)
{
    if (!format.bit_depth)
        return std::string();
    const char* kind = format.sign == 2 ? "f" : format.sign == 1 ? "s" : "u";
    std::string name = "pcm_" + std::string(kind) + std::to_string(format.bit_depth);
    if (format.bit_depth > 8)
        name += format.big_endian ? "be" : "le";
    return name;
}

bool ConcatRate_Parse(const std::string& text, double& numerator, uint64_t& denominator)
{
    size_t pos = 0;
    while (pos < text.size() && IsDigit(text[pos]))
        ++pos;
    if (pos < text.size() && text[pos] == '.')
    {
        ++pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
    }
    if (pos == 0 || (pos == 1 && text[0] == '.'))
        return false;
    numerator = std::strtod(text.substr(0, pos).c_str(), nullptr);
    denominator = 1;
    if (pos < text.size() && text[pos] == '/')
    {
        size_t begin = ++pos;
        while (pos < text.size() && IsDigit(text[pos]))
            ++pos;
        if (pos == begin || pos - begin > 18)
            return false;
        denominator = std::strtoull(text.substr(begin, pos - begin).c_str(), nullptr, 10);
    }
    if (pos != text.size() || !numerator || !denominator)
        return false;
    double rate = numerator / double(denominator);
    return rate > 0.5 && rate <= 1000;
}

bool ConcatList_Build(const std::string& file_list_text, const std::string& rate, const std::string& current_directory,
                      std::string& list)
{
    double numerator;
    uint64_t denominator;
    if (!ConcatRate_Parse(rate, numerator, denominator))
        return false;
    list.clear();
    int64_t carry = 0; // microseconds of the current second already given out
    double accumulated = 0;
    size_t begin = 0;
    while (begin < file_list_text.size())
    {
        size_t end = file_list_text.find('\n', begin);
        if (end == std::string::npos)
            end = file_list_text.size();
        std::string path = file_list_text.substr(begin, end - begin);
        begin = end + 1;
        if (path.empty() || path[0] != '/')
            path = current_directory + "/" + path;
        list += "file " + QuoteForConcat(path) + "\n";
        if (LooksLikePattern(path))
            list += "option pattern_type none\n";

        // Each duration is this frame's end time, rounded to the microsecond,
        // minus the previous frame's: the sum is exact at every frame.
        accumulated += double(denominator);
        int64_t end_time = int64_t(std::llround(accumulated / numerator * 1000000));
        int64_t duration = end_time - carry;
        std::string micro = std::to_string(duration % 1000000);
        list += "duration " + std::to_string(duration / 1000000) + "." + std::string(6 - micro.size(), '0') + micro + "\n";
        carry += duration;
        if (carry >= 1000000)
        {
            carry -= 1000000;
            accumulated -= numerator;
        }
    }
    return true;
}

bool LineBreak_Refused(const char* what, const std::string& name, const char* advice)
{
    if (name.find('\n') == std::string::npos)
        return false;
    std::string shown;
    for (char c : name)
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::cerr << "Error: the " << what << " \"" << shown << "\" holds a line break, which the ffmpeg command can not take.";
    if (advice)
        std::cerr << '\n' << advice;
    std::cerr << std::endl;
    return true;
}

int FFmpegStatus_Fold(int status)
{
    if (status > 255 && !(status & 0xFF))
        return status + 1;
    return status;
}

int BuildFFmpegCommand(core& run, const std::string& first_input, bool version2, packed_output& packed, ffmpeg_outcome* outcome)
{
    if (outcome)
        *outcome = ffmpeg_outcome();
    if (int result = run.SetFFmpegDefaults())
        return result;
    if (int result = CheckEncoderSupport(run))
        return result;
    auto& input_options = run.ffmpeg_input_options;
    auto& output_options = run.ffmpeg_output_options;

    if (run.output_name.empty())
        run.output_name = DefaultName(first_input, ".mkv");
    if (run.actions[Action_FrameMd5] && run.framemd5_name.empty())
        run.framemd5_name = DefaultName(first_input, ".framemd5");
    std::vector<const std::string*> names;
    for (const stream& s : run.streams)
        names.insert(names.end(), {&s.first_file_name, &s.pattern});
    for (const attachment& a : run.attachments)
        names.insert(names.end(), {&a.path, &a.relative_name});
    names.insert(names.end(), {&run.reversibility_file_name, &run.output_name, &run.framemd5_name});
    for (const std::string* name : names)
        if (LineBreak_Refused("file name", *name, "Please rename the file."))
            return 1;

    if (!output_options.count("slices"))
    {
        std::string slices;
        for (const stream& s : run.streams)
        {
            if (s.slices.empty())
                continue;
            if (slices.empty())
                slices = s.slices;
            else if (s.slices != slices)
            {
                std::cerr << SlicesRefusal(run);
                ContactLine("file.");
                return 1;
            }
        }
        if (!slices.empty() && slices != "0")
            output_options["slices"] = slices;
    }

    // The image sequences share one input frame rate. An AVI file has its
    // own: its rate takes no part, and the option is never written before it.
    if (!(run.streams.size() == 1 && run.streams[0].is_avi) && !input_options.count("framerate"))
    {
        std::string rate;
        for (const stream& s : run.streams)
        {
            if (s.is_avi || s.frame_rate.empty())
                continue;
            if (rate.empty())
                rate = s.frame_rate;
            else if (!s.slices.empty() && s.frame_rate != rate)
            {
                std::cerr << FrameRatesRefusal(run, rate);
                ContactLine("file");
                return 1;
            }
        }
        input_options["framerate"] = rate.empty() ? "24" : rate;
    }
    if (input_options.count("framerate"))
        input_options["r"] = input_options["framerate"];

    std::string command = run.bin_name + " -xerror";
    // ffmpeg reads no key from the terminal when the answer is given.
    if (output_options.count("y") || output_options.count("n"))
        command += " -nostdin";

    std::vector<std::unique_ptr<intermediate_write>> lists;
    const std::string current_directory = platform::CurrentDirectory();
    for (size_t i = 0; i < run.streams.size(); ++i)
    {
        stream& s = run.streams[i];
        bool image_sequence = !s.slices.empty() && !s.is_avi;
        std::string decoder = ImageDecoder(s.flavour_name);
        if (s.file_list_text.empty())
        {
            if (image_sequence)
                for (const auto& [key, value] : input_options)
                    command += " -" + key + " " + ShellWord(value);
            if (!decoder.empty())
            {
                command += " -f image2" + decoder;
                if (IsExr(s))
                    output_options["metadata:s:v"] = "WARNING=Pixel content is IEEE 754 floating-point format";
            }
            if (!s.first_number.empty())
                command += " -start_number " + ShellWord(s.first_number);
            if (s.pattern.empty() && !decoder.empty() && s.first_file_name.find('%') != std::string::npos)
                command += " -pattern_type none";
            command += " -i " + QuoteForShell(FFmpegPath(s.pattern.empty() ? s.first_file_name : EscapePattern(s.pattern)));
        }
        else
        {
            if (image_sequence)
                for (const auto& [key, value] : input_options)
                {
                    if (key != "framerate")
                    {
                        command += " -" + key + " " + ShellWord(value);
                        continue;
                    }
                    command += " -r " + ShellWord(value);
                    std::string list;
                    if (!ConcatList_Build(s.file_list_text, value, current_directory, list))
                    {
                        std::cerr << "Error: issue with frame rate " << value << ".\n";
                        ContactLine("content.");
                        RemoveAll(lists);
                        return 1;
                    }
                    s.file_list_text = list;
                }
            command += " -f concat -safe 0" + decoder;

            auto list_file = std::make_unique<intermediate_write>();
            list_file->Name = run.reversibility_file_name + "." + std::to_string(i) + ".FileList.txt";
            list_file->Channel = run.PromptChannel();
            list_file->Write(reinterpret_cast<const uint8_t*>(s.file_list_text.data()), s.file_list_text.size());
            list_file->Close();
            command += " -i " + QuoteForShell(FFmpegPath(list_file->Name));
            lists.push_back(std::move(list_file));
        }
        if (run.errors.HasErrors())
        {
            RemoveAll(lists);
            return 1;
        }
    }

    // Output stream numbers: one per track of every input (an AVI file gives
    // its video and every audio track).
    uint64_t next_stream = 0;
    for (const stream& s : run.streams)
        next_stream += 1 + s.extra_tracks;
    if (run.streams.size() >= 2)
        for (size_t k = 0; k < run.streams.size(); ++k)
            command += " -map " + std::to_string(k);

    if (!run.quiet)
        std::cerr << std::endl;

    if (run.display_command)
    {
        // The command as the user runs it: the real names, and ffmpeg's own
        // overwrite question or the user's -y or -n.
        std::cout << command << OutputPart(run, output_options, version2, next_stream, run.output_name, run.framemd5_name);
        if (run.actions[Action_Version2])
            std::cout << " && cat " << QuoteForShell(run.reversibility_file_name) << " >> " << QuoteForShell(run.output_name);
        std::cout << " && rm " << QuoteForShell(run.reversibility_file_name);
        for (const auto& list : lists)
            std::cout << " " << QuoteForShell(list->Name);
        std::cout << std::endl;
        if (outcome)
            outcome->printed = true;
        return 0;
    }

    // ffmpeg writes the temporary files reserved beside the real names, after
    // the overwrite rules were applied to those: it replaces them (-y).
    if (int refused = packed.Reserve(run, first_input))
    {
        RemoveAll(lists);
        return refused;
    }
    std::map<std::string, std::string> options = output_options;
    options.erase("n");
    options["y"] = std::string();
    command += OutputPart(run, options, version2, next_stream, packed.Output(), packed.FrameMd5());

    std::cout.flush();
    // The shell gives way to ffmpeg (exec): a stopping signal passed on to the
    // command reaches ffmpeg itself, not a shell waiting for it. A stop asked
    // before ffmpeg's process id was known is passed on as it starts.
    std::atomic<int>& child = StopSignals_Child();
    int raw_status = Command_System("exec " + command, &child, [&run, &child] {
        if (run.stop_requested.load())
            kill(child.load(), SIGTERM);
    });
    if (outcome)
        outcome->ran = true;
    if (raw_status)
        Report_Failure(raw_status, first_input);
    int status = FFmpegStatus_Fold(raw_status);
    for (const auto& list : lists)
        if (list->Remove() && !status)
            status = 1;
    return status;
}

int RunFFmpeg(core& run, bool version2, packed_output& packed, ffmpeg_outcome* outcome)
{
    if (outcome)
        *outcome = ffmpeg_outcome();
    if (!run.streams.empty())
        return BuildFFmpegCommand(run, FirstInput(run), version2, packed, outcome);
    // Empty files alone are no more something to pack than small ones.
    if (run.attachments.empty() && run.empty_files.empty())
        return 0;
    std::cerr << "Error: no A/V content detected.\n";
    ContactLine("content.");
    return 1;
}
