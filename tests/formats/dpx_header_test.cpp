// Conformance check, --edit and metadata of DPX headers.
#include "formats/dpx.h"

#include "core/errors.h"
#include "core/filemap.h"
#include "dpx_fixture.h"
#include "formats/edit_record.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using dpx_fixture::Make;
using dpx_fixture::spec;

namespace
{

using reader = test_support::test_reader<dpx, test_support::reader_options{.Encode = false, .KeepHandOff = false}>;

// Works on a copy because parsing and editing act on the caller's vector in place. The registry is
// new for each call, so an empty string means this file alone gave no finding.
std::string Report(const std::vector<uint8_t>& File, bool Conformance = true)
{
    errors Registry;
    reader Reader(&Registry);
    if (Conformance)
        Reader.ActionFlags.set(Action_Quorl);
    std::vector<uint8_t> Bytes = File;
    Reader.Parse(Bytes);
    return Registry.ReportText();
}

// Overwrites four existing bytes, so Offset + 4 must lie within the vector. The default order
// matches the default spec; for a little-endian file it has to be passed.
void Put32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value, bool BigEndian = true)
{
    for (int i = 0; i < 4; i++)
        Bytes[Offset + i] = (uint8_t)(Value >> (BigEndian ? 24 - 8 * i : 8 * i));
}

} // namespace

TEST(DpxConformance, Findings)
{
    // The unchanged default spec must be silent, otherwise the cases below could not tie a finding
    // to their single change.
    EXPECT_EQ(Report(Make(spec()).Bytes), "");
    struct conformance_case
    {
        const char* What;
        void (*Change)(spec&);
        const char* Line;
    };
    // Each case spoils one field. The offset case keeps ElementOffset at 2048, so the payload
    // stays in place and just the general offset field is wrong. The zero version is built with a
    // length because a literal would end at its first null.
    const conformance_case Cases[] = {
        {"v1.0", [](spec& s) { s.Version = "v1.0"; }, "Warning: non-conforming DPX version number of header format."},
        {"zero version", [](spec& s) { s.Version = std::string(4, '\0'); },
         "Warning: non-conforming DPX version number of header format."},
        {"ditto 2", [](spec& s) { s.DittoKey = 2; }, "Warning: non-conforming DPX ditto key."},
        {"total size", [](spec& s) { s.TotalFileSize = 5; }, "Warning: non-conforming DPX total image file size."},
        {"offset", [](spec& s) { s.OffsetToImageData = 1000, s.ElementOffset = 2048; },
         "Warning: non-conforming DPX offset to image data in bytes."},
    };
    for (const conformance_case& Case : Cases)
    {
        spec Spec;
        Case.Change(Spec);
        std::string Text = Report(Make(Spec).Bytes);
        // The newline right after the full stop also checks the count: a repeated finding has a
        // suffix such as "(x7)" before the full stop and would not match.
        EXPECT_NE(Text.find(std::string(Case.Line) + "\n"), std::string::npos) << Case.What << " " << Text;
    }
    // An undefined ditto key and an upper-case "V1.0" are both accepted, while the lower-case
    // "v1.0" above is not.
    spec Spec;
    Spec.DittoKey = 0xFFFFFFFF;
    EXPECT_EQ(Report(Make(Spec).Bytes), "");
    Spec.Version = "V1.0";
    EXPECT_EQ(Report(Make(Spec).Bytes), "");
}

TEST(DpxConformance, ImageElements)
{
    spec Spec;
    // The default spec is big endian, so the element count at 770 has its low byte at 771, and
    // patching that byte is enough for the later counts.
    auto File = Make(Spec);
    // Nine elements: reported, eight checked; element 2 has packing 0xFFFF
    // and offset 0xFFFFFFFF from the writer's filler.
    File.Bytes[770] = 0, File.Bytes[771] = 9;
    std::string Text = Report(File.Bytes);
    EXPECT_NE(Text.find("Warning: non-conforming DPX number of image elements."), std::string::npos) << Text;
    // Elements 2 to 8 hold filler and give seven findings each for packing and offset; the valid
    // first element adds none.
    EXPECT_NE(Text.find("Warning: non-conforming DPX packing field value (x7)."), std::string::npos) << Text;
    EXPECT_NE(Text.find("Error: undecodable DPX offset to data (x7)."), std::string::npos) << Text;

    // With a count of zero the count itself is reported, but the filler elements are not looked
    // at, so no packing finding appears.
    File.Bytes[771] = 0;
    Text = Report(File.Bytes);
    EXPECT_NE(Text.find("number of image elements."), std::string::npos);
    EXPECT_EQ(Text.find("packing"), std::string::npos);

    // A second element whose offset is 0.
    File.Bytes[771] = 2;
    // An element takes 72 bytes, so this clears packing, encoding and offset of the second one, at
    // 876 to 883. One bad offset is left, hence no count in the expected text.
    std::memset(&File.Bytes[804 + 72], 0, 8);
    Text = Report(File.Bytes);
    EXPECT_NE(Text.find("Error: undecodable DPX offset to data."), std::string::npos) << Text;
}

