// The reversibility-data elements on the reading side, the attachments and
// the check of the writer's name and version.
#include "matroska/matroska.h"

#include <gtest/gtest.h>

#include "formats/hashes.h"
#include "reversibility/reversibility.h"
#include "matroska_fixture.h"

namespace
{

using namespace test_matroska;
using namespace test_support;

// Raw 16-byte digests, not hex text. A FileMD5 element holds a marker byte followed by these 16
// bytes, 17 in all.
const std::string DigestA = MD5Of("a");
const std::string DigestB = MD5Of("b");

// A Matroska file with one track and one Cluster, the document attached.
std::string WithDocument(const std::string& document, std::vector<mkv_attachment> more = {})
{
    mkv_layout l;
    // Two tracks are declared, so a document can describe up to two without naming one the file
    // lacks. The Cluster holds a block for the first track alone.
    l.tracks = {mkv_track("V_FFV1"), mkv_track("A_FLAC")};
    l.clusters = {{mkv_block(1)}};
    l.attachments = std::move(more);
    // The document goes last in the list, behind the files of `more`, so callers passing `more`
    // exercise files placed ahead of the data that lists them.
    l.attachments.push_back({"doc.inkwashed_reversibility_data", document});
    return BuildMatroska(l);
}

// The names the reversibility hash store lists, as its final check reports
// them (the store is closed at the first Cluster).
std::string Listed(reader_run& r)
{
    hashes* h = r.m->ReversibilityHashes();
    if (!h)
        return std::string(); // no entries: the store was dropped
    // Finish makes the store report the names that never received a computed hash, so it has to
    // run before the report is taken.
    h->Finish();
    std::string report = r.Report(), out;
    size_t at = report.find("listed in source but not present");
    if (at == std::string::npos)
        return out;
    // `line` is kept on the newline before the next name. Names are indented by seven spaces, so a
    // name starts at line + 8: with the newline at 0 and "snd/a.wav" ending before the newline at
    // 17, its length is 17 - 0 - 8 = 9. The first line without that indent ends the list. A last
    // name without a newline is still taken, because substr stops at the end of the text and
    // `line` becomes npos.
    size_t line = report.find('\n', at);
    while (line != std::string::npos && report.compare(line + 1, 7, "       ") == 0)
    {
        size_t end = report.find('\n', line + 1);
        out += report.substr(line + 8, end - line - 8) + ";";
        line = end;
    }
    return out;
}

// Nothing is decoded with Action_Info, so no file gets a computed hash and a digest that was
// accepted shows up as listed but not present. The names in that message therefore tell which
// FileMD5 elements reached the store, and under which name.
TEST(MatroskaElements, FileMD5GoesToTheHashStoreUnderTheRestoredName)
{
    // The track holds the name that the blocks' names are built on. A block's MaskFileName is
    // added to it byte by byte: eleven zero bytes give "seq/f_0.dpx" again, and a 1 at index 6
    // turns '0' into '1', giving "seq/f_1.dpx".
    std::string masked_track = EbmlElement(id::InkWashedTrack, RevPayload(id::MaskFileName, "seq/f_0.dpx"));
    auto block = [](const std::string& mask_addition, const std::string& more) {
        return EbmlElement(id::InkWashedBlock, RevPayload(id::MaskFileName, mask_addition) + more);
    };
    struct row
    {
        const char* what;
        std::string tracks;
        std::string listed;
    };
    // Marker 0 is accepted in a track element but not in a block. A digest that comes before its
    // block's name is not stored, since there is no name to file it under yet. In the hostile
    // names, ".." parts are dropped, not resolved ("../../etc/../passwd" gives "etc/passwd", not
    // "passwd"), the leading slash goes, backslashes become slashes and the lone byte E9 becomes
    // the UTF-8 pair C3 A9. The names are expected in sorted order, not in that of the document.
    const row rows[] = {
        {"single-file track", EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "snd/a.wav") + RevPayload(id::BeforeData, "RIFF") + RevMD5(DigestA)),
         "snd/a.wav;"},
        {"single-file track, marker 0", EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "snd/a.wav") + RevMD5(DigestA, 0x00)), "snd/a.wav;"},
        {"single-file track, other marker", EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "snd/a.wav") + RevMD5(DigestA, 0x81)), ""},
        {"single-file track, MD5 of 15 bytes", EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "snd/a.wav") + EbmlElement(id::FileMD5, "\x80" + DigestA.substr(1))), ""},
        {"blocks, names by mask addition", masked_track + block(std::string(11, '\0'), RevMD5(DigestA)) + block(std::string(6, '\0') + "\x01" + std::string(4, '\0'), RevMD5(DigestB)),
         "seq/f_0.dpx;seq/f_1.dpx;"},
        {"block, marker 0", masked_track + block(std::string(11, '\0'), RevMD5(DigestA, 0x00)), ""},
        {"block, MD5 before the name", masked_track + EbmlElement(id::InkWashedBlock, RevMD5(DigestA) + RevPayload(id::MaskFileName, std::string(11, '\0'))), ""},
        {"block before any track", EbmlElement(id::InkWashedBlock, RevPayload(id::RevFileName, "x") + RevMD5(DigestA)), ""},
        {"hostile names", EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "../../etc/../passwd") + RevMD5(DigestA))
                              + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "/abs\\..\\caf\xE9") + RevMD5(DigestB)),
         "abs/caf\xC3\xA9;etc/passwd;"},
    };
    for (const row& r : rows)
    {
        reader_run run(action_flags().set(Action_Info));
        // The result of Bytes is not looked at, as some rows are malformed on purpose; the listing
        // alone decides.
        run.Bytes(WithDocument(RevHeader() + RevSegment() + r.tracks));
        EXPECT_EQ(Listed(run), r.listed) << r.what;
    }

    // The digest stored is the one given.
    reader_run run(action_flags().set(Action_Info));
    run.Bytes(WithDocument(RevHeader() + RevSegment() + rows[0].tracks));
    // Giving the store the same digest as a computed hash settles the entry, so the name must
    // leave the list. A digest altered on its way into the store would give a mismatch instead.
    run.m->ReversibilityHashes()->FromComputedHash("snd/a.wav", reinterpret_cast<const uint8_t*>(DigestA.data()));
    EXPECT_EQ(Listed(run), "");
    // Finish has already run inside Listed, so an empty report here also rules out a mismatch
    // message.
    EXPECT_EQ(run.Report(), "");
}

