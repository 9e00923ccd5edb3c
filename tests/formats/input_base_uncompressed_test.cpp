/*
 * Checks what uncompressed readers share: flavour names, slice counts, metadata edits and metadata
 * values, plus the reader for files of no known format. A small subclass stands for a real format
 * and supplies the hooks that the base class calls from Edit, HelpEdit and MetadataValues. Tests
 * set Width, Height, Depth or Flavor directly where no parse is needed. Messages are checked by
 * capturing the standard streams.
 */
#include "formats/input_base_uncompressed.h"
#include "formats/unknown.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// An editable reader: accepts the key "good", refuses "bad" with a message.
class editable : public input_base_uncompressed
{
public:
    editable() : input_base_uncompressed(nullptr, 1, true) {}
    std::string Flavor_String() const override { return "Test/Flavour"; }
    int Applied = 0;

protected:
    void ParseBuffer() override
    {
        SetDetected();
        Width = 0;
    }
    void BufferOverflow() override {}
    // Accepted entries are erased and refused ones stay, their value replaced by the reason; an
    // empty reason is printed as "unknown". What is left in the map is what Edit reports. erase
    // returns the next entry, so the iterator moves on by itself only in the other branch.
    void Edit_Parse(edit_map& Map) override
    {
        for (auto Entry = Map.begin(); Entry != Map.end();)
        {
            if (Entry->first == "good")
                Entry = Map.erase(Entry);
            else
            {
                Entry->second = Entry->first == "bad" ? "invalid value" : "";
                ++Entry;
            }
        }
    }
    void Edit_Apply() override { Applied++; }
    std::string HelpEdit_Text() const override { return "Test:\n  good\n"; }
    // Marks may be null. Only "extra" gets a mark; "more" is left without one, and the caller is
    // expected to fill the gap with false.
    void MetadataValues_More(std::vector<std::string>& Values, std::vector<bool>* Marks) const override
    {
        Values.push_back("extra");
        if (Marks)
            Marks->push_back(true);
        Values.push_back("more");
    }
};

} // namespace

TEST(FlavorNames, Builders)
{
    EXPECT_EQ(Raw_Flavor_String(16, 0, false, 0), "Raw/RGB/16bit/U/LE");
    // A depth of 6 gives a name without byte order, while 8 bits keeps "LE".
    EXPECT_EQ(Raw_Flavor_String(6, 0, true, 2), "Raw/Y/6bit/U");
    EXPECT_EQ(Raw_Flavor_String(8, 0, false, 1), "Raw/RGBA/8bit/U/LE");
    EXPECT_EQ(PCM_Flavor_String(24, 1, false, 2, 1), "PCM/48kHz/24bit/2ch/S/LE");
    EXPECT_EQ(PCM_Flavor_String(8, 0, false, 1, 0), "PCM/44kHz/8bit/1ch/U/LE");
    EXPECT_EQ(PCM_Flavor_String(32, 2, true, 6, 2), "PCM/96kHz/32bit/6ch/F/BE");
    EXPECT_EQ(SampleRateToCode(44100), 0);
    EXPECT_EQ(SampleRateToCode(48000), 1);
    EXPECT_EQ(SampleRateToCode(96000), 2);
    // 255 is the answer for a rate without a code, and below for an unknown colour space.
    EXPECT_EQ(SampleRateToCode(88200), 255);
    EXPECT_EQ(ColorspaceToChannelCount(0), 3);
    EXPECT_EQ(ColorspaceToChannelCount(1), 4);
    EXPECT_EQ(ColorspaceToChannelCount(2), 1);
    EXPECT_EQ(ColorspaceToChannelCount(3), 255);
}