TEST(DpxConformance, ReferenceHeader)
{
    // Ditto key 0 announces the same header as the previous frame, which is what makes later
    // frames compare against this one.
    spec First;
    First.DittoKey = 0;
    First.OffsetToImageData = First.ElementOffset = 8192;
    auto FirstFile = Make(First);
    errors Registry;
    reader Reader(&Registry);
    Reader.ActionFlags.set(Action_Quorl);
    Reader.Parse(FirstFile.Bytes);
    // The first frame has no predecessor, so its ditto key 0 gives no finding.
    EXPECT_EQ(Registry.ReportText(), "");

    // Frame-varying fields take no part.
    auto Second = FirstFile.Bytes;
    std::memcpy(&Second[36], "other.dpx", 9);
    std::memcpy(&Second[136], "2025", 4);
    Put32(Second, 1712, 77);
    Put32(Second, 1920, 0x01020304);
    Reader.Parse(Second);
    EXPECT_EQ(Registry.ReportText(), "");

    // A sequence reader takes the reference over.
    reader Worker(&Registry);
    Worker.ActionFlags.set(Action_Quorl);
    // Worker has parsed nothing itself, so the difference it reports can come only from the
    // reference handed over here. InitFrom therefore has to precede Parse.
    Worker.InitFrom(Reader);
    auto Third = FirstFile.Bytes;
    Put32(Third, 20, 1); // its own ditto key does not matter
    // The creator takes part in the comparison, unlike the filename at 36 and the date at 136
    // changed above.
    std::memcpy(&Third[160], "Another creator", 15);
    Worker.Parse(Third);
    EXPECT_NE(Registry.ReportText().find("Warning: non-conforming DPX ditto key is set to \"same as the previous "
                                         "frame\" but header data differs."),
              std::string::npos);

    // A header cut short differs, and nothing is read past its end.
    errors Registry2;
    reader Other(&Registry2);
    Other.ActionFlags.set(Action_Quorl);
    Other.InitFrom(Reader);
    std::vector<uint8_t> Cut(FirstFile.Bytes.begin(), FirstFile.Bytes.begin() + 1800);
    // The qualified call takes a view and the real file size separately, which presents the 1800
    // bytes as a partial read. The bytes are equal to the reference as far as they go, so the
    // missing end is the difference.
    Other.dpx::Parse(buffer_view(Cut.data(), Cut.size()), FirstFile.Bytes.size());
    EXPECT_NE(Registry2.ReportText().find("header data differs"), std::string::npos) << Registry2.ReportText();
}

TEST(DpxConformance, ReferenceFromTruncatedFile)
{
    // Offset 8192 asks for a 2048-byte reference; a partial read of 1700
    // bytes keeps only what it has, and compares equal with itself.
    spec Spec;
    Spec.DittoKey = 0;
    Spec.OffsetToImageData = Spec.ElementOffset = 8192;
    auto File = Make(Spec);
    std::vector<uint8_t> Cut(File.Bytes.begin(), File.Bytes.begin() + 1700);
    // Asks to drop spare capacity, so that a read past byte 1700 leaves the allocation and a
    // memory checker can notice it.
    Cut.shrink_to_fit();
    errors Registry;
    reader Reader(&Registry);
    Reader.ActionFlags.set(Action_Quorl);
    Reader.dpx::Parse(buffer_view(Cut.data(), Cut.size()), File.Bytes.size());
    reader Second(&Registry);
    Second.ActionFlags.set(Action_Quorl);
    // The reference passed on is the 1700 bytes that Reader saw, not the 2048 it wanted, so the
    // equally short second frame still matches.
    Second.InitFrom(Reader);
    Second.dpx::Parse(buffer_view(Cut.data(), Cut.size()), File.Bytes.size());
    EXPECT_EQ(Registry.ReportText(), "");
    // The full file differs only beyond the kept bytes: still the same.
    Second.dpx::Parse(buffer_view(File.Bytes.data(), File.Bytes.size()));
    // A frame longer than the reference is compared over the reference's length, whereas a frame
    // shorter than it, as in the previous test, counts as different.
    EXPECT_EQ(Registry.ReportText(), "");
}

