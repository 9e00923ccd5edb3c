// What the run knows about the outside ffmpeg executable and the FFmpeg
// libraries: the executable's name as it goes into shell commands, its
// version probe ("ffmpeg -version": the version text and the libavcodec it
// uses), the decoder availability check made before a Matroska input is
// decoded or checked and before the first raw file of an encoding is taken
// (global::SetBinName, FFmpegVersion, LibavcodecIsOlder, CheckDecoders), and
// the processor line of the statistics.
#pragma once

#include <cstdint>
#include <string>

// The executable used when none was named: the one found beside the tool or
// in PATH, quoted for the shell, else the bare name "ffmpeg".
std::string DefaultBinName();

// What the "-version" output tells: the version text of its first line (the
// word after the program name, after "version " when present) and the
// libavcodec version in use, (major << 16) | (minor << 8) | micro, 0 when no
// line tells it.
struct ffmpeg_version_info
{
    std::string version;
    int libavcodec = 0;
};
ffmpeg_version_info FFmpegVersion_Parse(const std::string& output);

// The processor line of the statistics: "<name> (<n> threads)", the name
// trimmed of blanks, "unknown CPU" when the system does not tell it.
std::string CpuDescription();
std::string CpuDescription(std::string name, unsigned threads);
