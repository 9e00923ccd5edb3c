// Analysis with --hash of a 2K 10-bit DPX sequence in the page cache, against
// parallel md5sum processes over the same files (and cat, for the cost of
// reading alone), all measured in the same run.
//
//   analysis [files (200)] [rounds (3)] [data folder (bench-data)]
//
// The sequence is written once (2048x1556 RGB 10-bit filled, about 12.7 MB a
// file) and kept for later runs. Each round reads every file once to bring it
// into the page cache before each measure, because the whole-file reads of
// the analysis ask the system to drop the pages they read. The analysis of
// each round runs in a child process so that its peak memory is its own; a
// second child analyses half of the files, to show that the peak does not
// grow with the number of files. The best round of each command counts.
// Prints one "name=value" line per figure, ending with ratio_vs_md5sum=.
#include "cli/core.h"
#include "cli/ffmpeg_probes.h"
#include "formats/dpx.h"
#include "formats/dpx_fixture.h"
#include "formats/hashes.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t Width = 2048;
constexpr uint32_t Height = 1556;

std::string FileName(const std::string& folder, unsigned i)
{
    char name[32];
    std::snprintf(name, sizeof(name), "/reel/scan%06u.dpx", i);
    return folder + name;
}

// Writes the files that are missing or have another size. Every file has its
// own creator text and its own payload bytes (a rotation of one random
// block), padding bits clear.
uint64_t MakeSequence(const std::string& folder, unsigned count)
{
    dpx_fixture::spec spec;
    spec.SetRow(dpx::Raw_RGB_10_FilledA_BE);
    spec.Width = Width;
    spec.Height = Height;
    const uint64_t payload = uint64_t(Width) * Height * 4;
    const uint64_t size = 2048 + payload;

    std::vector<uint8_t> block;
    fs::create_directories(folder + "/reel");
    uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        std::string name = FileName(folder, i);
        total += size;
        std::error_code error;
        if (fs::file_size(name, error) == size)
            continue;
        if (block.empty())
        {
            block.resize(payload);
            std::mt19937_64 random(7);
            for (uint64_t p = 0; p < payload; p += 8)
            {
                uint64_t x = random() & 0xFCFFFFFFFCFFFFFFull; // the two low bits of each big-endian word
                std::memcpy(block.data() + p, &x, 8);
            }
        }
        spec.Creator = "bench " + std::to_string(i);
        std::vector<uint8_t> header = dpx_fixture::Header(spec, size);
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        uint64_t shift = (uint64_t(i) * 4096) % payload;
        out.write(reinterpret_cast<const char*>(block.data() + shift), std::streamsize(payload - shift));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(shift));
    }
    return total;
}