TEST(DpxEdit, Validation)
{
    struct edit_case
    {
        const char* Key;
        std::string Value;
        // An empty string stands for a refusal because of an unknown key, where only the end of
        // the message is checked.
        const char* Refusal; // null: accepted
    };
    // The limits follow the field: 256 does not fit the one-byte bit depth, 4294967296 is one more
    // than 32 bits hold, 1e60 exceeds a float and 101 characters exceed the creator's 100. A time
    // code may also be a plain number: 16909060 is 0x01020304, the same as 01:02:03:04. Keys match
    // in any case, as "creator" shows.
    const edit_case Cases[] = {
        {"Bit depth", "256", "invalid unsigned integer value"},
        {"Bit depth", "-0", "invalid unsigned integer value"},
        {"Bit depth", "0x0A", "invalid unsigned integer value"},
        {"Bit depth", "10a", "invalid unsigned integer value"},
        {"Bit depth", " +10", nullptr},
        {"Ditto key", "99999999999999999999", "invalid unsigned integer value"},
        {"SMPTE time code", "01:02:03:04", nullptr},
        {"SMPTE time code", "1:02:03:04", "invalid time code value"},
        {"SMPTE time code", "16909060", nullptr},
        {"SMPTE time code", "4294967296", "invalid time code value"},
        {"Gamma", "2.2", nullptr},
        {"Gamma", "abc", "invalid float value"},
        {"Gamma", "1e60", "invalid float value"},
        {"Gamma", "0x1p3", nullptr},
        {"Creator", std::string(101, 'a'), "value is too long, max is 100"},
        {"Creator", "bad\xFF", "invalid text value (byte 0xFF)"},
        {"creator", "Scanner 1", nullptr},
        {"No such key", "1", ""},
    };
    for (const edit_case& Case : Cases)
    {
        // Reader and file are new for each case, so an accepted edit cannot influence the next
        // one.
        reader Reader;
        auto File = Make(spec()).Bytes;
        Reader.Parse(File);
        edit_map Map{{Case.Key, Case.Value}};
        testing::internal::CaptureStderr();
        // Edit returns true when it refuses a key or value. The message goes to stderr and not to
        // the registry, hence the capture around this call.
        bool Refused = Reader.Edit(Map);
        std::string Err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Refused, Case.Refusal != nullptr) << Case.Key << "=" << Case.Value;
        if (Case.Refusal && *Case.Refusal)
        {
            EXPECT_EQ(Err, "Edit \"" + std::string(Case.Key) + "\" " + Case.Refusal + ".\n");
        }
        else if (Case.Refusal)
        {
            EXPECT_NE(Err.find("unknown."), std::string::npos);
        }
    }
}

