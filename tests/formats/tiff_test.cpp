/*
 * Checks the TIFF reader against files generated by the fixture, some of them patched or cut
 * afterwards. A test describes a file with a spec, turns it into bytes with Make, parses it, and
 * compares the reader's flavour, dimensions and payload range with what the fixture computed. The
 * bytes around the payload and the padding data are checked through the record of the last
 * hand-off. Refusals are checked through the text of an errors registry, where type 1 is an
 * unsupported file and type 0 an undecodable one. Parse returns true for input that isn't TIFF at
 * all and false once it is recognised, even if it is then refused.
 */
#include "formats/tiff.h"

#include "core/errors.h"
#include "tiff_fixture.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <string>

using tiff_fixture::entry;
using tiff_fixture::Make;
using tiff_fixture::spec;

namespace
{

using reader = test_support::test_reader<tiff>;
using test_support::Bytes;

// A reader that splits files as it does for a writer.
std::vector<uint8_t> Range(const std::vector<uint8_t>& Bytes, uint64_t Begin, uint64_t End)
{
    // The range is half open and End must not exceed the size, since nothing is checked here.
    return std::vector<uint8_t>(Bytes.begin() + Begin, Bytes.begin() + End);
}

// The summary line of a TIFF finding, without its count suffix.
std::string Line(uint8_t Type, uint8_t Code)
{
    // The message is null for a code that has no text, and the question mark then keeps the string
    // from being built on a null pointer.
    const char* Message = ErrorMessage(error_kind::tiff, Type, Code);
    return std::string(Type ? "Error: unsupported" : "Error: undecodable") + " TIFF " + (Message ? Message : "?");
}

// Looks for a finding as a whole line of the report. The text must be followed by the closing
// period or by a repeat count such as " (x", so a message that merely begins with the same words
// doesn't match.
bool Has(errors& Registry, uint8_t Type, uint8_t Code)
{
    std::string Text = Registry.ReportText();
    std::string Prefix = "\n" + Line(Type, Code);
    return Text.find(Prefix + ".\n") != std::string::npos || Text.find(Prefix + " (x") != std::string::npos;
}

// One expected row of the reader's flavour table: the image properties that select it and the name
// it must report.
struct flavour_case
{
    uint8_t ColorSpace, BitDepth;
    bool BigEndian, Planar;
    const char* Name;
};

// The position in this array is the flavour number the reader must return, so the order has to
// follow the reader's own table. Rows can't be sorted or inserted here alone.
const flavour_case Rows[29] = {
    {0, 8, false, false, "TIFF/Raw/RGB/8bit/U/LE"},
    {0, 16, false, false, "TIFF/Raw/RGB/16bit/U/LE"},
    {0, 16, true, false, "TIFF/Raw/RGB/16bit/U/BE"},
    {1, 8, false, false, "TIFF/Raw/RGBA/8bit/U/LE"},
    {1, 16, false, false, "TIFF/Raw/RGBA/16bit/U/LE"},
    {2, 8, false, false, "TIFF/Raw/Y/8bit/U/LE"},
    {2, 16, false, false, "TIFF/Raw/Y/16bit/U/LE"},
    {2, 16, true, false, "TIFF/Raw/Y/16bit/U/BE"},
    {0, 12, false, false, "TIFF/Raw/RGB/12bit/U/LE"},
    {2, 12, false, false, "TIFF/Raw/Y/12bit/U/LE"},
    {2, 10, false, false, "TIFF/Raw/Y/10bit/U/LE"},
    {0, 10, false, false, "TIFF/Raw/RGB/10bit/U/LE"},
    {2, 14, false, false, "TIFF/Raw/Y/14bit/U/LE"},
    {0, 14, false, false, "TIFF/Raw/RGB/14bit/U/LE"},
    {2, 2, false, false, "TIFF/Raw/Y/2bit/U"},
    {2, 4, false, false, "TIFF/Raw/Y/4bit/U"},
    {2, 6, false, false, "TIFF/Raw/Y/6bit/U"},
    {0, 2, false, false, "TIFF/Raw/RGB/2bit/U"},
    {0, 4, false, false, "TIFF/Raw/RGB/4bit/U"},
    {0, 6, false, false, "TIFF/Raw/RGB/6bit/U"},
    {0, 8, false, true, "TIFF/Raw/RGB/8bit/U/LE/Planar"},
    {0, 16, false, true, "TIFF/Raw/RGB/16bit/U/LE/Planar"},
    {0, 16, true, true, "TIFF/Raw/RGB/16bit/U/BE/Planar"},
    {0, 10, false, true, "TIFF/Raw/RGB/10bit/U/LE/Planar"},
    {0, 12, false, true, "TIFF/Raw/RGB/12bit/U/LE/Planar"},
    {0, 14, false, true, "TIFF/Raw/RGB/14bit/U/LE/Planar"},
    {0, 2, false, true, "TIFF/Raw/RGB/2bit/U/Planar"},
    {0, 4, false, true, "TIFF/Raw/RGB/4bit/U/Planar"},
    {0, 6, false, true, "TIFF/Raw/RGB/6bit/U/Planar"},
};

// Only the properties that choose a flavour are copied. Size, strips and directory position stay
// at the spec's defaults until the caller changes them.
spec SpecOf(const flavour_case& Row)
{
    spec Spec;
    Spec.ColorSpace = Row.ColorSpace;
    Spec.BitDepth = Row.BitDepth;
    Spec.BigEndian = Row.BigEndian;
    Spec.Planar = Row.Planar;
    return Spec;
}

} // namespace

