// Attached files written, compared or left alone: plain Matroska attachments
// and the attachments stored inside the reversibility data, hostile names
// kept inside the output folder, the empty attached file.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "matroska_fixture.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

// Four attachments go in: three plain files and "doc", whose content is a reversibility document
// with four stored entries. The name in/a.txt occurs on both sides, so a full decode leaves six
// files, not seven.
std::string File()
{
    // The second argument is appended as it is, so callers pass an already encoded element: a byte
    // count alone or the content itself.
    auto stored = [](const std::string& name, const std::string& more) {
        return EbmlElement(id::InkWashedAttachedFile, RevPayload(id::RevFileName, name) + more);
    };
    // The entry for in/a.txt gives only a size, 5, the length of "alpha"; its bytes are in the
    // plain attachment. The entry for in/empty.txt has size 0 and no plain attachment beside it,
    // so this entry alone has to produce that file.
    std::string document = RevHeader() + RevSegment() + stored("in/a.txt", EbmlUInt(id::FileByteCount, 5))
                         + stored("in/v2.txt", RevPayload(id::InData, "stored content")) + stored("in/empty.txt", EbmlUInt(id::FileByteCount, 0))
                         + stored("../../stored_up.txt", RevPayload(id::InData, "climbing"));
    mkv_layout l;
    // The climbing name here uses backslashes while the stored one uses forward slashes, so both
    // separators are covered, along with an absolute path.
    l.attachments = {{"in/a.txt", "alpha"}, {"..\\..\\up.txt", "up"}, {"/abs/b.txt", "beta"}, {"doc", document}};
    return BuildMatroska(l);
}

// Every file below a folder, relative names with their content.
std::string Tree(const std::string& root)
{
    // Gives "name=content;" for each file, so one string comparison catches a missing, extra or
    // changed file. Empty folders leave no trace in it.
    std::string out;
    std::vector<std::string> names;
    // The root must exist, or the iterator throws, and must come without a trailing slash: the
    // substr below drops its length plus one separator.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            names.push_back(entry.path().string().substr(root.size() + 1));
    // Directory iteration has no specified order; sorting makes the result comparable with a
    // literal.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        out += name + "=" + ReadFile(root + "/" + name) + ";";
    return out;
}

TEST(MatroskaAttachments, WrittenInsideTheOutputFolder)
{
    temp_dir dir;
    // Two levels deep on purpose: "../../up.txt" taken literally from deep/out would land directly
    // in the temporary folder, which the Tree call below lists, so an escape would show.
    std::string out = dir.Path() + "/deep/out";
    reader_run r(action_flags().set(Action_Decode), out + "/");
    EXPECT_FALSE(r.Bytes(File()));
    EXPECT_EQ(Tree(dir.Path()), "deep/out/abs/b.txt=beta;deep/out/in/a.txt=alpha;deep/out/in/empty.txt=;deep/out/in/v2.txt=stored content;"
                                "deep/out/stored_up.txt=climbing;deep/out/up.txt=up;");
    EXPECT_EQ(r.Report(), "");
}

TEST(MatroskaAttachments, NothingCreatedForInformation)
{
    temp_dir dir;
    reader_run r(action_flags().set(Action_Info), dir.Path() + "/out/");
    EXPECT_FALSE(r.Bytes(File()));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/out"));
    EXPECT_EQ(r.Report(), "") << "the empty attached file is not looked for";
}

TEST(MatroskaAttachments, ComparedWhenChecking)
{
    temp_dir dir;
    {
        reader_run r(action_flags().set(Action_Decode), dir.Path() + "/out/");
        r.Bytes(File());
    }
    {
        // Same folder, untouched since the decode: the check must find nothing to report, the
        // empty file included.
        reader_run r(action_flags().set(Action_Check), dir.Path() + "/out/");
        r.Bytes(File());
        EXPECT_EQ(r.Report(), "");
    }
    // Still five bytes, so a comparison of sizes alone would miss the change.
    dir.Write("out/in/a.txt", "alphx");
    std::filesystem::remove(dir.Path() + "/out/in/empty.txt");
    reader_run r(action_flags().set(Action_Check), dir.Path() + "/out/");
    r.Bytes(File());
    std::string report = r.Report();
    EXPECT_NE(report.find("files are not same.\n       in/a.txt\n"), std::string::npos) << report;
    EXPECT_NE(report.find("missing frame in source (extra frames in compressed file).\n       in/empty.txt\n"), std::string::npos) << report;
    EXPECT_EQ(ReadFile(dir.Path() + "/out/in/a.txt"), "alphx") << "a check never writes";
}

