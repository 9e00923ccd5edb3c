#include "cli/ffmpeg_options.h"
#include "cli/global.h"

#include "cli/fake_ffmpeg.h"
#include "support/command_arguments.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

using options = std::map<std::string, std::string>;

struct outcome
{
    int result;
    int position; // where the parser goes on from
    std::string printed;
};

// Hands argument 1 of {"inkwashed", args...} to SetFFmpegOption.
outcome Set(global& run, const std::vector<std::string>& args)
{
    const test_support::command_arguments arguments(args);
    int position = 1;
    testing::internal::CaptureStderr();
    int result = run.SetFFmpegOption(arguments.argv(), position, arguments.argc());
    return {result, position, testing::internal::GetCapturedStderr()};
}

const std::string SupportLine = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such option.\n";

TEST(FFmpegOptions, AcceptedValuesAndRefusals)
{
    struct row
    {
        std::vector<std::string> args;
        int result;
        options stored;
        std::string printed;
    };
    const row rows[] = {
        {{"-c:a", "flac"}, 0, {{"c:a", "flac"}}, ""},
        {{"-c:a", "copy"}, 0, {{"c:a", "copy"}}, ""},
        {{"-c:a", "FLAC"}, 1, {}, "Error: option -c:a FLAC not yet tested.\n" + SupportLine},
        {{"-c:a"}, 1, {}, "Error: option -c:a not yet tested.\n" + SupportLine},
        {{"-c:v", "ffv1"}, 0, {{"c:v", "ffv1"}}, ""},
        {{"-c:v", "ffv1_vulkan"}, 0, {{"c:v", "ffv1_vulkan"}, {"init_hw_device", "vulkan=vk:0"}, {"vf", "hwupload"}}, ""},
        {{"-c:v", "ffv1_vulkan:3"}, 0, {{"c:v", "ffv1_vulkan"}, {"init_hw_device", "vulkan=vk:3"}, {"vf", "hwupload"}}, ""},
        {{"-c:v", "ffv1_vulkan:10"}, 1, {}, "Error: option -c:v ffv1_vulkan:10 not yet tested.\n" + SupportLine},
        {{"-c:v", "ffv1_vulkan:"}, 1, {}, "Error: option -c:v ffv1_vulkan: not yet tested.\n" + SupportLine},
        {{"-c:v", "libx264"}, 1, {}, "Error: option -c:v libx264 not yet tested.\n" + SupportLine},
        {{"-coder", "2"}, 0, {{"coder", "2"}}, ""},
        {{"-coder", "3"}, 1, {}, "Error: option -coder 3 not yet tested.\n" + SupportLine},
        {{"-context", "0"}, 0, {{"context", "0"}}, ""},
        {{"-f", "matroska"}, 0, {{"f", "matroska"}}, ""},
        {{"-f", "mp4"}, 1, {}, "Error: option -f mp4 not yet tested.\n" + SupportLine},
        {{"-g", "25"}, 0, {{"g", "25"}}, ""},
        {{"-g", "0"}, 1, {}, "Invalid \"-g 0\" value, it must be a number\n"},
        // Only whole positive numbers: anything else would reach the command.
        {{"-g", "25fps"}, 1, {}, "Invalid \"-g 25fps\" value, it must be a number\n"},
        {{"-g", " 5"}, 1, {}, "Invalid \"-g  5\" value, it must be a number\n"},
        {{"-g", "5;rm -rf x"}, 1, {}, "Invalid \"-g 5;rm -rf x\" value, it must be a number\n"},
        {{"-level", "1"}, 0, {{"level", "1"}}, ""},
        {{"-level", "2"}, 1, {}, "Error: option -level 2 not yet tested.\n" + SupportLine},
        {{"-map", "0"}, 0, {}, ""},
        {{"-map", "0:v"}, 1, {}, "Error: option -map 0:v not yet tested.\n" + SupportLine},
        {{"-slicecrc", "0"}, 0, {{"slicecrc", "0"}}, ""},
        {{"-slices", "64"}, 0, {{"slices", "64"}}, ""},
        {{"-slices", "0"}, 1, {}, "Error: option -slices 0 not yet tested.\n" + SupportLine},
        {{"-slices", "4 $(id)"}, 1, {}, "Error: option -slices 4 $(id) not yet tested.\n" + SupportLine},
        {{"-slices", "2147483648"}, 1, {}, "Error: option -slices 2147483648 not yet tested.\n" + SupportLine},
    };
    for (const row& r : rows)
    {
        global run;
        outcome o = Set(run, r.args);
        std::string shown = r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
        EXPECT_EQ(o.result, r.result) << shown;
        EXPECT_EQ(run.ffmpeg_output_options, r.stored) << shown;
        EXPECT_EQ(o.printed, r.printed) << shown;
        EXPECT_EQ(run.actions[Action_EncoderVulkan], r.result == 0 && r.stored.count("init_hw_device") > 0) << shown;
        if (r.args.size() > 1)
        {
            EXPECT_EQ(o.position, 2) << shown;
        }
    }
}