// Parses every flavour twice, with the directory before and after the pixel data, and checks that
// the file is cut at exactly the payload's two ends.
TEST(Tiff, EveryFlavourItsNameAndSplit)
{
    for (uint8_t Index = 0; Index < 29; Index++)
        for (bool After : {false, true})
        {
            spec Spec = SpecOf(Rows[Index]);
            // Five pixels make some packed lines end inside a byte, for example 5 x 10 = 50 bits
            // in 7 bytes, so the payload size must include the rounding of each line.
            Spec.Width = 5;
            Spec.Height = 7;
            // Seven lines in strips of two give four strips a plane, the last holding a single
            // line.
            Spec.RowsPerStrip = 2;
            Spec.IfdAfterData = After;
            Spec.Trailer = {1, 2, 3};
            auto File = Make(Spec);
            reader Reader;
            EXPECT_FALSE(Reader.Parse(File.Bytes));
            // Stops the test here, since the flavour and payload range compared below mean nothing
            // for a refused file.
            ASSERT_TRUE(Reader.IsSupported()) << (int)Index;
            EXPECT_EQ(Reader.Flavor, Index);
            EXPECT_EQ(Reader.Flavor_String(), Rows[Index].Name);
            EXPECT_EQ(Reader.Width, 5u);
            EXPECT_EQ(Reader.Height, 7u);
            EXPECT_EQ(Reader.Depth, Rows[Index].BitDepth);
            EXPECT_EQ(Reader.Orientation, 1);
            EXPECT_EQ(Reader.PayloadOffset(), File.PayloadOffset);
            EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), File.PayloadSize) << (int)Index;

            // Before up to the first strip, after from the payload end (the
            // directory when it follows the data), file size on the record.
            const auto& Record = Reader.LastHandOff();
            EXPECT_TRUE(Record.Supported);
            EXPECT_EQ(Bytes(Record.Before), Range(File.Bytes, 0, File.PayloadOffset));
            // With the directory first, this is just the three trailer bytes. With the directory
            // last, it is the alignment byte if there is one, the directory, its values and then
            // the trailer.
            EXPECT_EQ(Bytes(Record.After), Range(File.Bytes, File.PayloadOffset + File.PayloadSize, File.Bytes.size()));
            EXPECT_EQ(Record.FileSize, File.Bytes.size());
            EXPECT_TRUE(Record.In.Empty());
            if (After)
            {
                // Nothing but the file header precedes the payload in this layout.
                EXPECT_EQ(Record.Before.Size(), 8u);
            }
        }
}

TEST(Tiff, FlavourTableAccessors)
{
    EXPECT_EQ(tiff::PlaneCount(tiff::Raw_RGB_8), 1);
    EXPECT_EQ(tiff::PlaneCount(tiff::Raw_Y_16_BE), 1);
    EXPECT_EQ(tiff::PlaneCount(tiff::Raw_RGB_16_BE_Planar), 3);
    EXPECT_EQ(tiff::PlaneCount(tiff::Raw_RGB_6_Planar), 3);
    // Four pixels of three 14-bit samples are 168 bits, which is 21 bytes. Fewer pixels don't end
    // on a byte: two are 84 bits.
    EXPECT_EQ(tiff::BytesPerBlock(tiff::Raw_RGB_14), 21);
    EXPECT_EQ(tiff::PixelsPerBlock(tiff::Raw_RGB_14), 4);
    // A planar block counts the samples of one plane: 4 x 10 bits make 5 bytes.
    EXPECT_EQ(tiff::BytesPerBlock(tiff::Raw_RGB_10_Planar), 5);
    // Every row's block is exactly its samples, packed.
    for (int i = 0; i < tiff::Flavor_Max; i++)
    {
        const tiff_tested& Row = tiff::Flavors[i];
        // Planar rows store one channel in each plane, so the channel count drops out of the block
        // size.
        unsigned PerPlane = Row.Planar ? 1 : ColorspaceToChannelCount(Row.ColorSpace);
        EXPECT_EQ(Row.BytesPerBlock * 8u, Row.PixelsPerBlock * PerPlane * Row.BitDepth) << i;
    }

    // A flavour word, a width in pixels, and whether a line of that width can leave unused bits in
    // its last byte.
    struct padding_case
    {
        uint64_t Flavor, Width;
        bool May;
    };
    // The answer is whether width x samples x depth is a multiple of 8. Three 10-bit gray pixels
    // take 30 bits and leave two unused, four take 40 and leave none. Numbers past the last row,
    // 29 and 0xFF, must answer no instead of reading beyond the table.
    const padding_case Cases[] = {
        {tiff::Raw_Y_10, 3, true},  {tiff::Raw_Y_10, 4, false}, {tiff::Raw_Y_2, 5, true},  {tiff::Raw_Y_2, 8, false},
        {tiff::Raw_RGB_4, 1, true}, {tiff::Raw_RGB_4, 2, false}, {tiff::Raw_RGB_8, 3, false}, {tiff::Raw_Y_12, 1, true},
        {tiff::Raw_RGB_6_Planar, 3, true}, {29, 3, false}, {0xFF, 1, false},
        // The flavour word's flags above the row do not count.
        {0x100 | tiff::Raw_Y_10, 3, true},
    };
    for (const padding_case& Case : Cases)
        EXPECT_EQ(tiff::MayHavePaddingBits(Case.Flavor, Case.Width), Case.May) << Case.Flavor << " " << Case.Width;
}

