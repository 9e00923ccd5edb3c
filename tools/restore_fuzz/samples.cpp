/*
 * Builds small sample folders and packs them by running external programs. Each entry in the table
 * pairs a name and packing options with a function that drives a sample_maker. MakeSample empties
 * the folder, runs that function and reports the maker's stored error; PackSample then runs the
 * packer on the finished folder, so it has to come second. Failures of the programs come back as
 * text in the error argument, while most filesystem calls here throw instead.
 */
#include "samples.h"

#include "process.h"

#include "core/md5_context.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace
{

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Runs the programs that make one sample folder; the first failure is kept.
class sample_maker
{
public:
    sample_maker(std::string folder) : folder_(std::move(folder)) {}

    // Empty as long as every program run so far has succeeded.
    const std::string& Error() const { return error_; }

    // ffmpeg with the arguments, in the sample folder.
    void FFmpeg(std::vector<std::string> arguments)
    {
        // These go ahead of the caller's arguments. -nostdin and -y keep ffmpeg from waiting for
        // an answer, and the error log level keeps stderr short enough to be quoted in error_.
        arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
        Run(arguments);
    }
    void Convert(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "convert");
        Run(arguments);
    }
    // Folder, Write and Md5List don't look at error_, so they still act after a program has
    // failed.
    void Folder(const std::string& name) { fs::create_directories(folder_ + "/" + name); }
    void Write(const std::string& name, const std::string& content)
    {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << content;
    }
    // An MD5 list in md5sum's form ("digest  name"), the names relative to
    // the sample folder, in name order.
    void Md5List(const std::string& name, std::vector<std::string> files)
    {
        // Directory iteration has no defined order; sorting makes the list the same on every run.
        std::sort(files.begin(), files.end());
        std::string list;
        for (const std::string& file : files)
        {
            std::string content = ReadWhole(folder_ + "/" + file);
            md5_context ctx;
            MD5_Init(&ctx);
            MD5_Update(&ctx, content.data(), content.size());
            uint8_t digest[16];
            MD5_Final(digest, &ctx);
            static const char hex[] = "0123456789abcdef";
            // High nibble first: the byte 0x3f appends hex[3] and hex[15], giving "3f".
            for (uint8_t b : digest)
                list += {hex[b >> 4], hex[b & 15]};
            list += "  " + file + "\n";
        }
        Write(name, list);
    }
    // The files of a subfolder whose names start with the prefix.
    std::vector<std::string> Files(const std::string& subfolder, const std::string& prefix) const
    {
        std::vector<std::string> names;
        // Names found in the sample folder itself get no leading slash, so they stay relative, as
        // Md5List needs.
        std::string dir = subfolder.empty() ? folder_ : folder_ + "/" + subfolder;
        // Looks at one level only, and throws if the directory doesn't exist.
        for (const auto& entry : fs::directory_iterator(dir))
        {
            std::string name = entry.path().filename().string();
            // rfind with position 0 can match only at the start of the name, so this is a prefix
            // test.
            if (entry.is_regular_file() && name.rfind(prefix, 0) == 0)
                names.push_back(subfolder.empty() ? name : subfolder + "/" + name);
        }
        return names;
    }

private:
    void Run(const std::vector<std::string>& arguments)
    {
        // Once a program has failed the later ones are skipped, which keeps the first message.
        if (!error_.empty())
            return;
        process_options options;
        options.Directory = folder_;
        // One level above the sample folder, so the logs never become part of what is packed.
        options.StdoutFile = folder_ + "/../make.out";
        options.StderrFile = folder_ + "/../make.err";
        options.TimeoutSeconds = 120;
        process_result r = RunProcess(arguments, options);
        if (!r.Exited() || r.ExitCode != 0)
        {
            error_ = arguments[0] + " failed";
            for (size_t i = 1; i < arguments.size(); i++)
                error_ += " " + arguments[i];
            // A message from RunProcess itself wins over the program's stderr, which has to be
            // read before the file is removed below.
            error_ += ": " + (r.Error.empty() ? ReadWhole(options.StderrFile) : r.Error);
        }
        fs::remove(options.StdoutFile);
        fs::remove(options.StderrFile);
    }

    std::string folder_;
    std::string error_;
};

namespace
{

// In the width x height form that both ffmpeg's size= and convert's -size accept.
const std::string Size = "64x48";

void MakeDpx10(sample_maker& m)
{
    // Numbering starts at 1, so this writes f_000001.dpx to f_000004.dpx.
    m.FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + Size + ":rate=24", "-frames:v", "4", "-pix_fmt", "gbrp10be", "-f", "image2",
              "f_%06d.dpx"});
    m.Md5List("dpx10.md5", m.Files("", "f_"));
}

void MakeDpx16(sample_maker& m)
{
    m.FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + Size + ":rate=24", "-frames:v", "3", "-pix_fmt", "rgb48be", "-f", "image2",
              "g_%06d.dpx"});
}

void MakeTiff(sample_maker& m)
{
    m.FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + Size + ":rate=24", "-frames:v", "3", "-pix_fmt", "rgb24", "-compression_algo", "raw",
              "t_%04d.tif"});
}

