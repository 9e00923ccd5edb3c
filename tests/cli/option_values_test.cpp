/*
 * Tests the functions that turn command-line values into the settings of a run: action bits,
 * names, numbers, decoder and edit values. The tests call the setters on a global object directly,
 * without the parser, and compare the action bits as the text from Bits(), the numbers of the set
 * bits with a blank after each. A tested setter returns 0 when it takes its value and 1 when it
 * refuses it; a refusal writes a message to standard error, which is captured around the call.
 * Several tests reuse one object for successive calls, so the order of those calls matters.
 */
#include "cli/global.h"
#include "cli/option_values.h"

#include "support/action_bits.h"

#include <gtest/gtest.h>

namespace
{

using test_support::Bits;

// The action bits after the parser's start (encode, decode, coherency).
action_flags Start()
{
    action_flags actions;
    // Bits() shows this start as bits 0, 1 and 3, the base against which the expected bits below
    // are to be read.
    actions[Action_Encode] = actions[Action_Decode] = actions[Action_Coherency] = true;
    return actions;
}

TEST(OptionValues, AllAndNone)
{
    global run;
    run.actions = Start();
    run.actions[Action_RefuseGaps] = true;
    run.actions[Action_FrameMd5] = true; // untouched by both
    // Turns on bits 0 to 7, 12 to 14 and 17. Bit 15 is in the result because it was set above.
    run.SetAll(true);
    EXPECT_EQ(Bits(run.actions), "0 1 2 3 4 5 6 7 12 13 14 15 17 ");

    // --none: bits 5 and 6 stay as they were.
    run.SetAll(false);
    EXPECT_EQ(Bits(run.actions), "5 6 15 17 ");
    // In the object above bit 17 was already on when --none came. A fresh one shows that --none
    // turns it on by itself.
    global fresh;
    fresh.SetAll(false);
    EXPECT_EQ(Bits(fresh.actions), "17 ");
}

TEST(OptionValues, BooleanSettersAndTheirSideEffects)
{
    struct row
    {
        const char* name;
        // A lambda without captures converts to this plain function pointer; one with captures
        // would not compile here.
        int (*apply)(global&);
        const char* bits;
    };
    // From bits 0, 1 and 3, --check adds 12 and 13 and drops 1, while --no-check adds 13 alone.
    // --quick-check after --check clears 12 and 13 but does not bring 1 back. The padding options
    // follow the same pattern with bits 5 and 6: both set, 6 alone, or neither. Rows that call a
    // setter or set a flag first show what the later option does to an earlier one.
    const row rows[] = {
        {"--quorl", [](global& g) { return g.SetQuorl(true); }, "3 4 "},
        {"--no-quorl", [](global& g) { return g.SetQuorl(false); }, "0 1 3 "},
        {"--info", [](global& g) { return g.SetInfo(true); }, "3 14 "},
        {"--check", [](global& g) { return g.SetCheck(true); }, "0 3 12 13 "},
        {"--no-check", [](global& g) { return g.SetCheck(false); }, "0 1 3 13 "},
        {"--quick-check", [](global& g) { g.SetCheck(true); return g.SetQuickCheck(); }, "0 3 "},
        {"--check-padding", [](global& g) { return g.SetCheckPadding(true); }, "0 1 3 5 6 "},
        {"--no-check-padding", [](global& g) { return g.SetCheckPadding(false); }, "0 1 3 6 "},
        {"--quick-check-padding", [](global& g) { g.SetCheckPadding(true); return g.SetQuickCheckPadding(); }, "0 1 3 "},
        {"--accept-gaps", [](global& g) { g.actions[Action_RefuseGaps] = true; return g.SetAcceptGaps(true); }, "0 1 3 7 "},
        {"--hash", [](global& g) { return g.SetHash(true); }, "0 1 2 3 "},
        {"--no-coherency", [](global& g) { return g.SetCoherency(false); }, "0 1 "},
        {"--framemd5-an", [](global& g) { g.SetFrameMd5(true); return g.SetFrameMd5An(true); }, "0 1 3 15 16 "},
        {"--compute-output-hash", [](global& g) { return g.SetOutputHash(); }, "0 1 3 17 "},
        {"--no-encode --no-decode", [](global& g) { g.SetEncode(false); return g.SetDecode(false); }, "3 "},
    };
    // A new object for each row keeps the side effects of one option out of the next row.
    for (const row& r : rows)
    {
        global run;
        run.actions = Start();
        EXPECT_EQ(r.apply(run), 0) << r.name;
        EXPECT_EQ(Bits(run.actions), r.bits) << r.name;
    }

    global run;
    // Sets two fields: the name, and a flag saying that a name was given.
    run.SetOutputName("out.mkv");
    run.SetLogName("run.log");
    run.SetFrameMd5FileName("f.md5");
    run.SetDisplayCommand();
    run.SetAcceptFiles();
    EXPECT_EQ(run.output_name, "out.mkv");
    EXPECT_TRUE(run.output_name_given);
    EXPECT_EQ(run.log_name, "run.log");
    EXPECT_EQ(run.framemd5_name, "f.md5");
    EXPECT_TRUE(run.display_command);
    EXPECT_TRUE(run.file_inputs_accepted);
}

TEST(OptionValues, DeprecatedCheckValues)
{
    struct row
    {
        const char* value;
        int moved;
        const char* bits;
        const char* warning;
    };
    // A deprecated value belongs to the option, so position moves from 5 to 6, and it acts as the
    // padding option named in the warning: 0 gives bit 6 alone, 1 gives 5 and 6. The word film
    // leaves position at 5, and --check acts as if it stood alone, with bits 12 and 13.
    const row rows[] = {
        {"0", 1, "0 1 3 6 ", "Warning: \" --check 0\" is deprecated, use \" --no-check-padding\" instead.\n\n"},
        {"partial", 1, "0 1 3 6 ", "Warning: \" --check partial\" is deprecated, use \" --no-check-padding\" instead.\n\n"},
        {"1", 1, "0 1 3 5 6 ", "Warning: \" --check 1\" is deprecated, use \" --check-padding\" instead.\n\n"},
        {"full", 1, "0 1 3 5 6 ", "Warning: \" --check full\" is deprecated, use \" --check-padding\" instead.\n\n"},
        {"film", 0, "0 3 12 13 ", ""}, // not a value of --check: parsed as the next argument
    };
    for (const row& r : rows)
    {
        global run;
        run.actions = Start();
        int position = 5;
        // The capture has to start before the call and lasts until GetCapturedStderr(); googletest
        // allows one capture of a stream at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.SetCheck_Value(r.value, position), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.warning);
        EXPECT_EQ(position, 5 + r.moved) << r.value;
        EXPECT_EQ(Bits(run.actions), r.bits) << r.value;
    }
}

TEST(OptionValues, OutputVersionAndIo)
{
    global run;
    // Version 2 comes first so that version 1 has a bit to clear; on a fresh object the second
    // check would hold even if the setter did nothing.
    EXPECT_EQ(run.SetOutputVersion("2"), 0);
    EXPECT_TRUE(run.actions[Action_Version2]);
    EXPECT_EQ(run.SetOutputVersion("1"), 0);
    EXPECT_FALSE(run.actions[Action_Version2]);
    // The value is matched as text, so other spellings of an accepted number are refused too.
    for (const char* refused : {"01", "2.0", "", "3"})
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.SetOutputVersion(refused), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: unknown version value '") + refused + "'.\n");
    }

