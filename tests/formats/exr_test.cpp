/*
 * Builds small EXR images in memory, changes their attributes or raw bytes, and checks which ones
 * the reader accepts, how it splits them and what it reports. With and Without derive a spec from
 * the 5 x 3 default, Make turns it into bytes, and a reader parses them. The outcome is then read
 * from IsSupported, from the last hand-off and, through Has, from the errors registry. Parse
 * returns true for bytes that are not EXR and false for a recognised file even when it is refused,
 * so IsSupported has to be checked as well.
 */
#include "formats/exr.h"

#include "core/errors.h"
#include "exr_fixture.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <cstring>

using exr_fixture::attribute;
using exr_fixture::Make;
using exr_fixture::spec;

namespace
{

using reader = test_support::test_reader<exr>;
using test_support::Bytes;

// Type indexes the four prefixes below, so it must be 0 to 3. The message must start right after a
// newline and be followed by a full stop and newline or by " (x", so a longer message that merely
// begins with the same words does not match.
bool Has(errors& Registry, uint8_t Type, uint8_t Code)
{
    const char* Types[] = {"Error: undecodable", "Error: unsupported", "Warning: incoherent", "Warning: non-conforming"};
    std::string Line = std::string(Types[Type]) + " EXR " + ErrorMessage(error_kind::exr, Type, Code);
    std::string Text = Registry.ReportText();
    return Text.find("\n" + Line + ".\n") != std::string::npos || Text.find("\n" + Line + " (x") != std::string::npos;
}

// The standard attributes with one replaced (by name) or appended.
spec With(const attribute& Attribute)
{
    spec Spec;
    for (attribute& Existing : Spec.Attributes)
        if (Existing.Name == Attribute.Name)
        {
            // Replacing in place keeps the attribute order, and returning here keeps the value
            // from being appended a second time. Spec.Width and Spec.Height stay 5 and 3, so the
            // scan lines do not follow a changed window.
            Existing = Attribute;
            return Spec;
        }
    Spec.Attributes.push_back(Attribute);
    return Spec;
}

// The default attribute names are unique, so at most one entry is removed; a name that is not
// among them leaves the spec unchanged.
spec Without(const std::string& Name)
{
    spec Spec;
    for (size_t i = 0; i < Spec.Attributes.size(); i++)
        if (Spec.Attributes[i].Name == Name)
            Spec.Attributes.erase(Spec.Attributes.begin() + i);
    return Spec;
}

} // namespace

TEST(Exr, SplitNameAndFrameRate)
{
    spec Spec = With({"framesPerSecond", "rational", exr_fixture::Rational(24000, 1001)});
    Spec.Trailer = {7, 7, 7};
    auto File = Make(Spec);
    parse_info_rates Rates;
    reader Reader;
    Reader.RatesOut = &Rates;
    // False only says that the bytes were recognised as EXR; the next check tells whether the file
    // is accepted.
    EXPECT_FALSE(Reader.Parse(File.Bytes));
    ASSERT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Reader.Flavor, 0u);
    EXPECT_EQ(Reader.Flavor_String(), "EXR/Raw/RGB/16bit/F/BE");
    EXPECT_EQ(Reader.Width, 5u);
    EXPECT_EQ(Reader.Height, 3u);
    EXPECT_EQ(Reader.Depth, 16);
    EXPECT_DOUBLE_EQ(Rates.FrameRate, 24000.0 / 1001);
    EXPECT_EQ(Reader.PayloadOffset(), File.PayloadOffset);
    // Three lines of 6 x 5 sample bytes plus an 8-byte line header make 114 bytes. The line
    // headers count as payload, the offset table does not.
    EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), 3u * (6 * 5 + 8));
    const auto& Record = Reader.LastHandOff();
    // Before, payload and After have to cover the file without a gap: Before runs from the first
    // byte through the offset table, and After holds just the three trailer bytes.
    EXPECT_EQ(Bytes(Record.Before), std::vector<uint8_t>(File.Bytes.begin(), File.Bytes.begin() + File.PayloadOffset));
    EXPECT_EQ(Bytes(Record.After), Spec.Trailer);
    EXPECT_EQ(Record.FileSize, File.Bytes.size());
    EXPECT_TRUE(Record.In.Empty());
    EXPECT_EQ(exr::BytesPerBlock(0), 6);
    EXPECT_EQ(exr::PixelsPerBlock(0), 1);

    // A 1920 x 1080 window has lines of 6 x 1920 + 8 bytes.
    spec Hd;
    // These two size the scan lines and the offset table, while Standard sets the windows the
    // reader goes by. Both must say 1920 x 2, or the table would not fit the declared image.
    Hd.Width = 1920;
    Hd.Height = 2;
    Hd.Attributes = exr_fixture::Standard(1920, 2);
    reader Big;
    Big.Parse(Make(Hd).Bytes);
    ASSERT_TRUE(Big.IsSupported());
    EXPECT_EQ(Big.PayloadEnd() - Big.PayloadOffset(), 2u * 11528);
}