TEST(MatroskaElements, SingleFileAndBlockStores)
{
    // Covers both ways of storing a header. MaskBeforeData in a block is added to the track's:
    // "head" plus the single byte 1 gives "i" ('h' + 1), as long as the block's data and not the
    // track's. BeforeData in a block is taken as it is, hence "HEAD". The track with a plain
    // FileName is a single file and counts no blocks.
    std::string document = RevHeader() + RevSegment()
                         + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "snd/a.wav") + RevPayload(id::BeforeData, "RIFF"))
                         + EbmlElement(id::InkWashedTrack, RevPayload(id::MaskFileName, "seq/f_0.dpx") + RevPayload(id::MaskBeforeData, "head"))
                         + EbmlElement(id::InkWashedBlock, RevPayload(id::MaskFileName, std::string(11, '\0')) + RevPayload(id::MaskBeforeData, "\x01")
                                                               + EbmlUInt(id::FileByteCount, 1000))
                         + EbmlElement(id::InkWashedBlock, RevPayload(id::MaskFileName, std::string(6, '\0') + "\x01" + std::string(4, '\0')) + RevPayload(id::BeforeData, "HEAD")
                                                               + RevPayload(id::InData, "pad"));
    reader_run run;
    run.Bytes(WithDocument(document));
    EXPECT_EQ(run.Stores(), "segment: none\n"
                            "track 0: count 0 single\n0 name snd/a.wav\n0 before RIFF\n"
                            "track 1: count 2\n0 name seq/f_0.dpx\n0 before i\n1 name seq/f_1.dpx\n1 before HEAD\n1 in pad\n");
}