TEST(DpxEdit, ValuesInEachByteOrder)
{
    for (bool BigEndian : {true, false})
    {
        spec Spec;
        Spec.BigEndian = BigEndian;
        // Rows 2 and 1 are the same 10-bit RGB FilledA flavour, so byte order is the one
        // difference between the two rounds.
        Spec.SetRow(BigEndian ? 2 : 1);
        auto File = Make(Spec).Bytes;
        reader Reader;
        Reader.Parse(File);
        // The edits change File itself, which the checks below read directly. An empty value sets
        // a numeric field to undefined, seen as four 0xFF bytes at 32.
        EXPECT_FALSE(Reader.Edit({{"Ditto key", "1"},
                                  {"creator", "Scanner 1"},
                                  {"SMPTE time code", "01:02:03:04"},
                                  {"Frame rate of original", "23.976"},
                                  {"User-defined header length", ""}}));
        const uint8_t One[4] = {0, 0, 0, 1};
        const uint8_t OneLE[4] = {1, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&File[20], BigEndian ? One : OneLE, 4), 0);
        EXPECT_EQ(std::memcmp(&File[160], "Scanner 1", 9), 0);
        // The creator field spans 160 to 259; after the 9 characters the remaining 91 bytes must
        // be zero.
        EXPECT_EQ(std::count(File.begin() + 169, File.begin() + 260, 0), 91);
        EXPECT_EQ(std::count(File.begin() + 32, File.begin() + 36, 0xFF), 4);
        // Reads the time code back in the file's own byte order, so one expected number serves
        // both rounds.
        uint32_t Code = 0;
        for (int i = 0; i < 4; i++)
            Code |= (uint32_t)File[1920 + i] << (BigEndian ? 24 - 8 * i : 8 * i);
        EXPECT_EQ(Code, 0x01020304u);

        std::vector<std::string> Values;
        Reader.MetadataValues(Values, nullptr);
        // Four general entries come before the 77 header fields, so header field n is at 4 + n
        // here and in the metadata test.
        ASSERT_EQ(Values.size(), 81u);
        EXPECT_EQ(Values[4 + 58], "23.976");
        EXPECT_EQ(Values[4 + 62], "01:02:03:04");
        EXPECT_EQ(Values[4 + 8], "Scanner 1");
        EXPECT_EQ(Values[4 + 5], "");
        EXPECT_EQ(Values[4 + 2], "1");
    }
}

TEST(DpxEdit, SequenceOfMixedByteOrders)
{
    spec Big;
    auto First = Make(Big).Bytes;
    reader Reader;
    Reader.Parse(First);
    EXPECT_FALSE(Reader.Edit({{"Ditto key", "1"}, {"Creator", "X"}}));

    spec Little;
    Little.SetRow(1);
    auto Second = Make(Little).Bytes;
    reader Worker;
    // Worker gets the edits from Reader and applies them while parsing, without an Edit call of
    // its own.
    Worker.InitFrom(Reader);
    Worker.Parse(Second);
    const uint8_t OneLE[4] = {1, 0, 0, 0};
    // The writer's default ditto key is already 1, so this shows that the edit made on a
    // big-endian file is not stored in that order here. The 'X' below proves that the edits were
    // applied.
    EXPECT_EQ(std::memcmp(&Second[20], OneLE, 4), 0);
    EXPECT_EQ(Second[160], 'X');
}

TEST(DpxEdit, FieldBeyondHeader)
{
    spec Spec;
    Spec.OffsetToImageData = Spec.ElementOffset = 1664;
    // Makes the payload 800 bytes long, so byte 1724, where the frame rate would be, exists in the
    // file but belongs to the picture. Writing it would damage samples.
    Spec.Width = 100;
    auto File = Make(Spec).Bytes;
    auto Before = File;
    errors Registry;
    reader Reader(&Registry);
    Reader.FileName = "a/b.dpx";
    Reader.Parse(File);
    // False although nothing gets written: the keys and values are valid, and the trouble with
    // this file goes to the registry.
    EXPECT_FALSE(Reader.Edit({{"Frame rate of original", "24"}, {"Creator", "Y"}}));
    // The creator would fit in the header, yet it is left alone too: one field out of reach stops
    // the edits for the whole file.
    EXPECT_EQ(File, Before);
    EXPECT_EQ(Registry.ReportText(),
              "\nError: undecodable DPX field after the header of the file (edit).\n       a/b.dpx\n");
}

