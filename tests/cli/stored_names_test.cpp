// Files whose names a restore would not give back as they are (a '\', which
// it reads as a folder separator; a name that is not UTF-8, which it reads as
// Windows-1252) are refused before the first input is packed: every kind of
// file, before anything is read or written.
#include "cli/analysis_fixture.h"
#include "cli/stored_names.h"
#include "formats/riff_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

using test_support::temp_dir;

TEST(StoredNames, ProblemsAndText)
{
    const std::vector<FileEntry> files = {
        {"/data/reel/ok.wav", 0},
        {"/data/reel/a\\b.txt", 0},
        {"/data/reel/caf\xE9/x.wav", 0},
        {"/data/reel/caf\xC3\xA9.txt", 0},
    };
    // The part above the stored names is not the archive's: "/data/" may be
    // anything.
    std::vector<stored_name_problem> problems = StoredNames_Problems(files, 0, 6);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].name, "reel/a\\b.txt");
    EXPECT_EQ(problems[1].name, "reel/caf\xE9/x.wav");
    EXPECT_EQ(StoredNames_Text(problems),
              "Error: file name reel/a\\b.txt would come back as reel/a/b.txt: it holds a '\\', which a restore reads as a folder "
              "separator.\n"
              "Error: file name reel/caf\xE9/x.wav would come back as reel/caf\xC3\xA9/x.wav: it is not valid UTF-8, a restore "
              "reads it as Windows-1252 text.\n"
              "Please rename the files: an archive holds only files that a restore gives back under their own names.\n");
    // Files before `first` (inputs handled already) are not looked at.
    EXPECT_EQ(StoredNames_Problems(files, 2, 6).size(), 1u);

    std::vector<stored_name_problem> many(12, stored_name_problem{"r/a\\b", "holds a '\\', which a restore reads as a folder separator"});
    std::string text = StoredNames_Text(many);
    EXPECT_NE(text.find("       ... and 2 more.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error: file name r/a\\b"), 0u);
    size_t lines = 0;
    for (size_t pos = text.find("Error: "); pos != std::string::npos; pos = text.find("Error: ", pos + 1))
        lines++;
    EXPECT_EQ(lines, 10u);
    EXPECT_NE(StoredNames_Text({many[0]}).find("Please rename the file: "), std::string::npos);
}