TEST(Exr, FrameRatePrecedence)
{
    struct rate_case
    {
        std::vector<attribute> Extra;
        double Rate;
    };
    // The first two cases hold the same attributes in opposite order and both expect 24, so
    // framesPerSecond wins by name and not by position. A capture rate of 0/1 is accepted and
    // gives 0, whereas ValueChecks expects framesPerSecond of 0/1 to be refused.
    const rate_case Cases[] = {
        {{{"framesPerSecond", "rational", exr_fixture::Rational(24, 1)}, {"captureRate", "rational", exr_fixture::Rational(25, 1)}}, 24},
        {{{"captureRate", "rational", exr_fixture::Rational(25, 1)}, {"framesPerSecond", "rational", exr_fixture::Rational(24, 1)}}, 24},
        {{{"captureRate", "rational", exr_fixture::Rational(25, 1)}}, 25},
        {{{"captureRate", "rational", exr_fixture::Rational(0, 1)}}, 0},
    };
    for (const rate_case& Case : Cases)
    {
        spec Spec;
        Spec.Attributes.insert(Spec.Attributes.end(), Case.Extra.begin(), Case.Extra.end());
        parse_info_rates Rates;
        reader Reader;
        // The parsed rate is delivered through this pointer, so it is set before Parse.
        Reader.RatesOut = &Rates;
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_TRUE(Reader.IsSupported());
        EXPECT_EQ(Rates.FrameRate, Case.Rate);
    }
}

TEST(Exr, Vocabulary)
{
    // Every typed entry with its own type is known; values of the checked
    // entries are given valid forms.
    for (const exr::attribute& Entry : exr::Attributes)
    {
        // Entries without a type have no single type to try, and entries with other handling have
        // their values checked, so the four arbitrary bytes below would not suit them.
        if (!Entry.Type || Entry.Handling != exr::Attribute_Skip)
            continue;
        reader Reader;
        Reader.Parse(Make(With({Entry.Name, Entry.Type, {1, 2, 3, 4}})).Bytes);
        EXPECT_TRUE(Reader.IsSupported()) << Entry.Name;
    }
    // A name listed with a type is found only when the type agrees, as channels and
    // pixelAspectRatio show; cameraModel is found even with a made-up type.
    EXPECT_EQ(exr::FindAttribute("channels", "chlist")->Handling, exr::Attribute_Channels);
    EXPECT_EQ(exr::FindAttribute("channels", "string"), nullptr);
    EXPECT_EQ(exr::FindAttribute("cameraModel", "anything")->Handling, exr::Attribute_Skip);
    EXPECT_EQ(exr::FindAttribute("pixelAspectRatio", "double"), nullptr);
    EXPECT_EQ(std::string(exr::Attributes[0].Name), "acesImageContainerFlag");
    EXPECT_EQ(std::string(exr::Attributes[exr::Attribute_Count - 1].Name), "uk.ltd.filmlight.");

    struct name_case
    {
        attribute Attribute;
        bool Known;
    };
    // The vendor names are matched by prefix, up to and including the dot:
    // "uk.ltd.filmlight.grade" is known, but "uk.ltd.filmligh" and a bare "arri" are not. The
    // empty camera value shows that the content of a skipped attribute does not matter.
    const name_case Cases[] = {
        {{"uk.ltd.filmlight.grade", "blob", {1}}, true},
        {{"camera", "int", {}}, true},
        {{"arri.lens", "string", {'x'}}, true},
        {{"com.arri.camera.x", "v3f", std::vector<uint8_t>(12, 1)}, true},
        {{"dpx/orientation", "int", {0, 0, 0, 0}}, true},
        {{"interim.ok", "float", {0, 0, 0, 0}}, true},
        // What ffmpeg and OpenEXR write for single-part files.
        {{"type", "string", {'s', 'c', 'a', 'n', 'l', 'i', 'n', 'e', 'i', 'm', 'a', 'g', 'e'}}, false},
        {{"comments", "text", {'x'}}, false},
        {{"uk.ltd.filmligh", "string", {'x'}}, false},
        {{"arri", "string", {'x'}}, false},
    };
    for (const name_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Make(With(Case.Attribute)).Bytes);
        EXPECT_EQ(Reader.IsSupported(), Case.Known) << Case.Attribute.Name;
        EXPECT_EQ(Has(Registry, 1, exr_issue::unsupported::FieldName), !Case.Known) << Case.Attribute.Name;
    }

    // "channels" of another type is unknown, and no channel list was seen.
    errors Registry;
    reader Reader(&Registry);
    // With replaces the real channel list here, so a single parse has to report both the unknown
    // attribute and the flavour that cannot be determined without channels.
    Reader.Parse(Make(With({"channels", "string", {'B', 'G', 'R'}})).Bytes);
    EXPECT_TRUE(Has(Registry, 1, exr_issue::unsupported::FieldName));
    EXPECT_TRUE(Has(Registry, 1, exr_issue::unsupported::Flavor));
}

