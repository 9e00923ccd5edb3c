#include "cli/ffmpeg_probes.h"
#include "cli/global.h"

#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "support/software_vulkan.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// The start of what Debian 12's ffmpeg prints for -version.
const char DebianVersion[] =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened\n"
    "libavutil      57. 28.100 / 57. 28.100\n"
    "libavcodec     59. 37.100 / 59. 37.100\n"
    "libavformat    59. 27.100 / 59. 27.100\n";

TEST(FFmpegVersionParse, Table)
{
    struct row
    {
        std::string output;
        std::string version;
        int libavcodec;
    };
    const row rows[] = {
        {DebianVersion, "5.1.9-0+deb12u1", (59 << 16) | (37 << 8) | 100},
        // The second triple is the library in use.
        {"ffmpeg version 8.0 Copyright\nlibavcodec 62. 0.102 / 62. 3.100\n", "8.0", (62 << 16) | (3 << 8) | 100},
        // Only the first triple.
        {"ffmpeg version 7.1\nlibavcodec 61.19.100\n", "7.1", (61 << 16) | (19 << 8) | 100},
        {"ffmpeg version 7.1\nlibavcodec 61.19.100 / 61.20\n", "7.1", (61 << 16) | (19 << 8) | 100},
        // Two numbers are not a version; a later matching line replaces an earlier one.
        {"ffmpeg version 7.1\nlibavcodec 61.19\n", "7.1", 0},
        {"ffmpeg version 7.1\nlibavcodec 60.1.1\nlibavcodec 61.2.3\n", "7.1", (61 << 16) | (2 << 8) | 3},
        // The word must start the line.
        {"ffmpeg version 7.1\n  libavcodec 61.19.100\n", "7.1", 0},
        // No "version " word; Windows line ends.
        {"ffmpeg-qz N-1234-gabc\r\nlibavcodec 62.1.100 / 62.1.100\r\n", "N-1234-gabc", (62 << 16) | (1 << 8) | 100},
        // A first line without a blank gives no version.
        {"ffmpeg\nlibavcodec 59.37.100\n", "", (59 << 16) | (37 << 8) | 100},
        {"", "", 0},
        // Only the first 255 bytes of a line are read: the rest of a long
        // line is not a line of its own.
        {"ffmpeg version 1\n" + std::string(255, 'x') + "libavcodec 61.1.1\n", "1", 0},
        {"ffmpeg version 1\nlibavcodec 99999999999.1.1\n", "1", 0},
    };
    for (const row& r : rows)
    {
        ffmpeg_version_info info = FFmpegVersion_Parse(r.output);
        EXPECT_EQ(info.version, r.version) << r.output;
        EXPECT_EQ(info.libavcodec, r.libavcodec) << r.output;
    }
}

