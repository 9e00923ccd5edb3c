/*
 * Produces FFV1 test streams by running ffmpeg and ffprobe on files in a temporary directory and
 * loading the results into memory. Ffv1_Make encodes a generated source and Ffv1_Encode a given
 * input; both hand the file to Ffv1_Extract, which takes the properties and the configuration
 * record from a probe, the packets from numbered files and the reference frames from a raw file.
 * Failure is reported as false with a message, and stream may be partly filled by then. The name
 * becomes part of the file names, so each stream in a directory needs its own.
 */
#include "support/ffv1_streams.h"

#include <cstdio>
#include <sstream>

namespace test_support
{

namespace
{

std::vector<uint8_t> ToBytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The -1 for other characters lets HexDump_Parse use this both as a test and for the value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ffmpeg's Matroska files carry the record after a BITMAPINFOHEADER, padded
// with a zero to an even length that the probe shows as record bytes; the
// header's size (40 plus the record) gives the record's own length.
void Record_Unpad(const std::string& file, std::vector<uint8_t>& record)
{
    if (record.empty())
        return;
    size_t at = file.find(std::string(record.begin(), record.end()));
    // The header is the 40 bytes before the record, with its compression field at byte 16. When
    // the record or the FFV1 mark is not found there, the record stays as the probe gave it.
    if (at == std::string::npos || at < 40 || file.compare(at - 40 + 16, 4, "FFV1") != 0)
        return;
    const uint8_t* header = reinterpret_cast<const uint8_t*>(file.data() + at - 40);
    // Little-endian; the top byte is made unsigned first so that the shift by 24 can't reach the
    // sign bit of int. A size of 83 means 43 record bytes, so a probed record of 44 loses its last
    // one.
    const uint32_t header_size = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
    if (header_size > 40 && header_size - 40 < record.size())
        record.resize(header_size - 40);
}

} // namespace

std::string Ffv1_Source(uint32_t width, uint32_t height)
{
    // The pattern is made at even sizes and cropped after conversion to a
    // format without subsampling.
    std::string w = std::to_string(width), h = std::to_string(height);
    // 33x17 is generated at 34x18 and then cropped. The double quotes belong to the result, which
    // goes into a shell command.
    return "\"testsrc2=size=" + std::to_string(width + (width & 1)) + "x" + std::to_string(height + (height & 1)) +
           ",noise=alls=24:allf=t+u,format=gbrp16le,crop=" + w + ":" + h + ":0:0\"";
}

std::vector<uint8_t> HexDump_Parse(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        // An offset of 8 hex digits and a colon, then groups of hex digits
        // up to two spaces, then the characters.
        if (line.size() < 10 || line[8] != ':')
            continue;
        bool offset = true;
        for (size_t i = 0; i < 8; i++)
            offset = offset && HexValue(line[i]) >= 0;
        if (!offset)
            continue;
        // Stopping at the two spaces keeps letters in the character column from being read as hex:
        // "00000000: 0300 0001  ...." gives 03 00 00 01.
        size_t end = line.find("  ", 10);
        std::string hex = line.substr(10, end == std::string::npos ? std::string::npos : end - 10);
        // Starts again on each line, so a digit left without a partner is dropped and does not
        // pair with the next line.
        int high = -1;
        for (char c : hex)
        {
            int v = HexValue(c);
            if (v < 0)
                continue;
            if (high < 0)
                high = v;
            else
            {
                bytes.push_back(uint8_t(high << 4 | v));
                high = -1;
            }
        }
    }
    return bytes;
}

// source, pix_fmt and options enter the shell command as they are, so the caller must quote them
// where the shell needs it.
bool Ffv1_Make(const temp_dir& dir, const std::string& name, const std::string& source, int frames, const std::string& pix_fmt,
               const std::string& options, bool two_pass, const std::string& reference_pix_fmt, ffv1_stream& stream,
               std::string& message)
{
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string mkv = dir.File(name + ".mkv");
    const std::string input = "-f lavfi -i " + source + " -frames:v " + std::to_string(frames) + " -pix_fmt " + pix_fmt +
                              " -c:v ffv1 " + options + " ";
    if (two_pass)
    {
        // The first pass writes its statistics here and discards the video through the null muxer;
        // the second reads them, so the order is fixed.
        const std::string log = dir.File(name + ".passlog");
        if (Run(ffmpeg + input + "-pass 1 -passlogfile '" + log + "' -f null - 2>&1") != 0 ||
            Run(ffmpeg + input + "-pass 2 -passlogfile '" + log + "' '" + mkv + "' 2>&1") != 0)
        {
            message = "two-pass encoding failed: " + options;
            return false;
        }
    }
    else if (Run(ffmpeg + input + "'" + mkv + "' 2>&1") != 0)
    {
        message = "encoding failed: " + options;
        return false;
    }

    return Ffv1_Extract(dir, name, mkv, reference_pix_fmt, stream, message);
}

