// The inkwashed executable with the real ffmpeg, on what it says about the
// files of an archive or a folder against their MD5s: the MD5s stored with
// --hash and the checksum lists among the files. Every file is accounted for
// once, present or not: a file hashed with its sound tracks, a file that
// differs or was not restored is not also called missing, a listed name that
// is not there is said, and each finding is printed once. A list names files
// the way md5sum -c reads it, whatever spelling of the same path it uses.
#include "cli/fake_ffmpeg.h"
#include "core/text.h"
#include "support/programs.h"
#include "workspace.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using test_cli::program_result;
using test_cli::workspace;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

// Six DPX frames and a WAV file: reel/scans/f_000N.dpx, reel/sound/reel.wav.
void MakeReel(const workspace& w)
{
    w.Shell("mkdir -p reel/scans reel/sound");
    w.FFmpeg("-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 6 -pix_fmt rgb24 -f image2 reel/scans/f_%04d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.2 -c:a pcm_s16le reel/sound/reel.wav");
}

// A checksum list that leaves out frame 5, names a frame 99 and an empty
// ghost.txt that were never there, and gives the WAV file a wrong digest
// (its first digit changed).
const char* const PartialList =
    "cd reel && md5sum scans/f_0001.dpx scans/f_0002.dpx scans/f_0003.dpx scans/f_0004.dpx scans/f_0006.dpx > list.md5"
    " && md5sum sound/reel.wav | sed 's/^0/1/; t; s/^./0/' >> list.md5"
    " && echo '0123456789abcdef0123456789abcdef  scans/f_0099.dpx' >> list.md5"
    " && echo 'd41d8cd98f00b204e9800998ecf8427e  ghost.txt' >> list.md5";
// The same list with the right digest for the WAV file.
const char* const PartialListRightSound =
    "cd reel && md5sum scans/f_0001.dpx scans/f_0002.dpx scans/f_0003.dpx scans/f_0004.dpx scans/f_0006.dpx sound/reel.wav"
    " > list.md5 && echo '0123456789abcdef0123456789abcdef  scans/f_0099.dpx' >> list.md5";
const char* const CompleteList = "cd reel && md5sum scans/* sound/* > list.md5";

const char* const Unlisted = "Warning: non-conforming files present but not listed in hash file.\n";
const char* const ListedNotPresent = "Warning: non-conforming file names listed in hash file but not present.\n";
const char* const StoredNotPresent = "Error: undecodable file names listed in source but not present.\n";
const char* const NotSame = "Error: undecodable files are not same.\n";
const char* const NotRestored = "Error: undecodable file not restored (incomplete or not exact: not written under its name).\n";
const char* const ListDiffers = "Error: undecodable computed hashes are not same as hashes in hash files.\n";
const char* const DigestsNotCompared = "Info: the MD5s of the checksum lists were not compared with the files, --hash compares them.\n";

struct finding_case
{
    const char* name;
    const char* prepare;              // shell command in the work folder once the reel is made
    std::vector<std::string> pack;    // options of the packing of reel, when packed
    bool packed;
    const char* after;                // shell command once packed (may be empty)
    std::vector<std::string> arguments;
    int status;
    // Texts that appear exactly once on standard error: a message with the
    // names under it, or a name alone.
    std::vector<std::string> once;
    std::vector<std::string> never; // texts that appear nowhere
};

void PrintTo(const finding_case& c, std::ostream* os)
{
    *os << c.name;
}