// A reader that found no flavour has no flavour name (messages and metadata
// ask it of any reader).
TEST(Tiff, NoFlavourNoName)
{
    reader Reader;
    // A well-formed header whose directory offset, 65535, lies far beyond these 8 bytes, so
    // parsing ends before any tag could choose a flavour.
    Reader.Parse(std::vector<uint8_t>{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0});
    EXPECT_EQ(Reader.Flavor, (uint64_t)-1);
    EXPECT_EQ(Reader.Flavor_String(), "");
    EXPECT_EQ(tiff::Flavor_Name(tiff::Flavor_Max), "");
    EXPECT_EQ(tiff::Flavor_Name(0xFF), "");
}

// A big-endian file whose samples don't depend on byte order must be given the little-endian row.
// Where the order matters, it needs a row of its own or is refused.
TEST(Tiff, BigEndianAliases)
{
    // Byte-sized and packed samples read the same in either order.
    for (const tiff_alias& Alias : tiff::Aliases)
    {
        spec Spec;
        Spec.BigEndian = true;
        Spec.ColorSpace = Alias.Key.ColorSpace;
        Spec.BitDepth = Alias.Key.BitDepth;
        Spec.Planar = Alias.Key.Planar;
        reader Reader;
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_TRUE(Reader.IsSupported());
        EXPECT_EQ(Reader.Flavor, Alias.Flavor);
        // An alias must lead to a row that isn't big-endian itself.
        EXPECT_EQ(tiff::Flavors[Alias.Flavor].BigEndian, 0);
    }
    spec Spec;
    Spec.BigEndian = true;
    reader Rgb8;
    Rgb8.Parse(Make(Spec).Bytes);
    EXPECT_EQ(Rgb8.Flavor_String(), "TIFF/Raw/RGB/8bit/U/LE");
    // The same spec with 16-bit samples: now the byte order changes the data, so the big-endian
    // row is expected.
    Spec.BitDepth = 16;
    reader Rgb16;
    Rgb16.Parse(Make(Spec).Bytes);
    EXPECT_EQ(Rgb16.Flavor, tiff::Raw_RGB_16_BE);

    // RGBA 16-bit big-endian has no row.
    errors Registry;
    // Depth 16 and big-endian are still set from above, so only the colour space changes.
    Spec.ColorSpace = 1;
    reader Rgba16(&Registry);
    Rgba16.Parse(Make(Spec).Bytes);
    EXPECT_FALSE(Rgba16.IsSupported());
    EXPECT_TRUE(Has(Registry, 1, tiff_issue::unsupported::Flavor));
}

// Each case departs from an accepted file in one respect and names the finding it must cause. The
// file must be refused, reported, and not handed on.
TEST(Tiff, TagRules)
{
    using namespace tiff_issue;
    struct tag_case
    {
        const char* What;
        spec Spec;
        uint8_t Code;
    };
    // Starts from the default spec, RGB 8-bit at 4 x 3, so a case shows just its difference from a
    // file the reader accepts.
    auto With = [](auto Change) {
        spec Spec;
        Change(Spec);
        return Spec;
    };
    // The returned lambda captures by copy because it is called after this one has returned and
    // its parameters are gone.
    auto Replace = [](uint16_t Tag, uint16_t Type, std::vector<uint32_t> Values) {
        return [=](spec& Spec) { Spec.Replace.push_back({Tag, Type, Values, {}, 0}); };
    };
    auto Remove = [](uint16_t Tag) { return [=](spec& Spec) { Spec.Remove.insert(Tag); }; };
    auto AddTag = [](uint16_t Tag, uint16_t Type, std::vector<uint32_t> Values) {
        return [=](spec& Spec) { Spec.Add.push_back({Tag, Type, Values, {}, 0}); };
    };
    // Some cases rely on the default image. With one line a strip its three lines give three
    // offsets, against the two byte counts of 36 in the case of unequal lists. The RATIONAL width
    // is 4/1, the right number, so it is the type that gets it refused.
    const tag_case Cases[] = {
        {"BitsPerSample values differ", With(Replace(258, 3, {8, 8, 16})), unsupported::TagValuesNotSame},
        {"NewSubfileType", With(Replace(254, 4, {1})), unsupported::NewSubfileType},
        {"SubfileType", With(AddTag(255, 3, {1})), unsupported::SubfileType},
        {"no ImageWidth", With(Remove(256)), unsupported::ImageWidth},
        {"no ImageLength", With(Remove(257)), unsupported::ImageHeight},
        {"no BitsPerSample", With(Remove(258)), unsupported::BitsPerSample},
        {"no PhotometricInterpretation", With(Remove(262)), unsupported::PhotometricInterpretation},
        {"no Compression", With(Remove(259)), unsupported::Compression},
        {"PackBits", With(Replace(259, 3, {32773})), unsupported::Compression},
        {"FillOrder 2", With(AddTag(266, 3, {2})), unsupported::FillOrder},
        {"Orientation 3", With(AddTag(274, 3, {3})), unsupported::Orientation},
        {"PlanarConfiguration 3", With(Replace(284, 3, {3})), unsupported::PlanarConfiguration},
        {"ExtraSamples on RGB", With(AddTag(338, 3, {2})), unsupported::ExtraSamples},
        {"RGBA associated alpha", With([](spec& s) { s.ColorSpace = 1; s.Replace.push_back({338, 3, {1}, {}, 0}); }),
         unsupported::ExtraSamples},
        {"RGBA without ExtraSamples", With([](spec& s) { s.ColorSpace = 1; s.Remove.insert(338); }),
         unsupported::ExtraSamples},
        {"no StripOffsets", With(Remove(273)), unsupported::StripOffsets},
        {"no StripByteCounts", With(Remove(279)), unsupported::StripByteCounts},
        {"strip lists of different lengths", With([](spec& s) { s.RowsPerStrip = 1; s.StripByteCounts = {36, 36}; }),
         unsupported::StripsSizeCoherency},
        {"SampleFormat float", With(AddTag(339, 3, {3, 3, 3})), unsupported::SampleFormat},
        {"Predictor", With(AddTag(317, 3, {2})), unsupported::Tag},
        {"ColorMap", With(AddTag(320, 3, {0, 0, 0})), unsupported::Tag},
        {"tiles", With(AddTag(322, 3, {16})), unsupported::Tag},
        {"RATIONAL width", With(Replace(256, 5, {4, 1})), unsupported::Tag},
        {"unknown tag", With(AddTag(999, 3, {1})), unsupported::UnknownTag},
        {"palette", With(Replace(262, 3, {3})), unsupported::Flavor},
        {"RGB with two samples", With(Replace(277, 3, {2})), unsupported::Flavor},
        {"BitsPerSample above 255", With(Replace(258, 3, {300, 300, 300})), unsupported::Flavor},
        {"RGB 32-bit", With(Replace(258, 3, {32, 32, 32})), unsupported::Flavor},
        {"RowsPerStrip 0", With(Replace(278, 4, {0})), unsupported::RowsPerStrip},
        {"RowsPerStrip of two values", With(Replace(278, 3, {1, 1})), unsupported::RowsPerStrip},
        {"RowsPerStrip ASCII", With(Replace(278, 2, {1})), unsupported::RowsPerStrip},
        {"RGB without RowsPerStrip", With([](spec& s) { s.RowsPerStrip = 0; }), unsupported::RowsPerStripMissing},
    };
    for (const tag_case& Case : Cases)
    {
        // A fresh registry for each case, so that a finding of an earlier file can't satisfy the
        // check.
        errors Registry;
        reader Reader(&Registry);
        EXPECT_FALSE(Reader.Parse(Make(Case.Spec).Bytes)) << Case.What;
        EXPECT_FALSE(Reader.IsSupported()) << Case.What;
        EXPECT_TRUE(Has(Registry, 1, Case.Code)) << Case.What << "\n" << Registry.ReportText();
        // A refused file's record is never handed on with its bytes.
        EXPECT_TRUE(Reader.LastHandOff().Before.Empty()) << Case.What;

        // Without the encode action, unsupported findings are not recorded.
        errors Quiet;
        // The same file again, this time with a reader that isn't going to encode.
        reader Probe(&Quiet, {.Encode = false});
        Probe.Parse(Make(Case.Spec).Bytes);
        EXPECT_EQ(Quiet.ReportText(), "") << Case.What;
    }
}