TEST(Exr, ValueChecks)
{
    using namespace exr_issue;
    using exr_fixture::Box;
    using exr_fixture::channel;
    using exr_fixture::ChannelList;
    struct value_case
    {
        const char* What;
        spec Spec;
        uint8_t Code;
    };
    // Negative zero compares equal to 0.0f, so a check by float comparison would accept it. Only
    // its sign bit differs from the accepted four zero bytes, which is why the raw representation
    // is copied.
    auto Negative = []() {
        float Zero = -0.0f;
        std::vector<uint8_t> Bytes(4);
        std::memcpy(Bytes.data(), &Zero, 4);
        return Bytes;
    };
    // Each case spoils one attribute and names the code it must raise. The scan lines stay those
    // of a 5 x 3 half image, so the refusal has to come from the header: Box(1, 0, 5, 2) is still
    // 5 x 3 but starts at 1, and Box(0, 0, 4, -1) has a height of 0. A capture rate of the wrong
    // size shares the framesPerSecond code.
    const value_case Cases[] = {
        {"pLinear", With({"channels", "chlist", ChannelList({{"B"}, {"G", 1, 1}, {"R"}})}), unsupported::ChannelFeatures},
        {"subsampled", With({"channels", "chlist", ChannelList({{"B"}, {"G"}, {"R", 1, 0, 2, 2}})}),
         unsupported::ChannelFeatures},
        {"ZIP", With({"compression", "compression", {3}}), unsupported::Compression},
        {"compression of 2 bytes", With({"compression", "compression", {0, 0}}), unsupported::Compression},
        {"data window origin", With({"dataWindow", "box2i", Box(1, 0, 5, 2)}), unsupported::DataWindow},
        {"data window of 12 bytes", With({"dataWindow", "box2i", std::vector<uint8_t>(12, 0)}), unsupported::DataWindow},
        {"data window maximum 0", With({"dataWindow", "box2i", Box(0, 0, 0, 2)}), unsupported::DataWindow},
        {"data window maximum -1", With({"dataWindow", "box2i", Box(0, 0, 4, -1)}), unsupported::DataWindow},
        {"display window origin", With({"displayWindow", "box2i", Box(0, 1, 4, 2)}), unsupported::DisplayWindow},
        {"display window larger", With({"displayWindow", "box2i", Box(0, 0, 9, 2)}), unsupported::DisplayWindow},
        {"frames per second 0/1", With({"framesPerSecond", "rational", exr_fixture::Rational(0, 1)}),
         unsupported::FramesPerSecond},
        {"frames per second of 4 bytes", With({"framesPerSecond", "rational", {24, 0, 0, 0}}), unsupported::FramesPerSecond},
        {"capture rate of 4 bytes", With({"captureRate", "rational", {24, 0, 0, 0}}), unsupported::FramesPerSecond},
        {"rotation -0", With({"imageRotation", "float", Negative()}), unsupported::ImageRotation},
        {"decreasing y", With({"lineOrder", "lineOrder", {1}}), unsupported::LineOrder},
        {"window center", With({"screenWindowCenter", "v2f", {0, 0, 0, 0, 0, 0, 0x80, 0x3F}}),
         unsupported::ScreenWindowCenter},
        {"window width 0.5", With({"screenWindowWidth", "float", exr_fixture::Float(0.5f)}), unsupported::ScreenWindowWidth},
        {"ABGR", With({"channels", "chlist", ChannelList({{"A"}, {"B"}, {"G"}, {"R"}})}), unsupported::Flavor},
        {"RGB order", With({"channels", "chlist", ChannelList({{"R"}, {"G"}, {"B"}})}), unsupported::Flavor},
        {"one float channel", With({"channels", "chlist", ChannelList({{"B"}, {"G", 2}, {"R"}})}), unsupported::Flavor},
        {"unsigned channels", With({"channels", "chlist", ChannelList({{"B", 0}, {"G", 0}, {"R", 0}})}),
         unsupported::Flavor},
        {"float channels", With({"channels", "chlist", ChannelList({{"B", 2}, {"G", 2}, {"R", 2}})}), unsupported::Flavor},
        {"no channels", Without("channels"), unsupported::Flavor},
    };
    for (const value_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Make(Case.Spec).Bytes);
        EXPECT_FALSE(Reader.IsSupported()) << Case.What;
        EXPECT_TRUE(Has(Registry, 1, Case.Code)) << Case.What << "\n" << Registry.ReportText();
        // A refused file must not leave a partial split behind for the caller.
        EXPECT_TRUE(Reader.LastHandOff().Before.Empty()) << Case.What;
    }

    // Accepted forms.
    const spec Fine[] = {
        With({"imageRotation", "float", {0, 0, 0, 0}}),
        With({"screenWindowWidth", "float", exr_fixture::Float(1.0f)}),
        With({"pixelAspectRatio", "float", exr_fixture::Float(2.0f)}),
        Without("displayWindow"),
    };
    // A pixel aspect ratio other than 1 and an absent display window are both fine, although a
    // display window that differs from the data window is refused above.
    for (const spec& Spec : Fine)
    {
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_TRUE(Reader.IsSupported()) << Registry.ReportText();
    }
}