TEST(DpxEdit, WriteBackChangesOnlyEditedBytes)
{
    test_support::temp_dir Dir;
    spec Spec;
    auto Original = Make(Spec).Bytes;
    std::string Path = Dir.Write("f.dpx", Original.data(), Original.size());

    {
        // The map lives in its own block so that it is closed before the file is read back from
        // disk. The third argument asks for write access, the second limits how much is read.
        filemap Map;
        ASSERT_EQ(Map.Open_ReadInMemory(Path, (uint64_t)-1, true, 0, nullptr), 0);
        errors Registry;
        reader Reader(&Registry);
        Reader.dpx::Parse(Map);
        EXPECT_FALSE(Reader.Edit({{"Creator", "Edited"}, {"Ditto key", "0"}}));
        EXPECT_EQ(Registry.ReportText(), "");
    }
    std::string After = test_support::ReadFile(Path);
    ASSERT_EQ(After.size(), Original.size());
    for (size_t i = 0; i < Original.size(); i++)
    {
        // Creator and ditto key are the two edited ranges; each byte outside them must equal the
        // original.
        bool Edited = (i >= 160 && i < 260) || (i >= 20 && i < 24);
        if (!Edited)
        {
            ASSERT_EQ((uint8_t)After[i], Original[i]) << i;
        }
    }
    EXPECT_EQ(After.substr(160, 7), std::string("Edited\0", 7));

    // A file that already holds the values is not written: a read-only
    // file would otherwise fail the write.
    {
        filemap Map;
        ASSERT_EQ(Map.Open_ReadInMemory(Path, (uint64_t)-1, true, 0, nullptr), 0);
        errors Registry;
        reader Reader(&Registry);
        Reader.dpx::Parse(Map);
        EXPECT_FALSE(Reader.Edit({{"Creator", "Edited"}}));
        EXPECT_EQ(Registry.ReportText(), "");
    }

    // A partial read of the header: the payload is not there, the edit is.
    {
        filemap Map;
        // Limits the read to the 2048 header bytes. The reader still knows the full file size, and
        // even with encoding requested the file counts as supported.
        ASSERT_EQ(Map.Open_ReadInMemory(Path, 2048, true, 0, nullptr), 0);
        errors Registry;
        reader Reader(&Registry);
        Reader.ActionFlags.set(Action_Encode);
        Reader.dpx::Parse(Map);
        EXPECT_TRUE(Reader.IsSupported());
        EXPECT_EQ(Reader.Buffer.Size(), 2048u);
        EXPECT_EQ(Reader.FileSize, Original.size());
        EXPECT_FALSE(Reader.Edit({{"Creator", "Third"}}));
        EXPECT_EQ(Registry.ReportText(), "");
    }
    // "Third" is one character shorter than "Edited", so the sixth byte must have been cleared,
    // not left over.
    EXPECT_EQ(test_support::ReadFile(Path).substr(160, 6), std::string("Third\0", 6));

    // Not writable: refused with the file name.
    {
        filemap Map;
        ASSERT_EQ(Map.Open_ReadInMemory(Path, (uint64_t)-1, false, 0, nullptr), 0);
        errors Registry;
        reader Reader(&Registry);
        Reader.FileName = "f.dpx";
        Reader.dpx::Parse(Map);
        // A failed write is not a refusal either: Edit returns false and the registry names the
        // file.
        EXPECT_FALSE(Reader.Edit({{"Creator", "Fourth"}}));
        EXPECT_EQ(Registry.ReportText(), "\nError: undecodable DPX file can not be written (edit).\n       f.dpx\n");
    }
    EXPECT_EQ(test_support::ReadFile(Path).substr(160, 5), "Third");
}

// With the run's record, the write goes through it and the file counts as
// changed only once its bytes were written: not when it already held the
// values, not when the write failed.
TEST(DpxEdit, RecordNotesTheFilesWritten)
{
    test_support::temp_dir Dir;
    auto Original = Make(spec()).Bytes;
    std::string Path = Dir.Write("f.dpx", Original.data(), Original.size());
    edit_record Record;
    // Each call opens the file anew with its own reader, as a new run would, while Record is
    // shared and collects over all calls.
    auto EditTo = [&](const std::string& Creator) {
        filemap Map;
        EXPECT_EQ(Map.Open_ReadInMemory(Path, (uint64_t)-1, true, 0, nullptr), 0);
        errors Registry;
        reader Reader(&Registry);
        Reader.FileName = "film/f.dpx";
        Reader.OrderNumber = 7;
        Reader.EditRecord = &Record;
        Reader.dpx::Parse(Map);
        EXPECT_FALSE(Reader.Edit({{"Creator", Creator}}));
        return Registry.ReportText();
    };
    EXPECT_EQ(EditTo("A"), "");
    // The file already holds "A" now, so this call must neither write nor add a second entry.
    EXPECT_EQ(EditTo("A"), "");
    // Replaces the write by one that does nothing and returns nonzero, which counts as failure. It
    // has to come after the calls above, which need the real write.
    Record.WriteBack = [](filemap&, uint64_t, uint64_t, const std::string&) { return 1; };
    EXPECT_NE(EditTo("B").find("Error: undecodable DPX file can not be written (edit)."), std::string::npos);
    EXPECT_EQ(test_support::ReadFile(Path).substr(160, 2), std::string("A\0", 2));

    auto Changed = Record.Changed();
    // Three edits leave one entry: the second had nothing to change and the third failed.
    ASSERT_EQ(Changed.size(), 1u);
    EXPECT_EQ(Changed[0].Name, "film/f.dpx");
    EXPECT_EQ(Changed[0].OrderNumber, 7u);
    EXPECT_EQ(Changed[0].Input, 0u);
}