// Counterpart of the tag rules: unusual but valid ways to write the directory, which must still
// lead to the given flavour and to a payload of the full size.
TEST(Tiff, AcceptedTagForms)
{
    struct ok_case
    {
        const char* What;
        spec Spec;
        uint64_t Flavor;
    };
    auto With = [](auto Change) {
        spec Spec;
        Change(Spec);
        return Spec;
    };
    // For the ICC profile, offset 8 with 16 bytes lies within the file. A count of 4 bytes fits in
    // the entry's own field, so 0xFFFFFFF0 is then the data itself and not an offset to check.
    const ok_case Cases[] = {
        {"gray without RowsPerStrip", With([](spec& s) { s.ColorSpace = 2; s.RowsPerStrip = 0; }), tiff::Raw_Y_8},
        {"planar configuration 2 on gray", With([](spec& s) { s.ColorSpace = 2; s.Replace.push_back({284, 3, {2}, {}, 0}); }),
         tiff::Raw_Y_8},
        {"ignored tags", With([](spec& s) {
             s.Add.push_back({305, 2, {'a', 'b', 'c', 'd', 'e', 0}, {}, 0}); // Software, out of line
             s.Add.push_back({282, 5, {72, 1}, {}, 0});                       // XResolution
             // Nine bytes don't fit in the field and are followed by a padding byte, so this also
             // puts an odd-sized value block before the payload.
             s.Add.push_back({700, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0});  // XMP
             // An ignored tag is not looked into: any type, any offset.
             s.Add.push_back({269, 0, {}, 0xFFFFFFFF, 0xFFFFFFFF});
         }),
         tiff::Raw_RGB_8},
        {"BYTE and SHORT forms", With([](spec& s) {
             // The numbers are those of the default image, 4 x 3 in one strip of three lines. Just
             // their types differ from the usual LONG.
             s.Replace.push_back({256, 3, {4}, {}, 0});
             s.Replace.push_back({257, 1, {3}, {}, 0});
             s.Replace.push_back({278, 3, {3}, {}, 0});
         }),
         tiff::Raw_RGB_8},
        {"ICC profile inside the file", With([](spec& s) { s.Add.push_back({34675, 7, {}, 8, 16}); }), tiff::Raw_RGB_8},
        {"small ICC count with any offset", With([](spec& s) { s.Add.push_back({34675, 7, {}, 0xFFFFFFF0, 4}); }),
         tiff::Raw_RGB_8},
        {"RowsPerStrip above the height", With([](spec& s) { s.RowsPerStrip = 1000; }), tiff::Raw_RGB_8},
        {"SampleFormat 1", With([](spec& s) { s.Add.push_back({339, 3, {1, 1, 1}, {}, 0}); }), tiff::Raw_RGB_8},
        {"FillOrder 1, Orientation 1", With([](spec& s) {
             s.Add.push_back({266, 3, {1}, {}, 0});
             s.Add.push_back({274, 3, {1}, {}, 0});
         }),
         tiff::Raw_RGB_8},
    };
    for (const ok_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        auto File = Make(Case.Spec);
        Reader.Parse(File.Bytes);
        EXPECT_TRUE(Reader.IsSupported()) << Case.What << "\n" << Registry.ReportText();
        EXPECT_EQ(Reader.Flavor, Case.Flavor) << Case.What;
        // The flavour alone would not show a misread width, height or strip list, but the payload
        // size does.
        EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), File.PayloadSize) << Case.What;
    }
}