// With a check of the stored names, every attachment waits for it and is
// then written as without it; refused, none is written. Also in a file
// without reversibility data, whose attachments are all it holds.
TEST(MatroskaAttachments, WaitForTheCheckOfTheStoredNames)
{
    mkv_layout plain;
    plain.attachments = {{"in/a.txt", "alpha"}};
    // Names are listed in sorted order, as the test sorts what it collects before comparing. Tree
    // paths start with "out/" because the listing begins at the temporary folder.
    const struct
    {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        std::string tree;
    } cases[] = {
        {"with reversibility data", File(), {"abs/b.txt", "in/a.txt", "in/empty.txt", "in/v2.txt", "stored_up.txt", "up.txt"},
         "out/abs/b.txt=beta;out/in/a.txt=alpha;out/in/empty.txt=;out/in/v2.txt=stored content;out/stored_up.txt=climbing;out/up.txt=up;"},
        {"without reversibility data", BuildMatroska(plain), {"in/a.txt"}, "out/in/a.txt=alpha;"},
    };
    for (const auto& c : cases)
        for (bool accept : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (accept ? ", accepted" : ", refused"));
            temp_dir dir;
            reader_run r(action_flags().set(Action_Decode), dir.Path() + "/out/");
            std::vector<std::string> names;
            int calls = 0;
            bool folder_existed = false;
            r.m->StoredNamesCheck = [&](std::vector<std::string> given) {
                ++calls;
                // Sampled inside the callback, since after an accepted run the folder exists
                // anyway.
                folder_existed |= std::filesystem::exists(dir.Path() + "/out");
                names.insert(names.end(), given.begin(), given.end());
                return accept;
            };
            EXPECT_FALSE(r.Bytes(c.bytes));
            r.m->Shutdown();
            std::sort(names.begin(), names.end());
            // One call has to carry the full list; in/a.txt, both attached and stored, is expected
            // in it once.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(names, c.names);
            EXPECT_FALSE(folder_existed);
            EXPECT_EQ(r.m->IsRefused(), !accept);
            EXPECT_EQ(Tree(dir.Path()), accept ? c.tree : "");
        }
}

// An attachment met after the first Cluster, once the stored names were
// checked, is checked alone before it is written; refused, it is not
// written, and the walk ends.
TEST(MatroskaAttachments, AfterTheFirstClusterCheckedAlone)
{
    auto attached = [](const std::string& name, const std::string& data) {
        return EbmlElement(id::AttachedFile, EbmlElement(id::FileName, name) + EbmlElement(id::FileData, data));
    };
    // Put together by hand to get a second Attachments element behind the Cluster. The "doc" here
    // has a segment without stored files, and the Cluster has a timestamp but no block.
    const std::string segment = EbmlElement(id::Info, EbmlUInt(0x2AD7B1, 1000000))
                              + EbmlElement(id::Attachments, attached("a.txt", "alpha") + attached("doc", RevHeader() + RevSegment()))
                              + EbmlElement(id::Cluster, EbmlUInt(id::Timestamp, 0))
                              + EbmlElement(id::Attachments, attached("late.txt", "late"));
    const std::string bytes = EbmlElement(id::EBML, EbmlElement(id::DocType, "matroska")) + EbmlElement(id::Segment, segment, 8);
    for (bool accept_late : {true, false})
    {
        SCOPED_TRACE(accept_late);
        temp_dir dir;
        reader_run r(action_flags().set(Action_Decode), dir.Path() + "/out/");
        // One inner list per call, so two separate checks can be told from a single one with both
        // names.
        std::vector<std::vector<std::string>> calls;
        r.m->StoredNamesCheck = [&](std::vector<std::string> given) {
            calls.push_back(given);
            // Only a list holding exactly late.txt is ever refused; the first call, with a.txt,
            // passes in both rounds.
            return accept_late || given != std::vector<std::string>{"late.txt"};
        };
        EXPECT_FALSE(r.Bytes(bytes));
        r.m->Shutdown();
        EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"a.txt"}, {"late.txt"}}));
        EXPECT_EQ(r.m->IsRefused(), !accept_late);
        // A late refusal does not undo earlier work: a.txt, already accepted, stays on disk.
        EXPECT_EQ(Tree(dir.Path()), accept_late ? "out/a.txt=alpha;out/late.txt=late;" : "out/a.txt=alpha;");
    }
}

} // namespace
