// The sequence analysis: files parsed in order or by workers, compared with
// the first file, and handed to the reversibility writer in file order.
#include "cli/analysis_fixture.h"
#include "cli/parse_files.h"
#include "cli/reader_factory.h"
#include "formats/dpx.h"
#include "support/reversibility_test_reader.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

using test_support::temp_dir;
using namespace test_cli;

// Writes numbered DPX sequences into a temporary folder, analyses them in the test's own process
// and checks the return code, the error text, the stream records and the reversibility data.
// Options, thread count and stop flag are set on a run object first, because the analysis reads
// them once it is started. Several tests repeat the same input with one io thread and with more,
// as the outcome must not depend on how files are shared out. The RunParser tests at the end cover
// the step that handles a single reader, and the size limit.
dpx_fixture::spec SmallDpx()
{
    dpx_fixture::spec spec;
    spec.Width = 16;
    spec.Height = 4;
    spec.Creator = "scanner";
    // Some files have padding bits set, so that their records carry in data.
    spec.PaddingDensity = 200;
    return spec;
}

// The same files with every padding bit clear.
dpx_fixture::spec UnpaddedDpx()
{
    // Built from SmallDpx so that the padding is the only difference between the two specs.
    dpx_fixture::spec spec = SmallDpx();
    spec.PaddingDensity = 0;
    return spec;
}

// Encodes the folder with --hash and --check-padding and returns the
// reversibility data.
std::vector<uint8_t> Reversibility(const temp_dir& dir, uint64_t io_threads)
{
    // The thread count is part of the name, so 16 gives doc16.rev and runs in one folder do not
    // overwrite each other's result. The file lies beside film, not in it, so a later run does not
    // find it as input.
    std::string doc = dir.File("doc" + std::to_string(io_threads) + ".rev");
    auto run = NewRun({dir.File("film")}, doc);
    run->io_threads = io_threads;
    run->actions[Action_Hash] = true;
    run->SetCheckPadding(true);
    // ASSERT cannot be used here because it returns without a value. After a failure the function
    // goes on and returns whatever bytes the file holds.
    EXPECT_EQ(Analyse(*run), 0) << run->errors.ReportText();
    EXPECT_EQ(run->streams.size(), 1u);
    EXPECT_FALSE(run->errors.HasErrors()) << run->errors.ReportText();
    return ReadBytes(doc);
}

TEST(ParseFiles, SameReversibilityDataWithAnyNumberOfWorkers)
{
    temp_dir dir;
    // With 200 files, 16 workers have about 12 each, which leaves room for them to finish out of
    // order.
    WriteDpxSequence(dir, "film", "scan", 1, 200, SmallDpx());

    std::vector<uint8_t> one = Reversibility(dir, 1);
    // Without this, three empty results would compare equal and the test would pass on nothing.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(Reversibility(dir, 2), one);
    EXPECT_EQ(Reversibility(dir, 16), one);

    // Every file is there once, in file order, with its MD5.
    test_reversibility::document doc;
    std::string error;
    ASSERT_TRUE(test_reversibility::ReadDocument(one.data(), one.size(), doc, error)) << error;
    ASSERT_EQ(doc.tracks.size(), 1u);
    ASSERT_EQ(doc.tracks[0].files.size(), 200u);
    size_t with_in_data = 0;
    for (size_t i = 0; i < 200; ++i)
    {
        char name[32];
        // Indexes start at 0 and file numbers at 1: i = 0 gives film/scan0001.dpx and i = 199
        // gives film/scan0200.dpx.
        std::snprintf(name, sizeof(name), "film/scan%04zu.dpx", i + 1);
        EXPECT_EQ(doc.tracks[0].files[i].name, name);
        EXPECT_TRUE(doc.tracks[0].files[i].md5.has_value());
        with_in_data += !doc.tracks[0].files[i].in.empty();
    }
    // The two bounds together require a mix: some files with in data and some without.
    EXPECT_GT(with_in_data, 0u);
    EXPECT_LT(with_in_data, 200u);
}

TEST(ParseFiles, FileOfAnotherFlavourOrSizeFailsTheSequence)
{
    // One way for the fifth file to differ. The apply function edits the spec in place, and report
    // is the piece of error text that this difference must produce.
    struct change
    {
        const char* what;
        void (*apply)(dpx_fixture::spec&);
        const char* report;
    };
    const change changes[] = {
        {"flavour", [](dpx_fixture::spec& s) { s.SetRow(dpx::Raw_RGB_16_BE); },
         "flavor (not same as the first file of the sequence)"},
        {"size", [](dpx_fixture::spec& s) { s.Width = 32; }, "frame size (not same as the first file of the sequence)"},
    };
    for (const change& c : changes)
        for (uint64_t threads : {1, 16})
        {
            SCOPED_TRACE(std::string(c.what) + " with " + std::to_string(threads) + " io threads");
            temp_dir dir;
            dpx_fixture::spec spec = UnpaddedDpx();
            WriteDpxSequence(dir, "film", "scan", 1, 4, spec);
            c.apply(spec);
            // Files 1 to 4 and 6 to 10 are alike and only number 5 is changed, so there is still
            // work after the mismatch when it is met.
            WriteDpxSequence(dir, "film", "scan", 5, 1, spec);
            // The spec was changed in place. Without a fresh one, files 6 to 10 would carry the
            // change too.
            spec = UnpaddedDpx();
            WriteDpxSequence(dir, "film", "scan", 6, 5, spec);

            auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
            run->io_threads = threads;
            run->SetCheckPadding(false);
            EXPECT_EQ(Analyse(*run), 1);
            std::string report = run->errors.ReportText();
            EXPECT_NE(report.find(c.report), std::string::npos) << report;
            EXPECT_NE(report.find("film/scan0005.dpx"), std::string::npos) << report;
            // The sequence took every member out of the list.
            EXPECT_EQ(run->files.size(), 1u);
        }
}