// A stand-in for the ffmpeg executable: a shell script that prints `output`
// for -version and ends with `status`.
std::string FakeFFmpeg(const test_support::temp_dir& dir, const std::string& name, const std::string& output, int status)
{
    std::string script = "#!/bin/sh\n"
                         "[ \"$1\" = -version ] || exit 9\n"
                         "cat <<'EOF'\n" +
                         output + "EOF\necho 'noise on stderr' >&2\nexit " + std::to_string(status) + "\n";
    std::string path = dir.Write(name, script);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(FFmpegVersion, ProbeOfAFakeExecutable)
{
    test_support::temp_dir dir;
    global run;
    run.SetBinName(FakeFFmpeg(dir, "ffmpeg", DebianVersion, 0));
    EXPECT_EQ(run.FFmpegVersion(), "5.1.9-0+deb12u1");
    EXPECT_EQ(run.libavcodec_version, (59 << 16) | (37 << 8) | 100);
    EXPECT_TRUE(run.ffmpeg_version_probed);
    // Debian's libavcodec 59 is older than 62.1.100.
    EXPECT_TRUE(run.LibavcodecIsOlder());

    // The probe runs once per run object, also when it failed.
    run.bin_name = "/nonexistent/ffmpeg";
    EXPECT_EQ(run.FFmpegVersion(), "5.1.9-0+deb12u1");

    global recent;
    recent.SetBinName(FakeFFmpeg(dir, "recent", "ffmpeg version 8.0\nlibavcodec 62. 0.102 / 62. 3.100\n", 0));
    EXPECT_EQ(recent.FFmpegVersion(), "8.0");
    EXPECT_FALSE(recent.LibavcodecIsOlder());

    global first_triple;
    first_triple.SetBinName(FakeFFmpeg(dir, "first", "ffmpeg version 7\nlibavcodec 61.19.100\n", 0));
    EXPECT_TRUE(first_triple.LibavcodecIsOlder());

    // A failing executable leaves the version empty even when it printed one.
    global failing;
    failing.SetBinName(FakeFFmpeg(dir, "failing", DebianVersion, 1));
    EXPECT_EQ(failing.FFmpegVersion(), "");
    EXPECT_EQ(failing.libavcodec_version, 0);
    EXPECT_FALSE(failing.LibavcodecIsOlder()); // unknown is not older

    global missing;
    missing.SetBinName(dir.File("missing"));
    EXPECT_EQ(missing.FFmpegVersion(), "");
}

TEST(FFmpegVersion, TheRealExecutable)
{
    ASSERT_TRUE(test_support::HaveProgram("ffmpeg")) << "ffmpeg (tools/deps.txt) is missing";
    global run;
    run.SetBinName("ffmpeg");
    EXPECT_FALSE(run.FFmpegVersion().empty());
    EXPECT_GT(run.libavcodec_version, 0);
}

TEST(SetBinName, QuotingForTheShell)
{
    test_support::temp_dir dir;
    struct row
    {
        std::string value;
        std::string stored;
    };
    const row rows[] = {
        {"/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
        {"~/bin/ffmpeg-qz_7.1+x,y:z@h%20", "~/bin/ffmpeg-qz_7.1+x,y:z@h%20"},
        {"/opt/my ffmpeg/ffmpeg", "\"/opt/my ffmpeg/ffmpeg\""},
        {"ff$(rm -rf x)`y`\\", "\"ff\\$(rm -rf x)\\`y\\`\\\\\""},
        // Already starting with a double quote: quoted again as a whole, never
        // pasted into the command as shell text.
        {"\"/opt/ff\"; rm x", "\"\\\"/opt/ff\\\"; rm x\""},
        {"\"/opt/my ffmpeg/ffmpeg\"", "\"\\\"/opt/my ffmpeg/ffmpeg\\\"\""},
    };
    for (const row& r : rows)
    {
        global run;
        EXPECT_EQ(run.SetBinName(r.value), 0);
        EXPECT_EQ(run.bin_name, r.stored) << r.value;
    }

    // A path with a blank runs.
    global spaced;
    spaced.SetBinName(FakeFFmpeg(dir, "my folder/ff mpeg", "ffmpeg version 6.0\n", 0));
    EXPECT_EQ(spaced.FFmpegVersion(), "6.0");

    // A libavcodec library: taken by the loader, the executable stays.
    global library;
    library.bin_name = "ffmpeg";
    EXPECT_EQ(library.SetBinName(dir.File("libavcodec.so.59")), 0);
    EXPECT_EQ(library.bin_name, "ffmpeg");
    FFmpeg_Load_Reset();
}

// The run object as the option parser leaves it: encode, decode and
// coherency on, a runnable ffmpeg.
struct decoder_run : global
{
    decoder_run(const std::string& executable, const std::string& decoder)
    {
        actions[Action_Encode] = actions[Action_Decode] = actions[Action_Coherency] = true;
        bin_name = executable;
        if (!decoder.empty())
            SetDecoder(decoder);
    }
};

// One test for the whole sequence, because a loaded libavcodec stays loaded
// for the life of the process: first the libraries that cannot be loaded,
// then the installed ones.
TEST(CheckDecoders, FromMissingToInstalledLibraries)
{
    // Vulkan device 0 is Mesa's software device, whatever the machine has.
    ASSERT_TRUE(test_support::PinSoftwareVulkanDevice()) << "mesa-vulkan-drivers (tools/deps.txt) is needed";
    test_support::temp_dir dir;
    const std::string ffmpeg = FakeFFmpeg(dir, "ffmpeg", DebianVersion, 0);
    const std::string missing = dir.File("libavcodec.so.59");
    const std::string load_error = "FFmpeg library " + missing + " is not found";
    DecodeFailure_Reset();
    FFmpeg_Load_Reset();
    ASSERT_TRUE(FFmpeg_LibraryPath_Set(missing));
    {
        std::string error;
        ASSERT_FALSE(FFmpeg_Load(&error)) << "libavcodec was loaded by an earlier test of this process";
        ASSERT_EQ(error, load_error);
    }

    // --decoder ffmpeg for an encoding with its check: the libraries are
    // needed.
    decoder_run raw(ffmpeg, "ffmpeg");
    EXPECT_FALSE(raw.CheckDecoders(false));
    EXPECT_EQ(raw.decoder_check_message, "Error: decoder value 'ffmpeg' is not available (" + load_error + ").");

    // Only displayed (-d), or with --no-check: no check follows, so the
    // libraries are not needed for a raw input; a Matroska input needs them.
    decoder_run displayed(ffmpeg, "ffmpeg");
    displayed.display_command = true;
    EXPECT_TRUE(displayed.CheckDecoders(false));
    EXPECT_EQ(displayed.decoder_check_message, "");
    EXPECT_FALSE(displayed.CheckDecoders(true));
    decoder_run unchecked(ffmpeg, "vulkan1");
    unchecked.SetCheck(false);
    unchecked.SetEncode(true);
    EXPECT_TRUE(unchecked.CheckDecoders(false));

    // -c:v ffv1_vulkan with the automatic choice: the own decoder checks.
    decoder_run automatic(ffmpeg, "");
    automatic.actions[Action_DecoderAuto] = automatic.actions[Action_EncoderVulkan] = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(automatic.CheckDecoders(false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info: FFmpeg Vulkan decoder is not available (" + load_error +
                                                          "),\n      internal decoder is used for the check after encoding.\n\n");
    EXPECT_FALSE(automatic.actions[Action_DecoderAuto]);
    EXPECT_TRUE(automatic.actions[Action_DecoderInternal]);
    decoder_run quiet(ffmpeg, "");
    quiet.quiet = true;
    quiet.actions[Action_DecoderAuto] = quiet.actions[Action_EncoderVulkan] = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(quiet.CheckDecoders(false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(quiet.actions[Action_DecoderInternal]);
    // An explicit --decoder auto is left alone.
    decoder_run explicit_auto(ffmpeg, "auto");
    explicit_auto.actions[Action_EncoderVulkan] = true;
    EXPECT_TRUE(explicit_auto.CheckDecoders(false));
    EXPECT_TRUE(explicit_auto.actions[Action_DecoderAuto]);
    EXPECT_FALSE(explicit_auto.actions[Action_DecoderInternal]);

    // The executable is needed for an encoding.
    decoder_run no_binary(dir.File("none/ffmpeg"), "internal");
    EXPECT_FALSE(no_binary.CheckDecoders(false));
    EXPECT_EQ(no_binary.decoder_check_message,
              "Error: FFmpeg binary " + dir.File("none/ffmpeg") +
                  " can not be run, it is needed for encoding (ffmpeg-qz or ffmpeg is searched in the directory of the executable, "
                  "in its ffmpeg, ffmpeg/lib or ffmpeg/bin subdirectory or in PATH).");
    decoder_run named(dir.File("none/ffmpeg"), "internal");
    named.bin_name_given = true;
    EXPECT_FALSE(named.CheckDecoders(false));
    EXPECT_EQ(named.decoder_check_message, "Error: FFmpeg binary " + dir.File("none/ffmpeg") + " can not be run, it is needed for encoding.");
    EXPECT_TRUE(named.CheckDecoders(true)); // decoding needs no executable
    named.SetEncode(false);
    EXPECT_TRUE(named.CheckDecoders(false));

    // A decoder failure recorded during an earlier check.
    ffmpeg_decode_failure failure;
    failure.is_vulkan = true;
    failure.device_index = 1;
    failure.decoders_on_device = 2;
    failure.frame_number = 0;
    DecodeFailure_First_Set(failure);
    decoder_run failed(ffmpeg, "internal");
    EXPECT_FALSE(failed.CheckDecoders(true));
    EXPECT_EQ(failed.decoder_check_message,
              "Error: the FFmpeg ffv1_vulkan decoder on the Vulkan device with index 1 failed to decode the frame 1,\n"
              "       which no other decoder can decode again (not a keyframe, or no other\n"
              "       decoder for it), decoding is stopped. It may be an issue of this\n"
              "       decoder (e.g. of the GPU or of its driver) or of the file, test with\n"
              "       1 vulkan decoder on this device, e.g. --decoder internal+vulkan1.");
    DecodeFailure_Reset();
    failure.device_index = 0;
    failure.device_name = "llvmpipe";
    failure.is_gpu = false;
    failure.frame_number = 41;
    DecodeFailure_First_Set(failure);
    EXPECT_FALSE(failed.CheckDecoders(true));
    EXPECT_EQ(failed.decoder_check_message,
              "Error: the FFmpeg ffv1_vulkan decoder on llvmpipe failed to decode the frame 42,\n"
              "       which no other decoder can decode again (not a keyframe, or no other\n"
              "       decoder for it), decoding is stopped. It may be an issue of this\n"
              "       decoder (e.g. of the Vulkan implementation) or of the file, test with\n"
              "       1 vulkan decoder on this device, e.g. --decoder internal+vulkan.");
    DecodeFailure_Reset();
    ffmpeg_decode_failure cpu;
    cpu.is_vulkan = false;
    cpu.frame_number = 9;
    DecodeFailure_First_Set(cpu);
    EXPECT_FALSE(failed.CheckDecoders(true));
    EXPECT_EQ(failed.decoder_check_message,
              "Error: the FFmpeg ffv1 decoder failed to decode the frame 10,\n"
              "       which no other decoder can decode again (not a keyframe, or no other\n"
              "       decoder for it), decoding is stopped. It may be an issue of this\n"
              "       decoder or of the file, test with\n"
              "       the internal decoder, --decoder internal.");
    DecodeFailure_Reset();

    // The installed libraries.
    FFmpeg_Load_Reset();
    {
        std::string error;
        ASSERT_TRUE(FFmpeg_Load(&error)) << error << " (libavcodec-dev of tools/deps.txt)";
    }
    decoder_run loaded(ffmpeg, "ffmpeg+vulkan");
    EXPECT_TRUE(loaded.CheckDecoders(true));
    EXPECT_TRUE(loaded.CheckDecoders(false));
    loaded.decoder_check_message = "kept";
    EXPECT_TRUE(loaded.CheckDecoders(false));
    EXPECT_EQ(loaded.decoder_check_message, "kept"); // a true result leaves the message alone

    // A device that is not there is refused before anything is done with
    // it: for a Matroska input, and for a raw input whose check after
    // encoding would decode with it; not when no check follows.
    const std::string not_found =
        "Error: decoder value 'ffmpeg+vulkan999' is not available (unable to find Vulkan device with index 999).";
    decoder_run absent(ffmpeg, "ffmpeg+vulkan999");
    EXPECT_FALSE(absent.CheckDecoders(false));
    EXPECT_EQ(absent.decoder_check_message, not_found);
    absent.decoder_check_message.clear();
    EXPECT_FALSE(absent.CheckDecoders(true));
    EXPECT_EQ(absent.decoder_check_message, not_found);
    EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1); // nothing failed: the device was never used
    absent.SetCheck(false);
    EXPECT_TRUE(absent.CheckDecoders(false));
    EXPECT_FALSE(absent.CheckDecoders(true));
    // A later --decoder names other devices, opened in their turn.
    absent.SetDecoder("internal+vulkan0");
    EXPECT_TRUE(absent.CheckDecoders(true));

    // A failed device without a recorded issue, then with the two issues.
    decoder_run failing(ffmpeg, "ffmpeg+vulkan2");
    DecodeFailure_DeviceIndex_Set(2);
    EXPECT_FALSE(failing.CheckDecoders(true));
    EXPECT_EQ(failing.decoder_check_message,
              "Error: decoder value 'ffmpeg+vulkan2' is not available (unable to find Vulkan device with index 2).");
    DecodeFailure_Reset();
    DecodeFailure_VulkanIssue_Set(2, "", true, false);
    EXPECT_FALSE(failing.CheckDecoders(true));
    EXPECT_EQ(failing.decoder_check_message,
              "Error: decoder value 'ffmpeg+vulkan2' is not available (the FFmpeg ffv1_vulkan decoder can not be initialized on "
              "the Vulkan device with index 2, issue of this decoder, e.g. of the GPU or of its driver, not of the file).");
    DecodeFailure_Reset();
    DecodeFailure_VulkanIssue_Set(2, "llvmpipe (LLVM 15.0.6, 256 bits)", false, false);
    EXPECT_FALSE(failing.CheckDecoders(true));
    EXPECT_EQ(failing.decoder_check_message,
              "Error: decoder value 'ffmpeg+vulkan2' is not available (the FFmpeg ffv1_vulkan decoder can not be initialized on "
              "llvmpipe (LLVM 15.0.6, 256 bits), issue of this decoder, e.g. of the Vulkan implementation, not of the file).");
    DecodeFailure_Reset();
    DecodeFailure_VulkanIssue_Set(0, "llvmpipe", false, true);
    EXPECT_FALSE(failing.CheckDecoders(true));
    EXPECT_EQ(failing.decoder_check_message,
              "Error: decoder value 'ffmpeg+vulkan2' is not available (the FFmpeg ffv1_vulkan decoder does not support this stream, "
              "e.g. FFV1 version 0 or 1, or is not in this FFmpeg build, not an issue of the file).");
    // The own decoder alone does not look at the failed device.
    decoder_run internal(ffmpeg, "internal");
    EXPECT_TRUE(internal.CheckDecoders(true));
    DecodeFailure_Reset();
}

TEST(DefaultBinName, FoundOrBare)
{
    std::string name = DefaultBinName();
    std::string found = FFmpeg_Binary_Find();
    if (found.empty())
        EXPECT_EQ(name, "ffmpeg");
    else
        EXPECT_EQ(name, "\"" + found + "\"");
}

TEST(CpuDescription, NameAndThreads)
{
    EXPECT_EQ(CpuDescription("  Intel(R) Xeon(R) CPU  ", 8), "Intel(R) Xeon(R) CPU (8 threads)");
    EXPECT_EQ(CpuDescription("", 8), "unknown CPU (8 threads)");
    EXPECT_EQ(CpuDescription("   ", 0), "unknown CPU");
    EXPECT_EQ(CpuDescription("\tname\t", 2), "\tname\t (2 threads)"); // only the space character is trimmed
    std::string here = CpuDescription();
    EXPECT_NE(here.find(" threads)"), std::string::npos) << here;
}

} // namespace