// Checks the strip lists against the image: the strips must follow one another without gaps, and
// their number and sizes must fit RowsPerStrip.
TEST(Tiff, StripRules)
{
    using namespace tiff_issue;
    // RGB 8-bit 4 x 3: 12 bytes a line.
    struct strip_case
    {
        const char* What;
        uint32_t RowsPerStrip;
        std::vector<uint32_t> Offsets, Counts; // offsets relative to the payload start
        std::vector<uint8_t> Codes;
    };
    // Two lines a strip must give 24 and then 12 bytes, so the lists with 12 and 24 are refused. A
    // fourth strip is one more than three lines allow, even though it is empty. A single strip of
    // 40 bytes exceeds the 36 of the image and breaks two rules at once.
    const strip_case Cases[] = {
        {"one strip a line", 1, {0, 12, 24}, {12, 12, 12}, {}},
        {"short last strip", 2, {0, 24}, {24, 12}, {}},
        // The chain's end is the first offset plus every count: out of order
        // or with gaps, the strips are refused for themselves.
        {"strips out of order", 1, {0, 24, 12}, {12, 12, 12}, {unsupported::StripsNotContinuous}},
        {"gap between strips", 1, {0, 13, 25}, {12, 12, 12}, {unsupported::StripsNotContinuous}},
        {"one strip too many", 1, {0, 12, 24, 36}, {12, 12, 12, 0}, {unsupported::RowsPerStripCoherency}},
        {"wrong strip size", 2, {0, 24}, {12, 24}, {unsupported::RowsPerStripCoherency}},
        {"strips larger than the image", 3, {0}, {40}, {unsupported::RowsPerStripCoherency, unsupported::StripOffsetsIncoherent}},
    };
    for (const strip_case& Case : Cases)
    {
        spec Spec;
        Spec.RowsPerStrip = Case.RowsPerStrip;
        // Eight more bytes keep the 40-byte strip inside the file, 36 + 8 = 44, so it is refused
        // for not fitting the image and not for running past the end of the file.
        Spec.Trailer.assign(8, 0);
        auto Base = Make(Spec); // to learn the payload offset
        spec Changed = Spec;
        Changed.StripOffsets = Case.Offsets;
        // The table counts from the payload, but the file stores absolute positions. With one line
        // a strip the payload starts at 176, so 0, 12, 24 become 176, 188, 200.
        for (uint32_t& Offset : *Changed.StripOffsets)
            Offset += (uint32_t)Base.PayloadOffset;
        Changed.StripByteCounts = Case.Counts;
        auto File = Make(Changed);
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        // An empty list of codes means that the file must be accepted.
        EXPECT_EQ(Reader.IsSupported(), Case.Codes.empty()) << Case.What << "\n" << Registry.ReportText();
        for (uint8_t Code : Case.Codes)
            EXPECT_TRUE(Has(Registry, 1, Code)) << Case.What << " " << (int)Code << "\n" << Registry.ReportText();
    }
}

// The restoring side parses the stored bytes around the payload with zeros
// in its place: a file header, directory or value the parse reads that lies
// in the strips would read as zeros there. Such files are refused; and a
// picture of no pixels too.
TEST(Tiff, HeaderInsideTheStripsIsRefused)
{
    using namespace tiff_issue;
    // Change edits a default spec. It is a plain function pointer, so the lambdas in the table
    // can't capture anything.
    struct header_case
    {
        const char* What;
        void (*Change)(spec&);
        std::vector<uint8_t> Codes;
    };
    // Offset 10 places the 36 bytes of strips across the directory, which starts at 8. The two
    // accepted cases have the directory or its values touching the strips without overlapping,
    // which marks the exact limit of the rule.
    const header_case Cases[] = {
        {"strips over the file header",
         [](spec& s) {
             // With the directory last it starts at 8 + 36 = 44, clear of a strip that covers
             // bytes 0 to 35. The file header is then all that the strip overlaps.
             s.IfdAfterData = true;
             s.StripOffsets = std::vector<uint32_t>{0};
         },
         {unsupported::HeaderInStrips}},
        {"strips over the directory", [](spec& s) { s.StripOffsets = std::vector<uint32_t>{10}; },
         {unsupported::HeaderInStrips}},
        // The values of BitsPerSample (3 x SHORT, out of line) at the start
        // of the pixel data, which holds the same numbers.
        {"tag values in the strips",
         [](spec& s) {
             s.IfdAfterData = true;
             // Field is the offset 8, where the payload begins in this layout, and the count is
             // three SHORTs, 6 bytes.
             s.Replace.push_back({258, 3, {8, 8, 8}, 8, 3});
         },
         {unsupported::HeaderInStrips}},
        {"directory right after the strips", [](spec& s) { s.IfdAfterData = true; }, {}},
        {"values right before the strips", [](spec&) {}, {}},
        {"width 0", [](spec& s) { s.Replace.push_back({256, 3, {0}, {}, 0}); }, {unsupported::ImageWidth}},
        {"height 0", [](spec& s) { s.Replace.push_back({257, 3, {0}, {}, 0}); }, {unsupported::ImageHeight}},
    };
    for (const header_case& Case : Cases)
    {
        spec Spec;
        Case.Change(Spec);
        auto File = Make(Spec);
        // Stores three little-endian SHORTs of 8 at the start of the pixel data. BitsPerSample
        // read from there is then valid, so the refusal must come from where the values lie and
        // not from what they are.
        if (Spec.IfdAfterData)
            for (int i = 0; i < 3; i++)
                File.Bytes[File.PayloadOffset + 2 * i] = 8, File.Bytes[File.PayloadOffset + 2 * i + 1] = 0;
        errors Registry;
        reader Reader(&Registry);
        Reader.Parse(File.Bytes);
        EXPECT_EQ(Reader.IsSupported(), Case.Codes.empty()) << Case.What << "\n" << Registry.ReportText();
        for (uint8_t Code : Case.Codes)
            EXPECT_TRUE(Has(Registry, 1, Code)) << Case.What << " " << (int)Code << "\n" << Registry.ReportText();
    }
}