TEST(ParseFiles, MoreWorkersThanFiles)
{
    temp_dir dir;
    dpx_fixture::spec spec = UnpaddedDpx();
    WriteDpxSequence(dir, "film", "scan", 1, 2, spec);
    auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
    // At most two of the 16 workers can get a file; the others must end without one, and neither
    // file may be counted twice.
    run->io_threads = 16;
    run->actions[Action_Hash] = true;
    run->SetCheckPadding(false);
    EXPECT_EQ(Analyse(*run), 0) << run->errors.ReportText();
    ASSERT_EQ(run->streams.size(), 1u);
    EXPECT_EQ(run->streams[0].frame_count, 2u);
}

TEST(ParseFiles, MissingFileStopsTheWorkersWaitingForItsTurn)
{
    temp_dir dir;
    dpx_fixture::spec spec = SmallDpx();
    WriteDpxSequence(dir, "film", "scan", 1, 40, spec);
    for (uint64_t threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
        run->io_threads = threads;
        run->SetCheckPadding(false);
        // The steps are called one by one instead of through Analyse, because the file has to
        // disappear after the list is built and before it is parsed.
        ASSERT_EQ(run->BuildFileList(run->files), 0);
        // A directory listing has no promised order; sorting makes index 9 the file scan0010.dpx.
        std::stable_sort(run->files.begin(), run->files.end());
        run->writer.Name = run->reversibility_file_name;
        // The 10th file vanishes between discovery and its analysis.
        std::string gone = run->files[9].name;
        std::string kept = dir.File("kept.dpx");
        ASSERT_EQ(std::rename(gone.c_str(), kept.c_str()), 0);
        // Files after the missing one can already be in other workers' hands. If the failure did
        // not wake those waiting for their turn, this call would not return.
        EXPECT_EQ(run->ParseFile(0), 1);
        run->writer.Close();
        // Both rounds use the same folder, so the file goes back before the next one lists it
        // again.
        ASSERT_EQ(std::rename(kept.c_str(), gone.c_str()), 0);
        EXPECT_NE(run->errors.ReportText().find("scan0010.dpx"), std::string::npos);
    }
}

TEST(ParseFiles, UserStopEndsTheSequence)
{
    temp_dir dir;
    dpx_fixture::spec spec = UnpaddedDpx();
    WriteDpxSequence(dir, "film", "scan", 1, 20, spec);
    for (uint64_t threads : {1, 4})
    {
        auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
        run->io_threads = threads;
        run->SetCheckPadding(false);
        // Set before the analysis starts, so the outcome does not depend on timing.
        run->stop_requested = true;
        EXPECT_EQ(Analyse(*run), 1);
        // The Matroska attempt and the first file were parsed, no other file.
        EXPECT_EQ(run->progress_count.load(), 2u);
    }
}

TEST(RunParser, AnyErrorInTheRegistryStops)
{
    temp_dir dir;
    dpx_fixture::spec spec = SmallDpx();
    dpx_fixture::file f = dpx_fixture::Make(spec);
    std::string path = dir.Write("a.dpx", f.Bytes.data(), f.Bytes.size());
    auto run = NewRun({}, std::string());
    filemap map;
    ASSERT_EQ(map.Open_ReadMode(path), 0);
    auto reader = CreateParser(0, &run->errors, nullptr);
    EXPECT_FALSE(RunParser(*run, *reader, map, nullptr, false));
    EXPECT_EQ(run->progress_count.load(), 1u);
    // The force flag checks padding on the reader's copy only.
    EXPECT_FALSE(run->actions[Action_CheckPadding]);

    // The error does not come from this file, which parsed well a moment ago. RunParser must
    // return true for it all the same.
    run->errors.Error(error_kind::input_coherency, error_type::unsupported, 0, "x");
    // A new reader, since the first one has already parsed the file.
    reader = CreateParser(0, &run->errors, nullptr);
    EXPECT_TRUE(RunParser(*run, *reader, map, nullptr, true));
    EXPECT_TRUE(reader->ActionFlags[Action_CheckPadding]);
}

TEST(RunParser, ReversibilityDataTooBigForVersion1)
{
    temp_dir dir;
    dpx_fixture::spec spec = UnpaddedDpx();
    WriteDpxSequence(dir, "film", "scan", 1, 30, spec);
    auto run = NewRun({dir.File("film")}, dir.File("doc.rev"));
    run->SetCheckPadding(false);
    // Low enough for the records of 30 files to pass it.
    run->writer.SizeLimit = 2000;
    run->quiet = false;
    // Several workers meet the refusal: the text is printed once.
    run->io_threads = 16;
    output o = AnalyseCaptured(*run);
    EXPECT_EQ(o.result, 1);
    size_t first = o.err.find("Error: the reversibility file is becoming big.\n");
    EXPECT_NE(first, std::string::npos) << o.err;
    // The message is 47 characters long with its line break, so a search from 50 characters after
    // its start can only find a second one.
    EXPECT_EQ(o.err.find("becoming big", first + 50), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("       Use \"--output-version 2\" option for supporting\n"), std::string::npos);
}

} // namespace
