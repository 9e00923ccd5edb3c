/*
 * Builds small PSD documents in memory and checks which ones the psd reader accepts, where it
 * finds the merged image and what it reports for the others. A test changes fields of psd_spec,
 * MakePsd turns them into bytes, and the parsed reader is compared with the offsets noted while
 * writing. Accepted files must split into before bytes, payload and after bytes, and match a TIFF
 * flavour of the same payload size. Refused ones are looked up in the registry text by message.
 */
#include "formats/psd.h"

#include "core/errors.h"
#include "formats/tiff.h"
#include "support/byte_writer.h"
#include "support/test_reader.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using reader = test_support::test_reader<psd>;
using test_support::Bytes;

// A PSD document with the three skipped sections and a raw merged image.
struct psd_spec
{
    // The defaults make an acceptable file, 8-bit RGB of 5x3, so a test states just what it
    // changes.
    uint16_t Version = 1;
    uint16_t Channels = 3;
    uint32_t Height = 3;
    uint32_t Width = 5;
    uint16_t Depth = 8;
    uint16_t ColorMode = 3;
    std::vector<uint8_t> ColorModeData;
    std::vector<uint8_t> Resources = std::vector<uint8_t>(6, 0x38);
    std::vector<uint8_t> Layers;
    uint16_t Compression = 0;
    std::vector<uint8_t> Trailer;
    // Section lengths written instead of the real ones (hostile lengths).
    std::optional<uint32_t> ResourcesLength;
};

// PayloadOffset is the size written before the image data. With the default spec it is 26 header
// bytes, 4 for the empty colour mode data, 4 + 6 for the resources, 4 for the empty layers and 2
// for the compression: 46.
struct psd_file
{
    std::vector<uint8_t> Bytes;
    uint64_t PayloadOffset = 0;
    uint64_t PayloadSize = 0;
};

psd_file MakePsd(const psd_spec& Spec)
{
    test_support::byte_writer W(true);
    W.Text("8BPS").U16(Spec.Version).Fill(6).U16(Spec.Channels).U32(Spec.Height).U32(Spec.Width);
    W.U16(Spec.Depth).U16(Spec.ColorMode);
    W.U32((uint32_t)Spec.ColorModeData.size()).Bytes(Spec.ColorModeData);
    // Only the length field is replaced; the resource bytes that follow stay the same.
    W.U32(Spec.ResourcesLength ? *Spec.ResourcesLength : (uint32_t)Spec.Resources.size()).Bytes(Spec.Resources);
    W.U32((uint32_t)Spec.Layers.size()).Bytes(Spec.Layers);
    W.U16(Spec.Compression);
    psd_file File;
    File.PayloadOffset = W.Size();
    // The first factor is widened so that the product is computed in 64 bits. A depth below 8
    // gives 0 and so no image bytes, which does for cases refused on their depth.
    File.PayloadSize = (uint64_t)Spec.Channels * Spec.Height * Spec.Width * (Spec.Depth / 8);
    for (uint64_t i = 0; i < File.PayloadSize; i++)
        W.U8((uint8_t)(i * 7 + 1));
    W.Bytes(Spec.Trailer);
    File.Bytes = W.Data();
    return File;
}

// Looks for the message as a whole line, ended by a full stop or by a repeat count such as " (x2".
// The newline in front and the ending keep a message that merely begins another from matching. A
// Type other than 0 means unsupported.
bool Has(errors& Registry, uint8_t Type, uint8_t Code)
{
    std::string Line = std::string(Type ? "Error: unsupported" : "Error: undecodable") + " PSD " +
                       ErrorMessage(error_kind::psd, Type, Code);
    std::string Text = Registry.ReportText();
    return Text.find("\n" + Line + ".\n") != std::string::npos || Text.find("\n" + Line + " (x") != std::string::npos;
}

} // namespace

