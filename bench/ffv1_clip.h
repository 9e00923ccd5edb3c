// The clip of the FFV1 decoding benchmarks: 1920x1080 10-bit RGB with
// film-like grain, FFV1 version 3, 24 slices with CRCs, every frame a key
// frame, made once per run with the installed ffmpeg; its packets and
// configuration record are taken out into memory.
//
// INKWASHED_BENCH_FRAMES overrides the frame count (60); INKWASHED_BENCH_CLIP
// names a clip to use instead of making one (it is then kept).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench_clip
{

struct clip
{
    // Clip() creates this folder and leaves it in place; `path` lies inside it unless the
    // environment names a clip, so deleting the folder spares a given clip.
    std::string dir;
    std::string path;
    // Clip() leaves the size at these defaults and does not probe for it, so a clip named through
    // the environment has to be 1920x1080.
    uint32_t width = 1920;
    uint32_t height = 1080;
    // Stays empty when the ffprobe output has no extradata.
    std::vector<uint8_t> record;
    std::vector<std::vector<uint8_t>> packets;
};

// Returns standard output only; an empty string can mean that the command did not start or that it
// printed nothing.
inline std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
            out.append(chunk, n);
        pclose(p);
    }
    return out;
}

// A missing file gives an empty vector, which Clip() takes as the end of the packets.
inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Takes lines with an eight-character offset and a colon, and skips others such as "extradata=".
// For example "00000000: 0301 a2ff  ...." yields the bytes 03, 01, a2, ff.
inline std::vector<uint8_t> HexDump(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.size() < 10 || line[8] != ':')
            continue;
        // Two spaces end the hex column; cutting there keeps the text column out of stoul, which
        // throws on characters that are not hex.
        size_t end = line.find("  ", 10);
        std::string hex = line.substr(10, end == std::string::npos ? std::string::npos : end - 10);
        std::string digits;
        for (char c : hex)
            if (c != ' ')
                digits += c;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline int FrameCount()
{
    const char* v = std::getenv("INKWASHED_BENCH_FRAMES");
    // atoi gives 0 for text that is not a number, so that, zero and negative values all fall back
    // to 60.
    return v && std::atoi(v) > 0 ? std::atoi(v) : 60;
}

inline unsigned Cores()
{
    unsigned n = std::thread::hardware_concurrency();
    // The standard library may return 0 when the count is unknown.
    return n ? n : 8;
}

inline clip& Clip()
{
    // The static initialiser runs once, on the first call; later calls return the same object.
    static clip c = [] {
        clip c;
        // mkdtemp replaces the X characters in place, hence a writable array.
        char folder[] = "/tmp/inkwashed-ffv1-bench-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        std::string dir = folder;
        c.dir = dir;
        c.path = dir + "/clip.mkv";
        const char* given = std::getenv("INKWASHED_BENCH_CLIP");
        if (given && *given)
            c.path = given;
        std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                           "\"testsrc2=size=1920x1080:rate=24,noise=alls=12:allf=t\" -frames:v " +
                           std::to_string(FrameCount()) +
                           " -pix_fmt gbrp10le -c:v ffv1 -level 3 -slices 24 -slicecrc 1 -g 1 -threads 8 '" + c.path + "'";
        if (!(given && *given) && std::system(make.c_str()) != 0)
        {
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
            std::exit(1);
        }
        std::string data = Capture("ffprobe -v error -select_streams v -show_streams -show_data '" + c.path + "'");
        size_t from = data.find("extradata="), to = data.find("extradata_size=");
        if (from != std::string::npos && to != std::string::npos)
            c.record = HexDump(data.substr(from, to - from));
        // Stream copy into image2 writes each packet, still encoded, to its own file, numbered
        // from 1.
        std::string extract = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + c.path + "' -c copy -f image2 '" + dir + "/p%05d.bin'";
        if (std::system(extract.c_str()) != 0)
            std::exit(1);
        // Stops at the first number without a file: with 60 packets, at p00061.bin.
        for (int i = 1;; i++)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "/p%05d.bin", i);
            std::vector<uint8_t> bytes = ReadAll(dir + name);
            if (bytes.empty())
                break;
            std::remove((dir + name).c_str());
            c.packets.push_back(std::move(bytes));
        }
        std::fprintf(stderr, "clip: %zu frames, %.1f MiB\n", c.packets.size(), double(ReadAll(c.path).size()) / 1048576);
        return c;
    }();
    return c;
}

} // namespace bench_clip
