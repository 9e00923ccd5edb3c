#include "formats/hashes.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/errors.h"

namespace
{

struct digest
{
    uint8_t b[16] = {};
    explicit digest(uint8_t v) { b[0] = v; }
};

const uint8_t EmptyMD5[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                              0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

TEST(Hashes, OrderingIgnoresFlagsAndUsesUnsignedBytes)
{
    hashes::value a, b;
    a.Name = "a";
    b.Name = "a\xE9";
    EXPECT_TRUE(a < b); // proper prefix first
    b.Name = "\xE9";
    EXPECT_TRUE(a < b); // 0xE9 above 'a'
    b.Name = "a";
    b.MD5[0] = 1;
    EXPECT_TRUE(a < b);
    b.MD5[0] = 0;
    b.Flags = hashes::value::Matched;
    EXPECT_TRUE(a == b);
}

TEST(Hashes, EmptyStoreStaysOpenAndReportsNothing)
{
    errors reg;
    hashes h(&reg);
    h.FromComputedHash("x", digest(1).b);
    EXPECT_FALSE(h.NoMoreHashFiles());
    EXPECT_FALSE(h.IsClosed());
    h.Finish();
    EXPECT_EQ(reg.ReportText(), "");
}

TEST(Hashes, ComparesComputedWithListed)
{
    errors reg;
    hashes h(&reg);
    h.FromHashFile("same", digest(1).b);
    h.FromHashFile("differs", digest(2).b);
    h.FromHashFile("missing", digest(3).b);
    h.FromHashFile("same", digest(1).b); // listed twice: one entry
    h.FromComputedHash("same", digest(1).b); // before the close: replayed
    EXPECT_TRUE(h.NoMoreHashFiles());
    EXPECT_EQ(h.FromHashFile_Count(), 3u);
    h.FromComputedHash("differs", digest(9).b);
    h.FromComputedHash("Same", digest(1).b); // letter case matters
    h.Finish();
    std::string r = reg.ReportText();
    // A digest that differs from its list is an error, with both digests;
    // files not listed or not present are warnings.
    EXPECT_TRUE(reg.HasErrors());
    EXPECT_NE(r.find("Error: undecodable computed hashes are not same as hashes in hash files.\n"
                     "       differs (computed 09000000000000000000000000000000, listed 02000000000000000000000000000000)\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("Warning: non-conforming files present but not listed in hash file.\n       Same"), std::string::npos) << r;
    EXPECT_NE(r.find("Warning: non-conforming file names listed in hash file but not present.\n       missing\n"), std::string::npos) << r;
}

TEST(Hashes, WithoutCoverageOnlyDifferingDigestsAreReported)
{
    // Lists read for --hash alone: a file they do not name, or a name of
    // theirs that is not there, is not reported; a differing digest is an
    // error, before and after the close.
    for (bool before_close : {true, false})
    {
        SCOPED_TRACE(before_close);
        errors reg;
        hashes h(&reg);
        h.ReportCoverage = false;
        h.FromHashFile("dir/a", digest(1).b);
        h.FromHashFile("dir/b", digest(2).b);
        h.FromHashFile("dir/gone", digest(3).b);
        if (before_close)
            h.FromComputedHash("dir/b", digest(0xAB).b);
        h.FromComputedHash("dir/a", digest(1).b);
        h.FromComputedHash("dir/notes.xml", digest(4).b);
        EXPECT_TRUE(h.NoMoreHashFiles());
        if (!before_close)
            h.FromComputedHash("dir/b", digest(0xAB).b);
        h.FromComputedHash("dir/other", digest(5).b);
        h.Finish();
        EXPECT_TRUE(reg.HasErrors());
        EXPECT_FALSE(reg.HasWarnings());
        EXPECT_EQ(reg.ReportText(), "\nError: undecodable computed hashes are not same as hashes in hash files.\n"
                                    "       dir/b (computed ab000000000000000000000000000000, listed 02000000000000000000000000000000)\n");
    }
}

TEST(Hashes, TwoDigestsForOneName)
{
    errors reg;
    hashes h(&reg);
    h.ReportAsErrors = true;
    h.FromHashFile("f", digest(1).b);
    h.FromHashFile("f", digest(2).b);
    EXPECT_TRUE(h.NoMoreHashFiles());
    EXPECT_EQ(h.FromHashFile_Count(), 2u);
    h.FromComputedHash("f", digest(1).b);
    h.Finish();
    std::string r = reg.ReportText();
    EXPECT_EQ(Count(r, "files from output are not same as files from source"), 1u) << r;
    EXPECT_EQ(Count(r, "not present"), 0u) << r;
}

TEST(Hashes, HashFilesAreNeverMissingOrUnlisted)
{
    errors reg;
    hashes h(&reg);
    h.FromComputedHash("list.md5", digest(5).b); // kept: not yet known as a hash file
    h.FromHashFile("list.md5", digest(6).b);     // another list names it
    h.FromHashFile("a", digest(1).b);
    h.HashFiles_Add("list.md5");
    EXPECT_EQ(h.HashFiles_Count(), 1u);
    EXPECT_TRUE(h.NoMoreHashFiles());
    h.FromComputedHash("list.md5", digest(5).b);
    h.Finish();
    std::string r = reg.ReportText();
    // The kept digest is compared (list.md5 is listed): a mismatch, never missing or unlisted.
    EXPECT_EQ(Count(r, "list.md5"), 1u) << r;
    EXPECT_NE(r.find("computed hashes are not same"), std::string::npos) << r;
    EXPECT_NE(r.find("listed in hash file but not present.\n       a\n"), std::string::npos) << r;
}

TEST(Hashes, CollectUnlistedAndComputedAsReference)
{
    errors reg;
    hashes h(&reg);
    h.FromComputedHash("src/a", digest(1).b);
    h.ComputedAsReference = true;
    EXPECT_FALSE(h.NoMoreHashFiles()); // closed, but nothing listed
    EXPECT_TRUE(h.IsClosed());
    h.ReportAsErrors = true;
    h.FromComputedHash("src/a", digest(2).b);
    h.FromComputedHash("src/new", digest(1).b);
    h.Finish();
    std::string r = reg.ReportText();
    EXPECT_NE(r.find("files from output are not same as files from source.\n       src/a"), std::string::npos) << r;
    EXPECT_NE(r.find("files present but not listed in source.\n       src/new"), std::string::npos) << r;

    errors reg2;
    hashes c(&reg2);
    c.FromHashFile("x", digest(1).b);
    c.ReportAsErrors = true;
    c.CollectUnlisted = true;
    c.NoMoreHashFiles();
    c.FromComputedHash("y", digest(1).b);
    c.FromComputedHash("y", digest(1).b);
    EXPECT_EQ(c.Unlisted, (std::vector<std::string>{"y", "y"}));
    EXPECT_EQ(reg2.ReportText(), "");
}

// A file present without a digest (not hashed, or hashed no further once it
// failed) matches the entries of its name without a comparison, given before
// the close (replayed) or after it; a name no entry lists is unlisted. A file
// given by digest and by name is compared once, by its digest.
TEST(Hashes, PresentFilesMatchByNameAlone)
{
    for (bool before_close : {true, false})
    {
        SCOPED_TRACE(before_close);
        errors reg;
        hashes h(&reg);
        for (const char* name : {"dir/a", "dir/b", "dir/c", "dir/gone"})
            h.FromHashFile(name, digest(1).b);
        h.FromComputedHash("dir/b", digest(2).b);
        auto present = [&h] {
            h.FromPresentFile("dir/a");
            h.FromPresentFile("dir/a");
            h.FromPresentFile("dir/b");
            h.FromPresentFile("dir/c");
            h.FromPresentFile("dir/list.md5");
            h.FromPresentFile("dir/extra");
        };
        if (before_close)
            present();
        h.HashFiles_Add("dir/list.md5");
        EXPECT_TRUE(h.NoMoreHashFiles());
        if (!before_close)
            present();
        h.Finish();
        EXPECT_EQ(reg.ReportText(), "\nError: undecodable computed hashes are not same as hashes in hash files.\n"
                                    "       dir/b (computed 02000000000000000000000000000000, listed 01000000000000000000000000000000)\n"
                                    "Warning: non-conforming files present but not listed in hash file.\n"
                                    "       dir/extra\n"
                                    "Warning: non-conforming file names listed in hash file but not present.\n"
                                    "       dir/gone\n");
    }

    // The store of the source's own digests: a present name matches it, an
    // unlisted one is collected.
    errors reg;
    hashes c(&reg);
    c.FromHashFile("x", digest(1).b);
    c.FromHashFile("gone", digest(1).b);
    c.ReportAsErrors = true;
    c.CollectUnlisted = true;
    c.FromPresentFile("early");
    EXPECT_TRUE(c.NoMoreHashFiles());
    c.FromPresentFile("x");
    c.FromPresentFile("late");
    c.Finish();
    EXPECT_EQ(c.Unlisted, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(reg.ReportText(), "\nError: undecodable file names listed in source but not present.\n       gone\n");
}

// The digests computed from the sources as the reference: a restored file
// under a name no source has is unlisted, and a source that no restored file
// named is missing.
TEST(Hashes, SourcesThatDidNotComeBackAreMissing)
{
    errors reg;
    hashes h(&reg);
    h.FromComputedHash("r/s.wav", digest(1).b);
    h.FromComputedHash("r/x.txt", digest(2).b);
    h.FromComputedHash("r/list.md5", digest(3).b);
    h.HashFiles_Add("r/list.md5");
    h.ComputedAsReference = true;
    h.ReportAsErrors = true;
    EXPECT_FALSE(h.NoMoreHashFiles());
    h.FromComputedHash("r/s.wav", digest(1).b);
    h.FromComputedHash("r/y.txt", digest(2).b);
    h.Finish();
    EXPECT_EQ(reg.ReportText(), "\nError: undecodable files present but not listed in source.\n"
                                "       r/y.txt\n"
                                "Error: undecodable file names listed in source but not present.\n"
                                "       r/x.txt\n");
}

// A file left out for its leading dot is not missing, whatever a list says.
TEST(Hashes, LeftOutFilesAreNotMissing)
{
    errors reg;
    hashes h(&reg);
    h.FromHashFile("r/.DS_Store", digest(1).b);
    h.FromHashFile("r/sub/.hidden", digest(1).b);
    h.FromHashFile("r/gone", digest(1).b);
    h.LeftOut_Add("r/sub/.hidden");
    h.LeftOut_Add("r/.DS_Store");
    h.LeftOut_Add("r/.other");
    EXPECT_TRUE(h.NoMoreHashFiles());
    h.Finish();
    EXPECT_EQ(reg.ReportText(), "\nWarning: non-conforming file names listed in hash file but not present.\n"
                                "       r/gone\n");
}

TEST(Hashes, RemoveEmptyFilesResizeAndRepair)
{
    hashes h;
    h.FromHashFile("e1", EmptyMD5);
    h.FromHashFile("e2", EmptyMD5);
    h.FromHashFile("k", digest(1).b);
    h.FromHashFile("e3", EmptyMD5);
    h.RemoveEmptyFiles();
    EXPECT_EQ(h.FromHashFile_Count(), 1u);
    h.FromHashFile(buffer_view(reinterpret_cast<const uint8_t*>("c\xE9.dpx"), 6), digest(2).b);
    h.FromHashFile_Resize(5); // above the count: nothing changes
    EXPECT_EQ(h.FromHashFile_Count(), 2u);
    h.RepairFileNames();
    errors reg;
    hashes g(&reg);
    g.FromHashFile("c\xE9.dpx", digest(2).b);
    g.FromHashFile("z", digest(2).b);
    g.FromHashFile_Resize(1);
    g.NoMoreHashFiles();
    g.RepairFileNames();
    g.FromComputedHash("c\xC3\xA9.dpx", digest(2).b);
    g.Finish();
    EXPECT_EQ(reg.ReportText(), "");
}

TEST(Hashes, ConcurrentComputedDigests)
{
    errors reg;
    hashes h(&reg);
    for (int i = 0; i < 400; i++)
        h.FromHashFile("f" + std::to_string(i), digest(uint8_t(i)).b);
    h.NoMoreHashFiles();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = t; i < 400; i += 4)
                h.FromComputedHash("f" + std::to_string(i), digest(uint8_t(i)).b);
        });
    for (auto& t : threads)
        t.join();
    h.Finish();
    EXPECT_EQ(reg.ReportText(), "");
}

} // namespace