TEST(FFmpegOptions, ProcessorEncoderAfterVulkanEncoder)
{
    global run;
    EXPECT_EQ(Set(run, {"-c:v", "ffv1_vulkan:1"}).result, 0);
    EXPECT_TRUE(run.actions[Action_EncoderVulkan]);
    EXPECT_EQ(Set(run, {"-c:v", "ffv1"}).result, 0);
    // The device and the upload filter go with the Vulkan encoder.
    EXPECT_EQ(run.ffmpeg_output_options, (options{{"c:v", "ffv1"}}));
    EXPECT_FALSE(run.actions[Action_EncoderVulkan]);
}

TEST(FFmpegOptions, UnknownOptionsAskTheExecutable)
{
    test_support::temp_dir dir;
    test_support::fake_ffmpeg fake(dir);
    const std::string unknown = "Error: unknown option ";

    struct row
    {
        std::string option;
        std::string printed;
        bool asks;
    };
    const row rows[] = {
        // Two dashes: ours, never ffmpeg's.
        {"--frobnicate", unknown + "--frobnicate.\nSee --help for the list of options.\n", false},
        {"-nostdin",
         "Error: FFmpeg option -nostdin not yet tested.\n"
         "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such option.\n",
         true},
        {"-slices:v", "Error: FFmpeg option -slices:v not yet tested.\n" + SupportLine, true},
        {"-q", unknown + "-q.\nSee --help for the list of options.\n", true},
    };
    for (const row& r : rows)
    {
        global run;
        run.bin_name = fake.BinName();
        std::remove(dir.File("fake_ffmpeg/probes").c_str());
        // Not in the table: the executable named by -b is asked.
        outcome o = Set(run, {r.option});
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.printed, r.printed) << r.option;
        EXPECT_EQ(fake.Probes(), r.asks ? "help\n" : "") << r.option;
    }

    global run;
    testing::internal::CaptureStderr();
    run.RejectOption("-q", dir.File("no_such_ffmpeg"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: option -q is unknown, or is an FFmpeg option not yet tested.\n"
              "See --help for the list of options, or please contact " INKWASHED_SUPPORT_CONTACT
              " if you want support of such option.\n");
}

