/*
 * Synthesises raw PCM with sox, has the chosen tool encode it, and cuts the FLAC file into its
 * codec private data and frames. Both encoding functions end in the same splitter, which walks the
 * metadata block headers to find where frames may begin, then asks ffprobe where each one lies.
 * The pieces are copied into the caller's stream, which does not depend on the files afterwards.
 * The first failure stops the work with a message, and the stream may then be partly filled.
 */
#include "support/flac_streams.h"

#include <sstream>

namespace test_support
{

namespace
{

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

bool Flac_Make(const temp_dir& dir, const std::string& tool, unsigned bits, unsigned channels, unsigned sample_rate,
               double seconds, flac_stream& stream, std::string& message)
{
    for (const char* program : {"sox", "ffprobe", tool.c_str()})
        if (!HaveProgram(program))
        {
            message = std::string(program) + " is missing (tools/deps.txt; run make deps)";
            return false;
        }

    // Sample rate and duration are not part of the name, so calls that differ only in these reuse
    // the same two files.
    const std::string name = tool + "_" + std::to_string(bits) + "_" + std::to_string(channels);
    const std::string raw = dir.File(name + ".raw");
    const std::string flac = dir.File(name + ".flac");
    const std::string format = " -t raw -e signed -b " + std::to_string(bits) + " -c " + std::to_string(channels) + " -r " +
                               std::to_string(sample_rate) + " ";
    // Noise of every channel in its own tone, so a channel mix-up shows.
    std::ostringstream synth;
    synth << "sox -R -n" << format << "'" << raw << "' synth " << seconds << " whitenoise";
    // The first channel is white noise and the others are sines at multiples of 200 Hz: three
    // channels give "whitenoise sine 200 sine 400".
    for (unsigned c = 1; c < channels; c++)
        synth << " sine " << 200 * c;
    synth << " 2>/dev/null";
    if (Run(synth.str()))
    {
        message = "sox could not make the samples";
        return false;
    }

    std::string encode;
    // Raw PCM has no header, so each tool must be told the width, channel count and rate again.
    if (tool == "ffmpeg")
        encode = "ffmpeg -v error -y -f s" + std::to_string(bits) + "le -ar " + std::to_string(sample_rate) + " -ac " +
                 std::to_string(channels) + " -i '" + raw + "' -c:a flac '" + flac + "'";
    else if (tool == "flac")
        encode = "flac -s -f --force-raw-format --endian=little --sign=signed --channels=" + std::to_string(channels) +
                 " --bps=" + std::to_string(bits) + " --sample-rate=" + std::to_string(sample_rate) + " -o '" + flac + "' '" + raw + "'";
    else
        encode = "sox" + format + "'" + raw + "' '" + flac + "'";
    if (Run(encode))
    {
        message = tool + " could not encode FLAC";
        return false;
    }

    // FLAC is lossless, so the encoder's input serves as the expected decoding.
    stream.pcm = Bytes(ReadFile(raw));
    return Flac_Split(flac, stream, message);
}

bool Flac_Split(const std::string& flac, flac_stream& stream, std::string& message)
{
    const std::string file = ReadFile(flac);

    // The codec private data: the marker and every metadata block.
    size_t pos = 4;
    // An unreadable file comes back empty from ReadFile and also ends here.
    if (file.compare(0, 4, "fLaC") != 0)
    {
        message = "no FLAC marker";
        return false;
    }
    for (bool last = false; !last;)
    {
        if (pos + 4 > file.size())
        {
            message = "metadata blocks run past the file";
            return false;
        }
        // A block header is a last-block bit, seven bits of type and a 24-bit big-endian length.
        // Bytes 84 00 00 28 mean the last block, with 40 bytes of content, so pos moves by 44.
        last = uint8_t(file[pos]) & 0x80;
        pos += 4 + ((uint8_t(file[pos + 1]) << 16) | (uint8_t(file[pos + 2]) << 8) | uint8_t(file[pos + 3]));
    }
    stream.codec_private = Bytes(file.substr(0, pos));

    // Frames as "size=N|pos=M" lines.
    std::istringstream lines(Capture("ffprobe -v error -show_entries packet=size,pos -of compact=p=0 '" + flac + "'"));
    std::string line;
    stream.frames.clear();
    while (std::getline(lines, line))
    {
        size_t s = line.find("size="), p = line.find("pos=");
        if (s == std::string::npos || p == std::string::npos)
            continue;
        uint64_t size = std::stoull(line.substr(s + 5));
        uint64_t at = std::stoull(line.substr(p + 4));
        // Subtracting from the file size avoids the wrap that at + size could have.
        if (at < pos || at > file.size() || size > file.size() - at)
        {
            message = "packet outside the frames";
            return false;
        }
        stream.frames.push_back(Bytes(file.substr(at, size)));
    }
    if (stream.frames.empty())
    {
        message = "ffprobe found no frame";
        return false;
    }
    return true;
}

bool Flac_Encode(const temp_dir& dir, const std::string& name, const std::string& input_path, flac_stream& stream, std::string& message)
{
    const std::string flac = dir.File(name + ".flac");
    // With -nostdin ffmpeg leaves the test's own standard input alone.
    if (Run("ffmpeg -nostdin -v error -y -i '" + input_path + "' -map 0:a -c:a flac '" + flac + "'") != 0)
    {
        message = "ffmpeg could not encode FLAC from " + input_path;
        return false;
    }
    return Flac_Split(flac, stream, message);
}

} // namespace test_support