TEST(MatroskaElements, PathDelimiter)
{
    {
        reader_run run;
        run.Bytes(WithDocument(RevHeader() + RevSegment(EbmlElement(id::PathDelimiter, "/"))));
        EXPECT_FALSE(run.m->IsFatal());
        EXPECT_EQ(run.Report(), "");
    }
    reader_run run;
    // Bytes returns false here although the data is refused, so the refusal has to be read from
    // IsFatal. The track element placed after the delimiter is what would have created a store had
    // reading gone on.
    EXPECT_FALSE(run.Bytes(WithDocument(RevHeader() + RevSegment(EbmlElement(id::PathDelimiter, "\\"))
                                        + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "a")))));
    EXPECT_TRUE(run.m->IsFatal());
    // The Matroska tracks themselves are still known after the refusal. This is an ASSERT because
    // the next line indexes the vector.
    ASSERT_EQ(run.m->Tracks().size(), 2u);
    EXPECT_EQ(run.m->Tracks()[0]->store, nullptr) << "nothing is read after the refusal";
    EXPECT_NE(run.Report().find("INKwashed reversibility data (path separator other than / is not supported)"), std::string::npos);
}

TEST(MatroskaElements, VersionCheck)
{
    struct row
    {
        std::string name;
        std::string version; // empty: no LibraryVersion element
        uint32_t level;
        bool refused;
    };
    // The expected levels fit a comparison of versions as text, not as numbers: "17.9.9" and
    // "18.10" sort before "18.10.1.20200219" and get level 1, while "2.0" sorts after it and gets
    // 0. Another library name gets 0 even with an old version. The refusal takes the name together
    // with the version text, in both spellings of the name; the name without a LibraryVersion
    // passes.
    const row rows[] = {
        {"INKwashed", "18.10.0.20190101", 1, false},
        {"INKwashed", "17.9.9.99999999", 1, false},
        {"INKwashed", "18.10", 1, false},
        {"INKwashed", "18.10.1.20200219", 0, false},
        {"INKwashed", "2.0", 0, false},
        {"INKwashed", INKWASHED_VERSION, 0, false},
        {"Other", "1.0", 0, false},
        {"__INKwashed__", "__NOT FOR PRODUCTION Alpha 1__", 0, true},
        {"__INKWashed__", "__NOT FOR PRODUCTION Alpha 1__", 0, true},
        {"__INKwashed__", "", 0, false},
    };
    for (const row& r : rows)
    {
        // The segment is put together here so that LibraryVersion can be left out altogether,
        // which is not the same as an empty element.
        std::string segment = EbmlElement(id::InkWashedSegment, EbmlElement(id::LibraryName, r.name)
                                                                   + (r.version.empty() ? std::string() : EbmlElement(id::LibraryVersion, r.version)));
        reader_run run;
        run.Bytes(WithDocument(RevHeader() + segment + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "a"))));
        EXPECT_EQ(run.m->CompatibilityLevel(), r.level) << r.name << " " << r.version;
        EXPECT_EQ(run.m->IsFatal(), r.refused) << r.name << " " << r.version;
        EXPECT_EQ(run.Report().find("version not supported") != std::string::npos, r.refused) << r.name << " " << r.version;
    }
}

// The version text of this build is the form the help shows, and data this
// build writes reads as written by a current writer.
TEST(MatroskaElements, DataOfThisBuildSetsNoCompatibilityLevel)
{
    std::string version = INKWASHED_VERSION;
    ASSERT_EQ(version.size(), 14u);
    // The conditional binds looser than || and &&, so this reads: a dot at positions 2 and 5, a
    // digit everywhere else. With the length of 14 that is two digits, two digits and eight
    // digits.
    for (size_t i = 0; i < version.size(); i++)
        EXPECT_TRUE(i == 2 || i == 5 ? version[i] == '.' : version[i] >= '0' && version[i] <= '9') << version;

    reversibility_file_info info;
    info.NoMask = true;
    info.FileName = "snd/a.wav";
    std::string before = "RIFF";
    // The info points into `before` and does not own the bytes, so `before` has to live until
    // WriterDocument has run.
    info.BeforeData = reinterpret_cast<const uint8_t*>(before.data());
    info.BeforeData_Size = before.size();
    reader_run run;
    run.Bytes(WithDocument(WriterDocument({{info}})));
    EXPECT_EQ(run.m->LibraryVersion(), version);
    EXPECT_EQ(run.m->CompatibilityLevel(), 0u);
}