TEST(FFmpegOptions, HelpAndEncoderListsAreRead)
{
    const std::string help = "Main options:\n"
                             "-y                  overwrite output files\n"
                             "-hide_banner hide_banner  do not show program banner\n"
                             "  -bufsize           <int64>      ED.VA......\n"
                             "-stdin              enable\n"
                             "-vsync[:<stream_spec>]\n"
                             "-dn\r\n"
                             "text -fake in the middle\n" +
                             std::string(1100, ' ') + "-hidden_after_1023_bytes\n";
    struct row
    {
        const char* option;
        bool listed;
    };
    const row rows[] = {
        {"-y", true},       {"-hide_banner", true}, {"-bufsize", true},  {"-nostdin", true}, {"-stdin", true},
        {"-vsync", true},   {"-vsync:v", true},     {"-dn", true},       {"-d", false},      {"-fake", false},
        {"-no", false},     {"-hidden_after_1023_bytes", false},          {"-noy", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(FFmpegHelp_ListsOption(help, r.option), r.listed) << r.option;

    std::string name, alternative;
    FFmpegOption_Names("-c:v", name, alternative);
    EXPECT_EQ(name, "c");
    EXPECT_EQ(alternative, "");
    FFmpegOption_Names("-nostdin", name, alternative);
    EXPECT_EQ(alternative, "stdin");

    const std::string encoders = "Encoders:\n V..... = Video\n ------\n V.S... ffv1                 FFmpeg video codec #1\n"
                                 " V....D ffv1_vulkan          FFmpeg video codec #1 (Vulkan)\n";
    EXPECT_TRUE(FFmpegEncoders_Lists(encoders, "ffv1"));
    EXPECT_TRUE(FFmpegEncoders_Lists(encoders, "ffv1_vulkan"));
    EXPECT_FALSE(FFmpegEncoders_Lists(encoders, "ffv1_vulk"));
    EXPECT_FALSE(FFmpegEncoders_Lists(encoders, "Video"));
}

TEST(FFmpegOptions, TheInstalledExecutable)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    EXPECT_EQ(FFmpegKnowsOption("ffmpeg", "-slices"), 1);
    EXPECT_EQ(FFmpegKnowsOption("ffmpeg", "-nostdin"), 1);
    EXPECT_EQ(FFmpegKnowsOption("ffmpeg", "-no_such_option_here"), 0);
    EXPECT_EQ(FFmpegKnowsEncoder("ffmpeg", "ffv1"), 1);
    EXPECT_EQ(FFmpegKnowsEncoder("ffmpeg", "no_such_encoder"), 0);
    EXPECT_EQ(FFmpegKnowsOption("/nonexistent/ffmpeg", "-slices"), -1);
    EXPECT_EQ(FFmpegKnowsEncoder("/nonexistent/ffmpeg", "ffv1"), -1);
}

TEST(FFmpegDefaults, FillAndLevelCheck)
{
    struct row
    {
        options given;
        int result;
        options after;
        std::string printed;
    };
    const row rows[] = {
        {{},
         0,
         {{"f", "matroska"}, {"c:v", "ffv1"}, {"c:a", "flac"}, {"coder", "1"}, {"context", "1"}, {"g", "1"}, {"level", "3"},
          {"slicecrc", "1"}},
         ""},
        {{{"slices", "1"}},
         0,
         {{"f", "matroska"}, {"c:v", "ffv1"}, {"c:a", "flac"}, {"coder", "1"}, {"context", "1"}, {"g", "1"}, {"level", "1"},
          {"slices", "1"}},
         ""},
        {{{"level", "1"}, {"slices", "1"}},
         0,
         {{"f", "matroska"}, {"c:v", "ffv1"}, {"c:a", "flac"}, {"coder", "1"}, {"context", "1"}, {"g", "1"}, {"level", "1"},
          {"slices", "1"}},
         ""},
        {{{"level", "1"}}, 1, {}, "\" -level 1\" does not permit slices, is it intended ? if so, add \" -slices 1\" to the command.\n"},
        {{{"level", "0"}, {"slices", "4"}}, 1, {}, "\" -level 0\" does not permit slices, is it intended ? if so, add \" -slices 1\" to the command.\n"},
        {{{"slicecrc", "0"}, {"coder", "0"}},
         0,
         {{"f", "matroska"}, {"c:v", "ffv1"}, {"c:a", "copy"}, {"coder", "0"}, {"context", "1"}, {"g", "1"}, {"level", "3"},
          {"slicecrc", "0"}},
         ""},
        {{{"c:v", "ffv1_vulkan"}, {"init_hw_device", "vulkan=vk:0"}, {"vf", "hwupload"}},
         0,
         {{"f", "matroska"}, {"c:v", "ffv1_vulkan"}, {"c:a", "flac"}, {"init_hw_device", "vulkan=vk:0"}, {"vf", "hwupload"}},
         ""},
    };
    for (const row& r : rows)
    {
        global run;
        run.ffmpeg_output_options = r.given;
        if (r.given.count("coder"))
            run.ffmpeg_output_options["c:a"] = "copy";
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.SetFFmpegDefaults(), r.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.printed);
        if (!r.result)
        {
            EXPECT_EQ(run.ffmpeg_output_options, r.after);
        }
    }
}

} // namespace