double Seconds(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double Shell(const std::string& command)
{
    auto start = clock_type::now();
    if (std::system(command.c_str()) != 0)
    {
        std::cerr << "failed: " << command << std::endl;
        std::exit(1);
    }
    return Seconds(start);
}

std::string FileList(const std::string& folder, unsigned count)
{
    return "find " + folder + "/reel -name 'scan*.dpx' | sort | head -n " + std::to_string(count) + " | tr '\\n' '\\0'";
}

void Warm(const std::string& folder, unsigned count)
{
    Shell(FileList(folder, count) + " | xargs -0 cat > /dev/null");
}

// The analysis of the run driver up to the end of the input loop: --hash,
// encoding (reversibility data into a temporary file), default io threads,
// no padding check.
int Analyse(const std::string& folder, unsigned count)
{
    std::string input = folder + "/half";
    if (count)
    {
        // A folder of links to the first `count` files.
        fs::remove_all(input);
        fs::create_directories(input);
        for (unsigned i = 0; i < count; ++i)
            fs::create_symlink(fs::absolute(FileName(folder, i)), input + "/scan" + std::to_string(100000 + i) + ".dpx");
    }
    else
        input = folder + "/reel";

    core run;
    run.actions[Action_Encode] = run.actions[Action_Decode] = run.actions[Action_Coherency] = true;
    run.actions[Action_Hash] = true;
    run.SetCheckPadding(false);
    run.hashes = std::make_unique<hashes>(&run.errors);
    run.inputs = {input};
    unsigned hardware = std::thread::hardware_concurrency();
    run.io_threads = 2 * (hardware ? hardware : 4);
    run.quiet = true;
    run.answer_mode = 2;
    run.bin_name = DefaultBinName();
    run.reversibility_file_name = folder + "/bench.rev";
    run.FFmpegVersion();

    int result = run.BuildFileList(run.files);
    if (result)
        return result;
    std::stable_sort(run.files.begin(), run.files.end());
    run.writer.Name = run.reversibility_file_name;
    auto start = clock_type::now();
    for (size_t i = 0; !result && i < run.files.size(); ++i)
        result = run.ParseFile(i);
    run.writer.Close();
    double seconds = Seconds(start);
    run.writer.Remove();
    if (result || run.streams.size() != 1)
    {
        std::cerr << run.errors.ReportText() << std::endl;
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}

// Runs the analysis in a child; its time and its peak resident memory.
struct child_result
{
    double seconds = 0;
    uint64_t peak_bytes = 0;
};
child_result AnalyseInChild(const std::string& folder, unsigned count)
{
    int pipe_ends[2];
    if (pipe(pipe_ends))
        std::exit(1);
    pid_t pid = fork();
    if (!pid)
    {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], 1);
        int result = Analyse(folder, count);
        std::fflush(stdout);
        _exit(result);
    }
    close(pipe_ends[1]);
    char text[64] = {};
    ssize_t n = read(pipe_ends[0], text, sizeof(text) - 1);
    close(pipe_ends[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status))
    {
        std::cerr << "analysis failed" << std::endl;
        std::exit(1);
    }
    return {std::atof(text), uint64_t(usage.ru_maxrss) * 1024};
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned count = argc > 1 ? unsigned(std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string folder = (argc > 3 ? std::string(argv[3]) : std::string("bench-data")) + "/dpx2k-" + std::to_string(count);
    const uint64_t total = MakeSequence(folder, count);
    const std::string list = FileList(folder, count);
    const unsigned hardware = std::thread::hardware_concurrency();

    double best_cat = 1e30, best_md5sum = 1e30, best_ours = 1e30;
    uint64_t peak = 0, peak_half = 0;
    for (int round = 0; round < rounds; ++round)
    {
        Warm(folder, count);
        best_cat = std::min(best_cat, Shell(list + " | xargs -0 cat > /dev/null"));
        Warm(folder, count);
        best_md5sum = std::min(best_md5sum, Shell(list + " | xargs -0 -n 1 -P " + std::to_string(hardware) + " md5sum > /dev/null"));
        Warm(folder, count);
        child_result ours = AnalyseInChild(folder, 0);
        best_ours = std::min(best_ours, ours.seconds);
        peak = std::max(peak, ours.peak_bytes);
    }
    Warm(folder, count / 2);
    peak_half = AnalyseInChild(folder, count / 2).peak_bytes;

    double load[3] = {};
    if (getloadavg(load, 3) < 1)
        load[0] = -1;
    auto rate = [&](double seconds) { return double(total) / seconds / 1e9; };
    std::printf("files=%u\nbytes=%llu\nhardware_threads=%u\nload_average=%.2f\n", count, (unsigned long long)total, hardware,
                load[0]);
    std::printf("cat_GBps=%.3f\nmd5sum_parallel_GBps=%.3f\ninkwashed_hash_GBps=%.3f\n", rate(best_cat), rate(best_md5sum),
                rate(best_ours));
    std::printf("peak_memory_MB=%.1f\npeak_memory_half_files_MB=%.1f\n", double(peak) / 1e6, double(peak_half) / 1e6);
    std::printf("ratio_vs_md5sum=%.3f\n", best_md5sum / best_ours);
    return 0;
}