    // mmap stands last because its 0 could also be what an untouched field holds; after open has
    // stored 3, the 0 must have been written.
    const std::pair<const char*, int> methods[] = {{"fstream", 1}, {"fopen", 2}, {"open", 3}, {"mmap", 0}};
    for (auto [word, method] : methods)
    {
        EXPECT_EQ(run.SetIO(word), 0);
        EXPECT_EQ(run.io_method, method);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.SetIO("MMAP"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: unknown io value 'MMAP'.\n");
}

TEST(OptionValues, NumberTests)
{
    // The range ends at 2147483647, the largest signed 32-bit integer, and one more is refused.
    // Leading zeros pass; a sign or a blank in front does not.
    for (const char* accepted : {"0", "2", "007", "2147483647"})
        EXPECT_TRUE(IsNonNegativeInteger(accepted)) << accepted;
    for (const char* refused : {"", "+2", " 2", "-1", "2147483648", "99999999999999999999999", "2x", "0x10"})
        EXPECT_FALSE(IsNonNegativeInteger(refused)) << refused;

    // A rate is one number or two with a slash between them. Exponents and hexadecimal are taken:
    // 0x1p3 is 8. The last value is the largest finite double.
    for (const char* accepted : {"25", "24000/1001", "1e2", "0.5", "0x1p3", "30/1", "1.7976931348623157e308"})
        EXPECT_TRUE(IsPositiveRate(accepted)) << accepted;
    // A zero, negative or non-finite rate is refused, and so are blanks around the number or the
    // slash. 1e400 overflows a double, and in 2e308/0.1 the numerator already does.
    for (const char* refused : {"", "0", "-24", "25fps", "1/0", "24/", "/2", "0/0", "nan", "inf", "1e400", "25 ", " 25", "24000/ 1001",
                                "24000 /1001", "25\t", "2e308/0.1"})
        EXPECT_FALSE(IsPositiveRate(refused)) << refused;
}

TEST(OptionValues, NumericOptions)
{
    global run;
    EXPECT_EQ(run.SetThreads("0"), 0);
    EXPECT_EQ(run.ffmpeg_output_options["threads"], "0");
    EXPECT_EQ(run.SetThreads("08"), 0);
    EXPECT_EQ(run.ffmpeg_output_options["threads"], "08"); // as written
    for (const char* refused : {"+2", " 2", "2147483648"})
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.SetThreads(refused), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Invalid \"-threads ") + refused + "\" value, it must be 0 or a positive number\n");
    }
    // The refused values did not replace the last accepted one.
    EXPECT_EQ(run.ffmpeg_output_options["threads"], "08");

    EXPECT_EQ(run.SetIoThreads("12"), 0);
    EXPECT_EQ(run.io_threads, 12u);
    for (const char* refused : {"0", "x"})
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.SetIoThreads(refused), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Invalid \"--io-threads ") + refused + "\" value, it must be a non zero positive number.\n");
        // A refused value leaves 0 here and not the earlier 12, unlike the thread count and the
        // frame rate, which keep the last accepted text.
        EXPECT_EQ(run.io_threads, 0u);
    }

    // The frame rate goes to the options of ffmpeg's input, the thread count to those of its
    // output.
    EXPECT_EQ(run.SetFrameRate("24000/1001"), 0);
    EXPECT_EQ(run.ffmpeg_input_options["framerate"], "24000/1001");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.SetFrameRate("1/0"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid \"-framerate 1/0\" value, it must be a positive number\n");
    EXPECT_EQ(run.ffmpeg_input_options["framerate"], "24000/1001");
}

