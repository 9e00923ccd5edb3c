#include "formats/hashsum.h"

#include "core/errors.h"
#include "core/md5_context.h"
#include "formats/hashes.h"
#include "reversibility/reversibility_writer.h"
#include "support/programs.h"
#include "support/reversibility_test_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>

namespace
{

const std::string Digits = "0123456789abcdef0123456789ABCDEF";

// Entries through the comparison of a closed store: a computed digest equal
// to the listed one reports nothing; Finish reports the names never probed.
std::vector<std::string> Entries(const std::string& text, const std::string& list_name, bool& detected,
                                 uint64_t& count)
{
    errors reg;
    hashes store(&reg);
    hashsum reader;
    reader.ListName = list_name;
    reader.Store = &store;
    reader.Parse(buffer_view(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    detected = reader.IsDetected();
    count = store.FromHashFile_Count();
    store.NoMoreHashFiles();
    store.Finish();
    // Finish reports every listed name as missing: the sample texts are the
    // names in sorted order.
    std::vector<std::string> names;
    std::string report = reg.ReportText();
    size_t pos = 0;
    while ((pos = report.find("\n       ", pos)) != std::string::npos)
    {
        pos += 8;
        size_t end = report.find('\n', pos);
        names.push_back(report.substr(pos, end - pos));
    }
    return names;
}

} // namespace

TEST(Hashsum, Lines)
{
    struct line_case
    {
        std::string text;
        bool detected;
        std::vector<std::string> names;
    };
    const std::string d = Digits;
    const line_case cases[] = {
        {"MD5 (a.dpx) = " + d + "\n", true, {"a.dpx"}},
        {d + "  a.dpx\n", true, {"a.dpx"}},          // text mode
        {d + " *a.dpx\n", true, {"a.dpx"}},          // binary mode
        {d + " a.dpx\n", true, {"a.dpx"}},           // one blank
        {d + " ?a.dpx\n", true, {"a.dpx"}},
        {d + "   a.dpx\n", true, {" a.dpx"}},        // only one more blank is eaten
        {d + "  a.dpx\r\n" + d + "  b.dpx\r\n", true, {"a.dpx", "b.dpx"}},
        {d + "  a.dpx\r", true, {"a.dpx"}},          // CR as the very last byte
        {d + "  a.dpx\rx", false, {}},               // CR followed by anything but LF
        {d + "  a.dpx", false, {}},                  // last line without its end
        {d + "  a.dpx\n\n", false, {}},              // empty line at the end
        {d + "  a.dpx\n  ", false, {}},              // trailing blanks
        {d + "  a.dpx\n" + d.substr(0, 31) + "g  b.dpx\n", false, {}}, // not a digit
        {d + "  a.dpx\nnot a line of a list at all\n", false, {}},
        {d + "\ta.dpx\n", false, {}},                // the separator is a blank
        {"", true, {}},                              // empty: a list with no entries
        {"x\n", false, {}},                          // too short for a line
        {"MD5 (a) = b) = " + d + "\n", true, {"a) = b"}},
        {"MD5 () = " + d + "\n", true, {""}},
        {"MD5 (a.dpx) - " + d + "\n", false, {}},
        {"MD5 (a.dpx)= " + d + "\n", false, {}},
        {"MD5 (" + d + ")\n", false, {}},            // too short for name, ") = " and digits
        {d + "  dir\\a.dpx\n", true, {"dir\\a.dpx"}}, // names are taken as they are
        {d + "  caf\xE9.dpx\n", true, {"caf\xC3\xA9.dpx"}}, // repaired to UTF-8
        {d + "  ./a.dpx\n", true, {"a.dpx"}},       // as find . | md5sum writes it
        {"MD5 (./sub//a.dpx) = " + d + "\n", true, {"sub/a.dpx"}},
        {d + " *./sub/./a.dpx\r\n", true, {"sub/a.dpx"}},
    };
    for (const line_case& c : cases)
    {
        bool detected;
        uint64_t count;
        std::vector<std::string> names = Entries(c.text, "list.md5", detected, count);
        EXPECT_EQ(detected, c.detected) << c.text;
        EXPECT_EQ(count, c.names.size()) << c.text;
        if (c.detected)
        {
            std::vector<std::string> expected = c.names;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected) << c.text;
        }
    }
}

TEST(Hashsum, DigitsAndFolders)
{
    struct folder_case
    {
        std::string list_name, entry;
    };
    const folder_case cases[] = {
        {"list.md5", "a.dpx"},
        {"dir/list.md5", "dir/a.dpx"},
        {"dir\\sub\\list.md5", "dir/sub/a.dpx"},
        {"a/b/c/list.md5", "a/b/c/a.dpx"},
        {"dir/", "a.dpx"},
    };
    uint8_t expected[16];
    for (int i = 0; i < 16; i++)
        expected[i] = uint8_t(i * 0x11 + (i >= 8 ? 0 : 0));
    for (const folder_case& c : cases)
    {
        errors reg;
        hashes store(&reg);
        store.ReportAsErrors = true;
        hashsum reader;
        reader.ListName = c.list_name;
        reader.Store = &store;
        std::string text = "MD5 (a.dpx) = 00112233445566778899AABBCCDDEEFF\n";
        reader.Parse(buffer_view(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(reader.IsDetected());
        ASSERT_TRUE(store.NoMoreHashFiles());
        // The right name with the right digest: no report at all.
        store.FromComputedHash(c.entry, expected);
        store.Finish();
        EXPECT_EQ(reg.ReportText(), "") << c.list_name;
    }
}

// A listed name is taken as md5sum -c takes it, relative to the list's
// folder: "." components and repeated separators go, anything else stays.
TEST(Hashsum, NamesAsMd5sumTakesThem)
{
    struct key_case
    {
        std::string folder, name, key;
    };
    const key_case cases[] = {
        {"", "a.dpx", "a.dpx"},
        {"", "./a.dpx", "a.dpx"},
        {"", "scans//a.dpx", "scans/a.dpx"},
        {"", "./scans/./a.dpx", "scans/a.dpx"},
        {"reel/", "./a.dpx", "reel/a.dpx"},
        {"reel/", ".//scans/.//./a.dpx", "reel/scans/a.dpx"},
        {"reel/", ".a", "reel/.a"},
        {"reel/", "..a/b.", "reel/..a/b."},
        {"reel/", "a\\.\\b", "reel/a\\.\\b"},
        // A name that leaves the folder stays as written: it names no file
        // of the folder and is reported under that name.
        {"reel/", "../x", "reel/../x"},
        {"reel/", "./../x", "reel/../x"},
        // Not a file below the folder: kept as written.
        {"reel/", "/abs/a.dpx", "reel//abs/a.dpx"},
        {"reel/", "scans/", "reel/scans/"},
        {"reel/", ".", "reel/."},
        {"reel/", ".//.", "reel/.//."},
        {"reel/", "", "reel/"},
    };
    for (const key_case& c : cases)
        EXPECT_EQ(HashList_Key(c.folder, c.name), c.key) << c.folder << " " << c.name;
}

// A file that is not a list leaves no entry behind, also after entries
// that were there before it.
TEST(Hashsum, BadListWithdrawsItsEntries)
{
    hashes store;
    uint8_t md5[16] = {};
    store.FromHashFile("before", md5);
    std::string text = Digits + "  a.dpx\n" + Digits + "  b.dpx\nbad\n";
    hashsum reader;
    reader.Store = &store;
    reader.Parse(buffer_view(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_FALSE(reader.IsDetected());
    EXPECT_EQ(store.FromHashFile_Count(), 1u);

    // Without a store the reader still tells a list from another file.
    hashsum bare;
    std::string good = Digits + "  a.dpx\n";
    EXPECT_FALSE(bare.Parse(buffer_view(reinterpret_cast<const uint8_t*>(good.data()), good.size())));
    EXPECT_TRUE(bare.IsDetected());
    EXPECT_EQ(bare.Flavor_String(), "");
}

// A recognised list goes to the writer whole, as an attachment.
TEST(Hashsum, HandedOnAsAnAttachment)
{
    test_support::temp_dir dir;
    errors reg;
    std::string text = Digits + "  a.dpx\n";
    {
        reversibility_writer writer;
        writer.Name = dir.File("doc");
        writer.Channel.Errors = &reg;
        writer.Mode = 2;
        hashsum reader;
        reader.Writer = &writer;
        reader.FileName = "in/list.md5";
        reader.ActionFlags.set(Action_Hash);
        reader.Parse(buffer_view(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(reader.IsDetected());
    }
    EXPECT_EQ(reg.ReportText(), "");
    std::string data = test_support::ReadFile(dir.File("doc"));
    test_reversibility::document doc;
    std::string error;
    ASSERT_TRUE(test_reversibility::ReadDocument(reinterpret_cast<const uint8_t*>(data.data()), data.size(), doc,
                                                 error))
        << error;
    ASSERT_EQ(doc.tracks.size(), 1u);
    ASSERT_TRUE(doc.tracks[0].attached);
    ASSERT_EQ(doc.tracks[0].files.size(), 1u);
    EXPECT_EQ(doc.tracks[0].files[0].name, "in/list.md5");
    EXPECT_EQ(std::string(doc.tracks[0].files[0].in.begin(), doc.tracks[0].files[0].in.end()), text);
    EXPECT_TRUE(doc.tracks[0].files[0].md5);
}

// Lists written by md5sum itself, in both forms, for names with blanks and
// in sub-folders: every file matches its entry.
TEST(Hashsum, RealMd5sum)
{
    ASSERT_TRUE(test_support::Programs({"md5sum"}));
    test_support::temp_dir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.dpx", "first"}, {"sub/b c.dpx", "second file"}, {"sub/deep/(x) = y.txt", ""}, {"e.bin", "\x01\x02"}};
    for (const auto& f : files)
        dir.Write("set/" + f.first, f.second);
    for (const char* option : {"", "--tag ", "-b "})
    {
        SCOPED_TRACE(option);
        std::string command = "cd '" + dir.Path() + "/set' && md5sum " + option + "'a.dpx' 'sub/b c.dpx' "
                              "'sub/deep/(x) = y.txt' 'e.bin' > ../list.md5";
        ASSERT_EQ(test_support::Run(command), 0);
        std::string text = test_support::ReadFile(dir.File("list.md5"));

        errors reg;
        hashes store(&reg);
        store.ReportAsErrors = true;
        hashsum reader;
        reader.ListName = "set/list.md5"; // as if the list stood in the folder
        reader.Store = &store;
        reader.Parse(buffer_view(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(reader.IsDetected()) << text;
        EXPECT_EQ(store.FromHashFile_Count(), files.size());
        ASSERT_TRUE(store.NoMoreHashFiles());
        for (const auto& f : files)
        {
            md5_context context;
            MD5_Init(&context);
            MD5_Update(&context, reinterpret_cast<const uint8_t*>(f.second.data()), (unsigned long)f.second.size());
            uint8_t digest[16];
            MD5_Final(digest, &context);
            store.FromComputedHash("set/" + f.first, digest);
        }
        store.Finish();
        EXPECT_EQ(reg.ReportText(), "") << text;
    }
}
