// A stand-in for the ffmpeg executable: a shell script that answers the
// probes with canned texts (the full help, the encoder list, the version) and,
// for any other call, records its arguments (NUL-separated, so that blanks,
// quotes and line breaks stay visible) and the concatenation lists it is
// given, then ends with the chosen status.
#pragma once

#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace test_support
{

struct fake_ffmpeg_settings
{
    std::string help = "-y                  overwrite output files\n"
                       "-stdin              enable or disable interaction on standard input\n"
                       "  -slices            <int>        E..V....... set the number of slices\n";
    std::string encoders = " V.S... ffv1                 FFmpeg video codec #1\n"
                           " A..... flac                 FLAC (Free Lossless Audio Codec)\n";
    std::string version = "ffmpeg version 5.1.9 Copyright\nlibavcodec     59. 37.100 / 59. 37.100\n";
    // The exit status of an encoding call; -9 kills the script with SIGKILL.
    int status = 0;
    // When not empty, the encoding call writes this text to its output
    // argument (the name after the first "-f matroska").
    std::string output_content;
    // Shell commands the encoding call runs last, before it ends.
    std::string also;
};

class fake_ffmpeg
{
public:
    fake_ffmpeg(const temp_dir& dir, const fake_ffmpeg_settings& settings = fake_ffmpeg_settings());

    // The executable's path, and the same quoted for the shell (bin_name).
    const std::string& Path() const { return path_; }
    std::string BinName() const;
    // The arguments of the last encoding call (without the program name);
    // empty when it was not called.
    std::vector<std::string> Arguments() const;
    // Every concatenation list the encoding call was given, one after the other.
    std::string Lists() const;
    // The probes run so far, one word a line ("help", "encoders", "version").
    std::string Probes() const;
    bool Called() const;

private:
    std::string folder_;
    std::string path_;
};

} // namespace test_support