// Attachments listed in the reversibility data against those found.
TEST(MatroskaElements, AttachmentComparison)
{
    auto listed = [](const std::string& name, const std::string& more) {
        return EbmlElement(id::InkWashedAttachedFile, RevPayload(id::RevFileName, name) + more);
    };
    // One file for each outcome: ten.txt is listed with 10 bytes but attached with 9, gone.txt is
    // not attached, empty.txt is not attached either but its size of 0 accounts for that, v2.txt
    // has its content in the reversibility data, and same.txt matches.
    std::string document = RevHeader() + RevSegment() + listed("in/ten.txt", EbmlUInt(id::FileByteCount, 10)) + listed("in/gone.txt", EbmlUInt(id::FileByteCount, 5))
                         + listed("in/empty.txt", EbmlUInt(id::FileByteCount, 0)) + listed("in/v2.txt", RevPayload(id::InData, "content") + RevMD5(MD5Of("content")))
                         + listed("in/same.txt", EbmlUInt(id::FileByteCount, 3));
    reader_run run(action_flags().set(Action_Info));
    // The backslash in "in\same.txt" must be turned into a slash before the comparison, or the
    // file would count both as missing and as unlisted.
    run.Bytes(WithDocument(document, {{"in/ten.txt", "123456789"}, {"in\\same.txt", "abc"}, {"in/added.txt", "x"}}));
    std::string report = run.Report();
    EXPECT_NE(report.find("files are not same.\n       in/ten.txt\n"), std::string::npos) << report;
    EXPECT_NE(report.find("missing attachments in compressed file.\n       in/gone.txt\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("empty.txt"), std::string::npos) << report;
    EXPECT_EQ(report.find("same.txt"), std::string::npos) << report;
    // An attached file that is not listed is no error; it is kept in this list instead. The
    // reversibility data attachment must not appear in it.
    EXPECT_EQ(run.m->UnlistedAttachments(), (std::vector<std::string>{"in/added.txt"}));

    const auto& a = run.m->Attachments();
    ASSERT_EQ(a.count("in/v2.txt"), 1u);
    EXPECT_EQ(a.at("in/v2.txt").ActualSize, 7u);
    // No FileByteCount was given for v2.txt, so the size-given flag stays unset; the 7 bytes come
    // from the content itself. For empty.txt it is the reverse: a size, and no content found.
    EXPECT_EQ(a.at("in/v2.txt").Flags, matroska::attached_file::Flag_ContentFound | matroska::attached_file::Flag_Listed);
    EXPECT_EQ(a.at("in/empty.txt").Flags, matroska::attached_file::Flag_Listed | matroska::attached_file::Flag_SizeGiven);

    // Nothing listed (data written without attachment records): nothing is
    // collected.
    reader_run plain(action_flags().set(Action_Info));
    plain.Bytes(WithDocument(RevHeader() + RevSegment(), {{"in/a.txt", "x"}}));
    EXPECT_TRUE(plain.m->UnlistedAttachments().empty());
    EXPECT_EQ(plain.Report(), "");
}

// Stored attachment content that cannot be decoded is reported, once, and
// not compared again at the end.
TEST(MatroskaElements, CorruptAttachmentPayload)
{
    // InData starts with the uncompressed size as an EBML number. 0x8A is a one-byte number of
    // value 10, which agrees with the FileByteCount below, so the failure comes from the stream
    // and not from the size.
    std::string corrupt_zlib = EbmlElement(id::InData, std::string("\x8A", 1) + "not a zlib stream");
    // An eight-byte EBML number of value 0x100000, so 1048576 bytes are declared with one byte of
    // data behind them. The explicit length 8 is needed because the string would otherwise end at
    // its first zero byte.
    std::string too_large = EbmlElement(id::InData, std::string("\x01\x00\x00\x00\x00\x10\x00\x00", 8) + "x");
    for (const std::string& in : {corrupt_zlib, too_large})
    {
        std::string document = RevHeader() + RevSegment()
                              + EbmlElement(id::InkWashedAttachedFile, RevPayload(id::RevFileName, "in/a.txt") + in + EbmlUInt(id::FileByteCount, 10));
        reader_run run(action_flags().set(Action_Decode));
        run.Bytes(WithDocument(document));
        std::string report = run.Report();
        EXPECT_NE(report.find("missing attachments in compressed file.\n       in/a.txt\n"), std::string::npos) << report;
        // "(x2)" is how a repeated entry would show in the report. The FileByteCount of 10 is
        // there so that a second comparison at the end would have something to complain about.
        EXPECT_EQ(report.find("(x2)"), std::string::npos) << report;
    }
}

TEST(MatroskaElements, HashListAttachments)
{
    std::string list = "0cc175b9c0f1b6a831c399e269772661  a.txt\n";
    {
        // With this action the list is both recognised by name and parsed, giving one hash entry.
        // A plain decode, below, notes the name but creates no hash store.
        reader_run run(action_flags().set(Action_Quorl));
        run.Bytes(WithDocument(RevHeader() + RevSegment(), {{"in/list.md5", list}, {"in/a.txt", "a"}}));
        EXPECT_EQ(run.m->HashListNames(), (std::set<std::string>{"in/list.md5"}));
        ASSERT_NE(run.m->HashListHashes(), nullptr);
        EXPECT_EQ(run.m->HashListHashes()->HashFiles_Count(), 1u);
    }
    {
        reader_run run(action_flags().set(Action_Decode));
        run.Bytes(WithDocument(RevHeader() + RevSegment(), {{"in/list.md5", list}}));
        EXPECT_EQ(run.m->HashListNames(), (std::set<std::string>{"in/list.md5"}));
        EXPECT_EQ(run.m->HashListHashes(), nullptr);
    }
}

TEST(MatroskaElements, RestoredFilesAgainstHashListAttachments)
{
    // The list gives a wrong digest for b.txt, none for c.txt, and names a
    // file that is not there. A restore with --hash compares the restored
    // files with it: the wrong digest is an error with both digests; what
    // the list does not name, or names without the file, only the
    // conformance check reports. A plain restore does not read the list.
    const std::string list = "0cc175b9c0f1b6a831c399e269772661  a.txt\n"
                             "00112233445566778899aabbccddeeff  b.txt\n"
                             "0123456789abcdef0123456789abcdef  gone.txt\n";
    // The list says "b.txt" and the report "in/b.txt": names in a list are taken relative to the
    // folder the list is in. The computed digest is the MD5 of "b".
    const std::string mismatch = "Error: undecodable computed hashes are not same as hashes in hash files.\n"
                                 "       in/b.txt (computed 92eb5ffee6ae2fec3ad71c777531578f, listed 00112233445566778899aabbccddeeff)\n";
    struct
    {
        const char* what;
        action_flags flags;
        // `compared` expects the wrong digest of b.txt to be found and counted as an error;
        // `coverage` expects c.txt and gone.txt to be reported as well.
        bool compared, coverage;
    } cases[] = {
        {"decode", action_flags().set(Action_Decode), false, false},
        {"decode --hash", action_flags().set(Action_Decode).set(Action_Hash), true, false},
        {"check --hash", action_flags().set(Action_Check).set(Action_Hash), true, false},
        {"--quorl", action_flags().set(Action_Quorl), true, true},
    };
    mkv_layout l;
    l.attachments = {{"in/list.md5", list}, {"in/a.txt", "a"}, {"in/b.txt", "b"}, {"in/c.txt", "c"}};
    std::string document = RevHeader() + RevSegment();
    // The four files are listed with their true sizes, so the attachment comparison has nothing to
    // say and the messages come from the hash list alone. The document is attached after this
    // loop, which keeps it from listing itself.
    for (const mkv_attachment& a : l.attachments)
        document += EbmlElement(id::InkWashedAttachedFile, RevPayload(id::RevFileName, a.name) + EbmlUInt(id::FileByteCount, a.data.size()));
    l.attachments.push_back({"doc.inkwashed_reversibility_data", document});
    const std::string file = BuildMatroska(l);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        reader_run run(c.flags);
        // Checks compare with the files already there.
        for (const mkv_attachment& a : l.attachments)
            run.out.Write(a.name, a.data);
        run.Bytes(file);
        std::string report = run.Report();
        EXPECT_EQ(report.find(mismatch) != std::string::npos, c.compared) << report;
        EXPECT_EQ(run.reg.HasErrors(), c.compared) << report;
        EXPECT_EQ(report.find("not listed in hash file.\n       in/c.txt\n") != std::string::npos, c.coverage) << report;
        EXPECT_EQ(report.find("listed in hash file but not present.\n       in/gone.txt\n") != std::string::npos, c.coverage) << report;
        // The digest of a.txt is right, so its name must not turn up in a message of any kind,
        // whatever the action.
        EXPECT_EQ(report.find("in/a.txt"), std::string::npos) << report;
    }
}

} // namespace