// Packets are appended to the stream, so it must come in empty.
bool Ffv1_Extract(const temp_dir& dir, const std::string& name, const std::string& mkv, const std::string& reference_pix_fmt,
                  ffv1_stream& stream, std::string& message)
{
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    // One probe for the size, the pixel format and the record; one run for
    // the packets and the reference.
    std::string probe = Capture("ffprobe -v error -select_streams v -show_streams -show_data '" + mkv + "'");
    std::istringstream fields(probe);
    std::string field;
    while (std::getline(fields, field))
    {
        // rfind at position 0 matches only at the start of the line, so coded_width= is not taken
        // for width=.
        if (field.rfind("pix_fmt=", 0) == 0)
            stream.pix_fmt = field.substr(8);
        else if (field.rfind("width=", 0) == 0)
            stream.width = uint32_t(std::stoul(field.substr(6)));
        else if (field.rfind("height=", 0) == 0)
            stream.height = uint32_t(std::stoul(field.substr(7)));
    }
    // The hex dump stands between these two keys. The line with the key itself has no offset, so
    // HexDump_Parse skips it.
    size_t from = probe.find("extradata=");
    size_t to = probe.find("extradata_size=");
    if (from != std::string::npos && to != std::string::npos && to > from)
        stream.record = HexDump_Parse(probe.substr(from, to - from));
    Record_Unpad(ReadFile(mkv), stream.record);

    stream.reference_pix_fmt = reference_pix_fmt.empty() ? stream.pix_fmt : reference_pix_fmt;
    const std::string pattern = dir.File(name + "_pkt%05d.bin");
    const std::string raw = dir.File(name + ".raw");
    // One run with two outputs: the packets are copied undecoded, one to a file, and the same
    // video is decoded to raw frames as the reference.
    if (Run(ffmpeg + "-i '" + mkv + "' -map 0:v -c copy -f image2 '" + pattern + "' -map 0:v -f rawvideo -pix_fmt " +
            stream.reference_pix_fmt + " '" + raw + "' 2>&1") != 0)
    {
        message = "packet extraction or reference decoding failed";
        return false;
    }
    // image2 counts from 1, and the name built here must match the pattern above. The loop ends at
    // the first file without bytes, so packets left by a longer stream of the same name would be
    // read too.
    for (int i = 1;; i++)
    {
        char file[32];
        std::snprintf(file, sizeof(file), "_pkt%05d.bin", i);
        std::string bytes = ReadFile(dir.File(name + file));
        if (bytes.empty())
            break;
        stream.packets.push_back(ToBytes(bytes));
    }
    stream.reference = ToBytes(ReadFile(raw));
    // Checked although the commands succeeded, so that a caller who gets true has a size, at least
    // one packet and a reference.
    if (stream.packets.empty() || stream.reference.empty() || !stream.width || !stream.height)
    {
        message = "no packets or no reference";
        return false;
    }
    return true;
}

// input holds complete ffmpeg input arguments, -i included. The empty format passed on makes
// Ffv1_Extract decode the reference in the stream's own pixel format.
bool Ffv1_Encode(const temp_dir& dir, const std::string& name, const std::string& input, const std::string& options, ffv1_stream& stream,
                 std::string& message)
{
    const std::string mkv = dir.File(name + ".mkv");
    if (Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + input + " -map 0:v -c:v ffv1 " + options + " '" + mkv + "' 2>&1") != 0)
    {
        message = "encoding failed: " + input + " " + options;
        return false;
    }
    return Ffv1_Extract(dir, name, mkv, std::string(), stream, message);
}

} // namespace test_support