TEST(Exr, VersionAndNames)
{
    using namespace exr_issue;
    struct version_case
    {
        uint32_t Field;
        int Code; // -1: supported
    };
    // The field is written most significant byte first, so 0x02020000 is version byte 2 followed
    // by flag byte 0x02.
    const version_case Cases[] = {
        {0x01000000, undecodable::Version},
        {0x02020000, undecodable::VersionFlags}, // tiled
        {0x02080000, undecodable::VersionFlags}, // deep
        {0x02100000, undecodable::VersionFlags}, // multi-part
        {0x02040000, -1},                        // long names
    };
    for (const version_case& Case : Cases)
    {
        spec Spec;
        Spec.VersionField = Case.Field;
        errors Registry;
        reader Reader(&Registry);
        // Even a wrong version returns false: the magic has already identified the file as EXR.
        EXPECT_FALSE(Reader.Parse(Make(Spec).Bytes));
        EXPECT_EQ(Reader.IsSupported(), Case.Code < 0) << std::hex << Case.Field;
        if (Case.Code >= 0)
        {
            EXPECT_TRUE(Has(Registry, 0, (uint8_t)Case.Code)) << std::hex << Case.Field;
        }
    }

    // Names up to 31 bytes, or 255 with the long-names flag.
    std::string Long = "uk.ltd.filmlight." + std::string(15, 'x'); // 32 bytes
    for (bool LongNames : {false, true})
    {
        // The vendor prefix makes the name a known one, so its length alone can cause the refusal.
        // At 32 bytes it is one over the short limit and well within the long one.
        spec Spec = With({Long, "string", {'x'}});
        Spec.VersionField = LongNames ? 0x02040000 : 0x02000000;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_EQ(Reader.IsSupported(), LongNames);
        EXPECT_EQ(Has(Registry, 3, invalid::FieldNameSize), !LongNames) << Registry.ReportText();
    }
    // The prefix has 17 bytes, so 17 + 239 = 256, one more than the long-names flag allows.
    spec TooLong = With({"uk.ltd.filmlight." + std::string(239, 'x'), "string", {'x'}});
    TooLong.VersionField = 0x02040000;
    errors Registry;
    reader Reader(&Registry);
    Reader.Parse(Make(TooLong).Bytes);
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_TRUE(Has(Registry, 3, invalid::FieldNameSize));
}