// Each kind of file under a name a restore would change stops the packing
// of a folder whose other files are fine: nothing is analysed (the
// reversibility data is never begun) and the file is named with the reason.
TEST(StoredNames, EveryKindOfFileIsRefusedBeforeThePacking)
{
    riff_fixture::fmt format;
    const std::vector<uint8_t> wav = riff_fixture::Wav(format, 400);
    riff_fixture::avi_layout layout;
    layout.Streams = {riff_fixture::VideoStream(48, 2)};
    layout.Movi = {{"00dc", 256, {}}};
    const std::vector<uint8_t> avi = riff_fixture::Avi(layout).Bytes;
    const std::string backslash = "holds a '\\', which a restore reads as a folder separator.\n";
    const std::string latin1 = "is not valid UTF-8, a restore reads it as Windows-1252 text.\n";

    struct name_case
    {
        const char* what;
        void (*make)(const temp_dir&, const std::vector<uint8_t>& wav, const std::vector<uint8_t>& avi);
        std::string line; // after "Error: file name "
    };
    const name_case cases[] = {
        {"frames of a sequence", [](const temp_dir& d, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
             test_cli::WriteDpxSequence(d, "reel/sc\\ans", "f_", 1, 3, dpx_fixture::spec());
         },
         "reel/sc\\ans/f_0001.dpx would come back as reel/sc/ans/f_0001.dpx: it " + backslash},
        {"sound", [](const temp_dir& d, const std::vector<uint8_t>& w, const std::vector<uint8_t>&) {
             d.Write("reel/son\xE9.wav", w.data(), w.size());
         },
         "reel/son\xE9.wav would come back as reel/son\xC3\xA9.wav: it " + latin1},
        {"AVI", [](const temp_dir& d, const std::vector<uint8_t>&, const std::vector<uint8_t>& a) {
             d.Write("reel/clip\\1.avi", a.data(), a.size());
         },
         "reel/clip\\1.avi would come back as reel/clip/1.avi: it " + backslash},
        {"attachment", [](const temp_dir& d, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
             d.Write("reel/a\\b.txt", "memo\n");
         },
         "reel/a\\b.txt would come back as reel/a/b.txt: it " + backslash},
        {"empty file", [](const temp_dir& d, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
             d.Write("reel/vide\xE9", "");
         },
         "reel/vide\xE9 would come back as reel/vide\xC3\xA9: it " + latin1},
        {"checksum list", [](const temp_dir& d, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
             d.Write("reel/li\\st.md5", "0123456789abcdef0123456789abcdef  ok.wav\n");
         },
         "reel/li\\st.md5 would come back as reel/li/st.md5: it " + backslash},
        {"folder", [](const temp_dir& d, const std::vector<uint8_t>& w, const std::vector<uint8_t>&) {
             d.Write("reel/caf\xE9/take.wav", w.data(), w.size());
         },
         "reel/caf\xE9/take.wav would come back as reel/caf\xC3\xA9/take.wav: it " + latin1},
    };
    for (const name_case& c : cases)
    {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.Write("reel/ok.wav", wav.data(), wav.size());
        c.make(dir, wav, avi);
        auto run = test_cli::NewRun({dir.File("reel")}, dir.File("doc.rev"));
        run->quiet = false;
        run->actions[Action_Hash] = true;
        run->actions[Action_Quorl] = true;
        test_cli::output o = test_cli::AnalyseCaptured(*run);
        EXPECT_EQ(o.result, 1);
        EXPECT_NE(o.err.find("Error: file name " + c.line), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("Please rename the file"), std::string::npos) << o.err;
        EXPECT_TRUE(run->streams.empty());
        EXPECT_TRUE(run->attachments.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.File("doc.rev")));
        EXPECT_EQ(run->errors.ReportText(), "");
    }

    // The same folder without the problem is packed.
    temp_dir dir;
    dir.Write("reel/ok.wav", wav.data(), wav.size());
    dir.Write("reel/caf\xC3\xA9.txt", "memo\n");
    auto run = test_cli::NewRun({dir.File("reel")}, dir.File("doc.rev"));
    test_cli::output o = test_cli::AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(run->streams.size(), 1u);
    EXPECT_EQ(run->attachments.size(), 1u);
}

// A backslash in the name of the input itself, folder or file, is a byte of
// that name: the stored names keep it whole, and the packing is refused as
// for a name inside the folder, instead of cutting the name there (which
// would give the folder or the file back under the part after it).
TEST(StoredNames, ABackslashInTheInputsOwnNameIsRefusedNotCut)
{
    riff_fixture::fmt format;
    const std::vector<uint8_t> wav = riff_fixture::Wav(format, 400);
    struct input_case
    {
        const char* written; // what the temporary folder holds
        const char* input;   // the input as given
        const char* line;    // in the line "Error: file name ..."
    };
    const input_case cases[] = {
        {"my\\reel/ok.wav", "my\\reel", "my\\reel/ok.wav would come back as my/reel/ok.wav"},
        // A file given by name is stored with its folder's name before it.
        {"take\\1.wav", "take\\1.wav", "/take\\1.wav would come back as "},
    };
    for (const input_case& c : cases)
    {
        SCOPED_TRACE(c.input);
        temp_dir dir;
        dir.Write(c.written, wav.data(), wav.size());
        auto run = test_cli::NewRun({dir.File(c.input)}, dir.File("doc.rev"));
        run->quiet = false;
        test_cli::output o = test_cli::AnalyseCaptured(*run);
        EXPECT_EQ(o.result, 1);
        EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("it holds a '\\'"), std::string::npos) << o.err;
        EXPECT_TRUE(run->streams.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.File("doc.rev")));
    }
}

} // namespace