TEST(Tiff, PlanarStripsRestartPerPlane)
{
    // Three planes of 3 lines in strips of 2 lines: 2 strips a plane, the
    // second of each plane one line long.
    spec Spec;
    Spec.Planar = true;
    Spec.BitDepth = 16;
    Spec.RowsPerStrip = 2;
    auto File = Make(Spec);
    reader Reader;
    Reader.Parse(File.Bytes);
    ASSERT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Reader.Flavor, tiff::Raw_RGB_16_LE_Planar);
    // Four pixels of 2 bytes, three lines, three planes: 72 bytes, in strips of 16 and 8 bytes for
    // each plane.
    EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), 4u * 2 * 3 * 3);
}

// Damages one accepted file in several places and builds a few more with impossible offsets. Each
// must be recognised as TIFF and then refused with a type 0 finding.
TEST(Tiff, UndecodableHeaders)
{
    using namespace tiff_issue;
    // The patches below rely on this layout: the entry count is at byte 8 and the first entry at
    // 10, with its type at 12 and its value count at 14.
    auto File = Make(spec());
    const bool BE = false;
    struct bad_case
    {
        const char* What;
        std::vector<uint8_t> Bytes;
        uint8_t Code;
    };
    std::vector<bad_case> Cases;
    // Works on a copy, so the patches don't add up from case to case.
    auto Patched = [&](auto Change) {
        auto Bytes = File.Bytes;
        Change(Bytes);
        return Bytes;
    };
    Cases.push_back({"first IFD beyond the file", Patched([&](auto& b) { tiff_fixture::Patch32(b, 4, (uint32_t)b.size() + 1, BE); }),
                     undecodable::FirstIFDOffset});
    // An offset equal to the file size is one less than in the case above and gets a different
    // finding: the offset itself passes, but no entry count can be read there.
    Cases.push_back({"first IFD at the very end", Patched([&](auto& b) { tiff_fixture::Patch32(b, 4, (uint32_t)b.size(), BE); }),
                     undecodable::BufferOverflow});
    // 0x4000 entries of 12 bytes would need 196608 bytes.
    Cases.push_back({"directory does not fit", Patched([&](auto& b) { tiff_fixture::Patch16(b, 8, 0x4000, BE); }),
                     undecodable::NrOfDirectories});
    // The first entry (NewSubfileType) with type 0, then with count 0.
    Cases.push_back({"tag type 0", Patched([&](auto& b) { tiff_fixture::Patch16(b, 12, 0, BE); }), undecodable::TagType});
    Cases.push_back({"tag type 13", Patched([&](auto& b) { tiff_fixture::Patch16(b, 12, 13, BE); }), undecodable::TagType});
    Cases.push_back({"tag count 0", Patched([&](auto& b) { tiff_fixture::Patch32(b, 14, 0, BE); }), undecodable::TagCount});
    // The directory is intact and only the last payload byte is gone, so the size check at the end
    // has to notice it.
    Cases.push_back({"truncated payload", Range(File.Bytes, 0, File.Bytes.size() - 1), undecodable::DataSize});
    {
        spec Spec;
        Spec.Add.push_back({34675, 7, {}, 200, 0x100000});
        Cases.push_back({"ICC profile beyond the file", Make(Spec).Bytes, undecodable::BufferOverflow});
    }
    {
        spec Spec;
        Spec.Replace.push_back({279, 4, {}, 0xFFFFFF00, 3});
        Cases.push_back({"strip counts beyond the file", Make(Spec).Bytes, undecodable::BufferOverflow});
    }
    {
        // A hostile count: 2^30 values, none read nor reserved.
        spec Spec;
        // The values would take 0x40000000 x 4 = 2^32 bytes, which is 0 in 32 bits, so the size
        // has to be computed in 64 bits. The offset 8 is inside the file and gives no reason to
        // refuse by itself.
        Spec.Replace.push_back({273, 4, {}, 8, 0x40000000});
        Cases.push_back({"huge strip list", Make(Spec).Bytes, undecodable::BufferOverflow});
    }
    for (const bad_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        EXPECT_FALSE(Reader.Parse(Case.Bytes)) << Case.What;
        EXPECT_FALSE(Reader.IsSupported()) << Case.What;
        EXPECT_TRUE(Has(Registry, 0, Case.Code)) << Case.What << "\n" << Registry.ReportText();
        EXPECT_TRUE(Reader.LastHandOff().Before.Empty()) << Case.What;
    }
}

