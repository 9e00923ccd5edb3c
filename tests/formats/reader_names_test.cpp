// The name of the file in every report a reader makes: one damaged file per
// format, parsed by a reader given the file's stored name, gives a summary
// whose every entry lists that name below it; without a name, the entries
// list nothing. Many damaged files of one format list ten names, then "...".
#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "formats/tiff.h"
#include "formats/wav.h"

#include "core/errors.h"
#include "dpx_fixture.h"
#include "exr_fixture.h"
#include "riff_fixture.h"
#include "support/byte_writer.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace riff_fixture;
using test_support::Lines;

// A reader of the format, encoding (refusals are reported), keeping its
// hand-off without a writer.
template <class format>
std::unique_ptr<input_base_uncompressed> Make(errors* Registry)
{
    return std::make_unique<test_support::test_reader<format>>(Registry);
}

struct damaged_case
{
    const char* format;
    std::unique_ptr<input_base_uncompressed> (*make)(errors*);
    std::vector<uint8_t> bytes;
    const char* name;
};

std::vector<uint8_t> Cut(std::vector<uint8_t> Bytes, size_t Size)
{
    Bytes.resize(Size);
    return Bytes;
}

// The start of a PSD document: signature, version, reserved bytes and the
// channel count, without the rest of its header.
std::vector<uint8_t> PsdStart()
{
    test_support::byte_writer W(true);
    W.Text("8BPS").U16(1).Fill(6).U16(3);
    return W.Data();
}

// A DPX file whose descriptor no flavour has: refused as unsupported.
std::vector<uint8_t> DpxUnknownDescriptor()
{
    dpx_fixture::spec Spec;
    Spec.Descriptor = 157;
    return dpx_fixture::Make(Spec).Bytes;
}

std::vector<damaged_case> Cases()
{
    std::vector<damaged_case> Cases;
    Cases.push_back({"DPX", Make<dpx>, Cut(dpx_fixture::Make({}).Bytes, 1000), "reel/scans/reel_000004.dpx"});
    Cases.push_back({"DPX", Make<dpx>, DpxUnknownDescriptor(), "reel/scans/reel_000005.dpx"});
    Cases.push_back({"TIFF", Make<tiff>, Cut(tiff_fixture::Make({}).Bytes, 12), "reel/tiff/frame_01.tif"});
    Cases.push_back({"EXR", Make<exr>, Cut(exr_fixture::Make({}).Bytes, 40), "reel/exr/frame_01.exr"});
    Cases.push_back({"PSD", Make<psd>, PsdStart(), "reel/art/poster.psd"});
    Cases.push_back({"WAV", Make<wav>, Cut(Wav(fmt{}, 4000), 30), "reel/sound/take 1.wav"});
    Cases.push_back({"AIFF", Make<aiff>, Cut(Aiff(2, 16, 48000, nullptr, 4000), 30), "reel/sound/take.aif"});
    avi_layout Layout;
    Layout.Streams.push_back(VideoStream(48, 2));
    Cases.push_back({"AVI", Make<avi>, Cut(Avi(Layout).Bytes, 100), "reel/video/clip.avi"});
    return Cases;
}

bool IsEntry(const std::string& Line)
{
    return Line.rfind("Error: ", 0) == 0 || Line.rfind("Warning: ", 0) == 0;
}

} // namespace

TEST(ReaderNames, EveryFormatNamesItsDamagedFile)
{
    for (damaged_case& Case : Cases())
    {
        SCOPED_TRACE(std::string(Case.format) + " " + Case.name);
        errors Registry;
        std::unique_ptr<input_base_uncompressed> Reader = Case.make(&Registry);
        Reader->FileName = Case.name;
        Reader->Parse(buffer_view(Case.bytes.data(), Case.bytes.size()));
        ASSERT_TRUE(Registry.HasErrors()) << Registry.ReportText();

        // Every counted entry of the reader's kind, whatever its code, is
        // followed by the file's name and nothing else.
        const std::string Summary = Registry.ReportText();
        std::vector<std::string> L = Lines(Summary);
        size_t Entries = 0;
        for (size_t i = 0; i < L.size(); i++)
        {
            if (!IsEntry(L[i]))
                continue;
            Entries++;
            EXPECT_NE(L[i].find(std::string(" ") + Case.format + " "), std::string::npos) << Summary;
            ASSERT_LT(i + 1, L.size()) << Summary;
            EXPECT_EQ(L[i + 1], std::string("       ") + Case.name) << Summary;
            EXPECT_TRUE(i + 2 == L.size() || L[i + 2].rfind("       ", 0) != 0) << Summary;
        }
        EXPECT_GE(Entries, 1u) << Summary;

        // A reader given no name (a stored header in a test, a fuzz target)
        // adds no empty text: its entries have no line below them.
        errors Unnamed;
        std::unique_ptr<input_base_uncompressed> Anonymous = Case.make(&Unnamed);
        Anonymous->Parse(buffer_view(Case.bytes.data(), Case.bytes.size()));
        ASSERT_TRUE(Unnamed.HasErrors());
        for (const std::string& Line : Lines(Unnamed.ReportText()))
            EXPECT_NE(Line.rfind("       ", 0), 0u) << Unnamed.ReportText();
    }
}

TEST(ReaderNames, TenNamesThenEllipsis)
{
    // Twelve short files of one sequence, each parsed by a reader of its
    // own as the parsing threads do: the entry counts all twelve and lists
    // the first ten names.
    errors Registry;
    const std::vector<uint8_t> Short = Cut(dpx_fixture::Make({}).Bytes, 1000);
    std::vector<std::string> Names;
    for (int i = 1; i <= 12; i++)
    {
        Names.push_back("reel/scans/reel_0000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".dpx");
        test_support::test_reader<dpx> Reader(&Registry);
        Reader.FileName = Names.back();
        Reader.Parse(Short);
    }
    std::string Names_Text = " (x12).\n";
    for (int i = 0; i < 10; i++)
        Names_Text += "       " + Names[size_t(i)] + "\n";
    Names_Text += "       ...\n";
    const std::string Summary = Registry.ReportText();
    EXPECT_EQ(Summary.rfind("\nError: undecodable DPX ", 0), 0u) << Summary;
    ASSERT_GE(Summary.size(), Names_Text.size());
    EXPECT_EQ(Summary.substr(Summary.size() - Names_Text.size()), Names_Text) << Summary;
    EXPECT_EQ(Summary.find('\n', 1), Summary.size() - Names_Text.size() + 7) << Summary;
}

TEST(ReaderNames, OneFileWithTwoFindingsOfOneCodeIsNamedOnce)
{
    // A reader parsing the files of a sequence one after the other: the same
    // name twice in a row is listed once, a name seen again after another
    // one is listed again.
    errors Registry;
    test_support::test_reader<dpx> Reader(&Registry);
    const std::vector<uint8_t> Refused = DpxUnknownDescriptor();
    for (const char* Name : {"reel/a.dpx", "reel/a.dpx", "reel/b.dpx", "reel/a.dpx"})
    {
        Reader.FileName = Name;
        Reader.ClearErrorState();
        Reader.Parse(Refused);
    }
    const std::string Summary = Registry.ReportText();
    EXPECT_NE(Summary.find(" (x4).\n       reel/a.dpx\n       reel/b.dpx\n       reel/a.dpx\n"), std::string::npos) << Summary;
}