TEST(Psd, FourFlavoursAsTiffFrames)
{
    struct flavour_case
    {
        uint16_t ColorMode, Channels, Depth;
        uint64_t Flavor;
        const char* Name;
        uint8_t Tiff;
    };
    const flavour_case Cases[] = {
        {3, 3, 8, psd::Raw_RGB_8, "PSD/Raw/RGB/8bit/U/BE/Planar", tiff::Raw_RGB_8_Planar},
        {3, 3, 16, psd::Raw_RGB_16, "PSD/Raw/RGB/16bit/U/BE/Planar", tiff::Raw_RGB_16_BE_Planar},
        {1, 1, 8, psd::Raw_Y_8, "PSD/Raw/Y/8bit/U/BE", tiff::Raw_Y_8},
        {1, 1, 16, psd::Raw_Y_16, "PSD/Raw/Y/16bit/U/BE", tiff::Raw_Y_16_BE},
        // Duotone is read as Y; its duotone data stays in the before bytes.
        {8, 1, 8, psd::Raw_Y_8, "PSD/Raw/Y/8bit/U/BE", tiff::Raw_Y_8},
    };
    for (const flavour_case& Case : Cases)
    {
        psd_spec Spec;
        Spec.ColorMode = Case.ColorMode;
        Spec.Channels = Case.Channels;
        Spec.Depth = Case.Depth;
        // These 30 bytes move the image data from offset 50 to 80, so the check of the before
        // bytes covers them too.
        if (Case.ColorMode == 8)
            Spec.ColorModeData.assign(30, 0xD0);
        Spec.Layers = {0, 0, 0, 0};
        Spec.Trailer = {1, 2, 3};
        auto File = MakePsd(Spec);
        reader Reader;
        EXPECT_FALSE(Reader.Parse(File.Bytes));
        ASSERT_TRUE(Reader.IsSupported()) << Case.Name;
        EXPECT_EQ(Reader.Flavor, Case.Flavor);
        EXPECT_EQ(Reader.Flavor_String(), Case.Name);
        EXPECT_EQ(psd::TiffFlavor(Reader.Flavor), Case.Tiff);
        EXPECT_EQ(Reader.Width, 5u);
        EXPECT_EQ(Reader.Height, 3u);
        EXPECT_EQ(Reader.Depth, Case.Depth);
        // The merged image has the TIFF flavour's own size.
        uint64_t TiffSize = (uint64_t)tiff::PlaneCount(Case.Tiff) * 3 * 5 * tiff::BytesPerBlock(Case.Tiff) /
                            tiff::PixelsPerBlock(Case.Tiff);
        // For 16-bit RGB both sides are 90 bytes: 3 planes of 3 lines, 5 pixels each, 2 bytes a
        // sample. The 3 trailer bytes must not be counted.
        EXPECT_EQ(Reader.PayloadEnd() - Reader.PayloadOffset(), TiffSize);
        const auto& Record = Reader.LastHandOff();
        EXPECT_EQ(Bytes(Record.Before), std::vector<uint8_t>(File.Bytes.begin(), File.Bytes.begin() + File.PayloadOffset));
        EXPECT_EQ(Bytes(Record.After), Spec.Trailer);
        EXPECT_EQ(Record.FileSize, File.Bytes.size());
    }
}

TEST(Psd, Refusals)
{
    using namespace psd_issue;
    struct bad_case
    {
        const char* What;
        psd_spec Spec;
        uint8_t Type, Code;
    };
    // Applies one change to a fresh default spec, so each case differs from an accepted file just
    // in what its name says.
    auto With = [](auto Change) {
        psd_spec Spec;
        Change(Spec);
        return Spec;
    };
    // The CMYK case also sets 4 channels, so that the channel count suits the mode and the mode
    // itself is what gets refused.
    const bad_case Cases[] = {
        {"large document", With([](psd_spec& s) { s.Version = 2; }), 1, unsupported::Psb},
        {"version 3", With([](psd_spec& s) { s.Version = 3; }), 0, undecodable::Version},
        {"width 0", With([](psd_spec& s) { s.Width = 0; }), 1, unsupported::Width},
        {"height 30001", With([](psd_spec& s) { s.Height = 30001; }), 1, unsupported::Height},
        {"depth 32", With([](psd_spec& s) { s.Depth = 32; }), 1, unsupported::Depth},
        {"depth 1", With([](psd_spec& s) { s.Depth = 1; }), 1, unsupported::Depth},
        {"CMYK", With([](psd_spec& s) { s.ColorMode = 4; s.Channels = 4; }), 1, unsupported::ColorMode},
        {"RGB with alpha", With([](psd_spec& s) { s.Channels = 4; }), 1, unsupported::Channels},
        {"gray with 2 channels", With([](psd_spec& s) { s.ColorMode = 1; s.Channels = 2; }), 1, unsupported::Channels},
        {"RLE merged image", With([](psd_spec& s) { s.Compression = 1; }), 1, unsupported::Compression},
        {"section beyond the file", With([](psd_spec& s) { s.ResourcesLength = 0xFFFFFFF0; }), 0,
         undecodable::BufferOverflow},
    };
    for (const bad_case& Case : Cases)
    {
        errors Registry;
        reader Reader(&Registry);
        // Parse returns false for refused files too, because the format was recognised; the
        // refusal shows in IsSupported and the registry.
        EXPECT_FALSE(Reader.Parse(MakePsd(Case.Spec).Bytes)) << Case.What;
        EXPECT_FALSE(Reader.IsSupported()) << Case.What;
        EXPECT_TRUE(Has(Registry, Case.Type, Case.Code)) << Case.What << "\n" << Registry.ReportText();
        // Nothing may have been handed on by the time a file is refused.
        EXPECT_TRUE(Reader.LastHandOff().Before.Empty()) << Case.What;
    }

    // 30000 is the largest side accepted.
    psd_spec Big;
    Big.ColorMode = 1;
    Big.Channels = 1;
    Big.Width = 30000;
    // One line keeps the image at 30000 bytes while the width sits on the limit.
    Big.Height = 1;
    reader Reader;
    Reader.Parse(MakePsd(Big).Bytes);
    EXPECT_TRUE(Reader.IsSupported());
}