TEST(Exr, ChannelListSizes)
{
    using namespace exr_issue;
    std::vector<uint8_t> Good = exr_fixture::ChannelList({{"B"}, {"G"}, {"R"}});
    std::vector<uint8_t> Unterminated = Good;
    // The closing zero becomes the first byte of another channel name that never ends.
    Unterminated.back() = 1;
    std::vector<uint8_t> EmptyName = Good;
    // A zero at the start looks like the terminator, but 55 more bytes follow it, so it is judged
    // as a channel with no name.
    EmptyName.insert(EmptyName.begin(), 0);
    // Dropping 5 of the 55 bytes removes the terminator and the whole vertical sampling of the
    // last channel.
    std::vector<uint8_t> Cut(Good.begin(), Good.end() - 5);
    struct list_case
    {
        const char* What;
        std::vector<uint8_t> Value;
        uint8_t Code;
    };
    const list_case Cases[] = {
        {"empty", {}, invalid::ChannelListSize},
        {"no terminator", Unterminated, invalid::ChannelListSize},
        {"empty channel name", EmptyName, invalid::ChannelNameSize},
        {"cut channel", Cut, invalid::ChannelListSize},
    };
    for (const list_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        // Make takes the attribute size from the value, so the header around the list stays well
        // formed and only the list is at fault.
        Reader.Parse(Make(With({"channels", "chlist", Case.Value})).Bytes);
        EXPECT_FALSE(Reader.IsSupported()) << Case.What;
        EXPECT_TRUE(Has(Registry, 3, Case.Code)) << Case.What << "\n" << Registry.ReportText();
    }
}

