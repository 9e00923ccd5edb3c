// The clip shared by the decoding benchmarks: 1920x1080 10-bit RGB with
// film-like grain, FFV1 version 3, 24 slices with CRCs, every frame a key
// frame, made with the installed ffmpeg in a temporary folder; its packets
// are read into memory, its configuration record from ffprobe's hex dump.
//
// INKWASHED_BENCH_FRAMES overrides the frame count (60), e.g. for a profile;
// INKWASHED_BENCH_CLIP names a clip to use instead of making one (it is then
// kept).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench
{

struct clip
{
    std::string dir;
    std::string path;
    uint32_t width = 1920;
    uint32_t height = 1080;
    std::vector<uint8_t> record;
    std::vector<std::vector<uint8_t>> packets;
};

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

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> HexDump(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.size() < 10 || line[8] != ':')
            continue;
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
    return v && std::atoi(v) > 0 ? std::atoi(v) : 60;
}

inline unsigned Cores()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 8;
}

// Made on first use; the caller removes `dir` at the end.
inline clip& Clip()
{
    static clip c = [] {
        clip c;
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
        std::string extract = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + c.path + "' -c copy -f image2 '" + dir + "/p%05d.bin'";
        if (std::system(extract.c_str()) != 0)
            std::exit(1);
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

// The best frames per second of each benchmark, by key.
inline std::map<std::string, double>& Fps()
{
    static std::map<std::string, double> fps;
    return fps;
}

// ffmpeg decoding the clip to the null muxer with `threads` threads.
inline void BM_Ffmpeg(benchmark::State& state, unsigned threads, const char* key)
{
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads " + std::to_string(threads) + " -i '" + Clip().path +
                          "' -f null -";
    size_t frames = Clip().packets.size();
    double best = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(frames) / seconds);
    }
    state.counters["fps"] = best;
    Fps()[key] = best;
}

// The figures of the four benchmarks registered under the keys
// "ffmpeg_single", "ours_single", "ffmpeg_all" and "ours_all", then the two
// ratios (ours divided by ffmpeg's frames per second).
inline void Report(unsigned cores)
{
    auto& fps = Fps();
    std::printf("ffmpeg_single_thread_fps=%.2f\n", fps["ffmpeg_single"]);
    std::printf("ours_single_thread_fps=%.2f\n", fps["ours_single"]);
    std::printf("ffmpeg_all_cores_fps=%.2f (threads %u)\n", fps["ffmpeg_all"], cores);
    std::printf("ours_all_cores_fps=%.2f (threads %u)\n", fps["ours_all"], cores);
    if (fps["ffmpeg_single"] > 0 && fps["ffmpeg_all"] > 0)
    {
        std::printf("ratio_single_thread=%.2f\n", fps["ours_single"] / fps["ffmpeg_single"]);
        std::printf("ratio_all_cores=%.2f\n", fps["ours_all"] / fps["ffmpeg_all"]);
    }
}

// Registers ffmpeg and `ours` with 1 thread and with one per core, three
// iterations each, runs them and reports. Removes the clip's folder.
inline int Run(int argc, char** argv, void (*ours)(benchmark::State&, unsigned, const char*))
{
    unsigned cores = Cores();
    auto add = [](const std::string& name, auto function, unsigned threads, const char* key) {
        benchmark::RegisterBenchmark(name.c_str(), function, threads, key)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    add("ffmpeg_1_thread", BM_Ffmpeg, 1u, "ffmpeg_single");
    add("ours_1_thread", ours, 1u, "ours_single");
    add("ffmpeg_" + std::to_string(cores) + "_threads", BM_Ffmpeg, cores, "ffmpeg_all");
    add("ours_" + std::to_string(cores) + "_threads", ours, cores, "ours_all");
    benchmark::Initialize(&argc, argv);
    Clip();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Clip().dir);
    Report(cores);
    return 0;
}

} // namespace bench