TEST(DpxMetadata, FieldsAndValues)
{
    reader Reader;
    std::vector<metadata_field> Fields;
    // The field list is available before any file is parsed.
    Reader.MetadataFields(Fields);
    ASSERT_EQ(Fields.size(), 81u);
    EXPECT_STREQ(Fields[4].Name, "Version number");
    EXPECT_STREQ(Fields[4].Section, "File information");
    EXPECT_EQ(Fields[4].Flags, 3);
    EXPECT_STREQ(Fields[4 + 2].Unit, "0 = same as previous frame; 1 = new");
    EXPECT_EQ(Fields[4 + 2].Flags, 1);
    EXPECT_STREQ(Fields[4 + 76].Section, "Television information");
    EXPECT_EQ(Fields[4 + 8].Size, 100);

    spec Spec;
    // Fills the creator field completely, leaving no null at its end, so reading must stop at the
    // field's size.
    Spec.Creator = std::string(100, 'c');
    auto File = Make(Spec).Bytes;
    // A word of all ones means undefined and must come out as an empty value, field 45 below.
    Put32(File, 1628, 0xFFFFFFFF);
    float Gamma = 2.2f;
    uint32_t Bits;
    // Copies the float's bits as they are, since the header stores them as a 32-bit word. The
    // value must read "2.2", without the digits of its rounding error.
    std::memcpy(&Bits, &Gamma, 4);
    Put32(File, 1948, Bits);
    Put32(File, 1920, 0x10203040);
    Reader.Parse(File);
    std::vector<std::string> Values;
    std::vector<bool> Marks;
    Reader.MetadataValues(Values, &Marks);
    ASSERT_EQ(Values.size(), 81u);
    ASSERT_EQ(Marks.size(), 81u);
    EXPECT_EQ(Values[0], "DPX/Raw/RGB/10bit/U/BE/FilledA");
    EXPECT_EQ(Values[4 + 8], std::string(100, 'c'));
    EXPECT_EQ(Values[4 + 45], "");
    EXPECT_EQ(Values[4 + 71], "2.2");
    EXPECT_EQ(Values[4 + 62], "10:20:30:40");
    EXPECT_EQ(Values[4 + 0], "V2.0");
    EXPECT_FALSE(Marks[4 + 76]);

    // A 1664-byte header: the industry fields are missing.
    spec Short;
    Short.OffsetToImageData = Short.ElementOffset = 1664;
    auto ShortFile = Make(Short).Bytes;
    Reader.Parse(ShortFile);
    // The vectors still hold the first file's results, so the call has to replace them for the
    // checks below to pass.
    Reader.MetadataValues(Values, &Marks);
    EXPECT_TRUE(Marks[4 + 76]);
    // Field 48 still lies within the 1664 bytes, so only the later fields are marked as missing.
    EXPECT_FALSE(Marks[4 + 48]);
    EXPECT_EQ(Values[4 + 76], "");

    std::string Help = Reader.IsEditable() ? "yes" : "no";
    EXPECT_EQ(Help, "yes");
    testing::internal::CaptureStdout();
    Reader.HelpEdit();
    std::string Text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Text.substr(0, 5), "DPX:\n");
    EXPECT_NE(Text.find("\n  Ditto key (0 = same as previous frame; 1 = new)\n"), std::string::npos);
    EXPECT_NE(Text.find("\n  Image filename\n"), std::string::npos);
    // One title line plus one line for each of the 77 header fields; the four general entries are
    // not listed.
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 78);
}