TEST(Psd, TruncatedMergedImage)
{
    psd_spec Spec;
    Spec.Depth = 16;
    auto File = MakePsd(Spec);
    // The file is 46 + 90 = 136 bytes; without the last one the image is one byte short.
    File.Bytes.pop_back();
    errors Registry;
    reader Reader(&Registry);
    Reader.Parse(File.Bytes);
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_TRUE(Has(Registry, 0, psd_issue::undecodable::DataSize));

    // Header only: the stored header alone is enough.
    std::vector<uint8_t> Header(File.Bytes.begin(), File.Bytes.begin() + File.PayloadOffset);
    // Only the first 46 bytes are given, along with a file size of 136, the length before the cut.
    // The missing image is then no error, and the before bytes are the whole buffer.
    reader Probe;
    Probe.ActionFlags.set(Action_HeaderOnly);
    Probe.Parse(Header, File.Bytes.size() + 1);
    EXPECT_TRUE(Probe.IsSupported());
    EXPECT_EQ(Probe.Flavor, psd::Raw_RGB_16);
    EXPECT_EQ(Bytes(Probe.LastHandOff().Before), Header);
    EXPECT_TRUE(Probe.LastHandOff().After.Empty());
    EXPECT_EQ(Probe.LastHandOff().FileSize, File.Bytes.size() + 1);

    // Not encoding, absurd sizes are not reported but the 64-bit payload
    // size (here 65535 x 2^32 x 2^32 x 2 bytes) is still refused.
    psd_spec Huge;
    Huge.Channels = 65535;
    Huge.Width = 0xFFFFFFFF;
    Huge.Height = 0xFFFFFFFF;
    Huge.Depth = 16;
    // Written by hand because MakePsd would try to write out the image data as well.
    test_support::byte_writer W(true);
    W.Text("8BPS").U16(1).Fill(6).U16(Huge.Channels).U32(Huge.Height).U32(Huge.Width).U16(16).U16(3);
    W.U32(0).U32(0).U32(0).U16(0);
    for (bool HeaderOnly : {false, true})
    {
        errors Quiet;
        // Without encoding, the size limits record nothing, so the parse gets as far as the
        // payload size.
        reader Lenient(&Quiet, {.Encode = false});
        Lenient.ActionFlags.set(Action_HeaderOnly, HeaderOnly);
        Lenient.Parse(W.Data());
        EXPECT_FALSE(Lenient.IsSupported());
        EXPECT_TRUE(Has(Quiet, 0, psd_issue::undecodable::DataSize));
    }
}

TEST(Psd, NotPsd)
{
    errors Registry;
    reader Reader(&Registry);
    // True means not recognised: the first input is shorter than the signature, the second differs
    // in its fourth byte. Both go through the same reader and registry as the third, and the exact
    // text at the end shows that they added nothing.
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{'8', 'B', 'P'}));
    EXPECT_TRUE(Reader.Parse(std::vector<uint8_t>{'8', 'B', 'P', 'T', 0, 1}));
    // Detected, then cut inside the header: one report.
    EXPECT_FALSE(Reader.Parse(std::vector<uint8_t>{'8', 'B', 'P', 'S', 0, 1}));
    EXPECT_EQ(Registry.ReportText(), "\nError: undecodable PSD file smaller than expected.\n");
}

// A reader that found no flavour has no flavour name (messages and metadata
// ask it of any reader).
TEST(Psd, NoFlavourNoName)
{
    reader Reader;
    Reader.Parse(std::vector<uint8_t>{'8', 'B', 'P', 'S', 0, 1});
    EXPECT_EQ(Reader.Flavor, (uint64_t)-1);
    EXPECT_EQ(Reader.Flavor_String(), "");
    // The name lookup also answers with an empty string for a value just past the flavours.
    EXPECT_EQ(psd::Flavor_Name(psd::Flavor_Max), "");
    EXPECT_EQ(psd::Flavor_Name(psd::Raw_Y_16), "PSD/Raw/Y/16bit/U/BE");
}