void MakePsd(sample_maker& m)
{
    m.Convert({"-size", Size, "gradient:red-blue", "p_0001.psd"});
    m.Convert({"-size", Size, "gradient:green-white", "p_0002.psd"});
}

void MakeWav(sample_maker& m)
{
    // 0.1 s at 48000 Hz is 4800 samples; with 2 channels of 3 bytes that makes 28800 bytes of
    // sound. The sine source is mono, hence -ac 2.
    m.FFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.1", "-ac", "2", "-c:a", "pcm_s24le", "sound.wav"});
}

void MakeAiff(sample_maker& m)
{
    m.FFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "0.1", "-c:a", "pcm_s16be", "sound.aif"});
}

void MakeAvi(sample_maker& m)
{
    // 0.16 s at 25 frames a second gives 4 frames.
    m.FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=25", "-f", "lavfi", "-i", "sine=r=48000", "-t", "0.16", "-c:v", "v210",
              "-c:a", "pcm_s16le", "clip.avi"});
}

// Output version 2: a reel with scans, sound, an MD5 list, notes and an empty file.
void MakeVersion2(sample_maker& m)
{
    // The folders must come first, as neither ffmpeg nor Write creates them.
    m.Folder("scans");
    m.Folder("sound");
    m.Folder("docs");
    m.FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=24", "-frames:v", "3", "-pix_fmt", "gbrp10le", "-f", "image2",
              "scans/r_%05d.dpx"});
    m.FFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-t", "0.1", "-c:a", "pcm_s24le", "sound/r.wav"});
    std::vector<std::string> files = m.Files("scans", "r_");
    files.push_back("sound/r.wav");
    m.Md5List("docs/checksums.md5", files);
    m.Write("docs/notes.xml", "<reel id=\"1\"/>\n");
    // Opening the stream creates the file even though nothing is written to it.
    m.Write("docs/empty.txt", "");
}

} // namespace

const std::vector<sample_kind>& SampleKinds()
{
    // Built on the first call and kept until the program ends, so pointers from FindSampleKind
    // stay valid.
    static const std::vector<sample_kind> kinds = {
        {"dpx10", "4 DPX frames, 10-bit RGB, with an MD5 list", {"--hash", "--check"}, MakeDpx10},
        {"dpx16", "3 DPX frames, 16-bit RGB", {"--hash", "--check"}, MakeDpx16},
        {"tiff", "3 TIFF frames, 8-bit RGB", {"--hash", "--check"}, MakeTiff},
        {"psd", "2 PSD images", {"--hash", "--check"}, MakePsd},
        {"wav", "24-bit stereo WAV", {"--hash", "--check"}, MakeWav},
        {"aiff", "16-bit AIFF", {"--hash", "--check"}, MakeAiff},
        {"avi", "AVI v210 with PCM sound", {"--hash", "--check"}, MakeAvi},
        {"v2", "output version 2: DPX, WAV, an MD5 list and two more attachments",
         {"--hash", "--check", "--output-version", "2"}, MakeVersion2},
    };
    return kinds;
}

// Exact, case-sensitive match; null when no kind has the name.
const sample_kind* FindSampleKind(const std::string& name)
{
    for (const sample_kind& kind : SampleKinds())
        if (name == kind.Name)
            return &kind;
    return nullptr;
}

bool MakeSample(const sample_kind& kind, const std::string& parent, std::string& error)
{
    std::string folder = parent + "/" + kind.Name;
    // Files left from an earlier run would otherwise be packed too, and those matching a prefix
    // would enter the MD5 list.
    fs::remove_all(folder);
    fs::create_directories(folder);
    sample_maker maker(folder);
    kind.Make(maker);
    error = maker.Error();
    return error.empty();
}

bool PackSample(const sample_kind& kind, const std::string& inkwashed, const std::string& parent, std::string& error)
{
    // For dpx10 the command becomes: inkwashed --hash --check dpx10. The folder is given by its
    // bare name because the process runs in parent.
    std::vector<std::string> arguments = {inkwashed};
    arguments.insert(arguments.end(), kind.PackOptions.begin(), kind.PackOptions.end());
    arguments.push_back(kind.Name);
    fs::create_directories(parent + "/tmp");
    process_options options;
    options.Directory = parent;
    options.StdoutFile = parent + "/pack.out";
    options.StderrFile = parent + "/pack.err";
    options.TimeoutSeconds = 300;
    options.Environment = {"TMPDIR=" + parent + "/tmp"};
    process_result r = RunProcess(arguments, options);
    // A zero exit code alone isn't enough; the .mkv must exist as well.
    if (r.Exited() && r.ExitCode == 0 && fs::exists(parent + "/" + kind.Name + ".mkv"))
        return true;
    // Unlike the logs of sample_maker, pack.out and pack.err stay on disk afterwards.
    error = "packing " + std::string(kind.Name) + " failed" + (r.TimedOut ? " (timeout)" : "") + ": " + r.Error +
            ReadWhole(options.StdoutFile) + ReadWhole(options.StderrFile);
    return false;
}
