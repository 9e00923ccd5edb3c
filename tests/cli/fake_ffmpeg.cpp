/*
 * Writes a shell script that plays the encoder and reads back the traces it leaves. The
 * constructor puts the canned texts and the script in one folder; the running script adds its
 * records there, and the accessors read those files anew at each call, so an answer reflects the
 * runs made so far.
 */
#include "cli/fake_ffmpeg.h"

#include "core/text.h"

#include <filesystem>

#include <sys/stat.h>

namespace test_support
{

fake_ffmpeg::fake_ffmpeg(const temp_dir& dir, const fake_ffmpeg_settings& settings) : folder_(dir.File("fake_ffmpeg"))
{
    std::filesystem::create_directories(folder_);
    dir.Write("fake_ffmpeg/help.txt", settings.help);
    dir.Write("fake_ffmpeg/encoders.txt", settings.encoders);
    dir.Write("fake_ffmpeg/version.txt", settings.version);
    // Opens a single quote that each use closes after the file name, so f + "lists'" is one shell
    // word even if the folder name holds blanks.
    const std::string f = "'" + folder_ + "/";
    // Probes exit before the arguments file is written. A matroska followed by an option such as
    // -g is passed over by the -*) branch, so the output is the name after a later one.
    std::string script = "#!/bin/sh\n"
                         "if [ \"$1\" = -version ]; then echo version >> " + f + "probes'; cat " + f + "version.txt'; exit 0; fi\n"
                         "if [ \"$1\" = -hide_banner ] && [ \"$2\" = -h ]; then echo help >> " + f + "probes'; cat " + f + "help.txt'; exit 0; fi\n"
                         "if [ \"$1\" = -hide_banner ] && [ \"$2\" = -encoders ]; then echo encoders >> " + f + "probes'; cat " + f + "encoders.txt'; exit 0; fi\n"
                         "printf '%s\\0' \"$@\" > " + f + "arguments'\n"
                         ": > " + f + "lists'\n"
                         "output=\n"
                         "previous=\n"
                         "for a in \"$@\"; do\n"
                         "  case \"$a\" in *.FileList.txt) cat \"$a\" >> " + f + "lists';; esac\n"
                         "  if [ -z \"$output\" ] && [ \"$previous\" = matroska ]; then case \"$a\" in -*) ;; *) output=\"$a\";; esac; fi\n"
                         "  previous=\"$a\"\n"
                         "done\n";
    if (!settings.output_content.empty())
    {
        dir.Write("fake_ffmpeg/output.bin", settings.output_content);
        script += "cat " + f + "output.bin' > \"$output\"\n";
    }
    script += settings.also + "\n";
    // The kill comes before the exit line, which is then not reached; another negative status ends
    // the script with 0.
    if (settings.status == -9)
        script += "kill -9 $$\n";
    script += "exit " + std::to_string(settings.status < 0 ? 0 : settings.status) + "\n";
    path_ = dir.Write("fake_ffmpeg/ffmpeg", script);
    chmod(path_.c_str(), 0755);
}

std::string fake_ffmpeg::BinName() const { return QuoteForShell(path_); }

std::vector<std::string> fake_ffmpeg::Arguments() const
{
    std::vector<std::string> arguments;
    std::string text = ReadFile(folder_ + "/arguments");
    size_t begin = 0;
    while (begin < text.size())
    {
        // A NUL ends each argument, so an empty one is kept: a, NUL, NUL, b, NUL gives "a", "" and
        // "b".
        size_t end = text.find('\0', begin);
        arguments.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return arguments;
}

std::string fake_ffmpeg::Lists() const { return ReadFile(folder_ + "/lists"); }

std::string fake_ffmpeg::Probes() const { return ReadFile(folder_ + "/probes"); }

bool fake_ffmpeg::Called() const { return std::filesystem::exists(folder_ + "/arguments"); }

} // namespace test_support