TEST(OptionValues, Decoder)
{
    struct row
    {
        const char* value;
        const char* bits;
        std::vector<uint64_t> devices;
    };
    // Words joined by + set a bit each: 19 for internal, 20 for ffmpeg, 21 for vulkan; auto sets
    // 22. A vulkan word also adds a device to the list, 0 when it has no number, so vulkan+vulkan0
    // names device 0 twice. Numbers up to 999 are taken, with leading zeros ignored: 007 is 7.
    const row accepted[] = {
        {"auto", "22 ", {}},
        {"internal", "19 ", {}},
        {"ffmpeg", "20 ", {}},
        {"vulkan", "21 ", {0}},
        {"vulkan1", "21 ", {1}},
        {"vulkan007", "21 ", {7}},
        {"vulkan999", "21 ", {999}},
        {"internal+vulkan+vulkan", "19 21 ", {0, 0}},
        {"vulkan+vulkan0", "21 ", {0, 0}},
        {"internal+ffmpeg+vulkan0+vulkan1", "19 20 21 ", {0, 1}},
        {"ffmpeg+internal", "19 20 ", {}},
        {"vulkan0+vulkan1+vulkan2+vulkan3+vulkan4+vulkan5+vulkan6+vulkan7", "21 ", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const row& r : accepted)
    {
        global run;
        run.actions[Action_DecoderAuto] = true; // replaced by every later --decoder
        // Device 5 has to go as well: internal and ffmpeg leave the list empty.
        run.vulkan_devices = {5};
        EXPECT_EQ(run.SetDecoder(r.value), 0) << r.value;
        EXPECT_EQ(Bits(run.actions), r.bits) << r.value;
        EXPECT_EQ(run.vulkan_devices, r.devices) << r.value;
        EXPECT_TRUE(run.decoder_given);
        EXPECT_EQ(run.decoder_value, r.value);
    }

    // A device may be named twice but not three times, counted by number and not by spelling:
    // vulkan, vulkan0 and vulkan00 are all device 0. Eight devices are accepted above, nine are
    // refused here. internal and ffmpeg may not be repeated, auto may not be joined with internal,
    // and no part may be empty.
    for (const char* refused : {"vulkan1000", "vulkan+vulkan+vulkan", "vulkan+vulkan0+vulkan00", "internal+internal", "ffmpeg+ffmpeg",
                                "internal+", "+internal", "", "auto+internal", "Internal", "vulkanx", "vulkan-1", "gpu",
                                "vulkan0+vulkan1+vulkan2+vulkan3+vulkan4+vulkan5+vulkan6+vulkan7+vulkan8"})
    {
        global run;
        // An accepted value comes first, so that there are settings which the refused one could
        // disturb.
        run.SetDecoder("internal");
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.SetDecoder(refused), 1) << refused;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: unknown decoder value '") + refused + "'.\n");
        // A refused value leaves the decoder settings as they were.
        EXPECT_EQ(Bits(run.actions), "19 ") << refused;
        EXPECT_EQ(run.decoder_value, "internal");
        EXPECT_TRUE(run.vulkan_devices.empty());
    }
}

