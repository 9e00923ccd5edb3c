// Replay of a fuzz target without libFuzzer: every file named on the command
// line, and every file of every folder named there (in name order), is given
// once to the target's LLVMFuzzerTestOneInput. A target's oracle stops the
// process when an input breaks it, so the replay of the seeds and reproducers
// runs as an ordinary test of the g++ builds (and, with SANITIZE=1, under
// AddressSanitizer and UndefinedBehaviorSanitizer). A folder that does not
// exist is passed over (a target may have no reproducers); no input at all
// is a failure, since it means the seeds were not found.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace
{

bool RunFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly the input's size, so that a read past its end is seen by
    // AddressSanitizer as it would be under libFuzzer.
    auto exact = std::make_unique_for_overwrite<uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    uint64_t count = 0;
    for (int i = 1; i < argc; i++)
    {
        std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
        {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
            {
                if (!RunFile(file))
                    return 1;
                count++;
            }
        }
        else if (std::filesystem::exists(path, error))
        {
            if (!RunFile(path))
                return 1;
            count++;
        }
    }
    std::printf("%llu inputs replayed\n", (unsigned long long)count);
    if (!count)
    {
        std::fprintf(stderr, "no input found: the seeds are missing\n");
        return 1;
    }
    return 0;
}