class ChecksumFindings : public ::testing::TestWithParam<finding_case>
{
protected:
    void SetUp() override { ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe", "md5sum"})); }
};

TEST_P(ChecksumFindings, EachFileOnce)
{
    const finding_case& c = GetParam();
    workspace w;
    ASSERT_NO_FATAL_FAILURE(MakeReel(w));
    ASSERT_NO_FATAL_FAILURE(w.Shell(c.prepare));
    if (c.packed)
    {
        std::vector<std::string> pack = c.pack;
        pack.push_back("reel");
        program_result packing = w.Inkwashed(pack);
        ASSERT_EQ(packing.status, 0) << packing.err;
    }
    if (*c.after)
    {
        ASSERT_NO_FATAL_FAILURE(w.Shell(c.after));
    }
    program_result r = w.Inkwashed(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    for (const std::string& text : c.once)
        EXPECT_EQ(Count(r.err, text), 1u) << "expected once: " << text << "\n" << r.err;
    for (const std::string& text : c.never)
        EXPECT_EQ(Count(r.err + r.out, text), 0u) << "not expected: " << text << "\n" << r.err << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    ArchivesAndFolders, ChecksumFindings,
    ::testing::Values(
        // The sound of an archive is hashed by the conformance check like
        // its images, and found against the stored MD5s and the list.
        finding_case{"QuorlHashesTheSound", CompleteList, {"--hash"}, true, "", {"--quorl", "reel.mkv"}, 0, {},
                     {"not present", "not listed", "not same"}},
        finding_case{"QuorlHashesTwoAiffTracks",
                     "rm -r reel/sound reel/scans"
                     " && ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.1 -c:a pcm_s16be reel/one.aif"
                     " && ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=640:sample_rate=44100 -t 0.1 -c:a pcm_s16be reel/two.aif",
                     {"--hash"}, true, "", {"--quorl", "reel.mkv"}, 0, {}, {"not present", "not same"}},
        // Findings of the end of the archive (the sound's digest) and of
        // the lists, each printed once; the names that were never there are
        // said, the empty one too.
        finding_case{"QuorlArchiveFindingsOnce", PartialList, {}, true, "", {"--quorl", "reel.mkv"}, 1,
                     {ListDiffers + std::string("       reel/sound/reel.wav (computed "), "reel/sound/reel.wav",
                      Unlisted + std::string("       reel/scans/f_0005.dpx\n"),
                      ListedNotPresent + std::string("       reel/ghost.txt\n       reel/scans/f_0099.dpx\n")},
                     {"reel/list.md5"}},
        // A folder: the names of the list against the files present, with
        // or without their digests.
        // Without --hash the digests are not compared, and that is said.
        finding_case{"QuorlFolder", PartialListRightSound, {}, false, "", {"--quorl", "reel"}, 0,
                     {Unlisted + std::string("       reel/scans/f_0005.dpx\n"),
                      ListedNotPresent + std::string("       reel/scans/f_0099.dpx\n"), DigestsNotCompared},
                     {"reel/sound/reel.wav", "reel/list.md5"}},
        finding_case{"QuorlHashFolder", PartialListRightSound, {}, false, "", {"--quorl", "--hash", "reel"}, 0,
                     {Unlisted + std::string("       reel/scans/f_0005.dpx\n"),
                      ListedNotPresent + std::string("       reel/scans/f_0099.dpx\n")},
                     {"reel/sound/reel.wav", "reel/list.md5", DigestsNotCompared}},
        // A list that names a file left out for its leading dot: the file is
        // said to be left out, not to be missing.
        finding_case{"QuorlFolderDotFileListed",
                     "echo memo > reel/.memo && cd reel && find . -type f ! -name list.md5 -exec md5sum {} + > list.md5", {},
                     false, "", {"--quorl", "reel"}, 0,
                     {"Info: files whose names begin with a dot are left out:\n      reel/.memo\n"},
                     {"not present", "not listed"}},
        // A file that differs from the one on disk is said to differ, not
        // to be missing.
        finding_case{"CheckFindsChangedSound", CompleteList, {"--hash"}, true,
                     "mkdir copy && cp -r reel copy/ && printf U | dd of=copy/reel/sound/reel.wav bs=1 seek=2000 conv=notrunc 2>/dev/null",
                     {"--check", "reel.mkv", "-o", "copy"}, 1, {NotSame + std::string("       reel/sound/reel.wav\n")},
                     {"not present", "reel/scans/"}},
        finding_case{"CheckFindsChangedImage", CompleteList, {"--hash"}, true,
                     "mkdir copy && cp -r reel copy/ && printf U | dd of=copy/reel/scans/f_0002.dpx bs=1 seek=3000 conv=notrunc 2>/dev/null",
                     {"--check", "reel.mkv", "-o", "copy"}, 1, {NotSame + std::string("       reel/scans/f_0002.dpx\n")},
                     {"not present", "reel/sound/", "reel/scans/f_0001.dpx"}},
        // Nothing can be written (the output folder's parent is a file):
        // each file is said once, as not restored, and not again as
        // missing.
        finding_case{"RestoreIntoAFolderThatCannotBeMade", CompleteList, {"--hash"}, true, ": > plain", {"reel.mkv", "-o", "plain/x"}, 1,
                     {NotRestored, "reel/list.md5", "reel/sound/reel.wav", "reel/scans/f_0001.dpx", "reel/scans/f_0002.dpx",
                      "reel/scans/f_0003.dpx", "reel/scans/f_0004.dpx", "reel/scans/f_0005.dpx", "reel/scans/f_0006.dpx"},
                     {"not present"}}),
    [](const ::testing::TestParamInfo<finding_case>& info) { return std::string(info.param.name); });

// The check after encoding restores what the produced file holds and finds
// every name the sources do not have: with --hash by the digests computed
// from the sources under their own names (the MD5s stored in the file are
// under its names, and agree with it whatever they are), otherwise by the
// source files on disk. The produced file here is an archive of the reel in
// which reel/y.txt was still called reel/x.txt.
TEST(CheckAfterEncoding, ANameTheSourcesDoNotHaveIsADifference)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe"}));
    workspace w;
    ASSERT_NO_FATAL_FAILURE(MakeReel(w));
    ASSERT_NO_FATAL_FAILURE(w.Shell("echo memo > reel/x.txt"));
    program_result packing = w.Inkwashed({"reel", "-o", "archive.mkv"});
    ASSERT_EQ(packing.status, 0) << packing.err;
    ASSERT_NO_FATAL_FAILURE(w.Shell("mv reel/x.txt reel/y.txt"));
    test_support::fake_ffmpeg_settings settings;
    settings.output_content = test_support::ReadFile(w.Path("archive.mkv"));
    test_support::fake_ffmpeg fake(w.tmp, settings);

    struct
    {
        std::vector<std::string> options;
        std::vector<std::string> once;
    } cases[] = {
        {{"--check", "--hash"},
         {"Error: undecodable files present but not listed in source.\n       reel/x.txt\n",
          StoredNotPresent + std::string("       reel/y.txt\n")}},
        {{"--check"}, {"Error: undecodable missing frame in source (extra frames in compressed file).\n       reel/x.txt\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options[c.options.size() - 1]);
        ASSERT_NO_FATAL_FAILURE(w.Shell("rm -f reel.mkv"));
        std::vector<std::string> arguments = {"-b", fake.Path()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("reel");
        program_result r = w.Inkwashed(arguments);
        ASSERT_TRUE(fake.Called());
        EXPECT_EQ(r.status, 1) << r.err << r.out;
        for (const std::string& text : c.once)
            EXPECT_EQ(Count(r.err, text), 1u) << "expected once: " << text << "\n" << r.err;
        EXPECT_EQ(Count(r.out, "no issue detected"), 0u) << r.out;
        EXPECT_EQ(Count(r.err, "reel/scans/"), 0u) << r.err;
    }
}

// One spelling of a checksum list of the whole reel, written in the reel by
// md5sum, against the reel as it is or with one frame changed afterwards.
struct spelling_case
{
    const char* name;
    const char* list; // shell command in the work folder once the reel is made
    bool damaged;
};

void PrintTo(const spelling_case& c, std::ostream* os)
{
    *os << c.name << (c.damaged ? "Damaged" : "Intact");
}

const char* const Damage =
    "printf X | dd of=reel/scans/f_0002.dpx bs=1 seek=$(( $(stat -c %s reel/scans/f_0002.dpx) - 5 )) conv=notrunc 2>/dev/null";
const char* const Differs = "       reel/scans/f_0002.dpx (computed ";

class ListSpellings : public ::testing::TestWithParam<spelling_case>
{
protected:
    void SetUp() override { ASSERT_TRUE(test_support::Programs({"ffmpeg", "ffprobe", "md5sum", "stat", "dd"})); }

    // The run ends with `status`; each of `once` is on standard error exactly
    // once, none of `never` on either output.
    static void Expect(const program_result& r, const char* step, int status, const std::vector<std::string>& once,
                       const std::vector<std::string>& never)
    {
        SCOPED_TRACE(step);
        EXPECT_EQ(r.status, status) << r.err << r.out;
        for (const std::string& text : once)
            EXPECT_EQ(Count(r.err, text), 1u) << "expected once: " << text << "\n" << r.err;
        for (const std::string& text : never)
            EXPECT_EQ(Count(r.err + r.out, text), 0u) << "not expected: " << text << "\n" << r.err << r.out;
    }
};

// Whatever the spelling, every listed name is the file it names: none is
// missing, none unlisted, and a changed frame is found by its digest (and by
// nothing else) in the folder, before encoding, in the archive and on a
// restore.
TEST_P(ListSpellings, EveryNameIsTheFileItNames)
{
    const spelling_case& c = GetParam();
    workspace w;
    ASSERT_NO_FATAL_FAILURE(MakeReel(w));
    ASSERT_NO_FATAL_FAILURE(w.Shell(c.list));
    if (c.damaged)
    {
        ASSERT_NO_FATAL_FAILURE(w.Shell(Damage));
    }
    const std::vector<std::string> names_found = {"not present", "not listed"};
    std::vector<std::string> nothing_found = names_found;
    nothing_found.push_back("not same");
    const std::vector<std::string> differs = {ListDiffers + std::string(Differs)};

    Expect(w.Inkwashed({"--quorl", "reel"}), "--quorl", 0, {DigestsNotCompared}, names_found);
    {
        std::vector<std::string> never = c.damaged ? names_found : nothing_found;
        never.push_back(DigestsNotCompared);
        Expect(w.Inkwashed({"--quorl", "--hash", "reel"}), "--quorl --hash", c.damaged ? 1 : 0, c.damaged ? differs : std::vector<std::string>{},
               never);
    }

    // Packing compares the sources with the list before encoding.
    program_result packing = w.Inkwashed({"--check", "--hash", "reel"});
    if (c.damaged)
    {
        std::vector<std::string> once = differs;
        once.push_back("Error: source files differ from their checksum lists (see below), reel is not encoded.\n");
        Expect(packing, "packing", 1, once, names_found);
        EXPECT_FALSE(std::filesystem::exists(w.Path("reel.mkv")));
        // Packed all the same, without the comparison: the archive holds
        // the list and the changed frame.
        program_result plain = w.Inkwashed({"reel"});
        ASSERT_EQ(plain.status, 0) << plain.err;
    }
    else
    {
        Expect(packing, "packing", 0, {}, nothing_found);
        EXPECT_NE(packing.out.find("Info: Reversibility was checked, no issue detected."), std::string::npos) << packing.out;
    }

    Expect(w.Inkwashed({"--quorl", "reel.mkv"}), "--quorl on the archive", c.damaged ? 1 : 0,
           c.damaged ? differs : std::vector<std::string>{}, c.damaged ? names_found : nothing_found);
    Expect(w.Inkwashed({"--hash", "reel.mkv", "-o", "restored"}), "restore", c.damaged ? 1 : 0,
           c.damaged ? differs : std::vector<std::string>{}, c.damaged ? names_found : nothing_found);
}

std::vector<spelling_case> Spellings()
{
    const spelling_case lists[] = {
        {"Plain", "cd reel && md5sum scans/* sound/* > list.md5", false},
        {"FindDotSlash", "cd reel && find . -type f ! -name list.md5 -exec md5sum {} + > list.md5", false},
        {"DoubleSlash", "cd reel && md5sum scans//* sound//* > list.md5", false},
        {"DotInside", "cd reel && md5sum ./scans/./* ./sound/./* > list.md5", false},
        {"DotSlashInASubfolder", "cd reel/scans && md5sum ./*.dpx > scans.md5 && cd ../sound && md5sum ./* > sound.md5", false},
        {"DotSlashCrLf", "cd reel && md5sum ./scans/* ./sound/* | sed 's/$/\\r/' > list.md5", false},
        {"DotSlashBinary", "cd reel && md5sum -b ./scans/* ./sound/* > list.md5", false},
        {"DotSlashTagged", "cd reel && md5sum --tag .//scans/* .//sound/* > list.md5", false},
    };
    std::vector<spelling_case> cases;
    for (bool damaged : {false, true})
        for (spelling_case c : lists)
        {
            c.damaged = damaged;
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Md5sum, ListSpellings, ::testing::ValuesIn(Spellings()),
                         [](const ::testing::TestParamInfo<spelling_case>& info) {
                             return std::string(info.param.name) + (info.param.damaged ? "Damaged" : "Intact");
                         });

} // namespace