TEST(Exr, OffsetTableAndPayload)
{
    using namespace exr_issue;
    auto File = Make(spec());
    // Takes the bytes by value and returns the changed copy, so File stays intact for the next
    // case. The offset is stored least significant byte first, as in the table.
    auto Patch64 = [](std::vector<uint8_t> Bytes, uint64_t Offset, uint64_t Value) {
        for (int i = 0; i < 8; i++)
            Bytes[Offset + i] = (uint8_t)(Value >> (8 * i));
        return Bytes;
    };
    struct table_case
    {
        const char* What;
        std::vector<uint8_t> Bytes;
    };
    // The lines are 38 bytes apart, so the second offset should be PayloadOffset + 38; 39 breaks
    // the step. The other cases spoil one property each, and all must end in the same DataSize
    // error.
    const table_case Cases[] = {
        {"second offset one byte off", Patch64(File.Bytes, File.TableOffset + 8, File.PayloadOffset + 39)},
        {"truncated scan lines", std::vector<uint8_t>(File.Bytes.begin(), File.Bytes.end() - 1)},
        // A regular table whose lines start inside the table itself.
        {"lines over the table", [&] {
             auto Bytes = File.Bytes;
             // The offsets keep the right step of 38 but begin 8 bytes into the 24-byte table, so
             // a check of the spacing alone would pass them.
             for (uint64_t Line = 0; Line < 3; Line++)
                 Bytes = Patch64(Bytes, File.TableOffset + 8 * Line, File.TableOffset + 8 + Line * 38);
             return Bytes;
         }()},
        {"offsets wrapping around", [&] {
             auto Bytes = File.Bytes;
             // The first offset is 2^64 - 38, and adding 38 wraps it to 0, then 38. The steps are
             // regular in 64-bit arithmetic, so the start itself has to be checked.
             for (uint64_t Line = 0; Line < 3; Line++)
                 Bytes = Patch64(Bytes, File.TableOffset + 8 * Line, ~0ULL - 37 + Line * 38);
             return Bytes;
         }()},
        {"table cut short", std::vector<uint8_t>(File.Bytes.begin(), File.Bytes.begin() + File.TableOffset + 20)},
        // Line headers that the restore would not write back as they were.
        {"line number off", [&] {
             auto Bytes = File.Bytes;
             // The third line should carry number 2, as numbering starts at 0.
             Bytes[File.PayloadOffset + 2 * 38] = 3;
             return Bytes;
         }()},
        {"first line number 1", [&] {
             auto Bytes = File.Bytes;
             Bytes[File.PayloadOffset] = 1;
             return Bytes;
         }()},
        {"line byte count off", [&] {
             auto Bytes = File.Bytes;
             // The byte count follows the 4-byte line number and should be 30, the 5 x 6 sample
             // bytes without the line header.
             Bytes[File.PayloadOffset + 38 + 4] = 31;
             return Bytes;
         }()},
        {"line byte count high bits", [&] {
             auto Bytes = File.Bytes;
             // Only the top byte of the count changes, so a comparison of the low bytes would
             // still see 30.
             Bytes[File.PayloadOffset + 38 + 7] = 0x80;
             return Bytes;
         }()},
        {"height beyond the file", [] {
             spec Tall;
             // Only the windows grow; Make still writes three lines. The offset table alone would
             // need about 17 GB, so the size must be checked against the input before the table is
             // read.
             Tall.Attributes = exr_fixture::Standard(5, 0x7FFFFFFF);
             return Make(Tall).Bytes;
         }()},
    };
    for (const table_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(Case.Bytes);
        EXPECT_FALSE(Reader.IsSupported()) << Case.What;
        EXPECT_TRUE(Has(Registry, 0, undecodable::DataSize)) << Case.What << "\n" << Registry.ReportText();
        EXPECT_TRUE(Reader.LastHandOff().Before.Empty()) << Case.What;
    }

    // Header only: the stored header (up to the first line) is enough.
    std::vector<uint8_t> Header(File.Bytes.begin(), File.Bytes.begin() + File.PayloadOffset);
    reader Probe;
    Probe.ActionFlags.set(Action_HeaderOnly);
    // The second argument gives the size of the whole file, since the buffer stops where the first
    // line would start.
    Probe.Parse(Header, File.Bytes.size());
    EXPECT_TRUE(Probe.IsSupported());
    EXPECT_EQ(Bytes(Probe.LastHandOff().Before), Header);
    EXPECT_TRUE(Probe.LastHandOff().After.Empty());

    // Not encoding, a hostile window is not reported as unsupported, but the
    // ranges still stay within the input.
    errors Quiet;
    reader Lenient(&Quiet, {.Encode = false});
    Lenient.ActionFlags.set(Action_HeaderOnly);
    // Maxima of -2 give a width and height of -1, which must not turn into a huge unsigned size.
    Lenient.Parse(Make(With({"dataWindow", "box2i", exr_fixture::Box(0, 0, -2, -2)})).Bytes);
    EXPECT_FALSE(Lenient.IsSupported());
    EXPECT_TRUE(Has(Quiet, 0, undecodable::DataSize));
}

TEST(Exr, NotExr)
{
    errors Registry;
    reader Reader(&Registry);
    // Three bytes cannot hold the 4-byte magic, and the next input has a wrong fourth byte. Both
    // are left for another format to claim, so nothing may be reported.
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{0x76, 0x2f, 0x31}));
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{0x76, 0x2f, 0x31, 0x02, 2, 0, 0, 0}));
    EXPECT_EQ(Registry.ReportText(), "");
    reader Cut(&Registry);
    // Here the magic is complete but the version field is cut after 2 of its 4 bytes, so the file
    // counts as EXR and the error is reported. The registry was still empty, so the exact text
    // also proves that there is only one message.
    EXPECT_FALSE(Cut.Parse(std::vector<uint8_t>{0x76, 0x2f, 0x31, 0x01, 2, 0}));
    EXPECT_EQ(Registry.ReportText(), "\nError: undecodable EXR file smaller than expected.\n");
}