// Input without a TIFF signature must be left to other parsers: Parse returns true and no finding
// is recorded.
TEST(Tiff, NotTiffRecordsNothing)
{
    errors Registry;
    reader Reader(&Registry);
    // Seven bytes, one short of the file header. The next line has 43 in place of 42, and the one
    // after it has 42 in little-endian order behind the big-endian mark.
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0}));
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{'M', 'M', 42, 0, 0, 0, 0, 8, 0, 0}));
    EXPECT_FALSE(Reader.IsDetected());
    EXPECT_EQ(Registry.ReportText(), "");
}

// Offsets, counts and dimensions whose sums or products leave 32 or 64 bits, or the file, must not
// pass as a valid strip chain.
TEST(Tiff, HostileStripChainsAreRefused)
{
    using namespace tiff_issue;
    // Offsets whose 32-bit sum wraps around to the next strip: 0xFFFFFFF0 +
    // 0x20 = 0x10 in 32 bits.
    spec Spec;
    Spec.ColorSpace = 2;
    // 32 gray pixels of 8 bits make a line of 0x20 bytes, so each strip has the right size and the
    // chain is the one thing that is wrong.
    Spec.Width = 0x20;
    Spec.Height = 2;
    Spec.RowsPerStrip = 1;
    Spec.StripOffsets = std::vector<uint32_t>{0xFFFFFFF0, 0x10};
    // The header-only parse must come to the same finding.
    for (bool HeaderOnly : {false, true})
    {
        errors Registry;
        reader Reader(&Registry);
        Reader.ActionFlags.set(Action_HeaderOnly, HeaderOnly);
        Reader.Parse(Make(Spec).Bytes);
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Has(Registry, 1, unsupported::StripsNotContinuous));
    }

    // A payload whose size overflows 64 bits is refused even header only.
    spec Huge;
    Huge.BitDepth = 16;
    Huge.Width = 4;
    // Replacing the tags, not Width and Height, keeps the fixture's own payload at 4 x 3. The
    // reader sees (2^32 - 1)^2 pixels of 6 bytes, which is more than 64 bits can hold.
    Huge.Replace.push_back({256, 4, {0xFFFFFFFF}, {}, 0});
    Huge.Replace.push_back({257, 4, {0xFFFFFFFF}, {}, 0});
    Huge.StripByteCounts = std::vector<uint32_t>{0};
    // The finding is of the undecodable kind and is expected with and without encoding, unlike the
    // unsupported ones.
    for (bool Encode : {false, true})
    {
        errors Registry;
        reader Reader(&Registry, {.Encode = Encode});
        Reader.ActionFlags.set(Action_HeaderOnly);
        Reader.Parse(Make(Huge).Bytes);
        EXPECT_FALSE(Reader.IsSupported());
        EXPECT_TRUE(Has(Registry, 0, undecodable::DataSize)) << Registry.ReportText();
    }

    // Not encoding, the incoherent chain is not reported, but a chain beyond
    // the input is still refused and nothing beyond the input is handed on.
    spec Beyond;
    Beyond.RowsPerStrip = 1;
    // The first two counts are right for 12-byte lines. The third alone reaches about 2 GiB past
    // its offset.
    Beyond.StripByteCounts = std::vector<uint32_t>{12, 12, 0x7FFFFFFF};
    errors Registry;
    reader Reader(&Registry, {.Encode = false});
    Reader.Parse(Make(Beyond).Bytes);
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_TRUE(Has(Registry, 0, undecodable::DataSize));
}

// Parses just the stored bytes before the payload, with the size of the whole file given
// separately.
TEST(Tiff, HeaderOnlyParse)
{
    spec Spec;
    Spec.BitDepth = 16;
    Spec.Trailer = {9, 9};
    auto File = Make(Spec);
    auto Header = Range(File.Bytes, 0, File.PayloadOffset);
    reader Reader;
    Reader.ActionFlags.set(Action_HeaderOnly);
    // There are no pixel bytes to inspect here, so asking for the padding check as well must not
    // produce any in-data.
    Reader.ActionFlags.set(Action_CheckPadding);
    // The second argument lets the payload be measured against the real file. The buffer itself
    // ends where the payload begins.
    EXPECT_FALSE(Reader.Parse(Header, File.Bytes.size()));
    ASSERT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Reader.Flavor, tiff::Raw_RGB_16_LE);
    EXPECT_EQ(Bytes(Reader.LastHandOff().Before), Header);
    // The file has a two-byte trailer, but it isn't part of the input, so there is nothing to hand
    // on.
    EXPECT_TRUE(Reader.LastHandOff().After.Empty());
    EXPECT_TRUE(Reader.LastHandOff().In.Empty());

    // Directory after the data: the stored header is the 8-byte file header
    // alone, which holds no directory.
    errors Registry;
    reader Short(&Registry);
    Short.ActionFlags.set(Action_HeaderOnly);
    Spec.IfdAfterData = true;
    auto After = Make(Spec);
    // The directory offset in these 8 bytes is 8 + 72 = 80, past the end of the input. Either of
    // the two findings below is accepted for it.
    Short.Parse(Range(After.Bytes, 0, 8));
    EXPECT_FALSE(Short.IsSupported());
    EXPECT_TRUE(Has(Registry, 0, tiff_issue::undecodable::FirstIFDOffset) ||
                Has(Registry, 0, tiff_issue::undecodable::BufferOverflow));
}