TEST(OptionValues, Edit)
{
    global run;
    run.actions = Start();
    run.actions[Action_CheckPadding] = true;
    // The key ends at the first equals sign, so this is key a with the value b=c. A split at the
    // last one would leave a key a=b in the map compared below.
    EXPECT_EQ(run.SetEdit("a=b=c"), 0);
    EXPECT_EQ(Bits(run.actions), "5 17 "); // as --none
    EXPECT_TRUE(run.edit_mode);
    // An empty key is accepted, and so is the empty value further down. The second value for a
    // replaces the first.
    EXPECT_EQ(run.SetEdit("=x"), 0);
    EXPECT_EQ(run.SetEdit("a=d"), 0);
    EXPECT_EQ(run.SetEdit("empty="), 0);
    EXPECT_EQ(run.edit_values, (std::map<std::string, std::string>{{"", "x"}, {"a", "d"}, {"empty", ""}}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(run.SetEdit("key"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: --edit value 'key' is not in the key=value form.\nSee --help-edit for the list of keys.\n");
}

TEST(OptionValues, RefusalMessages)
{
    testing::internal::CaptureStderr();
    // The result is 1, as for a refused value, so a caller can return it as its own.
    EXPECT_EQ(Error_Missing("--io-threads"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: missing argument for option '--io-threads'.\n");

    // The contact macro has to be a string literal, since it is joined with the text on both sides
    // at compile time.
    const std::string contact = "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such option.\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Error_NotTested("-threads"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: option -threads not yet tested.\n" + contact);
    testing::internal::CaptureStderr();
    // With a second argument the message names the option and its value, with a blank between
    // them.
    EXPECT_EQ(Error_NotTested("-c:v", "h264"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: option -c:v h264 not yet tested.\n" + contact);
}

} // namespace