TEST(InputBaseUncompressed, SliceCount)
{
    struct slice_case
    {
        uint32_t Width, Height;
        uint8_t Depth;
        uint64_t ModeFalse, ModeTrue;
    };
    // One case traced: 4096x3112 at 10 bits has 512 slices in the first mode. With no fewer
    // columns than rows and at most twice as many, that can only be 16 rows of 32. At 16 bits the
    // second mode gives 384, or 16 rows of 24.
    const slice_case Cases[] = {
        {4096, 3112, 10, 512, 256}, {4096, 3112, 16, 1024, 384}, {1920, 1080, 10, 128, 64},
        {1920, 1080, 12, 256, 96},  {1280, 720, 8, 32, 16},      {1280, 720, 16, 64, 24},
        {720, 576, 8, 16, 16},      {720, 576, 16, 32, 24},      {1, 1, 8, 1, 1},
        {4096, 1, 10, 1, 1},
    };
    editable Reader;
    for (const slice_case& Case : Cases)
    {
        Reader.Width = Case.Width;
        Reader.Height = Case.Height;
        Reader.Depth = Case.Depth;
        // The unary plus prints Depth as a number; a uint8_t would be written as a character.
        EXPECT_EQ(Reader.SliceCount(false), Case.ModeFalse) << Case.Width << "x" << Case.Height << " " << +Case.Depth;
        EXPECT_EQ(Reader.SliceCount(true), Case.ModeTrue) << Case.Width << "x" << Case.Height << " " << +Case.Depth;
        // The grid: lines of slices, then no fewer slices a line and below
        // twice as many (older encoders) or up to twice as many.
        for (bool Mode : {false, true})
        {
            const auto Grid = Reader.SliceGrid(Mode);
            EXPECT_EQ(Grid.Rows * Grid.Columns, Reader.SliceCount(Mode));
            EXPECT_LE(Grid.Rows, Grid.Columns);
            // The stricter bound still admits a single slice: 2 * 1 - 1 is 1.
            EXPECT_LE(Grid.Columns, Mode ? 2 * Grid.Rows - 1 : 2 * Grid.Rows);
        }
    }
    // With this flag the count is 0 whatever the picture size, which is still that of the last
    // case.
    Reader.ActionFlags.set(Action_EncoderVulkan);
    EXPECT_EQ(Reader.SliceCount(false), 0u);
}

TEST(InputBaseUncompressed, EditRefusesAndAppliesNothing)
{
    editable Reader;
    EXPECT_TRUE(Reader.IsEditable());
    testing::internal::CaptureStderr();
    // One refused key is enough to hold back the accepted "good" as well. Edit returns true on
    // refusal, and the messages come in key order, "bad" before "zeta", not in the order given.
    bool Refused = Reader.Edit({{"zeta", "1"}, {"bad", "2"}, {"good", "3"}});
    std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Refused);
    EXPECT_EQ(Reader.Applied, 0);
    EXPECT_EQ(Err, "Edit \"bad\" invalid value.\nEdit \"zeta\" unknown.\nSee --help-edit for the list of keys.\n");

    testing::internal::CaptureStderr();
    Refused = Reader.Edit({{"good", "3"}});
    Err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Refused);
    EXPECT_EQ(Err, "");
    EXPECT_EQ(Reader.Applied, 1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(Reader.HelpEdit(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Test:\n  good\n");
}

TEST(InputBaseUncompressed, MetadataOfFileWithoutFlavour)
{
    editable Reader;
    uint8_t Byte = 0;
    Reader.Parse(buffer_view(&Byte, 1));
    std::vector<metadata_field> Fields;
    Reader.MetadataFields(Fields);
    ASSERT_EQ(Fields.size(), 4u);
    EXPECT_STREQ(Fields[0].Section, "Format");
    EXPECT_STREQ(Fields[1].Name, "Width");
    EXPECT_STREQ(Fields[1].Unit, "pixels");
    EXPECT_EQ(Fields[3].Unit, nullptr);

    std::vector<std::string> Values;
    std::vector<bool> Marks;
    Reader.MetadataValues(Values, &Marks);
    // Four values of the base class come first, empty while nothing is known, then the two of the
    // hook. The marks are as many as the values: "extra" is marked at index 4 and "more" is padded
    // with false.
    EXPECT_EQ(Values, (std::vector<std::string>{"", "", "", "", "extra", "more"}));
    EXPECT_EQ(Marks, (std::vector<bool>{false, false, false, false, true, false}));

    Reader.Flavor = 3;
    Reader.Width = 10;
    Reader.Depth = 8;
    // The same vector is passed again and index 0 holds the new flavour name, so the call replaces
    // old contents instead of adding to them.
    Reader.MetadataValues(Values, nullptr);
    EXPECT_EQ(Values[0], "Test/Flavour");
    EXPECT_EQ(Values[1], "10");
    EXPECT_EQ(Values[2], "");
    EXPECT_EQ(Values[3], "8");
}

TEST(Unknown, KeptWholeWithItsSize)
{
    unknown Reader;
    // Keeps the record of what was handed on, so that it can be examined without a writer.
    Reader.KeepHandOff = true;
    std::vector<uint8_t> Bytes(100, 7);
    // False means recognised: this reader takes any bytes, and the record stands for the whole
    // file with no in-data.
    EXPECT_FALSE(Reader.Parse(buffer_view(Bytes.data(), Bytes.size())));
    EXPECT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Reader.Flavor_String(), "");
    const auto& Record = Reader.LastHandOff();
    EXPECT_TRUE(Record.Done);
    EXPECT_TRUE(Record.WholeFile);
    EXPECT_EQ(Record.FileSize, 100u);
    EXPECT_TRUE(Record.In.Empty());

    // Without a writer (and without KeepHandOff) nothing is handed on.
    unknown Quiet;
    Quiet.Parse(buffer_view(Bytes.data(), Bytes.size()));
    EXPECT_FALSE(Quiet.LastHandOff().Done);
}