// The padding bits found by the reader must equal the fixture's in-data: a buffer as long as the
// payload, zero except for the padding bits.
TEST(Tiff, PaddingBits)
{
    // 10-bit Y, width 3: 30 bits a line, the low 2 bits of the last byte.
    for (uint64_t First : {0, 1, 5})
    {
        spec Spec;
        Spec.ColorSpace = 2;
        Spec.BitDepth = 10;
        Spec.Width = 3;
        Spec.Height = 6;
        // Of the six lines, 0, 1 and 5 make padding start at the first, the second and the last.
        Spec.FirstPaddedLine = First;
        Spec.Seed = (uint32_t)First + 3;
        auto File = Make(Spec);
        // Guards the test's own setup: with 30 % 8 = 6 there are two padding bits to find.
        ASSERT_EQ(File.BitsPerLine % 8, 6u);
        reader Reader;
        Reader.ActionFlags.set(Action_CheckPadding);
        Reader.Parse(File.Bytes);
        ASSERT_TRUE(Reader.IsSupported());
        EXPECT_EQ(Bytes(Reader.LastHandOff().In), File.ExpectedInData) << First;
        // Checks the expected data itself: lines before the first padded one must contribute
        // nothing.
        for (uint64_t Line = 0; Line < First; Line++)
            EXPECT_EQ(File.ExpectedInData[(Line + 1) * File.BytesPerLine - 1], 0);

        // Without the padding check, or when only the header is parsed, no
        // in-data.
        reader NoCheck;
        NoCheck.Parse(File.Bytes);
        EXPECT_TRUE(NoCheck.LastHandOff().In.Empty());
    }

    // Planar packed RGB: lines of every plane, in payload order.
    spec Planar;
    Planar.Planar = true;
    Planar.BitDepth = 6;
    Planar.Width = 5;
    Planar.FirstPaddedLine = 4;
    auto File = Make(Planar);
    reader Reader;
    Reader.ActionFlags.set(Action_CheckPadding);
    Reader.Parse(File.Bytes);
    ASSERT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Bytes(Reader.LastHandOff().In), File.ExpectedInData);

    // Reused reader: the next file without padding has no in-data.
    Planar.FirstPaddedLine.reset();
    // The padding check is still switched on in this reader, so an empty result shows that the
    // previous file's data was dropped.
    Reader.Parse(Make(Planar).Bytes);
    EXPECT_TRUE(Reader.LastHandOff().In.Empty());

    // Lines ending on a byte have nothing to look at.
    spec Whole;
    Whole.ColorSpace = 2;
    Whole.BitDepth = 10;
    // Four samples of 10 bits fill exactly 5 bytes.
    Whole.Width = 4;
    reader Plain;
    Plain.ActionFlags.set(Action_CheckPadding);
    Plain.Parse(Make(Whole).Bytes);
    EXPECT_TRUE(Plain.IsSupported());
    EXPECT_TRUE(Plain.LastHandOff().In.Empty());
}

// Only the first directory is read, so the link to a following one may hold any value.
TEST(Tiff, SecondImageIgnored)
{
    auto File = Make(spec());
    // Next-directory offset after the entries: point it anywhere.
    uint16_t Count = File.Bytes[File.IfdOffset] | File.Bytes[File.IfdOffset + 1] << 8;
    // The link comes after the 2-byte count and the entries: with 11 entries that is byte 8 + 2 +
    // 132 = 142. The new value points far beyond the file, so a reader following it would fail.
    tiff_fixture::Patch32(File.Bytes, File.IfdOffset + 2 + 12 * Count, 0xFFFFFFF0, false);
    reader Reader;
    Reader.Parse(File.Bytes);
    EXPECT_TRUE(Reader.IsSupported());
}

// Pins the wording of some messages and the report's exact form, which Has and Line above depend
// on.
TEST(Tiff, Messages)
{
    EXPECT_STREQ(ErrorMessage(error_kind::tiff, 0, tiff_issue::undecodable::DataSize),
                 "Expected data size is bigger than real file size");
    EXPECT_STREQ(ErrorMessage(error_kind::tiff, 1, tiff_issue::unsupported::RowsPerStripMissing), "missing RowsPerStrip");
    EXPECT_STREQ(ErrorMessage(error_kind::tiff, 1, tiff_issue::unsupported::Flavor),
                 "flavor (PhotometricInterpretation / SamplesPerPixel / BitsPerSample / Endianness combination)");
    // Max is not a finding, so it has no text. This null is the case Line covers with its question
    // mark.
    EXPECT_EQ(ErrorMessage(error_kind::tiff, 1, tiff_issue::unsupported::Max), nullptr);

    // A file cut inside the directory's values gives exactly one report.
    auto File = Make(spec());
    uint16_t Count = File.Bytes[File.IfdOffset] | File.Bytes[File.IfdOffset + 1] << 8;
    errors Registry;
    reader Reader(&Registry);
    // Keeps the whole directory with its closing link and then 2 of the 6 bytes of BitsPerSample
    // values, 148 bytes in all.
    Reader.Parse(Range(File.Bytes, 0, File.IfdOffset + 2 + 12 * Count + 4 + 2));
    // Compares the full text and doesn't search in it, so a second finding or a repeat count would
    // fail the test.
    EXPECT_EQ(Registry.ReportText(), "\nError: undecodable TIFF file smaller than expected.\n");
}
